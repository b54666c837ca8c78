/*
 * Events kept under the owner's shared mutex and condition variable: Set raises the generation and
 * wakes every waiter, Wait and WaitAny sleep on that condition and consume an automatic event they
 * report, and Reset and IsSet only touch the flag under the lock.
 */
#include "cacheloader/foundation/dvnevent.h"

#include <chrono>

namespace DVNUtils {

void DvnEvent::Set() {
    std::lock_guard<std::mutex> guard(lock.mutex);
    signalled = true;
    ++generation;
    // Under the lock: a waiter that wakes may free the event right away.
    lock.changed.notify_all();
}

void DvnEvent::Reset() {
    std::lock_guard<std::mutex> guard(lock.mutex);
    signalled = false;
}

bool DvnEvent::IsSet() {
    std::lock_guard<std::mutex> guard(lock.mutex);
    return signalled;
}

bool DvnEvent::Wait(int milliseconds) {
    std::unique_lock<std::mutex> guard(lock.mutex);
    const uint64_t seen = generation;
    // Comparing with the generation seen on entry lets a manual event release this waiter after a
    // Set even if Reset ran before it woke.
    auto released = [this, seen] { return signalled || (manualReset && generation != seen); };
    if (milliseconds < 0)
        lock.changed.wait(guard, released);
    else if (!lock.changed.wait_for(guard, std::chrono::milliseconds(milliseconds), released))
        return false;
    if (!manualReset)
        signalled = false;
    return true;
}

int DvnEvent::WaitAny(DvnEvent& first, DvnEvent& second) {
    std::unique_lock<std::mutex> guard(first.lock.mutex);
    // Only first's lock and condition are used, so second must share them or its Set would never
    // wake this wait.
    first.lock.changed.wait(guard, [&] { return first.signalled || second.signalled; });
    DvnEvent& reported = first.signalled ? first : second;
    if (!reported.manualReset)
        reported.signalled = false;
    return &reported == &first ? 0 : 1;
}

}  // namespace DVNUtils
