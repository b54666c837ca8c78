// A read-only row of the page: the field's Label and, beside it, the value
// of its variable formatted by the kind that the Content names; a value
// wider than its column is shortened with "..." and shown whole as tooltip.
#pragma once

#include <string>

#include "foundation/charstring.h"
#include "installer/ui/gui/dialogfield.h"

class InstallParameterField : public DialogField {
public:
    InstallParameterField(int index, const FieldRecord& record, int spacing);

    void onUserAction(int) override {}
    void createControls(int x, int& y, int& idCounter, bool visible) override;
    void destroyControls() override;
    void setEnabled(bool enable) override;
    void raiseControls() override;
    void loadValue() override;
    void storeValue() override {}
    void updateLayout(int& y) override;
    bool validate() override;

    void setValueText(const char* text);
    void setTitleTooltip(bool allowDescription);
    // The text with its variables expanded and separators as '\'.
    void showExpandedText(const char* text, wxWindow* window);
    // True when the value had to be shortened to fit its column.
    bool fitValueText();

    int getKind() const { return kind; }
    const std::string& getFullText() const { return fullText; }
    const std::string& getDisplayText() const { return displayText; }
    bool isShortened() const { return shortened; }
    wxStaticText* getNameLabel() const { return nameLabel; }
    wxStaticText* getValueLabel() const { return valueLabel; }

private:
    void showValue();
    void applyLabelColour(int colour);

    wxStaticText* nameLabel;
    wxStaticText* valueLabel;
    std::string fullText;     // at most 511 characters
    std::string displayText;  // fullText or its shortened form
    OrvoUtils::CharString optionTooltip;
    bool shortened;
    int kind;
};
