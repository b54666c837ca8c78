// The run step: the description read from the payload or from the file an
// action log names, its parts in order, the failures with their lines, and
// the hand-over of the walk to the user interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/engine/payload.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "tests/installer/engine/registryengine.h"
#include "tests/installer/engine/testengine.h"
#include "tests/support/inorder.h"
#include "tests/support/payloadfixture.h"
#include "tests/support/recordingui.h"
#include "tests/support/temproot.h"

using testsupport::inOrder;
using testsupport::TempRoot;

namespace {

// A full description that the tests reuse. It maps the control variables to the names SHOULD,
// PREV, COUNT and LEGACY, gives INSTALLDIR a default, and has a colour theme. It has two
// installation dialogs (Welcome, Finish) and two uninstall dialogs (CopyProgress, Finish). Tests
// cut a section out by searching for its opening tag and the next section's opening tag, so the
// sections must stay in this order.
const char* const goodDescription =
    "<ZelanGroupInstallation>"
    "<Desc><ProductDesc><Fullname>Demo</Fullname><MajorVersion>1</MajorVersion></ProductDesc></Desc>"
    "<InstallerControlVariables><ShouldUninstall>SHOULD</ShouldUninstall><PreviousInstallation>PREV"
    "</PreviousInstallation><InstallationsCount>COUNT</InstallationsCount><LegacyInstallation>LEGACY"
    "</LegacyInstallation></InstallerControlVariables>"
    "<DefValues><Value Name=\"INSTALLDIR\" DataType=\"expandvar\">C:\\Demo</Value></DefValues>"
    "<ColourTheme><Colour Index=\"Background\">FF0000</Colour></ColourTheme>"
    "<Dialogs><Welcome><Text x=\"1\" y=\"1\">Hello</Text></Welcome><Finish Special=\"Finish\"/></Dialogs>"
    "<UninstallDialogs><CopyProgress/><Finish Special=\"Finish\"/></UninstallDialogs>"
    "</ZelanGroupInstallation>";

// The interface the walk is handed to: it notes what the engine holds when
// the walk starts.
class WalkUI : public testsupport::RecordingUI {
public:
    // By default the interface reports a console run and has the walk succeed. Give gui 1 to make
    // it graphical, or give walkResult a nonzero value to make the walk report errors.
    explicit WalkUI(TestEngine* engine, int gui = 0, int walkResult = 0)
        : engine(engine), gui(gui), walkResult(walkResult) {}
    int isGui() override { return gui; }
    // The snapshot is taken when the walk begins. This lets tests see what the load set up before
    // it handed control over.
    int startUI() override {
        calls.push_back("startUI");
        dialogAtStart = engine->getCurrentDialog();
        installDirAtStart = engine->value("INSTALLDIR");
        fromLogAtStart = engine->value("FROMLOG");
        return walkResult;
    }
    int endUI() override {
        calls.push_back("endUI");
        return 0;
    }

    TestEngine* engine;
    int gui;
    int walkResult;
    std::vector<std::string> calls;
    // The value stays -9 if startUI is never called, so a test can tell that the walk did not run.
    int dialogAtStart = -9;
    std::string installDirAtStart;
    std::string fromLogAtStart;
};

// Every payloadWith call rebuilds the same files folder and payload.bin under root. A returned
// path is therefore only good until the next call.
class DescriptionLoad : public ::testing::Test {
protected:
    // A payload file holding the description as install.xml (none when
    // xml is null) and one more file.
    std::string payloadWith(const char* xml) {
        std::string folder = root.file("files");
        // The folder is cleared first so that install.xml from an earlier call cannot leak in. For
        // example, the "without install.xml" case runs right after cases that wrote one.
        platform::removeTree(folder.c_str());
        EXPECT_EQ(0, platform::makeFolder(folder.c_str()));
        payloadtest::writeText(folder + "/readme.txt", "read me\n");
        // In the folder, so that the writer takes a malformed one as it is.
        if (xml)
            payloadtest::writeText(folder + "/install.xml", xml);
        // The payload is built by the Python tool's write command, with both paths in single
        // quotes. The test expects exit status 0.
        std::string command = payloadtest::pythonTool() + " write '" + root.file("payload.bin") + "' '" + folder + "'";
        EXPECT_EQ(0, payloadtest::run(command).status);
        return root.file("payload.bin");
    }

    TempRoot root;
};

}  // namespace

// The same check runs as a console run (0) and a graphical run (1), each on a fresh engine.
TEST_F(DescriptionLoad, AValidDescriptionIsReadInOrderAndTheWalkHandedOver) {
    for (int gui : {0, 1}) {
        TestEngine e;
        ASSERT_EQ(0, e.initialize(payloadWith(goodDescription).c_str(), 0, 0));
        WalkUI ui(&e, gui);
        EXPECT_EQ(0, e.loadDescription(&ui, &e.log, nullptr)) << e.log.all;
        // These are the log lines the load must write in this order. The colour theme is read only
        // on a graphical run, between file sets and dialogs, and is set up only after the control
        // variable names.
        std::vector<std::string> expected = {"Decompressing installation file", "Parsing installation file",
                                             "Getting product description", "Getting file sets"};
        if (gui)
            expected.push_back("Getting GUI colour theme info");
        expected.insert(expected.end(), {"Getting UI dialogs", "Getting control variables names"});
        if (gui)
            expected.push_back("Initializing GUI colour theme");
        expected.insert(expected.end(), {"ZelanGroup installations found: 0",
                                         "Checking for previous and legacy installations for this product",
                                         "Initializing default values", "Starting installation UI",
                                         "Ending installation UI"});
        // The default-values step comes before the UI starts. This is why installDirAtStart
        // already holds the default.
        EXPECT_TRUE(inOrder(e.log.lines(), expected));
        // A console run never reads or applies the colour theme.
        EXPECT_EQ(gui, e.log.count("Getting GUI colour theme info"));
        EXPECT_EQ(gui, e.isColourThemeActive());
        EXPECT_EQ(0, e.log.count("ERROR: There were errors"));
        EXPECT_EQ((std::vector<std::string>{"startUI", "endUI"}), ui.calls);
        // The walk starts on dialog 0, which is Welcome, the first installation dialog.
        EXPECT_EQ(0, ui.dialogAtStart);
        EXPECT_EQ("C:\\Demo", ui.installDirAtStart);
        EXPECT_EQ(2, e.getDialogCount()) << "the installation's dialogs";
        // COUNT holds "0", which matches the "installations found: 0" line.
        EXPECT_EQ("0", e.value("COUNT"));
        // With no earlier installation, the variable SHOULD names is never set.
        EXPECT_EQ("<undefined>", e.value("SHOULD")) << "nothing earlier was found";
        EXPECT_EQ(gui, e.graphical);
    }
}

TEST_F(DescriptionLoad, FailuresEndTheLoadWithTheirLines) {
    std::string noDefValues = goodDescription;
    // Each copy erases a range that starts at a section's opening tag and runs up to the next
    // section's opening tag. For example, everything from "<DefValues>" up to, but not including,
    // "<ColourTheme>" is removed.
    noDefValues.erase(noDefValues.find("<DefValues>"), noDefValues.find("<ColourTheme>") - noDefValues.find("<DefValues>"));
    std::string noDialogs = goodDescription;
    noDialogs.erase(noDialogs.find("<Dialogs>"), noDialogs.find("<UninstallDialogs>") - noDialogs.find("<Dialogs>"));
    std::string noProduct = goodDescription;
    noProduct.erase(noProduct.find("<Desc>"), noProduct.find("<InstallerControlVariables>") - noProduct.find("<Desc>"));
    // The first 200 characters are kept. The full error line checked below shows that this cuts
    // the text before ShouldUninstall is closed.
    std::string malformed = std::string(goodDescription).substr(0, 200);
    struct Case {
        const char* what;
        const char* xml;  // null: the payload has no install.xml
        std::vector<std::string> lines;
    } cases[] = {
        {"without DefValues", noDefValues.c_str(),
         {"Initializing default values",
          "ERROR: Parsing XML Default values (This may indicate wrong configuration file format)"}},
        {"without Dialogs", noDialogs.c_str(),
         {"Getting UI dialogs", "ERROR: Could NOT find <Dialogs> tag!", "ERROR: Getting dialogs info. Aborting!"}},
        {"without ProductDesc", noProduct.c_str(), {"Getting product description"}},
        {"malformed", malformed.c_str(), {"Parsing installation file"}},
        {"without install.xml", nullptr,
         {"Decompressing installation file", "ERROR: Decompressing installation file",
          "ERROR: Cannot continue due to error(s). Exiting!"}},
    };
    // Every case must fail with -1, log its lines in order and never call startUI.
    for (const Case& c : cases) {
        TestEngine e;
        ASSERT_EQ(0, e.initialize(payloadWith(c.xml).c_str(), 0, 0)) << c.what;
        WalkUI ui(&e);
        EXPECT_EQ(-1, e.loadDescription(&ui, &e.log, nullptr)) << c.what;
        EXPECT_TRUE(inOrder(e.log.lines(), c.lines)) << c.what;
        EXPECT_TRUE(ui.calls.empty()) << c.what << ": the walk never starts";
    }
    // The malformed case is run again on its own to check the parser's full error text.
    TestEngine e;
    ASSERT_EQ(0, e.initialize(payloadWith(malformed.c_str()).c_str(), 0, 0));
    WalkUI ui(&e);
    e.loadDescription(&ui, &e.log, nullptr);
    EXPECT_TRUE(e.log.has("ERROR: Parsing installation file (Reached EOF before closing tag <ShouldUninstall>). "
                          "Exiting!"))
        << e.log.all;

    // The engine is never initialized and gets a null interface. The load fails and names the
    // missing UI handler.
    TestEngine withoutUi;
    EXPECT_EQ(-1, withoutUi.loadDescription(nullptr, &withoutUi.log, nullptr));
    EXPECT_TRUE(withoutUi.log.has("ERROR: No installer UI handler specified"));
}

// startUI returns 3. The load returns that same value and logs an error line after the UI ends.
// endUI is still called.
TEST_F(DescriptionLoad, TheWalksErrorsAreTheResult) {
    TestEngine e;
    ASSERT_EQ(0, e.initialize(payloadWith(goodDescription).c_str(), 0, 0));
    WalkUI ui(&e, 0, 3);
    EXPECT_EQ(3, e.loadDescription(&ui, &e.log, nullptr));
    EXPECT_TRUE(inOrder(e.log.lines(), {"Starting installation UI", "Ending installation UI",
                                        "ERROR: There were errors during the installation"}));
    EXPECT_EQ((std::vector<std::string>{"startUI", "endUI"}), ui.calls);
}

// Without InstallerControlVariables the load warns and goes on.
TEST_F(DescriptionLoad, ControlVariablesAreOptional) {
    // The whole InstallerControlVariables section is removed, so no variable names are given for
    // SHOULD, PREV, COUNT or LEGACY.
    std::string xml = goodDescription;
    xml.erase(xml.find("<InstallerControlVariables>"), xml.find("<DefValues>") - xml.find("<InstallerControlVariables>"));
    TestEngine e;
    ASSERT_EQ(0, e.initialize(payloadWith(xml.c_str()).c_str(), 0, 0));
    WalkUI ui(&e);
    EXPECT_EQ(0, e.loadDescription(&ui, &e.log, nullptr));
    EXPECT_TRUE(e.log.has("WARNING: There are no control variable names provided in the installation xml!"));
    EXPECT_EQ((std::vector<std::string>{"startUI", "endUI"}), ui.calls);
}

// An earlier installation of the product (its uninstall entry) and a legacy
// one make the control variables say so; the earlier one's variables are
// read before the defaults.
TEST_F(DescriptionLoad, EarlierInstallationsAreFound) {
    namespace reg = platform::reg;
    // The earlier installation of Demo is registered, and its action log holds two variables.
    // INSTALLDIR is also set by the description's defaults, but FROMLOG is not.
    testsupport::registerApplication("Demo", "Zelan Software Ltd", false);
    std::string oldLog = root.file("old.log");
    testsupport::writeInstalledLog(oldLog, "Demo", "NUMVARS\t2\r\nVAR\tFROMLOG\told\r\nVAR\tINSTALLDIR\tC:\\Old\r\n");
    reg::Key entry;
    ASSERT_EQ(0, reg::openKey(reg::rootKey(reg::Hive::LocalMachine),
                              (std::string(testsupport::uninstallKey) + "\\Demo").c_str(), reg::View::Native, &entry));
    // The uninstall entry's command line names the old action log after -uninstall=. The load
    // reads the earlier variables from that log.
    ASSERT_EQ(0, reg::setString(entry, "UninstallString", ("\"C:\\Demo\\inst.exe\" -uninstall=\"" + oldLog + "\"").c_str()));
    // "Old Demo" is registered and named below as the product's LegacyApplication. This makes
    // LEGACY 1.
    testsupport::registerApplication("Old Demo", nullptr, false);
    std::string xml = goodDescription;
    xml.insert(xml.find("</ProductDesc>"), "<LegacyApplication>Old Demo</LegacyApplication>");
    testsupport::RegistryEngine e;
    ASSERT_EQ(0, e.initialize(payloadWith(xml.c_str()).c_str(), 0, 0));
    WalkUI ui(&e);
    EXPECT_EQ(0, e.loadDescription(&ui, &e.log, nullptr)) << e.log.all;
    // SHOULD, PREV and LEGACY all turn to "1" once the earlier and legacy installations are found.
    EXPECT_EQ("1", e.value("SHOULD"));
    EXPECT_EQ("1", e.value("PREV"));
    EXPECT_EQ("1", e.value("LEGACY"));
    EXPECT_TRUE(inOrder(e.log.lines(), {"Checking for previous and legacy installations for this product",
                                        "Initializing previous install's variable values from log",
                                        "Initializing default values", "Starting installation UI"}));
    // Without UseOld the defaults replace the earlier values.
    EXPECT_EQ("old", ui.fromLogAtStart);
    // INSTALLDIR comes from the log as C:\Old but is then overwritten by the default. FROMLOG has
    // no default, so it keeps "old".
    EXPECT_EQ("C:\\Demo", ui.installDirAtStart);

    // An earlier installation whose log is gone: said in the log, and the
    // load goes on.
    platform::removeFile(oldLog.c_str());
    // A fresh engine sees the same registry entries but no log file. The failed open is logged,
    // and the load still returns 0.
    testsupport::RegistryEngine again;
    ASSERT_EQ(0, again.initialize(payloadWith(xml.c_str()).c_str(), 0, 0));
    WalkUI second(&again);
    EXPECT_EQ(0, again.loadDescription(&second, &again.log, nullptr));
    EXPECT_TRUE(inOrder(again.log.lines(), {"Initializing previous install's variable values from log",
                                            "ERROR: Opening action file (" + oldLog + ")", "Starting installation UI"}));
}

// In uninstall mode the engine is initialized with an action log. The first line of that log names
// the description file, which is read from disk rather than from a payload.
TEST_F(DescriptionLoad, UninstallingReadsTheDescriptionTheActionLogNames) {
    // A plain copy of the description on disk, for the action logs to name.
    std::string description = root.file("installed.xml");
    payloadtest::writeText(description, goodDescription);
    struct Case {
        const char* what;
        std::string log;
        int result;
        std::vector<std::string> lines;
    } cases[] = {
        {"a readable description", description + " \t\r\nC:\\Demo\\install.bak\r\nNUMVARS\t1\r\nVAR\tFROMLOG\tyes\r\n", 0,
         {"Reading installation file name from action log", "Reading previous installation variables",
          "Reading installation file", "Parsing installation file", "Starting installation UI"}},
        {"a damaged variable block", description + "\r\n\r\nNUMVARS\tx\r\n", 0,
         {"Reading previous installation variables", "ERROR: Error parsing the number of variables in log file!",
          "ERROR: Failed to read variables from log", "Reading installation file", "Starting installation UI"}},
        {"a missing description", root.file("missing.xml") + "\r\n", -1,
         {"Reading installation file", "ERROR: Failed reading installation file",
          "ERROR: Cannot continue due to error(s). Exiting!"}},
        {"an empty log", "", -1,
         {"Reading installation file name from action log",
          "ERROR: Could not obtain installation file from action log. Exiting!"}},
        {"a first line too long to be a path", std::string(1560, 'x') + "\r\n", -1,
         {"ERROR: Could not obtain installation file from action log. Exiting!"}},
        // Cut at the NUL, the path would name another file.
        {"a NUL in the first line", description + std::string(1, '\0') + "x\r\n", -1,
         {"ERROR: Could not obtain installation file from action log. Exiting!"}},
    };
    // Each case overwrites the same install.log before a fresh engine reads it.
    for (const Case& c : cases) {
        std::string log = root.file("install.log");
        payloadtest::writeText(log, c.log);
        TestEngine e;
        ASSERT_EQ(0, e.initialize(log.c_str(), 0, payload::ModeUninstall));
        WalkUI ui(&e);
        EXPECT_EQ(c.result, e.loadDescription(&ui, &e.log, nullptr)) << c.what;
        EXPECT_TRUE(inOrder(e.log.lines(), c.lines)) << c.what;
        if (c.result == 0) {
            // An uninstall run loads the UninstallDialogs set, so dialog 0 is CopyProgress rather
            // than Welcome.
            EXPECT_EQ(2, e.getDialogCount()) << "the uninstall dialogs";
            EXPECT_STREQ("CopyProgress", e.getDialog(0, -1)->name);
        }
        // Only this case's log holds a variable block that parses, so only here does FROMLOG get a
        // value before the walk.
        if (std::string(c.what) == "a readable description") {
            EXPECT_EQ("yes", ui.fromLogAtStart);
        }
    }
}
