// Puts a pipe in place of standard input while the object lives. The text
// given is written into it (from a thread, so that any length fits); the
// writing end is then closed, so the reader meets the end of input after
// it, unless keepOpen asks to leave it open (a reader then blocks).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

namespace testsupport {

class ScopedStdin {
public:
    explicit ScopedStdin(const std::string& text, bool keepOpen = false) : input(text) {
        // A reader that stops early closes the pipe under the writer.
        signal(SIGPIPE, SIG_IGN);
        int fds[2];
        EXPECT_EQ(0, pipe(fds));
        saved = dup(0);
        dup2(fds[0], 0);
        close(fds[0]);
        writer = fds[1];
        feeder = std::thread([this, keepOpen] {
            size_t done = 0;
            while (done < input.size()) {
                ssize_t n = write(writer.load(), input.data() + done, input.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            if (!keepOpen)
                closeWriter();
        });
    }
    // Standard input from a file or device instead, such as /dev/null.
    struct File {
        const char* path;
        int flags;
    };
    explicit ScopedStdin(File file) {
        const char* path = file.path;
        int flags = file.flags;
        int fd = open(path, flags);
        EXPECT_GE(fd, 0) << path;
        saved = dup(0);
        dup2(fd, 0);
        close(fd);
    }
    ~ScopedStdin() {
        // The reader may not have taken everything: let the writer go.
        int fd = open("/dev/null", O_RDONLY);
        dup2(fd, 0);
        close(fd);
        if (feeder.joinable())
            feeder.join();
        closeWriter();
        dup2(saved, 0);
        close(saved);
    }
    ScopedStdin(const ScopedStdin&) = delete;
    ScopedStdin& operator=(const ScopedStdin&) = delete;

    // Ends the input now (for input that was kept open).
    void closeWriter() {
        int fd = writer.exchange(-1);
        if (fd >= 0)
            close(fd);
    }

private:
    std::string input;
    int saved = -1;
    std::atomic<int> writer{-1};
    std::thread feeder;
};

}  // namespace testsupport
