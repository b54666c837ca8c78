/*
 * Folds a run's reports into what it comes to. The page reports keep the last result and the first
 * non-zero one, while the header's setters raise flags. errors and walkResult rank these flags,
 * and fate and the warning lists choose their text by whether a revert undid the installation.
 */
#include "installer/engine/runoutcome.h"

void RunOutcome::pageDone(int result) {
    lastPage = result;
    // A page that went well says nothing of the pages before it: the run's
    // outcome and its last line follow the first failure.
    if (result != 0 && first == 0)
        first = result;
}

// The Uninstall page keeps its own first failure apart from first, so errors can drop it once the
// product is installed, yet it still sets the last page's result.
void RunOutcome::earlierUninstallDone(int result) {
    lastPage = result;
    if (result != 0 && earlierResult == 0)
        earlierResult = result;
}

void RunOutcome::revertDone(int result) {
    // A single -1 from any revert page keeps the revert marked incomplete. The result also goes
    // through pageDone, so a revert that undid something (1) counts as the run's first failure
    // when none came before.
    revertIncomplete = revertIncomplete || result == -1;
    pageDone(result);
}

void RunOutcome::uninstallFailed() {
    // This only fills an empty first, so an earlier page's own failure code wins over -1.
    if (first == 0)
        first = -1;
}

// The checks run in order: the first failure, then a failed or undone installation as 1, then the
// earlier uninstall's result unless this run installed. Example: all pages 0, earlierResult 3 and
// installed() called gives 0; without installed() it gives 3.
int RunOutcome::errors() const {
    if (first != 0)
        return first;
    if (installFailed || undone)
        return 1;
    return installedNow ? 0 : earlierResult;
}

int RunOutcome::walkResult(int result, bool uninstall) const {
    // Only a zero result becomes 1, and only for an installation; a non-zero result passes
    // unchanged.
    return result == 0 && !uninstall && (installFailed || undone) ? 1 : result;
}

int RunOutcome::exitCode(int walkResult, bool cancelled, bool failed) {
    if (cancelled)
        return Cancelled;
    // The walk reaches the finish page after a failed installation too.
    return walkResult != 0 || failed ? Failed : Succeeded;
}

bool RunOutcome::endsInError(int walkResult, bool stopped, bool failed) {
    return walkResult != 0 || stopped || failed;
}

std::string RunOutcome::fate(const std::string& undoCommand) const {
    // A revert's outcome comes before the log test, so an undone run never offers the undo
    // command.
    if (undone)
        return revertIncomplete ? "The installation could not be undone in full.\n" : "The installation was undone.\n";
    if (logInPlace)
        return "The installation was not undone. To undo its changes, run the installer with " + undoCommand + "\n";
    return "";
}

std::vector<std::string> RunOutcome::endOfRunWarnings() const {
    std::vector<std::string> said;
    for (const Warning& w : warnings)
        if (w.lasting || !undone)
            said.push_back(w.text);
    return said;
}

std::vector<std::string> RunOutcome::lastingWarnings() const {
    std::vector<std::string> lasting;
    for (const Warning& w : warnings)
        if (w.lasting)
            lasting.push_back(w.text);
    return lasting;
}

void RunOutcome::withdrawWarning(const std::string& text) {
    // Only the first warning with equal text is removed, so a duplicate warning stays.
    for (size_t i = 0; i < warnings.size(); ++i)
        if (warnings[i].text == text) {
            warnings.erase(warnings.begin() + long(i));
            return;
        }
}
