#include "utils/wildcard.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace OrvoUtils;

TEST(Wildcard, EdgeCases) {
    struct Case {
        const char* pattern;
        const char* text;
        int flags;
        int result;
    };
    const Case cases[] = {
        {"*.txt", "a.txt", 0, 0},
        {"*.txt", "dir\\a.txt", 0, 0},
        {"*.txt", "dir\\a.txt", WildcardPathName, 1},
        {"*", ".hidden", WildcardPeriod, 1},
        {".*", ".hidden", WildcardPeriod, 0},
        {"?hidden", ".hidden", WildcardPeriod, 1},
        {"[!a-c]x", "dx", 0, 0},
        {"[!a-c]x", "bx", 0, 1},
        {"[A-C]", "b", WildcardCaseFold, 0},
        {"[A-C]", "b", 0, 1},
        {"[abc", "a", 0, 1},               // a set without "]" fails
        {"[]", "]", 0, 1},                  // "]" right after "[" closes the set
        {"[a-]", "-", 0, 0},                // "-" before "]" is literal
        {"\\*", "*", 0, 0},
        {"\\*", "x", 0, 1},
        {"a\\", "a\\", 0, 0},               // a trailing backslash stands for itself
        {"\\", "\\", WildcardNoEscape, 0},
        {"a*", "a\\b", WildcardPathName, 1},
        {"a*", "a\\b", WildcardPathName | WildcardLeadingDir, 0},
        {"a", "a\\b", WildcardPathName | WildcardLeadingDir, 0},
        {"*\\\\b", "x\\b", WildcardPathName, 0},  // a star before a separator jumps to it
        {"*\\\\b", "xb", WildcardPathName, 1},
        {"*\\b", "xb", WildcardPathName, 0},      // an escaped letter is no separator
        {"A?C", "abc", WildcardCaseFold, 0},
        {"a\\\\b\\\\c", "a\\b", WildcardPathName | WildcardPrefixDirs, 0},
        {"a\\\\b\\\\c", "a\\x", WildcardPathName | WildcardPrefixDirs, 1},
        {"\\\\a", "\\", WildcardPrefixDirs, 0},
        {"**a", "bba", 0, 0},
        {"[.]x", ".x", WildcardPeriod, 1},  // a leading dot needs a literal dot
        {"[.]x", ".x", 0, 0},
        {"*b\\\\*", "ab\\.c", WildcardPathName | WildcardPeriod, 1},  // also after a later separator
        {"*b\\\\*", "ab\\.c", WildcardPathName, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, wildcardMatch(c.pattern, c.text, c.flags))
            << "pattern " << c.pattern << " text " << c.text << " flags " << c.flags;
    EXPECT_EQ(1, wildcardMatch(nullptr, "a", 0));
}

namespace {

// One random pattern and text, rendered for our matcher and for fnmatch.
// Under WildcardPathName our separator "\" is fnmatch's "/"; the generator
// writes a literal separator in each matcher's own notation.
struct Sample {
    std::string ours, theirs, text, theirText;
};

class Generator {
public:
    explicit Generator(unsigned seed) : random(seed) {}

    Sample make(int flags) {
        Sample s;
        bool pathName = flags & WildcardPathName;
        bool escapes = !(flags & WildcardNoEscape);
        int n = pick(0, 7);
        for (int i = 0; i < n; ++i) {
            int kind = pick(0, 9);
            if (kind <= 3) {
                char c = letter();
                s.ours += c;
                s.theirs += c;
            } else if (kind == 4) {
                s.ours += '?';
                s.theirs += '?';
            } else if (kind == 5) {
                s.ours += '*';
                s.theirs += '*';
            } else if (kind == 6) {
                std::string set = bracket(escapes);
                s.ours += set;
                s.theirs += set;
            } else if (kind == 7 && pathName) {
                s.ours += escapes ? "\\\\" : "\\";
                s.theirs += '/';
            } else if (kind == 8 && escapes) {
                char c = "*?[]a."[pick(0, 5)];
                s.ours += '\\';
                s.ours += c;
                s.theirs += '\\';
                s.theirs += c;
            } else {
                s.ours += '.';
                s.theirs += '.';
            }
        }
        int m = pick(0, 8);
        for (int i = 0; i < m; ++i) {
            int kind = pick(0, 9);
            char c = kind < 7 ? letter() : kind == 7 ? '.' : kind == 8 && pathName ? '\\' : '*';
            s.text += c;
            s.theirText += c == '\\' ? '/' : c;
        }
        return s;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    char letter() { return "abcABC"[pick(0, 5)]; }

    std::string bracket(bool escapes) {
        std::string set = "[";
        if (pick(0, 3) == 0)
            set += pick(0, 1) ? '!' : '^';
        int items = pick(1, 3);
        for (int i = 0; i < items; ++i) {
            int kind = pick(0, 4);
            if (kind == 0)
                set += pick(0, 1) ? "a-b" : "A-C";
            else if (kind == 1 && escapes)
                set += "\\]";
            else
                set += "abcAC."[pick(0, 5)];
        }
        if (pick(0, 5) == 0)
            set += '-';
        set += ']';
        return set;
    }

    std::mt19937 random;
};

int fnmatchFlags(int flags) {
    int f = 0;
    if (flags & WildcardNoEscape)
        f |= FNM_NOESCAPE;
    if (flags & WildcardPathName)
        f |= FNM_PATHNAME;
    if (flags & WildcardPeriod)
        f |= FNM_PERIOD;
    if (flags & WildcardLeadingDir)
        f |= FNM_LEADING_DIR;
    if (flags & WildcardCaseFold)
        f |= FNM_CASEFOLD;
    return f;
}

// fnmatch treats the character after a "?" that follows a "*" as if it began
// the text (a dot there counts as leading); such patterns are not compared
// under the leading-dot flag.
bool starBeforeQuestionMark(const std::string& pattern) {
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '*')
            continue;
        for (size_t k = i + 1; k < pattern.size() && (pattern[k] == '*' || pattern[k] == '?'); ++k)
            if (pattern[k] == '?')
                return true;
    }
    return false;
}

}  // namespace

// The matcher agrees with the C library's fnmatch wherever the two define the
// same thing.
TEST(Wildcard, AgreesWithFnmatch) {
    Generator generator(20240611u);
    int compared = 0;
    int mismatches = 0;
    int skipped = 0;
    for (int flags = 0; flags < 0x20; ++flags) {
        // Leading-directory matching is defined for path names only.
        if ((flags & WildcardLeadingDir) && !(flags & WildcardPathName))
            continue;
        for (int i = 0; i < 8000; ++i) {
            Sample s = generator.make(flags);
            if ((flags & WildcardPeriod) && starBeforeQuestionMark(s.ours)) {
                ++skipped;
                continue;
            }
            int ours = wildcardMatch(s.ours.c_str(), s.text.c_str(), flags);
            int theirs = fnmatch(s.theirs.c_str(), s.theirText.c_str(), fnmatchFlags(flags)) == 0 ? 0 : 1;
            ++compared;
            if (ours != theirs && ++mismatches <= 20)
                ADD_FAILURE() << "flags " << flags << " pattern \"" << s.ours << "\" (fnmatch \"" << s.theirs
                              << "\") text \"" << s.text << "\": ours " << ours << ", fnmatch " << theirs;
        }
    }
    EXPECT_EQ(0, mismatches) << "of " << compared;
    EXPECT_LT(skipped, compared / 10);
}

// Patterns whose stars a plain backtracking matcher retries exponentially
// often: the results still agree with fnmatch, and the matcher's tries stay
// within (pattern + 1) x (text + 1)^2.
TEST(Wildcard, ManyStarsTakePolynomialTime) {
    struct Case {
        std::string ours, theirs, text;
        int flags;
    };
    auto repeat = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += piece;
        return out;
    };
    // A plain backtracking matcher needs about C(40, 8) tries for the first.
    const std::string as(40, 'a');
    const std::string path = repeat("a", 20) + "\\" + repeat("a", 19);
    const Case cases[] = {
        {repeat("*a", 8) + "b", repeat("*a", 8) + "b", as, 0},
        {repeat("*a", 8) + "a", repeat("*a", 8) + "a", as, 0},  // matches, after the same search
        {repeat("*?", 8) + "b", repeat("*?", 8) + "b", as, WildcardPeriod},
        {repeat("*[a]", 7) + "[b]", repeat("*[a]", 7) + "[b]", as, 0},
        {repeat("*A", 8) + "B", repeat("*A", 8) + "B", as, WildcardCaseFold},
        {repeat("*a", 5) + "\\\\" + repeat("*a", 5) + "b", repeat("*a", 5) + "/" + repeat("*a", 5) + "b", path,
         WildcardPathName},
        {repeat("**a", 6) + "b", repeat("**a", 6) + "b", as + as, 0},
    };
    for (const Case& c : cases) {
        std::string theirText = c.text;
        for (char& ch : theirText)
            if (ch == '\\')
                ch = '/';
        int64_t tries = -1;
        int ours = wildcardMatchCounted(c.ours.c_str(), c.text.c_str(), c.flags, &tries);
        int theirs = fnmatch(c.theirs.c_str(), theirText.c_str(), fnmatchFlags(c.flags)) == 0 ? 0 : 1;
        EXPECT_EQ(theirs, ours) << c.ours;
        EXPECT_EQ(ours, wildcardMatch(c.ours.c_str(), c.text.c_str(), c.flags)) << c.ours;
        const int64_t bound = int64_t(c.ours.size() + 1) * int64_t(c.text.size() + 1) * int64_t(c.text.size() + 1);
        EXPECT_GT(tries, 0) << c.ours;
        EXPECT_LE(tries, bound) << c.ours;
    }

    // Random star-heavy patterns over a two-letter alphabet, long enough for
    // the remembered tries to come into play, agree with fnmatch too.
    std::mt19937 random(7u);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    int remembered = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string pattern, text;
        for (int k = pick(6, 18); k > 0; --k)
            pattern += "*ab?"[pick(0, 3)];
        for (int k = pick(10, 40); k > 0; --k)
            text += "ab"[pick(0, 1)];
        int64_t tries = 0;
        int ours = wildcardMatchCounted(pattern.c_str(), text.c_str(), 0, &tries);
        int theirs = fnmatch(pattern.c_str(), text.c_str(), 0) == 0 ? 0 : 1;
        ASSERT_EQ(theirs, ours) << pattern << " " << text;
        remembered += tries > 256;
    }
    EXPECT_GT(remembered, 10);
}
