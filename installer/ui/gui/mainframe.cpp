#include "installer/ui/gui/mainframe.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <wx/accel.h>
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/icon.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/stopwatch.h>
#include <wx/textctrl.h>

#include "installer/engine/colourtheme.h"
#include "installer/engine/dialogs.h"
#include "installer/engine/exchangeinfo.h"
#include "installer/system/filehelpers.h"
#include "installer/ui/gui/dialogfield.h"
#include "installer/ui/gui/imageloader.h"
#include "installer/ui/gui/wxconvert.h"
#include "installer/ui/gui/wxcustombutton.h"
#include "installer/ui/gui/wxgui.h"
#include "utils/stringutils.h"

namespace {

const char* const sampleSentence = "The quick brown fox jumps over the lazy dog";
const long captionStyle = wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxCLIP_CHILDREN;
const long noCaptionStyle = wxCLIP_CHILDREN | wxSYSTEM_MENU;

const char* const taskStateAliases[5] = {"icon_not_started", "icon_current", "icon_good_finish", "icon_bad_finish",
                                         "icon_inactive"};

bool defaultButtonFocused = false;

uint32_t readLittleEndian32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

bool usable(wxWindow* window) { return window && window->IsShown() && window->IsEnabled(); }

// A button that goes back a page or cancels the run.
bool retreats(const PageButton& button) {
    return ((button.flags & ButtonShift) && button.dialogShift < 0) ||
           ((button.flags & ButtonAction) && actionCancels(button.action));
}

}  // namespace

void destroyWindowLater(wxWindow* window) {
    if (!window)
        return;
    window->Hide();
    if (!wxTheApp) {
        window->Destroy();
        return;
    }
    wxWeakRef<wxWindow> pending(window);
    wxTheApp->CallAfter([pending]() {
        if (pending)
            pending->Destroy();
    });
}

MainFrame::MainFrame(WxGUI* frontEnd, const wxString& title, const wxSize& size)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, size, captionStyle, "frame"),
      taskRows(100),
      dialogFields(100),
      subDialogFields(100),
      fieldRouting(100),
      dialogElements(100),
      subDialogElements(100),
      keptElements(100),
      dialogButtons(100),
      subDialogButtons(100),
      defaultCommandId(DialogButtonIds),
      textHeight(0),
      navigateForward(true),
      altState(false),
      textFocus(false),
      rememberedControl(nullptr),
      ui(frontEnd),
      engine(frontEnd ? frontEnd->getEngine() : nullptr),
      icon(nullptr),
      panel(nullptr),
      taskStateImages(nullptr),
      timer(new wxTimer(this, CommandTimer)),
      fitter(getUIScale()) {
    Centre(wxBOTH);
    const wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    SetFont(font);
    panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    panel->SetFont(font);
    textHeight = panel->GetTextExtent(sampleSentence).y;

    OrvoUtils::ByteBuffer data;
    int64_t size64 = 0;
    if (readAliasData("AppIcon", data, size64)) {
        wxImage image = loadImage(data.data, size64);
        if (image.IsOk()) {
            icon = new wxIcon();
            icon->CopyFromBitmap(wxBitmap(image));
            SetIcon(*icon);
        }
    }
    loadTaskStateImages();

    if (engine && engine->isColourThemeActive()) {
        ColourPair theme;
        theme.background = engine->getThemeColour(ThemeDialogBackground);
        theme.foreground = engine->getThemeColour(ThemeActiveText);
        applyPanelColours(theme);
    }

    Bind(wxEVT_TIMER, &MainFrame::OnTimer, this, CommandTimer);
    Bind(wxEVT_IDLE, &MainFrame::OnIdle, this);
    Bind(wxEVT_BUTTON, &MainFrame::OnButton, this, CommandDefault);
    Bind(wxEVT_MENU, &MainFrame::OnButton, this, CommandDefault);
    Bind(wxEVT_MENU, &MainFrame::OnToggleFlag, this, CommandToggleAlt);
    Bind(wxEVT_MENU, &MainFrame::OnFocusDefaultButton, this, CommandFocusDefault);
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnClose, this);
    Bind(wxEVT_ACTIVATE, &MainFrame::OnActivate, this);
    Bind(wxEVT_CHILD_FOCUS, &MainFrame::OnChildFocus, this);
    Bind(wxEVT_NAVIGATION_KEY, &MainFrame::OnKey, this);
    panel->Bind(wxEVT_NAVIGATION_KEY, &MainFrame::OnKey, this);
    panel->Bind(wxEVT_PAINT, &MainFrame::onPanelPaint, this);
    wxEvtHandler::AddFilter(&altRelease);
    timer->Start(1000);
    if (engine && engine->isColourThemeActive()) {
        wxAcceleratorEntry entry(wxACCEL_NORMAL, WXK_RETURN, CommandDefault);
        SetAcceleratorTable(wxAcceleratorTable(1, &entry));
    }
    // The toolkit draws every window of this platform double-buffered.
}

MainFrame::~MainFrame() {
    wxEvtHandler::RemoveFilter(&altRelease);
    // The panel outlives this part of the window by a little: it is
    // destroyed, and may be painted, with the frame.
    panel->Unbind(wxEVT_PAINT, &MainFrame::onPanelPaint, this);
    timer->Stop();
    delete timer;
    delete[] taskStateImages;
    delete icon;
    // Field objects of the last page would outlive the window otherwise;
    // their controls go with the window.
    for (PArray<DialogField*>* list : {&dialogFields, &subDialogFields}) {
        for (int i = 0; i < list->Count(); ++i)
            delete (*list)[i];
        list->Free();
    }
}

bool MainFrame::readAliasData(const char* alias, OrvoUtils::ByteBuffer& data, int64_t& size) {
    size = 0;
    if (!engine)
        return false;
    if (engine->isUninstallMode()) {
        char path[1560] = {};
        engine->getFileDestination(alias, path, sizeof path);
        if (!path[0] || readWholeFile(path, &size, data) != 0)
            return false;
    } else {
        data = engine->readPayloadFile(alias, &size);
    }
    return data.data && size > 0;
}

void MainFrame::loadTaskStateImages() {
    wxImage* images = new wxImage[5];
    for (int i = 0; i < 5; ++i) {
        OrvoUtils::ByteBuffer data;
        int64_t size = 0;
        if (!readAliasData(taskStateAliases[i], data, size)) {
            // "No icon data": without all five the list shows no images.
            delete[] images;
            return;
        }
        images[i] = loadImage(data.data, size);
    }
    taskStateImages = images;
}

wxImage MainFrame::loadImage(const void* data, int64_t size) {
    wxImageBuffer buffer;
    return decodeImage(data, size, buffer);
}

wxImage MainFrame::loadImage(const void* data, int64_t size, int boxWidth, int boxHeight) {
    fitter.setScale(getUIScale());
    FittingImageBuffer buffer(fitter, boxWidth, boxHeight);
    return decodeImage(data, size, buffer);
}

wxImage MainFrame::decodeImage(const void* data, int64_t size, wxImageBuffer& buffer) {
    if (!data || size <= 0)
        return wxImage();
    const size_t length = static_cast<size_t>(size);
    const int format = ImageLoader::DetectFormat(data, length);
    if (format == ImageFormatPNG || format == ImageFormatJPEG) {
        OrvoUtils::ErrorRef error = format == ImageFormatPNG ? ImageLoader::LoadPNGArray(data, length, buffer)
                                                             : ImageLoader::LoadJPGArray(data, length, buffer);
        if (error && error.first()->code != 0)
            buffer.release();
        return buffer.toImage();
    }
    // Raw pixels: width, height, then 0xAARRGGBB per pixel, all little-endian.
    if (length < 8)
        return wxImage();
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const uint32_t width = readLittleEndian32(bytes);
    const uint32_t height = readLittleEndian32(bytes + 4);
    if (width >= 6400 || height >= 6400 || width == 0 || height == 0)
        return wxImage();
    if (uint64_t(size) < (uint64_t(width) * height + 2) * 4)
        return wxImage();
    buffer.setSize(static_cast<int>(width), static_cast<int>(height));
    if (!buffer.allocate(true))
        return wxImage();
    const uint8_t* pixel = bytes + 8;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x, pixel += 4)
            buffer.setPixel(static_cast<int>(x), static_cast<int>(y), readLittleEndian32(pixel));
    return buffer.toImage();
}

void MainFrame::createElementBitmap(PageElement& entry) {
    if (!entry.bitmap.IsOk())
        return;
    const int iw = entry.bitmap.GetWidth();
    const int ih = entry.bitmap.GetHeight();
    wxPoint at(entry.x, entry.y);
    if (entry.x >= 0 && entry.y >= 0 && iw < entry.w && ih < entry.h) {
        if (entry.valign == AlignCenter)
            at.y = entry.y + (entry.h - ih) / 2;
        else if (entry.valign == AlignBottom)
            at.y = entry.y + entry.h - ih - 1;
        if (entry.halign == AlignCenter)
            at.x = entry.x + (entry.w - iw) / 2;
        else if (entry.halign == AlignRight)
            at.x = entry.x + entry.w - iw - 1;
    }
    entry.window = new wxStaticBitmap(panel, entry.id, entry.bitmap, at, wxSize(iw, ih), 0, "staticBitmap");
}

wxSize MainFrame::measureText(const char* text) {
    if (!text)
        return wxSize(0, 0);
    return panel->GetTextExtent(wxStringFromUtf8(text));
}

PageButton* MainFrame::findButton(int id) {
    for (PArray<PageButton>* list : {&dialogButtons, &subDialogButtons})
        for (int i = 0; i < list->Count(); ++i)
            if ((*list)[i].id == id)
                return &(*list)[i];
    return nullptr;
}

void MainFrame::registerFieldControl(int id, DialogField* field) { fieldRouting.Add(FieldRoute{id, field}); }

wxWindow* MainFrame::findElementControl(const char* name) {
    if (!name)
        return nullptr;
    for (PArray<PageElement>* list : {&dialogElements, &subDialogElements}) {
        for (int i = 0; i < list->Count(); ++i) {
            if (OrvoUtils::equalsIgnoreCase((*list)[i].name, name)) {
                if ((*list)[i].window)
                    return (*list)[i].window;
                break;
            }
        }
    }
    return findElementInList(name, keptElements);
}

wxWindow* MainFrame::findElementInList(const char* name, PArray<PageElement>& list) {
    if (!name)
        return nullptr;
    for (int i = 0; i < list.Count(); ++i)
        if (OrvoUtils::equalsIgnoreCase(list[i].name, name))
            return list[i].window;
    return nullptr;
}

void MainFrame::showOverlappingElements(wxWindow* window, bool show) {
    if (!window)
        return;
    const wxRect area = window->GetRect();
    for (PArray<PageElement>* list : {&dialogElements, &subDialogElements}) {
        for (int i = 0; i < list->Count(); ++i) {
            wxWindow* other = (*list)[i].window;
            if (other && other != window && other->GetRect().Intersects(area))
                other->Show(show);
        }
    }
}

bool MainFrame::focusDefaultButtonIn(PArray<PageButton>& list, bool defaultsOnly) {
    for (int i = 0; i < list.Count(); ++i) {
        PageButton& button = list[i];
        if (button.flags & ButtonDefault)
            defaultCommandId = button.id;
        else if (defaultsOnly)
            continue;
        if (usable(button.window)) {
            button.window->SetFocus();
            return true;
        }
    }
    return false;
}

bool MainFrame::hasKeyboard() {
    wxWindow* focused = wxWindow::FindFocus();
    return focused && (focused == this || IsDescendant(focused));
}

void MainFrame::focusPageIfLost() {
    if (!IsActive())
        return;
    wxWindow* focused = wxWindow::FindFocus();
    if (focused && focused != this && focused != panel && IsDescendant(focused) && usable(focused))
        return;
    focusPageStart(true);
}

void MainFrame::focusDefaultControl(bool force) {
    if (!force && !hasKeyboard())
        return;
    if (usable(rememberedControl)) {
        rememberedControl->SetFocus();
        return;
    }
    if (focusDefaultButtonIn(dialogButtons, true) || focusDefaultButtonIn(subDialogButtons, true))
        return;
    if (!focusDefaultButtonIn(dialogButtons, false))
        focusDefaultButtonIn(subDialogButtons, false);
}

void MainFrame::focusPageStart(bool force) {
    if (!force && !hasKeyboard())
        return;
    // The button that Return presses, whatever has the keyboard: the one
    // focusDefaultControl would focus.
    bool found = false;
    for (PArray<PageButton>* list : {&dialogButtons, &subDialogButtons})
        for (int i = 0; i < list->Count() && !found; ++i)
            if ((*list)[i].flags & ButtonDefault) {
                defaultCommandId = (*list)[i].id;
                found = usable((*list)[i].window);
            }
    if (PageButton* button = shownDefaultButton())
        found = usable(button->window);
    // What the person types on arrival goes into the page's first text box.
    // A field that has the keyboard already (typed into, or reached with
    // Tab, while the page's work ran) keeps it.
    std::vector<wxWindow*> controls;
    wxWindow* firstText = nullptr;
    for (PArray<DialogField*>* list : {&dialogFields, &subDialogFields})
        for (int i = 0; i < list->Count(); ++i)
            if (DialogField* field = (*list)[i])
                if (wxWindow* control = field->keyboardControl(); usable(control)) {
                    controls.push_back(control);
                    if (!firstText && field->takesText())
                        firstText = control;
                }
    wxWindow* focused = wxWindow::FindFocus();
    if (focused && std::find(controls.begin(), controls.end(), focused) != controls.end())
        return;
    if (firstText) {
        firstText->SetFocus();
        return;
    }
    // Else the default button (on a check box Return would toggle it).
    // Only while that cannot be pressed (a licence not yet accepted) does
    // the first check box or choice get the keyboard, and not some other
    // button that Return would press.
    if (!found && !controls.empty()) {
        controls.front()->SetFocus();
        return;
    }
    focusDefaultControl(true);
}

PageButton* MainFrame::shownDefaultButton() {
    bool marked = false;
    for (PArray<PageButton>* list : {&dialogButtons, &subDialogButtons})
        for (int i = 0; i < list->Count(); ++i) {
            PageButton& button = (*list)[i];
            if (!(button.flags & ButtonDefault))
                continue;
            marked = true;
            if (button.window && button.window->IsShown())
                return &button;
        }
    if (marked || dialogButtons.Count() == 0)
        return nullptr;
    // None marked: the page's first button, as defaultCommandId starts out
    // (the Next of the buttons a page gets when it has none), but only when
    // it goes on. A first Cancel or Back is no default.
    PageButton& first = dialogButtons[0];
    const bool forward = (first.flags & ButtonShift) && first.dialogShift > 0;
    return forward && first.window && first.window->IsShown() ? &first : nullptr;
}

PageButton* MainFrame::buttonOf(wxWindow* window) {
    if (!window)
        return nullptr;
    for (PArray<PageButton>* list : {&dialogButtons, &subDialogButtons})
        for (int i = 0; i < list->Count(); ++i)
            if ((*list)[i].window == window)
                return &(*list)[i];
    return nullptr;
}

void MainFrame::pressDefaultButton() {
    // A default button hidden by its Condition is no gate passed: without a
    // shown one Return goes on to the next control.
    PageButton* button = shownDefaultButton();
    if (!button) {
        walkOn();
        return;
    }
    GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_BUTTON, button->id));
}

// Return again and again walks on and on: landing on Cancel, the next
// Return would ask, and the one after that answer; landing on Back, a Space
// meant for a box would go back a page.
void MainFrame::walkOn() {
    std::vector<wxWindow*> stops;
    for (PArray<DialogField*>* list : {&dialogFields, &subDialogFields})
        for (int i = 0; i < list->Count(); ++i)
            if (DialogField* field = (*list)[i])
                if (wxWindow* control = field->keyboardControl(); usable(control))
                    stops.push_back(control);
    for (PArray<PageButton>* list : {&dialogButtons, &subDialogButtons})
        for (int i = 0; i < list->Count(); ++i)
            if (usable((*list)[i].window) && !retreats((*list)[i]))
                stops.push_back((*list)[i].window);
    const wxWindowList& children = panel->GetChildren();
    const std::vector<wxWindow*> order(children.begin(), children.end());
    if (order.empty())
        return;
    wxWindow* from = wxWindow::FindFocus();
    while (from && from->GetParent() != panel)
        from = from->GetParent();
    // Nothing on the page has the keyboard: from the first control on.
    size_t start = static_cast<size_t>(std::find(order.begin(), order.end(), from) - order.begin());
    if (start == order.size())
        start = order.size() - 1;
    for (size_t step = 1; step <= order.size(); ++step) {
        wxWindow* next = order[(start + step) % order.size()];
        if (next == from)
            return;
        if (std::find(stops.begin(), stops.end(), next) != stops.end()) {
            next->SetFocus();
            return;
        }
    }
}

void MainFrame::OnFocusDefaultButton(wxCommandEvent&) {
    focusPageStart(true);
    defaultButtonFocused = true;
}

bool MainFrame::defaultButtonFocusedOnce() { return defaultButtonFocused; }

void MainFrame::resetPageState() {
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();
    rememberedControl = nullptr;
    textFocus = false;
    altState = false;
    defaultCommandId = DialogButtonIds;
}

void MainFrame::applyDialogStyle(int specialFlags) {
    const long wanted = (specialFlags & DialogNoCaption) ? noCaptionStyle : captionStyle;
    if (GetWindowStyleFlag() != wanted)
        SetWindowStyleFlag(wanted);
}

void MainFrame::applyPanelColours(const ColourPair& colours) {
    if (colours.background != -1)
        panel->SetBackgroundColour(wxColourFromInt(colours.background));
    if (colours.foreground != -1)
        panel->SetForegroundColour(wxColourFromInt(colours.foreground));
}

void MainFrame::layoutFieldList(PArray<DialogField*>& list) {
    int width = 0;
    int height = 0;
    getLayoutSize(width, height);
    // The same first row as when the fields were built, so that a refresh
    // does not move them.
    int y = scaleToPixels(65);
    for (int i = 0; i < list.Count(); ++i) {
        DialogField* field = list[i];
        if (!field)
            continue;
        const FieldRecord& record = field->getRecord();
        if (record.y != -1 && field->getFrame())
            y = record.vAlign == AlignBottom ? height - scaleToPixels(record.y) : scaleToPixels(record.y);
        field->updateLayout(y);
    }
}

void MainFrame::storeFieldList(PArray<DialogField*>& list) {
    for (int i = 0; i < list.Count(); ++i)
        if (list[i])
            list[i]->storeValue();
}

void MainFrame::reloadFieldList(PArray<DialogField*>& list) {
    for (int i = 0; i < list.Count(); ++i) {
        DialogField* field = list[i];
        if (!field)
            continue;
        field->loadValue();
        const FieldRecord& record = field->getRecord();
        if (record.enable[0] && record.type != FieldRadioButtons && engine)
            field->setEnabled(engine->evaluateCondition(record.enable) != 0);
    }
}

bool MainFrame::validateFieldList(PArray<DialogField*>& list) {
    bool invalid = false;
    for (int i = 0; i < list.Count(); ++i) {
        DialogField* field = list[i];
        if (!field)
            continue;
        const bool valid = field->validate();
        const char* variable = field->getRecord().validationVariable;
        if (variable[0] && engine)
            engine->setVariable(variable, valid ? "1" : "0");
        if (!valid)
            invalid = true;
    }
    return invalid;
}

int MainFrame::validatePage() {
    // Both lists are checked, each marking its own invalid fields.
    const bool pageInvalid = validateFieldList(dialogFields);
    const bool subDialogInvalid = validateFieldList(subDialogFields);
    const bool invalid = pageInvalid || subDialogInvalid;
    const int result = engine ? engine->getPageResult() : 0;
    if (invalid)
        return 4;
    return result == 4 ? 0 : result;
}

void MainFrame::updateButtonStates() {
    if (!engine)
        return;
    for (PArray<PageButton>* list : {&dialogButtons, &subDialogButtons}) {
        for (int i = 0; i < list->Count(); ++i) {
            PageButton& button = (*list)[i];
            if (!button.window)
                continue;
            if (button.condition[0])
                button.window->Show(engine->evaluateCondition(button.condition) != 0);
            if (button.enableCondition[0])
                button.window->Enable(engine->evaluateCondition(button.enableCondition) != 0);
        }
    }
}

void MainFrame::OnButton(wxCommandEvent& event) {
    if (!engine)
        return;
    PageButton* button = nullptr;
    if (event.GetId() == CommandDefault) {
        if (textFocus) {
            // Return in a text box goes on to the next control.
            walkOn();
            return;
        }
        // The page's shown default button. A page without one (its way on
        // named only by DialogShift, or its Next hidden by a Condition) has
        // Return press the button that has the keyboard, and elsewhere go
        // on to the next control: never its first button, which may be
        // Cancel or Back.
        button = shownDefaultButton();
        if (!button) {
            button = buttonOf(wxWindow::FindFocus());
            if (!button) {
                walkOn();
                return;
            }
        }
    } else {
        button = findButton(event.GetId());
    }
    // A button hidden by its Condition is pressed by nothing: not Return,
    // not its shortcut, not a press queued before it was hidden.
    if (!button || !button->window || !button->window->IsShown() || !button->window->IsEnabled())
        return;
    // The action may rebuild the page, and with it the button list.
    const int flags = button->flags;
    const int shift = button->dialogShift;
    const std::string action = button->action;
    wxWindow* window = button->window;
    // Inside a yield the engine is in the middle of a page's work: the
    // walk must not move under it.
    if ((flags & ButtonShift) && ui && ui->isYielding())
        return;
    if (flags & ButtonAction) {
        // Cancel answered no gives the keyboard back to where it was, not
        // to Cancel, where the next Return would ask again.
        const bool cancels = actionCancels(action.c_str());
        const wxWeakRef<wxWindow> before = cancels ? keyboardBeforePress(window) : nullptr;
        engine->runButtonAction(ui, action.c_str());
        if (!(flags & ButtonShift)) {
            if (!cancels)
                rememberedControl = window;
            if (ui)
                ui->refreshDialog(engine->getCurrentDialog(), engine->getCurrentSubDialog(), 31, true);
            if (cancels)
                giveKeyboardBack(before.get());
            else
                focusDefaultControl(false);
        }
    }
    if (flags & ButtonShift)
        engine->shiftDialog(ui, shift);
}

void MainFrame::OnToggleFlag(wxCommandEvent&) {
    altState = !altState;
    PageButton* button = findButton(defaultCommandId);
    if (!button || !button->window)
        return;
    wxKeyEvent* key = new wxKeyEvent(wxEVT_KEY_DOWN);
    key->SetId(button->id);
    key->SetEventObject(button->window);
    key->SetAltDown(altState);
    button->window->GetEventHandler()->QueueEvent(key);
}

void MainFrame::OnFieldCommand(wxCommandEvent& event) {
    for (int i = 0; i < fieldRouting.Count(); ++i) {
        if (fieldRouting[i].id == event.GetId()) {
            if (fieldRouting[i].field)
                fieldRouting[i].field->onUserAction(event.GetId());
            return;
        }
    }
}

void MainFrame::OnKey(wxNavigationKeyEvent& event) {
    navigateForward = event.GetDirection();
    event.Skip();
}

void MainFrame::passFocusOn(wxFocusEvent& event) {
    event.Skip();
    if (wxWindow* focused = wxWindow::FindFocus())
        focused->Navigate(navigateForward ? wxNavigationKeyEvent::IsForward : wxNavigationKeyEvent::IsBackward);
}

void MainFrame::ignoreEvent(wxMouseEvent&) {}

void MainFrame::OnActivate(wxActivateEvent& event) {
    event.Skip();
    if (!event.GetActive())
        return;
    // The control that had the keyboard gets it back; on a page that has
    // not had it yet it goes where it goes on arrival.
    if (usable(lastFocused.get()))
        giveKeyboardBack(lastFocused.get());
    else
        focusPageStart(true);
    Refresh(true);
    Update();
}

void MainFrame::giveKeyboardBack(wxWindow* control) {
    if (!usable(control) || !IsDescendant(control))
        return;
    // Given while the window is not yet active again, the activation gives
    // it once more.
    lastFocused = control;
    control->SetFocus();
    // The toolkit selects a text box's whole text as it gets the keyboard
    // back (after No to the cancel question, say): the next key typed would
    // replace it.
    if (wxTextCtrl* box = dynamic_cast<wxTextCtrl*>(control))
        box->SetInsertionPointEnd();
}

void MainFrame::onButtonMouseDown(wxMouseEvent& event) {
    event.Skip();
    // Seen before the toolkit gives the button the keyboard.
    clickedButton = dynamic_cast<wxWindow*>(event.GetEventObject());
    wxWindow* focused = wxWindow::FindFocus();
    keyboardBeforeClick = focused != clickedButton.get() ? focused : nullptr;
}

wxWindow* MainFrame::keyboardBeforePress(wxWindow* button) {
    wxWindow* focused = wxWindow::FindFocus();
    if (!focused || !IsDescendant(focused))
        focused = lastFocused.get();
    if (focused == button && button == clickedButton.get() && keyboardBeforeClick)
        return keyboardBeforeClick.get();
    return focused;
}

void MainFrame::OnChildFocus(wxChildFocusEvent& event) {
    event.Skip();
    wxWindow* focused = wxWindow::FindFocus();
    if (focused && focused != panel && IsDescendant(focused))
        lastFocused = focused;
    // The keyboard moved on since the click: where it was before the click
    // is no longer where it goes back to.
    if (focused && focused != clickedButton.get()) {
        clickedButton = nullptr;
        keyboardBeforeClick = nullptr;
    }
    wxWindow* target = focusFrameTarget(focused);
    if (target == framedElement.get())
        return;
    for (wxWindow* window : {framedElement.get(), target})
        if (window)
            panel->RefreshRect(window->GetRect().Inflate(3), true);
    framedElement = target;
    // With the focus, as the buttons show theirs.
    panel->Update();
}

// The themed text boxes take the keyboard (their text scrolls with it) but
// the system draws no focus on them in the theme's colours.
wxWindow* MainFrame::focusFrameTarget(wxWindow* focused) {
    if (!focused || !engine || !engine->isColourThemeActive())
        return nullptr;
    for (PArray<PageElement>* list : {&dialogElements, &subDialogElements, &keptElements}) {
        for (int i = 0; i < list->Count(); ++i) {
            const PageElement& entry = (*list)[i];
            const bool textBox = entry.type == ElementRichEditText || entry.type == ElementHtmlEditText ||
                                 entry.type == ElementPlainEditText || entry.type == ElementList;
            if (textBox && entry.window && (entry.window == focused || entry.window->IsDescendant(focused)))
                return entry.window;
        }
    }
    return nullptr;
}

// The focus frame: two pixels around the box, in the colour that frames
// the focused button.
void MainFrame::onPanelPaint(wxPaintEvent&) {
    wxPaintDC dc(panel);
    wxWindow* target = framedElement.get();
    if (!target || !target->IsShown() || !engine)
        return;
    const wxColour page = panel->GetBackgroundColour();
    const wxColour text = panel->GetForegroundColour();
    const wxColour colour = readableOn(wxColourFromInt(engine->getThemeColour(ThemeActiveButtonsBackground)), page,
                                       readableOn(wxColourFromInt(engine->getThemeColour(ThemeHighlightedText)),
                                                  page, text));
    dc.SetPen(wxPen(colour, 1));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    for (int ring = 1; ring <= 2; ++ring)
        dc.DrawRectangle(target->GetRect().Inflate(ring));
}

int MainFrame::AltRelease::FilterEvent(wxEvent& event) {
    if (event.GetEventType() == wxEVT_KEY_UP && static_cast<wxKeyEvent&>(event).GetKeyCode() == WXK_ALT)
        frame->onAltReleased();
    return Event_Skip;
}

// The mnemonics that Alt showed go with it; the next Alt shows them again.
void MainFrame::onAltReleased() {
    if (!altState && !wxCustomButton::mnemonicsShown())
        return;
    altState = false;
    wxCustomButton::hideMnemonics();
    panel->Refresh(true);
}

void MainFrame::OnTimer(wxTimerEvent&) {
    idleLogic();
    // Not the engine's yield: a button pressed in it is taken (as one
    // pressed in the engine's is not, the walk must not move under its
    // work).
    if (engine && engine->getPageResult() != 1 && ui)
        ui->yieldForTimer();
}

void MainFrame::OnIdle(wxIdleEvent& event) {
    event.Skip();
    idleLogic();
}

void MainFrame::idleLogic() {
    if (!engine || IsBeingDeleted())
        return;
    if (walkOver()) {
        Destroy();
        return;
    }
    // A refresh runs the page's triggers: not inside the engine's own work.
    if (ui && ui->isYielding())
        return;
    // Started at the first idle event.
    static wxStopWatch sinceRefresh;
    if (sinceRefresh.Time() > 1000) {
        sinceRefresh.Start();
        if (ui)
            ui->refreshDialog(engine->getCurrentDialog(), engine->getCurrentSubDialog(), UpdateControls, false);
    }
}

bool MainFrame::walkOver() {
    if (engine->isFinished())
        return true;
    // What a cancel still runs (the undo of a failed installation) shows in
    // the window, which closes once it is done.
    return engine->isCancelled() && engine->settleCancel(ui);
}

void MainFrame::OnClose(wxCloseEvent& event) {
    if (event.CanVeto()) {
        // The close button still works while the question is open: a second
        // question inside the first would close the window under it.
        if (closeAsked) {
            event.Veto();
            return;
        }
        // The engine asks the user and records the cancel, so that the run
        // ends as cancelled and not as a window that went away.
        wxWeakRef<MainFrame> alive(this);
        closeAsked = true;
        bool cancel;
        if (engine) {
            engine->requestCancel(ui);
            if (!alive)
                return;
            // Finished: closed once the work was done. A close while a
            // cancel's last steps run waits for them.
            cancel = walkOver();
            if (!alive)
                return;
        } else {
            cancel = !ui || ui->confirmCancel() != 0;
            if (!alive)
                return;
        }
        closeAsked = false;
        if (!cancel) {
            event.Veto();
            return;
        }
    }
    Destroy();
}
