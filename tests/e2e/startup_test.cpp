// The sample product's program between its start and its first page: what
// an interrupt does there, and what it does with a pipe named as a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/sampleproduct.h"

namespace {

using e2e::SampleProduct;

bool installedAnything(const SampleProduct& sample) {
    return platform::fileInfo(sample.installed("drive_c/Zelan Sample").c_str()).exists ||
           platform::fileInfo(sample.installed("drive_d/Apps").c_str()).exists;
}

}  // namespace

// Until the walk begins nothing is changed: an interrupt or a termination
// while the program checks its integrity or unpacks its payload ends it at
// once, with the exit code of a cancel. (It used to wait for the walk,
// which then cancelled; a large product ignored the signal for minutes.)
TEST(SampleStartUp, SignalsDuringTheCheckOrTheUnpackingEndTheProgramAtOnce) {
    SampleProduct sample;
    for (const char* point : {"integrity check", "payload chunk"}) {
        for (int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(point) + ", signal " + std::to_string(signal));
            std::map<std::string, std::string> environment = sample.environment();
            environment["ZELAN_FAULT_STOP_AT"] = point;
            int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
            pid_t child = programrun::spawn({sample.program, "-gui=0", "-auto"}, environment, devNull, devNull, devNull);
            close(devNull);
            int status = 0;
            // The program stops itself at the point.
            ASSERT_EQ(child, waitpid(child, &status, WUNTRACED));
            ASSERT_TRUE(WIFSTOPPED(status)) << "it ended before the point: " << status;
            kill(child, signal);
            kill(child, SIGCONT);
            ASSERT_TRUE(programrun::waitFor(child, 60, &status)) << "the signal was not taken";
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
            EXPECT_FALSE(installedAnything(sample));
        }
    }
}

// A pipe named as the configuration file or as the payload is refused at
// once, never waited on; nothing is installed.
TEST(SampleStartUp, APipeNamedAsConfigurationOrPayloadIsRefusedAtOnce) {
    SampleProduct sample;
    std::string pipe = sample.root.file("pipe");
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string says;
    };
    const Case cases[] = {
        {{"-gui=0", "-configFile=" + pipe}, -1, "cannot be used: it is not a regular file (a pipe, socket or device)."},
        {{"-gui=0", "-auto", "-bin=" + pipe}, -2, "Installation initialization failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        std::string output = sample.root.file("output");
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        std::vector<std::string> command = {sample.program};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        pid_t child = programrun::spawn(command, sample.environment(), devNull, out, out);
        close(devNull);
        close(out);
        int status = 0;
        ASSERT_TRUE(programrun::waitFor(child, 60, &status)) << "it waits on the pipe";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(c.exitCode, static_cast<signed char>(WEXITSTATUS(status)));
        std::string said;
        ASSERT_EQ(0, platform::readWholeFile(output.c_str(), &said));
        EXPECT_NE(std::string::npos, said.find(c.says)) << said;
        EXPECT_FALSE(installedAnything(sample));
    }
}
