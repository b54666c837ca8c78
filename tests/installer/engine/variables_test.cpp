/*
 * Drives the engine's variable table through TestEngine: setting, defining, defaulting, assigning,
 * resetting and reading variables, with case-blind names, built-ins, environment names behind a
 * leading $, and the ? and substring modifiers. Expansion is checked in its two forms, bracket
 * references with their measuring (null buffer) and strict modes, and dollar references into a
 * bounded buffer. Setting or defining a variable recomputes every variable flagged for
 * recalculation, in dependency order, with cycles reported and skipped. Most tests build their own
 * engine, so table contents never pass between them; a final fuzz test feeds random syntax through
 * all of these calls and checks that results and stored fields stay terminated and within bounds.
 */
#include "installer/engine/variables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "foundation/charstring.h"
#include "installer/system/filehelpers.h"
#include "installer/system/proxysettings.h"
#include "platform/registry.h"
#include "tests/installer/engine/testengine.h"
#include "tests/support/scopedenv.h"
#include "tests/support/temproot.h"

using testsupport::ScopedEnv;
using testsupport::TempRoot;

// Lookup ignores case, so the second call finds the first record, replaces its value and also
// rewrites the stored name to the newer spelling: one record, named INSTALLDIR.
TEST(Variables, NamesIgnoreCaseAndKeepTheLastSpelling) {
    TestEngine e;
    EXPECT_EQ(0, e.setVariable("InstallDir", "a"));
    EXPECT_EQ(0, e.setVariable("INSTALLDIR", "b"));
    ASSERT_EQ(1, e.getVariableTable().count());
    EXPECT_STREQ("INSTALLDIR", e.record("installdir").name);
    EXPECT_EQ("b", e.value("InstallDir"));
}

TEST(Variables, DoubledSeparatorsAreReducedUnlessVerbatim) {
    TestEngine e;
    // The value held is C:\\dir//sub\/x; each pair of separators is reduced to one, and the mixed
    // pair \/ leaves the slash, giving C:\dir/sub/x.
    e.setVariable("P", "C:\\\\dir//sub\\/x");
    EXPECT_EQ("C:\\dir/sub/x", e.value("P"));
    e.setVariable("URL", "http://host");
    EXPECT_EQ("http:/host", e.value("URL")) << "what the verbatim flag is for";
    // With VariableVerbatim the value, expression and default are all stored exactly as given.
    e.defineVariable("V", "http://host\\\\x", "$A//b", VariableVerbatim, "d\\\\e");
    EXPECT_STREQ("http://host\\\\x", e.record("V").value);
    EXPECT_STREQ("$A//b", e.record("V").expression);
    EXPECT_STREQ("d\\\\e", e.record("V").defaultValue);
    // The flag stays on the record, so a later plain set also keeps its doubled separators.
    e.setVariable("V", "c:\\\\y");
    EXPECT_EQ("c:\\\\y", e.value("V"));
}

// Offsets are zero-based; a #text start begins after the first match and a #text end stops before
// it; a missing match leaves that side open; starts past the end give an empty part, negative
// starts are clamped to 0, and lengths are clipped to what remains.
TEST(Variables, SubstringModifiers) {
    TestEngine e;
    e.setVariable("VAR", "abcdef");
    struct Case {
        const char* name;
        const char* part;
        const char* warning;  // logged line, or null
    } cases[] = {
        {"VAR:2", "cdef", nullptr},
        {"VAR:2:3", "cde", nullptr},
        {"VAR:#b:#e", "cd", nullptr},
        {"VAR:10", "", nullptr},
        {"VAR:x", "abcdef", "WARNING: Invalid modifier used for substring of a variable: [VAR:x]"},
        {"VAR:2:y", "cdef", "WARNING: Invalid modifier used for length of a substring of variable: [VAR:2:y]"},
        {"VAR::2", "ab", nullptr},
        {"VAR:", "abcdef", nullptr},
        {"VAR:#zz", "abcdef", nullptr},
        {"VAR:1:#zz", "bcdef", nullptr},
        {"VAR:#cd", "ef", nullptr},
        {"VAR:3:#c", "def", nullptr},      // the end is searched from the start on
        {"VAR:-3", "abcdef", nullptr},     // never before the value
        {"VAR:4:-1", "", nullptr},
        {"VAR:4:99", "ef", nullptr},
        {"VAR:2:2147483647", "cdef", nullptr},
    };
    // The log is cleared per case, so log.all holds only that lookup's warning, which ends with
    // CRLF.
    for (const Case& c : cases) {
        e.log.clear();
        char buffer[64];
        EXPECT_EQ(0, e.getVariable(c.name, buffer, sizeof buffer)) << c.name;
        EXPECT_STREQ(c.part, buffer) << c.name;
        EXPECT_EQ(c.warning ? std::string(c.warning) + "\r\n" : std::string(), e.log.all) << c.name;
    }
    // A $ name reaches the process environment, and modifiers apply there too: 0123456789 from
    // offset 3 for 3 gives 345.
    e.setVariable("$ZELAN_VAR_TEST", "0123456789");
    EXPECT_EQ("345", e.value("$ZELAN_VAR_TEST:3:3"));
    // A null value removes the environment variable again.
    e.setVariable("$ZELAN_VAR_TEST", nullptr);
}

// Codes: 0 for a table variable, -2 for a ? query, a built-in or an environment value, -1 when
// nothing is found; ?NAME answers 1 only for a non-empty value.
TEST(Variables, LookupForms) {
    ScopedEnv env("ZELAN_VAR_ENV", "from env");
    ScopedEnv missing("ZELAN_VAR_MISSING", nullptr);
    TestEngine e;
    e.setVariable("FULL", "x");
    e.setVariable("EMPTY", "");
    struct Case {
        const char* name;
        int code;
        const char* value;  // buffer afterwards; "<kept>" when left as it was
    } cases[] = {
        {"FULL", 0, "x"},
        {"full", 0, "x"},
        {"?FULL", -2, "1"},
        {"?EMPTY", -2, "0"},
        {"?NOWHERE", -2, "0"},
        {"?WX_PORT", -2, "1"},
        {"?$ZELAN_VAR_ENV", -2, "1"},
        {"?$ZELAN_VAR_MISSING", -2, "0"},
        {"?", -1, "<kept>"},
        {"", -1, "<kept>"},
        {":1", -1, "<kept>"},
        {"NOWHERE", -1, "<kept>"},
        {"$ZELAN_VAR_ENV", -2, "from env"},
        {"$zelan_var_env", -2, "from env"},  // environment names ignore case, as on Windows
        {"$ZELAN_VAR_MISSING", -1, ""},
        {"WX_PORT", -2, "win"},
        {"operating_system", -2, "win"},
        {"GUI_INSTALL", -2, "0"},
    };
    for (const Case& c : cases) {
        // Preset so the cases that must not write can be told apart from those that write an empty
        // text.
        char buffer[64] = "kept";
        EXPECT_EQ(c.code, e.getVariable(c.name, buffer, sizeof buffer)) << c.name;
        EXPECT_STREQ(std::strcmp(c.value, "<kept>") == 0 ? "kept" : c.value, buffer) << c.name;
    }
    EXPECT_TRUE(e.log.has("WARNING: Environment variable \"ZELAN_VAR_MISSING\" is not defined!"));
    // With no buffer the code is still returned, so callers can test for a variable without
    // reading it.
    EXPECT_EQ(-2, e.getVariable("?FULL", nullptr, 0));
    EXPECT_EQ(0, e.getVariable("FULL", nullptr, 0));

    // A one-byte buffer cannot hold the answer and its terminator, so nothing is written though
    // the code is still -2.
    char small[1] = {'k'};
    EXPECT_EQ(-2, e.getVariable("?FULL", small, 1));
    EXPECT_EQ('k', small[0]) << "no room for the answer";
}

TEST(Variables, BuiltinsFromTheEngineAndTheSystem) {
    TempRoot root;
    // TEMP_DIR is read from TMPDIR, here the test's own folder, so it can be compared exactly.
    ScopedEnv tmp("TMPDIR", root.path().c_str());
    TestEngine e;
    e.graphical = 1;
    // INSTALLER_BINARY_NAME is the last component of this path; INSTALLER_FILE_NAME and
    // INSTALLER_DIR come from the running test program instead.
    strCopyBounded(e.packagePath, "C:\\Downloads\\setup-1.2.exe", sizeof e.packagePath);
    EXPECT_EQ("1", e.value("GUI_INSTALL"));
    EXPECT_EQ("setup-1.2.exe", e.value("INSTALLER_BINARY_NAME"));
    EXPECT_EQ("installer_engine_tests", e.value("INSTALLER_FILE_NAME"));
    std::string dir = e.value("INSTALLER_DIR");
    EXPECT_EQ('/', dir.back());
    EXPECT_NE(std::string::npos, dir.find("/tests/"));
    EXPECT_EQ(root.path(), e.value("TEMP_DIR"));

    // Built-ins cannot be set, and no table variable hides them.
    EXPECT_EQ(-1, e.setVariable("TEMP_DIR", "x"));
    // The built-in check ignores case as lookup does.
    EXPECT_EQ(-1, e.defineVariable("gui_install", "x", nullptr, 0, nullptr));
    EXPECT_EQ(-1, e.setVariableDefault("WX_PORT", "x"));
    // None of the refused calls leaves a record behind.
    EXPECT_EQ(0, e.getVariableTable().count());

    char buffer[64] = "kept";
    EXPECT_TRUE(e.getBuiltinVariable("wx_port", buffer, sizeof buffer));
    EXPECT_STREQ("win", buffer);
    // An unknown name returns false and leaves the buffer as it was.
    EXPECT_FALSE(e.getBuiltinVariable("NOPE", buffer, sizeof buffer));
    EXPECT_STREQ("win", buffer);
}

TEST(Variables, ProxyBuiltinsReadTheSystemSettings) {
    TempRoot root;
    namespace reg = platform::reg;
    reg::Key key;
    ASSERT_EQ(0, reg::createKey(reg::rootKey(reg::Hive::CurrentUser),
                                "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", reg::View::Native, &key));
    ASSERT_EQ(0, reg::setDword(key, "ProxyEnable", 1));
    ASSERT_EQ(0, reg::setString(key, "ProxyServer", "http=web:80;HTTPS=secure:443"));
    OrvoUtils::ErrorRef error;
    ProxySettings settings;
    ASSERT_FALSE(getSystemProxy(error, settings, true).isError());  // read for this root

    TestEngine e;
    EXPECT_EQ("http://web:80", e.value("OS_HTTP_PROXY"));
    EXPECT_EQ("http://secure:443", e.value("os_https_proxy"));

    // The same engine sees the switch once the settings are read again, so the value is not fixed
    // when the engine is built.
    ASSERT_EQ(0, reg::setDword(key, "ProxyEnable", 0));
    ASSERT_FALSE(getSystemProxy(error, settings, true).isError());
    EXPECT_EQ("", e.value("OS_HTTP_PROXY")) << "switched off";
}

// Null, empty, ? and modified names are refused with -1 before any record is touched.
TEST(Variables, SettersRefuseWhatCannotBeSet) {
    ScopedEnv env("ZELAN_VAR_SET", nullptr);
    TestEngine e;
    EXPECT_EQ(-1, e.setVariable(nullptr, "x"));
    EXPECT_EQ(-1, e.setVariable("", "x"));
    EXPECT_EQ(-1, e.setVariable("?X", "x"));
    EXPECT_EQ(-1, e.setVariable("X:1", "x")) << "a part of a value cannot be set";
    e.setVariable("X", "abc");
    EXPECT_EQ(-1, e.setVariable("X:1", "zz"));
    EXPECT_EQ("abc", e.value("X"));
    EXPECT_STREQ("X", e.record("X").name);

    // A $ name returns -1 yet still sets the process environment; a null value unsets it, and a
    // define with a null value applies its default there.
    EXPECT_EQ(-1, e.setVariable("$ZELAN_VAR_SET", "set"));
    EXPECT_STREQ("set", getenv("ZELAN_VAR_SET"));
    EXPECT_EQ(-1, e.setVariable("$ZELAN_VAR_SET", nullptr));
    EXPECT_EQ(nullptr, getenv("ZELAN_VAR_SET"));
    EXPECT_EQ(-1, e.defineVariable("$ZELAN_VAR_SET", nullptr, nullptr, 0, "default"));
    EXPECT_STREQ("default", getenv("ZELAN_VAR_SET"));
    EXPECT_EQ(1, e.getVariableTable().count());

    // The system root's variable is the machine's: a description neither
    // sets nor reads it, in any spelling.
    ScopedEnv root("ZELAN_SYSTEM_ROOT", "/the/machine");
    // The lower-case spelling is refused as well, and the environment keeps its value.
    EXPECT_EQ(-1, e.setVariable("$zelan_system_root", "/elsewhere"));
    EXPECT_STREQ("/the/machine", getenv("ZELAN_SYSTEM_ROOT"));
    char buffer[64] = "x";
    // Neither the $$ form nor the bracket form copies the machine's value into the expansion.
    e.expandExpression("<$$ZELAN_SYSTEM_ROOT>", buffer, sizeof buffer, 0);
    EXPECT_EQ(nullptr, std::strstr(buffer, "/the/machine")) << buffer;
    e.expandExpression("<[$ZELAN_SYSTEM_ROOT]>", buffer, sizeof buffer, 0);
    EXPECT_EQ(nullptr, std::strstr(buffer, "/the/machine")) << buffer;
}

// Names are cut to 1023 characters and values to 1559, so a second set with the same long name
// finds the cut record rather than adding one.
TEST(Variables, LongTextsAreCutToTheirFields) {
    TestEngine e;
    std::string longName(1500, 'n');
    std::string longValue(2000, 'v');
    EXPECT_EQ(0, e.setVariable(longName.c_str(), longValue.c_str()));
    EXPECT_EQ(0, e.setVariable(longName.c_str(), "again")) << "the same variable, not a second one";
    ASSERT_EQ(1, e.getVariableTable().count());
    EXPECT_EQ(1023u, std::strlen(e.getVariableTable()[0].name));
    e.setVariable("V", longValue.c_str());
    EXPECT_EQ(1559u, std::strlen(e.record("V").value));
}

// VariableKeepFlags is never stored itself; a new variable without a value takes its default, and
// a null expression is stored as an empty text.
TEST(Variables, DefineKeepsOrReplacesFlagsAndTexts) {
    TestEngine e;
    EXPECT_EQ(0, e.defineVariable("D", nullptr, nullptr, VariableRecalculate | VariableKeepFlags, "dflt"));
    EXPECT_EQ(VariableRecalculate, e.record("D").flags);
    EXPECT_STREQ("dflt", e.record("D").value) << "a new variable without value takes the default";
    EXPECT_STREQ("", e.record("D").expression);

    // Kept flags, but the recalculate bit only when the call has it.
    e.defineVariable("D", nullptr, "expr", VariableKeepFlags, nullptr);
    // Flags are kept but lose the recalculate bit, which this call lacks: 0.
    EXPECT_EQ(0, e.record("D").flags);
    EXPECT_STREQ("dflt", e.record("D").value);
    EXPECT_STREQ("expr", e.record("D").expression);
    // Without VariableKeepFlags the call's flags replace the record's.
    e.defineVariable("D", "v", nullptr, VariableVerbatim | VariableRecalculate, nullptr);
    EXPECT_EQ(VariableVerbatim | VariableRecalculate, e.record("D").flags);
    // Keeping flags with the recalculate bit leaves both bits; null texts leave value and default
    // as they were.
    e.defineVariable("D", nullptr, nullptr, VariableKeepFlags | VariableRecalculate, nullptr);
    EXPECT_EQ(VariableVerbatim | VariableRecalculate, e.record("D").flags);
    EXPECT_STREQ("v", e.record("D").value);
    EXPECT_STREQ("dflt", e.record("D").defaultValue);
}

TEST(Variables, DefaultsFileFormAndDefaultLookup) {
    TestEngine e;
    // The held text C:\\a is reduced to C:\a and, on a new variable, becomes both value and
    // default.
    EXPECT_EQ(0, e.setVariableDefault("S", "C:\\\\a"));
    EXPECT_STREQ("C:\\a", e.record("S").value);
    EXPECT_STREQ("C:\\a", e.record("S").defaultValue);
    e.setVariable("S", "now");
    e.defineVariable("S", nullptr, nullptr, VariableRecalculate, nullptr);
    // On an existing variable only the default changes, and the flags are cleared.
    e.setVariableDefault("S", "later");
    EXPECT_STREQ("now", e.record("S").value) << "the value stays";
    EXPECT_STREQ("later", e.record("S").defaultValue);
    EXPECT_EQ(0, e.record("S").flags);

    char buffer[64];
    EXPECT_EQ(0, e.getVariableDefault("s", buffer, sizeof buffer));
    EXPECT_STREQ("later", buffer);
    // A built-in answers with its value and code -2, as in getVariable.
    EXPECT_EQ(-2, e.getVariableDefault("WX_PORT", buffer, sizeof buffer));
    EXPECT_STREQ("win", buffer);
    // Unlike getVariable, a null buffer or a null name is refused with -1.
    EXPECT_EQ(-1, e.getVariableDefault("S", nullptr, 0));
    EXPECT_EQ(-1, e.getVariableDefault(nullptr, buffer, sizeof buffer));
}

// The name lies between [ and the next ], the value between the first and last single quote; with
// no quotes the whole text is the value, with no bracket the whole text is the name.
TEST(Variables, AssignParsesNameAndValue) {
    struct Case {
        const char* text;
        int result;
        const char* name;
        const char* value;
    } cases[] = {
        {"[N]'hello world'", 0, "N", "hello world"},
        {"  [N] = 'it's'  ", 0, "N", "it's"},  // first and last quote
        {"[N]'open", 0, "N", "open"},          // to the end
        {"[N]", 0, "N", "[N]"},                // no quotes: the whole text
        {"N'v'", 0, "N'v'", "v"},
        {"x]y['v'", -1, nullptr, nullptr},
        {"['v'", 0, "'v'", "v"},  // the name runs to the end
    };
    for (const Case& c : cases) {
        // A fresh engine per case, so no earlier case's variable can answer.
        TestEngine e;
        EXPECT_EQ(c.result, e.assignVariable(c.text)) << c.text;
        if (c.name) {
            EXPECT_EQ(c.value, e.value(c.name)) << c.text;
        }
    }
    TestEngine e;
    EXPECT_EQ(-1, e.assignVariable(nullptr));
}

TEST(Variables, ResetToDefaultOrExpression) {
    TestEngine e;
    e.setVariable("BASE", "C:\\app");
    e.defineVariable("R", "old", "$BASE\\bin", 0, "dflt");
    EXPECT_EQ(-1, e.resetVariable("NOPE", 1));
    EXPECT_EQ(-1, e.resetVariable("WX_PORT", 1));

    // Mode 2 copies the default into the value and clears the flags.
    EXPECT_EQ(0, e.resetVariable("R", 2));
    EXPECT_EQ("dflt", e.value("R"));
    EXPECT_EQ(0, e.record("R").flags);

    // Mode 1 expands the expression (C:\app\bin) and sets the recalculate flag, so the later set
    // of BASE recomputes R.
    EXPECT_EQ(0, e.resetVariable("r", 1));
    EXPECT_EQ("C:\\app\\bin", e.value("R"));
    EXPECT_EQ(VariableRecalculate, e.record("R").flags);
    e.setVariable("BASE", "D:\\other");
    EXPECT_EQ("D:\\other\\bin", e.value("R")) << "now recalculated";

    // Mode 0 only clears the flags: the value stays and BASE no longer reaches it.
    EXPECT_EQ(0, e.resetVariable("R", 0));
    EXPECT_EQ(0, e.record("R").flags);
    e.setVariable("BASE", "E:");
    EXPECT_EQ("D:\\other\\bin", e.value("R"));

    // An expression that cannot be expanded leaves the value whole.
    e.defineVariable("R", nullptr, "$BASE$UNDEFINED", 0, nullptr);
    // Cleared so the check sees only this reset's warning.
    e.log.clear();
    EXPECT_EQ(0, e.resetVariable("R", 1));
    EXPECT_EQ("D:\\other\\bin", e.value("R"));
    EXPECT_TRUE(e.log.has("WARNING: Variable R keeps its value: its expression \"$BASE$UNDEFINED\" cannot be expanded"))
        << e.log.all;
}

// Results count the terminator (abc gives 4); an unknown or invalid name stays as written in
// normal mode but makes strict mode fail with 0 and an empty text.
TEST(Variables, BracketExpansion) {
    ScopedEnv env("ZELAN_VAR_HOME", "/home/me");
    TestEngine e;
    e.setVariable("X", "abc");
    e.setVariable("EMPTY", "");
    struct Case {
        const char* expression;
        const char* normal;
        int normalResult;
        int strictResult;  // the strict text is the normal one, or empty with 0
    } cases[] = {
        {"Install to [DEST]", "Install to [DEST]", 18, 0},
        {"abc[", "abc[]", 6, 0},
        {"[X]", "abc", 4, 4},
        {"[x]/[X:1]", "abc/bc", 7, 7},
        {"[X", "abc", 4, 4},
        {"a[ X]", "a[ X]", 6, 6},
        {"[[X]]", "[abc]", 6, 6},
        {"[?X][?EMPTY][?NONE]", "100", 4, 4},
        {"[$ZELAN_VAR_HOME]/x", "/home/me/x", 11, 11},
        {"[EMPTY]", "", 1, 1},
        {"[1]", "[1]", 4, 0},
        {"[_a]", "[_a]", 5, 0},
        {"[?]", "[?]", 4, 0},
        {"", "", 0, 0},
    };
    for (const Case& c : cases) {
        char buffer[64] = "kept";
        EXPECT_EQ(c.normalResult, e.expandExpression(c.expression, buffer, sizeof buffer, 0)) << c.expression;
        EXPECT_STREQ(c.normal, buffer) << c.expression;
        // Measuring with no buffer returns the same count as filling one.
        EXPECT_EQ(c.normalResult, e.expandExpression(c.expression, nullptr, 0, 0)) << "measuring " << c.expression;
        EXPECT_EQ(c.strictResult, e.expandExpression(c.expression, buffer, sizeof buffer, 1)) << c.expression;
        EXPECT_STREQ(c.strictResult ? c.normal : "", buffer) << c.expression;
        // The string form agrees with strict expansion and is emptied on failure.
        OrvoUtils::CharString s("kept");
        EXPECT_EQ(c.strictResult, e.expandToString(c.expression, s, 1));
        EXPECT_STREQ(c.strictResult ? c.normal : "", s.c_str());
    }
    EXPECT_TRUE(e.log.has("WARNING: Variable [DEST] is not initialized in the expression: \"Install to [DEST]\""));
    EXPECT_TRUE(e.log.has("WARNING: Variable [] is not initialized in the expression: \"abc[\""));
}

TEST(Variables, ExpansionNeverCutsSilently) {
    TestEngine e;
    std::string big(1559, 'b');
    e.setVariable("BIG", big.c_str());
    char buffer[32] = "kept";
    // 1559 characters plus terminator need 1560 bytes; with 32 the call returns 0, empties the
    // buffer and logs both sizes.
    EXPECT_EQ(0, e.expandExpression("[BIG]", buffer, sizeof buffer, 0));
    EXPECT_STREQ("", buffer);
    EXPECT_TRUE(e.log.has("ERROR: The expansion of \"[BIG]\" needs 1560 bytes, more than the 32 it may fill"))
        << e.log.all;
    EXPECT_EQ(1560, e.expandExpression("[BIG]", nullptr, 0, 0));

    // Whole values, also those longer than a variable field.
    std::string path(5000, 'p');
    ScopedEnv env("ZELAN_VAR_LONG", path.c_str());
    OrvoUtils::CharString s;
    // The string grows to fit: 5000 characters, two brackets and the terminator make 5003.
    EXPECT_EQ(5003, e.expandToString("<[$ZELAN_VAR_LONG]>", s, 1));
    EXPECT_EQ("<" + path + ">", s.c_str());
    std::string name(1100, 'n');
    std::string expression = "[" + name + "]";
    // The name is cut to 1023 characters and unknown, so it is written back in brackets: 1023 + 2
    // + 1 bytes.
    EXPECT_EQ(1023 + 3, e.expandExpression(expression.c_str(), nullptr, 0, 0));
    // Both lines name the cut name (and are themselves cut to a log line's length).
    std::string lead = "WARNING: Variable [" + name.substr(0, 200);
    // The lead must occur twice, once per logged line.
    size_t first = e.log.all.find(lead);
    ASSERT_NE(std::string::npos, first);
    EXPECT_NE(std::string::npos, e.log.all.find(lead, first + 1));
}

// Names run over letters, digits, underscore and $, so $A$B_2 is one unknown name; a colon ends a
// name here, and the size counts the terminator.
TEST(Variables, DollarExpansion) {
    ScopedEnv env("ZELAN_VAR_HOME", "/home/me");
    TestEngine e;
    e.setVariable("A", "a");
    e.setVariable("B_2", "b");
    struct Case {
        const char* text;
        int size;
        const char* result;  // null: fails
    } cases[] = {
        {"$A/$B_2.txt", 64, "a/b.txt"},
        {"$$ZELAN_VAR_HOME/x", 64, "/home/me/x"},
        {"plain", 64, "plain"},
        {"", 64, ""},
        {"$A$B_2", 64, nullptr},  // one name: "A$B_2"
        {"x$", 64, nullptr},
        {"$NONE", 64, nullptr},
        {"$A:1", 64, "a:1"},
        {"$A/$B_2", 4, "a/b"},  // with the terminator, just fits
        {"$A/$B_2/", 4, nullptr},
        {"abc", 3, nullptr},
    };
    for (const Case& c : cases) {
        char buffer[64] = "kept";
        // On failure the buffer is emptied, as the expected text shows.
        bool ok = e.expandDollarReferences(c.text, buffer, c.size);
        EXPECT_EQ(c.result != nullptr, ok) << c.text;
        EXPECT_STREQ(c.result ? c.result : "", buffer) << c.text;
    }
    char buffer[8];
    EXPECT_FALSE(e.expandDollarReferences(nullptr, buffer, sizeof buffer));
    EXPECT_FALSE(e.expandDollarReferences("x", nullptr, 8));
}

// Setting X recomputes every flagged variable, OTHER included though it never refers to X; PLAIN
// has an expression but no flag and keeps p.
TEST(Recalculation, EveryOtherRecalculatedVariableIsRecomputed) {
    ScopedEnv env("ZELAN_VAR_STAMP", "one");
    TestEngine e;
    e.setVariable("X", "x0");
    e.defineVariable("USES_X", "", "$X/1", VariableRecalculate, nullptr);
    e.defineVariable("OTHER", "", "$$ZELAN_VAR_STAMP", VariableRecalculate, nullptr);
    e.defineVariable("PLAIN", "p", "$X", 0, nullptr);
    setenv("ZELAN_VAR_STAMP", "two", 1);
    e.setVariable("X", "x1");
    EXPECT_EQ("x1/1", e.value("USES_X"));
    EXPECT_EQ("two", e.value("OTHER")) << "even without a reference to X";
    EXPECT_EQ("p", e.value("PLAIN"));

    // A new variable is only appended; the defaults file holds recalculation off.
    e.setVariable("NEW", "n");
    // While defaults are read, setting a variable recalculates nothing.
    e.readingDefaults = 1;
    e.setVariable("X", "x2");
    EXPECT_EQ("x1/1", e.value("USES_X"));
    e.readingDefaults = 0;
    e.setVariable("X", "x3");
    EXPECT_EQ("x3/1", e.value("USES_X"));
}

TEST(Recalculation, DependentsAfterTheirSources) {
    TestEngine e;
    e.setVariable("S", "s0");
    // Records in this order, collected last to first: R before Q before P.
    // R needs P and P needs Q, so a single swap pass would compute P too early.
    e.defineVariable("P", "", "$Q/p", VariableRecalculate, nullptr);
    e.defineVariable("Q", "", "$S/q", VariableRecalculate, nullptr);
    e.defineVariable("R", "", "$P/r", VariableRecalculate, nullptr);
    e.setVariable("S", "s");
    EXPECT_EQ("s/q", e.value("Q"));
    EXPECT_EQ("s/q/p", e.value("P"));
    EXPECT_EQ("s/q/p/r", e.value("R"));

    // A long chain, each link written after the one it needs.
    TestEngine chain;
    chain.setVariable("V0", "0");
    // Each link is defined after its source; one set of V0 must carry through all 200 links.
    for (int i = 1; i <= 200; ++i) {
        std::string name = "V" + std::to_string(i);
        std::string expression = "$V" + std::to_string(i - 1) + "+";
        chain.defineVariable(name.c_str(), "", expression.c_str(), VariableRecalculate, nullptr);
    }
    // Setting V0 again, even to the same value, runs the recalculation.
    chain.setVariable("V0", "0");
    EXPECT_EQ("0" + std::string(200, '+'), chain.value("V200"));
}

TEST(Recalculation, SelfAndMutualReferencesEndWithAnError) {
    TestEngine e;
    e.setVariable("X", "x");
    e.defineVariable("SELF", "start", "$SELF/sub", VariableRecalculate, nullptr);
    e.defineVariable("A", "a", "$B", VariableRecalculate, nullptr);
    e.defineVariable("B", "b", "$A", VariableRecalculate, nullptr);
    // The self-reference test matches whole names, so $SELFISH does not count as SELF referring to
    // itself.
    e.defineVariable("NEAR", "", "$SELFISH", VariableRecalculate, nullptr);  // not a self-reference
    e.defineVariable("SELFISH", "y", nullptr, 0, nullptr);
    e.defineVariable("AFTER", "", "$A!", VariableRecalculate, nullptr);
    // Three passes show the values do not grow and the errors are logged on every pass, with the
    // cycle's members in either order.
    for (int i = 0; i < 3; ++i) {
        e.log.clear();
        e.setVariable("X", "x");
        EXPECT_EQ("start", e.value("SELF")) << "no growth from pass to pass";
        EXPECT_EQ("a", e.value("A"));
        EXPECT_EQ("b", e.value("B"));
        EXPECT_EQ("a!", e.value("AFTER")) << "computed from what A holds";
        EXPECT_TRUE(e.log.has("ERROR: Variable SELF refers to itself and is not recalculated")) << e.log.all;
        EXPECT_TRUE(e.log.has("ERROR: Variables A, B refer to each other and are not recalculated") ||
                    e.log.has("ERROR: Variables B, A refer to each other and are not recalculated"))
            << e.log.all;
    }
    // Defining a variable also triggers recalculation, so NEAR follows SELFISH to z.
    e.defineVariable("SELFISH", "z", nullptr, 0, nullptr);
    EXPECT_EQ("z", e.value("NEAR"));
}

TEST(Recalculation, AFailedExpansionKeepsTheOldValue) {
    TestEngine e;
    e.setVariable("X", "x");
    e.defineVariable("BROKEN", "kept", "$X$NOTHING", VariableRecalculate, nullptr);
    e.defineVariable("LONG", "kept", "$X", VariableRecalculate, nullptr);
    e.setVariable("X", std::string(1023, 'x').c_str());
    EXPECT_EQ(1023u, e.value("LONG").size()) << "1023 characters fit";
    // A result over 1023 characters counts as failed, and the old value stays whole rather than
    // being cut.
    e.setVariable("X", std::string(1024, 'y').c_str());
    EXPECT_EQ(std::string(1023, 'x'), e.value("LONG")) << "1024 do not: the old value stays whole";
    EXPECT_EQ("kept", e.value("BROKEN"));
    EXPECT_TRUE(e.log.has("WARNING: Variable BROKEN keeps its value: its expression \"$X$NOTHING\" cannot be expanded"));
}

namespace {

// Texts made mostly of the characters that mean something to the syntax.
std::string randomText(std::mt19937& rng, size_t maxLength) {
    static const char alphabet[] = "[]$?:#'(),;=!~<> \t0x19aAbBfF_XYZ";
    std::uniform_int_distribution<size_t> length(0, maxLength);
    // The range leaves out the string's terminator.
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 2);
    std::uniform_int_distribution<int> anyByte(1, 255);
    std::string s(length(rng), ' ');
    for (char& c : s)
        c = rng() % 16 == 0 ? static_cast<char>(anyByte(rng)) : alphabet[pick(rng)];
    return s;
}

}  // namespace

TEST(VariablesFuzz, RandomTextsThroughExpansionAndTheTable) {
    // A fixed seed makes a failing round repeat.
    std::mt19937 rng(12);
    TestEngine e;
    const char* names[] = {"X", "Y", "Z", "XY", "a", "_", "b1"};
    for (int round = 0; round < 20000; ++round) {
        e.log.clear();
        // Every hundredth round the text may reach 3000 characters, past every field limit.
        std::string text = randomText(rng, round % 100 == 0 ? 3000 : 40);
        const char* name = names[rng() % 7];
        // Values 4 to 7 change nothing, so half the rounds only read.
        switch (rng() % 8) {
        case 0:
            e.setVariable(name, text.c_str());
            break;
        case 1:
            e.defineVariable(name, text.c_str(), randomText(rng, 12).c_str(), static_cast<int>(rng() % 4), nullptr);
            break;
        case 2:
            e.assignVariable(text.c_str());
            break;
        case 3:
            e.resetVariable(name, static_cast<int>(rng() % 3));
            break;
        default:
            break;
        }
        char buffer[100];
        // Sizes run from 0 to 99, so empty and one-byte buffers are tried too.
        int size = static_cast<int>(rng() % sizeof buffer);
        int n = e.expandExpression(text.c_str(), buffer, size, static_cast<int>(rng() % 2));
        ASSERT_GE(n, 0);
        if (n > 0) {
            // The count includes the terminator, so the text is exactly one shorter.
            ASSERT_EQ(static_cast<size_t>(n - 1), std::strlen(buffer));
        }
        if (e.expandDollarReferences(text.c_str(), buffer, size)) {
            ASSERT_LT(std::strlen(buffer), static_cast<size_t>(size));
        }
        e.getVariable(text.c_str(), buffer, size);
        // Whatever the calls did, every record's name and value stay terminated inside their
        // fields.
        for (int i = 0; i < e.getVariableTable().count(); ++i) {
            const VariableRecord& r = e.getVariableTable()[i];
            ASSERT_LT(std::strlen(r.value), sizeof r.value);
            ASSERT_LT(std::strlen(r.name), sizeof r.name);
        }
    }
}
