/*
 * Exercises StringBuilder through its public calls only: allocation on first real append, capacity
 * growth by whole blocks or by a factor, buffers lent through attach, number and hex output,
 * reserve as a cut, copy and assignment, formatted appends, joins, and appends whose source lies
 * inside the builder's own text. Each test builds fresh builders, so nothing carries over between
 * tests. Checks read getText, getLength and getCapacity after each step, which pins down exactly
 * when the buffer moves or grows.
 */
#include "utils/stringbuilder.h"

#include <gtest/gtest.h>

#include <string>

using OrvoUtils::StringBuilder;

// Appends that carry no characters do not allocate, so getText stays null and toString reports
// null; after a real append, clear keeps the buffer and toString gives an empty, non-null string.
TEST(StringBuilder, NoBufferUntilSomethingIsAppended) {
    StringBuilder b(1024, 0);
    EXPECT_EQ(nullptr, b.getText());
    // Each of these adds nothing: an empty text, a null pointer, a NUL character and a repeat
    // count of zero.
    b.append("").append(static_cast<const char*>(nullptr)).append('\0').appendRepeated('x', 0);
    EXPECT_EQ(nullptr, b.getText());
    EXPECT_TRUE(b.isEmpty());
    EXPECT_TRUE(b.toString().isNull());
    b.append("a");
    EXPECT_STREQ("a", b.getText());
    b.clear();
    EXPECT_FALSE(b.toString().isNull());
    EXPECT_TRUE(b.toString().isEmpty());
}

TEST(StringBuilder, GrowthInBlocksAndByFactor) {
    StringBuilder b(16, 0);
    b.append(std::string(15, 'a').c_str());
    // 15 characters plus the terminator fill one 16-byte block exactly; the sixteenth character
    // needs a second block, giving 32.
    EXPECT_EQ(16, b.getCapacity());
    b.append('b');
    EXPECT_EQ(32, b.getCapacity());

    // With factor 0 growth adds whole blocks: 65 characters plus the terminator need 66 bytes,
    // rounded up to 80 with 16-byte blocks. With factor 2 the 64-byte capacity doubles to 128.
    for (float factor : {0.0f, 2.0f}) {
        StringBuilder g(16, factor);
        g.reserve(64);
        g.append(std::string(60, 'x').c_str());
        EXPECT_EQ(64, g.getCapacity());
        g.append("12345");
        EXPECT_EQ(factor > 0 ? 128 : 80, g.getCapacity());
        EXPECT_EQ(65, g.getLength());
    }
    // Out-of-range constructor arguments are clamped: block size 1 becomes 16 and factor 5000
    // becomes 1024.
    StringBuilder clamp(1, 5000);
    EXPECT_EQ(16, clamp.getBlockSize());
    EXPECT_EQ(1024.0f, clamp.getGrowthFactor());
    // A 17-character starting text yields a 32-byte block.
    StringBuilder sized("0123456789abcdefX");
    EXPECT_EQ(32, sized.getBlockSize());
}

// With KeepLentText the lent array's text is the starting content; once it is too small the
// builder copies into a buffer of its own and clears the LentBuffer flag.
TEST(StringBuilder, LentBufferMovesWhenFull) {
    char lent[8] = "keep";
    StringBuilder b;
    b.attach(lent, sizeof lent, StringBuilder::KeepLentText);
    EXPECT_EQ(4, b.getLength());
    b.append("123456");
    EXPECT_NE(lent, b.getText());
    EXPECT_STREQ("keep123456", b.getText());
    EXPECT_EQ(0, b.getFlags() & StringBuilder::LentBuffer);
    b.free();  // frees the new buffer only; the lent one is still ours

    char other[8] = "drop";
    StringBuilder c;
    // Without KeepLentText attach starts from an empty text in the lent array, and appends that
    // fit stay in it.
    c.attach(other, sizeof other, 0);
    EXPECT_STREQ("", c.getText());
    c.append("abc");
    EXPECT_EQ(other, c.getText());
}

TEST(StringBuilder, NumbersHexAndFilters) {
    struct Case {
        int value;
        int radix;
        const char* text;
    };
    // Only radix 10 prints a minus sign (-255 in radix 16 is "FF"); radix 1 appends nothing, so
    // getText may be null and the check maps null to "".
    const Case cases[] = {{-255, 16, "FF"}, {-255, 10, "-255"}, {5, 1, ""}, {0, 10, "0"}, {255, 2, "11111111"}};
    for (const Case& c : cases) {
        StringBuilder b;
        b.appendNumber(c.value, c.radix);
        EXPECT_STREQ(c.text, b.getText() ? b.getText() : "") << c.value << " radix " << c.radix;
    }
    StringBuilder big;
    // The 64-bit extremes check that the minimum prints without overflow and that the unsigned
    // maximum uses all 16 hex digits.
    big.appendNumber(static_cast<int64_t>(INT64_MIN)).append(' ').appendNumber(static_cast<uint64_t>(UINT64_MAX), 16);
    EXPECT_STREQ("-9223372036854775808 FFFFFFFFFFFFFFFF", big.getText());

    const unsigned char bytes[] = {0x01, 0xAB};
    // As the expected texts show, flags 0 gives lowercase, 1 uppercase, and 3 uppercase with the
    // byte order reversed.
    for (auto [flags, text] : {std::pair<int, const char*>{0, "01ab"}, {1, "01AB"}, {3, "AB01"}}) {
        StringBuilder h;
        h.appendHexDump(bytes, 2, flags);
        EXPECT_STREQ(text, h.getText());
    }

    StringBuilder f;
    // The second argument lists allowed characters; others are dropped when the third argument is
    // NUL and replaced by it otherwise. An empty allowed set appends nothing.
    f.appendFiltered("a-b", "ab", '\0');
    EXPECT_STREQ("ab", f.getText());
    StringBuilder g;
    g.appendFiltered("a-b", "ab", '_');
    EXPECT_STREQ("a_b", g.getText());
    StringBuilder none;
    none.appendFiltered("a-b", "", '_');
    EXPECT_EQ(nullptr, none.getText());
}

TEST(StringBuilder, ReserveCutsAndCopies) {
    struct Case {
        const char* text;
        int64_t n;
        const char* result;
    };
    // A negative n cuts that many characters from the end ("abcdef" with -3 gives "abc"), a
    // positive n below the length cuts to n, a larger one keeps the text, and cutting more than
    // the length leaves "".
    const Case cases[] = {{"abcdef", -3, "abc"}, {"abcdef", 2, "ab"}, {"ab", 10, "ab"}, {"ab", -5, ""}};
    for (const Case& c : cases) {
        StringBuilder b(c.text);
        b.reserve(c.n);
        EXPECT_STREQ(c.result, b.getText()) << c.text << " " << c.n;
    }

    StringBuilder empty(64, 1.5f);
    // Copying a builder that never allocated copies its settings but no buffer.
    StringBuilder copy(empty);
    EXPECT_EQ(nullptr, copy.getText());
    EXPECT_EQ(64, copy.getBlockSize());
    copy.append("later");
    EXPECT_STREQ("later", copy.getText());

    StringBuilder src(16, 0);
    src.append("source text");
    StringBuilder dst(1024, 0);
    dst.append("old");
    // Assignment takes the source's text and its 16-byte capacity rather than the target's larger
    // block; self-assignment through a reference keeps the text.
    dst = src;
    EXPECT_STREQ("source text", dst.getText());
    EXPECT_EQ(16, dst.getCapacity());
    const StringBuilder& same = dst;
    dst = same;
    EXPECT_STREQ("source text", dst.getText());
}

TEST(StringBuilder, FormatJoinAndSelfAppend) {
    StringBuilder b;
    b.appendFormat("%s=%d", "x", 42).appendFormat("%s", "");
    EXPECT_STREQ("x=42", b.getText());
    std::string longText(5000, 'z');
    // A 5000-character argument shows formatting has no fixed-size limit: 4 earlier characters
    // plus brackets and text give 5006.
    b.appendFormat("[%s]", longText.c_str());
    EXPECT_EQ(4 + 5002, b.getLength());

    const char* items[] = {"a", nullptr, "c"};
    StringBuilder j;
    // A null item joins as an empty text but still gets separators on both sides.
    j.join(items, 3, ", ");
    EXPECT_STREQ("a, , c", j.getText());
    PArray<OrvoUtils::CharString> list(4);
    list.Add("x");
    list.Add("y");
    StringBuilder k;
    k.join(list);
    EXPECT_STREQ("xy", k.getText());
    StringBuilder none;
    // A count of zero appends and allocates nothing.
    none.join(items, 0, ",");
    EXPECT_EQ(nullptr, none.getText());

    StringBuilder self(16, 0);
    // 15 characters fill the 16-byte block, so appending the builder's own text forces growth
    // while that text is the source.
    self.append("0123456789abcde");
    self.append(self.getText());
    EXPECT_STREQ("0123456789abcde0123456789abcde", self.getText());
    // Appending the builder to itself doubles 30 characters to 60.
    self.append(self);
    EXPECT_EQ(60, self.getLength());

    // Arguments that point into the builder's own text, with and without
    // growing (the sanitizer build sees a read of the freed block).
    StringBuilder formatted(16, 0);
    formatted.append("0123456789");
    // The 27-character result outgrows the 16-byte block while both arguments point into the old
    // text.
    formatted.appendFormat("|%s|%s", formatted.getText(), formatted.getText() + 5);
    EXPECT_STREQ("0123456789|0123456789|56789", formatted.getText());
    StringBuilder roomy(1024, 0);
    roomy.append("ab");
    // With a 1024-byte block nothing grows, covering arguments into the text without reallocation.
    roomy.appendFormat("%s%s", roomy.getText(), roomy.getText());
    EXPECT_STREQ("ababab", roomy.getText());
}

TEST(StringBuilder, AttachWithoutRoomLendsNothing) {
    char lent[4] = {'a', 'b', 'c', 'd'};  // no terminator anywhere
    // A capacity of zero or below lends nothing under either flag: the builder stays empty and the
    // first append allocates its own buffer.
    for (int64_t capacity : {int64_t(0), int64_t(-1), int64_t(-1000)}) {
        for (int32_t flags : {0, int32_t(StringBuilder::KeepLentText)}) {
            StringBuilder b;
            b.attach(lent, capacity, flags);
            EXPECT_EQ(nullptr, b.getText());
            EXPECT_EQ(0, b.getLength());
            EXPECT_EQ(0, b.getFlags() & StringBuilder::LentBuffer);
            b.append("xy");
            EXPECT_STREQ("xy", b.getText());
            EXPECT_NE(lent, b.getText());
        }
    }
    StringBuilder none;
    // A null array with a positive capacity lends nothing either, and lent[0] is still 'a'
    // afterwards.
    none.attach(nullptr, 8, 0);
    EXPECT_EQ(nullptr, none.getText());
    EXPECT_EQ('a', lent[0]);
}

TEST(StringBuilder, FormattedDump) {
    unsigned char bytes[10];
    for (int i = 0; i < 10; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    StringBuilder::DumpFormat fmt;
    fmt.itemSize = 4;
    fmt.itemsPerLine = 2;
    fmt.prefix = "x";
    fmt.separator = " ";
    StringBuilder b;
    // itemSize 4 groups four bytes per item, each item gets the prefix, items are split by the
    // separator, and a newline follows every second item; the last item holds the two leftover
    // bytes.
    b.appendFormattedDump(bytes, 10, fmt, 0);
    EXPECT_STREQ("x00010203 x04050607\nx0809", b.getText());

    StringBuilder c;
    c.appendFormattedDump(bytes, 10, fmt, 0);
    // itemsPerLine 0 keeps every item on one line.
    fmt.itemsPerLine = 0;
    StringBuilder oneLine;
    oneLine.appendFormattedDump(bytes, 10, fmt, 0);
    EXPECT_STREQ("x00010203 x04050607 x0809", oneLine.getText());
    // itemSize 0 writes the bytes as one run with no prefix or separator.
    fmt.itemSize = 0;
    StringBuilder raw;
    raw.appendFormattedDump(bytes, 3, fmt, 0);
    EXPECT_STREQ("000102", raw.getText());
}
