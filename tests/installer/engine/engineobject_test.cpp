// The engine interface's defaults and the engine object: product texts,
// file destinations, page state, the payload it owns and what the end of
// the run frees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "installer/engine/exchangeinfo.h"
#include "platform/files.h"
#include "platform/system.h"
#include "tests/installer/engine/testengine.h"
#include "tests/support/payloadfixture.h"
#include "tests/support/command.h"
#include "tests/support/temproot.h"

using testsupport::TempRoot;

namespace {

// The engine with its temporary-file lists open to tests.
class OpenEngine : public TestEngine {
public:
    using Installer::currentDialog;
    using Installer::currentSubDialog;
    using Installer::temporaryFiles;
    using Installer::uninstalledProductFiles;
};

std::string sourceFile(const std::string& name) { return std::string(ZELAN_SOURCE_DIR) + "/tests/installer/engine/" + name; }

// Wraps the given dialogs in a description that names DLG as the DlgCondition control variable;
// the page-condition test reads DLG back after each evaluation.
std::string withDialogs(const std::string& dialogs) {
    return "<ZelanGroupInstallation><InstallerControlVariables><DlgCondition>DLG</DlgCondition>"
           "</InstallerControlVariables><Dialogs>" +
           dialogs + "</Dialogs></ZelanGroupInstallation>";
}

// A page condition with a fixed answer.
class FixedCondition : public DlgCondition {
public:
    explicit FixedCondition(int answer) : result(answer) {}
    // Records the queries object it was handed so a test can check what the engine passes in; the
    // interface argument is ignored and the answer is whatever result holds at the time of the
    // call.
    int evaluate(ApplicationQueries* system, InstallerUI*) override {
        asked = system;
        return result;
    }
    // Public so a test can change the answer after the condition has been attached to a page, as
    // PageConditionDecidesAndIsRecorded does with fails.
    int result;
    ApplicationQueries* asked = nullptr;
};

std::string productDesc(const std::string& inner) {
    return "<ZelanGroupInstallation><Desc><ProductDesc>" + inner + "</ProductDesc></Desc></ZelanGroupInstallation>";
}

// A null part leaves its element out, so a case can describe a missing minor or minest version;
// for example versions("1", nullptr, "3") gives only MajorVersion and MinestVersion.
std::string versions(const char* major, const char* minor, const char* minest) {
    std::string xml;
    if (major)
        xml += std::string("<MajorVersion>") + major + "</MajorVersion>";
    if (minor)
        xml += std::string("<MinorVersion>") + minor + "</MinorVersion>";
    if (minest)
        xml += std::string("<MinestVersion>") + minest + "</MinestVersion>";
    return xml;
}

}  // namespace

// The base interface with nothing loaded: text getters fail with -1 and write nothing, counts are
// 0, current indices -1, record lookups null.
TEST(ExchangeInfo, ABareInterfaceAnswersHarmlessly) {
    InstallExchangeInfo bare;
    char buffer[16] = "untouched";
    // Pointers to members let one loop cover every text getter with the (char*, int) shape.
    int (InstallExchangeInfo::*texts[])(char*, int) = {
        &InstallExchangeInfo::getFullname,         &InstallExchangeInfo::getTitle,
        &InstallExchangeInfo::getMajorVersion,     &InstallExchangeInfo::getVersion,
        &InstallExchangeInfo::getWebsite,          &InstallExchangeInfo::getSupportEmail,
        &InstallExchangeInfo::getInstallLogFile,   &InstallExchangeInfo::getInstallBackupFile,
        &InstallExchangeInfo::getUninstallCmd,     &InstallExchangeInfo::getUninstallXmlFile,
        &InstallExchangeInfo::makeTempFileName,    &InstallExchangeInfo::getInstallHelpURL,
    };
    for (auto text : texts) {
        EXPECT_EQ(-1, (bare.*text)(buffer, sizeof buffer));
        // Checked after each call, so a getter that wrote into the buffer before failing would
        // show here.
        EXPECT_STREQ("untouched", buffer);
    }
    EXPECT_EQ(0, bare.getDialogCount());
    EXPECT_EQ(-1, bare.getCurrentDialog());
    EXPECT_EQ(-1, bare.getCurrentSubDialog());
    EXPECT_EQ(nullptr, bare.getDialog(0, -1));
    EXPECT_EQ(nullptr, bare.getElement(0, 0, -1));
    EXPECT_EQ(nullptr, bare.getButton(0, 0, -1));
    EXPECT_EQ(nullptr, bare.getField(0, 0, -1));
    EXPECT_EQ(nullptr, bare.getTask(0, 0));
    EXPECT_EQ(0, bare.getElementCount(0, -1) + bare.getButtonCount(0, -1) + bare.getFieldCount(0, -1) +
                     bare.getTaskCount(0) + bare.getSubDialogCount(0));
    EXPECT_EQ(-1, bare.getThemeColour(0));
    EXPECT_EQ(0, bare.isColourThemeActive());
    // The default answers 2, the same value the engine object gives for a loaded page without a
    // condition.
    EXPECT_EQ(2, bare.evaluateDialogCondition(nullptr));
    EXPECT_EQ(-1, bare.getPageResult());
    EXPECT_EQ(-1, bare.setPageResult(3));
    // The installer-folder calls report failure with 1, not -1 like the text getters.
    EXPECT_EQ(1, bare.setInstallerDirectory("x"));
    EXPECT_EQ(1, bare.getInstallerDirectory(buffer, sizeof buffer));
    EXPECT_EQ(-1, bare.getVariable("X", buffer, sizeof buffer));
    // Even a true expression gives 0 on the bare interface.
    EXPECT_EQ(0, bare.evaluateCondition("1 == 1"));
    int skip = 7;
    EXPECT_EQ(nullptr, bare.getAbortMessage(0, &skip).c_str());
    EXPECT_EQ(0, skip);
    int64_t size = 5;
    EXPECT_EQ(nullptr, bare.readPayloadFile("install.xml", &size).data);
    EXPECT_EQ(0, size);
    // These two return nothing; the test only needs them to return with a null interface, and the
    // last check shows the buffer is still untouched.
    bare.runButtonAction(nullptr, "Next");
    bare.evaluateTriggers(nullptr, 1, 0, -1);
    EXPECT_EQ(-1, bare.shiftNext(nullptr, 1, 0));
    EXPECT_STREQ("untouched", buffer);
}

// Each case builds a fresh engine with PRODUCT set to Demo and calls one getter with the given
// size. For example, "Zelan Demo - ver. 1.2.3" needs 24 bytes, so with size 12 the title keeps 11
// characters, "Zelan Demo ", plus the terminator; without a minest version the title is the full
// name alone. For "[PRODUCT] [PRODUCT] [PRODUCT]", the expansion "Demo Demo Demo" is 14
// characters, more than 11, so the raw text cut to 11 is written.
TEST(EngineObject, ProductTextsFromTheDescription) {
    TempRoot root;
    struct Case {
        std::string inner;
        int (Installer::*text)(char*, int);
        int size;
        int expected;
        const char* result;
    } cases[] = {
        {"", &Installer::getTitle, 64, -1, "Unknown title"},
        {"<Fullname>Zelan Demo</Fullname>" + versions("1", "2", "3"), &Installer::getTitle, 64, 0,
         "Zelan Demo - ver. 1.2.3"},
        {"<Fullname>Zelan Demo</Fullname>" + versions("1", "2", nullptr), &Installer::getTitle, 64, 0, "Zelan Demo"},
        {"<Fullname>Zelan Demo</Fullname>" + versions("1", "2", "3"), &Installer::getTitle, 12, 0, "Zelan Demo "},
        {"<Title>Setup of [PRODUCT]</Title>", &Installer::getTitle, 64, 0, "Setup of Demo"},
        // An expansion that does not fit gives the raw text.
        {"<Title>[PRODUCT] [PRODUCT] [PRODUCT]</Title>", &Installer::getTitle, 12, 0, "[PRODUCT] ["},
        {versions("1", "2", "3"), &Installer::getVersion, 64, 0, "1.2.3"},
        {versions("1", nullptr, "3"), &Installer::getVersion, 64, -1, "1."},
        {versions("10", "20", "30"), &Installer::getVersion, 6, 0, "10.20"},
        {"<Fullname>Zelan Demo</Fullname>", &Installer::getFullname, 5, 0, "Zela"},
        {"", &Installer::getFullname, 64, -1, ""},
        {"<Website>https://example.org/</Website>", &Installer::getWebsite, 64, 0, "https://example.org/"},
        {"<Supportemail>help@example.org</Supportemail>", &Installer::getSupportEmail, 64, 0, "help@example.org"},
        {"<InstallHelpURL>https://example.org/h</InstallHelpURL>", &Installer::getInstallHelpURL, 64, 0,
         "https://example.org/h"},
        {versions("7", nullptr, nullptr), &Installer::getMajorVersion, 64, 0, "7"},
    };
    for (const Case& c : cases) {
        OpenEngine engine;
        engine.setVariable("PRODUCT", "Demo");
        engine.loadDescription(productDesc(c.inner));
        char buffer[64];
        // Prefilled with 'x' so that what compares is only what the getter wrote; cases such as
        // the empty title show a getter that returns -1 can still write text, here "Unknown
        // title".
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(c.expected, (engine.*c.text)(buffer, c.size)) << c.inner;
        EXPECT_STREQ(c.result, buffer) << c.inner;
        // A null buffer fails with -1 for every getter, whatever the description holds.
        EXPECT_EQ(-1, (engine.*c.text)(nullptr, 64));
    }
}

// The uninstall paths are expanded through INSTALLDIR when read, not when loaded, since the
// variable is set before loadDescription and used by each getter.
TEST(EngineObject, UninstallTextsAreExpanded) {
    TempRoot root;
    OpenEngine engine;
    engine.setVariable("INSTALLDIR", "C:\\Program Files\\Demo");
    engine.loadDescription("<ZelanGroupInstallation><Installation><Uninstall>"
                    "<InstallLogFile>[INSTALLDIR]\\install.log</InstallLogFile>"
                    "<InstallBackupFile>[INSTALLDIR]\\backup.dat</InstallBackupFile>"
                    "<UninstallCmd>[INSTALLDIR]\\uninstall.exe</UninstallCmd>"
                    "</Uninstall></Installation></ZelanGroupInstallation>");
    char buffer[64] = "";
    EXPECT_EQ(0, engine.getInstallLogFile(buffer, sizeof buffer));
    EXPECT_STREQ("C:\\Program Files\\Demo\\install.log", buffer);
    EXPECT_EQ(0, engine.getInstallBackupFile(buffer, sizeof buffer));
    EXPECT_STREQ("C:\\Program Files\\Demo\\backup.dat", buffer);
    EXPECT_EQ(0, engine.getUninstallCmd(buffer, sizeof buffer));
    EXPECT_STREQ("C:\\Program Files\\Demo\\uninstall.exe", buffer);
    // Never a cut path: an expansion that does not fit fails.
    EXPECT_EQ(1, engine.getUninstallCmd(buffer, 10));
    // Resets the buffer so the check below shows that getUninstallXmlFile, which has no element in
    // this description, fails without writing.
    std::strcpy(buffer, "untouched");
    EXPECT_EQ(-1, engine.getUninstallXmlFile(buffer, sizeof buffer));
    EXPECT_STREQ("untouched", buffer);
}

// The alias "first" appears in both file sets and the first set's entry wins. Its Dest "[APPDIR]"
// expands to "C:/A/", the slashes come out as backslashes and only the file name is kept, giving
// "C:\A\file.txt". That is 13 characters, so size 13 fails without writing and size 14 fits it
// with the terminator. Aliases match with case, so "First" is not found, and an entry without Dest
// fails.
TEST(EngineObject, FileDestinationsFromTheFileSets) {
    TempRoot root;
    OpenEngine engine;
    engine.setVariable("APPDIR", "C:/A/");
    engine.loadDescription("<ZelanGroupInstallation><Installation>"
                    "<FileSet><FN Alias=\"first\" Dest=\"[APPDIR]\">sub/file.txt</FN>"
                    "<FN Alias=\"plain\" Dest=\"D:\\\\x\">name.dat</FN>"
                    "<FN Alias=\"nodest\">a.txt</FN></FileSet>"
                    "<FileSet><FN Alias=\"first\" Dest=\"E:\\\">other.txt</FN>"
                    "<FN Alias=\"second\" Dest=\"[APPDIR]bin\">tools\\run.exe</FN></FileSet>"
                    "</Installation></ZelanGroupInstallation>");
    struct Case {
        const char* alias;
        int size;
        int expected;
        const char* result;
    } cases[] = {
        {"first", 64, 0, "C:\\A\\file.txt"},  {"plain", 64, 0, "D:\\x\\name.dat"},
        {"second", 64, 0, "C:\\A\\bin\\run.exe"}, {"nodest", 64, -1, "untouched"},
        {"missing", 64, -1, "untouched"},     {"First", 64, -1, "untouched"},
        {"first", 13, -1, "untouched"},       {"first", 14, 0, "C:\\A\\file.txt"},
    };
    for (const Case& c : cases) {
        char buffer[64] = "untouched";
        EXPECT_EQ(c.expected, engine.getFileDestination(c.alias, buffer, c.size)) << c.alias;
        EXPECT_STREQ(c.result, buffer) << c.alias;
    }
    // A null alias, a null buffer and a zero size each fail with -1 before any lookup result is
    // written.
    char buffer[8];
    EXPECT_EQ(-1, engine.getFileDestination(nullptr, buffer, sizeof buffer));
    EXPECT_EQ(-1, engine.getFileDestination("first", nullptr, 8));
    EXPECT_EQ(-1, engine.getFileDestination("first", buffer, 0));
}

// Before any description is loaded, the engine's page result starts at 0 and can be set, unlike
// the bare interface's -1.
TEST(EngineObject, PageStateAndInstallerFolder) {
    OpenEngine engine;
    EXPECT_EQ(-1, engine.getCurrentDialog());
    EXPECT_EQ(-1, engine.getCurrentSubDialog());
    EXPECT_EQ(0, engine.getPageResult());
    EXPECT_EQ(0, engine.setPageResult(3));
    EXPECT_EQ(3, engine.getPageResult());
    EXPECT_EQ(0, engine.isCancelled());
    EXPECT_EQ(0, engine.isFinished());
    EXPECT_EQ(0, engine.isUninstallMode());

    char folder[1560];
    ASSERT_EQ(0, engine.getInstallerDirectory(folder, sizeof folder));
    // Until it is set, the installer folder is the executable path from the platform layer.
    EXPECT_EQ(platform::executablePath(), folder);
    EXPECT_EQ(1, engine.setInstallerDirectory(nullptr));
    EXPECT_EQ(0, engine.setInstallerDirectory("C:\\Setup"));
    EXPECT_EQ(0, engine.getInstallerDirectory(folder, sizeof folder));
    EXPECT_STREQ("C:\\Setup", folder);
    // "C:\Setup" is 8 characters, so a 5-byte buffer fails with 1, as do a null buffer and a zero
    // size.
    EXPECT_EQ(1, engine.getInstallerDirectory(folder, 5));
    EXPECT_EQ(1, engine.getInstallerDirectory(nullptr, 5));
    EXPECT_EQ(1, engine.getInstallerDirectory(folder, 0));
}

// Packs a folder holding one 12-byte file with a minimal description, then opens the result in
// install mode; mode 0 is not uninstall mode.
TEST(EngineObject, OwnsItsPayloadAndFreesTheRunAtItsEnd) {
    TempRoot root;
    std::string in = root.file("in");
    ASSERT_EQ(0, payloadtest::run("mkdir -p '" + in + "' && printf 'payload text' > '" + in + "/notes.txt'").status);
    std::string xml = root.file("install.xml");
    payloadtest::writeText(xml, "<ZelanGroupInstallation/>");
    std::string packed = root.file("payload.bin");
    ASSERT_EQ(0, payloadtest::run(payloadtest::packTool() + " -in='" + in + "' -xml='" + xml + "' -bin='" + packed +
                                  "'")
                     .status);

    OpenEngine engine;
    ASSERT_EQ(0, engine.initialize(packed.c_str(), 0, 0));
    EXPECT_EQ(0, engine.isUninstallMode());
    int64_t size = 0;
    OrvoUtils::ByteBuffer file = engine.readPayloadFile("notes.txt", &size);
    ASSERT_EQ(12, size);
    EXPECT_EQ("payload text", std::string(reinterpret_cast<const char*>(file.data), 12));
    // A missing payload file gives null data and resets the size to 0, not leaving the 12 from the
    // read before.
    EXPECT_EQ(nullptr, engine.readPayloadFile("missing", &size).data);
    EXPECT_EQ(0, size);

    // Temporary files of the run are deleted at its end, once.
    std::string backup = root.file("backup.tmp"), folders = root.file("folders.tmp"), other = root.file("other.tmp");
    for (const std::string& f : {backup, folders, other})
        ASSERT_EQ(0, platform::writeFileAtomic(f.c_str(), "x", 1));
    // The second entry has empty paths; finishRun must still return 0 with it in the list.
    engine.uninstalledProductFiles.Add(PStringTriple("Old", backup.c_str(), folders.c_str()));
    engine.uninstalledProductFiles.Add(PStringTriple("Older", "", ""));
    engine.temporaryFiles.Add(OrvoUtils::StringPair("log", other.c_str()));

    // Deletes every file named in both lists and releases the payload, so the read below finds
    // nothing.
    EXPECT_EQ(0, engine.finishRun());
    for (const std::string& f : {backup, folders, other})
        EXPECT_FALSE(platform::fileInfo(f.c_str()).exists) << f;
    EXPECT_EQ(nullptr, engine.readPayloadFile("notes.txt", &size).data);
    // The recreated file survives a second finishRun, which shows the lists were emptied by the
    // first.
    ASSERT_EQ(0, platform::writeFileAtomic(other.c_str(), "made again", 10));
    EXPECT_EQ(0, engine.finishRun());
    EXPECT_TRUE(platform::fileInfo(other.c_str()).exists);

    // In uninstall mode the file is the action log the engine reads.
    OpenEngine uninstalling;
    // In uninstall mode the path names the action log; it is the recreated file here, so it
    // exists, and a missing one fails with -1.
    EXPECT_EQ(0, uninstalling.initialize(other.c_str(), 0, payload::ModeUninstall));
    EXPECT_EQ(1, uninstalling.isUninstallMode());
    EXPECT_EQ(-1, uninstalling.initialize(root.file("no-log").c_str(), 0, payload::ModeUninstall));
    EXPECT_EQ(0, uninstalling.finishRun());
}

// The record getters take a dialog index and a sub-dialog index, where -1 means the dialog itself.
// An index equal to a count gives null or 0; out-of-range counts differ, since getTaskCount of a
// missing dialog is -1 while getSubDialogCount is 0, and a dialog without a task list has 0 tasks.
TEST(EngineObject, RecordsByIndexStayInsideTheirTables) {
    OpenEngine engine;
    std::string rich = payloadtest::run("cat '" + sourceFile("records_rich.xml") + "'").text;
    ASSERT_TRUE(engine.loadDescription(rich));
    ASSERT_EQ(0, engine.readDialogs(0));
    int count = engine.getDialogCount();
    ASSERT_EQ(5, count);
    EXPECT_EQ(640, engine.getDialogWidth(1));
    EXPECT_EQ(480, engine.getDialogHeight(1));
    EXPECT_EQ(-1, engine.getDialogWidth(count));
    EXPECT_EQ(-1, engine.getDialogHeight(-1));
    EXPECT_EQ(nullptr, engine.getDialog(count, -1));
    EXPECT_STREQ("Install", engine.getDialog(2, -1)->name);
    EXPECT_EQ(2, engine.getSubDialogCount(2));
    EXPECT_STREQ("CopyProgress", engine.getDialog(2, 1)->name);
    EXPECT_EQ(nullptr, engine.getDialog(2, 2));
    EXPECT_EQ(0, engine.getSubDialogCount(count));

    int buttons = engine.getButtonCount(1, -1);
    ASSERT_GT(buttons, 0);
    EXPECT_NE(nullptr, engine.getButton(1, buttons - 1, -1));
    EXPECT_EQ(nullptr, engine.getButton(1, buttons, -1));
    EXPECT_EQ(nullptr, engine.getButton(1, -1, -1));
    EXPECT_EQ(7, engine.getFieldCount(1, -1));
    EXPECT_STREQ("INSTALLDIR", engine.getField(1, 0, -1)->variable);
    EXPECT_EQ(nullptr, engine.getField(1, 7, -1));
    int elements = engine.getElementCount(0, -1);
    EXPECT_GT(elements, 10);
    EXPECT_STREQ("Intro", engine.getElement(0, 0, -1)->name);
    EXPECT_EQ(nullptr, engine.getElement(0, elements, -1));
    // Sub-dialogs stand in the order of the task list.
    EXPECT_EQ(2, engine.getElementCount(2, 1));
    EXPECT_STREQ("Destination", engine.getElement(2, 1, 1)->name);
    EXPECT_EQ(nullptr, engine.getElement(2, 2, 1));
    EXPECT_EQ(0, engine.getElementCount(2, 5));
    EXPECT_EQ(1, engine.getFieldCount(2, 0));
    EXPECT_STREQ("LBL", engine.getField(2, 0, 0)->variable);
    EXPECT_EQ(2, engine.getTaskCount(2));
    EXPECT_STREQ("CopyProgress", engine.getTask(2, 1)->name);
    EXPECT_EQ(nullptr, engine.getTask(2, 2));
    EXPECT_EQ(-1, engine.getTaskCount(count));
    EXPECT_EQ(0, engine.getTaskCount(0));

    // Which parts of a page a variable touches.
    struct Case {
        const char* name;
        int dialog;
        int subDialog;
        int expected;
    } cases[] = {
        {"B", 1, -1, UpdateFields | UpdateButtons},  // a trigger's condition and its UpdateList
        {"E", 1, -1, UpdateButtons},                  // a button's EnableCondition
        {"X", 1, -1, UpdateFields},                   // a field's Condition
        {"P", 2, -1, UpdateTasks},                    // a task's EnableCondition
        {"P", 2, 0, UpdateTasks},                     // tasks belong to the dialog
        {"NOWHERE", 1, -1, 0},
        {"B", count, -1, 0},
        {nullptr, 1, -1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, engine.getVariableUpdateMask(c.name, c.dialog, c.subDialog)) << (c.name ? c.name : "");
}

// Three pages: a trigger whose condition uses V, a field with a validation variable shown by a
// Text element, and a field SUM later made a recalculated variable.
TEST(EngineObject, UpdateMaskFollowsValidationAndRecalculation) {
    OpenEngine engine;
    ASSERT_TRUE(engine.loadDescription(withDialogs(
        "<Page><Trigger EvaluateOn=\"End\" Type=\"VarReset\" Condition=\"[V] == 1\" UpdateList=\"Tasks;Buttons\"/></Page>"
        "<Checked><Field Type=\"EditBox\" Label=\"Dir\" ValidationVariable=\"DIR_OK\">DIR</Field>"
        "<Text Name=\"Warning\" x=\"1\" y=\"1\" Condition=\"[DIR_OK] == 0\">Bad folder</Text></Checked>"
        "<Sum><Field Type=\"EditBox\" Label=\"Sum\">SUM</Field></Sum>")));
    ASSERT_EQ(0, engine.readDialogs(0));
    // V in the trigger's condition gives the parts its UpdateList names, tasks and buttons.
    EXPECT_EQ(UpdateTasks | UpdateButtons, engine.getVariableUpdateMask("V", 0, -1));
    // An element that shows a field's validity depends on any change.
    EXPECT_EQ(UpdateControls, engine.getVariableUpdateMask("ANY", 1, -1));
    // Once SUM is recalculated from $A plus $B, a change to A touches the SUM field on dialog 2;
    // C, not in the expression, touches nothing.
    engine.defineVariable("SUM", "", "$A plus $B", VariableRecalculate, "");
    EXPECT_EQ(UpdateFields, engine.getVariableUpdateMask("A", 2, -1));
    EXPECT_EQ(0, engine.getVariableUpdateMask("C", 2, -1));
}

TEST(EngineObject, PageConditionDecidesAndIsRecorded) {
    OpenEngine engine;
    // With nothing loaded there is no current page, and the answer is 0.
    EXPECT_EQ(0, engine.evaluateDialogCondition(nullptr));
    ASSERT_TRUE(engine.loadDescription(withDialogs("<Plain/><Held/>"
                                                   "<Tasks Special=\"HasSubDialogs\"><TaskList><One/></TaskList>"
                                                   "<SubDialogs><One/></SubDialogs></Tasks>")));
    ASSERT_EQ(0, engine.readDialogs(0));
    // Reads the control variables from the description before the checks that read DLG.
    engine.readControlVariables();
    // The test sets the current page directly through the opened members instead of walking to it.
    engine.currentDialog = 0;
    // Dialog 0 has no condition and answers 2.
    EXPECT_EQ(2, engine.evaluateDialogCondition(nullptr));

    // The test keeps this pointer after attaching it so it can read asked and change result below.
    FixedCondition* fails = new FixedCondition(0);
    engine.getDialog(1, -1)->pageCondition.Reset(fails);
    engine.currentDialog = 1;
    EXPECT_EQ(0, engine.evaluateDialogCondition(nullptr));
    // Each answer is also stored as text in DLG, the variable withDialogs named.
    EXPECT_EQ("0", engine.value("DLG"));
    // The engine hands itself to the condition as the queries object.
    EXPECT_EQ(static_cast<ApplicationQueries*>(&engine), fails->asked);
    fails->result = 1;
    EXPECT_EQ(1, engine.evaluateDialogCondition(nullptr));
    EXPECT_EQ("1", engine.value("DLG"));

    // A dialog with sub-dialogs asks its current sub-dialog.
    engine.currentDialog = 2;
    // The Tasks dialog has one sub-dialog, so sub-dialog 1 names none and the answer is 0.
    engine.currentSubDialog = 1;
    EXPECT_EQ(0, engine.evaluateDialogCondition(nullptr));
    engine.currentSubDialog = 0;
    // The existing sub-dialog has no condition yet and answers 2, until one is attached below.
    EXPECT_EQ(2, engine.evaluateDialogCondition(nullptr));
    engine.getDialog(2, 0)->pageCondition.Reset(new FixedCondition(1));
    EXPECT_EQ(1, engine.evaluateDialogCondition(nullptr));
    // Dialog 3 is past the three loaded dialogs and answers 0.
    engine.currentDialog = 3;
    EXPECT_EQ(0, engine.evaluateDialogCondition(nullptr));
}
