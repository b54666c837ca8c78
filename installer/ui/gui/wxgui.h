// The graphical front end.
#pragma once

#include "installer/ui/genericui.h"

class WxGUI : public GenericUI {
public:
    explicit WxGUI(int uninstall);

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
};
