// One input field of the shown page: owns the field's controls and a copy
// of its record, moves the value between the controls and the field's
// variable, places itself in the page's column, validates and applies the
// colour theme. The kinds derive from it (inputfields.h,
// installparameterfield.h).
#pragma once

#include <cstdint>
#include <string>

#include <wx/event.h>

#include "installer/engine/elements.h"

class InstallExchangeInfo;
class MainFrame;
class wxStaticText;
class wxTextCtrl;
class wxWindow;

// Bits of DialogField::stateFlags.
enum FieldStateFlags : uint8_t {
    FieldVisible = 0x01,
    FieldEnabled = 0x02,
};

class DialogField : public wxEvtHandler {
public:
    DialogField(int index, const FieldRecord& record, int spacing);
    ~DialogField() override;
    DialogField(const DialogField&) = delete;
    DialogField& operator=(const DialogField&) = delete;

    // The user operated a routed control of the field.
    virtual void onUserAction(int id) = 0;
    // Creates the controls at (x, y), shown when visible; y advances by the
    // field's height when visible, idCounter by one per control.
    virtual void createControls(int x, int& y, int& idCounter, bool visible) = 0;
    virtual void destroyControls();
    virtual void setEnabled(bool enable);
    virtual void raiseControls();
    virtual void loadValue() = 0;
    virtual void storeValue() = 0;
    // Evaluates the Condition again, then hides the controls or places them
    // at the field's own row or at y (advanced by the height).
    virtual void updateLayout(int& y) = 0;
    virtual bool validate() = 0;

    void setFrame(MainFrame* mainFrame) { frame = mainFrame; }
    MainFrame* getFrame() const { return frame; }
    const FieldRecord& getRecord() const { return record; }
    bool isVisible() const { return (stateFlags & FieldVisible) != 0; }
    bool isEnabled() const { return (stateFlags & FieldEnabled) != 0; }
    int getHeight() const { return height; }
    int getFieldIndex() const { return fieldIndex; }
    wxWindow* getMainControl() const { return mainControl; }
    // The control that takes the keyboard when the page is entered; null
    // for a field that takes no input.
    virtual wxWindow* keyboardControl() const { return mainControl; }
    // The keyboard control is a text box (what is typed goes into it).
    virtual bool takesText() const { return false; }

protected:
    // The frame's engine; null without frame or engine.
    InstallExchangeInfo* engine() const;
    // The field's own row for a positive y, else the running row.
    int fieldPosition(int runningY) const;
    bool conditionHolds() const;
    void setVisibleFlag(bool visible);
    // getVariable into a zeroed buffer: 0 or more for a description variable.
    int readVariable(char* buffer, int size) const;
    // The page refresh after a change of the field's variable; extraMask is
    // added to what the engine says depends on the variable.
    void refreshAfterChange(int extraMask, bool focusDefault);
    // The command of the control reaches onUserAction through the frame.
    void routeCommand(wxWindow* control, const wxEventTypeTag<wxCommandEvent>& type);
    // Text changes, focus gained and lost of the box come to the field.
    void connectTextBox(wxTextCtrl* box);
    // Steps of the text tracking that all text fields share: stores the
    // text and refreshes what depends on it.
    void trackText(const std::string& text);
    virtual void onTextChanged(wxCommandEvent& event);
    void onTextKey(wxKeyEvent& event);
    // Return on a check box or a radio button presses the page's default
    // button; Space still toggles it.
    void connectChoiceKeys(wxWindow* control);
    void onChoiceKey(wxKeyEvent& event);
    void onTextFocus(wxFocusEvent& event);
    void onTextFocusLost(wxFocusEvent& event);

    bool themeActive() const;
    int themeColour(int index) const;
    // The record's colours as the control's own; -1 leaves one as it is.
    void applyColours(wxWindow* control, const ColourPair& colours) const;
    // Tooltip or else Description; empty for none.
    std::string tooltipText() const;
    // A themed or plain label with the record's Label.
    wxStaticText* createLabel(int id, const wxPoint& position, const wxSize& size);
    // Moves a label down so that it sits centred beside an input of that height.
    int labelOffset(int inputHeight) const;

    int spacing;
    int fieldIndex;
    uint8_t stateFlags;
    wxWindow* mainControl;
    int height;
    MainFrame* frame;
    FieldRecord record;
};

// The text as UTF-8, cut to at most maxBytes bytes at a character boundary.
std::string utf8Text(const wxString& text, size_t maxBytes);
std::string cutUtf8(std::string text, size_t maxBytes);
// Hides the window and destroys it once the running event is handled: it
// may be the control whose event is being handled.
void destroyWindowLater(wxWindow* window);
// The decimal integer at the start of a text (0 for none), as atoi reads it.
int leadingInt(const char* text);
