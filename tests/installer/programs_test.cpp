// Installed programs, as the real packed installer installs and starts
// them: a file marked Executable may be run by whoever may read it, the
// uninstall command a product registers runs with its installed copy of the
// installer, and an ExternalUninstall page removes another product through
// that command, judging once the uninstall has ended.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/files.h"
#include "platform/posix/texthash.h"
#include "tests/installer/machine.h"
#include "tests/installer/programrun.h"
#include "tests/support/payloadfixture.h"

namespace {

using machine::differences;
using machine::joined;
using machine::Snapshot;
using programrun::withoutProgressLines;

// Kept by design: the deferred clean-up log lives in a folder that the
// first installation makes for it.
bool keptOnPurpose(const std::string& change) {
    return change.find("drive_c/Program Files/Common Files/ZelanGroup/") != std::string::npos;
}

std::vector<std::string> unexpected(const std::vector<std::string>& changes) {
    std::vector<std::string> out;
    for (const std::string& change : changes)
        if (!keptOnPurpose(change))
            out.push_back(change);
    return out;
}

uint32_t permissions(const std::string& path) {
    struct stat st;
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    return st.st_mode & 07777u;
}

const char* const tools = "Zelan Tools";
const std::string toolsLog = "C:\\Program Files\\Zelan Tools\\install.log";
const std::string sharedFolder = "drive_c/Program Files/Shared/";

// Programs of a version: a new one in the product's folder and five that
// replace files of the users', which the backup keeps; a broken version
// names a file its payload lacks, after the first program.
std::string toolsDescription(int version, bool broken) {
    return machine::product(tools, version, "Tools", "",
                            std::string(R"(
  <FN Dest="[INSTALLDIR]\bin" Executable="1">bin/tool</FN>)") +
                                (broken ? R"(<FN Dest="[INSTALLDIR]">missing.txt</FN>)" : "") + R"(
  <FN Dest="[$ProgramFiles]\Shared" BackupExisting="1" Executable="1">run.sh</FN>
  <FN Dest="[$ProgramFiles]\Shared" BackupExisting="1" Executable="1">same.sh</FN>
  <FN Dest="[$ProgramFiles]\Shared" BackupExisting="1" Executable="1">setid.sh</FN>
  <FN Dest="[$ProgramFiles]\Shared" BackupExisting="1" Executable="1">others.sh</FN>
  <FN Dest="[$ProgramFiles]\Shared" BackupExisting="1" Executable="1">locked.sh</FN>)");
}

std::string script(const std::string& name, int version) {
    return "#!/bin/sh\necho " + name + " version " + std::to_string(version) + "\n";
}

const char* const alpha = "Zelan Alpha";
const char* const beta = "Zelan Beta";
const std::string alphaLog = "C:\\Program Files\\Zelan Alpha\\install.log";
const std::string betaLog = "C:\\Program Files\\Zelan Beta\\install.log";

// Beta's first page removes Alpha: its registered command, Alpha's own
// copy of the installer, runs unattended; the page goes on once Alpha's
// uninstall has ended (its first stage hands over and ends at once).
const std::string removesAlpha = R"(
  <ExternalUninstall><Text x="1" y="1">Zelan Alpha is removed first.</Text>
   <ExternalLegacyApplication>Zelan Alpha</ExternalLegacyApplication></ExternalUninstall>)";

class Programs : public machine::Machine {
protected:
    // A product that ships the installer program as its uninstaller, as a
    // real product does: [INSTALLDIR]\uninstall.exe, the command its
    // uninstall entry names. dialogs go after its welcome page.
    std::string packShipped(const std::string& name, const std::string& key, const std::string& dialogs = "") {
        std::string files = root.file(key);
        EXPECT_EQ(0, platform::makeFolder(files.c_str()));
        payloadtest::writeText(files + "/readme.txt", name + " read me\n");
        EXPECT_EQ(0, platform::copyFileContent(programrun::program.c_str(), (files + "/uninstall.exe").c_str(), false));
        std::string xml = machine::product(name, 1, key, "", R"(
  <FN Dest="[INSTALLDIR]">readme.txt</FN>
  <FN Dest="[INSTALLDIR]" Executable="1">uninstall.exe</FN>)");
        const std::string welcome = "</Welcome>";
        xml.insert(xml.find(welcome) + welcome.size(), dialogs);
        return pack(files, xml);
    }

    std::string installed(const std::string& product, const std::string& name) const {
        return at("drive_c/Program Files/" + product + "/" + name);
    }
};

}  // namespace

// A program the product installs may be run by whoever may read it: a new
// file as Linux makes a program, a file of a user's it replaces with the
// user's rights to read it turned into rights to run it, never with a
// set-id bit. The program is the installer's own, as a new file is: the
// owner of the file it replaced, or its group, could put in it what an
// administrator runs later. An update and the revert of a failed one keep those rights,
// and the uninstall gives each of the user's files back as it was: its
// content, owner, permissions and time.
TEST_F(Programs, AnInstalledProgramMayBeRunAndTheUsersFileComesBackAsItWas) {
    std::vector<std::string> setups;
    for (int version : {1, 2, 3}) {
        std::string files = root.file("tools" + std::to_string(version));
        ASSERT_EQ(0, platform::makeFolder(files.c_str()));
        ASSERT_EQ(0, platform::makeFolder((files + "/bin").c_str()));
        for (const char* name : {"bin/tool", "run.sh", "same.sh", "setid.sh", "others.sh", "locked.sh"})
            payloadtest::writeText(files + "/" + name, script(name, version < 3 ? version : 2));
        setups.push_back(pack(files, toolsDescription(version, version == 3)));
    }
    // The users' files: one of another owner's that only its group may
    // read, one that already holds the first version's content but may not
    // be run, one that runs as its owner, one of another owner's that its
    // group may change, and one of another owner's that nobody may read.
    struct Original {
        const char* name;
        std::string content;
        mode_t mode;
        uid_t owner;
        mode_t program;  // the installed program's
    } originals[] = {
        {"run.sh", "the user's own script\n", 0640, 1000, 0750},
        {"same.sh", script("same.sh", 1), 0644, 0, 0755},
        {"setid.sh", "the user's set-id program\n", 04754, 0, 0755},
        {"others.sh", "another user's script\n", 0664, 65534, 0755},
        {"locked.sh", "a script nobody may read\n", 0200, 65534, 0700},
    };
    for (const Original& o : originals) {
        const std::string path = at(sharedFolder + o.name);
        payloadtest::writeText(path, o.content);
        ASSERT_EQ(0, chown(path.c_str(), o.owner, o.owner));
        ASSERT_EQ(0, chmod(path.c_str(), o.mode));
        ASSERT_EQ(0, platform::setFileTimes(path.c_str(), 1000000000, 1000000000));
    }
    Snapshot before = snapshot();
    const std::string tool = at("drive_c/Program Files/Zelan Tools/bin/tool");
    auto expectPrograms = [&](int version) {
        EXPECT_EQ(0755u, permissions(tool));
        for (const Original& o : originals) {
            SCOPED_TRACE(o.name);
            EXPECT_EQ(o.program, permissions(at(sharedFolder + o.name)));
            struct stat st;
            ASSERT_EQ(0, stat(at(sharedFolder + o.name).c_str(), &st));
            EXPECT_EQ(geteuid(), st.st_uid);
            EXPECT_EQ(getegid(), st.st_gid);
        }
        // It runs.
        EXPECT_EQ("bin/tool version " + std::to_string(version) + "\n", payloadtest::run("'" + tool + "'").text);
    };

    programrun::Outcome o = install(setups[0]);
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    expectPrograms(1);

    o = install(setups[1]);
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    expectPrograms(2);
    Snapshot updated = snapshot();

    // The third version fails and puts the second back.
    o = install(setups[2]);
    EXPECT_NE(0, o.exitCode) << o.out;
    expectPrograms(2);
    for (const std::string& change : differences(updated, snapshot()))
        EXPECT_EQ(0u, change.find("~ (")) << change;

    EXPECT_EQ(0, uninstall(setups[1], toolsLog, tools));
    EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
}

// Alpha ships the installer as the program its uninstall entry names; Beta
// removes Alpha through that entry on its ExternalUninstall page. Both
// installed programs can run: Alpha's uninstall, started by Beta's
// unattended installation, ends before Beta goes on and succeeds, and
// Beta's registered command then leaves the machine as it was.
TEST_F(Programs, AProductRemovesAnotherThroughItsRegisteredUninstaller) {
    const std::string alphaSetup = packShipped(alpha, "Alpha");
    const std::string betaSetup = packShipped(beta, "Beta", removesAlpha);
    Snapshot before = snapshot();

    programrun::Outcome o = install(alphaSetup);
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    // A program: whoever may read it may run it; its content is the
    // installer's own.
    EXPECT_EQ(0755u, permissions(installed(alpha, "uninstall.exe")));
    EXPECT_EQ(0644u, permissions(installed(alpha, "readme.txt")));
    EXPECT_TRUE(read(programrun::program) == read(installed(alpha, "uninstall.exe")));

    // Alpha's second stage outlives its first: this process takes it over
    // and learns how it ended.
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0));
    // Left set by an earlier run that was killed while it waited: they tell
    // nothing of this uninstall.
    platform::NamedEvent staleStart, staleEnd;
    ASSERT_EQ(0, staleStart.create("OrvoUninstallerStart"));
    ASSERT_EQ(0, staleEnd.create("OrvoUninstallerEnd"));
    ASSERT_EQ(0, staleStart.set());
    ASSERT_EQ(0, staleEnd.set());
    const unsigned long long since = programrun::ticksSinceBoot() - 1;
    o = install(betaSetup);
    staleStart.close();
    staleEnd.close();
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ("Automatic uninstallation was successful!\nAutomatic installation was successful!\n",
              withoutProgressLines(o.out))
        << o.err;
    EXPECT_EQ(0, programrun::reapStartedCopy("orvouninst_", since));
    // Alpha is gone whole, Beta is there.
    Snapshot now = snapshot();
    EXPECT_EQ(std::string::npos, now.at("(registry)").find(alpha));
    EXPECT_NE(std::string::npos, now.at("(registry)").find(beta));
    EXPECT_FALSE(platform::fileInfo(at("drive_c/Program Files/Zelan Alpha").c_str()).exists);
    EXPECT_EQ(0755u, permissions(installed(beta, "uninstall.exe")));

    // Beta's registered command, with its installed copy.
    EXPECT_EQ(0, uninstall(installed(beta, "uninstall.exe"), betaLog, beta));
    EXPECT_EQ("", joined(unexpected(differences(before, snapshot()))));
}

// Another user's file stands where Alpha's uninstaller goes, a program
// the administrator runs at the uninstall. The installed program is the
// installer's, which none but its owner may change, and it runs as the
// registered command.
TEST_F(Programs, AnUninstallerThatReplacesAnotherUsersFileIsTheInstallers) {
    const std::string alphaSetup = packShipped(alpha, "Alpha");
    const std::string program = installed(alpha, "uninstall.exe");
    ASSERT_EQ(0, platform::makeFolder(installed(alpha, "").c_str()));
    payloadtest::writeText(program, "another user's program\n");
    ASSERT_EQ(0, chown(program.c_str(), 65534, 65534));
    ASSERT_EQ(0, chmod(program.c_str(), 0644));

    programrun::Outcome o = install(alphaSetup);
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    struct stat st;
    ASSERT_EQ(0, lstat(program.c_str(), &st));
    EXPECT_EQ(geteuid(), st.st_uid);
    EXPECT_EQ(getegid(), st.st_gid);
    EXPECT_EQ(0755u, st.st_mode & 07777u);
    EXPECT_TRUE(read(programrun::program) == read(program));
    EXPECT_EQ(0, uninstall(program, alphaLog, alpha));
    EXPECT_FALSE(platform::fileInfo(program.c_str()).exists);
}

// Alpha's uninstaller cannot run (installed without the right to, as an
// earlier installer left it): Beta's unattended and console runs say why on
// the lines the user sees, and change nothing.
TEST_F(Programs, AnUninstallerThatCannotRunIsNamedWithTheReason) {
    const std::string alphaSetup = packShipped(alpha, "Alpha");
    const std::string betaSetup = packShipped(beta, "Beta", removesAlpha);
    ASSERT_EQ(0, install(alphaSetup).exitCode);
    ASSERT_EQ(0, chmod(installed(alpha, "uninstall.exe").c_str(), 0644));
    Snapshot before = snapshot();

    const std::string why = "\"Zelan Alpha\" must be uninstalled first, but it is still installed: its uninstaller "
                            "\"C:\\Program Files\\Zelan Alpha\\uninstall.exe\" failed: CreateProcess(..) failed: "
                            "(13) Permission denied";
    programrun::Outcome o = install(betaSetup);
    EXPECT_EQ(1, o.exitCode);
    // The reason is given: no hint to look for one elsewhere.
    EXPECT_EQ("The automatic installer has encountered an ERROR!\n[Zelan Group Installer Error]\n"
              "Installation UI run failed.\n" + why + "\n",
              withoutProgressLines(o.out));

    // On the console the page says it at once, and the question that
    // follows finds no answer; the debug log tells it too.
    const std::string failed = "The uninstall of \"Zelan Alpha\" failed: its uninstaller \"C:\\Program Files\\Zelan "
                               "Alpha\\uninstall.exe\" failed: CreateProcess(..) failed: (13) Permission denied";
    o = programrun::run({betaSetup, "-gui=0", "-quiet=0", "-debug=1"}, environment());
    EXPECT_NE(0, o.exitCode);
    EXPECT_NE(std::string::npos, o.out.find("Uninstalling \"Zelan Alpha\" ...\n" + failed + "\n")) << o.out;
    const std::vector<std::string> logged = programrun::debugLogLines(tmp() + "/installer_debug.log");
    EXPECT_NE(logged.end(), std::find(logged.begin(), logged.end(), "ERROR: " + failed));
    EXPECT_EQ("", joined(differences(before, snapshot())));
}

// Another user has made a semaphore under the name of the end event of this
// machine's uninstalls: the installer cannot tell when Alpha's uninstall
// ends. It runs Alpha's uninstall all the same, says so, and judges at once
// instead of spinning for a minute on an event it cannot wait for.
TEST_F(Programs, AnUninstallWhoseEndCannotBeToldIsJudgedAtOnceAndSaysWhy) {
    const std::string alphaSetup = packShipped(alpha, "Alpha");
    const std::string betaSetup = packShipped(beta, "Beta", removesAlpha);
    ASSERT_EQ(0, install(alphaSetup).exitCode);

    platform::NamedEvent planted;
    ASSERT_EQ(0, planted.create("OrvoUninstallerEnd"));
    char* real = realpath(root.root().c_str(), nullptr);
    ASSERT_NE(nullptr, real);
    const std::string file =
        "/dev/shm/sem.zelan." + platform::posix::textHashHex(real) + ".OrvoUninstallerEnd";
    free(real);
    ASSERT_EQ(0, chown(file.c_str(), 1000, 1000)) << file;

    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0));
    const unsigned long long since = programrun::ticksSinceBoot() - 1;
    programrun::Outcome o = install(betaSetup, {"-quiet=0"});
    // Whether Alpha's uninstall was done by then is a race: the page says
    // which, and Alpha's uninstall ends well either way.
    EXPECT_NE(std::string::npos,
              o.out.find("The uninstall of \"Zelan Alpha\": the installer cannot tell when its uninstall ends: the "
                         "event \"OrvoUninstallerEnd\" cannot be made: Permission denied\n"))
        << o.out;
    EXPECT_EQ(0, programrun::reapStartedCopy("orvouninst_", since));
    EXPECT_FALSE(platform::fileInfo(at("drive_c/Program Files/Zelan Alpha").c_str()).exists);
}

// Alpha's uninstaller is no copy of this installer but a script of its
// own, registered with an option of its own. Beta's page runs exactly the
// registered command, with no option of this installer's added, and judges
// when the script has ended: by then Alpha is gone, or it is still there.
TEST_F(Programs, AnotherUninstallerRunsAsRegisteredAndIsJudgedWhenItEnds) {
    namespace reg = platform::reg;
    const std::string betaSetup = packShipped(beta, "Beta", removesAlpha);
    const std::string folder = installed(alpha, "");
    const std::string arguments = tmp() + "/alpha-arguments";
    const std::string entry = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zelan Alpha";
    struct Case {
        const char* what;
        bool removes;  // whether the script removes Alpha's registration
    } cases[] = {{"removes Alpha", true}, {"leaves Alpha", false}};
    ASSERT_EQ(0, platform::makeFolder(folder.c_str()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        payloadtest::writeText(folder + "/u.sh",
                               "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + arguments + "'\n" +
                                   (c.removes ? "'" + payloadtest::binaryDir() + "/tools/zelanctl' reg delete '" +
                                                    entry + "'\n"
                                              : std::string()) +
                                   "exit 0\n");
        ASSERT_EQ(0, chmod((folder + "/u.sh").c_str(), 0755));
        platform::removeFile(arguments.c_str());
        const std::string command = "\"C:\\Program Files\\Zelan Alpha\\u.sh\" --really";
        reg::Key entries;
        ASSERT_EQ(0, reg::createKey(reg::rootKey(reg::Hive::LocalMachine),
                                    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", reg::View::Native,
                                    &entries));
        ASSERT_EQ(0, reg::createKeyAndSetValue(entries, alpha, reg::View::Native, "UninstallString",
                                               reg::TypeString, command.data(), command.size()));

        programrun::Outcome o = install(betaSetup);
        EXPECT_EQ("--really\n", read(arguments));
        const std::string registry = snapshot().at("(registry)");
        if (c.removes) {
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
            EXPECT_EQ(std::string::npos, registry.find(alpha));
            EXPECT_NE(std::string::npos, registry.find(beta));
            EXPECT_EQ(0, uninstall(installed(beta, "uninstall.exe"), betaLog, beta));
        } else {
            EXPECT_EQ(1, o.exitCode);
            EXPECT_NE(std::string::npos, o.out.find("\"Zelan Alpha\" must be uninstalled first, but it is still "
                                                    "installed"))
                << o.out;
            EXPECT_EQ(std::string::npos, registry.find(beta));
        }
    }
}
