/*
 * Tests coloured printing to standard output, where the text carries colour escape sequences: the
 * printer strips them when output is not a terminal, when the colour argument is 0 or when TERM is
 * dumb, and otherwise passes them to the terminal. captured runs a print under a file capture or a
 * terminal capture and returns what was written. Cases cover formatting, long text, an escape with
 * no end, an over-long escape, colour codes rewritten for the console, and ordering among printf
 * output.
 */
#include "utils/cprint.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "tests/support/capturestream.h"
#include "tests/support/captureterminal.h"
#include "tests/support/scopedenv.h"

using testsupport::CaptureStream;
using testsupport::CaptureTerminal;
using testsupport::ScopedEnv;

namespace {

// What print leaves on standard output when that is a file or a terminal.
template <class Print>
std::string captured(bool terminal, Print print) {
    // The terminal capture makes standard output look like a terminal; the stream capture on
    // descriptor 1 does not.
    if (terminal) {
        CaptureTerminal out;
        print();
        return out.text();
    }
    CaptureStream out(1);
    print();
    return out.text();
}

}  // namespace

TEST(ColourPrint, PlainOffATerminalOrWithoutColour) {
    struct Case {
        int colour;
        const char* text;
        const char* shown;
    };
    // Off a terminal every escape is dropped whatever the colour flag; an escape that never
    // reaches its closing m ends the output there, so the text after it is lost.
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
    // A 5000-character argument is printed whole through the formatting form.
    std::string longText(5000, 'x');
    EXPECT_EQ(longText + "!", captured(false, [&] { orvoutils_cprintf(0, "%s!", longText.c_str()); }));
}

TEST(ColourPrint, TooLongEscapeStopsTheWalk) {
    std::string text = "before\x1b[" + std::string(70, '1') + "m after";
    // An escape longer than the printer accepts yields this message first, and printing stops
    // where the escape began.
    EXPECT_EQ("orvoutils_cprint: Incorrect ESC length!\nbefore", captured(false, [&] { orvoutils_cprint(1, text.c_str()); }));
}

TEST(ColourPrint, TerminalShowsTheColours) {
    ScopedEnv term("TERM", "xterm");
    // On a terminal a reset is appended after the text, even when the text already ends with one.
    EXPECT_EQ("\x1b[0;31mError\x1b[0m\x1b[0m", captured(true, [] { orvoutils_cprint(1, "\x1b[0;31mError\x1b[0m"); }));
    // Blue in the text is cyan on the console (green and blue); unknown
    // escapes change nothing.
    EXPECT_EQ("\x1b[0;36ma\x1b[0;1;36mb\x1b[0;35mc\x1b[0m",
              captured(true, [] { orvoutils_cprint(1, "\x1b[0;34ma\x1b[1;34mb\x1b[1;31m\x1b[0;35mc"); }));
    EXPECT_EQ("Error", captured(true, [] { orvoutils_cprint(0, "\x1b[0;31mError"); }));
}

TEST(ColourPrint, DumbTerminalGetsNoEscapes) {
    ScopedEnv term("TERM", "dumb");
    EXPECT_EQ("Error!", captured(true, [] { orvoutils_cprint(1, "\x1b[0;31mError\x1b[0m!"); }));
}

// Coloured pieces and text printed through the C library share one stream,
// so they arrive in the order they were printed.
TEST(ColourPrint, KeepsItsPlaceAmongOtherOutput) {
    ScopedEnv term("TERM", "xterm");
    auto print = [] {
        printf("before ");
        orvoutils_cprint(1, "\x1b[0;31m[Error]\x1b[0m\n");
        printf("after\n");
        orvoutils_cprintf(0, "%s\n", "last");
    };
    EXPECT_EQ("before [Error]\nafter\nlast\n", captured(false, print));
    // The appended reset comes straight after the coloured piece, before the next printf output.
    EXPECT_EQ("before \x1b[0;31m[Error]\x1b[0m\n\x1b[0mafter\nlast\n", captured(true, print));
}
