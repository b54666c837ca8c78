// Registry actions run from descriptions against a test root; the registry
// compared through zelanctl's export before and after.
#include "installer/system/registryactions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/registry.h"
#include "tests/installer/engine/testengine.h"
#include "tests/support/command.h"
#include "tests/support/recordingui.h"
#include "tests/support/temproot.h"

namespace reg = platform::reg;
using testsupport::TempRoot;

namespace {

// Runs the zelanctl tool from the build tree with the given arguments and returns its output. Any
// nonzero exit status turns into the fixed text "<failed>", so an expectation can name a key that
// must be gone by comparing its export to "<failed>".
std::string zelanctl(const std::string& arguments) {
    testsupport::CommandOutput o = testsupport::runCommand(
        testsupport::shellQuote(std::string(ZELAN_BINARY_DIR) + "/tools/zelanctl") + " " + arguments, false);
    return o.status == 0 ? o.text : "<failed>";
}

// A snapshot of the whole registry, compared before and after a run to show that a refused change
// left nothing behind.
std::string registryExport() { return zelanctl("reg export"); }

// ASSERT_EQ in a void helper returns only from the helper: a failed import is reported, but the
// calling test keeps running.
void seed(const std::string& text) { ASSERT_EQ(0, reg::importKeys(text)); }

// A file that cannot be read gives "<missing>", so a vanished log fails a comparison with ""
// instead of passing it.
std::string fileText(const std::string& path) {
    std::string text;
    return platform::readWholeFile(path.c_str(), &text) == 0 ? text : "<missing>";
}

class RegistryActions : public ::testing::Test {
protected:
    // A description whose Setup tag holds one Registry element with the
    // changes, and whose action log is the test's log file.
    bool load(const std::string& changes) { return load(engine, changes); }
    // The same description as the other load, but for an engine other than the fixture's. Every
    // engine still writes its records to the one logPath.
    bool load(TestEngine& target, const std::string& changes) {
        return target.loadDescription("<ZelanGroupInstallation><Installation><Uninstall><InstallLogFile>" + logPath +
                                      "</InstallLogFile></Uninstall></Installation><Setup><Registry>" + changes +
                                      "</Registry></Setup></ZelanGroupInstallation>");
    }
    // The records the run appended to the finished log.
    std::string records() { return fileText(logPath).substr(logHead.size()); }

    // Members are built in declaration order, so root has to come before logPath, whose
    // initializer calls root.file.
    TempRoot root;
    TestEngine engine;
    std::string logPath = root.file("install.log");
    // records() cuts exactly this many characters off the front of the log. That only works while
    // runs append after this head and never rewrite it.
    const std::string logHead = "C:\\uninstall.xml\r\nC:\\backup.bak\r\nNUMVARS\t0\r\n";

    // Writes a fresh log that holds only the head. The failure test calls this again for each
    // case, so records() sees only that case's records.
    void SetUp() override { ASSERT_EQ(0, platform::writeFileAtomic(logPath.c_str(), logHead.data(), logHead.size())); }
};

}  // namespace

TEST_F(RegistryActions, ChangesOfADescriptionLandAndOnlyWhatTheyCreatedIsRecorded) {
    // Owner and Old are already there, and Gone holds a value and has a child key, so the run must
    // replace, remove and delete things it did not create.
    seed("[HKEY_LOCAL_MACHINE\\Software\\Zelan]\n\"Owner\"=REG_SZ \"user\"\n\"Old\"=REG_SZ \"old\"\n\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Zelan\\Gone]\n\"Note\"=REG_SZ \"n\"\n\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Zelan\\Gone\\Child]\n\n");
    // Covers path normalization (slashes and doubled separators give Software\Zelan\Demo), [VAR]
    // expansion where Expand is set, hive and type names in any case, an odd binary digit, a value
    // written without a record (ActionLog="0"), a false Condition, an AddKey on a key that already
    // exists, and a RemoveKey of two levels.
    ASSERT_TRUE(load(R"(
   <AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\Demo\Settings\Deep" Value="Count" Type="REG_DWORD">10</AddValue>
   <AddValue Place="HKEY_LOCAL_MACHINE" Path="Software/Zelan//Demo/" Expand="1" Log="Default of [PRODUCT]">[INSTALLDIR]</AddValue>
   <AddValue Place="hkey_local_machine" Path="Software\Zelan\Demo" Value="Blob" Type="reg_binary">0aFf1</AddValue>
   <AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan" Value="Owner">installer</AddValue>
   <AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\Quiet" Value="NoLog" ActionLog="0">x</AddValue>
   <AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan" Value="Skipped" Condition="0 == 1">x</AddValue>
   <AddKey Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan" Log="Key [PRODUCT]"/>
   <AddKey Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\Empty\Key"/>
   <RemoveValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan" Value="Old"/>
   <RemoveKey Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\Gone\Child" KeyCount="2"/>
   <AddValue Place="HKEY_CLASSES_ROOT" Path=".zq\shell\open" Value="">Zelan.Demo</AddValue>
)"));
    // The variables are set after loading, so substitution happens when the run executes, not when
    // the description is parsed.
    engine.setVariable("INSTALLDIR", "C:\\Program Files\\Zelan");
    engine.setVariable("PRODUCT", "Demo");
    testsupport::RecordingUI ui;
    EXPECT_EQ(0, engine.runFiles(&ui, "Setup"));

    // Old and the whole Gone branch are gone, and Skipped was never written. REG_DWORD "10" was
    // read as hexadecimal. "0aFf1" kept two bytes and dropped the odd trailing digit. Settings was
    // created as an empty intermediate key. In the records, REGKEY 3 counts Demo, Settings and
    // Deep as new. The Blob record keeps the hive as written in lowercase. Quiet and every removal
    // leave no record.
    EXPECT_EQ("[HKEY_LOCAL_MACHINE\\Software\\Zelan]\n"
              "\"Owner\"=REG_SZ \"installer\"\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Zelan\\Demo]\n"
              "@=REG_SZ \"C:\\\\Program Files\\\\Zelan\"\n"
              "\"Blob\"=REG_BINARY hex:0a,ff\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Zelan\\Demo\\Settings]\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Zelan\\Demo\\Settings\\Deep]\n"
              "\"Count\"=REG_DWORD 0x00000010\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Zelan\\Empty]\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Zelan\\Empty\\Key]\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Zelan\\Quiet]\n"
              "\"NoLog\"=REG_SZ \"x\"\n"
              "\n",
              zelanctl("reg export 'HKEY_LOCAL_MACHINE\\Software\\Zelan'"));
    // Owner was the user's before: it is kept ("user" in hexadecimal, with
    // the MD5 of the type 1 and "installer" written over it), so that the
    // uninstall gives it back rather than delete it; the existing key
    // created nothing.
    EXPECT_EQ("REGKEY\t3\tHKEY_LOCAL_MACHINE\tSoftware\\Zelan\\Demo\\Settings\\Deep\r\n"
              "REGVAL\tHKEY_LOCAL_MACHINE\tSoftware\\Zelan\\Demo\\Settings\\Deep\tCount\r\n"
              "REGVAL\tHKEY_LOCAL_MACHINE\tSoftware\\Zelan\\Demo\r\n"
              "REGVAL\thkey_local_machine\tSoftware\\Zelan\\Demo\tBlob\r\n"
              "REGDATA\t75736572\r\n"
              "REGPREV\tHKEY_LOCAL_MACHINE\tSoftware\\Zelan\t1\t4\t81f1af4e1864a4a82d010288122fdeeb\tOwner\r\n"
              "REGKEY\t2\tHKEY_LOCAL_MACHINE\tSoftware\\Zelan\\Empty\\Key\r\n"
              "REGKEY\t3\tHKEY_CLASSES_ROOT\t.zq\\shell\\open\r\n"
              "REGVAL\tHKEY_CLASSES_ROOT\t.zq\\shell\\open\r\n",
              records());
    // The HKEY_CLASSES_ROOT write shows up under HKEY_LOCAL_MACHINE\Software\Classes, and Value=""
    // set the key's default value.
    EXPECT_EQ("REG_SZ \"Zelan.Demo\"\n", zelanctl("reg get 'HKEY_LOCAL_MACHINE\\Software\\Classes\\.zq\\shell\\open' ''"));
    // The Registry element's flush, then the tag's.
    EXPECT_EQ((std::vector<std::string>{"Default of Demo", "Key [PRODUCT]", "(null)", "(null)"}), ui.lines);
    // The Log text of the AddValue with Expand has [PRODUCT] replaced, but the AddKey's text stays
    // as written. Actions without Log add no line. Only the two closing entries carry no text and
    // have the flush flag set.
    EXPECT_EQ((std::vector<bool>{false, false, true, true}), ui.flushFlags);
    EXPECT_EQ(0, engine.log.count("ERROR")) << engine.log.all;

    // A run of the same actions again records nothing new: all was there.
    std::string logBefore = fileText(logPath);
    // A null UI is accepted. On the second run every key and value already exists, and Owner
    // already holds "installer", so no record is appended.
    EXPECT_EQ(0, engine.runFiles(nullptr, "Setup"));
    EXPECT_EQ(logBefore, fileText(logPath));
}

TEST_F(RegistryActions, FailuresAreReportedAndChangeNothing) {
    seed("[HKEY_LOCAL_MACHINE\\Software\\Zelan]\n\"Keep\"=REG_SZ \"kept\"\n\n");
    // The registry refused none of these: the description names no change
    // it can make (an unknown hive, a number that is none, a value name the
    // action log cannot hold), or there is nothing to do. None fails the
    // step; each is logged.
    struct Case {
        // One element put alone into the Registry element of a fresh description.
        const char* change;
        // The log line that must appear; "" when the case only checks that nothing changed.
        const char* message;
    } cases[] = {
        {R"(<AddValue Place="HKEY_LOCAL_MACHIN" Path="Software\Zelan\New" Value="V">1</AddValue>)",
         "ERROR: Unknown registry root key \"HKEY_LOCAL_MACHIN\" (AddValue, Path: Software\\Zelan\\New)"},
        {R"(<AddKey Place="HKLM" Path="Software\Zelan\New"/>)",
         "ERROR: Unknown registry root key \"HKLM\" (AddKey, Path: Software\\Zelan\\New)"},
        {R"(<AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\New" Value="V" Type="REG_DWORD">12zz</AddValue>)",
         "ERROR: A registry value of type REG_DWORD cannot be made of \"12zz\""},
        {R"(<AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\New" Value="V" Type="REG_QWORD">10000000000000000</AddValue>)",
         "ERROR: A registry value of type REG_QWORD cannot be made of \"10000000000000000\""},
        {"<AddValue Place=\"HKEY_LOCAL_MACHINE\" Path=\"Software\\Zelan\\New\" Value=\"a\tb\">1</AddValue>",
         "ERROR: The registry value cannot be recorded for the uninstall: A text for the action log holds a TAB: a\\tb"},
        {R"(<AddKey Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan"/>)", ""},
        {R"(<RemoveValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan" Value="Absent"/>)", ""},
        {R"(<RemoveKey Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\Absent"/>)", ""},
        {R"(<RemoveKey Place="HKEY_LOCAL_MACHINE" Path="Software" KeyCount="2"/>)", ""},
        {R"(<RemoveKey Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan" KeyCount="one"/>)",
         "ERROR: KeyCount must be a number of 1 or more: one"},
        {R"(<SetValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan" Value="Keep">x</SetValue>)",
         "ERROR: Usupported registry action \"SetValue\""},
        {R"(<AddValue Path="Software\Zelan\New" Value="V">1</AddValue>)",
         "WARNING: Registry action AddValue without Place or Path skipped"},
    };
    // Runs a valid action through indices that do not address a Registry element: before the
    // start, the root, the Setup tag itself, and one past the end.
    std::string before = registryExport();
    // Indices outside the description or of another element do nothing.
    ASSERT_TRUE(load(R"(<AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\New" Value="V">1</AddValue>)"));
    for (int index : {-1, 0, engine.description.FindNext("Setup", -1), engine.description.Count()})
        engine.runRegistryAction(nullptr, index);
    EXPECT_EQ(before, registryExport());
    // Each case uses its own engine at debug level 2, which shadows the fixture's engine, so log
    // counts never carry over from one case to the next.
    for (const Case& c : cases) {
        TestEngine engine;
        engine.setLog(&engine.log, 2);
        // Resets the shared log to its head so that the empty records() check applies to this case
        // alone.
        SetUp();
        ASSERT_TRUE(load(engine, c.change));
        // Refusals do not fail the step: runFiles still returns 0. RemoveKey of Software with
        // KeyCount 2 removes nothing, because Software\Zelan still holds Keep.
        EXPECT_EQ(0, engine.runFiles(nullptr, "Setup")) << c.change;
        EXPECT_EQ(before, registryExport()) << c.change;
        EXPECT_EQ("", records()) << c.change;
        if (*c.message) {
            EXPECT_TRUE(engine.log.has(c.message)) << c.change << "\n" << engine.log.all;
        }
        // The failure line of debug level 2 names every refused change.
        bool refused = std::string(c.message).compare(0, 7, "WARNING") != 0;
        EXPECT_EQ(refused ? 1 : 0, engine.log.count("ERROR: Registry action returned error result: "))
            << c.change << "\n" << engine.log.all;
    }
}

TEST_F(RegistryActions, AFailedLevelTakesBackEveryLevelTheCreationMade) {
    // Base and One exist before the run, so only the levels after One are new whenever the bad
    // name is not at One itself.
    seed("[HKEY_LOCAL_MACHINE\\Software\\Base]\n\"Mark\"=REG_DWORD 0x00000001\n\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Base\\One]\n\n");
    const std::string before = registryExport();
    // A name longer than a key name may be fails its level.
    const std::string bad(300, 'x');
    // Puts the over-long name at each of the four levels in turn. When it sits at Two, Three or
    // Four, earlier levels have been created by then and must be taken back.
    for (int failing = 0; failing < 4; ++failing) {
        std::vector<std::string> levels = {"One", "Two", "Three", "Four"};
        levels[static_cast<size_t>(failing)] = bad;
        std::string path = "Software\\Base";
        for (const std::string& level : levels)
            path += "\\" + level;
        // The result counts the levels that were created and kept. A failed level takes back the
        // ones made before it, so the count is 0 and the export is unchanged.
        EXPECT_EQ(0, createRegistryPath("HKEY_LOCAL_MACHINE", path.c_str())) << failing;
        EXPECT_EQ(before, registryExport()) << failing;

        // Starts at -1 so the check below proves the call wrote 0 and did not just leave the value
        // as it was.
        int created = -1;
        EXPECT_NE(0, writeRegistryValue("HKEY_LOCAL_MACHINE", path.c_str(), "REG_SZ", "V", "x", &created)) << failing;
        EXPECT_EQ(0, created);
        EXPECT_EQ(before, registryExport()) << failing;

        // A fresh engine shows that the description path leaves no keys and no records when the
        // level fails.
        TestEngine fresh;
        ASSERT_TRUE(load(fresh, "<AddValue Place=\"HKEY_LOCAL_MACHINE\" Path=\"" + path + "\" Value=\"V\">x</AddValue>"
                                "<AddKey Place=\"HKEY_LOCAL_MACHINE\" Path=\"" + path + "\"/>"));
        // The value is not written: the step fails.
        EXPECT_EQ(1, fresh.runFiles(nullptr, "Setup")) << failing;
        EXPECT_EQ(before, registryExport()) << failing;
        EXPECT_EQ("", records()) << failing;
    }
    // Without a failing level the same creation counts only the new levels.
    EXPECT_EQ(3, createRegistryPath("HKEY_LOCAL_MACHINE", "Software/Base/One/Two/Three/Four"));
    // Run a second time with backslashes, the same path now exists completely and creates nothing.
    EXPECT_EQ(0, createRegistryPath("HKEY_LOCAL_MACHINE", "Software\\Base\\One\\Two\\Three\\Four"));
}

TEST_F(RegistryActions, AChangeTheActionLogCannotTakeIsNotMade) {
    seed("[HKEY_LOCAL_MACHINE\\Software\\Zelan]\n\"Keep\"=REG_SZ \"kept\"\n\n");
    const std::string before = registryExport();
    // Three kinds of change: a value under keys still to be created, a new value on an existing
    // key, and a new key.
    ASSERT_TRUE(load(R"(<AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\New\Deeper" Value="V">1</AddValue>
                        <AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan" Value="Fresh">1</AddValue>
                        <AddKey Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan\Other"/>)"));
    // The main installation's writer open on a full disk: no room can be
    // held for a record, no change is made, and the action fails.
    ASSERT_EQ(0, engine.getActionLogWriter().openForAppend("/dev/full"));
    // None of the changes can reserve room for its record, so none is made and the step returns 1.
    EXPECT_EQ(1, engine.runFiles(nullptr, "Setup"));
    EXPECT_EQ(before, registryExport());
    // Three such errors, one per action, so a failed action does not stop the later ones from
    // being tried.
    EXPECT_EQ(3, engine.log.count("ERROR: The registry ")) << engine.log.all;
    EXPECT_NE(std::string::npos,
              engine.log.all.find("ERROR: The registry key HKEY_LOCAL_MACHINE\\Software\\Zelan\\Other cannot be "
                                  "recorded for the uninstall and is not made: The action log has no room for its record"))
        << engine.log.all;

    // A value that was there before is kept in the log ahead of the change:
    // where the log cannot take it, the value is not written over.
    TestEngine other;
    // Keep already exists, so its old data must be logged before it is overwritten. The log cannot
    // take that record.
    ASSERT_TRUE(load(other, R"(<AddValue Place="HKEY_LOCAL_MACHINE" Path="Software\Zelan" Value="Keep">new</AddValue>)"));
    ASSERT_EQ(0, other.getActionLogWriter().openForAppend("/dev/full"));
    EXPECT_EQ(1, other.runFiles(nullptr, "Setup"));
    other.getActionLogWriter().close();
    EXPECT_EQ(1, other.log.count("ERROR: The registry value HKEY_LOCAL_MACHINE\\Software\\Zelan\\Keep cannot be kept "
                                 "for the uninstall and is not replaced: "))
        << other.log.all;
    // The previous data survives because no write happens when the backup record cannot be stored.
    EXPECT_EQ("REG_SZ \"kept\"\n", zelanctl("reg get 'HKEY_LOCAL_MACHINE\\Software\\Zelan' Keep"));
}

TEST_F(RegistryActions, ValueTypesAndRefusedArguments) {
    struct Case {
        // A null or empty type means REG_SZ. Known names match in any case, but a trailing space
        // makes a name unknown.
        const char* type;
        const char* data;
        // The return code expected from writeRegistryValue.
        int result;
        const char* stored;  // zelanctl's reading, "" when nothing is written
    } cases[] = {
        {nullptr, "text", 0, "REG_SZ \"text\"\n"},
        {"Reg_Sz", "", 0, "REG_SZ \"\"\n"},
        {"REG_DWORD", "10", 0, "REG_DWORD 0x00000010\n"},
        {"REG_DWORD", "0xFFFFFFFF", 0, "REG_DWORD 0xffffffff\n"},
        {"REG_DWORD", "100000000", platform::errInvalid, ""},
        {"REG_DWORD", " 1", platform::errInvalid, ""},
        {"REG_DWORD", "-1", platform::errInvalid, ""},
        {"REG_DWORD", "", 0, "REG_DWORD 0x00000000\n"},
        {"REG_QWORD", "ffffffffffffffff", 0, "REG_QWORD 0xffffffffffffffff\n"},
        {"reg_qword", "0x10", 0, "REG_QWORD 0x0000000000000010\n"},
        {"REG_QWORD", "10000000000000000", platform::errInvalid, ""},
        {"REG_QWORD", "", 0, "REG_QWORD 0x0000000000000000\n"},
        {"REG_BINARY", "0aff1", 0, "REG_BINARY hex:0a,ff\n"},
        {"REG_BINARY", "zz11", 0, "REG_BINARY hex:00,00\n"},
        {"REG_BINARY", "1", 0, "REG_BINARY hex:\n"},
        {"REG_EXPAND_SZ", "%SystemRoot%\\bin", 0, "REG_EXPAND_SZ \"%SystemRoot%\\\\bin\"\n"},
        // A string a line, whatever ends it; no empty string.
        {"REG_MULTI_SZ", "a", 0, "REG_MULTI_SZ \"a\"\n"},
        {"REG_MULTI_SZ", "\r\n a \r\n\nb\r\r\nc\rd\n", 0, "REG_MULTI_SZ \" a \" \"b\" \"c\" \"d\"\n"},
        {"REG_MULTI_SZ", "\n", 0, "REG_MULTI_SZ\n"},
        // Types the registry has no place for: an empty text value.
        {"REG_NONE", "00ff", 0, "REG_SZ \"\"\n"},
        {"REG_DWORD_BIG_ENDIAN", "10", 0, "REG_SZ \"\"\n"},
        {"REG_SZ ", "text", 0, "REG_SZ \"\"\n"},
        // An empty type is none.
        {"", "text", 0, "REG_SZ \"text\"\n"},
    };
    // Each case writes V into HKEY_CURRENT_USER\Software\Kinds, which starts out absent together
    // with Software.
    for (const Case& c : cases) {
        int created = -1;
        // Starts as true so EXPECT_FALSE proves the call reports that the value did not exist
        // before.
        bool existed = true;
        EXPECT_EQ(c.result, writeRegistryValue("HKEY_CURRENT_USER", "Software\\Kinds", c.type, "V", c.data, &created,
                                               &existed))
            << c.data;
        EXPECT_FALSE(existed);
        // A successful write creates both Software and Kinds, so created is 2. A refused value
        // creates nothing, for example "100000000", whose nine hexadecimal digits do not fit a
        // DWORD.
        EXPECT_EQ(c.result == 0 ? 2 : 0, created) << c.data;
        EXPECT_EQ(*c.stored ? c.stored : "<failed>", zelanctl("reg get 'HKEY_CURRENT_USER\\Software\\Kinds' V"))
            << c.data;
        if (*c.stored) {
            // Removes both levels again so the next case starts from the same empty state.
            EXPECT_EQ(2, deleteRegistryKeyLevels("HKEY_CURRENT_USER", "Software\\Kinds", 2)) << c.data;
        }
        // After every case, success or failure, no Software key may be left, so a refused write
        // leaves no levels behind.
        EXPECT_EQ("<failed>", zelanctl("reg export 'HKEY_CURRENT_USER\\Software'")) << c.data;
    }
    int created = -1;
    const std::string longPath = "Software\\" + std::string(510, 'p');
    // A null hive, a misspelled hive and the short form HKCU are all refused with -1.
    for (const char* place : {static_cast<const char*>(nullptr), "HKEY_CURRENT_USERS", "HKCU"})
        EXPECT_EQ(-1, writeRegistryValue(place, "Software\\X", "REG_SZ", "V", "x", &created));
    // A path of 519 characters is refused before anything is created.
    EXPECT_EQ(-1, writeRegistryValue("HKEY_CURRENT_USER", longPath.c_str(), "REG_SZ", "V", "x", &created));
    EXPECT_EQ(-1, writeRegistryValue("HKEY_CURRENT_USER", "Software\\X", "REG_SZ", nullptr, "x", &created));
    EXPECT_EQ(-1, writeRegistryValue("HKEY_CURRENT_USER", "Software\\X", "REG_SZ", "V", nullptr, &created));
    // createRegistryPath answers an unusable path or hive with 0 levels instead of -1. The export
    // that follows shows it made nothing.
    EXPECT_EQ(0, createRegistryPath("HKEY_CURRENT_USER", longPath.c_str()));
    EXPECT_EQ(0, createRegistryPath("HKEY_USER", "Software\\X"));
    EXPECT_EQ("<failed>", zelanctl("reg export 'HKEY_CURRENT_USER\\Software'"));
}

TEST_F(RegistryActions, DeletionsTakeTheDeepestLevelsAndNothingElse) {
    // C holds a value and A has a second child, Sibling. The test shows that a value does not stop
    // a deletion, while a child that is not part of the path does.
    seed("[HKEY_USERS\\S\\A\\B\\C]\n\"v\"=REG_SZ \"x\"\n\n[HKEY_USERS\\S\\A\\Sibling]\n\n");
    // A count of zero levels, an unknown hive and a null path are all refused with -1.
    EXPECT_EQ(-1, deleteRegistryKeyLevels("HKEY_USERS", "S\\A\\B\\C", 0));
    EXPECT_EQ(-1, deleteRegistryKeyLevels("HKEY_USER", "S\\A\\B\\C", 1));
    EXPECT_EQ(-1, deleteRegistryKeyLevels("HKEY_USERS", nullptr, 1));
    // More levels than the path has: nothing.
    EXPECT_EQ(0, deleteRegistryKeyLevels("HKEY_USERS", "S/A//B/C/", 5));
    // A has a sibling key left, so only B and C go.
    EXPECT_EQ(2, deleteRegistryKeyLevels("HKEY_USERS", "S/A//B/C/", 3));
    EXPECT_EQ("[HKEY_USERS\\S]\n\n[HKEY_USERS\\S\\A]\n\n[HKEY_USERS\\S\\A\\Sibling]\n\n",
              zelanctl("reg export 'HKEY_USERS\\S'"));
    // The key name must be one level: a name with a separator, or an empty name, is refused.
    EXPECT_EQ(-1, deleteRegistryKey("HKEY_USERS", "S", "A\\Sibling"));
    EXPECT_EQ(-1, deleteRegistryKey("HKEY_USERS", "S\\A", ""));
    // Key names match without regard to case, so "sibling" removes Sibling.
    EXPECT_EQ(0, deleteRegistryKey("HKEY_USERS", "S\\A", "sibling"));

    // Adds a default value and a named value to S on top of the keys that are already there.
    seed("[HKEY_USERS\\S]\n@=REG_SZ \"default\"\n\"Named\"=REG_SZ \"n\"\n\n");
    EXPECT_EQ(-1, deleteRegistryValue("HKEY_USERS", "S", nullptr));
    EXPECT_EQ(-1, deleteRegistryValue("HKLM", "S", ""));
    // An empty value name addresses the default value. Deleting it a second time fails because it
    // is gone.
    EXPECT_EQ(0, deleteRegistryValue("HKEY_USERS", "S", ""));
    EXPECT_NE(0, deleteRegistryValue("HKEY_USERS", "S", ""));
    // The hive, a trailing separator and the value name all match without regard to case.
    EXPECT_EQ(0, deleteRegistryValue("hkey_users", "S/", "NAMED"));
    EXPECT_NE(0, deleteRegistryValue("HKEY_USERS", "S\\Missing", "Named"));
    EXPECT_EQ("[HKEY_USERS\\S]\n\n[HKEY_USERS\\S\\A]\n\n", zelanctl("reg export 'HKEY_USERS\\S'"));
    // A top level key has the root itself as its parent.
    EXPECT_EQ(platform::errNotEmpty, deleteRegistryKey("HKEY_USERS", "", "S"));
    // Leading and trailing separators are ignored. Two levels remove A and then S, which is now
    // empty.
    EXPECT_EQ(2, deleteRegistryKeyLevels("HKEY_USERS", "\\S\\A\\", 2));
    EXPECT_EQ("<failed>", zelanctl("reg export 'HKEY_USERS\\S'"));
}
