// The installer program run as a user runs it: options, help, messages,
// exit codes and the debug log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "tests/installer/usagetexts.h"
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

// Runs command with the environment changed as given (an empty value removes
// a variable) and collects both output streams.
Outcome run(const std::vector<std::string>& command, const std::map<std::string, std::string>& changes) {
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

    int outPipe[2], errPipe[2];
    Outcome outcome;
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe";
        return outcome;
    }
    pid_t child = fork();
    if (child == 0) {
        int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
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
