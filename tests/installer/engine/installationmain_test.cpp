// The two flows called directly: how the engine is initialised, which
// answer source the console gets, and the failures of both uninstall stages.
#include "installer/engine/installationmain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/pconsole.h"
#include "installer/engine/payload.h"
#include "installer/engine/startup.h"
#include "installer/ui/console/consoleui.h"
#include "installer/ui/console/inputprovider.h"
#include "platform/events.h"
#include "platform/files.h"
#include "tests/installer/engine/testengine.h"
#include "tests/support/capturestream.h"
#include "tests/support/payloadfixture.h"
#include "tests/support/scopedenv.h"
#include "tests/support/temproot.h"
#include "utils/paramlist.h"

using testsupport::TempRoot;

namespace {

class PayloadEngine : public TestEngine {
public:
    using Installer::payload;
};

// One run of a flow with the given options.
struct Flow {
    explicit Flow(const std::vector<std::string>& options) : ui(0, 0, 1) {
        PArray<OrvoUtils::CharString> list(16);
        for (const std::string& o : options)
            list.Add(OrvoUtils::CharString(o.c_str()));
        EXPECT_EQ(0, parameters.parseArguments(list));
        OrvoUtils::ErrorRef error;
        arguments.initArguments(error, parameters, log);
        EXPECT_FALSE(error.isError());
        if (arguments.gui == -1)
            arguments.gui = 0;
        ui.setEngine(&engine);
        engine.setParameters(&parameters);
        context = {&parameters, &arguments, &log, &engine, &ui};
    }
    int code(OrvoUtils::ErrorRef& chain) { return OrvoUtils::errorCodeAt(chain, 0); }
    std::string text(OrvoUtils::ErrorRef& chain) {
        OrvoUtils::CharString t = OrvoUtils::errorText(chain);
        return t.c_str() ? t.c_str() : "";
    }

    OrvoUtils::ParamList parameters;
    CommandLineArguments arguments;
    PFileConsole log;
    PayloadEngine engine;
    ConsoleUI ui;
    StartupContext context;
};

class EntryFlows : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, platform::makeFolder(root.file("files").c_str()));
        payloadtest::writeText(root.file("files/install.xml"), "<ZelanGroupInstallation/>");
        ASSERT_EQ(0, payloadtest::run(payloadtest::pythonTool() + " write '" + payloadFile + "' '" +
                                      root.file("files") + "'")
                         .status);
    }

    TempRoot root;
    testsupport::ScopedEnv tmp{"TMPDIR", root.path().c_str()};
    std::string payloadFile = root.file("payload.bin");
};

}  // namespace

TEST_F(EntryFlows, TheEngineModeAndTheConsolesAnswerSource) {
    std::string config = root.file("config.xml");
    struct Case {
        std::vector<std::string> options;
        int mode;
        bool unattended;
        const char* defaultsFile;  // of an unattended source
    } cases[] = {
        {{}, payload::ModeBackup, false, nullptr},
        {{"-backup=0"}, 0, false, nullptr},
        {{"-backup=7", "-auto"}, payload::ModeBackup, true, ""},
        {{"-configFile=" + config, "-auto"}, payload::ModeBackup, true, nullptr},
    };
    payloadtest::writeText(config, "<DefValues/>");
    cases[3].defaultsFile = config.c_str();
    for (const Case& c : cases) {
        std::vector<std::string> options = c.options;
        options.push_back("-bin=" + payloadFile);
        Flow flow(options);
        OrvoUtils::ErrorRef chain;
        installationMain(chain, &flow.context);
        EXPECT_EQ(c.mode, flow.engine.payload.mode()) << options[0];
        InputProvider* provider = flow.ui.getInputProvider();
        ASSERT_NE(nullptr, provider);
        Automated* unattended = dynamic_cast<Automated*>(provider);
        EXPECT_EQ(c.unattended, unattended != nullptr) << options[0];
        if (unattended) {
            EXPECT_FALSE(unattended->isUninstall());
            EXPECT_STREQ(c.defaultsFile, unattended->getDefaultsFile());
        }
    }

    // A payload file that cannot be loaded fails with the loader's code.
    Flow flow({"-bin=" + root.file("missing.bin")});
    OrvoUtils::ErrorRef chain;
    installationMain(chain, &flow.context);
    EXPECT_EQ(-2, flow.code(chain));
    EXPECT_EQ("[installationMain] Installation initialization failed.", flow.text(chain));
}

TEST_F(EntryFlows, UninstallStagesReportTheirFailures) {
    platform::NamedEvent ended;
    ASSERT_EQ(0, ended.create("OrvoUninstallerEnd"));
    std::string missing = root.file("missing.log");

    // First stage: the action log cannot be copied; the end is signalled and
    // the name reserved for the copy does not stay.
    Flow first({"-uninstall=" + missing, "-uninstallApp=Demo"});
    OrvoUtils::ErrorRef chain;
    uninstallationMain(chain, &first.context);
    EXPECT_EQ(-2, first.code(chain));
    std::string text = first.text(chain);
    EXPECT_EQ(0u, text.find("[uninstallationMain] Unable to copy uninstaller log file (" + missing + " -> " +
                            root.path() + "/orvouninst_"))
        << text;
    // The reason follows as a link of its own.
    EXPECT_NE(std::string::npos, text.find(".log). | [uninstallationMain] The action log " + missing +
                                           " cannot be read: " + platform::errorMessage(platform::errNotFound)))
        << text;
    EXPECT_EQ(0, ended.wait(0));
    std::vector<std::string> names;
    ASSERT_EQ(0, platform::listFolder(root.path().c_str(), &names));
    for (const std::string& n : names)
        EXPECT_NE(0u, n.find("orvouninst_")) << n;

    // Second stage: an action log that cannot be opened.
    Flow second({"-uninstall=" + missing, "-uninstallApp=Demo", "-child"});
    uninstallationMain(chain, &second.context);
    EXPECT_EQ(-1, second.code(chain));
    EXPECT_EQ("[uninstallationMain] Uninstallation initialization failed.", second.text(chain));

    // The second stage's console answers: asked, or every default with -auto.
    std::string log = root.file("install.log");
    payloadtest::writeText(log, root.file("missing.xml") + "\r\n");
    for (bool automatic : {false, true}) {
        std::vector<std::string> options = {"-uninstall=" + log, "-child"};
        if (automatic)
            options.push_back("-auto");
        Flow flow(options);
        testsupport::CaptureStream out(1);
        uninstallationMain(chain, &flow.context);
        // The reason is the run's error, also where no message box shows.
        EXPECT_EQ(-2, flow.code(chain));
        EXPECT_EQ(0u, flow.text(chain).find("[uninstallationMain] ERROR: The uninstall description " +
                                            root.file("missing.xml")))
            << flow.text(chain);
        InputProvider* provider = flow.ui.getInputProvider();
        ASSERT_NE(nullptr, provider);
        Automated* unattended = dynamic_cast<Automated*>(provider);
        EXPECT_EQ(automatic, unattended != nullptr);
        EXPECT_EQ(!automatic, dynamic_cast<User*>(provider) != nullptr);
        if (unattended) {
            EXPECT_TRUE(unattended->isUninstall());
        }
        EXPECT_TRUE(flow.engine.isUninstallMode());
    }

    // Removing the program that runs is only ever done to the first stage's
    // copy: this test program is none.
    EXPECT_FALSE(removeUninstallerCopy());
}
