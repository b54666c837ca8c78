// The interface through which the engine drives whichever front end runs.
// Every operation is called on the engine's thread; a cancel request from
// the console control handler is asked (confirmCancel) there as well.
#pragma once

class InstallerUI {
public:
    virtual ~InstallerUI() = default;

    // Runs the dialog walk (console) or opens the main window (graphical);
    // non-zero when the walk reported errors.
    virtual int startUI() = 0;
    virtual int endUI() = 0;
    virtual int showDialog(int dialog) = 0;
    // sub -1 is the dialog itself.
    virtual int showSubDialog(int dialog, int sub) = 0;
    virtual int updateNavigation(int dialog, int sub) = 0;
    // updateMask: 1 page elements, 2 fields, 4 task list, 8 buttons.
    virtual int refreshDialog(int dialog, int sub, int updateMask, bool focusDefault) = 0;
    virtual int reloadFieldValues(int dialog, int sub) = 0;
    virtual int updateElementsVisibility() = 0;
    virtual void showElements(int dialog, int sub, bool show) = 0;
    virtual int closeDialog(int dialog) = 0;
    virtual int closeSubDialog(int dialog, int sub) = 0;
    virtual int storeDialogValues(int dialog) = 0;
    virtual int storeSubDialogValues(int dialog, int sub) = 0;
    virtual int clearTaskList() = 0;
    virtual int destroySubDialog() = 0;
    virtual int keepSubDialogElement(const char* name) = 0;
    // 1 when the installation is to be cancelled.
    virtual int confirmCancel() = 0;
    virtual int enableButtons(bool enable) = 0;
    virtual void yieldIfDue() = 0;
    virtual int setOverallProgress(int percent) = 0;
    virtual int setCurrentProgress(int percent) = 0;
    virtual int setStatusText(const char* text) = 0;
    virtual int processEvents() = 0;
    virtual int addLogText(const char* text, bool flush) = 0;
    virtual void clearLog() = 0;
    // type 0 OK/Cancel, 1 information, 2 Yes/No.
    virtual int messageBox(const char* text, int type) = 0;
    virtual int beginProgress() { return -1; }
    virtual int endProgress() { return -1; }
    virtual int isGui() = 0;
    virtual int getIgnoreErrors() = 0;
    // state 0 unreached, 1 current, 2 finished, 3 finished with errors, 4 disabled.
    virtual int setTaskState(const char* name, const char* text, int state) = 0;
    // state 1 show, 2 hide, 3 iconize, 4 leave the maximized state.
    virtual void setWindowState(int state) = 0;
    virtual void showHelp() {}
    virtual const char* getName() { return "Unknown"; }
};
