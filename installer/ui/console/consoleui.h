// The text-mode front end: interactive console runs and unattended ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "installer/ui/genericui.h"
#include "utils/stringbuilder.h"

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
    int processEvents() override;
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
    void showStartupProgress(int percent) override;

    // Asks the page's input fields; 0, or -1 without provider or engine.
    virtual int editFields(int dialog, int sub);
    virtual int editDialogFields(int dialog) { return editFields(dialog, -1); }

    int getQuiet() const { return quiet; }
    // How often a progress line is printed where none can be rewritten in
    // place (3 seconds); tests shorten it.
    static void setProgressLineInterval(int64_t nanoseconds);
    int getOverallProgress() const { return overallProgress; }
    int getCurrentProgress() const { return currentProgress; }
    const char* getStatusText() const { return statusText; }

private:
    // The walk is to stop: the engine was cancelled, a cancel was confirmed
    // here, or no more answers can be read.
    bool walkStopped() const;
    // The walk is on a finish page of an uninstall.
    bool onUninstallFinishPage();
    // After a question: when standard input has ended, the engine is asked
    // to cancel the walk.
    void afterQuestion();
    bool conditionHolds(const char* condition);
    void clearProgressLine();
    void printPayloadText(const char* alias, bool markup);
    void printMarkup(const char* text);
    void printRtf(const char* text);
    void printPaged(const char* text);
    // The walk is held on a page whose condition does not hold: true when
    // the person at the console wants it checked again.
    bool askToCheckPageAgain();

    // Progress a person sees: on a terminal (unless quiet) one line kept at
    // the bottom and rewritten in place; otherwise a line every few seconds.
    void showProgress(const char* what, int percent);
    // Takes the in-place line off the screen before other output, and puts
    // it back afterwards.
    void hideProgress();
    void restoreProgress();
    const char* progressWhat() const;

    bool progressActive;
    std::string progressShown;    // the in-place line now on the screen
    std::string progressHidden;   // the line hideProgress took off
    int64_t lastProgressLine;     // when the last progress line was printed (or its phase began)
    int quiet;
    int overallProgress;
    int currentProgress;
    char statusText[304];
    OrvoUtils::StringBuilder pageText;

    // The page being shown and the index of its next element to print, so
    // that showing it again prints nothing twice.
    int shownDialog;
    int shownSub;
    int nextElement;

    // What the last walk returned; a walk that failed is not reported as a
    // success at its end.
    int walkResult;

    // Set by confirmCancel, which may run on the console event thread.
    std::atomic<int> cancelConfirmed;
};
