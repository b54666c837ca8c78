// The page executor: what each page name does, the Busy and AutoNext flags,
// the Uninstall page, a RunningApps page held by a program that runs, and an
// ExternalUninstall page over a seeded registry.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <sstream>
#include <string>

#include "installer/engine/installer.h"
#include "installer/engine/payload.h"
#include "installer/system/fixedstringlist.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "tests/installer/engine/registryengine.h"
#include "tests/installer/engine/scriptedui.h"
#include "tests/support/temproot.h"

using testsupport::ScriptedUI;
using testsupport::TempRoot;
namespace reg = platform::reg;

namespace {

// A registry-backed engine whose log lines go into the trace.
class PageEngine : public testsupport::Traced<testsupport::RegistryEngine> {
public:
    using Traced::Traced;
    // The engine runs as the uninstaller of the log at path.
    bool uninstalling(const std::string& path) {
        return platform::writeFileAtomic(path.c_str(), "x\n", 2) == 0 &&
               initialize(path.c_str(), 0, payload::ModeUninstall) == 0;
    }
};

std::string page(const std::string& dialogs, const std::string& extra = "",
                 const std::string& product = "<Fullname>Pages</Fullname>") {
    return "<ZelanGroupInstallation><Desc><ProductDesc>" + product + "</ProductDesc></Desc>"
           "<InstallerControlVariables><DlgCondition>DLG</DlgCondition><UninstallError>UERR</UninstallError>"
           "<ShouldUninstall>SHOULD</ShouldUninstall></InstallerControlVariables>" +
           extra + "<Dialogs>" + dialogs + "</Dialogs></ZelanGroupInstallation>";
}

// The lines of the trace that begin with prefix, from the first line that
// begins with from on (the whole trace when from is empty).
std::string linesOf(const std::string& trace, const std::string& prefix, const std::string& from = "") {
    size_t start = from.empty() ? 0 : trace.find(from);
    std::istringstream in(start == std::string::npos ? std::string() : trace.substr(start));
    std::string line, out;
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            out += line + "\n";
    return out;
}

}  // namespace

// The revert pages with nothing to undo: the installation's own log is
// there to replay only when it exists and the engine is not uninstalling
// itself; either way the page leaves the error state set, while reverting
// uninstalls that never happened leaves it clear.
TEST(PageExecutor, RevertPagesWithNothingToUndo) {
    TempRoot root;
    std::string log = root.file("install.log");
    const std::string logFile =
        "<Installation><Uninstall><InstallLogFile>" + log + "</InstallLogFile></Uninstall></Installation>";
    struct Case {
        const char* name;
        bool uninstalling;
        int errors;
    } cases[] = {
        {"RevertInstallation", false, 1},
        {"RevertInstallation", true, 1},
        {"RevertUninstallation", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.uninstalling ? " uninstalling" : ""));
        platform::removeFile(log.c_str());
        std::string trace;
        PageEngine engine(&trace);
        ScriptedUI ui(&trace, &engine);
        ASSERT_TRUE(engine.loadRecords(page("<" + std::string(c.name) + "/>", logFile)));
        if (c.uninstalling) {
            ASSERT_TRUE(engine.uninstalling(log));
        }
        trace.clear();
        EXPECT_EQ(0, engine.showDialog(0, &ui));
        EXPECT_EQ(c.errors, engine.hasErrors());
        EXPECT_EQ(std::string::npos, trace.find("Uninstalling current installation (Revert)")) << trace;
        EXPECT_EQ(0, engine.wasReverted());
        // The log the uninstalling engine reads is never touched.
        EXPECT_EQ(c.uninstalling, platform::fileInfo(log.c_str()).exists);
    }
}

// The clean-up pages list and carry out the deferred cleanup log; the
// post-install page lets the walk go on by itself. None of them fails the
// walk.
TEST(PageExecutor, CleanupAndPostInstallPages) {
    struct Case {
        const char* name;
        int result;
        const char* calls;
    } cases[] = {
        {"CleanupDetails", 0, "ui: addLogText \"ERROR: Could not read cleanup log\" flush\nui: showElements 0 -1 show\n"},
        {"InstallationCleanup", 0,
         "ui: showElements 0 -1 show\nui: updateNavigation 0 -1 result 1\nui: updateNavigation 0 -1 result 0\n"},
        {"PostInstall", 1, "ui: addLogText (null) flush\nui: showElements 0 -1 show\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        std::string trace;
        PageEngine engine(&trace);
        ScriptedUI ui(&trace, &engine);
        ui.gui = 1;
        ASSERT_TRUE(engine.loadRecords(page("<" + std::string(c.name) + "/>")));
        trace.clear();
        EXPECT_EQ(c.result, engine.executePage(0, -1, &ui, engine.getDialog(0, -1)));
        EXPECT_EQ(c.calls, linesOf(trace, "ui: "));
        EXPECT_EQ(0, engine.hasErrors());
        EXPECT_EQ(0, engine.getPageResult());
    }
}

// Uninstalling, the CopyProgress page undoes the action log.
TEST(PageExecutor, TheUninstallingCopyProgressUndoesTheLog) {
    TempRoot root;
    std::string trace;
    PageEngine engine(&trace);
    ScriptedUI ui(&trace, &engine);
    ASSERT_TRUE(engine.loadRecords(page("<CopyProgress/>")));
    ASSERT_TRUE(engine.uninstalling(root.file("install.log")));
    trace.clear();
    EXPECT_EQ(0, engine.executePage(0, -1, &ui, engine.getDialog(0, -1)));
    EXPECT_NE(std::string::npos, trace.find("ui: updateNavigation 0 -1 result 1\n"));
    // A log that records nothing has nothing to undo; the outcome is told
    // when the uninstall ends, once.
    EXPECT_EQ(std::string::npos, trace.find("The uninstall was successful.")) << trace;
    EXPECT_EQ(0, engine.finishUninstall(&ui));
    EXPECT_EQ(0, engine.finishUninstall(&ui));
    const std::string told = "ui: setStatusText \"The uninstall was successful.\"\n";
    EXPECT_NE(std::string::npos, trace.find(told)) << trace;
    EXPECT_EQ(trace.find(told), trace.rfind(told)) << trace;
    EXPECT_EQ(0, engine.hasErrors());
    EXPECT_EQ(0, engine.getPageResult());
}

// The flags of ordinary pages and the names written in another case.
TEST(PageExecutor, BusyAndAutoNext) {
    struct Case {
        const char* dialog;
        int result;
        const char* calls;  // the interface calls of the page's work
    } cases[] = {
        {"<copyprogress/>", 0, "ui: showElements 0 -1 show\n"},
        {"<Plain Special='AutoNext'/>", 1, "ui: showElements 0 -1 show\n"},
        {"<Plain Special='AutoNext' AutoCondition='[ZERO]'/>", 0, "ui: showElements 0 -1 show\n"},
        {"<Plain Special='AutoNext' AutoCondition='[ONE]'/>", 1, "ui: showElements 0 -1 show\n"},
        {"<Plain Special='Busy'><Trigger EvaluateOn='DlgEval' Type='VarChange' Variable='RAN' Value='yes'/></Plain>", 0,
         "ui: updateNavigation 0 -1 result 5\nui: showElements 0 -1 show\nui: updateNavigation 0 -1 result 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        std::string trace;
        PageEngine engine(&trace);
        ScriptedUI ui(&trace, &engine);
        ASSERT_TRUE(engine.loadRecords(page(c.dialog, "<DefValues><Value Name='ZERO' DataType='value'>0</Value>"
                                               "<Value Name='ONE' DataType='value'>1</Value>"
                                               "<Value Name='RAN' DataType='value'>no</Value></DefValues>")));
        trace.clear();
        EXPECT_EQ(c.result, engine.executePage(0, -1, &ui, engine.getDialog(0, -1)));
        EXPECT_EQ(c.calls, linesOf(trace, "ui: "));
        EXPECT_EQ(0, engine.getPageResult());
        EXPECT_EQ(0, engine.hasErrors());
        EXPECT_EQ("0", engine.value("DLG"));
        EXPECT_EQ(std::string(c.dialog).find("Busy") != std::string::npos ? "yes" : "no", engine.value("RAN"));
    }
}

TEST(PageExecutor, RegistrationPages) {
    // Why registering failed is shown as the main installation shows its
    // errors, and stays in the error list for the finish page.
    const std::string why = "ui: addLogText \"ERROR: Could not obtain uninstall cmd! (check <UninstallCmd> tag)\"\n"
                            "ui: addLogText \"ERROR: Could not obtain application full version description! (check "
                            "<ProductDesc> tag)\"\n"
                            "ui: addLogText \"ERROR: Could not obtain application web site! (check <ProductDesc> "
                            "tag)\" flush\n";
    struct Case {
        const char* name;
        bool uninstalling;
        const char* registered;  // the sub-key the product's entry has, "-" for no entry
        int errors;
        std::string shown;
        int listed;
        bool staysRegistered;
    } cases[] = {
        // The description names no uninstall command: registering fails.
        {"RegisterApplication", false, "-", 1, why, 3, false},
        {"RegisterApplication", true, "-", 1, "", 0, false},
        {"UnregisterApplication", false, "", 0, "", 0, true},
        {"UnregisterApplication", true, "", 0, "", 0, false},
        // Nothing is registered under the product's name (any more): there
        // is nothing left to undo.
        {"UnregisterApplication", true, "-", 0, "", 0, false},
        // An entry that cannot be deleted (it has a sub-key) stays: that is
        // a failure, and the finish page lists it.
        {"UnregisterApplication", true, "Sub", 1, "", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.uninstalling ? " uninstalling " : " ") + c.registered);
        TempRoot root;
        if (std::string(c.registered) != "-") {
            testsupport::registerApplication("Pages", nullptr, false);
        }
        if (*c.registered && std::string(c.registered) != "-") {
            testsupport::registerApplication((std::string("Pages\\") + c.registered).c_str(), nullptr, false);
        }
        std::string trace;
        PageEngine engine(&trace);
        ScriptedUI ui(&trace, &engine);
        ASSERT_TRUE(engine.loadRecords(page("<" + std::string(c.name) + "/>")));
        if (c.uninstalling) {
            ASSERT_TRUE(engine.uninstalling(root.file("install.log")));
        }
        trace.clear();
        EXPECT_EQ(0, engine.executePage(0, -1, &ui, engine.getDialog(0, -1)));
        EXPECT_EQ(c.errors, engine.hasErrors());
        // These pages show their elements only when there is reason to.
        EXPECT_EQ(c.shown, linesOf(trace, "ui: "));
        EXPECT_EQ(c.listed, engine.getErrorList()->count());
        EXPECT_EQ(c.staysRegistered, engine.isApplicationInstalled("Pages", 0) != 0);
    }
}

TEST(PageExecutor, FinishPagesListTheErrors) {
    for (const char* name : {"Finish", "BadFinish"}) {
        std::string trace;
        PageEngine engine(&trace);
        ScriptedUI ui(&trace, &engine);
        ASSERT_TRUE(engine.loadRecords(page("<" + std::string(name) + "/>")));
        trace.clear();
        engine.executePage(0, -1, &ui, engine.getDialog(0, -1));
        EXPECT_EQ("ui: showElements 0 -1 show\n", linesOf(trace, "ui: "));
        engine.getErrorList()->add("first failure");
        engine.getErrorList()->add("second failure");
        trace.clear();
        engine.executePage(0, -1, &ui, engine.getDialog(0, -1));
        EXPECT_EQ("ui: showElements 0 -1 show\n"
                  "ui: addLogText \"Installation errors summary:\"\n"
                  "ui: addLogText \"first failure\" flush\n"
                  "ui: addLogText \"second failure\"\n"
                  "ui: addLogText (null) flush\n",
                  linesOf(trace, "ui: "));
    }
}

namespace {

// A page engine whose uninstalls and unregistrations of installed
// applications are only noted, each as name|log|flag.
class NotingEngine : public PageEngine {
public:
    using PageEngine::PageEngine;
    int uninstallApplication(InstallerUI*, const char* name, const char* log, int flag) override {
        uninstalls.push_back(std::string(name) + "|" + (log ? log : "registered") + "|" + std::to_string(flag));
        return 0;
    }
    int unregisterApplication(const char* name, std::string*) override {
        uninstalls.push_back(std::string("unregister ") + name);
        return 1;
    }
    std::vector<std::string> uninstalls;
};

}  // namespace

// The Uninstall page removes the product's own earlier installation, by its
// registration or by its log at the product's log place, whatever
// ShouldUninstall says; the products it replaces (a registered legacy
// application, a legacy log) only when ShouldUninstall holds a number other
// than 0.
TEST(PageExecutor, UninstallPage) {
    TempRoot root;
    testsupport::registerApplication("Old Tool", nullptr, false);
    const std::string legacy = "<Fullname>Pages</Fullname>"
                               "<LegacyApplication>Old Tool</LegacyApplication>"
                               "<LegacyApplication>Gone Tool</LegacyApplication>";
    const std::string ownLog = root.file("own.log");
    const std::string oldLog = root.file("old.log");
    for (const std::string& log : {ownLog, oldLog})
        ASSERT_EQ(0, platform::writeFileAtomic(log.c_str(), "x", 1));
    const struct {
        const char* should;  // nullptr: undefined; "(none)": no role
        bool asked;
    } shapes[] = {{"(none)", false}, {nullptr, false}, {"", false}, {"0", false},
                  {"no", false},     {"1x", false},    {"1", true},  {"2", true}};
    for (bool registered : {true, false}) {
        // The product's own earlier installation: registered, or only its
        // log at its log place; a legacy log that no registration stands
        // for beside it either way.
        if (registered) {
            testsupport::registerApplication("Pages", nullptr, false);
        } else {
            reg::Key entries;
            ASSERT_EQ(0, reg::openKey(reg::rootKey(reg::Hive::LocalMachine), testsupport::uninstallKey,
                                      reg::View::Native, &entries));
            ASSERT_EQ(0, reg::deleteKey(entries, "Pages", reg::View::Native));
        }
        for (const auto& shape : shapes) {
            const std::string should = shape.should ? shape.should : "<undefined>";
            SCOPED_TRACE(should + (registered ? ", registered" : ", its log only"));
            std::string trace;
            NotingEngine engine(&trace);
            ScriptedUI ui(&trace, &engine);
            std::string description = page("<Uninstall/>", "", legacy);
            if (should == "(none)")
                description.erase(description.find("<ShouldUninstall>SHOULD</ShouldUninstall>"),
                                  std::string("<ShouldUninstall>SHOULD</ShouldUninstall>").size());
            ASSERT_TRUE(engine.loadRecords(description));
            if (shape.should && should != "(none)") {
                ASSERT_EQ(0, engine.setVariable("SHOULD", shape.should));
            }
            engine.legacyApplicationsFound = 1;
            engine.legacyLogsFound = 2;
            if (!registered) {
                engine.previousInstallationState = PreviousLogOnly;
                engine.previousLogs.Add(OrvoUtils::StringPair("Pages", ownLog.c_str()));
            } else {
                engine.previousInstallationState = PreviousRegistered;
            }
            engine.previousLogs.Add(OrvoUtils::StringPair("Older", oldLog.c_str()));
            EXPECT_EQ(0, engine.executePage(0, -1, &ui, engine.getDialog(0, -1)));
            std::vector<std::string> expected;
            if (shape.asked)
                expected = {"Old Tool|registered|0", "unregister Old Tool"};
            expected.push_back(registered ? "Pages|registered|1" : "Pages|" + ownLog + "|0");
            if (shape.asked)
                expected.push_back("Older|" + oldLog + "|0");
            EXPECT_EQ(expected, engine.uninstalls);
            EXPECT_EQ(0, engine.hasErrors());
            EXPECT_EQ("<undefined>", engine.value("UERR"));
            EXPECT_EQ(1, engine.earlierInstallationsHandled);
        }
    }

    // Asked to: the registered legacy application goes first; its
    // registration names no action log, so the page stops there with an
    // error before anything is changed, its registration included.
    std::string trace;
    PageEngine engine(&trace);
    ScriptedUI ui(&trace, &engine);
    ASSERT_TRUE(engine.loadRecords(page("<Uninstall/>", "", legacy)));
    ASSERT_EQ(0, engine.setVariable("SHOULD", "2"));
    engine.previousInstallationState = PreviousLogOnly;
    engine.previousLogs.Add(OrvoUtils::StringPair("Older", oldLog.c_str()));
    engine.previousLogs.Add(OrvoUtils::StringPair("Lost", root.file("lost.log").c_str()));
    trace.clear();
    engine.queries.clear();
    EXPECT_EQ(0, engine.executePage(0, -1, &ui, engine.getDialog(0, -1)));
    EXPECT_EQ((std::vector<std::string>{"Old Tool|0"}), engine.queries);
    EXPECT_EQ("log: Setting dialog \"Uninstall\" (0, -1)\n"
              "log: Uninstalling \"Old Tool\"\n"
              "log: ERROR: Obtaining actionlog filename for \"Old Tool\"\n",
              linesOf(trace, "log: "));
    EXPECT_NE(0, engine.hasErrors());
    EXPECT_EQ("1", engine.value("UERR"));
    EXPECT_EQ(0, engine.getPageResult());
    reg::Key key;
    EXPECT_EQ(0, reg::openKey(reg::rootKey(reg::Hive::LocalMachine), (std::string(testsupport::uninstallKey) + "\\Old Tool").c_str(),
                              reg::View::Native, &key));
}

TEST(PageExecutor, UninstallPageWithoutAProductName) {
    std::string trace;
    PageEngine engine(&trace);
    ScriptedUI ui(&trace, &engine);
    ASSERT_TRUE(engine.loadRecords("<ZelanGroupInstallation><InstallerControlVariables><ShouldUninstall>SHOULD</ShouldUninstall>"
                            "<UninstallError>UERR</UninstallError></InstallerControlVariables>"
                            "<Dialogs><Uninstall/></Dialogs></ZelanGroupInstallation>"));
    ASSERT_EQ(0, engine.setVariable("SHOULD", "1"));
    trace.clear();
    EXPECT_EQ(0, engine.executePage(0, -1, &ui, engine.getDialog(0, -1)));
    EXPECT_EQ(1, engine.hasErrors());
    EXPECT_EQ("1", engine.value("UERR"));
    EXPECT_NE(std::string::npos, trace.find("log: ERROR: Could not obtain Application name\n"));
    EXPECT_NE(std::string::npos, trace.find("ui: addLogText \"ERROR: Could not obtain Application name\" flush\n"));
    ASSERT_EQ(1, engine.getErrorList()->count());
}

namespace {

// A copy of sleep as folder/app.exe, running until the test ends it.
class RunningCopy {
public:
    explicit RunningCopy(const std::string& folder) {
        EXPECT_EQ(0, platform::makeFolder(folder.c_str()));
        std::string file = folder + "/app.exe";
        EXPECT_EQ(0, platform::copyFileContent("/bin/sleep", file.c_str(), true));
        EXPECT_EQ(0, chmod(file.c_str(), 0755));
        EXPECT_EQ(0, process.start((file + " 60").c_str(), platform::ProcessOptions()));
    }
    ~RunningCopy() { stop(); }
    // Waits for the end; true when something killed it.
    bool killed() {
        int exitCode = 0;
        return process.wait(5000, &exitCode) == 0 && exitCode == 128 + SIGKILL;
    }
    void stop() {
        int exitCode;
        if (process.wait(0, &exitCode) == platform::errTimedOut) {
            kill(static_cast<pid_t>(process.id()), SIGKILL);
            process.wait(5000, &exitCode);
        }
    }

private:
    platform::Process process;
};

}  // namespace

TEST(PageExecutor, RunningAppsHoldsTheWalkWhileTheProgramRuns) {
    TempRoot root;
    std::string folder = root.file("apps");
    std::string trace;
    PageEngine engine(&trace);
    ScriptedUI ui(&trace, &engine);
    ASSERT_TRUE(engine.loadRecords(page("<Welcome/><RunningApps><Text x='1' y='1'>Close it</Text>"
                                 "<TestApp Directory='[APPS]'>app.exe</TestApp>"
                                 "<TestApp Condition='0' Directory='[APPS]'>other.exe</TestApp></RunningApps>"
                                 "<Finish Special='Finish'/>",
                                 "<DefValues><Value Name='APPS' DataType='value'>" + folder +
                                     "</Value></DefValues>")));
    ASSERT_EQ(0, engine.showDialog(0, &ui));
    RunningCopy program(folder);
    // The process shows its file once it runs.
    for (int i = 0; i < 2000 && !engine.isAppRunning("app.exe", folder.c_str()); ++i)
        platform::sleepMilliseconds(5);
    ASSERT_TRUE(engine.isAppRunning("app.exe", folder.c_str()));

    trace.clear();
    EXPECT_EQ(0, engine.shiftNext(&ui, 1, 0));
    EXPECT_EQ(1, engine.getCurrentDialog());
    EXPECT_EQ(3, engine.getPageResult());
    EXPECT_EQ("ui: clearLog\n"
              "ui: addLogText \"app.exe\"\n"
              "ui: addLogText (null) flush\n"
              "ui: addLogText \"The installation can not continue, because the processes listed above are running.\" "
              "flush\n"
              "ui: showElements 1 -1 show\n"
              "ui: updateNavigation 1 -1 result 3\n",
              linesOf(trace, "ui: ", "ui: clearLog"));
    EXPECT_NE(std::string::npos, trace.find("log: Running applications found\n"));

    // Next while it runs: the page's work runs again and the user stays.
    EXPECT_EQ(-1, engine.shiftNext(&ui, 1, 0));
    EXPECT_EQ(1, engine.getCurrentDialog());
    EXPECT_EQ(0, engine.evaluateDialogCondition(&ui));
    EXPECT_EQ("0", engine.value("DLG"));

    program.stop();
    EXPECT_EQ(0, engine.shiftNext(&ui, 1, 0));
    EXPECT_EQ(2, engine.getCurrentDialog());
    EXPECT_EQ(0, engine.hasErrors());
}

// The page stops the program itself and runs the action tag before it
// checks, so the walk passes it.
TEST(PageExecutor, RunningAppsStopsWhatItNames) {
    TempRoot root;
    std::string folder = root.file("apps");
    std::string trace;
    PageEngine engine(&trace);
    ScriptedUI ui(&trace, &engine);
    ASSERT_TRUE(engine.loadRecords(
        page("<Welcome/><RunningApps><TerminateApp Directory='[APPS]' Service='no'>app.exe</TerminateApp>"
             "<TerminateSequence>Stopping</TerminateSequence>"
             "<TestApp Directory='[APPS]'>app.exe</TestApp></RunningApps><Finish Special='Finish'/>",
             "<DefValues><Value Name='APPS' DataType='value'>" + folder + "</Value></DefValues><Stopping/>")));
    ASSERT_EQ(0, engine.showDialog(0, &ui));
    RunningCopy program(folder);
    for (int i = 0; i < 2000 && !engine.isAppRunning("app.exe", folder.c_str()); ++i)
        platform::sleepMilliseconds(5);
    ASSERT_TRUE(engine.isAppRunning("app.exe", folder.c_str()));

    trace.clear();
    EXPECT_EQ(0, engine.shiftNext(&ui, 1, 0));
    EXPECT_TRUE(program.killed());
    EXPECT_NE(std::string::npos, trace.find("log: Running Files for installation tag: <Stopping>\n"));
    // A program still going down when the page looked holds the user once.
    if (engine.getCurrentDialog() == 1) {
        EXPECT_EQ(0, engine.shiftNext(&ui, 1, 0));
    }
    EXPECT_EQ(2, engine.getCurrentDialog());
}

TEST(PageExecutor, RunningAppsWithNothingRunningIsPassed) {
    std::string trace;
    PageEngine engine(&trace);
    ScriptedUI ui(&trace, &engine);
    ASSERT_TRUE(engine.loadRecords(page("<Welcome/><RunningApps><TestApp Directory='/zelan-no-such-folder'>app.exe</TestApp>"
                                 "</RunningApps><Finish Special='Finish'/>")));
    ASSERT_EQ(0, engine.showDialog(0, &ui));
    trace.clear();
    EXPECT_EQ(0, engine.shiftNext(&ui, 1, 0));
    EXPECT_EQ(2, engine.getCurrentDialog());
    EXPECT_EQ(0, engine.getPageResult());
    // The page was entered but showed nothing.
    EXPECT_NE(std::string::npos, trace.find("ui: showDialog 1\n"));
    EXPECT_EQ(std::string::npos, trace.find("ui: showElements 1"));
}

TEST(PageExecutor, ExternalUninstallRemovesOtherProductsOnce) {
    TempRoot root;
    const std::string helper = std::string(ZELAN_BINARY_DIR) + "/tests/testhelper";
    const std::string zelanctl = std::string(ZELAN_BINARY_DIR) + "/tools/zelanctl";
    const std::string report = root.file("uninstaller.txt");
    ASSERT_EQ(0, platform::setEnv("ZELAN_TESTHELPER_OUT", report.c_str()));
    auto seed = [](const char* name, const char* publisher, bool bits32, const std::string& uninstaller) {
        testsupport::registerApplication(name, publisher, bits32);
        reg::Key key;
        std::string path = std::string(testsupport::uninstallKey) + "\\" + name;
        ASSERT_EQ(0, reg::openKey(reg::rootKey(reg::Hive::LocalMachine), path.c_str(),
                                  bits32 ? reg::View::Bits32 : reg::View::Native, &key));
        ASSERT_EQ(0, reg::setString(key, "UninstallString", uninstaller.c_str()));
    };
    // One removes itself (whatever else it is given); the other only
    // reports its arguments and stays.
    seed("OtherTool", nullptr, true,
         "/bin/sh -c \"'" + zelanctl + "' reg -32 delete 'HKLM\\" + testsupport::uninstallKey + "\\OtherTool'\"");
    seed("StuckTool", "Other Maker", false, helper + " -uninstall=stuck");

    std::string trace;
    testsupport::Traced<TestEngine> engine(&trace);
    ScriptedUI ui(&trace, &engine);
    ASSERT_TRUE(engine.loadRecords(
        page("<Welcome/><ExternalUninstall><Text x='1' y='1'>Removing</Text>"
             "<ExternalLegacyApplication Details='x86'>OtherTool</ExternalLegacyApplication>"
             "<ExternalLegacyApplication Details='Substring' Publisher='Other Maker' Arguments='-mode=[MODE]'>"
             "Stuck</ExternalLegacyApplication>"
             "<ExternalLegacyApplication Condition='0'>OtherTool</ExternalLegacyApplication>"
             "</ExternalUninstall><Finish Special='Finish'/>",
             "<DefValues><Value Name='MODE' DataType='value'>quiet</Value></DefValues>")));
    ASSERT_EQ(0, engine.showDialog(0, &ui));

    trace.clear();
    EXPECT_EQ(0, engine.shiftNext(&ui, 1, 0));
    EXPECT_EQ(1, engine.getCurrentDialog());
    EXPECT_EQ(3, engine.getPageResult());
    EXPECT_EQ("ui: showDialog 1\n"
              "ui: showElements 1 -1 show\n"
              "ui: updateNavigation 1 -1 result 3\n"
              "ui: addLogText \"Uninstalling \"OtherTool\" ...\" flush\n"
              "ui: addLogText \"Uninstalling \"StuckTool\" ...\" flush\n",
              linesOf(trace, "ui: ", "ui: showDialog 1"));
    EXPECT_FALSE(engine.isApplicationInstalled("OtherTool", 3));
    EXPECT_TRUE(engine.isApplicationInstalled("StuckTool", 2));
    std::string arguments;
    ASSERT_EQ(0, platform::readWholeFile(report.c_str(), &arguments));
    // No window: they run unattended.
    EXPECT_EQ("-uninstall=stuck\n-gui=0\n-auto\n-mode=quiet\n", arguments);

    // Next checks again, without starting the uninstallers a second time.
    ASSERT_EQ(0, platform::removeFile(report.c_str()));
    EXPECT_EQ(-1, engine.shiftNext(&ui, 1, 0));
    EXPECT_EQ(1, engine.getCurrentDialog());
    EXPECT_FALSE(platform::fileInfo(report.c_str()).exists);

    // Once the other product is gone the page lets the user go on.
    reg::Key uninstall;
    ASSERT_EQ(0, reg::openKey(reg::rootKey(reg::Hive::LocalMachine), testsupport::uninstallKey, reg::View::Native,
                              &uninstall));
    ASSERT_EQ(0, reg::deleteKey(uninstall, "StuckTool", reg::View::Native));
    EXPECT_EQ(0, engine.shiftNext(&ui, 1, 0));
    EXPECT_EQ(2, engine.getCurrentDialog());
    platform::setEnv("ZELAN_TESTHELPER_OUT", nullptr);
}
