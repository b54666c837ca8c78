/*
 * Tests reading a line from standard input, which ScopedStdin replaces for each test.
 * readInputLine returns Line, End, Woken or Error, and wakeInputRead releases a read that is
 * waiting. hideInputEcho turns echo off only when standard input is a terminal, and
 * restoreInputEcho turns it back on.
 */
#include "platform/consoleinput.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "tests/support/scopedstdin.h"

using platform::InputResult;

TEST(ConsoleInput, NothingBeyondTheLineIsTaken) {
    // What follows the line stays for whoever reads standard input next,
    // such as a program the installer starts.
    testsupport::ScopedStdin in("one\r\ntwo\n");
    std::string line;
    ASSERT_EQ(InputResult::Line, platform::readInputLine(&line, 100));
    EXPECT_EQ("one", line);
    char rest[16] = {};
    // Only "one\r\n" was consumed, so exactly the 4 bytes "two\n" remain to be read directly from
    // descriptor 0.
    EXPECT_EQ(4, read(0, rest, sizeof rest));
    EXPECT_STREQ("two\n", rest);
    EXPECT_EQ(InputResult::End, platform::readInputLine(&line, 100));
}

TEST(ConsoleInput, AWakeReleasesTheReadOnce) {
    testsupport::ScopedStdin in("", true);
    platform::wakeInputRead();
    // Two wakes before the read still release only one read: after the writer closes, the next
    // read sees End rather than a second Woken.
    platform::wakeInputRead();
    std::string line = "old";
    // A woken read empties the output line instead of leaving the old text in it.
    EXPECT_EQ(InputResult::Woken, platform::readInputLine(&line, 100));
    EXPECT_EQ("", line);
    in.closeWriter();
    EXPECT_EQ(InputResult::End, platform::readInputLine(&line, 100));
}

TEST(ConsoleInput, AClosedStandardInputIsAReadError) {
    int saved = dup(0);
    close(0);
    std::string line;
    EXPECT_EQ(InputResult::Error, platform::readInputLine(&line, 100));
    // Put the saved descriptor back as 0 so that later tests still have a standard input.
    dup2(saved, 0);
    close(saved);
}

TEST(ConsoleInput, EchoIsHiddenOnlyOnATerminal) {
    {
        testsupport::ScopedStdin in("x\n");
        EXPECT_FALSE(platform::hideInputEcho());
        platform::restoreInputEcho();
    }
    // A pseudo-terminal gives a real terminal without needing one attached. O_NOCTTY keeps it from
    // becoming the process's controlling terminal.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    testsupport::ScopedStdin in(testsupport::ScopedStdin::File{ptsname(master), O_RDWR | O_NOCTTY});
    struct termios mode;
    ASSERT_EQ(0, tcgetattr(0, &mode));
    ASSERT_TRUE(mode.c_lflag & ECHO);
    ASSERT_TRUE(platform::hideInputEcho());
    ASSERT_EQ(0, tcgetattr(0, &mode));
    EXPECT_FALSE(mode.c_lflag & ECHO);
    EXPECT_TRUE(mode.c_lflag & ICANON);  // line editing stays
    EXPECT_TRUE(mode.c_lflag & ISIG);    // and so does the interrupt key
    platform::restoreInputEcho();
    ASSERT_EQ(0, tcgetattr(0, &mode));
    EXPECT_TRUE(mode.c_lflag & ECHO);
    close(master);
}
