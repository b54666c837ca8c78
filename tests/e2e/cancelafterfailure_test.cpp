// A failed installation on the console that the person leaves by a cancel
// instead of going on: the reference's example, failing (its modification
// file has no whole pair), with a question after the failure, at which
// Ctrl-C (INT), a closed terminal (HUP) or kill (TERM) comes. The cancel
// undoes the installation as going on would, and the run ends with the
// failure's code. Its last line says what became of the installation:
// undone (after a warning of a file of the user's that the undo kept), not
// undone in full (a file of the product's became a folder of the user's),
// or, without a revert page, not undone, and how to undo it. More signals
// while the undo runs stop nothing. Before, the run ended with 2 and left
// the failed installation in place, without a word.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/e2e/failingexample.h"
#include "tests/installer/machine.h"
#include "tests/installer/programrun.h"
#include "tests/support/payloadfixture.h"
#include "tests/support/sanitizers.h"

using e2e::SampleProduct;

namespace {

// A page after the failed copy, before its undo, that asks.
const std::string questionPage =
    "    <Failure Condition=\"'[INSTALL_ERROR]' == '1'\">\n"
    "      <Text x=\"20\" y=\"20\" w=\"600\" h=\"24\">Zelan Example could not be installed.</Text>\n"
    "      <Field Type=\"EditBox\" Label=\"What went wrong\" x=\"20\" y=\"60\" w=\"300\">REMARK</Field>\n"
    "    </Failure>\n";
const char* const question = "What went wrong:";
const char* const aborting = "[CTRL-C] Aborting installation...";

std::string read(const std::string& path) {
    std::string text;
    platform::readWholeFile(path.c_str(), &text);
    return text;
}

// The example on the console, its answers from a pipe that stays open: the
// licence read and the defaults taken up to the question after the failure,
// which waits.
class ConsoleRun {
public:
    ConsoleRun(const SampleProduct& p, const std::map<std::string, std::string>& more)
        : out(p.root.file("out.txt")), err(p.root.file("err.txt")), log(p.root.file("installer_debug.log")) {
        int answers[2];
        EXPECT_EQ(0, pipe2(answers, O_CLOEXEC));
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::map<std::string, std::string> environment = p.environment();
        environment.insert(more.begin(), more.end());
        child = programrun::spawn({p.program, "-gui=0", "-debug", "-VARIABLE_LICENCE_ACCEPTED=1"}, environment,
                                  answers[0], outFd, errFd);
        for (int fd : {answers[0], outFd, errFd})
            close(fd);
        input = answers[1];
        // The licence's Enter, its box, the folder, the documentation.
        EXPECT_EQ(4, write(input, "\n\n\n\n", 4));
    }
    ~ConsoleRun() {
        close(input);
        if (!ended)
            exitCode();
    }
    ConsoleRun(const ConsoleRun&) = delete;
    ConsoleRun& operator=(const ConsoleRun&) = delete;

    std::string output() const { return read(out); }
    std::string errors() const { return read(err); }
    std::string debugLog() const { return read(log); }
    void signal(int number) { kill(child, number); }
    // Once the text is printed; false when the program ended first, or did
    // not print it in the time allowed.
    bool printed(const std::string& text) {
        return waitWhileRunning([&] { return output().find(text) != std::string::npos; });
    }
    // Once the program has stopped itself (a stop point); false when it
    // ended instead, or ran on past the time allowed.
    bool stopped() {
        bool stop = false;
        waitWhileRunning([&] {
            int status = 0;
            return stop = waitpid(child, &status, WUNTRACED | WNOHANG) == child && WIFSTOPPED(status);
        });
        return stop;
    }
    void resume() { kill(child, SIGCONT); }
    int exitCode() {
        int status = 0;
        ended = true;
        if (!programrun::waitFor(child, 60, &status))
            return -100;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -200 - WTERMSIG(status);
    }

private:
    // Polls until done, while the program runs, for a minute at most (a
    // run on a loaded machine).
    template <class Done>
    bool waitWhileRunning(Done done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            if (done())
                return true;
            siginfo_t info = {};
            if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == child)
                return done();
            usleep(20000);
        }
        return false;
    }

    std::string out, err, log;
    pid_t child = -1;
    int input = -1;
    bool ended = false;
};

enum class Undo { Undone, UsersFileKept, FolderForAFile, NoRevertPage };

struct Case {
    const char* name;
    int atTheQuestion;             // the signal that cancels
    std::vector<int> whileUndoing;  // signals while the undo runs
    Undo undo;
    bool sanitized = false;  // run under the sanitizers too, where a run starts slowly
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const std::string undone = "The installation was undone.";
const std::string notInFull = "The installation could not be undone in full.";
const std::string notUndone =
    "The installation was not undone. To undo its changes, run the installer with "
    "-uninstall=\"C:\\Program Files\\Zelan Example\\install.log\" -uninstallApp=\"Zelan Example\" -gui=0";

std::vector<Case> cases() {
    return testsupport::rowsForThisBuild(std::vector<Case>{
        {"IntAtTheQuestion", SIGINT, {}, Undo::Undone, true},
        {"TermAtTheQuestion", SIGTERM, {}, Undo::Undone},
        {"HupAtTheQuestion", SIGHUP, {}, Undo::Undone},
        {"HupThenTermAndIntWhileItIsUndone", SIGHUP, {SIGTERM, SIGINT}, Undo::Undone, true},
        {"TheUndoKeepsTheUsersFile", SIGINT, {}, Undo::UsersFileKept},
        {"TheUndoMeetsAFolderForAFile", SIGINT, {}, Undo::FolderForAFile, true},
        {"NoRevertPage", SIGTERM, {}, Undo::NoRevertPage, true},
    });
}

}  // namespace

class CancelAfterAFailure : public ::testing::TestWithParam<Case> {};

TEST_P(CancelAfterAFailure, OnTheConsoleUndoesItAsGoingOnWould) {
    const Case& c = GetParam();
    const std::unique_ptr<SampleProduct> p =
        failingexample::product(questionPage, c.undo == Undo::NoRevertPage);
    const machine::Snapshot before = failingexample::machineBefore(*p);
    ASSERT_FALSE(HasFailure());
    const std::string folder = p->installed(failingexample::productFolder);
    const bool stopsInTheUndo = !c.whileUndoing.empty() || c.undo == Undo::FolderForAFile;
    std::map<std::string, std::string> more;
    if (stopsInTheUndo)
        more["ZELAN_FAULT_STOP_AT"] = "revert";
    ConsoleRun run(*p, more);
    ASSERT_TRUE(run.printed(question)) << run.output() << run.errors();
    ASSERT_TRUE(platform::fileInfo((folder + "/install.log").c_str()).exists) << "the failed installation stands";

    // A file of the user's in the product's folder, which the undo keeps.
    if (c.undo == Undo::UsersFileKept)
        payloadtest::writeText(folder + "/mynotes.txt", "my notes\n");
    run.signal(c.atTheQuestion);
    if (stopsInTheUndo) {
        ASSERT_TRUE(run.stopped()) << run.output() << run.errors();
        for (int signal : c.whileUndoing)
            run.signal(signal);
        if (c.undo == Undo::FolderForAFile) {
            // A file of the product's replaced by a folder of the user's:
            // the undo cannot remove it.
            ASSERT_EQ(0, unlink((folder + "/readme.txt").c_str()));
            ASSERT_EQ(0, mkdir((folder + "/readme.txt").c_str(), 0755));
            payloadtest::writeText(folder + "/readme.txt/mine.txt", "mine\n");
        }
        run.resume();
    }
    const int code = run.exitCode();
    const std::string shown = run.output(), said = run.errors();
    EXPECT_EQ(1, code) << shown << said;
    EXPECT_EQ(1u, programrun::occurrences(shown, aborting)) << shown;
    EXPECT_EQ("(Un)Installation finished (res=1)", failingexample::lastLine(run.debugLog(), true));
    const std::string fate = c.undo == Undo::FolderForAFile ? notInFull
                             : c.undo == Undo::NoRevertPage ? notUndone
                                                            : undone;
    EXPECT_EQ(fate, failingexample::lastLine(said)) << said;
    EXPECT_EQ(1u, programrun::occurrences(said, fate)) << said;
    switch (c.undo) {
    case Undo::Undone: EXPECT_EQ("", failingexample::changes(before, *p)); break;
    case Undo::UsersFileKept:
        // Named before the last line.
        EXPECT_EQ("WARNING: The installation of Zelan Example is undone, but C:\\Program Files\\Zelan Example is kept: "
                  "it holds what the installation did not put there\n" + fate + "\n",
                  said);
        EXPECT_EQ("+ " + std::string(failingexample::productFolder) + "/\n+ " + failingexample::productFolder +
                      "/mynotes.txt\n",
                  failingexample::changes(before, *p));
        break;
    case Undo::FolderForAFile:
        EXPECT_NE(std::string::npos, shown.find("\nFAILED to delete C:\\Program Files\\Zelan Example\\readme.txt\n"))
            << shown;
        EXPECT_TRUE(platform::fileInfo((folder + "/readme.txt/mine.txt").c_str()).exists);
        break;
    case Undo::NoRevertPage:
        for (const char* file : {"install.log", "install.bak", "uninstall.exe", "readme.txt"})
            EXPECT_TRUE(platform::fileInfo((folder + "/" + file).c_str()).exists) << file;
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, CancelAfterAFailure, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
