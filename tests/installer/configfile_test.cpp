// A packed product installed at the console writes config.xml with the
// answers given; started with -configFile on that file on another machine,
// it makes the same installation there without asking.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/installer/programrun.h"
#include "tests/support/payloadfixture.h"
#include "tests/support/temproot.h"

using testsupport::TempRoot;
using programrun::withoutProgressLines;

namespace {

const char* const description = R"(<ZelanGroupInstallation>
 <Desc><ProductDesc><Fullname>Config Demo</Fullname><MajorVersion>1</MajorVersion></ProductDesc></Desc>
 <Installation><Uninstall>
  <InstallLogFile>[INSTALLDIR]\install.log</InstallLogFile>
  <InstallBackupFile>[INSTALLDIR]\install.bak</InstallBackupFile>
  <UninstallXmlFile>[INSTALLDIR]\install.xml</UninstallXmlFile>
 </Uninstall>
 <IniFiles><Add FileName="[INSTALLDIR]\licence.ini" Section="Main" Key="Key">[LICENCE_KEY]</Add></IniFiles>
 </Installation>
 <InstallerControlVariables><InstallError>INSTALL_ERROR</InstallError><DlgCondition>DLG</DlgCondition>
 </InstallerControlVariables>
 <DefValues>
  <Value Name="INSTALLDIR" DataType="value">C:\Program Files\Config Demo</Value>
  <Value Name="COMPANY" DataType="value">Nobody</Value>
  <Value Name="DOCS" DataType="value">1</Value>
  <Value Name="EXTRAS" DataType="value">0</Value>
  <Value Name="LICENCE_KEY" DataType="value"></Value>
  <Value Name="DSN" DataType="value" Recalculate="1">user:$LICENCE_KEY@db</Value>
  <Value Name="DSN_URL" DataType="value" Recalculate="1">odbc://$DSN</Value>
  <Value Name="KEY_FILE" DataType="value">none</Value>
 </DefValues>
 <FileSet Name="Main"><FN Dest="[INSTALLDIR]">readme.txt</FN><FN Dest="[INSTALLDIR]">install.xml</FN></FileSet>
 <FileSet Name="Docs" Condition="[DOCS] == 1"><FN Dest="[INSTALLDIR]\docs">docs/guide.txt</FN></FileSet>
 <FileSet Name="Extras" Condition="[EXTRAS] == 1"><FN Dest="[INSTALLDIR]">extras.txt</FN></FileSet>
 <AdditionalInstall><Registry>
  <AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\ConfigDemo" Value="Folder" Expand="1">[INSTALLDIR]</AddValue>
  <AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\ConfigDemo" Value="Company" Expand="1">[COMPANY]</AddValue>
 </Registry></AdditionalInstall>
 <PostInstall><Registry>
  <AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\ConfigDemo" Value="Done">yes</AddValue>
 </Registry></PostInstall>
 <Dialogs>
  <Welcome>
   <Field Type="Directory" Label="Folder" x="10" y="10" w="400">INSTALLDIR</Field>
   <Field Type="EditBox" Label="Company" x="10" y="40" w="400">COMPANY</Field>
   <Field Type="CheckBox" Label="Documentation" x="10" y="70" w="400">DOCS</Field>
   <Field Type="CheckBox" Label="Extras" x="10" y="100" w="400">EXTRAS</Field>
   <Field Type="Password" Label="Licence key" x="10" y="130" w="400">LICENCE_KEY</Field>
   <Trigger EvaluateOn="End" Type="VarChange" Variable="TOKEN" Value="t:[LICENCE_KEY]"/>
   <Trigger EvaluateOn="End" Type="StringReplace" Variable="TOKEN" Value="t:">token </Trigger>
   <Trigger EvaluateOn="End" Type="VarChange" Variable="COPIED" Value="[TOKEN]"/>
   <Trigger EvaluateOn="End" Type="FileCheck" Variable="KEY_FILE" Value="[INSTALLDIR]\[LICENCE_KEY]"/>
   <Trigger EvaluateOn="End" Type="DebugExpression" Value="key [LICENCE_KEY], token [TOKEN]"/>
   <Trigger EvaluateOn="End" Type="DebugExpression" Value="tail [LICENCE_KEY:1] head [LICENCE_KEY:0:6]"/>
  </Welcome>
  <CopyProgress/>
  <PostInstall/>
  <Finish Special="Finish"/>
 </Dialogs>
 <UninstallDialogs><CopyProgress/><Finish Special="Finish"/></UninstallDialogs>
</ZelanGroupInstallation>)";

// The answers to the welcome page's questions, one per line.
const char* const answers = "C:\\Custom Place\\Demo\nAcme & <Co>\nno\nyes\nsecret-key-42\n";

struct Session {
    int exitCode = -100;
    std::string out;
};

class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string files = root.file("files");
        ASSERT_EQ(0, platform::makeFolder(files.c_str()));
        ASSERT_EQ(0, platform::makeFolder((files + "/docs").c_str()));
        payloadtest::writeText(files + "/readme.txt", "read me\n");
        payloadtest::writeText(files + "/docs/guide.txt", "guide\n");
        payloadtest::writeText(files + "/extras.txt", "extras\n");
        payloadtest::writeText(root.file("install.xml"), description);
        ASSERT_EQ(0, payloadtest::run(payloadtest::packTool() + " -in='" + files + "' -xml='" +
                                      root.file("install.xml") + "' -exe='" + programrun::program + "' -out='" +
                                      setup() + "'")
                         .status);
    }

    // The packed product lies in the test's folder, which is also the
    // temporary folder of its runs.
    std::string setup() const { return root.file("setup"); }

    // Runs the product on the machine under systemRoot with input as its
    // standard input.
    Session start(const std::string& systemRoot, const std::vector<std::string>& options, const std::string& input) {
        std::string inputFile = root.file("input.txt");
        payloadtest::writeText(inputFile, input);
        std::string outputFile = root.file("output.txt");
        int in = open(inputFile.c_str(), O_RDONLY | O_CLOEXEC);
        int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<std::string> command = {setup()};
        command.insert(command.end(), options.begin(), options.end());
        pid_t child = programrun::spawn(
            command, {{"ZELAN_SYSTEM_ROOT", systemRoot}, {"TMPDIR", root.path()}, {"ZELAN_INSTALLER_DEBUG", ""}}, in,
            out, out);
        close(in);
        close(out);
        Session run;
        int status = 0;
        EXPECT_TRUE(programrun::waitFor(child, 60, &status));
        if (WIFEXITED(status))
            run.exitCode = static_cast<signed char>(WEXITSTATUS(status));
        platform::readWholeFile(outputFile.c_str(), &run.out);
        return run;
    }

    std::string registryValue(const std::string& systemRoot, const std::string& name) {
        return payloadtest::run("ZELAN_SYSTEM_ROOT='" + systemRoot + "' '" + payloadtest::binaryDir() +
                                "/tools/zelanctl' reg get 'HKLM\\Software\\Zelan\\ConfigDemo' " + name)
            .text;
    }

    TempRoot root;
};

std::string content(const std::string& path) {
    std::string text;
    return platform::readWholeFile(path.c_str(), &text) == 0 ? text : "<missing>";
}

}  // namespace

TEST_F(ConfigFile, TheAnswersOfAConsoleInstallationMakeTheSameInstallationElsewhere) {
    const std::string first = root.file("first");
    const std::string second = root.file("second");
    const std::string config = root.file("config.xml");
    const std::string folder = "/drive_c/Custom Place/Demo";

    Session asked = start(first, {"-gui=0", "-debug=2"}, answers);
    ASSERT_EQ(0, asked.exitCode) << asked.out;
    EXPECT_NE(std::string::npos, asked.out.find("Successfully created configuration file:\n\t\"" + config + "\"\n"))
        << asked.out;
    EXPECT_NE(std::string::npos, asked.out.find(" -configFile=\"" + config + "\" {-ignoreErrors=1}")) << asked.out;
    struct stat st;
    ASSERT_EQ(0, stat(config.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    std::string written = content(config);
    for (const char* expected :
         {"Name=\"INSTALLDIR\" DataType=\"value\">C:\\Custom Place\\Demo<", "Name=\"COMPANY\" DataType=\"value\">Acme &amp; &lt;Co&gt;<",
          "Name=\"DOCS\" DataType=\"value\">0<", "Name=\"EXTRAS\" DataType=\"value\">1<"})
        EXPECT_NE(std::string::npos, written.find(expected)) << expected << "\n" << written;
    EXPECT_EQ(std::string::npos, written.find("LICENCE_KEY")) << written;

    // The answers reached the installation.
    EXPECT_EQ("<missing>", content(first + folder + "/docs/guide.txt"));
    EXPECT_EQ("extras\n", content(first + folder + "/extras.txt"));
    EXPECT_NE(std::string::npos, registryValue(first, "Company").find("Acme & <Co>"));
    EXPECT_NE(std::string::npos, registryValue(first, "Done").find("yes"));

    // The same product on another machine, from the file, asks nothing.
    const std::string answersFile = root.file("answers.xml");
    ASSERT_EQ(0, platform::renamePath(config.c_str(), answersFile.c_str()));
    Session unattended = start(second, {"-gui=0", "-configFile=" + answersFile}, "");
    ASSERT_EQ(0, unattended.exitCode) << unattended.out;
    EXPECT_EQ("Automatic installation was successful!\n", withoutProgressLines(unattended.out));
    EXPECT_EQ("<missing>", content(config)) << "a run from a configuration file writes none";

    // Files, registry and action log alike: the two machines hold the same,
    // but for the licence key, which the file does not give.
    payloadtest::Output differences =
        payloadtest::run("diff -r -x licence.ini -x notes '" + first + "' '" + second + "'");
    EXPECT_EQ(0, differences.status) << differences.text;
    std::string log = content(second + folder + "/install.log");
    EXPECT_NE(std::string::npos, log.find("VAR\tCOMPANY\tAcme & <Co>\r\n")) << log;
    EXPECT_NE(std::string::npos, log.find("REGVAL\tHKEY_LOCAL_MACHINE\tSoftware\\Zelan\\ConfigDemo\tDone\r\n")) << log;

    // The licence key is kept nowhere but where the product puts it (its
    // ini file), nor a value or a part made from it (by an expression, a
    // trigger, a file check): not in the files of either machine, the
    // answers, the action log's record of the ini value or the debug logs.
    for (const char* made : {"DSN", "TOKEN", "COPIED", "KEY_FILE"})
        EXPECT_EQ(std::string::npos, written.find(made)) << made << "\n" << written;
    EXPECT_EQ("[Main]\nKey=secret-key-42\n", content(first + folder + "/licence.ini"));
    const std::string firstLog = content(first + folder + "/install.log");
    EXPECT_NE(std::string::npos,
              firstLog.find("INI\tCREATEFILE\tC:\\Custom Place\\Demo\\licence.ini\tMain\tKey\t********\r\n"))
        << firstLog;
    for (const char* part : {"secret-key-42", "ecret-key-42", "head secret"}) {
        payloadtest::Output found = payloadtest::run("grep -rl '" + std::string(part) + "' '" + root.path() +
                                                     "' --exclude=input.txt --exclude=setup --exclude=licence.ini");
        EXPECT_EQ("", found.text) << part;
    }
}

// A configuration file given by hand may hold the licence key and make
// values of it with its triggers: none of them is kept in any file either.
TEST_F(ConfigFile, ValuesMadeFromAPasswordByTheConfigurationFileAreKeptNowhere) {
    const std::string machine = root.file("machine");
    const std::string given = root.file("given.xml");
    payloadtest::writeText(given, R"(<DefValues>
 <Value Name="LICENCE_KEY" DataType="value">conf-secret-77</Value>
 <Trigger Variable="FROM_CONF" Value="c:[LICENCE_KEY]"/>
</DefValues>
)");
    Session run = start(machine, {"-gui=0", "-debug=2", "-configFile=" + given}, "");
    ASSERT_EQ(0, run.exitCode) << run.out;
    std::string log = content(machine + "/drive_c/Program Files/Config Demo/install.log");
    EXPECT_NE(std::string::npos, log.find("VAR\tCOMPANY\tNobody\r\n")) << log;
    EXPECT_EQ(std::string::npos, log.find("FROM_CONF")) << log;
    payloadtest::Output found = payloadtest::run("grep -rl 'conf-secret-77' '" + root.path() +
                                                 "' --exclude=given.xml --exclude=input.txt --exclude=setup "
                                                 "--exclude=licence.ini");
    EXPECT_EQ("", found.text);
}

// An unattended run writes config.xml as well. One that is there already is
// kept under a free .bak name and the user is told, even in the quiet run;
// the file given with -configFile is never written.
TEST_F(ConfigFile, AnExistingConfigurationFileIsKeptAndTheGivenOneNeverWritten) {
    const std::string machine = root.file("machine");
    const std::string config = root.file("config.xml");
    ASSERT_EQ(0, start(machine, {"-gui=0"}, answers).exitCode);
    const std::string answered = content(config);
    ASSERT_NE(std::string::npos, answered.find("Acme &amp; &lt;Co&gt;")) << answered;

    // Given as the answers, it is read and left alone.
    Session given = start(machine, {"-auto", "-configFile=" + config}, "");
    EXPECT_EQ(0, given.exitCode) << given.out;
    EXPECT_EQ("Automatic installation was successful!\n", withoutProgressLines(given.out));
    EXPECT_EQ(answered, content(config));
    EXPECT_EQ("<missing>", content(config + ".bak"));

    auto keptNote = [&](const std::string& as) {
        return "The configuration file \"" + config + "\" that was there is kept as \"" + as + "\"\n";
    };
    // -auto writes the defaults: the answers move aside, and the quiet run
    // says so.
    Session unattended = start(machine, {"-auto"}, "");
    EXPECT_EQ(0, unattended.exitCode) << unattended.out;
    EXPECT_EQ(keptNote(config + ".bak") + "Automatic installation was successful!\n", withoutProgressLines(unattended.out));
    EXPECT_EQ(answered, content(config + ".bak"));
    EXPECT_NE(std::string::npos, content(config).find("Nobody")) << content(config);

    // The same answers again: nothing to keep.
    const std::string defaults = content(config);
    Session again = start(machine, {"-auto"}, "");
    EXPECT_EQ("Automatic installation was successful!\n", withoutProgressLines(again.out));
    EXPECT_EQ(defaults, content(config));
    EXPECT_EQ("<missing>", content(config + ".bak.1"));

    // Edited by hand, it is kept beside the first one, which stays.
    payloadtest::writeText(config, defaults + "<!-- mine -->\n");
    Session edited = start(machine, {"-auto"}, "");
    EXPECT_EQ(keptNote(config + ".bak.1") + "Automatic installation was successful!\n", withoutProgressLines(edited.out));
    EXPECT_EQ(defaults + "<!-- mine -->\n", content(config + ".bak.1"));
    EXPECT_EQ(answered, content(config + ".bak"));
    EXPECT_EQ(defaults, content(config));
}

// A configuration file that cannot be used ends the run before anything is
// installed: the answer source says why in its own words, once, and the
// error the run ends with names the reason (not in a message that waits
// for Enter), with no pointer to a debug log that says nothing more; quiet
// or not, with a person at the console or with its input ended.
TEST_F(ConfigFile, AConfigurationFileThatCannotBeUsedIsNamedWithItsReason) {
    const std::string malformed = root.file("malformed.xml");
    payloadtest::writeText(malformed, "<DefValues><Value Name=\"X\">");
    const std::string other = root.file("other.xml");
    payloadtest::writeText(other, "<Answers><Value Name=\"INSTALLDIR\">C:\\Elsewhere</Value></Answers>\n");
    const std::string pipe = root.file("pipe.xml");
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    // What the answer source says: its lines, the parser's account after
    // "Error parsing <path>: " where it has one (empty: any).
    const auto missingFile = [](const std::string& path) {
        return "The file \"" + path + "\" does not exist! Please specify existing file!";
    };
    const auto notConfig = [](const std::string& path) {
        return "The file \"" + path + "\" is not a propper XML installation config file. The installation can not "
                                       "continue!";
    };
    const struct {
        std::string path;
        std::string reason;
        std::vector<std::string> answerSource;
        std::string parseError;
    } cases[] = {
        {root.file("missing.xml"), "it does not exist.", {missingFile(root.file("missing.xml"))}, ""},
        {root.file("files"), "it is a folder.", {notConfig(root.file("files"))}, "Is a directory"},
        {pipe, "it is not a regular file (a pipe, socket or device).", {notConfig(pipe)}, "Not a regular file"},
        {malformed, "Root tag (<DefValues>) never closed", {notConfig(malformed)}, "Root tag (<DefValues>) never closed"},
        {other, "it holds no <DefValues>.", {notConfig(other)}, ""},
    };
    const struct {
        std::vector<std::string> options;
        std::string input;
    } modes[] = {{{}, ""}, {{"-quiet=0"}, ""}, {{"-quiet=0"}, "\n\n"}};
    for (const auto& c : cases)
        for (const auto& mode : modes) {
            SCOPED_TRACE(c.path + " " + testing::PrintToString(mode.options) + " input " +
                         testing::PrintToString(mode.input));
            std::vector<std::string> options = {"-configFile=" + c.path};
            options.insert(options.end(), mode.options.begin(), mode.options.end());
            Session run = start(root.file("machine"), options, mode.input);
            EXPECT_EQ(-1, run.exitCode) << run.out;
            // The answer source's lines, then the run's error, each once.
            std::string expected;
            if (!c.parseError.empty()) {
                const std::string lead = "Error parsing " + c.path + ": ";
                const size_t line = run.out.find('\n');
                ASSERT_EQ(0u, run.out.rfind(lead, 0)) << run.out;
                EXPECT_NE(std::string::npos, run.out.substr(0, line).find(c.parseError)) << run.out;
                expected = run.out.substr(0, line + 1);
            }
            for (const std::string& line : c.answerSource)
                expected += line + "\n";
            expected += "[Zelan Group Installer Error]\nThe configuration file \"" + c.path + "\" cannot be used: " +
                        c.reason + "\n";
            EXPECT_EQ(expected, run.out);
            EXPECT_EQ(std::string::npos, run.out.find("Installation UI run failed.")) << run.out;
            EXPECT_EQ(std::string::npos, run.out.find("-debug")) << run.out;
            const std::string product = root.file("machine") + "/drive_c/Program Files/Config Demo";
            EXPECT_FALSE(platform::fileInfo(product.c_str()).exists);
        }
}

// A console installation that fails (here its folder cannot be made) writes
// no config.xml, and says so: its answers are none to repeat elsewhere.
TEST_F(ConfigFile, AFailedInstallationWritesNoConfigurationFile) {
    const std::string machine = root.file("machine");
    ASSERT_EQ(0, payloadtest::run("mkdir -p '" + machine + "/drive_c'").status);
    payloadtest::writeText(machine + "/drive_c/Blocked", "a file where the folder would go\n");
    Session run = start(machine, {"-gui=0"}, "C:\\Blocked\\Demo\nAcme\nno\nno\nsecret-key-42\n");
    EXPECT_NE(0, run.exitCode) << run.out;
    EXPECT_EQ("<missing>", content(root.file("config.xml")));
    EXPECT_NE(std::string::npos, run.out.find("The installation failed: no configuration file was written."))
        << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("-configFile=")) << run.out;
}
