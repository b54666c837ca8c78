// The uninstall of a packed product, run with the real program as the
// administrator runs it, against files that another user may have changed,
// pipes and links put in place of what it reads or deletes, and damaged
// backups: it deletes nothing outside what the installation made, runs
// nothing it was not given by the administrator, never blocks, keeps what
// may be the user's only copy, and says so; its exit code tells.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "installer/system/backupfile.h"
#include "installer/engine/littleendian.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "tests/installer/kitproduct.h"

using machine::differences;
using machine::joined;
using machine::Snapshot;

namespace {

// The machine's path of a path below the system root.
std::string windowsPath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return "C:" + path.substr(std::string("drive_c").size());
}

class KitUninstall : public kit::Machine {
protected:
    void SetUp() override {
        kit::Machine::SetUp();
        setup = pack(1);
        before = snapshot();
        keep("before");
        programrun::Outcome o = install(setup);
        ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        keep("installed");
    }

    // What differs from the machine before the installation.
    std::string left() { return joined(kit::unexpected(differences(before, snapshot()))); }

    bool exists(const std::string& path) { return platform::fileInfo(path.c_str(), true).exists; }

    static bool administrator() { return geteuid() == 0; }

    std::string setup;
    Snapshot before;
};

}  // namespace

// The whole round: everything the installation changed is undone, and the
// file it replaced is the user's again, with its owner, permissions and
// time; the uninstall says it went well.
TEST_F(KitUninstall, ARoundTripLeavesTheRootAsBefore) {
    std::vector<std::string> changes = kit::unexpected(differences(before, snapshot()));
    for (const char* wanted : {"+ drive_c/Program Files/Zelan Kit/docs/api/ref.txt", "~ (registry)", "~ (environment)",
                               "~ (firewall)", "~ drive_c/Program Files/Shared/shared.cfg",
                               "~ drive_c/Program Files/Shared/settings.ini", "~ drive_c/Program Files/Shared/hosts.txt",
                               "+ drive_c/ProgramData/Menu/Zelan Kit/Read me"})
        EXPECT_NE(changes.end(), std::find(changes.begin(), changes.end(), wanted)) << wanted << "\n" << joined(changes);

    programrun::Outcome o = secondStage(setup);
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_NE(std::string::npos, o.out.find("Automatic uninstallation was successful!")) << o.out;
    EXPECT_EQ("", left());
    EXPECT_EQ(kit::sharedTime, platform::fileInfo(at(kit::shared).c_str()).modified);
}

// The registered uninstall started with a temporary folder that another
// user could change: its first stage would copy the program there, and the
// second stage would run that copy as the administrator, whoever swapped
// it. Refused before anything is copied, saying why; a folder that everyone
// may write but that is sticky, as /tmp is, serves.
TEST_F(KitUninstall, ATemporaryFolderAnotherUserCouldChangeIsRefused) {
    if (!administrator())
        GTEST_SKIP() << "only the administrator can give a folder to another user";
    const struct {
        const char* what;
        mode_t above;  // the mode of the folder above it
        mode_t mode;
        uid_t owner;
        const char* says;  // "" when it serves; %s the folder named
        bool ofAbove;      // the folder above it is named
    } cases[] = {
        {"everyone may write it", 0755, 0777, 0, "other users may write to %s, which is not sticky", false},
        {"another user's", 0755, 0700, 65534, "%s belongs to another user", false},
        {"everyone may write the folder above", 0777, 0700, 0, "other users may write to %s, which is not sticky", true},
        {"sticky, as /tmp", 0755, 01777, 0, "", false},
    };
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        back("installed");
        const std::string above = root.file("temporary" + std::to_string(++made));
        const std::string temporary = above + "/tmp";
        ASSERT_EQ(0, mkdir(above.c_str(), 0700));
        ASSERT_EQ(0, mkdir(temporary.c_str(), 0700));
        ASSERT_EQ(0, chmod(above.c_str(), c.above));
        ASSERT_EQ(0, chmod(temporary.c_str(), c.mode));
        ASSERT_EQ(0, chown(temporary.c_str(), c.owner, c.owner));
        const std::vector<std::string> command = {"-uninstall=" + kit::log, std::string("-uninstallApp=") + kit::product,
                                                  "-gui=0", "-auto"};
        if (!*c.says) {
            programrun::Outcome o = uninstallCommand(setup, command, {{"TMPDIR", temporary}});
            EXPECT_EQ(0, o.exitCode) << o.out << o.err;
            EXPECT_EQ("", left());
        } else {
            std::vector<std::string> whole = {setup};
            whole.insert(whole.end(), command.begin(), command.end());
            programrun::Outcome o = programrun::run(whole, environment({{"TMPDIR", temporary}}));
            EXPECT_NE(0, o.exitCode);
            std::string reason = c.says;
            reason.replace(reason.find("%s"), 2, c.ofAbove ? above : temporary);
            EXPECT_EQ("ERROR: The temporary folder " + temporary + " cannot be used: " + reason +
                          ". Set TMPDIR to a folder that only you and the administrator may change.\n",
                      o.err)
                << o.out;
            EXPECT_TRUE(exists(installed("readme.txt"))) << "nothing was uninstalled";
        }
        std::vector<std::string> names;
        platform::listFolder(temporary.c_str(), &names);
        EXPECT_EQ(std::vector<std::string>{}, names);
    }
}

// An action log that another user may write names what the administrator's
// uninstall deletes: the log as the user named it is refused before it is
// copied, by the uninstall and by an update alike; a file outside the
// product that a line added to it names stays.
TEST_F(KitUninstall, AnActionLogThatAnotherUserMayWriteIsRefused) {
    if (!administrator())
        GTEST_SKIP() << "only the administrator refuses it";
    std::string outside = root.file("outside.txt");
    for (bool update : {false, true}) {
        SCOPED_TRACE(update ? "update" : "uninstall");
        back("installed");
        payloadtest::writeText(outside, "not the product's\n");
        std::string log = installed("install.log");
        payloadtest::writeText(log, read(log) + "FILE\tCREATE\t" + outside + "\r\n");
        ASSERT_EQ(0, chmod(log.c_str(), 0644));
        ASSERT_EQ(0, chown(log.c_str(), 65534, 65534));
        if (update) {
            install(pack(2));
        } else {
            programrun::Outcome o = programrun::run(
                {setup, "-uninstall=" + kit::log, std::string("-uninstallApp=") + kit::product, "-gui=0", "-auto"},
                environment());
            EXPECT_NE(0, o.exitCode);
            EXPECT_NE(std::string::npos, (o.out + o.err).find("The action log " + kit::log +
                                                               " is refused: others than the administrator may write it"))
                << o.out << o.err;
            EXPECT_TRUE(exists(installed("readme.txt"))) << "nothing was uninstalled";
        }
        EXPECT_EQ("not the product's\n", read(outside));
    }
}

// The files whose content the uninstall acts on, as the administrator, are
// refused when another user may write them: a program that a changed
// description would run does not run, and lines that a changed modification
// file names are not taken out of the user's file; the files that the
// refused backup holds stay too.
TEST_F(KitUninstall, FilesThatAnotherUserMayWriteAreRefused) {
    if (!administrator())
        GTEST_SKIP() << "only the administrator refuses them";
    std::string marker = root.file("ran.txt");
    struct Case {
        const char* file;
        std::string content;  // empty: as it is
        const char* refusal;
    } cases[] = {
        {"install.xml",
         kit::description(1, false,
                          "<PreUninstall><RunProgram Wait=\"1\" Arguments=\"-c 'echo ran &gt; " + marker +
                              "'\">/bin/sh</RunProgram></PreUninstall>"),
         "install.xml is refused: others than the administrator may write it"},
        {"hosts.mod", "1\n10.0.0.1 kit.local\n1\n192.168.1.1 router\n",
         "hosts.mod is refused: others than the administrator may write it"},
        {"install.bak", "", "install.bak\" is refused: others than the administrator may write it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        back("installed");
        std::string path = installed(c.file);
        if (!c.content.empty())
            payloadtest::writeText(path, c.content);
        ASSERT_EQ(0, chown(path.c_str(), 65534, 65534));
        programrun::Outcome o = secondStage(setup);
        EXPECT_NE(0, o.exitCode) << o.out;
        EXPECT_NE(std::string::npos, o.out.find(c.refusal)) << o.out;
        EXPECT_FALSE(exists(marker));
        EXPECT_NE(std::string::npos, read(at(kit::hosts)).find("192.168.1.1 router"));
        // The user's content of the replaced file is in the backup only:
        // neither the file in its place nor the backup goes.
        if (std::string(c.file) == "install.bak") {
            EXPECT_EQ("shared settings version 1\n", read(at(kit::shared)));
            EXPECT_TRUE(exists(path));
        }
    }
}

// A pipe in place of any file the uninstall reads: it does not wait on it,
// names it, and ends with an error. The rest of the uninstall goes on
// where it can.
TEST_F(KitUninstall, APipeInPlaceOfAFileItReadsIsNamedNotWaitedOn) {
    const std::string product = kit::folder;
    for (const std::string& place : {kit::shared, product + "install.bak", product + "install.xml",
                                     product + "hosts.mod", kit::hosts, kit::ini, product + "install.log"}) {
        SCOPED_TRACE(place);
        back("installed");
        ASSERT_EQ(0, platform::removeFile(at(place).c_str()));
        ASSERT_EQ(0, mkfifo(at(place).c_str(), 0600));
        std::string named = windowsPath(place);
        if (place == product + "install.log") {
            programrun::Outcome o = programrun::run(
                {setup, "-uninstall=" + named, std::string("-uninstallApp=") + kit::product, "-gui=0", "-auto"},
                environment());
            EXPECT_NE(0, o.exitCode);
            EXPECT_NE(std::string::npos,
                      (o.out + o.err).find("The action log " + named + " cannot be read: Not a regular file"))
                << o.out << o.err;
            continue;
        }
        programrun::Outcome o = secondStage(setup);
        EXPECT_NE(0, o.exitCode) << o.out;
        EXPECT_TRUE(o.out.find("FAILED") != std::string::npos || o.out.find("ERROR") != std::string::npos) << o.out;
        EXPECT_NE(std::string::npos, o.out.find(named)) << o.out;
    }
}

// A symbolic link put in place of a folder that the installation made
// leads nowhere: the files it leads to, and the folders there, stay; the
// uninstall names what it could not remove.
TEST_F(KitUninstall, ALinkInPlaceOfACreatedFolderIsNotFollowed) {
    std::string outside = root.file("elsewhere");
    ASSERT_EQ(0, platform::makeFolder(outside.c_str()));
    ASSERT_EQ(0, platform::makeFolder((outside + "/api").c_str()));
    payloadtest::writeText(outside + "/guide.txt", "someone else's guide\n");
    payloadtest::writeText(outside + "/api/ref.txt", "someone else's reference\n");
    ASSERT_EQ(0, payloadtest::run("rm -r '" + installed("docs") + "'").status);
    ASSERT_EQ(0, symlink(outside.c_str(), installed("docs").c_str()));

    programrun::Outcome o = secondStage(setup);
    EXPECT_NE(0, o.exitCode) << o.out;
    EXPECT_EQ("someone else's guide\n", read(outside + "/guide.txt"));
    EXPECT_EQ("someone else's reference\n", read(outside + "/api/ref.txt"));
    EXPECT_TRUE(platform::fileInfo((outside + "/api").c_str()).isFolder);
    EXPECT_NE(std::string::npos,
              o.out.find("\"C:\\Program Files\\Zelan Kit\\docs\\guide.txt\" is unfit: it lies outside the machine's "
                         "drives"))
        << o.out;
    // Everything else went.
    EXPECT_FALSE(exists(installed("readme.txt")));
    EXPECT_EQ(kit::sharedBefore, read(at(kit::shared)));
}

namespace {

std::string record(const std::string& name, const std::string& content, int64_t size, uint32_t sum) {
    std::string out;
    uint16_t length = uint16_t(name.size() + 1);
    out += char(length & 0xff);
    out += char(length >> 8);
    out += name;
    out += '\0';
    uint8_t bytes[8];
    littleendian::writeInt64(bytes, size);
    out.append(reinterpret_cast<char*>(bytes), 8);
    littleendian::writeUint32(bytes, sum);
    out.append(reinterpret_cast<char*>(bytes), 4);
    return out + content;
}

}  // namespace

// A backup whose record says its content is shorter than it is: the rest
// of the content would be read as records, and a user's file that is kept
// in it can hold what reads as records naming any file. Nothing is written
// from such a backup, nothing outside appears, the replaced file and the
// backup stay (the backup may be the only copy of the user's file), and the
// uninstall says it failed. The same holds for a backup whose first record
// is damaged, and for one that another user may write (above).
TEST_F(KitUninstall, ABackupThatDoesNotHoldTogetherRestoresNothingAndIsKept) {
    std::string evil = root.file("evil.txt");
    std::string name = windowsPath(kit::shared);
    std::string users = "the " + record(evil, "evil\n", 5, 0) + std::string("\x01\x00\x00", 3) + "rest\n";
    back("before");
    payloadtest::writeText(at(kit::shared), users);
    ASSERT_EQ(0, install(setup).exitCode);
    keep("installed over a crafted file");
    std::string archive = read(installed("install.bak"));
    const size_t sizeAt = backupHeaderSize + 2 + name.size() + 1;
    ASSERT_EQ(name, archive.substr(backupHeaderSize + 2, name.size()));
    ASSERT_EQ(int64_t(users.size()), littleendian::readInt64(reinterpret_cast<const uint8_t*>(&archive[sizeAt])));
    const size_t end = sizeAt + 12 + users.size();
    ASSERT_EQ(std::string("\x01\x00\x00", 3), archive.substr(end, 3));
    auto withSize = [&](std::string bytes, int64_t size) {
        littleendian::writeInt64(reinterpret_cast<uint8_t*>(&bytes[sizeAt]), size);
        return bytes;
    };
    struct Case {
        const char* what;
        std::string archive;
    } cases[] = {
        {"a size too small", withSize(archive, 4)},
        {"a size too small, nothing behind the end mark", withSize(archive.substr(0, end + 3), 4)},
        {"a damaged first record", archive.substr(0, backupHeaderSize) + "\xff\xff" + archive.substr(backupHeaderSize + 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        back("installed over a crafted file");
        std::string backup = installed("install.bak");
        payloadtest::writeText(backup, c.archive);
        ASSERT_EQ(0, chmod(backup.c_str(), 0600));
        programrun::Outcome o = secondStage(setup);
        EXPECT_NE(0, o.exitCode) << o.out;
        EXPECT_FALSE(exists(evil));
        EXPECT_EQ("shared settings version 1\n", read(at(kit::shared)));
        EXPECT_EQ(c.archive, read(backup));
        EXPECT_NE(std::string::npos, o.out.find("nothing was restored from it")) << o.out;
        EXPECT_NE(std::string::npos, o.out.find("kept " + name)) << o.out;
        EXPECT_EQ(std::string::npos, o.out.find("Automatic uninstallation was successful!")) << o.out;
    }
}

// A cleanup log line with a NUL in it, or a last line cut off, would give a
// shorter path than the one written: the cleanup page names such a line and
// leaves it, and deletes nothing it might stand for.
TEST_F(KitUninstall, DamagedCleanupLogLinesAreReportedAndLeft) {
    std::string cleanup = at("drive_c/Program Files/Common Files/ZelanGroup/zelan_installs_cleanup.log");
    std::string victim = at("drive_c/Program Files/Shared/victim");
    payloadtest::writeText(victim + ".txt", "kept\n");
    payloadtest::writeText(victim, "kept too\n");
    payloadtest::writeText(at("drive_c/Program Files/Shared/gone.txt"), "goes\n");
    std::string damaged = "FILE\tC:\\Program Files\\Shared\\victim.txt" + std::string(1, '\0') +
                          ".old\nFILE\tC:\\Program Files\\Shared\\victim";
    payloadtest::writeText(cleanup, "FILE\tC:\\Program Files\\Shared\\gone.txt\n" + damaged);
    ASSERT_EQ(0, chmod(cleanup.c_str(), 0600));
    std::string files = root.file("cleaner");
    ASSERT_EQ(0, platform::makeFolder(files.c_str()));
    payloadtest::writeText(files + "/readme.txt", "cleaner\n");
    std::string cleaner = machine::Machine::pack(files, R"(<ZelanGroupInstallation>
 <Desc><ProductDesc><Fullname>Zelan Cleaner</Fullname></ProductDesc></Desc>
 <DefValues><Value Name="X" DataType="value">0</Value></DefValues>
 <Dialogs><InstallationCleanup/><Finish Special="Finish"/></Dialogs>
</ZelanGroupInstallation>)");
    programrun::Outcome o = programrun::run({cleaner, "-gui=0", "-auto", "-quiet=0"}, environment());
    EXPECT_FALSE(exists(at("drive_c/Program Files/Shared/gone.txt"))) << o.out;
    EXPECT_EQ("kept\n", read(victim + ".txt"));
    EXPECT_EQ("kept too\n", read(victim));
    EXPECT_EQ(damaged, read(cleanup));
    EXPECT_NE(std::string::npos,
              o.out.find("a damaged line of the cleanup log is left as it is (it holds a NUL): "
                         "FILE\tC:\\Program Files\\Shared\\victim.txt\\0.old"))
        << o.out;
    EXPECT_NE(std::string::npos,
              o.out.find("a damaged line of the cleanup log is left as it is (cut off): "
                         "FILE\tC:\\Program Files\\Shared\\victim"))
        << o.out;
}

// A page that goes well after one that failed does not make the run a
// success: the last line and the exit code of an unattended run say the
// same. The uninstall's registration page follows a replay with errors;
// an installation's PostInstall page follows a failed installation.
TEST_F(KitUninstall, APageAfterAFailureLeavesTheRunFailed) {
    // A folder in the place of a file of the product's: the file cannot be
    // removed, nor the folder that holds it.
    ASSERT_EQ(0, platform::removeFile(installed("docs/guide.txt").c_str()));
    ASSERT_EQ(0, platform::makeFolder(installed("docs/guide.txt").c_str()));
    payloadtest::writeText(installed("docs/guide.txt/notes.txt"), "the user's notes\n");
    programrun::Outcome o = secondStage(setup);
    EXPECT_NE(std::string::npos, o.out.find("FAILED to remove C:\\Program Files\\Zelan Kit\\docs")) << o.out;
    EXPECT_NE(0, o.exitCode) << o.out;
    EXPECT_NE(std::string::npos, o.out.find("The automatic uninstaller has encountered an ERROR!")) << o.out;

    back("before");
    pack(2, true);
    std::string description = kit::description(2, true);
    description.replace(description.find("<Finish Special"), 0, "<PostInstall/>\n  ");
    o = install(machine::Machine::pack(root.file("kit2b"), description));
    EXPECT_NE(0, o.exitCode) << o.out;
    EXPECT_EQ("The automatic installer has encountered an ERROR!\n", programrun::withoutProgressLines(o.out)) << o.out;
}

// A folder put in front of a list variable that a person has moved since is
// still taken out, and one that a person took out is reported as not found,
// never as erased.
TEST_F(KitUninstall, AListElementIsTakenOutWhereverItIsAndReportedAsItIs) {
    std::string bin = "C:\\Program Files\\Zelan Kit\\bin";
    ASSERT_EQ(bin + ";" + kit::listBefore, systemVariable("ZELAN_KIT_PATH"));
    struct Case {
        std::string now;
        const char* report;
    } cases[] = {
        {kit::listBefore + ";C:\\More;" + bin, "Erase from ZELAN_KIT_PATH"},
        {kit::listBefore + ";C:\\More", "Not found in ZELAN_KIT_PATH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        back("installed");
        setSystemVariable("ZELAN_KIT_PATH", c.now);
        programrun::Outcome o = secondStage(setup);
        EXPECT_EQ(0, o.exitCode) << o.out;
        EXPECT_EQ(kit::listBefore + ";C:\\More", systemVariable("ZELAN_KIT_PATH"));
        EXPECT_NE(std::string::npos, o.out.find(std::string(c.report) + "\n")) << o.out;
    }
}

// Installed into another folder than the description's default (by an
// option, or by an answer at the console), the product is uninstalled from
// that folder, whichever front end runs the uninstall: its action log,
// backup and folder go too.
TEST_F(KitUninstall, AProductInAnotherFolderIsUninstalledFromThere) {
    const std::string elsewhere = "C:\\Elsewhere\\Kit";
    const std::string log = elsewhere + "\\install.log";
    std::string answers = "\n";
    struct Case {
        const char* how;
        std::vector<std::string> options;
        const std::string* input;
    } cases[] = {
        {"unattended", {"-gui=0", "-auto", "-quiet=0"}, nullptr},
        {"at the console", {"-gui=0"}, &answers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        back("before");
        programrun::Outcome o = install(setup, {"-VARIABLE_INSTALLDIR=" + elsewhere});
        ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        ASSERT_TRUE(exists(at("drive_c/Elsewhere/Kit/install.log")));
        o = machine::Machine::secondStage(setup, at("drive_c/Elsewhere/Kit/install.log"), kit::product, {}, c.options,
                                          c.input);
        EXPECT_EQ(0, o.exitCode) << o.out;
        EXPECT_EQ("", left()) << o.out;
    }
}

// A failed update's revert brings the earlier version's files and folders
// back as they were: their permissions, owners and times too.
TEST_F(KitUninstall, TheRevertKeepsPermissionsOwnersAndTimes) {
    ASSERT_EQ(0, chmod(installed("docs/guide.txt").c_str(), 0600));
    ASSERT_EQ(0, chmod(installed("bin/tool").c_str(), 0755));
    ASSERT_EQ(0, chown(installed("readme.txt").c_str(), 1000, 1000));
    ASSERT_EQ(0, chmod(installed("docs").c_str(), 0700));
    ASSERT_EQ(0, platform::setFileTimes(installed("docs/guide.txt").c_str(), kit::sharedTime, kit::sharedTime));
    Snapshot earlier = snapshot();
    programrun::Outcome o = install(pack(2, true));
    EXPECT_NE(0, o.exitCode) << o.out;
    // The settings, ini values and added lines of the earlier version are
    // not brought back (its uninstall took them out); its files are.
    std::vector<std::string> files;
    for (const std::string& change : kit::unexpected(differences(earlier, snapshot())))
        if (change[2] != '(' && change != "~ " + kit::ini && change != "~ " + kit::hosts)
            files.push_back(change);
    EXPECT_EQ("", joined(files));
    EXPECT_EQ(kit::sharedTime, platform::fileInfo(installed("docs/guide.txt").c_str()).modified);
}

namespace {

// Every file and folder below folder (links as links), with each file's
// content.
std::string treeText(const std::string& folder) {
    namespace fs = std::filesystem;
    std::string text;
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        std::string line = it->path().string().substr(folder.size());
        if (it->is_symlink())
            line += " -> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            line += "/";
        else
            line += " " + std::string(std::istreambuf_iterator<char>(std::ifstream(it->path()).rdbuf()), {});
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return joined(lines);
}

class KitLinks : public kit::Machine {};

}  // namespace

// A symbolic link to a folder outside the machine, put in place of a folder
// on the product's way before the installation or after it: the
// installation writes nothing there and the uninstall deletes nothing there;
// each fails, says so, and names the path it refused.
TEST_F(KitLinks, NothingIsWrittenOrDeletedOutsideTheMachineThroughALink) {
    const std::string setup = pack(1);
    const std::string outside = root.file("outside");
    keep("before");
    const std::string logRefused =
        "ERROR: The action log cannot go to C:\\Program Files\\Zelan Kit\\install.log: it lies outside the machine's drives";
    const std::string readme = "C:\\Program Files\\Zelan Kit\\readme.txt";
    const std::string shared = "C:\\Program Files\\Shared\\shared.cfg";
    const std::string offDrives = "it lies outside the machine's drives";
    const std::string readmeOff = "\"" + readme + "\" is unfit: " + offDrives;
    struct Case {
        const char* what;
        std::string at;       // the folder of the machine that becomes a link
        bool installed;       // the link comes after the installation
        bool existed;         // the product's folder was there before it
        std::vector<std::string> reported;
    } cases[] = {
        // The action log's place is checked before anything is written.
        {"the product's folder, before", "Program Files/Zelan Kit", false, false, {logRefused}},
        {"Program Files, before", "Program Files", false, false, {logRefused}},
        {"the product's folder, after", "Program Files/Zelan Kit", true, false, {readmeOff}},
        {"a folder of the user's that the product went into, after", "Program Files/Zelan Kit", true, true, {readmeOff}},
        {"Program Files, after", "Program Files", true, false,
         {"FAILED to restore " + shared + ": " + offDrives, readmeOff,
          "kept the backup file C:\\Program Files\\Zelan Kit\\install.bak and the action log C:\\Program "
          "Files\\Zelan Kit\\install.log: files of yours in the backup could not be restored; the uninstall can be "
          "run again to restore them"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        back("before");
        ASSERT_EQ(0, payloadtest::run("rm -rf '" + outside + "'").status);
        ASSERT_EQ(0, platform::makeFolder(outside.c_str()));
        if (c.existed) {
            ASSERT_EQ(0, platform::makeFolder(installed("").c_str()));
        }
        if (c.installed) {
            programrun::Outcome o = install(setup);
            ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        }
        // What was at the place moves out, with a file of someone else's
        // beside it, and the link takes its place.
        const std::string place = at("drive_c/" + c.at);
        if (platform::fileInfo(place.c_str()).exists) {
            ASSERT_EQ(0, payloadtest::run("cp -a '" + place + "/.' '" + outside + "' && rm -rf '" + place + "'").status);
        }
        payloadtest::writeText(outside + "/sentinel.txt", "someone else's\n");
        ASSERT_EQ(0, symlink(outside.c_str(), place.c_str()));
        const std::string there = treeText(outside);

        programrun::Outcome o = c.installed ? secondStage(setup) : install(setup, {"-quiet=0"});
        EXPECT_NE(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ(there, treeText(outside)) << o.out;
        for (const std::string& line : c.reported)
            EXPECT_NE(std::string::npos, o.out.find(line + "\n")) << line << "\n" << o.out;
    }
}

namespace {

// The lines of an output.
std::vector<std::string> linesOf(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Where the first line equal to text is, or the count of lines.
size_t lineAt(const std::vector<std::string>& lines, const std::string& text) {
    return size_t(std::find(lines.begin(), lines.end(), text) - lines.begin());
}

class KitVerdict : public kit::Machine {};

}  // namespace

// The uninstall's own files (its description, log and backup) and the
// folders that hold them go last; their removal can fail too, so the
// verdict (the last status line, the control variable that the finish
// page's texts read, the exit code) comes after it. Each removal is told
// once, when it is done, in one form. The revert of a failed update ends
// its uninstall the same way.
TEST_F(KitVerdict, TheVerdictFollowsTheLastStepThatCanFail) {
    const std::string folderName = "C:\\Program Files\\Zelan Kit";
    std::string description = kit::description(1, false);
    const std::string finish = "<Finish Special=\"Finish\"/></UninstallDialogs>";
    ASSERT_NE(std::string::npos, description.find(finish));
    description.replace(description.find(finish), finish.size(),
                        "<Finish Special=\"Finish\">"
                        "<Text x=\"1\" y=\"1\" Condition=\"'[UNINSTALL_ERROR]' == '1'\">Not everything was removed.</Text>"
                        "<Text x=\"1\" y=\"1\" Condition=\"'[UNINSTALL_ERROR]' != '1'\">Everything was removed.</Text>"
                        "</Finish></UninstallDialogs>");
    pack(1);
    std::string setup = machine::Machine::pack(root.file("kit1"), description);
    keep("before");
    // A file of the user's keeps the folder, which is no failure; a folder
    // in the place of one of the own files (hosts.mod) is.
    const struct {
        const char* what;
        bool users;
        bool mine;
    } cases[] = {{"nothing in the way", false, false},
                 {"a file of the user's in the product's folder", true, false},
                 {"a folder in the place of an own file", false, true}};
    for (const auto& c : cases) {
        const bool mine = c.mine;
        SCOPED_TRACE(c.what);
        back("before");
        programrun::Outcome o = install(setup);
        ASSERT_EQ(0, o.exitCode) << o.out << o.err;
        if (c.users)
            payloadtest::writeText(installed("mine.txt"), "the user's\n");
        if (mine) {
            ASSERT_EQ(0, platform::removeFile(installed("hosts.mod").c_str()));
            ASSERT_EQ(0, platform::makeFolder(installed("hosts.mod").c_str()));
            payloadtest::writeText(installed("hosts.mod/mine.txt"), "the user's\n");
        }
        o = secondStage(setup);
        EXPECT_EQ(mine ? 1 : 0, o.exitCode) << o.out;
        std::vector<std::string> lines = linesOf(o.out);
        const size_t end = lines.size();
        const size_t logGone = lineAt(lines, "Delete " + folderName + "\\install.log");
        const size_t folderLeft = lineAt(lines, "Keep " + folderName + ": it is not empty");
        const size_t success = lineAt(lines, "The uninstall was successful.");
        const size_t errors = lineAt(lines, "There were errors during the uninstall.");
        ASSERT_LT(logGone, end) << o.out;
        EXPECT_EQ(mine ? end : logGone + 2, success) << o.out;
        EXPECT_EQ(mine ? folderLeft + 1 : end, errors) << o.out;
        EXPECT_LT(lineAt(lines, mine ? "Not everything was removed." : "Everything was removed."), end) << o.out;
        EXPECT_EQ(end, lineAt(lines, mine ? "Everything was removed." : "Not everything was removed.")) << o.out;
        // Once each, when done.
        for (const std::string& line : lines) {
            EXPECT_NE(0u, line.find("Delete:")) << line;
            if (line.compare(0, 7, "Delete ") == 0) {
                EXPECT_EQ(1, std::count(lines.begin(), lines.end(), line)) << line;
            }
        }
    }

    // A failed update: its revert ends the uninstall of what it installed
    // with the outcome too.
    back("before");
    ASSERT_EQ(0, install(setup).exitCode);
    programrun::Outcome o = install(pack(2, true), {"-quiet=0"});
    EXPECT_NE(0, o.exitCode) << o.out;
    std::vector<std::string> lines = linesOf(o.out);
    auto last = [&](const std::string& text) {
        return size_t(std::find(lines.rbegin(), lines.rend(), text).base() - lines.begin()) - 1;
    };
    const size_t logGone = last("Delete " + folderName + "\\install.log");
    ASSERT_LT(logGone, lines.size()) << o.out;
    EXPECT_EQ(logGone + 2, last("The uninstall was successful.")) << o.out;
}

// A file of the user's that the backup holds but that cannot be put back (a
// folder stands in its place) keeps the backup, its only copy, and the
// action log, so that the uninstall can be run again: the run names both
// and fails. Run again once the place is free, it gives the file back and
// ends the uninstall.
TEST_F(KitUninstall, AFileThatCannotBeRestoredKeepsTheBackupAndTheLog) {
    const std::string backup = installed("install.bak");
    const std::string archive = read(backup);
    ASSERT_EQ(0, platform::removeFile(at(kit::shared).c_str()));
    ASSERT_EQ(0, platform::makeFolder(at(kit::shared).c_str()));
    programrun::Outcome o = uninstallRun(setup, kit::log, kit::product, {"-gui=0", "-auto", "-quiet=0"});
    EXPECT_EQ(1, o.exitCode) << o.out;
    EXPECT_EQ(archive, read(backup));
    EXPECT_TRUE(exists(installed("install.log")));
    EXPECT_NE(std::string::npos, o.out.find("kept the backup file " + windowsPath(kit::folder) + "install.bak and "
                                            "the action log " + kit::log))
        << o.out;

    ASSERT_EQ(0, platform::removeFolder(at(kit::shared).c_str()));
    o = uninstallRun(setup, kit::log, kit::product, {"-gui=0", "-auto", "-quiet=0"});
    EXPECT_EQ(0, o.exitCode) << o.out;
    EXPECT_EQ(kit::sharedBefore, read(at(kit::shared)));
    EXPECT_EQ("", left());
}

// Run unattended as the registered command runs it, the uninstall ends
// after its first stage: the second stage, which does the work, tells its
// outcome on the streams the first was given, with the summary of what
// failed, quiet as it is. A folder kept for a user's file in it is no
// failure: a warning names it.
TEST_F(KitUninstall, TheUnattendedUninstallTellsItsOutcome) {
    programrun::Outcome o = uninstallRun(setup, kit::log, kit::product);
    EXPECT_EQ(0, o.exitCode) << o.out;
    EXPECT_EQ("Automatic uninstallation was successful!\n", programrun::withoutProgressLines(o.out));
    EXPECT_EQ("", left());

    back("installed");
    payloadtest::writeText(installed("docs/notes.txt"), "the user's notes\n");
    o = uninstallRun(setup, kit::log, kit::product);
    EXPECT_EQ(0, o.exitCode) << o.out;
    EXPECT_EQ("Automatic uninstallation was successful!\n", programrun::withoutProgressLines(o.out));
    EXPECT_EQ("WARNING: Zelan Kit is uninstalled, but C:\\Program Files\\Zelan Kit\\docs is kept: it holds what "
              "the installation did not put there\n",
              o.err);

    back("installed");
    ASSERT_EQ(0, platform::removeFile(installed("docs/guide.txt").c_str()));
    ASSERT_EQ(0, platform::makeFolder(installed("docs/guide.txt").c_str()));
    payloadtest::writeText(installed("docs/guide.txt/notes.txt"), "the user's notes\n");
    o = uninstallRun(setup, kit::log, kit::product);
    EXPECT_EQ(1, o.exitCode) << o.out;
    EXPECT_EQ("Uninstallation errors summary:\n"
              "FAILED to delete C:\\Program Files\\Zelan Kit\\docs\\guide.txt\n"
              "kept the backup file C:\\Program Files\\Zelan Kit\\install.bak and the action log C:\\Program "
              "Files\\Zelan Kit\\install.log: files of the product could not be removed; the uninstall can be run "
              "again to remove them\n"
              "FAILED to remove C:\\Program Files\\Zelan Kit\\docs\n"
              "The automatic uninstaller has encountered an ERROR!\n",
              programrun::withoutProgressLines(o.out));
}

// One product's action log moved in place of another's: the other
// product's registered uninstall stops before it undoes anything, names
// both products, and fails; both stay installed.
TEST_F(KitUninstall, TheUninstallOfOneProductDoesNotUndoAnother) {
    std::string files = root.file("other");
    ASSERT_EQ(0, platform::makeFolder(files.c_str()));
    payloadtest::writeText(files + "/other.txt", "the other product\n");
    std::string other = machine::Machine::pack(
        files, machine::product("Zelan Other", 1, "Other", "", R"(<FN Dest="[INSTALLDIR]">other.txt</FN>)"));
    ASSERT_EQ(0, install(other).exitCode);
    const std::string otherLog = at("drive_c/Program Files/Zelan Other/install.log");
    ASSERT_EQ(0, platform::renamePath(installed("install.log").c_str(), otherLog.c_str()));
    Snapshot moved = snapshot();

    programrun::Outcome o = uninstallRun(other, "C:\\Program Files\\Zelan Other\\install.log", "Zelan Other");
    // 254: the uninstall could not start.
    EXPECT_EQ(-2, o.exitCode) << o.out << o.err;
    EXPECT_NE(std::string::npos,
              o.out.find("This is the uninstall of Zelan Other, but the description its action log names, "
                         "C:\\Program Files\\Zelan Kit\\install.xml, is that of Zelan Kit: nothing was uninstalled."))
        << o.out << o.err;
    EXPECT_EQ("", joined(differences(moved, snapshot())));
}

// A product's own action log whose description is a link to another
// product's: the refusal names the description it read, not the log, which
// is the product's own.
TEST_F(KitUninstall, ARefusalNamesTheDescriptionItReadThroughALink) {
    std::string files = root.file("other");
    ASSERT_EQ(0, platform::makeFolder(files.c_str()));
    payloadtest::writeText(files + "/other.txt", "the other product\n");
    std::string other = machine::Machine::pack(
        files, machine::product("Zelan Other", 1, "Other", "", R"(<FN Dest="[INSTALLDIR]">other.txt</FN>)"));
    ASSERT_EQ(0, install(other).exitCode);
    const std::string otherDescription = at("drive_c/Program Files/Zelan Other/install.xml");
    ASSERT_EQ(0, platform::removeFile(otherDescription.c_str()));
    ASSERT_EQ(0, symlink(installed("install.xml").c_str(), otherDescription.c_str()));
    Snapshot linked = snapshot();

    programrun::Outcome o = uninstallRun(other, "C:\\Program Files\\Zelan Other\\install.log", "Zelan Other");
    EXPECT_EQ(-2, o.exitCode) << o.out << o.err;
    EXPECT_NE(std::string::npos,
              o.out.find("This is the uninstall of Zelan Other, but the description its action log names, "
                         "C:\\Program Files\\Zelan Other\\install.xml, is that of Zelan Kit: nothing was "
                         "uninstalled."))
        << o.out << o.err;
    EXPECT_EQ("", joined(differences(linked, snapshot())));
}

// A user who may write both product folders moves one product's action log
// to another product's log place, puts the first product's description
// aside and the other's in its place. The other product's registered
// uninstall, and an update of it, which uninstalls the earlier version by
// its registration, stop before they undo anything and name what
// disagrees; neither product is uninstalled.
TEST_F(KitUninstall, AMovedLogWithASwappedDescriptionUninstallsNoOtherProduct) {
    std::string files = root.file("other");
    ASSERT_EQ(0, platform::makeFolder(files.c_str()));
    payloadtest::writeText(files + "/other.txt", "the other product\n");
    const std::string otherFiles = R"(<FN Dest="[INSTALLDIR]">other.txt</FN>)";
    std::string other = machine::Machine::pack(files, machine::product("Zelan Other", 1, "Other", "", otherFiles));
    std::string update = machine::Machine::pack(files, machine::product("Zelan Other", 2, "Other", "", otherFiles));
    ASSERT_EQ(0, install(other).exitCode);
    const std::string otherFolder = at("drive_c/Program Files/Zelan Other/");
    ASSERT_EQ(0, platform::renamePath(installed("install.xml").c_str(), root.file("kit.xml").c_str()));
    ASSERT_EQ(0, platform::renamePath(installed("install.log").c_str(), (otherFolder + "install.log").c_str()));
    ASSERT_EQ(0, platform::renamePath((otherFolder + "install.xml").c_str(), installed("install.xml").c_str()));
    Snapshot moved = snapshot();
    keep("moved");
    const std::string disagreement =
        "the registration of Zelan Other names the action log C:\\Program Files\\Zelan Other\\install.log, but the "
        "description C:\\Program Files\\Zelan Kit\\install.xml puts it at C:\\Program Files\\Zelan Kit\\install.log";

    programrun::Outcome o = uninstallRun(other, "C:\\Program Files\\Zelan Other\\install.log", "Zelan Other");
    // 254: the uninstall could not start.
    EXPECT_EQ(-2, o.exitCode) << o.out << o.err;
    EXPECT_NE(std::string::npos, o.out.find("This is the uninstall of Zelan Other, but its action log, the description "
                                            "it names and the registration do not agree: " +
                                            disagreement + ". Nothing was uninstalled."))
        << o.out << o.err;
    EXPECT_EQ("", joined(differences(moved, snapshot())));

    back("moved");
    o = install(update, {"-quiet=0"});
    EXPECT_NE(0, o.exitCode) << o.out << o.err;
    EXPECT_NE(std::string::npos, o.out.find("The uninstall of Zelan Other stopped before it changed anything: its "
                                            "action log, the description it names and the registration do not "
                                            "agree: " +
                                            disagreement + "."))
        << o.out << o.err;
    EXPECT_EQ("", joined(kit::unexpected(differences(moved, snapshot()))));
}

namespace {

// A product that installs files only, two of them into a folder it shares
// with nothing else of its own: its action log is DIR and FILE CREATE
// records alone, as what the last step of an uninstall leaves.
std::string filesOnlyProduct(const std::string& files) {
    std::string xml = machine::product("Zelan Gamma", 1, "Gamma", "",
                                       R"(<FN Dest="[INSTALLDIR]">gamma.txt</FN>
  <FN Dest="[$ProgramFiles]\Zelan Common">common1.txt</FN><FN Dest="[$ProgramFiles]\Zelan Common">common2.txt</FN>)");
    size_t from = xml.find("<AdditionalInstall>");
    size_t to = xml.find("</AdditionalInstall>");
    EXPECT_NE(std::string::npos, to);
    xml.erase(from, to + std::string("</AdditionalInstall>").size() - from);
    for (const char* name : {"gamma.txt", "common1.txt", "common2.txt"})
        payloadtest::writeText(files + "/" + name, std::string("Gamma's ") + name + "\n");
    return xml;
}

}  // namespace

// A log whose description is gone is undone without it only when it is
// what an uninstall stopped in its last step left at that log's place.
// A user who may write both product folders puts the action log of a
// product that installs files only in place of Zelan Kit's and its
// description aside: Zelan Kit's registered uninstall, and its update,
// which uninstalls the earlier version by its registration, delete none of
// that product's files (two of them in a folder only the administrator may
// write) and say why. That product's own uninstall, once its description
// is deleted, neither removes its files and leaves its log and registration
// (after which every run failed), nor goes on: it says why, as often as it
// is run.
TEST_F(KitUninstall, ALogWhoseDescriptionIsGoneIsUndoneOnlyAsTheRemainderOfItsOwnUninstall) {
    std::string files = root.file("gamma");
    ASSERT_EQ(0, platform::makeFolder(files.c_str()));
    std::string gamma = machine::Machine::pack(files, filesOnlyProduct(files));
    ASSERT_EQ(0, install(gamma).exitCode);
    const std::string gammaFolder = at("drive_c/Program Files/Zelan Gamma/");
    const std::string gammaLog = "C:\\Program Files\\Zelan Gamma\\install.log";
    ASSERT_TRUE(exists(at("drive_c/Program Files/Zelan Common/common2.txt")));
    {
        std::string log = read(gammaFolder + "install.log");
        for (const char* keyword : {"REG", "ENV", "INI", "MODIFYFILE", "FIREWALL", "SHORTCUT", "FILE\tOVER"})
            ASSERT_EQ(std::string::npos, log.find(keyword)) << log;
    }
    keep("both");
    const std::string refusal =
        "ERROR: The uninstall description C:\\Program Files\\Zelan Gamma\\install.xml cannot be read: No such file "
        "or directory. The uninstall reads the description that the product installed where its UninstallXmlFile "
        "says; without it ";

    for (bool update : {false, true}) {
        SCOPED_TRACE(update ? "Zelan Kit's update" : "Zelan Kit's registered uninstall");
        back("both");
        ASSERT_EQ(0, platform::renamePath(installed("install.log").c_str(), root.file("kit.log").c_str()));
        ASSERT_EQ(0, platform::renamePath((gammaFolder + "install.log").c_str(), installed("install.log").c_str()));
        ASSERT_EQ(0, platform::renamePath((gammaFolder + "install.xml").c_str(), installed("gamma.xml").c_str()));
        Snapshot moved = snapshot();
        programrun::Outcome o = update ? install(pack(2), {"-quiet=0"})
                                       : uninstallRun(setup, kit::log, kit::product, {"-gui=0", "-auto", "-quiet=0"});
        EXPECT_NE(0, o.exitCode) << o.out << o.err;
        EXPECT_NE(std::string::npos, o.out.find(refusal + "Zelan Kit can be neither uninstalled nor installed again."))
            << o.out << o.err;
        std::vector<std::string> changes = kit::unexpected(differences(moved, snapshot()));
        EXPECT_EQ("", joined(changes));
    }

    back("both");
    ASSERT_EQ(0, platform::removeFile((gammaFolder + "install.xml").c_str()));
    Snapshot gone = snapshot();
    // Unattended, then at the console: said once, not first in a message
    // that waits for Enter.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("Zelan Gamma's uninstall, run " + std::to_string(run + 1));
        programrun::Outcome o = uninstallRun(gamma, gammaLog, "Zelan Gamma",
                                             run == 0 ? std::vector<std::string>{"-gui=0", "-auto", "-quiet=0"}
                                                      : std::vector<std::string>{"-gui=0"});
        EXPECT_NE(0, o.exitCode) << o.out << o.err;
        EXPECT_NE(std::string::npos, o.out.find(refusal + "Zelan Gamma can be neither uninstalled nor installed again."))
            << o.out << o.err;
        EXPECT_EQ(1u, programrun::occurrences(o.out + o.err, "install.xml cannot be read")) << o.out << o.err;
        EXPECT_EQ(std::string::npos, o.out.find("Press Enter")) << o.out;
        EXPECT_EQ("", joined(differences(gone, snapshot())));
    }
}

// The administrator moved the product's folder away, its action log with
// it: the registered uninstall command says that the log cannot be read,
// where the folder was, and to move it back, once on whatever output the
// run has, and changes nothing. Moved back, as it says, the same command
// uninstalls the product.
TEST_F(KitUninstall, TheRegisteredUninstallOfAMovedFolderSaysToMoveItBack) {
    const std::string command = registeredValue(kit::product, "UninstallString");
    std::vector<std::string> words = platform::splitCommandLine(command.c_str());
    ASSERT_EQ(3u, words.size()) << command;
    const std::string folder = at("drive_c/Program Files/Zelan Kit");
    const std::string archive = at("drive_c/Archive");
    ASSERT_EQ(0, platform::makeFolder(archive.c_str()));
    ASSERT_EQ(0, platform::renamePath(folder.c_str(), (archive + "/Zelan Kit").c_str()));
    const Snapshot moved = snapshot();
    const std::string refusal = "The action log " + kit::log +
                                " cannot be read: No such file or directory. The folder that held it, "
                                "C:\\Program Files\\Zelan Kit, is not there: if it was moved, move it back there; "
                                "then Zelan Kit can be uninstalled.";
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-gui=0", "-auto"}, std::vector<std::string>{"-gui=0", "-auto", "-quiet=0"},
          std::vector<std::string>{"-gui=0"}}) {
        SCOPED_TRACE(joined(options));
        std::vector<std::string> run = {setup, words[1], words[2]};
        run.insert(run.end(), options.begin(), options.end());
        programrun::Outcome o = programrun::run(run, environment());
        // 254: the uninstall could not start.
        EXPECT_EQ(-2, o.exitCode) << o.out << o.err;
        EXPECT_EQ(1u, programrun::occurrences(o.out + o.err, refusal)) << o.out << o.err;
        EXPECT_EQ("", joined(differences(moved, snapshot())));
    }

    ASSERT_EQ(0, platform::renamePath((archive + "/Zelan Kit").c_str(), folder.c_str()));
    programrun::Outcome o = uninstallCommand(setup, {words[1], words[2], "-gui=0", "-auto"});
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_EQ("Automatic uninstallation was successful!\n", programrun::withoutProgressLines(o.out)) << o.err;
    EXPECT_EQ("+ drive_c/Archive/\n", left());
}

// A relative ZELAN_SYSTEM_ROOT names the machine below the folder the
// program was started in, as the kernel finds it from there (a ".." after a
// link leads to the link's target's parent, not where the text alone would
// say), for every process of the run: the uninstall's second stage, which
// runs in the temporary folder, uninstalls from that same machine. A
// relative temporary folder is one folder for every process too.
TEST_F(KitUninstall, ARelativeSystemRootIsOneMachineForEveryProcess) {
    std::string here(4096, '\0');
    ASSERT_NE(nullptr, getcwd(&here[0], here.size()));
    here.resize(here.find('\0'));
    ASSERT_EQ(0, platform::makeFolder(root.file("sub").c_str()));
    ASSERT_EQ(0, platform::makeFolder(root.file("deep").c_str()));
    ASSERT_EQ(0, symlink("../deep", root.file("sub/link").c_str()));
    struct Case {
        std::string from;
        std::map<std::string, std::string> relative;
    } cases[] = {
        {"", {{"ZELAN_SYSTEM_ROOT", "./elsewhere/../root"}}},
        // By the text alone, sub/root: a new machine without the user's files.
        {"sub", {{"ZELAN_SYSTEM_ROOT", "link/../root"}, {"TMPDIR", "../tmp"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        back("before");
        ASSERT_EQ(0, chdir(root.file(c.from).c_str()));
        programrun::Outcome o = install(setup, {}, c.relative);
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_TRUE(exists(installed("readme.txt")));
        o = uninstallRun(setup, kit::log, kit::product, {"-gui=0", "-auto"}, c.relative);
        EXPECT_EQ(0, chdir(here.c_str()));
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_EQ("", left());
    }
    EXPECT_FALSE(exists(root.file("sub/root")));
}

// The first stage copies the action log, then the program, to the
// temporary folder; when the program cannot be copied (here: no room for a
// file its size), nothing will ever use the copy of the log, and it goes
// with the rest. The product stays installed.
TEST_F(KitUninstall, AFirstStageThatFailsTakesItsCopiesWithIt) {
    struct rlimit old {};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    struct rlimit small = old;
    small.rlim_cur = 1 << 20;  // the log fits, the program does not
    ASSERT_LT(platform::fileInfo(installed("install.log").c_str()).size, int64_t(small.rlim_cur));
    ASSERT_GT(platform::fileInfo(setup.c_str()).size, int64_t(small.rlim_cur));
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    programrun::Outcome o = programrun::run(
        {setup, "-uninstall=" + kit::log, std::string("-uninstallApp=") + kit::product, "-gui=0", "-auto"},
        environment());
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &old));
    EXPECT_NE(0, o.exitCode) << o.out << o.err;
    EXPECT_NE(std::string::npos, (o.out + o.err).find("Unable to copy installer executable")) << o.out << o.err;
    std::vector<std::string> names;
    ASSERT_EQ(0, platform::listFolder(tmp().c_str(), &names));
    for (const std::string& name : names)
        EXPECT_EQ(std::string::npos, name.find("orvouninst_")) << name;
    EXPECT_TRUE(exists(installed("readme.txt")));
}


// Standard output a pipe whose reader has gone (a verdict piped into a
// program that ended): the uninstall's lines go nowhere, but it does all
// its work to the end instead of being stopped at its first line.
TEST_F(KitUninstall, AClosedPipeOnStandardOutputDoesNotStopTheWork) {
    std::string copy = tmp() + "/stage.log";
    ASSERT_EQ(0, platform::copyFileContent(installed("install.log").c_str(), copy.c_str(), false));
    int out[2];
    ASSERT_EQ(0, pipe(out));
    ::close(out[0]);
    int err = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t child = programrun::spawn({setup, "-uninstall=" + copy, std::string("-uninstallApp=") + kit::product,
                                     "-child", "-gui=0", "-auto", "-quiet=0"},
                                    environment(), -1, out[1], err);
    ::close(out[1]);
    ::close(err);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    platform::removeFile(copy.c_str());
    EXPECT_EQ("", left());
}

// The folders every machine has are made whenever a program opens the
// machine, not only when its registry is first made: one removed since
// comes back before a product could take it for its own. A file of the
// user's where such a folder belongs stays as it is, and the machine works
// all the same, on a machine seeded before and on a new one alike.
TEST_F(KitUninstall, TheMachinesOwnFoldersAreMadeWhenItIsOpenedAndAFileInTheirPlaceStays) {
    for (bool fresh : {false, true}) {
        SCOPED_TRACE(fresh ? "a new machine" : "a machine seeded before");
        back("before");
        ASSERT_EQ(0, payloadtest::run("rm -rf '" + at("drive_c/Windows") + "' '" + at("drive_c/Users/Public") + "'" +
                                      (fresh ? " '" + at("registry") + "'" : ""))
                         .status);
        payloadtest::writeText(at("drive_c/Users/Public"), "the user's file\n");
        programrun::Outcome o = install(setup);
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_TRUE(exists(installed("readme.txt")));
        EXPECT_TRUE(platform::fileInfo(at("drive_c/Windows").c_str(), true).isFolder);
        EXPECT_EQ("the user's file\n", read(at("drive_c/Users/Public")));
        o = uninstallRun(setup, kit::log, kit::product);
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        EXPECT_FALSE(exists(installed("readme.txt")));
        EXPECT_TRUE(platform::fileInfo(at("drive_c/Windows").c_str(), true).isFolder);
        EXPECT_EQ("the user's file\n", read(at("drive_c/Users/Public")));
    }
}

// A name that someone gave a file that the uninstall deletes is shown on its
// "Delete" line with its control characters escaped: it can never start a
// line of its own, and what it says is never taken for a deletion.
TEST_F(KitUninstall, ControlCharactersInADeletedNameCannotForgeALine) {
    std::string description = read(installed("install.xml"));
    const std::string wildcards = "<UninstallWildcards>";
    ASSERT_NE(std::string::npos, description.find(wildcards));
    description.replace(description.find(wildcards), wildcards.size(),
                        wildcards + R"(<File Dest="[INSTALLDIR]\docs">*.txt</File>)");
    payloadtest::writeText(installed("install.xml"), description);
    payloadtest::writeText(installed("docs/a\nDelete C:\\forged\r\x1b[2K\t.txt"), "someone's\n");
    programrun::Outcome o = secondStage(setup);
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_NE(std::string::npos,
              o.out.find("\nDelete C:\\Program Files\\Zelan Kit\\docs\\a\\nDelete C:\\forged\\r\\x1b[2K\\t.txt\n"))
        << o.out;
    EXPECT_EQ(std::string::npos, o.out.find("\nDelete C:\\forged")) << o.out;
    EXPECT_EQ(std::string::npos, o.out.find('\x1b')) << o.out;
    EXPECT_EQ("", left());
}

// An update saves the earlier version before it uninstalls it; here the
// copy of that version's backup (which holds the user's original of a
// large file) finds no room: a limit on the size of the program's files,
// or a temporary folder that is full. The earlier version stays installed
// as it was, and the user is told the reason itself, not only that the
// earlier version could not be uninstalled.
TEST_F(KitUninstall, AnUpdateThatCannotSaveTheEarlierVersionSaysWhy) {
    back("before");
    payloadtest::writeText(at(kit::shared), std::string(300000, 'u'));
    ASSERT_EQ(0, install(setup).exitCode);
    keep("large");
    const Snapshot installed = snapshot();
    const std::string update = pack(2);
    struct Case {
        const char* name;
        std::string script;
        const char* reason;
        bool mounts;
    } cases[] = {
        {"file size limit", "trap '' XFSZ; ulimit -f 256 && exec \"$@\"", "File too large", false},
        {"full temporary folder", "mount -t tmpfs -o size=128k tmpfs \"$TMPDIR\" || exit 97; exec \"$@\"",
         "No space left on device", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        back("large");
        std::vector<std::string> command = {"/bin/sh", "-c", c.script, "sh", update, "-auto", "-quiet=0"};
        if (c.mounts)
            command.insert(command.begin(), {"/usr/bin/unshare", "-m"});
        programrun::Outcome o = programrun::run(command, environment());
        if (c.mounts && o.exitCode == 97) {
            std::cout << "no mount namespace here to fill a temporary folder in\n";
            continue;
        }
        const std::string said = o.out + o.err;
        EXPECT_EQ(1, o.exitCode) << said;
        EXPECT_NE(std::string::npos, said.find("ERROR: The earlier installation of Zelan Kit could not be uninstalled"))
            << said;
        EXPECT_NE(std::string::npos, said.find(c.reason)) << said;
        EXPECT_EQ("", joined(kit::unexpected(differences(installed, snapshot()))));
    }
}
