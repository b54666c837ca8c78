/*
 * Tests UniString, which holds text in UTF-8 or UTF-16. It borrows the form it was given and
 * converts to the other form on first request, keeping that conversion. Cases cover round trips of
 * raw bytes, objects built from null, which form is borrowed or owned after copying and
 * assignment, sizes counted without converting, and copies into fixed buffers that are always
 * terminated and tell whether the whole text fit.
 */
#include "utils/unistring.h"

#include <gtest/gtest.h>

#include <string>

using OrvoUtils::CharString;
using OrvoUtils::UniString;

TEST(UniString, RawBytesSurviveTheTripThroughUtf16) {
    struct Case {
        const char* bytes;
        std::u16string wide;
    };
    // Each byte not taken as a character becomes a pair of units of its own and converts back to
    // the same byte. Valid two-byte characters map to single units.
    const Case cases[] = {
        {"a\xFF" "b", {u'a', 0xDBC0, 0xDCFF, u'b'}},
        {"\xF4\x80\x80\x80", {0xDBC0, 0xDCF4, 0xDBC0, 0xDC80, 0xDBC0, 0xDC80, 0xDBC0, 0xDC80}},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
    };
    for (const Case& c : cases) {
        UniString fromUtf8(c.bytes);
        ASSERT_NE(nullptr, fromUtf8.getWide());
        EXPECT_EQ(c.wide, std::u16string(fromUtf8.getWide()));
        // Sizes count the terminating zero.
        EXPECT_EQ(static_cast<int>(c.wide.size()) + 1, fromUtf8.getWideSize());

        UniString fromWide(c.wide.c_str());
        EXPECT_STREQ(c.bytes, fromWide.getUtf8());
        EXPECT_EQ(static_cast<int>(std::string(c.bytes).size()) + 1, fromWide.getUtf8Size());
        EXPECT_STREQ(c.bytes, fromWide.toString().c_str());
    }
}

TEST(UniString, WithoutAnyForm) {
    UniString fromNull(static_cast<const char*>(nullptr));
    UniString fromNullWide(static_cast<const char16_t*>(nullptr));
    UniString fromNullString{CharString()};
    // An object built from null has no form at all, yet copying it still succeeds and writes an
    // empty, terminated text.
    for (UniString* u : {&fromNull, &fromNullWide, &fromNullString}) {
        EXPECT_EQ(nullptr, u->getWide());
        EXPECT_EQ(nullptr, u->getUtf8());
        EXPECT_EQ(0, u->getWideSize());
        EXPECT_EQ(0, u->getUtf8Size());
        EXPECT_TRUE(u->toString().isNull());
        char narrow[4] = "xyz";
        char16_t wide[4] = u"xyz";
        EXPECT_TRUE(u->copyUtf8(narrow, 4));
        EXPECT_TRUE(u->copyWide(wide, 4));
        EXPECT_EQ('\0', narrow[0]) << "the caller always gets a terminated text";
        EXPECT_EQ(0, wide[0]);
    }
}

TEST(UniString, ConvertsOnceAndBorrowsWhatItWasGiven) {
    const char* text = "abc";
    UniString u(text);
    // The given UTF-8 pointer is returned as is.
    EXPECT_EQ(text, u.getUtf8()) << "the given form is borrowed, not copied";
    EXPECT_EQ(4, u.getWideSize()) << "counted before any conversion";
    const char16_t* first = u.getWide();
    // The conversion happens once, and later calls return the same buffer.
    EXPECT_EQ(first, u.getWide());
    EXPECT_EQ(u"abc", std::u16string(first));

    UniString astral("\xF0\x9F\x98\x80x");
    EXPECT_EQ(4, astral.getWideSize()) << "a character above U+FFFF takes two units";
    // Five bytes plus the terminator.
    EXPECT_EQ(6, astral.getUtf8Size());

    CharString s("path");
    UniString fromString(s);
    EXPECT_EQ(s.c_str(), fromString.getUtf8());
    EXPECT_EQ(5, fromString.getUtf8Size());
}

TEST(UniString, CopiesOwnTheirConversionsAndBorrowTheRest) {
    const char16_t* given = u"w\u00E9";
    UniString original(given);
    const char* converted = original.getUtf8();

    UniString copy(original);
    EXPECT_EQ(given, copy.getWide()) << "borrowed form is shared";
    // The copy owns its own duplicate of the converted form, while the given form stays shared.
    EXPECT_NE(converted, copy.getUtf8()) << "owned conversion is duplicated";
    EXPECT_STREQ(converted, copy.getUtf8());
    EXPECT_EQ(original.getUtf8Size(), copy.getUtf8Size());

    UniString other("x");
    other.getWide();
    other = original;  // releases the old conversion (the leak checker watches)
    EXPECT_EQ(given, other.getWide());
    EXPECT_STREQ("w\xC3\xA9", other.getUtf8());
    EXPECT_NE(converted, other.getUtf8());

    UniString& self = other;
    const char* before = other.getUtf8();
    // Assigning an object to itself must keep its owned conversion.
    other = self;
    EXPECT_EQ(before, other.getUtf8()) << "self-assignment changes nothing";

    UniString plain("abc");
    UniString plainCopy(plain);
    EXPECT_EQ(plain.getUtf8(), plainCopy.getUtf8());
    // A conversion that was never made is not shared, so each object makes its own.
    EXPECT_NE(plain.getWide(), plainCopy.getWide()) << "each converts on its own";
}

TEST(UniString, CopiesIntoFixedBuffersAreTerminatedAndReportCuts) {
    struct Case {
        bool fromWide;  // which form the object holds
        int n;
        const char* utf8;
        std::u16string wide;
    };
    // The object holds "h\u00E9llo" (UTF-8: 6 bytes, UTF-16: 5 units).
    const Case cases[] = {
        {false, 7, "h\xC3\xA9llo", u"h\u00E9llo"},   // UTF-8 copied, UTF-16 converted
        {false, 6, "h\xC3\xA9ll", u"h\u00E9llo"},   // 5 units + NUL still fit
        {false, 5, "h\xC3\xA9l", u"h\u00E9ll"},
        {false, 2, "h", u"h"},
        {false, 1, "", u""},
        {true, 7, "h\xC3\xA9llo", u"h\u00E9llo"},    // UTF-16 copied, UTF-8 converted
        {true, 6, "h\xC3\xA9ll", u"h\u00E9llo"},
        {true, 3, "h", u"h\u00E9"},  // a two-byte character is not split
        {true, 1, "", u""},
    };
    // The cases show each cut. From UTF-8 with n = 6, the 6-byte text needs 7 bytes, so it is cut
    // to 5 bytes. The 5 UTF-16 units plus the terminator still fit.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fromWide ? "wide" : "utf8") + " n=" + std::to_string(c.n));
        UniString u = c.fromWide ? UniString(u"h\u00E9llo") : UniString("h\xC3\xA9llo");
        char narrow[8];
        char16_t wide[8];
        std::fill(narrow, narrow + 8, '\x7F');
        std::fill(wide, wide + 8, u'\xEEEE');
        bool narrowWhole = u.copyUtf8(narrow, c.n);
        bool wideWhole = u.copyWide(wide, c.n);
        EXPECT_STREQ(c.utf8, narrow);
        EXPECT_EQ(c.wide, std::u16string(wide));
        // The result is true only when the text was copied uncut.
        EXPECT_EQ(c.utf8 == std::string("h\xC3\xA9llo"), narrowWhole);
        EXPECT_EQ(c.wide == u"h\u00E9llo", wideWhole);
        // The sentinel at index n shows that nothing was written past the buffer.
        EXPECT_EQ('\x7F', narrow[c.n]) << "nothing written past n";
        EXPECT_EQ(0xEEEE, wide[c.n]);
    }

    // Copying the held form zero-fills the rest of the buffer.
    UniString u("ab");
    char narrow[6] = "xxxxx";
    EXPECT_TRUE(u.copyUtf8(narrow, 6));
    // Copying the held form fills the rest of the buffer with zeros, unlike a converted copy.
    EXPECT_EQ(0, std::string(narrow, 6).compare(std::string("ab\0\0\0\0", 6)));
}
