// Runs a command in a terminal of its own (a tmux pane on a private server)
// so that a test can type into it and read the screen as a user sees it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/command.h"

namespace testsupport {

class TmuxSession {
public:
    // command: a shell command line run in a pane of columns x rows.
    TmuxSession(const std::string& command, int columns, int rows) {
        char pattern[] = "/tmp/zelan-tmux-XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(nullptr, made);
        folder = pattern;
        // The pane stays after the command ends, so its last screen and
        // exit status can be read.
        std::ofstream(folder + "/tmux.conf") << "set -g remain-on-exit on\nset -g history-limit 10000\n";
        CommandOutput started =
            tmux("new-session -d -s probe -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
                 shellQuote(command));
        EXPECT_EQ(0, started.status) << started.text;
    }
    ~TmuxSession() {
        tmux("kill-server");
        runCommand("rm -rf " + shellQuote(folder), true);
    }
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    // Types text as it is.
    void type(const std::string& text) { tmux("send-keys -t probe -l " + shellQuote(text)); }
    // Presses named keys: "Enter", "BSpace", "C-c", ...
    void press(const std::string& keys) { tmux("send-keys -t probe " + keys); }

    // The whole pane with its history, wrapped lines joined.
    std::string screen() { return tmux("capture-pane -p -J -S - -t probe").text; }

    // Waits until the screen shows text count times or more; false after
    // the timeout.
    bool waitFor(const std::string& text, size_t count = 1, int timeoutMs = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (occurrences(screen(), text) >= count)
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // The exit status of the command once it has ended; -1 after the
    // timeout.
    int waitForExit(int timeoutMs = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            std::string state = tmux("display-message -p -t probe '#{pane_dead} #{pane_dead_status}'").text;
            if (state.compare(0, 2, "1 ") == 0)
                return std::atoi(state.c_str() + 2);
            if (std::chrono::steady_clock::now() > end)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    static size_t occurrences(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++n;
        return n;
    }

private:
    CommandOutput tmux(const std::string& arguments) {
        return runCommand("tmux -S " + shellQuote(folder + "/socket") + " -f " + shellQuote(folder + "/tmux.conf") +
                              " " + arguments,
                          true);
    }

    std::string folder;
};

}  // namespace testsupport
