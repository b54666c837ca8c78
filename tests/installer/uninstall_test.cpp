// A packed product installed, updated, uninstalled and killed part-way, as a
// user runs the real program: afterwards the system root is as it was, apart
// from what the installer keeps on purpose or has no way to restore, which
// each test names.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "installer/system/backupfile.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/systemroot.h"
#include "tests/installer/machine.h"
#include "tests/installer/programrun.h"
#include "tests/support/killpoints.h"
#include "tests/support/payloadfixture.h"

namespace {

const char* const product = "Zelan Trial";
const std::string folder = "drive_c/Program Files/Zelan Trial/";
const std::string shared = "drive_c/Program Files/Shared/shared.cfg";
const std::string sharedBefore = "the user's own settings\n";
// Kept by design: the deferred clean-up log lists what a later clean-up
// removes, and it lives in a folder that the installation makes for it.
const std::set<std::string> keptOnPurpose = {
    "drive_c/Program Files/Common Files/ZelanGroup/",
    "drive_c/Program Files/Common Files/ZelanGroup/zelan_installs_cleanup.log"};

// Version 2 names a file that its payload lacks, in the middle of its files:
// its installation fails part-way.
std::string description(int version, bool broken) {
    return machine::product("Zelan Trial", version, "Trial", R"(
  <Environment><Replace VarName="ZELAN_TRIAL_HOME">[INSTALLDIR]</Replace></Environment>
  <Firewall><Port Port="8080" Protocol="TCP">Zelan Trial</Port></Firewall>)",
                            std::string(R"(
  <FN Dest="[INSTALLDIR]">readme.txt</FN>)") +
                                (broken ? R"(<FN Dest="[INSTALLDIR]">missing.txt</FN>)" : "") + R"(
  <FN Dest="[INSTALLDIR]\bin\lib">bin/lib/core.txt</FN>
  <FN Dest="[INSTALLDIR]\bin">bin/empty.bak</FN>
  <FN Dest="[$ProgramFiles]\Shared" BackupExisting="1">shared.cfg</FN>)");
}

using machine::differences;
using programrun::withoutProgressLines;
using machine::joined;
using machine::Snapshot;

class Uninstall : public machine::Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        // A file of the user's that the product replaces and must give back.
        payloadtest::writeText(root.root() + "/" + shared, sharedBefore);
    }

    std::string installed(const std::string& name) const { return root.root() + "/" + folder + name; }

    // The packed product of that version; xml, when given, is its description.
    std::string pack(int version, bool broken = false, std::string xml = "") {
        std::string files = root.file("v" + std::to_string(version) + (broken ? "b" : ""));
        std::string v = "version " + std::to_string(version) + "\n";
        for (const char* f : {"", "/bin", "/bin/lib"})
            EXPECT_EQ(0, platform::makeFolder((files + f).c_str()));
        payloadtest::writeText(files + "/readme.txt", "Zelan Trial " + v);
        payloadtest::writeText(files + "/bin/lib/core.txt", "core " + v);
        payloadtest::writeText(files + "/shared.cfg", "shared settings " + v);
        // A file of the product that is itself a backup archive (an empty
        // one): it is never archived inside another, but copied aside.
        payloadtest::writeText(files + "/bin/empty.bak", std::string(backupFileHeader, backupHeaderSize) +
                                                              std::string("\x01\x00\x00", 3));
        return Machine::pack(files, xml.empty() ? description(version, broken) : xml);
    }

    int uninstall(const std::string& setup) {
        return Machine::uninstall(setup, "C:\\Program Files\\Zelan Trial\\install.log", product);
    }
};

// Replaces the first occurrence of from in text, which must hold it.
void replaceOnce(std::string* text, const std::string& from, const std::string& to) {
    size_t at = text->find(from);
    ASSERT_NE(std::string::npos, at) << from;
    text->replace(at, from.size(), to);
}

// Without kept-on-purpose entries.
std::vector<std::string> unexpected(const std::vector<std::string>& changes) {
    std::vector<std::string> out;
    for (const std::string& change : changes)
        if (!keptOnPurpose.count(change.substr(2)))
            out.push_back(change);
    return out;
}

}  // namespace

// Install, then uninstall with the same program: every file, folder,
// registry value, variable and firewall rule the installation made is gone,
// and the file it replaced is the user's again.
TEST_F(Uninstall, ARoundTripLeavesTheRootAsBefore) {
    std::string setup = pack(1);
    Snapshot before = snapshot();
    programrun::Outcome o = install(setup);
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ("Automatic installation was successful!\n", withoutProgressLines(o.out));
    EXPECT_EQ("shared settings version 1\n", read(root.root() + "/" + shared));
    // What the installation changed, so that the comparison below means
    // something.
    std::vector<std::string> changes = unexpected(differences(before, snapshot()));
    for (const char* wanted : {"+ drive_c/Program Files/Zelan Trial/bin/lib/core.txt", "~ (registry)",
                               "~ (environment)", "~ (firewall)", "~ drive_c/Program Files/Shared/shared.cfg"})
        EXPECT_NE(changes.end(), std::find(changes.begin(), changes.end(), wanted)) << wanted << "\n" << joined(changes);
    // The log and the backup are the owner's alone.
    for (const char* name : {"install.log", "install.bak"}) {
        struct stat st;
        ASSERT_EQ(0, stat(installed(name).c_str(), &st)) << name;
        EXPECT_EQ(0600u, st.st_mode & 07777u) << name;
    }

    EXPECT_EQ(0, uninstall(setup));
    EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
}

// The usual way a product keeps the program its uninstall entry names: it
// copies its own setup program, which lies wherever the user put it, into
// its folder. Reading it changes nothing of the host. The registered
// command then runs with that copy, which kept the program's right to run,
// and leaves the machine as it was.
TEST_F(Uninstall, AProductThatCopiesItsSetupProgramUninstallsWithTheCopy) {
    std::string xml = description(1, false);
    auto replace = [&xml](const std::string& from, const std::string& to) { replaceOnce(&xml, from, to); };
    replace("<UninstallCmd>[INSTALLDIR]\\uninstall.exe</UninstallCmd>",
            "<UninstallCmd>[INSTALLDIR]\\bin\\setup.exe</UninstallCmd>");
    replace("</Registry></AdditionalInstall>",
            "</Registry><CopyFile Dest=\"[INSTALLDIR]\\bin\\setup.exe\">"
            "[INSTALLER_DIR][INSTALLER_FILE_NAME]</CopyFile></AdditionalInstall>");
    replace("</UninstallWildcards>", "<File Dest=\"[INSTALLDIR]\\bin\">setup.exe</File></UninstallWildcards>");
    std::string setup = pack(1, false, xml);

    Snapshot before = snapshot();
    programrun::Outcome o = install(setup);
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ("Automatic installation was successful!\n", withoutProgressLines(o.out));
    const std::string copy = installed("bin/setup.exe");
    EXPECT_TRUE(read(setup) == read(copy)) << "the copy differs from " << setup;
    struct stat st;
    ASSERT_EQ(0, stat(copy.c_str(), &st));
    EXPECT_EQ(0111u, st.st_mode & 0111u);

    namespace reg = platform::reg;
    reg::Key entry;
    reg::Value value;
    ASSERT_EQ(0, reg::openKey(reg::rootKey(reg::Hive::LocalMachine),
                              "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zelan Trial",
                              reg::View::Native, &entry));
    ASSERT_EQ(0, reg::getValue(entry, "UninstallString", &value));
    std::vector<std::string> words = platform::splitCommandLine(value.data.substr(0, value.data.find('\0')).c_str());
    const std::string log = "C:\\Program Files\\Zelan Trial\\install.log";
    ASSERT_EQ((std::vector<std::string>{"C:\\Program Files\\Zelan Trial\\bin\\setup.exe", "-uninstall=" + log,
                                        "-uninstallApp=Zelan Trial"}),
              words);
    ASSERT_EQ(copy, platform::nativePath(words[0].c_str()));

    EXPECT_EQ(0, Machine::uninstall(copy, log, product));
    EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
}

// Version 2 fails part-way: it uninstalls version 1, installs what it can,
// then the revert undoes it and brings version 1's files back, byte for
// byte. The run says it failed. Version 1 can still be uninstalled.
TEST_F(Uninstall, AFailedUpdateRevertsToTheEarlierVersion) {
    std::string first = pack(1);
    std::string broken = pack(2, true);
    Snapshot empty = snapshot();
    ASSERT_EQ(0, install(first).exitCode);
    Snapshot earlier = snapshot();

    programrun::Outcome o = install(broken);
    EXPECT_NE(0, o.exitCode) << o.out;
    EXPECT_EQ("The automatic installer has encountered an ERROR!\n", withoutProgressLines(o.out));
    // The files, the log and the backup of version 1, as they were. The
    // uninstall of version 1 removed its registry value, variable and
    // firewall rule, which its saved files do not hold: nothing brings those
    // back.
    Snapshot reverted = snapshot();
    EXPECT_EQ("~ (environment)\n~ (firewall)\n~ (registry)\n", joined(differences(earlier, reverted)));
    EXPECT_EQ(empty.at("(environment)"), reverted.at("(environment)"));
    EXPECT_EQ(empty.at("(firewall)"), reverted.at("(firewall)"));
    // Still registered as version 1, with version 1's registry value gone.
    EXPECT_NE(std::string::npos, reverted.at("(registry)").find("\"DisplayVersion\"=REG_SZ \"1.0.0\""));
    EXPECT_EQ(std::string::npos, reverted.at("(registry)").find("Zelan\\Trial]"));
    EXPECT_EQ("shared settings version 1\n", read(root.root() + "/" + shared));
    // No temporary file of the run stays behind.
    std::vector<std::string> names;
    platform::listFolder(tmp().c_str(), &names);
    EXPECT_TRUE(names.empty()) << joined(names);

    EXPECT_EQ(0, uninstall(first));
    EXPECT_EQ("", joined(unexpected(differences(empty, snapshot()))));
}

// The action log and the backup go into folders that no file set makes:
// the run makes them, an update goes over them, and the registered
// uninstall removes them with the rest. A file at such a folder's name
// stops the run before it changes anything.
TEST_F(Uninstall, TheLogAndTheBackupGetTheFoldersTheyNeed) {
    const std::string home = "C:\\Program Files\\Zelan Trial";
    const struct {
        std::string log;
        std::string backup;
    } cases[] = {
        {home + "\\logs\\install.log", home + "\\logs\\install.bak"},
        {"C:\\ProgramData\\Zelan Trial\\install.log", "C:\\ProgramData\\Zelan Trial\\install.bak"},
        {"C:\\Logs\\install.log", home + "\\install.bak"},
        {home + "\\a\\b\\install.log", "C:\\Logs\\Trial\\install.bak"},
    };
    // The packed folders of both versions, packed again with each place.
    std::string files[] = {pack(1), pack(2)};
    for (std::string& folder : files)
        folder.erase(folder.size() - std::string(".setup").size());
    auto placedAt = [&](int version, const std::string& log, const std::string& backup) {
        std::string xml = description(version, false);
        replaceOnce(&xml, "<InstallLogFile>[INSTALLDIR]\\install.log<", "<InstallLogFile>" + log + "<");
        replaceOnce(&xml, "<InstallBackupFile>[INSTALLDIR]\\install.bak<", "<InstallBackupFile>" + backup + "<");
        return Machine::pack(files[version - 1], xml);
    };
    auto native = [&](std::string path) {
        std::replace(path.begin(), path.end(), '\\', '/');
        return root.root() + "/drive_c" + path.substr(2);
    };
    Snapshot before = snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log + " and " + c.backup);
        for (int version : {1, 2}) {
            programrun::Outcome o = install(placedAt(version, c.log, c.backup));
            ASSERT_EQ(0, o.exitCode) << o.out << o.err;
            EXPECT_EQ("Automatic installation was successful!\n", withoutProgressLines(o.out));
            EXPECT_TRUE(platform::fileInfo(native(c.log).c_str()).exists);
            EXPECT_TRUE(platform::fileInfo(native(c.backup).c_str()).exists);
            EXPECT_EQ("shared settings version " + std::to_string(version) + "\n", read(root.root() + "/" + shared));
        }
        EXPECT_EQ(0, Machine::uninstall(files[1] + ".setup", c.log, product));
        EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
    }

    payloadtest::writeText(native("C:\\Logs"), "in the way\n");
    before = snapshot();
    programrun::Outcome o = install(placedAt(1, "C:\\Logs\\install.log", home + "\\install.bak"));
    EXPECT_EQ(1, o.exitCode);
    EXPECT_NE(std::string::npos, (o.out + o.err).find("ERROR: The folder C:\\Logs\\ of the action log "
                                                        "C:\\Logs\\install.log cannot be made: " +
                                                        platform::errorMessage(platform::errNotFolder)))
        << o.out << o.err;
    EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
    EXPECT_EQ(sharedBefore, read(root.root() + "/" + shared));
    std::vector<std::string> names;
    platform::listFolder(tmp().c_str(), &names);
    EXPECT_TRUE(names.empty()) << joined(names);
}

// A run killed once it made the folders of its log and its backup, before
// its log was in place, recorded them only in its temporary log. The run
// after it finds them as made by that run and records them, and its
// uninstall removes them with the rest.
TEST_F(Uninstall, TheFoldersMadeForALogThatAKilledRunNeverPlacedGoWithTheNextRunsUninstall) {
    const std::string home = "C:\\Program Files\\Zelan Trial";
    const struct {
        std::string log;
        std::string backup;
        int folders;  // the folder records of the two, the first in the log
    } cases[] = {
        {home + "\\logs\\install.log", home + "\\logs\\install.bak", 1},
        {"C:\\Logs\\Trial\\install.log", home + "\\install.bak", 2},
        {"C:\\ProgramData\\Zelan Trial\\install.log", "C:\\ProgramData\\Zelan Trial\\install.bak", 1},
    };
    std::string files = pack(1);
    files.erase(files.size() - std::string(".setup").size());
    keep("pristine");
    Snapshot before = snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log + " and " + c.backup);
        back("pristine");
        std::string xml = description(1, false);
        replaceOnce(&xml, "<InstallLogFile>[INSTALLDIR]\\install.log<", "<InstallLogFile>" + c.log + "<");
        replaceOnce(&xml, "<InstallBackupFile>[INSTALLDIR]\\install.bak<", "<InstallBackupFile>" + c.backup + "<");
        const std::string setup = Machine::pack(files, xml);
        const std::string trace = root.file("trace.txt");
        platform::removeFile(trace.c_str());
        ASSERT_EQ(0, programrun::run({setup, "-auto"}, environment({{"ZELAN_FAULT_TRACE", trace}})).exitCode);
        const std::vector<std::string> points = killpoints::names(read(trace));
        ASSERT_EQ(0, Machine::uninstall(setup, c.log, product));
        ASSERT_EQ("", joined(unexpected(differences(before, snapshot()))));
        // Killed at the last of those records.
        size_t point = 0;
        for (int seen = 0; seen < c.folders && point < points.size();) {
            if (points[point++] == "action log line: DIR")
                ++seen;
        }
        ASSERT_LT(point, points.size()) << joined(points);

        pid_t killed = programrun::spawn({setup, "-auto"},
                                         environment({{"ZELAN_FAULT_KILL_AT", std::to_string(point)}}), -1, -1, -1);
        int status = 0;
        ASSERT_TRUE(programrun::waitFor(killed, 60, &status));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_NE("", joined(unexpected(differences(before, snapshot()))));
        programrun::Outcome again = install(setup);
        ASSERT_EQ(0, again.exitCode) << again.out << again.err;
        ASSERT_EQ(0, Machine::uninstall(setup, c.log, product));
        EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
    }
    // Killed as before, with its log in a folder of its own in C:\Logs; the
    // user then removes C:\Logs and the product's folder and makes a
    // C:\Logs\Sub of their own at once, which the file system gives the
    // freed numbers of those folders. The next run takes it for the user's,
    // and its uninstall leaves both folders.
    back("pristine");
    std::string xml = description(1, false);
    replaceOnce(&xml, "<InstallLogFile>[INSTALLDIR]\\install.log<", "<InstallLogFile>C:\\Logs\\Sub\\install.log<");
    const std::string setup = Machine::pack(files, xml);
    const std::string trace = root.file("trace.txt");
    platform::removeFile(trace.c_str());
    ASSERT_EQ(0, programrun::run({setup, "-auto"}, environment({{"ZELAN_FAULT_TRACE", trace}})).exitCode);
    ASSERT_EQ(0, Machine::uninstall(setup, "C:\\Logs\\Sub\\install.log", product));
    const std::vector<std::string> points = killpoints::names(read(trace));
    const auto last = std::find(points.rbegin(), points.rend(), "action log line: DIR");
    ASSERT_NE(points.rend(), last) << joined(points);
    const int point = int(points.rend() - last);
    pid_t killed = programrun::spawn({setup, "-auto"}, environment({{"ZELAN_FAULT_KILL_AT", std::to_string(point)}}),
                                     -1, -1, -1);
    int status = 0;
    ASSERT_TRUE(programrun::waitFor(killed, 60, &status));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const std::string logs = at("drive_c/Logs"), sub = logs + "/Sub";
    ASSERT_TRUE(platform::fileInfo(sub.c_str()).exists);
    payloadtest::run("rm -rf '" + logs + "' '" + at(folder) + "'");
    ASSERT_EQ(0, platform::makeFolder(logs.c_str()));
    ASSERT_EQ(0, platform::makeFolder(sub.c_str()));
    programrun::Outcome again = install(setup);
    ASSERT_EQ(0, again.exitCode) << again.out << again.err;
    ASSERT_EQ(0, Machine::uninstall(setup, "C:\\Logs\\Sub\\install.log", product));
    EXPECT_TRUE(platform::fileInfo(sub.c_str()).exists);
    EXPECT_TRUE(platform::fileInfo(logs.c_str()).exists);
    // Killed at each point from the first folder made to the last one's
    // record:
    // once noted, a folder goes with the next run's uninstall; one made and
    // killed before its note was in place stays, with the folders above it,
    // as what a killed run made does; nothing else stays.
    back("pristine");
    platform::removeFile(trace.c_str());
    ASSERT_EQ(0, programrun::run({setup, "-auto"}, environment({{"ZELAN_FAULT_TRACE", trace}, {"ZELAN_FAULT_PLATFORM", "1"}}))
                     .exitCode);
    ASSERT_EQ(0, Machine::uninstall(setup, "C:\\Logs\\Sub\\install.log", product));
    const std::vector<std::string> all = killpoints::names(read(trace));
    const size_t first = size_t(std::find(all.begin(), all.end(), "action log line: VAR") - all.begin());
    // Up to the first of the product's files.
    const size_t end = size_t(std::find_if(all.begin(), all.end(), [](const std::string& name) {
                                  return name.rfind("file written beside its place: C:", 0) == 0;
                              }) - all.begin());
    ASSERT_LT(first, end) << joined(all);
    const std::set<std::string> mayStay = {"+ drive_c/Logs/", "+ drive_c/Logs/Sub/", "+ " + folder,
                                           "+ " + folder + "bin/", "+ " + folder + "bin/lib/"};
    for (size_t k = first + 1; k <= end; ++k) {
        SCOPED_TRACE(std::to_string(k) + " " + all[k - 1]);
        back("pristine");
        killed = programrun::spawn({setup, "-auto"},
                                   environment({{"ZELAN_FAULT_KILL_AT", std::to_string(k)}, {"ZELAN_FAULT_PLATFORM", "1"}}),
                                   -1, -1, -1);
        ASSERT_TRUE(programrun::waitFor(killed, 60, &status));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        programrun::Outcome rerun = install(setup);
        ASSERT_EQ(0, rerun.exitCode) << rerun.out << rerun.err;
        // The product's folder taken for the user's, the uninstall passes
        // over what it would have removed there, and says so.
        const bool noted = all[k - 1].find(".note") == std::string::npos;
        programrun::Outcome removed = uninstallRun(setup, "C:\\Logs\\Sub\\install.log", product);
        EXPECT_TRUE(!noted || removed.exitCode == 0) << removed.out << removed.err;
        const std::vector<std::string> left = unexpected(differences(before, snapshot()));
        for (const std::string& line : left)
            EXPECT_EQ(1u, mayStay.count(line)) << line;
        if (noted) {
            EXPECT_EQ("", joined(left));
        }
    }
}

// Two products whose logs go into folders of their own in one folder that
// the first one's run made: the second records it too, as made by an
// installation, and it goes with whichever uninstall comes last. A folder
// that stood before either run, even one made to hold nothing but their
// logs' folders, stays.
TEST_F(Uninstall, AFolderOfLogsThatAnInstallationMadeGoesWithTheLastUninstallThatNeedsIt) {
    std::string files = pack(1);
    files.erase(files.size() - std::string(".setup").size());
    std::string trial = description(1, false);
    replaceOnce(&trial, "<InstallLogFile>[INSTALLDIR]\\install.log<", "<InstallLogFile>C:\\Logs\\Trial\\install.log<");
    const std::string trialSetup = Machine::pack(files, trial);
    const std::string other = root.file("other");
    ASSERT_EQ(0, platform::makeFolder(other.c_str()));
    payloadtest::writeText(other + "/other.txt", "the other product\n");
    std::string otherXml = machine::product("Zelan Other", 1, "Other", "", R"(<FN Dest="[INSTALLDIR]">other.txt</FN>)");
    replaceOnce(&otherXml, "<InstallLogFile>[INSTALLDIR]\\install.log<", "<InstallLogFile>C:\\Logs\\Other\\install.log<");
    // Its registry value under a key of its own: a parent key that both
    // share has a test of its own (below).
    replaceOnce(&otherXml, "Path=\"Software\\Zelan\\Other\"", "Path=\"Software\\Zelan Other\"");
    const std::string otherSetup = Machine::pack(other, otherXml);
    const std::string logs = at("drive_c/Logs");

    const struct {
        const char* what;
        bool standsBefore;
        bool otherFirst;  // uninstalled first
    } cases[] = {
        {"uninstalled in the order of their installation", false, false},
        {"uninstalled in the reverse order", false, true},
        {"a folder of logs that stood before", true, false},
    };
    keep("pristine");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        back("pristine");
        if (c.standsBefore) {
            ASSERT_EQ(0, platform::makeFolder(logs.c_str()));
        }
        Snapshot before = snapshot();
        for (const std::string& setup : {trialSetup, otherSetup}) {
            programrun::Outcome o = install(setup);
            ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        }
        const std::vector<std::pair<std::string, std::string>> uninstalls = {
            {trialSetup, "Zelan Trial"}, {otherSetup, "Zelan Other"}};
        for (size_t i = 0; i < 2; ++i) {
            const auto& u = uninstalls[c.otherFirst ? 1 - i : i];
            const std::string log = "C:\\Logs\\" + u.second.substr(6) + "\\install.log";
            programrun::Outcome o = uninstallRun(u.first, log, u.second);
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        }
        EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
        EXPECT_EQ(c.standsBefore, platform::fileInfo(logs.c_str()).exists);
    }
}

// A second product whose action log and backup lie in the first product's
// folder, which the first one's installation made: the folder goes with
// whichever uninstall comes last, and only the first product's uninstall
// tells of it when a file of the user's keeps it; the second one's says
// nothing of a folder that its run did not make.
TEST_F(Uninstall, ASecondProductsUninstallSaysNothingOfTheFirstProductsFolderItsLogLiesIn) {
    const std::string trialSetup = pack(1);
    const std::string other = root.file("other");
    ASSERT_EQ(0, platform::makeFolder(other.c_str()));
    payloadtest::writeText(other + "/other.txt", "the other product\n");
    std::string otherXml = machine::product("Zelan Other", 1, "Other", "", R"(<FN Dest="[INSTALLDIR]">other.txt</FN>)");
    const std::string trialFolder = "C:\\Program Files\\Zelan Trial";
    replaceOnce(&otherXml, "<InstallLogFile>[INSTALLDIR]\\install.log<", "<InstallLogFile>" + trialFolder + "\\other.log<");
    replaceOnce(&otherXml, "<InstallBackupFile>[INSTALLDIR]\\install.bak<",
                "<InstallBackupFile>" + trialFolder + "\\other.bak<");
    replaceOnce(&otherXml, "<File Dest=\"[INSTALLDIR]\">install.log</File><File Dest=\"[INSTALLDIR]\">install.bak</File>",
                "<File Dest=\"" + trialFolder + "\">other.log</File><File Dest=\"" + trialFolder + "\">other.bak</File>");
    replaceOnce(&otherXml, "Path=\"Software\\Zelan\\Other\"", "Path=\"Software\\Zelan Other\"");
    const std::string otherSetup = Machine::pack(other, otherXml);
    const std::string usersFile = folder + "mynotes.txt";
    const std::string trialKept = "WARNING: Zelan Trial is uninstalled, but " + trialFolder +
                                  " is kept: it holds what the installation did not put there\n";

    const struct {
        const char* what;
        bool otherFirst;  // uninstalled first
        bool usersFile;   // a file of the user's in the first product's folder
    } cases[] = {
        {"uninstalled in the order of their installation", false, false},
        {"uninstalled in the reverse order", true, false},
        {"a file of the user's, in the order of their installation", false, true},
        {"a file of the user's, in the reverse order", true, true},
    };
    keep("pristine");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        back("pristine");
        Snapshot before = snapshot();
        for (const std::string& setup : {trialSetup, otherSetup}) {
            programrun::Outcome o = install(setup);
            ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        }
        ASSERT_TRUE(platform::fileInfo(installed("other.log").c_str()).exists);
        if (c.usersFile)
            payloadtest::writeText(at(usersFile), "the user's notes\n");
        for (bool otherNow : {c.otherFirst, !c.otherFirst}) {
            // Not quiet: not even its lines of work name the folder as kept.
            programrun::Outcome o =
                otherNow ? uninstallRun(otherSetup, trialFolder + "\\other.log", "Zelan Other",
                                        {"-gui=0", "-auto", "-quiet=0"})
                         : uninstallRun(trialSetup, trialFolder + "\\install.log", product);
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
            EXPECT_EQ(otherNow || !c.usersFile ? "" : trialKept, o.err) << (otherNow ? "Zelan Other" : product);
            if (otherNow) {
                EXPECT_NE(std::string::npos, o.out.find("Delete " + trialFolder + "\\other.log\n")) << o.out;
                EXPECT_EQ(std::string::npos, o.out.find("Keep " + trialFolder)) << o.out;
            }
        }
        std::vector<std::string> left;
        if (c.usersFile)
            left = {"+ " + folder, "+ " + usersFile};
        EXPECT_EQ(joined(left), joined(unexpected(differences(before, snapshot()))));
    }
}

// Two products whose registry values lie in keys of their own below one key
// that the first one's installation made (Software\Zelan): the second
// records it too, as its own, while it holds nothing but their keys, and it
// goes with whichever uninstall comes last, also after the second was
// updated. A key that stood before either run, or one that holds a value
// of the user's when the second comes or put there later, stays.
TEST_F(Uninstall, AKeyOfTwoProductsThatAnInstallationMadeGoesWithTheLastUninstall) {
    const std::string trialSetup = pack(1);
    auto other = [&](int version) {
        const std::string files = root.file("other" + std::to_string(version));
        EXPECT_EQ(0, platform::makeFolder(files.c_str()));
        payloadtest::writeText(files + "/other.txt", "the other product\n");
        return Machine::pack(files, machine::product("Zelan Other", version, "Other", "",
                                                     R"(<FN Dest="[INSTALLDIR]">other.txt</FN>)"));
    };
    const std::string otherSetup = other(1);
    const std::string otherUpdate = other(2);
    namespace reg = platform::reg;
    const reg::Key machineKey = reg::rootKey(reg::Hive::LocalMachine);
    auto zelan = [&](reg::Key* key) { return reg::openKey(machineKey, "Software\\Zelan", reg::View::Native, key); };

    enum Before { Nothing, EmptyKey, UsersValue, UsersValueLater };
    const struct {
        const char* what;
        Before before;  // Software\Zelan before the second's installation
        bool otherFirst;  // uninstalled first
        bool otherUpdated;
    } cases[] = {
        {"uninstalled in the order of their installation", Nothing, false, false},
        {"uninstalled in the reverse order", Nothing, true, false},
        {"the second updated, then uninstalled last", Nothing, false, true},
        {"a key that stood before", EmptyKey, false, false},
        {"a value of the user's in the key", UsersValue, false, false},
        {"a value of the user's put in the key after both came", UsersValueLater, false, false},
        {"a value of the user's put in the key after both came, uninstalled in the reverse order", UsersValueLater,
         true, false},
    };
    keep("pristine");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        back("pristine");
        reg::Key key;
        if (c.before == EmptyKey) {
            ASSERT_EQ(0, reg::createKey(machineKey, "Software\\Zelan", reg::View::Native, &key));
        }
        Snapshot before = snapshot();
        ASSERT_EQ(0, install(trialSetup).exitCode);
        if (c.before == UsersValue) {
            ASSERT_EQ(0, zelan(&key));
            ASSERT_EQ(0, reg::setString(key, "Colour", "blue"));
        }
        for (const std::string& setup :
             c.otherUpdated ? std::vector<std::string>{otherSetup, otherUpdate} : std::vector<std::string>{otherSetup}) {
            programrun::Outcome o = install(setup);
            ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        }
        if (c.before == UsersValueLater) {
            ASSERT_EQ(0, zelan(&key));
            ASSERT_EQ(0, reg::setString(key, "Colour", "blue"));
        }
        const std::vector<std::pair<std::string, std::string>> uninstalls = {
            {trialSetup, "Zelan Trial"}, {c.otherUpdated ? otherUpdate : otherSetup, "Zelan Other"}};
        for (size_t i = 0; i < 2; ++i) {
            const auto& u = uninstalls[c.otherFirst ? 1 - i : i];
            const std::string log = "C:\\Program Files\\" + u.second + "\\install.log";
            programrun::Outcome o = uninstallRun(u.first, log, u.second);
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        }
        if (c.before == UsersValue || c.before == UsersValueLater) {
            // Of the products' changes nothing is left; the user's value
            // keeps the key it is in.
            EXPECT_EQ("~ (registry)\n", joined(unexpected(differences(before, snapshot()))));
            ASSERT_EQ(0, zelan(&key));
            std::vector<reg::Value> values;
            std::vector<std::string> keys;
            ASSERT_EQ(0, reg::listValues(key, &values));
            ASSERT_EQ(0, reg::listSubKeys(key, &keys));
            ASSERT_EQ(1u, values.size());
            EXPECT_EQ("Colour", values[0].name);
            EXPECT_EQ(std::vector<std::string>{}, keys);
        } else {
            EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
        }
        EXPECT_EQ(c.before != Nothing, zelan(&key) == 0);
    }
}

// Two products of one maker that write their values into one key, which
// the first one's installation made, or the second into a key of its own
// inside it: the uninstall of either keeps the key while the other's value
// or key is in it, and says so, and the last one removes it with the key
// above it that the first made. A log of the second written before it
// recorded the key as its own too leaves the key, empty, once both are
// gone.
TEST_F(Uninstall, AKeyThatTwoProductsWriteValuesInStaysForTheOneStillInstalled) {
    namespace reg = platform::reg;
    auto packed = [&](const std::string& name, const std::string& value, const std::string& key) {
        const std::string files = root.file(value);
        EXPECT_EQ(0, platform::makeFolder(files.c_str()));
        payloadtest::writeText(files + "/" + value + ".txt", name + "\n");
        std::string xml = machine::product(name, 1, "Shared", "", "<FN Dest=\"[INSTALLDIR]\">" + value + ".txt</FN>");
        replaceOnce(&xml, "Value=\"Version\"", "Value=\"" + value + "\"");
        replaceOnce(&xml, "Path=\"Software\\Zelan\\Shared\"", "Path=\"Software\\Zelan\\" + key + "\"");
        return Machine::pack(files, xml);
    };
    const struct Product {
        std::string name, value, setup;
    } first{"Zelan Trial", "TrialVersion", packed("Zelan Trial", "TrialVersion", "Shared")},
        second{"Zelan Other", "OtherVersion", packed("Zelan Other", "OtherVersion", "Shared")},
        inside{"Zelan Other", "InsideVersion", packed("Zelan Other", "InsideVersion", "Shared\\Other")};
    const reg::Key machineKey = reg::rootKey(reg::Hive::LocalMachine);
    auto values = [&] {
        reg::Key key;
        std::vector<reg::Value> found;
        std::vector<std::string> names;
        if (reg::openKey(machineKey, "Software\\Zelan\\Shared", reg::View::Native, &key) != 0)
            return std::string("(no key)");
        EXPECT_EQ(0, reg::listValues(key, &found));
        for (const reg::Value& v : found)
            names.push_back(v.name);
        return joined(names);
    };
    const std::string kept = "Keep the registry key HKEY_LOCAL_MACHINE\\Software\\Zelan\\Shared: it is not empty\n";
    const struct {
        const char* what;
        bool secondFirst;  // uninstalled first
        bool olderLog;     // the second's log without the key recorded as its own too
        bool secondInside;  // the second's value in a key of its own inside the first's
    } cases[] = {
        {"uninstalled in the order of their installation", false, false, false},
        {"uninstalled in the reverse order", true, false, false},
        {"the second's log written before keys were shared", false, true, false},
        {"the second's key inside the first's, in the order of their installation", false, false, true},
        {"the second's key inside the first's, in the reverse order", true, false, true},
    };
    keep("pristine");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        back("pristine");
        const Snapshot before = snapshot();
        const Product& other = c.secondInside ? inside : second;
        for (const Product* p : {&first, &other}) {
            programrun::Outcome o = install(p->setup);
            ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        }
        EXPECT_EQ(c.secondInside ? "TrialVersion\n" : "OtherVersion\nTrialVersion\n", values());
        const std::string secondLog = root.root() + "/drive_c/Program Files/Zelan Other/install.log";
        // The first made Software\Zelan and its key: they are the second's too.
        const std::string shared = c.secondInside
                                       ? "REGKEY\t3\tHKEY_LOCAL_MACHINE\tSoftware\\Zelan\\Shared\\Other\r\n"
                                       : "REGKEY\t2\tHKEY_LOCAL_MACHINE\tSoftware\\Zelan\\Shared\r\n";
        std::string text = read(secondLog);
        ASSERT_NE(std::string::npos, text.find(shared)) << text;
        if (c.olderLog) {
            text.erase(text.find(shared), shared.size());
            payloadtest::writeText(secondLog, text);
        }
        const Product* order[2] = {c.secondFirst ? &other : &first, c.secondFirst ? &first : &other};
        for (int i = 0; i < 2; ++i) {
            const Product& p = *order[i];
            programrun::Outcome o = uninstallRun(p.setup, "C:\\Program Files\\" + p.name + "\\install.log", p.name,
                                                 {"-gui=0", "-auto", "-quiet=0"});
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
            EXPECT_NE(std::string::npos, o.out.find("Automatic uninstallation was successful!")) << o.out;
            EXPECT_EQ(i == 0, programrun::occurrences(o.out, kept) == 1) << p.name << ":\n" << o.out;
            // Left with the first's key: the value the other wrote in it, or
            // (the key inside it being the other's) none.
            const std::string held = order[1] == &first  ? first.value + "\n"
                                     : c.secondInside     ? std::string()
                                                          : other.value + "\n";
            EXPECT_EQ(i == 0 ? held : c.olderLog ? std::string() : "(no key)", values());
        }
        const std::string left = c.olderLog ? "~ (registry)\n" : "";
        EXPECT_EQ(left, joined(unexpected(differences(before, snapshot()))));
    }
}

// A key that another product of the maker made for its own sake, empty, is
// left to it: a product that writes its value into it, or makes a key of
// its own inside it, does not take it for its own too, and its uninstall
// leaves the key to the product still installed, whose uninstall removes it.
TEST_F(Uninstall, AnEmptyKeyAnotherProductMadeForItsOwnSakeIsLeftToIt) {
    namespace reg = platform::reg;
    auto packed = [&](const std::string& name, const std::string& key, bool keyOnly) {
        const std::string files = root.file(name + key.substr(key.size() - 2));
        EXPECT_EQ(0, platform::makeFolder(files.c_str()));
        payloadtest::writeText(files + "/own.txt", name + "\n");
        std::string xml = machine::product(name, 1, key, "", "<FN Dest=\"[INSTALLDIR]\">own.txt</FN>");
        if (keyOnly) {
            const size_t from = xml.find("<AddValue");
            const std::string end = "</AddValue>";
            xml.replace(from, xml.find(end) + end.size() - from,
                        "<AddKey Place=\"HKEY_LOCAL_MACHINE\" Path=\"Software\\Zelan\\" + key + "\"/>");
        }
        return Machine::pack(files, xml);
    };
    const std::string trial = packed("Zelan Trial", "Shared", true);
    keep("pristine");
    for (const std::string key : {"Shared", "Shared\\Other"}) {
        SCOPED_TRACE("the other's value in Software\\Zelan\\" + key);
        back("pristine");
        const Snapshot before = snapshot();
        const std::string other = packed("Zelan Other", key, false);
        for (const std::string& setup : {trial, other}) {
            programrun::Outcome o = install(setup);
            ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        }
        const std::string log = read(root.root() + "/drive_c/Program Files/Zelan Other/install.log");
        EXPECT_EQ(std::string::npos, log.find("REGKEY\t1\tHKEY_LOCAL_MACHINE\tSoftware\\Zelan\\Shared\r\n")) << log;
        EXPECT_EQ(std::string::npos, log.find("REGKEY\t2\t")) << log;
        reg::Key shared;
        for (const std::string name : {"Zelan Other", "Zelan Trial"}) {
            programrun::Outcome o = uninstallRun(name == "Zelan Trial" ? trial : other,
                                                 "C:\\Program Files\\" + name + "\\install.log", name,
                                                 {"-gui=0", "-auto", "-quiet=0"});
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
            EXPECT_NE(std::string::npos, o.out.find("Automatic uninstallation was successful!")) << o.out;
            EXPECT_EQ(name == "Zelan Other", reg::openKey(reg::rootKey(reg::Hive::LocalMachine),
                                                          "Software\\Zelan\\Shared", reg::View::Native,
                                                          &shared) == 0)
                << name;
        }
        EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
    }
}

// The log cannot be placed once the run has changed the machine: a program
// the installation runs puts a file at its folder's name. The run fails and
// is undone as any failed one is, and the user's file that it replaced
// comes back, also when a page after the files wrote it again.
TEST_F(Uninstall, ARunWhoseLogCannotBePlacedIsUndoneAndKeepsTheUsersFile) {
    const std::string logs = folder + "logs";
    const std::string swap = root.file("swap.sh");
    payloadtest::writeText(swap, "rm -rf '" + at(logs) + "' && echo in the way > '" + at(logs) + "'\n");
    std::string files = pack(1);
    files.erase(files.size() - std::string(".setup").size());
    for (bool writtenAgain : {false, true}) {
        SCOPED_TRACE(writtenAgain ? "written again on a later page" : "not written again");
        std::string xml = description(1, false);
        replaceOnce(&xml, "<InstallLogFile>[INSTALLDIR]\\install.log<", "<InstallLogFile>[INSTALLDIR]\\logs\\install.log<");
        replaceOnce(&xml, "</Registry></AdditionalInstall>",
                    "</Registry><RunProgram Wait=\"1\" Arguments=\"" + swap + "\">/bin/sh</RunProgram></AdditionalInstall>");
        if (writtenAgain) {
            replaceOnce(&xml, " <Dialogs>",
                        "<PostInstall><CopyFile Dest=\"[$ProgramFiles]\\Shared\\shared.cfg\">[INSTALLDIR]\\readme.txt"
                        "</CopyFile></PostInstall>\n <Dialogs>");
            replaceOnce(&xml, "<CopyProgress/>", "<CopyProgress/><PostInstall/>");
        }
        std::string setup = Machine::pack(files, xml);
        Snapshot before = snapshot();
        programrun::Outcome o = install(setup, {"-quiet=0"});
        EXPECT_EQ(1, o.exitCode) << o.out << o.err;
        EXPECT_NE(std::string::npos, o.out.find("ERROR: The action log could not be placed at \"C:\\Program "
                                                 "Files\\Zelan Trial\\logs\\install.log\""))
            << o.out;
        EXPECT_EQ(sharedBefore, read(at(shared)));
        // The file in the way, and so the folder that holds it, stay: the
        // revert removes no file it did not make.
        EXPECT_EQ("+ " + folder + "\n+ " + logs + "\n", joined(unexpected(differences(before, snapshot()))));
        std::vector<std::string> names;
        platform::listFolder(tmp().c_str(), &names);
        for (const std::string& name : names)
            platform::removeFile((tmp() + "/" + name).c_str());
        payloadtest::run("rm -rf '" + at(folder) + "'");
    }
}

// The installation is killed at each of its numbered points (every line of
// its action log, every file just before it takes its place, the user's
// file moved aside, the backup and the log put in place). The user then
// runs the same installer to its end and uninstalls the product. What the
// installer has no way to restore after such a kill is named per point;
// everything else is as before (the user's replaced file included), no
// file outside the installation's destinations is touched, and the product
// installs and uninstalls again.
TEST_F(Uninstall, RecoveryAfterAKillLeavesOnlyWhatCannotBeKnown) {
    std::string setup = pack(1);
    const std::string trial = "drive_c/Program Files/Zelan Trial/";
    // A fresh machine for each point: the state above, kept aside.
    keep("pristine");
    Snapshot before = snapshot();

    // The points of a whole run, counted.
    std::string trace = root.file("trace.txt");
    ASSERT_EQ(0, programrun::run({setup, "-auto"}, environment({{"ZELAN_FAULT_TRACE", trace}})).exitCode);
    std::vector<std::string> points = killpoints::names(read(trace));
    // The points, by what they follow: lines of the action log (named by
    // their record), each file just before it takes its place, the user's
    // file moved aside, the backup and the log put in their places. The
    // first lines name paths and variables; the folder of the log and the
    // backup is made before its record, the first folder record, and the
    // files' folders before the first file is written.
    const int count = int(points.size());
    auto first = [&](const std::string& name) {
        int at = int(std::find(points.begin(), points.end(), name) - points.begin()) + 1;
        EXPECT_LE(at, count) << name << "\n" << joined(points);
        return at;
    };
    const std::string written = "file written beside its place: ";
    const std::string aside = "original kept aside: ";
    const int logFolder = first("action log line: DIR");
    int firstFolder = count + 1;
    for (int k = 1; k <= count; ++k)
        if (points[k - 1].compare(0, written.size(), written) == 0)
            firstFolder = std::min(firstFolder, k);
    const int environmentChanged = first("action log line: ENV");
    const int backupPlaced = first("backup placed");
    const int placed = first("action log placed");
    ASSERT_EQ(count, placed);
    ASSERT_EQ(placed - 1, backupPlaced);
    // The step after the environment is the firewall's.
    const int firewallChanged = environmentChanged + 1;
    // Where each file point writes (in the system root's terms), the points
    // of the file that replaces the user's, and the point at which that file
    // is moved aside.
    std::map<int, std::string> writing;
    std::set<int> replacing;
    int sharedPoint = 0;
    for (int k = 1; k <= count; ++k) {
        bool isWritten = points[k - 1].compare(0, written.size(), written) == 0;
        if (!isWritten && points[k - 1].compare(0, aside.size(), aside) != 0)
            continue;
        std::string path = points[k - 1].substr(isWritten ? written.size() : aside.size());
        ASSERT_EQ(0u, path.find("C:\\")) << path;
        path = "drive_c/" + path.substr(3);
        std::replace(path.begin(), path.end(), '\\', '/');
        writing[k] = path.substr(0, path.rfind('/') + 1);
        if (path == shared)
            replacing.insert(k);
        if (path == shared && !isWritten)
            sharedPoint = k;
    }
    ASSERT_EQ(6u, writing.size()) << joined(points);
    ASSERT_NE(0, sharedPoint);
    ASSERT_GE(count, 20) << joined(points);

    for (int k : killpoints::toKillAt(points)) {
        SCOPED_TRACE("killed at point " + std::to_string(k) + " (" + points[k - 1] + ")");
        back("pristine");
        pid_t killed = programrun::spawn({setup, "-auto"}, environment({{"ZELAN_FAULT_KILL_AT", std::to_string(k)}}),
                                         -1, -1, -1);
        int status = 0;
        ASSERT_TRUE(programrun::waitFor(killed, 60, &status));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        programrun::Outcome again = install(setup);
        ASSERT_EQ(0, again.exitCode) << again.out << again.err;
        programrun::Outcome removed = uninstallRun(setup, "C:\\Program Files\\Zelan Trial\\install.log", product);
        ASSERT_EQ(0, removed.exitCode) << removed.out << removed.err;

        // What the recovery cannot know of. The product folder, made for
        // the log before any change, and the files' folders, made before
        // the first file is written, the second run finds as the killed
        // run noted them and records, and the uninstall removes them once
        // empty. Its own log and backup it takes wherever they are.
        std::set<std::string> expected;
        ASSERT_LT(logFolder, firstFolder);
        EXPECT_EQ("", removed.err);
        // The firewall rules added before the killed run could record them
        // look like the machine's own to the second run; the values it
        // wrote over it noted first, and the second run takes them as that
        // run's.
        if (k >= firewallChanged && k < placed)
            expected.insert("~ (firewall)");
        // Killed between writing a file beside its place and moving it there,
        // the run left that new content under a hidden name: the second run
        // clears it as it writes in that folder. The user's file moved aside
        // then is back in its place.
        for (const std::string& change : unexpected(differences(before, snapshot()))) {
            if (!expected.erase(change))
                ADD_FAILURE() << "unexpected: " << change;
        }
        EXPECT_EQ("", joined(std::vector<std::string>(expected.begin(), expected.end())));
        // The killed run's temporary log and its backup's name stay in the
        // temporary folder (the backup it was writing beside that name goes
        // as the second run writes its own); once the backup is in its
        // place, only the log, and then nothing.
        std::vector<std::string> names;
        platform::listFolder(tmp().c_str(), &names);
        EXPECT_EQ(k == placed ? 0u : k == backupPlaced ? 1u : 2u, names.size()) << joined(names);

        Snapshot recovered = snapshot();
        ASSERT_EQ(0, install(setup).exitCode);
        ASSERT_EQ(0, uninstall(setup));
        EXPECT_EQ("", joined(differences(recovered, snapshot())));
    }
}

// What the revert brings back of the earlier version: with the -backup
// option off nothing was saved, so its files stay uninstalled, and its
// registration, which would name a log that is gone, goes too; a file of it
// that is gone is reported and the others come back all the same.
TEST_F(Uninstall, TheRevertRestoresWhatTheUninstallSaved) {
    struct Case {
        const char* backup;
        bool removeCore;
        const char* logLine;
        bool registered;
    } cases[] = {
        {"-backup=0", false, "Skipping creation of uninstall backup file for \"Zelan Trial\"", false},
        {"-backup=1", true, "Unpacking backup for application: \"Zelan Trial\"", true},
    };
    std::string first = pack(1);
    std::string broken = pack(2, true);
    keep("pristine");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.backup);
        back("pristine");
        ASSERT_EQ(0, install(first).exitCode);
        if (c.removeCore) {
            ASSERT_EQ(0, platform::removeFile(installed("bin/lib/core.txt").c_str()));
        }
        Snapshot earlier = snapshot();
        programrun::Outcome o = install(broken, {c.backup, "-debug=1"});
        EXPECT_NE(0, o.exitCode);
        std::vector<std::string> names;
        platform::listFolder(tmp().c_str(), &names);
        ASSERT_EQ(1u, names.size()) << joined(names);
        std::vector<std::string> log = programrun::debugLogLines(tmp() + "/" + names[0]);
        EXPECT_NE(log.end(), std::find(log.begin(), log.end(), c.logLine));

        Snapshot reverted = snapshot();
        EXPECT_EQ(c.registered, reverted.at("(registry)").find("\\Uninstall\\Zelan Trial]") != std::string::npos);
        std::vector<std::string> changes = unexpected(differences(earlier, reverted));
        std::vector<std::string> files;
        for (const std::string& change : changes)
            if (change[2] != '(')
                files.push_back(change);
        if (c.removeCore) {
            // Everything but the file that was gone before.
            EXPECT_EQ("", joined(files));
        } else {
            // Version 1's files were not saved: they stay uninstalled, and
            // the folders that held only them are gone.
            for (const char* gone : {"", "readme.txt", "bin/", "bin/lib/", "bin/lib/core.txt", "bin/empty.bak",
                                     "install.log", "install.bak", "install.xml"})
                EXPECT_NE(files.end(), std::find(files.begin(), files.end(), "- " + folder + gone)) << gone;
            EXPECT_NE(files.end(), std::find(files.begin(), files.end(), "~ " + shared));
            EXPECT_EQ(sharedBefore, read(root.root() + "/" + shared));
        }
    }
}

// A product that replaces a renamed one: "Zelan Trial Plus" names Zelan
// Trial as its legacy application and keeps its files and its action log
// where Zelan Trial has them, so it finds Zelan Trial's log at its own log
// place. That log is Zelan Trial's to uninstall: Zelan Trial goes (its
// registration too) and Zelan Trial Plus is installed, whether or not a
// LegacyInstallLogFile names that log as well, and by that log alone when
// Zelan Trial's registration is gone. Zelan Trial Plus's uninstall then
// leaves the machine as before.
TEST_F(Uninstall, AProductThatReplacesARenamedOneIsInstalledInItsPlace) {
    std::string first = pack(1);
    std::string xml = description(2, false);
    replaceOnce(&xml, "<Fullname>Zelan Trial</Fullname>",
                "<Fullname>Zelan Trial Plus</Fullname><LegacyApplication>Zelan Trial</LegacyApplication>");
    std::string plus = pack(2, false, xml);
    replaceOnce(&xml, "</Uninstall>",
                "<LegacyInstallLogFile AppName=\"Zelan Trial\">[INSTALLDIR]\\install.log</LegacyInstallLogFile>"
                "</Uninstall>");
    std::string plusWithLog = pack(3, false, xml);
    Snapshot before = snapshot();
    keep("pristine");
    const struct Case {
        std::string setup;
        bool registered;
    } cases[] = {{plus, true}, {plusWithLog, true}, {plus, false}};
    for (const Case& c : cases) {
        const std::string& setup = c.setup;
        SCOPED_TRACE(std::string(setup == plus ? "by its LegacyApplication alone" : "with a LegacyInstallLogFile") +
                     (c.registered ? "" : ", Zelan Trial's registration gone"));
        back("pristine");
        ASSERT_EQ(0, install(first).exitCode);
        if (!c.registered) {
            namespace reg = platform::reg;
            reg::Key uninstallKey;
            ASSERT_EQ(0, reg::openKey(reg::rootKey(reg::Hive::LocalMachine),
                                      "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", reg::View::Native,
                                      &uninstallKey));
            ASSERT_EQ(0, reg::deleteKey(uninstallKey, "Zelan Trial", reg::View::Native));
        }
        programrun::Outcome o = install(setup);
        ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ("Automatic installation was successful!\n", withoutProgressLines(o.out));
        std::string registry = snapshot().at("(registry)");
        EXPECT_EQ(std::string::npos, registry.find("Uninstall\\Zelan Trial]")) << registry;
        EXPECT_NE(std::string::npos, registry.find("Uninstall\\Zelan Trial Plus]")) << registry;

        EXPECT_EQ(0, Machine::uninstall(setup, "C:\\Program Files\\Zelan Trial\\install.log", "Zelan Trial Plus"));
        EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
    }
}

// The same product that replaces Zelan Trial, but whose description names no
// ShouldUninstall role: only the product's own earlier installation goes
// unasked, so Zelan Trial stays installed, and Zelan Trial Plus, whose log
// would take the place of Zelan Trial's, is not installed over it. Nothing
// is changed, and Zelan Trial's own uninstall still leaves the machine as
// before.
TEST_F(Uninstall, AProductThatReplacesAnotherUnaskedIsNotInstalledOverItsLog) {
    std::string first = pack(1);
    std::string xml = description(2, false);
    replaceOnce(&xml, "<Fullname>Zelan Trial</Fullname>",
                "<Fullname>Zelan Trial Plus</Fullname><LegacyApplication>Zelan Trial</LegacyApplication>");
    replaceOnce(&xml, "<ShouldUninstall>SHOULD_UNINSTALL</ShouldUninstall>", "");
    std::string plus = pack(2, false, xml);
    Snapshot before = snapshot();
    ASSERT_EQ(0, install(first).exitCode);
    Snapshot installed = snapshot();
    programrun::Outcome o = install(plus);
    EXPECT_EQ(1, o.exitCode) << o.out << o.err;
    EXPECT_EQ("The automatic installer has encountered an ERROR!\n", withoutProgressLines(o.out)) << o.err;
    EXPECT_EQ("Installation errors summary:\nERROR: The action log at C:\\Program Files\\Zelan Trial\\install.log is "
              "that of Zelan Trial: Zelan Trial Plus is not installed over another product.\n",
              o.err);
    EXPECT_EQ("", joined(unexpected(differences(installed, snapshot()))));
    EXPECT_EQ(0, Machine::uninstall(first, "C:\\Program Files\\Zelan Trial\\install.log", "Zelan Trial"));
    EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
}

// An uninstall holds the action log, the description it names and the
// registration against one another, and refuses nothing in which they
// agree: a description kept in another folder than the log, places spelled
// with a ".." in them, and a registration that holds no UninstallString
// (the uninstall then run by hand), nor does the installation warn of it.
// Each product is updated to version 2, which uninstalls version 1 by its
// registration, and then uninstalled by the command registered (or by
// hand), which leaves the machine as before.
TEST_F(Uninstall, AnUninstallWhoseLogDescriptionAndRegistrationAgreeGoesThrough) {
    const struct Case {
        const char* name;
        std::string log;
        std::string description;
        std::string descriptionFolder;
        bool registeredCommand;
    } cases[] = {
        {"the description and the log in different folders", "[$ProgramFiles]\\Common Files\\Zelan Trial.log",
         "[INSTALLDIR]\\meta\\install.xml", "[INSTALLDIR]\\meta", true},
        {"places spelled with a '..'", "[INSTALLDIR]\\bin\\..\\install.log", "[INSTALLDIR]\\bin\\..\\install.xml",
         "[INSTALLDIR]", true},
        {"no UninstallString registered", "[INSTALLDIR]\\install.log", "[INSTALLDIR]\\install.xml", "[INSTALLDIR]",
         false},
    };
    Snapshot before = snapshot();
    keep("pristine");
    namespace reg = platform::reg;
    const std::string entry = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zelan Trial";
    int packed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        back("pristine");
        std::string setups[2];
        for (int version : {1, 2}) {
            std::string xml = description(version, false);
            replaceOnce(&xml, "<InstallLogFile>[INSTALLDIR]\\install.log<", "<InstallLogFile>" + c.log + "<");
            replaceOnce(&xml, "<UninstallXmlFile>[INSTALLDIR]\\install.xml<",
                        "<UninstallXmlFile>" + c.description + "<");
            replaceOnce(&xml, "<FN Dest=\"[INSTALLDIR]\">install.xml</FN>",
                        "<FN Dest=\"" + c.descriptionFolder + "\">install.xml</FN>");
            // The program its registration names, copied there as products
            // do: nothing is said at the end of the run.
            replaceOnce(&xml, "</Registry></AdditionalInstall>",
                        "</Registry><CopyFile Dest=\"[INSTALLDIR]\\uninstall.exe\">"
                        "[INSTALLER_DIR][INSTALLER_FILE_NAME]</CopyFile></AdditionalInstall>");
            replaceOnce(&xml, "</UninstallWildcards>",
                        "<File Dest=\"[INSTALLDIR]\">uninstall.exe</File></UninstallWildcards>");
            setups[version - 1] = pack(++packed, false, xml);
        }
        for (const std::string& setup : setups) {
            programrun::Outcome o = install(setup);
            ASSERT_EQ(0, o.exitCode) << o.out << o.err;
            EXPECT_EQ("", o.err);
        }
        reg::Key key;
        ASSERT_EQ(0, reg::openKey(reg::rootKey(reg::Hive::LocalMachine), entry.c_str(), reg::View::Native, &key));
        reg::Value value;
        ASSERT_EQ(0, reg::getValue(key, "UninstallString", &value));
        std::vector<std::string> words =
            platform::splitCommandLine(value.data.substr(0, value.data.find('\0')).c_str());
        ASSERT_EQ(3u, words.size());
        const std::string log = words[1].substr(std::string("-uninstall=").size());
        SCOPED_TRACE("the registered log: " + log);
        if (!c.registeredCommand) {
            ASSERT_EQ(0, reg::deleteValue(key, "UninstallString"));
        }

        programrun::Outcome o = uninstallRun(setups[1], log, product);
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
    }
}
