// Puts a pseudo-terminal in place of standard output while the object lives
// and returns what arrived on it. A fresh terminal reports no window size
// until setSize is called.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace testsupport {

class CaptureTerminal {
public:
    CaptureTerminal() {
        fflush(nullptr);
        reader = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(reader, 0);
        EXPECT_EQ(0, grantpt(reader));
        EXPECT_EQ(0, unlockpt(reader));
        terminal = open(ptsname(reader), O_RDWR | O_NOCTTY);
        EXPECT_GE(terminal, 0);
        struct termios mode;
        tcgetattr(terminal, &mode);
        cfmakeraw(&mode);  // bytes arrive as written, no LF to CR LF
        tcsetattr(terminal, TCSANOW, &mode);
        saved = dup(1);
        dup2(terminal, 1);
    }
    ~CaptureTerminal() {
        text();
        close(reader);
    }
    CaptureTerminal(const CaptureTerminal&) = delete;
    CaptureTerminal& operator=(const CaptureTerminal&) = delete;

    void setSize(int columns, int rows) {
        struct winsize ws = {};
        ws.ws_col = static_cast<unsigned short>(columns);
        ws.ws_row = static_cast<unsigned short>(rows);
        EXPECT_EQ(0, ioctl(terminal, TIOCSWINSZ, &ws));
    }

    // Stops capturing and returns everything written.
    std::string text() {
        if (saved < 0)
            return captured;
        fflush(nullptr);
        dup2(saved, 1);
        close(saved);
        saved = -1;
        close(terminal);
        fcntl(reader, F_SETFL, O_NONBLOCK);
        char buffer[512];
        ssize_t n;
        while ((n = read(reader, buffer, sizeof buffer)) > 0)
            captured.append(buffer, static_cast<size_t>(n));
        return captured;
    }

private:
    int reader = -1;
    int terminal = -1;
    int saved = -1;
    std::string captured;
};

}  // namespace testsupport
