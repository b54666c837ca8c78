/*
 * Tests the action log by building one golden log and checking it from several sides.
 * setGoldenVariables and writeGoldenLog write it through ActionLog and the engine's variable
 * writer, and the test compares the bytes and parses them back with parseActionLogRecord and
 * readVariablesFromLog. Other tests rewrite the variable block, refuse texts that would forge or
 * cut a line, check the messages for damaged logs and the lookup of a product's registered log,
 * and check that links are never written through. Limit lowers the process's file-size limit so
 * that reservations, failed writes and held lines can be tested against a full file.
 */
#include "installer/system/actionlog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "installer/system/errors.h"
#include "installer/system/filehelpers.h"
#include "platform/files.h"
#include "tests/installer/engine/testengine.h"
#include "tests/support/temproot.h"

namespace {

// Test engine that exposes the exclusion list, so variables can be kept out of the log, and that
// answers the registered-log lookup from a field the test sets.
class LogEngine : public TestEngine {
public:
    using Installer::exclusionList;

    // The registered log of this product, as the Windows engine finds it.
    std::string registeredLog;

    // Copies registeredLog into buffer and returns 1 only when one is set and the application name
    // is exactly "Zelan Demo"; otherwise returns 0, which readInstalledAppVariables reports as
    // "Obtaining actionlog filename".
    int getApplicationActionLog(const char* application, char* buffer, int size) override {
        if (registeredLog.empty() || std::string(application) != "Zelan Demo")
            return 0;
        // snprintf writes at most size-1 characters and always terminates the buffer.
        snprintf(buffer, size_t(size), "%s", registeredLog.c_str());
        return 1;
    }
};

// The product's name and a page whose password field and a sub-page's
// password field edit variables that must not reach the log.
const char* const goldenDescription = R"(<ZelanGroupInstallation>
 <Desc><ProductDesc><Fullname>Zelan Demo</Fullname></ProductDesc></Desc>
 <Dialogs>
  <Welcome>
   <Field Type="EditBox" Label="Folder" x="10" y="10">INSTALLDIR</Field>
   <Field Type="Password" Label="Password" x="10" y="40">user_password</Field>
  </Welcome>
  <Install Special="HasSubDialogs">
   <TaskList><Account CurrentLabel="Account"/></TaskList>
   <SubDialogs><Account><Field Type="Password" Label="Key" x="1" y="1">ServiceKey</Field></Account></SubDialogs>
  </Install>
 </Dialogs>
</ZelanGroupInstallation>)";

// Gives "<missing>" when the file cannot be read, so a comparison fails visibly instead of
// matching empty content.
std::string slurp(const std::string& path) {
    std::string content;
    return platform::readWholeFile(path.c_str(), &content) == 0 ? content : "<missing>";
}

// A failed ASSERT here returns only from this helper, not from the calling test.
void put(const std::string& path, const std::string& content) {
    ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), content.data(), content.size()));
}

// Runs f and returns the message of an InstallerError it throws, or "<nothing thrown>"; any other
// exception passes through.
std::string thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const InstallerError& e) {
        return e.getMessage();
    }
    return "<nothing thrown>";
}

// Sets the variables of the golden log on an engine.
void setGoldenVariables(LogEngine& e) {
    e.setVariable("INSTALLDIR", "C:\\Program Files\\Zelan");
    e.setVariable("COMPONENTS", "");
    // The literal is split after the escapes because \x would otherwise also take the hex digit
    // 'd'. The spaces at both ends and the non-ASCII bytes must come back unchanged.
    e.setVariable("Title", "  Zelan \xc3\xa9" "dition  ");
    // The description must be loaded and its dialogs read before the password variables are set;
    // the golden log expects USER_PASSWORD and SERVICEKEY to be left out even though the fields
    // name them in other letter cases.
    ASSERT_TRUE(e.loadDescription(goldenDescription));
    ASSERT_EQ(0, e.readDialogs(0));
    e.setVariable("USER_PASSWORD", "hunter2");
    e.setVariable("SERVICEKEY", "s3cret");
    e.setVariable("LicenceKey", "ABCD-1234");
    // Exclusion kind 1 keeps LicenceKey out of the written block, and readLogVariableValue finds
    // no such variable later.
    e.exclusionList.Add(PNameValue("LICENCEKEY", 1));
    e.setVariable("ConfigOnly", "kept in the log");
    // Kind 2 with a lower-case name still lets ConfigOnly into the log: the golden block holds it
    // and the reader takes it back.
    e.exclusionList.Add(PNameValue("configonly", 2));
}

// The first two lines are bare paths, each written as a one-field record.
const char* const goldenHead =
    "C:\\Program Files\\Zelan\\uninstall.xml\r\n"
    "C:\\Program Files\\Zelan\\install.bak\r\n";
// 7 variables are set and 3 are excluded, so NUMVARS is 4; the lines follow the order in which the
// variables were set, and an empty value leaves a TAB right before CRLF.
const char* const goldenVariables =
    "NUMVARS\t4\r\n"
    "VAR\tINSTALLDIR\tC:\\Program Files\\Zelan\r\n"
    "VAR\tCOMPONENTS\t\r\n"
    "VAR\tTitle\t  Zelan \xc3\xa9" "dition  \r\n"
    "VAR\tConfigOnly\tkept in the log\r\n";
// Every record is its fields joined by single TABs and ended by CRLF; there are 18 of them.
const char* const goldenRecords =
    "FILE\tCREATE\tC:\\Program Files\\Zelan\\bin\\zelan.exe\r\n"
    "DIR\t2\tC:\\Program Files\\Zelan\\bin\\\r\n"
    "FILE\tOVER\tC:\\Program Files\\Zelan\\settings.ini\r\n"
    "ENV\tREPLACE\tPath\tC:\\Windows;C:\\Old\r\n"
    "ENV\tCREATE\tZELAN_HOME\r\n"
    "ENV\tADD\tPath\tC:\\Program Files\\Zelan\\bin\r\n"
    "ENV\tNONE\r\n"
    "INI\tREPLACE\tC:\\Windows\\zelan.ini\tPaths\tHome\tC:\\Old\r\n"
    "INI\tCREATE\tC:\\Windows\\zelan.ini\tPaths\tData\tC:\\Data\r\n"
    "INI\tNONE\r\n"
    "MODIFYFILE\tADDAFTER\tC:\\Program Files\\Zelan\\zelan.cfg\tC:\\Program Files\\Zelan\\zelan.mod\r\n"
    "DIR\t1\tC:\\Users\\Public\\Desktop\\Zelan\\\r\n"
    "SHORTCUT\tCREATE\tC:\\Users\\Public\\Desktop\\Zelan\\Zelan.lnk\r\n"
    "FIREWALL\tPORT\t8080\tTCP;UDP\tZelan server\r\n"
    "FIREWALL\tAPP\tC:\\Program Files\\Zelan\\bin\\zelan.exe\r\n"
    "REGKEY\t3\tHKEY_LOCAL_MACHINE\tSoftware\\Zelan\\Demo\r\n"
    "REGVAL\tHKEY_LOCAL_MACHINE\tSoftware\\Zelan\\Demo\tVersion\r\n"
    "REGVAL\tHKEY_CURRENT_USER\tSoftware\\Zelan\\Demo\r\n";

// The golden log, written as the installation writes it.
void writeGoldenLog(LogEngine& e, const std::string& path) {
    ActionLog log;
    ASSERT_EQ(0, log.create(path.c_str()));
    std::string error;
    // A single-field record is written as its text and CRLF only.
    ASSERT_EQ(0, log.writeRecord(&error, {"C:\\Program Files\\Zelan\\uninstall.xml"}));
    ASSERT_EQ(0, log.writeRecord(&error, {"C:\\Program Files\\Zelan\\install.bak"}));
    // The variable block goes after the two head lines and before any action record; on failure
    // error holds the message.
    ASSERT_EQ(0, e.writeVariablesToLog(&log, &error)) << error;
    using namespace actionlog;
    const char* exe = "C:\\Program Files\\Zelan\\bin\\zelan.exe";
    ASSERT_EQ(0, log.writeRecord(&error, {File, Create, exe}));
    ASSERT_EQ(0, log.writeRecord(&error, {Dir, "2", "C:\\Program Files\\Zelan\\bin\\"}));
    ASSERT_EQ(0, log.writeRecord(&error, {File, Over, "C:\\Program Files\\Zelan\\settings.ini"}));
    // The Windows layer's undo entries are runs of fields of their own.
    ASSERT_EQ(0, log.writeRecord(&error, {Env}, "REPLACE\tPath\tC:\\Windows;C:\\Old"));
    ASSERT_EQ(0, log.writeRecord(&error, {Env}, "CREATE\tZELAN_HOME"));
    ASSERT_EQ(0, log.writeRecord(&error, {Env}, "ADD\tPath\tC:\\Program Files\\Zelan\\bin"));
    ASSERT_EQ(0, log.writeRecord(&error, {Env}, "NONE"));
    ASSERT_EQ(0, log.writeRecord(&error, {Ini}, "REPLACE\tC:\\Windows\\zelan.ini\tPaths\tHome\tC:\\Old"));
    ASSERT_EQ(0, log.writeRecord(&error, {Ini}, "CREATE\tC:\\Windows\\zelan.ini\tPaths\tData\tC:\\Data"));
    ASSERT_EQ(0, log.writeRecord(&error, {Ini}, "NONE"));
    ASSERT_EQ(0, log.writeRecord(&error, {ModifyFile, AddAfter, "C:\\Program Files\\Zelan\\zelan.cfg",
                                          "C:\\Program Files\\Zelan\\zelan.mod"}));
    ASSERT_EQ(0, log.writeRecord(&error, {Dir, "1", "C:\\Users\\Public\\Desktop\\Zelan\\"}));
    ASSERT_EQ(0, log.writeRecord(&error, {Shortcut}, "CREATE\tC:\\Users\\Public\\Desktop\\Zelan\\Zelan.lnk"));
    ASSERT_EQ(0, log.writeRecord(&error, {Firewall, Port, "8080", "TCP;UDP", "Zelan server"}));
    ASSERT_EQ(0, log.writeRecord(&error, {Firewall, App, exe}));
    ASSERT_EQ(0, log.writeRecord(&error, {RegKey, "3", "HKEY_LOCAL_MACHINE", "Software\\Zelan\\Demo"}));
    ASSERT_EQ(0, log.writeRecord(&error, {RegVal, "HKEY_LOCAL_MACHINE", "Software\\Zelan\\Demo", "Version"}));
    ASSERT_EQ(0, log.writeRecord(&error, {RegVal, "HKEY_CURRENT_USER", "Software\\Zelan\\Demo"}));
    ASSERT_EQ(0, log.close());
}

}  // namespace

// Also checks that secrets never reach the file and that a reader restores the kept variables.
TEST(ActionLog, GoldenLogIsWrittenByteForByteAndReadsBackIntoTheSameRecords) {
    testsupport::TempRoot temp;
    std::string path = temp.file("install.log");
    LogEngine e;
    setGoldenVariables(e);
    writeGoldenLog(e, path);
    // The whole file must equal head, block and records byte for byte.
    EXPECT_EQ(std::string(goldenHead) + goldenVariables + goldenRecords, slurp(path));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // The log is created readable and writable by its owner only.
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // rest is the text after the keyword field, compared only where it is not null.
    struct Expected {
        const char* keyword;
        std::vector<std::string> fields;
        const char* rest;
    } expected[] = {
        {"FILE", {"CREATE", "C:\\Program Files\\Zelan\\bin\\zelan.exe"}, nullptr},
        {"DIR", {"2", "C:\\Program Files\\Zelan\\bin\\"}, nullptr},
        {"FILE", {"OVER", "C:\\Program Files\\Zelan\\settings.ini"}, nullptr},
        {"ENV", {"REPLACE", "Path", "C:\\Windows;C:\\Old"}, "REPLACE\tPath\tC:\\Windows;C:\\Old"},
        {"ENV", {"CREATE", "ZELAN_HOME"}, "CREATE\tZELAN_HOME"},
        {"ENV", {"ADD", "Path", "C:\\Program Files\\Zelan\\bin"}, nullptr},
        {"ENV", {"NONE"}, "NONE"},
        {"INI", {"REPLACE", "C:\\Windows\\zelan.ini", "Paths", "Home", "C:\\Old"}, nullptr},
        {"INI", {"CREATE", "C:\\Windows\\zelan.ini", "Paths", "Data", "C:\\Data"}, nullptr},
        {"INI", {"NONE"}, nullptr},
        {"MODIFYFILE",
         {"ADDAFTER", "C:\\Program Files\\Zelan\\zelan.cfg", "C:\\Program Files\\Zelan\\zelan.mod"},
         nullptr},
        {"DIR", {"1", "C:\\Users\\Public\\Desktop\\Zelan\\"}, nullptr},
        {"SHORTCUT", {"CREATE", "C:\\Users\\Public\\Desktop\\Zelan\\Zelan.lnk"},
         "CREATE\tC:\\Users\\Public\\Desktop\\Zelan\\Zelan.lnk"},
        {"FIREWALL", {"PORT", "8080", "TCP;UDP", "Zelan server"}, "PORT\t8080\tTCP;UDP\tZelan server"},
        {"FIREWALL", {"APP", "C:\\Program Files\\Zelan\\bin\\zelan.exe"}, nullptr},
        {"REGKEY", {"3", "HKEY_LOCAL_MACHINE", "Software\\Zelan\\Demo"}, nullptr},
        {"REGVAL", {"HKEY_LOCAL_MACHINE", "Software\\Zelan\\Demo", "Version"}, nullptr},
        {"REGVAL", {"HKEY_CURRENT_USER", "Software\\Zelan\\Demo"}, nullptr},
    };
    std::vector<std::string> lines;
    std::string records = goldenRecords;
    // Each line of goldenRecords ends in CRLF, so the loop cuts it into exactly its 18 lines
    // without the breaks.
    for (size_t at = 0; at < records.size();) {
        size_t end = records.find("\r\n", at);
        lines.push_back(records.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(sizeof expected / sizeof expected[0], lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        ActionLogRecord r;
        // The break is put back, as a line read from the file would hold it.
        ASSERT_TRUE(parseActionLogRecord((lines[i] + "\r\n").c_str(), &r));
        EXPECT_EQ(expected[i].keyword, r.keyword);
        EXPECT_EQ(expected[i].fields, r.fields);
        if (expected[i].rest) {
            EXPECT_EQ(expected[i].rest, r.rest);
        }
    }
    // Lines 1 and 2, the variable block and other texts are no records.
    ActionLogRecord r;
    // Plain paths, the NUMVARS and VAR lines, an empty text and a lower-case keyword all fail to
    // parse as records.
    for (const char* line : {"C:\\Program Files\\Zelan\\uninstall.xml", "NUMVARS\t4", "VAR\tA\tb", "", "file\tx"})
        EXPECT_FALSE(parseActionLogRecord(line, &r)) << line;
    // Only the keyword's characters are compared; runs of TABs separate.
    ASSERT_TRUE(parseActionLogRecord("FILEX\t\tCREATE\t\t\tC:\\a  \r\n", &r));
    EXPECT_EQ("FILE", r.keyword);
    EXPECT_EQ((std::vector<std::string>{"CREATE", "C:\\a"}), r.fields);

    // The variables come back; excluded ones keep what they had.
    LogEngine reader;
    // LicenceKey is not in the file, so the reader keeps the value it already had.
    reader.setVariable("LicenceKey", "default key");
    FILE* file = openFileUtf8(path.c_str(), "rb");
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(0, reader.readVariablesFromLog(file));
    std::fclose(file);
    EXPECT_EQ("C:\\Program Files\\Zelan", reader.value("INSTALLDIR"));
    EXPECT_EQ("", reader.value("COMPONENTS"));
    // Asking for TITLE finds the variable set as Title, so this lookup ignores case.
    EXPECT_EQ("  Zelan \xc3\xa9" "dition  ", reader.value("TITLE"));
    EXPECT_EQ("kept in the log", reader.value("ConfigOnly"));
    EXPECT_EQ("default key", reader.value("LicenceKey"));
    EXPECT_EQ("<undefined>", reader.value("USER_PASSWORD"));
    EXPECT_EQ("<undefined>", reader.value("SERVICEKEY"));
    // Neither password value appears anywhere in the file.
    EXPECT_EQ(std::string::npos, slurp(path).find("s3cret"));
    EXPECT_EQ(std::string::npos, slurp(path).find("hunter2"));

    char value[64];
    EXPECT_TRUE(reader.readLogVariableValue(path.c_str(), "INSTALLDIR", value, sizeof value));
    EXPECT_STREQ("C:\\Program Files\\Zelan", value);
    // A buffer of 8 takes 7 characters and the terminator: "C:\Prog".
    EXPECT_TRUE(reader.readLogVariableValue(path.c_str(), "INSTALLDIR", value, 8));
    EXPECT_STREQ("C:\\Prog", value);
    // In the file the name must match exactly: "installdir" is not found. Excluded names, missing
    // files and a null path all give false.
    EXPECT_FALSE(reader.readLogVariableValue(path.c_str(), "installdir", value, sizeof value));
    EXPECT_FALSE(reader.readLogVariableValue(path.c_str(), "LicenceKey", value, sizeof value));
    EXPECT_FALSE(reader.readLogVariableValue(temp.file("none.log").c_str(), "INSTALLDIR", value, sizeof value));
    EXPECT_FALSE(reader.readLogVariableValue(nullptr, "INSTALLDIR", value, sizeof value));
}

TEST(ActionLog, RewriteReplacesTheVariableBlockAndKeepsEveryRecord) {
    testsupport::TempRoot temp;
    std::string path = temp.file("install.log");
    LogEngine e;
    setGoldenVariables(e);
    writeGoldenLog(e, path);
    // Records that later actions append follow the ones before.
    ActionLog append;
    // Records written by a later opening go after all the earlier ones.
    ASSERT_EQ(0, append.openForAppend(path.c_str()));
    std::string error;
    ASSERT_EQ(0, append.writeRecord(&error, {actionlog::RegVal, "HKEY_USERS", "S-1\\Zelan", "Late"}));
    ASSERT_EQ(0, append.close());

    e.setVariable("INSTALLDIR", "D:\\Zelan");
    e.setVariable("NEWVAR", "new");
    // The block is built again from the engine's current variables: INSTALLDIR changes, NEWVAR is
    // added at the end, so NUMVARS becomes 5, and the excluded ones stay out. The head and every
    // record, the appended one too, are kept in place.
    e.rewriteActionLog(path.c_str());
    std::string expected = std::string(goldenHead) +
                           "NUMVARS\t5\r\n"
                           "VAR\tINSTALLDIR\tD:\\Zelan\r\n"
                           "VAR\tCOMPONENTS\t\r\n"
                           "VAR\tTitle\t  Zelan \xc3\xa9" "dition  \r\n"
                           "VAR\tConfigOnly\tkept in the log\r\n"
                           "VAR\tNEWVAR\tnew\r\n" +
                           goldenRecords + "REGVAL\tHKEY_USERS\tS-1\\Zelan\tLate\r\n";
    EXPECT_EQ(expected, slurp(path));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // The rewritten file keeps the owner-only mode.
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // A log whose variable lines are its last lines: the end of the file ends
    // the block.
    std::string bare = temp.file("bare.log");
    // Here no record follows the last VAR line.
    put(bare, "a.xml\r\nb.bak\r\nNUMVARS\t1\r\nVAR\tOLD\tx\r\n");
    LogEngine small;
    small.setVariable("ONLY", "1");
    small.rewriteActionLog(bare.c_str());
    EXPECT_EQ("a.xml\r\nb.bak\r\nNUMVARS\t1\r\nVAR\tONLY\t1\r\n", slurp(bare));

    std::vector<std::string> names;
    ASSERT_EQ(0, platform::listFolder(temp.path().c_str(), &names));
    // Only the two logs are left in the folder: the rewrite leaves no other file behind.
    EXPECT_EQ((std::vector<std::string>{"bare.log", "install.log"}), names);
}

TEST(ActionLog, TextsThatWouldForgeOrCutARecordAreRefused) {
    testsupport::TempRoot temp;
    std::string path = temp.file("install.log");
    LogEngine e;
    e.setVariable("A", "1");
    writeGoldenLog(e, path);
    // Copy of the log, so each refused rewrite can be checked to have left it unchanged.
    std::string before = slurp(path);

    struct Case {
        const char* value;
        const char* error;
    } cases[] = {
        {"C:\\x\r\nFILE\tCREATE\tC:\\Windows\\system32\\kernel32.dll", "holds a line break"},
        {"left\nright", "holds a line break"},
        {"one\ttwo", "holds a TAB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        LogEngine bad;
        bad.setVariable("A", "1");
        bad.setVariable("EVIL", c.value);
        testsupport::LogCapture console;
        std::string error;
        // The check comes before any line is written: -1 is returned and the capture stays empty.
        EXPECT_EQ(-1, bad.writeVariablesToLog(&console, &error));
        EXPECT_EQ("", console.all) << "nothing of the block is written";
        EXPECT_EQ(0u, error.find("ERROR: The variable EVIL cannot be kept in the action log. ")) << error;
        EXPECT_NE(std::string::npos, error.find(c.error));
        EXPECT_EQ(std::string::npos, error.find_first_of("\r\n")) << "the message itself is one line";
        // The message is also logged by the engine, and the rewrite throws the same message
        // without touching the file.
        EXPECT_TRUE(bad.log.has(error));
        std::string message = thrown([&] { bad.rewriteActionLog(path.c_str()); });
        EXPECT_EQ(error, message);
        EXPECT_EQ(before, slurp(path));
    }

    ActionLog log;
    ASSERT_EQ(0, log.create(temp.file("other.log").c_str()));
    std::string error;
    // A CRLF inside a field is refused, and so is a bare LF inside the text after the keyword.
    EXPECT_EQ(-1, log.writeRecord(&error, {actionlog::File, actionlog::Create, "C:\\a\r\nREGKEY\t1\tHKEY_USERS\tX"}));
    EXPECT_EQ(-1, log.writeRecord(&error, {actionlog::Env}, "CREATE\tX\nFILE\tCREATE\tC:\\b"));
    // Long lines are refused whole, never cut.
    std::string longPath = "C:\\" + std::string(actionlog::lineMax, 'p');
    EXPECT_EQ(-1, log.writeRecord(&error, {actionlog::File, actionlog::Create, longPath.c_str()}));
    EXPECT_EQ(0u, error.find("A line for the action log is too long")) << error;
    // "FILE\tCREATE\t" is 12 bytes, so this line is exactly lineMax bytes before CRLF and is still
    // taken.
    std::string fits = std::string(actionlog::lineMax - 12, 'p');
    EXPECT_EQ(0, log.writeRecord(&error, {actionlog::File, actionlog::Create, fits.c_str()}));
    ASSERT_EQ(0, log.close());
    EXPECT_EQ("FILE\tCREATE\t" + fits + "\r\n", slurp(temp.file("other.log")));

    // The longest name and value the table holds still make a line that
    // reads back whole.
    LogEngine big;
    // The line is 4 + 1023 + 1 + 1559 = 2587 bytes before CRLF, and the reader must take it back
    // whole.
    std::string name(1023, 'N');
    std::string value(1559, 'v');
    big.setVariable(name.c_str(), value.c_str());
    ActionLog bigLog;
    ASSERT_EQ(0, bigLog.create(temp.file("big.log").c_str()));
    ASSERT_EQ(0, big.writeVariablesToLog(&bigLog, &error)) << error;
    ASSERT_EQ(0, bigLog.close());
    LogEngine back;
    FILE* file = openFileUtf8(temp.file("big.log").c_str(), "rb");
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(0, back.readVariablesFromLog(file));
    std::fclose(file);
    EXPECT_EQ(value, std::string(back.record(name.c_str()).value));
}

TEST(ActionLog, DamagedLogsGiveTheReadersMessages) {
    testsupport::TempRoot temp;
    // The file may fail to open; the null handle then reaches readVariablesFromLog, and only an
    // opened file is closed.
    auto readBlock = [&](const std::string& content, LogEngine& e) -> std::string {
        put(temp.file("x.log"), content);
        FILE* file = openFileUtf8(temp.file("x.log").c_str(), "rb");
        std::string message = thrown([&] { e.readVariablesFromLog(file); });
        if (file)
            std::fclose(file);
        return message;
    };
    struct Case {
        const char* content;
        const char* message;
    } cases[] = {
        {"a.xml\r\nb.bak\r\nFILE\tCREATE\tC:\\x\r\n", "ERROR: No variable number found in the provided log file!"},
        {"a.xml\r\nb.bak\r\nNUMVARS\tmany\r\n", "ERROR: Error parsing the number of variables in log file!"},
        {"a.xml\r\nb.bak\r\nNUMVARS\t-1\r\n", "ERROR: Error parsing the number of variables in log file!"},
        {"a.xml\r\nb.bak\r\nNUMVARS\t3\r\nVAR\tA\t1\r\n", "ERROR: Encountered EOF before expected number of variables (3)!"},
        {"", "ERROR: No variable number found in the provided log file!"},
    };
    // Each message must match exactly.
    for (const Case& c : cases) {
        LogEngine e;
        EXPECT_EQ(c.message, readBlock(c.content, e)) << c.content;
    }
    LogEngine e;
    EXPECT_EQ("ERROR: Invalid file handle for reading values from log!", thrown([&] { e.readVariablesFromLog(nullptr); }));

    // Lines that do not parse count as format errors and are logged; an
    // over-long line is passed over whole, not taken for two lines; a path
    // holding NUMVARS is not the block.
    LogEngine f;
    // KEEP's line has no value, so KEEP keeps "old".
    f.setVariable("KEEP", "old");
    // The first line holds NUMVARS inside a path; the five lines after the header match its count.
    // The 3000-character line is over-long, and its tail "long" must not be read as a line of its
    // own.
    std::string content = "C:\\NUMVARS\\uninstall.xml\r\nb.bak\r\nNUMVARS 5\r\nVAR\tKEEP\r\nVAR\tA\tone\r\nVAR\t" +
                          std::string(3000, 'x') + "\tlong\r\nnonsense\r\nVAR\tB\ttwo\tignored\r\n";
    // Format errors are logged, not thrown; the second read shows that they make the result 1
    // instead of 0.
    EXPECT_EQ("<nothing thrown>", readBlock(content, f));
    FILE* file = openFileUtf8(temp.file("x.log").c_str(), "rb");
    EXPECT_EQ(1, f.readVariablesFromLog(file));
    std::fclose(file);
    // A field after the value, as in B's line, is ignored.
    EXPECT_EQ("old", f.value("KEEP"));
    EXPECT_EQ("one", f.value("A"));
    EXPECT_EQ("two", f.value("B"));
    EXPECT_TRUE(f.log.has("ERROR: Format error in variable format in log file (Read buff: VAR\tKEEP)"));
    // An over-long line is reported as "<line too long>", not with its content.
    EXPECT_TRUE(f.log.has("ERROR: Format error in variable format in log file (Read buff: <line too long>)"));
    EXPECT_TRUE(f.log.has("ERROR: Format error in variable format in log file (Read buff: nonsense)"));

    // The rewrite and the single-value reader on logs without a block.
    put(temp.file("none.log"), "a.xml\r\nb.bak\r\nFILE\tCREATE\tC:\\x\r\n");
    std::string before = slurp(temp.file("none.log"));
    // Without a block the rewrite throws and leaves the file as it was.
    EXPECT_EQ("ERROR: No variables in action file", thrown([&] { e.rewriteActionLog(temp.file("none.log").c_str()); }));
    EXPECT_EQ(before, slurp(temp.file("none.log")));
    char value[16];
    EXPECT_FALSE(e.readLogVariableValue(temp.file("none.log").c_str(), "A", value, sizeof value));
    // A null name and a file that does not exist each give their own message, the latter with the
    // path.
    EXPECT_EQ("ERROR: Obtaining install actionlog filename", thrown([&] { e.rewriteActionLog(nullptr); }));
    std::string missing = temp.file("missing.log");
    EXPECT_EQ("ERROR: Opening action file (" + missing + ")", thrown([&] { e.rewriteActionLog(missing.c_str()); }));
}

TEST(ActionLog, InstalledApplicationsVariablesComeFromTheirRegisteredLog) {
    testsupport::TempRoot temp;
    std::string path = temp.file("install.log");
    // The log is taken once the description it names is the product's and
    // puts itself and the log where they are.
    std::string own = temp.file("install.xml");
    // The description names the product "Zelan Demo", this log as its install log and itself as
    // the uninstall file.
    put(own, "<ZelanGroupInstallation><Desc><ProductDesc><Fullname>Zelan Demo</Fullname></ProductDesc></Desc>"
             "<Installation><Uninstall><InstallLogFile>" + path + "</InstallLogFile><UninstallXmlFile>" + own +
             "</UninstallXmlFile></Uninstall></Installation></ZelanGroupInstallation>");
    // The log's first line names that description.
    put(path, own + "\r\nb.bak\r\nNUMVARS\t1\r\nVAR\tINSTALLDIR\tC:\\Zelan\r\n");
    LogEngine e;
    // Before a description is loaded there is no product name to look up.
    EXPECT_EQ("ERROR: Obtaining app name", thrown([&] { e.readInstalledAppVariables(nullptr); }));
    ASSERT_TRUE(e.loadDescription(goldenDescription));
    // registeredLog is still empty, so the lookup returns 0.
    EXPECT_EQ("ERROR: Obtaining actionlog filename (Zelan Demo)", thrown([&] { e.readInstalledAppVariables(nullptr); }));
    e.registeredLog = path;
    // A null path means that the product's registered log is used.
    EXPECT_EQ("<nothing thrown>", thrown([&] { e.readInstalledAppVariables(nullptr); }));
    EXPECT_EQ("C:\\Zelan", e.value("INSTALLDIR"));
    // Another product's log at that place gives nothing.
    put(path, "a.xml\r\nb.bak\r\nNUMVARS\t1\r\nVAR\tINSTALLDIR\tC:\\Other\r\n");
    // This log's first line names a.xml, which cannot be read, so the values are refused and
    // INSTALLDIR keeps C:\Zelan.
    EXPECT_EQ("ERROR: The action log " + path + " is not known to be Zelan Demo's (the description it names: a.xml "
              "cannot be read: No such file or directory): its values are not taken",
              thrown([&] { e.readInstalledAppVariables(nullptr); }));
    EXPECT_EQ("C:\\Zelan", e.value("INSTALLDIR"));
    std::string missing = temp.file("gone.log");
    EXPECT_EQ("ERROR: Opening action file (" + missing + ")",
              thrown([&] { e.readInstalledAppVariables(missing.c_str()); }));
    put(temp.file("bad.log"), "a.xml\r\n");
    // A one-line file has no NUMVARS line.
    EXPECT_EQ("ERROR: No variable number found in the provided log file!",
              thrown([&] { e.readInstalledAppVariables(temp.file("bad.log").c_str()); }));
}

TEST(ActionLog, TheWriterNeverWritesThroughALinkAndNoticesAFullDisk) {
    testsupport::TempRoot temp;
    std::string victim = temp.file("victim.txt");
    put(victim, "precious");
    std::string path = temp.file("install.log");
    // The log's path is a link to another file.
    ASSERT_EQ(0, symlink(victim.c_str(), path.c_str()));
    ActionLog log;
    // Appending refuses the link.
    EXPECT_EQ(platform::errAccessDenied, log.openForAppend(path.c_str()));
    // Creating replaces the link with a new file: the linked file keeps "precious" and the path is
    // no longer a link.
    ASSERT_EQ(0, log.create(path.c_str()));
    std::string error;
    ASSERT_EQ(0, log.writeRecord(&error, {"C:\\uninstall.xml"}));
    ASSERT_EQ(0, log.close());
    EXPECT_EQ("precious", slurp(victim));
    EXPECT_EQ("C:\\uninstall.xml\r\n", slurp(path));
    EXPECT_FALSE(platform::fileInfo(path.c_str(), true).isLink);

    // Every write to /dev/full fails for lack of room; the test is skipped where the device does
    // not exist.
    if (platform::fileInfo("/dev/full").exists) {
        ActionLog full;
        ASSERT_EQ(0, full.openForAppend("/dev/full"));
        // The failed write gives -1, a message naming the cause, the failure code, and one lost
        // line.
        EXPECT_EQ(-1, full.writeRecord(&error, {actionlog::File, actionlog::Create, "C:\\x"}));
        EXPECT_EQ("The action log cannot be written: " + platform::errorMessage(platform::errNoSpace), error);
        EXPECT_EQ(platform::errNoSpace, full.failure());
        EXPECT_EQ(1, full.linesLost());
        // Nothing of the line reached the log: it is still whole.
        EXPECT_EQ(0, full.close());
    }
    // Creating in a folder that does not exist gives errNotFound.
    EXPECT_EQ(platform::errNotFound, ActionLog().create(temp.file("no/folder.log").c_str()));
}

namespace {

// While it lives, this process writes no file beyond 200 bytes.
struct Limit {
    // The signal is ignored before the limit is lowered, so a write past 200 bytes fails with
    // EFBIG instead of ending the process.
    Limit() {
        getrlimit(RLIMIT_FSIZE, &old);
        struct rlimit small = old;
        small.rlim_cur = 200;
        previous = signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small);
    }
    // Restores the old limit, then the old handler.
    ~Limit() {
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, previous);
    }
    struct rlimit old;
    sighandler_t previous;
};

// A new log at path that holds its first line.
void startLog(ActionLog* log, const std::string& path) {
    ASSERT_EQ(0, log->create(path.c_str()));
    std::string error;
    ASSERT_EQ(0, log->writeRecord(&error, {"C:\\a.xml"}));
}

}  // namespace

// The room of a record is taken before the change it records is made: a
// record that would pass the limit on the size of files is refused ahead.
// A line that fails half-way is taken out again, so that the log stays a
// list of whole records and the records reserved still go in.
TEST(ActionLog, RoomIsTakenAheadAndALineThatFailsIsTakenOut) {
    testsupport::TempRoot temp;
    std::string path = temp.file("install.log");
    ActionLog log;
    ASSERT_NO_FATAL_FAILURE(startLog(&log, path));
    std::string error;

    // 43 characters.
    const std::string fits = "C:\\" + std::string(40, 'f');
    {
        Limit limit;
        int64_t held = 0;
        // The room held is the 12 bytes of "FILE\tCREATE\t", the 43 of the path and 2 for CRLF:
        // 57, and 10 + 57 = 67 is under the 200 limit.
        EXPECT_EQ(0, log.reserve(&error, &held, {actionlog::File, actionlog::Create, fits.c_str()}));
        EXPECT_EQ(int64_t(fits.size() + 14), held);
        std::string large = "C:\\" + std::string(150, 'l');
        // 153 + 14 = 167 bytes; on their own they would fit (10 + 167 = 177), but with the 57 held
        // the total is 234, past 200, so the room held counts.
        EXPECT_EQ(-1, log.reserve(&error, &held, {actionlog::File, actionlog::Create, large.c_str()}));
        EXPECT_EQ("The action log has no room for its record: " + platform::errorMessage(EFBIG), error);
        std::string larger = "C:\\" + std::string(240, 'x');
        // 243 + 14 = 257 bytes pass the limit on their own: the write fails, and the line is
        // counted lost and taken out.
        EXPECT_EQ(-1, log.writeRecord(&error, {actionlog::File, actionlog::Create, larger.c_str()}));
        EXPECT_EQ(EFBIG, log.failure());
        EXPECT_EQ(1, log.linesLost());
        // The reserved record still goes in; release then gives back the room held.
        EXPECT_EQ(0, log.writeRecord(&error, {actionlog::File, actionlog::Create, fits.c_str()}));
        log.release(held);
    }
    EXPECT_EQ(0, log.close());
    // The failed line left nothing behind.
    EXPECT_EQ("C:\\a.xml\r\nFILE\tCREATE\t" + fits + "\r\n", slurp(path));
}

// Held, lines wait and reach the file together at the flush. Lines that
// cannot go in whole are all taken out again and counted lost: the log
// stays a list of whole records, and takes the next ones.
TEST(ActionLog, HeldLinesGoInTogetherOrNotAtAll) {
    testsupport::TempRoot temp;
    std::string path = temp.file("install.log");
    ActionLog log;
    ASSERT_NO_FATAL_FAILURE(startLog(&log, path));
    std::string error;
    // While held, lines are kept back: the file still shows only the first line.
    log.hold(true);
    EXPECT_EQ(0, log.writeRecord(&error, {actionlog::File, actionlog::Create, "C:\\one"}));
    EXPECT_EQ(0, log.writeRecord(&error, {actionlog::File, actionlog::Create, "C:\\two"}));
    EXPECT_EQ("C:\\a.xml\r\n", slurp(path));
    EXPECT_EQ(0, log.flush());
    const std::string whole = "C:\\a.xml\r\nFILE\tCREATE\tC:\\one\r\nFILE\tCREATE\tC:\\two\r\n";
    EXPECT_EQ(whole, slurp(path));
    {
        Limit limit;
        const std::string fits = "C:\\" + std::string(40, 'f');
        const std::string larger = "C:\\" + std::string(240, 'x');
        // Both lines wait, 57 + 257 bytes, so the flush passes the limit and both are taken out
        // and counted lost.
        EXPECT_EQ(0, log.writeRecord(&error, {actionlog::File, actionlog::Create, fits.c_str()}));
        EXPECT_EQ(0, log.writeRecord(&error, {actionlog::File, actionlog::Create, larger.c_str()}));
        EXPECT_EQ(EFBIG, log.flush());
        EXPECT_EQ(2, log.linesLost());
    }
    EXPECT_EQ(whole, slurp(path));
    // A record written after the failed flush is still taken, and after hold(false) failure()
    // reads 0 and close writes it.
    EXPECT_EQ(0, log.writeRecord(&error, {actionlog::File, actionlog::Create, "C:\\three"}));
    log.hold(false);
    EXPECT_EQ(0, log.failure());
    EXPECT_EQ(0, log.close());
    EXPECT_EQ(whole + "FILE\tCREATE\tC:\\three\r\n", slurp(path));
}
