// Whether a call waits for the other end of a pipe: the call runs on a
// thread of its own, and the system shows that thread when it waits in the
// opening of a pipe; a writer that comes and goes then lets it go on, so
// that the test ends either way.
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

inline bool waitsForPipeWriter(const std::string& pipe, const std::function<void()>& call) {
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
    while (!done.load()) {
        std::ifstream in(wchan);
        std::stringstream state;
        state << in.rdbuf();
        if (state.str() == "wait_for_partner") {
            waited = true;
            const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                close(writer);
        }
        std::this_thread::yield();
    }
    caller.join();
    return waited;
}

}  // namespace quvtest
