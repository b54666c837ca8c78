// The lock between the modules' uses (shared) and the calls that set them
// up or release them (exclusive). A call that waits for it goes first: uses
// that begin after it wait until it is done, so that hosts opening frames
// on many threads never keep set-up or shutdown out. A thread must not take
// it twice: its second shared turn would wait behind a waiting call that
// waits for its first.
#pragma once

#include <condition_variable>
#include <mutex>

namespace CacheIO {

class ModuleLock {
public:
    void lock() {
        std::unique_lock<std::mutex> guard(state);
        ++exclusiveWaiting;
        exclusiveTurn.wait(guard, [this] { return !exclusive && shared == 0; });
        --exclusiveWaiting;
        exclusive = true;
    }
    void unlock() {
        {
            std::lock_guard<std::mutex> guard(state);
            exclusive = false;
        }
        exclusiveTurn.notify_one();
        sharedTurn.notify_all();
    }
    void lock_shared() {
        std::unique_lock<std::mutex> guard(state);
        if (exclusive || exclusiveWaiting > 0) {
            ++sharedWaiting;
            sharedTurn.wait(guard, [this] { return !exclusive && exclusiveWaiting == 0; });
            --sharedWaiting;
        }
        ++shared;
    }
    void unlock_shared() {
        bool last;
        {
            std::lock_guard<std::mutex> guard(state);
            last = --shared == 0 && exclusiveWaiting > 0;
        }
        if (last)
            exclusiveTurn.notify_one();
    }

    // The calls that wait now: exclusive ones, or shared ones.
    int waiting(bool exclusiveCalls) {
        std::lock_guard<std::mutex> guard(state);
        return exclusiveCalls ? exclusiveWaiting : sharedWaiting;
    }

private:
    std::mutex state;
    std::condition_variable exclusiveTurn;
    std::condition_variable sharedTurn;
    int shared = 0;
    bool exclusive = false;
    int exclusiveWaiting = 0;
    int sharedWaiting = 0;
};

}  // namespace CacheIO
