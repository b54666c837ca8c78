// What a packed product's installation and uninstall print on the console,
// run as a user runs them: a password, or what is made of one, never shows;
// a failure says why on the line the user sees, not only in the debug log;
// and a name with control characters in it is shown escaped, so that it can
// neither steer the terminal nor forge a line.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/installer/machine.h"

namespace {

const char* const product = "Zelan Texts";
const char* const secret = "Zsecret42";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The bytes of text that a terminal would obey: control characters but the
// line end.
std::string controlsIn(const std::string& text) {
    std::string found;
    for (char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f)
            found += "\\x" + std::to_string(static_cast<unsigned char>(c));
    return found;
}

// The product of machine.h: steps go into its installation, fields onto its
// welcome page, values into its defaults and extra after its installation.
std::string description(const std::string& steps, const std::string& extra, const std::string& fields = "",
                        const std::string& values = "") {
    std::string xml = machine::product(product, 1, "Texts", steps, R"(<FN Dest="[INSTALLDIR]">readme.txt</FN>)", extra);
    const std::string welcome = "Install Zelan Texts?</Text>";
    const std::string defaults = R"(<Value Name="INSTALL_ERROR" DataType="value">0</Value>)";
    xml.replace(xml.find(welcome), welcome.size(), welcome + fields);
    xml.replace(xml.find(defaults), defaults.size(), defaults + values);
    return xml;
}

class ConsoleTexts : public machine::Machine {
protected:
    void SetUp() override {
        machine::Machine::SetUp();
        keep("fresh");
    }

    // The product with that description, packed; each call packs anew.
    std::string pack(const std::string& xml) {
        std::string files = root.file("files" + std::to_string(++packed));
        EXPECT_EQ(0, platform::makeFolder(files.c_str()));
        payloadtest::writeText(files + "/readme.txt", "read me\n");
        return machine::Machine::pack(files, xml);
    }

    programrun::Outcome run(const std::string& setup, std::vector<std::string> options, const std::string* input) {
        options.insert(options.begin(), setup);
        return programrun::run(options, environment(), input);
    }

    int packed = 0;
};

// A password given on the command line, or typed into a password field, and
// whatever a trigger makes of it, shows as "********" in every text that
// reaches the console: an action's Log text (a part of the password too), a
// registry action's Log text and the line of an action that fails. An
// unattended run that prints its work and a console run alike.
TEST_F(ConsoleTexts, APasswordNeverReachesTheConsole) {
    const std::string password = "Wordfish77";
    const std::string passwordField = R"(<Field Type="Password" Label="Password" x="1" y="2">PASS</Field>)";
    const std::string passwordValues = R"(
  <Value Name="PASS" DataType="value"></Value>
  <Value Name="COPY" DataType="value"></Value>)";
    // The trigger copies the typed password into another variable when the
    // welcome page is left.
    const std::string copyTrigger = R"(<Trigger EvaluateOn="End" Type="VarChange" Variable="COPY" Value="[PASS]"/>)";
    struct Case {
        const char* what;
        std::string steps;
        std::string extra;
        std::vector<std::string> options;
        bool console;  // a console run, answering on standard input
        std::string shown;
        std::string hidden;  // besides the whole secret
    } cases[] = {
        {"an action's Log text, unattended", "",
         R"(<AdditionalInstall><RunProgram Arguments="--key=[KEY]" Log="registering [KEY]" Wait="1">/bin/true</RunProgram></AdditionalInstall>)",
         {"-auto", "-quiet=0", std::string("-VARIABLE_KEY=") + secret}, false, "registering ********", ""},
        {"an action's Log text, on the console", "",
         R"(<AdditionalInstall><RunProgram Arguments="--key=[KEY]" Log="registering [KEY]" Wait="1">/bin/true</RunProgram></AdditionalInstall>)",
         {"-gui=0", std::string("-VARIABLE_KEY=") + secret}, true, "registering ********", ""},
        {"a part of the password", "",
         R"(<AdditionalInstall><RunProgram Log="key begins [KEY:0:4], ends [KEY:5]" Wait="1">/bin/true</RunProgram></AdditionalInstall>)",
         {"-auto", "-quiet=0", std::string("-VARIABLE_KEY=") + secret}, false, "key begins ********, ends ********",
         "Zsec"},
        {"the line of an action that fails", "",
         R"(<AdditionalInstall><CopyFile Dest="\etc\[KEY].conf">[INSTALLDIR]\readme.txt</CopyFile></AdditionalInstall>)",
         {"-auto", "-quiet=0", std::string("-VARIABLE_KEY=") + secret}, false,
         "ERROR: CopyFile refused for \"\\etc\\********.conf\": it lies outside the machine's drives", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        back("fresh");
        std::string setup = pack(description(c.steps, c.extra));
        std::string answers(20, '\n');
        programrun::Outcome o = run(setup, c.options, c.console ? &answers : nullptr);
        EXPECT_TRUE(contains(o.out, c.shown)) << o.out << o.err;
        EXPECT_FALSE(contains(o.out + o.err, secret)) << o.out << o.err;
        if (!c.hidden.empty()) {
            EXPECT_FALSE(contains(o.out + o.err, c.hidden)) << o.out << o.err;
        }
    }

    // Typed into a password field on the console, copied by a trigger, and
    // shown by a registry action's Log text.
    back("fresh");
    std::string setup = pack(
        description("", R"(<AdditionalInstall><Registry>
  <AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\Texts" Value="Key" Expand="1" Log="stored [COPY] of [PASS:0:3]">[COPY]</AddValue>
 </Registry></AdditionalInstall>)",
                    passwordField + copyTrigger, passwordValues));
    std::string answers = password + "\n" + std::string(20, '\n');
    programrun::Outcome o = run(setup, {"-gui=0"}, &answers);
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, "stored ******** of ********")) << o.out;
    EXPECT_FALSE(contains(o.out + o.err, password)) << o.out << o.err;
    EXPECT_FALSE(contains(o.out + o.err, "Wor")) << o.out << o.err;
}

// Each failure that the debug log alone explained says why on the lines the
// user sees: the run's error, the list of the run's errors, the line of the
// file. The debug log is off, as it is by default.
TEST_F(ConsoleTexts, AFailureSaysWhyWhereTheUserLooks) {
    const std::string installed = "drive_c/Program Files/Zelan Texts/";
    const std::string registry = root.root() + "/registry";
    const std::string notAFolder = "a symbolic link or a file where the registry keeps a folder";
    const auto blockKey = [&] {
        namespace reg = platform::reg;
        reg::Key key;
        ASSERT_EQ(0, reg::createKey(reg::rootKey(reg::Hive::LocalMachine), "Software\\Zelan", reg::View::Native, &key));
        payloadtest::writeText(registry + "/HKEY_LOCAL_MACHINE/software/zelan/blocked", "blocked\n");
    };
    struct Case {
        const char* what;
        std::string extra;  // of the description
        std::function<void()> before;
        std::vector<std::string> options;
        bool uninstall;  // the registered uninstall's second stage, once installed
        int exitCode;
        std::vector<std::string> said;  // lines, or the start of lines, in this order
    } cases[] = {
        {"an action tag refused",
         R"(<AdditionalInstall><CopyFile Dest="\etc\zelan-texts.conf">[INSTALLDIR]\readme.txt</CopyFile></AdditionalInstall>)",
         [] {}, {"-auto", "-quiet=0"}, false, 1,
         {"ERROR: CopyFile refused for \"\\etc\\zelan-texts.conf\": it lies outside the machine's drives",
          "Error during: Running additional installations"}},
        {"a file that cannot be written", "",
         [&] { ASSERT_EQ(0, payloadtest::run("mkdir -p '" + at(installed + "readme.txt/inside") + "'").status); },
         {"-auto", "-quiet=0"}, false, 1,
         {"FAILED to Overwrite C:\\Program Files\\Zelan Texts\\readme.txt: Is a directory"}},
        {"the uninstall entry that the registry does not take", "",
         [&] {
             ASSERT_EQ(0, platform::makeFolder(
                              (registry + "/HKEY_LOCAL_MACHINE/software/microsoft/windows/currentversion/uninstall/"
                                          "zelan texts")
                                  .c_str()));
         },
         {"-auto", "-quiet=0"}, false, 1,
         {"ERROR: Could not create the uninstall entry of Zelan Texts: " + registry +
          "/HKEY_LOCAL_MACHINE/software/microsoft/windows/currentversion/uninstall/zelan texts: the key has lost its "
          ".values folder"}},
        // A file stands where the registry keeps the folder of a key: the
        // value's new key and the key are refused, the quiet run's list and
        // the one that prints its work say why.
        {"a registry value whose key the registry does not take",
         R"(<AdditionalInstall><Registry><AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\Blocked\Deeper" Value="List" Type="REG_MULTI_SZ">a</AddValue></Registry></AdditionalInstall>)",
         blockKey, {"-auto"}, false, 1,
         {"Installation errors summary:",
          "ERROR: Registry action returned error result: AddValue (Place: HKEY_LOCAL_MACHINE|Path: "
          "Software\\Zelan\\Blocked\\Deeper|Value: List): " + registry + "/HKEY_LOCAL_MACHINE/software/zelan/blocked: " + notAFolder + "\n",
          "Error during: Running additional installations"}},
        {"a registry key the registry does not take",
         R"(<AdditionalInstall><Registry><AddKey Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\Blocked"/></Registry></AdditionalInstall>)",
         blockKey, {"-auto", "-quiet=0"}, false, 1,
         {"Encountered errors during installation:",
          "ERROR: Registry action returned error result: AddKey (Place: HKEY_LOCAL_MACHINE|Path: "
          "Software\\Zelan\\Blocked|Value: (null)): " + registry + "/HKEY_LOCAL_MACHINE/software/zelan/blocked: " + notAFolder + "\n",
          "Installation errors summary:",
          "ERROR: Registry action returned error result: AddKey (Place: HKEY_LOCAL_MACHINE|Path: "
          "Software\\Zelan\\Blocked|Value: (null)): " + registry + "/HKEY_LOCAL_MACHINE/software/zelan/blocked: " + notAFolder + "\n"}},
        {"an empty -configFile", "", [] {}, {"-configFile="}, false, -1,
         {"The option -configFile names no configuration file: nothing was installed."}},
        {"a damaged registry journal met first", "",
         [&] { payloadtest::writeText(registry + "/.journal", "not a journal\n"); }, {"-auto"}, false, -1,
         {"The machine's system environment cannot be read from its registry: " + registry +
              "/.journal: the journal of an unfinished import was damaged",
          "the journal is kept in " + registry + "/.journal.damaged"}},
        {"an uninstall whose description does not parse", "",
         [&] { payloadtest::writeText(at(installed + "install.xml"), "<ZelanGroupInstallation><Desc>"); },
         {"-gui=0", "-auto"}, true, -2,
         {"The uninstall description C:\\Program Files\\Zelan Texts\\install.xml does not parse (",
          "): nothing was uninstalled."}},
        {"an uninstall whose action log names no description", "",
         [&] { payloadtest::writeText(at(installed + "install.log"), ""); }, {"-gui=0", "-auto"}, true, -2,
         {"The action log names no uninstall description on its first line: nothing was uninstalled."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        back("fresh");
        std::string setup = pack(description("", c.extra));
        programrun::Outcome o;
        if (c.uninstall) {
            ASSERT_EQ(0, install(setup).exitCode);
            c.before();
            o = secondStage(setup, at(installed + "install.log"), product, {}, c.options);
        } else {
            c.before();
            o = run(setup, c.options, nullptr);
        }
        EXPECT_EQ(c.exitCode, o.exitCode) << o.out << o.err;
        const std::string all = o.out + o.err;
        size_t at = 0;
        for (const std::string& line : c.said) {
            size_t found = all.find(line, at);
            EXPECT_NE(std::string::npos, found) << line << "\n" << all;
            at = found == std::string::npos ? at : found + line.size();
        }
        EXPECT_FALSE(contains(all, "To learn why")) << all;
    }
}

// A name with control characters in it, here the folder the user chose to
// install to, is printed by the uninstall escaped as the lines of its files
// are: the lines of its folders, its shortcut and its firewall exception. A
// terminal sequence in it can hide no line and forge none.
TEST_F(ConsoleTexts, TheUninstallShowsControlCharactersEscaped) {
    std::string setup = pack(description(R"(
  <Shortcuts><Add Type="File" Dest="[INSTALLDIR]\Menu" Target="[INSTALLDIR]\readme.txt">Read me</Add></Shortcuts>
  <Firewall><Application Target="[INSTALLDIR]\readme.txt">Zelan Texts</Application></Firewall>)",
                                         ""));
    keep("packed");
    struct Case {
        const char* what;
        std::string name;
        std::string shown;
    } cases[] = {
        {"a sequence that hides what follows", "Texts\x1b[8m", "Texts\\x1b[8m"},
        {"a sequence that climbs a line and clears it", "Texts\x1b[1A\x1b[2K", "Texts\\x1b[1A\\x1b[2K"},
        {"a bell and a backspace", "Te\ax\bts", "Te\\x07x\\x08ts"},
        {"a delete", "Texts\x7f", "Texts\\x7f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        back("packed");
        const std::string home = "C:\\Program Files\\" + c.name;
        programrun::Outcome installedRun = install(setup, {"-VARIABLE_INSTALLDIR=" + home});
        ASSERT_EQ(0, installedRun.exitCode) << installedRun.out << installedRun.err;
        programrun::Outcome o = secondStage(setup, at("drive_c/Program Files/" + c.name + "/install.log"), product);
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        const std::string shown = "C:\\Program Files\\" + c.shown;
        for (const std::string& line :
             {"Remove " + shown + "\n", "Remove  shortcut " + shown + "\\Menu\\Read me\n",
              "Removed application from firewall: " + shown + "\\readme.txt\n"})
            EXPECT_TRUE(contains(o.out, line)) << line << "\n" << o.out;
        EXPECT_EQ("", controlsIn(o.out + o.err)) << o.out << o.err;
        EXPECT_FALSE(platform::fileInfo(at("drive_c/Program Files/" + c.name).c_str(), true).exists);
    }
}


// What the debug log holds of a run: its lines without their prefixes; none
// when the run wrote none.
std::vector<std::string> debugLogOf(const std::string& folder) {
    std::vector<std::string> names;
    platform::listFolder(folder.c_str(), &names);
    for (const std::string& name : names)
        if (name.compare(0, 15, "installer_debug") == 0)
            return programrun::debugLogLines(folder + "/" + name);
    return {};
}

std::string lowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A password given on the command line, typed on the console or read from
// a configuration file reaches the debug log of -debug=1, which every
// failure asks the user to send, only as "********": in the lines of the
// actions made from it (a file or folder to remove, a copy, a document, an
// address, a file to create, and a path the action puts in lower case) and
// in the text of an error thrown with it. The console shows none of it
// either.
TEST_F(ConsoleTexts, APasswordNeverReachesTheDebugLog) {
    const std::string actions = R"(<AdditionalInstall>
  <RemoveFile>C:\keys\gone-[KEY].old</RemoveFile>
  <RemoveFile>C:\keys\gone[KEY]</RemoveFile>
  <RemoveFile Details="Lowercase">C:\keys\low-[KEY]</RemoveFile>
  <RemoveDir>C:\keys\dir-[KEY]</RemoveDir>
  <CopyFile Dest="[INSTALLDIR]\copy-[KEY].txt">[INSTALLDIR]\readme.txt</CopyFile>
  <OpenDocument>C:\keys\doc-[KEY].txt</OpenDocument>
  <OpenURL>http://localhost:1/?key=[KEY]</OpenURL>
 </AdditionalInstall>
 <PostInstall><CreateFile Dest="[INSTALLDIR]\made-[KEY]">readme.txt</CreateFile></PostInstall>)";
    const std::string field = R"(<Field Type="Password" Label="Key" x="1" y="2">KEY</Field>)";
    const std::string value = R"(<Value Name="KEY" DataType="value"></Value>)";
    const std::string answers = std::string(secret) + "\n" + std::string(20, '\n');
    const std::string config = root.file("answers.xml");
    payloadtest::writeText(config, std::string("<DefValues><Value Name=\"KEY\" DataType=\"value\">") + secret +
                                       "</Value></DefValues>\n");
    struct Case {
        const char* what;
        std::vector<std::string> options;
        const std::string* input;
    } cases[] = {
        {"given on the command line", {"-auto", "-quiet=0", "-debug=1", std::string("-VARIABLE_KEY=") + secret}, nullptr},
        {"typed on the console", {"-gui=0", "-debug=1"}, &answers},
        {"read from a configuration file", {"-gui=0", "-debug=1", "-configFile=" + config}, nullptr},
    };
    std::string xml = description("", actions, field, value);
    const std::string page = R"(<RegisterApplication Condition="'[INSTALL_ERROR]' != '1'"/>)";
    xml.replace(xml.find(page), page.size(), page + "<PostInstall/>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        back("fresh");
        std::string setup = pack(xml);
        programrun::Outcome o = run(setup, c.options, c.input);
        std::vector<std::string> lines = debugLogOf(tmp());
        ASSERT_FALSE(lines.empty()) << o.out << o.err;
        const std::string log = machine::joined(lines);
        EXPECT_FALSE(contains(lowerCase(log), lowerCase(secret))) << log;
        EXPECT_FALSE(contains(lowerCase(o.out + o.err), lowerCase(secret))) << o.out << o.err;
        for (const std::string& line : {
                 std::string("WARNING: Tried to remove a file that doesn't exist \"C:\\keys\\gone-********.old\"."),
                 std::string("WARNING: Tried to remove a file that doesn't exist \"C:\\keys\\gone********\"."),
                 std::string("WARNING: Tried to remove a file that doesn't exist \"c:\\keys\\low-********\"."),
                 std::string("WARNING: Tried to remove a directory that doesn't exist \"C:\\keys\\dir-********\"."),
                 std::string("Additional copy : \"C:\\Program Files\\Zelan Texts\\copy-********.txt\""),
                 std::string("URL was opened: (0) \"http://localhost:1/?key=********\""),
                 std::string("ERROR: Destination directory does NOT exist (C:\\Program Files\\Zelan Texts\\made-********)!"),
             })
            EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
        EXPECT_TRUE(contains(log, "C:\\keys\\doc-********.txt\"")) << log;
    }
}

// A password of two letters is masked where it stands as the value, not in
// every word that holds its letters: the gaps would spell it. The console
// and the debug log show "installation" whole, and the value as "********".
TEST_F(ConsoleTexts, AShortPasswordIsMaskedOnlyWhereItStands) {
    std::string setup = pack(description("", R"(<AdditionalInstall>
  <RunProgram Log="key [KEY]" Wait="1">/bin/true</RunProgram>
  <RemoveFile>C:\keys\[KEY].old</RemoveFile>
 </AdditionalInstall>)"));
    programrun::Outcome o = run(setup, {"-auto", "-quiet=0", "-debug=1", "-VARIABLE_KEY=at"}, nullptr);
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    const std::string log = machine::joined(debugLogOf(tmp()));
    EXPECT_TRUE(contains(o.out, "key ********")) << o.out;
    EXPECT_TRUE(contains(o.out, "Automatic installation was successful!")) << o.out;
    EXPECT_TRUE(contains(log, "\"C:\\keys\\********.old\"")) << log;
    EXPECT_TRUE(contains(log, "Running Files for installation tag")) << log;
    // No mask inside a word.
    const std::regex gap("[A-Za-z]\\*{8}|\\*{8}[A-Za-z]");
    EXPECT_FALSE(std::regex_search(o.out + o.err, gap)) << o.out << o.err;
    EXPECT_FALSE(std::regex_search(log, gap)) << log;
}

// A password that is a common word ("the", "was") is masked where what was
// made from it stands, not in the program's own words that happen to be the
// same: those would show the password by the gap they leave.
TEST_F(ConsoleTexts, APasswordThatIsACommonWordLeavesTheProgramsOwnWordsWhole) {
    const std::string failing = R"(
  <ModifyFiles><File Path="C:\nowhere\tools.txt" Command="AddAfter">[INSTALLDIR]\readme.txt</File></ModifyFiles>)";
    const struct {
        const char* password;
        bool fails;
        const char* ownText;
    } cases[] = {{"the", true, "There were errors during the installation."},
                 {"was", false, "The installation was successful."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        back("fresh");
        std::string setup = pack(description(c.fails ? failing : "", R"(<AdditionalInstall>
  <RunProgram Log="key [KEY] here" Wait="1">/bin/true</RunProgram>
 </AdditionalInstall>)"));
        programrun::Outcome o =
            run(setup, {"-auto", "-quiet=0", std::string("-VARIABLE_KEY=") + c.password}, nullptr);
        EXPECT_EQ(c.fails ? 1 : 0, o.exitCode) << o.out << o.err;
        EXPECT_TRUE(contains(o.out + o.err, c.ownText)) << o.out << o.err;
        EXPECT_TRUE(contains(o.out, "key ******** here")) << o.out;
        EXPECT_FALSE(contains(o.out + o.err, "key " + std::string(c.password))) << o.out << o.err;
    }
}

// A failed run that is not undone prints the command that undoes it, made
// of the program's own words, its action log's path and the product's name.
// Where a password went into the log's path, the path shows "********" in
// its place; a password that is one of the command's own words or of the
// product's name leaves those whole. The debug log shows no password either.
// A path with "." or ".." parts is printed resolved (separators made one
// kind, repeated ones made one): the password stays masked in that form too,
// at every debug level.
TEST_F(ConsoleTexts, TheUndoCommandMasksWhatWasMadeFromAPasswordOnly) {
    const std::string failing = R"(
  <ModifyFiles><File Path="C:\nowhere\tools.txt" Command="AddAfter">[INSTALLDIR]\readme.txt</File></ModifyFiles>)";
    const std::string logPlace = "[INSTALLDIR]\\install.log</InstallLogFile>";
    const std::string maskedLog =
        "run the installer with -uninstall=\"C:\\Logs\\********\\install.log\" -uninstallApp=\"Zelan Texts\" -auto\n";
    const struct {
        const char* password;
        const char* log;  // InstallLogFile
        std::string printed;
    } cases[] = {
        {secret, "C:\\Logs\\[KEY]\\install.log",
         "run the installer with -uninstall=\"C:\\Logs\\********\\install.log\" -uninstallApp=\"Zelan Texts\" -auto\n"},
        {"Texts", "[INSTALLDIR]\\install.log",
         "run the installer with -uninstall=\"C:\\Program Files\\Zelan Texts\\install.log\" -uninstallApp=\"Zelan "
         "Texts\" -auto\n"},
        {"uninstall", "[INSTALLDIR]\\install.log",
         "run the installer with -uninstall=\"C:\\Program Files\\Zelan Texts\\install.log\" -uninstallApp=\"Zelan "
         "Texts\" -auto\n"},
        {"auto", "[INSTALLDIR]\\install.log",
         "run the installer with -uninstall=\"C:\\Program Files\\Zelan Texts\\install.log\" -uninstallApp=\"Zelan "
         "Texts\" -auto\n"},
        {secret, "C:\\Logs\\.\\[KEY]\\install.log", maskedLog},
        {secret, "C:\\Logs\\x\\..\\[KEY]\\install.log", maskedLog},
        {secret, "C:/Logs/./[KEY]/install.log", maskedLog},
        {secret, "C:\\Logs\\\\[KEY]\\\\.\\install.log", maskedLog},
        {secret, "c:\\LOGS\\[KEY]\\..\\[KEY]\\.\\install.log",
         "run the installer with -uninstall=\"c:\\LOGS\\********\\install.log\" -uninstallApp=\"Zelan Texts\" -auto\n"},
        {secret, "C:\\..\\Logs\\[KEY].d\\.\\install.log",
         "run the installer with -uninstall=\"C:\\Logs\\********.d\\install.log\" -uninstallApp=\"Zelan Texts\" "
         "-auto\n"},
        {secret, "C:/Logs/[KEY]/install.log",
         "run the installer with -uninstall=\"C:/Logs/********/install.log\" -uninstallApp=\"Zelan Texts\" -auto\n"},
    };
    for (const auto& c : cases) {
        std::string xml = description(failing, R"(<AdditionalInstall>
  <RunProgram Log="key [KEY] here" Wait="1">/bin/true</RunProgram>
 </AdditionalInstall>)");
        xml.replace(xml.find(logPlace), logPlace.size(), std::string(c.log) + "</InstallLogFile>");
        const std::string revert = R"(<RevertInstallation Condition="'[INSTALL_ERROR]' == '1'"/>)";
        xml.replace(xml.find(revert), revert.size(), "");
        const std::string setup = pack(xml);
        for (const char* debug : {"-debug=0", "-debug=1", "-debug=3"}) {
            SCOPED_TRACE(std::string(c.password) + " " + c.log + " " + debug);
            back("fresh");
            programrun::Outcome o = run(setup, {"-auto", debug, std::string("-VARIABLE_KEY=") + c.password}, nullptr);
            EXPECT_EQ(1, o.exitCode) << o.out << o.err;
            EXPECT_TRUE(contains(o.out + o.err, c.printed)) << o.out << o.err;
            EXPECT_FALSE(contains(o.out + o.err, std::string("key ") + c.password)) << o.out << o.err;
            const std::string log = machine::joined(debugLogOf(tmp()));
            if (c.password == secret) {
                EXPECT_FALSE(contains(o.out + o.err + log, secret)) << o.out << o.err << log;
            }
        }
    }
}

// A password that is a word of a message the program writes with values
// in it ("file" in "Tried to remove a file that doesn't exist") leaves
// that message's own words whole, in the debug log and on the console;
// the value made from it is masked where it stands.
TEST_F(ConsoleTexts, APasswordThatIsAWordOfAMessageLeavesItsOwnWordsWhole) {
    std::string setup = pack(description("", R"(<AdditionalInstall>
  <RunProgram Log="key [KEY] here" Wait="1">/bin/true</RunProgram>
  <RemoveFile>C:\keys\[KEY].old</RemoveFile>
  <RemoveFile>C:\keys\gone.old</RemoveFile>
 </AdditionalInstall>)"));
    for (const char* password : {"file", "remove", "exist"}) {
        SCOPED_TRACE(password);
        back("fresh");
        programrun::Outcome o =
            run(setup, {"-auto", "-quiet=0", "-debug=1", std::string("-VARIABLE_KEY=") + password}, nullptr);
        EXPECT_EQ(0, o.exitCode) << o.out << o.err;
        const std::string log = machine::joined(debugLogOf(tmp()));
        EXPECT_TRUE(contains(o.out, "key ******** here")) << o.out;
        for (const std::string& line :
             {std::string("WARNING: Tried to remove a file that doesn't exist \"C:\\keys\\********.old\"."),
              std::string("WARNING: Tried to remove a file that doesn't exist \"C:\\keys\\gone.old\".")})
            EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
        EXPECT_FALSE(contains(o.out + o.err + log, std::string("key ") + password)) << o.out << o.err << log;
    }
}

}  // namespace
