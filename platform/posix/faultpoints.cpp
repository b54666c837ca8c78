/*
 * Provides test hooks that count the points a run passes and, as environment variables ask, kill,
 * stop or fail the process at chosen counts. The settings are read once on first use and kept for
 * the life of the process. faultPoint numbers each pass under one mutex, appends it to an optional
 * trace file, and returns true for counts listed to fail. platformFaultPoint and siblingFaultPoint
 * count only when their switches are on, and stopPoint stops the process once, at a point chosen
 * by name.
 */
#include "platform/faultpoints.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

namespace {

// killAt of 0 or less means no kill; trace holds a descriptor opened for appending, or -1.
struct FaultSettings {
    long killAt = 0;
    std::vector<long> failAt;
    bool stopEach = false;
    bool platformPoints = false;
    bool siblingPoints = false;
    int trace = -1;
};

const FaultSettings& settings() {
    static FaultSettings loaded = [] {
        FaultSettings s;
        if (const char* at = std::getenv("ZELAN_FAULT_KILL_AT"))
            s.killAt = std::strtol(at, nullptr, 10);
        if (const char* fail = std::getenv("ZELAN_FAULT_FAIL_AT")) {
            // Reads each run of digits as a count and skips any other characters between them, so
            // any separator works; counts of zero or below are dropped. Example: "3, 7;x12" gives
            // 3, 7 and 12.
            for (char* next = const_cast<char*>(fail); *next;) {
                long n = std::strtol(next, &next, 10);
                if (n > 0)
                    s.failAt.push_back(n);
                while (*next && (*next < '0' || *next > '9'))
                    ++next;
            }
        }
        if (const char* stop = std::getenv("ZELAN_FAULT_STOP"))
            s.stopEach = std::strcmp(stop, "1") == 0;
        if (const char* platformPoints = std::getenv("ZELAN_FAULT_PLATFORM"))
            s.platformPoints = std::strcmp(platformPoints, "1") == 0;
        if (const char* siblingPoints = std::getenv("ZELAN_FAULT_SIBLINGS"))
            s.siblingPoints = std::strcmp(siblingPoints, "1") == 0;
        if (const char* trace = std::getenv("ZELAN_FAULT_TRACE"); trace && *trace)
            s.trace = ::open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        return s;
    }();
    return loaded;
}

long passed = 0;
std::mutex traceLock;

}  // namespace

bool faultPoint(const char* name) {
    const FaultSettings& s = settings();
    // With nothing asked for, points are not even counted, so a run without these variables pays
    // only this check.
    if (s.killAt <= 0 && s.failAt.empty() && !s.stopEach && s.trace < 0)
        return false;
    // The lock makes each count unique across threads and keeps the trace lines in count order.
    std::lock_guard<std::mutex> guard(traceLock);
    long n = ++passed;
    if (s.trace >= 0) {
        std::string line = std::to_string(n) + " " + (name ? name : "") + "\n";
        ssize_t written = ::write(s.trace, line.data(), line.size());
        (void)written;
    }
    // SIGKILL cannot be caught, so nothing runs after the point with this count.
    if (n == s.killAt)
        ::kill(::getpid(), SIGKILL);
    if (s.stopEach)
        ::kill(::getpid(), SIGSTOP);
    return std::find(s.failAt.begin(), s.failAt.end(), n) != s.failAt.end();
}

bool platformFaultPoint(const char* name) { return settings().platformPoints && faultPoint(name); }

bool siblingFaultPoint(const char* name) {
    // The name gets a fixed prefix so a trace tells these points apart, and the point counts when
    // either switch is on.
    const std::string point = std::string("file written beside its place: ") + (name ? name : "");
    return (settings().platformPoints || settings().siblingPoints) && faultPoint(point.c_str());
}

void stopPoint(const char* name) {
    static const char* const wanted = std::getenv("ZELAN_FAULT_STOP_AT");
    static std::atomic<bool> stopped{false};
    // exchange lets only the first matching call stop the process, even across threads.
    if (!wanted || !*wanted || !name || std::strcmp(wanted, name) != 0 || stopped.exchange(true))
        return;
    ::kill(::getpid(), SIGSTOP);
}

}  // namespace platform
