// The common base of the two front ends: the program's exit code, the
// console answer source and the pointer back to the engine.
#pragma once

#include <string>

#include "installer/engine/runoutcome.h"
#include "installer/ui/installerui.h"

class InputProvider;
class InstallExchangeInfo;

// The start-up's run callback: takes the start-up's record, returns a code.
typedef int (*RunCallback)(void* data);

// What a run whose dialog walk started ends with, in every front end.
enum WalkExitCode : int {
    WalkSucceeded = RunOutcome::Succeeded,
    WalkFailed = RunOutcome::Failed,        // a page failed, or the walk could not go on
    WalkCancelled = RunOutcome::Cancelled,  // cancelled by the user (or by Ctrl-C)
};

class GenericUI : public InstallerUI {
public:
    GenericUI(int uninstall, int ignoreErrors);
    ~GenericUI() override;
    GenericUI(const GenericUI&) = delete;
    GenericUI& operator=(const GenericUI&) = delete;

    int getIgnoreErrors() override { return ignoreErrors; }
    const char* getName() override { return "GenericUI"; }

    // Makes the console answer source named by mode: 0 ready, 1 failed.
    virtual int chooseInputProvider(const char* mode);
    // Has callback called once with data; returns the exit code set during
    // the run, else the run's own result.
    virtual int run(RunCallback callback, void* data) = 0;
    virtual void setExitCode(int code);
    // Nothing for an empty message; an empty title becomes the default one.
    virtual void showError(const char* message, const char* title) = 0;
    // While the program checks and unpacks its payload, before any page: how
    // far it is (0 to 100), several times a second; 100 when it is done.
    virtual void showStartupProgress(int percent) { (void)percent; }

    void setEngine(InstallExchangeInfo* exchange) { engine = exchange; }
    InstallExchangeInfo* getEngine() const { return engine; }
    InputProvider* getInputProvider() const { return inputProvider; }
    int isUninstall() const { return uninstall; }

    static const char* const defaultErrorTitle;

protected:
    // The text as the front end may show it: whatever in it is a password,
    // or made from one, hidden as the engine hides it in its log. Every
    // text the front end shows from the engine goes through here.
    std::string shownText(const char* text) const;
    enum ProviderKind { InteractiveProvider, UnattendedProvider };
    // Creates the provider of the kind; defaultsFile is null or a path.
    virtual InputProvider* createInputProvider(ProviderKind kind, const char* defaultsFile, bool uninstallMode);
    // Takes ownership; the one held before is deleted after the new one is stored.
    void setInputProvider(InputProvider* provider);
    // The provider's wake handler.
    static void takeCancelRequest(void* ui);
    // What run returns for the run's own result: the code set; else, once
    // the walk has started, the walk's outcome as a WalkExitCode; else (the
    // run failed before its walk) that result.
    int runResult(int result) const;
    // The front end's startUI calls it.
    void walkStarts() { walkStarted = true; }

    int exitCode;
    int exitCodeSet;
    InputProvider* inputProvider;
    int uninstall;
    int ignoreErrors;
    InstallExchangeInfo* engine;
    bool walkStarted = false;
};
