// The graphical front end: the toolkit's application, whose start hook runs
// the engine's callback, and the page operations the engine calls to build,
// validate, refresh and close the pages of the main window.
#pragma once

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/stopwatch.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "foundation/containers.h"
#include "installer/ui/genericui.h"
#include "installer/ui/gui/mainframe.h"
#include "installer/ui/gui/pageitems.h"
#include "installer/ui/gui/wxcustomprogressbar.h"
#include "utils/stringbuilder.h"

class DialogField;

// The UI scale: every coordinate and size of the description is multiplied
// by it and truncated; 1.0 until measured.
double getUIScale();
void setUIScale(double scale);
int scaleToPixels(int units);
// The width of the sample sentence in the default GUI font / 237, at least 1.0.
double measureUIScale();

// A modal error box before the main window exists (the toolkit is started
// for it and stopped again); false without a display to show it on.
bool showMessageBoxBeforeWindow(const char* text, const char* title);

// Runs the task on the toolkit's thread, from any thread; false without a
// toolkit. The console control handler's cancel request goes this way.
bool postToGuiThread(void (*task)());

class InstallerApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
};

class WxGUI : public GenericUI {
public:
    explicit WxGUI(int uninstall);
    ~WxGUI() override;

    int startUI() override;
    int endUI() override { return 0; }
    int showDialog(int dialog) override;
    int showSubDialog(int dialog, int sub) override;
    int updateNavigation(int dialog, int sub) override;
    int refreshDialog(int dialog, int sub, int updateMask, bool focusDefault) override;
    int reloadFieldValues(int dialog, int sub) override;
    int updateElementsVisibility() override;
    void showElements(int dialog, int sub, bool show) override;
    int closeDialog(int dialog) override;
    int closeSubDialog(int dialog, int sub) override;
    int storeDialogValues(int dialog) override;
    int storeSubDialogValues(int dialog, int sub) override;
    int clearTaskList() override;
    int destroySubDialog() override;
    int keepSubDialogElement(const char* name) override;
    int confirmCancel() override;
    int enableButtons(bool enable) override;
    void yieldIfDue() override;
    int setOverallProgress(int percent) override;
    int setCurrentProgress(int percent) override;
    int setStatusText(const char* text) override;
    int processEvents() override;
    int addLogText(const char* text, bool flush) override;
    void clearLog() override;
    int messageBox(const char* text, int type) override;
    int beginProgress() override { return 0; }
    int endProgress() override { return 0; }
    int isGui() override { return 1; }
    int getIgnoreErrors() override { return 0; }
    int setTaskState(const char* name, const char* text, int state) override;
    void setWindowState(int state) override;
    void showHelp() override;
    const char* getName() override { return "WxGUI"; }

    int run(RunCallback callback, void* data) override;
    void showError(const char* message, const char* title) override;
    // A small window with a bar while the payload is checked and unpacked.
    void showStartupProgress(int percent) override;

    // Page building: a sub-dialog index below 0 builds the dialog's own part.
    int buildButtons(int dialog, int sub, PArray<PageButton>& list);
    int buildElements(int dialog, int sub, PArray<PageElement>& list);
    int buildFields(int dialog, int sub, PArray<DialogField*>& list);
    // Log, status and progress outputs from the elements named for them.
    void bindNamedControls();

    // The existing window when there is no engine.
    MainFrame* createMainFrame();
    MainFrame* getMainFrame() const { return mainFrame; }
    // Inside a yield: the engine is busy with work that lets the window run.
    bool isYielding() const { return yielding != 0; }
    // The main window's timer lets pending events run the same way; the
    // engine is at no work then, so what they do may move the walk.
    void yieldForTimer();
    // Runs the stored callback once (the application's start hook).
    int runStoredCallback();

    // The bound outputs, for the page's own checks.
    wxTextCtrl* getLogView() const { return logView; }
    wxStaticText* getStatusLabel() const { return statusLabel; }
    wxWindow* getCurrentProgress() const;
    wxWindow* getOverallProgress() const;

    // The front end registered by run, read by the start hook.
    static WxGUI* registered();

    // True once the copy's work (the installation, or the uninstall's
    // replay) has run: closing the window then cancels nothing.
    bool changesMade() const { return copyRan; }
    // False where Back has nowhere to go: on the first page that holds, and
    // once the copy has run in a run that failed (the failure stays for the
    // whole run, so the copy is not offered again).
    bool canGoBack();
    // True while a page the walk would still enter does work (by its kind,
    // its triggers or an action its buttons run), or leaving this one does
    // (its End triggers, the action of its Next): closing then cancels that
    // work.
    bool workRemains();
    // True on a page that ends the walk when left forwards.
    bool onFinishPage();
    // Asks a cancel request that came while a dialog was open, once the
    // last one has closed.
    void askHeldCancel();

private:
    void validatePage();
    void releaseFields(PArray<DialogField*>& list);
    // Back buttons follow canGoBack, after their own rules.
    void restrictBackButtons();

    wxStopWatch stopwatch;
    int yielding;
    bool timerYielding = false;
    bool copyRan = false;
    // The cancel question (or its refusal) is open; a request came while
    // another dialog was.
    bool cancelAsking = false;
    bool cancelHeld = false;
    // Weak: the toolkit destroys the window and the page's controls.
    wxWeakRef<MainFrame> mainFrame;
    OrvoUtils::StringBuilder logBuffer;
    wxWeakRef<wxTextCtrl> logView;
    wxWeakRef<wxStaticText> statusLabel;
    wxWeakRef<wxGauge> currentGauge;
    wxWeakRef<wxCustomProgressBar> currentBar;
    wxWeakRef<wxGauge> overallGauge;
    wxWeakRef<wxCustomProgressBar> overallBar;
    RunCallback runCallback;
    void* runData;
    wxWeakRef<wxFrame> startupFrame;
    wxWeakRef<wxGauge> startupGauge;
};
