/*
 * Checks CharString, a text holder that tells a null text from an empty one and shares one body
 * between copies until one of them writes. It also checks the bounded C-string helpers. Null and
 * empty texts, part and self-referring edits, copy-on-write share counts, setLength and reserve
 * are each tested on their own. The last two tests run strCopyBounded, strAppendBounded,
 * strLengthBounded and compareTextN on fixed buffers.
 */
#include "foundation/charstring.h"

#include <gtest/gtest.h>

#include <cstring>

using OrvoUtils::CharString;

TEST(CharString, NullAndEmptyDiffer) {
    CharString null;
    EXPECT_TRUE(null.isNull());
    EXPECT_TRUE(null.isEmpty());
    EXPECT_EQ(0, null.length());
    EXPECT_EQ(nullptr, null.c_str());

    CharString empty("");
    EXPECT_FALSE(empty.isNull());
    EXPECT_TRUE(empty.isEmpty());
    ASSERT_NE(nullptr, empty.c_str());
    EXPECT_EQ('\0', empty.c_str()[0]);

    EXPECT_TRUE(CharString(nullptr).isNull());
    // A zero length gives null rather than empty. A length past an embedded terminator stops at
    // it: ("a\0bc", 3) keeps only "a".
    EXPECT_TRUE(CharString("abc", 0).isNull());
    EXPECT_STREQ("ab", CharString("abc", 2).c_str());
    EXPECT_STREQ("a", CharString("a\0bc", 3).c_str());
}

TEST(CharString, AssignAndAppendEdges) {
    CharString s("hello");
    s.assign(s.c_str());
    EXPECT_STREQ("hello", s.c_str());
    s.assign(nullptr);
    EXPECT_TRUE(s.isNull());

    CharString n;
    // Appending an empty text to a null string makes it empty but not null. Appending a null
    // string, in the next case, leaves it null.
    n.append("");
    EXPECT_FALSE(n.isNull());
    EXPECT_TRUE(n.isEmpty());

    CharString m;
    m.appendString(CharString());
    EXPECT_TRUE(m.isNull());

    CharString p;
    p.appendPart("abc", 0);
    EXPECT_TRUE(p.isNull());
    p.appendPart("abcdef", 3);
    EXPECT_STREQ("abc", p.c_str());
    // The length 10 reaches past the end of "xy", so only the two characters before its terminator
    // are taken.
    p.appendPart("xy", 10);
    EXPECT_STREQ("abcxy", p.c_str());

    CharString q("x");
    q.assignPart("abcdef", 4);
    EXPECT_STREQ("abcd", q.c_str());
    q.assignPart("abc", 0);
    EXPECT_TRUE(q.isNull());
}

TEST(CharString, AppendingOwnTextIsSafe) {
    CharString s("abc");
    s.append(s.c_str());
    EXPECT_STREQ("abcabc", s.c_str());
    s.appendString(s);
    EXPECT_STREQ("abcabcabcabc", s.c_str());
    // The source points nine characters into s's own body, so it must be read before the body
    // grows: "ab" is what gets added.
    s.appendPart(s.c_str() + 9, 2);
    EXPECT_STREQ("abcabcabcabcab", s.c_str());
    s.assign(s.c_str() + 12);
    EXPECT_STREQ("ab", s.c_str());
}

TEST(CharString, CopyOnWriteKeepsCopiesIndependent) {
    struct Case {
        const char* name;
        void (*write)(CharString&);
        const char* written;
    };
    const Case cases[] = {
        {"append", [](CharString& s) { s.append("!"); }, "base!"},
        {"setLength", [](CharString& s) { s.setLength(2, 0); }, "ba"},
        {"getBuffer", [](CharString& s) { s.getBuffer()[0] = 'B'; }, "Base"},
        {"assign", [](CharString& s) { s.assign("other"); }, "other"},
        {"appendPart", [](CharString& s) { s.appendPart("xyz", 2); }, "basexy"},
    };
    // Each case copies a into b (share count 2), writes through b, and expects a unchanged with
    // both counts back to 1. So each of these writers gives b its own body first.
    for (const Case& c : cases) {
        CharString a("base");
        CharString b(a);
        EXPECT_EQ(2, a.shareCount()) << c.name;
        c.write(b);
        EXPECT_STREQ("base", a.c_str()) << c.name;
        EXPECT_STREQ(c.written, b.c_str()) << c.name;
        EXPECT_EQ(1, a.shareCount()) << c.name;
        EXPECT_EQ(1, b.shareCount()) << c.name;
    }
}

TEST(CharString, SharingAndOperators) {
    CharString a("left");
    CharString sum = a + "right";
    EXPECT_STREQ("left", a.c_str());
    EXPECT_STREQ("leftright", sum.c_str());
    EXPECT_EQ(1, a.shareCount());

    CharString b;
    b = a;
    EXPECT_EQ(2, a.shareCount());
    const CharString& same = b;
    // Assigning b to itself keeps the count at 2. Assigning a null string then drops b's share.
    b = same;
    EXPECT_EQ(2, a.shareCount());
    b = CharString();
    EXPECT_EQ(1, a.shareCount());
    EXPECT_STREQ("xy", CharString::concat("x", "y").c_str());
    EXPECT_STREQ("x", CharString::concat("x", nullptr).c_str());
}

TEST(CharString, SetLength) {
    CharString a("abcdef");
    CharString shared(a);
    a.setLength(6, 'x');
    EXPECT_EQ(2, a.shareCount()) << "same length must not unshare";
    a.setLength(3, 0);
    EXPECT_STREQ("abc", a.c_str());
    a.setLength(5, '-');
    EXPECT_STREQ("abc--", a.c_str());
    // Length 0 gives null, not an empty text.
    a.setLength(0, 'x');
    EXPECT_TRUE(a.isNull());

    CharString grown;
    grown.setLength(8, 0);
    ASSERT_NE(nullptr, grown.c_str());
    // Growing a null string with fill 0 yields eight zero bytes plus the terminator, so indices 0
    // to 8 are all checked.
    for (int i = 0; i <= 8; ++i)
        EXPECT_EQ('\0', grown.c_str()[i]);

    CharString kept("ab");
    kept.setLength(4, 0);  // fill 0 keeps the old terminator: reads as before
    EXPECT_STREQ("ab", kept.c_str());
}

TEST(CharString, ReserveBelowTheLengthKeepsATerminatedText) {
    // Private and shared bodies alike: the kept text is cut at n.
    CharString a("abcdef");
    a.reserve(3, true);
    EXPECT_EQ(3u, std::strlen(a.c_str()));
    EXPECT_STREQ("abc", a.c_str());
    CharString b("abcdef");
    CharString sharer(b);
    // Reserving below the length of a shared body gives b its own copy cut at 2, and sharer keeps
    // "abcdef" whole.
    b.reserve(2, true);
    EXPECT_STREQ("ab", b.c_str());
    EXPECT_STREQ("abcdef", sharer.c_str());
    CharString c("abc");
    c.reserve(10, true);
    EXPECT_STREQ("abc", c.c_str());
}

TEST(BoundedHelpers, CopyAppendLength) {
    char buf[8];
    // The expected returns count the bytes written, terminator included. Size 1 writes only the
    // terminator and returns 1; size 8 copies seven letters plus the terminator and returns 8.
    EXPECT_EQ(0, strCopyBounded(buf, "abc", 0));
    EXPECT_EQ(1, strCopyBounded(buf, "abc", 1));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(8, strCopyBounded(buf, "abcdefghijk", 8));
    EXPECT_STREQ("abcdefg", buf);

    char full[4] = {'a', 'b', 'c', 'd'};
    // A buffer with no terminator within its size takes nothing and returns 0. In the next case
    // "ab" in 6 bytes gains "cde" plus a terminator, and the call returns 4.
    EXPECT_EQ(0, strAppendBounded(full, "x", 4));
    EXPECT_EQ('d', full[3]);

    char app[6] = "ab";
    EXPECT_EQ(4, strAppendBounded(app, "cdefg", 6));
    EXPECT_STREQ("abcde", app);

    EXPECT_EQ(0, strLengthBounded("abc", 0));
    EXPECT_EQ(2, strLengthBounded("abc", 2));
    EXPECT_EQ(3, strLengthBounded("abc", 10));
}

TEST(BoundedHelpers, CompareTextN) {
    struct Case {
        const char* a;
        const char* b;
        int n;
        int expected;
    };
    // A shorter text compares its terminator with the other's next character, giving -'c'. Bytes
    // with the high bit set compare as signed char, so they sort below ASCII letters.
    const Case cases[] = {
        {"abc", "abd", 2, 0},
        {"ab", "abc", 5, -'c'},
        {"abc", "abc", 100, 0},
        {"", "", 5, 0},
        {"a", "b", 0, -1},  // the first character is always compared
        {"\x80", "A", 1, static_cast<signed char>('\x80') - 'A'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, compareTextN(c.a, c.b, c.n)) << c.a << " vs " << c.b;
    EXPECT_LT(compareTextN("\xc3", "Z", 1), 0);
}
