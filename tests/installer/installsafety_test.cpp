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
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "installer/system/backupfile.h"
#include "platform/files.h"
#include "platform/system.h"
#include "tests/installer/machine.h"
#include "tests/installer/programrun.h"
#include "tests/support/killpoints.h"
#include "tests/support/payloadfixture.h"
#include "tests/support/sanitizers.h"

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

// Zelan B of the swap tests: installed into C:\Users\Public\Zelan B, with
// files of its own there only and a registry key of its own.
const std::string theirFiles = R"(<FN Dest="[INSTALLDIR]">one.txt</FN><FN Dest="[INSTALLDIR]\docs">two.txt</FN>)";
const std::vector<std::pair<std::string, std::string>> onlyTheirFolder = {
    {R"(<FN Dest="[$ProgramFiles]\Shared" BackupExisting="1">shared.cfg</FN>)", ""},
    {R"(<FN Dest="[$ProgramFiles]\Shared" BackupExisting="1">other.cfg</FN>)", ""},
    {R"(Path="Software\Zelan\Safe")", R"(Path="Software\Zelan\B")"}};

// onlyTheirFolder, with the log and the backup in a folder of their own
// (one only the administrator may write).
std::vector<std::pair<std::string, std::string>> logAndBackupApart() {
    std::vector<std::pair<std::string, std::string>> apart = onlyTheirFolder;
    for (const char* file : {"install.log", "install.bak"})
        apart.emplace_back(std::string(">[INSTALLDIR]\\") + file + "<",
                           std::string(">[$ProgramFiles]\\Common Files\\Zelan B\\") + file + "<");
    return apart;
}
const std::string intoTheirFolder = "-VARIABLE_INSTALLDIR=C:\\Users\\Public\\Zelan B";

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
                     const std::vector<std::pair<std::string, std::string>>& replaced = {}, int version = 1,
                     const std::map<std::string, std::string>& more = {}) {
        std::string source = root.file("src-" + std::to_string(++packed));
        EXPECT_EQ(0, platform::makeFolder(source.c_str()));
        for (const auto& file : more)
            payloadtest::writeText(source + "/" + file.first, file.second);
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
    // The unattended installation of setup killed at point k of the points
    // it passes (with the environment changed as given): true when it was.
    bool killedAt(const std::string& setup, int k, std::map<std::string, std::string> more = {}) {
        more["ZELAN_FAULT_KILL_AT"] = std::to_string(k);
        pid_t killed = programrun::spawn({setup, "-auto"}, environment(more), -1, -1, -1);
        int status = 0;
        return programrun::waitFor(killed, 60, &status) && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    // The number of the kill point named so among those that an unattended
    // run of setup passes, or 0; that run installs, and stays installed.
    int pointNamed(const std::string& setup, const std::string& name) {
        std::string trace = root.file("trace.txt");
        EXPECT_EQ(0, programrun::run({setup, "-auto"}, environment({{"ZELAN_FAULT_TRACE", trace}})).exitCode);
        std::vector<std::string> points = killpoints::names(read(trace));
        auto found = std::find(points.begin(), points.end(), name);
        EXPECT_NE(points.end(), found) << joined(points);
        return found == points.end() ? 0 : int(found - points.begin()) + 1;
    }
    // The user's two files as they were, and the machine as before but for
    // what is kept by design.
    void expectAsBefore(const Snapshot& before) {
        EXPECT_EQ(sharedBefore, read(at(shared)));
        EXPECT_EQ(otherBefore, read(at(other)));
        EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
    }

    // A console run whose input is a pipe, once it shows the question of the
    // Company field: it waits there for an answer, holding what it holds.
    struct Waiting {
        pid_t pid = -1;
        int input = -1;
        int output = -1;
    };
    Waiting startWaiting(const std::string& setup) {
        Waiting w;
        int input[2], output[2];
        EXPECT_EQ(0, pipe2(input, O_CLOEXEC));
        EXPECT_EQ(0, pipe2(output, O_CLOEXEC));
        w.pid = programrun::spawn({setup, "-gui=0"}, environment(), input[0], output[1], output[1]);
        close(input[0]);
        close(output[1]);
        w.input = input[1];
        w.output = output[0];
        std::string shown;
        while (!contains(shown, "Company")) {
            struct pollfd ready = {w.output, POLLIN, 0};
            char buffer[4096];
            ssize_t got = poll(&ready, 1, 60000) == 1 ? ::read(w.output, buffer, sizeof buffer) : -1;
            if (got <= 0) {
                ADD_FAILURE() << "no question of the Company field: " << shown;
                break;
            }
            shown.append(buffer, size_t(got));
        }
        return w;
    }
    // Its input ends: it gives up without an answer.
    void endWaiting(Waiting& w) {
        close(w.input);
        int status = 0;
        EXPECT_TRUE(programrun::waitFor(w.pid, 60, &status));
        close(w.output);
    }

    // The changes of the description that put the action log or the backup
    // (as place gives it) into the folder "nobody" of the product's folder,
    // which a program the installation runs removes, and that leave out the
    // revert of a failed run.
    std::vector<std::pair<std::string, std::string>> folderRemovedWhileTheRunGoes(
        const std::pair<std::string, std::string>& place) {
        const std::string script = root.file("remove.sh");
        payloadtest::writeText(script, "rm -rf '" + at(folder + "nobody") + "'\n");
        return {place,
                {"</Registry></AdditionalInstall>",
                 "</Registry><RunProgram Wait=\"1\" Arguments=\"" + script + "\">/bin/sh</RunProgram></AdditionalInstall>"},
                {"<RevertInstallation Condition=\"'[INSTALL_ERROR]' == '1'\"/>", ""}};
    }

    // The action log that a failed run kept for an uninstall, as the
    // -uninstall= option it names on its error stream gives it; "" for none.
    static std::string keptLogNamedIn(const std::string& err) {
        const std::string named = "-uninstall=\"";
        size_t at = err.find(named);
        if (at == std::string::npos)
            return "";
        std::string log = err.substr(at + named.size());
        return log.substr(0, log.find('"'));
    }

    // The command run in a mount namespace of its own whose temporary folder
    // holds size KiB, all but free KiB of them taken; exit code 97 when no
    // namespace can be had here.
    programrun::Outcome withTemporaryFolderOf(int size, int free, std::vector<std::string> command) {
        std::string script = "mount -t tmpfs -o size=" + std::to_string(size) +
                             "k tmpfs \"$TMPDIR\" || exit 97; head -c " + std::to_string((size - free) * 1024) +
                             " /dev/zero > \"$TMPDIR/taken\" || exit 97; exec \"$@\"";
        command.insert(command.begin(), {"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh"});
        return programrun::run(command, environment());
    }

    // Zelan Safe installed, and the machine's C:\Users\Public, which an
    // ordinary user may write, that user's: the folder of the other product
    // of the swap tests, whose folder that user swaps for a link (given).
    std::string oursBesideAnotherUsersFolder(const std::string& ours) {
        EXPECT_EQ(0, install(ours).exitCode);
        const std::string publicFolder = at("drive_c/Users/Public");
        EXPECT_TRUE(platform::fileInfo(publicFolder.c_str()).isFolder);
        EXPECT_EQ(0, chown(publicFolder.c_str(), 1000, 1000));
        return publicFolder + "/Zelan B";
    }

    // That user's swap: what stands at path moved aside (to path + ".old"),
    // and a link of theirs to target put in its place.
    static void swapForALinkOfAnotherUser(const std::string& path, const std::string& target) {
        if (platform::fileInfo(path.c_str(), true).exists) {
            ASSERT_EQ(0, platform::renamePath(path.c_str(), (path + ".old").c_str()));
        }
        ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
        ASSERT_EQ(0, lchown(path.c_str(), 1000, 1000));
    }

    // Runs command, stopped at each point it passes (ZELAN_FAULT_STOP), and
    // calls swap once it stands at its point at (from 1). Its exit status;
    // *out holds what it printed, *swapped whether it came that far.
    int runSwappingAt(const std::vector<std::string>& command, size_t at, const std::function<void()>& swap,
                      std::string* out, bool* swapped) {
        const std::string trace = root.file("trace.txt");
        platform::removeFile(trace.c_str());
        const int exitCode = runSwapping(command, {{"ZELAN_FAULT_STOP", "1"}, {"ZELAN_FAULT_TRACE", trace}},
                                         [&] { return tracedPoints(trace) == at; }, swap, out, swapped);
        if (!*swapped)
            ADD_FAILURE() << "the run passed " << tracedPoints(trace) << " points: " << read(trace);
        return exitCode;
    }
    // The same, stopped at the named stop point only.
    int runSwappingAtStop(const std::vector<std::string>& command, const std::string& point,
                          const std::function<void()>& swap, std::string* out, bool* swapped) {
        return runSwapping(command, {{"ZELAN_FAULT_STOP_AT", point}}, [] { return true; }, swap, out, swapped);
    }
    // Runs command with the environment changed as given, and calls swap at
    // the first stop where due() holds.
    int runSwapping(const std::vector<std::string>& command, const std::map<std::string, std::string>& stops,
                    const std::function<bool()>& due, const std::function<void()>& swap, std::string* out,
                    bool* swapped) {
        const std::string printed = root.file("out.txt");
        int written = open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(written, 0);
        pid_t run = programrun::spawn(command, environment(stops), -1, written, written);
        close(written);
        // A run left stopped by a failed check here is ended.
        struct Reaped {
            pid_t pid;
            bool done = false;
            ~Reaped() {
                if (!done) {
                    kill(pid, SIGKILL);
                    waitpid(pid, nullptr, 0);
                }
            }
        } reaped{run};
        *swapped = false;
        int status = 0;
        for (;;) {
            if (waitpid(run, &status, WUNTRACED) != run) {
                ADD_FAILURE() << "the run cannot be waited for";
                return -1;
            }
            if (!WIFSTOPPED(status)) {
                reaped.done = true;
                break;
            }
            if (!*swapped && due()) {
                swap();
                *swapped = true;
            }
            kill(run, SIGCONT);
        }
        *out = read(printed);
        EXPECT_TRUE(*swapped) << "the run did not come to its point: " << *out;
        EXPECT_TRUE(WIFEXITED(status)) << *out;
        return WIFEXITED(status) ? int(static_cast<signed char>(WEXITSTATUS(status))) : -100;
    }
    // The lines a trace holds, each a point passed.
    static size_t tracedPoints(const std::string& trace) {
        payloadtest::Bytes text = payloadtest::readFile(trace);
        return size_t(std::count(text.begin(), text.end(), '\n'));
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

// The action log cannot be written to its end (here a limit on the size of
// the program's files, which then fails writes rather than ending it). A
// change the log could not record is not made; no backup goes in place
// without its log, the user's file keeps its content, and the run takes
// back what it did. The next run installs, and its uninstall gives the
// user's file back.
TEST_F(InstallSafety, AChangeTheActionLogCannotRecordIsNotMade) {
    // Long destinations make the log outgrow the limit long before the
    // user's files come (the files of a set go in the reverse of their
    // order), while the description stays well below it.
    std::string many;
    for (int i = 0; i < 600; ++i)
        many += "<FN Alias=\"readme.txt\" Dest=\"[MANY]\">f" + std::to_string(i) + ".txt</FN>";
    std::string setup =
        pack(product, many,
             {{"</DefValues>", "<Value Name=\"MANY\" DataType=\"expandvar\">[INSTALLDIR]\\" + std::string(150, 'm') +
                                   "</Value></DefValues>"}});
    Snapshot before = snapshot();
    programrun::Outcome o = programrun::run(
        {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 64 && exec \"$@\"", "sh", setup, "-auto", "-quiet=0"},
        environment());
    EXPECT_NE(0, o.exitCode) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, "The action log has no room for its record")) << o.out;
    expectAsBefore(before);

    ASSERT_EQ(0, install(setup).exitCode);
    EXPECT_EQ("shared settings of Zelan Safe 1\n", read(at(shared)));
    EXPECT_EQ(0, uninstall(setup));
    expectAsBefore(before);
}

// The same for registry values: with the log full in the middle of them,
// the value whose record it does not take is not written, the run fails
// and says which, and its revert leaves the registry as it was.
TEST_F(InstallSafety, ARegistryChangeTheActionLogCannotRecordIsNotMade) {
    std::string values;
    for (int i = 0; i < 400; ++i)
        values += "<AddValue Place=\"HKEY_LOCAL_MACHINE\" Path=\"Software\\Zelan\\Many\\" + std::string(150, 'k') +
                  "\" Value=\"V" + std::to_string(i) + "\">product " + std::to_string(i) + "</AddValue>";
    std::string setup = pack(product, "", {{"</Registry>", values + "</Registry>"}});
    Snapshot before = snapshot();
    programrun::Outcome o = programrun::run(
        {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 64 && exec \"$@\"", "sh", setup, "-auto", "-quiet=0"},
        environment());
    EXPECT_NE(0, o.exitCode) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, "\\V399 cannot be recorded for the uninstall and is not made: The action log has "
                                "no room for its record"))
        << o.out;
    EXPECT_EQ(sharedBefore, read(at(shared)));
    EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));

    ASSERT_EQ(0, install(setup).exitCode);
    EXPECT_EQ(0, uninstall(setup));
    EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
}

// An update whose temporary folder has no room for the copies of the
// earlier version's action log and backup, which a revert would need: the
// earlier version is not uninstalled, the update is not installed over
// it, and uninstalling it gives the user's files back.
TEST_F(InstallSafety, AnEarlierVersionIsUninstalledOnlyWithItsLogAndBackupSaved) {
    // The earlier version's backup holds both of them: more than is free.
    const std::string sharedLarge = sharedBefore + std::string(150000, 's');
    const std::string otherLarge = otherBefore + std::string(150000, 'o');
    payloadtest::writeText(at(shared), sharedLarge);
    payloadtest::writeText(at(other), otherLarge);
    std::string first = pack();
    std::string setup = pack(product, "", {}, 2);
    Snapshot before = snapshot();
    ASSERT_EQ(0, install(first).exitCode);
    Snapshot installed = snapshot();

    programrun::Outcome o = withTemporaryFolderOf(1024, 200, {setup, "-auto", "-quiet=0"});
    if (o.exitCode == 97)
        GTEST_SKIP() << "no mount namespace here to fill a temporary folder in";
    EXPECT_NE(0, o.exitCode) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, "Zelan Safe is not installed over it.")) << o.out;
    EXPECT_EQ("", joined(differences(installed, snapshot())));

    EXPECT_EQ(0, uninstall(first));
    EXPECT_EQ(sharedLarge, read(at(shared)));
    EXPECT_EQ(otherLarge, read(at(other)));
    EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
}

// What stands at the backup's place is replaced only when it is the backup
// that this product's action log there names: a user's own file of that
// name stays, and so does the backup of an earlier installation whose
// uninstall failed (its description was missing), which is not installed
// over, also by an update that keeps its log at another place (the earlier
// log, where its registration names it, says that it is still there); once
// it can be, its uninstall gives the user's files back. Nor is a backup
// that an earlier installation whose action log was lost left holding the
// only copy of the user's files, wherever the update keeps its own.
TEST_F(InstallSafety, TheBackupsPlaceHoldsNothingElseThatIsReplaced) {
    std::string first = pack();
    std::string setup = pack(product, "", {}, 2);
    std::string moved =
        pack(product, "", {{"[INSTALLDIR]\\install.log</InstallLogFile>", "[INSTALLDIR]\\moved.log</InstallLogFile>"}},
             2);
    keep("packed");
    {
        SCOPED_TRACE("a file of the user's");
        ASSERT_EQ(0, platform::makeFolder(at(folder).c_str()));
        payloadtest::writeText(at(folder + "install.bak"), "the user's own install.bak\n");
        Snapshot before = snapshot();
        programrun::Outcome o = install(setup, {"-quiet=0"});
        EXPECT_NE(0, o.exitCode) << o.out << o.err;
        EXPECT_TRUE(contains(o.out, "ERROR: The file at the backup's place C:\\Program Files\\Zelan Safe\\install.bak "
                                    "is no backup that Zelan Safe's action log names: Zelan Safe is not installed "
                                    "over it."))
            << o.out;
        EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
    }
    for (const std::string& update : {setup, moved}) {
        SCOPED_TRACE("an earlier installation that cannot be uninstalled, the update's log at " +
                     std::string(update == setup ? "the same place" : "another place"));
        back("packed");
        Snapshot before = snapshot();
        ASSERT_EQ(0, install(first).exitCode);
        const std::string description = at(folder + "install.xml");
        const std::string aside = root.file("aside.xml");
        ASSERT_EQ(0, platform::renamePath(description.c_str(), aside.c_str()));
        Snapshot installed = snapshot();
        programrun::Outcome o = install(update, {"-quiet=0"});
        EXPECT_NE(0, o.exitCode) << o.out << o.err;
        const std::string why = "The uninstall description C:\\Program Files\\Zelan Safe\\install.xml cannot be "
                                "read: No such file or directory. The uninstall reads the description that the "
                                "product installed where its UninstallXmlFile says; without it Zelan Safe can be "
                                "neither uninstalled nor installed again.";
        EXPECT_TRUE(contains(o.out, "ERROR: The earlier installation of Zelan Safe could not be uninstalled: Zelan Safe "
                                    "is not installed over it. " + why))
            << o.out;
        // Listed once: shown with the failure and in the finish page's
        // summary, and once by a quiet run.
        const std::string said = "neither uninstalled nor installed again";
        EXPECT_EQ(2u, programrun::occurrences(o.out + o.err, said)) << o.out << o.err;
        EXPECT_EQ(1u, programrun::occurrences(o.out.substr(o.out.find("Installation errors summary:")), said)) << o.out;
        programrun::Outcome quiet = install(update);
        EXPECT_NE(0, quiet.exitCode) << quiet.out << quiet.err;
        EXPECT_EQ(1u, programrun::occurrences(quiet.out + quiet.err, said)) << quiet.out << quiet.err;
        EXPECT_TRUE(contains(quiet.err, why)) << quiet.err;
        EXPECT_EQ("", joined(differences(installed, snapshot())));
        // Its uninstall says the same.
        programrun::Outcome removed = secondStage(first, at(folder + "install.log"), product);
        EXPECT_NE(0, removed.exitCode);
        EXPECT_TRUE(contains(removed.out + removed.err, "ERROR: " + why)) << removed.out << removed.err;
        EXPECT_EQ("", joined(differences(installed, snapshot())));
        ASSERT_EQ(0, platform::renamePath(aside.c_str(), description.c_str()));
        EXPECT_EQ(0, uninstall(first));
        expectAsBefore(before);
    }
    // Not what a killed uninstall leaves (it takes the backup first), nor a
    // killed run of the update (the originals its backup holds are still
    // beside their files): the backup holds the user's originals and
    // nothing else does. The update stops before it changes anything, also
    // where it keeps its backup at another place.
    std::string backupMoved = pack(product, "",
                                   {{"[INSTALLDIR]\\install.bak</InstallBackupFile>",
                                     "[INSTALLDIR]\\install2.bak</InstallBackupFile>"}},
                                   2);
    const std::string lostWhy =
        "ERROR: The backup C:\\Program Files\\Zelan Safe\\install.bak is no backup that Zelan Safe's action log names, "
        "and it holds the only copy of C:\\Program Files\\Shared\\other.cfg and C:\\Program "
        "Files\\Shared\\shared.cfg as they were before an earlier installation of Zelan Safe whose action log is "
        "lost: Zelan Safe is not installed over it.";
    const std::string damagedWhy =
        "ERROR: The backup C:\\Program Files\\Zelan Safe\\install.bak is no backup that Zelan Safe's action log names, "
        "and it cannot be read whole (damaged at byte ";
    struct Lost {
        const char* what;
        const std::string& update;
        bool damaged;
        const std::string& why;
    };
    for (const Lost& lost : {Lost{"its log at the same place", setup, false, lostWhy},
                             Lost{"its log at another place", moved, false, lostWhy},
                             Lost{"its backup at another place", backupMoved, false, lostWhy},
                             Lost{"a backup that cannot be read whole", setup, true, damagedWhy}}) {
        SCOPED_TRACE(std::string("an earlier installation whose action log is lost beside its backup, the update ") +
                     lost.what);
        back("packed");
        ASSERT_EQ(0, install(first).exitCode);
        const std::string backup = at(folder + "install.bak");
        ASSERT_EQ(0, platform::removeFile(at(folder + "install.log").c_str()));
        if (lost.damaged) {
            std::string bytes = read(backup);
            payloadtest::writeText(backup, bytes.substr(0, bytes.size() - 40));
        }
        Snapshot lostLog = snapshot();
        programrun::Outcome o = install(lost.update, {"-quiet=0"});
        EXPECT_EQ(1, o.exitCode) << o.out << o.err;
        EXPECT_TRUE(contains(o.out, lost.why)) << o.out;
        EXPECT_FALSE(contains(o.out, "successful")) << o.out;
        EXPECT_EQ("", joined(differences(lostLog, snapshot())));
        // The originals are in the backup, which the message names, and
        // only there.
        EXPECT_TRUE(contains(read(backup), sharedBefore));
        EXPECT_TRUE(contains(read(backup), otherBefore));
        EXPECT_EQ("shared settings of Zelan Safe 1\n", read(at(shared)));
        // Its uninstall cannot read the lost log, says so, and takes
        // nothing either.
        programrun::Outcome removed = programrun::run(
            {first, "-uninstall=" + log, "-uninstallApp=" + std::string(product), "-gui=0", "-auto"}, environment());
        EXPECT_NE(0, removed.exitCode);
        EXPECT_TRUE(contains(removed.out + removed.err,
                             "The action log " + log + " cannot be read: No such file or directory"))
            << removed.out << removed.err;
        EXPECT_EQ("", joined(differences(lostLog, snapshot())));
    }
}

// The earlier version's uninstall cannot give a file of the user's back: a
// folder stands in its place, or a file in that of its folder. It keeps its
// backup and action log, and the update is not installed over it. Each
// failure is said once as the run meets it and once in the summary of its
// errors, a quiet run's once: the restore that failed, with why (the
// update's saving of that version, which found no file there, names no
// failed backup), the backup kept, the refusal. Once the place is free, that
// version's uninstall gives the user's files back.
TEST_F(InstallSafety, ARefusedUpdateSaysEachFailureOnceAndNamesIt) {
    const std::string first = pack();
    const std::string update = pack(product, "", {}, 2);
    const Snapshot before = snapshot();
    keep("packed");
    const std::string sharedFolder = at("drive_c/Program Files/Shared");
    const std::string aside = at("drive_c/Program Files/Shared.aside");
    const std::string kept = "kept the backup file C:\\Program Files\\Zelan Safe\\install.bak and the action log " +
                             log +
                             ": files of yours in the backup could not be restored; the uninstall can be run again "
                             "to restore them";
    const std::string refused = "ERROR: The earlier installation of Zelan Safe could not be uninstalled: Zelan Safe is "
                                "not installed over it.";
    const struct {
        const char* what;
        bool folderInPlace;  // else a file in the place of the files' folder
        std::vector<std::string> failed;
    } cases[] = {
        {"a folder in the file's place", true,
         {"FAILED to restore C:\\Program Files\\Shared\\shared.cfg: a folder is in its place"}},
        {"a file in its folder's place", false,
         {"FAILED to restore C:\\Program Files\\Shared\\other.cfg: Something else was put at the place of the folder",
          "FAILED to restore C:\\Program Files\\Shared\\shared.cfg: Something else was put at the place of the "
          "folder"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        back("packed");
        ASSERT_EQ(0, install(first).exitCode);
        if (c.folderInPlace) {
            ASSERT_EQ(0, platform::removeFile(at(shared).c_str()));
            ASSERT_EQ(0, platform::makeFolder(at(shared).c_str()));
        } else {
            ASSERT_EQ(0, platform::renamePath(sharedFolder.c_str(), aside.c_str()));
            payloadtest::writeText(sharedFolder, "in the folder's place\n");
        }
        std::vector<std::string> said = c.failed;
        said.insert(said.end(), {kept, refused});

        programrun::Outcome o = install(update, {"-quiet=0"});
        EXPECT_EQ(1, o.exitCode) << o.out << o.err;
        const size_t summary = o.out.find("\nInstallation errors summary:\n");
        ASSERT_NE(std::string::npos, summary) << o.out;
        const std::string going = o.out.substr(0, summary) + o.err;
        for (const std::string& line : said)
            EXPECT_EQ(1u, programrun::occurrences(going, line + "\n")) << line << "\n" << o.out << o.err;
        EXPECT_FALSE(contains(going, "FAILED to back up")) << o.out;
        // The summary holds these and nothing else.
        EXPECT_EQ("\nInstallation errors summary:\n" + joined(said) + "\n",
                  o.out.substr(summary, o.out.find("\n\n", summary + 1) + 2 - summary))
            << o.out;

        programrun::Outcome quiet = install(update);
        EXPECT_EQ(1, quiet.exitCode) << quiet.out << quiet.err;
        for (const std::string& line : said)
            EXPECT_EQ(1u, programrun::occurrences(quiet.out + quiet.err, line + "\n"))
                << line << "\n" << quiet.out << quiet.err;
        EXPECT_TRUE(contains(quiet.err, "\nThe installation was undone.\n")) << quiet.err;

        if (c.folderInPlace) {
            ASSERT_EQ(0, platform::removeFolder(at(shared).c_str()));
        } else {
            ASSERT_EQ(0, platform::removeFile(sharedFolder.c_str()));
            ASSERT_EQ(0, platform::renamePath(aside.c_str(), sharedFolder.c_str()));
        }
        EXPECT_EQ(0, uninstall(first));
        expectAsBefore(before);
    }
}

// A backup that cannot be put where the description says (its folder, made
// for it, is removed while the run goes), in a run without a revert: the
// action log stays in the temporary folder with it, the files the backup
// held get their original content back, and the uninstall that the run
// names removes the rest.
TEST_F(InstallSafety, TheActionLogIsPlacedOnlyWithItsBackup) {
    std::string setup = pack(product, "",
                             folderRemovedWhileTheRunGoes({"[INSTALLDIR]\\install.bak</InstallBackupFile>",
                                                           "[INSTALLDIR]\\nobody\\install.bak</InstallBackupFile>"}));
    Snapshot before = snapshot();
    programrun::Outcome o = install(setup);
    EXPECT_NE(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ(sharedBefore, read(at(shared)));
    EXPECT_EQ(otherBefore, read(at(other)));
    std::string keptLog = keptLogNamedIn(o.err);
    ASSERT_NE("", keptLog) << o.err;
    EXPECT_EQ(0u, keptLog.find(tmp())) << keptLog;
    EXPECT_FALSE(platform::fileInfo(machine::Machine::at(folder + "install.log").c_str()).exists);

    EXPECT_EQ(0, uninstall(setup, keptLog));
    std::vector<std::string> left;
    for (const std::string& change : unexpected(differences(before, snapshot())))
        left.push_back(change);
    EXPECT_EQ("", joined(left));
}

// An action log that cannot be put where the description says (its folder,
// made for it, is removed while the run goes), in a run without a revert:
// the backup does not stay at its place without it (the next run would
// take it for what a stopped run left and replace it), the files it held
// get their original content back, and the uninstall that the run names
// removes the rest.
TEST_F(InstallSafety, TheBackupStaysInPlaceOnlyWithItsActionLog) {
    std::string setup = pack(product, "",
                             folderRemovedWhileTheRunGoes({"[INSTALLDIR]\\install.log</InstallLogFile>",
                                                           "[INSTALLDIR]\\nobody\\install.log</InstallLogFile>"}));
    Snapshot before = snapshot();
    programrun::Outcome o = install(setup);
    EXPECT_NE(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ(sharedBefore, read(at(shared)));
    EXPECT_EQ(otherBefore, read(at(other)));
    EXPECT_FALSE(platform::fileInfo(at(folder + "install.bak").c_str(), true).exists);
    std::string keptLog = keptLogNamedIn(o.err);
    ASSERT_NE("", keptLog) << o.err;
    EXPECT_EQ(0, uninstall(setup, keptLog));
    EXPECT_EQ(sharedBefore, read(at(shared)));
    EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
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
        ASSERT_TRUE(killedAt(setup, k));
        // Killed once the earlier version's uninstall had taken its action
        // log, the last thing it removes, its registration names a log that
        // is gone: the rerun removes that registration and says it was
        // successful, as its exit code does. With a backup at its place
        // (this run's, placed before its log) that log is missed, and said;
        // the rerun installs all the same, and warns of it at its end.
        bool earlierLogGone = !platform::fileInfo(at(folder + "install.log").c_str(), true).exists;
        bool backupLeft = platform::fileInfo(at(folder + "install.bak").c_str(), true).exists;
        programrun::Outcome again = install(setup, {"-quiet=0"});
        ASSERT_EQ(0, again.exitCode) << again.out << again.err;
        EXPECT_TRUE(contains(again.out, "Automatic installation was successful!")) << again.out;
        // A file of the earlier version that the killed run had removed is
        // nothing to back up: no failure, neither on its way nor in the
        // summary of the run that succeeds.
        EXPECT_FALSE(contains(again.out + again.err, "FAILED to back up")) << again.out << again.err;
        if (earlierLogGone && backupLeft) {
            EXPECT_TRUE(contains(again.out, "Unable to copy temporary log file for uninstallation of Zelan Safe"))
                << again.out;
            EXPECT_TRUE(contains(again.err, "WARNING: Zelan Safe is installed, but the uninstall of its earlier "
                                            "installation could not remove everything: ERROR: Unable to copy "
                                            "temporary log file for uninstallation of Zelan Safe"))
                << again.err;
        }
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

// Killed once its backup was in place but not its action log, then
// followed by a version that no longer installs one of the files it had
// replaced: the original it kept aside goes back all the same, and the
// uninstall of that version leaves the user's files as they were.
TEST_F(InstallSafety, AnOriginalKeptAsideGoesBackWhenTheNextVersionNoLongerInstallsItsFile) {
    std::string first = pack();
    const std::string sharedEntry = "<FN Dest=\"[$ProgramFiles]\\Shared\" BackupExisting=\"1\">shared.cfg</FN>";
    std::string without = pack(product, "", {{sharedEntry, ""}}, 2);
    Snapshot before = snapshot();
    const int placed = pointNamed(first, "backup placed");
    ASSERT_NE(0, placed);
    ASSERT_EQ(0, uninstall(first));
    expectAsBefore(before);

    ASSERT_TRUE(killedAt(first, placed));
    ASSERT_TRUE(platform::fileInfo(at(shared + ".zelan-original").c_str(), true).exists);
    programrun::Outcome o = install(without, {"-quiet=0"});
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ(sharedBefore, read(at(shared)));
    EXPECT_FALSE(platform::fileInfo(at(shared + ".zelan-original").c_str(), true).exists);
    EXPECT_EQ(0, uninstall(without));
    EXPECT_EQ(sharedBefore, read(at(shared)));
    EXPECT_EQ(otherBefore, read(at(other)));
}

// A backup at the product's place that no log names, its records made by
// someone else: a record spelled otherwise than the file whose original a
// killed run kept aside takes nothing from that original, and a name
// holding a line break adds no line of its own to what the run prints.
TEST_F(InstallSafety, ACraftedBackupNeitherMovesAKeptOriginalNorAddsALine) {
    std::string first = pack();
    std::string setup = pack(product, "", {}, 2);
    const int placed = pointNamed(first, "backup placed");
    ASSERT_NE(0, placed);
    ASSERT_EQ(0, uninstall(first));
    keep("fresh");
    // The backup holds one record: the file at place, with content.
    auto craft = [&](const std::string& place, const std::string& file, const std::string& content) {
        payloadtest::writeText(at(file), content);
        BackupFile backup;
        ASSERT_EQ(0, backup.create(at(folder + "install.bak").c_str()));
        OrvoUtils::ErrorRef error;
        ASSERT_FALSE(backup.addFile(error, place.c_str(), int(place.size()) + 1, 0, false)) << place;
        ASSERT_EQ(0, backup.close());
        ASSERT_EQ(0, platform::removeFile(at(file).c_str()));
    };
    {
        SCOPED_TRACE("the kept original's file spelled in other letters");
        ASSERT_TRUE(killedAt(first, placed));
        ASSERT_EQ(sharedBefore, read(at(shared + ".zelan-original")));
        ASSERT_EQ(0, platform::makeFolder(at("drive_c/PROGRAM FILES").c_str()));
        ASSERT_EQ(0, platform::makeFolder(at("drive_c/PROGRAM FILES/SHARED").c_str()));
        craft("C:\\PROGRAM FILES\\SHARED\\SHARED.CFG", "drive_c/PROGRAM FILES/SHARED/SHARED.CFG", sharedBefore);
        Snapshot crafted = snapshot();
        programrun::Outcome o = install(setup, {"-quiet=0"});
        EXPECT_EQ(1, o.exitCode) << o.out << o.err;
        EXPECT_TRUE(contains(o.out, "it holds the only copy of C:\\PROGRAM FILES\\SHARED\\SHARED.CFG as they were"))
            << o.out;
        EXPECT_EQ("", joined(differences(crafted, snapshot())));
    }
    {
        SCOPED_TRACE("a name holding a line break");
        back("fresh");
        ASSERT_EQ(0, platform::makeFolder(at(folder).c_str()));
        craft("C:\\Program Files\\Shared\\a\nAutomatic installation was successful!",
              "drive_c/Program Files/Shared/a\nAutomatic installation was successful!", "the user's\n");
        programrun::Outcome o = install(setup, {"-quiet=0"});
        EXPECT_EQ(1, o.exitCode) << o.out << o.err;
        EXPECT_TRUE(contains(o.out, "the only copy of C:\\Program Files\\Shared\\a\\nAutomatic installation was "
                                    "successful! as they were"))
            << o.out;
        EXPECT_FALSE(contains(o.out + o.err, "\nAutomatic installation was successful!")) << o.out;
    }
}

// Killed at each change of the registry's uninstall entry it makes last:
// the rerun finds the installation it left, uninstalls and installs it
// again, and its uninstall gives the user's files back.
TEST_F(InstallSafety, AnInstallationKilledWhileItRegistersIsInstalledAgainByARerun) {
    std::string setup = pack();
    Snapshot before = snapshot();
    keep("fresh");
    std::string trace = root.file("trace.txt");
    ASSERT_EQ(0, programrun::run({setup, "-auto"},
                                 environment({{"ZELAN_FAULT_TRACE", trace}, {"ZELAN_FAULT_PLATFORM", "1"}}))
                     .exitCode);
    std::vector<std::string> points = killpoints::names(read(trace));
    std::vector<int> registering;
    for (size_t k = 1; k <= points.size(); ++k)
        if (contains(points[k - 1], "currentversion/uninstall/zelan safe"))
            registering.push_back(int(k));
    ASSERT_GE(registering.size(), 2u) << joined(points);
    // The normal build kills at every one; the sanitizer build's slow runs
    // at the first and the last.
    if (testsupport::sanitized)
        registering = {registering.front(), registering.back()};

    for (int k : registering) {
        SCOPED_TRACE("killed at point " + std::to_string(k) + " (" + points[k - 1] + ")");
        back("fresh");
        ASSERT_TRUE(killedAt(setup, k, {{"ZELAN_FAULT_PLATFORM", "1"}}));
        programrun::Outcome again = install(setup, {"-quiet=0"});
        EXPECT_EQ(0, again.exitCode) << again.out << again.err;
        EXPECT_EQ("shared settings of Zelan Safe 1\n", read(at(shared)));
        EXPECT_EQ(0, uninstall(setup));
        expectAsBefore(before);
    }
}

// Every name an original may be kept under beside its file is taken by a
// file of the user's: the file is not replaced, the run says why and fails,
// and neither the file nor any of the user's is changed.
TEST_F(InstallSafety, AFileWhoseOriginalHasNoNameLeftIsNotReplacedAndSaysWhy) {
    std::vector<std::string> names = {shared + ".zelan-original"};
    for (int n = 1; n <= 9; ++n)
        names.push_back(shared + ".zelan-original." + std::to_string(n));
    for (const std::string& name : names)
        payloadtest::writeText(at(name), "the user's own " + name + "\n");
    std::string setup = pack();
    Snapshot before = snapshot();
    programrun::Outcome o = install(setup, {"-quiet=0"});
    EXPECT_NE(0, o.exitCode) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, "ERROR: C:\\Program Files\\Shared\\shared.cfg is not replaced: every name its original "
                                "may be kept under beside it until the backup is in place, C:\\Program "
                                "Files\\Shared\\shared.cfg.zelan-original to C:\\Program "
                                "Files\\Shared\\shared.cfg.zelan-original.9, is taken"))
        << o.out;
    EXPECT_EQ(sharedBefore, read(at(shared)));
    for (const std::string& name : names)
        EXPECT_EQ("the user's own " + name + "\n", read(at(name)));
    EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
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
    ASSERT_TRUE(killedAt(setup, int(placed)));
    ASSERT_EQ(0, uninstall(setup));
    EXPECT_EQ(sharedBefore, read(at(shared)));
    EXPECT_FALSE(platform::fileInfo(at(shared + ".zelan-original").c_str(), true).exists);

    const std::string edited = "what the user wrote since\n";
    payloadtest::writeText(at(shared), edited);
    ASSERT_EQ(0, install(setup).exitCode);
    ASSERT_EQ(0, uninstall(setup));
    EXPECT_EQ(edited, read(at(shared)));
}

namespace {

// The page that asks for an answer, to keep a run waiting: on the product's
// first page, or on a page of its own behind the page named.
const std::string asking = R"(<Field Type="EditBox" Label="Company" x="1" y="3">COMPANY</Field>)";
std::pair<std::string, std::string> askingBehind(const std::string& page) {
    return {"<" + page + "/>", "<" + page + "/><Ask>" + asking + "</Ask>"};
}

}  // namespace

// A file of the user's named as a kept original is never taken for one:
// neither by the installation, which keeps the original it replaces under
// another name then, nor by the rerun after a kill while that original was
// kept aside, which puts back only the file its run noted, nor by the
// uninstall.
TEST_F(InstallSafety, AUsersFileNamedAsAKeptOriginalIsNeverTakenForOne) {
    const std::string named = shared + ".zelan-original";
    const std::string theirs = "the user's own notes\n";
    payloadtest::writeText(at(named), theirs);
    std::string setup = pack();
    Snapshot before = snapshot();
    keep("planted");
    ASSERT_EQ(0, install(setup).exitCode);
    EXPECT_EQ("shared settings of Zelan Safe 1\n", read(at(shared)));
    EXPECT_EQ(theirs, read(at(named)));
    ASSERT_EQ(0, uninstall(setup));
    EXPECT_EQ(sharedBefore, read(at(shared)));
    EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));

    // Killed once the original is aside (under the next free name).
    back("planted");
    std::string trace = root.file("trace.txt");
    ASSERT_EQ(0, programrun::run({setup, "-auto"}, environment({{"ZELAN_FAULT_TRACE", trace}})).exitCode);
    std::vector<std::string> points = killpoints::names(read(trace));
    auto aside = std::find(points.begin(), points.end(), "original kept aside: C:\\Program Files\\Shared\\shared.cfg");
    ASSERT_NE(points.end(), aside) << joined(points);
    back("planted");
    ASSERT_TRUE(killedAt(setup, int(aside - points.begin() + 1)));
    EXPECT_EQ(theirs, read(at(named)));
    ASSERT_EQ(0, install(setup).exitCode);
    EXPECT_EQ(theirs, read(at(named)));
    ASSERT_EQ(0, uninstall(setup));
    EXPECT_EQ(sharedBefore, read(at(shared)));
    EXPECT_EQ(theirs, read(at(named)));
    EXPECT_FALSE(platform::fileInfo(at(named + ".1").c_str(), true).exists);
}

// A file of the product that holds no bytes is installed, empty, as any
// other: a new one is made, and one of the user's that it replaces is backed
// up and comes back with the uninstall.
TEST_F(InstallSafety, AnEmptyFileOfTheProductIsInstalledEmpty) {
    const std::string notes = "drive_c/Program Files/Shared/notes.txt";
    payloadtest::writeText(at(notes), "the user's notes\n");
    std::string setup = pack(product, R"(
  <FN Dest="[INSTALLDIR]">empty.txt</FN>
  <FN Dest="[$ProgramFiles]\Shared" BackupExisting="1">notes.txt</FN>)",
                             {}, 1, {{"empty.txt", ""}, {"notes.txt", ""}});
    Snapshot before = snapshot();
    programrun::Outcome o = install(setup, {"-quiet=0"});
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_FALSE(contains(o.out, "FAILED")) << o.out;
    for (const std::string& file : {folder + "empty.txt", notes}) {
        platform::FileInfo info = platform::fileInfo(at(file).c_str());
        EXPECT_TRUE(info.exists && info.size == 0) << file;
    }
    std::string actionLog = read(at(folder + "install.log"));
    EXPECT_TRUE(contains(actionLog, "FILE\tCREATE\tC:\\Program Files\\Zelan Safe\\empty.txt\r\n")) << actionLog;
    EXPECT_TRUE(contains(actionLog, "FILE\tOVER\tC:\\Program Files\\Shared\\notes.txt\r\n")) << actionLog;
    EXPECT_EQ(0, uninstall(setup));
    EXPECT_EQ("the user's notes\n", read(at(notes)));
    EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
}

// While one installation of the product runs (here waiting for an answer on
// its first page), a second one stops at once and changes nothing.
TEST_F(InstallSafety, ASecondInstallationOfTheProductStopsAtOnce) {
    std::string setup = pack(product, "", {{"</Welcome>", asking + "</Welcome>"}});
    Snapshot before = snapshot();
    Waiting first = startWaiting(setup);

    programrun::Outcome second = install(setup);
    EXPECT_NE(0, second.exitCode) << second.out;
    EXPECT_TRUE(contains(second.out, "Another installation of Zelan Safe is running.")) << second.out << second.err;
    EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
    endWaiting(first);
}

// Two products' action logs and backups may lie in one folder, but neither
// takes the place of the other's: a second product whose log or backup
// would go where an installed one's log or backup is (under that very name,
// spelt in other letters, or through C:\LogLink, a link inside the drive
// that leads there) changes nothing and says why, naming that product's
// file. Its backup went over the first's, or its log over the first's
// backup, and the uninstall of either gave the user's files back from the
// wrong one. (A log at the place of a file that is there already stops the
// run as it starts.)
TEST_F(InstallSafety, NoProductsLogOrBackupTakesThePlaceOfAnothers) {
    std::string first = pack(product, "",
                             {{"[INSTALLDIR]\\install.log<", "[$ProgramFiles]\\Shared\\A.log<"},
                              {"[INSTALLDIR]\\install.bak<", "[$ProgramFiles]\\Shared\\zelan.bak<"}});
    ASSERT_EQ(0, symlink("Program Files/Shared", at("drive_c/LogLink").c_str()));
    Snapshot before = snapshot();
    ASSERT_EQ(0, install(first).exitCode);
    keep("installed");
    const std::string there = "C:\\Program Files\\Shared\\";
    const std::string theirLog = there + "A.log";
    const std::string theirBackup = there + "zelan.bak";
    const std::string notInstalled = ": Zelan Neighbour is not installed.";
    const struct {
        std::string log;
        std::string backup;
        std::string refusal;
        bool firstRegistered = true;
    } cases[] = {
        {there + "B.log", there + "zelan.bak",
         "ERROR: The backup " + theirBackup + " would take the place of Zelan Safe's backup " + theirBackup +
             notInstalled},
        {there + "B.log", there + "ZELAN.Bak",
         "ERROR: The backup " + there + "ZELAN.Bak would take the place of Zelan Safe's backup " + theirBackup +
             notInstalled},
        {there + "B.log", theirLog,
         "ERROR: The backup " + theirLog + " would take the place of Zelan Safe's action log " + theirLog +
             notInstalled},
        {"C:\\LogLink\\B.log", "C:\\LogLink\\zelan.bak",
         "ERROR: The backup C:\\LogLink\\zelan.bak would take the place of Zelan Safe's backup " + theirBackup +
             notInstalled},
        {"C:\\LogLink\\a.LOG", "C:\\LogLink\\B.bak",
         "ERROR: The action log C:\\LogLink\\a.LOG would take the place of Zelan Safe's action log " + theirLog +
             notInstalled},
        {theirLog, there + "B.bak",
         "The action log at " + theirLog +
             " is that of Zelan Safe: Zelan Neighbour is not installed over another product."},
        {theirBackup, there + "B.bak",
         "The action log " + theirBackup + " would take the place of Zelan Safe's backup " + theirBackup +
             notInstalled},
        // Whose it is no registration tells, but what it is.
        {theirBackup, there + "B.bak",
         "The action log at " + theirBackup +
             " is not known to be Zelan Neighbour's (it is a backup, no action log): Zelan Neighbour is not "
             "installed over it.",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("the second's log and backup: " + c.log + ", " + c.backup +
                     (c.firstRegistered ? "" : ", the first's registration gone"));
        back("installed");
        if (!c.firstRegistered) {
            namespace reg = platform::reg;
            ASSERT_EQ(0, reg::deleteKey(reg::rootKey(reg::Hive::LocalMachine),
                                        "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zelan Safe",
                                        reg::View::Native));
        }
        std::string theirs = pack("Zelan Neighbour", "",
                                  {{"[INSTALLDIR]\\install.log<", c.log + "<"},
                                   {"[INSTALLDIR]\\install.bak<", c.backup + "<"}});
        Snapshot installed = snapshot();
        // Said once, quiet or not; not quiet, the summary of the run's
        // errors on its last page holds it again, as it holds every error.
        for (bool quiet : {true, false}) {
            SCOPED_TRACE(quiet ? "quiet" : "-quiet=0");
            programrun::Outcome o =
                install(theirs, quiet ? std::vector<std::string>{} : std::vector<std::string>{"-quiet=0"});
            EXPECT_NE(0, o.exitCode) << o.out << o.err;
            const size_t summary = quiet ? std::string::npos : o.out.find("Installation errors summary:");
            EXPECT_EQ(1u, programrun::occurrences(o.out.substr(0, summary) + o.err, c.refusal)) << o.out << o.err;
            if (summary != std::string::npos) {
                EXPECT_EQ(1u, programrun::occurrences(o.out.substr(summary), c.refusal)) << o.out;
            }
            EXPECT_FALSE(contains(o.out, "an earlier installation of Zelan Neighbour")) << o.out;
            EXPECT_EQ("", joined(differences(installed, snapshot())));
        }
    }
    EXPECT_EQ(0, uninstall(first, theirLog));
    expectAsBefore(before);
}

namespace {

const char* const neighbour = "Zelan Neighbour";
const std::string neighbourFiles = "drive_c/Program Files/Shared/Neighbour/";

// Zelan Safe and Zelan Neighbour, two products of one maker whose action
// logs and backups lie side by side in one folder (Safe.log and Safe.bak,
// Neighbour.log and Neighbour.bak). Each replaces files of the user's of
// its own, so that its originals show: Zelan Safe the fixture's, Zelan
// Neighbour the same names in Shared\Neighbour, which another user owns.
class LogsSideBySide : public InstallSafety {
protected:
    void SetUp() override {
        InstallSafety::SetUp();
        ASSERT_EQ(0, platform::makeFolder(at(neighbourFiles).c_str()));
        for (const char* name : {"shared.cfg", "other.cfg"}) {
            const std::string path = at(neighbourFiles + name);
            payloadtest::writeText(path, original(name));
            ASSERT_EQ(0, chmod(path.c_str(), 0640));
            ASSERT_EQ(0, chown(path.c_str(), 1000, 1000));
        }
    }
    static std::string original(const std::string& name) { return "the other user's " + name + "\n"; }
    static std::string ownName(const std::string& name) { return name.substr(name.find(' ') + 1); }

    // The product named so in that version, its log in the folder logs and
    // its backup in backups (a path of the machine, "C:\..."; "": logs);
    // Zelan Neighbour's registry value under a key of its own. Its
    // uninstall's wildcards name every log and backup in those folders, or
    // none.
    std::string packBeside(const std::string& name, const std::string& logs, int version = 1,
                           std::vector<std::pair<std::string, std::string>> replaced = {},
                           const std::string& backups = "", bool wildcards = false) {
        const std::string own = ownName(name);
        const std::string backupFolder = backups.empty() ? logs : backups;
        placesOf[name] = {logs + "\\" + own + ".log", backupFolder + "\\" + own + ".bak"};
        replaced.push_back(
            {"<File Dest=\"[INSTALLDIR]\">install.log</File><File Dest=\"[INSTALLDIR]\">install.bak</File>",
             wildcards ? "<File Dest=\"" + logs + "\">*.log</File><File Dest=\"" + backupFolder + "\">*.bak</File>"
                       : ""});
        replaced.push_back({"[INSTALLDIR]\\install.log<", placesOf[name].first + "<"});
        replaced.push_back({"[INSTALLDIR]\\install.bak<", placesOf[name].second + "<"});
        if (name != product) {
            for (int i = 0; i < 2; ++i)
                replaced.push_back({"[$ProgramFiles]\\Shared\"", "[$ProgramFiles]\\Shared\\" + own + "\""});
            replaced.push_back({"Software\\Zelan\\Safe\"", "Software\\Zelan " + own + "\""});
        }
        return pack(name, "", replaced, version);
    }
    // The place on this machine of a path of the machine: "C:\Logs" is
    // at("drive_c/Logs").
    std::string native(const std::string& path) const {
        std::string rest = path.substr(3);
        std::replace(rest.begin(), rest.end(), '\\', '/');
        return at("drive_c/" + rest);
    }

    void installBeside(const std::string& setup) {
        programrun::Outcome o = install(setup, {"-quiet=0"});
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_FALSE(contains(o.out, "ERROR")) << o.out;
    }
    // The registered uninstall of the product named so, as packed last: it
    // ends as done, and the user's files it replaced are back while the
    // other product's files and its log and backup stay as they were.
    void uninstallBeside(const std::string& setup, const std::string& name, bool otherInstalled) {
        const auto& others = placesOf[name == product ? neighbour : product];
        const std::string logBefore = otherInstalled ? read(native(others.first)) : "";
        const std::string backupBefore = otherInstalled ? read(native(others.second)) : "";
        programrun::Outcome o = uninstallRun(setup, placesOf[name].first, name);
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_FALSE(contains(o.out + o.err, "FAILED")) << o.out << o.err;
        const bool safe = name == product;
        EXPECT_EQ(safe ? sharedBefore : original("shared.cfg"), read(at(safe ? shared : neighbourFiles + "shared.cfg")));
        EXPECT_EQ(safe ? otherBefore : original("other.cfg"), read(at(safe ? other : neighbourFiles + "other.cfg")));
        if (!otherInstalled)
            return;
        EXPECT_EQ(logBefore, read(native(others.first)));
        EXPECT_EQ(backupBefore, read(native(others.second)));
        EXPECT_TRUE(contains(read(at(safe ? neighbourFiles + "shared.cfg" : shared)), "shared settings of"));
    }
    // Both uninstalled, Zelan Neighbour first or last: the machine is as it
    // was before, the user's files with their owners and modes among it,
    // but for the changes left.
    void uninstallBoth(const std::string& safe, const std::string& theirs, bool neighbourFirst, const Snapshot& before,
                       const std::vector<std::string>& left = {}) {
        if (neighbourFirst)
            uninstallBeside(theirs, neighbour, true);
        uninstallBeside(safe, product, !neighbourFirst);
        if (!neighbourFirst)
            uninstallBeside(theirs, neighbour, false);
        EXPECT_EQ(sharedBefore, read(at(shared)));
        EXPECT_EQ(otherBefore, read(at(other)));
        EXPECT_EQ(joined(left), joined(unexpected(differences(before, snapshot()))));
    }

    // Each product's action log and backup, as packBeside placed them.
    std::map<std::string, std::pair<std::string, std::string>> placesOf;
};

}  // namespace

// Two products of one maker keep their action logs and backups side by side
// in one folder, one that the first one's run made or one that stood before
// (also where the second's log or backup alone goes there): both install,
// and each uninstall, in either order, gives back the user's files its
// product replaced and leaves the other's log and backup as they were, also
// where its wildcards name every log and backup in the folder. A
// folder that a run made goes with the last uninstall; one that stood
// before stays. The second was refused: its log or backup was to lie in
// the folder of another product's.
TEST_F(LogsSideBySide, BothInstallAndEachUninstallGivesItsOwnOriginalsBack) {
    const struct {
        std::string logs;  // of both, unless the second's are given
        std::string theirLogs;
        std::string theirBackups;
        bool standsBefore;
        bool neighbourFirst;  // uninstalled first
        bool wildcards;       // each uninstall's name every log and backup there
    } cases[] = {
        {"C:\\Logs", "", "", false, false, false},
        {"C:\\Logs", "", "", false, true, false},
        {"C:\\ProgramData\\Vendor", "", "", false, false, false},
        {"C:\\ProgramData\\Vendor", "", "", false, true, false},
        {"C:\\Logs", "", "", true, true, false},
        {"C:\\Logs", "C:\\Neighbour Logs", "", false, false, false},
        {"C:\\Logs", "", "C:\\Neighbour Backups", false, false, false},
        {"C:\\Logs", "", "", false, false, true},
        {"C:\\ProgramData\\Vendor", "", "", false, true, true},
    };
    keep("pristine");
    for (const auto& c : cases) {
        const std::string theirLogs = c.theirLogs.empty() ? c.logs : c.theirLogs;
        const std::string theirBackups = c.theirBackups.empty() ? c.logs : c.theirBackups;
        SCOPED_TRACE(c.logs + (c.standsBefore ? ", standing before" : "") + ", the second's log in " + theirLogs +
                     " and backup in " + theirBackups +
                     (c.neighbourFirst ? ", Zelan Neighbour uninstalled first" : ", Zelan Safe uninstalled first") +
                     (c.wildcards ? ", wildcards" : ""));
        back("pristine");
        if (c.standsBefore) {
            ASSERT_EQ(0, platform::makeFolder(native(c.logs).c_str()));
        }
        const std::string safe = packBeside(product, c.logs, 1, {}, "", c.wildcards);
        const std::string theirs = packBeside(neighbour, theirLogs, 1, {}, theirBackups, c.wildcards);
        Snapshot before = snapshot();
        installBeside(safe);
        installBeside(theirs);
        EXPECT_EQ("shared settings of Zelan Safe 1\n", read(at(shared)));
        EXPECT_EQ("shared settings of Zelan Neighbour 1\n", read(at(neighbourFiles + "shared.cfg")));
        uninstallBoth(safe, theirs, c.neighbourFirst, before);
        EXPECT_EQ(c.standsBefore, platform::fileInfo(native(c.logs).c_str()).exists);
    }
}

// The same after the first product, whose run made the folder, is updated
// (or its update fails and is reverted) or uninstalled and installed again
// while the second stays installed, whose log and backup lie beside the
// first's or in a folder of their own in it: the first's go there again,
// and the folder goes with whichever uninstall comes last. It stayed after
// both when the second went first. (Each case starts from a machine
// without either: a copy of the folder would not be the folder that a run
// made.)
TEST_F(LogsSideBySide, AnUpdateOrAReinstallBesideTheOtherKeepsBothUninstallable) {
    const std::string logs = "C:\\Logs";
    const std::string safe = packBeside(product, logs);
    const std::string update = packBeside(product, logs, 2);
    const std::string failing = packBeside(
        product, logs, 2,
        {{"<FN Dest=\"[INSTALLDIR]\">readme.txt</FN>",
          "<FN Dest=\"[INSTALLDIR]\">readme.txt</FN><FN Dest=\"[INSTALLDIR]\">missing.txt</FN>"}});
    enum Then { Updated, UpdateFailed, Reinstalled };
    keep("pristine");
    const Snapshot before = snapshot();
    for (const std::string& theirLogs : {logs, logs + "\\Neighbour"}) {
        const std::string theirs = packBeside(neighbour, theirLogs);
        for (const Then then : {Updated, UpdateFailed, Reinstalled})
            for (const bool neighbourFirst : {false, true}) {
                SCOPED_TRACE(std::string(then == Updated        ? "updated"
                                         : then == UpdateFailed ? "its update failed"
                                                                : "reinstalled") +
                             " beside the second's in " + theirLogs +
                             (neighbourFirst ? ", Zelan Neighbour uninstalled first" : ", Zelan Safe uninstalled first"));
                back("pristine");
                installBeside(safe);
                installBeside(theirs);
                if (then == Reinstalled) {
                    uninstallBeside(safe, product, true);
                    installBeside(safe);
                } else if (then == UpdateFailed) {
                    programrun::Outcome o = install(failing, {"-quiet=0"});
                    EXPECT_NE(0, o.exitCode) << o.out << o.err;
                    EXPECT_EQ("shared settings of Zelan Safe 1\n", read(at(shared)));
                } else {
                    installBeside(update);
                    EXPECT_EQ("shared settings of Zelan Safe 2\n", read(at(shared)));
                }
                uninstallBoth(then == Updated ? update : safe, theirs, neighbourFirst, before);
                EXPECT_FALSE(platform::fileInfo(native(logs).c_str()).exists);
            }
    }
}

// The second product's installation killed at each point it passes, beside
// the first's log and backup: the rerun installs, and both uninstall (in
// turn one order and the other) to leave the machine as it was.
TEST_F(LogsSideBySide, ASecondInstallationKilledBesideTheFirstAndItsRerun) {
    const std::string logs = "C:\\Logs";
    const std::string safe = packBeside(product, logs);
    const std::string theirs = packBeside(neighbour, logs);
    keep("pristine");
    const Snapshot before = snapshot();
    installBeside(safe);
    const std::string trace = root.file("trace.txt");
    ASSERT_EQ(0, programrun::run({theirs, "-auto"}, environment({{"ZELAN_FAULT_TRACE", trace}})).exitCode);
    const std::vector<std::string> points = killpoints::names(read(trace));
    // The registry value a run killed before its log was in place set, and
    // the key it made, it noted first; the folder its files needed it noted
    // as the product's when made: the rerun takes each as its own, and its
    // uninstall removes them.
    for (int k : killpoints::toKillAt(points)) {
        SCOPED_TRACE("killed at " + std::to_string(k) + ": " + points[size_t(k - 1)]);
        back("pristine");
        installBeside(safe);
        ASSERT_TRUE(killedAt(theirs, k));
        installBeside(theirs);
        uninstallBoth(safe, theirs, k % 2 == 0, before);
        if (HasFailure())
            break;
    }
}

// Two products told to install into one folder at once: while the first
// works there (past its Uninstall page, it waits for an answer before it
// installs), the second changes nothing and says why, whatever its action
// log there is called, and also when it names the folder through C:\Lnk, a
// link inside the drive to C:\Program Files. Once the first has ended, the
// second installs there.
TEST_F(InstallSafety, TwoProductsAreNeverInstalledIntoOneFolderAtOnce) {
    std::string first = pack(product, "", {askingBehind("Uninstall")});
    ASSERT_EQ(0, symlink("Program Files", at("drive_c/Lnk").c_str()));
    keep("packed");
    const std::pair<std::string, std::string> cases[] = {{"C:\\Program Files\\Zelan Safe", "install.log"},
                                                         {"C:\\Program Files\\Zelan Safe", "neighbour.log"},
                                                         {"C:\\Lnk\\Zelan Safe", "install.log"}};
    for (const auto& c : cases) {
        const std::string& folder = c.first;
        const std::string& name = c.second;
        SCOPED_TRACE("the second's action log: " + folder + "\\" + name);
        back("packed");
        std::string theirs =
            pack("Zelan Neighbour", "", {{"[INSTALLDIR]\\install.log<", "[INSTALLDIR]\\" + name + "<"}});
        Snapshot before = snapshot();
        Waiting waiting = startWaiting(first);
        const std::string into = "-VARIABLE_INSTALLDIR=" + folder;
        programrun::Outcome second = install(theirs, {"-quiet=0", into});
        EXPECT_NE(0, second.exitCode) << second.out;
        EXPECT_TRUE(contains(second.out, "ERROR: Another installation or uninstall is running where the action log " +
                                             folder + "\\" + name + " goes: nothing is changed there now."))
            << second.out << second.err;
        EXPECT_EQ(sharedBefore, read(at(shared)));
        EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
        endWaiting(waiting);

        ASSERT_EQ(0, install(theirs, {into}).exitCode);
        EXPECT_EQ(0, uninstall(theirs, folder + "\\" + name, "Zelan Neighbour"));
        EXPECT_EQ(sharedBefore, read(at(shared)));
        EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
    }
}

// One run at a time in a folder of action logs and backups: while one
// product's installation works there (waiting for an answer behind its
// Uninstall page), another whose log or backup goes there changes nothing
// and says why, also where only the backup of one of them lies there.
TEST_F(InstallSafety, OneRunAtATimeInAFolderOfLogsAndBackups) {
    const struct {
        std::string safeLog;
        std::string safeBackup;
        std::string theirLog;
        std::string theirBackup;
        std::string held;  // what the refusal names of the second's
    } cases[] = {
        {"C:\\Logs\\Safe.log", "C:\\Logs\\Safe.bak", "C:\\Logs\\Neighbour.log", "C:\\Logs\\Neighbour.bak",
         "action log C:\\Logs\\Neighbour.log"},
        {"C:\\SafeLogs\\Safe.log", "C:\\Logs\\Safe.bak", "C:\\Logs\\Neighbour.log", "C:\\Logs\\Neighbour.bak",
         "action log C:\\Logs\\Neighbour.log"},
        {"C:\\Logs\\Safe.log", "C:\\Logs\\Safe.bak", "C:\\Others\\Neighbour.log", "C:\\Logs\\Neighbour.bak",
         "backup C:\\Logs\\Neighbour.bak"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.safeLog + ", " + c.safeBackup + " and " + c.theirLog + ", " + c.theirBackup);
        const std::string safe = pack(product, "",
                                      {askingBehind("Uninstall"),
                                       {"[INSTALLDIR]\\install.log<", c.safeLog + "<"},
                                       {"[INSTALLDIR]\\install.bak<", c.safeBackup + "<"}});
        const std::string theirs = pack("Zelan Neighbour", "",
                                        {{"[INSTALLDIR]\\install.log<", c.theirLog + "<"},
                                         {"[INSTALLDIR]\\install.bak<", c.theirBackup + "<"}});
        Snapshot before = snapshot();
        Waiting waiting = startWaiting(safe);
        programrun::Outcome second = install(theirs, {"-quiet=0"});
        EXPECT_NE(0, second.exitCode) << second.out;
        EXPECT_TRUE(contains(second.out, "ERROR: Another installation or uninstall is running where the " + c.held +
                                             " goes: nothing is changed there now."))
            << second.out << second.err;
        expectAsBefore(before);
        endWaiting(waiting);
        expectAsBefore(before);
    }
}

// A link to a folder not made yet leads where that folder will be: a
// product told to install through it while another installs there stops
// before it changes anything. It took the link's own name for the place,
// installed beside the other at once and wrote its log and backup over the
// other's, whose user's originals were lost.
TEST_F(InstallSafety, ALinkToAFolderNotMadeYetIsThePlaceItLeadsTo) {
    std::string first = pack(product, "", {askingBehind("Uninstall")});
    std::string theirs = pack("Zelan Neighbour");
    ASSERT_EQ(0, symlink("Program Files/Zelan Safe", at("drive_c/Soon").c_str()));
    ASSERT_EQ(0, symlink("Program Files/Zelan Safe/.", at("drive_c/Dot").c_str()));
    Snapshot before = snapshot();
    for (const char* link : {"Soon", "Dot"}) {
        SCOPED_TRACE(link);
        Waiting waiting = startWaiting(first);
        const std::string folder = std::string("C:\\") + link;
        programrun::Outcome second = install(theirs, {"-quiet=0", "-VARIABLE_INSTALLDIR=" + folder});
        EXPECT_NE(0, second.exitCode) << second.out;
        EXPECT_TRUE(contains(second.out, "ERROR: Another installation or uninstall is running where the action log " +
                                             folder + "\\install.log goes: nothing is changed there now."))
            << second.out << second.err;
        EXPECT_EQ(sharedBefore, read(at(shared)));
        EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
        endWaiting(waiting);
    }
}

// A user who may write the folder above another product's folder swaps
// that folder for a link to Zelan Safe's while the other's run goes: its
// installation, once its folder is made with its log's and before its
// files go in; once its files are written, before its backup and log are
// placed; one whose installation fails, once they are placed, before its
// revert reads and removes them; and its uninstall, before its log is made
// the list of what is left. The run stopped at that point (the count of
// points of a run alike tells which), the swap is made, the run goes on.
// The log and the backup go into, and come from, the folder that was
// locked and checked, never through the link: Zelan Safe's log and its
// backup, which holds the user's originals, stay as they were, and its
// uninstall gives the user's files back. They went over Zelan Safe's,
// whose user's originals were then lost, or the revert undid Zelan Safe.
TEST_F(InstallSafety, AFolderSwappedForALinkWhileTheRunGoesLeadsNoWriteOfTheLogElsewhere) {
    std::string ours = pack();
    const std::string theirFolder = oursBesideAnotherUsersFolder(ours);
    keep("installed");
    const Snapshot installed = snapshot();
    const std::string files = theirFiles;
    const std::map<std::string, std::string> content = {{"one.txt", "one\n"}, {"two.txt", "two\n"}};
    const std::string theirs = pack("Zelan B", files, onlyTheirFolder, 1, content);
    const std::string into = intoTheirFolder;
    const std::string copy = tmp() + "/stage.log";
    const std::string linked = ": A part of the path is a symbolic link or no folder";
    struct Case {
        const char* name;
        std::vector<std::string> command;
        // The swap follows the point before this one, or, with after, this one.
        std::string point;
        bool after;
        std::string said;
        int exitCode = 1;
    } cases[] = {
        // Made with the log's folder before any file goes in: the run finds
        // something else at its place as it comes to write there, says so
        // and writes nothing more. It wrote its files through the link.
        {"once its folder is made",
         {theirs, "-auto", "-quiet=0", into},
         "file written beside its place: C:\\Users\\Public\\Zelan B\\install.xml",
         false,
         "ERROR: Something else was put at the place of the folder C:\\Users\\Public\\Zelan B while the "
         "installation went on: nothing more is written there, and Zelan B is not installed."},
        // Neither goes through the link: they go into the folder that the
        // run made for them, where it was moved, and the run says that its
        // uninstall would not read through that user's link.
        {"before the placement",
         {theirs, "-auto", "-quiet=0", into},
         "backup placed",
         false,
         "WARNING: Zelan B is installed, but can be neither uninstalled nor installed again: the uninstall "
         "description C:\\Users\\Public\\Zelan B\\install.xml is refused: A part of the path is a symbolic link "
         "of another user: C:\\Users\\Public\\Zelan B.",
         0},
        // The revert undoes what the log it put in place says, and follows
        // no link in place of a folder that the installation made.
        {"before the revert",
         {pack("Zelan B", files + R"(<FN Dest="[INSTALLDIR]">missing.txt</FN>)", onlyTheirFolder, 1, content), "-auto",
          "-quiet=0", into},
         "action log placed",
         true,
         "FAILED to delete C:\\Users\\Public\\Zelan B\\one.txt" + linked},
        // Its second stage, as the registered uninstall starts it.
        {"before the uninstall's last step",
         {theirs, "-uninstall=" + copy, "-uninstallApp=Zelan B", "-child", "-gui=0", "-auto", "-quiet=0"},
         "uninstall: the action log lists what is left",
         false,
         "FAILED to remove C:\\Users\\Public\\Zelan B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool uninstalling = c.command[1] != "-auto";
        std::string trace = root.file("trace.txt");
        // The points of a run alike, counted; the product installed first for
        // its uninstall.
        size_t swapAfter = 0;
        for (bool counting : {true, false}) {
            back("installed");
            if (uninstalling) {
                ASSERT_EQ(0, install(theirs, {into}).exitCode);
                ASSERT_EQ(0, platform::copyFileContent((theirFolder + "/install.log").c_str(), copy.c_str(), false));
            }
            if (!counting)
                break;
            platform::removeFile(trace.c_str());
            programrun::run(c.command, environment({{"ZELAN_FAULT_TRACE", trace}}));
            std::vector<std::string> points = killpoints::names(read(trace));
            size_t found = size_t(std::find(points.begin(), points.end(), c.point) - points.begin());
            ASSERT_LT(found, points.size()) << joined(points);
            swapAfter = c.after ? found + 1 : found;
        }
        const Snapshot before = snapshot();

        std::string out;
        bool swapped = false;
        const int exitCode = runSwappingAt(c.command, swapAfter, [&] {
            ASSERT_TRUE(platform::fileInfo(theirFolder.c_str(), true).isFolder);
            ASSERT_EQ(0, platform::renamePath(theirFolder.c_str(), (theirFolder + ".old").c_str()));
            // The link is that user's, who may write the folder.
            ASSERT_EQ(0, symlink("../../Program Files/Zelan Safe", theirFolder.c_str()));
            ASSERT_EQ(0, lchown(theirFolder.c_str(), 1000, 1000));
        }, &out, &swapped);
        ASSERT_TRUE(swapped);
        EXPECT_EQ(c.exitCode, exitCode) << out;
        EXPECT_TRUE(contains(out, c.said)) << out;
        // Zelan Safe is as it was, its log and backup with it.
        std::vector<std::string> changes;
        for (const std::string& change : unexpected(differences(uninstalling ? before : installed, snapshot())))
            if (!contains(change, "drive_c/Users/Public/Zelan B") && change != "~ (registry)")
                changes.push_back(change);
        EXPECT_EQ("", joined(changes)) << out;
        EXPECT_EQ(0, uninstall(ours));
        EXPECT_EQ(sharedBefore, read(at(shared)));
        EXPECT_EQ(otherBefore, read(at(other)));
    }
}

// The same user swaps the other product's folder for a link to Zelan
// Safe's at any point of its fresh installation or of its update, as the
// run stands there (where the folder is not there yet, the link goes where
// it will be); also where its log and backup lie in a folder of their own,
// and the product's folder is made with its files, or taken where the
// earlier version made it; and an update that fails, to be reverted.
// Nothing of Zelan Safe's changes, whose backup keeps the user's originals,
// and its uninstall gives them back; a run that cannot put the whole
// product into the folder it made says so and fails. A fresh installation
// made its folder with the log's before any file went in and then wrote its
// files, its description among them, through the link into Zelan Safe's
// folder, ending "successful"; an update did the same, and its revert put
// the earlier version's files there. With the log apart, an update swapped
// while it uninstalled the earlier version found the folder standing and
// wrote through the link all the same, and so did its revert. The same
// for an update into a folder that the administrator made before the first
// installation, where the user's read me lay, with the log beside the files
// or in a folder of its own in it: the earlier version's uninstall, and
// the revert, reach that folder through the place the run holds, as it
// stood when the run began. By its path, the uninstall deleted Zelan Safe's
// install.xml and read me, and wrote the user's read me over Zelan Safe's.
TEST_F(InstallSafety, AFolderSwappedForALinkAtAnyPointLeadsNothingIntoAnotherProductsFolder) {
    std::string ours = pack();
    const std::string theirFolder = oursBesideAnotherUsersFolder(ours);
    const auto logApart = logAndBackupApart();
    auto logInItsFolder = onlyTheirFolder;
    for (const char* file : {"install.log", "install.bak"})
        logInItsFolder.emplace_back(std::string(">[INSTALLDIR]\\") + file + "<",
                                    std::string(">[INSTALLDIR]\\logs\\") + file + "<");
    keep("installed");
    const Snapshot installed = snapshot();
    enum Log { beside, apart, inLogs };
    struct Case {
        const char* name;
        bool update;
        Log log;
        bool fails;    // a file it names is missing: it is reverted
        bool madeBefore;  // the folder, with the user's read me in it
    } cases[] = {{"fresh installation", false, beside, false, false},
                 {"update", true, beside, false, false},
                 {"log apart", false, apart, false, false},
                 {"update, log apart", true, apart, false, false},
                 {"failing update, log apart", true, apart, true, false},
                 {"update of a folder made before", true, beside, false, true},
                 {"failing update of a folder made before, log in it apart", true, inLogs, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& replaced = c.log == apart ? logApart : c.log == inLogs ? logInItsFolder : onlyTheirFolder;
        auto version = [&](int v, bool fails) {
            const std::string n = std::to_string(v);
            return pack("Zelan B", theirFiles + (fails ? R"(<FN Dest="[INSTALLDIR]">missing.txt</FN>)" : ""),
                        replaced, v, {{"one.txt", "one " + n + "\n"}, {"two.txt", "two " + n + "\n"}});
        };
        const std::string first = version(1, false);
        const std::string setup = c.update ? version(2, c.fails) : first;
        const std::string installing = c.update ? "2" : "1";
        back("installed");
        if (c.madeBefore) {
            ASSERT_EQ(0, platform::makeFolder(theirFolder.c_str()));
            payloadtest::writeText(theirFolder + "/readme.txt", "the user's read me\n");
        }
        if (c.update) {
            ASSERT_EQ(0, install(first, {intoTheirFolder}).exitCode);
        }
        const std::string before = std::string("before the ") + c.name;
        keep(before);
        const std::string trace = root.file("trace.txt");
        platform::removeFile(trace.c_str());
        ASSERT_EQ(c.fails ? 1 : 0, install(setup, {intoTheirFolder}, {{"ZELAN_FAULT_TRACE", trace}}).exitCode);
        const std::vector<std::string> points = killpoints::names(read(trace));
        std::vector<int> moments = killpoints::toKillAt(points);
        // A folder made before differs from one a run made only in how the
        // replay reaches it after a swap at any earlier moment: every third
        // moment is taken, and under the sanitizers the first, the middle
        // and the last of theirs.
        if (c.madeBefore && !testsupport::sanitized)
            moments.erase(std::remove_if(moments.begin(), moments.end(), [](int k) { return k % 3 != 0; }),
                          moments.end());
        else if (c.madeBefore && moments.size() > 3)
            moments = {moments.front(), moments[moments.size() / 2], moments.back()};
        for (int k : moments) {
            SCOPED_TRACE(std::to_string(k) + " " + points[size_t(k - 1)]);
            back(before);
            std::string out;
            bool swapped = false;
            const int exitCode = runSwappingAt({setup, "-auto", "-quiet=0", intoTheirFolder}, size_t(k), [&] {
                if (platform::fileInfo(theirFolder.c_str(), true).exists) {
                    ASSERT_EQ(0, platform::renamePath(theirFolder.c_str(), (theirFolder + ".old").c_str()));
                }
                ASSERT_EQ(0, symlink("../../Program Files/Zelan Safe", theirFolder.c_str()));
                ASSERT_EQ(0, lchown(theirFolder.c_str(), 1000, 1000));
            }, &out, &swapped);
            ASSERT_TRUE(swapped);
            // Nothing but the other product's folders and registry changed.
            std::vector<std::string> changes;
            for (const std::string& change : unexpected(differences(installed, snapshot())))
                if (!contains(change, "drive_c/Users/Public/Zelan B") &&
                    !contains(change, "drive_c/Program Files/Common Files/Zelan B") && change != "~ (registry)")
                    changes.push_back(change);
            EXPECT_EQ("", joined(changes)) << out;
            if (c.fails) {
                EXPECT_NE(0, exitCode) << out;
            }
            // "Successful" only with the whole product in the folder the run
            // made, wherever it was moved.
            if (exitCode == 0) {
                const std::string made = theirFolder + ".old";
                for (const auto& file : std::vector<std::pair<std::string, std::string>>{
                         {"one.txt", "one " + installing + "\n"},
                         {"docs/two.txt", "two " + installing + "\n"},
                         {"readme.txt", "Zelan B read me " + installing + "\n"}})
                    EXPECT_EQ(file.second, read(made + "/" + file.first)) << out;
                EXPECT_TRUE(contains(read(made + "/install.xml"), "<MajorVersion>" + installing + "<")) << out;
                const std::string log = c.log == apart    ? at("drive_c/Program Files/Common Files/Zelan B")
                                        : c.log == inLogs ? made + "/logs"
                                                          : made;
                EXPECT_TRUE(platform::fileInfo((log + "/install.log").c_str(), true).exists) << out;
            }
            EXPECT_EQ(0, uninstall(ours));
            EXPECT_EQ(sharedBefore, read(at(shared)));
            EXPECT_EQ(otherBefore, read(at(other)));
        }
    }
}

// The same user swaps the other product's folder for a link to Zelan
// Safe's while the other product's uninstall removes what its wildcards
// name (the temporary files of its cache, and the cache folder once empty),
// its shortcut and its folders: as it stands at each step of that work,
// from the look at the wildcard's folder to the removal of the emptied
// folder, and once it has looked at the way to the shortcut, or at the
// product's folder, to remove it. Zelan Safe's folder holds what such a
// step would take there. Nothing of Zelan Safe's goes:
// each step reaches its folder again from the one above the product's,
// never through that user's link; a walk that holds the folder goes on in
// it, wherever it was moved; what cannot be reached is passed over or
// named, and the uninstall goes on. The wildcards deleted Zelan Safe's
// file and its cache folder; the emptied folder's removal took Zelan Safe's
// empty one; the shortcut's removal took Zelan Safe's file of that name;
// the folder's removal cleared Zelan Safe's folder of what a killed writer
// had left.
TEST_F(InstallSafety, AFolderSwappedForALinkWhileTheUninstallRemovesLeadsNothingElsewhere) {
    std::string ours = pack();
    const std::string theirFolder = oursBesideAnotherUsersFolder(ours);
    keep("installed");
    const std::string theirs =
        pack("Zelan B", theirFiles + R"(<FN Dest="[INSTALLDIR]\cache">index.dat</FN>)",
             {onlyTheirFolder[0], onlyTheirFolder[1], onlyTheirFolder[2],
              {"<UninstallWildcards>",
               R"(<UninstallWildcards><File Dest="[INSTALLDIR]\cache" DeleteDirs="1">*.tmp</File>)"},
              {"</Uninstall>",
               R"(</Uninstall><Shortcuts><Add Type="File" Dest="[INSTALLDIR]" Target="[INSTALLDIR]\one.txt">Read me</Add></Shortcuts>)"}},
             1, {{"one.txt", "one\n"}, {"two.txt", "two\n"}, {"index.dat", "index\n"}});
    const std::string copy = tmp() + "/stage.log";
    const std::string safeCache = at(folder + "cache");
    const std::string state = safeCache + "/state.tmp";
    const std::string killedWrite = at(folder + ".tmpAbCd1234-77.new");
    const std::string readMe = at(folder + "Read me");
    auto stateInCache = [&] {
        ASSERT_EQ(0, platform::makeFolder(safeCache.c_str()));
        payloadtest::writeText(state, "Zelan Safe's state\n");
        ASSERT_TRUE(platform::fileInfo(state.c_str()).exists);
    };
    struct Case {
        const char* when;
        std::string point;
        std::function<void()> safeHolds;
        std::string said;
        bool walked;  // the cache's file went from the folder moved
    } cases[] = {
        {"once the wildcard's folder is checked", "uninstall: UninstallWildcards entry checked",
         stateInCache,
         "WARNING: the UninstallWildcards entry C:\\Users\\Public\\Zelan B\\cache/*.tmp is passed over: "
         "\"C:\\Users\\Public\\Zelan B\" is a symbolic link",
         false},
        {"as the walk holds the folder", "removal by pattern: folder held",
         stateInCache,
         "FAILED to remove C:\\Users\\Public\\Zelan B\\cache", true},
        {"before a file goes", "removal by pattern: file matched",
         stateInCache,
         "FAILED to remove C:\\Users\\Public\\Zelan B\\cache", true},
        {"before the emptied folder goes", "removal by pattern: folder emptied",
         [&] { ASSERT_EQ(0, platform::makeFolder(safeCache.c_str())); },
         "FAILED to remove C:\\Users\\Public\\Zelan B\\cache", true},
        {"once the shortcut's way is checked", "uninstall: shortcut checked: C:\\Users\\Public\\Zelan B\\Read me",
         [&] { payloadtest::writeText(readMe, "Zelan Safe's read me\n"); },
         "FAILED to remove  shortcut C:\\Users\\Public\\Zelan B\\Read me", false},
        {"once the product's folder is checked", "uninstall: folder checked: C:\\Users\\Public\\Zelan B",
         [&] {
             payloadtest::writeText(killedWrite, "a killed writer's\n");
             ASSERT_TRUE(platform::fileInfo(killedWrite.c_str()).exists);
         },
         "FAILED to remove C:\\Users\\Public\\Zelan B", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        back("installed");
        c.safeHolds();
        ASSERT_EQ(0, install(theirs, {intoTheirFolder}).exitCode);
        // What the product wrote into its cache as it ran.
        payloadtest::writeText(theirFolder + "/cache/run.tmp", "Zelan B's run\n");
        ASSERT_EQ(0, platform::copyFileContent((theirFolder + "/install.log").c_str(), copy.c_str(), false));
        const Snapshot before = snapshot();

        std::string out;
        bool swapped = false;
        const int exitCode = runSwappingAtStop(
            {theirs, "-uninstall=" + copy, "-uninstallApp=Zelan B", "-child", "-gui=0", "-auto", "-quiet=0"}, c.point,
            [&] {
                ASSERT_EQ(0, platform::renamePath(theirFolder.c_str(), (theirFolder + ".old").c_str()));
                ASSERT_EQ(0, symlink("../../Program Files/Zelan Safe", theirFolder.c_str()));
                ASSERT_EQ(0, lchown(theirFolder.c_str(), 1000, 1000));
            },
            &out, &swapped);
        ASSERT_TRUE(swapped);
        EXPECT_EQ(1, exitCode) << out;
        EXPECT_TRUE(contains(out, c.said)) << out;
        // Zelan Safe is as it was.
        std::vector<std::string> changes;
        for (const std::string& change : unexpected(differences(before, snapshot())))
            if (!contains(change, "drive_c/Users/Public/Zelan B") && change != "~ (registry)")
                changes.push_back(change);
        EXPECT_EQ("", joined(changes)) << out;
        EXPECT_EQ(!c.walked, platform::fileInfo((theirFolder + ".old/cache/run.tmp").c_str(), true).exists) << out;
    }
}

// The other product replaces a file of the user's in C:\Users\Public\Shared
// and is killed once its log and backup are in place, before the original
// it kept aside there goes. Its uninstall gives the user's file back and
// finds that copy to be the one noted, equal to the file; there the same
// user swaps the folder for a link of theirs to C:\Program Files\Shared,
// which holds an original kept for good under the same name, beside a file
// that holds the same. The copy
// noted goes from the folder it was found in, wherever that was moved; the
// other stays. It was deleted through the link.
TEST_F(InstallSafety, AKeptOriginalIsDroppedFromTheFolderItWasFoundIn) {
    const std::string publicFolder = at("drive_c/Users/Public");
    const std::string sharedFolder = publicFolder + "/Shared";
    ASSERT_EQ(0, payloadtest::run("mkdir -p '" + sharedFolder + "'").status);
    ASSERT_EQ(0, chown(publicFolder.c_str(), 1000, 1000));
    payloadtest::writeText(sharedFolder + "/user.cfg", "the user's settings\n");
    // Kept for good beside a file that holds what it holds.
    const std::string keptForGood = at("drive_c/Program Files/Shared/user.cfg.zelan-original");
    payloadtest::writeText(keptForGood, "the same settings\n");
    payloadtest::writeText(at("drive_c/Program Files/Shared/user.cfg"), "the same settings\n");
    const std::string theirs =
        pack("Zelan B", theirFiles + R"(<FN Dest="C:\Users\Public\Shared" BackupExisting="1">user.cfg</FN>)",
             onlyTheirFolder, 1, {{"one.txt", "one\n"}, {"two.txt", "two\n"}, {"user.cfg", "Zelan B's settings\n"}});
    keep("before");
    const int placed = pointNamed(theirs, "action log placed");
    ASSERT_NE(0, placed);
    back("before");
    ASSERT_TRUE(killedAt(theirs, placed, {{"ZELAN_FAULT_TRACE", ""}}));
    ASSERT_EQ("the user's settings\n", read(sharedFolder + "/user.cfg.zelan-original"));
    const std::string copy = tmp() + "/stage.log";
    ASSERT_EQ(0, platform::copyFileContent(at("drive_c/Program Files/Zelan B/install.log").c_str(), copy.c_str(), false));

    std::string out;
    bool swapped = false;
    runSwappingAtStop({theirs, "-uninstall=" + copy, "-uninstallApp=Zelan B", "-child", "-gui=0", "-auto", "-quiet=0"},
                      "uninstall: kept original checked: C:\\Users\\Public\\Shared\\user.cfg.zelan-original",
                      [&] { swapForALinkOfAnotherUser(sharedFolder, "../../Program Files/Shared"); },
                      &out, &swapped);
    ASSERT_TRUE(swapped);
    EXPECT_EQ("the same settings\n", read(keptForGood)) << out;
    EXPECT_EQ("the user's settings\n", read(sharedFolder + ".old/user.cfg")) << out;
    EXPECT_FALSE(platform::fileInfo((sharedFolder + ".old/user.cfg.zelan-original").c_str(), true).exists) << out;
}

// A RemoveDir action of the other product names an empty folder in a
// folder of its own in C:\Users\Public, which holds nothing else. Once the
// action has found both empty, the same user swaps the outer one for a
// link of theirs to Zelan Safe's folder, which holds an empty folder of
// the same name. The action removes the very folders it looked at: the
// inner one from the folder moved, and not the link; Zelan Safe's empty
// folder stays. It was removed through the link.
TEST_F(InstallSafety, ARemoveDirActionRemovesOnlyTheFoldersItLookedAt) {
    oursBesideAnotherUsersFolder(pack());
    const std::string temp = at("drive_c/Users/Public/Zelan Temp");
    ASSERT_EQ(0, payloadtest::run("mkdir -p '" + temp + "/Empty'").status);
    const std::string safeEmpty = at(folder + "Empty");
    ASSERT_EQ(0, platform::makeFolder(safeEmpty.c_str()));
    const std::string theirs =
        pack("Zelan B", theirFiles,
             {onlyTheirFolder[0], onlyTheirFolder[1], onlyTheirFolder[2],
              {"</Registry></AdditionalInstall>",
               R"(</Registry><RemoveDir>C:\Users\Public\Zelan Temp\Empty</RemoveDir></AdditionalInstall>)"}},
             1, {{"one.txt", "one\n"}, {"two.txt", "two\n"}});
    std::string out;
    bool swapped = false;
    const int exitCode = runSwappingAtStop(
        {theirs, "-auto", "-quiet=0"}, "folder chain checked: C:\\Users\\Public\\Zelan Temp\\Empty",
        [&] { swapForALinkOfAnotherUser(temp, "../../Program Files/Zelan Safe"); },
        &out, &swapped);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(0, exitCode) << out;
    EXPECT_TRUE(platform::fileInfo(safeEmpty.c_str(), true).isFolder) << out;
    EXPECT_FALSE(platform::fileInfo((temp + ".old/Empty").c_str(), true).exists) << out;
    EXPECT_TRUE(platform::fileInfo(temp.c_str(), true).isLink) << out;
}

// A RemoveDir action of the other product names an empty folder through a
// folder in C:\Users\Public, which an ordinary user may write, that stands
// there before the run: that user's link to the machine's C:\Windows or to
// Zelan Safe's folder, the administrator's link to C:\Windows, or a plain
// folder. The action reaches the folder from the drive down: another
// user's link on the way is not followed, and the action is refused with
// the link named and fails the run; nothing behind the link goes. The
// administrator's link leads where they chose: the empty folder there
// goes, the link stays. The plain folder goes with the empty folder in it.
// Through another user's link, C:\Windows\Temp and Zelan Safe's empty
// folder went, and the run ended with 0.
TEST_F(InstallSafety, ARemoveDirActionFollowsNoOtherUsersLinkOnItsWay) {
    oursBesideAnotherUsersFolder(pack());
    const std::string publicFolder = at("drive_c/Users/Public");
    payloadtest::writeText(publicFolder + "/notes.txt", "the public's notes\n");
    const std::string windowsTemp = at("drive_c/Windows/Temp");
    ASSERT_EQ(0, payloadtest::run("mkdir -p '" + windowsTemp + "'").status);
    const std::string safeEmpty = at(folder + "Empty");
    ASSERT_EQ(0, platform::makeFolder(safeEmpty.c_str()));
    const std::string through = publicFolder + "/T";
    auto removing = [&](const std::string& name) {
        return pack("Zelan B", theirFiles,
                    {onlyTheirFolder[0], onlyTheirFolder[1], onlyTheirFolder[2],
                     {"</Registry></AdditionalInstall>",
                      R"(</Registry><RemoveDir>C:\Users\Public\T\)" + name + "</RemoveDir></AdditionalInstall>"}},
                    1, {{"one.txt", "one\n"}, {"two.txt", "two\n"}});
    };
    const std::string removingTemp = removing("Temp");
    const std::string removingEmpty = removing("Empty");
    keep("before");
    const struct {
        const char* what;
        std::string link;  // else a plain folder holding Temp
        uid_t owner;
        const std::string& setup;
        std::string named;  // the folder the action names, as its link leads
    } cases[] = {
        {"another user's link to C:\\Windows", "../../Windows", 1000, removingTemp, windowsTemp},
        {"another user's link to another product's folder", "../../Program Files/Zelan Safe", 1000, removingEmpty,
         safeEmpty},
        {"the administrator's link to C:\\Windows", "../../Windows", 0, removingTemp, windowsTemp},
        {"no link", "", 0, removingTemp, through + "/Temp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        back("before");
        if (c.link.empty()) {
            ASSERT_EQ(0, payloadtest::run("mkdir -p '" + through + "/Temp'").status);
        } else {
            ASSERT_EQ(0, symlink(c.link.c_str(), through.c_str()));
            ASSERT_EQ(0, lchown(through.c_str(), c.owner, c.owner));
        }
        programrun::Outcome o = install(c.setup, {intoTheirFolder, "-quiet=0"});
        const bool refused = c.owner != 0;
        const std::string name = &c.setup == &removingTemp ? "Temp" : "Empty";
        const std::string refusal = "ERROR: RemoveDir refused for \"C:\\Users\\Public\\T\\" + name +
                                    "\": A part of the path is a symbolic link of another user: "
                                    "C:\\Users\\Public\\T\n";
        EXPECT_EQ(refused, contains(o.out + o.err, refusal)) << o.out << o.err;
        EXPECT_EQ(refused ? 1 : 0, o.exitCode) << o.out << o.err;
        EXPECT_EQ(refused, platform::fileInfo(c.named.c_str(), true).isFolder) << o.out << o.err;
        EXPECT_EQ(!c.link.empty(), platform::fileInfo(through.c_str(), true).isLink) << o.out << o.err;
        EXPECT_TRUE(platform::fileInfo(at("drive_c/Windows").c_str(), true).isFolder);
        EXPECT_TRUE(platform::fileInfo(at(folder + "readme.txt").c_str()).exists);
        EXPECT_EQ("the public's notes\n", read(publicFolder + "/notes.txt"));
    }
}

// The other product, its log apart or beside its files, installs into
// C:\Users\Public\T, which stands before the run as a link to a folder of
// an ordinary user's: that user's own link, or the administrator's. The installation follows
// no other user's link (its uninstall could not read through it): it
// writes nothing, fails, and says which link it did not follow, not that
// something was put there while it went on. The administrator's link leads
// where they chose: the product is installed there and uninstalled again,
// the link and the folder staying.
TEST_F(InstallSafety, AFileSetFollowsNoOtherUsersLinkThatStoodBeforeTheRun) {
    const std::map<std::string, std::string> content = {{"one.txt", "one\n"}, {"two.txt", "two\n"}};
    // Apart, a file goes beside the log too.
    const std::string apart = pack("Zelan B", theirFiles + R"(<FN Dest="[$ProgramFiles]\Common Files\Zelan B">one.txt</FN>)",
                                   logAndBackupApart(), 1, content);
    const std::string beside = pack("Zelan B", theirFiles, onlyTheirFolder, 1, content);
    const std::string publicFolder = at("drive_c/Users/Public");
    const std::string bobs = publicFolder + "/Bob";
    const std::string through = publicFolder + "/T";
    keep("before");
    const struct {
        bool logApart;
        uid_t owner;
    } cases[] = {{true, 1000}, {true, 0}, {false, 1000}};
    for (const auto& c : cases) {
        const uid_t owner = c.owner;
        const std::string& theirs = c.logApart ? apart : beside;
        SCOPED_TRACE(std::string(c.logApart ? "log apart, " : "log beside the files, ") + std::to_string(owner));
        back("before");
        ASSERT_EQ(0, platform::makeFolder(bobs.c_str()));
        ASSERT_EQ(0, lchown(bobs.c_str(), 1000, 1000));
        ASSERT_EQ(0, symlink("Bob", through.c_str()));
        ASSERT_EQ(0, lchown(through.c_str(), owner, owner));
        programrun::Outcome o = install(theirs, {"-VARIABLE_INSTALLDIR=C:\\Users\\Public\\T", "-quiet=0"});
        if (owner != 0) {
            EXPECT_EQ(1, o.exitCode) << o.out << o.err;
            EXPECT_TRUE(contains(o.out + o.err,
                                 c.logApart ? "ERROR: The folder C:\\Users\\Public\\T is reached through a link of "
                                              "another user, C:\\Users\\Public\\T, which the installation does not "
                                              "follow: nothing is written there, and Zelan B is not installed."
                                            : "The folder C:\\Users\\Public\\T of C:\\Users\\Public\\T\\install.log is "
                                              "reached through a link of another user, C:\\Users\\Public\\T, which the "
                                              "installation does not follow"))
                << o.out << o.err;
            EXPECT_FALSE(contains(o.out + o.err, "Something else was put")) << o.out << o.err;
            // Listed once among the run's errors.
            const size_t summary = o.out.find("Installation errors summary:");
            ASSERT_NE(std::string::npos, summary) << o.out;
            const std::string said = o.out.substr(summary);
            size_t times = 0;
            for (size_t at = said.find("reached through a link"); at != std::string::npos;
                 at = said.find("reached through a link", at + 1))
                ++times;
            EXPECT_EQ(1u, times) << said;
            std::vector<std::string> written;
            ASSERT_EQ(0, platform::listFolder(bobs.c_str(), &written));
            EXPECT_EQ(std::vector<std::string>{}, written) << o.out << o.err;
            // Refused before anything changed: no log is left to stand in
            // the way of the installation once the link is gone.
            EXPECT_FALSE(platform::fileInfo(at("drive_c/Program Files/Common Files/Zelan B").c_str()).exists)
                << o.out << o.err;
            ASSERT_EQ(0, unlink(through.c_str()));
            o = install(theirs, {"-VARIABLE_INSTALLDIR=C:\\Users\\Public\\T"});
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
            continue;
        }
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ("one\n", read(bobs + "/one.txt")) << o.out << o.err;
        o = uninstallRun(theirs, "C:\\Program Files\\Common Files\\Zelan B\\install.log", "Zelan B");
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_FALSE(platform::fileInfo((bobs + "/one.txt").c_str()).exists) << o.out << o.err;
        EXPECT_TRUE(platform::fileInfo(through.c_str(), true).isLink);
        EXPECT_TRUE(platform::fileInfo(bobs.c_str(), true).isFolder);
    }
}

// A product whose files go into 40 folders, more than the run holds, one
// of them another user's link to C:\Windows\system32 as the run starts:
// the run is refused before it changes anything, wherever that folder
// stands among the 40. Past the 32 held, the link was followed.
TEST_F(InstallSafety, EveryFolderOfTheFilesIsCheckedForAnotherUsersLink) {
    std::string many;
    for (int k = 1; k <= 40; ++k)
        many += "<FN Dest=\"C:\\P" + std::to_string(k) + "\">one.txt</FN>";
    const std::string theirs =
        pack("Zelan B", theirFiles + many, logAndBackupApart(), 1, {{"one.txt", "one\n"}, {"two.txt", "two\n"}});
    const std::string system32 = at("drive_c/Windows/system32");
    keep("before");
    for (int k : {1, 5, 33, 40}) {
        SCOPED_TRACE(k);
        back("before");
        ASSERT_EQ(0, payloadtest::run("mkdir -p '" + system32 + "'").status);
        const std::string link = at("drive_c/P" + std::to_string(k));
        ASSERT_EQ(0, symlink("Windows/system32", link.c_str()));
        ASSERT_EQ(0, lchown(link.c_str(), 1000, 1000));
        const Snapshot before = snapshot();
        programrun::Outcome o = install(theirs, {intoTheirFolder});
        EXPECT_EQ(1, o.exitCode) << o.out << o.err;
        EXPECT_TRUE(contains(o.out + o.err, "is reached through a link of another user, C:\\P" + std::to_string(k) +
                                                ", which the installation does not follow"))
            << o.out << o.err;
        EXPECT_EQ("", joined(unexpected(differences(before, snapshot())))) << o.out << o.err;
    }
}

// Zelan B 1.0 replaces the user's two files; its update adds two file sets
// of one destination text, C:\Users\Public\Ink\templates, the first for
// EDITION 0 and the second for 1, and another user's link stands at
// C:\Users\Public\Ink. Whichever set is selected, the update is refused for
// that link before the earlier version is uninstalled, whether that goes
// with the files or on an Uninstall page before: 1.0 is as it was, its
// registry value with it, and its registered uninstall gives the user's
// files back. With EDITION 1 the link was seen only after that uninstall
// (and on the page never before it), and the revert gave back files only.
TEST_F(InstallSafety, AnUpdateRefusedForAnotherUsersLinkLeavesTheEarlierVersionWhole) {
    const std::string bLog = "C:\\Program Files\\Zelan B\\logs\\install.log";
    // Its log and backup in a folder of their own, which its uninstall
    // removes.
    std::vector<std::pair<std::string, std::string>> named = {
        {R"(Path="Software\Zelan\Safe")", R"(Path="Software\Zelan\B")"}};
    for (const char* file : {"install.log", "install.bak"})
        named.emplace_back(std::string(">[INSTALLDIR]\\") + file + "<",
                           std::string(">[INSTALLDIR]\\logs\\") + file + "<");
    const std::string first = pack("Zelan B", "", named, 1);
    const std::string sets = R"(install.xml</FN>
 </FileSet>
 <FileSet Name="Basic" Condition="[EDITION] == 0"><FN Dest="C:\Users\Public\Ink\templates">basic.txt</FN></FileSet>
 <FileSet Name="Pro" Condition="[EDITION] == 1"><FN Dest="C:\Users\Public\Ink\templates">pro.txt</FN></FileSet>)";
    const std::string publicFolder = at("drive_c/Users/Public");
    ASSERT_EQ(0, payloadtest::run("mkdir -p '" + publicFolder + "/Bob'").status);
    ASSERT_EQ(0, lchown((publicFolder + "/Bob").c_str(), 1000, 1000));
    ASSERT_EQ(0, symlink("Bob", (publicFolder + "/Ink").c_str()));
    ASSERT_EQ(0, lchown((publicFolder + "/Ink").c_str(), 1000, 1000));
    ASSERT_EQ(0, install(first).exitCode);
    keep("1.0");
    const Snapshot installed = snapshot();
    for (bool page : {false, true}) {
        for (int edition : {0, 1}) {
            SCOPED_TRACE(std::string(page ? "uninstalled on its page, " : "uninstalled with the files, ") +
                         "EDITION " + std::to_string(edition));
            auto update = named;
            update.emplace_back(R"(<Value Name="INSTALL_ERROR")", "<Value Name=\"EDITION\" DataType=\"value\">" +
                                                                      std::to_string(edition) +
                                                                      R"(</Value><Value Name="INSTALL_ERROR")");
            update.emplace_back("install.xml</FN>\n </FileSet>", sets);
            if (!page)
                update.emplace_back("<Uninstall/>", "");
            const std::string second =
                pack("Zelan B", "", update, 2, {{"basic.txt", "basic\n"}, {"pro.txt", "pro\n"}});
            back("1.0");
            programrun::Outcome o = install(second, {"-quiet=0"});
            EXPECT_EQ(1, o.exitCode) << o.out << o.err;
            EXPECT_TRUE(contains(o.out + o.err,
                                 "ERROR: The folder C:\\Users\\Public\\Ink\\templates is reached through a link of "
                                 "another user, C:\\Users\\Public\\Ink, which the installation does not follow: "
                                 "nothing is written there, and Zelan B is not installed."))
                << o.out << o.err;
            // Listed once among the run's errors, however many stages met it.
            const size_t summary = o.out.find("Installation errors summary:");
            ASSERT_NE(std::string::npos, summary) << o.out;
            const std::string said = o.out.substr(summary);
            EXPECT_EQ(said.find("reached through a link"), said.rfind("reached through a link")) << said;
            std::vector<std::string> written;
            ASSERT_EQ(0, platform::listFolder((publicFolder + "/Bob").c_str(), &written));
            EXPECT_EQ(std::vector<std::string>{}, written) << o.out << o.err;
            EXPECT_EQ("", joined(unexpected(differences(installed, snapshot())))) << o.out << o.err;
            o = uninstallRun(first, bLog, "Zelan B");
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
            EXPECT_EQ(sharedBefore, read(at(shared)));
            EXPECT_EQ(otherBefore, read(at(other)));
        }
    }
}

// The other product installs into C:\Users\Public\P, a folder that an
// ordinary user made there before the run, with its log beside its files
// or apart; in it that user's link docs leads to C:\Windows\system32,
// where the administrator's two.txt lies. The run follows no such link
// below the folders it holds, and is refused before it changes anything:
// the administrator's file stays as it was and nothing goes into system32. The administrator's own link there is
// followed. Through that user's link the run overwrote the administrator's
// file, "successful", and its uninstall then deleted it.
TEST_F(InstallSafety, AFileSetFollowsNoOtherUsersLinkInsideItsFolder) {
    const std::map<std::string, std::string> content = {{"one.txt", "one\n"}, {"two.txt", "the product's\n"}};
    const std::string apart = pack("Zelan B", theirFiles, logAndBackupApart(), 1, content);
    const std::string beside = pack("Zelan B", theirFiles, onlyTheirFolder, 1, content);
    const std::string folderP = at("drive_c/Users/Public/P");
    const std::string system32 = at("drive_c/Windows/system32");
    keep("before");
    const struct {
        bool logApart;
        uid_t owner;  // of the link
    } cases[] = {{false, 1000}, {true, 1000}, {false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.logApart ? "log apart, " : "log beside the files, ") + std::to_string(c.owner));
        back("before");
        ASSERT_EQ(0, payloadtest::run("mkdir -p '" + system32 + "' '" + folderP + "'").status);
        payloadtest::writeText(system32 + "/two.txt", "the administrator's\n");
        ASSERT_EQ(0, lchown(folderP.c_str(), 1000, 1000));
        ASSERT_EQ(0, symlink("../../../Windows/system32", (folderP + "/docs").c_str()));
        ASSERT_EQ(0, lchown((folderP + "/docs").c_str(), c.owner, c.owner));
        programrun::Outcome o =
            install(c.logApart ? apart : beside, {"-VARIABLE_INSTALLDIR=C:\\Users\\Public\\P", "-quiet=0"});
        if (c.owner == 0) {
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
            EXPECT_EQ("the product's\n", read(system32 + "/two.txt")) << o.out << o.err;
            continue;
        }
        EXPECT_NE(0, o.exitCode) << o.out << o.err;
        EXPECT_TRUE(contains(o.out + o.err, "is reached through a link of another user, C:\\Users\\Public\\P\\docs, "
                                            "which the installation does not follow"))
            << o.out << o.err;
        EXPECT_EQ("the administrator's\n", read(system32 + "/two.txt")) << o.out << o.err;
        std::vector<std::string> inSystem32;
        ASSERT_EQ(0, platform::listFolder(system32.c_str(), &inSystem32));
        EXPECT_EQ(std::vector<std::string>{"two.txt"}, inSystem32) << o.out << o.err;
    }
}

// The same user swaps a folder that the other product put a file into, and
// did not make (C:\Users\Public\Shared), for a link of theirs to the
// registry's store once its uninstall has checked that the folder lies on
// the machine's drives. The file's removal checks the folder it holds,
// not the path: it is no folder on the drives, so nothing there goes, and
// the file is named as failed. It deleted the registry's value of the
// file's name.
TEST_F(InstallSafety, AFolderSwappedAfterTheUninstallsCheckLeadsNoDeleteOffTheDrives) {
    const std::string publicFolder = at("drive_c/Users/Public");
    ASSERT_EQ(0, payloadtest::run("mkdir -p '" + publicFolder + "/Shared'").status);
    ASSERT_EQ(0, chown(publicFolder.c_str(), 1000, 1000));
    const std::string theirs =
        pack("Zelan B", theirFiles + R"(<FN Dest="C:\Users\Public\Shared">other product</FN>)", onlyTheirFolder, 1,
             {{"one.txt", "one\n"}, {"two.txt", "two\n"}, {"other product", "Zelan B's\n"}});
    ASSERT_EQ(0, install(theirs, {intoTheirFolder}).exitCode);
    const std::string copy = tmp() + "/stage.log";
    ASSERT_EQ(0, platform::copyFileContent(at("drive_c/Users/Public/Zelan B/install.log").c_str(), copy.c_str(), false));
    const std::string publicShared = publicFolder + "/Shared";
    const std::string toRegistry =
        "../../../registry/HKEY_LOCAL_MACHINE/software/microsoft/windows/currentversion/uninstall/.values";
    const std::string value = publicFolder + "/" + toRegistry + "/other product";
    const std::string valueBefore = read(value);
    ASSERT_NE("", valueBefore);
    const Snapshot before = snapshot();

    std::string out;
    bool swapped = false;
    const int exitCode = runSwappingAtStop(
        {theirs, "-uninstall=" + copy, "-uninstallApp=Zelan B", "-child", "-gui=0", "-auto", "-quiet=0"},
        "uninstall: files folder checked: C:\\Users\\Public\\Shared\\",
        [&] { swapForALinkOfAnotherUser(publicShared, toRegistry); },
        &out, &swapped);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(1, exitCode) << out;
    EXPECT_TRUE(contains(out, "FAILED to delete C:\\Users\\Public\\Shared\\other product: it lies outside the "
                              "machine's drives\n"))
        << out;
    EXPECT_EQ("Zelan B's\n", read(publicShared + ".old/other product"));
    // The registry keeps its value; nothing changed but the other product's
    // folders and registration, and the user's swap.
    EXPECT_EQ(valueBefore, read(value));
    std::vector<std::string> changes;
    for (const std::string& change : unexpected(differences(before, snapshot())))
        if (!contains(change, "drive_c/Users/Public/") && change != "~ (registry)")
            changes.push_back(change);
    EXPECT_EQ("", joined(changes)) << out;
}

// The same user puts a link of theirs in the place of a folder whose
// entries the machine's cleanup log lists: before the cleanup runs, or once
// it has checked an entry, to Zelan Safe's folder or to the registry's
// store. The cleanup reaches each entry from the drive's folder and
// follows no such link: nothing behind it goes, each entry is named as
// failed with the link, and stays listed. It deleted Zelan Safe's file and
// its empty folder, or a value of the registry.
TEST_F(InstallSafety, ACleanupEntryIsNeverDeletedThroughAnotherUsersLink) {
    const std::string theirFolder = oursBesideAnotherUsersFolder(pack());
    payloadtest::writeText(at(folder + "data.txt"), "Zelan Safe's data\n");
    ASSERT_EQ(0, platform::makeFolder(at(folder + "cache").c_str()));
    const std::string files = root.file("cleaner");
    ASSERT_EQ(0, platform::makeFolder(files.c_str()));
    payloadtest::writeText(files + "/readme.txt", "cleaner\n");
    const std::string cleaner = Machine::pack(files, R"(<ZelanGroupInstallation>
 <Desc><ProductDesc><Fullname>Zelan Cleaner</Fullname></ProductDesc></Desc>
 <DefValues><Value Name="X" DataType="value">0</Value></DefValues>
 <Dialogs><InstallationCleanup/><Finish Special="Finish"/></Dialogs>
</ZelanGroupInstallation>)");
    const std::string cleanupLog = at("drive_c/Program Files/Common Files/ZelanGroup/zelan_installs_cleanup.log");
    const std::string listed = "FILE\tC:\\Users\\Public\\Zelan B\\data.txt\n"
                               "FILE\tC:\\Users\\Public\\Zelan B\\other product\n"
                               "DIR\tC:\\Users\\Public\\Zelan B\\cache\n";
    payloadtest::writeText(cleanupLog, listed);
    ASSERT_EQ(0, chmod(cleanupLog.c_str(), 0600));
    keep("listed");
    const std::string toSafe = "../../Program Files/Zelan Safe";
    const std::string toRegistry =
        "../../../registry/HKEY_LOCAL_MACHINE/software/microsoft/windows/currentversion/uninstall/.values";
    ASSERT_TRUE(platform::fileInfo((at("drive_c/Users/Public/") + toRegistry + "/other product").c_str()).exists);
    const std::string checked = "cleanup: entry checked: C:\\Users\\Public\\Zelan B\\";
    struct Case {
        const char* when;
        std::string stopAt;  // none: the link is there before the run
        std::string linkTo;
        bool dataGoes;  // the first entry goes before the swap
    } cases[] = {
        {"before the run", "", toSafe, false},
        {"before the run, to the registry", "", toRegistry, false},
        {"once the entry is checked", checked + "data.txt", toSafe, false},
        {"once the entry is checked, to the registry", checked + "other product", toRegistry, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        back("listed");
        auto swap = [&] { swapForALinkOfAnotherUser(theirFolder, c.linkTo); };
        if (!c.stopAt.empty()) {
            // What the cleanup is meant to remove.
            ASSERT_EQ(0, platform::makeFolder(theirFolder.c_str()));
            ASSERT_EQ(0, platform::makeFolder((theirFolder + "/cache").c_str()));
            payloadtest::writeText(theirFolder + "/data.txt", "to go\n");
        } else {
            swap();
        }
        const Snapshot before = snapshot();
        const std::vector<std::string> command = {cleaner, "-gui=0", "-auto", "-quiet=0"};
        std::string out;
        if (c.stopAt.empty()) {
            programrun::Outcome o = programrun::run(command, environment());
            out = o.out + o.err;
        } else {
            bool swapped = false;
            runSwappingAtStop(command, c.stopAt, swap, &out, &swapped);
            ASSERT_TRUE(swapped);
        }
        const std::string link = ": A part of the path is a symbolic link of another user: C:\\Users\\Public\\Zelan B";
        std::vector<std::string> said = {"FAILED to delete C:\\Users\\Public\\Zelan B\\other product" + link,
                                         "FAILED to remove C:\\Users\\Public\\Zelan B\\cache" + link};
        said.push_back(c.dataGoes ? "Delete C:\\Users\\Public\\Zelan B\\data.txt"
                                  : "FAILED to delete C:\\Users\\Public\\Zelan B\\data.txt" + link);
        for (const std::string& line : said)
            EXPECT_TRUE(contains(out, line + "\n")) << line << "\n" << out;
        // Nothing went but in the folder swapped; what was not deleted is
        // listed still.
        std::vector<std::string> changes;
        for (const std::string& change : unexpected(differences(before, snapshot())))
            if (!contains(change, "drive_c/Users/Public/Zelan B"))
                changes.push_back(change);
        EXPECT_EQ("", joined(changes)) << out;
        EXPECT_EQ(c.dataGoes ? listed.substr(listed.find('\n') + 1) : listed, read(cleanupLog)) << out;
    }
}

// An uninstall of the product while an installation of it runs (an update,
// waiting on its first page) changes nothing and says why: it would take
// away what the installation puts in place. Once the installation has
// ended, the uninstall goes through.
TEST_F(InstallSafety, AnUninstallNeverRunsBesideAnInstallationOfTheProduct) {
    std::string first = pack();
    std::string setup = pack(product, "", {{"</Welcome>", asking + "</Welcome>"}}, 2);
    Snapshot before = snapshot();
    ASSERT_EQ(0, install(first).exitCode);
    Snapshot installed = snapshot();
    Waiting waiting = startWaiting(setup);
    programrun::Outcome removed = secondStage(first, at(folder + "install.log"), product);
    EXPECT_NE(0, removed.exitCode) << removed.out;
    EXPECT_TRUE(contains(removed.out + removed.err,
                         "Another installation or uninstall of Zelan Safe is running: it is not uninstalled now."))
        << removed.out << removed.err;
    EXPECT_EQ("", joined(differences(installed, snapshot())));
    endWaiting(waiting);

    EXPECT_EQ(0, uninstall(first));
    EXPECT_EQ(sharedBefore, read(at(shared)));
    EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
}

// The uninstall run as its registered command runs it (its first stage
// hands the work to a second one and ends), started while an installation
// of the product waits on its first page: its caller learns from its exit
// code what it prints, that nothing was uninstalled. It ended with 0 (as
// its handing over does) while its second stage refused. An installer
// waiting for its end hears of it.
TEST_F(InstallSafety, AnUninstallStartedBesideAnInstallationEndsWithItsRefusal) {
    std::string first = pack();
    std::string setup = pack(product, "", {{"</Welcome>", asking + "</Welcome>"}}, 2);
    ASSERT_EQ(0, install(first).exitCode);
    Snapshot installed = snapshot();
    Waiting waiting = startWaiting(setup);
    platform::NamedEvent ended;
    ASSERT_EQ(0, ended.create("OrvoUninstallerEnd"));
    programrun::Outcome o =
        programrun::run({first, "-uninstall=" + log, "-uninstallApp=zelan safe", "-gui=0", "-auto"}, environment());
    EXPECT_EQ(-1, o.exitCode) << o.out << o.err;
    EXPECT_TRUE(contains(o.out + o.err,
                         "Another installation or uninstall of zelan safe is running: it is not uninstalled now."))
        << o.out << o.err;
    EXPECT_EQ(0, ended.wait(0));
    std::vector<std::string> names;
    ASSERT_EQ(0, platform::listFolder(tmp().c_str(), &names));
    for (const std::string& name : names)
        EXPECT_EQ(std::string::npos, name.find("orvouninst_")) << "no second stage was started";
    EXPECT_EQ("", joined(differences(installed, snapshot())));
    endWaiting(waiting);

    EXPECT_EQ(0, uninstall(first));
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

// A description of this product at the place where it keeps its own,
// which puts its backup where another registered product keeps its one: a
// stray file, not what an earlier installation of this product left. The
// backup there is the other product's, whose log names it, and this
// product installs as it would without that description.
TEST_F(InstallSafety, AnotherProductsBackupIsNoEarlierInstallationsOwn) {
    std::string theirs = pack("Zelan Neighbour");
    std::string ours = pack(product, "", {}, 2);
    ASSERT_EQ(0, platform::makeFolder(at(folder).c_str()));
    Snapshot before = snapshot();
    ASSERT_EQ(0, install(theirs).exitCode);
    const std::string theirBackup = at("drive_c/Program Files/Zelan Neighbour/install.bak");
    const std::string backupBytes = read(theirBackup);
    std::string stray = machine::product(product, 1, "Safe", "", "");
    const std::string place = "[INSTALLDIR]\\install.bak<";
    stray.replace(stray.find(place), place.size(), "C:\\Program Files\\Zelan Neighbour\\install.bak<");
    payloadtest::writeText(at(folder + "install.xml"), stray);

    programrun::Outcome o = install(ours);
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_FALSE(contains(o.out, "is no backup that")) << o.out;
    EXPECT_EQ(backupBytes, read(theirBackup));

    EXPECT_EQ(0, uninstall(ours));
    EXPECT_EQ(0, uninstall(theirs, "C:\\Program Files\\Zelan Neighbour\\install.log", "Zelan Neighbour"));
    expectAsBefore(before);
}

// A product whose description is not where its UninstallXmlFile says once
// it is installed (it installs none, or one that puts the action log
// elsewhere) is installed, but the run says at its end, as a warning, that
// it can be neither uninstalled nor installed again; its registered
// uninstall indeed refuses it, for the reason the warning gave.
TEST_F(InstallSafety, AnInstallationSaysWhenItsDescriptionIsNotWhereTheUninstallReadsIt) {
    struct Case {
        const char* name;
        bool alternative;  // installs a description of its own that puts the log elsewhere
        std::string warned;
        std::string refused;
    } cases[] = {
        {"no description", false,
         "the uninstall description C:\\Program Files\\Zelan Safe\\install.xml cannot be read: ", ""},
        {"another description", true,
         "the uninstall description C:\\Program Files\\Zelan Safe\\install.xml puts the action log at "
         "C:\\Program Files\\Zelan Safe\\logs\\install.log, not at C:\\Program Files\\Zelan Safe\\install.log.",
         "the registration of Zelan Safe names the action log C:\\Program Files\\Zelan Safe\\install.log, but the "
         "description C:\\Program Files\\Zelan Safe\\install.xml puts it at "
         "C:\\Program Files\\Zelan Safe\\logs\\install.log"},
    };
    keep("empty");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        back("empty");
        std::string files = root.file(std::string("described-") + (c.alternative ? "2" : "1"));
        ASSERT_EQ(0, platform::makeFolder(files.c_str()));
        payloadtest::writeText(files + "/readme.txt", "read me\n");
        std::string xml = machine::product(product, 1, "Safe", "", R"(<FN Dest="[INSTALLDIR]">readme.txt</FN>)");
        const std::string own = "<FN Dest=\"[INSTALLDIR]\">install.xml</FN>";
        ASSERT_NE(std::string::npos, xml.find(own));
        std::string alternative = xml;
        xml.replace(xml.find(own), own.size(), c.alternative ? "<FN Dest=\"[INSTALLDIR]\">alt/install.xml</FN>" : "");
        if (c.alternative) {
            const std::string place = "[INSTALLDIR]\\install.log<";
            alternative.replace(alternative.find(place), place.size(), "[INSTALLDIR]\\logs\\install.log<");
            ASSERT_EQ(0, platform::makeFolder((files + "/alt").c_str()));
            payloadtest::writeText(files + "/alt/install.xml", alternative);
        }
        std::string setup = Machine::pack(files, xml);

        programrun::Outcome o = install(setup);
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ("Automatic installation was successful!\n", programrun::withoutProgressLines(o.out));
        EXPECT_TRUE(contains(o.err, "WARNING: Zelan Safe is installed, but can be neither uninstalled nor installed "
                                    "again: " + c.warned))
            << o.err;

        o = uninstallRun(setup, log, product);
        EXPECT_NE(0, o.exitCode) << o.out << o.err;
        EXPECT_TRUE(contains(o.out + o.err, c.refused)) << o.out << o.err;
        EXPECT_TRUE(platform::fileInfo(at(folder + "readme.txt").c_str()).exists);
    }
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
        {R"(<FN Alias="readme.txt" Dest="[NOSUCHVAR]">c.txt</FN>)",
         "ERROR: Cannot install [NOSUCHVAR]\\c.txt (alias: readme.txt): not a full path"},
        {"<FN Alias=\"readme.txt\" Dest=\"" + rooted + "\">d.txt</FN>",
         "ERROR: Cannot install " + rooted + "\\d.txt (alias: readme.txt): it lies outside the machine's drives"},
        {"<FN Alias=\"readme.txt\" Dest=\"\\" + rooted + "\">e.txt</FN>",
         "ERROR: Cannot install \\" + rooted + "\\e.txt (alias: readme.txt): not a full path"},
        {R"(<FN Alias="readme.txt" Dest="[INSTALLDIR]">.</FN>)",
         "ERROR: Cannot install C:\\Program Files\\Zelan Safe\\. (alias: readme.txt): names a folder"},
        {R"(<FN Alias="readme.txt" Dest="C:\">..</FN>)", "ERROR: Cannot install C:\\.. (alias: readme.txt): names a folder"},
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

// "." and ".." parts of places, the idiom of descriptions, go as Windows
// resolves them: a file's destination, an ini file, a shortcut's folder, a
// text file and its modification file land on the places they name, the
// action log records those places, and the uninstall takes everything away.
TEST_F(InstallSafety, DotPartsOfPlacesAreResolvedAsWindowsResolvesThem) {
    payloadtest::writeText(at("drive_c/Program Files/Shared/hosts.txt"), "localhost\n");
    std::string setup = pack(product, R"(
  <FN Alias="readme.txt" Dest="[INSTALLDIR]\..\Zelan Shared">common.txt</FN>
  <FN Dest="[INSTALLDIR]\.\mods">changes.mod</FN>
  <FN Alias="readme.txt" Dest="[INSTALLDIR]\..\..\..\Zelan Top">top.txt</FN>)",
                             {{"  <UninstallWildcards>", R"(<IniFiles><Add FileName="[INSTALLDIR]\sub\..\app.ini" Section="S" Key="K">V</Add>
  <Add FileName="C:\Program Files\..\..\top.ini" Section="S" Key="K">V</Add></IniFiles>
  <Shortcuts><Add Type="File" Dest="[INSTALLDIR]\menu\.\..\menu" Target="[INSTALLDIR]\readme.txt">Read me</Add>
  <Add Type="File" Dest="C:\..\Zelan Menu" Target="[INSTALLDIR]\readme.txt">Read me</Add></Shortcuts>
  <ModifyFiles><File Path="C:\Program Files\Zelan Safe\..\Shared\hosts.txt" Command="AddAfter">[INSTALLDIR]\mods\..\mods\changes.mod</File></ModifyFiles>
  <UninstallWildcards>)"}});
    Snapshot before = snapshot();
    programrun::Outcome o = install(setup);
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ("Zelan Safe read me 1\n", read(at("drive_c/Program Files/Zelan Shared/common.txt")));
    EXPECT_TRUE(platform::fileInfo(at(folder + "mods/changes.mod").c_str()).exists);
    EXPECT_TRUE(platform::fileInfo(at(folder + "app.ini").c_str()).exists);
    // A ".." at the drive's root stays there.
    EXPECT_EQ("Zelan Safe read me 1\n", read(at("drive_c/Zelan Top/top.txt")));
    EXPECT_TRUE(platform::fileInfo(at("drive_c/top.ini").c_str()).exists);
    EXPECT_EQ("localhost\nadded by Zelan Safe\n", read(at("drive_c/Program Files/Shared/hosts.txt")));
    std::string actionLog = read(at(folder + "install.log"));
    EXPECT_FALSE(contains(actionLog, "\\.\\") || contains(actionLog, "\\..\\")) << actionLog;
    for (const char* place : {"FILE\tCREATE\tC:\\Program Files\\Zelan Shared\\common.txt",
                              "FILE\tCREATE\tC:\\Program Files\\Zelan Safe\\mods\\changes.mod",
                              "C:\\Program Files\\Zelan Safe\\app.ini",
                              "DIR\t1\tC:\\Program Files\\Zelan Safe\\menu\\",
                              "SHORTCUT\tCREATE\tC:\\Program Files\\Zelan Safe\\menu\\Read me",
                              "FILE\tCREATE\tC:\\Zelan Top\\top.txt", "C:\\top.ini",
                              "SHORTCUT\tCREATE\tC:\\Zelan Menu\\Read me",
                              "MODIFYFILE\tADDAFTER\tC:\\Program Files\\Shared\\hosts.txt\tC:\\Program Files\\Zelan "
                              "Safe\\mods\\changes.mod"})
        EXPECT_TRUE(contains(actionLog, place)) << place << "\n" << actionLog;
    EXPECT_EQ(0, uninstall(setup));
    EXPECT_EQ("localhost\n", read(at("drive_c/Program Files/Shared/hosts.txt")));
    EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
}

// The file actions of an action tag that would write or remove places of
// the host are refused and named: nothing of the host is removed or
// written, and the run fails and takes back what it did. (A copy's source
// is only read and may lie there.)
TEST_F(InstallSafety, FileActionsNeverReachTheHost) {
    const std::string host = root.file("host");
    ASSERT_EQ(0, payloadtest::run("mkdir -p '" + host + "/Empty'").status);
    payloadtest::writeText(host + "/victim.txt", "the host's own\n");
    std::string h = host;
    std::replace(h.begin(), h.end(), '/', '\\');
    const std::string actions = "<RemoveFile>" + h + "\\victim.txt</RemoveFile><RemoveDir>" + h +
                                "\\Empty</RemoveDir><CopyFile Dest=\"" + h +
                                "\\copied.txt\">[INSTALLDIR]\\readme.txt</CopyFile><CreateFile Dest=\"" + h +
                                "\">readme.txt</CreateFile><ChangeOwner Dest=\"root\">" + h + "\\victim.txt</ChangeOwner>";
    std::string setup = pack(product, "", {{"</Registry></AdditionalInstall>", "</Registry>" + actions + "</AdditionalInstall>"}});
    Snapshot before = snapshot();
    programrun::Outcome o = install(setup, {"-debug=1"});
    EXPECT_NE(0, o.exitCode) << o.out << o.err;
    std::vector<std::string> lines = debugLog();
    for (const std::string& line :
         {"ERROR: RemoveFile refused for \"" + h + "\\victim.txt\": it lies outside the machine's drives",
          "ERROR: CreateFile refused for \"" + h + "\": it lies outside the machine's drives"})
        EXPECT_EQ(line, withLine(lines, line)) << joined(lines);
    std::vector<std::string> names;
    platform::listFolder(host.c_str(), &names);
    std::sort(names.begin(), names.end());
    EXPECT_EQ("Empty\nvictim.txt\n", joined(names));
    EXPECT_EQ("the host's own\n", read(host + "/victim.txt"));
    EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
}

// Limits on the program's memory from too little to start to enough for
// the whole run: a run that runs out of memory stops with a reason and an
// exit code, never by aborting, and the next run with the memory it needs
// installs; its uninstall gives the user's files back.
TEST_F(InstallSafety, RunningOutOfMemoryStopsWithAReasonAndARerunInstalls) {
    if (testsupport::sanitized)
        GTEST_SKIP() << "the sanitizers reserve more address space than any limit here leaves";
    std::string setup = pack();
    Snapshot before = snapshot();
    keep("fresh");
    int stopped = 0;
    for (int limit = 30000; limit <= 120000; limit += 2000) {
        SCOPED_TRACE("ulimit -v " + std::to_string(limit));
        back("fresh");
        programrun::Outcome o = programrun::run(
            {"/bin/sh", "-c", "ulimit -v " + std::to_string(limit) + " && exec \"$@\"", "sh", setup, "-auto", "-quiet=0"},
            environment());
        EXPECT_FALSE(contains(o.out + o.err, "terminate called")) << o.out << o.err;
        if (!contains(o.err, "ERROR: The installer ran out of memory and stopped."))
            continue;
        ++stopped;
        EXPECT_EQ(1, o.exitCode);
        ASSERT_EQ(0, install(setup).exitCode);
        EXPECT_EQ(0, uninstall(setup));
        EXPECT_EQ(sharedBefore, read(at(shared)));
        EXPECT_EQ(otherBefore, read(at(other)));
        // As after a kill: besides the product's folder and settings that
        // the stopped run made, nothing is left.
        for (const std::string& change : unexpected(differences(before, snapshot())))
            EXPECT_TRUE(contains(change, "drive_c/Program Files/Zelan Safe/") || change[2] == '(') << change;
    }
    if (stopped == 0)
        GTEST_SKIP() << "no limit stopped the program for memory after it had started";
}

// Where the process may open few files, a product of more folders than it
// may hold open installs and uninstalls whole; both stopped part-way with
// "Too many open files", and the uninstall removed its log all the same.
TEST_F(InstallSafety, AProductOfManyFoldersInstallsAndUninstallsWithFewFilesOpen) {
    std::string files;
    std::map<std::string, std::string> more;
    const int folders = 300;
    for (int i = 0; i < folders; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        more[name] = name + "\n";
        files += "\n  <FN Dest=\"[INSTALLDIR]\\d" + std::to_string(i) + "\">" + name + "</FN>";
    }
    std::string setup = pack(product, files, {}, 1, more);
    Snapshot before = snapshot();
    auto limited = [](std::vector<std::string> command) {
        command.insert(command.begin(), {"/bin/sh", "-c", "ulimit -n 64 && exec \"$@\"", "sh"});
        return command;
    };
    programrun::Outcome o = programrun::run(limited({setup, "-auto"}), environment());
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    for (int i = 0; i < folders; ++i)
        EXPECT_EQ("f" + std::to_string(i) + ".txt\n",
                  read(at(folder + "d" + std::to_string(i) + "/f" + std::to_string(i) + ".txt")));
    std::string copy = tmp() + "/stage.log";
    ASSERT_EQ(0, platform::copyFileContent(at(folder + "install.log").c_str(), copy.c_str(), false));
    programrun::Outcome removed = programrun::run(
        limited({setup, "-uninstall=" + copy, "-uninstallApp=" + std::string(product), "-child", "-gui=0", "-auto"}),
        environment());
    platform::removeFile(copy.c_str());
    EXPECT_EQ(0, removed.exitCode) << removed.out << removed.err;
    expectAsBefore(before);
}

// Folders of the user that descriptions name by their variables are on the
// machine's drives, and what goes there is uninstalled; so are the user's
// and the machine's names.
TEST_F(InstallSafety, TheUsersFoldersAreOnTheMachine) {
    std::string setup = pack(product, R"(<FN Alias="readme.txt" Dest="[$APPDATA]\Zelan Safe">app.txt</FN>
  <FN Alias="readme.txt" Dest="[$USERPROFILE]\Zelan Safe">profile.txt</FN>
  <FN Alias="readme.txt" Dest="[$TEMP]\Zelan Safe">temp.txt</FN>
  <FN Alias="readme.txt" Dest="[$LOCALAPPDATA]\Zelan Safe">local.txt</FN>
  <FN Alias="readme.txt" Dest="[$TMP]\Zelan Safe">tmp.txt</FN>
  <FN Alias="readme.txt" Dest="[$HOMEDRIVE][$HOMEPATH]\Zelan Safe">home.txt</FN>
  <FN Alias="readme.txt" Dest="[$USERPROFILE]\Zelan Safe\[$USERNAME] on [$COMPUTERNAME]">names.txt</FN>)");
    // A machine whose registry the installer makes, as on first use; none
    // of them is set in the installer's own environment.
    ASSERT_EQ(0, payloadtest::run("rm -rf '" + at("registry") + "'").status);
    programrun::Outcome o = installIn(root.file("current"), setup, {},
                                      {{"APPDATA", ""}, {"USERPROFILE", ""}, {"TEMP", ""}, {"LOCALAPPDATA", ""},
                                       {"TMP", ""}, {"HOMEDRIVE", ""}, {"HOMEPATH", ""}, {"USERNAME", ""},
                                       {"COMPUTERNAME", ""}});
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    const std::string files[] = {"drive_c/Users/Administrator/AppData/Roaming/Zelan Safe/app.txt",
                                 "drive_c/Users/Administrator/Zelan Safe/profile.txt",
                                 "drive_c/Windows/Temp/Zelan Safe/temp.txt",
                                 "drive_c/Users/Administrator/AppData/Local/Zelan Safe/local.txt",
                                 "drive_c/Windows/Temp/Zelan Safe/tmp.txt",
                                 "drive_c/Users/Administrator/Zelan Safe/home.txt",
                                 "drive_c/Users/Administrator/Zelan Safe/Administrator on " + platform::computerName() +
                                     "/names.txt"};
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
// the uninstall would not act on (a drive's root, also as "C:\..") is
// refused before anything is written.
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
        // A ".." at the root stays there, as Windows has it.
        {"C:\\..", "names a root", "C:\\install.log"},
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

// A shortcut and a file that an action makes from the payload are the
// installing user's new files, whatever another user planted at their
// places first: a link to a file of the host with a set-user-id bit and
// write permission for everyone lends them nothing (and the host's file is
// not touched); a planted file of another owner lends them its permissions
// but no set-id bit nor write permission for everyone. A mode that the
// action names is only reported.
TEST_F(InstallSafety, PlantedShortcutsAndMadeFilesTakeNoRightsFromTheirPlace) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only the administrator plants files of another owner";
    const std::string shortcut = "drive_c/ProgramData/Menu/Zelan Safe/Read me";
    const std::string made = "drive_c/Program Files/Shared/readme.txt";
    const std::string steps =
        R"(<Shortcuts><Add Type="File" Dest="C:\ProgramData\Menu\Zelan Safe" Target="[INSTALLDIR]\readme.txt">Read me</Add></Shortcuts>
  <AdditionalInstall><CreateFile Dest="[$ProgramFiles]\Shared" FileMod="04777">readme.txt</CreateFile></AdditionalInstall>
)";
    const std::string host = root.file("host.txt");
    const mode_t mask = umask(0);
    umask(mask);
    struct Round {
        const char* planted;
        bool link;
        mode_t modeAfter;
    } rounds[] = {
        {"a link to the host's set-user-id file", true, 0644 & ~mask},
        {"a set-id file of another owner that everyone may write", false, 0775},
    };
    std::string setup = pack(product, "", {{"  <UninstallWildcards>", steps + "  <UninstallWildcards>"}});
    keep("packed");
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.planted);
        back("packed");
        payloadtest::writeText(host, "the host's\n");
        ASSERT_EQ(0, chmod(host.c_str(), 04777));
        ASSERT_EQ(0, payloadtest::run("mkdir -p '" + at("drive_c/ProgramData/Menu/Zelan Safe") + "'").status);
        for (const std::string& place : {shortcut, made}) {
            if (r.link) {
                ASSERT_EQ(0, symlink(host.c_str(), at(place).c_str()));
                continue;
            }
            payloadtest::writeText(at(place), "a placeholder\n");
            ASSERT_EQ(0, chown(at(place).c_str(), 65534, 65534));
            ASSERT_EQ(0, chmod(at(place).c_str(), 06777));
        }
        programrun::Outcome o = install(setup);
        ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        for (const std::string& place : {shortcut, made}) {
            struct stat st;
            ASSERT_EQ(0, lstat(at(place).c_str(), &st)) << place;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << place;
            EXPECT_EQ(0u, st.st_uid) << place;
            EXPECT_EQ(0u, st.st_gid) << place;
            EXPECT_EQ(r.modeAfter, st.st_mode & 07777) << place << ": " << std::oct << (st.st_mode & 07777);
        }
        EXPECT_TRUE(contains(read(at(shortcut)), "[ShellLink]")) << read(at(shortcut));
        EXPECT_EQ("Zelan Safe read me 1\n", read(at(made)));
        struct stat st;
        ASSERT_EQ(0, stat(host.c_str(), &st));
        EXPECT_EQ(04777u, st.st_mode & 07777);
        EXPECT_EQ("the host's\n", read(host));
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
    // that is not full, which the uninstall could not undo, is refused
    // before anything changes.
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
        // "." and ".." parts are resolved as Windows resolves them.
        {"[INSTALLDIR]\\.\\changes.mod", "changes.mod", false, false},
        {"[INSTALLDIR]\\more\\..\\changes.mod", "changes.mod", false, false},
        {"C:changes.mod", "changes.mod", false, true},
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

// A product that copies, or backs up, a file of its folder, which an
// ordinary user may write: the user plants a link there (or in a folder's
// place) to a file of the administrator's that only the administrator can
// reach. Neither the copy nor the backup's restore hands its content over:
// a link that another user owns is not followed; one the administrator
// made is.
TEST_F(InstallSafety, ACopyNeverReadsThroughALinkOfAnotherUser) {
    const std::string privateFolder = "drive_c/Admin";
    const std::string secret = privateFolder + "/secret.cfg";
    const std::string secretText = "the administrator's secret\n";
    const std::string stolen = "drive_c/Users/Public/stolen";
    const uid_t user = 65534;
    // Whatever holds the secret but the administrator's own file.
    auto holders = [&]() {
        namespace fs = std::filesystem;
        std::vector<std::string> found;
        for (const std::string& top : {root.root(), tmp()})
            for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it)
                if (it->is_regular_file() && !it->is_symlink() && it->path() != at(secret) &&
                    contains(read(it->path()), secretText))
                    found.push_back(it->path());
        return found;
    };
    struct Case {
        const char* what;
        std::string link;    // in the product's folder
        std::string target;  // of the link
        uid_t owner;         // of the link
        std::string step;    // of the description, copying through the link
        bool copied;
    };
    const std::string absoluteSecret = at(secret);
    const Case cases[] = {
        {"another user's link in the file's place", "user.cfg", absoluteSecret, user,
         R"(<AdditionalInstall><CopyFile Dest="[INSTALLDIR]\user.cfg.bak">[INSTALLDIR]\user.cfg</CopyFile></AdditionalInstall>)",
         false},
        {"another user's relative link", "user.cfg", "../../Admin/secret.cfg", user,
         R"(<AdditionalInstall><CopyFile Dest="[INSTALLDIR]\user.cfg.bak">[INSTALLDIR]\user.cfg</CopyFile></AdditionalInstall>)",
         false},
        {"another user's link in a folder's place", "conf", at(privateFolder), user,
         R"(<AdditionalInstall><CopyFile Dest="[INSTALLDIR]\user.cfg.bak">[INSTALLDIR]\conf\secret.cfg</CopyFile></AdditionalInstall>)",
         false},
        {"a link the administrator made", "user.cfg", absoluteSecret, 0,
         R"(<AdditionalInstall><CopyFile Dest="[INSTALLDIR]\user.cfg.bak">[INSTALLDIR]\user.cfg</CopyFile></AdditionalInstall>)",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, payloadtest::run("rm -rf '" + at(folder) + "' '" + at(privateFolder) + "' '" + tmp() +
                                      "'/* && mkdir -p '" + at(folder) + "' '" + at(privateFolder) + "'")
                         .status);
        ASSERT_EQ(0, chown(at(folder).c_str(), user, user));
        ASSERT_EQ(0, chmod(at(privateFolder).c_str(), 0700));
        payloadtest::writeText(at(secret), secretText);
        ASSERT_EQ(0, chmod(at(secret).c_str(), 0644));
        ASSERT_EQ(0, symlink(c.target.c_str(), at(folder + c.link).c_str()));
        ASSERT_EQ(0, lchown(at(folder + c.link).c_str(), c.owner, c.owner));
        std::string setup = pack(product, "", {{"  <UninstallWildcards>", c.step + "\n  <UninstallWildcards>"}});
        programrun::Outcome o = install(setup, {"-debug=1"});
        ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        if (c.copied) {
            EXPECT_EQ(secretText, read(at(folder + "user.cfg.bak")));
            continue;
        }
        EXPECT_EQ("", joined(holders()));
        std::vector<std::string> lines = debugLog();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return contains(line, "is not copied: A part of the path is a symbolic link of another user");
        })) << joined(lines);
        EXPECT_EQ(0, uninstall(setup));
        EXPECT_EQ("", joined(holders()));
    }

    // A file that the product replaces and backs up, in a folder whose
    // place the user took with a link to the administrator's folder; the
    // user points the link elsewhere before the uninstall restores the
    // backup. The backup never takes the file: the product is not installed.
    SCOPED_TRACE("a file backed up through another user's link");
    ASSERT_EQ(0, payloadtest::run("rm -rf '" + at(folder) + "' '" + at(privateFolder) + "' '" + tmp() +
                                  "'/* && mkdir -p '" + at(folder) + "' '" + at(privateFolder) + "' '" + at(stolen) +
                                  "'")
                     .status);
    ASSERT_EQ(0, chown(at(folder).c_str(), user, user));
    ASSERT_EQ(0, chown(at(stolen).c_str(), user, user));
    ASSERT_EQ(0, chmod(at(privateFolder).c_str(), 0700));
    payloadtest::writeText(at(secret), secretText);
    ASSERT_EQ(0, chmod(at(secret).c_str(), 0644));
    const std::string link = at(folder + "conf");
    ASSERT_EQ(0, symlink(at(privateFolder).c_str(), link.c_str()));
    ASSERT_EQ(0, lchown(link.c_str(), user, user));
    std::string setup = pack(product, R"(
  <FN Dest="[INSTALLDIR]\conf" BackupExisting="1">secret.cfg</FN>)",
                             {}, 1, {{"secret.cfg", "the product's settings\n"}});
    programrun::Outcome o = install(setup);
    if (o.exitCode == 0) {
        ASSERT_EQ(0, unlink(link.c_str()));
        ASSERT_EQ(0, symlink(at(stolen).c_str(), link.c_str()));
        ASSERT_EQ(0, lchown(link.c_str(), user, user));
        uninstall(setup);
    }
    EXPECT_NE(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ("", joined(holders()));
    EXPECT_EQ(secretText, read(at(secret)));
}

// The system root is reached through a link: the user's own link to a work
// folder, or one the administrator made. The folders above the machine's
// drives are not the machine's, whoever owns a link there: the product
// installs, its update backs up the earlier version's files and puts its
// own, and the registered uninstall takes it all away. So with the
// temporary folder named through the user's link as well: who runs the
// program chose both.
TEST_F(InstallSafety, ASystemRootBehindALinkOfAnyOwnerIsUpdated) {
    const std::string linked = root.file("work");
    const std::string linkedTemp = root.file("worktemp");
    const std::string first = pack(product);
    const std::string update = pack(product, "", {}, 2);
    struct Case {
        uid_t owner;  // of the links
        bool temporaryToo;
    } cases[] = {{65534, false}, {0, false}, {65534, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("the link's owner " + std::to_string(c.owner) +
                     (c.temporaryToo ? ", the temporary folder's too" : ""));
        std::map<std::string, std::string> through = {{"ZELAN_SYSTEM_ROOT", linked}};
        platform::removeFile(linked.c_str());
        platform::removeFile(linkedTemp.c_str());
        ASSERT_EQ(0, symlink(root.root().c_str(), linked.c_str()));
        ASSERT_EQ(0, lchown(linked.c_str(), c.owner, c.owner));
        if (c.temporaryToo) {
            ASSERT_EQ(0, symlink(tmp().c_str(), linkedTemp.c_str()));
            ASSERT_EQ(0, lchown(linkedTemp.c_str(), c.owner, c.owner));
            through["TMPDIR"] = linkedTemp;
        }
        programrun::Outcome o = install(first, {}, through);
        ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        o = install(update, {}, through);
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ(std::string(product) + " read me 2\n", read(at(folder + "readme.txt")));
        EXPECT_EQ("shared settings of " + std::string(product) + " 2\n", read(at(shared)));
        o = uninstallRun(update, log, product, {"-gui=0", "-auto"}, through);
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_FALSE(platform::fileInfo(at(folder).c_str()).exists);
        EXPECT_EQ(sharedBefore, read(at(shared)));
        EXPECT_EQ(otherBefore, read(at(other)));
    }
}

// An update whose earlier version's file lies behind another user's link
// (the user swapped a folder of the product for a link to a copy of it):
// the update is refused before the earlier version's uninstall, which
// would back its files up through that link, and the refusal names the
// link, which the user then knows to remove.
TEST_F(InstallSafety, AnUpdateNamesTheLinkItsBackupRefuses) {
    const std::string conf = R"(
  <FN Dest="[INSTALLDIR]\conf">settings.cfg</FN>)";
    programrun::Outcome o = install(pack(product, conf, {}, 1, {{"settings.cfg", "settings 1\n"}}));
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    const uid_t user = 65534;
    const std::string copy = at("drive_c/Users/Public/conf");
    ASSERT_EQ(0, payloadtest::run("mkdir -p '" + at("drive_c/Users/Public") + "' && mv '" + at(folder + "conf") +
                                  "' '" + copy + "' && chown -R 65534:65534 '" + copy + "'")
                     .status);
    ASSERT_EQ(0, symlink(copy.c_str(), at(folder + "conf").c_str()));
    ASSERT_EQ(0, lchown(at(folder + "conf").c_str(), user, user));
    o = install(pack(product, conf, {}, 2, {{"settings.cfg", "settings 2\n"}}));
    EXPECT_NE(0, o.exitCode) << o.out << o.err;
    EXPECT_TRUE(contains(o.out + o.err,
                         "ERROR: The folder C:\\Program Files\\Zelan Safe\\conf is reached through a link of another "
                         "user, C:\\Program Files\\Zelan Safe\\conf, which the installation does not follow"))
        << o.out << o.err;
    EXPECT_FALSE(contains(o.out + o.err, "Back up")) << o.out << o.err;
    EXPECT_EQ("settings 1\n", read(copy + "/settings.cfg"));
}

// A file that a step reads and hands on, planted by another user in a
// folder everyone may write as a link to a file of the administrator's that
// only the administrator may read: a modification file, whose lines would
// land in a file that user may read, and an ini file, whose old value would
// be kept in the action log. The link is refused, whatever it leads to, and
// the failure names it; the administrator's own link is followed.
TEST_F(InstallSafety, AStepNeverReadsThroughALinkOfAnotherUser) {
    const std::string secretText = "the administrator's secret";
    const std::string secret = "drive_c/Admin/secret.txt";
    const std::string hosts = "drive_c/Program Files/Shared/hosts.txt";
    ASSERT_EQ(0,
              payloadtest::run("mkdir -p '" + at("drive_c/Admin") + "' '" + at("drive_c/Users/Public") + "'").status);
    ASSERT_EQ(0, chmod(at("drive_c/Users/Public").c_str(), 01777));
    ASSERT_EQ(0, chmod(at("drive_c/Admin").c_str(), 0700));
    // Whatever holds the secret but the administrator's own file.
    auto holders = [&]() {
        return payloadtest::run("grep -rlF \"" + secretText + "\" '" + root.root() + "' '" + tmp() +
                                "' | grep -vxF '" + at(secret) + "'")
            .text;
    };
    struct Case {
        const char* what;
        std::string planted;  // in C:\Users\Public
        std::string content;  // of the administrator's file
        std::string step;
        std::string refusal;  // in the output or the debug log
    } cases[] = {
        {"a modification file", "user.mod", "1\nlocalhost\n1\n" + secretText + "\n",
         R"(<ModifyFiles><File Path="C:\Program Files\Shared\hosts.txt" Command="AddAfter">C:\Users\Public\user.mod</File></ModifyFiles>)",
         "FAILED : Modifying C:\\Program Files\\Shared\\hosts.txt (the modification file "
         "C:\\Users\\Public\\user.mod is refused: A part of the path is a symbolic link of another user)\n"},
        {"an ini file", "user.ini", "[S]\nK=" + secretText + "\n",
         R"(<IniFiles><Add FileName="C:\Users\Public\user.ini" Section="S" Key="K">V</Add></IniFiles>)",
         "the file cannot be read: A part of the path is a symbolic link of another user: "
         "C:\\Users\\Public\\user.ini"},
    };
    for (const Case& c : cases) {
        const std::string planted = "drive_c/Users/Public/" + c.planted;
        const std::string setup =
            pack(product, "", {{"  <UninstallWildcards>", c.step + "\n  <UninstallWildcards>"}});
        for (uid_t owner : {uid_t(65534), uid_t(0)}) {
            SCOPED_TRACE(std::string(c.what) + ", the link's owner " + std::to_string(owner));
            ASSERT_EQ(0, payloadtest::run("rm -rf '" + tmp() + "'/*").status);
            payloadtest::writeText(at(hosts), "localhost\n");
            payloadtest::writeText(at(secret), c.content);
            ASSERT_EQ(0, chmod(at(secret).c_str(), 0600));
            platform::removeFile(at(planted).c_str());
            ASSERT_EQ(0, symlink(at(secret).c_str(), at(planted).c_str()));
            ASSERT_EQ(0, lchown(at(planted).c_str(), owner, owner));
            programrun::Outcome o = install(setup, {"-debug=1"});
            if (owner == 0) {
                EXPECT_EQ(0, o.exitCode) << o.out << o.err;
                EXPECT_EQ(0, uninstall(setup));
                continue;
            }
            EXPECT_NE(0, o.exitCode) << o.out << o.err;
            EXPECT_EQ("", holders());
            EXPECT_EQ("localhost\n", read(at(hosts)));
            EXPECT_EQ(c.content, read(at(secret)));
            const std::string said = o.out + o.err + joined(debugLog());
            EXPECT_TRUE(contains(said, c.refusal)) << said;
        }
    }
}
