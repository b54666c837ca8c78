// The sample product installed by the real program on the console: typed
// into on a terminal, answered from a pipe, from nothing, from its defaults
// and from a configuration file written by hand.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/sampleproduct.h"
#include "tests/support/golden.h"
#include "tests/support/tmuxsession.h"

using e2e::SampleProduct;
using testsupport::TmuxSession;

namespace {

const int slow = 60000;  // ms: an installation on a loaded machine

// The program on a terminal of 80 x 24, then its exit code and whether the
// terminal echoes again.
std::string terminalCommand(const SampleProduct& p) {
    return p.shellCommand({"-gui=0"}) +
           "; echo exit=$?; stty -a | tr ' ;' '\\n\\n' | grep -x -- '-\\?echo' | sed 's/^/terminal /'";
}

// A shell line that runs the command as the process whose id it writes to
// pidFile first (a shell of its own: tmux would wake the pane's own process).
std::string recordingItsPid(const std::string& command, const std::string& pidFile) {
    return "sh -c " + testsupport::shellQuote("echo $$ > " + testsupport::shellQuote(pidFile) + "; exec " + command);
}

// The process id that recordingItsPid wrote; 0 when none.
pid_t recordedPid(const std::string& pidFile) {
    std::string text;
    EXPECT_EQ(0, platform::readWholeFile(pidFile.c_str(), &text));
    return pid_t(std::atoi(text.c_str()));
}

// Answers every question up to the licence key; the licence is paged.
void answerUpToTheKey(TmuxSession& pane) {
    ASSERT_TRUE(pane.waitFor("Press Enter to continue...", 1, slow)) << pane.screen();
    pane.press("Enter");
    ASSERT_TRUE(pane.waitFor("Press ENTER for the next page...")) << pane.screen();
    // The first page: the heading and 21 lines fill the 22 rows above the prompt.
    std::string screen = pane.screen();
    size_t prompt = screen.find("Press ENTER for the next page...");
    EXPECT_NE(std::string::npos, screen.find("Licence\nLicence line 1.\n"));
    EXPECT_NE(std::string::npos, screen.find("Licence line 21.\n\nPress ENTER for the next page..."));
    EXPECT_EQ(std::string::npos, screen.substr(0, prompt).find("Licence line 22."));
    pane.press("Enter");
    ASSERT_TRUE(pane.waitFor("Install folder [C:\\Zelan Sample]:")) << pane.screen();
    EXPECT_NE(std::string::npos, pane.screen().find("Licence line 30.\n"));
    pane.type("  D:/Apps//Sample  ");
    pane.press("Enter");
    ASSERT_TRUE(pane.waitFor("Install the extras ([no] or yes): ")) << pane.screen();
    pane.type("maybe");
    pane.press("Enter");
    ASSERT_TRUE(pane.waitFor("Please, answer with no or yes: ")) << pane.screen();
    pane.type("YES");
    pane.press("Enter");
    ASSERT_TRUE(pane.waitFor("  1) Typical: the usual parts\n  2) Complete: everything\n"
                             "Enter your choice [1-2, default is 1]: "))
        << pane.screen();
    pane.type("3");
    pane.press("Enter");
    ASSERT_TRUE(pane.waitFor("Please, answer with a number (1 to 2)")) << pane.screen();
    pane.type("2");
    pane.press("Enter");
    ASSERT_TRUE(pane.waitFor("Who are you?\nYour name:")) << pane.screen();
    pane.type("  Jane Doe  ");
    pane.press("Enter");
    ASSERT_TRUE(pane.waitFor("Licence key:")) << pane.screen();
}

}  // namespace

TEST(SampleConsole, InstallsFromATerminalAsTheUserAnswers) {
    SampleProduct p;
    TmuxSession pane(terminalCommand(p), 80, 24);
    answerUpToTheKey(pane);
    if (HasFatalFailure())
        return;
    pane.type("k3yx");
    pane.press("BSpace Enter");
    ASSERT_TRUE(pane.waitFor("terminal echo", 1, slow)) << pane.screen();
    std::string screen = pane.screen();
    EXPECT_NE(std::string::npos, screen.find("exit=0\n")) << screen;
    EXPECT_EQ(std::string::npos, screen.find("k3y")) << "the key is not shown";
    EXPECT_NE(std::string::npos, screen.find("Create D:\\Apps\\Sample\\extras\\deep\\more.txt\n"));
    EXPECT_NE(std::string::npos, screen.find("The installation was successful.\nZelan Sample is installed.\n"));

    e2e::expectInstalledFiles(p, "drive_d/Apps/Sample", true);
    // The answers, cleaned as each field cleans them; the key is kept
    // nowhere in the clear.
    std::vector<std::string> log = p.actionLog("drive_d/Apps/Sample");
    ASSERT_GE(log.size(), 8u);
    EXPECT_EQ((std::vector<std::string>{"NUMVARS\t5", "VAR\tINSTALLDIR\tD:\\Apps\\Sample", "VAR\tEXTRAS\t1",
                                        "VAR\tMODE\t1", "VAR\tUSERNAME\tJane Doe", "VAR\tINSTALL_ERROR\t0"}),
              std::vector<std::string>(log.begin() + 2, log.begin() + 8));
}

TEST(SampleConsole, BreakKeyAtTheHiddenAnswerStopsWithNothingInstalled) {
    SampleProduct p;
    TmuxSession pane(terminalCommand(p), 80, 24);
    answerUpToTheKey(pane);
    if (HasFatalFailure())
        return;
    pane.type("sec");
    pane.press("C-c");
    ASSERT_TRUE(pane.waitFor("terminal echo", 1, slow)) << pane.screen();
    std::string screen = pane.screen();
    EXPECT_NE(std::string::npos, screen.find("[CTRL-C] Aborting installation...\n"));
    // Cancelled, as in the window; a cancel is no error.
    EXPECT_NE(std::string::npos, screen.find("exit=2\n")) << screen;
    EXPECT_EQ(std::string::npos, screen.find("Error")) << screen;
    EXPECT_EQ(std::string::npos, screen.find("sec\n"));
    EXPECT_FALSE(platform::fileInfo(p.installed("drive_d").c_str()).exists);
    EXPECT_FALSE(platform::fileInfo(p.installed("drive_c/Zelan Sample").c_str()).exists);
}

// What each run prints is kept beside the test; the installation it made
// is checked here.
TEST(SampleConsole, UnattendedPipedAndEmptyInputRunsPrintTheirTranscripts) {
    const std::string answers = "<?xml version=\"1.0\"?>\n<DefValues>\n"
                                "  <Value Name=\"INSTALLDIR\" DataType=\"value\">D:\\Sample</Value>\n"
                                "  <Value Name=\"EXTRAS\" DataType=\"value\">1</Value>\n"
                                "  <Value Name=\"MODE\" DataType=\"value\">1</Value>\n"
                                "  <Value Name=\"USERNAME\" DataType=\"value\">Config User</Value>\n"
                                "</DefValues>\n";
    const std::string piped = "\n  D:/Apps//Sample \nmaybe\nno\n\n Pipe User\nsecret\n";
    struct Case {
        const char* golden;
        std::vector<std::string> arguments;  // "CONFIG" stands for the answers file
        const std::string* input;            // null: /dev/null
        bool succeeds;
        const char* folder;  // where it installs; "" for nowhere
        std::vector<std::string> variables;
    } cases[] = {
        {"auto", {"-auto"}, nullptr, true, "drive_c/Zelan Sample",
         {"VAR\tINSTALLDIR\tC:\\Zelan Sample", "VAR\tEXTRAS\t0", "VAR\tMODE\t0", "VAR\tUSERNAME\t"}},
        {"configfile", {"-configFile=CONFIG"}, nullptr, true, "drive_d/Sample",
         {"VAR\tINSTALLDIR\tD:\\Sample", "VAR\tEXTRAS\t1", "VAR\tMODE\t1", "VAR\tUSERNAME\tConfig User"}},
        {"pipe", {"-gui=0"}, &piped, true, "drive_d/Apps/Sample",
         {"VAR\tINSTALLDIR\tD:\\Apps\\Sample", "VAR\tEXTRAS\t0", "VAR\tMODE\t0", "VAR\tUSERNAME\tPipe User"}},
        // The first question finds no answer: the walk stops there.
        {"devnull", {"-gui=0"}, nullptr, false, "", {}},
        // A configuration file that is not there is no installation.
        {"configfile_missing", {"-configFile=<temp>/missing.xml"}, nullptr, false, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        SampleProduct p;
        std::string config = p.root.file("answers.xml");
        payloadtest::writeText(config, answers);
        std::vector<std::string> arguments;
        for (std::string a : c.arguments) {
            if (a == "-configFile=CONFIG")
                a = "-configFile=" + config;
            if (a.find("<temp>") != std::string::npos)
                a.replace(a.find("<temp>"), 6, p.root.path());
            arguments.push_back(a);
        }
        programrun::Outcome o = p.run(arguments, c.input);
        std::string transcript = "exit " + std::to_string(o.exitCode) + "\n--- out\n" + o.out + "--- err\n" + o.err;
        testsupport::expectGolden(std::string(ZELAN_SOURCE_DIR "/tests/e2e/console_") + c.golden + ".golden", p.masked(transcript));
        EXPECT_EQ(c.succeeds, o.exitCode == 0) << o.exitCode;
        if (!*c.folder) {
            EXPECT_FALSE(platform::fileInfo(p.installed("drive_d").c_str()).exists);
            EXPECT_FALSE(platform::fileInfo(p.installed("drive_c/Zelan Sample").c_str()).exists);
            continue;
        }
        e2e::expectInstalledFiles(p, c.folder, c.variables[1] == "VAR\tEXTRAS\t1");
        std::vector<std::string> log = p.actionLog(c.folder);
        ASSERT_GE(log.size(), 7u);
        EXPECT_EQ(c.variables, std::vector<std::string>(log.begin() + 3, log.begin() + 7));
    }
}

// While the program checks and unpacks itself a terminal shows how far it
// is, and the line gives way to the first page. (The screen used to stay
// blank until then, a minute for a large product.)
TEST(SampleConsole, ATerminalShowsHowFarTheCheckAndUnpackingAreUntilTheFirstPage) {
    SampleProduct p;
    std::string pidFile = p.root.file("pid");
    // The program holds still once it has shown the line (below a shell of
    // its own: tmux would wake the pane's own process).
    TmuxSession pane(recordingItsPid("env ZELAN_FAULT_STOP_AT='startup progress' " + p.shellCommand({"-gui=0"}),
                                     pidFile) +
                         "; echo exit=$?",
                     80, 24);
    const std::string line = "Checking and unpacking the installer: ";
    ASSERT_TRUE(pane.waitFor(line, 1, slow)) << pane.screen();
    std::string screen = pane.screen();
    size_t at = screen.find(line) + line.size();
    size_t digits = screen.find_first_not_of("0123456789", at);
    EXPECT_TRUE(digits > at && digits <= at + 2 && screen[digits] == '%') << screen;
    EXPECT_FALSE(TmuxSession::occurrences(screen, "Zelan Sample")) << "no page yet";

    pid_t program = recordedPid(pidFile);
    ASSERT_GT(program, 0);
    kill(program, SIGCONT);
    ASSERT_TRUE(pane.waitFor("Press Enter to continue...", 1, slow)) << pane.screen();
    EXPECT_EQ(std::string::npos, pane.screen().find(line)) << pane.screen();
    kill(program, SIGTERM);
    EXPECT_TRUE(pane.waitFor("exit=", 1, slow)) << pane.screen();
}

// Signals while a question waits on the console (a closed terminal sends
// HUP, kill TERM, Ctrl-C INT), one right after another: the first cancels
// the run, the others add nothing. Nothing is installed, and the code and
// the debug log's last line say cancelled.
TEST(SampleConsole, SignalsWhileAQuestionWaitsCancelTheRunOnce) {
    const std::vector<std::vector<int>> orders = {
        {SIGTERM, SIGHUP, SIGINT}, {SIGHUP, SIGINT, SIGTERM}, {SIGINT, SIGTERM, SIGHUP}};
    for (const std::vector<int>& signals : orders) {
        SCOPED_TRACE(signals[0]);
        SampleProduct p;
        const std::string pidFile = p.root.file("pid");
        TmuxSession pane(recordingItsPid(p.shellCommand({"-gui=0", "-debug"}), pidFile) + "; echo exit=$?", 80, 24);
        ASSERT_TRUE(pane.waitFor("Press Enter to continue...", 1, slow)) << pane.screen();
        const pid_t program = recordedPid(pidFile);
        ASSERT_GT(program, 0);
        for (int signal : signals)
            kill(program, signal);
        ASSERT_TRUE(pane.waitFor("exit=", 1, slow)) << pane.screen();
        const std::string screen = pane.screen();
        EXPECT_EQ(1u, TmuxSession::occurrences(screen, "[CTRL-C] Aborting installation...")) << screen;
        EXPECT_NE(std::string::npos, screen.find("\nexit=2\n")) << screen;
        std::string log;
        ASSERT_EQ(0, platform::readWholeFile(p.root.file("installer_debug.log").c_str(), &log));
        while (!log.empty() && (log.back() == '\n' || log.back() == '\r'))
            log.pop_back();
        const std::string last = "(Un)Installation finished (res=2)";
        EXPECT_EQ(last, log.substr(log.size() - std::min(log.size(), last.size()))) << log;
        EXPECT_FALSE(platform::fileInfo(p.installed("drive_c/Zelan Sample").c_str()).exists);
    }
}

// The uninstall's second stage on a console whose input ends at its first
// question stops there, as a cancel: nothing is removed and no error is
// reported.
TEST(SampleConsole, AnUninstallStoppedAtItsFirstQuestionIsACancelNotAnError) {
    SampleProduct p;
    ASSERT_EQ(0, p.run({"-auto"}).exitCode);
    // The installed description asks first.
    std::string described = p.installed("drive_c/Zelan Sample/install.xml");
    std::string xml;
    ASSERT_EQ(0, platform::readWholeFile(described.c_str(), &xml));
    size_t at = xml.find("<UninstallDialogs>");
    ASSERT_NE(std::string::npos, at);
    xml.insert(at + std::string("<UninstallDialogs>").size(),
               "<Welcome><Text x=\"10\" y=\"10\" w=\"500\" h=\"20\">Remove Zelan Sample?</Text>"
               "<Field Type=\"CheckBox\" Label=\"Keep the settings\" x=\"10\" y=\"40\">KEEP</Field></Welcome>");
    payloadtest::writeText(described, xml);
    std::string copy = p.root.file("stage.log");
    ASSERT_EQ(0, platform::copyFileContent(p.installed("drive_c/Zelan Sample/install.log").c_str(), copy.c_str(),
                                           false));

    programrun::Outcome o = p.run({"-uninstall=" + copy, "-uninstallApp=Zelan Sample", "-child", "-gui=0"});
    EXPECT_EQ(2, o.exitCode) << o.out << o.err;
    EXPECT_NE(std::string::npos, o.out.find("Remove Zelan Sample?")) << o.out;
    EXPECT_EQ(std::string::npos, (o.out + o.err).find("Error")) << o.out << o.err;
    EXPECT_EQ(std::string::npos, (o.out + o.err).find("failed")) << o.out << o.err;
    EXPECT_TRUE(platform::fileInfo(p.installed("drive_c/Zelan Sample/readme.txt").c_str()).exists);
}
