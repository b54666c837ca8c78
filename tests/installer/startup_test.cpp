/*
 * Tests startupMain by swapping in fake engine and front-end factories through setStartupServices,
 * then running it with a built argument list. The checks cover which front end is made and with
 * what arguments, the order of deletion, how an interrupt becomes a cancel request through
 * consoleCtrlHandler, the second stage's removal of the action log, and the processor check. The
 * fakes write what they see into the process-wide Observed, which each test points at its own
 * instance. FakeUI::run performs the step chosen by script (raising SIGINT, running posted tasks
 * or calling the handler) and then hands over to ConsoleUI::run.
 */
#include "installer/engine/startup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/pconsole.h"
#include "installer/engine/installer.h"
#include "installer/system/filehelpers.h"
#include "installer/ui/console/consoleui.h"
#include "platform/files.h"
#include "platform/system.h"
#include "tests/support/capturestream.h"
#include "tests/support/scopedenv.h"
#include "tests/support/temproot.h"
#include "utils/cpu.h"
#include "utils/paramlist.h"

using testsupport::CaptureStream;
using testsupport::TempRoot;

namespace {

// What the fake engine and front end saw; the factories are plain functions,
// so it is process-wide and reset by every test.
struct Observed {
    // Guards the cancel fields and postedTasks; changed is notified each time requestCancel or
    // queueTask alters them, so waitFor wakes at once instead of sleeping out its limit.
    std::mutex lock;
    std::condition_variable changed;
    int cancelRequests = 0;
    InstallerUI* cancelUi = nullptr;
    std::thread::id cancelThread;
    std::deque<void (*)()> postedTasks;

    // Destructor order, e.g. "ui deleted" then "engine deleted".
    std::vector<std::string> events;
    std::string uiKind;
    // -9 marks an argument never set, so a FakeUI that was never built leaves these values
    // untouched.
    int uiArguments[3] = {-9, -9, -9};
    InstallExchangeInfo* engineAtRun = nullptr;
    InstallerUI* uiAtRun = nullptr;
    int parameterCount = -1;
    InstallExchangeInfo* engineMade = nullptr;
    PConsole* engineLog = nullptr;
    int engineLevel = -9;
    OrvoUtils::ParamList* engineParameters = nullptr;
    std::string configFile;
    int finishRuns = 0;
    bool handlerAnswer = false;

    void event(const std::string& e) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(e);
    }
};
// Every fake dereferences this, so it must point somewhere before startupMain runs; tests that use
// a local Observed point it back at the fixture's state before that local is destroyed.
Observed* observed = nullptr;

// Chooses what FakeUI::run does before the ordinary run: nothing, raise SIGINT and poll for the
// request, raise SIGINT and run what was posted, or call the handler directly.
enum class Script { CallBack, SignalThenCallBack, SignalThenRunPosted, HandlerWithoutPoster };
Script script = Script::CallBack;

class FakeEngine : public Installer {
public:
    // The scripted runs stand for the dialog walk, in which a signal asks
    // to cancel instead of ending the program.
    FakeEngine() {
        observed->engineMade = this;
        walkStarted.store(true);
    }
    ~FakeEngine() override { observed->event("engine deleted"); }
    void setConfigFile(const char* path) override { observed->configFile = path ? path : "(null)"; }
    int getConfigFile(char*, int) override { return 1; }
    int countPublisherInstallations() override { return 0; }
    int isAppRunning(const char*, const char*) override { return 0; }
    int terminateApp(const char*, bool, const char*) override { return 0; }
    OrvoUtils::ErrorRef& runProgram(OrvoUtils::ErrorRef& out, const char*, const char*, int, const char*, InstallerUI*,
                                    int, OrvoUtils::CharString*, RunProgramParams*) override {
        return out;
    }
    int updateEnvironmentVariable(const char*, const char*, int, char*, int, InstallerUI*, int) override { return 0; }
    int undoEnvironmentChange(const char*, InstallerUI*) override { return 0; }
    int broadcastEnvironmentChange() override { return 0; }
    int writeIniValue(const char*, const char*, const char*, const char*, int, const char*) override { return 0; }
    int updateIniFile(const char*, const char*, const char*, const char*, int, char*, int, InstallerUI*, int,
                      const char*) override {
        return 0;
    }
    int undoIniChange(const char*, InstallerUI*) override { return 0; }
    int createShortcut(int, const char*, const char*, const char*, const char*, const char*, const char*, char*, int,
                       int, InstallerUI*) override {
        return 0;
    }
    int removeShortcut(const char*, InstallerUI*, const char*) override { return 0; }
    int addFirewallApplication(const char*, const char*, int*) override { return 2; }
    int removeFirewallApplication(const char*) override { return 2; }
    int addFirewallPort(const FirewallPortRule&, int*) override { return 2; }
    int removeFirewallPort(const char*) override { return 2; }
    // Records the count, the front end and the calling thread under the lock, so tests can tell
    // which thread handled the interrupt.
    int requestCancel(InstallerUI* ui) override {
        std::lock_guard<std::mutex> guard(observed->lock);
        ++observed->cancelRequests;
        observed->cancelUi = ui;
        observed->cancelThread = std::this_thread::get_id();
        observed->changed.notify_all();
        return 1;
    }
};

Installer* newFakeEngine(const CommandLineArguments&) { return new FakeEngine; }

// The predicate is checked while observed->lock is held; false means the limit passed first.
template <class Predicate>
bool waitFor(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> guard(observed->lock);
    return observed->changed.wait_for(guard, limit, done);
}

class FakeUI : public ConsoleUI {
public:
    FakeUI(const char* kind, int uninstall, int ignoreErrors, int quiet) : ConsoleUI(uninstall, ignoreErrors, quiet) {
        observed->uiKind = kind;
        observed->uiArguments[0] = uninstall;
        observed->uiArguments[1] = ignoreErrors;
        observed->uiArguments[2] = quiet;
    }
    ~FakeUI() override { observed->event("ui deleted"); }

    int run(RunCallback callback, void* data) override {
        observed->engineAtRun = getEngine();
        observed->uiAtRun = this;
        switch (script) {
        case Script::CallBack:
            break;
        case Script::SignalThenCallBack: {
            // The event thread only posts the request; the run's thread
            // takes it when it looks.
            kill(getpid(), SIGINT);
            bool asked = false;
            // 2000 passes of 10 ms give the same 20 second bound as waitFor's default; isCancelled
            // is called on each pass so the run's thread gets a chance to take the request.
            for (int i = 0; i < 2000 && !asked; ++i) {
                getEngine()->isCancelled();
                asked = waitFor([] { return observed->cancelRequests > 0; }, std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(asked);
            break;
        }
        case Script::SignalThenRunPosted: {
            kill(getpid(), SIGINT);
            // With a poster set, the interrupt reaches requestCancel only through a posted task,
            // so the count stays 0 until the tasks run.
            EXPECT_TRUE(waitFor([] { return !observed->postedTasks.empty(); }));
            std::deque<void (*)()> tasks;
            {
                std::lock_guard<std::mutex> guard(observed->lock);
                // The tasks are swapped out and run after the lock is released, because
                // requestCancel takes the same non-recursive mutex and would deadlock if called
                // while it is held.
                tasks.swap(observed->postedTasks);
            }
            for (void (*task)() : tasks)
                task();
            break;
        }
        case Script::HandlerWithoutPoster:
            // Calls the handler for event 0 while the engine exists but no poster is set; the
            // answer is checked once the run is over.
            observed->handlerAnswer = consoleCtrlHandler(0);
            break;
        }
        // The scripted step only comes first; the normal console run still follows, so startupMain
        // returns the same runResult value as an unscripted run.
        return ConsoleUI::run(callback, data);
    }
};

// The graphical factory has no ignoreErrors or quiet argument, so it records -9 for those and the
// cases table skips those checks.
GenericUI* newFakeGraphical(int uninstall) { return new FakeUI("graphical", uninstall, 0, -9); }
GenericUI* newFakeConsole(int uninstall, int ignoreErrors, int quiet) {
    return new FakeUI("console", uninstall, ignoreErrors, quiet);
}

// Acts as a window-toolkit poster: it queues the task for FakeUI::run to take and returns true to
// report that the task was posted.
bool queueTask(void (*task)()) {
    std::lock_guard<std::mutex> guard(observed->lock);
    observed->postedTasks.push_back(task);
    observed->changed.notify_all();
    return true;
}

// Records what the engine is handed by the run callback.
class RecordingEngine : public FakeEngine {
public:
    // Read in the destructor so the values are the ones the run callback left on the engine by the
    // time it is deleted.
    ~RecordingEngine() override {
        observed->engineLog = getLog();
        observed->engineLevel = getDebugLevel();
        observed->engineParameters = getParameters();
        if (getParameters())
            observed->parameterCount = getParameters()->getCount();
    }
};

Installer* newRecordingEngine(const CommandLineArguments&) { return new RecordingEngine; }

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        observed = &state;
        script = Script::CallBack;
        // Factories in the order engine, graphical front end, console front end; tests that need
        // other behaviour call this again.
        setStartupServices({newFakeEngine, newFakeGraphical, newFakeConsole});
        setGuiThreadPoster(nullptr);
    }
    void TearDown() override {
        setGuiThreadPoster(nullptr);
        observed = nullptr;
    }

    // argv[0] is always "installer", which HelpAndTestRunCreateNothing reads back through
    // getProgramPath; the trailing null is not counted in argc.
    int start(std::vector<const char*> arguments) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("installer"));
        for (const char* a : arguments)
            argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        return startupMain(static_cast<int>(argv.size()) - 1, argv.data());
    }

    // What a run of the real callback gives on this machine: the test
    // program carries no payload (-3), unless the administrator check
    // refuses the run first.
    int runResult() const { return platform::isAdministrator() ? -3 : -1; }

    Observed state;
    TempRoot root;
    // Temporary files go under the test's own root, and the debug variable is cleared so only
    // options can set a debug level.
    testsupport::ScopedEnv tmp{"TMPDIR", root.path().c_str()};
    testsupport::ScopedEnv debugVariable{"ZELAN_INSTALLER_DEBUG", nullptr};
};

}  // namespace

TEST_F(StartupTest, ChoiceOfTheFrontEnd) {
    struct Case {
        std::vector<const char*> arguments;
        const char* kind;
        int uninstall, ignoreErrors, quiet;
    };
    // For example, "-auto -gui=1" still expects the console with quiet 1, "-configFile" alone also
    // expects a quiet console, and option names are matched without regard to case ("-GUI=0",
    // "-Quiet=3").
    const Case cases[] = {
        {{}, "graphical", 0, -9, -9},
        {{"-gui=0"}, "console", 0, 0, 0},
        {{"-auto", "-gui=1"}, "console", 0, 0, 1},
        {{"-configFile=/x/c.xml"}, "console", 0, 0, 1},
        {{"-auto", "-quiet=0"}, "console", 0, 0, 0},
        {{"-GUI=0", "-Quiet=3", "-ignoreErrors=2", "-uninstallApp=A"}, "console", 1, 2, 3},
        {{"-uninstallApp=A", "-ignoreErrors"}, "graphical", 1, -9, -9},
        {{"-help=0", "-gui=0"}, "console", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A fresh record for each case, so the events list holds only this run's deletions.
        Observed fresh;
        observed = &fresh;
        // Captures standard output so that usage or progress text does not reach the test log.
        CaptureStream out(1);
        EXPECT_EQ(runResult(), start(c.arguments)) << c.kind;
        EXPECT_EQ(c.kind, fresh.uiKind);
        EXPECT_EQ(c.uninstall, fresh.uiArguments[0]) << c.kind;
        if (c.ignoreErrors != -9) {
            EXPECT_EQ(c.ignoreErrors, fresh.uiArguments[1]) << c.kind;
            EXPECT_EQ(c.quiet, fresh.uiArguments[2]) << c.kind;
        }
        ASSERT_NE(nullptr, fresh.engineMade);
        EXPECT_EQ(fresh.engineMade, fresh.engineAtRun);
        // The front end goes first, then the engine.
        EXPECT_EQ((std::vector<std::string>{"ui deleted", "engine deleted"}), fresh.events);
    }
    observed = &state;
}

TEST_F(StartupTest, HelpAndTestRunCreateNothing) {
    {
        CaptureStream out(1);
        // Expected to return 0 with no output at all, even though -help is also given.
        EXPECT_EQ(0, start({"-testRun", "-debug", "-help"}));
        EXPECT_EQ("", out.text());
    }
    CaptureStream out(1);
    EXPECT_EQ(0, start({"-gui=0", "-HELP"}));
    // Position 0 means the output begins with the usage header.
    EXPECT_EQ(0u, out.text().find("Usage:\r\n"));
    EXPECT_EQ(nullptr, state.engineMade);
    EXPECT_EQ("", state.uiKind);
    // The program path is kept before the options are read.
    EXPECT_STREQ("installer", getProgramPath());
}

TEST_F(StartupTest, TheRunCallbackHandsTheEngineWhatItNeeds) {
    if (!platform::isAdministrator())
        GTEST_SKIP() << "the run callback stops before the engine without administrator rights";
    setStartupServices({newRecordingEngine, newFakeGraphical, newFakeConsole});
    CaptureStream out(1);
    EXPECT_EQ(-3, start({"-gui=0", "-configFile=/x/c.xml", "-debug=2", "-x"}));
    out.text();
    EXPECT_EQ("/x/c.xml", state.configFile);
    EXPECT_EQ(2, state.engineLevel);
    EXPECT_NE(nullptr, state.engineLog);
    ASSERT_NE(nullptr, state.engineParameters);
    // Matches the four options passed after the program name.
    EXPECT_EQ(4, state.parameterCount);
}

// The second stage deletes the first stage's copy of the action log at any
// debug level; a log of another name is no copy and stays.
TEST_F(StartupTest, TheChildDeletesOnlyTheFirstStagesCopyOfTheActionLog) {
    struct Case {
        std::string log;
        bool debugging;
        bool deleted;
    } cases[] = {
        {platform::tempFolder() + "/orvouninst_abc1234.log", false, true},
        {platform::tempFolder() + "/orvouninst_abc1234.log", true, true},
        {root.file("install.log"), false, false},
        {root.file("install.log"), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log + (c.debugging ? " -debug" : ""));
        Observed fresh;
        observed = &fresh;
        // The file is written first, so its existence afterwards shows whether the second stage
        // removed it.
        ASSERT_EQ(0, platform::writeFileAtomic(c.log.c_str(), "x", 1));
        std::string option = "-uninstall=" + c.log;
        CaptureStream out(1);
        std::vector<const char*> arguments = {"-gui=0", option.c_str(), "-uninstallApp=Demo", "-child"};
        if (c.debugging)
            arguments.push_back("-debug");
        // The log names no description: the second stage fails to load it.
        EXPECT_NE(0, start(arguments));
        out.text();
        EXPECT_EQ(!c.deleted, platform::fileInfo(c.log.c_str()).exists);
        // Removed whatever the outcome, so the next case starts without the file.
        platform::removeFile(c.log.c_str());
    }
    observed = &state;
}

TEST_F(StartupTest, InterruptDuringAConsoleRunIsTakenOnTheRunsThread) {
    script = Script::SignalThenCallBack;
    CaptureStream out(1);
    EXPECT_EQ(runResult(), start({"-gui=0"}));
    // One SIGINT gives exactly one request.
    EXPECT_EQ(1, state.cancelRequests);
    ASSERT_NE(nullptr, state.uiAtRun);
    EXPECT_EQ(state.uiAtRun, state.cancelUi);
    // The user is asked on the run's thread, not on the event thread.
    EXPECT_EQ(std::this_thread::get_id(), state.cancelThread);

    // Once the run is over the handler reaches nothing, and leaves the
    // events their default action (the program ends).
    EXPECT_FALSE(consoleCtrlHandler(0));
    // Events 0, 6 and 1 are all tried; none may reach the engine that has already been deleted.
    EXPECT_FALSE(consoleCtrlHandler(6));
    EXPECT_FALSE(consoleCtrlHandler(1));
    EXPECT_EQ(1, state.cancelRequests);
}

TEST_F(StartupTest, InterruptDuringAGraphicalRunIsRunOnTheWindowThread) {
    script = Script::SignalThenRunPosted;
    // Interrupts are now posted through queueTask instead of being handled on the signal's thread.
    setGuiThreadPoster(queueTask);
    CaptureStream out(1);
    EXPECT_EQ(runResult(), start({}));
    EXPECT_EQ(1, state.cancelRequests);
    ASSERT_NE(nullptr, state.uiAtRun);
    EXPECT_EQ(state.uiAtRun, state.cancelUi);
    // The posted task ran inside FakeUI::run, which is on the test's own thread.
    EXPECT_EQ(std::this_thread::get_id(), state.cancelThread);
}

// Without a toolkit to ask (no poster, or one that cannot post), nothing can
// cancel: the event keeps its default action.
TEST_F(StartupTest, AGraphicalRunWithoutPosterLeavesTheDefaultAction) {
    script = Script::HandlerWithoutPoster;
    CaptureStream out(1);
    EXPECT_EQ(runResult(), start({}));
    EXPECT_FALSE(state.handlerAnswer);
    EXPECT_EQ(0, state.cancelRequests);

    Observed fresh;
    observed = &fresh;
    // A poster that reports failure stands for a toolkit that cannot post.
    setGuiThreadPoster([](void (*)()) { return false; });
    EXPECT_EQ(runResult(), start({}));
    EXPECT_FALSE(fresh.handlerAnswer);
    EXPECT_EQ(0, fresh.cancelRequests);
    observed = &state;
}

TEST_F(StartupTest, NoEngineNoCancel) {
    // No run is in progress, so no engine exists and each event keeps its default action.
    for (int event : {0, 1, 2, 3, 5, 6})
        EXPECT_FALSE(consoleCtrlHandler(event)) << event;
    EXPECT_EQ(0, state.cancelRequests);
}

namespace {

// A processor with SSE up to SSE4.1 but without SSE4.2.
void withoutSse42(uint32_t leaf, uint32_t, uint32_t registers[4]) {
    // Every leaf starts at zero; leaf 0 reports 1 as the highest leaf, so only leaf 1 carries
    // feature bits.
    registers[0] = registers[1] = registers[2] = registers[3] = 0;
    if (leaf == 0)
        registers[0] = 1;
    if (leaf == 1) {
        // ECX bits 0, 9 and 19 (SSE3, SSSE3, SSE4.1) and EDX bits 25 and 26 (SSE, SSE2); bit 20
        // (SSE4.2) is left clear.
        registers[2] = (1u << 0) | (1u << 9) | (1u << 19);
        registers[3] = (1u << 25) | (1u << 26);
    }
}

}  // namespace

TEST_F(StartupTest, AProcessorWithoutTheRequiredInstructionsStopsTheStart) {
    // The previous source is kept and restored after the loop, because EXPECT failures do not
    // return early and later tests need the real processor.
    OrvoUtils::CpuidSource old = OrvoUtils::setCpuidSource(withoutSse42);
    // Without arguments the message would be a message box, which is
    // standard error here as well.
    for (std::vector<const char*> arguments : {std::vector<const char*>{}, std::vector<const char*>{"-gui=0"}}) {
        CaptureStream err(2);
        // -2 comes from the processor check, which runs before any engine or front end is made.
        EXPECT_EQ(-2, start(arguments));
        EXPECT_EQ("Required CPU instructions are not available! (supported: 0000001f, required: 0000003f)\n",
                  err.text());
    }
    OrvoUtils::setCpuidSource(old);
    EXPECT_EQ(nullptr, state.engineMade);
    EXPECT_EQ("", state.uiKind);
}
