/*
 * Tests the free string helpers: splitting by one separator, by a set, with lengths or into
 * key-value pairs; masked joins; whole-text and in-buffer replacement; environment variable
 * expansion; extraction between delimiters; escaping, trimming and squeezing; and character-set,
 * token-list, wildcard and case-insensitive matching. Most tests run tables of cases on fresh
 * input, with the inputs streamed into the failure message. render writes null entries as "(null)"
 * so null and empty entries can be told apart in one string comparison.
 */
#include "utils/stringutils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system.h"

using namespace OrvoUtils;

namespace {

// "a|(null)|" style rendering of a list, to compare whole results at once.
std::string render(const PArray<CharString>& list) {
    std::string out;
    for (int i = 0; i < list.count; ++i) {
        if (i)
            out += '|';
        out += list[i].isNull() ? "(null)" : list[i].c_str();
    }
    return out;
}

}  // namespace

TEST(SplitString, FlagsTable) {
    struct Case {
        const char* text;
        int flags;
        int added;
        const char* pieces;
    };
    // Empty pieces are skipped by default; SplitKeepEmpty keeps them as null entries, and adding
    // SplitEmptyAsText makes them empty texts. The return counts the entries added.
    const Case cases[] = {
        {"a;;b", 0, 2, "a|b"},
        {"a;;b", SplitKeepEmpty, 3, "a|(null)|b"},
        {"a;;b", SplitKeepEmpty | SplitEmptyAsText, 3, "a||b"},
        {";a;", 0, 1, "a"},
        {";a;", SplitKeepEmpty, 3, "(null)|a|(null)"},
        {"abc", 0, 1, "abc"},
        {";", 0, 0, ""},
        // The "as text" bit alone changes nothing.
        {"a;;b", SplitEmptyAsText, 2, "a|b"},
    };
    for (const Case& c : cases) {
        PArray<CharString> list;
        EXPECT_EQ(c.added, splitString(c.text, ';', list, c.flags)) << c.text << " " << c.flags;
        EXPECT_EQ(c.pieces, render(list)) << c.text << " " << c.flags;
    }
}

TEST(SplitString, AppendAndClear) {
    PArray<CharString> list;
    splitString("x;y", ';', list, 0);
    // Without SplitAppend each call clears the list first; with it new pieces follow the old ones,
    // and the return counts only the new ones.
    EXPECT_EQ(1, splitString("z", ';', list, SplitAppend));
    EXPECT_EQ("x|y|z", render(list));
    splitString("q", ';', list, 0);
    EXPECT_EQ("q", render(list));
    // A null or empty text leaves the list alone.
    EXPECT_EQ(0, splitString("", ';', list, 0));
    EXPECT_EQ(0, splitString(nullptr, ';', list, 0));
    EXPECT_EQ("q", render(list));
    // Flags 6 also turn earlier null entries into empty texts.
    PArray<CharString> mixed;
    splitString("a;;b", ';', mixed, SplitKeepEmpty);
    splitString("c", ';', mixed, SplitAppend | SplitKeepEmpty | SplitEmptyAsText);
    ASSERT_EQ(4, mixed.count);
    EXPECT_FALSE(mixed[1].isNull());
    EXPECT_STREQ("", mixed[1].c_str());
}

TEST(SplitString, NulSeparatedList) {
    const char bytes[] = {'a', '\0', 'b', 'c', '\0', '\0', 'z', '\0'};
    PArray<CharString> list;
    // With NUL as separator the input is read as a NUL-separated list ending at the first empty
    // entry, so the "z" after the double NUL is not read.
    EXPECT_EQ(2, splitString(bytes, '\0', list, 0));
    EXPECT_EQ("a|bc", render(list));
}

TEST(SplitString, SetsAndLengths) {
    PArray<CharString> list;
    // splitBySeparators splits at any character of the set; an empty or null set adds nothing.
    EXPECT_EQ(3, splitBySeparators("a,b;c", ",;", list, 0));
    EXPECT_EQ("a|b|c", render(list));
    EXPECT_EQ(0, splitBySeparators("a,b", "", list, 0));
    EXPECT_EQ(0, splitBySeparators("a,b", nullptr, list, 0));

    PArray<PNameValue> lengths;
    // Each entry holds the piece and its length; a kept empty piece has a null name and length 0.
    EXPECT_EQ(3, splitStringWithLengths("ab;;cde", ';', lengths, SplitKeepEmpty));
    ASSERT_EQ(3, lengths.count);
    EXPECT_STREQ("ab", lengths[0].name.c_str());
    EXPECT_EQ(2, lengths[0].value);
    EXPECT_TRUE(lengths[1].name.isNull());
    EXPECT_EQ(0, lengths[1].value);
    EXPECT_EQ(3, lengths[2].value);
    // With SplitAppend the three new entries follow the earlier three, so "zz" lands at index 5
    // with length 2.
    EXPECT_EQ(3, splitBySeparatorsWithLengths("x y\tzz", " \t", lengths, SplitAppend));
    EXPECT_EQ(6, lengths.count);
    EXPECT_EQ(2, lengths[5].value);
}

TEST(SplitString, KeyValuePairs) {
    PArray<StringPair> pairs;
    EXPECT_EQ(2, splitKeyValuePairs("a=1;b=2", pairs, ";", '=', 0));
    ASSERT_EQ(2, pairs.count);
    EXPECT_STREQ("a", pairs[0].first.c_str());
    EXPECT_STREQ("1", pairs[0].second.c_str());
    EXPECT_STREQ("b", pairs[1].first.c_str());
    EXPECT_STREQ("2", pairs[1].second.c_str());

    // A piece without '=' becomes a key with a null value; the call without SplitAppend cleared
    // the two earlier pairs.
    EXPECT_EQ(1, splitKeyValuePairs("c:3", pairs, ";", '=', 0));
    ASSERT_EQ(1, pairs.count);
    EXPECT_STREQ("c:3", pairs[0].first.c_str());
    EXPECT_TRUE(pairs[0].second.isNull());

    // Empty pieces are skipped, so only "d=4" is added after the remaining pair.
    EXPECT_EQ(1, splitKeyValuePairs(";;d=4;", pairs, ";", '=', SplitAppend));
    EXPECT_EQ(2, pairs.count);

    // splitAtChar gives two null halves for an empty text or a NUL split character, and an empty,
    // non-null value when the split character ends the text.
    StringPair none = splitAtChar("", '=');
    EXPECT_TRUE(none.first.isNull());
    EXPECT_TRUE(none.second.isNull());
    StringPair nul = splitAtChar("a=b", '\0');
    EXPECT_TRUE(nul.first.isNull());
    StringPair trailing = splitAtChar("k=", '=');
    EXPECT_STREQ("k", trailing.first.c_str());
    EXPECT_STREQ("", trailing.second.c_str());
}

TEST(StringUtils, JoinSelected) {
    const char* items[] = {"a", "b", "c", "d"};
    // Bit i selects item i: 0xD has bits 0, 2 and 3 set, picking "a", "c" and "d".
    EXPECT_STREQ("a, c, d", joinSelected(0xD, items, 4, ", ").c_str());
    EXPECT_STREQ("b", joinSelected(0x2, items, 4, "-").c_str());
    // Bits above the count are ignored; empty results are non-null.
    EXPECT_STREQ("", joinSelected(0x10, items, 4, ",").c_str());
    EXPECT_STREQ("", joinSelected(0, items, 4, ",").c_str());
    EXPECT_STREQ("", joinSelected(1, items, 0, ",").c_str());
    // A count of 65 exceeds the 64 mask bits and yields "", as does a null separator.
    EXPECT_STREQ("", joinSelected(1, items, 65, ",").c_str());
    EXPECT_STREQ("", joinSelected(1, items, 4, nullptr).c_str());
    EXPECT_FALSE(joinSelected(0, items, 4, ",").isNull());

    std::vector<std::string> many(64);
    std::vector<const char*> pointers;
    for (int i = 0; i < 64; ++i) {
        many[i] = std::to_string(i);
        pointers.push_back(many[i].c_str());
    }
    // The top bit selects item 63, covering the full 64-bit mask.
    EXPECT_STREQ("0;63", joinSelected(0x8000000000000001ULL, pointers.data(), 64, ";").c_str());
}

TEST(StringUtils, ReplaceAll) {
    struct Case {
        const char* text;
        std::vector<std::pair<const char*, const char*>> pairs;
        const char* expected;
    };
    // Matches of different search texts may overlap and each is replaced: in "abc" both "ab" and
    // "bc" match, giving "12".
    const Case cases[] = {
        {"abcabc", {{"b", "XY"}, {"c", "Z"}}, "aXYZaXYZ"},
        {"abc", {{"ab", "1"}, {"bc", "2"}}, "12"},
        {"aaaa", {{"aa", "b"}}, "bb"},           // matches of one text do not overlap
        {"xyz", {{"q", "r"}}, "xyz"},             // nothing matches: a copy
        {"abc", {{"b", ""}}, "ac"},
        {"a", {{"a", "a${x}a"}}, "a${x}a"},       // replacements are never searched
        {"abc", {{"", "E"}, {"c", "C"}}, "abC"},  // an empty search text is passed over
        {"ab", {{"a", "1"}, {"a", "2"}}, "12b"},  // same start: both, in pair order
    };
    for (const Case& c : cases) {
        PArray<StringPair> pairs;
        for (const auto& p : c.pairs)
            pairs.Add(StringPair(p.first, p.second));
        EXPECT_STREQ(c.expected, replaceAll(c.text, pairs).c_str()) << c.text;
    }
    PArray<StringPair> none;
    // A null text gives a null result.
    EXPECT_TRUE(replaceAll(nullptr, none).isNull());
}

TEST(StringUtils, ReplaceInBuffer) {
    struct Case {
        const char* text;
        int size;
        const char* search;
        const char* replacement;
        int count;
        const char* expected;
    };
    // size covers the whole buffer with its terminator, and a result that does not fit is cut to
    // size-1 characters: "x123yz" needs 7 bytes, so size 6 gives "x123y" and size 4 "x12". The
    // count still includes the cut replacement.
    const Case cases[] = {
        {"a-b-c", 32, "-", "+", 2, "a+b+c"},
        {"a-b-c", 32, "-", "--", 2, "a--b--c"},
        {"a--b", 32, "--", "", 1, "ab"},
        {"aabb", 32, "ab", "", 1, "ab"},      // the search resumes after the replacement
        {"x-yz", 7, "-", "123", 1, "x123yz"},  // just fits
        {"x-yz", 6, "-", "123", 1, "x123y"},   // the tail is cut
        {"x-yz", 4, "-", "12345", 1, "x12"},   // even the replacement is cut
        {"a-b", 32, "-", "-x-", 1, "a-x-b"},  // a replacement is not searched again
    };
    for (const Case& c : cases) {
        // The zeroed buffer terminates the copied text.
        char buffer[32] = {};
        std::string(c.text).copy(buffer, sizeof buffer - 1);
        EXPECT_EQ(c.count, replaceInBuffer(buffer, c.size, c.search, c.replacement)) << c.text;
        EXPECT_STREQ(c.expected, buffer) << c.text << " -> " << c.replacement;
    }
}

TEST(StringUtils, ReplaceAllOccurrences) {
    CharString s("one two one");
    EXPECT_STREQ("1 two 1", replaceAllOccurrences(s, "one", "1").c_str());
    // replaceAllOccurrences edits s in place and returns it; the copy taken beforehand keeps the
    // older text.
    CharString shared = s;
    replaceAllOccurrences(s, "two", "2");
    EXPECT_STREQ("1 2 1", s.c_str());
    EXPECT_STREQ("1 two 1", shared.c_str());
    // An empty search text changes nothing.
    EXPECT_STREQ("1 2 1", replaceAllOccurrences(s, "", "x").c_str());
}

TEST(StringUtils, ExpandEnvVariables) {
    // Known values are set first; the SELF and DOUBLE values refer to themselves to test that
    // expansion ends.
    platform::setEnv("ZELAN_TEST_UNSET", nullptr);
    platform::setEnv("ZELAN_TEST_A", "alpha");
    platform::setEnv("ZELAN_TEST_INNER", "A");
    platform::setEnv("ZELAN_TEST_SELF", "<${ZELAN_TEST_SELF}>");
    platform::setEnv("ZELAN_TEST_DOUBLE", "${ZELAN_TEST_DOUBLE}${ZELAN_TEST_DOUBLE}");
    struct Case {
        const char* text;
        const char* expected;
    };
    // The inner reference expands first, turning "${ZELAN_TEST_${ZELAN_TEST_INNER}}" into
    // "${ZELAN_TEST_A}" and then "alpha"; the text stays as it is when a "}" comes first or a
    // reference is not closed.
    const Case cases[] = {
        {"${ZELAN_TEST_UNSET}/x", "/x"},
        {"${ZELAN_TEST_A}-${ZELAN_TEST_A}", "alpha-alpha"},
        {"${ZELAN_TEST_${ZELAN_TEST_INNER}}", "alpha"},  // innermost first
        {"} ${ZELAN_TEST_A}", "} ${ZELAN_TEST_A}"},      // a "}" before every "${"
        {"${ZELAN_TEST_A", "${ZELAN_TEST_A"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        CharString s(c.text);
        EXPECT_STREQ(c.expected, expandEnvVariables(s).c_str()) << c.text;
    }
    // Values that refer to themselves end.
    CharString self("${ZELAN_TEST_SELF}");
    expandEnvVariables(self);
    std::string selfText = self.c_str();
    // The result must start with "<<", so the self-referring value was expanded more than once
    // before expansion stopped.
    EXPECT_EQ(0u, selfText.rfind("<<", 0));
    CharString doubling("${ZELAN_TEST_DOUBLE}");
    expandEnvVariables(doubling);
    // Expansion of the doubling value must stay under 1 MiB.
    EXPECT_LT(doubling.length(), 1024 * 1024);
    // The variables are removed after the checks.
    platform::setEnv("ZELAN_TEST_A", nullptr);
    platform::setEnv("ZELAN_TEST_INNER", nullptr);
    platform::setEnv("ZELAN_TEST_SELF", nullptr);
    platform::setEnv("ZELAN_TEST_DOUBLE", nullptr);
}

TEST(StringUtils, Extract) {
    // Nested delimiters pair up: from the first '(' to its matching ')', giving "a(b)c".
    EXPECT_STREQ("a(b)c", extractBetween("f(a(b)c)d", '(', ')').c_str());
    // A closing delimiter before the opening one gives an empty, non-null text.
    EXPECT_STREQ("", extractBetween("x)y(z", '(', ')').c_str());
    EXPECT_FALSE(extractBetween("x)y(z", '(', ')').isNull());
    // A NUL opening delimiter stands for the start of the text and a NUL closing one for its end.
    EXPECT_STREQ("abc)", extractBetween("abc)", '\0', '\0').c_str());
    EXPECT_STREQ("b]", extractBetween("a[b]", '[', '\0').c_str());
    EXPECT_STREQ("", extractBetween(nullptr, '(', ')').c_str());

    char buffer[4] = "old";
    // On failure the buffer keeps its old contents; on success the result is cut to fit the 4-byte
    // buffer with its terminator, so "long text" becomes "lon".
    EXPECT_FALSE(extractBetweenToBuffer("x)y(z", '(', ')', buffer, sizeof buffer));
    EXPECT_STREQ("old", buffer);
    EXPECT_TRUE(extractBetweenToBuffer("<long text>", '<', '>', buffer, sizeof buffer));
    EXPECT_STREQ("lon", buffer);

    // textBetween takes the text after the first start marker up to the next end marker; a null
    // start means the beginning and a null end the end of the text, while a missing marker gives
    // null.
    EXPECT_STREQ("value", textBetween("key=value;", "=", ";").c_str());
    EXPECT_STREQ("value;", textBetween("key=value;", "=", nullptr).c_str());
    EXPECT_STREQ("key", textBetween("key=value;", nullptr, "=").c_str());
    EXPECT_TRUE(textBetween("key=value", "=", ";").isNull());
    EXPECT_TRUE(textBetween("key", "=", nullptr).isNull());
    EXPECT_TRUE(textBetween(nullptr, nullptr, nullptr).isNull());
    // Between the first '=' and the next one nothing lies, so the result is empty but not null.
    EXPECT_STREQ("", textBetween("a==b", "=", "=").c_str());
}

TEST(StringUtils, EscapeAndUnescape) {
    // escapeChar puts the escape before each occurrence; a NUL character to escape gives a plain
    // copy and a null text an empty one.
    EXPECT_STREQ("a\\;b\\;", escapeChar("a;b;", ';', '\\').c_str());
    EXPECT_STREQ("a;b", escapeChar("a;b", '\0', '\\').c_str());
    EXPECT_STREQ("", escapeChar(nullptr, ';', '\\').c_str());

    char text[] = "a\\;b\\\\c\\x";
    // Only escapes followed by a character of the set are removed and counted: "\;" and "\\"
    // become ";" and "\", while "\x" stays.
    EXPECT_EQ(2, unescapeChars(text, '\\', ";\\"));
    EXPECT_STREQ("a;b\\c\\x", text);
    char trailing[] = "end\\";
    // A trailing escape with nothing after it is left in place.
    EXPECT_EQ(0, unescapeChars(trailing, '\\', "\\"));
    EXPECT_STREQ("end\\", trailing);
    EXPECT_EQ(-1, unescapeChars(nullptr, '\\', ";"));
    EXPECT_EQ(-1, unescapeChars(text, '\\', nullptr));
}

TEST(StringUtils, InPlaceEditing) {
    char a[] = "a;b;c;d";
    // The third argument caps removals, so only the first two ';' go; -1 removes every one.
    EXPECT_EQ(2, removeChar(a, ';', 2));
    EXPECT_STREQ("abc;d", a);
    char b[] = "a;b;c";
    EXPECT_EQ(2, removeChar(b, ';', -1));
    EXPECT_STREQ("abc", b);
    EXPECT_EQ(-1, removeChar(nullptr, ';', 1));

    char c[] = "a b\tc";
    // Each character of the set is replaced and counted; an empty set or a NUL replacement returns
    // -1, and a null text gives 0.
    EXPECT_EQ(2, replaceChars(c, " \t", '_'));
    EXPECT_STREQ("a_b_c", c);
    EXPECT_EQ(-1, replaceChars(c, "", '_'));
    EXPECT_EQ(-1, replaceChars(c, "a", '\0'));
    EXPECT_EQ(0, replaceChars(nullptr, "a", '_'));

    char d[] = " \t text \r\n";
    // The return counts removed characters: three leading and three trailing give 6.
    EXPECT_EQ(6, trimWhitespace(d));
    EXPECT_STREQ("text", d);
    char blanks[] = "    ";
    EXPECT_EQ(4, trimWhitespace(blanks));
    EXPECT_STREQ("", blanks);
    EXPECT_EQ(0, trimWhitespace(nullptr));
}

TEST(StringUtils, SqueezeChars) {
    struct Case {
        const char* text;
        char c;
        const char* set;
        int direction;
        int removed;
        const char* expected;
    };
    // With a null set, runs of c shrink to one ("a;;;b" loses 2). With a set, set characters
    // beside c are removed: direction 1 takes those before c, 0 those after it. A NUL c with a
    // null set collapses every run of equal characters, "aaabccd" to "abcd".
    const Case cases[] = {
        {"a;;;b", ';', nullptr, 0, 2, "a;b"},
        {"C:\\dir  \\x", '\\', " \t\r\n\v\f", 1, 2, "C:\\dir\\x"},
        {"C:\\dir  \\x", '\\', " \t\r\n\v\f", 0, 0, "C:\\dir  \\x"},
        {"a\\  b", '\\', " ", 0, 2, "a\\b"},
        {"aaabccd", '\0', nullptr, 0, 3, "abcd"},
        {"xx  y", '\0', " ", 0, 3, "xy"},
        {"x  y", '\0', " ", 0, 1, "x y"},
        {"a  ;", ';', " ", 1, 2, "a;"},
    };
    for (const Case& c : cases) {
        char buffer[32];
        std::string(c.text).copy(buffer, sizeof buffer - 1);
        buffer[std::string(c.text).size()] = '\0';
        EXPECT_EQ(c.removed, squeezeChars(buffer, c.c, c.set, c.direction)) << c.text;
        EXPECT_STREQ(c.expected, buffer) << c.text;
    }
    char empty[] = "";
    // An empty text returns -1.
    EXPECT_EQ(-1, squeezeChars(empty, ';', nullptr, 0));
}

TEST(StringUtils, MatchCharSet) {
    struct Case {
        const char* a;
        const char* b;
        bool modes[5];
    };
    // Each row gives the result for modes 0 to 4; for instance mode 2 holds exactly where the
    // texts share no character, and mode 3 where every character of a appears in b.
    const Case cases[] = {
        {"abc", "ca", {true, true, false, false, false}},
        {"ca", "abc", {true, false, false, true, false}},
        {"abc", "xyz", {false, false, true, false, false}},
        {"", "abc", {false, false, true, true, false}},
        {nullptr, nullptr, {false, false, true, true, false}},
    };
    for (const Case& c : cases)
        for (int mode = 0; mode < 5; ++mode) {
            EXPECT_EQ(c.modes[mode], matchCharSet(c.a, c.b, mode)) << (c.a ? c.a : "null") << " " << mode;
            // The same set is rebuilt as a 256-bit mask, bit c%32 of word c/32 for each byte c,
            // and must give the same answers.
            uint32_t mask[8] = {};
            for (const char* p = c.b; p && *p; ++p)
                mask[static_cast<unsigned char>(*p) / 32] |= 1u << (static_cast<unsigned char>(*p) % 32);
            EXPECT_EQ(c.modes[mode], matchCharSet(c.a, mask, mode)) << "mask form, mode " << mode;
        }
}

TEST(StringUtils, MatchTokenLists) {
    struct Case {
        const char* a;
        const char* b;
        char separator;
        uint64_t bits;
    };
    // Bit i is set when token i of b matches a token of a, ignoring case: "Fields" and "tasks"
    // match tokens 1 and 2, giving 6. A NUL separator gives 0, and "fieldsx" does not match
    // "fields".
    const Case cases[] = {
        {"Fields;tasks", "Controls;Fields;Tasks;Buttons", ';', 6},
        {"x", "x;;x", ';', 3},  // empty tokens take no part, also in the numbering
        {"a", "", ';', 0},
        {"a", "a", '\0', 0},
        {"fieldsx", "fields", ';', 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.bits, matchTokenLists(c.a, c.b, c.separator)) << c.a << " / " << c.b;

    std::string many;
    for (int i = 0; i < 66; ++i)
        many += (i == 65 ? "hit;" : "t;");
    EXPECT_EQ(uint64_t{2}, matchTokenLists("hit", many.c_str(), ';'));  // token 65 is bit 1
}

TEST(StringUtils, MatchesWildcardAndCase) {
    // The third argument makes the match case-sensitive; a null pattern or text never matches.
    EXPECT_TRUE(matchesWildcard("*.TXT", "a.txt", false));
    EXPECT_FALSE(matchesWildcard("*.TXT", "a.txt", true));
    EXPECT_FALSE(matchesWildcard(nullptr, "a", false));
    EXPECT_FALSE(matchesWildcard("*", nullptr, false));
    EXPECT_TRUE(equalsIgnoreCase("HeLLo", "hello"));
    EXPECT_FALSE(equalsIgnoreCase("hello", "hell"));
    EXPECT_FALSE(equalsIgnoreCase("\xC4", "\xE4"));  // only ASCII letters fold
    // Two nulls compare equal, but null and empty do not.
    EXPECT_TRUE(equalsIgnoreCase(nullptr, nullptr));
    EXPECT_FALSE(equalsIgnoreCase(nullptr, ""));
}
