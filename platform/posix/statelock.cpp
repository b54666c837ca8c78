#include "platform/statelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.h"
#include "platform/systemroot.h"

namespace platform {

StateLock::StateLock(const char* name, bool wait) {
    std::string folder = systemRoot() + "/locks";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        failure = errno;
        return;
    }
    std::string path = folder + "/" + name + ".lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        failure = errno;
        return;
    }
    while (flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            failure = errno == EWOULDBLOCK ? errBusy : errno;
            ::close(fd);
            return;
        }
    }
    handle = fd;
}

StateLock::~StateLock() {
    if (handle >= 0)
        ::close(static_cast<int>(handle));
}

}  // namespace platform
