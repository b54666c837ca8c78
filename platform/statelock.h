// A lock shared by every process of the system root, for changes that read,
// modify and write back state which the store does not lock as a whole (a
// system variable extended in place, the firewall's lists).
#pragma once

namespace platform {

// Holds the named lock from construction to destruction; another holder of
// the same name, in any process of the same root, waits, or with wait false
// does not get it (error() is then errBusy). The name is a file name.
class StateLock {
public:
    explicit StateLock(const char* name, bool wait = true);
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    // 0 when the lock is held, else the error number why not.
    int error() const { return failure; }

private:
    int failure = 0;
    long handle = -1;
};

}  // namespace platform
