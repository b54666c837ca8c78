/*
 * Provides named events shared between processes, built on POSIX named semaphores whose names are
 * scoped to the real path of the system root. A NamedEvent either creates the semaphore, becoming
 * its creator and unlinking the name on close, or opens one that already exists, refusing it when
 * its backing file belongs to another user. set posts only while the count is zero, so the
 * semaphore behaves as a flag, and wait takes one post with no limit or up to a monotonic
 * deadline. set and wait return EINVAL while no semaphore is open.
 */
#include "platform/events.h"

#include <fcntl.h>
#include <semaphore.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "platform/posix/texthash.h"
#include "platform/processes.h"
#include "platform/systemroot.h"

namespace platform {

namespace {

sem_t* semaphore(void* handle) { return static_cast<sem_t*>(handle); }

// Accepts 1 to 200 bytes with no control character, DEL, or slash of either kind, so the name
// cannot add a path level to the semaphore name built from it; null or empty is refused.
bool validName(const char* name) {
    if (!name || !*name)
        return false;
    size_t length = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p, ++length)
        if (*p < 0x20 || *p == 0x7f || *p == '/' || *p == '\\')
            return false;
    return length <= 200;
}

// The semaphore's name carries a hash of the root's real path, so that the
// same root reached by two spellings shares its events and two roots never
// do.
std::string systemNameOf(const char* name) {
    std::string root = systemRoot();
    // Where realpath fails, such as for a root not made yet, the spelling stands as given, so two
    // spellings of it can then get different events.
    char* real = realpath(root.c_str(), nullptr);
    if (real) {
        root = real;
        free(real);
    }
    return "/zelan." + posix::textHashHex(root) + "." + name;
}

}  // namespace

NamedEvent::~NamedEvent() { close(); }

int NamedEvent::create(const char* name) { return openNamed(name, true); }

int NamedEvent::open(const char* name) { return openNamed(name, false); }

// A NamedEvent holds one semaphore: reopening drops the one it had, and unlinks its name if this
// object made it.
int NamedEvent::openNamed(const char* name, bool create) {
    close();
    if (!validName(name))
        return EINVAL;
    std::string full = systemNameOf(name);
    sem_t* s = SEM_FAILED;
    bool made = false;
    if (create) {
        // O_EXCL tells a new semaphore from an existing one, so only the process that made it
        // becomes its creator; EEXIST falls through to opening the existing one.
        s = sem_open(full.c_str(), O_CREAT | O_EXCL, 0600, 0);
        made = s != SEM_FAILED;
        if (!made && errno != EEXIST)
            return errno;
    }
    if (s == SEM_FAILED) {
        s = sem_open(full.c_str(), 0);
        if (s == SEM_FAILED)
            return errno;
        // Someone else's semaphore under our name could wake or stall us.
        struct stat st;
        std::string file = "/dev/shm/sem." + full.substr(1);
        // A failed stat is not a refusal; only a backing file owned by another effective user is.
        if (stat(file.c_str(), &st) == 0 && st.st_uid != geteuid()) {
            sem_close(s);
            return EACCES;
        }
    }
    handle = s;
    systemName = full;
    creator = made;
    return 0;
}

void NamedEvent::close() {
    if (!handle)
        return;
    sem_close(semaphore(handle));
    // Only the creator unlinks, so the name goes when the creating object closes even while others
    // hold it open; later opens without creation then fail until it is made again.
    if (creator)
        sem_unlink(systemName.c_str());
    handle = nullptr;
    creator = false;
    systemName.clear();
}

int NamedEvent::set() {
    if (!handle)
        return EINVAL;
    // An event is set or not: a second set before a wait adds nothing.
    int value = 0;
    // If the value cannot be read, the post still happens.
    if (sem_getvalue(semaphore(handle), &value) == 0 && value > 0)
        return 0;
    return sem_post(semaphore(handle)) == 0 ? 0 : errno;
}

int NamedEvent::wait(int timeoutMs) {
    if (!handle)
        return EINVAL;
    if (timeoutMs < 0) {
        while (sem_wait(semaphore(handle)) != 0)
            if (errno != EINTR)
                return errno;
        return 0;
    }
    // Example: 2500 ms adds 2 s and 500000000 ns; a start at 700000000 ns reaches 1200000000,
    // carried to one more second and 200000000 ns.
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // Measured on CLOCK_MONOTONIC, so changes of the wall clock neither cut nor stretch the wait;
    // EINTR retries against the same deadline.
    while (sem_clockwait(semaphore(handle), CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno == ETIMEDOUT)
            return errTimedOut;
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

}  // namespace platform
