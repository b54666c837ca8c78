#include "utils/cprint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

// Runs print with standard output on a file or a terminal and returns what
// arrived there.
template <class Print>
std::string captured(bool terminal, Print print) {
    fflush(stdout);
    int saved = dup(1);
    int reader = -1;
    int target = -1;
    if (terminal) {
        reader = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(reader, 0);
        EXPECT_EQ(0, grantpt(reader));
        EXPECT_EQ(0, unlockpt(reader));
        target = open(ptsname(reader), O_RDWR | O_NOCTTY);
        struct termios mode;
        tcgetattr(target, &mode);
        cfmakeraw(&mode);
        tcsetattr(target, TCSANOW, &mode);
    } else {
        char name[] = "/tmp/zelan-cprint-XXXXXX";
        target = mkstemp(name);
        unlink(name);
        reader = dup(target);
    }
    dup2(target, 1);
    print();
    dup2(saved, 1);
    close(saved);
    close(target);
    std::string out;
    if (!terminal)
        lseek(reader, 0, SEEK_SET);
    fcntl(reader, F_SETFL, O_NONBLOCK);
    char buffer[512];
    ssize_t n;
    while ((n = read(reader, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    close(reader);
    return out;
}

}  // namespace

TEST(ColourPrint, PlainOffATerminalOrWithoutColour) {
    struct Case {
        int colour;
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {0, "\x1b[0;31mError\x1b[0m", "Error"},
        {1, "\x1b[0;31mError\x1b[0m", "Error"},
        {0, "a\x1b[1;31mb", "ab"},
        {1, "a\x1b[1;31mb", "ab"},
        {0, "kept\x1b[0;31 never closed", "kept"},
        {0, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.shown, captured(false, [&] { orvoutils_cprint(c.colour, c.text); })) << c.text;
    EXPECT_EQ("n=42 Error", captured(false, [] { orvoutils_cprintf(1, "n=%d \x1b[0;32m%s", 42, "Error"); }));
    std::string longText(5000, 'x');
    EXPECT_EQ(longText + "!", captured(false, [&] { orvoutils_cprintf(0, "%s!", longText.c_str()); }));
}

TEST(ColourPrint, TooLongEscapeStopsTheWalk) {
    std::string text = "before\x1b[" + std::string(70, '1') + "m after";
    EXPECT_EQ("orvoutils_cprint: Incorrect ESC length!\nbefore", captured(false, [&] { orvoutils_cprint(1, text.c_str()); }));
}

TEST(ColourPrint, TerminalShowsTheColours) {
    EXPECT_EQ("\x1b[0;31mError\x1b[0m\x1b[0m", captured(true, [] { orvoutils_cprint(1, "\x1b[0;31mError\x1b[0m"); }));
    // Blue in the text is cyan on the console (green and blue); unknown
    // escapes change nothing.
    EXPECT_EQ("\x1b[0;36ma\x1b[0;1;36mb\x1b[0;35mc\x1b[0m",
              captured(true, [] { orvoutils_cprint(1, "\x1b[0;34ma\x1b[1;34mb\x1b[1;31m\x1b[0;35mc"); }));
    EXPECT_EQ("Error", captured(true, [] { orvoutils_cprint(0, "\x1b[0;31mError"); }));
}
