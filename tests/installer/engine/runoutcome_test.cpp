// The run's outcome: what the paths report in, and the exit code, the last
// line and the warnings at the end that come out of it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "installer/engine/runoutcome.h"

namespace runoutcometest {

// When the installation goes through, this warning comes back from endOfRunWarnings. In the case
// where the installation failed and was undone, the same warning is expected to be dropped.
const std::string keptFolder = "WARNING: Pages is installed, but the uninstall of its earlier installation could not "
                               "remove everything: FAILED to remove C:\\Program Files\\Pages";
// The argument given to fate(). Only the fully successful case expects it embedded in the line
// telling how to undo the run.
const std::string undo = "-uninstall=\"C:\\Program Files\\Pages\\install.log\" -auto";

// One row: reports runs against a fresh RunOutcome, then walk, cancelled and stopped feed the
// queries, and the remaining members are what those queries must return.
struct Case {
    const char* name;
    std::function<void(RunOutcome&)> reports;
    int walk;  // what the walk returned
    // Passed only to exitCode.
    bool cancelled;
    // Passed only to endsInError.
    bool stopped;  // the walk stopped before its end (cancelled, out of answers)
    // What comes out.
    int errors;
    // The rows expect 0 for success, 1 for failure and 2 for a cancelled run.
    int exitCode;
    bool endsInError;
    std::vector<std::string> warnings;
    // An empty string means no closing line is expected.
    std::string fate;
};

TEST(RunOutcomeRules, ReportsDecideTheExitCodeTheLastLineAndTheWarnings) {
    const Case cases[] = {
        {"nothing reported", [](RunOutcome&) {}, 0, false, false, 0, 0, false, {}, ""},
        {"every page went well, installed, registered, log placed",
         [](RunOutcome& o) {
             // Page results of 0 do not count as errors, even around installed, registered and
             // logPlaced.
             o.pageDone(0);
             o.installed();
             o.registered();
             o.logPlaced(true);
             o.pageDone(0);
         },
         0, false, false, 0, 0, false, {}, "The installation was not undone. To undo its changes, run the installer "
                                           "with " + undo + "\n"},
        {"a page failed: the first failure stays, whatever comes after",
         [](RunOutcome& o) {
             // The first non-zero result, 5, stays. The later 0 does not clear it and the later 1
             // does not replace it.
             o.pageDone(5);
             o.pageDone(0);
             o.pageDone(1);
         },
         0, false, false, 5, 1, true, {}, ""},
        {"a page failed, even after the installation went through",
         [](RunOutcome& o) {
             // A failed page after installed still ends the run in error.
             o.installed();
             o.pageDone(1);
         },
         0, false, false, 1, 1, true, {}, ""},
        {"the earlier version's uninstall failed and nothing was installed",
         [](RunOutcome& o) { o.earlierUninstallDone(1); }, 0, false, false, 1, 1, true, {}, ""},
        {"the earlier version's uninstall kept a folder, then the installation went through",
         [](RunOutcome& o) {
             // The earlier uninstall's result of 1 stops counting once installed() follows: errors
             // is 0 and only the warning remains.
             o.earlierUninstallDone(1);
             o.installed();
             o.warning(keptFolder);
         },
         0, false, false, 0, 0, false, {keptFolder}, ""},
        {"the earlier version's uninstall failed, installed, then a page failed",
         [](RunOutcome& o) {
             o.earlierUninstallDone(1);
             o.installed();
             // Here errors is the page's -1, not the earlier uninstall's 1.
             o.pageDone(-1);
         },
         0, false, false, -1, 1, true, {}, ""},
        {"the installation failed, its log not placed",
         [](RunOutcome& o) {
             // Without logPlaced no closing line is expected, unlike the next row.
             o.installationFailed();
             o.pageDone(-1);
         },
         0, false, false, -1, 1, true, {}, ""},
        {"the installation failed and was undone",
         [](RunOutcome& o) {
             o.installationFailed();
             o.logPlaced(true);
             o.pageDone(-1);
             o.warning(keptFolder);
             o.reverted();
             // revertDone(1) then revertDone(0) still reads as fully undone. In the next row a -1
             // gives "could not be undone in full" and errors of -1.
             o.revertDone(1);
             o.revertDone(0);
         },
         0, false, false, -1, 1, true, {}, "The installation was undone.\n"},
        {"a revert could not undo everything",
         [](RunOutcome& o) {
             o.reverted();
             o.revertDone(-1);
             o.revertDone(1);
         },
         0, false, false, -1, 1, true, {}, "The installation could not be undone in full.\n"},
        {"undone, whatever the pages reported", [](RunOutcome& o) { o.reverted(); }, 0, false, false, 1, 1, true, {},
         "The installation was undone.\n"},
        {"an uninstall's end failed after its pages", [](RunOutcome& o) { o.uninstallFailed(); }, 0, false, false, -1,
         1, true, {}, ""},
        {"an uninstall's end failed after a failed page",
         [](RunOutcome& o) {
             o.pageDone(1);
             o.uninstallFailed();
         },
         0, false, false, 1, 1, true, {}, ""},
        {"the walk could not go on", [](RunOutcome&) {}, 1, false, false, 0, 1, true, {}, ""},
        {"the walk ran out of answers", [](RunOutcome&) {}, -1, false, true, 0, 1, true, {}, ""},
        {"cancelled: the user's choice, not a failure", [](RunOutcome&) {}, -1, true, true, 0, 2, true, {}, ""},
        {"cancelled after a page failed", [](RunOutcome& o) { o.pageDone(1); }, 0, true, true, 1, 2, true, {}, ""},
        {"a warning of a run that went through",
         [](RunOutcome& o) {
             o.installed();
             o.registered();
             o.warning("WARNING: one");
             o.warning("WARNING: two");
         },
         0, false, false, 0, 0, false, {"WARNING: one", "WARNING: two"}, ""},
    };
    // SCOPED_TRACE names the failing row. A fresh RunOutcome per row keeps one row's reports out
    // of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOutcome outcome;
        c.reports(outcome);
        EXPECT_EQ(c.errors, outcome.errors());
        // Per the rows, a walk of 1 gives exit code 1. A walk of -1 gives 2 when cancelled, even
        // after a failed page, and 1 when not.
        EXPECT_EQ(c.exitCode, outcome.exitCode(c.walk, c.cancelled));
        EXPECT_EQ(c.endsInError, outcome.endsInError(c.walk, c.stopped));
        EXPECT_EQ(c.warnings, outcome.endOfRunWarnings());
        EXPECT_EQ(c.fate, outcome.fate(undo));
    }
}

// An installation that failed, or was undone, never hands on a successful
// walk; an uninstall's walk and a failed one are handed on as they are.
TEST(RunOutcomeRules, AFailedInstallationNeverEndsTheWalkAsASuccess) {
    // One row for walkResult: the reports, the walk's own result, whether the run is an uninstall,
    // and what must be handed on.
    struct WalkCase {
        const char* name;
        std::function<void(RunOutcome&)> reports;
        int walk;
        bool uninstall;
        int handedOn;
    } cases[] = {
        {"went well", [](RunOutcome& o) { o.installed(); }, 0, false, 0},
        {"installation failed", [](RunOutcome& o) { o.installationFailed(); }, 0, false, 1},
        {"undone", [](RunOutcome& o) { o.reverted(); }, 0, false, 1},
        {"a page failed: the exit code tells it", [](RunOutcome& o) { o.pageDone(1); }, 0, false, 0},
        {"the walk failed", [](RunOutcome& o) { o.installationFailed(); }, -3, false, -3},
        {"an uninstall", [](RunOutcome& o) { o.reverted(); }, 0, true, 0},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunOutcome outcome;
        c.reports(outcome);
        // Per the rows, installationFailed or reverted turns a walk of 0 into 1. A failed page
        // leaves 0, since the exit code reports it. A non-zero walk such as -3 passes through
        // unchanged, and an uninstall hands on 0 even after reverted.
        EXPECT_EQ(c.handedOn, outcome.walkResult(c.walk, c.uninstall));
    }
}

// What the marks of the tasks and the other steps read back.
TEST(RunOutcomeRules, TheLastPageAndTheEarlierUninstallAreReadBack) {
    // A fresh outcome reads 0 for the last page.
    RunOutcome outcome;
    EXPECT_EQ(0, outcome.lastPageResult());
    // earlierUninstallDone also sets the last page result.
    outcome.earlierUninstallDone(3);
    EXPECT_EQ(3, outcome.lastPageResult());
    EXPECT_EQ(3, outcome.earlierUninstallResult());
    // A result of 3 alone does not mark the earlier uninstall as failed; only
    // earlierUninstallFailed does.
    EXPECT_FALSE(outcome.earlierUninstallHasFailed());
    outcome.earlierUninstallFailed();
    EXPECT_TRUE(outcome.earlierUninstallHasFailed());
    // pageDone(0) resets the last page result, and firstFailure stays 0, so the earlier
    // uninstall's 3 is not a page failure.
    outcome.pageDone(0);
    EXPECT_EQ(0, outcome.lastPageResult());
    EXPECT_EQ(0, outcome.firstFailure());
    // A second earlierUninstallDone does not replace the first result of 3.
    outcome.earlierUninstallDone(4);
    EXPECT_EQ(3, outcome.earlierUninstallResult());
    EXPECT_FALSE(outcome.wasReverted());
    outcome.reverted();
    EXPECT_TRUE(outcome.wasReverted());
    // reverted() with no revertDone reports is not incomplete.
    EXPECT_FALSE(outcome.revertIsIncomplete());
}

}  // namespace runoutcometest
