// The console front end on a real terminal: the sample product installed
// through the console probe in a tmux pane, typed into and read back.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temproot.h"
#include "tests/support/tmuxsession.h"

using testsupport::TmuxSession;

namespace {

// The probe in mode, then its exit code and whether the terminal echoes.
std::string probeCommand(const std::string& mode, const std::string& variables) {
    // After the probe exits, the shell prints its exit code. It then splits the output of stty -a
    // into words and keeps the word that is exactly "echo" or "-echo", printed with a "terminal "
    // prefix. A "terminal echo" line therefore shows that echo was on again once the probe had
    // ended.
    return std::string(ZELAN_BINARY_DIR) + "/tests/consoleprobe " + mode + " " +
           testsupport::shellQuote(variables) +
           "; echo exit=$?; stty -a | tr ' ;' '\\n\\n' | grep -x -- '-\\?echo' | sed 's/^/terminal /'";
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Answers the welcome page up to the licence key question.
void answerUpToTheKey(TmuxSession& pane) {
    ASSERT_TRUE(pane.waitFor("Press Enter to continue..."));
    pane.press("Enter");
    // The licence takes four "next page" prompts. Each wait passes the page number as its count,
    // because earlier prompts stay visible on the screen and waiting for the first occurrence
    // would return at once.
    for (int page = 1; page <= 4; ++page) {
        ASSERT_TRUE(pane.waitFor("Press ENTER for the next page...", page)) << pane.screen();
        pane.press("Enter");
    }
    ASSERT_TRUE(pane.waitFor("Press Enter to continue...", 2));
    pane.press("Enter");
    ASSERT_TRUE(pane.waitFor("Install folder [C:\\Program Files\\Tool]:"));
    // The padded folder with doubled slashes is later checked as INSTALLDIR=D:\Apps\Tool.
    pane.type("  D:/Apps//Tool  ");
    pane.press("Enter");
    ASSERT_TRUE(pane.waitFor("Create a shortcut (no or [yes]): "));
    // "maybe" is not an accepted answer, so the question is asked again in its retry form; "no"
    // then stores SHORTCUT=0.
    pane.type("maybe");
    pane.press("Enter");
    ASSERT_TRUE(pane.waitFor("Please, answer with no or yes: "));
    pane.type("no");
    pane.press("Enter");
    ASSERT_TRUE(pane.waitFor("Enter your choice [1-3, default is 1]: "));
    // Choice 2 ("Complete") is stored zero-based as MODE=1.
    pane.type("2");
    pane.press("Enter");
    ASSERT_TRUE(pane.waitFor("Your name:"));
    pane.type("Jane Doe");
    pane.press("Enter");
    ASSERT_TRUE(pane.waitFor("Licence key:"));
}

}  // namespace

TEST(ConsoleTerminal, InteractiveInstallPagesAsksAndHidesTheKey) {
    testsupport::TempRoot root;
    std::string variables = root.file("variables.txt");
    TmuxSession pane(probeCommand("walk", variables), 80, 24);
    answerUpToTheKey(pane);

    // The first page of the licence: the heading and 21 lines, then the
    // prompt on the 24-row screen.
    std::string screen = pane.screen();
    size_t firstPrompt = screen.find("Press ENTER for the next page...");
    ASSERT_NE(std::string::npos, firstPrompt);
    EXPECT_NE(std::string::npos, screen.find("Licence line 21.\n\nPress ENTER for the next page..."));
    EXPECT_EQ(std::string::npos, screen.substr(0, firstPrompt).find("Licence line 22."));
    // All four paging prompts are still visible together on the final screen.
    EXPECT_EQ(4u, TmuxSession::occurrences(screen, "Press ENTER for the next page..."));
    EXPECT_NE(std::string::npos, screen.find("  2) Complete: everything\n"));

    // "secrex" followed by a backspace and "t" leaves "secret", which is what is stored as KEY.
    // The screen must hold no trace of the typed characters, so the hidden answer is not echoed.
    pane.type("secrex");
    pane.press("BSpace t Enter");
    // waitForExit reports the status of the whole command line, which ends in the stty pipeline.
    // The probe's own status is therefore read from the exit= line.
    ASSERT_EQ(0, pane.waitForExit()) << pane.screen();
    // Echo must be back on after the hidden question, or the terminal would stay silent for the
    // shell.
    ASSERT_TRUE(pane.waitFor("terminal echo")) << pane.screen();
    screen = pane.screen();
    EXPECT_NE(std::string::npos, screen.find("Licence key:\nTool is installed.\n"));
    EXPECT_EQ(std::string::npos, screen.find("secre"));
    EXPECT_NE(std::string::npos, screen.find("result=0\nexit=0\n"));

    std::string values = readFile(variables);
    EXPECT_NE(std::string::npos, values.find("INSTALLDIR=D:\\Apps\\Tool\n"));
    EXPECT_NE(std::string::npos, values.find("SHORTCUT=0\n"));
    EXPECT_NE(std::string::npos, values.find("MODE=1\n"));
    EXPECT_NE(std::string::npos, values.find("USERNAME=Jane Doe\n"));
    EXPECT_NE(std::string::npos, values.find("KEY=secret\n"));
}

// The break key pressed in the middle of the hidden key answer: the abort message is printed,
// nothing is installed, the typed "sec" never shows, the probe exits with 1 and echo is restored.
TEST(ConsoleTerminal, BreakKeyDuringTheHiddenAnswerAbortsAndRestoresTheEcho) {
    testsupport::TempRoot root;
    TmuxSession pane(probeCommand("walk", root.file("variables.txt")), 80, 24);
    answerUpToTheKey(pane);
    pane.type("sec");
    pane.press("C-c");
    ASSERT_TRUE(pane.waitFor("terminal echo")) << pane.screen();
    std::string screen = pane.screen();
    EXPECT_NE(std::string::npos, screen.find("[CTRL-C] Aborting installation...\n"));
    EXPECT_EQ(std::string::npos, screen.find("Tool is installed."));
    EXPECT_EQ(std::string::npos, screen.find("sec\n"));
    EXPECT_NE(std::string::npos, screen.find("exit=1\n"));
}

TEST(ConsoleTerminal, BreakKeyIsRefusedWhileTheInstallationRuns) {
    // In "busy" mode the break key arrives during the copy step. It is refused with a message, and
    // the run still reports success.
    TmuxSession pane(probeCommand("busy", "/dev/null"), 80, 24);
    ASSERT_TRUE(pane.waitFor("Copying files..."));
    pane.press("C-c");
    ASSERT_EQ(0, pane.waitForExit()) << pane.screen();
    std::string screen = pane.screen();
    EXPECT_NE(std::string::npos, screen.find("[CTRL-C] The installation is running and can not be aborted!\n"));
    EXPECT_NE(std::string::npos, screen.find("Automatic installation was successful!\nresult=0\n"));
}

TEST(ConsoleTerminal, BreakKeyEndsAnUnattendedWaitForTheMachine) {
    // In "wait" mode the probe waits for Tool to close. The break key ends the wait, and the
    // unattended run reports an error and exits with 1. The pane's own exit is still 0 because the
    // command line ends in the stty pipeline.
    TmuxSession pane(probeCommand("wait", "/dev/null"), 80, 24);
    ASSERT_TRUE(pane.waitFor("Waiting for Tool to close."));
    pane.press("C-c");
    ASSERT_EQ(0, pane.waitForExit()) << pane.screen();
    std::string screen = pane.screen();
    EXPECT_NE(std::string::npos, screen.find("[CTRL-C] Aborting installation...\n"
                                             "The automatic installer has encountered an ERROR!\n"));
    EXPECT_NE(std::string::npos, screen.find("exit=1\n"));
}
