// The replay of an action log: an installation made through the engine's
// own operations and undone from its log and backup gives the system root
// back; what a person changed since stays; damaged logs and backups are
// reported and remove nothing outside the installation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "installer/system/backupfile.h"
#include "platform/files.h"
#include "platform/firewall.h"
#include "platform/registry.h"
#include "platform/systemroot.h"
#include "tests/installer/system/stepstest.h"
#include "tests/support/startedcopy.h"

using namespace settingstest;
using Lines = std::vector<std::string>;
namespace fw = platform::firewall;

namespace {

// Every kind of record: files created and overwritten (with and without an
// earlier file), folders, environment, ini values, a modified text file, a
// shortcut, firewall exceptions, registry keys and values, and files that
// only the uninstall's wildcards know.
const char* const installation = R"(<ZelanGroupInstallation>
<Desc><ProductDesc><Fullname>Zelan Demo</Fullname></ProductDesc></Desc>
<InstallerControlVariables><UninstallError>UNINSTALL_FAILED</UninstallError></InstallerControlVariables>
<Installation>
 <Uninstall><InstallLogFile>C:\App\install.log</InstallLogFile><UninstallCmd>C:\App\uninstall.exe</UninstallCmd></Uninstall>
 <Environment>
  <Append VarName="Path" IsPath="1">[APPDIR]\bin</Append>
  <Replace VarName="JAVA_HOME">[APPDIR]\jre</Replace>
  <Replace VarName="ZELAN_HOME">[APPDIR]</Replace>
 </Environment>
 <IniFiles>
  <Add FileName="C:\Shared\app.ini" Section="Paths" Key="zelan">[APPDIR]</Add>
  <Add FileName="C:\Shared\app.ini" Section="Main" Key="engine">Off</Add>
  <Add FileName="[APPDIR]\zelan.ini" Section="Main" Key="home">[APPDIR]</Add>
 </IniFiles>
 <ModifyFiles><File Path="C:\Shared\profile.sh" Command="AddAfter">[APPDIR]\profile.mod</File></ModifyFiles>
 <Shortcuts><Add Type="File" Dest="C:\Menu\Zelan" Target="[APPDIR]\bin\app.exe">App.lnk</Add></Shortcuts>
 <Firewall>
  <Port Port="8080" Protocol="TCP;UDP">Zelan Web</Port>
  <Application Target="[APPDIR]\bin\app.exe">Zelan App</Application>
 </Firewall>
 <UninstallWildcards><File Dest="[APPDIR]\cache" DeleteDirs="1">*.tmp</File></UninstallWildcards>
</Installation>
<AdditionalInstall><Registry>
 <AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\Demo\Settings" Value="Home">[APPDIR]</AddValue>
 <AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan">demo</AddValue>
 <AddKey Place="HKEY_CURRENT_USER" Path="Software\Zelan\Empty"/>
</Registry></AdditionalInstall>
</ZelanGroupInstallation>)";

// Only the variable that tells of a failed uninstall.
const char* const bare = "<ZelanGroupInstallation><InstallerControlVariables><UninstallError>UNINSTALL_FAILED"
                         "</UninstallError></InstallerControlVariables></ZelanGroupInstallation>";

const char* const profileBefore = "# profile\nexport A=1\nexport B=2";  // no last line end
const char* const profileModification = "1\nexport A=1\n2\nexport ZELAN=C:/App\nexport PATH=$PATH:$ZELAN\n";

// A test root with the machine's state before the installation, and the
// log and backup of an installation made there.
class Replay : public ::testing::Test {
protected:
    void SetUp() override {
        std::string drive = platform::driveFolder('c');
        ASSERT_EQ(0, platform::makeFolder(drive.c_str()));
        for (const char* folder : {"C:\\Shared", "C:\\Other"})
            ASSERT_EQ(0, platform::makeFolder(folder));
        setVariable("Path", "C:\\Windows;C:\\Tools", reg::TypeExpandString);
        setVariable("JAVA_HOME", "C:\\Java");
        write("C:\\Shared\\app.ini", "[Main]\r\nengine = On\r\n\r\n[Paths]\r\nother=C:\\Other\r\n");
        write("C:\\Shared\\profile.sh", profileBefore);
        write("C:\\Shared\\config.txt", "the user's configuration\n");
        write("C:\\Other\\keep.txt", "not the installation's");
        ASSERT_EQ(0, reg::importKeys("[HKEY_LOCAL_MACHINE\\Software\\Zelan]\n\"Owner\"=REG_SZ \"user\"\n\n"));
        fw::State firewall;
        firewall.applications.push_back({"C:\\Other\\old.exe", "Old", true});
        firewall.ports.push_back({443, fw::ProtocolTcp, "Secure", true});
        ASSERT_EQ(0, fw::writeState(firewall));
    }

    // Writes a payload file as the main installation does: its folder made
    // and recorded, an existing file of a BackupExisting entry saved with
    // the check sum of the new content, the file written and recorded.
    void installFile(TestEngine& e, BackupFile& backup, const std::string& path, const std::string& data, bool over) {
        std::string folder = path.substr(0, path.rfind('\\') + 1);
        int levels = 0;
        ASSERT_EQ(0, makeDirectories(folder.c_str(), &levels));
        std::string why;
        if (levels > 0) {
            ASSERT_EQ(0, e.getActionLogWriter().writeRecord(&why, {"DIR", std::to_string(levels).c_str(),
                                                                   folder.c_str()}));
        }
        if (over && platform::fileInfo(path.c_str()).exists) {
            uint32_t sum = static_cast<uint32_t>(data.size());
            computeCheckSum(&sum, data.data(), static_cast<int64_t>(data.size()));
            OrvoUtils::ErrorRef error;
            ASSERT_FALSE(backup.addFile(error, path.c_str(), int(path.size()) + 1, sum, true).isError());
        }
        write(path, data);
        ASSERT_EQ(0, e.getActionLogWriter().writeRecord(&why, {"FILE", over ? "OVER" : "CREATE", path.c_str()}));
    }

    // The installation, through the engine's operations in the main
    // installation's order; then what the program does while it runs.
    void install() {
        TestEngine e;
        ASSERT_TRUE(e.loadDescription(installation));
        e.setVariable("APPDIR", "C:\\App");
        ActionLog& log = e.getActionLogWriter();
        ASSERT_EQ(0, log.create(logPath.c_str()));
        writeActionLogLine(&log, "C:\\App\\uninstall.xml");
        writeActionLogLine(&log, backupPath);
        ASSERT_EQ(0, e.writeVariablesToLog(&log));
        BackupFile backup;
        ASSERT_EQ(0, backup.create(backupPath.c_str()));
        installFile(e, backup, "C:\\App\\bin\\app.exe", "program", false);
        installFile(e, backup, "C:\\App\\profile.mod", profileModification, false);
        installFile(e, backup, "C:\\App\\settings.cfg", "installed settings\n", true);
        installFile(e, backup, "C:\\Shared\\config.txt", "the installation's configuration\n", true);
        installFile(e, backup, "C:\\App\\cache\\index.dat", "index", false);
        testsupport::RecordingUI ui;
        EXPECT_EQ(0, e.runEnvironmentStep(&log, &ui));
        EXPECT_EQ(0, e.runIniFilesStep(&log, &ui));
        EXPECT_EQ(0, e.runModifyFilesStep(&log, &ui));
        EXPECT_EQ(0, e.runShortcutsStep(&log, &ui));
        EXPECT_EQ(0, e.runFirewallStep(&log, &ui));
        EXPECT_EQ(0, e.runAdditionalInstall(&ui));
        ASSERT_EQ(0, log.close());
        ASSERT_EQ(0, backup.close());
        EXPECT_EQ(0, e.getErrorList()->count());

        write("C:\\App\\cache\\run.tmp", "made by the program");
        ASSERT_EQ(0, platform::makeFolder("C:\\App\\cache\\parts"));
        write("C:\\App\\cache\\parts\\1.tmp", "made by the program");
    }

    // The uninstaller's engine: the description, the variables of the log,
    // the log open; the replay's result.
    int replay(testsupport::RecordingUI* ui, const std::string& xml = bare) {
        uninstaller.reset(new TestEngine);
        EXPECT_TRUE(uninstaller->loadDescription(xml));
        uninstaller->readControlVariables();
        // A log without a whole variable block leaves the defaults, as the
        // uninstall driver does.
        try {
            uninstaller->readInstalledAppVariables(logPath.c_str());
        } catch (...) {
        }
        EXPECT_EQ(0, uninstaller->initialize(logPath.c_str(), 0, payload::ModeUninstall));
        // And its last step, as every caller makes it.
        int result = uninstaller->replayActionLog(ui, nullptr);
        return uninstaller->finishUninstall(ui) != 0 ? -1 : result;
    }

    Lines errors() {
        Lines out;
        for (int i = 0; i < uninstaller->getErrorList()->count(); ++i) {
            char text[FixedStringList::EntrySize];
            int length = sizeof text;
            uninstaller->getErrorList()->get(i, text, &length);
            out.push_back(text);
        }
        return out;
    }
    bool hasError(const std::string& part) {
        for (const std::string& e : errors())
            if (e.find(part) != std::string::npos)
                return true;
        return false;
    }

    testsupport::TempRoot t;
    std::string logPath = t.file("install.log");
    std::string backupPath = t.file("install.bak");
    std::unique_ptr<TestEngine> uninstaller;
};

bool exists(const char* path) { return platform::fileInfo(path, true).exists; }

}  // namespace

TEST_F(Replay, InstallThenReplayGivesTheSystemRootBack) {
    std::map<std::string, std::string> before = rootState(t);
    install();
    std::map<std::string, std::string> installed = rootState(t);
    EXPECT_NE(installed.at("<registry export>"), before.at("<registry export>"));
    EXPECT_NE(installed.at("/firewall.txt"), before.at("/firewall.txt"));
    EXPECT_EQ("# profile\nexport A=1\nexport ZELAN=C:/App\nexport PATH=$PATH:$ZELAN\nexport B=2",
              content("C:\\Shared\\profile.sh"));
    Lines kinds;
    for (const std::string& line : lines(content(logPath))) {
        std::string keyword = line.substr(0, line.find('\t'));
        if (std::find(kinds.begin(), kinds.end(), keyword) == kinds.end())
            kinds.push_back(keyword);
    }
    EXPECT_EQ((Lines{"C:\\App\\uninstall.xml\r", backupPath + "\r", "NUMVARS", "VAR", "DIR", "FILE", "ENV", "INI",
                     "MODIFYFILE", "SHORTCUT", "FIREWALL", "REGKEY", "REGVAL"}),
              kinds);

    testsupport::RecordingUI ui;
    EXPECT_EQ(0, replay(&ui, installation));
    EXPECT_EQ((Lines{}), errors());
    expectSameState(before, rootState(t));
    EXPECT_EQ("The uninstall was successful.", ui.status.back());
    EXPECT_EQ("<undefined>", uninstaller->value("UNINSTALL_FAILED"));
    Lines texts = ui.texts();
    for (const char* line : {"Restore C:\\Shared\\config.txt", "Undoing modifications to C:\\Shared\\profile.sh",
                             "Delete C:\\App\\bin\\app.exe", "Delete C:\\App\\settings.cfg",
                             "Delete C:\\App\\cache\\run.tmp", "Delete C:\\App\\cache\\parts\\1.tmp",
                             "Remove C:\\App\\bin", "Remove C:\\App"})
        EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), line)) << line;
    // The modification is undone while its file is still there.
    EXPECT_LT(std::find(texts.begin(), texts.end(), "Undoing modifications to C:\\Shared\\profile.sh"),
              std::find(texts.begin(), texts.end(), "Delete C:\\App\\profile.mod"));
    EXPECT_EQ(100, ui.progress.back());
}

TEST_F(Replay, WhatAPersonChangedSinceTheInstallationStays) {
    install();
    // The user edits an added line of the modified file and the configuration
    // that the installation overwrote.
    write("C:\\Shared\\profile.sh", "# profile\nexport A=1\nexport ZELAN=D:/Zelan\nexport PATH=$PATH:$ZELAN\nexport B=2");
    write("C:\\Shared\\config.txt", "edited by the user\n");
    testsupport::RecordingUI ui;
    EXPECT_EQ(0, replay(&ui, installation));
    EXPECT_EQ("# profile\nexport A=1\nexport ZELAN=D:/Zelan\nexport PATH=$PATH:$ZELAN\nexport B=2",
              content("C:\\Shared\\profile.sh"));
    EXPECT_EQ("edited by the user\n", content("C:\\Shared\\config.txt"));
    Lines texts = ui.texts();
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), "Left C:\\Shared\\config.txt"));
    EXPECT_FALSE(exists("C:\\App"));
}

// An undo that something refused, of any kind of change, is named with its
// reason and keeps the backup and the log; once the cause is gone the same
// replay runs again to its end, each undo done before (a variable put back,
// an element erased, a file removed) no failure the second time.
TEST_F(Replay, ARefusedUndoOfAnyKindKeepsAllAndARunAgainFinishes) {
    const std::map<std::string, std::string> before = rootState(t);
    // A lock of the root whose place holds a folder cannot be had.
    auto lockPlace = [&](const char* name) { return t.root() + "/locks/" + name + ".lock"; };
    auto blockLock = [&](const char* name) {
        platform::removeFile(lockPlace(name).c_str());
        ASSERT_EQ(0, platform::makeFolder(lockPlace(name).c_str()));
    };
    int registryLock = -1;
    const std::string shortcut = "C:\\Menu\\Zelan\\App.lnk";
    struct Case {
        const char* what;
        std::function<void()> block, unblock;
        std::vector<std::string> named;  // parts of the error list, each in one entry
        std::string because = "changes of the product could not be undone; the uninstall can be run again to undo "
                              "them";
    } cases[] = {
        {"the environment's lock", [&] { blockLock("environment"); },
         [&] { ASSERT_EQ(0, platform::removeFolder(lockPlace("environment").c_str())); },
         {"FAILED to erase from Path: the environment's lock cannot be had: ",
          "FAILED to restore JAVA_HOME: the environment's lock cannot be had: ",
          "FAILED to remove ZELAN_HOME: the environment's lock cannot be had: "}},
        {"the lock of ini files", [&] { blockLock("ini"); },
         [&] { ASSERT_EQ(0, platform::removeFolder(lockPlace("ini").c_str())); },
         {"FAILED to remove [Main]/engine in C:\\Shared\\app.ini: the ini files' lock cannot be had: ",
          "FAILED to remove [Main]/home in C:\\App\\zelan.ini: the ini files' lock cannot be had: "}},
        {"the lock of text files", [&] { blockLock("textfiles"); },
         [&] { ASSERT_EQ(0, platform::removeFolder(lockPlace("textfiles").c_str())); },
         {"FAILED : Undoing modifications to C:\\Shared\\profile.sh (the lock of text files cannot be had: "}},
        {"the firewall's lock", [&] { blockLock("firewall"); },
         [&] { ASSERT_EQ(0, platform::removeFolder(lockPlace("firewall").c_str())); },
         {"FAILED to remove the firewall exception PORT\t8080\tTCP;UDP\tZelan Web: ",
          "FAILED to remove the firewall exception APP\tC:\\App\\bin\\app.exe: "}},
        {"a folder with a file in the shortcut's place",
         [&] {
             ASSERT_EQ(0, platform::removeFile(shortcut.c_str()));
             ASSERT_EQ(0, platform::makeFolder(shortcut.c_str()));
             write(shortcut + "\\inside.txt", "someone's");
         },
         [&] {
             ASSERT_EQ(0, platform::removeFile((shortcut + "\\inside.txt").c_str()));
             ASSERT_EQ(0, platform::removeFolder(shortcut.c_str()));
         },
         {"FAILED to remove  shortcut " + shortcut + ": "},
         // Its folder, not empty, is no uninstall's of its own here: it fails too.
         "files of the product could not be removed, and changes of the product could not be undone; the uninstall "
         "can be run again to finish"},
        // A file of someone's in the place of a folder the installation
        // made: the folder is left as a file of the product would be.
        {"a file in the place of the shortcut's folder",
         [&] {
             ASSERT_EQ(0, platform::removeFile(shortcut.c_str()));
             ASSERT_EQ(0, platform::removeFolder("C:\\Menu\\Zelan"));
             write("C:\\Menu\\Zelan", "someone's");
         },
         [&] { ASSERT_EQ(0, platform::removeFile("C:\\Menu\\Zelan")); },
         {"FAILED to remove C:\\Menu\\Zelan: a file is in its place"},
         "files of the product could not be removed; the uninstall can be run again to remove them"},
        // A writer that hangs: the first change waits for it, the others are
        // refused at once.
        {"the registry's lock, held",
         [&] {
             registryLock = open((t.root() + "/registry").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             ASSERT_LE(0, registryLock);
             ASSERT_EQ(0, flock(registryLock, LOCK_EX));
             reg::setLockWait(0, 300);
         },
         [&] {
             close(registryLock);
             reg::setLockWait(3000, 30000);
         },
         {"FAILED to erase from Path: gave up waiting for the registry lock on ",
          "FAILED to restore JAVA_HOME: the registry lock on ",
          "FAILED to delete the registry value HKEY_LOCAL_MACHINE\\Software\\Zelan\\Demo\\Settings\\Home: the "
          "registry lock on ",
          "FAILED to delete the registry value HKEY_LOCAL_MACHINE\\Software\\Zelan (its default value): the "
          "registry lock on ",
          "FAILED to delete the registry key HKEY_CURRENT_USER\\Software\\Zelan\\Empty: the registry lock on "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each from the machine before, which the run before gave back.
        install();
        c.block();
        testsupport::RecordingUI ui;
        EXPECT_EQ(-1, replay(&ui, installation));
        for (const std::string& part : c.named)
            EXPECT_TRUE(hasError(part)) << part << "\n" << ::testing::PrintToString(errors());
        EXPECT_TRUE(hasError("kept the backup file " + backupPath + " and the action log C:\\App\\install.log: " +
                             c.because))
            << ::testing::PrintToString(errors());
        EXPECT_EQ("There were errors during the uninstall.", ui.status.back());
        EXPECT_TRUE(exists(backupPath.c_str()));

        c.unblock();
        testsupport::RecordingUI again;
        EXPECT_EQ(0, replay(&again, installation)) << ::testing::PrintToString(errors());
        EXPECT_EQ("The uninstall was successful.", again.status.back());
        expectSameState(before, rootState(t));
    }
}

// What the user undid or removed since is no refusal: an element taken
// out of a list, a shortcut or an ini file deleted, are passed over as
// done, and a value of an ini file that is gone, which could not be put
// back, fails without keeping anything for a run again, which could not
// put it back either.
TEST_F(Replay, WhatTheUserTookAwayKeepsNothingForARunAgain) {
    install();
    setVariable("Path", "C:\\Windows;C:\\Tools", reg::TypeExpandString);
    ASSERT_EQ(0, platform::removeFile("C:\\Menu\\Zelan\\App.lnk"));
    ASSERT_EQ(0, platform::removeFile("C:\\Shared\\app.ini"));
    write(logPath, content(logPath) + "INI\tREPLACE\tC:\\Shared\\gone.ini\tMain\tkey\told\r\n");
    testsupport::RecordingUI ui;
    EXPECT_EQ(-1, replay(&ui, installation));
    Lines texts = ui.texts();
    for (const char* line : {"Not found in Path", "Missing C:\\Menu\\Zelan\\App.lnk",
                             "Remove [Main]/engine in C:\\Shared\\app.ini",
                             "FAILED to restore [Main]/key in C:\\Shared\\gone.ini"})
        EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), line)) << line;
    EXPECT_FALSE(hasError("kept")) << ::testing::PrintToString(errors());
    EXPECT_FALSE(exists(backupPath.c_str()));
    EXPECT_FALSE(exists("C:\\App"));
}

TEST_F(Replay, DamagedLogsAreReportedAndRemoveNothingOutsideTheInstallation) {
    ASSERT_EQ(0, platform::makeFolder("C:\\App"));
    ASSERT_EQ(0, platform::makeFolder("C:\\Empty"));
    std::string outside = t.file("outside.txt");
    write(outside, "outside");
    const char zeroed[] = "FILE\tCREATE\tC:\\Other\\keep\0\0\0\0\r\n.txt\r\n";
    const std::string head = "C:\\App\\uninstall.xml\r\n\r\nNUMVARS\t1\r\nVAR\tAPPDIR\tC:\\App\r\n"
                             "FILE\tCREATE\tC:\\App\\ok.txt\r\n";
    const std::string digest(32, '0');
    struct Case {
        std::string tail;
        std::string error;  // a part of the error list's text
        const char* logged = nullptr;  // a line of the debug log
    } cases[] = {
        {"FILE\tCREATE\tC:\\App\\..\\Other\\keep.txt\r\n", "is unfit: the path has a '.' or '..' part"},
        {"FILE\tCREATE\t" + t.path() + "/root/../outside.txt\r\n", "the path has a '.' or '..' part"},
        // A path of the host, off the machine's drives.
        {"FILE\tCREATE\t" + outside + "\r\n", "is unfit: it lies outside the machine's drives"},
        {"MODIFYFILE\tADDAFTER\t" + outside + "\tC:\\App\\m.mod\r\n", "FAILED : Undoing modifications to " + outside},
        // The same file through a link on drive C, and a file of the root
        // that is no drive's (the registry's) through another.
        {"FILE\tCREATE\tC:\\Host\\outside.txt\r\n", "is unfit: it lies outside the machine's drives"},
        {"FILE\tCREATE\tC:\\Root\\kept.txt\r\n", "is unfit: it lies outside the machine's drives"},
        {"FILE\tCREATE\tOther\\keep.txt\r\n", "\"Other\\keep.txt\" is unfit: not a full path"},
        {"FILE\tCREATE\r\n", "a FILE record has 2 fields, not 1"},
        {"FILE\tCREATE\tC:\\Other\\keep.txt\tmore\r\n", "a FILE record has 2 fields, not 3"},
        {"DIR\t1\tC:\\App\\..\\Empty\\\r\n", "is unfit: the path has a '.' or '..' part"},
        {"DIR\t1\tC:\\\r\n", "\"C:\\\" is unfit: names a root"},
        {"DIR\tx\tC:\\Empty\\\r\n", "the level count \"x\" is no number of at least 1"},
        {"DIR\t0\tC:\\Empty\\\r\n", "the level count \"0\" is no number of at least 1"},
        {"SHORTCUT\tCREATE\tC:\\App\\..\\Other\\keep.txt\r\n", "is unfit"},
        {"SHORTCUT\tCREATE\r\n", "a SHORTCUT record has 2 fields, not 1"},
        {"INI\tREPLACE\tC:\\App\\..\\Other\\keep.txt\tS\tK\tV\r\n", "is unfit"},
        {"REGKEY\t1\tHKEY_LOCAL_MACHINE\r\n", "wrong number of fields for REGKEY"},
        {"REGVAL\tHKEY_LOCAL_MACHINE\r\n", "wrong number of fields for REGVAL",
         "WARNING: (Dev) Wrong number of tokens in the install.log for REGVAL"},
        {"MODIFYFILE\tADDAFTER\tC:\\App\\..\\Other\\keep.txt\tC:\\App\\m.mod\r\n",
         "FAILED : Undoing modifications to C:\\App\\..\\Other\\keep.txt"},
        // A value written over whose earlier data is not whole.
        {"REGDATA\tzz\r\nREGPREV\tHKEY_LOCAL_MACHINE\tSoftware\\Zelan\t1\t1\t" + digest + "\tKept\r\n",
         "a REGDATA record holds no pairs of hexadecimal digits"},
        {"REGDATA\t61\r\nREGPREV\tHKEY_LOCAL_MACHINE\tSoftware\\Zelan\t1\t2\t" + digest + "\tKept\r\n",
         "Software\\Zelan\\Kept is not whole in the action log: it is not given back"},
        {"REGPREV\tHKEY_LOCAL_MACHINE\tSoftware\\Zelan\t1\r\n", "a REGPREV record has 5 or 6 fields, not 3"},
        {"REGPREV\tHKEY_LOCAL_MACHINE\tSoftware\\Zelan\tx\t0\t" + digest + "\tKept\r\n",
         "a REGPREV record names no type, size and digest"},
        // A value written over whose record says not what was written.
        {"ENV\tREPLACED\tZELAN_X\t" + digest.substr(1) + "\told\r\n",
         "a REPLACED record names no value or no digest of what was written"},
        {"INI\tREPLACED\tC:\\App\\a.ini\tMain\tKey\r\n",
         "a REPLACED record names no value or no digest of what was written"},
        {"FIREWALL\tAPP\r\n", "FAILED to remove the firewall exception APP",
         "ERROR: Uninstall: Failed to undo a FirwallAction (APP)!"},
        // Cut off in the middle of its last record, which might have named
        // another file in full.
        {"FILE\tCREATE\tC:\\Other\\keep.txt", "the log ends inside it (\"FILE\\tCREATE\\tC:\\Other\\keep.txt\")"},
        {"FILE\tCREATE\tC:\\Other\\" + std::string(3000, 'k') + "\r\n", "longer than 2603 characters"},
        // A NUL (a block of a log that a crash left zeroed) hides nothing:
        // the line is not joined to the next one into another path.
        {std::string(zeroed, sizeof zeroed - 1), "it holds a NUL byte"},
    };
    ASSERT_EQ(0, symlink(t.path().c_str(), platform::nativePath("C:\\Host").c_str()));
    ASSERT_EQ(0, symlink(t.root().c_str(), platform::nativePath("C:\\Root").c_str()));
    write(t.root() + "/kept.txt", "the root's");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail.substr(0, 80));
        write("C:\\App\\ok.txt", "installed");
        write(logPath, head + c.tail);
        testsupport::RecordingUI ui;
        EXPECT_EQ(-1, replay(&ui));
        EXPECT_TRUE(hasError(c.error)) << ::testing::PrintToString(errors()) << uninstaller->log.all;
        EXPECT_EQ("There were errors during the uninstall.", ui.status.back());
        EXPECT_EQ("1", uninstaller->value("UNINSTALL_FAILED"));
        // No run again could undo a damaged record: nothing is kept for one.
        EXPECT_FALSE(hasError("kept ")) << ::testing::PrintToString(errors());
        // The good record is undone; nothing else is touched.
        EXPECT_FALSE(exists("C:\\App\\ok.txt"));
        EXPECT_EQ("not the installation's", content("C:\\Other\\keep.txt"));
        EXPECT_EQ("outside", content(outside));
        EXPECT_EQ("the root's", content(t.root() + "/kept.txt"));
        EXPECT_TRUE(platform::fileInfo("C:\\Empty").isFolder);
        if (c.logged) {
            EXPECT_TRUE(uninstaller->log.has(c.logged)) << uninstaller->log.all;
        }
    }

    // A kept value's record cut off is not shown: its data may be a secret.
    write("C:\\App\\ok.txt", "installed");
    write(logPath, head + "REGDATA\t736563726574");
    EXPECT_EQ(-1, replay(nullptr));
    EXPECT_TRUE(hasError("the log ends inside it")) << ::testing::PrintToString(errors());
    EXPECT_FALSE(hasError("736563726574")) << ::testing::PrintToString(errors());

    // Logs that are whole: without a variable block the records begin at
    // the first line; a block that holds fewer variables than it announces
    // ends at the first record; no user interface changes nothing.
    const std::string whole[] = {
        "C:\\App\\uninstall.xml\r\n\r\nFILE\tCREATE\tC:\\App\\ok.txt\r\n",
        "C:\\App\\uninstall.xml\r\n\r\nNUMVARS\t5\r\nVAR\tAPPDIR\tC:\\App\r\nFILE\tCREATE\tC:\\App\\ok.txt\r\n",
    };
    for (const std::string& text : whole) {
        write("C:\\App\\ok.txt", "installed");
        write(logPath, text);
        EXPECT_EQ(0, replay(nullptr)) << text << ::testing::PrintToString(errors());
        EXPECT_FALSE(exists("C:\\App\\ok.txt")) << text;
    }
    EXPECT_TRUE(uninstaller->log.has("WARNING: Uninstall: the action log announces 5 variables but holds 1"));
}

TEST_F(Replay, AsAdministratorALogOrBackupThatOthersMayWriteIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only an administrator refuses them";
    install();
    std::map<std::string, std::string> installed = rootState(t);
    ASSERT_EQ(0, chmod(logPath.c_str(), 0666));
    EXPECT_EQ(-1, replay(nullptr, installation));
    EXPECT_EQ((Lines{"the action log is refused: others than the administrator may write it"}), errors());
    expectSameState(installed, rootState(t));

    // A backup that others may write: nothing is restored from it, and the
    // files it may hold an earlier state of stay, as does the backup.
    ASSERT_EQ(0, chmod(logPath.c_str(), 0600));
    ASSERT_EQ(0, chown(backupPath.c_str(), 65534, 65534));
    EXPECT_EQ(-1, replay(nullptr, installation));
    EXPECT_TRUE(hasError("the backup file \"" + backupPath + "\" is refused: others than the administrator"));
    EXPECT_EQ("the installation's configuration\n", content("C:\\Shared\\config.txt"));
    EXPECT_TRUE(
        hasError("kept C:\\Shared\\config.txt: the backup that may hold its earlier content could not be read"));
    EXPECT_TRUE(exists(backupPath.c_str()));
}

TEST_F(Replay, ABackupCutShortRestoresNothingAndKeepsWhatItMayHold) {
    ASSERT_EQ(0, platform::makeFolder("C:\\App"));
    write("C:\\App\\a.txt", "old a");
    write("C:\\App\\b.txt", "old b");
    {
        BackupFile backup;
        ASSERT_EQ(0, backup.create(backupPath.c_str()));
        // Each record expects the new content at its place.
        for (const char* path : {"C:\\App\\a.txt", "C:\\App\\b.txt"}) {
            uint32_t sum = 5;
            computeCheckSum(&sum, "new a", 5);
            OrvoUtils::ErrorRef error;
            ASSERT_FALSE(backup.addFile(error, path, 1560, sum, true).isError());
        }
        ASSERT_EQ(0, backup.close());
    }
    std::string archive = content(backupPath);
    const std::string log = "C:\\App\\uninstall.xml\r\n" + backupPath +
                            "\r\nNUMVARS\t0\r\nFILE\tOVER\tC:\\App\\a.txt\r\nFILE\tOVER\tC:\\App\\b.txt\r\n"
                            "FILE\tOVER\tC:\\App\\new.txt\r\n";
    write(logPath, log);

    // Whole: each saved file is back and stays; the overwritten file the
    // archive holds nothing of did not exist before.
    write("C:\\App\\a.txt", "new a");
    write("C:\\App\\b.txt", "new a");
    write("C:\\App\\new.txt", "new");
    EXPECT_EQ(0, replay(nullptr));
    EXPECT_EQ("old a", content("C:\\App\\a.txt"));
    EXPECT_EQ("old b", content("C:\\App\\b.txt"));
    EXPECT_FALSE(exists("C:\\App\\new.txt"));

    // Cut inside the second record: nothing is taken from it, and the files
    // it may hold an earlier state of stay as they are, as does the backup.
    std::string cut = archive.substr(0, archive.size() - 5);
    write(backupPath, cut);
    write("C:\\App\\a.txt", "new a");
    write("C:\\App\\b.txt", "new a");
    write("C:\\App\\new.txt", "new");
    EXPECT_EQ(-1, replay(nullptr));
    EXPECT_EQ("new a", content("C:\\App\\a.txt"));
    EXPECT_EQ("new a", content("C:\\App\\b.txt"));
    EXPECT_EQ("new", content("C:\\App\\new.txt"));
    EXPECT_EQ(cut, content(backupPath));
    EXPECT_TRUE(hasError("FAILED to restore from " + backupPath + ": damaged at byte "));
    EXPECT_TRUE(hasError("kept C:\\App\\b.txt"));

    // A backup path that climbs is not followed.
    write(logPath, "C:\\App\\uninstall.xml\r\n" + t.path() + "/x/../install.bak\r\nNUMVARS\t0\r\n");
    EXPECT_EQ(-1, replay(nullptr));
    EXPECT_TRUE(hasError("/x/../install.bak\" is refused: the path has a '.' or '..' part"));
}

TEST_F(Replay, FoldersKeysAndFilesThatCannotGo) {
    ASSERT_EQ(0, makeDirectories("C:\\App\\full\\", nullptr));
    write("C:\\App\\full\\user.txt", "the user's");
    ASSERT_EQ(0, platform::makeFolder("C:\\App\\folder"));
    write("C:\\App\\folder\\inside.txt", "x");
    ASSERT_EQ(0, reg::importKeys("[HKEY_LOCAL_MACHINE\\Software\\Zelan\\Demo]\n@=REG_SZ \"default\"\n"
                                 "\"Keep\"=REG_SZ \"keep\"\n\n"));
    write(logPath, "C:\\App\\uninstall.xml\r\n\r\nNUMVARS\t0\r\n"
                   "DIR\t2\tC:\\App\\full\\\r\n"
                   "FILE\tCREATE\tC:\\App\\missing.txt\r\n"
                   "FILE\tCREATE\tC:\\App\\folder\r\n"
                   "FILE\tKEEP\tC:\\App\\folder\\inside.txt\r\n"
                   "REGKEY\t5\tHKEY_LOCAL_MACHINE\tSoftware\\Zelan\r\n"
                   "REGVAL\tHKEY_LOCAL_MACHINE\tSoftware\\Zelan\\Demo\r\n");
    testsupport::RecordingUI ui;
    EXPECT_EQ(-1, replay(&ui));
    Lines texts = ui.texts();
    for (const char* line : {"Missing C:\\App\\missing.txt", "FAILED to delete C:\\App\\folder",
                             "FAILED to remove C:\\App\\full", "FAILED to remove C:\\App"})
        EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), line)) << line;
    EXPECT_EQ((Lines{"FAILED to delete C:\\App\\folder", "FAILED to remove C:\\App\\full", "FAILED to remove C:\\App",
                     "kept the uninstall's own files: files of the product could not be removed; the uninstall can "
                     "be run again to remove them"}),
              errors());
    EXPECT_EQ("the user's", content("C:\\App\\full\\user.txt"));
    EXPECT_EQ("x", content("C:\\App\\folder\\inside.txt"));
    // More levels than the path has delete nothing; the default value goes.
    reg::Key key;
    ASSERT_EQ(0, reg::openKey(reg::rootKey(reg::Hive::LocalMachine), "Software\\Zelan\\Demo", reg::View::Native,
                              &key));
    reg::Value value;
    EXPECT_EQ(platform::errNotFound, reg::getValue(key, "", &value));
    EXPECT_EQ(0, reg::getValue(key, "Keep", &value));
}

// A key that the installation made goes only once its own values are gone
// and nothing else is in it: a value or key that another product (or the
// user) put there keeps it, and the keys above it, which the uninstall
// says, as it says of a folder; no failure.
TEST_F(Replay, AKeyTheInstallationMadeStaysWhileItHoldsWhatItDidNotWrite) {
    const std::string log = "C:\\App\\uninstall.xml\r\n\r\nNUMVARS\t0\r\n"
                            "REGKEY\t2\tHKEY_LOCAL_MACHINE\tSoftware\\Maker\\Shared\r\n"
                            "REGVAL\tHKEY_LOCAL_MACHINE\tSoftware\\Maker\\Shared\tMine\r\n";
    const std::string installed = "[HKEY_LOCAL_MACHINE\\Software\\Maker\\Shared]\n\"Mine\"=REG_SZ \"mine\"\n";
    const struct {
        const char* what;
        std::string others;  // imported besides the installation's value
        const char* kept;    // the key named as kept, "" for none
    } cases[] = {
        {"nothing else", "", ""},
        {"another's value in it", "[HKEY_LOCAL_MACHINE\\Software\\Maker\\Shared]\n\"Theirs\"=REG_SZ \"theirs\"\n",
         "Software\\Maker\\Shared"},
        {"another's key in it", "[HKEY_LOCAL_MACHINE\\Software\\Maker\\Shared\\Theirs]\n", "Software\\Maker\\Shared"},
        {"another's value above it", "[HKEY_LOCAL_MACHINE\\Software\\Maker]\n\"Theirs\"=REG_SZ \"theirs\"\n",
         "Software\\Maker"},
    };
    const reg::Key machine = reg::rootKey(reg::Hive::LocalMachine);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // As it is with only what others put there, and then the
        // installation's value too.
        for (const char* key : {"Software\\Maker\\Shared\\Theirs", "Software\\Maker\\Shared", "Software\\Maker"})
            reg::deleteKey(machine, key, reg::View::Native);
        if (!c.others.empty()) {
            ASSERT_EQ(0, reg::importKeys(c.others));
        }
        const std::string expected = registryExport();
        ASSERT_EQ(0, reg::importKeys(installed));
        write(logPath, log);
        testsupport::RecordingUI ui;
        EXPECT_EQ(0, replay(&ui)) << ::testing::PrintToString(errors());
        const Lines texts = ui.texts();
        const bool said = std::find(texts.begin(), texts.end(),
                                    "Keep the registry key HKEY_LOCAL_MACHINE\\" + std::string(c.kept) +
                                        ": it is not empty") != texts.end();
        EXPECT_EQ(*c.kept != '\0', said) << ::testing::PrintToString(texts);
        EXPECT_EQ(expected, registryExport());
    }
}

// Files are removed through their folder, opened once for all of them:
// another user's link in place of a folder the installation made is not
// followed, even to a place on the drives, and files in more folders than
// are held open at once all go.
TEST_F(Replay, FilesGoThroughTheirFolderOpenedOnce) {
    ASSERT_EQ(0, makeDirectories("C:\\App\\docs\\", nullptr));
    write("C:\\Other\\guide.txt", "someone else's");
    std::string log = "C:\\App\\uninstall.xml\r\n\r\nNUMVARS\t0\r\nDIR\t1\tC:\\App\\\r\nDIR\t1\tC:\\App\\docs\\\r\n"
                      "FILE\tCREATE\tC:\\App\\docs\\guide.txt\r\n";
    const int folders = 260;
    for (int i = 0; i < folders; ++i) {
        std::string folder = "C:\\App\\f" + std::to_string(i);
        ASSERT_EQ(0, platform::makeFolder(folder.c_str()));
        log += "DIR\t1\t" + folder + "\\\r\n";
        for (const char* name : {"\\a.txt", "\\b.txt"}) {
            write(folder + name, "installed");
            log += "FILE\tCREATE\t" + folder + name + "\r\n";
        }
    }
    ASSERT_EQ(0, platform::removeFolder("C:\\App\\docs"));
    ASSERT_EQ(0, symlink(platform::nativePath("C:\\Other").c_str(), platform::nativePath("C:\\App\\docs").c_str()));
    ASSERT_EQ(0, lchown(platform::nativePath("C:\\App\\docs").c_str(), 1000, 1000));
    write(logPath, log);
    testsupport::RecordingUI ui;
    EXPECT_EQ(-1, replay(&ui));
    EXPECT_EQ("someone else's", content("C:\\Other\\guide.txt"));
    Lines failed = errors();
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(0u, failed[0].rfind("FAILED to delete C:\\App\\docs\\guide.txt: ", 0)) << failed[0];
    for (int i = 0; i < folders; ++i)
        EXPECT_FALSE(exists(("C:\\App\\f" + std::to_string(i)).c_str())) << i;
}

// Enough files for the workers: each is told in log order as if removed
// one after the other, a file named twice goes once, what cannot go fails
// (and keeps the installation's own files for a run again), and a file
// reached by another path to the installation's own is left for the end.
TEST_F(Replay, ManyFilesAreToldInLogOrder) {
    std::string log = "C:\\App\\uninstall.xml\r\n\r\nNUMVARS\t0\r\n";
    Lines expected;
    std::vector<bool> flushed;  // every 32nd line of the records
    for (const char* folder : {"C:\\App\\a", "C:\\App\\b", "C:\\App\\c"}) {
        ASSERT_EQ(0, makeDirectories((std::string(folder) + "\\").c_str(), nullptr));
        log += std::string("DIR\t2\t") + folder + "\\\r\n";
    }
    write("C:\\App\\uninstall.xml", "the description");
    ASSERT_EQ(0, symlink(platform::nativePath("C:\\App").c_str(), platform::nativePath("C:\\Alias").c_str()));
    ASSERT_EQ(0, platform::makeFolder("C:\\App\\b\\sub"));
    for (int i = 0; i < 600; ++i) {
        std::string path = std::string("C:\\App\\") + "abc"[i % 3] + "\\f" + std::to_string(i) + ".txt";
        if (i == 300)
            path = "C:\\App\\b\\sub";
        if (i == 301)
            path = "C:\\Alias\\uninstall.xml";
        if (i == 302)
            path = "C:\\App\\a\\f0.txt";
        log += "FILE\tCREATE\t" + path + "\r\n";
        if (i == 301)
            continue;
        flushed.push_back((3 + i) % 32 == 31);
        if (i == 300)
            expected.push_back("FAILED to delete " + path);
        else if (i % 50 == 7 || i == 302)
            expected.push_back("Missing " + path);
        else
            expected.push_back("Delete " + path);
        if (i % 50 != 7 && (i < 300 || i > 302))
            write(path, "installed");
    }
    write(logPath, log);
    testsupport::RecordingUI ui;
    EXPECT_EQ(-1, replay(&ui));
    Lines told;
    std::vector<bool> toldFlushed;
    for (size_t i = 0; i < ui.lines.size() && told.size() < expected.size(); ++i)
        if (ui.lines[i] != "(null)") {
            told.push_back(ui.lines[i]);
            toldFlushed.push_back(ui.flushFlags[i]);
        }
    for (size_t i = 0; i < expected.size() && i < told.size(); ++i)
        EXPECT_EQ(expected[i], told[i]) << i;
    EXPECT_EQ(expected.size(), told.size());
    EXPECT_EQ(flushed, toldFlushed);
    EXPECT_TRUE(std::is_sorted(ui.progress.begin(), ui.progress.end()));
    EXPECT_EQ(100, ui.progress.back());
    Lines failed = errors();
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ("FAILED to delete C:\\App\\b\\sub", failed[0]);
    EXPECT_TRUE(platform::fileInfo("C:\\App\\b\\sub").isFolder);
    EXPECT_TRUE(exists("C:\\App\\uninstall.xml"));

    // Once what stood in the way is gone, the run again finishes: the
    // description went last, by its own path.
    ASSERT_EQ(0, platform::removeFolder("C:\\App\\b\\sub"));
    testsupport::RecordingUI again;
    replay(&again);
    EXPECT_FALSE(hasError("FAILED to delete"));
    EXPECT_FALSE(hasError("kept"));
    EXPECT_FALSE(exists("C:\\App\\uninstall.xml"));
    EXPECT_NE(again.lines.end(), std::find(again.lines.begin(), again.lines.end(), "Delete C:\\App\\uninstall.xml"));
    EXPECT_FALSE(exists("C:\\App\\a"));
    EXPECT_FALSE(exists("C:\\App\\c"));
}

TEST_F(Replay, WildcardsActOnlyInsideFoldersTheInstallationMade) {
    ASSERT_EQ(0, makeDirectories("C:\\App\\cache\\sub\\", nullptr));
    for (const char* file : {"C:\\App\\cache\\a.tmp", "C:\\App\\cache\\keep.dat", "C:\\App\\cache\\sub\\b.tmp",
                             "C:\\Other\\c.tmp", "C:\\Shared\\d.tmp"})
        write(file, "x");
    // Links of another user's.
    for (const char* link : {"C:\\App\\other", "C:\\App\\cache\\linked"}) {
        ASSERT_EQ(0, symlink(platform::nativePath("C:\\Other").c_str(), platform::nativePath(link).c_str()));
        ASSERT_EQ(0, lchown(platform::nativePath(link).c_str(), 1000, 1000));
    }
    std::string xml = R"(<ZelanGroupInstallation><Installation><UninstallWildcards>
        <File Dest="[APPDIR]\cache" DeleteDirs="1">*.tmp</File>
        <File Dest="[APPDIR]\other">*.tmp</File>
        <File Dest="C:\Other">*.tmp</File>
        <File Dest="C:\">*.tmp</File>
        <File>*.tmp</File>
        <File Dest="[NOT_DEFINED]\cache">*.tmp</File>
        <File Dest="[APPDIR]\cache">..\*.tmp</File>
        <File Dest="C:\Shared" Condition="0">*.tmp</File>
        <File Dest="[APPDIR]\gone">*.tmp</File>
        </UninstallWildcards></Installation></ZelanGroupInstallation>)";
    write(logPath, "C:\\App\\uninstall.xml\r\n\r\nNUMVARS\t1\r\nVAR\tAPPDIR\tC:\\App\r\nDIR\t1\tC:\\App\\\r\n");
    testsupport::RecordingUI ui;
    // The folder that stays is the one failure; an entry passed over is
    // left undone on purpose, and said.
    EXPECT_EQ(-1, replay(&ui, xml));
    EXPECT_FALSE(exists("C:\\App\\cache\\a.tmp"));
    EXPECT_FALSE(exists("C:\\App\\cache\\sub")) << "emptied, and DeleteDirs holds";
    EXPECT_EQ("x", content("C:\\App\\cache\\keep.dat"));
    for (const char* kept : {"C:\\Other\\c.tmp", "C:\\Shared\\d.tmp"})
        EXPECT_EQ("x", content(kept)) << kept;
    EXPECT_TRUE(platform::fileInfo("C:\\App\\cache\\linked", true).isLink) << "a link is no emptied folder";
    const Lines passedOver = {
        "the UninstallWildcards entry C:\\App\\other/*.tmp is passed over: \"C:\\App\\other\" is a symbolic link",
        "the UninstallWildcards entry C:\\Other/*.tmp is passed over: not inside a folder that the installation "
        "created",
        "the UninstallWildcards entry C:\\/*.tmp is passed over: names a root",
        "the UninstallWildcards entry /*.tmp is passed over: no path",
        "the UninstallWildcards entry [NOT_DEFINED]\\cache/*.tmp is passed over: its folder cannot be expanded",
        "the UninstallWildcards entry C:\\App\\cache/..\\*.tmp is passed over: the pattern names more than a file",
    };
    // Not the uninstall's own (which keeps such a folder), the replay
    // keeps its log for a run again, as for a file it cannot remove.
    EXPECT_EQ((Lines{"FAILED to remove C:\\App", "kept the uninstall's own files: files of the product could not be "
                                                  "removed; the uninstall can be run again to remove them"}),
              errors());
    Lines warned;
    for (const std::string& text : ui.texts())
        if (text.compare(0, 9, "WARNING: ") == 0)
            warned.push_back(text.substr(9));
    EXPECT_EQ(passedOver, warned);
    for (const std::string& text : passedOver)
        EXPECT_TRUE(uninstaller->log.has("WARNING: " + text)) << uninstaller->log.all;
    // Each file that went, once; a folder that is gone held nothing.
    Lines deleted;
    for (const std::string& text : ui.texts())
        if (text.compare(0, 6, "Delete") == 0)
            deleted.push_back(text);
    EXPECT_EQ((Lines{"Delete C:\\App\\cache\\sub\\b.tmp", "Delete C:\\App\\cache\\a.tmp"}), deleted);
}

TEST_F(Replay, PrepareUninstallTakesTheBackupPathAndRunsThePreUninstallActionsOnce) {
    ASSERT_EQ(0, reg::importKeys("[HKEY_LOCAL_MACHINE\\Software\\Zelan]\n\"Flag\"=REG_SZ \"1\"\n\n"));
    std::string xml = R"(<ZelanGroupInstallation><PreUninstall><Registry>
        <RemoveValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan" Value="Flag"/>
        </Registry></PreUninstall></ZelanGroupInstallation>)";
    write(logPath, "C:\\App\\uninstall.xml\r\n" + t.file("from-the-log.bak") + "  \r\nNUMVARS\t0\r\n");
    auto flag = [] {
        reg::Key key;
        reg::Value value;
        return reg::openKey(reg::rootKey(reg::Hive::LocalMachine), "Software\\Zelan", reg::View::Native, &key) == 0 &&
               reg::getValue(key, "Flag", &value) == 0;
    };
    EXPECT_EQ(0, replay(nullptr, xml));
    EXPECT_FALSE(flag());
    EXPECT_TRUE(uninstaller->log.has("WARNING: Uninstall: the backup file \"" + t.file("from-the-log.bak") +
                                     "\" does not exist"));
    // Once per engine: a second replay neither runs the actions nor takes
    // another backup path.
    ASSERT_EQ(0, reg::importKeys("[HKEY_LOCAL_MACHINE\\Software\\Zelan]\n\"Flag\"=REG_SZ \"1\"\n\n"));
    uninstaller->log.clear();
    EXPECT_EQ(0, uninstaller->replayActionLog(nullptr, t.file("given.bak").c_str()));
    EXPECT_TRUE(flag());
    EXPECT_TRUE(uninstaller->log.has("WARNING: Uninstall: the backup file \"" + t.file("from-the-log.bak") +
                                     "\" does not exist"));

    // A given path holds over the log's.
    TestEngine fresh;
    ASSERT_TRUE(fresh.loadDescription(xml));
    ASSERT_EQ(0, fresh.initialize(logPath.c_str(), 0, payload::ModeUninstall));
    EXPECT_EQ(0, fresh.replayActionLog(nullptr, t.file("given.bak").c_str()));
    EXPECT_TRUE(fresh.log.has("WARNING: Uninstall: the backup file \"" + t.file("given.bak") + "\" does not exist"));
    EXPECT_FALSE(flag());

    // Without a log and a path there is nothing to read it from.
    TestEngine none;
    EXPECT_EQ(0, none.prepareUninstall(nullptr, nullptr));
    EXPECT_TRUE(none.log.has("WARNING: PrepareUninstall called without open action log and no specified backup file!"));
    EXPECT_EQ(-1, none.replayActionLog(nullptr, nullptr));
}

TEST_F(Replay, FirewallEntriesAndRunningPrograms) {
    fw::State state;
    state.applications.push_back({"C:\\App\\app.exe", "App", true});
    ASSERT_EQ(0, fw::writeState(state));
    TestEngine e;
    testsupport::RecordingUI ui;
    struct Case {
        const char* record;
        bool result;
        const char* line;  // null: none
    } cases[] = {
        {"APPLICATION\tC:\\App\\app.exe", true, "Removed application from firewall: C:\\App\\app.exe"},
        // Gone already: nothing is left to undo.
        {"APP\tC:\\App\\app.exe", true, "Missing application from firewall: C:\\App\\app.exe"},
        {"PORT\t8080\tTCP\tWeb", true, "Missing port from firewall: 8080\tTCP\tWeb"},
        // What the firewall said of it follows.
        {"PORT\t8080\tTCP", false,
         "FAILED to remove port from firewall: 8080\tTCP: Invalid firewall port action log entry: \"8080\\tTCP\""},
        {"OTHER\tx", false, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, e.undoFirewallEntry(c.record, &ui)) << c.record;
        EXPECT_EQ(c.line ? Lines{c.line} : Lines{}, ui.texts()) << c.record;
        ui.lines.clear();
    }
    state.running = false;
    ASSERT_EQ(0, fw::writeState(state));
    EXPECT_TRUE(e.undoFirewallEntry("PORT\t8080\tTCP\tWeb", &ui));
    EXPECT_EQ("Firewall: Service is NOT switched on and no exceptions can be removed!", ui.takeLine());

    // The program that runs from the file is stopped; one of the same name
    // elsewhere is not.
    testsupport::StartedCopy ours(platform::nativePath("C:\\Tools")), other(t.file("elsewhere"));
    std::string file = "C:\\Tools\\app.exe";
    EXPECT_TRUE(e.deleteFileStoppingProgram(&ui, file.c_str(), 2000));
    EXPECT_TRUE(ours.killed());
    EXPECT_FALSE(exists(file.c_str()));
    EXPECT_TRUE(other.running());
    // Without ".exe" in the path nothing is stopped or deleted.
    write("C:\\Tools\\tool", "x");
    EXPECT_FALSE(e.deleteFileStoppingProgram(&ui, "C:\\Tools\\tool", 2000));
    EXPECT_EQ("x", content("C:\\Tools\\tool"));
}
