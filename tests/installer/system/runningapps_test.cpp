// The engine finds and stops running programs by their file: two copies of
// one program in two folders, one folder's name beginning the other's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "installer/engine/pageconditions.h"
#include "installer/ui/console/consoleui.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/system.h"
#include "tests/installer/engine/testengine.h"
#include "tests/support/startedcopy.h"
#include "tests/support/temproot.h"

using testsupport::StartedCopy;
using testsupport::TempRoot;

namespace {

std::string backslashed(std::string path) {
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// Keeps what the page's log view shows.
class LogViewUI : public ConsoleUI {
public:
    LogViewUI() : ConsoleUI(0, 0, 1) {}
    int addLogText(const char* text, bool) override {
        if (text)
            shown.push_back(text);
        return 0;
    }
    void clearLog() override { shown.clear(); }
    std::vector<std::string> shown;
};

}  // namespace

TEST(RunningApps, TheEngineStopsExactlyTheNamedCopy) {
    TempRoot root;
    TestEngine engine;
    StartedCopy a(root.file("tools")), b(root.file("tools2"));
    ASSERT_TRUE(a.running());
    ASSERT_TRUE(b.running());

    std::string full = a.folder() + "/app.exe";
    struct Case {
        const char* executable;
        std::string folder;
        int expected;
    } cases[] = {
        {"app.exe", a.folder(), 1},
        {"app.exe", backslashed(a.folder()) + "\\", 1},
        {full.c_str(), "", 1},
        {"app.exe", root.file("elsewhere"), 0},
        {"other.exe", a.folder(), 0},
        {"app.exe", root.path(), 0},  // a folder above the program is not its folder
        {nullptr, a.folder(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, engine.isAppRunning(c.executable, c.folder.empty() ? nullptr : c.folder.c_str()))
            << (c.executable ? c.executable : "(null)") << " in " << c.folder;

    // A bare name names no file: nothing counts, and the log says why.
    EXPECT_EQ(0, engine.isAppRunning("app.exe", nullptr));
    EXPECT_EQ(0, engine.terminateApp("app.exe", false, nullptr));
    EXPECT_TRUE(engine.log.has("ERROR: Wini::isAppRunning(..) needs the folder of \"app.exe\" to tell which program "
                               "it is"));

    // A hard link is the same file under another name.
    std::string linked = root.file("linked");
    ASSERT_EQ(0, platform::makeFolder(linked.c_str()));
    ASSERT_EQ(0, link((b.folder() + "/app.exe").c_str(), (linked + "/alias.exe").c_str()));
    EXPECT_EQ(1, engine.isAppRunning("alias.exe", linked.c_str()));

    engine.log.clear();
    EXPECT_EQ(1, engine.terminateApp("app.exe", false, b.folder().c_str()));
    EXPECT_TRUE(b.killed());
    EXPECT_TRUE(a.running());
    EXPECT_EQ(0, engine.isAppRunning("app.exe", b.folder().c_str()));
    EXPECT_EQ(0, engine.terminateApp("app.exe", false, b.folder().c_str()));
    EXPECT_TRUE(engine.log.has("App \"app.exe\" running in separate dir: \"" + a.folder() + "/app.exe\" - searched: \"" +
                               b.folder() + "\\app.exe\""));

    // A service-type program is asked to stop with "-stop" first (sleep
    // refuses the option), then ended.
    EXPECT_EQ(1, engine.terminateApp("app.exe", true, a.folder().c_str()));
    EXPECT_TRUE(a.killed());
    EXPECT_EQ(0, engine.isAppRunning("app.exe", a.folder().c_str()));
}

// The running-programs page asks the engine, which matches the files.
TEST(RunningApps, PageHoldsWhileTheListedProgramRuns) {
    TempRoot root;
    TestEngine engine;
    LogViewUI ui;
    StartedCopy copy(root.file("tools"));
    RunningAppsCondition condition;
    condition.addApplication("app.exe", copy.folder().c_str());
    condition.addApplication("app.exe", root.file("elsewhere").c_str());
    EXPECT_EQ(0, condition.evaluate(&engine, &ui));
    EXPECT_EQ(std::vector<std::string>{"app.exe"}, ui.shown);
    EXPECT_EQ(1, engine.terminateApp("app.exe", false, copy.folder().c_str()));
    EXPECT_TRUE(copy.killed());
    EXPECT_EQ(1, condition.evaluate(&engine, &ui));
    EXPECT_TRUE(ui.shown.empty());
}
