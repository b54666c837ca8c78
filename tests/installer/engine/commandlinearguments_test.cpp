/*
 * Tests CommandLineArguments: its defaults, how initArguments maps parsed options onto fields and
 * links one error per bad value, how initDebug and setUpDebugLog choose a debug level and log
 * file, and the usage text. Each test first turns a list of texts into an OrvoUtils::ParamList
 * through parse, then passes that list to initArguments or initDebug along with a PFileConsole log
 * and an ErrorRef that gathers failures. The listing test sets the debug field through
 * setUpDebugLog before calling initArguments. The debug-log tests point TMPDIR at a fresh
 * temporary folder, so each log file created there can be found and its name checked.
 */
#include "installer/engine/commandlinearguments.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <initializer_list>
#include <regex>
#include <string>
#include <vector>

#include "foundation/pconsole.h"
#include "platform/files.h"
#include "tests/installer/usagetexts.h"
#include "tests/support/capturestream.h"
#include "tests/support/scopedenv.h"
#include "tests/support/temproot.h"
#include "utils/paramlist.h"

using OrvoUtils::ErrorRef;
using testsupport::CaptureStream;
using testsupport::ScopedEnv;
using testsupport::TempRoot;

namespace {

// Copies each text into a PArray of CharString and requires parseArguments to return 0. The ASSERT
// sits in a void helper, so a failure returns only from this helper and the calling test goes on.
void parse(OrvoUtils::ParamList& parameters, std::initializer_list<const char*> arguments) {
    PArray<OrvoUtils::CharString> texts(100);
    for (const char* a : arguments)
        texts.Add(OrvoUtils::CharString(a));
    ASSERT_EQ(0, parameters.parseArguments(texts));
}

// A temporary folder that is also TMPDIR, so that the debug log lands in it.
struct DebugLogFolder {
    // Declared before tmp, because members are built in order and tmp needs root's path;
    // destruction runs in reverse, so TMPDIR is restored before the folder goes.
    TempRoot root;
    ScopedEnv tmp{"TMPDIR", root.path().c_str()};
    // Unsets the debug variable, so only the option, or a case's own ScopedEnv, sets the level.
    ScopedEnv variable{"ZELAN_INSTALLER_DEBUG", nullptr};

    // Keeps the names whose first 15 characters, the full length of installer_debug, match. This
    // covers both the plain installer_debug.log and the names that carry a timestamp.
    std::vector<std::string> logFiles() const {
        std::vector<std::string> names;
        platform::listFolder(root.path().c_str(), &names);
        std::vector<std::string> logs;
        for (const std::string& n : names)
            if (n.compare(0, 15, "installer_debug") == 0)
                logs.push_back(n);
        return logs;
    }
};

// Holds the parsed fields together with the error chain that initArguments appends to.
struct Parsed {
    CommandLineArguments arguments;
    ErrorRef error;
};

// Builds a fresh ParamList and a default PFileConsole on each call, so nothing carries over from
// one case to the next.
void parseOptions(Parsed& parsed, std::initializer_list<const char*> arguments) {
    OrvoUtils::ParamList parameters;
    parse(parameters, arguments);
    PFileConsole log;
    parsed.arguments.initArguments(parsed.error, parameters, log);
}

}  // namespace

// gui and quiet start at -1 rather than 0, so an option never given differs from one given as 0.
// Of the fields checked here, backup alone starts at 1.
TEST(CommandLineArguments, Defaults) {
    CommandLineArguments a;
    EXPECT_STREQ("", a.bin);
    EXPECT_STREQ("", a.configFile);
    EXPECT_STREQ("", a.log);
    EXPECT_STREQ("", a.uninstallApp);
    EXPECT_EQ(0, a.binSet + a.configFileSet + a.logSet + a.uninstallAppSet);
    EXPECT_EQ(0, a.debug);
    EXPECT_EQ(-1, a.gui);
    EXPECT_EQ(0, a.automatic);
    EXPECT_EQ(-1, a.quiet);
    EXPECT_EQ(0, a.child + a.testRun + a.help + a.binaryOffset + a.ignoreErrors);
    EXPECT_EQ(1, a.backup);
}

TEST(CommandLineArguments, OptionsAndTheirValues) {
    Parsed p;
    // Option names match whatever their case (-LOG, -Uninstall, -GUI). A value follows either =
    // or, as with -configFile, comes as the next argument. -h is read as help. No checked field
    // reads -VARIABLE_X or -other, and neither one causes an error.
    parseOptions(p, {"-bin=/p/payload.bin", "-configFile", "/p/config.xml", "-uninstallApp=Demo App", "-LOG=x.log",
                     "-Uninstall=y.log", "-GUI=0", "-auto=7", "-quiet", "-child", "-testRun", "-h=2",
                     "-binaryOffset=4096", "-backup=0", "-ignoreErrors", "-debug=3", "-VARIABLE_X=1", "-other"});
    EXPECT_FALSE(p.error);
    const CommandLineArguments& a = p.arguments;
    EXPECT_STREQ("/p/payload.bin", a.bin);
    EXPECT_EQ(1, a.binSet);
    EXPECT_STREQ("/p/config.xml", a.configFile);
    EXPECT_EQ(1, a.configFileSet);
    EXPECT_STREQ("Demo App", a.uninstallApp);
    EXPECT_EQ(1, a.uninstallAppSet);
    EXPECT_STREQ("y.log", a.log);  // the last of -log and -uninstall wins
    EXPECT_EQ(1, a.logSet);
    // -GUI=0 stores 0, replacing the -1 default.
    EXPECT_EQ(0, a.gui);
    EXPECT_EQ(1, a.automatic);     // its value is ignored
    EXPECT_EQ(1, a.quiet);         // an optional integer without value
    EXPECT_EQ(1, a.child);
    EXPECT_EQ(1, a.testRun);
    EXPECT_EQ(2, a.help);
    // binaryOffset takes its integer from -binaryOffset=4096 as given.
    EXPECT_EQ(4096, a.binaryOffset);
    EXPECT_EQ(0, a.backup);
    EXPECT_EQ(1, a.ignoreErrors);
    EXPECT_EQ(0, a.debug);         // read by initDebug only
}

TEST(CommandLineArguments, TextValuesAreCopiedAsGiven) {
    Parsed p;
    // 1559 characters is the longest text value accepted; the next test shows that 1560 is
    // refused.
    std::string longValue = "-bin=" + std::string(1559, 'b');
    // -configFile= gives an empty value yet still sets configFileSet. -log, followed by another
    // option, takes no value but still sets logSet. -help=0 stores 0 in help.
    parseOptions(p, {longValue.c_str(), "-configFile=", "-log", "-help=0"});
    EXPECT_FALSE(p.error);
    EXPECT_EQ(std::string(1559, 'b'), p.arguments.bin);
    EXPECT_STREQ("", p.arguments.configFile);
    EXPECT_EQ(1, p.arguments.configFileSet);
    EXPECT_EQ(1, p.arguments.logSet);
    EXPECT_EQ(0, p.arguments.help);
}

// A text that does not fit is refused, never cut: the cut path would name
// another file.
TEST(CommandLineArguments, TextValuesThatDoNotFitAreInvalid) {
    // -UNINSTALL= shows that the other name for the log value is held to the same length.
    for (const char* option : {"-bin=", "-configFile=", "-uninstallApp=", "-log=", "-UNINSTALL="}) {
        Parsed p;
        std::string tooLong = option + std::string(1560, 'x');
        // -gui=0 comes first so that the long option is parameter 2, the number the expected
        // message and code give.
        parseOptions(p, {"-gui=0", tooLong.c_str()});
        ASSERT_TRUE(p.error) << option;
        EXPECT_EQ(2, p.error.first()->code);
        // Drops the leading dash and the trailing =: for "-bin=", strlen is 5, so 3 characters
        // from "bin=" leave "bin".
        std::string name(option + 1, std::strlen(option) - 2);
        EXPECT_EQ("Value of parameter 2 (" + name + ") is longer than 1559 characters",
                  std::string(p.error.first()->message));
        // A refused value leaves its Set flag at 0 and the field empty; nothing is cut to fit.
        EXPECT_EQ(0, p.arguments.binSet + p.arguments.configFileSet + p.arguments.uninstallAppSet + p.arguments.logSet);
        EXPECT_STREQ("", p.arguments.log);
    }
}

TEST(CommandLineArguments, InvalidValuesMakeOneLinkEachLastFirst) {
    struct Case {
        std::initializer_list<const char*> arguments;
        std::vector<int> codes;
        std::vector<std::string> messages;
    };
    // The code of each link is the 1-based position of the bad parameter, and the chain runs from
    // the last bad one back to the first, giving {3, 2, 1}. -binaryOffset with no value is
    // refused, while -quiet alone gives 1. Trailing text (2x), a decimal (1.0) and 99999999999 are
    // refused as well.
    const Case cases[] = {
        {{"-binaryOffset"}, {1}, {"Invalid value set to parameter 1 (binaryOffset)"}},
        {{"-gui=0", "-BACKUP=", "-quiet=yes", "-help=1"},
         {3, 2},
         {"Invalid value set to parameter 3 (quiet)", "Invalid value set to parameter 2 (BACKUP)"}},
        {{"-gui=1.0"}, {1}, {"Invalid value set to parameter 1 (gui)"}},
        {{"-ignoreErrors=x", "-help=2x", "-binaryOffset=99999999999"},
         {3, 2, 1},
         {"Invalid value set to parameter 3 (binaryOffset)", "Invalid value set to parameter 2 (help)",
          "Invalid value set to parameter 1 (ignoreErrors)"}},
        // -debug belongs to initDebug; unknown names are ignored.
        {{"-debug=x", "-what=x", "-auto=x"}, {}, {}},
    };
    for (const Case& c : cases) {
        Parsed p;
        parseOptions(p, c.arguments);
        std::vector<int> codes;
        std::vector<std::string> messages;
        // Walks the chain through cause, starting from the newest link, and requires every link to
        // name initArguments.
        for (const OrvoUtils::Error* link = p.error.first(); link; link = link->cause) {
            codes.push_back(link->code);
            messages.push_back(link->message);
            EXPECT_STREQ("CommandLineArguments::initArguments", link->function);
        }
        // Streams the case's first argument so a failure shows which case it was.
        EXPECT_EQ(c.codes, codes) << *c.arguments.begin();
        EXPECT_EQ(c.messages, messages) << *c.arguments.begin();
    }
    // Parsing goes on after a bad value.
    Parsed p;
    // -gui=x is refused, yet parsing goes on to -backup=0; gui is left at 1, not at its default of
    // -1.
    parseOptions(p, {"-gui=x", "-backup=0"});
    EXPECT_EQ(0, p.arguments.backup);
    EXPECT_EQ(1, p.arguments.gui);
}

// Turns on level 1 logging, runs initArguments and reads back installer_debug.log from the TMPDIR
// folder.
TEST(CommandLineArguments, ArgumentsAreListedInTheDebugLog) {
    DebugLogFolder folder;
    OrvoUtils::ParamList parameters;
    parse(parameters, {"-gui=0", "-auto", "-VARIABLE_A=b c", "-variable_PASS=secret", "-VARIABLE_", "-VARIABLE_X"});
    PFileConsole log;
    CommandLineArguments a;
    ErrorRef error;
    {
        // Captures descriptor 1 only while setUpDebugLog prints its announcement; the inner block
        // ends the capture before parsing starts.
        CaptureStream out(1);
        a.debug = setUpDebugLog(log, 1);
    }
    a.initArguments(error, parameters, log);
    ErrorRef ignored;
    log.Close(ignored);
    std::string content;
    ASSERT_EQ(0, platform::readWholeFile(folder.root.file("installer_debug.log").c_str(), &content));
    // Matches each line's prefix of three spaces, a digit, and a bracketed date and time with the
    // month as a word, so only the logged text is compared.
    std::regex prefix("   [0-9]:  \\[[0-9]{4}/[A-Z][a-z]{2}/[0-9]+\\|[0-9]{2}:[0-9]{2}:[0-9]{2}\\]    ");
    std::string plain = std::regex_replace(content, prefix, "");
    // Arguments are numbered from 00, and lines end in \r\n. A VARIABLE_ option, of any case, that
    // has an = has its value replaced by ********. Options without a value, including the bare
    // -VARIABLE_, are listed as given.
    EXPECT_EQ(
        "Parsing command line arguments\r\n"
        "Installation command line arguments (6):\r\n"
        "  [ARG 00] -gui=0\r\n"
        "  [ARG 01] -auto\r\n"
        "  [ARG 02] -VARIABLE_A=********\r\n"
        "  [ARG 03] -variable_PASS=********\r\n"
        "  [ARG 04] -VARIABLE_\r\n"
        "  [ARG 05] -VARIABLE_X\r\n",
        plain);
    // A value given for a variable may be a secret: it never reaches the log.
    EXPECT_EQ(std::string::npos, content.find("secret"));
}

// The level comes from the first -debug option and from ZELAN_INSTALLER_DEBUG. true or TRUE counts
// as 1, leading blanks and + are accepted, and in the cases shown the higher of the option and the
// environment wins. Levels above 4 become 4, while 0 or negative means no log. A bad -debug value
// gives level 1 and error code 2; a bad environment value is ignored without an error.
TEST(DebugLog, LevelAndFileNameFromOptionAndEnvironment) {
    // Name patterns: level 1 plain, 2 with the minute, 3 and up with seconds.
    const std::string plain = "installer_debug\\.log";
    // Matches year_month_day_hour_minute. The next line cuts the final 5 characters, the
    // backslash, dot and "log" of \\.log, and appends a seconds field.
    const std::string minute = "installer_debug_20[0-9]{2}_[01][0-9]_[0-3][0-9]_[0-2][0-9]_[0-5][0-9]\\.log";
    const std::string second = minute.substr(0, minute.size() - 5) + "_[0-5][0-9]\\.log";
    struct Case {
        std::initializer_list<const char*> arguments;
        const char* environment;
        int level;
        std::string file;  // empty: no log file
        int errorCode;
    };
    const Case cases[] = {
        {{"-gui=0"}, nullptr, 0, "", 0},
        {{"-debug"}, nullptr, 1, plain, 0},
        {{"-Debug=2"}, nullptr, 2, minute, 0},
        {{"-debug=3"}, "TRUE", 3, second, 0},
        {{"-debug=9"}, nullptr, 4, second, 0},
        {{"-debug=0"}, nullptr, 0, "", 0},
        {{"-debug=-5"}, nullptr, 0, "", 0},
        {{"-gui=0", "-debug=x"}, nullptr, 1, plain, 2},
        {{"-gui=0"}, "true", 1, plain, 0},
        {{"-gui=0"}, " +2", 2, minute, 0},
        {{"-debug=1"}, "3", 3, second, 0},
        {{"-gui=0"}, "2x", 0, "", 0},
        {{"-gui=0"}, "yes", 0, "", 0},
        {{"-debug", "-debug=3"}, nullptr, 1, plain, 0},  // the first -debug counts
    };
    for (const Case& c : cases) {
        DebugLogFolder folder;
        ScopedEnv variable("ZELAN_INSTALLER_DEBUG", c.environment);
        OrvoUtils::ParamList parameters;
        parse(parameters, c.arguments);
        PFileConsole log;
        CommandLineArguments a;
        ErrorRef error;
        // The announcement goes to descriptor 1 and is compared below: empty when no file is made,
        // otherwise the folder from TMPDIR joined with the file name.
        CaptureStream out(1);
        a.initDebug(error, parameters, log);
        ErrorRef ignored;
        log.Close(ignored);
        std::string printed = out.text();
        // The label names the first argument and the environment value, or - when the variable is
        // unset.
        std::string label = *c.arguments.begin() + std::string(" env ") + (c.environment ? c.environment : "-");
        EXPECT_EQ(c.level, a.debug) << label;
        std::vector<std::string> logs = folder.logFiles();
        if (c.file.empty()) {
            EXPECT_TRUE(logs.empty()) << label;
            EXPECT_EQ("", printed) << label;
        } else {
            ASSERT_EQ(1u, logs.size()) << label;
            EXPECT_TRUE(std::regex_match(logs[0], std::regex(c.file))) << label << ": " << logs[0];
            EXPECT_EQ("Installer debug log file:\n\t" + folder.root.path() + "/" + logs[0] + "\n", printed) << label;
        }
        if (c.errorCode) {
            ASSERT_TRUE(error) << label;
            EXPECT_EQ(c.errorCode, error.first()->code);
            EXPECT_STREQ("CommandLineArguments::initDebug", error.first()->function);
            EXPECT_STREQ("Invalid value set to argument -debug parameter", error.first()->message);
            EXPECT_EQ(nullptr, error.first()->cause);
        } else {
            EXPECT_FALSE(error) << label;
        }
    }
}

// TMPDIR names a folder that does not exist, so the file cannot be created. setUpDebugLog still
// returns level 1, prints an ERROR with the intended path and leaves the log closed, and Printf is
// then called on the closed log.
TEST(DebugLog, AFileThatCannotBeCreatedIsReported) {
    TempRoot root;
    std::string missing = root.file("no/such/folder");
    ScopedEnv tmp("TMPDIR", missing.c_str());
    ScopedEnv variable("ZELAN_INSTALLER_DEBUG", nullptr);
    PFileConsole log;
    CaptureStream out(1);
    EXPECT_EQ(1, setUpDebugLog(log, 1));
    EXPECT_EQ("ERROR: Failed to create installer debug log file:\n\t" + missing + "/installer_debug.log\n", out.text());
    EXPECT_FALSE(log.IsOpen());
    log.Printf("goes nowhere");
}

// From level 2 up, the usage appends the advanced text; level 1 appends the inEveryHelp text in
// its place.
TEST(Usage, BasicAndAdvancedTexts) {
    for (int level : {1, 2, 5}) {
        CaptureStream out(1);
        printUsage(level);
        std::string expected =
            usagetexts::header + usagetexts::basic + (level >= 2 ? usagetexts::advanced : usagetexts::inEveryHelp);
        EXPECT_EQ(expected, out.text()) << level;
    }
}
