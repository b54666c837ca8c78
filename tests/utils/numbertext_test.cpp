/*
 * Exercises the number-text routines: integer formatting into caller buffers with a radix and a
 * size limit, a lenient integer reader, and strict parsers that report success and leave their
 * output untouched on failure. Each test walks a table of cases and streams the input, so a
 * failing row names itself.
 */
#include "utils/numbertext.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>

using namespace OrvoUtils;

TEST(NumberText, IntToText) {
    struct Case {
        int value;
        int radix;
        int size;
        const char* text;
    };
    // In radix 16, -255 prints as its bare magnitude "FF", and radix 17 yields an empty text. A
    // size too small for the number keeps only the low digits: 12345 with size 3 has room for two
    // characters plus the terminator, giving "45". Size 1 holds only the terminator, so even 0
    // comes back empty.
    const Case cases[] = {
        {-255, 16, 34, "FF"}, {255, 2, 34, "11111111"}, {7, 17, 34, ""},  {0, 10, 2, "0"},
        {0, 10, 1, ""},       {-12, 10, 34, "-12"},     {12345, 10, 3, "45"}, {INT_MIN, 10, 34, "-2147483648"},
    };
    for (const Case& c : cases) {
        char buf[34];
        EXPECT_STREQ(c.text, intToText(c.value, buf, c.radix, c.size)) << c.value;
    }
    char buf[65];
    EXPECT_STREQ("FFFFFFFF", uintToText(UINT32_MAX, buf, 16, sizeof buf));
    EXPECT_STREQ("-9223372036854775808", int64ToText(INT64_MIN, buf, 10, sizeof buf));
}

TEST(NumberText, LenientTextToInt) {
    struct Case {
        const char* text;
        int value;
    };
    // Leading blanks and sign runs are read as the table shows: "-+5" reads 5 and "+-5" reads 0.
    // Any trailing character, as in "12a", makes the whole text read as 0, and null and empty also
    // give 0.
    const Case cases[] = {{" -5", -5}, {"-+5", 5}, {"+-5", 0}, {"12a", 0}, {nullptr, 0}, {"", 0}, {"+", 0}, {"42", 42}};
    for (const Case& c : cases)
        EXPECT_EQ(c.value, textToInt(c.text)) << (c.text ? c.text : "(null)");
    EXPECT_EQ(-9000000000LL, textToInt64("-9000000000"));
}

TEST(NumberText, StrictParsers) {
    struct IntCase {
        const char* text;
        bool ok;
        int value;
    };
    const IntCase ints[] = {
        {" 1", false, 0}, {"1 ", false, 0}, {"0x10", false, 0}, {"+", false, 0}, {"2147483648", false, 0},
        {"-0", true, 0},  {"+7", true, 7},  {"-2147483648", true, INT_MIN}, {"", false, 0},
    };
    for (const IntCase& c : ints) {
        int32_t v = 99;
        EXPECT_EQ(c.ok, parseInt(&v, c.text)) << c.text;
        // On failure parseInt must not touch its output, so the 99 seeded above is expected back.
        EXPECT_EQ(c.ok ? c.value : 99, v) << c.text;
    }

    struct UCase {
        const char* text;
        int base;
        bool ok;
        int32_t value;
    };
    // Base 0 accepts a "0x" prefix, and bases past 36 fail. "4294967295" fits the unsigned range
    // and lands in the int32_t as the bit pattern -1, while one more overflows.
    const UCase uns[] = {
        {"ff", 16, true, 255}, {"ff", 10, false, 0}, {"0x1F", 0, true, 31}, {"-1", 16, false, 0},
        {" 1", 16, false, 0},  {"", 10, false, 0},   {"1", 37, false, 0},   {"4294967295", 10, true, -1},
        {"4294967296", 10, false, 0},
    };
    for (const UCase& c : uns) {
        int32_t v = 99;
        EXPECT_EQ(c.ok, parseUnsigned(&v, c.text, c.base)) << c.text << " base " << c.base;
        if (c.ok) {
            EXPECT_EQ(c.value, v);
        }
    }

    struct FCase {
        const char* text;
        bool ok;
    };
    // FLT_MAX in its usual exact forms fits; the first value past the
    // rounding midpoint to 2^128 does not.
    const FCase floats[] = {{"1.5", true},           {"-2e3", true},           {"1e39", false},
                            {"+inf", false},         {"-nan", false},          {".5", false},
                            {"1.5x", false},         {"", false},              {"3.40282347e+38", true},
                            {"-3.40282347e+38", true}, {"3.4028235e38", true}, {"3.4028236e38", false}};
    for (const FCase& c : floats) {
        float v = 0;
        EXPECT_EQ(c.ok, parseFloat(&v, c.text)) << c.text;
    }
    float v = 0;
    EXPECT_TRUE(parseFloat(&v, "3.40282347e+38"));
    EXPECT_EQ(FLT_MAX, v);
    EXPECT_TRUE(parseFloatPrefix(&v, "-3.40282347e+38;", 15));
    EXPECT_EQ(-FLT_MAX, v);
    EXPECT_TRUE(parseFloatPrefix(&v, "1.5abc", 3));
    EXPECT_FLOAT_EQ(1.5f, v);
    // The length limits how much text is read. A number that ends where the limit falls parses,
    // even with letters after it, but cutting "1.55" after three characters fails. A limit past
    // the terminator still succeeds.
    EXPECT_FALSE(parseFloatPrefix(&v, "1.55", 3));
    EXPECT_TRUE(parseFloatPrefix(&v, "2.5", 10));
}
