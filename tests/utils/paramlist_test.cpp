/*
 * Drives ParamList through its three entry points: an argument array, a single command-line string
 * with an optional escape character, and a process command line whose first token is the program.
 * It also checks Param's lookup, copy and typed getters. Results are compared as rendered
 * "name=value | ..." text, so the order of parameters and any null names or values are visible.
 * Typed getters report failures through a ParamMessageSink, and RecordingSink captures each
 * formatted message.
 */
#include "utils/paramlist.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace OrvoUtils;

namespace {

// Null entries become a default CharString, so the parser sees both null and empty arguments.
PArray<CharString> arguments(const std::vector<const char*>& texts) {
    PArray<CharString> list;
    for (const char* t : texts)
        list.Add(t ? CharString(t) : CharString());
    return list;
}

// "name=value" per parameter, joined with " | ".
std::string render(const ParamList& list) {
    std::string out;
    for (int i = 0; i < list.getCount(); ++i) {
        if (i)
            out += " | ";
        const Param* p = list.get(i);
        out += std::string(p->getName() ? p->getName() : "(null)") + "=" + (p->getValue() ? p->getValue() : "(null)");
    }
    return out;
}

class RecordingSink : public ParamMessageSink {
public:
    // The format receives the name first and then the value; snprintf cuts any message past 511
    // characters.
    void report(const char* format, const char* name, const char* value) override {
        char line[512];
        std::snprintf(line, sizeof line, format, name, value);
        messages.push_back(line);
    }
    std::vector<std::string> messages;
};

}  // namespace

TEST(ParamList, ParseArgumentsTable) {
    struct Case {
        std::vector<const char*> args;
        int result;
        const char* params;
    };
    // Up to two leading dashes are dropped ("--help" and "-help" both give help, while "---x"
    // gives "-x"). A value follows the first '=' or comes from the next argument, so "-x==5" keeps
    // "=5". Surrounding quotes are removed only when both are present. A bare word that no
    // parameter is waiting for returns -1 and stops parsing, but keeps the parameters read so far,
    // as "-a 1 2" shows.
    const std::vector<Case> cases = {
        {{"-gui=0"}, 0, "gui=0"},
        {{"-log", "C:\\x y"}, 0, "log=C:\\x y"},
        {{"-name=", "value"}, 0, "name=value"},
        {{"-a", "-b"}, 0, "a= | b="},
        {{"-a=1", "x"}, -1, "a=1"},
        {{"x"}, -1, ""},
        {{"--help", "-help"}, 0, "help= | help="},
        {{"---x"}, 0, "-x="},
        {{"-x", "=5"}, 0, "x=5"},
        {{"-x==5"}, 0, "x==5"},
        {{"-"}, 0, "="},
        {{"-v", "\"ab\""}, 0, "v=ab"},
        {{"-v", "\"ab"}, 0, "v=\"ab"},
        {{"-v", "\""}, 0, "v=\""},  // a lone quote is kept
        {{"-v=\"\""}, 0, "v="},
        {{"-a", "", nullptr, "1"}, 0, "a=1"},  // empty arguments are skipped
        {{"-a", "=", "1"}, 0, "a=1"},           // an empty value keeps the parameter waiting
        {{"-k=a=b"}, 0, "k=a=b"},
        {{"-a", "1", "2"}, -1, "a=1"},
    };
    for (const Case& c : cases) {
        ParamList list;
        EXPECT_EQ(c.result, list.parseArguments(arguments(c.args))) << c.params;
        EXPECT_EQ(c.params, render(list));
    }
}

TEST(ParamList, LookupsAndDuplicates) {
    ParamList list;
    ASSERT_EQ(0, list.parseArguments(arguments({"--help", "-n=7", "-N=8", "-s", " -12abc", "-e"})));
    // Name lookup ignores case, and the second argument is the index after which searching
    // resumes: from 1 the next "n" is 2, and from 2 there is none. A start at or past the last
    // index, or a negative start such as -2, gives -1.
    EXPECT_EQ(0, list.findIndex("HELP"));
    int first = list.findIndex("n");
    EXPECT_EQ(1, first);
    EXPECT_EQ(2, list.findIndex("n", first));
    EXPECT_EQ(-1, list.findIndex("n", 2));
    EXPECT_EQ(-1, list.findIndex("e", list.getCount() - 1));
    EXPECT_EQ(-1, list.findIndex("help", list.getCount()));
    EXPECT_EQ(-1, list.findIndex("help", -2));

    int value = 99;
    EXPECT_TRUE(list.getInt("n", &value));
    EXPECT_EQ(7, value);
    EXPECT_TRUE(list.getInt("s", &value));
    // Unlike the strict Param getters, the list's getInt reads the leading number and ignores what
    // follows.
    EXPECT_EQ(-12, value);  // the atoi rules
    value = 99;
    EXPECT_FALSE(list.getInt("missing", &value));
    EXPECT_EQ(99, value);
    bool found = true;
    // This overload returns the number and reports presence through the flag. "e" exists with an
    // empty value, so it reads 0 with found set.
    EXPECT_EQ(0, list.getInt("missing", &found));
    EXPECT_FALSE(found);
    EXPECT_EQ(0, list.getInt("e", &found));
    EXPECT_TRUE(found);

    const char* text = nullptr;
    EXPECT_TRUE(list.getValue("S", &text));
    EXPECT_STREQ(" -12abc", text);
    // A null output pointer turns getValue into a presence test.
    EXPECT_TRUE(list.getValue("help", nullptr));
    EXPECT_FALSE(list.getValue("nope", &text));
    EXPECT_EQ(nullptr, list.getValue("nope"));
    EXPECT_STREQ("", list.getValue("e"));
}

TEST(ParamList, ParamOperations) {
    Param p;
    p.setName("Gui", 3);
    p.setValue("12345", 5);
    EXPECT_TRUE(p.hasName("gUI"));
    EXPECT_FALSE(p.hasName("gu"));
    char buffer[4] = "xyz";
    // A name mismatch leaves the buffer untouched. A match copies as much of the value as fits, so
    // a 4-byte buffer gets "123" and a 1-byte buffer only the terminator.
    EXPECT_FALSE(p.getValueIfNamed("other", buffer, sizeof buffer));
    EXPECT_STREQ("xyz", buffer);
    EXPECT_TRUE(p.getValueIfNamed("gui", buffer, sizeof buffer));
    EXPECT_STREQ("123", buffer);
    char one[1] = {'q'};
    EXPECT_TRUE(p.getValueIfNamed("gui", one, 1));
    EXPECT_EQ('\0', one[0]);

    // The copy holds its own value: changing p afterwards leaves copy at "12345" until it is
    // assigned again.
    Param copy = p;
    p.setValue("0", 1);
    EXPECT_STREQ("12345", copy.getValue());
    copy = p;
    EXPECT_STREQ("0", copy.getValue());
    Param empty;
    Param emptyCopy(empty);
    EXPECT_EQ(nullptr, emptyCopy.getName());
    EXPECT_FALSE(empty.hasName("x"));
}

TEST(ParamList, TypedGetters) {
    struct Case {
        const char* value;
        bool boolOk;
        int boolValue;
        bool intOk;
        bool floatOk;
    };
    // The columns are the expected results of getBool, getInt and getFloat. getBool accepts only
    // integers equal to 0 or 1, so "01" counts. getInt rejects blanks, fractions and 2147483648,
    // though the last still parses as a float.
    const Case cases[] = {
        {"1", true, 1, true, true},    {"01", true, 1, true, true},   {"0", true, 0, true, true},
        {"2", false, 0, true, true},   {"1.0", false, 0, false, true}, {"", false, 0, false, false},
        {" 1", false, 0, false, false}, {"2147483648", false, 0, false, true}, {"x", false, 0, false, false},
    };
    for (const Case& c : cases) {
        Param p;
        p.setName("opt", 3);
        p.setValue(c.value, static_cast<int>(std::string(c.value).size()));
        RecordingSink sink;
        int b = -5;
        EXPECT_EQ(c.boolOk, p.getBool(&b, &sink)) << c.value;
        if (c.boolOk) {
            EXPECT_EQ(c.boolValue, b);
        }
        int i = 0;
        EXPECT_EQ(c.intOk, p.getInt(&i, &sink)) << c.value;
        float f = 0;
        EXPECT_EQ(c.floatOk, p.getFloat(&f, &sink)) << c.value;
        // Each failing getter must post exactly one message, so the sink's size equals the number
        // of false columns.
        size_t failures = (c.boolOk ? 0 : 1) + (c.intOk ? 0 : 1) + (c.floatOk ? 0 : 1);
        EXPECT_EQ(failures, sink.messages.size()) << c.value;
    }
    Param p;
    p.setName("level", 5);
    p.setValue("2", 1);
    RecordingSink sink;
    int b = 0;
    p.getBool(&b, &sink);
    p.setValue("1.5", 3);
    p.getInt(&b, &sink);
    p.setValue("x", 1);
    float f;
    p.getFloat(&f, &sink);
    EXPECT_FALSE(p.getBool(&b));  // no sink: no message, no crash
    ASSERT_EQ(3u, sink.messages.size());
    EXPECT_EQ("Integer value of 0 or 1 expected for parameter 'level', but got '2'", sink.messages[0]);
    EXPECT_EQ("Integer value expected for parameter 'level', but got '1.5'", sink.messages[1]);
    EXPECT_EQ("Floating point value expected for parameter 'level', but got 'x'", sink.messages[2]);
}

TEST(ParamList, ParseCommandLineTable) {
    struct Case {
        const char* text;
        char escape;
        int result;
        const char* params;
    };
    // Blanks around '=' are skipped, and a run of '=' after a name collapses, unlike in
    // parseArguments. With '^' as the escape character, the next character is taken literally, so
    // ^" keeps a quote and "a^b" reads "ab". An unclosed quote returns -2 with no parameters kept.
    const Case cases[] = {
        {nullptr, '\0', 0, ""},
        {"", '\0', 0, ""},
        {" \t-a=1 -b", '\0', 0, "a=1 | b="},
        {"-log=\"C:\\x y\" -v=2", '\0', 0, "log=C:\\x y | v=2"},
        {"-log=\"C:\\x y", '\0', -2, ""},
        {"-a=1 b", '\0', -1, "a=1"},
        {"a", '\0', -1, ""},
        {"--name = value", '\0', 0, "name=value"},
        {"-a==  x", '\0', 0, "a=x"},
        {"\"-a=b c\" -d", '\0', 0, "a=b c | d="},
        {"-m=\"say ^\"hi^\"\"", '^', 0, "m=say \"hi\""},
        {"-p=a^b", '^', 0, "p=ab"},
        {"-t=a\tb", '\0', 0, "t=a\tb"},  // only blanks separate
        {"-a -", '\0', 0, "a= | ="},
    };
    for (const Case& c : cases) {
        ParamList list;
        EXPECT_EQ(c.result, list.parseCommandLine(c.text, c.escape)) << (c.text ? c.text : "(null)");
        EXPECT_EQ(c.params, render(list)) << (c.text ? c.text : "(null)");
    }
}

TEST(ParamList, ParseProcessCommandLine) {
    struct Case {
        const char* text;
        int result;
        const char* params;
    };
    // The first token, quoted or bare, is taken as the program and dropped. An unclosed quote
    // consumes the rest, so "\"unclosed -v=1" yields no parameters and 0.
    const Case cases[] = {
        {"\"C:\\Program Files\\app.exe\" -v=1", 0, "v=1"},
        {"  app.exe\t-a -b=2", 0, "a= | b=2"},
        {"\"app.exe\"-v=1", 0, "v=1"},  // text right after the quote starts the rest
        {"\"unclosed -v=1", 0, ""},
        {"app.exe", 0, ""},
        {"app.exe oops", -1, ""},
    };
    for (const Case& c : cases) {
        ParamList list;
        EXPECT_EQ(c.result, list.parseProcessCommandLine(c.text, '\0')) << c.text;
        EXPECT_EQ(c.params, render(list)) << c.text;
    }
}
