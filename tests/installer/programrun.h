// Runs the installer program as a user does and reads its debug log.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"

extern char** environ;

namespace programrun {

const std::string program = ZELAN_BINARY_DIR "/installer/installer";

// An unattended run also prints how far it is every few seconds; on a slow
// or busy machine such lines come between any two others.
inline std::string withoutProgressLines(const std::string& out) {
    static const std::regex progress("^[A-Za-z ]+: [0-9]+%\n", std::regex::multiline);
    return std::regex_replace(out, progress, "");
}

// How many times part stands in text: a message that a run prints once.
inline size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); !part.empty() && at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

struct Outcome {
    int exitCode = -100;  // as the installer returned it (a signed byte)
    std::string out;
    std::string err;
};

// Starts command with the environment changed as given (an empty value
// removes a variable) and the given descriptors as its standard streams (-1:
// closed); returns its process id.
inline pid_t spawn(const std::vector<std::string>& command, const std::map<std::string, std::string>& changes,
                   int in, int out, int err) {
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
// output streams. Standard input is /dev/null, or a pipe that gives input
// (at most a pipe's buffer, 64 KiB) and then ends.
inline Outcome run(const std::vector<std::string>& command, const std::map<std::string, std::string>& changes,
                   const std::string* input = nullptr) {
    int outPipe[2], errPipe[2];
    Outcome outcome;
    // No other child, started meanwhile by another thread, holds them open.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return outcome;
    }
    int in = -1;
    if (input) {
        int inPipe[2];
        if (pipe2(inPipe, O_CLOEXEC) != 0 || input->size() > 65536 ||
            write(inPipe[1], input->data(), input->size()) != static_cast<ssize_t>(input->size())) {
            ADD_FAILURE() << "input pipe";
            return outcome;
        }
        close(inPipe[1]);
        in = inPipe[0];
    } else {
        in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    pid_t child = spawn(command, changes, in, outPipe[1], errPipe[1]);
    close(in);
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

// Waits up to the given time; false when the process is still running
// (it is then killed).
inline bool waitFor(pid_t child, int seconds, int* status) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (waitpid(child, status, WNOHANG) == child)
            return true;
        usleep(10000);
    }
    kill(child, SIGKILL);
    waitpid(child, status, 0);
    return false;
}

// Now, in the clock ticks since the machine started that /proc counts in.
inline unsigned long long ticksSinceBoot() {
    std::string uptime;
    platform::readWholeFile("/proc/uptime", &uptime);
    return static_cast<unsigned long long>(std::strtod(uptime.c_str(), nullptr) * double(sysconf(_SC_CLK_TCK)));
}

// Reaps the child of this process (a child subreaper) whose program's name
// begins with prefix and that started at since (ticksSinceBoot) or later,
// once it has ended, and returns its exit code; the children that end
// before it are reaped too (such a program started earlier, by another
// test, is another's). -100 when there is none, -100 - the signal's number
// when a signal ended it.
inline int reapStartedCopy(const std::string& prefix, unsigned long long since) {
    for (;;) {
        siginfo_t info{};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
            if (errno == EINTR)
                continue;
            return -100;
        }
        // Still readable while the child waits to be reaped: its name, and
        // its start (the 22nd field, the 20th after the name).
        std::string stat;
        platform::readWholeFile(("/proc/" + std::to_string(info.si_pid) + "/stat").c_str(), &stat);
        size_t open = stat.find('('), close = stat.rfind(')');
        std::string name = open < close && close != std::string::npos ? stat.substr(open + 1, close - open - 1) : "";
        std::istringstream fields(close == std::string::npos ? std::string() : stat.substr(close + 1));
        std::string field;
        unsigned long long started = 0;
        for (int i = 3; i <= 22 && fields >> field; ++i)
            if (i == 22)
                started = std::strtoull(field.c_str(), nullptr, 10);
        int status = 0;
        waitpid(info.si_pid, &status, 0);
        if (name.compare(0, prefix.size(), prefix) == 0 && started >= since)
            return WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status)) : -100 - WTERMSIG(status);
    }
}

// The lines of a debug log without their counter and time prefix; the
// counters must run from 0.
inline std::vector<std::string> debugLogLines(const std::string& path) {
    std::string content;
    EXPECT_EQ(0, platform::readWholeFile(path.c_str(), &content)) << path;
    std::regex line("( {0,3}[0-9]+):  \\[[0-9]{4}/[A-Z][a-z]{2}/[0-9]{1,2}\\|[0-9]{2}:[0-9]{2}:[0-9]{2}\\]    (.*)\r\n");
    std::vector<std::string> lines;
    std::smatch m;
    int counter = 0;
    while (std::regex_search(content, m, line, std::regex_constants::match_continuous)) {
        EXPECT_EQ(counter++, std::stoi(m[1].str()));
        lines.push_back(m[2].str());
        content = m.suffix().str();
    }
    EXPECT_EQ("", content) << "unexpected text in " << path;
    return lines;
}

}  // namespace programrun
