// The run-program actions from descriptions: the extended parameters read
// from a RunProgramEx element, real children started with them, and the
// result lines in the engine's log.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "installer/system/runprogramparams.h"
#include "platform/files.h"
#include "tests/installer/engine/testengine.h"
#include "tests/support/scopedenv.h"
#include "tests/support/temproot.h"

using OrvoUtils::CharString;
using OrvoUtils::ErrorRef;
using testsupport::TempRoot;

namespace {

// Checks that run-program actions, loaded from a small description and run through the test
// engine's Setup step, start real child processes and report what happened. Each test wraps its
// elements with load and runs them with runFiles. It then compares the children's output files,
// read back with fileLines, against the lines and result variables the engine logged. The
// extended-parameter test calls readRunProgramExParams directly on nodes found with FindNext,
// checks the filled RunProgramParams, and reads the error chain as text with chainText. helper is
// a program built beside the tests, and two tests point it at an output file through
// ZELAN_TESTHELPER_OUT.
const std::string helper = std::string(ZELAN_BINARY_DIR) + "/tests/testhelper";

// Splits the file at each newline. A final newline adds no empty line, because the loop stops once
// at reaches the end. An empty file gives no lines. An unreadable file gives the single line
// <missing>, so a comparison fails visibly. Example: "a\nb\n" gives {"a","b"}, and "a\n\nb" gives
// {"a","","b"}.
std::vector<std::string> fileLines(const std::string& path) {
    std::string text;
    if (platform::readWholeFile(path.c_str(), &text) != 0)
        return {"<missing>"};
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        // When no newline remains, end is npos: substr has already taken the rest, and at jumps to
        // the size to finish the loop.
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Puts the action elements into a Setup section, the section these tests ask runFiles to run by
// name. Returns whether the engine accepted the description.
bool load(TestEngine& engine, const std::string& actions) {
    return engine.loadDescription("<ZelanGroupInstallation><Setup>" + actions + "</Setup></ZelanGroupInstallation>");
}

// Gives "" when the chain holds no error, so a test can compare a success against an empty string.
std::string chainText(const ErrorRef& chain) { return chain.isError() ? OrvoUtils::errorText(chain).c_str() : ""; }

}  // namespace

// Three extended runs. env prints its environment into the STDOUT pipe file. sh writes one line to
// each of two pipes and exits 3 into CODE. A last sh exits 3 with LessDebug details.
TEST(RunProgramActions, ExtendedRunGivesTheChildItsEnvironmentPipesAndExitCode) {
    TempRoot root;
    std::string out = root.file("env.txt");
    TestEngine engine;
    ASSERT_TRUE(load(engine, "<RunProgramEx Wait=\"1\"><FileName>/usr/bin/env</FileName>"
                             "<Environment Name=\"ZELAN_[WHAT]\">hello [WHO]</Environment>"
                             "<Pipe Type=\"STDOUT\">" + out + "</Pipe></RunProgramEx>"
                             "<RunProgramEx Wait=\"1\" Arguments='-c \"echo out; echo err 1&gt;&amp;2; exit 3\"' "
                             "ResultVariable=\"CODE\"><FileName>/bin/sh</FileName>"
                             "<Pipe Type=\"stdout\" Dest=\"file\">" + root.file("sh.out") + "</Pipe>"
                             "<Pipe Type=\"stderr\">" + root.file("sh.err") + "</Pipe></RunProgramEx>"
                             "<RunProgramEx Wait=\"1\" Details=\"LessDebug\" Arguments='-c \"exit 3\"'>"
                             "<FileName>/bin/sh</FileName></RunProgramEx>"));
    // The values are set after loading and before running, so the bracketed names are expanded at
    // run time: ZELAN_[WHAT] becomes ZELAN_GREETING and "hello [WHO]" becomes "hello world".
    engine.setVariable("WHAT", "GREETING");
    engine.setVariable("WHO", "world");
    EXPECT_EQ(0, engine.runFiles(nullptr, "Setup"));

    std::vector<std::string> environment = fileLines(out);
    // env prints in no fixed order, so the lines are sorted first. The exact comparison means the
    // child sees only the given variable plus ZELAN_SYSTEM_ROOT set to the temporary root.
    std::sort(environment.begin(), environment.end());
    EXPECT_EQ((std::vector<std::string>{"ZELAN_GREETING=hello world", "ZELAN_SYSTEM_ROOT=" + root.root()}),
              environment);
    // Pipe Type and Dest are matched regardless of case: the lower-case stdout with Dest="file"
    // and the lower-case stderr each capture one line.
    EXPECT_EQ((std::vector<std::string>{"out"}), fileLines(root.file("sh.out")));
    EXPECT_EQ((std::vector<std::string>{"err"}), fileLines(root.file("sh.err")));
    // The logged command turns slashes into backslashes and keeps a space after the program even
    // when there are no arguments. (0) is the result.
    EXPECT_TRUE(engine.log.has("RunProgramEx was started: (0) \"\\usr\\bin\\env \"")) << engine.log.all;
    // A non-zero exit is logged as an error in the same words as a failed start, with the process
    // error text. The arguments appear with &gt; and &amp; decoded.
    EXPECT_TRUE(engine.log.has("ERROR: RunProgramEx was NOT started: (3 | [Wini::createProcess] Created process exit "
                               "code: 3) \"\\bin\\sh -c \"echo out; echo err 1>&2; exit 3\"\""))
        << engine.log.all;
    // ResultVariable receives the exit code as decimal text.
    EXPECT_EQ("3", engine.value("CODE"));
    // With LessDebug the code is followed straight by ")", so no process error text is joined to
    // it.
    EXPECT_TRUE(engine.log.has("ERROR: RunProgramEx was NOT started: (3)")) << engine.log.all;
}

// Each expanded value stays inside the argument it was written in, whatever quotes, spaces or
// backslashes it holds. Only the quoting written in the Arguments attribute splits arguments.
TEST(RunProgramActions, ExpandedValuesNeverAddArguments) {
    TempRoot root;
    testsupport::ScopedEnv out("ZELAN_TESTHELPER_OUT", root.file("args.txt").c_str());
    TestEngine engine;
    ASSERT_TRUE(load(engine, "<RunProgram Wait=\"1\" Arguments='-uninstall=x [EVIL] \"[SPACED] too\" [EMPTY] "
                             "[SLASHED] \"a\\\"b\" \"[LONG:0:3]\"'>" + helper + "</RunProgram>"));
    // EVIL holds quote, space, quote, which would close and reopen a quoted argument if pasted in
    // as text. The expected output keeps it whole in one argument.
    engine.setVariable("EVIL", "a\" \"--evil");
    engine.setVariable("SPACED", "two words");
    // An empty value still gives an empty argument, the fourth expected line, instead of
    // vanishing.
    engine.setVariable("EMPTY", "");
    // The trailing backslash comes through unchanged, even though a quote could follow it in other
    // quoting rules.
    engine.setVariable("SLASHED", "C:\\dir\\");
    // [LONG:0:3] takes three characters from index 0, so abcdef gives abc.
    engine.setVariable("LONG", "abcdef");
    EXPECT_EQ(0, engine.runFiles(nullptr, "Setup"));
    // In order: the literal -uninstall=x, EVIL untouched, SPACED joined with the literal too
    // inside one pair of quotes, the empty EMPTY, SLASHED as given, a\"b read as a literal quote,
    // and the substring.
    EXPECT_EQ((std::vector<std::string>{"-uninstall=x", "a\" \"--evil", "two words too", "", "C:\\dir\\", "a\"b",
                                        "abc"}),
              fileLines(root.file("args.txt")))
        << engine.log.all;
}

// A variable bound to a Password field in a dialog reaches the child in full but is masked in the
// logged command line.
TEST(RunProgramActions, APasswordReachesTheProgramButNotTheLog) {
    TempRoot root;
    testsupport::ScopedEnv out("ZELAN_TESTHELPER_OUT", root.file("args.txt").c_str());
    TestEngine engine;
    ASSERT_TRUE(engine.loadDescription("<ZelanGroupInstallation><Dialogs><Account>"
                                       "<Field Type=\"Password\" Label=\"Password\" x=\"1\" y=\"1\">PASS</Field>"
                                       "</Account></Dialogs><Setup><RunProgram Wait=\"1\" "
                                       "Arguments=\"-uninstall=x --user=[USER] --password=[PASS]\">" + helper +
                                       "</RunProgram></Setup></ZelanGroupInstallation>"));
    // Dialog 0 holds the Password field for PASS. It is read before the run whose log line is
    // checked for masking.
    ASSERT_EQ(0, engine.readDialogs(0));
    engine.setVariable("USER", "admin");
    engine.setVariable("PASS", "hunter2");
    EXPECT_EQ(0, engine.runFiles(nullptr, "Setup"));
    EXPECT_EQ((std::vector<std::string>{"-uninstall=x", "--user=admin", "--password=hunter2"}),
              fileLines(root.file("args.txt")));
    // Expected line: helper with each slash turned into a backslash, then the password as eight
    // asterisks. Eight does not match the seven characters of hunter2.
    EXPECT_TRUE(engine.log.has("RunProgram was started: (0) \"" + [] {
        std::string w = helper;
        std::replace(w.begin(), w.end(), '/', '\\');
        return w;
    }() + " -uninstall=x --user=admin --password=********\"")) << engine.log.all;
    // No log line anywhere may hold the password.
    EXPECT_EQ(std::string::npos, engine.log.all.find("hunter2"));
}

TEST(RunProgramActions, FailedRunsAreLoggedWithTheirCodes) {
    TempRoot root;
    // action is one Setup element. line is a prefix the log must hold exactly once. code is what R
    // holds afterwards.
    struct Case {
        const char* action;
        const char* line;  // the start of the log line
        const char* code;  // ResultVariable
    } cases[] = {
        {"<RunProgram Wait=\"1\" ResultVariable=\"R\">C:/Tools//missing.exe</RunProgram>",
         "ERROR: RunProgram was NOT started: (2 | [Wini::createProcess] CreateProcess(..) failed: (2) ", "2"},
        {"<RunProgram ResultVariable=\"R\">C:\\Tools\\a\".exe</RunProgram>",
         "ERROR: RunProgram was NOT started: (-1 | [Installer::runProgramAction] A program path may not hold a double "
         "quote: C:\\Tools\\a\".exe) \"C:\\Tools\\a\".exe \"",
         "1"},
        {"<RunProgramEx ResultVariable=\"R\"><FileName>[UNDEFINED]\\run.exe</FileName></RunProgramEx>",
         "ERROR: Failed to extract extended run program params: [RunProgramEx] Could not expand the FileName tag data "
         "(missing variables?)",
         "3"},
        {"<RunProgramEx ResultVariable=\"R\"><Output/></RunProgramEx>",
         "ERROR: RunProgramEx was NOT started: (-1 | [Wini::runProgram] No file to run was supplied!) \" \"", "1"},
        {"<RunProgram Details=\"LessDebug\" ResultVariable=\"R\">/bin/true</RunProgram>", "RunProgram was started: (0)",
         "0"},
    };
    for (const Case& c : cases) {
        TestEngine engine;
        ASSERT_TRUE(load(engine, c.action));
        // runFiles returns 0 even when the action fails. The failure shows in the log and in R.
        EXPECT_EQ(0, engine.runFiles(nullptr, "Setup"));
        EXPECT_EQ(1, engine.log.count(c.line)) << c.action << "\n" << engine.log.all;
        // Where the logged code is negative, R holds it without the sign: -1 is logged and "1"
        // stored. The FileName expansion failure stores "3".
        EXPECT_EQ(c.code, engine.value("R")) << c.action;
    }
}

// Reads the parameters of two RunProgramEx nodes directly. Checks which children are taken, which
// only warn, and that a failing FileName stops the reading.
TEST(RunProgramActions, ExtendedParametersReadFromTheChildren) {
    TempRoot root;
    TestEngine engine;
    ASSERT_TRUE(load(engine, R"(<RunProgramEx>
      <FileName>C:/first.exe</FileName>
      <FileName> C:/Tools//run.exe </FileName>
      <SystemErrorHandling>10</SystemErrorHandling>
      <SystemErrorHandling>x1</SystemErrorHandling>
      <SystemErrorHandling/>
      <Environment Name="KEEP" Flags="keepcurrent"/>
      <Environment Name="BOTH" Flags="Append;Prepend;Other">v</Environment>
      <Environment Name="NOVALUE"/>
      <Environment Name="[UNDEFINED]">v</Environment>
      <Environment>v</Environment>
      <Environment Name="A=B">v</Environment>
      <Environment Name="SKIPPED" Condition="1 == 2">v</Environment>
      <Pipe Type="STDERR">C:/logs//err.txt</Pipe>
      <Pipe Type="stdin" Dest="VOID">ignored</Pipe>
      <Pipe Type="stdout" Dest="socket">x</Pipe>
      <Pipe>x</Pipe>
      <Pipe Type="stdio">x</Pipe>
      <Pipe Type="stdout" Dest=""/>
      <Output>x</Output>
    </RunProgramEx>
    <RunProgramEx><SystemErrorHandling>8003</SystemErrorHandling><FileName>[UNDEFINED]</FileName>
      <Environment Name="LATE">v</Environment></RunProgramEx>)"));
    // Searching from -1 finds the first RunProgramEx, and searching from first finds the one after
    // it.
    int first = engine.description.FindNext("RunProgramEx", -1);
    int second = engine.description.FindNext("RunProgramEx", first);
    ASSERT_GE(first, 0);
    ASSERT_GT(second, first);

    RunProgramParams params;
    CharString program;
    ErrorRef chain;
    // The last FileName wins. It is trimmed of spaces, slashes become backslashes and the doubled
    // separator is collapsed: " C:/Tools//run.exe " becomes C:\Tools\run.exe.
    engine.readRunProgramExParams(chain, &params, &program, first);
    EXPECT_EQ("", chainText(chain));
    EXPECT_STREQ("C:\\Tools\\run.exe", program.c_str());
    // SystemErrorHandling is read as hexadecimal, so 10 gives 16. The later x1 and empty children
    // only warn and leave it at 16.
    EXPECT_EQ(16u, params.systemErrorMode);
    EXPECT_TRUE(params.systemErrorModeGiven);
    // Two of the seven Environment children are kept. KEEP's keepcurrent needs no value, and BOTH
    // keeps Append and Prepend while the unknown Other flag is dropped. The rest fail: no value,
    // an unexpandable name, no name, a name with '=', or a false Condition.
    ASSERT_EQ(2, params.environment.Count());
    EXPECT_STREQ("KEEP", params.environment[0].name.c_str());
    EXPECT_EQ(RunProgramEnvEntry::KeepCurrent, params.environment[0].mode);
    // Without a value the entry's string stays null, not empty.
    EXPECT_EQ(nullptr, params.environment[0].value.c_str());
    EXPECT_EQ(RunProgramEnvEntry::Append | RunProgramEnvEntry::Prepend, params.environment[1].mode);
    EXPECT_STREQ("v", params.environment[1].value.c_str());
    // Two of the six Pipe children are kept. The file path is stored as written, with slashes and
    // the doubled separator untouched, unlike FileName.
    ASSERT_EQ(2, params.pipes.Count());
    EXPECT_EQ(RunProgramPipeEntry::StandardError, params.pipes[0].stream);
    EXPECT_EQ(RunProgramPipeEntry::File, params.pipes[0].kind);
    EXPECT_STREQ("C:/logs//err.txt", params.pipes[0].path.c_str());
    EXPECT_EQ(RunProgramPipeEntry::StandardInput, params.pipes[1].stream);
    EXPECT_EQ(RunProgramPipeEntry::Void, params.pipes[1].kind);
    // Dest is matched regardless of case, and a Void pipe drops its text, leaving the path null.
    EXPECT_EQ(nullptr, params.pipes[1].path.c_str());
    // Each rejected child leaves its own warning. A missing Name is shown as <unknown>, and the
    // Output child is named by its tag.
    for (const char* line : {
             "WARNING: SystemErrorHandling data must be a number",
             "WARNING: SystemErrorHandling requires node data",
             "WARNING: [RunProgramEx] [Environment] Environment variable tag is missing a value",
             "WARNING: [RunProgramEx] [Environment] Could not expand environment variable name: [UNDEFINED]",
             "WARNING: [RunProgramEx] [Environment] Could not expand environment variable name: <unknown>",
             "WARNING: [RunProgramEx] [Environment] Could not expand environment variable name: A=B",
             "WARNING: [RunProgramEx] [Pipe] Specified pipe destination is not supported: socket",
             "WARNING: [RunProgramEx] [Pipe] Pipes require \"Type\" attribute",
             "WARNING: [RunProgramEx] [Pipe] Unknown pipe type stdio",
             "WARNING: [RunProgramEx] [Pipe] Invalid or no pipe destination file name provided",
             "WARNING: Unrecognized child tag in RunProgramEx encountered (Output)",
         })
        EXPECT_TRUE(engine.log.has(line)) << line << "\n" << engine.log.all;

    // A FileName that fails ends the walk: later children are not read.
    RunProgramParams late;
    ErrorRef failed;
    engine.readRunProgramExParams(failed, &late, &program, second);
    // The chain holds only the message. The run path's log line wraps the same message in "Failed
    // to extract extended run program params".
    EXPECT_EQ("[RunProgramEx] Could not expand the FileName tag data (missing variables?)", chainText(failed));
    EXPECT_EQ(-3, failed.first()->code);
    // SystemErrorHandling came before FileName, so it was read: 8003 gives 0x8003.
    EXPECT_EQ(0x8003u, late.systemErrorMode);
    EXPECT_EQ(0, late.environment.Count());

    // An index below zero and one equal to the node count are both rejected with code -1 and the
    // same message.
    for (int index : {-1, engine.description.Count()}) {
        ErrorRef outside;
        engine.readRunProgramExParams(outside, &late, &program, index);
        EXPECT_EQ("[RunProgramEx] Invalid input node index", chainText(outside));
        EXPECT_EQ(-1, outside.first()->code);
    }
}
