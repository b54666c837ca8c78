/*
 * Checks the conversions between UTF-8 bytes and 16-bit units. Well-formed UTF-8 maps to UTF-16,
 * and each byte that is not part of a well-formed form becomes the unit pair E, esc(byte), which
 * wideToUtf8 turns back into that single byte, so every NUL-free byte string the tests try must
 * come back unchanged. The toWide and toUtf8 helpers first ask for the length with a null buffer,
 * then convert into exactly that room plus one and check that both answers agree and that the text
 * is terminated. Table tests fix the mapping and the buffer rules, random and exhaustive samples
 * test the round trip and cut prefixes, and iconv is the reference for well-formed input.
 */
#include "utils/textconv.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support/temproot.h"
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace OrvoUtils;

namespace {

// Each unit becomes four hex digits and a space, five characters plus the terminator, which fits
// the 8-byte part.
std::string hexUnits(const std::u16string& units) {
    std::string out;
    char part[8];
    for (char16_t u : units) {
        std::snprintf(part, sizeof part, "%04X ", static_cast<unsigned>(u));
        out += part;
    }
    return out;
}

// Two hex digits and a space plus the terminator fill the 4-byte part exactly.
std::string hexBytes(const std::string& bytes) {
    std::string out;
    char part[4];
    for (unsigned char b : bytes) {
        std::snprintf(part, sizeof part, "%02X ", b);
        out += part;
    }
    return out;
}

std::u16string toWide(const std::string& text) {
    // A null buffer with size 0 asks only for the number of units the conversion would write.
    int n = utf8ToWide(text.c_str(), nullptr, 0);
    // The 0xEEEE fill lets the check below see that the terminator really lands at index n.
    std::u16string out(static_cast<size_t>(n) + 1, u'\xEEEE');
    int written = utf8ToWide(text.c_str(), &out[0], n + 1);
    EXPECT_EQ(n, written) << "count and conversion disagree for " << hexBytes(text);
    EXPECT_EQ(0, out[static_cast<size_t>(written)]);
    out.resize(static_cast<size_t>(written));
    return out;
}

std::string toUtf8(const std::u16string& units) {
    int n = wideToUtf8(units.c_str(), nullptr, 0);
    std::string out(static_cast<size_t>(n) + 1, '\x7F');
    int written = wideToUtf8(units.c_str(), &out[0], n + 1);
    EXPECT_EQ(n, written) << "count and conversion disagree for " << hexUnits(units);
    EXPECT_EQ('\0', out[static_cast<size_t>(written)]);
    out.resize(static_cast<size_t>(written));
    return out;
}

// The pair E, esc(b) is the surrogate pair of U+100000 + b: 0xDBC0 - 0xD800 = 0x3C0, shifted left
// by 10 gives 0xF0000, plus 0x10000 gives 0x100000. So the code points U+100000 to U+1000FF
// themselves arrive escaped byte by byte, as the table shows.
const char16_t E = 0xDBC0;  // high unit of every escape pair
char16_t esc(unsigned byte) { return static_cast<char16_t>(0xDC00 + byte); }

}  // namespace

TEST(TextConv, Utf8ToWideAcceptsWellFormedAndEscapesEverythingElse) {
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string units;
    };
    // Each case also goes back through toUtf8, which must restore the bytes. Overlong, cut and
    // too-large forms are escaped one byte at a time, and a broken form resumes at the byte that
    // broke it: in E2 82 41 the 41 is still read as 'A'. A lone encoded surrogate is kept as its
    // unit, since it converts back to the same three bytes.
    const Case cases[] = {
        {"empty", "", u""},
        {"byte FF between ASCII", "A\xFF" "B", {0x41, E, esc(0xFF), 0x42}},
        {"two-byte forms", "\xC2\x80\xDF\xBF", {0x80, 0x7FF}},
        {"three-byte forms", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF", {0x800, 0x20AC, 0xFFFF}},
        {"four-byte forms", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", {0xD800, 0xDC00, 0xDBFF, 0xDFFF}},
        {"overlong two-byte NUL", "\xC0\x80", {E, esc(0xC0), E, esc(0x80)}},
        {"overlong three-byte", "\xE0\x9F\xBF", {E, esc(0xE0), E, esc(0x9F), E, esc(0xBF)}},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", {E, esc(0xF0), E, esc(0x8F), E, esc(0xBF), E, esc(0xBF)}},
        {"encoded surrogate", "\xED\xA0\x80", {0xD800}},
        {"encoded low surrogate alone", "\xED\xB0\x80", {0xDC00}},
        {"low then high surrogate", "\xED\xB0\x80\xED\xA0\x80", {0xDC00, 0xD800}},
        {"encoded high before a real pair", "\xED\xA0\x80\xF0\x90\x80\x80", {0xD800, 0xD800, 0xDC00}},
        // Units D800 DC00 would come back as one four-byte form: the low
        // half is escaped so the bytes survive.
        {"encoded surrogate pair", "\xED\xA0\x80\xED\xB0\x80", {0xD800, E, esc(0xED), E, esc(0xB0), E, esc(0x80)}},
        {"encoded escape pair", "\xED\xAF\x80\xED\xB3\xBF", {0xDBC0, E, esc(0xED), E, esc(0xB3), E, esc(0xBF)}},
        {"U+100000 itself", "\xF4\x80\x80\x80", {E, esc(0xF4), E, esc(0x80), E, esc(0x80), E, esc(0x80)}},
        {"U+1000FF itself", "\xF4\x80\x83\xBF", {E, esc(0xF4), E, esc(0x80), E, esc(0x83), E, esc(0xBF)}},
        {"U+100100 is ordinary", "\xF4\x80\x84\x80", {0xDBC0, 0xDD00}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {E, esc(0xF4), E, esc(0x90), E, esc(0x80), E, esc(0x80)}},
        {"lead followed by NUL", "\xE2", {E, esc(0xE2)}},
        {"truncated form resumes at the breaking byte", "\xE2\x82" "A", {E, esc(0xE2), E, esc(0x82), 0x41}},
        {"truncated form before another lead", "\xE2\xC3\xA9", {E, esc(0xE2), 0xE9}},
        {"stray continuation", "a\x80" "b", {0x61, E, esc(0x80), 0x62}},
        {"five-byte form", "\xF8\x88\x80\x80\x80", {E, esc(0xF8), E, esc(0x88), E, esc(0x80), E, esc(0x80), E, esc(0x80)}},
        {"byte FE alone", "\xFE", {E, esc(0xFE)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string wide = toWide(c.bytes);
        EXPECT_EQ(hexUnits(c.units), hexUnits(wide));
        EXPECT_EQ(hexBytes(c.bytes), hexBytes(toUtf8(wide))) << "round trip";
    }
}

TEST(TextConv, WideToUtf8) {
    struct Case {
        const char* what;
        std::u16string units;
        std::string bytes;
    };
    // Lone surrogates, high or low, become three-byte forms, while a high unit followed by a low
    // one becomes one four-byte form. An escape pair yields its raw byte, even an ASCII byte or
    // NUL, which is why the NUL case builds its string with an explicit length.
    const Case cases[] = {
        {"two lone low surrogates", {0xDC00, 0xDC00}, "\xED\xB0\x80\xED\xB0\x80"},
        {"lone high before ASCII", {0xD800, 0x41}, "\xED\xA0\x80" "A"},
        {"lone high at the end", {0x41, 0xD800}, "A\xED\xA0\x80"},
        {"high before high", {0xD800, 0xD83D, 0xDE00}, "\xED\xA0\x80\xF0\x9F\x98\x80"},
        {"escape of FF", {E, esc(0xFF)}, "\xFF"},
        {"escape of an ASCII byte", {E, esc(0x41)}, "A"},
        {"escape of NUL gives a NUL byte", {0x41, E, esc(0x00), 0x42}, std::string("A\0B", 3)},
        {"thresholds", {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {"largest pair", {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
        {"first code point after the escapes", {0xDBC0, 0xDD00}, "\xF4\x80\x84\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hexBytes(c.bytes), hexBytes(toUtf8(c.units)));
    }
}

TEST(TextConv, Utf8ToWideBufferRoom) {
    struct Case {
        const char* text;
        int capacity;
        int written;
        bool terminated;
    };
    // capacity counts units with no room set aside for a terminator. One-unit characters may fill
    // the buffer to its last unit, but a pair or an escape is written only while written + 2 <
    // capacity. When a character is refused with room left, a terminator goes at index written:
    // for C0 80 with capacity 4 the first escape fits (0 + 2 < 4), the second does not (2 + 2), so
    // 2 units and a NUL.
    const Case cases[] = {
        {"abc", 0, 0, false},
        {"abc", 2, 2, false},
        {"abc", 3, 3, false},  // one-unit characters may fill the buffer
        {"abc", 4, 3, true},
        {"a\xF0\x9F\x98\x80", 3, 1, true},  // a pair needs written + 2 < capacity
        {"a\xF0\x9F\x98\x80", 4, 3, true},
        {"\xF0\x9F\x98\x80", 2, 0, true},
        {"a\xFF", 3, 1, true},  // so does an escape
        {"ab\xFF", 2, 2, false},  // full before the escape: no terminator
        {"\xC0\x80", 4, 2, true},  // the second escape of one form no longer fits
        {"\xC0\x80", 5, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hexBytes(c.text) + "capacity " + std::to_string(c.capacity));
        std::u16string full = toWide(c.text);
        char16_t buffer[16];
        std::fill(buffer, buffer + 16, u'\xEEEE');
        int written = utf8ToWide(c.text, buffer, c.capacity);
        ASSERT_EQ(c.written, written);
        EXPECT_EQ(hexUnits(full.substr(0, static_cast<size_t>(written))), hexUnits(std::u16string(buffer, static_cast<size_t>(written))));
        // The fill shows both whether the terminator was written and that nothing went beyond it.
        EXPECT_EQ(c.terminated ? 0 : 0xEEEE, buffer[written]);
        for (int i = written + 1; i < 16; ++i)
            EXPECT_EQ(0xEEEE, buffer[i]) << "written past the text at " << i;
    }
}

TEST(TextConv, WideToUtf8BufferRoom) {
    struct Case {
        std::u16string text;
        int capacity;
        int written;
        bool terminated;
    };
    // Here a character of k bytes fits while written + k <= capacity, so a multi-byte character
    // may end exactly at the buffer end with no terminator: é after ab fits in 4 bytes but not in
    // 3. An escape pair counts as the single byte it stands for.
    const Case cases[] = {
        {u"abc", 0, 0, false},
        {u"abc", 3, 3, false},  // exactly n one-byte characters fill the buffer
        {u"abc", 2, 2, false},
        {u"abc", 4, 3, true},
        {u"ab\u00E9", 3, 2, true},  // a two-byte character that does not fit
        {u"ab\u00E9", 4, 4, false},  // k bytes need written + k <= capacity
        {u"ab\u00E9", 5, 4, true},
        {u"\u20AC", 2, 0, true},
        {u"\u20AC", 3, 3, false},
        {u"\U0001F600", 3, 0, true},
        {{0x61, 0x62, E, esc(0xFF)}, 3, 3, false},  // an escape is one byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hexUnits(c.text) + "capacity " + std::to_string(c.capacity));
        std::string full = toUtf8(c.text);
        char buffer[16];
        std::fill(buffer, buffer + 16, '\x7F');
        int written = wideToUtf8(c.text.c_str(), buffer, c.capacity);
        ASSERT_EQ(c.written, written);
        EXPECT_EQ(hexBytes(full.substr(0, static_cast<size_t>(written))), hexBytes(std::string(buffer, static_cast<size_t>(written))));
        EXPECT_EQ(c.terminated ? '\0' : '\x7F', buffer[written]);
        for (int i = written + 1; i < 16; ++i)
            EXPECT_EQ('\x7F', buffer[i]) << "written past the text at " << i;
    }
}

TEST(TextConv, TerminatedConversionsReportCuts) {
    struct ToWide {
        const char* text;
        int size;
        std::u16string expected;
        bool whole;
    };
    // size includes the terminator, and the result says whether the whole text fit. Every
    // expectation matches the raw rule given size - 1 units, then a terminator: with size 4, a
    // plus the pair would need 1 + 2 < 3, which fails, so only a is kept. A null text gives empty
    // text and counts as whole.
    const ToWide toWideCases[] = {
        {"abc", 4, u"abc", true},
        {"abc", 3, u"ab", false},
        {"abc", 1, u"", false},
        {"", 1, u"", true},
        {nullptr, 1, u"", true},
        {"a\xF0\x9F\x98\x80", 5, u"a\U0001F600", true},
        // A final pair needs one more unit than its text: the raw rule keeps
        // room for a terminator after it.
        {"a\xF0\x9F\x98\x80", 4, u"a", false},
        {"\xFF", 3, u"", false},
        {"\xFF", 4, {E, esc(0xFF)}, true},
    };
    for (const ToWide& c : toWideCases) {
        SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " size " + std::to_string(c.size));
        char16_t buffer[8];
        std::fill(buffer, buffer + 8, u'\xEEEE');
        EXPECT_EQ(c.whole, utf8ToWideZ(c.text, buffer, c.size));
        EXPECT_EQ(hexUnits(c.expected), hexUnits(buffer));
        // Units at index size and beyond must keep their fill, so nothing is written outside the
        // given size.
        for (int i = c.size; i < 8; ++i)
            EXPECT_EQ(0xEEEE, buffer[i]);
    }

    struct ToUtf8 {
        std::u16string text;
        int size;
        std::string expected;
        bool whole;
    };
    // With size 3 the UTF-8 side has 2 bytes of room: a and the two bytes of é need 3, so only a
    // is kept and the result is false.
    const ToUtf8 toUtf8Cases[] = {
        {u"abc", 4, "abc", true},
        {u"abc", 3, "ab", false},
        {u"a\u00E9", 4, "a\xC3\xA9", true},
        {u"a\u00E9", 3, "a", false},
        {u"\U0001F600", 5, "\xF0\x9F\x98\x80", true},
        {u"\U0001F600", 4, "", false},
        {u"", 1, "", true},
    };
    for (const ToUtf8& c : toUtf8Cases) {
        SCOPED_TRACE(hexUnits(c.text) + "size " + std::to_string(c.size));
        char buffer[8];
        std::fill(buffer, buffer + 8, '\x7F');
        EXPECT_EQ(c.whole, wideToUtf8Z(c.text.c_str(), buffer, c.size));
        EXPECT_EQ(hexBytes(c.expected), hexBytes(buffer));
        for (int i = c.size; i < 8; ++i)
            EXPECT_EQ('\x7F', buffer[i]);
    }

    char16_t wide[2] = {0x41, 0x41};
    char narrow[2] = {'x', 'x'};
    EXPECT_FALSE(utf8ToWideZ("a", wide, 0));
    EXPECT_FALSE(wideToUtf8Z(u"a", narrow, 0));
    EXPECT_EQ(0x41, wide[0]) << "size 0 leaves the buffer alone";
    EXPECT_EQ('x', narrow[0]);
}

TEST(TextConv, StructureTests) {
    struct Case {
        const char* text;
        int firstLength;
        int count;
        bool valid;
    };
    // These checks look only at the shape of each form, a lead byte followed by the right number
    // of continuation bytes, so overlong and too-large values pass while a stray continuation, a
    // five-byte lead, FF or a short form fail. utf8CharLength gives the length of the first form
    // or 0 when it is broken; the count becomes 0 once any later form is broken, as a then FF
    // shows while its first length stays 1. Null counts as empty and valid.
    const Case cases[] = {
        {nullptr, 0, 0, true},
        {"", 0, 0, true},
        {"a", 1, 1, true},
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 1, 4, true},
        {"\xC3\xA9", 2, 1, true},
        {"\xE2\x82\xAC", 3, 1, true},
        {"\xF0\x9F\x98\x80", 4, 1, true},
        {"\xC0\x80", 2, 1, true},          // overlong: structure only
        {"\xF4\x90\x80\x80", 4, 1, true},  // above U+10FFFF: structure only
        {"\x80", 0, 0, false},
        {"\xF8\x88\x80\x80\x80", 0, 0, false},
        {"\xFF", 0, 0, false},
        {"\xE2\x82", 0, 0, false},  // the NUL is no continuation byte
        {"\xE2\x82" "A", 0, 0, false},
        {"a\xFF", 1, 0, false},
        {"ab\xC3", 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? hexBytes(c.text) : "(null)");
        EXPECT_EQ(c.firstLength, utf8CharLength(c.text));
        EXPECT_EQ(c.count, utf8CharCount(c.text));
        EXPECT_EQ(c.valid, isValidUtf8(c.text));
    }
}

namespace {

// Byte strings built from the pieces where conversions go wrong: forms of
// every length, broken and overlong forms, encoded surrogates and escapes.
std::string randomTrickyText(std::mt19937& rng) {
    auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    // encode joins the lead marker for the length with the top bits of v, then adds six bits per
    // continuation byte from high to low. v is not checked against the length, so a small v in a
    // long form gives an overlong one.
    auto encode = [](uint32_t v, int length) {
        std::string s;
        if (length == 1)
            return std::string(1, static_cast<char>(v));
        static const unsigned leads[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8};
        s += static_cast<char>(leads[length] | (v >> (6 * (length - 1))));
        for (int i = length - 2; i >= 0; --i)
            s += static_cast<char>(0x80 | ((v >> (6 * i)) & 0x3F));
        return s;
    };
    std::string out;
    int tokens = static_cast<int>(pick(0, 24));
    for (int t = 0; t < tokens; ++t) {
        switch (pick(0, 9)) {
            // Byte 0 is left out because the conversions stop at the first NUL.
            case 0: out += static_cast<char>(pick(1, 0x7F)); break;
            case 1: out += static_cast<char>(pick(0x80, 0xFF)); break;
            case 2: out += encode(pick(0x80, 0x7FF), 2); break;
            case 3: out += encode(pick(0x800, 0xFFFF), 3); break;
            case 4: out += encode(pick(0xD800, 0xDFFF), 3); break;  // encoded surrogates
            case 5: out += encode(pick(0x10000, 0x1FFFFF), 4); break;
            case 6: out += encode(pick(0x100000 - 4, 0x100100 + 4), 4); break;  // around the escapes
            case 7: out += encode(pick(0, 0x7FF), static_cast<int>(pick(2, 4))); break;  // overlong forms
            case 8: out += encode(pick(0, 0x3FFFFFF), 5); break;
            default: {
                // The kept prefix has 1 to size - 1 bytes, so the lead stays but the form is
                // always cut short.
                std::string s = encode(pick(0x80, 0x10FFFF), static_cast<int>(pick(2, 4)));
                out += s.substr(0, pick(1, static_cast<uint32_t>(s.size()) - 1));  // truncated
            }
        }
    }
    return out;
}

std::string randomBytes(std::mt19937& rng, size_t n) {
    // Bytes start at 1 so the whole string, not only its part before a NUL, goes through the
    // NUL-terminated conversions.
    std::uniform_int_distribution<int> byte(1, 255);
    std::string s(n, ' ');
    for (char& c : s)
        c = static_cast<char>(byte(rng));
    return s;
}

}  // namespace

TEST(TextConv, EveryByteSequenceSurvivesTheRoundTrip) {
    // A fixed seed makes a failure repeat on every run.
    std::mt19937 rng(20240611);
    std::vector<std::string> samples;
    for (int i = 0; i < 20000; ++i)
        samples.push_back(randomBytes(rng, static_cast<size_t>(rng() % 200)));
    for (int i = 0; i < 50000; ++i)
        samples.push_back(randomTrickyText(rng));
    samples.push_back(randomBytes(rng, 1 << 20));
    // Exhaustive small cases: every lead from 0x80 with every nonzero next byte, the same pairs
    // after ED, where encoded surrogates lie, and after F4 with a closing 80, where the escape
    // range and the end of Unicode lie, 128 × 255 × 3 = 97920 texts.
    for (int lead = 0x80; lead <= 0xFF; ++lead)
        for (int next = 1; next <= 0xFF; ++next) {
            samples.push_back(std::string{static_cast<char>(lead), static_cast<char>(next)});
            samples.push_back(std::string{'\xED', static_cast<char>(lead), static_cast<char>(next)});
            samples.push_back(std::string{'\xF4', static_cast<char>(lead), static_cast<char>(next), '\x80'});
        }

    int failures = 0;
    for (const std::string& text : samples) {
        std::string back = toUtf8(toWide(text));
        // Only the first five failures are printed; every one is counted.
        if (back != text && ++failures <= 5)
            ADD_FAILURE() << hexBytes(text) << "came back as " << hexBytes(back);
    }
    EXPECT_EQ(0, failures);
}

TEST(TextConv, CutConversionsArePrefixesOfTheWholeOne) {
    std::mt19937 rng(77);
    for (int i = 0; i < 5000; ++i) {
        std::string text = randomTrickyText(rng);
        std::u16string wide = toWide(text);
        // size runs from 1 to wide.size() + 3, covering too small, exact and spare room; the same
        // number serves as a byte count for the UTF-8 side.
        int size = static_cast<int>(rng() % (wide.size() + 3)) + 1;
        std::vector<char16_t> buffer(static_cast<size_t>(size));
        bool whole = utf8ToWideZ(text.c_str(), buffer.data(), size);
        std::u16string got(buffer.data());
        // A cut result must be a prefix of the whole conversion, and whole must be true exactly
        // when nothing was cut.
        ASSERT_EQ(wide.substr(0, got.size()), got) << hexBytes(text);
        ASSERT_EQ(whole, got == wide) << hexBytes(text) << "size " << size;

        std::string narrow = toUtf8(wide);
        std::vector<char> bytes(static_cast<size_t>(size));
        whole = wideToUtf8Z(wide.c_str(), bytes.data(), size);
        std::string gotBytes(bytes.data());
        ASSERT_EQ(narrow.substr(0, gotBytes.size()), gotBytes) << hexUnits(wide);
        ASSERT_EQ(whole, gotBytes == narrow) << hexUnits(wide) << "size " << size;
    }
}

namespace {

// glibc's converter, the reference for well-formed input.
std::string iconvConvert(const char* to, const char* from, const std::string& input) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv_open " << to << " " << from;
        return {};
    }
    // UTF-32 input has four bytes per scalar and neither UTF-8 nor UTF-16 needs more per scalar,
    // so four times the input plus slack leaves ample room.
    std::string out(input.size() * 4 + 16, '\0');
    // iconv's input parameter is a char**, hence the const_cast.
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char* o = &out[0];
    size_t outLeft = out.size();
    size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    EXPECT_NE(static_cast<size_t>(-1), r) << "iconv " << from << " to " << to;
    // outLeft is the unused tail, so the produced length is the buffer size minus it.
    out.resize(out.size() - outLeft);
    return out;
}

// Each scalar becomes four bytes, lowest first, as UTF-32LE expects.
std::string utf32le(const std::vector<uint32_t>& scalars) {
    std::string s;
    for (uint32_t v : scalars)
        for (int i = 0; i < 4; ++i)
            s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::u16string fromUtf16le(const std::string& bytes) {
    std::u16string units;
    // Two bytes per unit, low byte first; an odd final byte is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    return units;
}

bool convertible(uint32_t v) {
    // Scalars the comparison can use: 0 would end the text early, surrogates are no scalars, and
    // U+100000 to U+1000FF are escaped byte by byte here, so they cannot match iconv.
    return v != 0 && !(v >= 0xD800 && v <= 0xDFFF) && !(v >= 0x100000 && v <= 0x1000FF) && v <= 0x10FFFF;
}

// Converts the scalars in texts of up to `perText` characters both ways and
// compares with iconv. Returns the number of mismatching texts.
int compareWithIconv(const std::vector<uint32_t>& scalars, size_t perText) {
    int mismatches = 0;
    // The last text may hold fewer than perText scalars, and one text can add two mismatches, one
    // for the conversion and one for the structure checks.
    for (size_t at = 0; at < scalars.size(); at += perText) {
        std::vector<uint32_t> part(scalars.begin() + static_cast<long>(at),
                                   scalars.begin() + static_cast<long>(std::min(scalars.size(), at + perText)));
        std::string utf8 = iconvConvert("UTF-8", "UTF-32LE", utf32le(part));
        std::u16string expected = fromUtf16le(iconvConvert("UTF-16LE", "UTF-32LE", utf32le(part)));
        std::u16string wide = toWide(utf8);
        // Both directions are checked: the converted units against iconv's UTF-16, and the
        // conversion of iconv's UTF-16 back against iconv's UTF-8.
        bool same = wide == expected && toUtf8(expected) == utf8;
        if (!same && ++mismatches <= 5)
            ADD_FAILURE() << "text from scalar U+" << std::hex << part[0] << ": " << hexBytes(utf8) << "gives "
                          << hexUnits(wide) << "iconv " << hexUnits(expected);
        // Well-formed input must pass isValidUtf8 and count one character per scalar.
        if (isValidUtf8(utf8.c_str()) != true || utf8CharCount(utf8.c_str()) != static_cast<int>(part.size()))
            if (++mismatches <= 5)
                ADD_FAILURE() << "structure test rejects " << hexBytes(utf8);
    }
    return mismatches;
}

}  // namespace

TEST(TextConv, WellFormedInputConvertsLikeIconv) {
    std::mt19937 rng(4242);
    // Equal weight for each length of form, so that the long forms are not
    // drowned by the many four-byte values.
    const uint32_t ranges[][2] = {{1, 0x7F}, {0x80, 0x7FF}, {0x800, 0xFFFF}, {0x10000, 0x10FFFF}};
    std::vector<uint32_t> scalars;
    // Values that convertible rejects are skipped and drawing goes on, so the list ends with
    // 400000 usable scalars.
    while (scalars.size() < 400000) {
        const uint32_t* r = ranges[rng() % 4];
        uint32_t v = std::uniform_int_distribution<uint32_t>(r[0], r[1])(rng);
        if (convertible(v))
            scalars.push_back(v);
    }
    // The edges of every form and of the excluded ranges.
    for (uint32_t v : {0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u, 0xFFFFFu, 0x100100u, 0x10FFFFu})
        scalars.push_back(v);
    // The 400011 scalars at 40 per text make 10001 texts, the last with 11.
    EXPECT_EQ(0, compareWithIconv(scalars, 40));
}

TEST(TextConv, EveryListedScalarConvertsLikeIconv) {
    std::ifstream file("/usr/share/unicode/UnicodeData.txt");
    if (!file)
        GTEST_SKIP() << "UnicodeData.txt is not installed (package unicode-data)";
    std::vector<uint32_t> scalars;
    std::string line;
    uint32_t rangeFirst = 0;
    // UnicodeData.txt lists large blocks as two lines whose names end in ", First>" and ", Last>";
    // the first code is held, and the whole range is filled in when the Last line arrives.
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string code, name;
        std::getline(fields, code, ';');
        std::getline(fields, name, ';');
        uint32_t v = static_cast<uint32_t>(std::stoul(code, nullptr, 16));
        if (name.find(", First>") != std::string::npos) {
            rangeFirst = v;
            continue;
        }
        uint32_t from = name.find(", Last>") != std::string::npos ? rangeFirst : v;
        for (uint32_t s = from; s <= v; ++s)
            if (convertible(s))
                scalars.push_back(s);
    }
    ASSERT_GT(scalars.size(), 250000u);
    EXPECT_EQ(0, compareWithIconv(scalars, 1000));
}

TEST(TextConv, SetEnvAndOpenThroughThePlatform) {
    using namespace OrvoUtils;
    // An empty or null name is refused with -1, and a null value removes the variable, as the
    // getenv check after it shows.
    EXPECT_EQ(-1, uniSetEnv("", "x"));
    EXPECT_EQ(-1, uniSetEnv(nullptr, "x"));
    // The value's UTF-8 bytes reach the environment unchanged.
    ASSERT_EQ(0, uniSetEnv("ZELAN_TEXTCONV_PROBE", "v\xc3\xa4"));
    EXPECT_STREQ("v\xc3\xa4", getenv("ZELAN_TEXTCONV_PROBE"));
    ASSERT_EQ(0, uniSetEnv("ZELAN_TEXTCONV_PROBE", nullptr));
    EXPECT_EQ(nullptr, getenv("ZELAN_TEXTCONV_PROBE"));

    // TempRoot maps the C: drive to drive_c under its root, which is where uniFOpen must create
    // the file.
    testsupport::TempRoot t;
    std::FILE* f = uniFOpen("C:\\probe.txt", "wb");
    ASSERT_NE(nullptr, f);
    fclose(f);
    EXPECT_TRUE(platform::fileInfo((t.root() + "/drive_c/probe.txt").c_str()).exists);
    // Opening for reading in a folder that does not exist gives null.
    EXPECT_EQ(nullptr, uniFOpen("C:\\missing\\x.txt", "rb"));
}
