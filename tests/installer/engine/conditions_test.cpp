/*
 * Tests evaluateCondition through a TestEngine that holds a few variables: a table of conditions
 * and their results, the cut of long texts, deep nesting and a seeded random fuzz. A result is 1
 * for true, 0 for false and -1 for a condition that could not be read. The table also requires
 * that a warning naming the condition is logged exactly when the result is -1.
 */
#include "installer/engine/conditions.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/installer/engine/testengine.h"

TEST(Conditions, Table) {
    TestEngine e;
    e.setVariable("X", "abc");
    e.setVariable("EMPTY", "");
    e.setVariable("N", "0x10");
    struct Case {
        const char* condition;
        int result;
    } cases[] = {
        {"", 1},
        {"[EMPTY]", 0},  // expands to nothing
        {"1, 0", 0},
        {"1; 0", 1},
        {"(0; 1), 1", 1},
        {"'[X]' == 'abc'", 1},
        {"[X] == 'abc'", -1},
        {"'ABC' =~ 'abc'", 1},
        {"'ABC' == 'abc'", 0},
        {"'ABC' !~ 'abd'", 1},
        {"'ABC' !~ 'abc'", 0},
        {"'a' < 'b'", 1},
        {"'ab' < 'abc'", 1},
        {"'b' >= 'abc'", 1},
        {"'\xe9' > 'z'", 1},  // bytes compare unsigned
        {"010 == 8", 1},
        {"0x10 == 16", 1},
        {"0X1f == 31", 1},
        {"09 == 9", 1},
        {"[N] == 16", 1},
        {"1 == 1 and more", 1},
        {"1 == 1)", 1},
        {"1 = 2", -1},
        {"1 =< 2", -1},
        {"1 <> 2", -1},
        {"'a' =~ 1", -1},
        {"1 =~ 1", -1},
        {"'a' == 1", -1},
        {"'a' == (1)", -1},
        {"(1; 0", 1},
        {"((1, 0); (0; 1)), 1", 1},
        {"1 == (1, 1)", 1},
        {"0", 0},
        {"7", 1},
        {"'x'", 1},
        {"''", 1},
        {"(0)", 0},
        {"1 < 2, 2 <= 2, 3 > 2, 3 >= 3, 1 != 2", 1},
        {"2 < 1; 2 <= 1; 1 > 2; 1 >= 2; 1 != 1", 0},
        {" \t1\t==\t1 ", 1},
        {"1 != 'a'", 1},  // a text on the right of a number is never equal
        {"1 == 'a'", 0},
        {"0x7FFFFFFF > 'a'", 1},
        {"0x7FFFFFFF < 'a'", 0},
        {"0x123456789 == 0x12345678", 1},  // the first 8 digits count
        {"0xFFFFFFFF == 2147483647", 1},
        {"2147483648 > 2147483647", 1},
        {"4294967296 != 0", 1},
        {"99999999999999999999999999 > 1", 1},
        {"-1 == 1", -1},
        {"1 ==", -1},
        {"1,", -1},
        {"1 ;; 1", -1},
        {"1; x", -1},
        {"word", -1},
        {"'unterminated", 1},
        {"'[UNDEFINED]' == '[UNDEFINED]'", 1},
        {"[UNDEFINED] == 1", -1},
    };
    // Clears the log for each case, so the warning check sees only this condition. A comma works
    // as "and" and a semicolon as "or"; =~ and !~ compare without case. Text left after a complete
    // expression, such as "and more" or a stray ")", is ignored.
    for (const Case& c : cases) {
        e.log.clear();
        EXPECT_EQ(c.result, e.evaluateCondition(c.condition)) << c.condition;
        bool logged = e.log.has(std::string("WARNING: Encountered errors in condition: \"") + c.condition + "\"");
        EXPECT_EQ(c.result == -1, logged) << c.condition << "\n" << e.log.all;
    }
    // A null condition counts as true here, whereas evaluateConditionText(nullptr) gives -1.
    EXPECT_EQ(1, e.evaluateCondition(nullptr));
}

// Comparisons see only the first 1023 characters, so values that differ only at character 1024
// compare equal. The 20000-character literals are equal either way.
TEST(Conditions, LongTextsCountTheirFirst1023Characters) {
    TestEngine e;
    std::string a(1023, 'a');
    e.setVariable("LONG", (a + "x").c_str());
    EXPECT_EQ(1, e.evaluateCondition(("'[LONG]' == '" + a + "y'").c_str()));
    std::string big(20000, 'b');
    std::string condition = "'" + big + "' == '" + big + "'";
    EXPECT_EQ(1, e.evaluateCondition(condition.c_str()));
}

TEST(Conditions, DeepNestingIsAnErrorNotACrash) {
    TestEngine e;
    // 150 nested levels still evaluate; 100000 unclosed parentheses give -1 instead of running out
    // of stack.
    EXPECT_EQ(1, e.evaluateCondition((std::string(150, '(') + "1" + std::string(150, ')')).c_str()));
    EXPECT_EQ(-1, e.evaluateCondition((std::string(100000, '(') + "1").c_str()));
    EXPECT_EQ(-1, evaluateConditionText(nullptr));
}

TEST(ConditionsFuzz, EveryResultIsMinusOneZeroOrOne) {
    // Seed 7 makes the same texts on every run. Every 1000th round a text can be up to 4999
    // characters long, otherwise up to 29. About one character in 20 is any byte from 1 to 255.
    std::mt19937 rng(7);
    TestEngine e;
    e.setVariable("X", "abc");
    // Q and P hold quote and parenthesis text, so expanding them can break the syntax of the
    // condition they land in.
    e.setVariable("Q", "'q'");
    e.setVariable("P", "(1;");
    static const char alphabet[] = "()'',;=!~<> \t0123456789xXaAfF[]XQP$?:#";
    for (int round = 0; round < 100000; ++round) {
        e.log.clear();
        std::string text(rng() % (round % 1000 == 0 ? 5000 : 30), ' ');
        for (char& c : text)
            c = rng() % 20 == 0 ? static_cast<char>(1 + rng() % 255) : alphabet[rng() % (sizeof alphabet - 1)];
        int result = e.evaluateCondition(text.c_str());
        ASSERT_TRUE(result == -1 || result == 0 || result == 1) << text;
        // A second evaluation of the same text must agree, so the evaluation keeps no state
        // between calls.
        ASSERT_EQ(result, e.evaluateCondition(text.c_str())) << "the same text, the same answer";
    }
}
