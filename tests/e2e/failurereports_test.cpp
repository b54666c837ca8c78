// Failures of a packed product's installation that ended without a word, run
// the way a packager meets them: each is reported where the other failures
// are (the list after the files, the finish page's summary, the exit code),
// a start-up failure says why, and a failed run whose action
// log could not be placed says how to undo what it changed, which works.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/files.h"
#include "tests/installer/programrun.h"
#include "tests/support/payloadfixture.h"
#include "tests/support/temproot.h"

using payloadtest::run;

namespace {

const char* const product = "Zelan Report";

// A product that changes the machine in every way a packager tries: files,
// PATH, a registry value and a shortcut. uninstallCmd and pages go into the
// description as given.
std::string description(const std::string& uninstallCmd, const std::string& pages) {
    return R"(<ZelanGroupInstallation>
 <Desc><ProductDesc><Fullname>Zelan Report</Fullname><MajorVersion>1</MajorVersion><MinorVersion>0</MinorVersion>
  <MinestVersion>0</MinestVersion><Website>http://localhost/</Website></ProductDesc></Desc>
 <Installation>
  <Uninstall>
   <InstallLogFile>[INSTALLDIR]\install.log</InstallLogFile>
   <InstallBackupFile>[INSTALLDIR]\install.bak</InstallBackupFile>
   <UninstallXmlFile>[INSTALLDIR]\install.xml</UninstallXmlFile>
   )" + uninstallCmd + R"(
  </Uninstall>
  <Environment><Append VarName="Path" IsPath="1">[INSTALLDIR]\bin</Append></Environment>
  <Shortcuts><Add Type="File" Dest="C:\Menu\Zelan Report" Target="[INSTALLDIR]\readme.txt">Read me.lnk</Add></Shortcuts>
 </Installation>
 <InstallerControlVariables><InstallError>INSTALL_ERROR</InstallError></InstallerControlVariables>
 <DefValues>
  <Value Name="INSTALLDIR" DataType="value">C:\Zelan Report</Value>
  <Value Name="INSTALL_ERROR" DataType="value">0</Value>
 </DefValues>
 <FileSet Name="Main"><FN Dest="[INSTALLDIR]">readme.txt</FN><FN Dest="[INSTALLDIR]">install.xml</FN></FileSet>
 <AdditionalInstall><Registry>
  <AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\Report" Value="Home" Expand="1">[INSTALLDIR]</AddValue>
 </Registry></AdditionalInstall>
 <Dialogs>
  <Welcome><Text x="1" y="1">Install Zelan Report?</Text></Welcome>
  )" + pages + R"(
  <Finish Special="Finish">
   <Text x="1" y="1" Condition="[INSTALL_ERROR] != 1">Zelan Report is installed.</Text>
   <Text x="1" y="2" Condition="[INSTALL_ERROR] == 1">Zelan Report could not be installed.</Text>
  </Finish>
 </Dialogs>
 <UninstallDialogs><CopyProgress/><Finish Special="Finish"/></UninstallDialogs>
</ZelanGroupInstallation>)";
}

const std::string withUninstallCmd = R"(<UninstallCmd>[INSTALLDIR]\uninstall.exe</UninstallCmd>)";

// A folder of 260 characters, drive and separators counted.
std::string longFolder() {
    std::string folder = "C:";
    while (folder.size() < 260)
        folder += "\\" + std::string(std::min<size_t>(50, 260 - folder.size() - 1), 'd');
    return folder;
}

// The product with its read-me in longFolder().
std::string longFolderDescription() {
    std::string xml = description(withUninstallCmd, "<CopyProgress/><RegisterApplication Condition=\"[INSTALL_ERROR] != 1\"/>");
    const std::string readme = "<FN Dest=\"[INSTALLDIR]\">readme.txt</FN>";
    return xml.replace(xml.find(readme), readme.size(), "<FN Dest=\"" + longFolder() + "\">readme.txt</FN>");
}

// The product with a shortcut of the Symlink type beside its other one.
std::string symlinkShortcutDescription() {
    std::string xml = description(withUninstallCmd, "<CopyProgress/><RegisterApplication Condition=\"[INSTALL_ERROR] != 1\"/>");
    const std::string end = "</Shortcuts>";
    return xml.replace(xml.find(end), end.size(),
                       "<Add Type=\"Symlink\" Dest=\"C:\\Menu\\Zelan Report\" Target=\"[INSTALLDIR]\">Folder</Add>" + end);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class FailureReports : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, platform::makeFolder(tmp().c_str())); }

    // The product with this description, packed into the real installer.
    std::string pack(const std::string& xml) {
        std::string files = root.file("files");
        std::string program = root.file("setup");
        payloadtest::run("rm -rf '" + files + "'");
        EXPECT_EQ(0, platform::makeFolder(files.c_str()));
        payloadtest::writeText(files + "/readme.txt", "read me\n");
        payloadtest::writeText(root.file("install.xml"), xml);
        payloadtest::Output packed = run(payloadtest::packTool() + " -in='" + files + "' -xml='" +
                                         root.file("install.xml") + "' -exe='" + programrun::program + "' -out='" +
                                         program + "'");
        EXPECT_EQ(0, packed.status) << packed.text;
        return program;
    }

    std::string tmp() const { return root.file("tmp"); }

    programrun::Outcome start(const std::string& program, std::vector<std::string> options,
                              std::map<std::string, std::string> environment = {}) {
        options.insert(options.begin(), program);
        environment.emplace("ZELAN_SYSTEM_ROOT", root.root());
        environment.emplace("TMPDIR", tmp());
        environment.emplace("ZELAN_INSTALLER_DEBUG", "");
        return programrun::run(options, environment);
    }

    // What a user sees of the machine: its files (with their content), the
    // registry, the system environment. The product's own cleanup log stays
    // on purpose, and the platform's locks, events and notes are no state.
    std::string machine() {
        std::string ctl = "ZELAN_SYSTEM_ROOT='" + root.root() + "' '" + payloadtest::binaryDir() + "/tools/zelanctl'";
        return run("cd '" + root.root() + "' && find . \\( -path './drive_c/Program Files' -o -path ./locks -o -path "
                   "./events -o -path ./notes -o -path ./registry \\) -prune -o -type f -printf '%p %s\\n' -o "
                   "-printf '%p\\n' | sort")
                   .text +
               run(ctl + " reg export").text + run(ctl + " env list").text;
    }

    testsupport::TempRoot root;
};

}  // namespace

// Each failure shows where the file failures show: in the list after the
// files (when the main installation failed), in the finish page's summary,
// and in the exit code.
TEST_F(FailureReports, FailuresThatWereSilentAreListedAndFailTheRun) {
    struct Case {
        const char* what;
        std::string xml;
        std::string prepare;  // run in the system root first
        std::map<std::string, std::string> environment;
        std::vector<std::string> errors;  // the entries of the error list
        bool installed;                   // the main installation succeeded
    } cases[] = {
        {"registration without <UninstallCmd>",
         description("", "<CopyProgress/><RegisterApplication/>"),
         "",
         {},
         {"ERROR: Could not obtain uninstall cmd! (check <UninstallCmd> tag)"},
         true},
        {"a cleanup log that cannot be written",
         description(withUninstallCmd, "<CopyProgress/><RegisterApplication Condition=\"[INSTALL_ERROR] != 1\"/>"),
         "mkdir -p 'drive_c/Program Files/Common Files/ZelanGroup/zelan_installs_cleanup.log'",
         {},
         {"ERROR: Could not read existing installation cleanup log (C:\\Program Files\\Common "
          "Files\\ZelanGroup\\zelan_installs_cleanup.log)",
          "ERROR: Unable to write cleanup log (C:\\Program Files\\Common Files\\ZelanGroup\\zelan_installs_cleanup.log)"},
         false},
        {"a temporary folder that does not exist",
         description(withUninstallCmd, "<CopyProgress/><RegisterApplication Condition=\"[INSTALL_ERROR] != 1\"/>"),
         "",
         {{"TMPDIR", root.file("no-such-folder")}},
         {"ERROR: Obtaining temp filename for install temp log!",
          "ERROR: The temporary folder " + root.file("no-such-folder") + " cannot be used: it does not exist"},
         false},
        // A folder stands where the value's file goes: the registry cannot
        // read what stands there, so the value is not written over.
        {"a registry value that cannot be written",
         description(withUninstallCmd, "<CopyProgress/><RegisterApplication Condition=\"[INSTALL_ERROR] != 1\"/>"),
         "ZELAN_SYSTEM_ROOT=\"$PWD\" '" + payloadtest::binaryDir() +
             "/tools/zelanctl' reg set 'HKLM\\Software\\Zelan\\Report' Other REG_SZ x && mkdir "
             "registry/HKEY_LOCAL_MACHINE/software/zelan/report/.values/home",
         {},
         {"ERROR: Registry action returned error result: AddValue (Place: HKEY_LOCAL_MACHINE|Path: "
          "Software\\Zelan\\Report|Value: Home): " +
              root.root() + "/registry/HKEY_LOCAL_MACHINE/software/zelan/report/.values/home: not a regular file",
          "Error during: Running additional installations"},
         false},
        // A shortcut type that this system does not make.
        {"a Symlink shortcut",
         symlinkShortcutDescription(),
         "",
         {},
         {"FAILED to create  shortcut C:\\Menu\\Zelan Report\\Folder: a Symlink shortcut is not supported",
          "Error during: Creating shortcuts"},
         false},
        {"a folder path of 260 characters",
         longFolderDescription(),
         "",
         {},
         {"FAILED to Create " + longFolder() + "\\readme.txt: Path length exceeds MAX_PATH"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string program = pack(c.xml);
        run("rm -rf '" + root.root() + "' && mkdir -p '" + root.root() + "'");
        if (!c.prepare.empty()) {
            ASSERT_EQ(0, run("cd '" + root.root() + "' && " + c.prepare).status);
        }
        programrun::Outcome o = start(program, {"-auto", "-quiet=0"}, c.environment);
        EXPECT_NE(0, o.exitCode) << o.out;
        std::string list;
        for (const std::string& error : c.errors)
            list += error + "\n";
        std::string shown = c.installed ? "\n" + list
                                        : "\nThere were errors during the installation.\n"
                                          "Encountered errors during installation:\n" + list;
        EXPECT_TRUE(contains(o.out, shown)) << o.out;
        // The summary holds these errors and no others; the last line says
        // the run failed.
        std::string finish = c.installed ? "Zelan Report is installed." : "Zelan Report could not be installed.";
        EXPECT_TRUE(contains(o.out, finish + "\nInstallation errors summary:\n" + list +
                                        "\nThe automatic installer has encountered an ERROR!\n"))
            << o.out;
    }
}

// A failure before the walk says why on the line the user sees; the debug
// log, when asked for, tells the same.
TEST_F(FailureReports, AStartUpFailureSaysWhy) {
    std::string xml = description(withUninstallCmd, "<CopyProgress/>");
    std::string program = pack(xml.substr(0, xml.find(" <Dialogs>")) + "</ZelanGroupInstallation>");
    const std::string why = "The dialogs of the description cannot be read: Could NOT find <Dialogs> tag!: nothing was "
                            "installed.\n";
    programrun::Outcome o = start(program, {"-auto"});
    EXPECT_NE(0, o.exitCode);
    EXPECT_TRUE(contains(o.out, why)) << o.out;
    EXPECT_FALSE(contains(o.out, "debug")) << o.out;
    EXPECT_FALSE(platform::fileInfo((tmp() + "/installer_debug.log").c_str()).exists);

    o = start(program, {"-auto", "-debug=1"});
    EXPECT_NE(0, o.exitCode);
    EXPECT_TRUE(contains(o.out, why)) << o.out;
    std::string log;
    ASSERT_EQ(0, platform::readWholeFile((tmp() + "/installer_debug.log").c_str(), &log));
    EXPECT_TRUE(contains(log, "ERROR: Getting dialogs info. Aborting!")) << log;

    // A failure that says what is wrong needs no pointer.
    o = start(programrun::program, {"-gui=0", "-auto"});
    EXPECT_FALSE(contains(o.out, "debug")) << o.out;
}

// A program that the installation runs puts a file at the name of the
// action log's folder: the placement of the log fails, while the files,
// PATH, the registry value and the shortcut were changed. The run says
// where its log is and how to undo it; once the file in the way is gone,
// doing so gives the machine back as it was.
TEST_F(FailureReports, AFailedRunWhoseLogStayedInTheTemporaryFolderIsUndoneWithIt) {
    const std::string logs = root.root() + "/drive_c/Zelan Report/logs";
    payloadtest::writeText(root.file("swap.sh"), "rm -rf '" + logs + "' && echo blocked > '" + logs + "'\n");
    std::string xml = description(withUninstallCmd, "<CopyProgress/>");
    for (const auto& change :
         {std::make_pair(std::string("[INSTALLDIR]\\install.log"), std::string("[INSTALLDIR]\\logs\\install.log")),
          std::make_pair(std::string("</Registry></AdditionalInstall>"),
                         "</Registry><RunProgram Wait=\"1\" Arguments=\"" + root.file("swap.sh") +
                             "\">/bin/sh</RunProgram></AdditionalInstall>")}) {
        size_t at = xml.find(change.first);
        ASSERT_NE(std::string::npos, at) << change.first;
        xml.replace(at, change.first.size(), change.second);
    }
    std::string program = pack(xml);
    ASSERT_EQ(0, run("mkdir -p '" + root.root() + "/drive_c' && ZELAN_SYSTEM_ROOT='" + root.root() + "' '" +
                     payloadtest::binaryDir() + "/tools/zelanctl' env list")
                     .status);
    std::string before = machine();

    programrun::Outcome o = start(program, {"-auto"});
    EXPECT_NE(0, o.exitCode);
    EXPECT_EQ("The automatic installer has encountered an ERROR!\n", programrun::withoutProgressLines(o.out));
    // The quiet run's errors, the last of them what to do.
    EXPECT_EQ(0u, o.err.find("Installation errors summary:\n")) << o.err;
    std::string said = "\nERROR: The installation failed; its action log is kept at ";
    size_t at = o.err.find(said);
    ASSERT_NE(std::string::npos, at) << o.err;
    // No file was replaced: there is no backup to keep.
    std::string log = o.err.substr(at + said.size(), o.err.find(". To undo", at) - at - said.size());
    EXPECT_EQ(said + log + ". To undo its changes, run the installer with -uninstall=\"" + log + "\" -uninstallApp=\"" +
                  product + "\" -auto\n",
              o.err.substr(at));
    EXPECT_EQ(0u, log.find(tmp() + "/"));
    std::string after = machine();
    for (const char* change : {"Path=%SystemRoot%\\system32;%SystemRoot%;C:\\Zelan Report\\bin\n",
                               "\"Home\"=REG_SZ \"C:\\\\Zelan Report\"", "./drive_c/Menu/Zelan Report/Read me.lnk"})
        EXPECT_TRUE(contains(after, change)) << change << "\n" << after;

    // As the message says, with the same program.
    ASSERT_EQ(0, platform::removeFile(logs.c_str()));
    platform::NamedEvent ended;
    ASSERT_EQ(0, ended.create("OrvoUninstallerEnd"));
    programrun::Outcome first =
        start(program, {"-uninstall=" + log, std::string("-uninstallApp=") + product, "-gui=0", "-auto"});
    EXPECT_EQ(0, first.exitCode) << first.out << first.err;
    EXPECT_EQ(0, ended.wait(60000));
    EXPECT_EQ(before, machine());
}

// A failed run that changed nothing has nothing to undo: its action log,
// which could not be placed, does not stay behind in the temporary folder
// as one to undo it with.
TEST_F(FailureReports, AFailedRunThatChangedNothingLeavesNoLogInTheTemporaryFolder) {
    // Only the documents, which are not chosen; the log's folder is a file.
    std::string program = pack(R"(<ZelanGroupInstallation>
 <Desc><ProductDesc><Fullname>Zelan Report</Fullname><MajorVersion>1</MajorVersion><MinorVersion>0</MinorVersion>
  <MinestVersion>0</MinestVersion></ProductDesc></Desc>
 <Installation><Uninstall>
  <InstallLogFile>C:\Zelan Report\install.log</InstallLogFile>
  <InstallBackupFile>C:\Zelan Report\install.bak</InstallBackupFile>
  <UninstallXmlFile>C:\Zelan Report\install.xml</UninstallXmlFile>
 </Uninstall></Installation>
 <DefValues><Value Name="DOCS" DataType="value">0</Value></DefValues>
 <FileSet Name="Docs" Condition="[DOCS]"><FN Dest="C:\Zelan Report">readme.txt</FN></FileSet>
 <Dialogs><CopyProgress/><Finish Special="Finish"/></Dialogs>
</ZelanGroupInstallation>)");
    ASSERT_EQ(0, run("mkdir -p '" + root.root() + "/drive_c' && echo blocked > '" + root.root() +
                     "/drive_c/Zelan Report'")
                     .status);

    programrun::Outcome o = start(program, {"-auto"});
    EXPECT_EQ(1, o.exitCode) << o.out << o.err;
    EXPECT_FALSE(contains(o.out + o.err, "kept at")) << o.out << o.err;
    std::vector<std::string> left;
    ASSERT_EQ(0, platform::listFolder(tmp().c_str(), &left));
    EXPECT_TRUE(left.empty()) << left.front();
}
