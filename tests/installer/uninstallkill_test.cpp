// The uninstall killed at each change it makes, then run again by the user:
// the second run finishes the job and says so (its second stage, which does
// the work, exits 0), the machine is as it was before the installation, with
// no hidden file of an unfinished write left anywhere, and the product can
// be installed and uninstalled again. The points are those a whole run
// passes, counted by a run that traces them. Wherever it was killed, the
// product is no longer registered, or the command its registration names
// is there and is what the user runs again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "tests/installer/kitproduct.h"
#include "tests/support/killpoints.h"

using machine::differences;
using machine::joined;
using machine::Snapshot;

namespace {

class KitKill : public kit::Machine {
protected:
    // The second stage as the first starts it, on a copy of the log (by
    // default the machine's) in the temporary folder.
    std::vector<std::string> secondStageCommand(const std::string& setup) {
        return secondStageCommand(setup, installed("install.log"), tmp());
    }
    // The words of the product's registered uninstall command; none when it
    // is not registered.
    static std::vector<std::string> registeredCommand() {
        namespace reg = platform::reg;
        reg::Key key;
        reg::Value value;
        const std::string entry =
            std::string("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kit::product;
        if (reg::openKey(reg::rootKey(reg::Hive::LocalMachine), entry.c_str(), reg::View::Native, &key) != 0 ||
            reg::getValue(key, "UninstallString", &value) != 0)
            return {};
        return platform::splitCommandLine(value.data.substr(0, value.data.find('\0')).c_str());
    }
    // A path of the machine ("C:\\...") where this process finds it.
    std::string onMachine(std::string path) const {
        std::replace(path.begin(), path.end(), '\\', '/');
        return at("drive_" + std::string(1, char(std::tolower(static_cast<unsigned char>(path[0])))) + path.substr(2));
    }
    static std::vector<std::string> secondStageCommand(const std::string& setup, const std::string& log,
                                                       const std::string& temporary) {
        std::string copy = temporary + "/stage.log";
        EXPECT_EQ(0, platform::copyFileContent(log.c_str(), copy.c_str(), false));
        return {setup, "-uninstall=" + copy, std::string("-uninstallApp=") + kit::product, "-child", "-gui=0",
                "-quiet=1"};
    }

    // Version 1 installed and kept as "installed", and the points that an
    // update to a version 2 whose payload lacks a file passes as it fails
    // and reverts, counted on a copy; the machine is the installed one.
    // With siblings, also the points counted with those between writing a
    // file beside its place and moving it there (siblingPoints).
    struct FailedUpdate {
        std::string first, broken;
        Snapshot before;  // the machine without the product
        std::vector<std::string> points;
        std::vector<std::string> siblingPoints;
    };
    void traceFailedUpdate(FailedUpdate* update, bool siblings = false) {
        update->first = pack(1);
        update->broken = pack(2, true);
        update->before = snapshot();
        ASSERT_EQ(0, install(update->first).exitCode);
        keep("installed");
        for (bool withSiblings : {false, true}) {
            if (withSiblings && !siblings)
                break;
            std::string trace = root.file(withSiblings ? "siblings.txt" : "trace.txt");
            std::map<std::string, std::string> tracing = {{"ZELAN_FAULT_TRACE", trace}};
            if (withSiblings)
                tracing["ZELAN_FAULT_SIBLINGS"] = "1";
            ASSERT_EQ(1, programrun::run({update->broken, "-auto"}, environment(tracing)).exitCode);
            (withSiblings ? update->siblingPoints : update->points) = killpoints::names(read(trace));
            back("installed");
        }
    }
    // The failed update run on the installed machine and killed at point k.
    void killUpdateAt(const FailedUpdate& update, int k) {
        back("installed");
        pid_t killed = programrun::spawn({update.broken, "-auto"},
                                         environment({{"ZELAN_FAULT_KILL_AT", std::to_string(k)}}), -1, -1, -1);
        int status = 0;
        ASSERT_TRUE(programrun::waitFor(killed, 60, &status));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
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
    shipsProgram = true;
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
        const std::vector<std::string> command = registeredCommand();
        if (!command.empty()) {
            ASSERT_EQ(3u, command.size());
            const std::string program = onMachine(command[0]);
            EXPECT_TRUE(platform::fileInfo(program.c_str()).exists) << command[0];
            // Run as the user runs it; one that cannot start is finished
            // with the installer, so that the next point finds its machine.
            programrun::Outcome o = platform::fileInfo(program.c_str()).exists
                                        ? uninstallCommand(program, {command[1], command[2], "-gui=0", "-auto"})
                                        : uninstallRun(setup, kit::log, kit::product);
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        } else if (!finished) {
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
// and description gone, its log listing what is left), or at any point of
// the revert's bringing them back (the program the registration runs
// first, then the log listing what comes back, the files, the whole log),
// the registration of the earlier version still names that log, and the
// program it runs is there: run as the user runs it, it finishes the job,
// the registration with it, and the machine is as before.
TEST_F(KitKill, AFailedUpdateKilledAmongTheEarlierVersionsOwnFilesIsUninstalledWithItsRegistration) {
    shipsProgram = true;
    FailedUpdate update;
    ASSERT_NO_FATAL_FAILURE(traceFailedUpdate(&update));
    const std::vector<std::string>& points = update.points;
    // The third point at which it removed one: the backup, the modification
    // file, the description.
    std::vector<int> kills;
    for (int k = 1, seen = 0; k <= int(points.size()) && kills.empty(); ++k)
        if (points[k - 1] == "uninstall: own file" && ++seen == 3)
            kills.push_back(k);
    ASSERT_EQ(1u, kills.size()) << joined(points);
    const int retrace = int(std::find(points.begin(), points.end(), "revert: the action log lists what comes back") -
                            points.begin()) + 1;
    const int whole = int(std::find(points.begin(), points.end(), "revert: action log back") - points.begin()) + 1;
    ASSERT_LT(retrace, whole) << joined(points);
    // Under the sanitizers, the first and the last of them.
    for (int k = retrace; k <= whole; k = testsupport::sanitized && k < whole ? whole : k + 1)
        kills.push_back(k);

    for (int k : kills) {
        SCOPED_TRACE("killed at point " + std::to_string(k) + " (" + points[k - 1] + ")");
        ASSERT_NO_FATAL_FAILURE(killUpdateAt(update, k));
        ASSERT_TRUE(platform::fileInfo(installed("install.log").c_str()).exists);
        ASSERT_TRUE(registered(snapshot()));

        const std::vector<std::string> command = registeredCommand();
        ASSERT_EQ(3u, command.size());
        const std::string program = onMachine(command[0]);
        // One that cannot start is finished with the installer, so that the
        // next point finds its machine.
        EXPECT_TRUE(platform::fileInfo(program.c_str()).exists) << command[0];
        programrun::Outcome o =
            platform::fileInfo(program.c_str()).exists
                ? uninstallCommand(program, {command[1], command[2], "-gui=0", "-auto", "-quiet=0"})
                : uninstallRun(update.first, kit::log, kit::product, {"-gui=0", "-auto", "-quiet=0"});
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_NE(std::string::npos, o.out.find("The uninstall was successful.")) << o.out;
        Snapshot after = snapshot();
        EXPECT_FALSE(registered(after)) << after.at("(registry)");
        EXPECT_EQ("", joined(kit::unexpected(differences(update.before, after))));
    }
}

// The failed update killed at each point it passes: its uninstall of the
// earlier version, its own installation, its revert and the earlier
// version's return, and also where the last write of a file's content lies
// beside its place (the revert's of the earlier version's files among
// them). When its log is at its place the registered uninstall is run;
// when not, nothing names what the run left, and the user runs the update
// again (it fails again and reverts), then the registered uninstall when
// there is a log. Either way no registration is left and the machine is as
// before, but for what a killed installation leaves that no log knows of
// (folders it made, settings it changed before its log could record them)
// and the product's folder of an uninstall killed after its log went; no
// hidden file of an unfinished write is left anywhere (one in a folder
// that nothing wrote again kept that folder, and the uninstall failed ever
// after). Each point has a machine of its own, a copy of the installed
// one; four threads share the points out, as a point mostly waits for the
// programs it starts.
TEST_F(KitKill, AFailedUpdateKilledAnywhereLeavesNothingOnceUninstalled) {
    FailedUpdate update;
    ASSERT_NO_FATAL_FAILURE(traceFailedUpdate(&update, true));
    const std::string& first = update.first;
    const std::string& broken = update.broken;
    const Snapshot& before = update.before;
    const std::vector<std::string>& points = update.siblingPoints;
    auto at = [&](const std::string& name) {
        int k = int(std::find(points.begin(), points.end(), name) - points.begin()) + 1;
        EXPECT_LE(k, int(points.size())) << name << "\n" << joined(points);
        return k;
    };
    // The new version's installation, from the first line of its log until
    // the log is in place.
    int installing = 0;
    for (int k = 1; k <= int(points.size()) && !installing; ++k)
        if (points[k - 1].compare(0, 17, "action log line: ") == 0)
            installing = k;
    const int placed = at("action log placed");
    ASSERT_LT(at("uninstall: own file"), installing);
    ASSERT_LT(installing, placed);
    ASSERT_LT(placed, at("revert: action log back"));

    auto killAt = [&](int k) {
        SCOPED_TRACE("killed at point " + std::to_string(k) + " (" + points[k - 1] + ")");
        // A machine of its own, a copy of the installed one.
        const std::string top = root.file("point" + std::to_string(k));
        const std::string machine = top + "/root";
        const std::string temporary = top + "/tmp";
        ASSERT_EQ(0, platform::makeFolder(top.c_str()));
        ASSERT_EQ(0, platform::makeFolder(temporary.c_str()));
        ASSERT_EQ(0, testsupport::copyTree(root.file("installed"), machine));
        std::map<std::string, std::string> here = {{"ZELAN_SYSTEM_ROOT", machine}, {"TMPDIR", temporary}};
        std::map<std::string, std::string> killing = here;
        killing["ZELAN_FAULT_KILL_AT"] = std::to_string(k);
        killing["ZELAN_FAULT_SIBLINGS"] = "1";
        pid_t killed = programrun::spawn({broken, "-auto"}, environment(killing), -1, -1, -1);
        int status = 0;
        ASSERT_TRUE(programrun::waitFor(killed, 60, &status));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        const std::string log = machine + "/" + kit::folder + "install.log";
        bool logLeft = platform::fileInfo(log.c_str(), true).exists;
        bool folderLeft = !logLeft && platform::fileInfo((machine + "/" + kit::folder).c_str(), true).exists;
        if (!logLeft) {
            programrun::Outcome again = programrun::run({broken, "-auto"}, environment(here));
            EXPECT_EQ(1, again.exitCode) << again.out << again.err;
        }
        if (platform::fileInfo(log.c_str(), true).exists) {
            programrun::Outcome o = programrun::run(secondStageCommand(first, log, temporary), environment(here));
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        }

        Snapshot after = snapshotOf(machine);
        EXPECT_FALSE(registered(after)) << after.at("(registry)");
        bool unrecorded = k >= installing && k < placed;
        for (const std::string& change : kit::unexpected(differences(before, after))) {
            bool known = (unrecorded && ((change[0] == '+' && change.back() == '/') || change == "~ (environment)" ||
                                         change == "~ (registry)" || change == "~ (firewall)" ||
                                         change == "~ " + kit::ini || change == "~ " + kit::hosts)) ||
                         (folderLeft && change == "+ " + kit::folder);
            if (!known)
                ADD_FAILURE() << "unexpected: " << change;
        }
        EXPECT_EQ("", unfinishedWrites(machine));
        EXPECT_EQ(0, testsupport::removeTree(top));
    };
    std::vector<int> kills = killpoints::toKillAtWithSiblings(update.points, points);
    std::atomic<size_t> next{0};
    std::vector<std::thread> machines;
    for (int m = 0; m < 4; ++m)
        machines.emplace_back([&] {
            for (size_t i; (i = next++) < kills.size();)
                killAt(kills[i]);
        });
    for (std::thread& machine : machines)
        machine.join();
}

// The same update killed at each point where its revert removes the new
// version's own files, where the program that the earlier version's
// registration runs is gone then, and run again: it fails and is undone
// once more. Where it found the log still there, the registration stays,
// and the run says how to get out: the earlier version installed again and
// uninstalled leaves the machine as before. It said only "The installation
// was undone.", and the registration named a program that was not there.
TEST_F(KitKill, AFailedUpdateKilledAsItsRevertRemovesItsOwnFilesSaysHowToGetOut) {
    shipsProgram = true;
    FailedUpdate update;
    ASSERT_NO_FATAL_FAILURE(traceFailedUpdate(&update));
    const std::vector<std::string>& points = update.points;
    const int placed = int(std::find(points.begin(), points.end(), "action log placed") - points.begin()) + 1;
    ASSERT_LE(placed, int(points.size())) << joined(points);
    bool met = false;
    for (int k = placed; k <= int(points.size()); ++k) {
        if (points[k - 1] != "uninstall: own file")
            continue;
        SCOPED_TRACE("killed at point " + std::to_string(k));
        ASSERT_NO_FATAL_FAILURE(killUpdateAt(update, k));
        const std::vector<std::string> command = registeredCommand();
        if (command.empty() || platform::fileInfo(onMachine(command[0]).c_str()).exists)
            continue;
        met = true;
        programrun::Outcome o = programrun::run({update.broken, "-auto"}, environment());
        EXPECT_EQ(1, o.exitCode) << o.out << o.err;
        const std::string said = "WARNING: Zelan Kit stays registered, but the program its uninstall runs, " +
                                 command[0] + ", is gone: install the earlier version of Zelan Kit again, then "
                                 "uninstall it.\n";
        EXPECT_NE(std::string::npos, o.err.find("The installation was undone.\n")) << o.out << o.err;
        // Where the run again finds no log left, it removes the registration.
        if (registeredCommand().empty()) {
            EXPECT_EQ(std::string::npos, o.err.find("stays registered")) << o.out << o.err;
        } else {
            EXPECT_NE(std::string::npos, o.err.find(said)) << o.out << o.err;
            // The way out, as said.
            o = install(update.first);
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
            EXPECT_EQ(0, uninstall(update.first));
        }
        Snapshot after = snapshot();
        EXPECT_FALSE(registered(after)) << after.at("(registry)");
        EXPECT_EQ("", joined(kit::unexpected(differences(update.before, after))));
    }
    EXPECT_TRUE(met) << joined(points);
}
