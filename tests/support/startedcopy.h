// A running program of a known file, for the tests that find and stop
// programs by their file.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "platform/files.h"
#include "platform/processes.h"
#include "platform/system.h"

namespace testsupport {

// A copy of sleep as folder/app.exe, started by this test and ended by it
// when the engine has not.
class StartedCopy {
public:
    explicit StartedCopy(const std::string& folder) : folder_(folder) {
        EXPECT_EQ(0, platform::makeFolder(folder.c_str()));
        std::string file = folder + "/app.exe";
        EXPECT_EQ(0, platform::copyFileContent("/bin/sleep", file.c_str(), true));
        EXPECT_EQ(0, chmod(file.c_str(), 0755));
        EXPECT_EQ(0, process.start((file + " 60").c_str(), platform::ProcessOptions()));
        // Running once the process shows its file.
        for (int i = 0; i < 500 && !shows(file); ++i)
            platform::sleepMilliseconds(5);
    }
    ~StartedCopy() {
        if (running()) {
            kill(static_cast<pid_t>(process.id()), SIGKILL);
            process.wait(5000, nullptr);
        }
    }
    bool running() {
        int exitCode;
        return process.wait(0, &exitCode) == platform::errTimedOut;
    }
    // Ended by the engine: it must have been killed.
    bool killed() {
        int exitCode = 0;
        return process.wait(5000, &exitCode) == 0 && exitCode == 128 + SIGKILL;
    }
    const std::string& folder() const { return folder_; }

private:
    bool shows(const std::string& file) {
        std::string path;
        return platform::processExecutablePath(process.id(), &path) && path == file;
    }
    std::string folder_;
    platform::Process process;
};

}  // namespace testsupport
