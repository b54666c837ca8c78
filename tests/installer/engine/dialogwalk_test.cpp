// The dialog walk driven by a scripted user interface: the calls it makes
// for whole walks (golden traces in walks/), bad shifts, pages and tasks
// out of range, the abort text, cancel requests from another thread, and
// random walks that must always end.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "installer/engine/installer.h"
#include "platform/files.h"
#include "tests/installer/engine/scriptedui.h"
#include "tests/installer/engine/testengine.h"
#include "tests/support/golden.h"

using testsupport::ScriptedUI;

namespace {

std::string walkFile(const std::string& name) {
    return std::string(ZELAN_SOURCE_DIR) + "/tests/installer/engine/walks/" + name;
}

std::string readFile(const std::string& path) {
    std::string text;
    EXPECT_EQ(0, platform::readWholeFile(path.c_str(), &text)) << path;
    return text;
}

}  // namespace

using WalkEngine = testsupport::Traced<TestEngine>;

class Walk : public ::testing::Test {
protected:
    Walk() : engine(&trace), ui(&trace, &engine) {}

    void load(const std::string& xml) {
        ASSERT_TRUE(engine.loadRecords(xml));
        trace.clear();
    }
    void run(const std::string& script) { testsupport::runWalkScript(engine, ui, trace, script); }

    std::string trace;
    WalkEngine engine;
    ScriptedUI ui;
};

// Whole walks: every call the engine makes on the interface, its log lines,
// and the walk's state after each button press.
TEST_F(Walk, GoldenTraces) {
    struct Case {
        const char* golden;
        const char* description;
        const char* script;
    } cases[] = {
        // Forwards past a dialog whose condition fails, through a Busy page,
        // an AutoNext page and a RunningApps page with nothing running;
        // back, a declined cancel, and a Next that finishes the walk.
        {"pages_forward", "pages.xml", "start next next back next cancel:no next next"},
        // An AutoNext page whose condition fails stops the walk; a cancel
        // request from another thread is declined, the Cancel button agreed.
        {"pages_cancel", "pages.xml", "start next:4 signal:no next cancel:yes next"},
        // Into sub-dialogs and back across them, a dialog passed over with its
        // sub-dialogs both ways, task labels, the task list recomputed, and
        // landing on a sub-dialog of the previous dialog.
        {"subdialogs", "subdialogs.xml", "start next tasks next next back back next next next back next next next back back next:3"},
        // Triggers of every type on Start, End, Dynamic and Button events.
        {"triggers", "triggers.xml", "start next eval eval next next next"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        trace.clear();
        WalkEngine walkEngine(&trace);
        ScriptedUI walkUi(&trace, &walkEngine);
        ASSERT_TRUE(walkEngine.loadRecords(readFile(walkFile(c.description))));
        trace = std::string("script: ") + c.script + "\n";
        testsupport::runWalkScript(walkEngine, walkUi, trace, c.script);
        testsupport::expectGolden(walkFile(std::string(c.golden) + ".golden"), trace);
    }
}

namespace {

const char* const lastHasSubDialogs =
    "<ZelanGroupInstallation><Dialogs>"
    "<Welcome/>"
    "<Options Special='HasSubDialogs'><TaskList><A/><B/><C/></TaskList>"
    "<SubDialogs><A/><B/><C/></SubDialogs></Options>"
    "</Dialogs></ZelanGroupInstallation>";

}  // namespace

TEST_F(Walk, NextFromTheLastSubDialogIsABadShift) {
    load(lastHasSubDialogs);
    run("start next next next");
    ASSERT_EQ(1, engine.getCurrentDialog());
    ASSERT_EQ(2, engine.getCurrentSubDialog());
    ASSERT_FALSE(engine.isFinished());
    trace.clear();

    EXPECT_EQ(0, engine.shiftNext(&ui, 1, 0));
    EXPECT_EQ("log: ERROR: Bad dialog next shifting. Current dialogs: (1, 2) - Next dialogs: (2, 0)\n", trace);
    EXPECT_EQ(1, engine.isFinished());
    EXPECT_NE(0, engine.hasErrors());
    EXPECT_EQ(1, engine.getCurrentDialog());
    EXPECT_EQ(2, engine.getCurrentSubDialog());

    // The walk is over: nothing moves any more.
    trace.clear();
    EXPECT_EQ(0, engine.shiftNext(&ui, 1, 0));
    EXPECT_EQ(0, engine.shiftBack(&ui, 1));
    EXPECT_EQ("", trace);
}

TEST_F(Walk, BackFromTheFirstDialogIsABadShift) {
    load(lastHasSubDialogs);
    run("start");
    trace.clear();
    EXPECT_EQ(0, engine.shiftBack(&ui, 1));
    EXPECT_EQ("log: ERROR: Bad dialog back shifting. Current dialog: 0, current subdialog: -1\n", trace);
    EXPECT_EQ(1, engine.isFinished());
    EXPECT_NE(0, engine.hasErrors());
}

TEST_F(Walk, AWalkWithoutPagesOrInterfaceGoesNowhere) {
    load("<ZelanGroupInstallation><Dialogs/></ZelanGroupInstallation>");
    EXPECT_EQ(-1, engine.showDialog(0, &ui));
    EXPECT_EQ(0, engine.shiftNext(&ui, 1, 0));
    EXPECT_EQ(1, engine.isFinished());
    EXPECT_NE(0, engine.hasErrors());

    WalkEngine other(&trace);
    ASSERT_TRUE(other.loadRecords(lastHasSubDialogs));
    EXPECT_EQ(-1, other.shiftNext(nullptr, 1, 0));
    EXPECT_EQ(-1, other.shiftBack(nullptr, 1));
    EXPECT_EQ(-1, other.showDialog(0, nullptr));
    EXPECT_EQ(-1, other.showSubDialog(1, 0, nullptr));
    EXPECT_EQ(-1, other.requestCancel(nullptr));
    EXPECT_EQ(-1, other.setTaskState(nullptr, 1, 0, 1));
    EXPECT_EQ(0, other.executePage(0, -1, nullptr, other.getDialog(0, -1)));
}

// Numbers that name no page are refused with a message and change nothing.
TEST_F(Walk, PagesOutOfRangeAreRefused) {
    load(lastHasSubDialogs);
    run("start next");
    struct Case {
        int dialog;
        int sub;  // -2: showDialog
        const char* line;
    } cases[] = {
        {-1, -2, "ERROR: There is no dialog -1 to show (2 dialogs)"},
        {2, -2, "ERROR: There is no dialog 2 to show (2 dialogs)"},
        {1, -1, "ERROR: There is no sub-dialog (1, -1) to show"},
        {1, 3, "ERROR: There is no sub-dialog (1, 3) to show"},
        {0, 0, "ERROR: There is no sub-dialog (0, 0) to show"},
        {7, 0, "ERROR: There is no sub-dialog (7, 0) to show"},
    };
    for (const Case& c : cases) {
        trace.clear();
        int result = c.sub == -2 ? engine.showDialog(c.dialog, &ui) : engine.showSubDialog(c.dialog, c.sub, &ui);
        EXPECT_EQ(-1, result) << c.line;
        EXPECT_EQ(std::string("log: ") + c.line + "\n", trace);
        EXPECT_EQ(1, engine.getCurrentDialog());
        EXPECT_EQ(0, engine.getCurrentSubDialog());
    }

    trace.clear();
    engine.evaluateTriggers(&ui, 1, 1, 5);
    EXPECT_EQ("log: ERROR: There is no dialog (1, 5) whose triggers could run\n", trace);

    // Task states: a dialog out of range is -1, a task out of range 0.
    trace.clear();
    EXPECT_EQ(-1, engine.setTaskState(&ui, 2, 0, 1));
    EXPECT_EQ(-1, engine.setTaskState(&ui, -1, 0, 1));
    EXPECT_EQ(0, engine.setTaskState(&ui, 1, 3, 1));
    EXPECT_EQ(0, engine.setTaskState(&ui, 1, -1, 1));
    EXPECT_EQ("", trace);
}

TEST_F(Walk, TaskLabelsAndStates) {
    load(readFile(walkFile("subdialogs.xml")));
    run("start next");
    struct Case {
        int task;
        int state;
        const char* call;
    } cases[] = {
        {0, 0, "ui: setTaskState \"Folder\" \"Folder\" 0"},
        {0, 1, "ui: setTaskState \"Folder\" \"Choosing the folder\" 1"},
        {0, 2, "ui: setTaskState \"Folder\" \"Folder chosen\" 2"},
        {0, 3, "ui: setTaskState \"Folder\" \"Folder chosen\" 3"},
        {0, 4, "ui: setTaskState \"Folder\" \"Folder\" 4"},
        {1, 0, "ui: setTaskState \"Extras\" \"Extras\" 0"},
        {1, 2, "ui: setTaskState \"Extras\" \"Extras\" 2"},
        {3, 4, "ui: setTaskState \"Confirm\" \"Confirm later\" 4"},
    };
    for (const Case& c : cases) {
        trace.clear();
        EXPECT_EQ(0, engine.setTaskState(&ui, 1, c.task, c.state));
        EXPECT_EQ(std::string(c.call) + "\n", trace);
    }
    // State 4 is shown but not kept; the stored state is what the task list
    // shows again once the entry is enabled.
    EXPECT_EQ(3, engine.getTask(1, 0)->state);
    ASSERT_EQ(0, engine.setVariable("TOOLS", "0"));
    trace.clear();
    EXPECT_EQ(0, engine.setTaskState(&ui, 1, 2, 0));
    EXPECT_EQ("ui: setTaskState \"Tools\" \"Tools\" 4\n", trace);
    EXPECT_EQ(0, engine.getTask(1, 2)->state);
}

TEST_F(Walk, AbortMessages) {
    load("<ZelanGroupInstallation><Desc><ProductDesc><AbortMessages>"
         "<AbortBusy>Busy with [WHAT]</AbortBusy>"
         "<AbortInstall Skip=''>Installing</AbortInstall>"
         "<Cancel Skip='[QUIET]'>Stop [WHAT]?</Cancel>"
         "</AbortMessages></ProductDesc></Desc><Dialogs><Welcome/></Dialogs></ZelanGroupInstallation>");
    ASSERT_EQ(0, engine.setVariable("WHAT", "the copy"));
    ASSERT_EQ(0, engine.setVariable("QUIET", "1"));
    struct Case {
        int kind;
        const char* text;
        int skip;
    } cases[] = {
        {5, "Busy with the copy", 0},
        {1, "Installing", 0},
        {0, "Stop the copy?", 1},
        {3, "Stop the copy?", 1},
    };
    for (const Case& c : cases) {
        int skip = -7;
        OrvoUtils::CharString text = engine.getAbortMessage(c.kind, &skip);
        EXPECT_STREQ(c.text, text.c_str()) << c.kind;
        EXPECT_EQ(c.skip, skip) << c.kind;
    }

    WalkEngine bare(&trace);
    ASSERT_TRUE(bare.loadRecords("<ZelanGroupInstallation><Dialogs><Welcome/></Dialogs></ZelanGroupInstallation>"));
    int skip = -7;
    OrvoUtils::CharString text = bare.getAbortMessage(0, &skip);
    EXPECT_STREQ("", text.c_str() ? text.c_str() : "");
    EXPECT_EQ(0, skip);
}

TEST_F(Walk, FirstAndLastPagesLeaveBadFinishOut) {
    load("<ZelanGroupInstallation><Dialogs>"
         "<Failed Special='BadFinish'/><Welcome/>"
         "<Options Special='HasSubDialogs'><TaskList><A/><B/></TaskList>"
         "<SubDialogs><A/><B Special='BadFinish'/></SubDialogs></Options>"
         "<Failed2 Special='BadFinish'/>"
         "</Dialogs></ZelanGroupInstallation>");
    EXPECT_EQ(1, engine.getFirstDialogIndex());
    EXPECT_EQ(2, engine.getLastDialogIndex());
    EXPECT_EQ(0, engine.getLastSubDialogIndex());

    WalkEngine none(&trace);
    ASSERT_TRUE(none.loadRecords("<ZelanGroupInstallation><Dialogs><F Special='BadFinish'/></Dialogs></ZelanGroupInstallation>"));
    EXPECT_EQ(-1, none.getFirstDialogIndex());
    EXPECT_EQ(-1, none.getLastDialogIndex());
    EXPECT_EQ(-1, none.getLastSubDialogIndex());
}

// The console control handler's thread only posts the request; the user is
// asked on the walk's thread when the walk next looks.
TEST_F(Walk, ACancelRequestFromAnotherThreadIsAskedOnTheWalksThread) {
    class ThreadUI : public ScriptedUI {
    public:
        using ScriptedUI::ScriptedUI;
        int confirmCancel() override {
            askedOn = std::this_thread::get_id();
            return ScriptedUI::confirmCancel();
        }
        std::thread::id askedOn;
    };
    load(readFile(walkFile("pages.xml")));
    ThreadUI threadUi(&trace, &engine);
    threadUi.cancelAnswers.push_back(1);
    ASSERT_EQ(0, engine.showDialog(0, &threadUi));
    std::thread signaller([&] { engine.postCancelRequest(&threadUi); });
    signaller.join();
    EXPECT_EQ(std::thread::id(), threadUi.askedOn);

    // A shift looks first, and a cancelled walk moves no further.
    EXPECT_EQ(0, engine.shiftNext(&threadUi, 1, 0));
    EXPECT_EQ(std::this_thread::get_id(), threadUi.askedOn);
    EXPECT_EQ(1, engine.isCancelled());
    EXPECT_EQ(0, engine.getCurrentDialog());
}

// A walk cancelled once its installation had failed runs the revert pages
// that going on would enter, and only them: not the pages in between, not
// one whose condition fails, none past the finish page; one that is a
// sub-dialog with its dialog shown first, as going on shows it. Cancelled
// before a failure, or settled once already, it runs none.
TEST_F(Walk, ACancelAfterAFailedInstallationRunsTheRevertPagesAhead) {
    const std::string description =
        "<ZelanGroupInstallation><Dialogs>"
        "<Welcome/><Report/><RevertUninstallation Condition='0'/><Register/>"
        "<Steps Special='HasSubDialogs'><TaskList><Work/><RevertInstallation/></TaskList>"
        "<SubDialogs><Work/><RevertInstallation/></SubDialogs></Steps>"
        "<RevertUninstallation/><Finish Special='Finish'/><RevertInstallation/>"
        "</Dialogs></ZelanGroupInstallation>";
    auto entered = [](const std::string& trace) {
        std::vector<std::string> pages;
        const std::string mark = "log: Setting dialog ";
        for (size_t at = trace.find(mark); at != std::string::npos; at = trace.find(mark, at + 1))
            pages.push_back(trace.substr(at + mark.size(), trace.find('\n', at) - at - mark.size()));
        return pages;
    };
    for (bool failed : {true, false}) {
        SCOPED_TRACE(failed);
        std::string walkTrace;
        WalkEngine walked(&walkTrace);
        ScriptedUI walkUi(&walkTrace, &walked);
        ASSERT_TRUE(walked.loadRecords(description)) << walkTrace;
        testsupport::runWalkScript(walked, walkUi, walkTrace, "start next cancel:yes");
        ASSERT_EQ(1, walked.getCurrentDialog());
        ASSERT_EQ(1, walked.isCancelled());
        if (failed)
            walked.outcome.installationFailed();
        walkTrace.clear();
        EXPECT_TRUE(walked.settleCancel(&walkUi));
        const std::vector<std::string> reverts = {"\"Steps\" (4, -1)", "\"RevertInstallation\" (4, 1)",
                                                  "\"RevertUninstallation\" (5, -1)"};
        EXPECT_EQ(failed ? reverts : std::vector<std::string>(), entered(walkTrace)) << walkTrace;
        EXPECT_EQ(failed ? 0 : 1, walked.endsCancelled());
        walkTrace.clear();
        EXPECT_TRUE(walked.settleCancel(&walkUi));
        EXPECT_EQ("", walkTrace);
    }
}

// A walk that has ended, cancelled or finished, asks nothing more: a second
// signal, or the close of the window that ends the run, opened a second
// question, which outlived the window it belonged to.
TEST_F(Walk, ACancelRequestOnceTheWalkHasEndedAsksNothing) {
    load(readFile(walkFile("pages.xml")));
    run("start cancel:yes");
    ASSERT_EQ(1, engine.isCancelled());
    trace.clear();
    ui.cancelAnswers.push_back(1);
    EXPECT_EQ(0, engine.requestCancel(&ui));
    run("signal:yes");
    EXPECT_EQ(std::string::npos, trace.find("confirmCancel")) << trace;

    WalkEngine finished(&trace);
    ScriptedUI finishedUi(&trace, &finished);
    ASSERT_TRUE(finished.loadRecords(readFile(walkFile("pages.xml"))));
    ASSERT_EQ(0, finished.showDialog(0, &finishedUi));
    finished.finishWalk(&finishedUi);
    ASSERT_EQ(1, finished.isFinished());
    trace.clear();
    finishedUi.cancelAnswers.push_back(1);
    EXPECT_EQ(0, finished.requestCancel(&finishedUi));
    EXPECT_EQ(std::string::npos, trace.find("confirmCancel")) << trace;
    EXPECT_EQ(0, finished.isCancelled());
}

// A break during a page's work is answered as the work was then (it cannot
// be aborted), not as the page is once the work has ended.
TEST_F(Walk, ACancelRequestPostedWhileWorkRunsIsAskedBeforeTheWorkEnds) {
    class ResultUI : public ScriptedUI {
    public:
        using ScriptedUI::ScriptedUI;
        int confirmCancel() override {
            seen.push_back(walked->getPageResult());
            // As the console answers: no cancel while work runs or is busy.
            return seen.back() == 1 || seen.back() == 5 ? 0 : 1;
        }
        std::vector<int> seen;
        Installer* walked = nullptr;
    };
    load(readFile(walkFile("pages.xml")));
    ResultUI resultUi(&trace, &engine);
    resultUi.walked = &engine;
    ASSERT_EQ(0, engine.showDialog(0, &resultUi));
    for (int running : {1, 5}) {
        SCOPED_TRACE(running);
        resultUi.seen.clear();
        engine.setPageResult(running);
        std::thread signaller([&] { engine.postCancelRequest(&resultUi); });
        signaller.join();
        engine.setPageResult(0);
        EXPECT_EQ(0, engine.isCancelled());
        EXPECT_EQ(std::vector<int>{running}, resultUi.seen);
    }
}

// Random button presses, page numbers and cancel answers over a rich
// description: every walk ends (finished or cancelled) and nothing crashes.
TEST_F(Walk, RandomWalksAlwaysEnd) {
    const std::string rich = readFile(walkFile("random.xml"));
    for (unsigned seed = 1; seed <= 1000; ++seed) {
        SCOPED_TRACE(seed);
        std::string randomTrace;
        WalkEngine walkEngine(&randomTrace);
        ScriptedUI walkUi(&randomTrace, &walkEngine);
        ASSERT_TRUE(walkEngine.loadRecords(rich));
        std::mt19937 random(seed);
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        walkEngine.showDialog(walkEngine.getCurrentDialog(), &walkUi);
        int presses = 0;
        const int dialogs = walkEngine.getDialogCount();
        while (!walkEngine.isFinished() && !walkEngine.isCancelled() && presses < 5000) {
            ++presses;
            int roll = pick(0, 99);
            if (roll < 45) {
                walkEngine.shiftNext(&walkUi, pick(0, 49) == 0 ? pick(-3, 40) : 1, 0);
            } else if (roll < 80) {
                walkEngine.shiftDialog(&walkUi, pick(0, 49) == 0 ? pick(-40, 3) : -1);
            } else if (roll < 84) {
                walkUi.cancelAnswers.push_back(pick(0, 7) == 0);
                walkEngine.runButtonAction(&walkUi, "Cancel");
            } else if (roll < 87) {
                walkUi.cancelAnswers.push_back(pick(0, 7) == 0);
                walkEngine.postCancelRequest(&walkUi);
            } else if (roll < 91) {
                walkEngine.showDialog(pick(-2, dialogs + 1), &walkUi);
            } else if (roll < 95) {
                walkEngine.showSubDialog(pick(-2, dialogs + 1), pick(-2, 6), &walkUi);
            } else if (roll < 97) {
                walkEngine.runButtonAction(&walkUi, "EvalTriggers");
            } else if (roll < 98) {
                walkEngine.updateTaskList(&walkUi);
            } else {
                walkEngine.setTaskState(&walkUi, pick(-2, dialogs + 1), pick(-2, 6), pick(-1, 5));
            }
            randomTrace.clear();
        }
        EXPECT_TRUE(walkEngine.isFinished() || walkEngine.isCancelled()) << presses << " presses";
        int current = walkEngine.getCurrentDialog();
        EXPECT_TRUE(current >= 0 && current < dialogs) << current;
    }
}
