#include "installer/ui/gui/wxgui.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <wx/dcmemory.h>
#include <wx/init.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "installer/engine/dialogs.h"
#include "installer/engine/exchangeinfo.h"
#include "installer/engine/startup.h"
#include "installer/system/filehelpers.h"
#include "installer/ui/gui/dialogfield.h"
#include "installer/ui/gui/wxconvert.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "utils/stringutils.h"

namespace {

const char* const sampleSentence = "The quick brown fox jumps over the lazy dog";
const char* const boxTitle = "Installation";
const char* const cancelInfoTitle = "Cancel information";
// The window shown before the pages, while the payload is checked.
const char* const startupTitle = "Zelan Software installer";

double uiScale = 1.0;
WxGUI* registeredUI = nullptr;

// The application object of the run; the toolkit asks for it once.
wxAppConsole* createInstallerApp() {
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "your program");
    return new InstallerApp;
}
wxAppInitializer installerAppInitializer(createInstallerApp);

bool isPageResultBusy(int result) { return result == 1 || result == 5; }

// Counts the modal dialogs open (boxes, the folder chooser), each of which
// runs its own event loop: a cancel request that comes during one (a
// signal's) must not open a question on top of it.
class OpenDialogs : public wxModalDialogHook {
public:
    int count = 0;

protected:
    int Enter(wxDialog*) override {
        ++count;
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {
        if (--count == 0 && registeredUI)
            registeredUI->askHeldCancel();
    }
};
OpenDialogs openDialogs;

int showBox(const char* text, const char* title, long style) {
    return wxMessageBox(wxStringFromUtf8(text), wxStringFromUtf8(title), style);
}

// The themed bar takes any value; the toolkit's gauge only its range.
void setProgressValue(wxCustomProgressBar* bar, wxGauge* gauge, int percent) {
    if (bar)
        bar->SetValue(percent);
    else if (gauge)
        gauge->SetValue(std::clamp(percent, 0, gauge->GetRange()));
}

// The control that had the keyboard went with the old page, and with it the
// keyboard: a key pressed as soon as the page shows would go nowhere. The
// new page's first field, or else its default button, takes it at once,
// before anything else is handled, so that typing, Return and the Alt keys
// work at once; once the page's own work has run, it is given again, in
// case that work changed the buttons.
void focusNewPage(MainFrame* frame) {
    frame->focusPageStart(true);
    frame->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_MENU, CommandFocusDefault));
}

}  // namespace

bool postToGuiThread(void (*task)()) {
    if (!wxTheApp)
        return false;
    wxTheApp->CallAfter(task);
    return true;
}

bool showMessageBoxBeforeWindow(const char* text, const char* title) {
    std::string display;
    if ((!platform::getEnv("DISPLAY", &display) || display.empty()) &&
        (!platform::getEnv("WAYLAND_DISPLAY", &display) || display.empty()))
        return false;
    if (wxTheApp)
        return showBox(text, title, wxOK | wxICON_ERROR) != 0;
    std::wstring name = L"installer";
    wchar_t* argv[] = {&name[0], nullptr};
    int argc = 1;
    if (!wxEntryStart(argc, argv))
        return false;
    showBox(text, title, wxOK | wxICON_ERROR);
    wxEntryCleanup();
    return true;
}

double getUIScale() { return uiScale; }
void setUIScale(double scale) { uiScale = scale < 1.0 ? 1.0 : scale; }
int scaleToPixels(int units) { return static_cast<int>(units * uiScale); }

double measureUIScale() {
    wxBitmap bitmap(512, 512);
    wxMemoryDC dc(bitmap);
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    const int width = dc.GetTextExtent(sampleSentence).x;
    return width > 237 ? width / 237.0 : 1.0;
}

bool InstallerApp::OnInit() {
    WxGUI* ui = WxGUI::registered();
    if (!ui)
        return false;
    setUIScale(measureUIScale());
    openDialogs.Register();
    // From now on a Ctrl-C asks through the window, on this thread.
    setGuiThreadPoster(postToGuiThread);
    return ui->runStoredCallback() == 0;
}

int InstallerApp::OnExit() {
    setGuiThreadPoster(nullptr);
    openDialogs.Unregister();
    return wxApp::OnExit();
}

WxGUI::WxGUI(int uninstallMode)
    : GenericUI(uninstallMode, 0), yielding(0), logBuffer(1024), runCallback(nullptr), runData(nullptr) {
    stopwatch.Start();
}

WxGUI::~WxGUI() {
    if (registeredUI == this)
        registeredUI = nullptr;
}

WxGUI* WxGUI::registered() { return registeredUI; }

int WxGUI::runStoredCallback() {
    if (!runCallback)
        return -1;
    return runCallback(runData);
}

int WxGUI::run(RunCallback callback, void* data) {
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    if (callback) {
        runCallback = callback;
        runData = data;
    }
    wxString path = wxStringFromUtf8(getProgramPath());
    if (path.length() > 519)
        path.Truncate(519);
    std::wstring programPath = path.ToStdWstring();
    wchar_t* argv[] = {&programPath[0], nullptr};
    int argc = 1;
    registeredUI = this;
    int result = wxEntry(argc, argv);
    registeredUI = nullptr;
    return runResult(result);
}

MainFrame* WxGUI::createMainFrame() {
    if (!engine)
        return mainFrame;
    char title[400] = {};
    engine->getTitle(title, sizeof title);
    const int dialog = engine->getCurrentDialog();
    // Before the window is realised the toolkit may not know its borders.
    const int borderWidth = std::max(0, wxSystemSettings::GetMetric(wxSYS_FRAMESIZE_X));
    const int borderHeight = std::max(0, wxSystemSettings::GetMetric(wxSYS_FRAMESIZE_Y));
    const int captionHeight = std::max(0, wxSystemSettings::GetMetric(wxSYS_CAPTION_Y));
    const wxSize size(borderWidth + scaleToPixels(engine->getDialogWidth(dialog)),
                      scaleToPixels(engine->getDialogHeight(dialog)) + borderHeight + captionHeight);
    MainFrame* frame = new MainFrame(this, wxStringFromUtf8(title), size);
    mainFrame = frame;
    engine->showDialog(dialog, this);
    return frame;
}

int WxGUI::startUI() {
    walkStarts();
    MainFrame* frame = createMainFrame();
    if (!frame)
        return 0;
    if (wxTheApp)
        wxTheApp->SetTopWindow(frame);
    frame->Show();
    frame->SetFocus();
    frame->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_MENU, CommandFocusDefault));
    return 0;
}

int WxGUI::showDialog(int dialog) {
    MainFrame* frame = mainFrame;
    if (!engine || !frame)
        return -1;
    DialogRecord* record = engine->getDialog(dialog, -1);
    frame->applyDialogStyle(record ? record->flags : 0);
    // The client area is the dialog's scaled size; the toolkit adds borders
    // and caption (there are none with NoCaption).
    const wxSize client(std::max(0, scaleToPixels(engine->getDialogWidth(dialog))),
                        std::max(0, scaleToPixels(engine->getDialogHeight(dialog))));
    // The toolkit loses the size of a window not yet shown that is given
    // its own size again.
    if (frame->GetClientSize() != client)
        frame->SetClientSize(client);
    frame->setRememberedControl(nullptr);
    buildButtons(dialog, -1, frame->dialogButtons);
    buildElements(dialog, -1, frame->dialogElements);
    buildFields(dialog, -1, frame->dialogFields);
    validatePage();
    updateNavigation(dialog, -1);
    bindNamedControls();
    focusNewPage(frame);
    return 0;
}

int WxGUI::showSubDialog(int dialog, int sub) {
    MainFrame* frame = mainFrame;
    if (!engine || !frame)
        return -1;
    frame->setRememberedControl(nullptr);
    buildButtons(dialog, sub, frame->subDialogButtons);
    buildElements(dialog, sub, frame->subDialogElements);
    buildFields(dialog, sub, frame->subDialogFields);
    validatePage();
    updateNavigation(dialog, sub);
    bindNamedControls();
    focusNewPage(frame);
    return 0;
}

void WxGUI::validatePage() {
    MainFrame* frame = mainFrame;
    if (!engine || !frame)
        return;
    const int result = frame->validatePage();
    if (result != engine->getPageResult())
        engine->setPageResult(result);
}

int WxGUI::updateNavigation(int dialog, int sub) {
    if (!engine)
        return -1;
    int result = engine->getPageResult();
    if (engine->evaluateDialogCondition(this) == 0) {
        engine->setPageResult(3);
        result = 3;
    }
    // The page's work marks it running: on the copy page that is the work
    // that changes the machine.
    const DialogRecord* page = engine->getDialog(dialog, sub);
    if (result == 1 && page && std::strcmp(page->name, "CopyProgress") == 0)
        copyRan = true;
    if (result == 0)
        enableButtons(true);
    else if (result == 1 || result == 3 || result == 4 || result == 5)
        enableButtons(false);
    restrictBackButtons();
    return 0;
}

namespace {

bool pageHolds(InstallExchangeInfo* engine, const DialogRecord* page) {
    return page && (!page->condition[0] || engine->evaluateCondition(page->condition) != 0);
}

bool hasTriggers(const DialogRecord* page, int events) {
    for (int i = 0; page && i < page->triggers.Count(); ++i)
        if (page->triggers[i].events & events)
            return true;
    return false;
}

bool beginsWithIgnoreCase(const char* text, const char* word) {
    const size_t n = std::strlen(word);
    return std::strlen(text) >= n && OrvoUtils::equalsIgnoreCase(std::string(text, n).c_str(), word);
}

// Whether the button's action text, read as the engine runs it, does work:
// an action tag it runs, or the button triggers of the page it is on
// (page). A Cancel ends the text; Help and assignments only show or choose.
bool actionWorks(InstallExchangeInfo* engine, const ButtonRecord& button, const DialogRecord* page) {
    if (!(button.flags & ButtonAction) || !button.action[0])
        return false;
    if (button.condition[0] && engine->evaluateCondition(button.condition) == 0)
        return false;
    PArray<OrvoUtils::CharString> pieces(8);
    OrvoUtils::splitString(button.action, ';', pieces, 0);
    for (int i = 0; i < pieces.Count(); ++i) {
        const char* piece = pieces[i].c_str();
        if (!piece || !*piece)
            continue;
        if (beginsWithIgnoreCase(piece, "Cancel"))
            return false;
        // The tag's own conditions, and its actions', say whether it runs.
        if (beginsWithIgnoreCase(piece, "Run:") && piece[4] && engine->actionTagRuns(piece + 4))
            return true;
        if (beginsWithIgnoreCase(piece, "EvalTriggers") && hasTriggers(page, TriggerOnButton))
            return true;
    }
    return false;
}

// The pages whose entry changes the machine or the run (the copy, the
// registration, the cleanup, the programs run after it...), or whose
// triggers or buttons run work; the others only show something.
bool pageWorks(InstallExchangeInfo* engine, const DialogRecord* page) {
    static const char* const working[] = {
        "Uninstall",           "CopyProgress",          "RevertInstallation",  "RevertUninstallation",
        "RegisterApplication", "UnregisterApplication", "InstallationCleanup", "PreUninstall",
        "PostInstall",         "RunningApps",           "ExternalUninstall"};
    for (const char* name : working)
        if (std::strcmp(page->name, name) == 0)
            return true;
    if (page->triggers.Count() > 0)
        return true;
    for (int i = 0; i < page->buttons.Count(); ++i)
        if (actionWorks(engine, page->buttons[i], page))
            return true;
    return false;
}

// What leaving this page forwards runs: its End triggers, and the action of
// a button that moves on (a Next that runs an action tag). Its other
// buttons were the user's to press while on it.
bool leavingWorks(InstallExchangeInfo* engine, const DialogRecord* page, const DialogRecord* walkPage) {
    if (!page)
        return false;
    if (hasTriggers(page, TriggerOnEnd))
        return true;
    for (int i = 0; i < page->buttons.Count(); ++i) {
        const ButtonRecord& button = page->buttons[i];
        if ((button.flags & ButtonShift) && button.dialogShift > 0 && actionWorks(engine, button, walkPage))
            return true;
    }
    return false;
}

}  // namespace

// The pages the walk goes back over, as it does: an earlier sub-dialog of
// the dialog, else an earlier dialog that holds with, when it has
// sub-dialogs, one of them that holds.
// The pages the walk would still enter, as it does: the later sub-dialogs
// of the dialog, then each later dialog that holds with its sub-dialogs
// that hold; and what leaving this page runs.
bool WxGUI::workRemains() {
    if (!engine)
        return false;
    const int dialog = engine->getCurrentDialog();
    const int sub = engine->getCurrentSubDialog();
    const DialogRecord* current = engine->getDialog(dialog, -1);
    const DialogRecord* part = sub >= 0 ? engine->getDialog(dialog, sub) : nullptr;
    // A button's EvalTriggers runs the triggers of the page the walk is on.
    const DialogRecord* shown = part ? part : current;
    if (leavingWorks(engine, current, shown) || leavingWorks(engine, part, shown))
        return true;
    if (current && current->hasSubDialogs())
        for (int c = sub + 1; c < engine->getSubDialogCount(dialog); ++c) {
            const DialogRecord* later = engine->getDialog(dialog, c);
            if (pageHolds(engine, later) && pageWorks(engine, later))
                return true;
        }
    for (int e = dialog + 1; e < engine->getDialogCount(); ++e) {
        const DialogRecord* later = engine->getDialog(e, -1);
        if (!pageHolds(engine, later))
            continue;
        if (pageWorks(engine, later))
            return true;
        if (!later->hasSubDialogs())
            continue;
        for (int c = 0; c < engine->getSubDialogCount(e); ++c) {
            const DialogRecord* laterPart = engine->getDialog(e, c);
            if (pageHolds(engine, laterPart) && pageWorks(engine, laterPart))
                return true;
        }
    }
    return false;
}

bool WxGUI::canGoBack() {
    if (!engine)
        return true;
    // A failed copy is not offered again: its failure stays for the run.
    if (copyRan && engine->hasErrors())
        return false;
    const int dialog = engine->getCurrentDialog();
    const int sub = engine->getCurrentSubDialog();
    const DialogRecord* current = engine->getDialog(dialog, -1);
    if (current && current->hasSubDialogs())
        for (int c = sub - 1; c >= 0; --c)
            if (pageHolds(engine, engine->getDialog(dialog, c)))
                return true;
    for (int e = dialog - 1; e >= 0; --e) {
        const DialogRecord* earlier = engine->getDialog(e, -1);
        if (!pageHolds(engine, earlier))
            continue;
        if (!earlier->hasSubDialogs())
            return true;
        for (int c = engine->getSubDialogCount(e) - 1; c >= 0; --c)
            if (pageHolds(engine, engine->getDialog(e, c)))
                return true;
    }
    return false;
}

void WxGUI::restrictBackButtons() {
    MainFrame* frame = mainFrame;
    if (!engine || !frame)
        return;
    const bool allowed = canGoBack();
    for (PArray<PageButton>* list : {&frame->dialogButtons, &frame->subDialogButtons}) {
        for (int i = 0; i < list->Count(); ++i) {
            PageButton& button = (*list)[i];
            if (!button.window || !(button.flags & ButtonShift) || button.dialogShift >= 0)
                continue;
            if (!allowed)
                button.window->Enable(false);
            // Enabled by its own rules: those of the other buttons have just
            // been applied.
            else if (!(button.flags & ButtonDisableable) && !button.enableCondition[0] && !button.window->IsEnabled())
                button.window->Enable(true);
        }
    }
}

int WxGUI::refreshDialog(int dialog, int sub, int updateMask, bool focusDefault) {
    MainFrame* frame = mainFrame;
    if (!engine)
        return -1;
    if (!isPageResultBusy(engine->getPageResult()))
        engine->setPageResult(0);
    engine->evaluateTriggers(this, TriggerOnDynamic, dialog, sub);
    if (!frame)
        return 0;
    if (updateMask & UpdateFields) {
        if (sub < 0)
            storeDialogValues(dialog);
        else
            storeSubDialogValues(dialog, sub);
        frame->layoutFieldList(sub < 0 ? frame->dialogFields : frame->subDialogFields);
        reloadFieldValues(dialog, sub);
    }
    // Both lists are checked, each marking its own invalid fields.
    const bool pageInvalid = frame->validateFieldList(frame->dialogFields);
    const bool subDialogInvalid = frame->validateFieldList(frame->subDialogFields);
    if (pageInvalid || subDialogInvalid)
        engine->setPageResult(4);
    if (updateMask & UpdateTasks)
        engine->updateTaskList(this);
    if (updateMask & UpdateControls)
        updateElementsVisibility();
    if (updateMask & UpdateButtons)
        frame->updateButtonStates();
    updateNavigation(dialog, sub);
    if (focusDefault)
        frame->focusDefaultControl(false);
    if (updateMask != 0)
        frame->Refresh(true);
    return 0;
}

int WxGUI::reloadFieldValues(int, int sub) {
    MainFrame* frame = mainFrame;
    if (!engine || !frame)
        return -1;
    frame->reloadFieldList(frame->dialogFields);
    if (sub >= 0)
        frame->reloadFieldList(frame->subDialogFields);
    return 0;
}

int WxGUI::updateElementsVisibility() {
    MainFrame* frame = mainFrame;
    if (!engine || !frame)
        return -1;
    for (PArray<PageElement>* list : {&frame->dialogElements, &frame->subDialogElements}) {
        for (int i = 0; i < list->Count(); ++i) {
            PageElement& entry = (*list)[i];
            if (!entry.condition[0])
                continue;
            if (engine->evaluateCondition(entry.condition)) {
                if (!entry.window && entry.bitmap.IsOk() &&
                    (entry.type == ElementImage || entry.type == ElementSlideShow))
                    frame->createElementBitmap(entry);
                if (entry.window)
                    entry.window->Show();
            } else if (entry.window) {
                entry.window->Hide();
            }
        }
    }
    return 0;
}

void WxGUI::showElements(int, int sub, bool show) {
    MainFrame* frame = mainFrame;
    if (!engine || !frame)
        return;
    PArray<PageElement>& list = sub < 0 ? frame->dialogElements : frame->subDialogElements;
    for (int i = 0; i < list.Count(); ++i) {
        PageElement& entry = list[i];
        const bool follows = !entry.condition[0] || (show && engine->evaluateCondition(entry.condition));
        if (follows) {
            if (!entry.window && entry.bitmap.IsOk() && (entry.type == ElementImage || entry.type == ElementSlideShow))
                frame->createElementBitmap(entry);
            if (entry.window)
                entry.window->Show(show);
        } else if (entry.window) {
            entry.window->Hide();
        }
    }
    // The page's work shows its elements once it has begun: a field that
    // took the keyboard as the page showed (and what was typed at once
    // into it) keeps it.
    frame->focusPageStart(false);
    frame->Refresh(true);
    frame->Update();
}

int WxGUI::storeDialogValues(int) {
    MainFrame* frame = mainFrame;
    if (!engine || !frame)
        return -1;
    frame->storeFieldList(frame->dialogFields);
    return 0;
}

int WxGUI::storeSubDialogValues(int dialog, int sub) {
    if (sub < 0)
        return storeDialogValues(dialog);
    MainFrame* frame = mainFrame;
    if (!engine || !frame)
        return -1;
    frame->storeFieldList(frame->subDialogFields);
    return 0;
}

int WxGUI::closeDialog(int dialog) {
    MainFrame* frame = mainFrame;
    if (!engine || !frame)
        return -1;
    storeDialogValues(dialog);
    frame->fieldRouting.Resize(0);
    frame->resetPageState();
    return 0;
}

int WxGUI::closeSubDialog(int, int) {
    MainFrame* frame = mainFrame;
    if (!engine || !frame)
        return -1;
    frame->storeFieldList(frame->subDialogFields);
    frame->fieldRouting.Resize(0);
    frame->resetPageState();
    return 0;
}

int WxGUI::clearTaskList() {
    MainFrame* frame = mainFrame;
    if (frame)
        frame->taskRows.Resize(0);
    return 0;
}

void WxGUI::releaseFields(PArray<DialogField*>& list) {
    MainFrame* frame = mainFrame;
    // The routes of the fields go with them; those of the other list stay.
    for (int i = frame ? frame->fieldRouting.Count() - 1 : -1; i >= 0; --i) {
        for (int j = 0; j < list.Count(); ++j) {
            if (list[j] && frame->fieldRouting[i].field == list[j]) {
                frame->fieldRouting[i] = frame->fieldRouting[frame->fieldRouting.Count() - 1];
                frame->fieldRouting.Resize(frame->fieldRouting.Count() - 1);
                break;
            }
        }
    }
    for (int i = 0; i < list.Count(); ++i) {
        if (!list[i])
            continue;
        list[i]->destroyControls();
        delete list[i];
        list[i] = nullptr;
    }
    list.Resize(0);
}

int WxGUI::destroySubDialog() {
    MainFrame* frame = mainFrame;
    if (!frame)
        return 0;
    for (int i = 0; i < frame->subDialogElements.Count(); ++i) {
        PageElement& entry = frame->subDialogElements[i];
        if (entry.window)
            entry.window->Destroy();
        entry = PageElement();
    }
    frame->subDialogElements.Resize(0);
    for (int i = 0; i < frame->subDialogButtons.Count(); ++i)
        destroyWindowLater(frame->subDialogButtons[i].window);
    frame->subDialogButtons.Resize(0);
    releaseFields(frame->subDialogFields);
    return 0;
}

int WxGUI::keepSubDialogElement(const char* name) {
    MainFrame* frame = mainFrame;
    if (!frame || !name)
        return 0;
    PArray<PageElement>& list = frame->subDialogElements;
    for (int i = 0; i < list.Count();) {
        if (OrvoUtils::equalsIgnoreCase(list[i].name, name)) {
            frame->keptElements.Add(list[i]);
            list[i] = list[list.Count() - 1];
            list[list.Count() - 1] = PageElement();
            list.Resize(list.Count() - 1);
            continue;
        }
        ++i;
    }
    return 0;
}

bool WxGUI::onFinishPage() {
    const DialogRecord* dialog = engine->getDialog(engine->getCurrentDialog(), -1);
    if (dialog && (dialog->flags & DialogFinish))
        return true;
    const int sub = engine->getCurrentSubDialog();
    const DialogRecord* part = sub >= 0 && dialog && dialog->hasSubDialogs()
                                   ? engine->getDialog(engine->getCurrentDialog(), sub)
                                   : nullptr;
    return part && (part->flags & DialogFinish);
}

// Return on the question keeps the run going: Return pressed once too
// often on the page must not end it. Leaving takes Yes chosen on purpose.
const long cancelQuestionStyle = wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION;

void WxGUI::askHeldCancel() {
    if (!cancelHeld || !wxTheApp)
        return;
    cancelHeld = false;
    // After the dialog's own loop has ended, from the main loop.
    wxTheApp->CallAfter([] {
        WxGUI* ui = registeredUI;
        if (ui && ui->engine)
            ui->engine->requestCancel(ui);
    });
}

int WxGUI::confirmCancel() {
    if (!engine)
        return 1;
    // One question at a time: a request (a signal's) that comes while the
    // cancel question or its refusal is open is answered by it. A second
    // box on top of it ended the run under the first, which then crashed.
    if (cancelAsking)
        return 0;
    // During another box or the folder chooser it is asked once that closes.
    if (openDialogs.count > 0) {
        cancelHeld = true;
        return 0;
    }
    struct Asking {
        bool& flag;
        explicit Asking(bool& f) : flag(f) { flag = true; }
        ~Asking() { flag = false; }
    } asking(cancelAsking);
    const int result = engine->getPageResult();
    // The finish page is the run's end: closing the window there ends the
    // run with its result, as its Finish does, but without what that
    // button runs (a program the person did not ask for by pressing it).
    if (!isPageResultBusy(result) && onFinishPage()) {
        engine->finishWalk(this);
        return 0;
    }
    // Once the changes are made and no page with work is left there is
    // nothing to cancel, and the question would not be true: the walk ends
    // with the result it has. With work left (a registration, a cleanup)
    // the close cancels it, and the question says so.
    if (copyRan && !isPageResultBusy(result) && !workRemains()) {
        engine->finishWalk(this);
        return 0;
    }
    int skip = 0;
    OrvoUtils::CharString message = engine->getAbortMessage(result, &skip);
    if (skip)
        return isPageResultBusy(result) ? 0 : 1;
    // The engine gives an empty text as well as a null one for no message.
    const char* text = message.c_str();
    if (!text || !*text) {
        if (result == 1) {
            showBox("The installation is running and can not be aborted!", cancelInfoTitle, wxOK);
            return 0;
        }
        if (result == 5) {
            showBox("The installer is busy and cannot be interrupted", cancelInfoTitle, wxOK);
            return 0;
        }
        char fullname[200] = {};
        engine->getFullname(fullname, sizeof fullname);
        const std::string question =
            std::string("This will cancel the installation of\n") + fullname + "\nAre you sure?";
        return showBox(question.c_str(), "Cancel confirmation", cancelQuestionStyle) == wxYES ? 1 : 0;
    }
    if (isPageResultBusy(result)) {
        showBox(text, cancelInfoTitle, wxOK);
        return 0;
    }
    return showBox(text, cancelInfoTitle, cancelQuestionStyle) == wxYES ? 1 : 0;
}

int WxGUI::enableButtons(bool enable) {
    MainFrame* frame = mainFrame;
    if (!engine || !frame)
        return -1;
    for (PArray<PageButton>* list : {&frame->dialogButtons, &frame->subDialogButtons}) {
        for (int i = 0; i < list->Count(); ++i) {
            PageButton& button = (*list)[i];
            if (!button.window)
                continue;
            if (button.flags & ButtonDisableable)
                button.window->Enable(enable);
            if (button.enableCondition[0])
                button.window->Enable(engine->evaluateCondition(button.enableCondition) != 0);
        }
    }
    if (enable)
        frame->focusPageIfLost();
    return 0;
}

void WxGUI::yieldIfDue() {
    if (stopwatch.Time() <= 64)
        return;
    stopwatch.Start();
    if (yielding || timerYielding || !wxTheApp)
        return;
    yielding = 1;
    wxTheApp->Yield(false);
    yielding = 0;
}

void WxGUI::yieldForTimer() {
    if (stopwatch.Time() <= 64)
        return;
    stopwatch.Start();
    if (yielding || timerYielding || !wxTheApp)
        return;
    timerYielding = true;
    wxTheApp->Yield(false);
    timerYielding = false;
}

int WxGUI::processEvents() {
    yieldIfDue();
    return 0;
}

int WxGUI::setOverallProgress(int percent) {
    setProgressValue(overallBar.get(), overallGauge.get(), percent);
    return 0;
}

int WxGUI::setCurrentProgress(int percent) {
    setProgressValue(currentBar.get(), currentGauge.get(), percent);
    return 0;
}

wxWindow* WxGUI::getCurrentProgress() const {
    if (currentBar)
        return currentBar.get();
    return currentGauge.get();
}

wxWindow* WxGUI::getOverallProgress() const {
    if (overallBar)
        return overallBar.get();
    return overallGauge.get();
}

int WxGUI::setStatusText(const char* text) {
    if (statusLabel)
        statusLabel->SetLabel(wxStringFromUtf8(shownText(text).c_str()));
    return 0;
}

int WxGUI::addLogText(const char* text, bool flush) {
    if (!logView)
        return 0;
    if (text) {
        logBuffer.append(shownText(text).c_str());
        logBuffer.append('\n');
    }
    if (flush && !logBuffer.isEmpty()) {
        logView->AppendText(wxStringFromUtf8(logBuffer.getText(), static_cast<size_t>(logBuffer.getLength())));
        logBuffer.clear();
    }
    return 0;
}

void WxGUI::clearLog() {
    if (logView)
        logView->Clear();
}

int WxGUI::messageBox(const char* text, int type) {
    long style;
    switch (type) {
    case 0: style = wxOK | wxCANCEL; break;
    case 1: style = wxOK; break;
    case 2: style = wxYES_NO; break;
    default: style = wxOK | wxCENTRE; break;
    }
    const int answer = showBox(shownText(text).c_str(), boxTitle, style);
    switch (type) {
    case 0: return answer == wxOK ? 1 : 0;
    case 1: return 1;
    case 2: return answer == wxYES ? 1 : 0;
    default: return 0;
    }
}

int WxGUI::setTaskState(const char* name, const char* text, int state) {
    MainFrame* frame = mainFrame;
    if (!frame || !name)
        return 0;
    wxListCtrl* list = dynamic_cast<wxListCtrl*>(frame->findElementControl("TaskList"));
    if (!list)
        return 0;
    const bool themed = engine && engine->isColourThemeActive();
    for (int i = 0; i < frame->taskRows.Count() && i < list->GetItemCount(); ++i) {
        TaskRow& row = frame->taskRows[i];
        if (!OrvoUtils::equalsIgnoreCase(row.name, name))
            continue;
        row.state = state;
        list->SetItemImage(i, state);
        list->SetItemText(i, wxStringFromUtf8(text));
        wxColour colour;
        if (themed)
            colour = wxColourFromInt(engine->getThemeColour(state == TaskDisabled ? 11 : 10));
        else
            colour = wxSystemSettings::GetColour(state == TaskDisabled ? wxSYS_COLOUR_GRAYTEXT
                                                                       : wxSYS_COLOUR_WINDOWTEXT);
        list->SetItemTextColour(i, colour);
    }
    return 0;
}

void WxGUI::setWindowState(int state) {
    MainFrame* frame = mainFrame;
    if (!frame)
        return;
    switch (state) {
    case 1:
        frame->Show();
        frame->Update();
        frame->Refresh();
        break;
    case 2: frame->Hide(); break;
    case 3: frame->Iconize(true); break;
    case 4:
        // Back to the normal size: the toolkit leaves the minimised state
        // only through Iconize.
        frame->Iconize(false);
        frame->Maximize(false);
        break;
    default: break;
    }
}

void WxGUI::showHelp() {
    if (!engine)
        return;
    char url[4096] = {};
    if (engine->getInstallHelpURL(url, sizeof url) != 0 || !url[0]) {
        showBox("Sorry, no help is available for this product", "Error", wxOK | wxICON_INFORMATION);
        return;
    }
    if (platform::openDocument(url) != 0)
        showBox("The help WebPage could not be opened.", "Error", wxOK | wxICON_ERROR);
}

void WxGUI::showStartupProgress(int percent) {
    if (!wxTheApp)
        return;
    if (percent >= 100) {
        if (startupFrame)
            startupFrame->Destroy();
        return;
    }
    if (!startupFrame) {
        wxFrame* frame = new wxFrame(nullptr, wxID_ANY, wxStringFromUtf8(startupTitle), wxDefaultPosition,
                                     wxDefaultSize, wxCAPTION | wxMINIMIZE_BOX);
        // Nothing is changed yet, but the pages come only once the payload
        // is whole: the window stays until then.
        frame->Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& event) {
            if (event.CanVeto())
                event.Veto();
            else
                event.Skip();
        });
        wxPanel* panel = new wxPanel(frame);
        wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxStaticText(panel, wxID_ANY, wxStringFromUtf8("Checking and unpacking the installer...")), 0,
                   wxALL, scaleToPixels(12));
        wxGauge* gauge = new wxGauge(panel, wxID_ANY, 100, wxDefaultPosition, wxSize(scaleToPixels(360), -1),
                                     wxGA_HORIZONTAL | wxGA_SMOOTH);
        sizer->Add(gauge, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, scaleToPixels(12));
        panel->SetSizer(sizer);
        sizer->SetSizeHints(frame);
        frame->Centre();
        frame->Show();
        startupFrame = frame;
        startupGauge = gauge;
    }
    if (startupGauge)
        startupGauge->SetValue(std::clamp(percent, 0, 100));
    // The window is drawn, and moves, while the work goes on.
    if (!yielding) {
        yielding = 1;
        wxTheApp->Yield(true);
        yielding = 0;
    }
}

void WxGUI::showError(const char* message, const char* title) {
    if (!message || !*message)
        return;
    if (!title || !*title)
        title = defaultErrorTitle;
    const std::string shown = shownText(message);
    if (wxTheApp) {
        showBox(shown.c_str(), title, wxOK | wxICON_ERROR);
        return;
    }
    // Without the toolkit there is no box to show.
    std::string text = std::string(title) + ":\n" + shown + "\n";
    platform::writeStream(platform::Stream::Err, text.data(), text.size());
}
