// The dialog walk: going forwards and back through dialogs and sub-dialogs,
// switching pages, the task list of a dialog with sub-dialogs, cancel
// requests and the abort text, and the triggers' user-interface actions.
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/pconsole.h"
#include "installer/engine/descriptionreader.h"
#include "installer/engine/installer.h"
#include "installer/system/actionlog.h"
#include "installer/system/fixedstringlist.h"
#include "installer/ui/installerui.h"
#include "platform/files.h"
#include "platform/system.h"
#include "utils/stringutils.h"

namespace {

// getAbortMessage searches for this path from the start of the description.
const char* const abortMessagesPath = "ZelanGroupInstallation/Desc/ProductDesc/AbortMessages";

bool inside(int index, int count) { return index >= 0 && index < count; }

// 1 when the page's condition object lets the user leave; a page without
// one always does.
bool conditionObjectHolds(DlgCondition* condition, ApplicationQueries* system, InstallerUI* ui) {
    return !condition || condition->evaluate(system, ui) != 0;
}

}  // namespace

// ---- Pages and their conditions.

bool Installer::dialogHolds(int dialog) {
    // A dialog out of range never holds; otherwise it holds when its Condition text evaluates
    // non-zero.
    return inside(dialog, dialogs.Count()) && evaluateCondition(dialogs[dialog].condition) != 0;
}

bool Installer::subDialogHolds(int dialog, int subDialog) {
    // A negative sub-dialog index never holds.
    DialogRecord* page = subDialog >= 0 ? getDialog(dialog, subDialog) : nullptr;
    return page && evaluateCondition(page->condition) != 0;
}

int Installer::lastSubDialog(int dialog) {
    // Gives -1 for a dialog out of range or one with no sub-dialogs, so loops that run up to it
    // run zero times.
    return inside(dialog, dialogs.Count()) ? dialogs[dialog].subDialogs.Count() - 1 : -1;
}

// Falls back to the owning dialog when it has no sub-dialogs or the index is out of range, so (2,
// -1) gives dialog 2 itself.
DialogRecord* Installer::walkPage(int dialog, int subDialog) {
    if (!inside(dialog, dialogs.Count()))
        return nullptr;
    DialogRecord& owner = dialogs[dialog];
    if (owner.hasSubDialogs() && inside(subDialog, owner.subDialogs.Count()))
        return &owner.subDialogs[subDialog];
    return &owner;
}

// The owner's Finish flag makes every position in it a finish page. A sub-dialog's own flag counts
// only when the owner has sub-dialogs and the index is in range.
bool Installer::isFinishPage(int dialog, int subDialog) {
    if (!inside(dialog, dialogs.Count()))
        return false;
    const DialogRecord& owner = dialogs[dialog];
    if (owner.flags & DialogFinish)
        return true;
    return owner.hasSubDialogs() && inside(subDialog, owner.subDialogs.Count()) &&
           (owner.subDialogs[subDialog].flags & DialogFinish);
}

// Pages flagged BadFinish are passed over; the result is -1 when there are no pages or all of them
// are BadFinish pages.
int Installer::getFirstDialogIndex() {
    for (int i = 0; i < dialogs.Count(); ++i)
        if (!(dialogs[i].flags & DialogBadFinish))
            return i;
    return -1;
}

int Installer::getLastDialogIndex() {
    for (int i = dialogs.Count() - 1; i >= 0; --i)
        if (!(dialogs[i].flags & DialogBadFinish))
            return i;
    return -1;
}

// Looks only at the sub-dialogs of the last dialog that is not a BadFinish page; gives -1 when
// that dialog has none.
int Installer::getLastSubDialogIndex() {
    int last = getLastDialogIndex();
    if (last < 0)
        return -1;
    const PArray<DialogRecord>& subs = dialogs[last].subDialogs;
    for (int i = subs.Count() - 1; i >= 0; --i)
        if (!(subs[i].flags & DialogBadFinish))
            return i;
    return -1;
}

// ---- Switching pages.

namespace {

// Whether folder holds nothing but folders that hold nothing else, however
// deep (a file or a link anywhere is something); its entries in names.
bool holdsOnlyEmptyFolders(const std::string& folder, std::vector<std::string>* names, int depth = 0) {
    // Past 64 levels, or when listing fails, the answer is no.
    std::vector<std::string> entries;
    if (depth > 64 || platform::listFolder(folder.c_str(), &entries) != 0)
        return false;
    for (const std::string& entry : entries) {
        const std::string path = folder + "\\" + entry;
        const platform::FileInfo info = platform::fileInfo(path.c_str(), true);
        // An entry that has vanished, a link, or anything that is not a folder answers no. Only
        // the top call fills names, with the top level's entries; a folder that is itself empty
        // answers yes with names left empty.
        if (!info.exists || info.isLink || !info.isFolder || !holdsOnlyEmptyFolders(path, nullptr, depth + 1))
            return false;
    }
    if (names)
        *names = entries;
    return true;
}

}  // namespace

// finishUninstall runs only in uninstall mode, and a non-zero result marks the outcome failed. The
// kept folders are settled either way.
void Installer::endUninstall(InstallerUI* ui) {
    if (isUninstallMode() && finishUninstall(ui) != 0)
        outcome.uninstallFailed();
    settleKeptFolders(ui);
}

void Installer::settleKeptFolders(InstallerUI* ui) {
    // The list is swapped out, so each kept folder is settled once and a second call finds the
    // list empty.
    if (keptFolders.empty())
        return;
    std::vector<std::string> kept;
    kept.swap(keptFolders);
    // An uninstall that failed left a product file, say, in the folder:
    // the folder is its failure too, as it was.
    const bool failed = outcome.firstFailure() != 0 || (errorList && errorList->count() > 0);
    // When any failure is recorded, each kept folder goes into the error list,
    // ControlUninstallError is set to "1" and the uninstall is marked failed; otherwise each
    // folder becomes a warning.
    if (failed) {
        for (const std::string& folder : kept) {
            const std::string text = "FAILED to remove " + visibleText(folder);
            if (errorList)
                errorList->add(text.c_str());
        }
        setControlVariable(ControlUninstallError, "1");
        outcome.uninstallFailed();
        return;
    }
    char product[512] = "";
    getFullname(product, sizeof product);
    // The warning reads lead + folder + then + what it holds, for example "WARNING: <product> is
    // uninstalled, but <folder> is kept: it holds what the installation did not put there".
    warnOfKeptFolders(ui, kept, std::string("WARNING: ") + product + " is uninstalled, but ", " is kept: ", false);
}

void Installer::warnOfKeptFolders(InstallerUI* ui, const std::vector<std::string>& kept, const std::string& lead,
                                  const std::string& then, bool lasting) {
    // A folder kept because a folder in it was is not named again.
    auto holdsAnother = [&](const std::string& folder) {
        for (const std::string& other : kept)
            if (other.size() > folder.size() && other.compare(0, folder.size(), folder) == 0 &&
                (other[folder.size()] == '\\' || other[folder.size()] == '/'))
                return true;
        return false;
    };
    for (const std::string& folder : kept) {
        if (holdsAnother(folder))
            continue;
        // Folders that a killed run of the installation made before it
        // could record them, say: they are named as what they are.
        std::vector<std::string> empty;
        std::string holds = "it holds what the installation did not put there";
        // Only a folder with at least one empty sub-folder gets the second text; a folder that is
        // itself empty keeps the first.
        if (holdsOnlyEmptyFolders(folder, &empty) && !empty.empty()) {
            holds = "it holds only empty folders, which the installation did not make: ";
            for (size_t i = 0; i < empty.size(); ++i)
                holds += (i ? ", " : "") + visibleText(empty[i]);
        }
        addEndOfRunWarning(ui, lead + visibleText(folder) + then + holds, lasting);
    }
}

void Installer::endUninstallBefore(int dialog, int subDialog, InstallerUI* ui) {
    // Its own files go last, and can fail too: a finish page, its texts and
    // the conditions that choose it tell the outcome once they are gone.
    if (isFinishPage(dialog, subDialog))
        endUninstall(ui);
}

void Installer::leavePage(InstallerUI* ui) {
    // The run step makes the first dialog current before it is shown; a
    // page that was never entered is not left.
    DialogRecord* left = pageEntered ? walkPage(currentDialog, currentSubDialog) : nullptr;
    if (!left)
        return;
    // Empty or null names are skipped. Each other Retain word reaches the interface before the
    // callers store values and destroy the sub-dialog.
    for (int i = 0; i < left->retain.Count(); ++i)
        if (left->retain[i].c_str() && *left->retain[i].c_str())
            ui->keepSubDialogElement(left->retain[i].c_str());
}

// The order is: end the uninstall if the target is a finish page, leave and store the current
// page, clear the task list and sub-dialog, run the old page's End triggers, switch, run the new
// page's Start triggers, then show and execute it. Returns executePage's result, which shiftNext
// adds to its step count.
int Installer::showDialog(int dialog, InstallerUI* ui) {
    if (!ui)
        return -1;
    if (!inside(dialog, dialogs.Count())) {
        if (logConsole)
            logConsole->Printf("ERROR: There is no dialog %d to show (%d dialogs)", dialog, dialogs.Count());
        return -1;
    }
    endUninstallBefore(dialog, -1, ui);
    leavePage(ui);
    // Values are stored under the old index, so this must come before currentDialog changes.
    ui->storeDialogValues(currentDialog);
    ui->clearTaskList();
    ui->destroySubDialog();
    // A page that was never entered, such as the first one a run shows, gets no End triggers.
    if (pageEntered)
        evaluateTriggers(ui, TriggerOnEnd, currentDialog, currentSubDialog);
    currentDialog = dialog;
    currentSubDialog = -1;
    pageEntered = 1;
    evaluateTriggers(ui, TriggerOnStart, dialog, -1);
    ui->closeDialog(dialog);
    ui->showDialog(dialog);
    return executePage(dialog, -1, ui, &dialogs[dialog]);
}

// Unlike showDialog, this keeps the task list and closes only the target sub-dialog. It marks the
// new sub-dialog's task as current after the Start triggers have run.
int Installer::showSubDialog(int dialog, int subDialog, InstallerUI* ui) {
    if (!ui)
        return -1;
    if (!inside(dialog, dialogs.Count()) || !inside(subDialog, dialogs[dialog].subDialogs.Count())) {
        if (logConsole)
            logConsole->Printf("ERROR: There is no sub-dialog (%d, %d) to show", dialog, subDialog);
        return -1;
    }
    endUninstallBefore(dialog, subDialog, ui);
    leavePage(ui);
    ui->storeSubDialogValues(currentDialog, currentSubDialog);
    if (pageEntered)
        evaluateTriggers(ui, TriggerOnEnd, currentDialog, currentSubDialog);
    currentDialog = dialog;
    currentSubDialog = subDialog;
    pageEntered = 1;
    evaluateTriggers(ui, TriggerOnStart, dialog, subDialog);
    setTaskState(ui, dialog, subDialog, TaskCurrent);
    ui->closeSubDialog(dialog, subDialog);
    ui->showSubDialog(dialog, subDialog);
    return executePage(dialog, subDialog, ui, &dialogs[dialog].subDialogs[subDialog]);
}

// ---- Going forwards and back.

int Installer::badShift(InstallerUI* ui, int nextDialog, int nextSubDialog, bool forwards) {
    if (logConsole) {
        if (forwards)
            logConsole->Printf("ERROR: Bad dialog next shifting. Current dialogs: (%d, %d) - Next dialogs: (%d, %d)",
                               currentDialog, currentSubDialog, nextDialog, nextSubDialog);
        else
            logConsole->Printf("ERROR: Bad dialog back shifting. Current dialog: %d, current subdialog: %d",
                               currentDialog, currentSubDialog);
    }
    // Notes page result 1 and ends the walk; returning 0 lets shiftNext pass the result on as an
    // ordinary end.
    notePageResult(1);
    finishWalk(ui);
    return 0;
}

void Installer::finishWalk(InstallerUI* ui) {
    endUninstall(ui);
    finished = 1;
}

void Installer::shiftDialog(InstallerUI* ui, int steps) {
    if (steps > 0)
        shiftNext(ui, steps, 0);
    else if (steps < 0)
        shiftBack(ui, steps == INT_MIN ? INT_MAX : -steps);
}

int Installer::shiftNext(InstallerUI* ui, int steps, int flags) {
    (void)flags;
    if (!ui)
        return -1;
    takeCancelRequest(ui);
    // A cancelled walk installs nothing more, not even on pages that would
    // pass by themselves.
    if (cancelled.load() || finished)
        return 0;
    int b = currentDialog;
    int c = currentSubDialog;
    // heldReason is cleared on each forward attempt and set only when the user is held.
    heldReason.clear();
    if (!inside(b, dialogs.Count()))
        return badShift(ui, b, c, true);
    // Going forwards from a finish page ends the walk instead of moving on.
    if (isFinishPage(b, c)) {
        finishWalk(ui);
        return 0;
    }

    // The user is held on a page whose condition fails, unless it is weak;
    // the page's work runs once more first, which may have changed things.
    if (DlgCondition* condition = dialogs[b].pageCondition.Get()) {
        if (!condition->evaluate(this, ui) && !(dialogs[b].flags & DialogWeakCondition)) {
            showDialog(b, ui);
            // The same condition object is asked again after showDialog has rerun the page. Only a
            // second failure holds the user, with heldReason taken from it and -1 returned.
            if (!conditionObjectHolds(dialogs[b].pageCondition.Get(), this, ui)) {
                heldReason = dialogs[b].pageCondition->reason();
                return -1;
            }
        }
    }
    if (dialogs[b].hasSubDialogs() && inside(c, dialogs[b].subDialogs.Count())) {
        DialogRecord& sub = dialogs[b].subDialogs[c];
        if (DlgCondition* condition = sub.pageCondition.Get()) {
            if (!condition->evaluate(this, ui) && !(sub.flags & DialogWeakCondition)) {
                showSubDialog(b, c, ui);
                if (!conditionObjectHolds(sub.pageCondition.Get(), this, ui)) {
                    heldReason = sub.pageCondition->reason();
                    return -1;
                }
            }
        }
    }
    // With fewer than one step, only the conditions above are checked.
    if (steps < 1)
        return 0;

    // Pages that pass by themselves add a step each, so the count may grow.
    int64_t n = steps;
    do {
        takeCancelRequest(ui);
        if (finished || cancelled.load())
            return 0;
        if (!inside(b, dialogs.Count()) ||
            (dialogs[b].hasSubDialogs() && c >= dialogs[b].subDialogs.Count()))
            return badShift(ui, b, c, true);
        if (isFinishPage(b, c)) {
            finishWalk(ui);
            return 0;
        }
        // The next sub-dialog that holds, if any is left.
        bool subDialogShown = false;
        if (dialogs[b].hasSubDialogs()) {
            int last = lastSubDialog(b);
            int next = c;
            // Later sub-dialogs are tried in order. endUninstallBefore runs for each one tried, so
            // passing over a finish sub-dialog still ends the uninstall.
            while (next < last && !subDialogShown) {
                ++next;
                endUninstallBefore(b, next, ui);
                subDialogShown = subDialogHolds(b, next);
            }
            if (subDialogShown) {
                c = next;
                // The task being left is marked finished, or finished with errors when the last
                // page result was non-zero, before the next one shows.
                setTaskState(ui, b, currentSubDialog, outcome.lastPageResult() ? TaskFinishedWithErrors : TaskFinished);
                n += showSubDialog(b, c, ui);
            }
        }
        if (!subDialogShown) {
            // The next dialog that holds, passing over the others with all
            // their sub-dialogs.
            do {
                ++b;
                if (b >= dialogs.Count())
                    return badShift(ui, b, 0, true);
                endUninstallBefore(b, -1, ui);
            } while (!dialogHolds(b));
            c = 0;
            n += showDialog(b, ui);
            // A dialog with sub-dialogs also shows its first sub-dialog, whether or not that one
            // holds.
            if (dialogs[b].hasSubDialogs())
                n += showSubDialog(b, 0, ui);
        }
        // A page with a condition object stops the walk when the condition fails; when it holds,
        // the page passes by itself and adds a step. For example, with 1 step and a shown page
        // whose result is 0, n goes 1, 2, then back to 1, so the loop moves once more.
        if (DlgCondition* condition = dialogs[b].pageCondition.Get()) {
            if (!condition->evaluate(this, ui))
                return 0;
            ++n;
        }
        if (dialogs[b].hasSubDialogs() && inside(c, dialogs[b].subDialogs.Count())) {
            if (DlgCondition* condition = dialogs[b].subDialogs[c].pageCondition.Get()) {
                if (!condition->evaluate(this, ui))
                    return 0;
                ++n;
            }
        }
        --n;
    } while (n > 0);
    return 0;
}

// Walks back over pages that hold, counting dialogs and sub-dialogs alike, and shows only the page
// it lands on. Returns -1 without an interface.
int Installer::shiftBack(InstallerUI* ui, int steps) {
    if (!ui)
        return -1;
    takeCancelRequest(ui);
    if (cancelled.load() || finished || steps < 1)
        return 0;
    int b = currentDialog;
    int c = currentSubDialog;
    if (!inside(b, dialogs.Count()) || (dialogs[b].hasSubDialogs() && c >= dialogs[b].subDialogs.Count()))
        return badShift(ui, b, c, false);
    int n = steps;
    for (;;) {
        if (dialogs[b].hasSubDialogs()) {
            // A dialog with sub-dialogs must have a current sub-dialog when going back.
            if (c < 0)
                return badShift(ui, b, c, false);
            if (c > 0) {
                // Each sub-dialog left going back is reset to unreached, and sub-dialogs that do
                // not hold use no step.
                setTaskState(ui, b, c, TaskUnreached);
                --c;
                if (!subDialogHolds(b, c))
                    continue;
                if (n == 1) {
                    // Landing in a dialog other than the shown one shows
                    // that dialog's page first.
                    if (b != currentDialog)
                        showDialog(b, ui);
                    showSubDialog(b, c, ui);
                    return 0;
                }
                --n;
                continue;
            }
        }
        // At sub-dialog 0, or on a dialog without sub-dialogs, the walk looks for the previous
        // dialog that holds; finding none is a bad shift.
        int e = b - 1;
        while (e >= 0 && !dialogHolds(e))
            --e;
        if (e < 0)
            return badShift(ui, e, -1, false);
        int last = dialogs[e].hasSubDialogs() ? lastSubDialog(e) : -1;
        // A dialog whose last sub-dialog does not hold uses no step here, and the next pass goes
        // on from its earlier sub-dialogs. A dialog flagged with sub-dialogs but holding none
        // leaves c at -1, which the next pass treats as a bad shift.
        if (!dialogs[e].hasSubDialogs() || subDialogHolds(e, last)) {
            if (n == 1) {
                showDialog(e, ui);
                if (dialogs[e].hasSubDialogs())
                    showSubDialog(e, last, ui);
                return 0;
            }
            --n;
        }
        b = e;
        c = last;
    }
}

// ---- Cancelling.

int Installer::requestCancel(InstallerUI* ui) {
    if (!ui)
        return -1;
    // A walk that has ended has nothing left to cancel: a second signal, or
    // one that comes as the window closes, asks nothing.
    if (cancelled.load() || finished)
        return 0;
    // Only a confirmed question sets cancelled; declining it leaves the walk as it was.
    if (ui->confirmCancel())
        cancelled.store(1);
    return 0;
}

namespace {

bool isRevertPage(const DialogRecord* page) {
    // Names compare exactly, as page types do.
    return page && (std::strcmp(page->name, "RevertInstallation") == 0 ||
                    std::strcmp(page->name, "RevertUninstallation") == 0);
}

}  // namespace

// Moves the pair to the next holding position: first a later sub-dialog of the same dialog, then
// the first later dialog that holds, at sub-dialog 0 or -1. Unlike shiftNext, it does not check
// that sub-dialog 0 holds, and it leaves the pair unchanged when it returns false.
bool Installer::pageAfter(int* dialog, int* subDialog) {
    if (!inside(*dialog, dialogs.Count()))
        return false;
    if (dialogs[*dialog].hasSubDialogs())
        for (int c = *subDialog + 1; c <= lastSubDialog(*dialog); ++c)
            if (subDialogHolds(*dialog, c)) {
                *subDialog = c;
                return true;
            }
    for (int b = *dialog + 1; b < dialogs.Count(); ++b)
        if (dialogHolds(b)) {
            *dialog = b;
            *subDialog = dialogs[b].hasSubDialogs() ? 0 : -1;
            return true;
        }
    return false;
}

bool Installer::settleCancel(InstallerUI* ui) {
    // Runs once per cancelled walk. It returns false only while its own revert pages run, so a
    // call made from inside them gets false.
    if (!cancelled.load() || cancelSettled)
        return !settlingCancel;
    cancelSettled = true;
    // Without an interface, or when the installation has not failed, the cancel is settled with no
    // pages run.
    if (!ui || !outcome.installationHasFailed())
        return true;
    settlingCancel = true;
    if (logConsole)
        logConsole->Printf("The walk was cancelled after the installation failed: its revert pages run");
    // The pages in between are passed over: what they would do is not
    // asked for any more; the finish page ends the walk.
    int b = currentDialog;
    int c = currentSubDialog;
    // Every later holding page up to the finish page is stepped through, but only revert pages are
    // shown. A revert sub-dialog in a dialog other than the shown one shows that dialog first.
    while (!isFinishPage(b, c) && pageAfter(&b, &c)) {
        if (!isRevertPage(walkPage(b, c)))
            continue;
        if (b != currentDialog || c < 0)
            showDialog(b, ui);
        if (c >= 0)
            showSubDialog(b, c, ui);
    }
    settlingCancel = false;
    // The console says it with the rest of the run's end.
    if (ui->isGui())
        sayCancelledFate();
    return true;
}

void Installer::sayCancelledFate() {
    // A quiet run's report says it; a run that ends as cancelled failed in
    // nothing it did.
    if (quietConsole || !cancelled.load() || outcome.endsCancelled(true))
        return;
    // The log line drops the fate text's last character; the whole text, passed through
    // hideSecrets, goes to standard error.
    const std::string fate = installationFate();
    if (fate.empty())
        return;
    if (logConsole)
        logConsole->PrintLine(fate.substr(0, fate.size() - 1).c_str());
    const std::string shown = hideSecrets(fate);
    platform::writeStream(platform::Stream::Err, shown.data(), shown.size());
}

void Installer::postCancelRequest(InstallerUI* ui) {
    // Only stores the interface; the question is asked at the next takeCancelRequest. A second
    // post before then replaces the first.
    if (ui)
        pendingCancel.store(ui);
}

void Installer::takeCancelRequest(InstallerUI* ui) {
    // Taken before asking, so that a question that looks again asks once.
    InstallerUI* posted = pendingCancel.exchange(nullptr);
    if (posted)
        requestCancel(ui ? ui : posted);
}

int Installer::isCancelled() {
    // Asks any posted question first, using the posted interface, since none is passed here.
    takeCancelRequest(nullptr);
    return cancelled.load();
}

OrvoUtils::CharString Installer::getAbortMessage(int kind, int* skip) {
    if (skip)
        *skip = 0;
    int messages = description.Find(abortMessagesPath, -1, nullptr);
    if (messages < 0)
        return OrvoUtils::CharString("");
    // Kind 5 reads AbortBusy, kind 1 reads AbortInstall, and any other kind reads Cancel. A
    // missing element gives an empty text with skip left at 0.
    const char* childName = kind == 5 ? "AbortBusy" : kind == 1 ? "AbortInstall" : "Cancel";
    int child = description.FindNextChild(messages, childName, messages);
    if (child < 0)
        return OrvoUtils::CharString("");
    DescriptionReader reader(description, logConsole, "AbortMessages");
    OrvoUtils::CharString text("");
    if (const char* raw = reader.text(child))
        text.assign(shownExpansion(raw).c_str());
    const char* skipCondition = reader.attribute(child, "Skip");
    // skip is set from the Skip condition only when that condition is non-empty; the text is
    // passed through shownExpansion first.
    if (skip && skipCondition && *skipCondition)
        *skip = evaluateCondition(skipCondition);
    return text;
}

// ---- Task list.

int Installer::updateTaskList(InstallerUI* ui) {
    if (!inside(currentDialog, dialogs.Count()))
        return 0;
    PArray<TaskRecord>& tasks = dialogs[currentDialog].tasks;
    // Only tasks after the current sub-dialog are updated, starting at 0 when there is none, and
    // tasks without an EnableCondition are left alone. A task whose condition holds is shown again
    // in its stored state; otherwise it is shown as disabled.
    for (int i = currentSubDialog + 1 < 0 ? 0 : currentSubDialog + 1; i < tasks.Count(); ++i) {
        if (!tasks[i].enableCondition[0])
            continue;
        setTaskState(ui, currentDialog, i, evaluateCondition(tasks[i].enableCondition) ? tasks[i].state : TaskDisabled);
    }
    return 0;
}

int Installer::setTaskState(InstallerUI* ui, int dialog, int task, int state) {
    // Returns -1 without an interface or when the dialog is out of range, and 0, doing nothing,
    // when the task is out of range.
    if (!ui || !inside(dialog, dialogs.Count()))
        return -1;
    if (!inside(task, dialogs[dialog].tasks.Count()))
        return 0;
    TaskRecord& entry = dialogs[dialog].tasks[task];
    int shown = state;
    // Disabled is only shown, never stored, so the stored state comes back once the condition
    // holds again. Storing unreached is also shown as disabled when the EnableCondition fails.
    if (state != TaskDisabled) {
        entry.state = state;
        if (state == TaskUnreached && entry.enableCondition[0] && !evaluateCondition(entry.enableCondition))
            shown = TaskDisabled;
    }
    const char* label;
    // Each state falls back to currentLabel when its own label is empty; disabled tasks use the
    // unreached label.
    switch (shown) {
    case TaskUnreached:
    case TaskDisabled:
        label = entry.unreachedLabel[0] ? entry.unreachedLabel : entry.currentLabel;
        break;
    case TaskFinished:
    case TaskFinishedWithErrors:
        label = entry.finishLabel[0] ? entry.finishLabel : entry.currentLabel;
        break;
    default:
        label = entry.currentLabel;
        break;
    }
    ui->setTaskState(entry.name, label, shown);
    return 0;
}

// ---- Triggers.

void Installer::evaluateTriggers(InstallerUI* ui, int events, int dialog, int subDialog) {
    // A page that cannot be found is only logged, and no triggers run.
    DialogRecord* page = getDialog(dialog, subDialog);
    if (!page) {
        if (logConsole)
            logConsole->Printf("ERROR: There is no dialog (%d, %d) whose triggers could run", dialog, subDialog);
        return;
    }
    runTriggers(ui, events, page->triggers);
}

void Installer::runUiTrigger(InstallerUI* ui, const char* action) {
    if (!ui) {
        if (logConsole)
            logConsole->Printf("WARNING: Attempting UI Action when no UI handle is available");
        return;
    }
    if (!action || !*action) {
        if (logConsole)
            logConsole->Printf("WARNING: Attempting UI Action with no action specified");
        return;
    }
    // show, hide, iconize and maximize, in any case, pass window states 1 to 4; update refreshes
    // the current page.
    if (OrvoUtils::equalsIgnoreCase(action, "show")) {
        ui->setWindowState(1);
    } else if (OrvoUtils::equalsIgnoreCase(action, "hide")) {
        ui->setWindowState(2);
    } else if (OrvoUtils::equalsIgnoreCase(action, "iconize")) {
        ui->setWindowState(3);
    } else if (OrvoUtils::equalsIgnoreCase(action, "maximize")) {
        ui->setWindowState(4);
    } else if (OrvoUtils::equalsIgnoreCase(action, "update")) {
        // A refresh runs the page's Dynamic triggers; one of them asking for
        // a refresh again would never end.
        if (refreshingPage) {
            if (logConsole)
                logConsole->Printf("WARNING: UI Action update ignored while the page is being updated");
            return;
        }
        // The guard is set around the refresh and cleared afterwards, so a later update works
        // again.
        refreshingPage = 1;
        ui->refreshDialog(currentDialog, currentSubDialog, 31, true);
        refreshingPage = 0;
    } else if (logConsole) {
        logConsole->Printf("WARNING: Unrecognized UI Action: %s", action);
    }
}

void Installer::freePayload() {
    // Releases the payload's memory together with the file sets, files and file texts.
    payload.freeMemory();
    fileSets.Free();
    files.Free();
    fileTexts.clear();
}
