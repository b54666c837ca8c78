// Variable sources: DefValues of every data type over a seeded registry and
// environment, UseOld and Recalculate, DefValues triggers, the exclusion
// list, the VARIABLE_ options and the configuration file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "installer/engine/payload.h"
#include "installer/system/fixedstringlist.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/systemroot.h"
#include "tests/installer/engine/registryengine.h"
#include "tests/installer/engine/testengine.h"
#include "tests/support/recordingui.h"
#include "tests/support/scopedenv.h"
#include "tests/support/temproot.h"
#include "utils/paramlist.h"

using testsupport::ScopedEnv;
using testsupport::TempRoot;

namespace {

namespace reg = platform::reg;

// Registry text in the form importKeys reads: bracketed key paths, then name=type value lines,
// with backslashes doubled inside quotes. Product1 and Product2 give a wildcard key two matches,
// and the expected REGSTAR value is Product2's. The user hive holds the PreferredKey.
const char* const seed =
    "[HKEY_LOCAL_MACHINE\\Software\\Demo]\n"
    "\"Path\"=REG_SZ \"C:\\\\Demo\"\n"
    "\"Count\"=REG_DWORD 0x0000002a\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\Product1]\n"
    "\"Path\"=REG_SZ \"C:\\\\P1\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\Product2]\n"
    "\"Path\"=REG_SZ \"C:\\\\P2\"\n"
    "\n"
    "[HKEY_CURRENT_USER\\Software\\Preferred]\n"
    "\"Path\"=REG_SZ \"C:\\\\Preferred\"\n"
    "\n";

// Wraps the DefValues children in a description of product Demo; more goes between Desc and
// DefValues.
std::string description(const std::string& defValues, const std::string& more = "") {
    return "<ZelanGroupInstallation><Desc><ProductDesc><Fullname>Demo</Fullname></ProductDesc></Desc>" + more +
           "<DefValues>" + defValues + "</DefValues></ZelanGroupInstallation>";
}

// The real path of this test program, which is running.
std::string thisProgram() {
    // realpath resolves /proc/self/exe to the running program's file and returns malloc'd memory,
    // which is freed after copying; when it fails, the path is empty.
    char* real = realpath("/proc/self/exe", nullptr);
    std::string path = real ? real : "";
    free(real);
    return path;
}

// A fatal ASSERT here returns only from this helper, not from the calling test.
void parse(OrvoUtils::ParamList& parameters, const std::vector<std::string>& arguments) {
    PArray<OrvoUtils::CharString> list(16);
    for (const std::string& a : arguments)
        list.Add(OrvoUtils::CharString(a.c_str()));
    ASSERT_EQ(0, parameters.parseArguments(list));
}

class DefValues : public ::testing::Test {
protected:
    // Seeds the registry, registers Other App and Old App, and writes present.txt. Old App gets an
    // action log with variables X and an empty EMPTY, and its UninstallString names that log
    // through -uninstall.
    void SetUp() override {
        int badLine = 0;
        ASSERT_EQ(0, reg::importKeys(seed, &badLine)) << "line " << badLine;
        testsupport::registerApplication("Other App", nullptr, false);
        ASSERT_EQ(0, platform::writeFileAtomic(root.file("present.txt").c_str(), "x", 1));
        // An installed application whose action log holds variables.
        std::string log = root.file("old.log");
        // Tab-separated lines: a NUMVARS count, then one VAR line per variable with its name and
        // value.
        testsupport::writeInstalledLog(log, "Old App", "NUMVARS\t2\r\nVAR\tX\tfrom the old log\r\nVAR\tEMPTY\t\r\n");
        testsupport::registerApplication("Old App", nullptr, false);
        reg::Key entry;
        ASSERT_EQ(0, reg::openKey(reg::rootKey(reg::Hive::LocalMachine),
                                  (std::string(testsupport::uninstallKey) + "\\Old App").c_str(), reg::View::Native,
                                  &entry));
        ASSERT_EQ(0, reg::setString(entry, "UninstallString",
                                    ("\"C:\\Old\\installer.exe\" -uninstall=\"" + log + "\" -uninstallApp=\"Old App\"").c_str()));
    }

    TempRoot root;
    ScopedEnv env{"ZELAN_DEFVALUES_TEST", "from the environment"};
    ScopedEnv unset{"ZELAN_DEFVALUES_UNSET", nullptr};
    // root is declared before this member, so its path exists when the folder variable is set.
    ScopedEnv folder{"ZELAN_DEFVALUES_FOLDER", root.path().c_str()};
};

// Keeps the message boxes it is asked to show.
class BoxUI : public testsupport::RecordingUI {
public:
    // Records each box as "type:text" and returns 1 as the answer.
    int messageBox(const char* text, int type) override {
        boxes.push_back(std::to_string(type) + ":" + (text ? text : "(null)"));
        return 1;
    }
    std::vector<std::string> boxes;
};

// A backslashed form of a native path, as the defaults normalise paths.
std::string normalised(std::string path) {
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

}  // namespace

TEST_F(DefValues, EveryDataTypeFillsTheTable) {
    std::string program = thisProgram();
    std::string programFolder = program.substr(0, program.rfind('/'));
    std::string programName = program.substr(program.rfind('/') + 1);
    // PROCDIR's Directory attribute expands this variable to the program's folder.
    ScopedEnv programDir("ZELAN_DEFVALUES_PROGDIR", programFolder.c_str());
    TestEngine e;
    OrvoUtils::ParamList parameters;
    // -Fast, with no value, gives 1 to the cmdlinearg variable Fast. -CASE=upper leaves the
    // variable named case at its own text, so cmdlinearg names must match in case. SLOW has no
    // option and keeps its text.
    parse(parameters, {"-Flavour=sweet", "-Fast", "-CASE=upper"});
    e.setParameters(&parameters);
    ASSERT_TRUE(e.loadDescription(description(
        "<Value Name=\"BASE\" DataType=\"value\">base</Value>"
        "<Value Name=\"DERIVED\" DataType=\"value\">$BASE/x</Value>"
        "<Value Name=\"FROMENV\" DataType=\"value\">$$ZELAN_DEFVALUES_TEST!</Value>"
        "<Value Name=\"REG\" DataType=\"registry\" RegPlace=\"HKEY_LOCAL_MACHINE\" RegKey=\"Software\\Demo\">Path</Value>"
        "<Value Name=\"REGDWORD\" DataType=\"Registry\" RegPlace=\"hkey_local_machine\" "
        "RegKey=\"Software\\Demo\">Count</Value>"
        "<Value Name=\"REGSTAR\" DataType=\"registry\" RegPlace=\"HKEY_LOCAL_MACHINE\" "
        "RegKey=\"Software\\Vendor\\Product*\">Path</Value>"
        "<Value Name=\"REGPREFERRED\" DataType=\"registry\" RegPlace=\"HKEY_CURRENT_USER\" "
        "RegKey=\"Software\\Vendor*\" PreferredKey=\"Software\\Preferred\">Path</Value>"
        "<Value Name=\"REGMISSING\" DataType=\"registry\" RegPlace=\"HKEY_LOCAL_MACHINE\" RegKey=\"Software\\None\" "
        "Default=\"fallback\">Path</Value>"
        "<Value Name=\"REGNODEFAULT\" DataType=\"registry\" RegPlace=\"HKEY_LOCAL_MACHINE\" "
        "RegKey=\"Software\\None\">Path</Value>"
        "<Value Name=\"INSTALLVAR\" DataType=\"installvar\" AppName=\"Nothing Here\" Default=\"d\">X</Value>"
        "<Value Name=\"OLDVAR\" DataType=\"installvar\" AppName=\"Old App\" Default=\"d\">X</Value>"
        "<Value Name=\"OLDMISSING\" DataType=\"installvar\" AppName=\"Old App\" Default=\"d\">Y</Value>"
        "<Value Name=\"OLDEMPTY\" DataType=\"installvar\" AppName=\"Old App\" Default=\"d\">EMPTY</Value>"
        "<Value Name=\"APP\" DataType=\"install_app\">Other App</Value>"
        "<Value Name=\"NOAPP\" DataType=\"install_app\" Default=\"no\">Missing App</Value>"
        "<Value Name=\"NOAPP0\" DataType=\"install_app\">Missing App</Value>"
        "<Value Name=\"EXPAND\" DataType=\"expandvar\">[$ZELAN_DEFVALUES_TEST]/[BASE]</Value>"
        "<Value Name=\"EXPANDDEFAULT\" DataType=\"expandvar\" Default=\"[BASE]-d\">[UNDEFINED]</Value>"
        "<Value Name=\"EMPTY\" DataType=\"value\"/>"
        "<Value Name=\"EXPANDNONE\" DataType=\"expandvar\">[EMPTY]</Value>"
        "<Value Name=\"EXPANDLITERAL\" DataType=\"expandvar\">[$ZELAN_DEFVALUES_UNSET]</Value>"
        "<Value Name=\"PROC\" DataType=\"checkproc\">" + program + "</Value>"
        "<Value Name=\"PROCDIR\" DataType=\"checkproc\" Directory=\"[$ZELAN_DEFVALUES_PROGDIR]\">" + programName +
        "</Value>"
        "<Value Name=\"PROCNONE\" DataType=\"checkproc\" Directory=\"/no/such/folder\">" + programName + "</Value>"
        "<Value Name=\"FLAVOUR\" DataType=\"cmdlinearg\" ArgName=\"Flavour\">plain</Value>"
        "<Value Name=\"Fast\" DataType=\"cmdlinearg\">0</Value>"
        "<Value Name=\"SLOW\" DataType=\"cmdlinearg\">given</Value>"
        "<Value Name=\"case\" DataType=\"cmdlinearg\">lower</Value>"
        "<Value Name=\"FILE\" DataType=\"checkfile\">$$ZELAN_DEFVALUES_FOLDER/present.txt</Value>"
        "<Value Name=\"NOFILE\" DataType=\"checkfile\" Default=\"none\">$$ZELAN_DEFVALUES_FOLDER/absent.txt</Value>"
        "<Value Name=\"NOFILE0\" DataType=\"checkfile\">$$ZELAN_DEFVALUES_FOLDER/absent.txt</Value>"
        "<Value Name=\"ENV\" DataType=\"envvar\" Default=\"d\">ZELAN_DEFVALUES_TEST</Value>"
        "<Value Name=\"ENVDEFAULT\" DataType=\"envvar\" Default=\"d\">ZELAN_DEFVALUES_UNSET</Value>"
        "<Value Name=\"ENVEMPTY\" DataType=\"envvar\">ZELAN_DEFVALUES_UNSET</Value>"
        "<Value Name=\"ENVNONAME\" DataType=\"envvar\" Default=\"d\"/>"
        "<Value Name=\"LONGER\" DataType=\"valueWithMore\">longer</Value>")));
    // readDefValues reads all the Value children in order, so DERIVED sees the BASE defined before
    // it.
    ASSERT_EQ(0, e.readDefValues(e.description));

    struct Expected {
        const char* name;
        std::string value;
        std::string defaultValue;
    };
    // $NAME expands a variable and $$NAME an environment variable. A DWORD reads as hex without 0x
    // ("2a"). checkproc gives 1 for a running program, and checkfile gives the file's path with
    // backslashes, or its default or 0. An unset environment variable with no default gives an
    // empty value, and [$NAME] stays literal when the variable is unset.
    const Expected expected[] = {
        {"BASE", "base", "base"},
        {"DERIVED", "base/x", "base/x"},
        {"FROMENV", "from the environment!", "from the environment!"},
        {"REG", "C:\\Demo", "C:\\Demo"},
        {"REGDWORD", "2a", "2a"},
        {"REGSTAR", "C:\\P2", "C:\\P2"},
        {"REGPREFERRED", "C:\\Preferred", "C:\\Preferred"},
        {"REGMISSING", "fallback", "fallback"},
        {"INSTALLVAR", "d", "d"},
        {"OLDVAR", "from the old log", "from the old log"},
        {"OLDMISSING", "d", "d"},
        {"OLDEMPTY", "", ""},
        // The element's text is the first default of every type but
        // registry, checkproc and checkfile.
        {"APP", "1", "Other App"},
        {"NOAPP", "no", "no"},
        {"NOAPP0", "0", "Missing App"},
        {"EXPAND", "from the environment/base", "[$ZELAN_DEFVALUES_TEST]/[BASE]"},
        {"EXPANDDEFAULT", "base-d", "[BASE]-d"},
        {"EXPANDNONE", "", "[EMPTY]"},
        {"EXPANDLITERAL", "[$ZELAN_DEFVALUES_UNSET]", "[$ZELAN_DEFVALUES_UNSET]"},
        {"PROC", "1", "0"},
        {"PROCDIR", "1", "0"},
        {"PROCNONE", "0", "0"},
        {"FLAVOUR", "sweet", "plain"},
        {"Fast", "1", "0"},
        {"SLOW", "given", "given"},
        {"case", "lower", "lower"},
        {"FILE", normalised(root.file("present.txt")), "0"},
        {"NOFILE", "none", "none"},
        {"NOFILE0", "0", "0"},
        {"ENV", "from the environment", "d"},
        {"ENVDEFAULT", "d", "d"},
        {"ENVEMPTY", "", "ZELAN_DEFVALUES_UNSET"},
        {"ENVNONAME", "d", "d"},
        {"LONGER", "longer", "longer"},
    };
    for (const Expected& x : expected) {
        EXPECT_EQ(x.value, e.value(x.name)) << x.name;
        EXPECT_EQ(x.defaultValue, std::string(e.record(x.name).defaultValue)) << x.name;
    }
    // A registry value with no default and nothing found defines nothing.
    EXPECT_EQ(-1, e.findUserVariable("REGNODEFAULT"));
    // An expandvar that expands to nothing, with no default, is left empty and warns with its
    // expression.
    EXPECT_TRUE(e.log.has("WARNING: Could not expand variable (and no default provided): EXPANDNONE with expression: "
                          "[EMPTY]"))
        << e.log.all;
    // The expression of a value, and of an expandvar, stays for recalculation.
    EXPECT_STREQ("$BASE/x", e.record("DERIVED").expression);
    // expression keeps the unexpanded text for recalculation later.
    EXPECT_STREQ("[$ZELAN_DEFVALUES_TEST]/[BASE]", e.record("EXPAND").expression);
    // readingDefaults is set only while readDefValues runs and is back at 0 when it returns.
    EXPECT_EQ(0, e.readingDefaults) << "the reading state ends with the read";
}

// With UseOld holding for a variable that an earlier installation left,
// the types that read a value keep the old one; the others set theirs.
TEST_F(DefValues, UseOldKeepsWhatTheEarlierInstallationLeft) {
    // Each type runs with UseOld 1 and with 0 over V already set to old. value, registry,
    // installvar, expandvar and cmdlinearg keep old under UseOld. install_app, checkproc,
    // checkfile and envvar set their result either way.
    struct Case {
        const char* type;
        const char* text;
        const char* attributes;
        std::string kept;
    } cases[] = {
        {"value", "new", "", "old"},
        {"registry", "Path", "RegPlace=\"HKEY_LOCAL_MACHINE\" RegKey=\"Software\\Demo\"", "old"},
        {"installvar", "X", "AppName=\"Nothing\" Default=\"d\"", "old"},
        {"expandvar", "[$ZELAN_DEFVALUES_TEST]", "", "old"},
        {"cmdlinearg", "text", "ArgName=\"Given\"", "old"},
        {"install_app", "Other App", "", "1"},
        {"checkproc", "zelan-no-such-program", "", "0"},
        {"checkfile", "$$ZELAN_DEFVALUES_FOLDER/absent.txt", "Default=\"none\"", "none"},
        {"envvar", "ZELAN_DEFVALUES_TEST", "", "from the environment"},
    };
    for (const Case& c : cases) {
        for (const char* useOld : {"1", "0"}) {
            TestEngine e;
            OrvoUtils::ParamList parameters;
            parse(parameters, {"-Given=new"});
            e.setParameters(&parameters);
            ASSERT_TRUE(e.loadDescription(description(std::string("<Value Name=\"V\" DataType=\"") + c.type + "\" " +
                                                      c.attributes + " UseOld=\"" + useOld + "\">" + c.text +
                                                      "</Value>")));
            ASSERT_EQ(0, e.setVariable("V", "old"));
            ASSERT_EQ(0, e.readDefValues(e.description));
            if (*useOld == '1')
                EXPECT_EQ(c.kept, e.value("V")) << c.type;
            else
                EXPECT_NE("old", e.value("V")) << c.type << " overwrites without UseOld";
            // Only a checkfile with UseOld on gives the warning.
            bool warned = e.log.has("WARNING: File check variables should NOT be used from previous installations!");
            EXPECT_EQ(*useOld == '1' && std::string(c.type) == "checkfile", warned) << c.type;
        }
    }
}

TEST_F(DefValues, FalseConditionsTouchNothingAndRecalculateFollowsTheOldValue) {
    TestEngine e;
    ASSERT_TRUE(e.loadDescription(description(
        "<Value Name=\"SKIPPED\" DataType=\"value\" Condition=\"0\">new</Value>"
        "<Value Name=\"ABSENT\" DataType=\"envvar\" Condition=\"'a' == 'b'\">ZELAN_DEFVALUES_TEST</Value>"
        "<Value Name=\"SAME\" DataType=\"value\" UseOld=\"1\" Recalculate=\"1\">C:/Dir//sub</Value>"
        "<Value Name=\"DIFFERENT\" DataType=\"value\" UseOld=\"1\" Recalculate=\"1\">C:\\Other</Value>"
        "<Value Name=\"FRESH\" DataType=\"value\" Recalculate=\"1\" Flags=\"verbatim\">C:\\\\Fresh</Value>"
        "<Value Name=\"NOTNOW\" DataType=\"value\" Recalculate=\"0\" Flags=\"Recalculate\">x</Value>"
        "<Value Name=\"EXPANDS\" DataType=\"expandvar\" Flags=\"recalculate;VERBATIM\">a</Value>")));
    // These old values meet the false condition (SKIPPED) and the UseOld comparison (SAME,
    // DIFFERENT).
    ASSERT_EQ(0, e.setVariable("SKIPPED", "old"));
    ASSERT_EQ(0, e.setVariable("SAME", "C:\\Dir\\sub"));
    ASSERT_EQ(0, e.setVariable("DIFFERENT", "C:\\Mine"));
    ASSERT_EQ(0, e.readDefValues(e.description));

    // A false Condition leaves SKIPPED at old without setting its default, and ABSENT is never
    // defined.
    EXPECT_EQ("old", e.value("SKIPPED"));
    EXPECT_STREQ("", e.record("SKIPPED").defaultValue);
    EXPECT_EQ(-1, e.findUserVariable("ABSENT"));
    // The old value equals the default as a path: the variable keeps
    // following its expression.
    EXPECT_EQ("C:\\Dir\\sub", e.value("SAME"));
    // C:/Dir//sub compares equal as a path to the old C:\Dir\sub, so SAME keeps its old value and
    // the Recalculate flag.
    EXPECT_EQ(VariableRecalculate, e.record("SAME").flags);
    EXPECT_EQ("C:\\Mine", e.value("DIFFERENT"));
    EXPECT_EQ(0, e.record("DIFFERENT").flags) << "a value the user chose is not recalculated away";
    // Flag names match in any case and are split by semicolons. Verbatim keeps both backslashes of
    // FRESH, and the attribute Recalculate="0" clears the flag that NOTNOW's Flags set.
    EXPECT_EQ(VariableRecalculate | VariableVerbatim, e.record("FRESH").flags);
    EXPECT_EQ("C:\\\\Fresh", e.value("FRESH"));
    EXPECT_EQ(0, e.record("NOTNOW").flags);
    EXPECT_EQ(VariableRecalculate | VariableVerbatim, e.record("EXPANDS").flags);
}

// Triggers run after all Values have been read, whatever their place among the children; the Value
// index in warnings counts every child from 0. The triggers take indexes 0 to 6, BASE 7, TARGET 8
// and Unknown 9, so the nameless Value is 10.
TEST_F(DefValues, TriggersRunOnceAfterTheValuesAndBadChildrenAreReported) {
    TestEngine e;
    ASSERT_TRUE(e.loadDescription(description(
        "<Trigger Type=\"VarReset\" Variable=\"TARGET\"/>"
        "<Trigger Variable=\"COPY\" Value=\"[TARGET]!\"/>"
        "<trigger type=\"varchange\" variable=\"GATED\" value=\"no\" condition=\"0\"/>"
        "<Trigger Type=\"VarReset\" Variable=\"NOBODY\"/>"
        "<Trigger Type=\"RunActions\" Variable=\"X\" Value=\"Y\"/>"
        "<Trigger Type=\"VarChange\" Variable=\"X\"/>"
        "<Trigger Value=\"v\"/>"
        "<Value Name=\"BASE\" DataType=\"value\">one</Value>"
        "<Value Name=\"TARGET\" DataType=\"value\">$BASE-t</Value>"
        "<Unknown/>"
        "<Value DataType=\"value\">no name</Value>"
        "<Value Name=\"NOTYPE\">no type</Value>"
        "<Value>nothing</Value>"
        "<VALUE Name=\"GATED\" DataType=\"VALUE\">yes</VALUE>")));
    // TARGET is already stale, so only the VarReset trigger can replace it with one-t.
    ASSERT_EQ(0, e.setVariable("TARGET", "stale"));
    ASSERT_EQ(0, e.readDefValues(e.description));
    // The reset ran after TARGET was read: it recomputes from the expression
    // and follows it from now on.
    EXPECT_EQ("one-t", e.value("TARGET"));
    // After the reset TARGET follows its expression, so setting BASE to two turns it into two-t.
    EXPECT_EQ(VariableRecalculate, e.record("TARGET").flags);
    EXPECT_EQ("one-t!", e.value("COPY"));
    // The VALUE tag and the VALUE DataType are read in any case; the lower-case varchange trigger
    // has condition 0 and leaves GATED at yes.
    EXPECT_EQ("yes", e.value("GATED"));
    ASSERT_EQ(0, e.setVariable("BASE", "two"));
    EXPECT_EQ("two-t", e.value("TARGET"));

    for (const char* line : {
             "WARNING: Unrecognized trigger type in DefValues: RunActions",
             "ERROR: Insufficient trigger attributes in DefValues!",
             "WARNING: Trying to reset non-existent variable: NOBODY",
             "WARNING: Unrecognized tag type \"Unknown\" in <DefValues> tag!",
             "WARNING: A variable in <DefValues> is missing \"Name\" attribute! (Value index: 10)",
             "WARNING: A variable in <DefValues> is missing \"Type\" attribute! (Value index: 11 with name: NOTYPE)",
             "WARNING: A variable in <DefValues> is missing \"Type\" and \"Name\" attribute! (Value index: 12)",
         })
        EXPECT_TRUE(e.log.has(line)) << line << "\n" << e.log.all;
    // Two triggers lack attributes: the VarChange without a Value and the one with only a Value.
    EXPECT_EQ(2, e.log.count("ERROR: Insufficient trigger attributes"));

    // A description without DefValues makes readDefValues return -1.
    TestEngine none;
    ASSERT_TRUE(none.loadDescription("<ZelanGroupInstallation><Dialogs/></ZelanGroupInstallation>"));
    EXPECT_EQ(-1, none.readDefValues(none.description));
}

TEST_F(DefValues, ExclusionsFromControlVariablesFieldsAndTheDescription) {
    TestEngine e;
    ASSERT_TRUE(e.loadDescription(
        "<ZelanGroupInstallation><InstallerControlVariables><PreviousInstallation>PREV</PreviousInstallation>"
        "<ShouldUninstall>SHOULD</ShouldUninstall><ProgressDetails>DETAILS</ProgressDetails>"
        "<InstallationsCount>COUNT</InstallationsCount></InstallerControlVariables>"
        "<Dialogs><Page><Field Type=\"Text\" x=\"1\" y=\"1\" ValidationVariable=\"PAGE_OK\">A</Field></Page>"
        "<Tasks Special=\"HasSubDialogs\"><TaskList><t/></TaskList><SubDialogs>"
        "<t><Field Type=\"Text\" x=\"1\" y=\"1\" ValidationVariable=\"SUB_OK\">B</Field></t></SubDialogs></Tasks>"
        "</Dialogs>"
        "<InstallerExcludeVariables><V>ALL</V><V ExcludeFrom=\"log;Config\">BOTH</V><V ExcludeFrom=\"LOG\">LOG</V>"
        "<V ExcludeFrom=\"config\">CONFIG</V><V ExcludeFrom=\"bogus\">NONE</V><V ExcludeFrom=\"log;all\">LOGALL</V>"
        "<V ExcludeFrom=\"log\"/></InstallerExcludeVariables></ZelanGroupInstallation>"));
    // Dialogs and control variables are read first, so their variables are in place when the
    // exclusions are read.
    ASSERT_EQ(0, e.readDialogs(0));
    ASSERT_EQ(0, e.readControlVariables());
    e.readExcludeVariables();
    std::vector<std::string> list;
    for (int i = 0; i < e.getExclusionList().Count(); ++i)
        list.push_back(std::string(e.getExclusionList()[i].name.c_str()) + "=" +
                       std::to_string(e.getExclusionList()[i].value));
    // Values: 1 log only, 2 config only, 3 both, 0 for an unknown ExcludeFrom. No attribute, or
    // "all" anywhere in the list, gives 3. PREV is 2 and DETAILS and COUNT are 3, while SHOULD
    // does not appear. Validation variables get 3, and the nameless V adds nothing.
    EXPECT_EQ((std::vector<std::string>{"PREV=2", "DETAILS=3", "COUNT=3", "PAGE_OK=3", "SUB_OK=3", "ALL=3", "BOTH=3",
                                        "LOG=1", "CONFIG=2", "NONE=0", "LOGALL=3"}),
              list);
    // A validation variable starts valid.
    EXPECT_EQ("1", e.value("PAGE_OK"));
    // The validation variable's expression is "1" as well as its value.
    EXPECT_STREQ("1", e.record("SUB_OK").expression);
}

TEST_F(DefValues, ConfigurationFileAndOptionsOverrideInTheirOrder) {
    ScopedEnv restored("ZELAN_DEFVALUES_SET", nullptr);
    std::string config = root.file("config.xml");
    const std::string defaults = "<DefValues><Value Name=\"A\" DataType=\"value\">config</Value>"
                                 "<Value Name=\"B\" DataType=\"value\">config</Value>"
                                 "<Value Name=\"NEW\" DataType=\"value\">config only</Value></DefValues>";
    ASSERT_EQ(0, platform::writeFileAtomic(config.c_str(), defaults.data(), defaults.size()));
    TestEngine e;
    OrvoUtils::ParamList parameters;
    // Three spellings of DEST are applied in order, and the last one wins. -VARIABLE_X with no
    // value gives 1. The $ prefix targets the environment instead of a variable.
    parse(parameters, {"-VARIABLE_B=option", "-VARIABLE_Dest=a", "-VARIABLE_DEST=b", "-variable_dest=c",
                       "-VARIABLE_X", "-VARIABLE_", "-VARIABLE_TEMP_DIR=/elsewhere", "-VARIABLE_$ZELAN_DEFVALUES_SET=e"});
    e.setParameters(&parameters);
    e.setConfigFile(config.c_str());
    ASSERT_TRUE(e.loadDescription(description("<Value Name=\"A\" DataType=\"value\">description</Value>"
                                              "<Value Name=\"B\" DataType=\"value\">description</Value>"
                                              "<Value Name=\"C\" DataType=\"value\">description</Value>"
                                              "<Value Name=\"DEST\" DataType=\"value\">description</Value>")));
    testsupport::RecordingUI ui;
    // Sources apply in this order: the description, then the configuration file (A becomes
    // config), then the options (B becomes option). NEW exists only in the file.
    ASSERT_EQ(0, e.loadConfigFile(&ui));
    EXPECT_EQ("config", e.value("A"));
    EXPECT_EQ("option", e.value("B"));
    EXPECT_EQ("description", e.value("C"));
    EXPECT_EQ("config only", e.value("NEW"));
    // Option names differ as strings: each one is applied, the last wins.
    EXPECT_EQ("c", e.value("DEST"));
    EXPECT_EQ("1", e.value("X"));
    EXPECT_NE("/elsewhere", e.value("TEMP_DIR")) << "a built-in is never set";
    // $NAME sets the environment variable.
    EXPECT_EQ("e", std::string(getenv("ZELAN_DEFVALUES_SET") ? getenv("ZELAN_DEFVALUES_SET") : ""));
    // Only what the description never defined is kept out of the log and
    // config.xml.
    std::vector<std::string> excluded;
    for (int i = 0; i < e.getExclusionList().Count(); ++i)
        excluded.push_back(std::string(e.getExclusionList()[i].name.c_str()) + "=" +
                           std::to_string(e.getExclusionList()[i].value));
    // Only variables that neither the description nor the file defined, X and the environment one,
    // are excluded with value 3.
    EXPECT_EQ((std::vector<std::string>{"X=3", "$ZELAN_DEFVALUES_SET=3"}), excluded);
}

TEST_F(DefValues, ConfigurationFileFailuresAndUninstallMode) {
    struct Case {
        const char* content;  // null: no file
        bool parses;          // else the error is logged and shown
    } cases[] = {
        {"<DefValues><Value Name=\"A\" DataType=\"value\">x</Value>", false},
        {"<DefValues><Value Name=\"A\" DataType=\"value\">x</DefValues></Value>", false},
        {nullptr, false},
        // A document without DefValues holds no defaults.
        {"<Other/>", true},
        {"", true},
    };
    for (const Case& c : cases) {
        std::string config = root.file("broken.xml");
        // Removing first lets the null case run with no file at all.
        platform::removeFile(config.c_str());
        if (c.content) {
            ASSERT_EQ(0, platform::writeFileAtomic(config.c_str(), c.content, strlen(c.content)));
        }
        TestEngine e;
        OrvoUtils::ParamList parameters;
        parse(parameters, {"-VARIABLE_Z=still"});
        e.setParameters(&parameters);
        e.setConfigFile(config.c_str());
        ASSERT_TRUE(e.loadDescription(description("<Value Name=\"A\" DataType=\"value\">description</Value>")));
        BoxUI ui;
        // Every case returns -1. Unparsed or missing files log one error and show one box of type
        // 1, whose text starts and ends as checked below; a file without DefValues adds nothing
        // and stays silent.
        EXPECT_EQ(-1, e.loadConfigFile(&ui)) << (c.content ? c.content : "(none)");
        EXPECT_EQ("description", e.value("A"));
        EXPECT_EQ("still", e.value("Z")) << "the options apply whatever the file held";
        if (c.parses) {
            EXPECT_EQ(0, e.log.count("ERROR: Error loading configuration file"));
            EXPECT_TRUE(ui.boxes.empty());
        } else {
            ASSERT_EQ(1u, ui.boxes.size());
            EXPECT_EQ(0u, ui.boxes[0].find("1:Error loading configuration file \"" + config + "\" (")) << ui.boxes[0];
            const std::string end = "). Installation can not continue.";
            EXPECT_EQ(ui.boxes[0].size() - end.size(), ui.boxes[0].rfind(end)) << ui.boxes[0];
            EXPECT_EQ(1, e.log.count("ERROR: Error loading configuration file \"" + config + "\" ("))
                << (c.content ? c.content : "(none)") << "\n" << e.log.all;
        }
    }

    // When uninstalling, the configuration file is not read.
    std::string log = root.file("install.log");
    ASSERT_EQ(0, platform::writeFileAtomic(log.c_str(), "x\r\n", 3));
    TestEngine e;
    e.setConfigFile(root.file("missing.xml").c_str());
    // In uninstall mode loadConfigFile returns 0 without reading, so the missing file causes no
    // error.
    ASSERT_EQ(0, e.initialize(log.c_str(), 0, payload::ModeUninstall));
    ASSERT_TRUE(e.loadDescription(description("<Value Name=\"A\" DataType=\"value\">description</Value>")));
    EXPECT_EQ(0, e.loadConfigFile(nullptr));
    EXPECT_EQ("description", e.value("A"));

    TestEngine without;
    without.setConfigFile(root.file("missing.xml").c_str());
    ASSERT_TRUE(without.loadDescription("<ZelanGroupInstallation/>"));
    // Without DefValues in the description, loadConfigFile returns -1 before it tries the file.
    EXPECT_EQ(-1, without.loadConfigFile(nullptr));
    EXPECT_EQ(0, without.log.count("ERROR: Error loading")) << "no defaults in the description: nothing more is read";
}

// From debug level 2 the variables are listed; values given on the command
// line are named but never shown.
TEST_F(DefValues, TheVariableListMasksCommandLineValues) {
    // C reads "same" from the environment while its default is "Same", which differ only in case.
    ScopedEnv lower("ZELAN_DEFVALUES_CASE", "same");
    TestEngine e;
    // Level 2 turns on the variable list.
    e.setLog(&e.log, 2);
    OrvoUtils::ParamList parameters;
    parse(parameters, {"-VARIABLE_password=hunter2", "-VARIABLE_B=plain"});
    e.setParameters(&parameters);
    ASSERT_TRUE(e.loadDescription(description("<Value Name=\"A\" DataType=\"value\">a</Value>"
                                              "<Value Name=\"PASSWORD\" DataType=\"value\">default</Value>"
                                              "<Value Name=\"C\" DataType=\"envvar\" Default=\"Same\">"
                                              "ZELAN_DEFVALUES_CASE</Value>")));
    ASSERT_EQ(0, e.loadConfigFile(nullptr));
    std::vector<std::string> lines = e.log.lines();
    std::vector<std::string> listed;
    bool on = false;
    for (const std::string& line : lines) {
        if (line == "Installation variables used (4):")
            on = true;
        else if (on && !line.empty())
            listed.push_back(line);
    }
    // Description variables come first in their order, then B, which only the option defined.
    // password is listed under the option's spelling. Values from the command line show ********
    // followed by a part in parentheses, (default) for password and () for B; A and C have none.
    EXPECT_EQ((std::vector<std::string>{"  [A] = \"a\"", "  [password] = \"********\" (default)",
                                        "  [C] = \"same\"", "  [B] = \"********\" ()"}),
              listed)
        << e.log.all;
    EXPECT_EQ(std::string::npos, e.log.all.find("hunter2"));
}

// A password field's value, and a value made from it, never show in the
// list; nor does a password default.
TEST_F(DefValues, TheVariableListMasksPasswords) {
    // The file gives PW the value hunter3, replacing the description's factory-pass.
    std::string config = root.file("config.xml");
    const std::string given = "<DefValues><Value Name=\"PW\" DataType=\"value\">hunter3</Value></DefValues>";
    ASSERT_EQ(0, platform::writeFileAtomic(config.c_str(), given.data(), given.size()));
    TestEngine e;
    e.setLog(&e.log, 2);
    e.setConfigFile(config.c_str());
    // A Password field in the Login dialog names PW, and URL is expanded from PW, so both are
    // masked.
    ASSERT_TRUE(e.loadRecords(description("<Value Name=\"PW\" DataType=\"value\">factory-pass</Value>"
                                          "<Value Name=\"URL\" DataType=\"expandvar\">user:[PW]@host</Value>"
                                          "<Value Name=\"PLAIN\" DataType=\"value\">shown</Value>",
                                          "<Dialogs><Login><Field Type=\"Password\" x=\"1\" y=\"1\">PW</Field>"
                                          "</Login></Dialogs>")));
    ASSERT_EQ(0, e.loadConfigFile(nullptr));
    // Each masked line appears once, and PLAIN is shown as it is.
    EXPECT_EQ(1, e.log.count("  [PW] = \"********\"")) << e.log.all;
    EXPECT_EQ(1, e.log.count("  [URL] = \"********\"")) << e.log.all;
    EXPECT_TRUE(e.log.has("  [PLAIN] = \"shown\"")) << e.log.all;
    for (const char* secret : {"hunter3", "factory-pass"})
        EXPECT_EQ(std::string::npos, e.log.all.find(secret)) << secret << "\n" << e.log.all;
}

// The uninstall driver shares its error list with the engines it makes:
// the list stays its own, and the engine's own list goes.
TEST(ErrorList, ASharedListOutlivesTheEngine) {
    // The shared list is declared outside the block, so it outlives both engines.
    FixedStringList shared;
    {
        TestEngine e;
        ASSERT_NE(nullptr, e.getErrorList());
        e.getErrorList()->add("own");
        // Switching to the shared list leaves "own" out of it; only the later add reaches shared.
        e.setErrorList(&shared);
        EXPECT_EQ(&shared, e.getErrorList());
        e.getErrorList()->add("FAILED to delete C:\\x");
        e.setErrorList(&shared);
        TestEngine other;
        // setErrorList(nullptr) leaves the engine without a list.
        other.setErrorList(nullptr);
        EXPECT_EQ(nullptr, other.getErrorList());
    }
    // After both engines are gone the shared list still holds one entry, read back through a
    // length given in and out.
    ASSERT_EQ(1, shared.count());
    char text[64];
    int length = sizeof text;
    ASSERT_EQ(1, shared.get(0, text, &length));
    EXPECT_STREQ("FAILED to delete C:\\x", text);
}

namespace {

// Builds a trigger whose text fields are copied bounded to their array sizes; events defaults to
// 255 unless a case passes its own.
TriggerRecord trigger(int type, const char* variable, const char* value, const char* condition = "",
                      int events = 255) {
    TriggerRecord t;
    t.events = events;
    t.type = type;
    strCopyBounded(t.variable, variable, sizeof t.variable);
    strCopyBounded(t.value, value, sizeof t.value);
    strCopyBounded(t.condition, condition, sizeof t.condition);
    return t;
}

}  // namespace

// The trigger machinery that DefValues shares with the pages: each type's
// action, events and conditions gating them, failures logged and passed.
TEST_F(DefValues, TriggersActByTheirType) {
    // A file of the machine's drive C, which the action tag removes.
    std::string doomed = platform::driveFolder('c') + "/doomed.txt";
    // EEXIST is accepted because the drive folder may already exist.
    int made = platform::makeFolder(platform::driveFolder('c').c_str());
    ASSERT_TRUE(made == 0 || made == EEXIST) << made;
    ASSERT_EQ(0, platform::writeFileAtomic(doomed.c_str(), "x", 1));
    TestEngine e;
    ASSERT_TRUE(e.loadDescription(
        "<ZelanGroupInstallation><Cleanup><RemoveFile>C:\\doomed.txt</RemoveFile></Cleanup></ZelanGroupInstallation>"));
    ASSERT_EQ(0, e.defineVariable("BASE", "one", "", 0, "one"));
    // DERIVED starts stale with the expression $BASE+ and the Recalculate flag, so recalculating
    // BASE turns it into one+.
    ASSERT_EQ(0, e.defineVariable("DERIVED", "stale", "$BASE+", VariableRecalculate, ""));
    ASSERT_EQ(0, e.defineVariable("TEXT", "a-b-a", "", 0, ""));
    ASSERT_EQ(0, e.defineVariable("FOUND", "x", "", 0, "default"));
    ASSERT_EQ(0, e.defineVariable("MISSING", "x", "", 0, "default"));
    // All triggers run in list order on TriggerOnStart. GATED's false condition skips it, and
    // OTHER EVENT runs only on TriggerOnEnd, so both stay undefined.
    PArray<TriggerRecord> list(16);
    list.Add(trigger(TriggerVarChange, "COPY", "[BASE]!"));
    list.Add(trigger(TriggerVarChange, "GATED", "no", "'a' == 'b'"));
    list.Add(trigger(TriggerVarChange, "OTHER EVENT", "no", "", TriggerOnEnd));
    list.Add(trigger(TriggerVarRecalculation, "BASE", ""));
    // StringReplace swaps every "a" in TEXT for the record's text: a-b-a becomes [a]-b-[a].
    TriggerRecord replace = trigger(TriggerStringReplace, "TEXT", "a");
    replace.text = OrvoUtils::CharString("[a]");
    list.Add(replace);
    list.Add(trigger(TriggerStringReplace, "NOBODY", "a"));
    list.Add(trigger(TriggerStringReplace, "TEXT", ""));
    // FileCheck stores the backslashed path of a file that exists; for a missing file the variable
    // takes its default.
    list.Add(trigger(TriggerFileCheck, "FOUND", root.file("present.txt").c_str()));
    list.Add(trigger(TriggerFileCheck, "MISSING", root.file("absent.txt").c_str()));
    list.Add(trigger(TriggerDebugExpression, "", "[BASE]"));
    list.Add(trigger(TriggerDebugExpression, "", ""));
    // RunActions runs the description's Cleanup tag, which removes doomed.txt.
    list.Add(trigger(TriggerRunActions, "", "Cleanup"));
    list.Add(trigger(42, "", ""));
    // Returns 0 even though an unknown variable, an empty source, an empty debug expression and
    // the unknown type 42 are logged.
    EXPECT_EQ(0, e.runTriggers(nullptr, TriggerOnStart, list));

    EXPECT_EQ("one!", e.value("COPY"));
    EXPECT_EQ("<undefined>", e.value("GATED"));
    EXPECT_EQ("<undefined>", e.value("OTHER EVENT"));
    EXPECT_EQ("one+", e.value("DERIVED"));
    EXPECT_EQ("[a]-b-[a]", e.value("TEXT"));
    EXPECT_EQ(normalised(root.file("present.txt")), e.value("FOUND"));
    EXPECT_EQ("default", e.value("MISSING"));
    EXPECT_FALSE(platform::fileInfo(doomed.c_str()).exists) << "the action tag ran";
    for (const char* line : {
             "WARNING: Unknown or predefined variable used for StringReplace trigger: NOBODY",
             "ERROR: Empty source string is invalid for StringReplace triggers! (Variable TEXT)",
             "DEBUG: Dlg (-1, -1) trigger expanded value: one",
             "WARNING: Empty debug trigger in dialog (-1, -1)",
             "WARNING: Unrecognized trigger type (42)",
         })
        EXPECT_TRUE(e.log.has(line)) << line << "\n" << e.log.all;
}
