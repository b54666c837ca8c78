/*
 * Tests the PConsole family: a base that formats messages, adds an optional counter, thread and
 * time prefix, and passes the result to Write. Its subclasses write to a file, a ring buffer of
 * lines, several consoles at once, an edit text, or the standard streams. RecordingConsole keeps
 * each Write call as one piece, so the tests can check how Printf and the other forms split a line
 * into prefix, text and line end. The ring tests also read lines back through iterators, including
 * while another thread writes, and check that each line read is whole and in order.
 */
#include "foundation/pconsole.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "tests/support/temproot.h"

using OrvoUtils::ErrorRef;
using testsupport::TempRoot;

namespace {

class RecordingConsole : public PConsole {
public:
    // Each Write becomes one piece, so a line's prefix, text and line end stay separate.
    void Write(const char* text, int length) override { pieces.emplace_back(text, static_cast<size_t>(length)); }
    std::vector<std::string> pieces;
};

// Matches the time bracket: a four-digit year, a three-letter month and a one- or two-digit day,
// then hours, minutes and seconds after a bar.
const char* const timePattern = R"(\[\d{4}/(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)/\d{1,2}\|\d\d:\d\d:\d\d\])";

std::string threadBracket() {
    char buffer[32];
    // Builds the thread bracket the console is expected to print: the current thread id as eight
    // upper-case hex digits.
    std::snprintf(buffer, sizeof buffer, "[TID:0x%08X]", platform::currentThreadId());
    return buffer;
}

// Walks the console from one end to the other. After the last line the iterator must report that
// it stands at the far end.
std::vector<std::string> readAll(PReadableConsole* r, bool backwards) {
    PConsoleIterator it;
    std::vector<std::string> lines;
    if (backwards) {
        r->End(it);
        while (const char* line = r->Prev(it))
            lines.push_back(line);
        EXPECT_TRUE(r->IsBegin(it));
    } else {
        r->Begin(it);
        while (const char* line = r->Next(it))
            lines.push_back(line);
        EXPECT_TRUE(r->IsEnd(it));
    }
    return lines;
}

}  // namespace

TEST(PConsole, PrintfPrefixesInThreePieces) {
    RecordingConsole c;
    c.Printf("hello %d", 7);
    ASSERT_EQ(3u, c.pieces.size());
    // With default flags the prefix is the padded counter, the time bracket and four spaces. It is
    // one piece, followed by one piece for the message and one for the line end.
    EXPECT_TRUE(std::regex_match(c.pieces[0], std::regex(std::string("   0:  ") + timePattern + "    "))) << c.pieces[0];
    EXPECT_EQ("hello 7", c.pieces[1]);
    EXPECT_EQ("\r\n", c.pieces[2]);
    c.Printf("again");
    // The counter has moved to 1, so the next prefix starts with it; after two lines it stands at
    // 2.
    EXPECT_EQ(0u, c.pieces[3].find("   1:  "));
    EXPECT_EQ(2, c.lineCounter);

    struct Case {
        int flags;
        std::string prefix;   // a regular expression
        int counterAfter;
    };
    // Flags 7 give all three parts: counter, thread bracket and time. The counter moves only when
    // PrefixCounter is set, so flags 0 and PrefixThread leave it at 0. The brackets of the thread
    // text are escaped so the pattern matches them literally.
    const Case cases[] = {
        {0, "", 0},
        {PConsole::PrefixThread, std::regex_replace(threadBracket(), std::regex(R"([\[\]])"), R"(\$&)") + " ", 0},
        {PConsole::PrefixCounter, "   0:  ", 1},
        {7, "   0:  " + std::regex_replace(threadBracket(), std::regex(R"([\[\]])"), R"(\$&)") + " " + timePattern + "    ", 1},
    };
    for (const Case& k : cases) {
        RecordingConsole d;
        d.prefixFlags = k.flags;
        d.Printf("msg");
        ASSERT_EQ(3u, d.pieces.size());
        EXPECT_TRUE(std::regex_match(d.pieces[0], std::regex(k.prefix))) << k.flags << ": " << d.pieces[0];
        EXPECT_EQ("msg", d.pieces[1]);
        EXPECT_EQ(k.counterAfter, d.lineCounter);
    }
}

// The filter of a formatted message sees each value the format is given,
// never the format's own words; a value that holds the marks those values
// are told apart by is no way around it: the message then goes through the
// filter whole. PrintLine's text is all one value.
TEST(PConsole, TheFilterSeesTheValuesOfAFormattedMessage) {
    // Replaces every "word" with four stars, so the output shows which text went through the
    // filter.
    const auto masked = [](const std::string& text) {
        std::string out = text;
        for (size_t at = out.find("word"); at != std::string::npos; at = out.find("word", at))
            out.replace(at, 4, "****");
        return out;
    };
    // This value holds the marker bytes that separate formatted values, so its case expects the
    // whole message masked, format words included.
    const std::string forged = std::string("a \x02word\x01 b");
    // In the first case only the two %s values are masked: the format's own "word" stays, %-5s
    // pads the masked value to "**** ", and %% prints one percent sign. With %.*s the filter sees
    // "a word", the value already cut to six characters. Alert's "*** ALERT! " and its format
    // words pass unmasked.
    struct Case {
        std::string shown;
        std::function<void(PConsole&)> print;
    } cases[] = {
        {"a word in ****, **** 7, 42%", [](PConsole& c) { c.Printf("a word in %s, %-5s%d, %i%%", "word", "word", 7, 42); }},
        {"the word and a ****", [](PConsole& c) { c.Printf("the word and %.*s", 6, "a words"); }},
        {"*** ALERT! word: ****", [](PConsole& c) { c.Alert("word: %s", "word"); }},
        {"**** of " + std::string("a \x02****\x01 b"), [&](PConsole& c) { c.Printf("word of %s", forged.c_str()); }},
        {"**** here", [](PConsole& c) { c.PrintLine("word here"); }},
    };
    // Prefixes are off, so piece 1 is the filtered message, between the empty prefix piece and the
    // line end.
    for (const Case& k : cases) {
        RecordingConsole c;
        c.prefixFlags = 0;
        c.filter = masked;
        k.print(c);
        ASSERT_LE(2u, c.pieces.size()) << k.shown;
        EXPECT_EQ(k.shown, c.pieces[1]);
    }
}

TEST(PConsole, CutsDisablesAndOtherForms) {
    RecordingConsole c;
    c.prefixFlags = 0;
    std::string big(2000, 'x');
    // A message is cut to 1023 characters. Alert's 11-character "*** ALERT! " counts toward that,
    // leaving 1012 characters of the value in piece 4, the middle of Alert's three pieces.
    c.Printf("%s", big.c_str());
    EXPECT_EQ(std::string(1023, 'x'), c.pieces[1]);
    c.Alert("%s", big.c_str());
    EXPECT_EQ("*** ALERT! " + std::string(1012, 'x'), c.pieces[4]);

    c.pieces.clear();
    // With enabled at 0, every formatted and line form writes nothing and leaves the counter
    // alone. PutChar still writes its character.
    c.enabled = 0;
    c.prefixFlags = 7;
    c.Printf("x");
    c.PrintLine("x");
    c.PrintInt(1);
    c.PrintfJoined("x");
    EXPECT_TRUE(c.pieces.empty());
    EXPECT_EQ(0, c.lineCounter);
    c.PutChar('!');
    EXPECT_EQ(std::vector<std::string>{"!"}, c.pieces);

    RecordingConsole d;
    d.prefixFlags = PConsole::PrefixCounter;
    // PrintInt and PrintIntLine put an unpadded counter and the number in one piece, and
    // PrintIntLine adds the line end. PrintLine and Print write the padded prefix as its own
    // piece, and Print adds no line end. The joined forms write prefix and text as one piece cut
    // to 1023 in all: the 7 prefix characters leave 1016 x's.
    d.PrintInt(42);
    d.PrintIntLine(-3);
    d.PrintLine("line");
    d.Print("tail");
    d.PrintfJoined("v=%d", 5);
    d.PrintJoined(big.c_str());
    std::vector<std::string> expected = {"0:  42", "1:  -3", "\r\n", "   2:  ", "line", "\r\n", "   3:  ", "tail",
                                         "   4:  v=5"};
    // The last piece, from PrintJoined, is checked separately below, hence one more piece than
    // expected.
    ASSERT_EQ(expected.size() + 1, d.pieces.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(expected[i], d.pieces[i]);
    EXPECT_EQ("   5:  " + std::string(1016, 'x'), d.pieces.back());

    // The counter wraps after its largest value (no signed overflow).
    RecordingConsole wrap;
    wrap.prefixFlags = PConsole::PrefixCounter;
    // Starting at INT32_MAX, the first line shows that value and the next shows INT32_MIN, leaving
    // the counter at INT32_MIN + 1 after two lines.
    wrap.lineCounter = INT32_MAX;
    wrap.Printf("a");
    wrap.PrintInt(7);
    EXPECT_EQ("2147483647:  ", wrap.pieces[0]);
    EXPECT_EQ("-2147483648:  7", wrap.pieces[3]);
    EXPECT_EQ(INT32_MIN + 1, wrap.lineCounter);

    char buffer[64];
    // PConsoleThreadBracket returns the number of characters it wrote, which is the same text
    // threadBracket builds.
    EXPECT_EQ(static_cast<int>(threadBracket().size()), PConsoleThreadBracket(buffer, sizeof buffer));
    EXPECT_EQ(threadBracket(), buffer);
    PConsoleTimeBracket(buffer, sizeof buffer);
    EXPECT_TRUE(std::regex_match(buffer, std::regex(timePattern))) << buffer;
}

TEST(PFileConsole, WritesLinesAndLosesThemWithoutAFile) {
    TempRoot t;
    PFileConsole none;
    // Without an open file, Printf is dropped with no error.
    none.Printf("lost %d", 1);
    EXPECT_FALSE(none.IsOpen());

    ErrorRef e;
    PFileConsole bad;
    // Opening in a folder that does not exist fails. The first error code is errNotFound, and the
    // text starts with the file stream's tag.
    bad.Open(e, t.file("missing/folder/log.txt").c_str(), 0);
    EXPECT_EQ(platform::errNotFound, OrvoUtils::errorCodeAt(e, 0));
    EXPECT_EQ(0u, std::string(OrvoUtils::errorText(e).c_str()).find("[PFileStream::Create] "));
    EXPECT_FALSE(bad.IsOpen());
    bad.Printf("also lost");

    std::string path = t.file("log.txt");
    PFileConsole log;
    log.Open(e, path.c_str(), 0);
    ASSERT_FALSE(e);
    EXPECT_TRUE(log.IsOpen());
    log.Printf("first %s", "line");
    // The first line carries the default prefix. From here prefixes are off, so the later lines
    // are bare.
    log.prefixFlags = 0;
    log.Printf("second");
    log.Flush();
    log.Close(e);
    EXPECT_FALSE(log.IsOpen());
    log.Printf("after close");

    log.Open(e, path.c_str(), 1);   // appends
    log.prefixFlags = 0;
    log.Printf("third");
    log.Open(e, path.c_str(), 1);   // closes the file it had first
    log.Printf("fourth");
    // Destroyed without Close: the file is released all the same.

    std::string content;
    ASSERT_EQ(0, platform::readWholeFile(path.c_str(), &content));
    // Only lines written while a file was open appear: the prefixed first line, then second, third
    // and fourth, each ending in \r\n. The lost lines and the after-close line are absent.
    EXPECT_TRUE(std::regex_match(content, std::regex(std::string("   0:  ") + timePattern +
                                                     "    first line\r\nsecond\r\nthird\r\nfourth\r\n")))
        << content;
}

TEST(PBufConsole, RingDropsOldestLines) {
    PBufConsole ring(64);
    // A ring console is its own readable view.
    EXPECT_EQ(&ring, static_cast<PConsole&>(ring).GetReadable());
    ring.prefixFlags = 0;
    for (int i = 1; i <= 5; ++i) {
        std::string line = "line " + std::to_string(i) + "....";   // 10 characters, 14-byte records
        ring.Write(line.data(), static_cast<int>(line.size()));
    }
    EXPECT_EQ(3, ring.GetLineCount());
    std::vector<std::string> forward = {"line 3....", "line 4....", "line 5...."};
    EXPECT_EQ(forward, readAll(&ring, false));
    EXPECT_EQ(std::vector<std::string>(forward.rbegin(), forward.rend()), readAll(&ring, true));

    // 61 characters need 65 bytes; 60 need exactly the capacity: both dropped at once.
    std::string too(61, 'y');
    ring.Write(too.data(), 61);
    ring.Write(too.data(), 60);
    EXPECT_EQ(forward, readAll(&ring, false));
    // A 59-character line needs 63 bytes, so it fits the ring only by dropping every older line.
    std::string fits(59, 'z');
    ring.Write(fits.data(), 59);
    EXPECT_EQ(std::vector<std::string>{fits}, readAll(&ring, false));

    // Iterators left standing while lines are written: one at the end follows
    // the wrap to the start, one on a dropped line goes on from the oldest.
    PBufConsole moving(64);
    PConsoleIterator atEnd, atStart;
    for (const char* line : {"line 1....", "line 2....", "line 3....", "line 4...."})
        moving.Write(line, 10);
    moving.End(atEnd);
    moving.Begin(atStart);
    EXPECT_STREQ("line 1....", moving.Next(atStart));
    moving.Write("line 5....", 10);
    EXPECT_STREQ("line 5....", moving.Next(atEnd));
    EXPECT_EQ(nullptr, moving.Next(atEnd));
    EXPECT_STREQ("line 3....", moving.Next(atStart));
    EXPECT_STREQ("line 5....", moving.Prev(atEnd));
    EXPECT_STREQ("line 4....", moving.Prev(atEnd));

    // With 14-byte records in 32 bytes, the test expects only the newest of three lines to remain.
    PBufConsole small(32);
    for (const char* line : {"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc"})
        small.Write(line, 10);
    EXPECT_EQ(std::vector<std::string>{"cccccccccc"}, readAll(&small, false));
    EXPECT_EQ(1, small.GetLineCount());

    PBufConsole clean(1024);
    // The tab and each of the two non-ASCII bytes become spaces, giving "a b  !". A 600-character
    // line is cut to 511, and PutChar of a zero byte is stored as a one-space line.
    clean.Write("a\tb\xC3\xA9!", 6);
    std::string longLine(600, 'q');
    clean.Write(longLine.data(), 600);
    clean.PutChar('\0');
    std::vector<std::string> lines = readAll(&clean, false);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("a b  !", lines[0]);
    EXPECT_EQ(std::string(511, 'q'), lines[1]);
    EXPECT_EQ(" ", lines[2]);

    PBufConsole none(0);
    // A ring of size 0 keeps nothing.
    none.Write("x", 1);
    EXPECT_TRUE(readAll(&none, false).empty());
}

// An iterator standing at the end while the writer wraps to the start and
// then drops every line up to the wrap point: its line is now the oldest,
// stored at the start, not at the old wrap point.
TEST(PBufConsole, IteratorAtTheEndFollowsAWrapThatWasDroppedPast) {
    PBufConsole ring(64);
    for (const char* line : {"line 1....", "line 2....", "line 3....", "line 4...."})
        ring.Write(line, 10);  // records at 0, 14, 28, 42
    PConsoleIterator it;
    ring.End(it);
    for (const char* line : {"line 5....", "line 6....", "line 7...."})
        ring.Write(line, 10);  // 5 wraps to 0; by 7 the lines up to the wrap are gone
    // Each line written after End is read once, in order, and then the iterator reports the end.
    EXPECT_STREQ("line 5....", ring.Next(it));
    EXPECT_STREQ("line 6....", ring.Next(it));
    EXPECT_STREQ("line 7....", ring.Next(it));
    EXPECT_EQ(nullptr, ring.Next(it));
    EXPECT_TRUE(ring.IsEnd(it));
}

// One reader keeps a single iterator for the whole run while the writer wraps
// the small ring again and again: every line it reads is whole and newer
// than the one before.
TEST(PBufConsole, LongLivedIteratorReadsWholeLines) {
    PBufConsole ring(64);
    std::atomic<bool> done(false);
    std::thread writer([&] {
        char line[32];
        // The writer yields every 64 lines, so the reader runs while the small ring wraps many
        // times.
        for (int i = 0; i < 40000; ++i) {
            int n = std::snprintf(line, sizeof line, "line %08d", i);
            ring.Write(line, n);
            if (i % 64 == 0)
                std::this_thread::yield();
        }
        done = true;
    });
    PConsoleIterator it;
    ring.Begin(it);
    const std::regex whole("line [0-9]{8}");
    int seen = 0, torn = 0, backwards = 0, previous = -1;
    std::string firstBad;
    for (;;) {
        // done is read before draining, so a pass that saw it set drains after the last write and
        // can stop.
        bool finished = done;
        while (const char* line = ring.Next(it)) {
            ++seen;
            // A line that does not fully match the pattern counts as torn. A line not above the
            // previous number counts as going backwards. The first bad line is kept for the
            // failure message.
            if (!std::regex_match(line, whole)) {
                if (torn++ == 0)
                    firstBad = line;
                continue;
            }
            int number = std::atoi(line + 5);
            if (number <= previous && backwards++ == 0)
                firstBad = line;
            previous = number;
        }
        if (finished)
            break;
        std::this_thread::yield();
    }
    writer.join();
    EXPECT_EQ(0, torn) << firstBad;
    EXPECT_EQ(0, backwards) << firstBad;
    EXPECT_GT(seen, 0);
    // The last line read must be the writer's last line, 39999.
    EXPECT_EQ(39999, previous);
}

TEST(PBufConsole, ReaderAndWriterOnTwoThreads) {
    PBufConsole ring(4096);
    std::atomic<bool> done(false);
    // With default prefixes, PrintfJoined writes the prefix and "line %08d" as one piece, so each
    // record ends in the 13-character line text.
    std::thread writer([&] {
        // One piece per line: every Write is a line of the ring.
        for (int i = 0; i < 20000; ++i)
            ring.PrintfJoined("line %08d", i);
        done = true;
    });
    int seen = 0;
    std::string broken;
    // One more pass after the writer ends: under load it may finish first.
    for (bool last = false; !last;) {
        last = done;
        // Each pass starts a fresh iterator from the oldest line still held.
        PConsoleIterator it;
        ring.Begin(it);
        int previous = -1;
        while (const char* line = ring.Next(it)) {
            std::string s = line;
            // Whole lines only, in order, even when the writer overtakes the reader.
            int number = -1;
            // The number is read from the last 13 characters, behind whatever prefix the line
            // carries. A line without that ending gets -1 and is reported as out of order.
            if (s.size() >= 13 && s.compare(s.size() - 13, 5, "line ") == 0)
                number = std::stoi(s.substr(s.size() - 8));
            if (number <= previous && broken.empty())
                broken = s;
            previous = number;
            ++seen;
        }
    }
    writer.join();
    EXPECT_EQ("", broken);
    EXPECT_GT(seen, 0);
    EXPECT_GT(ring.GetLineCount(), 0);
}

TEST(PMultiConsole, PassesToEveryMember) {
    RecordingConsole a, b;
    PMultiConsole multi;
    multi.Add(&a);
    multi.Add(&b);
    // Get returns members in the order they were added, and nullptr for an index outside them.
    EXPECT_EQ(&a, multi.Get(0));
    EXPECT_EQ(&b, multi.Get(1));
    EXPECT_EQ(nullptr, multi.Get(2));
    EXPECT_EQ(nullptr, multi.Get(-1));
    ErrorRef e;
    // Open and Close on the group report no error with these recording members, and Printf reaches
    // each member as the same pieces.
    multi.Open(e, "name", 0);
    EXPECT_FALSE(e);
    multi.prefixFlags = 0;
    multi.Printf("both");
    EXPECT_EQ(a.pieces, b.pieces);
    EXPECT_EQ("both", a.pieces[1]);
    multi.Close(e);
    EXPECT_FALSE(e);
}

TEST(PEditConsole, HoldsItsText) {
    PEditConsole edit;
    edit.prefixFlags = 0;
    // Before Create there is no text to write into, so the line is lost.
    edit.Printf("before a window");
    EXPECT_EQ("", edit.GetText());
    ErrorRef e;
    // CreateRes with no dialog fails with this error text. Plain Create with a null parent
    // succeeds.
    edit.CreateRes(e, nullptr, nullptr, 5);
    EXPECT_EQ("[PEditConsole::CreateRes] GetDlgItem failed", std::string(OrvoUtils::errorText(e).c_str()));
    edit.Create(e, nullptr);
    EXPECT_FALSE(e);
    edit.Printf("one");
    edit.Printf("two");
    EXPECT_EQ("one\r\ntwo\r\n", edit.GetText());
    edit.Clear();
    EXPECT_EQ("", edit.GetText());

    PEditText existing;
    existing.text = "kept ";
    // Attach writes into a text held elsewhere, after what it already holds. Close detaches and
    // leaves that text as it is.
    edit.Attach(e, &existing);
    edit.PrintLine("more");
    EXPECT_EQ("kept more\r\n", existing.text);
    edit.Close(e);
    EXPECT_EQ("", edit.GetText());
    EXPECT_EQ("kept more\r\n", existing.text);
}

TEST(PStdConsoles, WriteToTheStandardStreams) {
    PStdOutConsole out;
    ErrorRef e;
    out.Open(e, nullptr, 0);
    EXPECT_FALSE(e);
    out.prefixFlags = 0;
    testing::internal::CaptureStdout();
    out.Printf("to stdout");
    // Write stops at the embedded zero byte even though 10 is given, so only "cut" reaches stdout.
    out.Write("cut\0hidden", 10);
    EXPECT_EQ("to stdout\r\ncut", testing::internal::GetCapturedStdout());

    PStdErrConsole err;
    err.prefixFlags = 0;
    testing::internal::CaptureStderr();
    err.Printf("to stderr");
    // Here PConsoleDebugOutput writes to stderr with no line end added.
    PConsoleDebugOutput("debug");
    EXPECT_EQ("to stderr\r\ndebug", testing::internal::GetCapturedStderr());
    err.Close(e);
    EXPECT_FALSE(e);
}
