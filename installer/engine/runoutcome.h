// What a run came to. Every path that learns something of the outcome (a
// page's work, the installation, the uninstall of the earlier version, a
// revert, the registration, the action log's placing) reports it here, and
// only this tells the exit code, the last line and the warnings said at the
// end, so that the window, the console and an unattended run agree.
#pragma once

#include <string>
#include <vector>

class RunOutcome {
public:
    // The exit code of a run whose walk started.
    enum ExitCode { Succeeded = 0, Failed = 1, Cancelled = 2 };
    // The exit code of a run that ends before its walk, by where it comes
    // from. The program returns it negative: its exit status (8 bits) shows
    // 256 plus it, 255 for -1.
    enum StartExitCode {
        // 255: startupMain: the system root or the temporary folder cannot
        // be used, the command line cannot be parsed; runInstallerCallback:
        // no administrator rights; installationMain: -configFile names no
        // file, the program's checksum does not match; the uninstall's first
        // stage while an installation or uninstall of the product runs.
        UnusableRoot = -1,
        UnparsedCommandLine = -1,
        NoAdministrator = -1,
        NoConfigurationFile = -1,
        ChecksumMismatch = -1,
        ProductBusy = -1,
        // 254: the processor lacks instructions the program needs; the
        // installation cannot find its own program file (/proc not
        // mounted); the action log given to an uninstall cannot be copied
        // (missing, or no file it may read); the uninstall's second stage
        // stopped before it undid anything.
        MissingInstructions = -2,
        NoProgramFile = -2,
        UncopiedActionLog = -2,
        UninstallRefused = -2,
        // 253: the program holds no payload and none was named with -bin;
        // the uninstall's first stage cannot find its own program file.
        NoPayload = -3,
        NoStageProgramFile = -3,
        // 252: no input provider for a run without a window; the uninstall's
        // first stage cannot copy the program for its second.
        NoInputProvider = -4,
        UncopiedProgram = -4,
        // 251: the uninstall's second stage cannot be started (its command
        // line is refused, or its process does not start).
        NoSecondStage = -5,
    };
    // An option whose value is not valid ends the run with its position on
    // the command line (from 1); a position above this one with this.
    static constexpr int LastOptionPosition = 253;

    // ---- Reports.
    // A page's work ended with result (0 success).
    void pageDone(int result);
    // The Uninstall page ended with result (0 success).
    void earlierUninstallDone(int result);
    // An earlier installation that was to be uninstalled could not be: what
    // it left stays, and nothing is installed over it.
    void earlierUninstallFailed() { earlierStays = true; }
    // The main installation failed.
    void installationFailed() { installFailed = true; }
    // A revert page's result: 0 nothing to undo, 1 undone, -1 something
    // could not be undone.
    void revertDone(int result);
    // A revert began to undo something.
    void reverted() { undone = true; }
    // An uninstall's end (its last step, a folder kept after a failure)
    // failed after the pages.
    void uninstallFailed();
    // The main installation went through.
    void installed() { installedNow = true; }
    // The uninstall entry was written.
    void registered() { registeredNow = true; }
    // Whether the action log was put in its place.
    void logPlaced(bool placed) { logInPlace = placed; }
    // The main installation began: until its action log is in place no
    // uninstall entry may name it.
    void installationStarted() {
        installStarted = true;
        logInPlace = false;
    }
    // Something the user must know of a run that went through; a lasting
    // one speaks of what stays whatever became of the run (a file the run
    // made for the user), and is said after a revert too.
    void warning(const std::string& text, bool lasting = false) { warnings.push_back({text, lasting}); }
    // A warning taken back: what it spoke of is gone again.
    void withdrawWarning(const std::string& text);
    std::vector<std::string> lastingWarnings() const;

    // ---- What it comes to.
    // Non-zero when the run failed: the first failure's result, which no
    // later page clears. An installation that failed or was undone is a
    // failure whatever its pages said. A failed uninstall of the earlier
    // version counts only until this product is installed: what it kept is
    // then a warning.
    int errors() const;
    bool failed() const { return errors() != 0; }
    // The first page or uninstall step that failed (0 none).
    int firstFailure() const { return first; }
    // The last page's result, for its task's mark.
    int lastPageResult() const { return lastPage; }
    bool installationHasFailed() const { return installFailed; }
    bool earlierUninstallHasFailed() const { return earlierStays; }
    // The Uninstall page's first failure (0 none).
    int earlierUninstallResult() const { return earlierResult; }
    bool wasReverted() const { return undone; }
    bool revertIsIncomplete() const { return revertIncomplete; }
    bool wasInstalled() const { return installedNow; }
    bool wasRegistered() const { return registeredNow; }
    bool logWasPlaced() const { return logInPlace; }
    // The installation began and its action log is not in its place.
    bool logWasLeftOut() const { return installStarted && !logInPlace; }

    // The result an installation's walk hands on: one that failed, or was
    // undone because it failed, never ends as a success.
    int walkResult(int result, bool uninstall) const;
    // Whether a cancelled walk ends the run as cancelled. One cancelled once
    // its installation had failed undid that installation first, as going
    // on does, and ends as the failure it is, as going on ends.
    bool endsCancelled(bool walkCancelled) const { return walkCancelled && !installFailed; }
    // The exit code: a cancel (the user's choice, endsCancelled) before
    // anything else, then a walk that did not end or a run with errors,
    // else success.
    static int exitCode(int walkResult, bool cancelled, bool failed);
    int exitCode(int walkResult, bool cancelled) const { return exitCode(walkResult, cancelled, this->failed()); }
    // Whether the last line says the run failed: as the exit code, where a
    // walk stopped (cancelled, or out of answers) did not install either.
    static bool endsInError(int walkResult, bool stopped, bool failed);
    bool endsInError(int walkResult, bool stopped) const { return endsInError(walkResult, stopped, failed()); }
    // The warnings said at the end: after a revert only the lasting ones,
    // as the others spoke of an installation that is gone.
    std::vector<std::string> endOfRunWarnings() const;
    // What became of a failed installation, for a quiet run's report, with
    // the command line that undoes it when it stands.
    std::string fate(const std::string& undoCommand) const;

private:
    int first = 0;
    int lastPage = 0;
    int earlierResult = 0;
    bool earlierStays = false;
    bool installFailed = false;
    bool undone = false;
    bool revertIncomplete = false;
    bool installedNow = false;
    bool registeredNow = false;
    bool installStarted = false;
    bool logInPlace = false;
    struct Warning {
        std::string text;
        bool lasting;
    };
    std::vector<Warning> warnings;
};
