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
#include "tests/installer/usagetexts.h"
#include "tests/support/longpath.h"
#include "tests/support/temproot.h"

extern char** environ;

using testsupport::TempRoot;

namespace {

const std::string program = ZELAN_BINARY_DIR "/installer/installer";

struct Outcome {
    int exitCode = -100;  // as the installer returned it (a signed byte)
    std::string out;
    std::string err;
};

// Starts command with the environment changed as given (an empty value
// removes a variable) and the given descriptors as its standard streams (-1:
// closed); returns its process id.
pid_t spawn(const std::vector<std::string>& command, const std::map<std::string, std::string>& changes, int in,
            int out, int err) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (!changes.count(entry.substr(0, entry.find('='))))
            environment.push_back(entry);
    }
    for (const auto& change : changes)
        if (!change.second.empty())
            environment.push_back(change.first + "=" + change.second);
    std::vector<char*> argv, envp;
    for (const std::string& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int wanted[3] = {in, out, err};
        // Move the sources above 2 first, so that no dup2 overwrites another.
        for (int& fd : wanted)
            if (fd >= 0 && fd <= 2)
                fd = fcntl(fd, F_DUPFD, 3);
        for (int target = 0; target < 3; ++target) {
            if (wanted[target] >= 0)
                dup2(wanted[target], target);
            else
                close(target);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return child;
}

// Runs command with the environment changed as given and collects both
// output streams.
Outcome run(const std::vector<std::string>& command, const std::map<std::string, std::string>& changes) {
    int outPipe[2], errPipe[2];
    Outcome outcome;
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe";
        return outcome;
    }
    fcntl(outPipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(errPipe[0], F_SETFD, FD_CLOEXEC);
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t child = spawn(command, changes, devNull, outPipe[1], errPipe[1]);
    close(devNull);
    close(outPipe[1]);
    close(errPipe[1]);
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << command.back();
    if (WIFEXITED(status))
        outcome.exitCode = static_cast<signed char>(WEXITSTATUS(status));
    return outcome;
}

class InstallerProgram : public ::testing::Test {
protected:
    Outcome installer(std::vector<std::string> arguments, std::map<std::string, std::string> changes = {}) {
        arguments.insert(arguments.begin(), program);
        changes.emplace("TMPDIR", root.path());
        changes.emplace("ZELAN_INSTALLER_DEBUG", "");
        return run(arguments, changes);
    }

    std::vector<std::string> debugLogs() const {
        std::vector<std::string> names, logs;
        platform::listFolder(root.path().c_str(), &names);
        for (const std::string& n : names)
            if (n.compare(0, 15, "installer_debug") == 0)
                logs.push_back(n);
        return logs;
    }

    // The log's lines without their counter and time prefix.
    std::vector<std::string> logLines(const std::string& name) const {
        std::string content;
        EXPECT_EQ(0, platform::readWholeFile(root.file(name).c_str(), &content));
        std::regex line("( {0,3}[0-9]+):  \\[[0-9]{4}/[A-Z][a-z]{2}/[0-9]{1,2}\\|[0-9]{2}:[0-9]{2}:[0-9]{2}\\]    (.*)\r\n");
        std::vector<std::string> lines;
        std::smatch m;
        int counter = 0;
        while (std::regex_search(content, m, line, std::regex_constants::match_continuous)) {
            EXPECT_EQ(counter++, std::stoi(m[1].str()));
            lines.push_back(m[2].str());
            content = m.suffix().str();
        }
        EXPECT_EQ("", content) << "unexpected text in " << name;
        return lines;
    }

    // The run of a skeleton engine ends at once: 0 for an administrator,
    // else the refusal.
    int runResult() const { return platform::isAdministrator() ? 0 : -1; }

    TempRoot root;
};

}  // namespace

TEST_F(InstallerProgram, Help) {
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    const Case cases[] = {
        {{"-help"}, usagetexts::header + usagetexts::basic},
        {{"--h"}, usagetexts::header + usagetexts::basic},
        {{"-help=2"}, usagetexts::header + usagetexts::basic + usagetexts::advanced},
        {{"-HeLp=3", "-gui=0"}, usagetexts::header + usagetexts::basic + usagetexts::advanced},
    };
    for (const Case& c : cases) {
        Outcome o = installer(c.arguments);
        EXPECT_EQ(0, o.exitCode) << c.arguments[0];
        EXPECT_EQ(c.out, o.out) << c.arguments[0];
        EXPECT_EQ("", o.err) << c.arguments[0];
    }
    EXPECT_TRUE(debugLogs().empty());
}

TEST_F(InstallerProgram, HelpZeroRunsOn) {
    Outcome o = installer({"-help=0", "-gui=0", "-debug"});
    EXPECT_EQ(runResult(), o.exitCode);
    EXPECT_EQ(std::string::npos, o.out.find("Usage:"));
    std::vector<std::string> lines = logLines("installer_debug.log");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("(Un)Installation finished (res=" + std::to_string(runResult()) + ")", lines.back());
}

TEST_F(InstallerProgram, ExitCodesAndMessages) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string err;
    };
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
        Outcome o = installer(c.arguments);
        EXPECT_EQ(c.exitCode, o.exitCode) << c.arguments[0];
        EXPECT_EQ(c.err, o.err) << c.arguments[0];
        EXPECT_EQ("", o.out) << c.arguments[0];
    }
    EXPECT_TRUE(debugLogs().empty());
}

TEST_F(InstallerProgram, ChainLinesNameTheirSourceFromDebugLevelTwo) {
    Outcome o = installer({"-debug=2", "-gui=0", "-backup=z"});
    EXPECT_EQ(3, o.exitCode);
    EXPECT_EQ("[CommandLineArguments::initArguments] (3): Invalid value set to parameter 3 (backup)\n", o.err);
    ASSERT_EQ(1u, debugLogs().size());
    EXPECT_EQ("Installer debug log file:\n\t" + root.file(debugLogs()[0]) + "\n", o.out);
}

TEST_F(InstallerProgram, InvalidDebugValueStillCreatesTheLog) {
    Outcome o = installer({"-gui=0", "-debug=x"});
    EXPECT_EQ(0, o.exitCode);
    EXPECT_EQ("Invalid value set to argument -debug parameter\n", o.err);
    EXPECT_EQ("Installer debug log file:\n\t" + root.file("installer_debug.log") + "\n", o.out);
    EXPECT_EQ((std::vector<std::string>{"Running commonMain()"}), logLines("installer_debug.log"));
    EXPECT_TRUE(installer({"-testRun", "-debug"}).out.empty());
    struct stat st;
    ASSERT_EQ(0, stat(root.file("installer_debug.log").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u) << "argument values may be secrets";
}

TEST_F(InstallerProgram, DebugLogNamesAndLines) {
    const std::string minute = "installer_debug_20[0-9]{2}_[01][0-9]_[0-3][0-9]_[0-2][0-9]_[0-5][0-9]";
    struct Case {
        std::vector<std::string> arguments;
        std::string environment;
        std::string name;
    };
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
        ASSERT_EQ(7u, lines.size()) << c.arguments[0];
        EXPECT_EQ("Running commonMain()", lines[0]);
        EXPECT_TRUE(std::regex_match(lines[1], std::regex("Installer build: [0-9a-f]{8} from Feb 13 2018, 16:56:10")))
            << lines[1];
        EXPECT_EQ("Parsing command line arguments", lines[2]);
        EXPECT_EQ("Installation command line arguments (2):", lines[3]);
        EXPECT_EQ("  [ARG 00] " + c.arguments[0], lines[4]);
        EXPECT_EQ("  [ARG 01] " + c.arguments[1], lines[5]);
        EXPECT_EQ("(Un)Installation finished (res=" + std::to_string(runResult()) + ")", lines[6]);
        platform::removeFile(root.file(logs[0]).c_str());
    }
}

TEST_F(InstallerProgram, WithoutAdministratorRightsTheRunIsRefused) {
    std::vector<std::string> prefix;
    if (platform::isAdministrator())
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    struct Case {
        std::vector<std::string> arguments;
        std::string out, err;
    };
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

namespace {

// Waits up to the given time; false when the process is still running
// (it is then killed).
bool waitFor(pid_t child, int seconds, int* status) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (waitpid(child, status, WNOHANG) == child)
            return true;
        usleep(10000);
    }
    kill(child, SIGKILL);
    waitpid(child, status, 0);
    return false;
}

}  // namespace

// The exit status keeps 8 bits: a position that does not fit is reported as
// 253, never as a number that reads as success; the message names it.
TEST_F(InstallerProgram, PositionsAboveTheExitStatusRange) {
    for (int position : {252, 253, 256, 300}) {
        std::vector<std::string> arguments = {"-gui=0"};
        while (static_cast<int>(arguments.size()) < position - 1)
            arguments.push_back("-x");
        arguments.push_back("-backup=z");
        Outcome o = installer(arguments);
        EXPECT_EQ(static_cast<signed char>(position > 253 ? 253 : position), o.exitCode) << position;
        EXPECT_EQ("Invalid value set to parameter " + std::to_string(position) + " (backup)\n", o.err);
    }
}

// With nothing to cancel yet, an interrupt or termination ends a start-up
// that is blocked writing to a full pipe.
TEST_F(InstallerProgram, SignalsEndABlockedStartUp) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        char block[4096] = {};
        while (write(fds[1], block, sizeof block) > 0) {
        }
        fcntl(fds[1], F_SETFL, 0);
        int devNull = open("/dev/null", O_RDWR);
        pid_t child = spawn({program, "-gui=0", "-debug"}, {{"TMPDIR", root.path()}, {"ZELAN_INSTALLER_DEBUG", ""}},
                            devNull, fds[1], devNull);
        close(devNull);
        close(fds[1]);
        // The log exists before the line that names it blocks.
        for (int i = 0; i < 2000 && debugLogs().empty(); ++i)
            usleep(10000);
        usleep(100000);
        kill(child, signal);
        int status = 0;
        EXPECT_TRUE(waitFor(child, 20, &status)) << "still blocked after signal " << signal;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
        close(fds[0]);
        for (const std::string& log : debugLogs())
            platform::removeFile(root.file(log).c_str());
    }
}

// With standard output closed, the debug log must not take its descriptor:
// console text would land in the log.
TEST_F(InstallerProgram, ClosedStandardOutputStaysOutOfTheLog) {
    int devNull = open("/dev/null", O_RDWR);
    pid_t child = spawn({program, "-gui=0", "-debug", "-help=0"},
                        {{"TMPDIR", root.path()}, {"ZELAN_INSTALLER_DEBUG", ""}}, devNull, -1, devNull);
    close(devNull);
    int status = 0;
    ASSERT_TRUE(waitFor(child, 60, &status));
    std::vector<std::string> lines = logLines("installer_debug.log");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("Running commonMain()", lines[0]);
}

// The debug log lives in a folder everyone may write to. Whatever is planted
// at its name (a link, another user's file, a pipe) is left alone; the log
// goes to a private file beside it, and the message says which.
TEST_F(InstallerProgram, DebugLogNeverGoesIntoSomethingPlanted) {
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
        EXPECT_FALSE(platform::fileInfo(root.file("made-by-log").c_str(), true).exists) << p.what;
        std::vector<std::string> logs = debugLogs();
        ASSERT_EQ(2u, logs.size()) << p.what;
        std::string beside = logs[0] == "installer_debug.log" ? logs[1] : logs[0];
        EXPECT_TRUE(std::regex_match(beside, std::regex("installer_debug_[A-Za-z0-9]{8}\\.log"))) << beside;
        EXPECT_EQ("Installer debug log file:\n\t" + root.file(beside) + "\n", o.out) << p.what;
        struct stat st;
        ASSERT_EQ(0, lstat(root.file(beside).c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0600u, st.st_mode & 0777u);
        EXPECT_FALSE(logLines(beside).empty());
        ASSERT_EQ(0, lstat(name.c_str(), &st)) << p.what;
        if (S_ISREG(st.st_mode)) {
            ASSERT_EQ(0, platform::readWholeFile(name.c_str(), &content));
            EXPECT_EQ("keep", content) << p.what;
        }
        platform::removeFile(root.file(beside).c_str());
        platform::removeTree(name.c_str());
    }
}

// A path that does not fit its 1560-byte buffer is an error: nothing is
// created, opened or deleted under the cut text.
TEST_F(InstallerProgram, PathsThatDoNotFitAreNeverCut) {
    ASSERT_EQ(0, platform::makeFolder(root.file("t").c_str()));
    for (size_t length : {1543u, 1593u}) {
        std::string temp = testsupport::makeFolderOfLength(root.file("t"), length);
        ASSERT_EQ(length, temp.size());
        Outcome o = installer({"-gui=0", "-debug"}, {{"TMPDIR", temp}});
        EXPECT_EQ(runResult(), o.exitCode);
        EXPECT_EQ(0u, o.out.find("ERROR: Failed to ")) << o.out;
        EXPECT_EQ(std::vector<std::string>{}, testsupport::filesBelow(root.path())) << length;
    }

    // The second uninstall stage deletes its copy of the action log: never
    // the file that a cut -uninstall value would name.
    ASSERT_EQ(0, platform::makeFolder(root.file("v").c_str()));
    std::string folder = testsupport::makeFolderOfLength(root.file("v"), 1552);
    std::string victim = folder + "/victim";
    ASSERT_EQ(1559u, victim.size());
    ASSERT_EQ(0, platform::writeFileAtomic(victim.c_str(), "keep", 4));
    Outcome o = installer({"-gui=0", "-uninstall=" + victim + "X", "-uninstallApp=A", "-child", "-debug"});
    EXPECT_EQ(2, o.exitCode);
    EXPECT_EQ("Value of parameter 2 (uninstall) is longer than 1559 characters\n", o.err);
    EXPECT_TRUE(platform::fileInfo(victim.c_str()).exists);
}

// The temporary folder is a path of this system: a backslash is part of a
// name there, and a drive-letter text names no simulated drive.
TEST_F(InstallerProgram, TemporaryFolderIsANativePath) {
    std::string odd = root.file("a\\b");
    ASSERT_EQ(0, mkdir(odd.c_str(), 0700));
    Outcome o = installer({"-gui=0", "-debug"}, {{"TMPDIR", odd}});
    EXPECT_EQ("Installer debug log file:\n\t" + odd + "/installer_debug.log\n", o.out);
    EXPECT_EQ(std::vector<std::string>{"a\\b/installer_debug.log"}, testsupport::filesBelow(root.path()));

    o = installer({"-gui=0", "-debug"}, {{"TMPDIR", "Q:\\tmp"}});
    EXPECT_EQ("ERROR: Failed to create installer debug log file:\n\tQ:\\tmp/installer_debug.log\n", o.out);
    EXPECT_FALSE(platform::fileInfo((root.root() + "/drive_q").c_str()).exists);
}
