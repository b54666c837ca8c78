// A packed product installed as its users met it going wrong: a backup that
// cannot be written or put in place, two installations at once, another
// product's folder, destinations that lie off the machine's drives or that
// the uninstall would refuse, and files of other owners. Whatever fails,
// nothing of the user's is lost and nothing is written where no uninstall
// can reach it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/installer/machine.h"
#include "tests/installer/programrun.h"
#include "tests/support/killpoints.h"
#include "tests/support/payloadfixture.h"

using machine::differences;
using machine::joined;
using machine::Snapshot;

namespace {

const char* const product = "Zelan Safe";
const std::string folder = "drive_c/Program Files/Zelan Safe/";
const std::string log = "C:\\Program Files\\Zelan Safe\\install.log";
const std::string shared = "drive_c/Program Files/Shared/shared.cfg";
const std::string other = "drive_c/Program Files/Shared/other.cfg";
const std::string sharedBefore = "the user's own settings\n";
const std::string otherBefore = "the user's other settings\n";

// Kept by design: the deferred clean-up log and the folder made for it.
std::vector<std::string> unexpected(const std::vector<std::string>& changes) {
    std::vector<std::string> out;
    for (const std::string& change : changes)
        if (change.find("drive_c/Program Files/Common Files/ZelanGroup/") == std::string::npos)
            out.push_back(change);
    return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class InstallSafety : public machine::Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        // Two files of the user's that the product replaces and must give
        // back.
        payloadtest::writeText(at(shared), sharedBefore);
        payloadtest::writeText(at(other), otherBefore);
    }

    // The product named name: its description with the text replaced by
    // the given texts in turn, and extra files as the FN entries give them.
    std::string pack(const std::string& name = product, const std::string& files = "",
                     const std::vector<std::pair<std::string, std::string>>& replaced = {}, int version = 1) {
        std::string source = root.file("src-" + std::to_string(++packed));
        EXPECT_EQ(0, platform::makeFolder(source.c_str()));
        std::string v = " " + std::to_string(version) + "\n";
        payloadtest::writeText(source + "/readme.txt", name + " read me" + v);
        payloadtest::writeText(source + "/shared.cfg", "shared settings of " + name + v);
        payloadtest::writeText(source + "/other.cfg", "other settings of " + name + v);
        // A modification for a test's ModifyFiles to name: after "localhost", one line.
        payloadtest::writeText(source + "/changes.mod", "1\nlocalhost\n1\nadded by " + name + "\n");
        std::string xml = machine::product(name, version, "Safe", "",
                                           R"(
  <FN Dest="[INSTALLDIR]">readme.txt</FN>
  <FN Dest="[$ProgramFiles]\Shared" BackupExisting="1">shared.cfg</FN>
  <FN Dest="[$ProgramFiles]\Shared" BackupExisting="1">other.cfg</FN>)" + files);
        for (const auto& r : replaced) {
            size_t at = xml.find(r.first);
            EXPECT_NE(std::string::npos, at) << r.first;
            if (at != std::string::npos)
                xml.replace(at, r.first.size(), r.second);
        }
        return Machine::pack(source, xml);
    }

    // An unattended installation started in a folder of its own (where a
    // relative path would lead), with the environment changed as given.
    programrun::Outcome installIn(const std::string& current, const std::string& setup,
                                  std::vector<std::string> options = {}, std::map<std::string, std::string> more = {}) {
        EXPECT_EQ(0, payloadtest::run("mkdir -p '" + current + "'").status);
        options.insert(options.begin(), {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", current, setup, "-auto"});
        return programrun::run(options, environment(more));
    }

    int uninstall(const std::string& setup, const std::string& actionLog = log, const std::string& name = product) {
        return Machine::uninstall(setup, actionLog, name);
    }

    // The debug log of a run given -debug=1: the only file in the
    // temporary folder whose name says so.
    std::vector<std::string> debugLog() {
        std::vector<std::string> names;
        platform::listFolder(tmp().c_str(), &names);
        for (const std::string& name : names)
            if (name.compare(0, 15, "installer_debug") == 0)
                return programrun::debugLogLines(tmp() + "/" + name);
        ADD_FAILURE() << "no debug log in " << joined(names);
        return {};
    }

    int packed = 0;
};

std::string withLine(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines)
        if (contains(line, part))
            return line;
    return "";
}

}  // namespace

// The backup lies in the temporary folder until the end. When it is full,
// the user's file whose backup failed is not replaced, and neither is the
// one after it (the backup takes nothing after a failed record); the run
// fails and its revert leaves the machine as it was.
TEST_F(InstallSafety, AFileWhoseBackupFailsIsNotReplaced) {
    // A file larger than the temporary folder's room, the first of the two
    // (the files of a set go in the reverse of their order).
    std::string large(300000, 'u');
    payloadtest::writeText(at(other), large);
    std::string setup = pack();
    Snapshot before = snapshot();
    std::string script = "mount -t tmpfs -o size=64k tmpfs \"$TMPDIR\" || exit 97; exec \"$@\"";
    programrun::Outcome o =
        programrun::run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh", setup, "-auto", "-quiet=0"},
                        environment());
    if (o.exitCode == 97)
        GTEST_SKIP() << "no mount namespace here to fill a temporary folder in";
    EXPECT_NE(0, o.exitCode) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, "FAILED to back up C:\\Program Files\\Shared\\shared.cfg")) << o.out;
    EXPECT_TRUE(contains(o.out, "FAILED to back up C:\\Program Files\\Shared\\other.cfg")) << o.out;
    EXPECT_EQ(large, read(at(other)));
    EXPECT_EQ(sharedBefore, read(at(shared)));
    EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
}

// A backup that cannot be put where the description says (a folder nobody
// made): the action log stays in the temporary folder with it, the files
// the backup held get their original content back, and the uninstall that
// the run names removes the rest.
TEST_F(InstallSafety, TheActionLogIsPlacedOnlyWithItsBackup) {
    std::string setup = pack(product, "",
                             {{"[INSTALLDIR]\\install.bak</InstallBackupFile>",
                               "[INSTALLDIR]\\nobody\\install.bak</InstallBackupFile>"}});
    Snapshot before = snapshot();
    programrun::Outcome o = install(setup);
    EXPECT_NE(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ(sharedBefore, read(at(shared)));
    EXPECT_EQ(otherBefore, read(at(other)));
    const std::string named = "-uninstall=\"";
    size_t at = o.err.find(named);
    ASSERT_NE(std::string::npos, at) << o.err;
    std::string keptLog = o.err.substr(at + named.size());
    keptLog = keptLog.substr(0, keptLog.find('"'));
    EXPECT_EQ(0u, keptLog.find(tmp())) << keptLog;
    EXPECT_FALSE(platform::fileInfo(machine::Machine::at(folder + "install.log").c_str()).exists);

    EXPECT_EQ(0, uninstall(setup, keptLog));
    std::vector<std::string> left;
    for (const std::string& change : unexpected(differences(before, snapshot())))
        left.push_back(change);
    EXPECT_EQ("", joined(left));
}

// The installation is killed at each of its numbered points while it
// replaces the user's files of an earlier version's installation (which it
// uninstalls first); the user then runs it again and uninstalls the
// product. The user's files are theirs again, whatever point it was, and
// the product can be installed again.
TEST_F(InstallSafety, AnUpdateKilledAnywhereLosesNoFileOfTheUser) {
    std::string first = pack();
    std::string setup = pack(product, "", {}, 2);
    Snapshot before = snapshot();
    ASSERT_EQ(0, install(first).exitCode);
    keep("installed");

    std::string trace = root.file("trace.txt");
    ASSERT_EQ(0, programrun::run({setup, "-auto"}, environment({{"ZELAN_FAULT_TRACE", trace}})).exitCode);
    std::vector<std::string> points = killpoints::names(read(trace));
    ASSERT_NE(points.end(), std::find(points.begin(), points.end(),
                                      "file written beside its place: C:\\Program Files\\Shared\\shared.cfg"))
        << joined(points);

    for (int k : killpoints::toKillAt(points)) {
        SCOPED_TRACE("killed at point " + std::to_string(k) + " (" + points[k - 1] + ")");
        back("installed");
        pid_t killed = programrun::spawn({setup, "-auto"}, environment({{"ZELAN_FAULT_KILL_AT", std::to_string(k)}}),
                                         -1, -1, -1);
        int status = 0;
        ASSERT_TRUE(programrun::waitFor(killed, 60, &status));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // Killed once the earlier version's uninstall had taken its action
        // log, the last thing it removes: its registration names a log that
        // is gone, which the rerun reports, and it installs all the same.
        bool earlierLogGone = !platform::fileInfo(at(folder + "install.log").c_str(), true).exists;
        programrun::Outcome again = install(setup, {"-quiet=0"});
        if (earlierLogGone)
            EXPECT_TRUE(contains(again.out, "Unable to copy temporary log file for uninstallation of Zelan Safe"))
                << again.out;
        else
            ASSERT_EQ(0, again.exitCode) << again.out << again.err;
        EXPECT_EQ("shared settings of Zelan Safe 2\n", read(at(shared)));
        ASSERT_EQ(0, uninstall(setup));
        EXPECT_EQ(sharedBefore, read(at(shared)));
        EXPECT_EQ(otherBefore, read(at(other)));
        // Besides what the fresh installation's kill leaves in the product's
        // folder and settings: killed while a file's new content lay beside
        // it, that content stays under a name of its own.
        std::string point = points[k - 1];
        std::string beside;
        if (contains(point, "C:\\Program Files\\Shared\\"))
            beside = "+ drive_c/Program Files/Shared/.tmp";
        for (const std::string& change : unexpected(differences(before, snapshot()))) {
            if (!beside.empty() && change.compare(0, beside.size(), beside) == 0 &&
                change.find('/', beside.size()) == std::string::npos) {
                beside.clear();
                continue;
            }
            EXPECT_TRUE(contains(change, "drive_c/Program Files/Zelan Safe/") || change[2] == '(') << change;
        }
        // Whatever the kill left, the product installs and uninstalls again.
        ASSERT_EQ(0, install(setup).exitCode);
        ASSERT_EQ(0, uninstall(setup));
        EXPECT_EQ(sharedBefore, read(at(shared)));
    }
}

// Killed once its log and backup were in place, before the originals it
// kept aside were removed: the uninstall gives the user's file back from the
// backup and the copy kept aside goes with it, so that a later installation
// does not put that old copy back over what the user wrote meanwhile.
TEST_F(InstallSafety, AnOriginalKeptAsideByAKilledRunIsNotPutBackOverALaterEdit) {
    std::string setup = pack();
    keep("fresh");
    std::string trace = root.file("trace.txt");
    ASSERT_EQ(0, programrun::run({setup, "-auto"}, environment({{"ZELAN_FAULT_TRACE", trace}})).exitCode);
    std::istringstream lines(read(trace));
    size_t placed = 0, k = 0;
    for (std::string line; std::getline(lines, line);)
        if (++k, line.substr(line.find(' ') + 1) == "action log placed")
            placed = k;
    ASSERT_NE(0u, placed);
    back("fresh");
    pid_t killed = programrun::spawn({setup, "-auto"},
                                     environment({{"ZELAN_FAULT_KILL_AT", std::to_string(placed)}}), -1, -1, -1);
    int status = 0;
    ASSERT_TRUE(programrun::waitFor(killed, 60, &status));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_EQ(0, uninstall(setup));
    EXPECT_EQ(sharedBefore, read(at(shared)));
    EXPECT_FALSE(platform::fileInfo(at(shared + ".zelan-original").c_str(), true).exists);

    const std::string edited = "what the user wrote since\n";
    payloadtest::writeText(at(shared), edited);
    ASSERT_EQ(0, install(setup).exitCode);
    ASSERT_EQ(0, uninstall(setup));
    EXPECT_EQ(edited, read(at(shared)));
}

// While one installation of the product runs (here waiting for an answer on
// its first page), a second one stops at once and changes nothing.
TEST_F(InstallSafety, ASecondInstallationOfTheProductStopsAtOnce) {
    std::string setup = pack(product, "",
                             {{"</Welcome>", R"(<Field Type="EditBox" Label="Company" x="1" y="3">COMPANY</Field></Welcome>)"}});
    Snapshot before = snapshot();
    int input[2], output[2];
    ASSERT_EQ(0, pipe2(input, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(output, O_CLOEXEC));
    pid_t first = programrun::spawn({setup, "-gui=0"}, environment(), input[0], output[1], output[1]);
    close(input[0]);
    close(output[1]);
    // The first page asks: the first run holds the product.
    std::string shown;
    while (!contains(shown, "Company")) {
        struct pollfd ready = {output[0], POLLIN, 0};
        ASSERT_EQ(1, poll(&ready, 1, 60000)) << shown;
        char buffer[4096];
        ssize_t got = ::read(output[0], buffer, sizeof buffer);
        ASSERT_GT(got, 0) << shown;
        shown.append(buffer, size_t(got));
    }

    programrun::Outcome second = install(setup);
    EXPECT_NE(0, second.exitCode) << second.out;
    EXPECT_TRUE(contains(second.out, "Another installation of Zelan Safe is running.")) << second.out << second.err;
    EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));

    close(input[1]);
    int status = 0;
    EXPECT_TRUE(programrun::waitFor(first, 60, &status));
    close(output[0]);
}

// A product told to install into another product's folder finds that
// product's action log there: it stops, naming it (by the description the
// log names, else by the registration that names the log), and leaves it
// installed.
TEST_F(InstallSafety, AnotherProductsFolderIsNoEarlierInstallation) {
    std::string theirs = pack("Zelan Neighbour");
    std::string ours = pack();
    Snapshot before = snapshot();
    ASSERT_EQ(0, install(theirs).exitCode);
    Snapshot installed = snapshot();

    const std::string description = at("drive_c/Program Files/Zelan Neighbour/install.xml");
    const std::string aside = root.file("neighbour.xml");
    for (bool described : {true, false}) {
        SCOPED_TRACE(described ? "by its description" : "by its registration");
        if (!described) {
            ASSERT_EQ(0, platform::renamePath(description.c_str(), aside.c_str()));
        }
        programrun::Outcome o = install(ours, {"-VARIABLE_INSTALLDIR=C:\\Program Files\\Zelan Neighbour"});
        EXPECT_NE(0, o.exitCode) << o.out;
        EXPECT_TRUE(contains(o.out, "is that of Zelan Neighbour: Zelan Safe is not installed over another product."))
            << o.out << o.err;
        if (!described) {
            ASSERT_EQ(0, platform::renamePath(aside.c_str(), description.c_str()));
        }
        EXPECT_EQ("", joined(differences(installed, snapshot())));
    }

    EXPECT_EQ(0, uninstall(theirs, "C:\\Program Files\\Zelan Neighbour\\install.log", "Zelan Neighbour"));
    EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
}

// A path of this system's own (a rooted path without a drive letter) in a
// step's element: no text file is changed, no ini file or shortcut made and
// no modification file read off the machine's drives; the run fails and
// its revert leaves the host's files as they were. Nor is an ini file or a
// shortcut made where the uninstall would not take it away again.
TEST_F(InstallSafety, NoStepReachesOffTheMachine) {
    const std::string host = root.file("host");
    ASSERT_EQ(0, platform::makeFolder(host.c_str()));
    std::string hostPath = host;
    std::replace(hostPath.begin(), hostPath.end(), '/', '\\');
    payloadtest::writeText(host + "/victim.txt", "localhost\n");
    payloadtest::writeText(host + "/changes.mod", "1\nlocalhost\n1\nfrom the host\n");
    payloadtest::writeText(at("drive_c/Program Files/Shared/hosts.txt"), "localhost\n");
    const std::string cases[] = {
        R"(<ModifyFiles><File Path=")" + hostPath + R"(\victim.txt" Command="AddAfter">[INSTALLDIR]\changes.mod</File></ModifyFiles>)",
        R"(<ModifyFiles><File Path="C:\Program Files\Shared\hosts.txt" Command="AddAfter">)" + hostPath +
            R"(\changes.mod</File></ModifyFiles>)",
        R"(<IniFiles><Add FileName=")" + hostPath + R"(\victim.ini" Section="S" Key="K">V</Add></IniFiles>)",
        R"(<Shortcuts><Add Type="File" Dest=")" + hostPath + R"(\menu" Target="[INSTALLDIR]\readme.txt">Read me</Add></Shortcuts>)",
        R"(<IniFiles><Add FileName="C:\Program Files\.\probe.ini" Section="S" Key="K">V</Add></IniFiles>)",
        R"(<IniFiles><Add FileName="C:probe.ini" Section="S" Key="K">V</Add></IniFiles>)",
        R"(<Shortcuts><Add Type="File" Dest="C:probe" Target="[INSTALLDIR]\readme.txt">Read me</Add></Shortcuts>)",
        // Drive paths that lead to the host through a link: a folder on a
        // drive, and a whole drive. A modification file is only read.
        R"(<ModifyFiles><File Path="C:\Program Files\Shared\hosts.txt" Command="AddAfter">C:\Host\changes.mod</File></ModifyFiles>)",
        R"(<ModifyFiles><File Path="C:\Program Files\Shared\hosts.txt" Command="AddAfter">D:\changes.mod</File></ModifyFiles>)",
        R"(<ModifyFiles><File Path="D:\victim.txt" Command="AddAfter">[INSTALLDIR]\changes.mod</File></ModifyFiles>)",
        R"(<IniFiles><Add FileName="C:\Host\victim.ini" Section="S" Key="K">V</Add></IniFiles>)",
    };
    ASSERT_EQ(0, symlink(host.c_str(), at("drive_c/Host").c_str()));
    ASSERT_EQ(0, symlink(host.c_str(), at("drive_d").c_str()));
    for (const std::string& element : cases) {
        SCOPED_TRACE(element);
        std::string setup = pack(product, R"(
  <FN Dest="[INSTALLDIR]">changes.mod</FN>)",
                                 {{"  <UninstallWildcards>", element + "\n  <UninstallWildcards>"}});
        EXPECT_NE(0, install(setup).exitCode);
        std::vector<std::string> names;
        platform::listFolder(host.c_str(), &names);
        std::sort(names.begin(), names.end());
        EXPECT_EQ("changes.mod\nvictim.txt\n", joined(names));
        EXPECT_EQ("localhost\n", read(host + "/victim.txt"));
        EXPECT_EQ("localhost\n", read(at("drive_c/Program Files/Shared/hosts.txt")));
        EXPECT_EQ("", payloadtest::run("find '" + at("drive_c") + "' -name 'probe*'").text);
    }
}

// Destinations that the uninstall would refuse, that lead off the machine's
// drives or that do not expand: each such file fails with an error naming
// it, nothing is written for it anywhere, and the failed run's revert
// leaves the machine as it was.
TEST_F(InstallSafety, NoFileGoesWhereNoUninstallReaches) {
    // Outside the system root, but within the test's folder.
    const std::string outside = root.file("outside");
    ASSERT_EQ(0, platform::makeFolder(outside.c_str()));
    std::string rooted = outside;
    std::replace(rooted.begin(), rooted.end(), '/', '\\');
    // The current folder of the runs, where a relative path would land.
    const std::string current = root.file("current");
    ASSERT_EQ(0, platform::makeFolder(current.c_str()));
    struct Case {
        std::string entry;
        std::string error;  // in the debug log
    } cases[] = {
        {R"(<FN Alias="readme.txt" Dest="[EMPTY]">a.txt</FN>)",
         "ERROR: Expanding full destination of a file: [EMPTY] (alias: readme.txt)"},
        {R"(<FN Alias="readme.txt" Dest="[LONG]">a.txt</FN>)",
         "ERROR: Expanding full destination of a file: [LONG] (alias: readme.txt)"},
        {R"(<FN Alias="readme.txt" Dest="[INSTALLDIR]\..\Victim">b.txt</FN>)",
         "ERROR: Cannot install C:\\Program Files\\Zelan Safe\\..\\Victim\\b.txt (alias: readme.txt): the path has a "
         "'.' or '..' part"},
        {R"(<FN Alias="readme.txt" Dest="[NOSUCHVAR]">c.txt</FN>)",
         "ERROR: Cannot install [NOSUCHVAR]\\c.txt (alias: readme.txt): not a full path"},
        {"<FN Alias=\"readme.txt\" Dest=\"" + rooted + "\">d.txt</FN>",
         "ERROR: Cannot install " + rooted + "\\d.txt (alias: readme.txt): it lies outside the machine's drives"},
        {"<FN Alias=\"readme.txt\" Dest=\"\\" + rooted + "\">e.txt</FN>",
         "ERROR: Cannot install \\" + rooted + "\\e.txt (alias: readme.txt): not a full path"},
        {R"(<FN Alias="readme.txt" Dest="[INSTALLDIR]">.</FN>)",
         "ERROR: Cannot install C:\\Program Files\\Zelan Safe\\. (alias: readme.txt): the path has a '.' or '..' part"},
        {R"(<FN Alias="readme.txt" Dest="C:\">..</FN>)", "ERROR: Cannot install C:\\.. (alias: readme.txt): names a root"},
        {R"(<FN Alias="readme.txt" Dest="[$ZELAN_SYSTEM_ROOT]\registry">f.txt</FN>)",
         "ERROR: Cannot install [$ZELAN_SYSTEM_ROOT]\\registry\\f.txt (alias: readme.txt): not a full path"},
    };
    keep("clean");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        back("clean");
        std::string setup = pack(product, c.entry,
                                 {{"</DefValues>", "<Value Name=\"EMPTY\" DataType=\"value\"></Value><Value Name=\"LONG\" "
                                                   "DataType=\"value\">C:\\" + std::string(1600, 'x') +
                                                   "</Value></DefValues>"}});
        Snapshot before = snapshot();
        programrun::Outcome o = installIn(current, setup, {"-debug=1"});
        EXPECT_NE(0, o.exitCode) << o.out << o.err;
        std::vector<std::string> lines = debugLog();
        EXPECT_EQ(c.error, withLine(lines, c.error)) << joined(lines);
        EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
        std::vector<std::string> names;
        platform::listFolder(current.c_str(), &names);
        EXPECT_EQ("", joined(names));
        platform::listFolder(outside.c_str(), &names);
        EXPECT_EQ("", joined(names));
    }
}

// Folders of the user that descriptions name by their variables are on the
// machine's drives, and what goes there is uninstalled.
TEST_F(InstallSafety, TheUsersFoldersAreOnTheMachine) {
    std::string setup = pack(product, R"(<FN Alias="readme.txt" Dest="[$APPDATA]\Zelan Safe">app.txt</FN>
  <FN Alias="readme.txt" Dest="[$USERPROFILE]\Zelan Safe">profile.txt</FN>
  <FN Alias="readme.txt" Dest="[$TEMP]\Zelan Safe">temp.txt</FN>)");
    // A machine whose registry the installer makes, as on first use; none
    // of the three is set in the installer's own environment.
    ASSERT_EQ(0, payloadtest::run("rm -rf '" + at("registry") + "'").status);
    programrun::Outcome o =
        installIn(root.file("current"), setup, {}, {{"APPDATA", ""}, {"USERPROFILE", ""}, {"TEMP", ""}});
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    const std::string files[] = {"drive_c/Users/Administrator/AppData/Roaming/Zelan Safe/app.txt",
                                 "drive_c/Users/Administrator/Zelan Safe/profile.txt",
                                 "drive_c/Windows/Temp/Zelan Safe/temp.txt"};
    for (const std::string& file : files)
        EXPECT_EQ("Zelan Safe read me 1\n", read(at(file))) << file;
    EXPECT_EQ(0, uninstall(setup));
    for (const std::string& file : files)
        EXPECT_FALSE(platform::fileInfo(at(file.substr(0, file.rfind('/'))).c_str()).exists) << file;
}

// A replaced file keeps its owner, group and permissions, and so does the
// original that the uninstall gives back.
TEST_F(InstallSafety, AReplacedFileKeepsItsOwner) {
    ASSERT_EQ(0, chown(at(shared).c_str(), 65534, 65534));
    ASSERT_EQ(0, chmod(at(shared).c_str(), 0400));
    // Modifications that are never carried out make it no modification file.
    const std::string never =
        R"(<ModifyFiles Condition="1 == 2"><File Path="C:\nothing.txt" Command="AddAfter">[$ProgramFiles]\Shared\shared.cfg</File></ModifyFiles>
  <ModifyFiles><File Condition="1 == 2" Path="C:\nothing.txt" Command="AddAfter">[$ProgramFiles]\Shared\shared.cfg</File>
    <Note>[$ProgramFiles]\Shared\shared.cfg</Note></ModifyFiles>
)";
    std::string setup = pack(product, "", {{"  <UninstallWildcards>", never + "  <UninstallWildcards>"}});
    ASSERT_EQ(0, install(setup).exitCode);
    struct stat st;
    ASSERT_EQ(0, stat(at(shared).c_str(), &st));
    EXPECT_EQ("shared settings of Zelan Safe 1\n", read(at(shared)));
    EXPECT_EQ(65534u, st.st_uid);
    EXPECT_EQ(65534u, st.st_gid);
    EXPECT_EQ(0400u, st.st_mode & 07777);

    EXPECT_EQ(0, uninstall(setup));
    ASSERT_EQ(0, stat(at(shared).c_str(), &st));
    EXPECT_EQ(sharedBefore, read(at(shared)));
    EXPECT_EQ(65534u, st.st_uid);
    EXPECT_EQ(65534u, st.st_gid);
    EXPECT_EQ(0400u, st.st_mode & 07777);
}

// The uninstall takes the installation's own files (its action log, its
// backup, the description it installed) wherever the product's folder came
// from, here a folder that was there before: the product can then be
// uninstalled without an error and installed again. A log whose own path
// the uninstall would not act on (a drive's root, ".." parts) is refused
// before anything is written.
TEST_F(InstallSafety, TheUninstallLeavesNoActionLogBehind) {
    std::string setup = pack();
    keep("packed");
    ASSERT_EQ(0, platform::makeFolder(at(folder).c_str()));
    Snapshot before = snapshot();
    ASSERT_EQ(0, install(setup).exitCode);
    // The second stage alone: its outcome tells of errors.
    programrun::Outcome removed = secondStage(setup, at(folder + "install.log"), product);
    EXPECT_EQ(0, removed.exitCode) << removed.out << removed.err;
    EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
    programrun::Outcome o = install(setup);
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ(0, uninstall(setup));
    EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));

    struct Case {
        std::string installDir;
        std::string why;
        std::string log;  // the log's place as the message names it
    } cases[] = {
        {"C:", "names a root", "C:\\install.log"},
        // Named as it is, without the doubled separator of the folder's
        // own one and the description's.
        {"C:\\", "names a root", "C:\\install.log"},
        {"C:\\Program Files\\Zelan Safe\\..", "the path has a '.' or '..' part",
         "C:\\Program Files\\Zelan Safe\\..\\install.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installDir);
        back("packed");
        before = snapshot();
        o = install(setup, {"-quiet=0", "-VARIABLE_INSTALLDIR=" + c.installDir});
        EXPECT_NE(0, o.exitCode) << o.out << o.err;
        const std::string error = "ERROR: The action log cannot go to " + c.log + ": " + c.why;
        EXPECT_TRUE(contains(o.out, error)) << o.out << o.err;
        EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
    }
}

// Files planted where the product's files go, with another owner or rights
// of their own. The files the uninstall reads (here the description) become
// the installing user's, which no one else may write; other replaced files
// keep their owner and group but never a set-id bit or write permission for
// everyone. The uninstall then goes through, and gives the user's replaced
// files back as they were.
TEST_F(InstallSafety, PlantedFilesLendNewContentNeitherOwnerNorRights) {
    struct Plant {
        std::string path;
        unsigned owner;
        unsigned mode;
        unsigned ownerAfter;
        unsigned modeAfter;
    };
    const std::string description = folder + "install.xml";
    const std::string readme = folder + "readme.txt";
    const std::vector<Plant> rounds[] = {
        {{description, 65534, 0644, 0, 0644},
         {readme, 65534, 04755, 65534, 0755},
         {shared, 65534, 06755, 65534, 0755},
         {other, 0, 0666, 0, 0664}},
        {{description, 0, 0666, 0, 0644}, {readme, 0, 0666, 0, 0664}},
        {{description, 0, 04755, 0, 0644}},
    };
    std::string setup = pack();
    keep("packed");
    for (const std::vector<Plant>& plants : rounds) {
        SCOPED_TRACE("round " + std::to_string(&plants - rounds + 1));
        back("packed");
        ASSERT_EQ(0, platform::makeFolder(at(folder).c_str()));
        for (const Plant& p : plants) {
            if (p.path != shared && p.path != other)
                payloadtest::writeText(at(p.path), "a placeholder\n");
            ASSERT_EQ(0, chown(at(p.path).c_str(), p.owner, p.owner));
            ASSERT_EQ(0, chmod(at(p.path).c_str(), p.mode));
        }
        programrun::Outcome o = install(setup);
        ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        for (const Plant& p : plants) {
            struct stat st;
            ASSERT_EQ(0, stat(at(p.path).c_str(), &st));
            EXPECT_EQ(p.ownerAfter, st.st_uid) << p.path;
            EXPECT_EQ(p.ownerAfter, st.st_gid) << p.path;
            EXPECT_EQ(p.modeAfter, st.st_mode & 07777) << p.path;
        }

        programrun::Outcome removed = secondStage(setup, at(folder + "install.log"), product);
        EXPECT_EQ(0, removed.exitCode) << removed.out << removed.err;
        EXPECT_FALSE(platform::fileInfo(at(folder + "install.log").c_str(), true).exists);
        for (const Plant& p : plants) {
            struct stat st;
            bool restored = p.path == shared || p.path == other;
            EXPECT_EQ(restored ? 0 : -1, stat(at(p.path).c_str(), &st)) << p.path;
            if (restored) {
                EXPECT_EQ(p.owner, st.st_uid) << p.path;
                EXPECT_EQ(p.mode, st.st_mode & 07777) << p.path;
            }
        }
        EXPECT_EQ(sharedBefore, read(at(shared)));
        EXPECT_EQ(otherBefore, read(at(other)));
    }
}

// Every modification file is one of the files the uninstall reads, however
// many ModifyFiles elements there are and whichever separators its path is
// spelled with: a placeholder planted at its place gives it neither owner
// nor rights, and the product installs and uninstalls.
TEST_F(InstallSafety, EveryModificationFileIsTheInstallingUsers) {
    const std::string hosts = "drive_c/Program Files/Shared/hosts.txt";
    const std::string modify = R"(<ModifyFiles><File Path="C:\Program Files\Shared\hosts.txt" Command="AddAfter">)";
    // How the second of two elements may name a modification file, and what
    // another user put at that place first: a placeholder, or the very
    // content the product brings (then only owner and mode tell). A path
    // with "." or ".." parts, which the uninstall would refuse to undo, is
    // refused before anything changes.
    struct Case {
        const char* spelled;
        const char* place;
        bool sameContent;
        bool refused;
    };
    const Case cases[] = {
        {"[INSTALLDIR]/changes.mod", "changes.mod", false, false},
        {"[INSTALLDIR]\\changes.mod", "changes.mod", true, false},
        // The description that the uninstall reads is as much its own.
        {"[INSTALLDIR]\\changes.mod", "install.xml", true, false},
        {"[INSTALLDIR]\\.\\changes.mod", "changes.mod", false, true},
        {"[INSTALLDIR]\\more\\..\\changes.mod", "changes.mod", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.spelled) + " with " + c.place + (c.sameContent ? " as the product has it" : ""));
        ASSERT_EQ(0, payloadtest::run("rm -rf '" + at(folder) + "' && mkdir -p '" + at(folder + "more") + "'").status);
        payloadtest::writeText(at(hosts), "localhost\n");
        std::string setup = pack(product,
                                 R"(
  <FN Dest="[INSTALLDIR]">changes.mod</FN>
  <FN Dest="[INSTALLDIR]\more">changes.mod</FN>)",
                                 {{"  <UninstallWildcards>", modify + "[INSTALLDIR]\\more\\changes.mod</File></ModifyFiles>\n" +
                                                                 modify + c.spelled + "</File></ModifyFiles>\n"
                                                                 "  <UninstallWildcards>"}});
        const std::string planted = at(folder + c.place);
        std::string content = "a placeholder\n";
        if (c.sameContent)
            content = std::string(c.place) == "install.xml" ? read(setup.substr(0, setup.rfind('.')) + ".xml")
                                                            : "1\nlocalhost\n1\nadded by " + std::string(product) + "\n";
        payloadtest::writeText(planted, content);
        ASSERT_EQ(0, chown(planted.c_str(), 65534, 65534));
        ASSERT_EQ(0, chmod(planted.c_str(), 0666));
        if (c.refused) {
            // The failed unattended run takes back what it did.
            EXPECT_NE(0, install(setup, {"-debug=1"}).exitCode);
            std::vector<std::string> lines = debugLog();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                return line.find("changes.mod\" is unfit: ") != std::string::npos;
            })) << joined(lines);
            EXPECT_EQ("localhost\n", read(at(hosts)));
            EXPECT_FALSE(platform::fileInfo(at(folder + "install.log").c_str()).exists);
            continue;
        }
        programrun::Outcome o = install(setup);
        ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ("localhost\nadded by Zelan Safe\nadded by Zelan Safe\n", read(at(hosts)));
        struct stat st;
        ASSERT_EQ(0, stat(planted.c_str(), &st));
        EXPECT_EQ(0u, st.st_uid);
        EXPECT_EQ(0644u, st.st_mode & 07777);
        if (c.sameContent) {
            EXPECT_EQ(content, read(planted));
        }
        programrun::Outcome removed = secondStage(setup, at(folder + "install.log"), product);
        EXPECT_EQ(0, removed.exitCode) << removed.out << removed.err;
        EXPECT_EQ("localhost\n", read(at(hosts)));
    }
}
