// Starting programs by Windows command lines, finding and ending processes
// by their executable file.
#include "platform/processes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "tests/support/temproot.h"

using platform::ChildStream;
using platform::Process;
using platform::ProcessOptions;
using testsupport::TempRoot;

namespace {

// Outcome of run(). start holds what Process::start returned; exitCode stays -1 and output stays
// empty when that is not 0, since the child is then neither read nor waited for.
struct RunResult {
    int start = -1;
    int exitCode = -1;
    std::string output;
};

// Starts the line, collects its standard output (unless the options send
// it elsewhere) and waits for it.
RunResult run(const std::string& line, ProcessOptions options = ProcessOptions()) {
    RunResult r;
    Process p;
    // Capture is set from options.output alone and overrides whatever the caller put in
    // captureOutput.
    options.captureOutput = options.output == nullptr;
    r.start = p.start(line.c_str(), options);
    if (r.start != 0)
        return r;
    char buffer[4096];
    size_t got = 0;
    // The loop reads until readOutput fails or yields 0 bytes, and drains all output before
    // waiting. A child that fills the pipe therefore cannot stall while this side waits.
    while (p.readOutput(buffer, sizeof buffer, &got) == 0 && got > 0)
        r.output.append(buffer, got);
    // A limit of -1 waits without end; the child's exit code is written to r.exitCode.
    EXPECT_EQ(0, p.wait(-1, &r.exitCode));
    return r;
}

std::string readFile(const std::string& path) {
    std::string content;
    // The return code is not checked, so the caller compares whatever content holds after the
    // call.
    platform::readWholeFile(path.c_str(), &content);
    return content;
}

void writeFile(const std::string& path, const std::string& content) {
    // ASSERT_EQ in a void helper returns only from this helper on failure; the calling test goes
    // on.
    ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), content.data(), content.size()));
}

std::string realFolder(const std::string& path) {
    // With a null buffer, realpath allocates the result, which is freed below. The result is the
    // empty string when the path cannot be resolved. The expected pwd output is this resolved
    // path, so links in the temporary root's path do not break the comparison.
    char* real = realpath(path.c_str(), nullptr);
    std::string out = real ? real : "";
    free(real);
    return out;
}

}  // namespace

// The cases are written as C literals, so each line holds half the backslashes shown. For example,
// `p a\\"b c"` has two backslashes before a quote, which give one backslash and open a quoted
// part, so the argument is `a\b c`. Backslashes not followed by a quote stay as they are, so
// `a\\b` stays `a\\b`.
TEST(CommandLine, SplitsByTheWindowsRules) {
    struct Case {
        const char* line;
        std::vector<std::string> arguments;
    } cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  prog \t a  ", {"prog", "a"}},
        {"\"C:\\Program Files\\x.exe\" -a", {"C:\\Program Files\\x.exe", "-a"}},
        // The program name takes backslashes and quotes literally; the quote
        // after y opens a quoted part.
        {"C:\\dir\\\"x y\" z", {"C:\\dir\\\"x", "y z"}},
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\\\\b", {"p", "a\\\\b"}},
        {"p a\\\"b", {"p", "a\"b"}},
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},
        {"p \"a\"\"b\"", {"p", "a\"b"}},
        {"p \"\"", {"p", ""}},
        {"p \"unterminated arg", {"p", "unterminated arg"}},
        {"p -uninstallApp=\"A\" -x=\"B\"", {"p", "-uninstallApp=A", "-x=B"}},
        {"", {}},
        {"   ", {}},
    };
    // The line is streamed with each mismatch, so the report names the case that failed.
    for (const Case& c : cases)
        EXPECT_EQ(c.arguments, platform::splitCommandLine(c.line)) << c.line;
}

TEST(CommandLine, QuotedArgumentsSplitBackUnchanged) {
    std::vector<std::string> samples = {"", "plain", "two words", "q\"uote", "end\\", "end\\\\", "\\\"", "tab\there",
                                        "a\\\\\"b", "\"", "C:\\Program Files\\"};
    // The fixed seed makes the 300 random samples the same on every run, so a failure can be
    // reproduced.
    std::mt19937 random(14);
    // The alphabet holds blank, tab, backslash and quote, which the splitting rules treat
    // specially, plus two letters. Subtracting one from sizeof drops the terminating null from the
    // choice.
    const char alphabet[] = "ab \\\"\t";
    for (int i = 0; i < 300; ++i) {
        std::string s;
        // Lengths run from 0 to 7, so empty samples occur among the random ones too.
        for (int n = static_cast<int>(random() % 8); n > 0; --n)
            s += alphabet[random() % (sizeof alphabet - 1)];
        samples.push_back(s);
    }
    for (const std::string& s : samples) {
        for (bool force : {false, true}) {
            // The sample sits between a program name and a following argument. A quoted form that
            // swallowed the blank after it, or ended in a backslash that escaped a quote, would
            // change the argument count or the neighbour as well. Both values of force are tried.
            std::string line = "prog " + platform::quoteArgument(s, force) + " next";
            std::vector<std::string> expected = {"prog", s, "next"};
            EXPECT_EQ(expected, platform::splitCommandLine(line.c_str())) << line;
        }
    }
}

TEST(Process, ChildGetsItsEnvironmentFolderStreamsAndExitCode) {
    TempRoot t;
    std::string folder = t.file("work");
    ASSERT_EQ(0, platform::makeFolder(folder.c_str()));
    writeFile(t.file("in.txt"), "line one\nline two\n");

    // In the arguments case the line splits into sh, -c, `printf '%s|' "$@"`, x, `a b` and `c"d`.
    // Here x becomes $0, and "$@" expands to the last two, giving "a b|c\"d|".
    struct Case {
        const char* name;
        std::string line;
        bool replace;
        std::vector<std::string> environment;
        const char* folder;
        std::string expectedOutput;
        int expectedExit;
    } cases[] = {
        {"exit code", "sh -c \"exit 3\"", false, {}, nullptr, "", 3},
        {"only the given variables and the root", "env", true, {"A=1", "B=two words"}, nullptr,
         "A=1\nB=two words\nZELAN_SYSTEM_ROOT=" + t.root() + "\n", 0},
        {"the root cannot be moved", "env", true, {"ZELAN_SYSTEM_ROOT=/elsewhere"}, nullptr,
         "ZELAN_SYSTEM_ROOT=" + t.root() + "\n", 0},
        {"working folder", "sh -c pwd", false, {}, folder.c_str(), realFolder(folder) + "\n", 0},
        {"arguments by the Windows rules", "sh -c \"printf '%s|' \\\"$@\\\"\" x \"a b\" c\\\"d", false, {},
         nullptr, "a b|c\"d|", 0},
        {"inherited environment", "sh -c \"printf %s \\\"$ZELAN_SYSTEM_ROOT\\\"\"", false, {}, nullptr, t.root(),
         0},
    };
    for (const Case& c : cases) {
        ProcessOptions options;
        options.replaceEnvironment = c.replace;
        options.environment = c.environment;
        options.folder = c.folder;
        // c.folder points into the folder string, which outlives every run.
        RunResult r = run(c.line, options);
        EXPECT_EQ(0, r.start) << c.name;
        EXPECT_EQ(c.expectedExit, r.exitCode) << c.name;
        EXPECT_EQ(c.expectedOutput, r.output) << c.name;
    }

    // Standard streams from and to files: cat copies its input, and a
    // stream not given reads and writes nothing.
    ChildStream in, out, err;
    // true opens the stream for the child to read. The missing-file check at the end shows that
    // such an open fails with errNotFound instead of creating the file.
    ASSERT_EQ(0, in.open(t.file("in.txt").c_str(), true));
    ASSERT_EQ(0, out.open(t.file("out.txt").c_str(), false));
    ProcessOptions options;
    options.input = &in;
    // With output given, run() turns capture off, so cat writes only to out.txt.
    options.output = &out;
    EXPECT_EQ(0, run("cat", options).exitCode);
    EXPECT_EQ("line one\nline two\n", readFile(t.file("out.txt")));

    // err.txt already holds longer text, so the exact comparison below shows that opening for
    // writing truncates it rather than overwriting in place.
    writeFile(t.file("err.txt"), "old content that must go");
    ASSERT_EQ(0, err.open(t.file("err.txt").c_str(), false));
    ProcessOptions errorOnly;
    errorOnly.error = &err;
    // The command ends only if cat meets end of input at once. A hang here would mean the child's
    // standard input was left connected to something open.
    EXPECT_EQ(0, run("sh -c \"cat; echo to-error >&2\"", errorOnly).exitCode);
    EXPECT_EQ("to-error\n", readFile(t.file("err.txt")));

    ChildStream missing;
    EXPECT_EQ(platform::errNotFound, missing.open(t.file("no-such-input").c_str(), true));
}

TEST(Process, FailedStartsSayWhy) {
    TempRoot t;
    // The prefix "sh -c true " is 11 characters, so this line is 11 characters over
    // maxCommandLine.
    std::string longLine = "sh -c true " + std::string(platform::maxCommandLine, 'x');
    struct Case {
        std::string line;
        const char* folder;
        int expected;
    } cases[] = {
        {t.file("no-such-program"), nullptr, platform::errNotFound},
        {"zelan-no-such-program-on-the-path", nullptr, platform::errNotFound},
        {"sh -c true", "/no/such/folder", platform::errNotFolder},
        {longLine, nullptr, platform::errCommandTooLong},
        {"", nullptr, platform::errInvalid},
        {"  \"\" x", nullptr, platform::errInvalid},
    };
    for (const Case& c : cases) {
        ProcessOptions options;
        options.folder = c.folder;
        Process p;
        // Only the first 60 characters are printed, so the long line does not flood the report.
        EXPECT_EQ(c.expected, p.start(c.line.c_str(), options)) << c.line.substr(0, 60);
        EXPECT_FALSE(p.isStarted());
    }
    // Just under the limit still runs.
    std::string fits = "sh -c true " + std::string(platform::maxCommandLine - 11, 'x');
    // The prefix is 11 characters and there are maxCommandLine - 11 x's, so this line is exactly
    // maxCommandLine long and is still accepted.
    EXPECT_EQ(0, run(fits).exitCode);
}

// An argument list reaches the child as it is: quotes, blanks and option
// texts inside a value stay inside it.
TEST(Process, ArgumentListsAreNeverSplitAgain) {
    TempRoot t;
    const std::vector<std::string> values = {"-uninstall=\"a b\" -child", "x\" -gui=1 \"", "", "\\\"", "-debug=4"};
    // The fourth element becomes sh's $0, so "$@" expands to the five values alone. The bar after
    // each one makes the empty value visible as a lone bar.
    std::vector<std::string> arguments = {"/bin/sh", "-c", "printf '%s|' \"$@\"", "sh"};
    arguments.insert(arguments.end(), values.begin(), values.end());
    Process p;
    ProcessOptions options;
    options.captureOutput = true;
    options.folder = t.path().c_str();
    ASSERT_EQ(0, p.startArguments(arguments, options));
    std::string output;
    char buffer[4096];
    size_t got = 0;
    while (p.readOutput(buffer, sizeof buffer, &got) == 0 && got > 0)
        output.append(buffer, got);
    int exitCode = -1;
    EXPECT_EQ(0, p.wait(-1, &exitCode));
    EXPECT_EQ(0, exitCode);
    std::string expected;
    for (const std::string& v : values)
        expected += v + "|";
    EXPECT_EQ(expected, output);

    // The last case's extra argument alone is maxCommandLine long, so the length limit applies to
    // argument lists too. The unnamed program sh shows that a list's program is taken as a path.
    struct Case {
        std::vector<std::string> arguments;
        int expected;
    } cases[] = {
        {{}, platform::errInvalid},
        {{""}, platform::errInvalid},
        {{t.file("no-such-program")}, platform::errNotFound},
        // The program is a path: never looked up on the search path.
        {{"sh", "-c", "true"}, platform::errNotFound},
        {{"/bin/sh", "-c", "true", std::string(platform::maxCommandLine, 'x')}, platform::errCommandTooLong},
    };
    for (const Case& c : cases) {
        Process failed;
        // An empty list has no first element, so the message falls back to "(none)".
        EXPECT_EQ(c.expected, failed.startArguments(c.arguments, ProcessOptions()))
            << (c.arguments.empty() ? "(none)" : c.arguments[0]);
        EXPECT_FALSE(failed.isStarted());
    }
}

TEST(Process, ChildSeesNoBlockedSignalsAndNoOpenFilesOfTheInstaller) {
    TempRoot t;
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    // A child that inherited this mask would list these signals in its SigBlk line. old restores
    // the test's own mask afterwards.
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &block, &old));
    // Were this descriptor kept across exec, it would appear as an extra entry in the child's ls
    // listing.
    int leaked = ::open(t.path().c_str(), O_RDONLY);  // without close-on-exec
    ASSERT_GE(leaked, 0);

    // /proc/self in each command refers to the child itself, so these show the child's own signal
    // mask and open descriptors.
    RunResult status = run("cat /proc/self/status");
    RunResult fds = run("ls /proc/self/fd");

    ::close(leaked);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // A SigBlk field of all zeros means the child blocks no signal.
    EXPECT_NE(std::string::npos, status.output.find("SigBlk:\t0000000000000000")) << status.output;
    // ls's own listing of the folder is the fourth.
    EXPECT_EQ("0\n1\n2\n3\n", fds.output);
}

TEST(Process, WaitEndsAtItsTimeLimit) {
    TempRoot t;
    Process p;
    ASSERT_EQ(0, p.start("sleep 30", ProcessOptions()));
    int exitCode = 0;
    // 50 ms is far shorter than the 30-second sleep, so wait returns errTimedOut with the child
    // still running.
    EXPECT_EQ(platform::errTimedOut, p.wait(50, &exitCode));
    ASSERT_EQ(0, kill(static_cast<pid_t>(p.id()), SIGTERM));
    EXPECT_EQ(0, p.wait(5000, &exitCode));
    // A child ended by a signal reports 128 plus the signal number, as shells do: 128 + 15 = 143
    // for SIGTERM on Linux.
    EXPECT_EQ(128 + SIGTERM, exitCode);
    // A process that has ended answers again without waiting.
    EXPECT_EQ(0, p.wait(0, &exitCode));
    EXPECT_EQ(128 + SIGTERM, exitCode);
}

TEST(Process, ShellCommandOutputComesBack) {
    TempRoot t;
    Process p;
    ProcessOptions options;
    options.captureOutput = true;
    // The whole text goes to a shell, so && and exit take effect. printf writes a, a newline and
    // b, and the shell then exits with 4.
    ASSERT_EQ(0, p.startShellCommand("printf 'a\\nb' && exit 4", options));
    std::string output;
    // A two-byte buffer makes readOutput return the output in several pieces, so appending across
    // calls is exercised.
    char buffer[2];
    size_t got = 0;
    while (p.readOutput(buffer, sizeof buffer, &got) == 0 && got > 0)
        output.append(buffer, got);
    int exitCode = 0;
    EXPECT_EQ(0, p.wait(-1, &exitCode));
    EXPECT_EQ("a\nb", output);
    EXPECT_EQ(4, exitCode);
}

// Two copies of one program in two folders: each is found and ended by its
// own file, never by the other's or by its name.
TEST(RunningProcesses, FoundAndEndedByTheirExecutableFile) {
    TempRoot t;
    std::string a = t.file("a"), b = t.file("b");
    ASSERT_EQ(0, platform::makeFolder(a.c_str()));
    ASSERT_EQ(0, platform::makeFolder(b.c_str()));
    // Copying /bin/sleep gives two files with the same name and bytes but different identities. A
    // match in the listing must therefore come from the file, not its name or content.
    ASSERT_EQ(0, platform::copyFileContent("/bin/sleep", (a + "/app.exe").c_str(), true));
    ASSERT_EQ(0, platform::copyFileContent("/bin/sleep", (b + "/app.exe").c_str(), true));
    ASSERT_EQ(0, chmod((a + "/app.exe").c_str(), 0755));
    ASSERT_EQ(0, chmod((b + "/app.exe").c_str(), 0755));

    Process first, second;
    ASSERT_EQ(0, first.start((a + "/app.exe 30").c_str(), ProcessOptions()));
    ASSERT_EQ(0, second.start((b + "/app.exe 30").c_str(), ProcessOptions()));
    platform::FileIdentity fileA, fileB;
    ASSERT_EQ(0, platform::fileIdentity((a + "/app.exe").c_str(), &fileA));
    ASSERT_EQ(0, platform::fileIdentity((b + "/app.exe").c_str(), &fileB));
    EXPECT_NE(fileA, fileB);

    // The child runs its file once exec is done; give it a moment.
    std::vector<platform::RunningProcess> all;
    bool seenA = false, seenB = false;
    // This allows up to 200 tries 10 ms apart, about two seconds. seenA and seenB are reset on
    // each pass, so only one listing that shows both children verified ends the loop.
    for (int attempt = 0; attempt < 200 && !(seenA && seenB); ++attempt) {
        ASSERT_EQ(0, platform::listProcesses(&all));
        seenA = seenB = false;
        for (const platform::RunningProcess& p : all) {
            if (p.id == first.id())
                seenA = p.verified && p.file == fileA && p.name == "app.exe" && p.executable == a + "/app.exe";
            if (p.id == second.id())
                seenB = p.verified && p.file == fileB;
        }
        if (!(seenA && seenB))
            platform::sleepMilliseconds(10);
    }
    EXPECT_TRUE(seenA);
    EXPECT_TRUE(seenB);
    bool ourselves = false;
    for (const platform::RunningProcess& p : all)
        ourselves |= p.id == platform::currentProcessId() && p.verified;
    EXPECT_TRUE(ourselves);

    // Ending first under the other copy's identity is refused with errNotFound and leaves it
    // running.
    EXPECT_EQ(platform::errNotFound, platform::terminateProcess(first.id(), fileB));
    EXPECT_EQ(0, platform::terminateProcess(first.id(), fileA));
    int exitCode = 0;
    EXPECT_EQ(0, first.wait(5000, &exitCode));
    // 128 + SIGKILL shows that terminateProcess ended the child with SIGKILL.
    EXPECT_EQ(128 + SIGKILL, exitCode);
    // second, with the same file name, is still running after first was ended.
    EXPECT_EQ(platform::errTimedOut, second.wait(0, &exitCode));
    // Once first has been reaped, its id and file are no longer found.
    EXPECT_EQ(platform::errNotFound, platform::terminateProcess(first.id(), fileA));

    EXPECT_EQ(0, platform::terminateProcess(second.id(), fileB));
    EXPECT_EQ(0, second.wait(5000, &exitCode));
    // fileIdentity fails for a path that does not exist.
    EXPECT_NE(0, platform::fileIdentity(t.file("missing").c_str(), &fileA));
}

// A program handed over for good is never waited for by this process, even
// once it has ended: whoever takes it over (the process that started this
// one, when this one ends first) is the one that learns its exit code.
TEST(Process, ADetachedProgramIsLeftForItsNextParentToReap) {
    pid_t pid = 0;
    {
        Process p;
        ASSERT_EQ(0, p.startArguments({"/bin/sh", "-c", "exit 7"}, ProcessOptions()));
        pid = static_cast<pid_t>(p.id());
        // Ended, and still there to be reaped.
        siginfo_t info{};
        // WNOWAIT shows the child has exited but leaves it unreaped, so its status is still there
        // for waitpid at the end.
        ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT));
        // After detach, wait stops reporting the child and returns nonzero, although the child has
        // ended.
        p.detach();
        int exitCode = 0;
        EXPECT_NE(0, p.wait(0, &exitCode));
    }
    // Starting and dropping another reaps what was left unwaited, not this.
    {
        Process other;
        ASSERT_EQ(0, other.startArguments({"/bin/true"}, ProcessOptions()));
    }
    int status = 0;
    // waitpid returning pid with exit status 7 shows that nothing in Process reaped the detached
    // child. When it fails, the errno text is printed, for example ECHILD when the child was
    // reaped elsewhere.
    ASSERT_EQ(pid, waitpid(pid, &status, 0)) << std::strerror(errno);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(7, WEXITSTATUS(status));
}
