// Folders held open, whose entries are examined, read, replaced and removed
// by their names (Folder).
#include "platform/files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/filehelpers.h"
#include "platform/posix/places.h"

namespace platform {

namespace {

// One part of a path: the name of an entry of a folder.
bool isEntryName(const char* name) {
    return name && *name && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

}  // namespace

Folder::Folder(Folder&& other) noexcept : handle(other.handle), holdsMachine(other.holdsMachine) { other.handle = -1; }

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        close();
        handle = other.handle;
        holdsMachine = other.holdsMachine;
        other.handle = -1;
    }
    return *this;
}

Folder::~Folder() { close(); }

void Folder::close() {
    if (handle >= 0)
        ::close(static_cast<int>(handle));
    handle = -1;
    holdsMachine = false;
}

int Folder::open(const char* path) {
    close();
    std::string native;
    if (int rc = posix::mapped(path, &native))
        return rc;
    native = posix::withoutTrailingSlashes(native);
    int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // The same check as each change in a place of its own makes, once.
    struct stat st;
    int rc = posix::checkFolder(native, fd);
    if (rc == 0 && fstat(fd, &st) != 0)
        rc = errno;
    if (rc != 0) {
        ::close(fd);
        return rc;
    }
    handle = fd;
    holdsMachine = posix::holdsRoot(st);
    return 0;
}

int Folder::openBelow(const char* base, const char* path) {
    close();
    int fd = -1;
    std::string last;
    int rc = posix::openBelowBase(base, path, true, &fd, &last);
    struct stat st;
    if (rc == 0 && fstat(fd, &st) != 0)
        rc = errno;
    if (rc != 0) {
        if (fd >= 0)
            ::close(fd);
        return rc;
    }
    handle = fd;
    holdsMachine = posix::holdsRoot(st);
    return 0;
}

FileInfo Folder::info(const char* name, int* error) const {
    FileInfo info;
    struct stat st;
    int rc = !isEntryName(name) ? EINVAL : handle < 0 ? EBADF : 0;
    if (rc == 0 && fstatat(static_cast<int>(handle), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        rc = errno;
    if (rc == 0) {
        posix::describe(st, &info);
        info.isLink = S_ISLNK(st.st_mode);
    }
    if (error)
        *error = rc;
    return info;
}

int Folder::openForReading(const char* name, File* file, FileInfo* info) const {
    file->close();
    if (!isEntryName(name))
        return EINVAL;
    // Never waiting: a pipe without its other end would hold the open. On
    // a regular file the flag changes nothing, so it stays.
    int fd = openat(static_cast<int>(handle), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? errLinkInPath : errno == ENXIO ? errNotRegular : errno;
    struct stat st;
    int rc = fstat(fd, &st) == 0 ? 0 : errno;
    if (rc == 0 && !S_ISREG(st.st_mode))
        rc = S_ISDIR(st.st_mode) ? EISDIR : errNotRegular;
    if (rc != 0) {
        ::close(fd);
        return rc;
    }
    if (info) {
        *info = FileInfo();
        posix::describe(st, info);
    }
    file->handle = fd;
    return 0;
}

int Folder::createSibling(const char* name, int mode, unsigned flags, File* file, std::string* created) const {
    file->close();
    if (!isEntryName(name))
        return EINVAL;
    int fd = posix::openSiblingIn(static_cast<int>(handle), name, mode, flags, created, true);
    if (fd < 0)
        return -fd;
    file->releaseLock();
    file->handle = fd;
    // As File::createSibling: the lock outlives the descriptor's close.
    file->lockHandle = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return 0;
}

int Folder::createUnnamed(int mode, File* file, unsigned flags) const {
    file->close();
    mode_t permissions = static_cast<mode_t>(mode) & 07777;
    if (flags & OpenRunnable)
        permissions = posix::runnable(permissions);
    int fd = openat(static_cast<int>(handle), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, permissions);
    if (fd < 0)
        return errno;
    // The mask applied at creation; the caller asked for these exactly.
    if (fchmod(fd, permissions) != 0) {
        int rc = errno;
        ::close(fd);
        return rc;
    }
    file->handle = fd;
    return 0;
}

int Folder::linkNew(const File& file, const char* name) const {
    if (!isEntryName(name))
        return EINVAL;
    return posix::linkDescriptor(static_cast<int>(file.handle), static_cast<int>(handle), name);
}

int Folder::rename(const char* from, const char* to, bool noReplace) const {
    if (!isEntryName(from) || !isEntryName(to))
        return EINVAL;
    const int dir = static_cast<int>(handle);
    if (holdsMachine) {
        struct stat parent;
        struct stat entry;
        if (fstat(dir, &parent) != 0)
            return errno;
        for (const char* name : {from, to})
            if (fstatat(dir, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && posix::isSystemFolder(parent, entry))
                return EACCES;
    }
    if (noReplace)
        return posix::renameNoReplaceAt(dir, from, dir, to);
    return renameat(dir, from, dir, to) == 0 ? 0 : errno;
}

int Folder::removeFile(const char* name) const {
    if (!isEntryName(name))
        return EINVAL;
    // A folder at the name fails with EISDIR: unlinkat never removes one.
    return unlinkat(static_cast<int>(handle), name, 0) == 0 ? 0 : errno;
}

void Folder::clearKilledWrites() const {
    if (handle >= 0)
        posix::clearKilledWriters(static_cast<int>(handle));
}

int foldersToHoldOpen(int wanted) {
    const rlim_t reserve = 64;
    struct rlimit limit;
    if (wanted < 1)
        return 1;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    rlim_t room = limit.rlim_cur > reserve ? (limit.rlim_cur - reserve) / 4 : 0;
    return room < 1 ? 1 : room < static_cast<rlim_t>(wanted) ? static_cast<int>(room) : wanted;
}

}  // namespace platform
