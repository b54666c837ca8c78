// The uninstall killed at each change it makes, then run again by the user:
// the second run finishes the job and says so (its second stage, which does
// the work, exits 0), the machine is as it was before the installation, with
// no hidden file of an unfinished write left anywhere, and the product can
// be installed and uninstalled again. The points are those a whole run
// passes, counted by a run that traces them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/installer/kitproduct.h"
#include "tests/support/killpoints.h"

using machine::differences;
using machine::joined;
using machine::Snapshot;

namespace {

class KitKill : public kit::Machine {
protected:
    // The second stage as the first starts it, on a copy of the log.
    std::vector<std::string> secondStageCommand(const std::string& setup) {
        std::string copy = tmp() + "/stage.log";
        EXPECT_EQ(0, platform::copyFileContent(installed("install.log").c_str(), copy.c_str(), false));
        return {setup, "-uninstall=" + copy, std::string("-uninstallApp=") + kit::product, "-child", "-gui=0",
                "-quiet=1"};
    }

    // Version 1 installed and kept as "installed", and the points that an
    // update to a version 2 whose payload lacks a file passes as it fails
    // and reverts, counted on a copy; the machine is the installed one.
    struct FailedUpdate {
        std::string first, broken;
        Snapshot before;  // the machine without the product
        std::vector<std::string> points;
    };
    void traceFailedUpdate(FailedUpdate* update) {
        update->first = pack(1);
        update->broken = pack(2, true);
        update->before = snapshot();
        ASSERT_EQ(0, install(update->first).exitCode);
        keep("installed");
        std::string trace = root.file("trace.txt");
        ASSERT_EQ(1, programrun::run({update->broken, "-auto"}, environment({{"ZELAN_FAULT_TRACE", trace}})).exitCode);
        update->points = killpoints::names(read(trace));
        back("installed");
    }
};

// The hidden files of the machine that a write beside a file's place makes
// before it moves them there (".tmp", random letters, ".new").
std::string unfinishedWrites(const std::string& root) {
    namespace fs = std::filesystem;
    std::string found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = it->path().filename().string();
        if (name.compare(0, 4, ".tmp") == 0 && name.size() > 8 && name.compare(name.size() - 4, 4, ".new") == 0)
            found += it->path().string().substr(root.size()) + "\n";
    }
    return found;
}

}  // namespace

TEST_F(KitKill, AnUninstallKilledAtAnyChangeIsFinishedByRunningItAgain) {
    std::string setup = pack(1);
    Snapshot before = snapshot();
    programrun::Outcome o = install(setup);
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    keep("installed");

    // The points of a whole uninstall, counted.
    std::string trace = root.file("trace.txt");
    // Counted with the points between writing a file beside its place and
    // moving it there.
    o = programrun::run(secondStageCommand(setup),
                        environment({{"ZELAN_FAULT_TRACE", trace}, {"ZELAN_FAULT_SIBLINGS", "1"}}));
    ASSERT_EQ(0, o.exitCode) << o.out;
    ASSERT_EQ("", joined(kit::unexpected(differences(before, snapshot()))));
    std::vector<std::string> points = killpoints::names(read(trace));
    ASSERT_GE(points.size(), 20u) << joined(points);

    for (int k : killpoints::toKillAt(points)) {
        SCOPED_TRACE("killed at point " + std::to_string(k) + " (" + points[k - 1] + ")");
        back("installed");
        pid_t killed = programrun::spawn(
            secondStageCommand(setup),
            environment({{"ZELAN_FAULT_KILL_AT", std::to_string(k)}, {"ZELAN_FAULT_SIBLINGS", "1"}}), -1, -1, -1);
        int status = 0;
        ASSERT_TRUE(programrun::waitFor(killed, 60, &status));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        // Killed after its very last file went, nothing names the empty
        // folder that held it any more.
        bool finished = !platform::fileInfo(installed("install.log").c_str()).exists;
        if (!finished) {
            EXPECT_EQ(0, uninstall(setup));
        }
        bool folderLeft = finished && platform::fileInfo(installed("").c_str()).exists;
        std::string left = folderLeft ? "+ " + kit::folder + "\n" : "";
        EXPECT_EQ(left, joined(kit::unexpected(differences(before, snapshot()))));
        EXPECT_EQ("", unfinishedWrites(root.root()));
        // The product installs and uninstalls again, whatever the kill left.
        ASSERT_EQ(0, install(setup).exitCode);
        EXPECT_EQ(0, uninstall(setup));
        EXPECT_EQ(left, joined(kit::unexpected(differences(before, snapshot()))));
    }
}

namespace {

// Whether the snapshot's registry holds the product's uninstall entry.
bool registered(const Snapshot& machine) {
    return machine.at("(registry)").find("\\Uninstall\\Zelan Kit]") != std::string::npos;
}

}  // namespace

// The update to a version whose payload lacks a file installs, fails and
// reverts to the earlier version. Killed while its uninstall of the earlier
// version removed that version's own files (its backup, modification file
// and description gone, its log listing what is left), the registration of
// the earlier version still names that log: its uninstall finishes the job,
// the registration with it, and the machine is as before.
TEST_F(KitKill, AFailedUpdateKilledAmongTheEarlierVersionsOwnFilesIsUninstalledWithItsRegistration) {
    FailedUpdate update;
    ASSERT_NO_FATAL_FAILURE(traceFailedUpdate(&update));
    const std::vector<std::string>& points = update.points;
    // The third point at which it removed one: the backup, the modification
    // file, the description.
    int third = 0;
    for (int k = 1, seen = 0; k <= int(points.size()) && !third; ++k)
        if (points[k - 1] == "uninstall: own file" && ++seen == 3)
            third = k;
    ASSERT_NE(0, third) << joined(points);

    pid_t killed = programrun::spawn({update.broken, "-auto"},
                                     environment({{"ZELAN_FAULT_KILL_AT", std::to_string(third)}}), -1, -1, -1);
    int status = 0;
    ASSERT_TRUE(programrun::waitFor(killed, 60, &status));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_FALSE(platform::fileInfo(installed("install.xml").c_str()).exists);
    ASSERT_TRUE(platform::fileInfo(installed("install.log").c_str()).exists);
    ASSERT_TRUE(registered(snapshot()));

    programrun::Outcome o = uninstallRun(update.first, kit::log, kit::product, {"-gui=0", "-auto", "-quiet=0"});
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_NE(std::string::npos, o.out.find("The uninstall was successful.")) << o.out;
    Snapshot after = snapshot();
    EXPECT_FALSE(registered(after)) << after.at("(registry)");
    EXPECT_EQ("", joined(kit::unexpected(differences(update.before, after))));
}
