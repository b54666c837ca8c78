/*
 * Builds the input fields of an installer dialog page (a directory box with a browse button, edit
 * and password boxes, check boxes and radio button groups), each tied to one engine variable named
 * by its record. Each field's createControls reads the variable to set up its controls and adds
 * the field's height to the running y only when visible; updateLayout later hides the field or
 * moves it to a new row by its condition; storeValue writes the control back to the variable;
 * loadValue reads the variable again after a refresh. A check box or radio choice writes its
 * variable at once and, when the engine reports a nonzero update mask for it, asks the UI to
 * refresh the current dialog. Typing in a text box goes through trackText while the updating flag
 * stops loadValue from overwriting the text being typed.
 */
#include "installer/ui/gui/inputfields.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "installer/engine/colourtheme.h"
#include "installer/engine/exchangeinfo.h"
#include "installer/ui/gui/folderchooser.h"
#include "installer/ui/gui/mainframe.h"
#include "installer/ui/gui/wxconvert.h"
#include "installer/ui/gui/wxcustombutton.h"
#include "installer/ui/gui/wxcustomlabels.h"
#include "installer/ui/gui/wxgui.h"
#include "utils/numbertext.h"
#include "utils/pathtext.h"
#include "utils/stringutils.h"

namespace {

// The longest path a field stores.
const size_t maxPathBytes = 511;

// normalizePath works in place on a writable null-terminated array, so the text is copied into
// one; reading the result back up to the first null picks up any shortening done in place.
std::string normalizedPath(const std::string& text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    OrvoUtils::normalizePath(buffer.data());
    return buffer.data();
}

// Same copy-and-read-back pattern as normalizedPath, here for trimWhitespace.
std::string trimmed(const std::string& text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    OrvoUtils::trimWhitespace(buffer.data());
    return buffer.data();
}

// Moves only vertically: the x position set at creation is kept. A null window is skipped.
void placeAt(wxWindow* window, int y) {
    if (window)
        window->Move(window->GetPosition().x, y);
}

}  // namespace

// Splits at each separator; count ends as the number of pieces stored, at most maxPieces.
// Examples: "a;;b" gives "a", "", "b" (count 3); "a;b;" gives "a", "b" (count 2); "" and null give
// count 0; ";" gives one empty piece; "a;b;c" with maxPieces 2 stores "a", "b" and drops "c".
void splitAtSeparator(const char* text, char separator, std::string* pieces, int maxPieces, int& count) {
    count = 0;
    if (!text)
        return;
    const char* start = text;
    for (const char* at = text;; ++at) {
        if (*at != separator && *at != '\0')
            continue;
        // A separator at the very end ends the list.
        if (*at == '\0' && at == start && (at == text || at[-1] == separator))
            break;
        // Pieces past maxPieces are still counted but not stored; the count is clamped after the
        // loop.
        if (count < maxPieces)
            pieces[count] = std::string(start, static_cast<size_t>(at - start));
        ++count;
        if (*at == '\0')
            break;
        start = at + 1;
    }
    count = std::min(count, maxPieces);
}

// Label and text box

TextBoxField::TextBoxField(int index, const FieldRecord& fieldRecord, int fieldSpacing)
    : DialogField(index, fieldRecord, fieldSpacing), updating(false), label(nullptr), textBox(nullptr) {}

// The text box is made first because the label's vertical offset comes from the box's height.
// Negative widths are clamped to 0. Does not advance y; the callers do so, and only for a visible
// field.
void TextBoxField::createTextRow(int x, int y, int& idCounter, bool visible, int labelWidth, int textX,
                                 int textWidth, long style, const char* value) {
    wxPanel* panel = frame->getPanel();
    textBox = new wxTextCtrl(panel, idCounter++, wxStringFromUtf8(value), wxPoint(textX, y),
                             wxSize(std::max(0, textWidth), -1), style, wxDefaultValidator, "text");
    connectTextBox(textBox);
    textBox->Show(visible);
    const int inputHeight = textBox->GetSize().y;
    label = createLabel(idCounter++, wxPoint(x, y + labelOffset(inputHeight)), wxSize(std::max(0, labelWidth), -1));
    const std::string tip = tooltipText();
    if (!tip.empty())
        label->SetToolTip(wxStringFromUtf8(tip.c_str()));
    label->Show(visible);
    applyColours(label, record.labelColours);
    setVisibleFlag(visible);
    // Example: box 24 high, label 17, spacing 8 gives 24 + 12 = 36.
    height = std::max(label->GetSize().y, inputHeight) + (3 * spacing) / 2;
}

void TextBoxField::applyInputColours() {
    // Both text field types report a hidden, disabled or control-less field as valid, so such a
    // field keeps its input colours.
    if (validate()) {
        applyColours(textBox, record.inputColours);
        return;
    }
    // A theme without colours for invalid boxes keeps the box in its input
    // colours: left to the system, an empty box turned white, its caret
    // drawn in the theme's light text colour.
    ColourPair invalid = record.invalidColours;
    if (invalid.background == -1)
        invalid.background = record.inputColours.background;
    if (invalid.foreground == -1)
        invalid.foreground = record.inputColours.foreground;
    applyColours(textBox, invalid);
}

// Skip lets other handlers still receive the text event.
void TextBoxField::onTextChanged(wxCommandEvent& event) {
    event.Skip();
    if (!engine() || !isVisible() || !textBox)
        return;
    // The text being typed is not loaded back while the page refreshes.
    updating = true;
    // variableText lets a subclass reshape the text before it is tracked; DirectoryField cuts it
    // to maxPathBytes and normalises it.
    trackText(variableText(utf8Text(textBox->GetValue(), SIZE_MAX)));
    updating = false;
}

// ChangeValue, unlike SetValue, raises no text event, so loading does not re-enter onTextChanged.
// When reading the variable fails the box keeps its text.
void TextBoxField::loadValue() {
    if (!isVisible() || updating || !textBox)
        return;
    char value[1560];
    if (readVariable(value, sizeof value) < 0)
        return;
    textBox->ChangeValue(wxStringFromUtf8(shownText(value).c_str()));
}

// A field whose condition fails is hidden and y is not advanced. Otherwise the row comes from
// fieldPosition, the label is set against the box height as at creation, colours are reapplied
// because validity may have changed, and y grows by the height worked out at creation.
void TextBoxField::updateLayout(int& y) {
    if (!textBox)
        return;
    if (!conditionHolds()) {
        forEachControl([](wxWindow* control, bool) { control->Hide(); }, false);
        setVisibleFlag(false);
        return;
    }
    setVisibleFlag(true);
    const int row = fieldPosition(y);
    forEachControl([](wxWindow* control, bool) { control->Show(); }, false);
    placeAt(textBox, row);
    placeAt(label, row + labelOffset(textBox->GetSize().y));
    applyInputColours();
    y += height;
}

// The action is a plain function pointer, so callers pass captureless lambdas and carry their one
// value (such as enable) in flag. DirectoryField's version adds the browse button.
void TextBoxField::forEachControl(void (*action)(wxWindow* control, bool flag), bool flag) {
    if (label)
        action(label, flag);
    if (textBox)
        action(textBox, flag);
}

void TextBoxField::setEnabled(bool enable) {
    // The bit operations give an int, hence the cast back to the uint8_t flags.
    stateFlags = static_cast<uint8_t>(enable ? stateFlags | FieldEnabled : stateFlags & ~FieldEnabled);
    forEachControl([](wxWindow* control, bool on) { control->Enable(on); }, enable);
}

void TextBoxField::raiseControls() {
    forEachControl([](wxWindow* control, bool) { control->Raise(); }, false);
}

wxWindow* TextBoxField::keyboardControl() const { return textBox; }

// Pointers are cleared so that later calls, all guarded by null checks, do nothing.
void TextBoxField::destroyControls() {
    if (label)
        label->Destroy();
    if (textBox)
        textBox->Destroy();
    label = nullptr;
    textBox = nullptr;
}

// Directory

DirectoryField::FolderChooser DirectoryField::chooseFolder = chooseSimulatedFolder;

DirectoryField::DirectoryField(int index, const FieldRecord& fieldRecord, int fieldSpacing)
    : TextBoxField(index, fieldRecord, fieldSpacing), browseButton(nullptr) {}

// Cut to maxPathBytes bytes first, then normalised, so the stored path never exceeds what the
// field stores.
std::string DirectoryField::variableText(const std::string& text) const {
    return normalizedPath(cutUtf8(text, maxPathBytes));
}

std::string DirectoryField::shownText(const char* value) const { return normalizedPath(value); }

// The 512-byte buffer holds maxPathBytes plus the null; a failed read gives an empty path. Example
// with w 300, spacing 8 and a 30-pixel button: label 100 wide, box at x+108 and 154 wide ending at
// x+262, button at x+270, leaving one spacing before the button.
void DirectoryField::createControls(int x, int& y, int& idCounter, bool visible) {
    if (!engine())
        return;
    char value[512];
    if (readVariable(value, sizeof value) == -1)
        value[0] = '\0';
    OrvoUtils::normalizePath(value);
    const int w = record.width;
    const int buttonWidth = scaleToPixels(30);
    createTextRow(x, y, idCounter, visible, w / 3, x + w / 3 + spacing, (2 * w) / 3 - 2 * spacing - buttonWidth, 0,
                  value);
    const wxPoint buttonAt(x + w - buttonWidth, y);
    // The button takes the text box's height so the two line up on one row.
    const wxSize buttonSize(buttonWidth, textBox->GetSize().y);
    if (themeActive()) {
        const int active[2] = {themeColour(ThemeActiveButtonsBackground), themeColour(ThemeActiveButtonsText)};
        browseButton = new wxDialogButton(frame->getPanel(), idCounter++, "...", buttonAt, buttonSize,
                                          themeColour(ThemeInactiveText), active, wxTAB_TRAVERSAL);
    } else {
        browseButton = new wxButton(frame->getPanel(), idCounter++, "...", buttonAt, buttonSize, 0,
                                    wxDefaultValidator, "button");
    }
    browseButton->Show(visible);
    routeCommand(browseButton, wxEVT_BUTTON);
    applyColours(browseButton, record.buttonColours);
    applyInputColours();
    // A field created hidden takes no space until updateLayout shows it.
    if (visible)
        y += height;
}

void DirectoryField::forEachControl(void (*action)(wxWindow* control, bool flag), bool flag) {
    TextBoxField::forEachControl(action, flag);
    if (browseButton)
        action(browseButton, flag);
}

void DirectoryField::onUserAction(int) {
    if (!engine() || !browseButton)
        return;
    frame->setRememberedControl(browseButton);
    wxString chosen;
    // chooseFolder is a replaceable function pointer, chooseSimulatedFolder by default, started
    // from the box's current text; false means nothing was chosen and nothing changes.
    if (!chooseFolder(frame->getPanel(), textBox->GetValue(), chosen))
        return;
    // 1559 bytes fits the 1560-byte buffer that loadValue reads the variable into.
    const std::string path = utf8Text(chosen, 1559);
    engine()->setVariable(record.variable, path.c_str());
    // The text event stores the normalised path and refreshes the page.
    textBox->SetValue(wxStringFromUtf8(path.c_str()));
}

// Only text the user changed is stored; clearing the modified flag afterwards stops the same text
// being stored twice.
void DirectoryField::storeValue() {
    if (!isVisible() || !textBox || !textBox->IsModified() || !engine())
        return;
    const std::string path = normalizedPath(utf8Text(textBox->GetValue(), maxPathBytes));
    engine()->setVariable(record.variable, path.c_str());
    textBox->SetModified(false);
}

// The untruncated text is measured, so a path over maxPathBytes is reported invalid rather than
// silently cut. A path that normalises to nothing is also invalid.
bool DirectoryField::validate() {
    if (!isVisible() || !isEnabled() || !textBox)
        return true;
    const std::string text = utf8Text(textBox->GetValue(), SIZE_MAX);
    // A path longer than a field stores would be cut into another folder.
    return text.size() <= maxPathBytes && !normalizedPath(text).empty();
}

void DirectoryField::destroyControls() {
    TextBoxField::destroyControls();
    // The label and box go at once in the base call; the button is destroyed through
    // destroyWindowLater.
    destroyWindowLater(browseButton);
    browseButton = nullptr;
}

// EditBox and Password

EditBoxField::EditBoxField(int index, const FieldRecord& fieldRecord, int fieldSpacing)
    : EditBoxField(index, fieldRecord, fieldSpacing, true, 0) {}

// EditBoxField trims and uses no style; PasswordField keeps the text exactly as typed and masks it
// with wxTE_PASSWORD.
EditBoxField::EditBoxField(int index, const FieldRecord& fieldRecord, int fieldSpacing, bool trim, long style)
    : TextBoxField(index, fieldRecord, fieldSpacing), trimValue(trim), textStyle(style) {}

PasswordField::PasswordField(int index, const FieldRecord& fieldRecord, int fieldSpacing)
    : EditBoxField(index, fieldRecord, fieldSpacing, false, wxTE_PASSWORD) {}

void EditBoxField::createControls(int x, int& y, int& idCounter, bool visible) {
    if (!engine())
        return;
    char value[512];
    if (readVariable(value, sizeof value) == -1)
        value[0] = '\0';
    const int w = record.width;
    // Example with w 300 and spacing 8: label 120 wide, box at x+128 and 164 wide, ending one
    // spacing short of the right edge at x+300.
    createTextRow(x, y, idCounter, visible, (2 * w) / 5, x + (2 * w) / 5 + spacing, (3 * w) / 5 - 2 * spacing,
                  textStyle, value);
    applyInputColours();
    if (visible)
        y += height;
}

// Trimming applies only to edit boxes, so a password keeps leading and trailing spaces.
void EditBoxField::storeValue() {
    if (!isVisible() || !textBox || !textBox->IsModified() || !engine())
        return;
    std::string text = utf8Text(textBox->GetValue(), SIZE_MAX);
    if (trimValue)
        text = trimmed(text);
    engine()->setVariable(record.variable, text.c_str());
    textBox->SetModified(false);
}

// An edit box holding only whitespace is empty and so invalid; a password of spaces counts as
// filled.
bool EditBoxField::validate() {
    if (!isVisible() || !isEnabled() || !textBox)
        return true;
    const std::string text = utf8Text(textBox->GetValue(), SIZE_MAX);
    return !(trimValue ? trimmed(text) : text).empty();
}

// CheckBox

CheckBoxField::CheckBoxField(int index, const FieldRecord& fieldRecord, int fieldSpacing)
    : DialogField(index, fieldRecord, fieldSpacing), checkBox(nullptr) {}

// A width or height of 0 or less falls back to the default size (-1). At creation only a value
// starting with '1' checks the box, while loadValue checks anything other than "0".
void CheckBoxField::createControls(int x, int& y, int& idCounter, bool visible) {
    if (!engine())
        return;
    const wxSize size(record.width > 0 ? record.width : -1, record.height > 0 ? record.height : -1);
    checkBox = new wxCheckBox(frame->getPanel(), idCounter++, wxStringFromUtf8(record.label), wxPoint(x, y), size, 0,
                              wxDefaultValidator, "check");
    const std::string tip = tooltipText();
    if (!tip.empty())
        checkBox->SetToolTip(wxStringFromUtf8(tip.c_str()));
    checkBox->Show(visible);
    if (themeActive() && record.labelColours.foreground != -1)
        checkBox->SetOwnForegroundColour(wxColourFromInt(record.labelColours.foreground));
    mainControl = checkBox;
    char value[5];
    readVariable(value, sizeof value);
    checkBox->SetValue(value[0] == '1');
    // Same spacing rule as the text rows: the box height plus one and a half spacings.
    height = (3 * spacing) / 2 + checkBox->GetSize().y;
    routeCommand(checkBox, wxEVT_CHECKBOX);
    connectChoiceKeys(checkBox);
    setVisibleFlag(visible);
    if (visible)
        y += height;
}

void CheckBoxField::storeValue() {
    if (!isVisible() || !checkBox || !engine())
        return;
    engine()->setVariable(record.variable, checkBox->GetValue() ? "1" : "0");
}

void CheckBoxField::loadValue() {
    if (!isVisible() || !checkBox)
        return;
    char value[16];
    readVariable(value, sizeof value);
    checkBox->SetValue(!OrvoUtils::equalsIgnoreCase(value, "0"));
}

// Writes only when the new "1" or "0" differs, ignoring case, from the stored value; a failed read
// writes nothing. A zero update mask means no other field depends on the variable, so no refresh
// is asked for; otherwise the check box is remembered before the dialog is refreshed.
void CheckBoxField::onUserAction(int) {
    InstallExchangeInfo* exchange = engine();
    if (!exchange || !checkBox)
        return;
    const char* value = checkBox->GetValue() ? "1" : "0";
    char old[5];
    if (readVariable(old, sizeof old) < 0 || OrvoUtils::equalsIgnoreCase(old, value))
        return;
    exchange->setVariable(record.variable, value);
    const int dialog = exchange->getCurrentDialog();
    const int sub = exchange->getCurrentSubDialog();
    const int mask = exchange->getVariableUpdateMask(record.variable, dialog, sub);
    if (mask == 0)
        return;
    frame->setRememberedControl(checkBox);
    frame->getUI()->refreshDialog(dialog, sub, mask, true);
}

// Hidden fields keep their height but y is not advanced; a shown one is moved to its row before it
// is shown.
void CheckBoxField::updateLayout(int& y) {
    if (!checkBox)
        return;
    if (!conditionHolds()) {
        checkBox->Hide();
        setVisibleFlag(false);
        return;
    }
    setVisibleFlag(true);
    placeAt(checkBox, fieldPosition(y));
    checkBox->Show();
    y += height;
}

// RadioButtons

RadioButtonsField::RadioButtonsField(int index, const FieldRecord& fieldRecord, int fieldSpacing)
    : DialogField(index, fieldRecord, fieldSpacing),
      titleLabel(nullptr),
      options(),
      hasOptionTooltips(false),
      optionCount(0),
      horizontal(false) {
    // Every option starts enabled. The style is split at ';', matched ignoring case, and the last
    // of "horizontal" or "vertical" wins; for example "bold;Horizontal" lays the options out in
    // one row.
    std::fill(optionEnabled, optionEnabled + maxRadioOptions, true);
    PArray<OrvoUtils::CharString> words(10);
    OrvoUtils::splitString(record.style.c_str(), ';', words, 0);
    for (int i = 0; i < words.Count(); ++i) {
        if (OrvoUtils::equalsIgnoreCase(words[i].c_str(), "horizontal"))
            horizontal = true;
        else if (OrvoUtils::equalsIgnoreCase(words[i].c_str(), "vertical"))
            horizontal = false;
    }
}

// Captions come from content and tips from description, each capped at maxRadioOptions, and option
// i gets tip i only if that many tips exist. The title sits one spacing below y; vertical options
// stack below it, each advancing the row by its height plus spacing.
void RadioButtonsField::createControls(int x, int& y, int& idCounter, bool visible) {
    if (!engine())
        return;
    wxPanel* panel = frame->getPanel();
    std::string captions[maxRadioOptions];
    splitAtSeparator(record.content, ';', captions, maxRadioOptions, optionCount);
    std::string tips[maxRadioOptions];
    int tipCount = 0;
    hasOptionTooltips = record.description[0] != '\0';
    if (hasOptionTooltips)
        splitAtSeparator(record.description, ';', tips, maxRadioOptions, tipCount);
    const bool themed = themeActive();
    const int w = record.width;
    int row = y + spacing;
    titleLabel = createLabel(idCounter++, wxPoint(x, row), wxDefaultSize);
    titleLabel->Show(visible);
    if (record.tooltip.c_str() && record.tooltip.c_str()[0])
        titleLabel->SetToolTip(wxStringFromUtf8(record.tooltip.c_str()));
    if (themed && record.labelColours.foreground != -1)
        titleLabel->SetOwnForegroundColour(wxColourFromInt(record.labelColours.foreground));
    int start = x;
    int step = 0;
    if (!horizontal)
        row += titleLabel->GetSize().y + spacing;
    else {
        start = x + w / 3;
        // Horizontal options share the right two thirds evenly: w 300 with 3 options gives start
        // x+100 and step 66, so options at x+108, x+174 and x+240.
        step = optionCount > 0 ? ((2 * w) / 3) / optionCount : 0;
    }
    for (int i = 0; i < optionCount; ++i) {
        const wxPoint at(start + spacing + step * i, row);
        const wxString caption = wxStringFromUtf8(captions[i].c_str());
        // wxRB_GROUP on the first option starts a new group, so these options do not join an
        // earlier group on the panel.
        const long style = i == 0 ? wxRB_GROUP : 0;
        if (themed) {
            wxCustomRadioButton* option =
                new wxCustomRadioButton(frame, panel, idCounter++, caption, at, wxSize(-1, -1), style,
                                        wxColourFromInt(record.labelColours.foreground),
                                        themeColour(ThemeInactiveText));
            if (hasOptionTooltips && i < tipCount)
                option->setToolTip(wxStringFromUtf8(tips[i].c_str()));
            options[i] = option;
        } else {
            options[i] =
                new wxRadioButton(panel, idCounter++, caption, at, wxDefaultSize, style, wxDefaultValidator, "radioButton");
            if (hasOptionTooltips && i < tipCount)
                options[i]->SetToolTip(wxStringFromUtf8(tips[i].c_str()));
        }
        options[i]->Show(visible);
        if (themed && record.labelColours.foreground != -1)
            options[i]->SetOwnForegroundColour(wxColourFromInt(record.labelColours.foreground));
        if (!horizontal)
            row += options[i]->GetSize().y + spacing;
        routeCommand(options[i], wxEVT_RADIOBUTTON);
        connectChoiceKeys(options[i]);
        optionEnabled[i] = true;
    }
    // In a row the options share the title's row, so the height grows by the title height only
    // once.
    if (horizontal)
        row += titleLabel->GetSize().y;
    setVisibleFlag(visible);
    updateOptionStates();
    char value[16];
    const int found = readVariable(value, sizeof value);
    // The stored index is kept only when it parses, is in range and names an enabled option;
    // otherwise the first enabled option is chosen.
    int chosen = 0;
    if (found != -1 && OrvoUtils::parseInt(&chosen, value) && chosen >= 0 && chosen < optionCount &&
        optionEnabled[chosen]) {
        select(chosen);
    } else {
        for (int i = 0; i < optionCount; ++i) {
            if (optionEnabled[i]) {
                select(i);
                break;
            }
        }
        const int selected = selectedOption();
        // Writes the fallback choice back through onUserAction, which stores it, or an empty value
        // when no option is enabled, and may refresh the dialog.
        onUserAction(selected >= 0 ? options[selected]->GetId() : 0);
    }
    // Vertical example, spacing 8, title 17 and two options 20 high: row ends at y+89, so the
    // height is 97.
    height = row + spacing - y;
    if (visible)
        y += height;
}

void RadioButtonsField::select(int option) {
    // Options are held as windows; only one that is a wxRadioButton gets checked, and any other is
    // left as it is.
    if (wxRadioButton* button = dynamic_cast<wxRadioButton*>(getOption(option)))
        button->SetValue(true);
}

wxWindow* RadioButtonsField::keyboardControl() const {
    const int selected = selectedOption();
    return getOption(selected >= 0 ? selected : 0);
}

// Scans from the last option, so the highest checked index wins; -1 when none is checked or none
// is a wxRadioButton.
int RadioButtonsField::selectedOption() const {
    for (int i = optionCount - 1; i >= 0; --i) {
        wxRadioButton* button = dynamic_cast<wxRadioButton*>(options[i]);
        if (button && button->GetValue())
            return i;
    }
    return -1;
}

// The enable text holds one condition per option, separated by '|', in option order. Options
// beyond the listed conditions keep their flag, and an empty enable text leaves all flags
// unchanged. The title is disabled when no option is enabled.
void RadioButtonsField::updateOptionStates() {
    InstallExchangeInfo* exchange = engine();
    if (!exchange || !record.enable[0])
        return;
    PArray<OrvoUtils::CharString> conditions(10);
    OrvoUtils::splitString(record.enable, '|', conditions, 0);
    for (int i = 0; i < conditions.Count() && i < maxRadioOptions; ++i)
        optionEnabled[i] = exchange->evaluateCondition(conditions[i].c_str()) != 0;
    bool any = false;
    for (int i = 0; i < optionCount; ++i) {
        if (options[i])
            options[i]->Enable(optionEnabled[i]);
        any = any || optionEnabled[i];
    }
    if (titleLabel)
        titleLabel->Enable(any);
}

void RadioButtonsField::storeValue() {
    if (!isVisible() || !engine())
        return;
    // With nothing selected this stores "-1".
    engine()->setVariable(record.variable, std::to_string(selectedOption()).c_str());
}

void RadioButtonsField::onUserAction(int) {
    InstallExchangeInfo* exchange = engine();
    if (!exchange)
        return;
    const int selected = selectedOption();
    // No selection gives an empty value, unlike storeValue's "-1".
    const std::string value = selected >= 0 ? std::to_string(selected) : std::string();
    char old[16];
    if (readVariable(old, sizeof old) < 0 || OrvoUtils::equalsIgnoreCase(old, value.c_str()))
        return;
    exchange->setVariable(record.variable, value.c_str());
    const int dialog = exchange->getCurrentDialog();
    const int sub = exchange->getCurrentSubDialog();
    const int mask = exchange->getVariableUpdateMask(record.variable, dialog, sub);
    if (mask == 0)
        return;
    if (selected >= 0)
        frame->setRememberedControl(options[selected]);
    frame->getUI()->refreshDialog(dialog, sub, mask, true);
}

// Conditions are re-evaluated first so the choice respects the current page. An empty or
// out-of-range value leaves the selection alone. Otherwise the stored option, or the next enabled
// one wrapping around, is selected without writing back: with 3 options, 2 stored but disabled and
// 0 enabled, option 0 is chosen.
void RadioButtonsField::loadValue() {
    if (!isVisible())
        return;
    updateOptionStates();
    char value[16];
    readVariable(value, sizeof value);
    if (!value[0])
        return;
    const int v = leadingInt(value);
    if (v < 0 || v >= optionCount)
        return;
    for (int step = 0; step < optionCount; ++step) {
        const int option = (v + step) % optionCount;
        if (optionEnabled[option]) {
            select(option);
            return;
        }
    }
}

// An option is enabled only when both the field and that option's own condition allow it.
void RadioButtonsField::setEnabled(bool enable) {
    stateFlags = static_cast<uint8_t>(enable ? stateFlags | FieldEnabled : stateFlags & ~FieldEnabled);
    if (titleLabel)
        titleLabel->Enable(enable);
    for (int i = 0; i < optionCount; ++i)
        if (options[i])
            options[i]->Enable(enable && optionEnabled[i]);
}

// Repeats the vertical stepping of creation; in a row the x positions from creation are kept and y
// grows by the height from creation.
void RadioButtonsField::updateLayout(int& y) {
    if (!titleLabel)
        return;
    if (!conditionHolds()) {
        titleLabel->Hide();
        for (int i = 0; i < optionCount; ++i)
            options[i]->Hide();
        setVisibleFlag(false);
        return;
    }
    setVisibleFlag(true);
    int row = fieldPosition(y) + spacing;
    placeAt(titleLabel, row);
    titleLabel->Show();
    if (!horizontal)
        row += titleLabel->GetSize().y + spacing;
    for (int i = 0; i < optionCount; ++i) {
        placeAt(options[i], row);
        options[i]->Show();
        if (!horizontal)
            row += options[i]->GetSize().y + spacing;
    }
    y += height;
}

void RadioButtonsField::raiseControls() {
    if (titleLabel)
        titleLabel->Raise();
    for (int i = 0; i < optionCount; ++i)
        if (options[i])
            options[i]->Raise();
}

// The title goes at once; the options are destroyed through destroyWindowLater.
void RadioButtonsField::destroyControls() {
    if (titleLabel)
        titleLabel->Destroy();
    titleLabel = nullptr;
    for (int i = 0; i < optionCount; ++i) {
        destroyWindowLater(options[i]);
        options[i] = nullptr;
    }
}
