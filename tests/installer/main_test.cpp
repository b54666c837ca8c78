// The installer program run as a user runs it: options, help, messages,
// exit codes and the debug log.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "tests/installer/programrun.h"
#include "tests/installer/usagetexts.h"
#include "tests/support/longpath.h"
#include "tests/support/temproot.h"

using programrun::Outcome;
using programrun::withoutProgressLines;
using programrun::program;
using programrun::run;
using programrun::spawn;
using programrun::waitFor;
using testsupport::TempRoot;

namespace {

class InstallerProgram : public ::testing::Test {
protected:
    // Puts the program in front of the arguments. The two variables are added with emplace, so a
    // value the test passes for TMPDIR or ZELAN_INSTALLER_DEBUG wins over these defaults:
    // DebugLogNamesAndLines sets its own ZELAN_INSTALLER_DEBUG, and TemporaryFolderIsANativePath
    // sets its own TMPDIR.
    Outcome installer(std::vector<std::string> arguments, std::map<std::string, std::string> changes = {}) {
        arguments.insert(arguments.begin(), program);
        changes.emplace("TMPDIR", root.path());
        changes.emplace("ZELAN_INSTALLER_DEBUG", "");
        return run(arguments, changes);
    }

    // Every name in the temporary root that starts with the 15 characters "installer_debug" counts
    // as a log. That covers the plain installer_debug.log, the time-stamped names and the
    // random-suffixed name beside a planted file. The names come in the order listFolder gives
    // them.
    std::vector<std::string> debugLogs() const {
        std::vector<std::string> names, logs;
        platform::listFolder(root.path().c_str(), &names);
        for (const std::string& n : names)
            if (n.compare(0, 15, "installer_debug") == 0)
                logs.push_back(n);
        return logs;
    }

    std::vector<std::string> logLines(const std::string& name) const {
        return programrun::debugLogLines(root.file(name));
    }

    // The run of a build without a payload ends at once: -3 for an
    // administrator, else the refusal.
    int runResult() const { return platform::isAdministrator() ? -3 : -1; }
    // What such a run shows on standard output.
    std::string runMessage() const {
        // The two texts go with runResult's two codes: the missing-binary error for -3 and the
        // refusal for -1.
        return platform::isAdministrator() ? "[Zelan Group Installer Error]\nThe installer is missing the installer "
                                             "binary and has none specified on the command line.\n"
                                           : "[Zelan Group Installer Error]\nThis program requires administrator "
                                             "access.\nPlease restart with elevated rights.\n";
    }
    // The debug log's line of such a run's error, when there is one.
    std::vector<std::string> runLogLines() const {
        // A refused run writes no error line to the log. DebugLogNamesAndLines adds this list's
        // size to its expected count of seven lines.
        if (!platform::isAdministrator())
            return {};
        return {"ERROR: [installationMain] The installer is missing the installer binary and has none specified on "
                "the command line."};
    }

    // A fresh folder for each test, passed as TMPDIR. Every debug log and planted file of a test
    // lands in it.
    TempRoot root;
};

}  // namespace

// Help is matched without regard to case and with one or two dashes. Levels 2 and 3 show the
// advanced text in place of inEveryHelp. Each case exits 0 and writes nothing on standard error.
TEST_F(InstallerProgram, Help) {
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    const Case cases[] = {
        {{"-help"}, usagetexts::header + usagetexts::basic + usagetexts::inEveryHelp},
        {{"--h"}, usagetexts::header + usagetexts::basic + usagetexts::inEveryHelp},
        {{"-help=2"}, usagetexts::header + usagetexts::basic + usagetexts::advanced},
        {{"-HeLp=3", "-gui=0"}, usagetexts::header + usagetexts::basic + usagetexts::advanced},
    };
    for (const Case& c : cases) {
        Outcome o = installer(c.arguments);
        EXPECT_EQ(0, o.exitCode) << c.arguments[0];
        EXPECT_EQ(c.out, o.out) << c.arguments[0];
        EXPECT_EQ("", o.err) << c.arguments[0];
    }
    // Help ends before any debug log is made, even though ZELAN_INSTALLER_DEBUG is present.
    EXPECT_TRUE(debugLogs().empty());
}

TEST_F(InstallerProgram, HelpZeroRunsOn) {
    // -help=0 shows no usage text, and the run goes on as a plain run would, ending with
    // runResult's code.
    Outcome o = installer({"-help=0", "-gui=0", "-debug"});
    EXPECT_EQ(runResult(), o.exitCode);
    EXPECT_EQ(std::string::npos, o.out.find("Usage:"));
    std::vector<std::string> lines = logLines("installer_debug.log");
    ASSERT_FALSE(lines.empty());
    // The log's last line carries the same result as the exit code.
    EXPECT_EQ("(Un)Installation finished (res=" + std::to_string(runResult()) + ")", lines.back());
}

TEST_F(InstallerProgram, ExitCodesAndMessages) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string err;
    };
    // The cases show the rules. A word without a dash is a parse error (-1). Otherwise the exit
    // code is a position counted from 1 after the program. With two bad values, both messages
    // appear, the later parameter's first, and the code is its position (3). Anything after
    // -testRun is not checked, so those runs exit 0.
    const Case cases[] = {
        {{"stray"}, -1, "ERROR: Command line couldn't be parsed. Exiting!\n"},
        {{"-gui=0", "stray"}, -1, "ERROR: Command line couldn't be parsed. Exiting!\n"},
        {{"-binaryOffset"}, 1, "Invalid value set to parameter 1 (binaryOffset)\n"},
        {{"-BINARYOFFSET"}, 1, "Invalid value set to parameter 1 (BINARYOFFSET)\n"},
        {{"-gui=0", "-BinaryOffset=x", "-backup="},
         3,
         "Invalid value set to parameter 3 (backup)\r\nInvalid value set to parameter 2 (BinaryOffset)\n"},
        {{"-quiet=no", "-backup", "0"}, 1, "Invalid value set to parameter 1 (quiet)\n"},
        {{"-testRun"}, 0, ""},
        {{"-TESTRUN", "-binaryOffset"}, 0, ""},
    };
    for (const Case& c : cases) {
        // Without a display: a graphical start shows its message on
        // standard error alone.
        Outcome o = installer(c.arguments, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
        EXPECT_EQ(c.exitCode, o.exitCode) << c.arguments[0];
        EXPECT_EQ(c.err, o.err) << c.arguments[0];
        EXPECT_EQ("", o.out) << c.arguments[0];
    }
    // No case gets as far as creating a debug log.
    EXPECT_TRUE(debugLogs().empty());
}

TEST_F(InstallerProgram, ChainLinesNameTheirSourceFromDebugLevelTwo) {
    Outcome o = installer({"-debug=2", "-gui=0", "-backup=z"});
    // 3 is the position of -backup=z, after -debug=2 and -gui=0.
    EXPECT_EQ(3, o.exitCode);
    EXPECT_EQ("[CommandLineArguments::initArguments] (3): Invalid value set to parameter 3 (backup)\n", o.err);
    ASSERT_EQ(1u, debugLogs().size());
    // Once progress lines are removed, standard output holds only the line that names the single
    // log.
    EXPECT_EQ("Installer debug log file:\n\t" + root.file(debugLogs()[0]) + "\n", withoutProgressLines(o.out));
}

TEST_F(InstallerProgram, InvalidDebugValueStillCreatesTheLog) {
    Outcome o = installer({"-gui=0", "-debug=x"});
    // An unreadable -debug value is only warned about: the run still exits 0, the log is made
    // under the plain name, and it holds only its first line.
    EXPECT_EQ(0, o.exitCode);
    EXPECT_EQ("Invalid value set to argument -debug parameter\n", o.err);
    EXPECT_EQ("Installer debug log file:\n\t" + root.file("installer_debug.log") + "\n", withoutProgressLines(o.out));
    EXPECT_EQ((std::vector<std::string>{"Running commonMain()"}), logLines("installer_debug.log"));
    // A -testRun run prints nothing on standard output, not even the log's path.
    EXPECT_TRUE(installer({"-testRun", "-debug"}).out.empty());
    struct stat st;
    ASSERT_EQ(0, stat(root.file("installer_debug.log").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u) << "argument values may be secrets";
}

TEST_F(InstallerProgram, DebugLogNamesAndLines) {
    // The minute stamp: installer_debug_, then year, month, day, hour and minute, each separated
    // by an underscore.
    const std::string minute = "installer_debug_20[0-9]{2}_[01][0-9]_[0-3][0-9]_[0-2][0-9]_[0-5][0-9]";
    struct Case {
        std::vector<std::string> arguments;
        std::string environment;
        std::string name;
    };
    // As the cases show, level 3 or more adds seconds to the stamp, level 2 ends at the minute,
    // and lower levels give the plain name. With -debug=1, an environment value of 2 still gives
    // the minute name.
    const Case cases[] = {
        {{"-debug=3", "-gui=0"}, "TRUE", minute + "_[0-5][0-9]\\.log"},
        {{"-DEBUG=9", "-gui=0"}, "", minute + "_[0-5][0-9]\\.log"},
        {{"-debug=2", "-gui=0"}, "", minute + "\\.log"},
        {{"-gui=0", "-debug=1"}, "2", minute + "\\.log"},
        {{"-gui=0", "-debug=0"}, "true", "installer_debug\\.log"},
    };
    for (const Case& c : cases) {
        Outcome o = installer(c.arguments, {{"ZELAN_INSTALLER_DEBUG", c.environment}});
        EXPECT_EQ(runResult(), o.exitCode);
        std::vector<std::string> logs = debugLogs();
        ASSERT_EQ(1u, logs.size()) << c.arguments[0];
        EXPECT_TRUE(std::regex_match(logs[0], std::regex(c.name))) << logs[0];
        std::vector<std::string> lines = logLines(logs[0]);
        // Seven lines: start, build, parsing, argument count, the two arguments and the result. An
        // administrator's run adds its error line before the result.
        ASSERT_EQ(7u + runLogLines().size(), lines.size()) << c.arguments[0];
        EXPECT_EQ("Running commonMain()", lines[0]);
        // The build line carries an eight-hex-digit identifier followed by a fixed build stamp.
        EXPECT_TRUE(std::regex_match(lines[1], std::regex("Installer build: [0-9a-f]{8} from Feb 13 2018, 16:56:10")))
            << lines[1];
        EXPECT_EQ("Parsing command line arguments", lines[2]);
        EXPECT_EQ("Installation command line arguments (2):", lines[3]);
        EXPECT_EQ("  [ARG 00] " + c.arguments[0], lines[4]);
        EXPECT_EQ("  [ARG 01] " + c.arguments[1], lines[5]);
        for (size_t i = 0; i < runLogLines().size(); ++i)
            EXPECT_EQ(runLogLines()[i], lines[6 + i]);
        EXPECT_EQ("(Un)Installation finished (res=" + std::to_string(runResult()) + ")", lines.back());
        // Removed so that the next case's debugLogs finds exactly one log.
        platform::removeFile(root.file(logs[0]).c_str());
    }
}

TEST_F(InstallerProgram, WithoutAdministratorRightsTheRunIsRefused) {
    std::vector<std::string> prefix;
    // As root, setpriv drops to uid and gid 65534 with no groups, so the program runs without
    // administrator rights. Otherwise the test already runs without them.
    if (platform::isAdministrator())
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    struct Case {
        std::vector<std::string> arguments;
        std::string out, err;
    };
    // With -child, the refusal has its own wording. Both cases exit -1 and print only on standard
    // output.
    const Case cases[] = {
        {{"-gui=0"},
         "[Zelan Group Installer Error]\nThis program requires administrator access.\nPlease restart with elevated rights.\n",
         ""},
        {{"-gui=0", "-child"},
         "[Zelan Group Installer Error]\nCould not start with administrator access.\n Please restart with elevated "
         "rights.\n",
         ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command = prefix;
        command.push_back(program);
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        Outcome o = run(command, {{"ZELAN_INSTALLER_DEBUG", ""}});
        EXPECT_EQ(-1, o.exitCode);
        EXPECT_EQ(c.out, o.out);
        EXPECT_EQ(c.err, o.err);
    }
    // The graphical front end reports in its own way, with the same code.
    std::vector<std::string> command = prefix;
    command.push_back(program);
    EXPECT_EQ(-1, run(command, {{"ZELAN_INSTALLER_DEBUG", ""}}).exitCode);
}



// The exit status keeps 8 bits: a position that does not fit is reported as
// 253, never as a number that reads as success; the message names it.
TEST_F(InstallerProgram, PositionsAboveTheExitStatusRange) {
    // Positions 252 and 253 fit and are reported as themselves; 256 and 300 are reported as 253.
    for (int position : {252, 253, 256, 300}) {
        std::vector<std::string> arguments = {"-gui=0"};
        // Filler options make -backup=z land exactly at the given position, with -gui=0 at
        // position 1.
        while (static_cast<int>(arguments.size()) < position - 1)
            arguments.push_back("-x");
        arguments.push_back("-backup=z");
        Outcome o = installer(arguments);
        // The code is read as a signed byte. For 300: 300 > 253 gives 253, and signed char 253 is
        // -3; for 252 it is -4.
        EXPECT_EQ(static_cast<signed char>(position > 253 ? 253 : position), o.exitCode) << position;
        EXPECT_EQ("Invalid value set to parameter " + std::to_string(position) + " (backup)\n", o.err);
    }
}

// Before the walk, an interrupt, hang-up or termination ends a start-up
// that is blocked writing to a full pipe, with the code of a cancel.
TEST_F(InstallerProgram, SignalsEndABlockedStartUp) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        // Non-blocking only while filling: the loop stops when write fails on the full pipe.
        // Blocking is then restored, so the child's first write to standard output blocks.
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        char block[4096] = {};
        while (write(fds[1], block, sizeof block) > 0) {
        }
        fcntl(fds[1], F_SETFL, 0);
        int devNull = open("/dev/null", O_RDWR);
        // The full pipe is the child's standard output; standard input and standard error are
        // /dev/null.
        pid_t child = spawn({program, "-gui=0", "-debug"}, {{"TMPDIR", root.path()}, {"ZELAN_INSTALLER_DEBUG", ""}},
                            devNull, fds[1], devNull);
        close(devNull);
        close(fds[1]);
        // The log exists before the line that names it blocks.
        for (int i = 0; i < 2000 && debugLogs().empty(); ++i)
            usleep(10000);
        // A further pause after the log appears, before the signal is sent.
        usleep(100000);
        kill(child, signal);
        int status = 0;
        EXPECT_TRUE(waitFor(child, 20, &status)) << "still blocked after signal " << signal;
        // Exit status 2 is the code of a cancel, the same for all three signals.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << signal << ": " << status;
        // The read end stays open until the child has ended, so its writes block rather than fail.
        close(fds[0]);
        // Cleared so that the next signal's pass waits for its own log.
        for (const std::string& log : debugLogs())
            platform::removeFile(root.file(log).c_str());
    }
}

// With standard output closed, the debug log must not take its descriptor:
// console text would land in the log.
TEST_F(InstallerProgram, ClosedStandardOutputStaysOutOfTheLog) {
    int devNull = open("/dev/null", O_RDWR);
    // Standard output is passed as -1, so the child starts without one.
    pid_t child = spawn({program, "-gui=0", "-debug", "-help=0"},
                        {{"TMPDIR", root.path()}, {"ZELAN_INSTALLER_DEBUG", ""}}, devNull, -1, devNull);
    close(devNull);
    int status = 0;
    ASSERT_TRUE(waitFor(child, 60, &status));
    std::vector<std::string> lines = logLines("installer_debug.log");
    ASSERT_FALSE(lines.empty());
    // The log's first line is the program's own, so no console text was written into it before
    // that line.
    EXPECT_EQ("Running commonMain()", lines[0]);
}

// The debug log lives in a folder everyone may write to. Whatever is planted
// at its name (a link, another user's file, a pipe) is left alone; the log
// goes to a private file beside it, and the message says which.
TEST_F(InstallerProgram, DebugLogNeverGoesIntoSomethingPlanted) {
    // A file outside the log's name that a link may point to. Its content must stay "keep" in
    // every case.
    std::string victim = root.file("victim");
    ASSERT_EQ(0, platform::writeFileAtomic(victim.c_str(), "keep", 4));
    std::string name = root.file("installer_debug.log");
    struct Plant {
        const char* what;
        std::function<bool()> make;
    };
    const Plant plants[] = {
        {"link", [&] { return symlink(victim.c_str(), name.c_str()) == 0; }},
        {"dangling link", [&] { return symlink(root.file("made-by-log").c_str(), name.c_str()) == 0; }},
        {"pipe", [&] { return mkfifo(name.c_str(), 0666) == 0; }},
        {"folder", [&] { return mkdir(name.c_str(), 0777) == 0; }},
        {"another user's file",
         [&] {
             // Only root can hand a file to uid 65534. Without root, make returns false and this
             // case is skipped.
             return geteuid() == 0 && platform::writeFileAtomic(name.c_str(), "keep", 4) == 0 &&
                    chmod(name.c_str(), 0666) == 0 && chown(name.c_str(), 65534, 65534) == 0;
         }},
    };
    for (const Plant& p : plants) {
        if (!p.make())
            continue;
        Outcome o = installer({"-gui=0", "-debug", "-VARIABLE_PASSWORD=secret"});
        EXPECT_EQ(runResult(), o.exitCode) << p.what;
        std::string content;
        ASSERT_EQ(0, platform::readWholeFile(victim.c_str(), &content));
        EXPECT_EQ("keep", content) << p.what;
        // The dangling link's target must not be created through the link.
        EXPECT_FALSE(platform::fileInfo(root.file("made-by-log").c_str(), true).exists) << p.what;
        std::vector<std::string> logs = debugLogs();
        // The planted name itself matches debugLogs' prefix, so it counts as one of the two
        // entries.
        ASSERT_EQ(2u, logs.size()) << p.what;
        std::string beside = logs[0] == "installer_debug.log" ? logs[1] : logs[0];
        // The private log's name ends in eight letters or digits.
        EXPECT_TRUE(std::regex_match(beside, std::regex("installer_debug_[A-Za-z0-9]{8}\\.log"))) << beside;
        EXPECT_EQ("Installer debug log file:\n\t" + root.file(beside) + "\n" + runMessage(), withoutProgressLines(o.out)) << p.what;
        struct stat st;
        ASSERT_EQ(0, lstat(root.file(beside).c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0600u, st.st_mode & 0777u);
        EXPECT_FALSE(logLines(beside).empty());
        ASSERT_EQ(0, lstat(name.c_str(), &st)) << p.what;
        // Only a regular file plant (another user's file) has content to check; it must still read
        // "keep".
        if (S_ISREG(st.st_mode)) {
            ASSERT_EQ(0, platform::readWholeFile(name.c_str(), &content));
            EXPECT_EQ("keep", content) << p.what;
        }
        platform::removeFile(root.file(beside).c_str());
        // removeTree clears each kind of plant, whether folder, link, pipe or file, before the
        // next one.
        platform::removeTree(name.c_str());
    }
}

// A path that does not fit its 1560-byte buffer is an error: nothing is
// created, opened or deleted under the cut text.
TEST_F(InstallerProgram, PathsThatDoNotFitAreNeverCut) {
    ASSERT_EQ(0, platform::makeFolder(root.file("t").c_str()));
    // For 1543: the log path would be 1543 + 20 ("/installer_debug.log") = 1563 characters, past
    // the 1559 that fit with the terminating NUL.
    for (size_t length : {1543u, 1593u}) {
        std::string temp = testsupport::makeFolderOfLength(root.file("t"), length);
        ASSERT_EQ(length, temp.size());
        Outcome o = installer({"-gui=0", "-debug"}, {{"TMPDIR", temp}});
        EXPECT_EQ(runResult(), o.exitCode);
        EXPECT_EQ(0u, o.out.find("ERROR: Failed to ")) << o.out;
        // No file at all appears below the temporary root.
        EXPECT_EQ(std::vector<std::string>{}, testsupport::filesBelow(root.path())) << length;
    }

    // The second uninstall stage deletes its copy of the action log: never
    // the file that a cut -uninstall value would name.
    ASSERT_EQ(0, platform::makeFolder(root.file("v").c_str()));
    std::string folder = testsupport::makeFolderOfLength(root.file("v"), 1552);
    std::string victim = folder + "/victim";
    // 1559 characters fit exactly. The trailing "X" makes the value 1560, one too long, and
    // cutting it would leave victim's path.
    ASSERT_EQ(1559u, victim.size());
    ASSERT_EQ(0, platform::writeFileAtomic(victim.c_str(), "keep", 4));
    Outcome o = installer({"-gui=0", "-uninstall=" + victim + "X", "-uninstallApp=A", "-child", "-debug"});
    // 2 is the position of -uninstall=, which its message names as well.
    EXPECT_EQ(2, o.exitCode);
    EXPECT_EQ("Value of parameter 2 (uninstall) is longer than 1559 characters\n", o.err);
    EXPECT_TRUE(platform::fileInfo(victim.c_str()).exists);
}

// An action log that is a pipe no one writes to is refused by both stages
// of the uninstaller at once: neither waits for a writer that never comes.
TEST_F(InstallerProgram, AnActionLogThatIsAPipeIsRefusedAtOnce) {
    std::string log = root.file("install.log");
    // A pipe with no writer: opening it for reading would wait forever.
    ASSERT_EQ(0, mkfifo(log.c_str(), 0600));
    struct Case {
        const char* stage;
        int exitCode;
        std::string says;
    };
    const Case cases[] = {
        {"", -2, "Unable to copy uninstaller log file (" + log + " -> "},
        {"-child", -1, "Uninstallation initialization failed.\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {program, "-gui=0", "-log=" + log, "-uninstallApp=A"};
        // The first case runs the first stage; the second runs the second stage through -child.
        if (*c.stage)
            arguments.push_back(c.stage);
        std::string out = root.file("out.txt");
        int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        int written = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_t child = spawn(arguments, {{"TMPDIR", root.path()}, {"ZELAN_INSTALLER_DEBUG", ""}}, in, written, written);
        close(in);
        close(written);
        int status = 0;
        // Bounded only so that a failing run ends the test.
        ASSERT_TRUE(waitFor(child, 120, &status)) << "still waiting on the pipe: " << c.stage;
        ASSERT_TRUE(WIFEXITED(status)) << c.stage;
        // The status byte is read as signed: 254 gives -2 and 255 gives -1.
        EXPECT_EQ(c.exitCode, static_cast<signed char>(WEXITSTATUS(status))) << c.stage;
        std::string text;
        ASSERT_EQ(0, platform::readWholeFile(out.c_str(), &text));
        EXPECT_NE(std::string::npos, text.find(c.says)) << text;
        // The pipe is still in place after each run.
        EXPECT_TRUE(platform::fileInfo(log.c_str(), true).isSpecial) << c.stage;
    }
}

// The temporary folder is a path of this system: a backslash is part of a
// name there, and a drive-letter text names no simulated drive.
TEST_F(InstallerProgram, TemporaryFolderIsANativePath) {
    // The backslash stays part of the folder's one name.
    std::string odd = root.file("a\\b");
    ASSERT_EQ(0, mkdir(odd.c_str(), 0700));
    Outcome o = installer({"-gui=0", "-debug"}, {{"TMPDIR", odd}});
    EXPECT_EQ("Installer debug log file:\n\t" + odd + "/installer_debug.log\n" + runMessage(), withoutProgressLines(o.out));
    // The log is the only file made, inside that folder.
    EXPECT_EQ(std::vector<std::string>{"a\\b/installer_debug.log"}, testsupport::filesBelow(root.path()));

    // Relative, as every path without a leading '/': made absolute from
    // where the program started, never taken for a drive of the machine.
    std::string here(4096, '\0');
    // The starting folder, needed to build the absolute path the relative TMPDIR becomes.
    ASSERT_NE(nullptr, getcwd(&here[0], here.size()));
    here.resize(here.find('\0'));
    // "Q:\tmp" has no leading '/', so it is taken as a relative name under the starting folder. No
    // such folder exists there, so creating the log fails.
    o = installer({"-gui=0", "-debug"}, {{"TMPDIR", "Q:\\tmp"}});
    EXPECT_EQ("ERROR: Failed to create installer debug log file:\n\t" + here + "/Q:\\tmp/installer_debug.log\n" +
                  runMessage(),
              o.out);
    // No simulated drive folder was made for the Q: text.
    EXPECT_FALSE(platform::fileInfo((root.root() + "/drive_q").c_str()).exists);
}
