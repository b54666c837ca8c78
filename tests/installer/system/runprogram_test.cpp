// Running programs through the engine: environment, file pipes, working
// folder, exit codes, piped output, asynchronous runs and shell opens.
#include "installer/system/windows/runprogram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/system/runprogramparams.h"
#include "installer/ui/console/consoleui.h"
#include "platform/files.h"
#include "platform/system.h"
#include "tests/installer/engine/testengine.h"
#include "tests/support/temproot.h"

using OrvoUtils::CharString;
using OrvoUtils::ErrorRef;
using testsupport::TempRoot;

namespace {

// Tests running programs through the engine's runProgram and the lower Wini createProcess and
// pipeProcess calls, judging each run only by the text of its error chain. The fixture's run
// helper hands engine.runProgram a fresh ErrorRef and turns it into text with chainText, so an
// empty string means success and anything else is the exact message expected. addEnvironment and
// addPipe build RunProgramParams entries one at a time. readFile returns "<missing>" when a file
// cannot be read, which lets a test assert that a pipe never created its file. ProgressUI records
// what an asynchronous run reports while it polls, and every test gets its own TempRoot and
// TestEngine from the fixture.
std::string readFile(const std::string& path) {
    std::string content;
    return platform::readWholeFile(path.c_str(), &content) == 0 ? content : "<missing>";
}

// A chain that holds no error gives the empty string, which is why every success case expects "".
std::string chainText(const ErrorRef& chain) {
    return chain.isError() ? OrvoUtils::errorText(chain).c_str() : "";
}

// A null value leaves e.value unset, as KeepCurrent entries need; each call appends one entry, so
// the call order is the list order.
void addEnvironment(RunProgramParams& params, int mode, const char* name, const char* value) {
    RunProgramEnvEntry e;
    e.mode = mode;
    e.name = CharString(name);
    if (value)
        e.value = CharString(value);
    params.environment.Add(e);
}

// The kind defaults to File; passing Void for a stream is expected to create no file at that path.
void addPipe(RunProgramParams& params, int stream, const std::string& path, int kind = RunProgramPipeEntry::File) {
    RunProgramPipeEntry p;
    p.stream = stream;
    p.kind = kind;
    p.path = CharString(path.c_str());
    params.pipes.Add(p);
}

// Records the progress an asynchronous run reports while it polls.
class ProgressUI : public ConsoleUI {
public:
    ProgressUI() : ConsoleUI(0, 0, 0) {}
    // Counted on every call so a test can compare the number of yields with the number of progress
    // reports.
    void yieldIfDue() override { ++yields; }
    int setOverallProgress(int percent) override {
        progress.push_back(percent);
        return 0;
    }
    int yields = 0;
    std::vector<int> progress;
};

class RunProgram : public ::testing::Test {
protected:
    // Returns the chain text rather than a status, so a case states success or the precise failure
    // as one string.
    std::string run(const char* program, const char* arguments, int flags, const char* folder = nullptr,
                    RunProgramParams* params = nullptr, CharString* output = nullptr, InstallerUI* ui = nullptr,
                    int pause = 0) {
        ErrorRef chain;
        engine.runProgram(chain, program, arguments, flags, folder, ui, pause, output, params);
        return chainText(chain);
    }
    // Each run that pipes here rewrites the file, so a read after a run sees only that run's
    // output.
    std::string out() const { return root.file("out.txt"); }

    TempRoot root;
    TestEngine engine;
};

}  // namespace

TEST_F(RunProgram, ExitCodesAndFailedStarts) {
    // maxCommandLine characters of arguments, plus the program name, exceed the limit, and the run
    // is expected to fail with "Argument list too long".
    std::string longArguments(platform::maxCommandLine, 'x');
    struct Case {
        const char* program;
        const char* arguments;
        int flags;
        std::string expected;
    } cases[] = {
        {"sh", "-c \"exit 0\"", RunWait, ""},
        {"sh", "-c \"exit 3\"", RunWait, "[Wini::createProcess] Created process exit code: 3"},
        // Without waiting a start is a success, whatever the exit code.
        {"sh", "-c \"exit 3\"", 0, ""},
        // An asynchronous run always waits and checks the exit code.
        {"sh", "-c \"exit 4\"", RunAsynchronous, "[Wini::createProcess] Created process exit code: 4"},
        {"sh", "-c true", RunAsynchronous, ""},
        // A program text with its own quotes and arguments runs only as it is.
        {"\"sh\" -c \"exit 5\"", nullptr, RunWait | RunUnquoted, "[Wini::createProcess] Created process exit code: 5"},
        {"\"sh\" -c \"exit 5\"", nullptr, RunWait, "[Wini::createProcess] CreateProcess(..) failed: (22) Invalid argument"},
        {"", nullptr, RunWait, "[Wini::runProgram] No file to run was supplied!"},
        {nullptr, nullptr, RunWait, "[Wini::runProgram] No file to run was supplied!"},
        {"/no/such/program", nullptr, RunWait,
         "[Wini::createProcess] CreateProcess(..) failed: (2) No such file or directory"},
        {"/no/such/program", nullptr, RunAsynchronous,
         "[Wini::createProcess] CreateProcess(..) failed: (2) No such file or directory"},
        {"sh", longArguments.c_str(), RunWait,
         "[Wini::createProcess] CreateProcess(..) failed: (7) Argument list too long"},
    };
    // A null program prints as "(null)" so a failing case can still be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, run(c.program, c.arguments, c.flags)) << (c.program ? c.program : "(null)");

    // Calling createProcess directly: an empty command line is refused before anything starts, and
    // a working folder that does not exist makes the start fail.
    ErrorRef chain;
    Wini::createProcess(chain, "", nullptr, RunWait, nullptr);
    EXPECT_EQ("[Wini::createProcess] Empty command line!", chainText(chain));
    ErrorRef bad;
    Wini::createProcess(bad, "sh -c true", root.file("no-folder").c_str(), RunWait, nullptr);
    EXPECT_EQ("[Wini::createProcess] CreateProcess(..) failed: (20) Not a directory", chainText(bad));
}

TEST_F(RunProgram, ChildEnvironmentFromTheEntries) {
    // Gives the test process a known current value, so that, for example, Append ";more" on "now"
    // must produce "now;more", and makes sure the second name is unset.
    platform::setEnv("ZELAN_RUN_TEST", "now");
    platform::setEnv("ZELAN_RUN_UNSET", nullptr);
    struct Case {
        int mode;
        const char* name;
        const char* value;
        std::string expected;
    } cases[] = {
        {0, "Name", "Value", "Name=Value"},
        {RunProgramEnvEntry::KeepCurrent, "ZELAN_RUN_TEST", nullptr, "ZELAN_RUN_TEST=now"},
        {RunProgramEnvEntry::Append, "ZELAN_RUN_TEST", ";more", "ZELAN_RUN_TEST=now;more"},
        {RunProgramEnvEntry::Prepend, "ZELAN_RUN_TEST", "first;", "ZELAN_RUN_TEST=first;now"},
        // The first bit that is set decides.
        {RunProgramEnvEntry::KeepCurrent | RunProgramEnvEntry::Append, "ZELAN_RUN_TEST", "x", "ZELAN_RUN_TEST=now"},
        {RunProgramEnvEntry::Append, "ZELAN_RUN_UNSET", "alone", "ZELAN_RUN_UNSET=alone"},
        {RunProgramEnvEntry::KeepCurrent, "ZELAN_RUN_UNSET", nullptr, "ZELAN_RUN_UNSET="},
    };
    // Fresh params per case hold exactly one environment entry, and the child's stdout goes to
    // out.txt, which env then fills.
    for (const Case& c : cases) {
        RunProgramParams params;
        addEnvironment(params, c.mode, c.name, c.value);
        addPipe(params, RunProgramPipeEntry::StandardOutput, out());
        EXPECT_EQ("", run("env", nullptr, RunWait, nullptr, &params)) << c.expected;
        // The child sees the entry and the system root, nothing else.
        EXPECT_EQ(c.expected + "\nZELAN_SYSTEM_ROOT=" + root.root() + "\n", readFile(out())) << c.expected;
    }
    // buildChildEnvironment returns false both for params without environment entries and for null
    // params; getEnvironmentText yields a null text for an unset variable and for an empty name.
    std::vector<std::string> block;
    RunProgramParams none;
    EXPECT_FALSE(buildChildEnvironment(&none, &block));
    EXPECT_FALSE(buildChildEnvironment(nullptr, &block));
    EXPECT_TRUE(getEnvironmentText("ZELAN_RUN_UNSET").c_str() == nullptr);
    EXPECT_TRUE(getEnvironmentText("").c_str() == nullptr);
    EXPECT_STREQ("now", getEnvironmentText("ZELAN_RUN_TEST").c_str());
    // Removes the variable again so later tests do not see it.
    platform::setEnv("ZELAN_RUN_TEST", nullptr);
}

TEST_F(RunProgram, FilePipesAndWorkingFolder) {
    std::string in = root.file("in.txt"), err = root.file("err.txt"), second = root.file("second.txt");
    // 12 is the length of "from a file\n": 11 characters and the newline.
    ASSERT_EQ(0, platform::writeFileAtomic(in.c_str(), "from a file\n", 12));

    RunProgramParams copy;
    addPipe(copy, RunProgramPipeEntry::StandardInput, in);
    addPipe(copy, RunProgramPipeEntry::StandardOutput, out());
    addPipe(copy, RunProgramPipeEntry::StandardOutput, second);  // the first for a stream wins
    addPipe(copy, RunProgramPipeEntry::StandardError, err, RunProgramPipeEntry::Void);
    EXPECT_EQ("", run("cat", nullptr, RunWait, nullptr, &copy));
    EXPECT_EQ("from a file\n", readFile(out()));
    // The second stdout entry is ignored, so its file never appears; the Void stderr entry leaves
    // err.txt absent too.
    EXPECT_EQ("<missing>", readFile(second));
    EXPECT_EQ("<missing>", readFile(err));

    RunProgramParams errors;
    addPipe(errors, RunProgramPipeEntry::StandardError, err);
    addPipe(errors, RunProgramPipeEntry::StandardOutput, root.file("no-folder/out.txt"));  // dropped
    // The stdout pipe into a missing folder is dropped, yet the run still succeeds and stderr
    // still reaches err.txt.
    EXPECT_EQ("", run("sh", "-c \"echo to-error >&2; echo lost\"", RunWait, nullptr, &errors));
    EXPECT_EQ("to-error\n", readFile(err));

    std::string folder = root.file("work");
    ASSERT_EQ(0, platform::makeFolder(folder.c_str()));
    RunProgramParams where;
    addPipe(where, RunProgramPipeEntry::StandardOutput, out());
    EXPECT_EQ("", run("sh", "-c pwd", RunWait, folder.c_str(), &where));
    // The expected text is the resolved form of the folder, so the temp path is passed through
    // realpath before comparing.
    char* real = realpath(folder.c_str(), nullptr);
    EXPECT_EQ(std::string(real) + "\n", readFile(out()));
    free(real);

    FilePipe pipe;
    ErrorRef chain;
    // A file pipe in a folder that does not exist fails to open and reports this text.
    pipe.init(chain, root.file("missing/in.txt").c_str(), true);
    EXPECT_EQ("[FilePipe::init] Failed to open file pipe", chainText(chain));
}

TEST_F(RunProgram, PipedOutputComesBackAsText) {
    CharString output;
    // RunUnquoted passes the single-quoted argument through as written; printf adds no final
    // newline, so the output is exactly "two\nlines".
    EXPECT_EQ("", run("printf", "'two\\nlines'", RunPiped | RunUnquoted, nullptr, nullptr, &output));
    EXPECT_STREQ("two\nlines", output.c_str());

    std::string folder = root.file("work");
    ASSERT_EQ(0, platform::makeFolder(folder.c_str()));
    EXPECT_EQ("", run("pwd", nullptr, RunPiped | RunUnquoted, folder.c_str(), nullptr, &output));
    char* real = realpath(folder.c_str(), nullptr);
    EXPECT_EQ(std::string(real) + "\n", output.c_str());
    free(real);

    // Extended parameters do not apply to piped runs: a warning says so.
    RunProgramParams params;
    addEnvironment(params, 0, "ONLY", "this");
    // A non-empty output shows the child still saw HOME; had the ONLY entry replaced the
    // environment, "$HOME" would expand to nothing.
    EXPECT_EQ("", run("printf", "%s \"$HOME\"", RunPiped | RunUnquoted, nullptr, &params, &output));
    EXPECT_STRNE("", output.c_str());
    EXPECT_TRUE(engine.log.has("WARNING: Extended RunProgram params are not supported for piped programs"));

    // Without an output text the run is an ordinary one.
    EXPECT_EQ("", run("sh", "-c true", RunPiped | RunWait, nullptr));
    // pipeProcess refuses a null command line and cannot open a pipe when its folder is missing.
    ErrorRef chain;
    Wini::pipeProcess(chain, nullptr, &output, nullptr);
    EXPECT_EQ("[Wini::pipeProcess] Empty command line!", chainText(chain));
    ErrorRef missing;
    Wini::pipeProcess(missing, "true", &output, root.file("no-folder").c_str());
    EXPECT_EQ("[Wini::pipeProcess] Failed to open process pipe", chainText(missing));
}

TEST_F(RunProgram, AsynchronousRunsReportProgressWhilePolling) {
    ProgressUI ui;
    // With pause 0 and RunShowProgress, the i-th report must equal min(i, 100), the last must be
    // 100, and there must be exactly one yield per report.
    EXPECT_EQ("", run("sleep", "0.2", RunAsynchronous | RunShowProgress, nullptr, nullptr, nullptr, &ui, 0));
    ASSERT_FALSE(ui.progress.empty());
    for (size_t i = 0; i < ui.progress.size(); ++i)
        EXPECT_EQ(static_cast<int>(std::min<size_t>(i, 100)), ui.progress[i]);
    EXPECT_EQ(100, ui.progress.back());
    EXPECT_EQ(static_cast<int>(ui.progress.size()), ui.yields);

    ProgressUI quiet;
    // Without RunShowProgress nothing is reported, but polling for the 0.05-second sleep still
    // yields to the UI.
    EXPECT_EQ("", run("sleep", "0.05", RunAsynchronous, nullptr, nullptr, nullptr, &quiet, 5));
    EXPECT_TRUE(quiet.progress.empty());
    EXPECT_GT(quiet.yields, 0);
}

TEST_F(RunProgram, DocumentsOpenThroughTheShell) {
    std::string document = root.file("manual.txt");
    ASSERT_EQ(0, platform::writeFileAtomic(document.c_str(), "x", 1));
    // Arguments and folder play no part in opening a document.
    EXPECT_EQ("", run(document.c_str(), "ignored", RunOpenWithShell, "/no/such/folder"));
    // A URL goes through the same shell open as a file.
    EXPECT_EQ("", run("https://example.org/", nullptr, RunOpenWithShell));
    EXPECT_EQ("[Wini::runProgram] Could not start ShellExecute: (2) No such file or directory",
              run(root.file("missing.pdf").c_str(), nullptr, RunOpenWithShell));
    EXPECT_EQ(document + "\nhttps://example.org/\n", readFile(root.root() + "/shell/open.log"));
}
