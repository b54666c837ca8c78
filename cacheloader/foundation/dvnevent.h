// Unnamed events as job sets use them: signalled or not, reset by hand
// (manual) or by the wait that they release (automatic). The events of one
// owner share one lock, so that a thread can wait for either of two.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace DVNUtils {

struct DvnEventLock {
    std::mutex mutex;
    std::condition_variable changed;
};

class DvnEvent {
public:
    DvnEvent(DvnEventLock& lock, bool manualReset) : lock(lock), manualReset(manualReset) {}
    DvnEvent(const DvnEvent&) = delete;
    DvnEvent& operator=(const DvnEvent&) = delete;

    void Set();
    void Reset();
    // Looks without consuming.
    bool IsSet();
    // Waits up to milliseconds (-1: without limit); true when signalled. A
    // manual event also releases every thread that was waiting when it was
    // set, even if it has been reset since.
    bool Wait(int milliseconds = -1);
    // Waits without limit until first or second (same lock) is signalled;
    // 0 when first is, else 1. The event reported is consumed when automatic.
    static int WaitAny(DvnEvent& first, DvnEvent& second);

private:
    DvnEventLock& lock;
    const bool manualReset;
    bool signalled = false;
    uint64_t generation = 0;  // raised by every Set
};

}  // namespace DVNUtils
