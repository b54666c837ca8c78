// Page buttons and the page's input fields: toolkit or themed buttons
// placed with the UI scale, their accelerators, and the field objects of
// the dialog or sub-dialog in the page's column.
#include <string>
#include <vector>

#include <wx/accel.h>
#include <wx/button.h>
#include <wx/panel.h>

#include "installer/engine/colourtheme.h"
#include "installer/engine/exchangeinfo.h"
#include "installer/ui/gui/dialogfield.h"
#include "installer/ui/gui/inputfields.h"
#include "installer/ui/gui/installparameterfield.h"
#include "installer/ui/gui/mainframe.h"
#include "installer/ui/gui/wxconvert.h"
#include "installer/ui/gui/wxcustombutton.h"
#include "installer/ui/gui/wxgui.h"

namespace {

// Counts an absent or empty condition as met. Any other condition is met only when an engine
// exists and evaluates it to non-zero, so without an engine every non-empty condition fails.
bool holds(InstallExchangeInfo* engine, const char* condition) {
    return !condition || !condition[0] || (engine && engine->evaluateCondition(condition) != 0);
}

}  // namespace

void MainFrame::connectButtonCommand(int id) {
    // Pages reuse their ids: one connection per id, however often it is built.
    Unbind(wxEVT_BUTTON, &MainFrame::OnButton, this, id);
    Bind(wxEVT_BUTTON, &MainFrame::OnButton, this, id);
}

// Turns a ButtonRecord into a live button and fills the entry in place. Each text field is cut to
// the size of its array in the entry. The place comes from the record's units scaled to pixels,
// measured from the right or bottom edge when aligned there. The window kind is chosen from the
// flags and the theme, and the click and mouse-down handlers are bound before the entry is
// returned.
PageButton& MainFrame::createButton(PageButton& entry, const ButtonRecord& record, int& idCounter) {
    // Reset first, so nothing from an earlier use of the same entry survives into the new button.
    entry = PageButton();
    strCopyBounded(entry.label, record.label, sizeof entry.label);
    strCopyBounded(entry.condition, record.condition, sizeof entry.condition);
    strCopyBounded(entry.enableCondition, record.enableCondition, sizeof entry.enableCondition);
    strCopyBounded(entry.action, record.action, sizeof entry.action);
    entry.flags = record.flags;
    entry.dialogShift = record.dialogShift;

    int width = 0;
    int height = 0;
    getLayoutSize(width, height);
    // With AlignRight, x counts back from the page's right edge: a page 500 wide and record.x 10
    // at a scale giving 15 pixels puts the button at x 485.
    entry.x = record.hAlign == AlignRight ? width - scaleToPixels(record.x) : scaleToPixels(record.x);
    entry.y = record.vAlign == AlignBottom ? height - scaleToPixels(record.y) : scaleToPixels(record.y);
    // A negative width or height is a margin from the right or bottom edge. At scale 1 with a page
    // 500 wide, x 485 and width -20, w becomes 500 - 20 - 485 = -5, which the size below passes to
    // the toolkit as 0.
    entry.w = record.width < 0 ? width + scaleToPixels(record.width) - entry.x : scaleToPixels(record.width);
    entry.h = record.height < 0 ? height + scaleToPixels(record.height) - entry.y : scaleToPixels(record.height);
    entry.halign = record.hAlign;
    entry.valign = record.vAlign;
    // Each button takes the counter's value and moves it on by one, so the caller's next button
    // gets the next id.
    entry.id = idCounter++;

    const bool themed = engine && engine->isColourThemeActive();
    const wxPoint position(entry.x, entry.y);
    // Only the toolkit sees the clamped size. entry.w and entry.h keep the computed, possibly
    // negative, values.
    const wxSize size(entry.w < 0 ? 0 : entry.w, entry.h < 0 ? 0 : entry.h);
    const wxString label = wxStringFromUtf8(entry.label);
    const int activeColours[2] = {record.activeBackground, record.activeForeground};
    const int disabledText = engine ? engine->getThemeColour(ThemeInactiveText) : -1;
    // The link style wins over the theme. A plain toolkit button is used only when the page is
    // neither link-styled nor themed.
    if (record.flags & ButtonLinkStyle)
        entry.window = new wxLinkStyledButton(panel, entry.id, label, position, size, disabledText, activeColours,
                                              wxTAB_TRAVERSAL);
    else if (themed)
        entry.window = new wxDialogButton(panel, entry.id, label, position, size, disabledText, activeColours,
                                          wxTAB_TRAVERSAL);
    else
        entry.window = new wxButton(panel, entry.id, label, position, size, 0, wxDefaultValidator, "button");
    connectButtonCommand(entry.id);
    entry.window->Bind(wxEVT_LEFT_DOWN, &MainFrame::onButtonMouseDown, this);
    // A colour of -1 means the record gives none. Own colours are applied only on themed pages, so
    // an unthemed button keeps the system's look.
    if (themed) {
        if (record.foreground != -1)
            entry.window->SetOwnForegroundColour(wxColourFromInt(record.foreground));
        if (record.background != -1)
            entry.window->SetOwnBackgroundColour(wxColourFromInt(record.background));
    }
    // A disableable button starts disabled. Its enableCondition is stored in the entry but not
    // evaluated here.
    if (record.flags & ButtonDisableable)
        entry.window->Disable();
    return entry;
}

// Rebuilds the frame's accelerator table on themed pages only. Every button of the dialog and
// sub-dialog lists adds one entry, and two fixed keys follow: Return for CommandDefault and Alt
// for CommandToggleAlt. The table replaces the current one, and is copied into accelerators, only
// when the toolkit accepts it.
void MainFrame::updateAccelerators() {
    if (!engine || !engine->isColourThemeActive())
        return;
    std::vector<wxAcceleratorEntry> entries;
    for (PArray<PageButton>* list : {&dialogButtons, &subDialogButtons}) {
        for (int i = 0; i < list->Count(); ++i) {
            const PageButton& button = (*list)[i];
            const wxString label = wxStringFromUtf8(button.label);
            // For a label such as "&Next", amp is 0 and Alt+N is sent to that button's id. A label
            // ending in '&' gets no key.
            const size_t amp = label.find('&');
            wxAcceleratorEntry entry;
            // The letter after '&' as it is written, one character (not one byte).
            if (amp != wxString::npos && amp + 1 < label.length()) {
                entry.Set(wxACCEL_ALT, static_cast<int>(label[amp + 1].GetValue()), button.id);
                // An accelerator arrives as a menu event, so it is routed to the same handler as a
                // click. Unbinding first keeps a rebuilt page from connecting OnButton twice for
                // one id.
                Unbind(wxEVT_MENU, &MainFrame::OnButton, this, button.id);
                Bind(wxEVT_MENU, &MainFrame::OnButton, this, button.id);
            }
            entries.push_back(entry);
        }
    }
    entries.push_back(wxAcceleratorEntry(wxACCEL_NORMAL, WXK_RETURN, CommandDefault));
    entries.push_back(wxAcceleratorEntry(wxACCEL_ALT, WXK_ALT, CommandToggleAlt));
    // If the toolkit rejects the table, the previous table and accelerators list stay as they
    // were.
    wxAcceleratorTable table(static_cast<int>(entries.size()), entries.data());
    if (!table.IsOk())
        return;
    SetAcceleratorTable(table);
    accelerators = entries;
}

// Replaces the buttons of a dialog (sub < 0) or of one of its sub-dialogs in list. Returns 0 in
// every case, including when there is no engine or frame.
int WxGUI::buildButtons(int dialog, int sub, PArray<PageButton>& list) {
    MainFrame* frame = mainFrame;
    if (!engine || !frame)
        return 0;
    // The old buttons go at idle time: one of them may be the one pressed.
    for (int i = 0; i < list.Count(); ++i)
        destroyWindowLater(list[i].window);
    list.Resize(0);
    // Dialog and sub-dialog buttons count up from different starting ids, so both sets can be on
    // the page at once.
    int id = sub < 0 ? DialogButtonIds : SubDialogButtonIds;
    const int count = engine->getButtonCount(dialog, sub);
    for (int i = 0; i < count; ++i) {
        const ButtonRecord* record = engine->getButton(dialog, i, sub);
        // A missing record is skipped before createButton, so it uses up no id.
        if (!record)
            continue;
        PageButton entry;
        frame->createButton(entry, *record, id);
        // The condition is evaluated once, while the page is built. A button with an empty
        // condition keeps the toolkit's default visibility.
        if (entry.window && entry.condition[0])
            entry.window->Show(engine->evaluateCondition(entry.condition) != 0);
        list.Add(entry);
    }
    // Accelerators are kept only for themed pages. updateAccelerators checks the same thing
    // itself.
    if (engine->isColourThemeActive())
        frame->updateAccelerators();
    return 0;
}

// Builds the field object for one field record and creates its controls. record is the caller's
// copy, and its width and height are rewritten to pixels before the field is constructed. y and
// idCounter are passed on by reference to createControls, so what it changes reaches the next
// field. A type not handled here gives nullptr.
DialogField* MainFrame::createField(FieldRecord& record, int x, int& y, int& idCounter, int index, bool visible) {
    int width = 0;
    int height = 0;
    getLayoutSize(width, height);
    // Below -1 the width is a margin from the right edge: on a page 500 wide at scale 1 with x 40,
    // -30 gives 430. A width of -1 or 0 leaves 16 scaled units at the right, giving 444 in the
    // same case.
    if (record.width < -1)
        record.width = width - x + scaleToPixels(record.width);
    else if (record.width <= 0)
        record.width = width - x - scaleToPixels(16);
    else
        record.width = scaleToPixels(record.width);
    // A height of zero or less is left as it is.
    if (record.height > 0)
        record.height = scaleToPixels(record.height);
    const int spacing = scaleToPixels(8);
    DialogField* field = nullptr;
    switch (record.type) {
    case FieldDirectory: field = new DirectoryField(index, record, spacing); break;
    case FieldCheckBox: field = new CheckBoxField(index, record, spacing); break;
    case FieldRadioButtons: field = new RadioButtonsField(index, record, spacing); break;
    case FieldInstallParameter: field = new InstallParameterField(index, record, spacing); break;
    case FieldEditBox: field = new EditBoxField(index, record, spacing); break;
    case FieldPassword: field = new PasswordField(index, record, spacing); break;
    default: return nullptr;
    }
    field->setFrame(this);
    field->createControls(x, y, idCounter, visible);
    field->raiseControls();
    // Radio buttons are left out here. Other types are enabled or disabled by their enable
    // condition as it holds at build time.
    if (record.enable[0] && record.type != FieldRadioButtons)
        field->setEnabled(holds(engine, record.enable));
    return field;
}

// Rebuilds the field objects of a dialog or sub-dialog in list. Returns -1 without an engine, and
// 0 otherwise. y starts at 65 scaled units and is carried from one field to the next, unless a
// record gives its own y. x falls back to 25 scaled units for each field that gives none.
int WxGUI::buildFields(int dialog, int sub, PArray<DialogField*>& list) {
    MainFrame* frame = mainFrame;
    if (!engine)
        return -1;
    if (!frame)
        return 0;
    releaseFields(list);
    int width = 0;
    int height = 0;
    frame->getLayoutSize(width, height);
    int y = scaleToPixels(65);
    int id = FieldControlIds;
    const int count = engine->getFieldCount(dialog, sub);
    for (int i = 0; i < count; ++i) {
        const FieldRecord* record = engine->getField(dialog, i, sub);
        if (!record)
            continue;
        if (record->y != -1)
            y = record->vAlign == AlignBottom ? height - scaleToPixels(record->y) : scaleToPixels(record->y);
        // A field whose condition fails is still built, but with visible false.
        const bool visible = holds(engine, record->condition);
        int x = scaleToPixels(25);
        if (record->x != -1)
            x = record->hAlign == AlignRight ? width - scaleToPixels(record->x) : scaleToPixels(record->x);
        // A copy, because createField rewrites the sizes and the engine's record must keep its
        // units.
        FieldRecord copy = *record;
        // A record of an unknown type adds a nullptr entry, so list indices keep matching the
        // record indices.
        list.Add(frame->createField(copy, x, y, id, i, visible));
    }
    return 0;
}
