/*
 * Tests the page conditions. RunningAppsCondition holds (returns 1) only when none of its programs
 * runs, and it redraws the log view only when the set of running programs changes.
 * ExternalInstallationCondition holds once no listed application is found installed with its own
 * flags. FakeSystem answers both kinds of query from its own containers and records each
 * running-program query. LogViewUI records each call that reaches the log view, so the tests can
 * compare exact call sequences.
 */
#include "installer/engine/pageconditions.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "installer/ui/console/consoleui.h"

namespace {

class FakeSystem : public ApplicationQueries {
public:
    // Each query is recorded as executable|folder, with "<any>" for a null folder, so the test can
    // check which folder reached the query.
    int isAppRunning(const char* executable, const char* folder) override {
        queries.push_back(std::string(executable) + "|" + (folder ? folder : "<any>"));
        return running.count(executable) ? 1 : 0;
    }
    int isApplicationInstalled(const char* name, int flags) override {
        auto it = installed.find(name);
        // An application counts as installed only when it is stored with exactly the flags asked
        // for. For example, "Other Tool" stored with 3 but asked for with 2 reads as not
        // installed.
        return it != installed.end() && it->second == flags ? 1 : 0;
    }

    std::set<std::string> running;
    std::map<std::string, int> installed;  // name -> the flags it is found with
    std::vector<std::string> queries;
};

// Records what reaches the interface's log view.
class LogViewUI : public ConsoleUI {
public:
    LogViewUI() : ConsoleUI(0, 0, 1) {}
    int addLogText(const char* text, bool flush) override {
        calls.push_back(std::string(text ? text : "<none>") + (flush ? " +flush" : ""));
        return 0;
    }
    void clearLog() override { calls.push_back("<clear>"); }

    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

}  // namespace

TEST(RunningAppsCondition, ViewChangesOnlyWithTheSetOfRunningPrograms) {
    FakeSystem system;
    LogViewUI ui;
    RunningAppsCondition c;
    c.addApplication("editor.exe", "C:\\Program Files\\Editor");
    c.addApplication("viewer.exe", nullptr);
    system.running = {"editor.exe", "viewer.exe"};

    EXPECT_EQ(0, c.evaluate(&system, &ui));
    // A changed set clears the view, adds each running program in order, and ends with a flushed
    // null line; the result is 0 because programs run.
    EXPECT_EQ((Calls{"<clear>", "editor.exe", "viewer.exe", "<none> +flush"}), ui.calls);
    EXPECT_EQ((std::vector<std::string>{"editor.exe|C:\\Program Files\\Editor", "viewer.exe|<any>"}), system.queries);

    ui.calls.clear();
    EXPECT_EQ(0, c.evaluate(&system, &ui));
    EXPECT_TRUE(ui.calls.empty()) << "the same programs run: the view stays";

    system.running = {"viewer.exe"};
    EXPECT_EQ(0, c.evaluate(&system, &ui));
    EXPECT_EQ((Calls{"<clear>", "viewer.exe", "<none> +flush"}), ui.calls);

    ui.calls.clear();
    system.running.clear();
    // Once nothing runs, the condition holds and the view is cleared once; a second evaluate with
    // the same empty set leaves the view alone.
    EXPECT_EQ(1, c.evaluate(&system, &ui));
    EXPECT_EQ((Calls{"<clear>", "<none> +flush"}), ui.calls);
    ui.calls.clear();
    EXPECT_EQ(1, c.evaluate(&system, &ui));
    EXPECT_TRUE(ui.calls.empty());
}

TEST(RunningAppsCondition, HoldsWithoutProgramsSystemOrInterface) {
    FakeSystem system;
    system.running = {"a.exe"};
    LogViewUI ui;
    RunningAppsCondition none;
    EXPECT_EQ(1, none.evaluate(&system, &ui));
    EXPECT_TRUE(ui.calls.empty());

    RunningAppsCondition c;
    c.addApplication("a.exe", nullptr);
    // Without a system or an interface, the condition holds and no query is made.
    EXPECT_EQ(1, c.evaluate(nullptr, &ui));
    EXPECT_EQ(1, c.evaluate(&system, nullptr));
    EXPECT_TRUE(system.queries.empty());
}

TEST(RunningAppsCondition, OneSharedConditionForTheProgram) {
    RunningAppsCondition* shared = sharedRunningAppsCondition();
    ASSERT_NE(nullptr, shared);
    EXPECT_EQ(shared, sharedRunningAppsCondition());
    PSharedObject<DlgCondition> page = runningAppsConditionHolder();
    EXPECT_EQ(2, page.Count());
    // Pages of earlier tests of this program may have filled it.
    shared->clear();
    shared->addApplication("x.exe", nullptr);
    EXPECT_EQ(1, shared->count());
    shared->clear();
    EXPECT_EQ(0, shared->count());
}

TEST(ExternalInstallationCondition, HoldsOnceNothingListedIsInstalled) {
    FakeSystem system;
    ExternalInstallationCondition c;
    EXPECT_EQ(1, c.evaluate(&system, nullptr));
    c.addApplication("Other Tool", 2);
    c.addApplication("Old Tool (32-bit)", 3);
    system.installed = {{"Other Tool", 2}, {"Old Tool (32-bit)", 3}};
    // The condition returns 0 while any listed application is still installed with its flags; here
    // both are, and after the next erase one still is.
    EXPECT_EQ(0, c.evaluate(&system, nullptr));
    system.installed.erase("Other Tool");
    EXPECT_EQ(0, c.evaluate(&system, nullptr));
    system.installed.clear();  // both uninstallers succeeded
    EXPECT_EQ(1, c.evaluate(&system, nullptr));
    system.installed = {{"Other Tool", 3}};
    EXPECT_EQ(1, c.evaluate(&system, nullptr)) << "asked with its own flags";
    EXPECT_EQ(1, c.evaluate(nullptr, nullptr));
}

TEST(DlgCondition, ReportNeedsInterfaceAndText) {
    LogViewUI ui;
    ExternalInstallationCondition c;
    // Only a call with both an interface and a text reaches the view, and that text is flushed.
    c.report(&ui, "Please close the program");
    c.report(&ui, nullptr);
    c.report(nullptr, "lost");
    EXPECT_EQ((Calls{"Please close the program +flush"}), ui.calls);
}
