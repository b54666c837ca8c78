/*
 * Takes a lock shared between processes, named by name: a file in the system root's locks folder,
 * held with an exclusive flock for the object's lifetime; failure records the error, errBusy when
 * wait is false and another holder has it.
 */
#include "platform/statelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.h"
#include "platform/posix/places.h"
#include "platform/systemroot.h"

namespace platform {

StateLock::StateLock(const char* name, bool wait) {
    // The root's own folder: a link there to elsewhere is refused.
    std::string folder = systemRoot() + "/locks";
    if (int rc = posix::makeFolderChecked(folder, 0700); rc != 0 && rc != EEXIST) {
        failure = rc;
        return;
    }
    std::string path = folder + "/" + name + ".lock";
    int fd = posix::openChecked(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        failure = -fd;
        return;
    }
    // flock is retried after EINTR; with LOCK_NB a held lock gives EWOULDBLOCK.
    while (flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            failure = errno == EWOULDBLOCK ? errBusy : errno;
            ::close(fd);
            return;
        }
    }
    handle = fd;
}

// Closing the descriptor lets the lock go; the file stays for later holders.
StateLock::~StateLock() {
    if (handle >= 0)
        ::close(static_cast<int>(handle));
}

}  // namespace platform
