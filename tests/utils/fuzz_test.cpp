// Random bytes through every parser of the utilities: each must end, stay
// within its buffers (the sanitizer builds check that) and keep its results
// consistent.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>

#include "platform/files.h"
#include "platform/system.h"
#include "tests/support/noise.h"
#include "tests/support/temproot.h"
#include "utils/frameranges.h"
#include "utils/inifile.h"
#include "utils/listtokenizer.h"
#include "utils/paramlist.h"
#include "utils/stringutils.h"
#include "utils/wildcard.h"

using namespace OrvoUtils;

using testsupport::Noise;

// Arguments come from '-', '=', a quote, a space and two letters, so that option, value and
// quoting paths all run. Every entry the parser keeps must have a non-null name and value.
TEST(Fuzz, ParamList) {
    Noise noise(1);
    for (int i = 0; i < 3000; ++i) {
        PArray<CharString> args;
        int n = noise.pick(0, 6);
        for (int k = 0; k < n; ++k)
            args.Add(CharString(noise.text("-=\" ax", 12).c_str()));
        ParamList list;
        int rc = list.parseArguments(args);
        EXPECT_TRUE(rc == 0 || rc == -1);
        for (int k = 0; k < list.getCount(); ++k) {
            ASSERT_NE(nullptr, list.get(k)->getName());
            ASSERT_NE(nullptr, list.get(k)->getValue());
        }

        std::string line = noise.text("-=\" ^\tab", 40);
        ParamList parsed;
        // Odd rounds use parseCommandLine with '^', which also appears in the random line. Even
        // rounds use parseProcessCommandLine with '\0'.
        rc = i % 2 ? parsed.parseCommandLine(line.c_str(), '^') : parsed.parseProcessCommandLine(line.c_str(), '\0');
        EXPECT_TRUE(rc == 0 || rc == -1 || rc == -2) << rc;
        for (int k = 0; k < parsed.getCount(); ++k) {
            int value = 0;
            float f = 0;
            // The typed getters are called only to run them on random values; their results are
            // not checked.
            parsed.get(k)->getBool(&value);
            parsed.get(k)->getInt(&value);
            parsed.get(k)->getFloat(&f);
            // findIndex gives the first entry with the name, so it is at most k. Searching from
            // just after k-1 must land on k itself.
            int first = parsed.findIndex(parsed.get(k)->getName());
            ASSERT_GE(first, 0);
            EXPECT_LE(first, k);
            EXPECT_EQ(k, parsed.findIndex(parsed.get(k)->getName(), k - 1));
        }
    }
}

TEST(Fuzz, FrameRangesAndPatterns) {
    Noise noise(2);
    for (int i = 0; i < 2000; ++i) {
        std::string text = noise.text("0123456789-,;+", 30);
        FrameSet set;
        ErrorRef error;
        parseFrameList(error, text.c_str(), set);
        // Whatever the input, the set stays within the cap and holds no duplicates, and maxFrame
        // equals the largest stored frame.
        ASSERT_LE(set.frames.count, FrameSet::maximumCount);
        std::set<int> unique;
        int largest = set.frames.count ? set.frames[0] : 0;
        for (int k = 0; k < set.frames.count; ++k) {
            unique.insert(set.frames[k]);
            largest = std::max(largest, set.frames[k]);
        }
        EXPECT_EQ(static_cast<size_t>(set.frames.count), unique.size()) << text;
        if (set.frames.count) {
            EXPECT_EQ(largest, set.maxFrame) << text;
        }

        std::string pattern = noise.text("%0123dui<frame>#.\\/", 24);
        CharString expanded = expandFramePattern(pattern.c_str(), noise.pick(-100000, 100000));
        EXPECT_FALSE(expanded.isNull());
        EXPECT_FALSE(toFramePattern(pattern.c_str()).isNull());
        char buffer[16];
        // The real buffer holds 16 bytes, while the size passed is a random value from 1 to 16.
        // Widths include negative numbers and 0, and the result must end inside the buffer.
        makeFrameFileName(pattern.c_str(), noise.pick(-2, 40), i, buffer, noise.pick(1, 16), i % 2 == 0);
        EXPECT_LT(std::strlen(buffer), sizeof buffer);
    }
}

TEST(Fuzz, IniFiles) {
    testsupport::TempRoot root;
    std::string path = root.file("fuzz.ini");
    Noise noise(3);
    // Section, key, value and the last argument are each drawn from this list, so null, empty and
    // spaced names all occur.
    const char* names[] = {"S", "s", "", "T", "a b", nullptr};
    for (int i = 0; i < 150; ++i) {
        std::string content = noise.text("[]=;\r\n abS", 200);
        ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), content.data(), content.size()));
        const char* section = names[noise.pick(0, 5)];
        const char* key = names[noise.pick(0, 5)];
        const char* value = names[noise.pick(0, 5)];
        const char* before = names[noise.pick(0, 5)];
        int written = writeIniString(path.c_str(), section, key, value, before);
        EXPECT_TRUE(written == 0 || written == 1);
        std::string after;
        ASSERT_EQ(0, platform::readWholeFile(path.c_str(), &after));
        // writeIniString returns 1 exactly when a section is given. A 0 leaves the file byte for
        // byte as it was.
        EXPECT_EQ(section != nullptr, written == 1);
        if (!written) {
            EXPECT_EQ(content, after);
        } else if (key && value) {
            EXPECT_NE(std::string::npos, after.find(std::string(key) + "=" + value)) << after;
        }
        // The buffer is filled with '#' first, so any write past the size passed would show at
        // buffer[size]. The count must be below the size and end at a terminator.
        for (int size : {2, 3, 7, 64}) {
            char buffer[64 + 8];
            std::memset(buffer, '#', sizeof buffer);
            int n = readIniString(path.c_str(), section, key, value, buffer, size);
            ASSERT_GE(n, 0);
            ASSERT_LT(n, size);
            EXPECT_EQ('\0', buffer[n]);
            EXPECT_EQ('#', buffer[size]);
        }
    }
}

TEST(Fuzz, TokenizerAndStringRoutines) {
    Noise noise(4);
    for (int i = 0; i < 3000; ++i) {
        std::string text = noise.text(";ab", 60);
        ListTokenizer tokens;
        // Every token is non-empty and holds no ';'.
        for (const char* t = tokens.first(text.c_str()); t; t = tokens.next()) {
            ASSERT_NE('\0', t[0]);
            ASSERT_EQ(nullptr, std::strchr(t, ';'));
        }

        std::string words = noise.text(";,=ab \\", 40);
        PArray<CharString> list;
        splitString(words.c_str(), ';', list, noise.pick(0, 7));
        PArray<StringPair> pairs;
        splitKeyValuePairs(words.c_str(), pairs, ";,", '=', 0);
        EXPECT_FALSE(replaceAll(words.c_str(), pairs).isNull());
        std::string editable = words;
        // Each call edits the string in place, with random escape characters, character sets and
        // flags.
        squeezeChars(&editable[0], noise.pick(0, 1) ? '\\' : '\0', noise.pick(0, 1) ? " ," : nullptr,
                     noise.pick(0, 1));
        unescapeChars(&editable[0], '\\', ";\\");
        trimWhitespace(&editable[0]);
        char buffer[24] = {};
        std::strncpy(buffer, words.c_str(), sizeof buffer - 1);
        // The size passed is random, and "a" either grows to "xyz" or is removed. The text must
        // still end inside the 24 bytes.
        replaceInBuffer(buffer, noise.pick(1, 24), "a", noise.pick(0, 1) ? "xyz" : "");
        EXPECT_LT(std::strlen(buffer), sizeof buffer);
        matchTokenLists(words.c_str(), text.c_str(), ';');

        std::string pattern = noise.text("*?[]!^-\\ab.", 12);
        int match = wildcardMatch(pattern.c_str(), words.c_str(), noise.pick(0, 63));
        EXPECT_TRUE(match == 0 || match == 1);
    }
}

TEST(Fuzz, ExpandEnvVariables) {
    Noise noise(5);
    const char* names[] = {"ZELAN_FUZZ_A", "ZELAN_FUZZ_B", "ZELAN_FUZZ_C"};
    // Texts made of references, braces and bytes, so that names and
    // self-referring values really occur.
    auto piece = [&]() -> std::string {
        switch (noise.pick(0, 5)) {
        case 0:
            return "${";
        case 1:
            return "}";
        case 2:
        case 3:
            return names[noise.pick(0, 2)];
        default:
            return noise.text("x$", 2);
        }
    };
    int expanded = 0;
    for (int i = 0; i < 300; ++i) {
        for (const char* name : names) {
            std::string value;
            for (int k = noise.pick(0, 6); k > 0; --k)
                value += piece();
            platform::setEnv(name, value.c_str());
        }
        std::string text;
        for (int k = noise.pick(0, 12); k > 0; --k)
            text += piece();
        CharString s(text.c_str());
        expandEnvVariables(s);
        expanded += std::strcmp(s.c_str(), text.c_str()) != 0;
        EXPECT_LE(s.length(), 1024 * 1024);
    }
    // Over 30 of the 300 texts must change, which shows that the pieces really form references
    // that expand. Values that refer to each other and to themselves must still stop within the 1
    // MiB bound checked above.
    EXPECT_GT(expanded, 30);
    // The three variables are reset with a null value so that later tests do not see them.
    for (const char* name : names)
        platform::setEnv(name, nullptr);
}
