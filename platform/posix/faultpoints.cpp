#include "platform/faultpoints.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace platform {

namespace {

struct FaultSettings {
    long killAt = 0;
    int trace = -1;
};

const FaultSettings& settings() {
    static FaultSettings loaded = [] {
        FaultSettings s;
        if (const char* at = std::getenv("ZELAN_FAULT_KILL_AT"))
            s.killAt = std::strtol(at, nullptr, 10);
        if (const char* trace = std::getenv("ZELAN_FAULT_TRACE"); trace && *trace)
            s.trace = ::open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        return s;
    }();
    return loaded;
}

long passed = 0;
std::mutex traceLock;

}  // namespace

void faultPoint(const char* name) {
    const FaultSettings& s = settings();
    if (s.killAt <= 0 && s.trace < 0)
        return;
    std::lock_guard<std::mutex> guard(traceLock);
    long n = ++passed;
    if (s.trace >= 0) {
        std::string line = std::to_string(n) + " " + (name ? name : "") + "\n";
        ssize_t written = ::write(s.trace, line.data(), line.size());
        (void)written;
    }
    if (n == s.killAt)
        ::kill(::getpid(), SIGKILL);
}

void stopPoint(const char* name) {
    static const char* const wanted = std::getenv("ZELAN_FAULT_STOP_AT");
    static std::atomic<bool> stopped{false};
    if (!wanted || !*wanted || !name || std::strcmp(wanted, name) != 0 || stopped.exchange(true))
        return;
    ::kill(::getpid(), SIGSTOP);
}

}  // namespace platform
