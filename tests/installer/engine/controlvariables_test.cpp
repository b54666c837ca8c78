/*
 * Tests the engine's control variables and its detection of earlier installations. A description's
 * InstallerControlVariables section names one variable per role; readControlVariables reads those
 * names, and setControlVariable and the detection calls then write their results into the named
 * variables. RegistryEngine records each registry query as text, so the tests can check which
 * names, publishers and views were asked for. writeAt places action logs and descriptions at
 * engine paths under a temporary root. In the tests, detectLegacyApplications runs before
 * detectPreviousInstallation, whose result depends on what the first call found.
 */
#include "installer/engine/controlvariables.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/systemroot.h"
#include "tests/installer/engine/registryengine.h"
#include "tests/installer/engine/testengine.h"
#include "tests/support/temproot.h"

using testsupport::RegistryEngine;
using testsupport::registerApplication;
using testsupport::TempRoot;

namespace {

// Names one variable per role, in the role order that RolesAreReadByTheirTags expects from index 0
// up.
const char* const allRoles =
    "<InstallerControlVariables><PreviousInstallation>PREV</PreviousInstallation>"
    "<LegacyInstallation>LEGACY</LegacyInstallation><ShouldUninstall>SHOULD</ShouldUninstall>"
    "<CustomizeSettings>CUSTOM</CustomizeSettings><ProgressDetails>DETAILS</ProgressDetails>"
    "<InstallError>IERR</InstallError><UninstallError>UERR</UninstallError><DlgCondition>DLG</DlgCondition>"
    "<ExternalLegacyInstallation>EXTERNAL</ExternalLegacyInstallation>"
    "<InstallationsCount>COUNT</InstallationsCount></InstallerControlVariables>";

// Where a description keeps its ProductDesc.
enum Layout { UnderDesc, AtRoot, Split /* the name under Desc, the rest at the root */ };

// A description of the product Demo; desc holds the product's legacy and
// external applications, inside holds further children of the root.
std::string product(const std::string& desc, const std::string& inside, Layout layout = UnderDesc) {
    // The name element always goes under Desc, except in the AtRoot layout, where the whole
    // ProductDesc sits at the root.
    const std::string name = "<Fullname>Demo</Fullname>";
    std::string productDesc;
    if (layout == UnderDesc)
        productDesc = "<Desc><ProductDesc>" + name + desc + "</ProductDesc></Desc>";
    else if (layout == AtRoot)
        productDesc = "<ProductDesc>" + name + desc + "</ProductDesc>";
    else
        productDesc = "<Desc><ProductDesc>" + name + "</ProductDesc></Desc><ProductDesc>" + desc + "</ProductDesc>";
    // allRoles follows the product description, and inside comes last, so callers can add
    // Installation or other sections.
    return "<ZelanGroupInstallation>" + productDesc + allRoles + inside + "</ZelanGroupInstallation>";
}

// Wraps a path as the product's InstallLogFile; an empty name gives an empty element.
std::string logFile(const char* name) {
    return "<Installation><Uninstall><InstallLogFile>" + std::string(name) + "</InstallLogFile></Uninstall></Installation>";
}

// Writes a file at a path of the engine (C:\... goes under the root).
void writeAt(const char* path, const std::string& content) {
    // nativePath maps the engine path to a file on this system. The folder is everything before
    // the last slash, and mkdir -p creates any nested folders.
    std::string native = platform::nativePath(path);
    std::string folder = native.substr(0, native.rfind('/'));
    ASSERT_EQ(0, system(("mkdir -p '" + folder + "'").c_str()));
    // The temporary ofstream is flushed and closed at the end of this statement, so the file is
    // complete before the engine reads it.
    std::ofstream(native) << content;
}

void touch(const char* path) { writeAt(path, "log"); }

}  // namespace

TEST(ControlVariables, RolesAreReadByTheirTags) {
    TestEngine e;
    ASSERT_TRUE(e.loadDescription(product("", "")));
    EXPECT_EQ(0, e.readControlVariables());
    const char* names[] = {"PREV", "LEGACY", "SHOULD", "CUSTOM", "DETAILS", "IERR", "UERR", "DLG", "EXTERNAL", "COUNT"};
    // Each role index from 0 to ControlVariableCount - 1 gives the name in allRoles order. The
    // index just past the end gives an empty name, and -1 gives no tag.
    for (int role = 0; role < ControlVariableCount; ++role)
        EXPECT_STREQ(names[role], e.getControlVariableName(role)) << controlVariableTag(role);
    EXPECT_STREQ("", e.getControlVariableName(ControlVariableCount));
    EXPECT_EQ(nullptr, controlVariableTag(-1));
    EXPECT_EQ(0, e.setControlVariable(ControlInstallError, "1"));
    EXPECT_EQ("1", e.value("IERR"));
    EXPECT_EQ(0, e.log.count("WARNING"));

    // Without the section, readControlVariables returns 1, and setControlVariable returns -1 and
    // leaves the variable table empty.
    TestEngine none;
    ASSERT_TRUE(none.loadDescription("<ZelanGroupInstallation/>"));
    EXPECT_EQ(1, none.readControlVariables());
    EXPECT_EQ(-1, none.setControlVariable(ControlInstallError, "1")) << "a role without a name sets nothing";
    EXPECT_EQ(0, none.getVariableTable().count());
}

// The number of roles warned about as missing depends on the rest of the description: 7 with
// nothing else, 8 once a LegacyApplication exists, 9 in the third description. An empty section
// still returns 0.
TEST(ControlVariables, MissingRolesAreWarnedAboutWhereTheDescriptionNeedsThem) {
    struct Case {
        std::string xml;
        int missing;  // "Missing control variable specifier" warnings
        const char* legacyWarning;
    } cases[] = {
        {"<ZelanGroupInstallation><InstallerControlVariables/></ZelanGroupInstallation>", 7, nullptr},
        {"<ZelanGroupInstallation><Desc><ProductDesc><LegacyApplication>Old</LegacyApplication></ProductDesc></Desc>"
         "<InstallerControlVariables/></ZelanGroupInstallation>",
         8, "WARNING: Missing control variable specifier in the installation template. (tag LegacyInstallation)"},
        {"<ZelanGroupInstallation><ProductDesc><ExternalLegacyApplication>X</ExternalLegacyApplication></ProductDesc>"
         "<InstallerControlVariables/><InstallationCleanup/></ZelanGroupInstallation>",
         9, "WARNING: Missing control variable specifier in the installation template. (tag InstallationsCount)"},
    };
    for (const Case& c : cases) {
        TestEngine e;
        ASSERT_TRUE(e.loadDescription(c.xml));
        EXPECT_EQ(0, e.readControlVariables());
        EXPECT_EQ(c.missing, e.log.count("WARNING: Missing control variable specifier")) << c.xml;
        if (c.legacyWarning) {
            EXPECT_TRUE(e.log.has(c.legacyWarning)) << e.log.all;
        }
    }

    // An empty role tag warns and leaves an empty name. A 250-character name is cut to 199
    // characters, with a warning that names the tag.
    std::string longName(250, 'N');
    TestEngine e;
    ASSERT_TRUE(e.loadDescription("<ZelanGroupInstallation><InstallerControlVariables><ShouldUninstall/>"
                                  "<InstallError>" + longName + "</InstallError></InstallerControlVariables>"
                                  "</ZelanGroupInstallation>"));
    e.readControlVariables();
    EXPECT_TRUE(e.log.has(
        "WARNING: Missing tag data for variable specifier in the installation template. (tag ShouldUninstall)"));
    EXPECT_STREQ("", e.getControlVariableName(ControlShouldUninstall));
    EXPECT_EQ(longName.substr(0, 199), e.getControlVariableName(ControlInstallError));
    EXPECT_TRUE(e.log.has("WARNING: The variable name of <InstallError> is longer than 199 characters and is cut "
                          "(dialog: InstallerControlVariables)"));
}

// Entries in both registry views; only the view asked for counts.
TEST(EarlierInstallations, FoundInTheRegistryOfTheSystemRoot) {
    // Registers three applications. Older Demo is registered with true, and the expectations show
    // it outside the view that legacy detection searches.
    TempRoot root;
    registerApplication("Demo", "Zelan Software Ltd", false);
    registerApplication("Old Demo", nullptr, false);
    registerApplication("Older Demo", nullptr, true);
    for (Layout layout : {UnderDesc, AtRoot, Split}) {
        RegistryEngine e;
        ASSERT_TRUE(e.loadDescription(product("<LegacyApplication>Old Demo</LegacyApplication>"
                                              "<LegacyApplication>Older Demo</LegacyApplication>"
                                              "<LegacyApplication/>",
                                              "", layout)));
        e.readControlVariables();
        // Queries go out for each legacy name in order, then for the product's own name, each with
        // view 0; the empty LegacyApplication asks nothing. The product's registration sets PREV,
        // and the one legacy application found sets LEGACY.
        EXPECT_EQ(1, e.detectLegacyApplications(nullptr, 0)) << layout;
        EXPECT_EQ(PreviousRegistered, e.previousInstallationState);
        EXPECT_EQ(1, e.legacyApplicationsFound) << "the 32-bit entry is not in the native view";
        EXPECT_EQ("1", e.value("PREV"));
        EXPECT_EQ("1", e.value("LEGACY"));
        EXPECT_TRUE(e.log.has("Found installed legacy app: \"Old Demo\""));
        EXPECT_EQ((std::vector<std::string>{"Old Demo|0", "Older Demo|0", "Demo|0"}), e.queries);

        // Uninstall mode, and once the Uninstall page has handled them.
        EXPECT_EQ(0, e.detectLegacyApplications(nullptr, 1));
        // Once earlier installations are marked as handled, detection returns -1 without any query
        // and keeps the earlier state.
        e.earlierInstallationsHandled = 1;
        e.queries.clear();
        EXPECT_EQ(-1, e.detectLegacyApplications(nullptr, 0));
        EXPECT_TRUE(e.queries.empty());
        EXPECT_EQ(PreviousRegistered, e.previousInstallationState);
    }

    RegistryEngine other;
    ASSERT_TRUE(other.loadDescription("<ZelanGroupInstallation><Desc><ProductDesc><Fullname>Other</Fullname>"
                                      "</ProductDesc></Desc></ZelanGroupInstallation>"));
    // A product that is not registered gives 0 and PreviousNone.
    EXPECT_EQ(0, other.detectLegacyApplications(nullptr, 0));
    EXPECT_EQ(PreviousNone, other.previousInstallationState);

    // With no product name, or an empty one, detection returns -1.
    for (const char* xml : {"<ZelanGroupInstallation/>",
                            "<ZelanGroupInstallation><Desc><ProductDesc><Fullname></Fullname></ProductDesc></Desc>"
                            "</ZelanGroupInstallation>"}) {
        RegistryEngine nameless;
        ASSERT_TRUE(nameless.loadDescription(xml));
        EXPECT_EQ(-1, nameless.detectLegacyApplications(nullptr, 0)) << xml;
    }
}

// Details holds options split by semicolons, in any case: x86 changes the view number in the query
// from 2 to 3, and substring turns the query into a find, limited by Publisher when one is given.
TEST(EarlierInstallations, ExternalApplicationsInEitherViewByNameOrPart) {
    TempRoot root;
    registerApplication("Tool 1.0", "Acme", false);
    registerApplication("Tool 2.0", "Acme", true);
    registerApplication("Toolkit", "Acme", true);
    registerApplication("tool 3.0", "Acme", true);
    registerApplication("Tool 4.0", "Other", true);
    RegistryEngine e;
    ASSERT_TRUE(e.loadDescription(product(
        "<ExternalLegacyApplication>Tool 1.0</ExternalLegacyApplication>"
        "<ExternalLegacyApplication Details=\"x86\">Tool 1.0</ExternalLegacyApplication>"
        "<ExternalLegacyApplication Details=\"Substring;X86\" Publisher=\"Acme\">Tool</ExternalLegacyApplication>"
        "<ExternalLegacyApplication Details=\"substring\" Publisher=\"Acme\">Tool</ExternalLegacyApplication>"
        "<ExternalLegacyApplication Details=\"substring\">Tool</ExternalLegacyApplication>"
        "<ExternalLegacyApplication/>",
        "")));
    e.readControlVariables();
    // The sum lists, in order, the finds of each named entry; the final empty entry makes no query
    // at all.
    EXPECT_EQ(1 + 0 + 2 + 1 + 0, e.detectExternalLegacyApplications());
    EXPECT_EQ((std::vector<std::string>{"Tool 1.0|2", "Tool 1.0|3", "find Tool|Acme|3", "find Tool|Acme|2",
                                        "find Tool|<null>|2"}),
              e.queries)
        << "an entry without a name asks for nothing";
    EXPECT_EQ("1", e.value("EXTERNAL"));
    EXPECT_TRUE(e.log.has("Found 4 external legacy installations."));

    // With no control variables section, finding an installation still returns 1 but logs a
    // warning that the variable is not specified.
    RegistryEngine unnamed;
    ASSERT_TRUE(unnamed.loadDescription("<ZelanGroupInstallation><ProductDesc><ExternalLegacyApplication>Tool 1.0"
                                        "</ExternalLegacyApplication></ProductDesc></ZelanGroupInstallation>"));
    EXPECT_EQ(1, unnamed.detectExternalLegacyApplications());
    EXPECT_TRUE(unnamed.log.has(
        "WARNING: External legacy installation variable is not specified and installations were found!"));
}

TEST(EarlierInstallations, ActionLogsOnDiskWithoutARegistration) {
    TempRoot root;
    // The first line of the action log names the description file, which install.xml, written
    // next, gives as a Demo product.
    writeAt("C:\\Demo\\install.log", "C:\\Demo\\install.xml\r\nC:\\Demo\\install.bak\r\n");
    writeAt("C:\\Demo\\install.xml", product("", ""));
    touch("C:\\Legacy\\old.log");
    RegistryEngine e;
    // [INSTALLDIR]//install.log is later stored as C:\Demo\install.log, and C:/Legacy/old.log with
    // backslashes. gone.log never exists and is not listed. The last legacy log has no AppName; it
    // is warned about and not listed.
    ASSERT_TRUE(e.loadDescription(product(
        "", "<Installation><Uninstall><InstallLogFile>[INSTALLDIR]//install.log</InstallLogFile>"
            "<LegacyInstallLogFile AppName=\"Old Demo\">C:/Legacy/old.log</LegacyInstallLogFile>"
            "<LegacyInstallLogFile appname=\"Gone\">C:\\Legacy\\gone.log</LegacyInstallLogFile>"
            "<LegacyInstallLogFile>C:\\Legacy\\old.log</LegacyInstallLogFile>"
            "</Uninstall></Installation>")));
    e.setVariable("INSTALLDIR", "C:\\Demo");
    e.readControlVariables();
    // Nothing is registered, so legacy detection finds nothing. The product's log alone then makes
    // detectPreviousInstallation return 1 with PreviousLogOnly.
    EXPECT_EQ(0, e.detectLegacyApplications(nullptr, 0));
    EXPECT_EQ(1, e.detectPreviousInstallation(0));
    EXPECT_EQ(PreviousLogOnly, e.previousInstallationState);
    EXPECT_EQ(1, e.legacyLogsFound);
    ASSERT_EQ(2, e.previousLogs.Count());
    EXPECT_STREQ("Demo", e.previousLogs[0].first.c_str());
    EXPECT_STREQ("C:\\Demo\\install.log", e.previousLogs[0].second.c_str());
    EXPECT_STREQ("Old Demo", e.previousLogs[1].first.c_str());
    EXPECT_STREQ("C:\\Legacy\\old.log", e.previousLogs[1].second.c_str());
    EXPECT_TRUE(e.log.has(
        "WARNING: Previous installation log detected with no previous installation in registry (C:\\Demo\\install.log)"));
    EXPECT_TRUE(e.log.has("WARNING: No Application name specified to a legacy application!"));
    // One legacy log found against zero registry finds gives the "1 > 0" warning.
    EXPECT_TRUE(e.log.has("WARNING: Count of legacy installation log files is more than detected from registry (1 > 0)"));

    // A second detection starts its list afresh; uninstall mode does nothing.
    EXPECT_EQ(1, e.detectPreviousInstallation(0));
    // Repeating detection refills the list to the same 2 entries rather than adding to it. In
    // uninstall mode detection returns 0 and leaves the list as it was.
    EXPECT_EQ(2, e.previousLogs.Count());
    EXPECT_EQ(0, e.detectPreviousInstallation(1));
    EXPECT_EQ(2, e.previousLogs.Count());
}

// An action log at the product's log path is an earlier installation of the
// product only when its description (named on its first line) is the
// product's; any other stops the load, naming whose it is or why that is
// not known.
TEST(EarlierInstallations, OnlyThisProductsActionLogIsAnEarlierInstallation) {
    // Writes a description of another product, one naming DEMO in capitals, and one cut off in the
    // middle.
    TempRoot root;
    writeAt("C:\\Other\\install.xml",
            "<ZelanGroupInstallation><Desc><ProductDesc><Fullname>Other</Fullname></ProductDesc></Desc>"
            "</ZelanGroupInstallation>");
    writeAt("C:\\Upper\\install.xml", "<ZelanGroupInstallation><Desc><ProductDesc><Fullname>DEMO</Fullname>"
                                        "</ProductDesc></Desc></ZelanGroupInstallation>");
    writeAt("C:\\Broken\\install.xml", "<ZelanGroupInstallation><Desc>");
    const std::string at = "The action log at C:\\Demo\\install.log ";
    struct Case {
        const char* log;
        std::string failure;  // "" for an earlier installation of Demo
    } cases[] = {
        {"C:\\Other\\install.xml\r\n\r\n", at + "is that of Other: Demo is not installed over another product."},
        {"C:\\Upper\\install.xml \r\n", ""},
        {"", at + "is not known to be Demo's (it names no description): Demo is not installed over it."},
        {"C:\\Gone\\install.xml\r\n",
         at + "is not known to be Demo's (the description it names: C:\\Gone\\install.xml cannot be read: No such file "
              "or directory): Demo is "
              "not installed over it."},
        {"C:\\Broken\\install.xml\r\n",
         at + "is not known to be Demo's (the description it names, C:\\Broken\\install.xml, names no product): "
              "Demo is not installed over it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        // Rewrites the log for each case. A trailing blank on the first line is ignored, and DEMO
        // counts as Demo, as the second case shows.
        writeAt("C:\\Demo\\install.log", c.log);
        TestEngine e;
        ASSERT_TRUE(e.loadDescription(product("", logFile("C:\\Demo\\install.log"))));
        // A refused log makes detection return -1 and keeps state PreviousNone with no logs.
        // getLoadFailure returns the message, which is also logged with ERROR.
        EXPECT_EQ(c.failure.empty() ? 1 : -1, e.detectPreviousInstallation(0));
        EXPECT_EQ(c.failure, e.getLoadFailure());
        EXPECT_EQ(c.failure.empty() ? PreviousLogOnly : PreviousNone, e.previousInstallationState);
        EXPECT_EQ(c.failure.empty() ? 1 : 0, e.previousLogs.Count());
        if (!c.failure.empty()) {
            EXPECT_TRUE(e.log.has("ERROR: " + c.failure)) << e.log.all;
        }
    }
}

// A product that is registered gives PreviousRegistered. detectPreviousInstallation then returns 0
// and lists no logs, even though the log file exists.
TEST(EarlierInstallations, ARegisteredProductOrAMissingLogGivesNoLogState) {
    TempRoot root;
    touch("C:\\Demo\\install.log");
    registerApplication("Demo", nullptr, false);
    RegistryEngine registered;
    ASSERT_TRUE(registered.loadDescription(product("", logFile("C:\\Demo\\install.log"))));
    EXPECT_EQ(1, registered.detectLegacyApplications(nullptr, 0));
    EXPECT_EQ(0, registered.detectPreviousInstallation(0));
    EXPECT_EQ(PreviousRegistered, registered.previousInstallationState);
    EXPECT_EQ(0, registered.previousLogs.Count());

    struct Case {
        std::string inside;
        // Every case gives 0 and PreviousNone. A missing or empty InstallLogFile is an error; a
        // missing file, an undefined variable or a folder passes without a message. A path of 3000
        // characters gives one warning.
        const char* line;  // the beginning of a logged line
    } cases[] = {
        {"", "ERROR: Installation does not have specified uninstall log file!"},
        {logFile(""), "ERROR: Installation does not have specified uninstall log file!"},
        {logFile("C:\\Demo\\missing.log"), nullptr},
        {logFile("[UNDEFINED]"), nullptr},
        {logFile("C:\\Demo"), nullptr},
        {logFile(("C:\\" + std::string(3000, 'x')).c_str()), "WARNING: The action log path \"C:\\xxx"},
    };
    for (const Case& c : cases) {
        TestEngine e;
        ASSERT_TRUE(e.loadDescription(product("", c.inside)));
        EXPECT_EQ(0, e.detectPreviousInstallation(0)) << c.inside;
        EXPECT_EQ(PreviousNone, e.previousInstallationState);
        EXPECT_EQ(0, e.previousLogs.Count());
        if (c.line) {
            // count, not has, so each such line is logged exactly once.
            EXPECT_EQ(1, e.log.count(c.line)) << e.log.all;
        }
    }
}
