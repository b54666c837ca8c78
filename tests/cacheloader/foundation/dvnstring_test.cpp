/*
 * Tests a string class that keeps its characters right after a header in one allocated block. The
 * helpers below read that header directly to check capacity, length and the cached UTF-16 copy
 * pointer. The cases cover block growth, null and empty text, arguments that point into the
 * string's own block, replacement and substring edge cases with negative or out-of-range
 * positions, trimming and case, formatting, explicit length setting, UTF-16 round trips, and a
 * length-prefixed file format with damaged input. LogCapture gathers what the class logs, so
 * refused operations can be checked for their error message.
 */
#include "cacheloader/foundation/dvnstring.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "tests/cacheloader/foundation/logcapture.h"

namespace {

using DVNUtils::DvnString;
using testsupport::LogCapture;

// The block as a module sees it: the header in front of the characters.
int32_t capacityField(const DvnString& s) {
    // The capacity sits 16 bytes before the first character; memcpy reads it without assuming the
    // address is aligned for int32_t.
    int32_t v;
    std::memcpy(&v, s.CStr() - 16, 4);
    return v;
}
int32_t lengthField(const DvnString& s) {
    int32_t v;
    // The length follows the capacity, 12 bytes before the characters.
    std::memcpy(&v, s.CStr() - 12, 4);
    return v;
}
const void* wideField(const DvnString& s) {
    const void* v;
    // The pointer to the UTF-16 copy starts 8 bytes before the characters; a fresh string holds
    // null here.
    std::memcpy(&v, s.CStr() - 8, sizeof v);
    return v;
}

std::string bytesOf(std::FILE* f) {
    // Write leaves the position at the end, so rewind first; callers must rewind again before a
    // Read.
    std::rewind(f);
    std::string all;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        all.push_back(static_cast<char>(c));
    return all;
}

TEST(DvnString, BlockLayoutAndGrowth) {
    DvnString empty;
    EXPECT_EQ(2, capacityField(empty));  // a 19-byte block
    EXPECT_EQ(0, lengthField(empty));
    EXPECT_EQ(nullptr, wideField(empty));
    EXPECT_EQ('\0', empty.CStr()[0]);

    DvnString ab;
    ab.Append("ab");
    EXPECT_EQ(4, capacityField(ab));  // 2 + (19 >> 3)
    EXPECT_EQ(2, lengthField(ab));
    DvnString one("a");
    EXPECT_EQ(2, one.Capacity());
    // Reaching length 2 from capacity 2 grows the block the same way Append("ab") did on the empty
    // string.
    one.AppendChar('b');
    EXPECT_EQ(4, one.Capacity());

    DvnString copy(std::string(100, 'q').c_str());
    DvnString second(copy);
    // The source block is 16 header bytes + 100 characters + terminator = 117 bytes, so the copy
    // gets 100 + 14 = 114.
    EXPECT_EQ(100 + (117 >> 3), second.Capacity());
    EXPECT_TRUE(second.Equals(copy.CStr()));
}

TEST(DvnString, AssignEqualsAndNullTexts) {
    DvnString s("text");
    const char* block = s.CStr();
    // A null text empties the string in place: the next check shows the block address is
    // unchanged.
    s.Assign(nullptr);
    EXPECT_EQ(0, s.Length());
    EXPECT_EQ(block, s.CStr());
    EXPECT_TRUE(s.Equals(nullptr));
    EXPECT_TRUE(s.Equals(""));
    s.Assign("x");
    EXPECT_FALSE(s.Equals(nullptr));
    EXPECT_TRUE(s.Equals("x"));
    EXPECT_FALSE(s.Equals("xy"));
    s.Append(nullptr);
    EXPECT_TRUE(s.Equals("x"));

    DvnString assigned;
    assigned = s;
    const DvnString& same = assigned;
    // Self-assignment through a reference must leave the contents intact.
    assigned = same;
    EXPECT_TRUE(assigned.Equals("x"));
}

TEST(DvnString, OwnTextAsArgumentSurvivesGrowth) {
    DvnString s("abc");
    // The argument points into the string's own block, which growing may replace; the result shows
    // the text survives that.
    s.Append(s.CStr());
    EXPECT_TRUE(s.Equals("abcabc"));
    s.AppendString(s);
    EXPECT_TRUE(s.Equals("abcabcabcabc"));
    s.Format("%s-%s", s.CStr(), s.CStr());
    EXPECT_TRUE(s.Equals("abcabcabcabc-abcabcabcabc"));
    // Offset 13 skips "abcabcabcabc-", so the string is assigned a suffix of itself.
    s.Assign(s.CStr() + 13);
    EXPECT_TRUE(s.Equals("abcabcabcabc"));
}

TEST(DvnString, Replace) {
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        int count;
        const char* result;
    };
    // Matches are taken left to right without overlap ("aaa" gives one match) and replaced text is
    // not searched again ("a" to "aa" counts 1); an empty pattern replaces nothing.
    const Case cases[] = {
        {"abab", "ab", "xyz", 2, "xyzxyz"}, {"aaa", "aa", "b", 1, "ba"},     {"ab", "abc", "x", 0, "ab"},
        {"aaaa", "aa", "bb", 2, "bbbb"},    {"abc", "", "x", 0, "abc"},      {"a.b.c", ".", "", 2, "abc"},
        {"xax", "a", "aa", 1, "xaax"},
    };
    for (const Case& c : cases) {
        DvnString s(c.text);
        EXPECT_EQ(c.count, s.Replace(c.from, c.to)) << c.text;
        EXPECT_TRUE(s.Equals(c.result)) << c.text << " -> " << s.CStr();
    }
    DvnString s("abc");
    // A null replacement or null pattern reports no replacements.
    EXPECT_EQ(0, s.Replace("b", nullptr));
    EXPECT_EQ(0, s.Replace(nullptr, "x"));
}

TEST(DvnString, Parts) {
    DvnString hello("hello");
    // A negative start is moved to 0 with the count kept; a count past the end stops at the end; a
    // negative count gives empty text.
    EXPECT_STREQ("he", hello.Mid(-3, 2).CStr());
    EXPECT_STREQ("lo", hello.Mid(3, 10).CStr());
    EXPECT_STREQ("", hello.Mid(5, 1).CStr());
    EXPECT_STREQ("", hello.Mid(1, -1).CStr());
    EXPECT_STREQ("hel", hello.Left(3).CStr());
    EXPECT_STREQ("", hello.Left(-1).CStr());
    DvnString abc("abc");
    EXPECT_STREQ("abc", abc.Right(10).CStr());
    EXPECT_STREQ("bc", abc.Right(2).CStr());
    EXPECT_STREQ("", abc.Right(-2).CStr());
    EXPECT_STREQ("", abc.MidToEnd(5).CStr());
    EXPECT_STREQ("abc", abc.MidToEnd(-1).CStr());
    EXPECT_STREQ("c", abc.MidToEnd(2).CStr());
    EXPECT_STREQ("abcdef", (abc + "def").CStr());
    EXPECT_STREQ("xyabc", ("xy" + abc).CStr());
    EXPECT_STREQ("abcabc", (abc + abc).CStr());
}

TEST(DvnString, SearchAndCut) {
    DvnString s("a/b/c");
    EXPECT_EQ(1, s.Find('/'));
    EXPECT_EQ(3, s.Find('/', 2));
    // A negative start searches from 0; a start past the end finds nothing.
    EXPECT_EQ(1, s.Find('/', -4));
    EXPECT_EQ(-1, s.Find('/', 9));
    EXPECT_EQ(3, s.ReverseFind('/'));
    EXPECT_EQ(-1, s.ReverseFind('x'));
    EXPECT_EQ(2, s.FindText("b/"));
    EXPECT_EQ(-1, s.FindText("b/", 3));
    EXPECT_EQ(-1, s.FindText("a/b/c/"));
    EXPECT_TRUE(s.StartsWith(DvnString("a/b")));
    EXPECT_FALSE(s.StartsWith(DvnString("a/b/c/d")));

    DvnString letters("abcdefgh");
    letters.Delete(1, 1);
    EXPECT_STREQ("adefgh", letters.CStr());
    letters.Delete(4, 100);
    EXPECT_STREQ("adef", letters.CStr());
    // A start outside the text leaves it untouched, while a count past the end only cuts to the
    // end (as at Delete(4, 100)).
    letters.Delete(-1, 2);
    letters.Delete(9, 2);
    EXPECT_STREQ("adef", letters.CStr());

    DvnString t("text");
    t.Truncate(10);
    EXPECT_STREQ("text", t.CStr());
    // A negative length empties the string; one longer than the text changes nothing.
    t.Truncate(-5);
    EXPECT_STREQ("", t.CStr());
    DvnString path("dir/name.ext");
    path.TruncateAtChar('.');
    EXPECT_STREQ("dir/name", path.CStr());
    path.Chop();
    EXPECT_STREQ("dir/nam", path.CStr());
    DvnString none;
    none.Chop();
    EXPECT_EQ(0, none.Length());
    EXPECT_EQ(0, none.LastChar());
    // The last byte comes back as an unsigned value, 0xE9, not a negative char.
    EXPECT_EQ(0xE9, DvnString("caf\xE9").LastChar());

    DvnString ins("ac");
    ins.InsertChar(1, 'b');
    // Position equal to the length appends; positions outside 0..length are refused and logged.
    ins.InsertChar(3, 'd');
    EXPECT_STREQ("abcd", ins.CStr());
    LogCapture log;
    ins.InsertChar(9, 'x');
    ins.InsertChar(-1, 'x');
    EXPECT_STREQ("abcd", ins.CStr());
    EXPECT_NE(std::string::npos, log.text().find("InsertChar"));
}

TEST(DvnString, TrimCase) {
    DvnString blanks(" \t\r\n ");
    blanks.TrimLeft();
    EXPECT_STREQ("", blanks.CStr());
    DvnString spaces("   ");
    spaces.TrimRight();
    EXPECT_STREQ(" ", spaces.CStr());
    DvnString padded("\t x y \n");
    padded.TrimLeft();
    padded.TrimRight();
    EXPECT_STREQ("x y", padded.CStr());
    // UTF-8 letters are not blanks.
    DvnString word("\xC3\xA9t\xC3\xA9");
    word.TrimLeft();
    word.TrimRight();
    EXPECT_STREQ("\xC3\xA9t\xC3\xA9", word.CStr());

    DvnString mixed("Ab-Z\xC3\x89z");
    // Only ASCII letters change case; the two bytes of the accented letter stay as they are.
    mixed.MakeUpper();
    EXPECT_STREQ("AB-Z\xC3\x89Z", mixed.CStr());
    mixed.MakeLower();
    EXPECT_STREQ("ab-z\xC3\x89z", mixed.CStr());
}

TEST(DvnString, FormatAndLength) {
    DvnString f(DvnString::Formatted, "%s=%d", "n", 42);
    EXPECT_STREQ("n=42", f.CStr());
    std::string longText(5000, 'z');
    // The 5000-character argument must come through whole: 5000 + 2 brackets = 5002.
    f.Format("[%s]", longText.c_str());
    EXPECT_EQ(5002, f.Length());

    DvnString raw;
    raw.Reserve(10);
    // Writing straight into the reserved block leaves the length field stale; SetLength(-1) then
    // counts up to the terminator, giving 7.
    std::strcpy(const_cast<char*>(raw.CStr()), "written");
    EXPECT_EQ(7, raw.SetLength(-1));
    EXPECT_EQ(3, raw.SetLength(3));
    EXPECT_STREQ("wri", raw.CStr());
    LogCapture log;
    // A length above capacity or a negative other than -1 is refused, keeps the old length 3 and
    // logs.
    EXPECT_EQ(3, raw.SetLength(raw.Capacity() + 1));
    EXPECT_EQ(3, raw.SetLength(-2));
    EXPECT_NE(std::string::npos, log.text().find("SetLength"));
}

TEST(DvnString, LengthsThatCannotBeHeldAreRefused) {
    LogCapture log;
    DvnString s("kept");
    // A length that cannot be held throws std::bad_alloc and logs; a negative reserve is ignored
    // and the text kept.
    EXPECT_THROW(s.Reserve(INT_MAX), std::bad_alloc);
    EXPECT_NO_THROW(s.Reserve(-3));  // a block bigger than asked stays
    EXPECT_STREQ("kept", s.CStr());
    EXPECT_NE(std::string::npos, log.text().find("[ERROR] DvnString cannot hold 2147483647 characters"));
}

TEST(DvnString, WideCopy) {
    DvnString s("a\xC3\xA9");
    // GetWide stores its result pointer in the header, which the next check reads back.
    const char16_t* wide = s.GetWide();
    EXPECT_EQ(std::u16string(u"a\u00e9"), std::u16string(wide));
    EXPECT_EQ(static_cast<const void*>(wide), wideField(s));
    s.Assign("changed");
    EXPECT_EQ(static_cast<const void*>(wide), wideField(s));  // stale until asked again
    EXPECT_EQ(std::u16string(u"changed"), std::u16string(s.GetWide()));

    // Bytes that are not UTF-8 take two units each.
    DvnString bad("\xFF\xFE\xFD");
    // Each of the three non-UTF-8 bytes becomes two units, 6 in all, and converting back restores
    // the original bytes.
    const char16_t* pairs = bad.GetWide();
    EXPECT_EQ(6u, std::u16string(pairs).size());
    DvnString back(pairs);
    EXPECT_STREQ("\xFF\xFE\xFD", back.CStr());
    back.AppendWide(u"\u00e9!");
    EXPECT_STREQ("\xFF\xFE\xFD\xC3\xA9!", back.CStr());
    back.AssignWide(nullptr);
    EXPECT_EQ(0, back.Length());
}

TEST(DvnString, WriteAndRead) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(nullptr, f);
    EXPECT_TRUE(DvnString().Write(f));
    // The format is a 4-byte little-endian length and then the characters with no terminator;
    // empty text writes four zero bytes.
    EXPECT_EQ(std::string("\0\0\0\0", 4), bytesOf(f));
    std::rewind(f);
    DvnString read("old");
    EXPECT_TRUE(read.Read(f));
    EXPECT_EQ(0, read.Length());
    std::fclose(f);

    f = std::tmpfile();
    EXPECT_TRUE(DvnString("abc").Write(f));
    EXPECT_EQ(std::string("\x03\0\0\0abc", 7), bytesOf(f));
    std::rewind(f);
    // With false, Serialize loads from the file as Read does.
    EXPECT_TRUE(read.Serialize(f, false));
    EXPECT_STREQ("abc", read.CStr());
    std::fclose(f);

    std::string big(200000, 'b');
    f = std::tmpfile();
    EXPECT_TRUE(DvnString(big.c_str()).Write(f));
    std::rewind(f);
    EXPECT_TRUE(read.Read(f));
    EXPECT_EQ(200000, read.Length());
    EXPECT_TRUE(big == read.CStr());
    std::fclose(f);
}

TEST(DvnString, DamagedLengthsAreRefusedAndLeaveTheString) {
    struct Case {
        std::string bytes;
        const char* logged;
    };
    // Negative lengths, lengths larger than the bytes present (up to INT_MAX) and fewer than 4
    // length bytes must each fail, log, and keep the old text.
    const Case cases[] = {
        {std::string("\xFB\xFF\xFF\xFF", 4), "negative length -5"},
        {std::string("\xFF\xFF\xFF\xFF", 4), "negative length -1"},
        {std::string("\x05\0\0\0abc", 7), "expected 5 characters, got 3"},
        {std::string("\xFF\xFF\xFF\x7F" "abc", 7), "expected 2147483647 characters, got 3"},
        {std::string("\x01\0", 2), "found no length"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        std::FILE* f = std::tmpfile();
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        std::rewind(f);
        DvnString s("kept");
        EXPECT_FALSE(s.Read(f));
        EXPECT_STREQ("kept", s.CStr());
        EXPECT_NE(std::string::npos, log.text().find(c.logged)) << log.text();
        std::fclose(f);
    }
}

}  // namespace
