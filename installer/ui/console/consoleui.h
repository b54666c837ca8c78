// The text-mode front end: interactive console runs and unattended ones.
#pragma once

#include "installer/ui/genericui.h"

class ConsoleUI : public GenericUI {
public:
    // quiet: any value other than 0 prints no pages, status or detail lines.
    ConsoleUI(int uninstall, int ignoreErrors, int quiet);

    int startUI() override;
    int endUI() override;
    int showDialog(int dialog) override;
    int showSubDialog(int dialog, int sub) override;
    int updateNavigation(int, int) override { return 0; }
    int refreshDialog(int, int, int, bool) override { return 0; }
    int reloadFieldValues(int, int) override { return 0; }
    int updateElementsVisibility() override { return 0; }
    void showElements(int, int, bool) override {}
    int closeDialog(int) override { return 0; }
    int closeSubDialog(int, int) override { return 0; }
    int storeDialogValues(int) override { return 0; }
    int storeSubDialogValues(int, int) override { return 0; }
    int clearTaskList() override { return 0; }
    int destroySubDialog() override { return 0; }
    int keepSubDialogElement(const char*) override { return 0; }
    int confirmCancel() override;
    int enableButtons(bool) override { return 0; }
    void yieldIfDue() override {}
    int setOverallProgress(int percent) override;
    int setCurrentProgress(int percent) override;
    int setStatusText(const char* text) override;
    int processEvents() override { return 0; }
    int addLogText(const char* text, bool flush) override;
    void clearLog() override {}
    int messageBox(const char* text, int type) override;
    int beginProgress() override;
    int endProgress() override;
    int isGui() override { return 0; }
    int setTaskState(const char*, const char*, int) override { return 0; }
    void setWindowState(int) override {}
    void showHelp() override {}
    const char* getName() override { return "ConsoleUI"; }

    int run(RunCallback callback, void* data) override;
    void showError(const char* message, const char* title) override;

    int getQuiet() const { return quiet; }

private:
    int quiet;
};
