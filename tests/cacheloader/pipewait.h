// Whether a call waits for the other end of a pipe: the call runs on a
// thread of its own, and the system shows that thread when it waits in the
// opening of a pipe. The test then plays the other end, so that it ends
// either way: a writer that comes and goes lets a reader go on; a writer is
// let go by a reader that takes what it writes until the call is over.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace quvtest {

inline bool waitsOnPipe(const std::string& pipe, const std::function<void()>& call) {
    std::atomic<bool> done{false};
    std::atomic<long> thread{0};
    std::thread caller([&] {
        thread.store(syscall(SYS_gettid));
        call();
        done.store(true);
    });
    while (thread.load() == 0)
        std::this_thread::yield();
    const std::string wchan = "/proc/self/task/" + std::to_string(thread.load()) + "/wchan";
    bool waited = false;
    int reader = -1;
    while (!done.load()) {
        std::ifstream in(wchan);
        std::stringstream state;
        state << in.rdbuf();
        if (state.str() == "wait_for_partner") {
            waited = true;
            // No reader to be had means the call waits to write.
            const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                close(writer);
            else if (reader < 0)
                reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        }
        char taken[4096];
        while (reader >= 0 && read(reader, taken, sizeof taken) > 0) {
        }
        std::this_thread::yield();
    }
    caller.join();
    if (reader >= 0)
        close(reader);
    return waited;
}

}  // namespace quvtest
