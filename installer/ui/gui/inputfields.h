// The editable field kinds of a page: a folder path with a browse button,
// a line of text, a hidden line of text, a yes/no choice and one of several
// options.
#pragma once

#include <string>

#include "installer/ui/gui/dialogfield.h"

class wxButton;
class wxCheckBox;
class wxWindow;

// What the Directory, EditBox and Password fields share: a label beside a
// text box whose every change goes to the variable.
class TextBoxField : public DialogField {
public:
    void destroyControls() override;
    void setEnabled(bool enable) override;
    void raiseControls() override;
    void loadValue() override;
    void updateLayout(int& y) override;

    wxTextCtrl* getTextBox() const { return textBox; }
    wxWindow* keyboardControl() const override;
    bool takesText() const override { return true; }

protected:
    TextBoxField(int index, const FieldRecord& record, int spacing);

    // The text box at textX, then the label at x; the height of the row.
    void createTextRow(int x, int y, int& idCounter, bool visible, int labelWidth, int textX, int textWidth,
                       long style, const char* value);
    // The text as the variable takes it.
    virtual std::string variableText(const std::string& text) const { return text; }
    // The variable's value as the box shows it.
    virtual std::string shownText(const char* value) const { return value; }
    void onTextChanged(wxCommandEvent& event) override;
    void applyInputColours();
    // Every control of the field; the button of a Directory field too.
    virtual void forEachControl(void (*action)(wxWindow* control, bool flag), bool flag);

    bool updating;
    wxStaticText* label;
    wxTextCtrl* textBox;
};

class DirectoryField : public TextBoxField {
public:
    DirectoryField(int index, const FieldRecord& record, int spacing);

    void onUserAction(int id) override;
    void createControls(int x, int& y, int& idCounter, bool visible) override;
    void destroyControls() override;
    void storeValue() override;
    bool validate() override;

    wxWindow* getBrowseButton() const { return browseButton; }

    // The folder chooser: true with the chosen path when the user took one.
    // Replaceable, so that tests need no modal window.
    using FolderChooser = bool (*)(wxWindow* parent, const wxString& start, wxString& chosen);
    static FolderChooser chooseFolder;

private:
    std::string variableText(const std::string& text) const override;
    std::string shownText(const char* value) const override;
    void forEachControl(void (*action)(wxWindow* control, bool flag), bool flag) override;

    wxWindow* browseButton;
};

class EditBoxField : public TextBoxField {
public:
    EditBoxField(int index, const FieldRecord& record, int spacing);

    void onUserAction(int) override {}
    void createControls(int x, int& y, int& idCounter, bool visible) override;
    void storeValue() override;
    bool validate() override;

protected:
    EditBoxField(int index, const FieldRecord& record, int spacing, bool trim, long textStyle);

private:
    bool trimValue;  // an edit box trims; a password is taken as typed
    long textStyle;
};

class PasswordField : public EditBoxField {
public:
    PasswordField(int index, const FieldRecord& record, int spacing);
};

class CheckBoxField : public DialogField {
public:
    CheckBoxField(int index, const FieldRecord& record, int spacing);

    void onUserAction(int id) override;
    void createControls(int x, int& y, int& idCounter, bool visible) override;
    void loadValue() override;
    void storeValue() override;
    void updateLayout(int& y) override;
    bool validate() override { return true; }

    wxCheckBox* getCheckBox() const { return checkBox; }

private:
    wxCheckBox* checkBox;
};

// At most this many options; further ones are left out.
const int maxRadioOptions = 20;

class RadioButtonsField : public DialogField {
public:
    RadioButtonsField(int index, const FieldRecord& record, int spacing);

    void onUserAction(int id) override;
    void createControls(int x, int& y, int& idCounter, bool visible) override;
    void destroyControls() override;
    void setEnabled(bool enable) override;
    void raiseControls() override;
    void loadValue() override;
    void storeValue() override;
    void updateLayout(int& y) override;
    bool validate() override { return true; }

    // Enables each option by its condition from the Enable text.
    void updateOptionStates();

    int getOptionCount() const { return optionCount; }
    wxWindow* getOption(int i) const { return i >= 0 && i < optionCount ? options[i] : nullptr; }
    wxStaticText* getTitleLabel() const { return titleLabel; }
    bool isHorizontal() const { return horizontal; }
    // The selected option, -1 for none.
    int selectedOption() const;
    // The selected option, else the first.
    wxWindow* keyboardControl() const override;

private:
    void select(int option);

    wxStaticText* titleLabel;
    wxWindow* options[maxRadioOptions];
    bool hasOptionTooltips;
    bool optionEnabled[maxRadioOptions];
    int optionCount;
    bool horizontal;
};

// The text split at the separator: an empty piece between two separators is
// kept, a separator at the end adds nothing.
void splitAtSeparator(const char* text, char separator, std::string* pieces, int maxPieces, int& count);
