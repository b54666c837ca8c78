// Captures what the code under test writes to standard output or standard
// error (file descriptor 1 or 2) while the object lives.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

namespace testsupport {

class CaptureStream {
public:
    explicit CaptureStream(int descriptor) : fd(descriptor) {
        fflush(nullptr);
        file = tmpfile();
        EXPECT_NE(nullptr, file);
        saved = dup(fd);
        dup2(fileno(file), fd);
    }
    ~CaptureStream() { restore(); }
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // Waits (from another thread than the writer's) until part has been
    // written and reached the descriptor: true then, false after a bound
    // that only a failing test meets.
    bool waitFor(const std::string& part) {
        for (int round = 0; round < 600000; ++round) {
            std::string sofar;
            char buffer[4096];
            ssize_t n;
            while ((n = pread(fileno(file), buffer, sizeof buffer, static_cast<off_t>(sofar.size()))) > 0)
                sofar.append(buffer, static_cast<size_t>(n));
            if (sofar.find(part) != std::string::npos)
                return true;
            usleep(1000);
        }
        return false;
    }

    // Stops capturing and returns everything written.
    std::string text() {
        restore();
        return captured;
    }

private:
    void restore() {
        if (saved < 0)
            return;
        fflush(nullptr);
        dup2(saved, fd);
        close(saved);
        saved = -1;
        rewind(file);
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
            captured.append(buffer, n);
        fclose(file);
    }

    int fd;
    int saved = -1;
    FILE* file = nullptr;
    std::string captured;
};

}  // namespace testsupport
