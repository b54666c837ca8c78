/*
 * Checks the frame-range parser and the frame file name helpers, mostly from tables of inputs and
 * expected results. parseFrameList fills a FrameSet whose frames keep insertion order without
 * duplicates, and whose maxFrame is the largest frame. Parse errors go into an ErrorRef with code
 * -1 and no function name, and frames read before an error stay in the set. Other tests cover the
 * cap on the set size, and how '#' markers, printf-style directives and <frameN> words become
 * padded numbers cut to the caller's buffer.
 */
#include "utils/frameranges.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using namespace OrvoUtils;

namespace {

// Joins the frames with single spaces; an empty set gives "".
std::string frames(const FrameSet& set) {
    std::string out;
    for (int i = 0; i < set.frames.count; ++i)
        out += (i ? " " : "") + std::to_string(set.frames[i]);
    return out;
}

}  // namespace

TEST(FrameRanges, ListTable) {
    struct Case {
        const char* text;
        const char* frames;
        int maxFrame;
        const char* error;
    };
    // Pieces are "start[-end[,step]]" joined by ';'. "1-5,2;9" gives 1 3 5 9, and a falling range
    // with a negative step is stored rising ("5-1,-2" gives 1 3 5). Steps that would pass INT_MAX
    // stop the range without an error: 2147483640 plus 5 is 2147483645, and the next step would
    // overflow. An end too big for an int gives "Error in frame range".
    const Case cases[] = {
        {"1-5,2;9", "1 3 5 9", 9, nullptr},
        {"5-1,-2", "1 3 5", 5, nullptr},
        {"3-3,0", "3", 3, nullptr},
        {"7", "7", 7, nullptr},
        {"-3--1", "-3 -2 -1", -1, nullptr},
        {"4;2;4;1-3", "4 2 1 3", 4, nullptr},  // no duplicates, insertion order
        {"1-3,", "1 2 3", 3, nullptr},          // a comma without digits: step 1
        {"1;", "1", 1, nullptr},                // a trailing ";" ends the list
        {"2147483000-2147483647,1000", "2147483000", 2147483000, nullptr},
        {"2147483640-2147483647,5", "2147483640 2147483645", 2147483645, nullptr},
        {"5-1", "", 0, "Wrong sign for frame increment in frame range \"5-1\""},
        {"1-4,0", "", 0, "Frame increment cannot be 0 if start and end frames are different in frame range \"1-4,0\""},
        {"1;;2", "1", 1, "No frame number specified"},
        {";1", "", 0, "No frame number specified"},
        {"", "", 0, "No frame number specified"},
        {"x", "", 0, "No frame number specified"},
        {"-", "", 0, "No frame number specified"},
        {"1-x", "", 0, "Error in frame range"},
        {"-5", "-5", -5, nullptr},
        {"1-99999999999", "", 0, "Error in frame range"},
        {"1-2000000000", "", 0, "Too many frames in frame range \"1-2000000000\""},
        {"1-3;9-1", "1 2 3", 3, "Wrong sign for frame increment in frame range \"9-1\""},
    };
    for (const Case& c : cases) {
        FrameSet set;
        ErrorRef error;
        parseFrameList(error, c.text, set);
        EXPECT_EQ(c.frames, frames(set)) << c.text;
        // maxFrame is checked only when some frame was read.
        if (c.frames[0]) {
            EXPECT_EQ(c.maxFrame, set.maxFrame) << c.text;
        }
        if (c.error) {
            EXPECT_STREQ(c.error, errorText(error).c_str()) << c.text;
            EXPECT_EQ(-1, errorCodeAt(error, 0));
            // Parse errors carry no function name, unlike the file operations' chains.
            EXPECT_EQ(nullptr, error.first()->function);
        } else {
            EXPECT_FALSE(error.isError()) << c.text << ": " << errorText(error).c_str();
        }
    }
}

TEST(FrameRanges, LimitsAndNullText) {
    FrameSet set;
    ErrorRef error;
    // A null text is no error and adds nothing.
    parseFrameList(error, nullptr, set);
    EXPECT_FALSE(error.isError());

    // A 600-digit piece fails, and nothing is added.
    std::string longPiece(600, '1');
    parseFrameList(error, longPiece.c_str(), set);
    EXPECT_TRUE(error.isError());
    EXPECT_EQ(0, set.frames.count);

    // The cap counts the frames already in the set.
    parseFrameRange(error, "1-999999", set);
    EXPECT_FALSE(error.isError());
    parseFrameRange(error, "1000000", set);
    EXPECT_FALSE(error.isError());
    parseFrameRange(error, "2000000", set);
    EXPECT_TRUE(error.isError());
    EXPECT_EQ(FrameSet::maximumCount, set.frames.count);
    // Duplicates below the largest frame are found in a large set too.
    parseFrameRange(error, "500000", set);
    EXPECT_TRUE(error.isError());  // a full set takes no single frame either
    FrameSet big;
    // The second 1-200000 and 100000-100005 add nothing, leaving 200000 frames.
    parseFrameList(error, "1-200000;1-200000;100000-100005", big);
    EXPECT_FALSE(error.isError());
    EXPECT_EQ(200000, big.frames.count);
}

TEST(FrameRanges, MarkersAndExtensions) {
    char buffer[64];
    // The last argument picks the dotted form. Each '#' in the file name becomes the frame padded
    // to the width, so four markers give 0012 four times.
    makeFrameFileName("C:\\cache#\\fluid_####.quv", 4, 12, buffer, sizeof buffer, false);
    EXPECT_STREQ("C:\\cache#\\fluid_0012001200120012.quv", buffer);  // "#" in a folder stays
    makeFrameFileName("out/f_#.exr", 3, 7, buffer, sizeof buffer, true);
    EXPECT_STREQ("out/f_007.exr", buffer);
    // With no marker, the number goes before the extension, with a dot only when the last argument
    // is true.
    makeFrameFileName("out/frame.exr", 4, 5, buffer, sizeof buffer, true);
    EXPECT_STREQ("out/frame.0005.exr", buffer);
    makeFrameFileName("out/frame.exr", 4, 5, buffer, sizeof buffer, false);
    EXPECT_STREQ("out/frame0005.exr", buffer);
    // Width 0 puts no digits where the file name's marker was; the markers in the folder part
    // stay.
    makeFrameFileName("a#b#\\c#", 0, 5, buffer, sizeof buffer, false);
    EXPECT_STREQ("a#b#\\c", buffer);
    makeFrameFileName(nullptr, 4, 5, buffer, sizeof buffer, false);
    EXPECT_STREQ("", buffer);
    makeFrameFileName("f#", 1000, 5, buffer, 8, false);  // cut, never past the buffer
    EXPECT_STREQ("f000000", buffer);
    // Formatted first, then cut: the leading digits of the full width.
    struct Cut {
        const char* pattern;
        int width, frame, size;
        const char* text;
    };
    // Example: "#" with width 10 and frame 123456789 formats as "0123456789", and a 5-byte buffer
    // keeps "0123". "x.exr" with width 10 becomes "x0000000077.exr" before it is cut to "x0000".
    const Cut cuts[] = {
        {"#", 10, 123456789, 5, "0123"},
        {"#", 9, 123456789, 5, "1234"},
        {"ab#", 12, -42, 7, "ab-000"},
        {"x.exr", 10, 77, 6, "x0000"},
        {"#", 2147483647, 5, 6, "00000"},
    };
    for (const Cut& c : cuts) {
        makeFrameFileName(c.pattern, c.width, c.frame, buffer, c.size, false);
        EXPECT_STREQ(c.text, buffer) << c.pattern << " width " << c.width;
    }

    // The return value is the number of markers replaced. A dot is put before the number when none
    // is there, and not doubled when it is.
    EXPECT_EQ(1, replaceMarkerDotted(buffer, sizeof buffer, "name#.ext", "#", "42", true));
    EXPECT_STREQ("name.42.ext", buffer);
    EXPECT_EQ(1, replaceMarkerDotted(buffer, sizeof buffer, "name.#.ext", "#", "42", true));
    EXPECT_STREQ("name.42.ext", buffer);
    // A marker in the folder part is not replaced, so the count is 0 and the text is copied as it
    // is.
    EXPECT_EQ(0, replaceMarker(buffer, sizeof buffer, "a#\\b", "#", "1"));
    EXPECT_STREQ("a#\\b", buffer);
    EXPECT_EQ(0, replaceMarker(buffer, sizeof buffer, "ab#", "", "1"));
    EXPECT_STREQ("ab#", buffer);
    char small[4];
    // The text has no marker, yet the result is 1 because it was cut to three characters.
    EXPECT_EQ(1, replaceMarker(small, sizeof small, "abcdef", "#", "1"));  // full
    EXPECT_STREQ("abc", small);

    // A dot in a folder name or at the very start of the name is no extension, so the insert goes
    // at the end.
    insertBeforeExtension("dir.v2/file", "_1", buffer, sizeof buffer, true);
    EXPECT_STREQ("dir.v2/file_1", buffer);
    insertBeforeExtension(".hidden", "_1", buffer, sizeof buffer, true);
    EXPECT_STREQ(".hidden_1", buffer);
    // The extension is the last ".exr". The dot before it is already there, so none is added.
    insertBeforeExtension("img..exr", "1", buffer, sizeof buffer, true);
    EXPECT_STREQ("img.1.exr", buffer);
}

TEST(FrameRanges, PatternDirectives) {
    struct Case {
        const char* pattern;
        int frame;
        const char* expanded;
    };
    // The printf forms take a zero flag and a width, and %u prints the 32-bit value unsigned, so
    // -1 gives 4294967295. <frameN> pads to N digits and keeps only the last N. "%%", unknown
    // letters and broken words stay literal.
    const Case cases[] = {
        {"f.%04d.quv", 7, "f.0007.quv"},
        {"f.%4d", 7, "f.   7"},
        {"f.%d", -7, "f.-7"},
        {"f.%05i", -42, "f.-0042"},
        {"f.%5i", -42, "f.  -42"},
        {"f.%u", -1, "f.4294967295"},
        {"f.<frame04>", 12, "f.0012"},
        {"f.<frame>", 12, "f.12"},
        {"f.<frame3>", 12345, "f.345"},  // digits that do not fit go
        {"100%% %d", 3, "100%% 3"},
        {"%x <fram <frame0 %", 3, "%x <fram <frame0 %"},
        {"%099999999999d", 5, "000000000000005"},  // widths stop at 15
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.expanded, expandFramePattern(c.pattern, c.frame).c_str()) << c.pattern;
    EXPECT_STREQ("", expandFramePattern(nullptr, 1).c_str());

    // Only %d, %i and %u, with an optional zero and width, become <frame> words. "%%", a '-' flag
    // and %s are left alone.
    EXPECT_STREQ("a<frame03>b", toFramePattern("a%03ub").c_str());
    EXPECT_STREQ("<frame04>.<frame>", toFramePattern("%04d.%i").c_str());
    EXPECT_STREQ("%%d %-4d %s", toFramePattern("%%d %-4d %s").c_str());

    char buffer[32];
    // The result is 2 when zeros were added and 1 when spaces were. It is -1 when the number is
    // wider than the width: INT_MIN with width 0 is written whole, and 123456 with width 4 keeps
    // its last four digits.
    EXPECT_EQ(2, formatFrameNumber(42, buffer, 5, true));
    EXPECT_STREQ("00042", buffer);
    EXPECT_EQ(2, formatFrameNumber(-42, buffer, 5, true));
    EXPECT_STREQ("-0042", buffer);
    EXPECT_EQ(1, formatFrameNumber(-42, buffer, 5, false));
    EXPECT_STREQ("  -42", buffer);
    EXPECT_EQ(-1, formatFrameNumber(INT_MIN, buffer, 0, true));
    EXPECT_STREQ("-2147483648", buffer);
    EXPECT_EQ(-1, formatFrameNumber(123456u, buffer, 4, true));
    EXPECT_STREQ("3456", buffer);

    EXPECT_TRUE(matchesFrameWord("frame04>", "frame"));
    EXPECT_TRUE(matchesFrameWord("framesX", "frames"));  // five characters at most
    // The comparison is case-sensitive, and a text shorter than the word fails.
    EXPECT_FALSE(matchesFrameWord("Frame", "frame"));
    EXPECT_FALSE(matchesFrameWord("fra", "frame"));
}
