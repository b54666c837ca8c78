/*
 * Holds the parts every page field shares: helpers that cut UTF-8 text and read integers, and the
 * DialogField base, which keeps a copy of its record, its visible and enabled bits and its main
 * control. A field reaches the engine only through its frame, so before setFrame no variable is
 * read, no condition is evaluated and no theme applies. Typed text goes through trackText, which
 * stores it in the field's variable and asks the frame's UI to refresh what depends on it.
 * Commands are routed to the frame, which maps the control id back to the field.
 */
#include "installer/ui/gui/dialogfield.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "installer/engine/colourtheme.h"
#include "installer/engine/dialogs.h"
#include "installer/engine/exchangeinfo.h"
#include "installer/ui/gui/mainframe.h"
#include "installer/ui/gui/wxconvert.h"
#include "installer/ui/gui/wxcustomlabels.h"
#include "installer/ui/gui/wxgui.h"

std::string utf8Text(const wxString& text, size_t maxBytes) {
    const wxScopedCharBuffer bytes = text.utf8_str();
    return cutUtf8(std::string(bytes.data(), bytes.length()), maxBytes);
}

std::string cutUtf8(std::string out, size_t maxBytes) {
    if (out.size() <= maxBytes)
        return out;
    // out[cut] is the first byte dropped; if it is a continuation byte, the character began
    // earlier. With "aé" (61 C3 A9) and maxBytes 2, out[2] is A9, so cut steps back to 1 and "a"
    // is kept.
    size_t cut = maxBytes;
    // Never end inside a character: step back over its continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
        --cut;
    out.resize(cut);
    return out;
}

int leadingInt(const char* text) {
    if (!text)
        return 0;
    errno = 0;
    // Leading blanks and trailing text are ignored, and no digits give 0, so "42px" reads as 42.
    // long may be wider than int, so the value is clamped to int's range below.
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

DialogField::DialogField(int index, const FieldRecord& fieldRecord, int fieldSpacing)
    : spacing(fieldSpacing),
      fieldIndex(index),
      stateFlags(FieldEnabled),
      mainControl(nullptr),
      height(0),
      frame(nullptr),
      record(fieldRecord) {}

DialogField::~DialogField() = default;

void DialogField::destroyControls() {
    if (mainControl)
        mainControl->Destroy();
    // Nulled after destroying so that a second call, and later checks of mainControl, see no
    // control.
    mainControl = nullptr;
}

void DialogField::setEnabled(bool enable) {
    // The flag changes even when no control exists yet, so isEnabled reflects the call either way.
    stateFlags = static_cast<uint8_t>(enable ? stateFlags | FieldEnabled : stateFlags & ~FieldEnabled);
    if (mainControl)
        mainControl->Enable(enable);
}

void DialogField::raiseControls() {
    if (mainControl && isVisible())
        mainControl->Raise();
}

InstallExchangeInfo* DialogField::engine() const { return frame ? frame->getEngine() : nullptr; }

int DialogField::fieldPosition(int runningY) const {
    // A zero or negative y flows with the page. A positive y is the field's own row in layout
    // units, scaled to pixels. A bottom-aligned row counts up from the layout height: a height of
    // 400 and a scaled y of 30 give 370.
    if (record.y <= 0 || !frame)
        return runningY;
    int width = 0;
    int height = 0;
    frame->getLayoutSize(width, height);
    return record.vAlign == AlignBottom ? height - scaleToPixels(record.y) : scaleToPixels(record.y);
}

bool DialogField::conditionHolds() const {
    InstallExchangeInfo* exchange = engine();
    // An empty condition always holds; a non-empty one fails when there is no engine.
    return !record.condition[0] || (exchange && exchange->evaluateCondition(record.condition) != 0);
}

void DialogField::setVisibleFlag(bool visible) {
    stateFlags = static_cast<uint8_t>(visible ? stateFlags | FieldVisible : stateFlags & ~FieldVisible);
}

int DialogField::readVariable(char* buffer, int size) const {
    // size must be at least 1, because the last byte is forced to zero after the engine writes so
    // the text stays terminated.
    std::memset(buffer, 0, static_cast<size_t>(size));
    InstallExchangeInfo* exchange = engine();
    if (!exchange)
        return -1;
    const int found = exchange->getVariable(record.variable, buffer, size);
    buffer[size - 1] = '\0';
    return found;
}

void DialogField::refreshAfterChange(int extraMask, bool focusDefault) {
    InstallExchangeInfo* exchange = engine();
    // engine() is null without a frame, so frame is non-null past this check.
    if (!exchange || !frame->getUI())
        return;
    const int dialog = exchange->getCurrentDialog();
    const int sub = exchange->getCurrentSubDialog();
    const int mask = exchange->getVariableUpdateMask(record.variable, dialog, sub) | extraMask;
    // A zero mask means nothing on the page depends on the change, so no refresh runs.
    if (mask != 0)
        frame->getUI()->refreshDialog(dialog, sub, mask, focusDefault);
}

void DialogField::routeCommand(wxWindow* control, const wxEventTypeTag<wxCommandEvent>& type) {
    if (!control || !frame)
        return;
    const int id = control->GetId();
    // Unbinding first means a control whose id is routed again still reaches OnFieldCommand only
    // once per command.
    frame->Unbind(type, &MainFrame::OnFieldCommand, frame, id);
    frame->Bind(type, &MainFrame::OnFieldCommand, frame, id);
    frame->registerFieldControl(id, this);
}

void DialogField::connectTextBox(wxTextCtrl* box) {
    box->Bind(wxEVT_TEXT, &DialogField::onTextChanged, this);
    box->Bind(wxEVT_KEY_DOWN, &DialogField::onTextKey, this);
    box->Bind(wxEVT_SET_FOCUS, &DialogField::onTextFocus, this);
    box->Bind(wxEVT_KILL_FOCUS, &DialogField::onTextFocusLost, this);
}

void DialogField::onTextChanged(wxCommandEvent& event) { event.Skip(); }

void DialogField::onTextKey(wxKeyEvent& event) {
    // Return in a text box presses the page's default button, as in a
    // dialog: the box has the keyboard when its page is entered. A themed
    // page's Return goes on to the next control instead (its accelerator).
    if (event.GetKeyCode() == WXK_RETURN && !event.HasAnyModifiers() && frame && !themeActive()) {
        frame->pressDefaultButton();
        // The event ends here, so the text box's own handling of Return does not run.
        return;
    }
    event.Skip();
}

void DialogField::connectChoiceKeys(wxWindow* control) {
    if (control)
        control->Bind(wxEVT_KEY_DOWN, &DialogField::onChoiceKey, this);
}

void DialogField::onChoiceKey(wxKeyEvent& event) {
    // The toolkit would toggle the box: a person going on with Return would
    // flip it and stay on the page. A themed page's accelerator sees Return
    // first.
    const int key = event.GetKeyCode();
    if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !event.HasAnyModifiers() && frame && !themeActive()) {
        frame->pressDefaultButton();
        return;
    }
    event.Skip();
}

void DialogField::onTextFocus(wxFocusEvent& event) {
    if (frame)
        frame->setTextFocus(true);
    event.Skip();
}

void DialogField::onTextFocusLost(wxFocusEvent& event) {
    if (frame)
        frame->setTextFocus(false);
    event.Skip();
}

void DialogField::trackText(const std::string& text) {
    InstallExchangeInfo* exchange = engine();
    if (!exchange)
        return;
    char old[1560];
    // Read before setVariable, because the emptiness test compares against the old text.
    const int found = readVariable(old, sizeof old);
    // Becoming empty or not changes the page's validity even when nothing
    // else depends on the variable.
    const bool emptinessChanged = found >= 0 && text != old && (!old[0] || text.empty());
    exchange->setVariable(record.variable, text.c_str());
    // An old "" and a new "a" add UpdateFields, while an old "a" and a new "ab" leave only the
    // engine's own mask. A variable that is not found (-1) never adds it.
    refreshAfterChange(emptinessChanged ? UpdateFields : 0, false);
}

bool DialogField::themeActive() const {
    InstallExchangeInfo* exchange = engine();
    return exchange && exchange->isColourThemeActive();
}

int DialogField::themeColour(int index) const {
    InstallExchangeInfo* exchange = engine();
    return exchange ? exchange->getThemeColour(index) : -1;
}

void DialogField::applyColours(wxWindow* control, const ColourPair& colours) const {
    // Nothing is applied without a theme, so plain pages keep the toolkit's colours.
    if (!control || !themeActive())
        return;
    if (colours.foreground != -1)
        control->SetOwnForegroundColour(wxColourFromInt(colours.foreground));
    if (colours.background != -1)
        control->SetOwnBackgroundColour(wxColourFromInt(colours.background));
}

std::string DialogField::tooltipText() const {
    // A null or empty tooltip falls back to the description.
    if (record.tooltip.c_str() && record.tooltip.c_str()[0])
        return record.tooltip.c_str();
    return record.description;
}

wxStaticText* DialogField::createLabel(int id, const wxPoint& position, const wxSize& size) {
    return createLabelWindow(themeActive(), frame->getPanel(), id, wxStringFromUtf8(record.label), position, size,
                             0, themeColour(ThemeInactiveText));
}

int DialogField::labelOffset(int inputHeight) const {
    const int lineHeight = frame ? frame->getTextHeight() : 0;
    // Uses half the spare height: an input 24 high beside text 16 high gives 4, and an input lower
    // than the text gives 0.
    return std::max(0, inputHeight - lineHeight) / 2;
}
