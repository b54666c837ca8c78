/*
 * Covers the small utility services: ExceptionMsg and loader error texts, checked formatting
 * helpers, ListTokenizer, Timer, debug output and the numbered debug logs. Most texts are clipped
 * to fixed limits, which several cases pin with long inputs. The debug-log tests point TMPDIR at a
 * TempRoot. The log for number n lives at orvo_dbg_log_n in that folder, with a private sibling
 * used when the name is taken by a link.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "tests/support/longpath.h"
#include "tests/support/scopedenv.h"
#include "tests/support/temproot.h"
#include "utils/debuglog.h"
#include "utils/exceptions.h"
#include "utils/formatting.h"
#include "utils/listtokenizer.h"
#include "utils/timer.h"

using namespace OrvoUtils;

TEST(ExceptionMsg, FormatsCutsAndCopies) {
    std::string caught;
    try {
        // The message is built printf-style at construction, and texts longer than 1023 characters
        // are cut.
        throw ExceptionMsg("block of %d bytes: %s", 64, "out of memory");
    } catch (const ExceptionMsg& e) {
        caught = e.getMessage();
    }
    EXPECT_EQ("block of 64 bytes: out of memory", caught);
    std::string longText(2000, 'y');
    ExceptionMsg cut("%s", longText.c_str());
    EXPECT_EQ(1023u, std::strlen(cut.getMessage()));
    ExceptionMsg copy(cut);
    EXPECT_STREQ(cut.getMessage(), copy.getMessage());
}

TEST(LoaderErrors, TextsAndChains) {
    const char* texts[] = {"no error",       "cannot open file",        "error reading file",
                           "error in file format", "cannot allocate memory", "format is not supported",
                           "internal error", "error writing file",      "unknown error"};
    // Codes 0 through 8 each have a text; anything else, such as -1, gives "unknown error".
    for (int code = 0; code <= 8; ++code)
        EXPECT_STREQ(texts[code], loaderErrorText(code));
    EXPECT_STREQ("unknown error", loaderErrorText(-1));

    ErrorRef out;
    // Code 0 makes no error and also clears a handle that held a chain, as the last call shows.
    // Other codes put the code and its text first in the chain.
    makeLoaderError(out, 0);
    EXPECT_FALSE(out.isError());
    EXPECT_STREQ("no error", loaderErrorTextOfChain(out));
    makeLoaderError(out, 5);
    ASSERT_TRUE(out.isError());
    EXPECT_STREQ("format is not supported", errorText(out).c_str());
    EXPECT_EQ(5, errorCodeAt(out, 0));
    EXPECT_STREQ("format is not supported", loaderErrorTextOfChain(out));
    makeLoaderError(out, 0);  // empties a handle that held a chain
    EXPECT_FALSE(out.isError());
}

TEST(Formatting, SnprintfChecked) {
    char buffer[4];
    // A cut result returns -1 yet still leaves a terminated prefix. A zero size writes nothing and
    // returns 0, and a null format yields an empty string.
    EXPECT_EQ(-1, snprintfChecked(buffer, sizeof buffer, "%s", "abcd"));
    EXPECT_STREQ("abc", buffer);
    EXPECT_EQ(3, snprintfChecked(buffer, sizeof buffer, "%d", 123));
    EXPECT_STREQ("123", buffer);
    buffer[0] = 'z';
    EXPECT_EQ(0, snprintfChecked(buffer, 0, "%d", 1));
    EXPECT_EQ('z', buffer[0]);
    EXPECT_EQ(0, snprintfChecked(buffer, sizeof buffer, nullptr));
    EXPECT_STREQ("", buffer);
}

TEST(Formatting, TimesVersionsAndNumbers) {
    char buffer[64];
    // The argument is milliseconds: 3723500 splits into 1 hour, 2 minutes and 3.5 seconds, each
    // field padded to a fixed width.
    formatElapsedTime((3600 + 120 + 3) * 1000 + 500, buffer, sizeof buffer);
    EXPECT_STREQ(" 1h  2m  3.5s", buffer);
    formatElapsedTime(0, buffer, sizeof buffer);
    EXPECT_STREQ(" 0h  0m  0.0s", buffer);

    // The first byte prints in hex without padding and the next two as two hex digits each, so
    // 0x030102 gives "3.01.02". 0x0A0B0C needs "a.0b.0c", which a 5-byte buffer cuts to "a.0b"
    // with -1.
    EXPECT_EQ(7, formatVersion(0x030102, buffer, sizeof buffer));
    EXPECT_STREQ("3.01.02", buffer);
    EXPECT_EQ(-1, formatVersion(0x0A0B0C, buffer, 5));
    EXPECT_STREQ("a.0b", buffer);

    struct Case {
        int64_t value;
        const char* plain;
        const char* grouped;
    };
    const Case cases[] = {
        {-1234567, "-1234567", "-1,234,567"},
        {0, "0", "0"},
        {999, "999", "999"},
        {1000, "1000", "1,000"},
        {INT64_MIN, "-9223372036854775808", "-9,223,372,036,854,775,808"},
    };
    for (const Case& c : cases) {
        // Buffers of 21 and 27 bytes fit the longest results: INT64_MIN with its sign, and then
        // also with six group commas, each plus a terminator.
        char plain[21], grouped[27];
        EXPECT_STREQ(c.plain, int64ToDecimal(c.value, plain));
        EXPECT_STREQ(c.grouped, int64ToGroupedDecimal(c.value, grouped));
    }
    char u[21];
    EXPECT_STREQ("18446744073709551615", uint64ToDecimal(UINT64_MAX, u));

    char localized[16];
    // Only the first comma becomes the locale's decimal point, and the return is the length of the
    // result.
    EXPECT_EQ(6, localizeDecimalPoint("1,5,25", localized));
    EXPECT_STREQ("1.5,25", localized);  // the "C" locale's point, first separator only
}

TEST(ListTokenizer, SkipsEmptyPieces) {
    ListTokenizer tokens;
    std::string seen;
    // Empty pieces between separators are skipped, and next keeps returning null once the text is
    // used up. A text made only of separators, or null, gives no first token.
    for (const char* t = tokens.first("a;;bc;d"); t; t = tokens.next())
        seen += std::string(t) + "|";
    EXPECT_EQ("a|bc|d|", seen);
    EXPECT_EQ(nullptr, tokens.next());
    EXPECT_EQ(nullptr, tokens.first(";;;"));
    EXPECT_EQ(nullptr, tokens.first(nullptr));

    std::string longToken = std::string(3000, 'k') + ";x";  // the tokenizer reads it in place
    // An over-long token comes back clipped to 1023 characters, and the next token is still found
    // after it.
    EXPECT_EQ(1023u, std::strlen(tokens.first(longToken.c_str())));
    EXPECT_STREQ("x", tokens.next());

    // Only the first 51200 characters count.
    std::string big(51199, ';');
    // The 51199 separators leave room for only one more character, so "a" is the last token and
    // the rest is ignored.
    big += "ab;c";
    EXPECT_STREQ("a", tokens.first(big.c_str()));
    EXPECT_EQ(nullptr, tokens.next());

    // setText loads a text without returning a token, so next then yields its first one.
    tokens.setText("p;q");
    EXPECT_STREQ("p", tokens.next());
}

TEST(Timer, UnitsAndRestarts) {
    Timer timer;
    EXPECT_EQ(3, timer.resolutionClass());
    // The timer reports one nanosecond per tick.
    EXPECT_EQ(1, timer.nanosecondsPerTick());
    platform::sleepMilliseconds(20);
    int64_t us = timer.elapsed(Timer::Microseconds);
    int64_t ns = timer.elapsed(Timer::Nanoseconds);
    EXPECT_GE(us, 20000);
    EXPECT_GE(ns, us * 1000);
    // An unknown unit such as 7 gives 0.
    EXPECT_EQ(0, timer.elapsed(7));
    EXPECT_GE(timer.lap(Timer::Milliseconds), 20);
    // A lap counts from the previous lap, so it is never longer than the total since the start.
    EXPECT_LT(timer.lap(Timer::Milliseconds), timer.elapsed(Timer::Milliseconds) + 1);
    Timer before;
    EXPECT_GE(timer.elapsedAndRestart(Timer::Milliseconds), 20);
    int64_t sinceRestart = timer.elapsed(Timer::Nanoseconds);
    // elapsedAndRestart resets the start, so the time since then is no longer than that of a timer
    // made just before the restart.
    EXPECT_LE(sinceRestart, before.elapsed(Timer::Nanoseconds));

    // An hour in nanoseconds does not overflow.
    const int64_t hour = 3600LL * 1000000000LL;
    EXPECT_EQ(hour, Timer::ticksToUnits(hour, 1000000000, Timer::Nanoseconds));
    EXPECT_EQ(3600000000LL, Timer::ticksToUnits(hour, 1000000000, Timer::Microseconds));
    // The second argument is ticks per second: 15 ticks at 10 per second are 1.5 seconds, or 1500
    // milliseconds. A rate of 0 gives 0.
    EXPECT_EQ(1500, Timer::ticksToUnits(15, 10, Timer::Milliseconds));
    EXPECT_EQ(0, Timer::ticksToUnits(15, 0, Timer::Milliseconds));
}

TEST(DebugOutput, SilentUnlessTurnedOn) {
    // Output goes to stderr only while ZELAN_DEBUG_OUTPUT is "1"; unset and "0" are silent. Each
    // message is clipped to 4095 characters.
    platform::setEnv("ZELAN_DEBUG_OUTPUT", nullptr);
    testing::internal::CaptureStderr();
    debugPrint("hidden %d\n", 1);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());

    platform::setEnv("ZELAN_DEBUG_OUTPUT", "1");
    testing::internal::CaptureStderr();
    debugPrint("[WinThreadManager] %s\n", "Constructor.");
    std::string longText(5000, 'd');
    debugPrint("%s", longText.c_str());
    std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_EQ("[WinThreadManager] Constructor.\n" + std::string(4095, 'd'), shown);

    platform::setEnv("ZELAN_DEBUG_OUTPUT", "0");
    testing::internal::CaptureStderr();
    debugPrint("hidden again");
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    platform::setEnv("ZELAN_DEBUG_OUTPUT", nullptr);
}

TEST(DebugLog, ResetAndAppend) {
    testsupport::TempRoot root;
    std::string oldTemp;
    bool hadTemp = platform::getEnv("TMPDIR", &oldTemp);
    platform::setEnv("TMPDIR", root.path().c_str());
    std::string path = root.file("orvo_dbg_log_3");

    // Appends add no newline, resetDebugLog empties the file, and one message is clipped to 1023
    // characters.
    appendDebugLog(3, "first %d", 1);
    appendDebugLog(3, "|second");
    std::string content;
    ASSERT_EQ(0, platform::readWholeFile(path.c_str(), &content));
    EXPECT_EQ("first 1|second", content);
    resetDebugLog(3);
    ASSERT_EQ(0, platform::readWholeFile(path.c_str(), &content));
    EXPECT_EQ("", content);
    std::string longText(3000, 'L');
    appendDebugLog(3, "%s", longText.c_str());
    ASSERT_EQ(0, platform::readWholeFile(path.c_str(), &content));
    EXPECT_EQ(1023u, content.size());

    // A temporary folder that does not exist: nothing happens.
    platform::setEnv("TMPDIR", root.file("missing").c_str());
    // With TMPDIR pointing at a missing folder, both calls do nothing and the folder is not
    // created.
    resetDebugLog(4);
    appendDebugLog(4, "x");
    EXPECT_FALSE(platform::fileInfo(root.file("missing").c_str()).exists);

    platform::setEnv("TMPDIR", hadTemp ? oldTemp.c_str() : nullptr);
}

// The numbered logs sit in a folder everyone may write to: a link or another
// user's file planted at the name is left alone and the log goes to a
// private file beside it.
TEST(DebugLog, NeverWritesThroughALinkOrIntoAnotherUsersFile) {
    testsupport::TempRoot root;
    testsupport::ScopedEnv temp("TMPDIR", root.path().c_str());
    std::string victim = root.file("victim");
    ASSERT_EQ(0, platform::writeFileAtomic(victim.c_str(), "keep", 4));
    ASSERT_EQ(0, symlink(victim.c_str(), root.file("orvo_dbg_log_5").c_str()));
    resetDebugLog(5);
    appendDebugLog(5, "secret");
    appendDebugLog(5, "|more");
    std::string content;
    ASSERT_EQ(0, platform::readWholeFile(victim.c_str(), &content));
    EXPECT_EQ("keep", content);
    EXPECT_TRUE(platform::fileInfo(root.file("orvo_dbg_log_5").c_str(), true).isLink);
    // The listing is expected in name order, so index 1 is the sibling "orvo_dbg_log_5_..."
    // between the link and "victim". It holds both appends and has mode 0600.
    std::vector<std::string> files = testsupport::filesBelow(root.path());
    ASSERT_EQ(3u, files.size());  // the link, the log beside it, the victim
    EXPECT_EQ(0u, files[1].find("orvo_dbg_log_5_")) << files[1];
    ASSERT_EQ(0, platform::readWholeFile(root.file(files[1]).c_str(), &content));
    EXPECT_EQ("secret|more", content);
    struct stat st;
    ASSERT_EQ(0, stat(root.file(files[1]).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);

    // Handing a file to another owner needs root, so this case runs only then; that file keeps its
    // content.
    if (geteuid() == 0) {
        std::string theirs = root.file("orvo_dbg_log_6");
        ASSERT_EQ(0, platform::writeFileAtomic(theirs.c_str(), "theirs", 6));
        ASSERT_EQ(0, chmod(theirs.c_str(), 0666));
        ASSERT_EQ(0, chown(theirs.c_str(), 65534, 65534));
        appendDebugLog(6, "secret");
        ASSERT_EQ(0, platform::readWholeFile(theirs.c_str(), &content));
        EXPECT_EQ("theirs", content);
    }
    // Our own earlier log is reused, and made private.
    std::string own = root.file("orvo_dbg_log_7");
    ASSERT_EQ(0, platform::writeFileAtomic(own.c_str(), "old", 3));
    ASSERT_EQ(0, chmod(own.c_str(), 0644));
    // A file we own at the name is reused: reset empties it, and its mode is tightened from 0644
    // to 0600.
    resetDebugLog(7);
    appendDebugLog(7, "new");
    ASSERT_EQ(0, platform::readWholeFile(own.c_str(), &content));
    EXPECT_EQ("new", content);
    ASSERT_EQ(0, stat(own.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
}

// The temporary folder is a path of this system: a backslash in it is part
// of a name, and a folder too long for the buffer is never used cut.
TEST(DebugLog, TemporaryFolderIsANativePath) {
    testsupport::TempRoot root;
    std::string odd = root.file("a\\b");
    ASSERT_EQ(0, mkdir(odd.c_str(), 0700));
    {
        testsupport::ScopedEnv temp("TMPDIR", odd.c_str());
        appendDebugLog(8, "x");
    }
    // The backslash stays part of the folder name, so the log sits inside "a\b".
    EXPECT_EQ(std::vector<std::string>{"a\\b/orvo_dbg_log_8"}, testsupport::filesBelow(root.path()));

    ASSERT_EQ(0, mkdir(root.file("deep").c_str(), 0700));
    std::string fits = testsupport::makeFolderOfLength(root.file("deep"), 1000);
    ASSERT_EQ(1000u, fits.size());
    {
        testsupport::ScopedEnv temp("TMPDIR", fits.c_str());
        appendDebugLog(9, "x");
    }
    std::vector<std::string> expected = {"a\\b/orvo_dbg_log_8", fits.substr(root.path().size() + 1) + "/orvo_dbg_log_9"};
    EXPECT_EQ(expected, testsupport::filesBelow(root.path()));
    // Folders of 1024 and 1300 characters do not fit the path buffer, so neither reset nor append
    // writes anything and the listing is unchanged.
    for (size_t length : {1024u, 1300u}) {
        std::string deep = testsupport::makeFolderOfLength(root.file("deep"), length);
        ASSERT_EQ(length, deep.size());
        testsupport::ScopedEnv temp("TMPDIR", deep.c_str());
        resetDebugLog(10);
        appendDebugLog(10, "x");
    }
    EXPECT_EQ(expected, testsupport::filesBelow(root.path()));
}
