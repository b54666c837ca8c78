// Folders held open, whose entries are examined, read, replaced and removed
// by their names (Folder).
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/posix/filehelpers.h"
#include "platform/posix/places.h"
#include "platform/systemroot.h"

namespace platform {

namespace posix {

bool isEntryName(const char* name) {
    return name && *name && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

}  // namespace posix

using posix::isEntryName;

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

int Folder::openOnDrive(const char* path) {
    std::string drive;
    if (int rc = posix::driveFolderOf(path, &drive))
        return rc;
    return openBelow(drive.c_str(), path);
}

int Folder::openOwnLinksOnly(const char* path) {
    close();
    std::string native;
    if (int rc = posix::mapped(path, &native))
        return rc;
    // The walk checks each part once; the files are then opened in the
    // folder it reached, never by their paths again.
    int fd = posix::openThroughOwnLinks(posix::withoutTrailingSlashes(native) + "/", O_PATH | O_DIRECTORY);
    if (fd < 0)
        return -fd;
    struct stat st;
    int rc = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (rc != 0) {
        ::close(fd);
        return rc;
    }
    handle = fd;
    holdsMachine = posix::holdsRoot(st);
    return 0;
}

bool Folder::isSameAs(const Folder& other) const {
    struct stat here, there;
    return handle >= 0 && other.handle >= 0 && fstat(static_cast<int>(handle), &here) == 0 &&
           fstat(static_cast<int>(other.handle), &there) == 0 && here.st_dev == there.st_dev &&
           here.st_ino == there.st_ino;
}

FileInfo Folder::ownInfo(int* error) const {
    FileInfo info;
    struct stat st;
    int rc = handle < 0 ? EBADF : fstat(static_cast<int>(handle), &st) == 0 ? 0 : errno;
    if (rc == 0)
        posix::describe(st, &info);
    if (error)
        *error = rc;
    return info;
}

bool Folder::liesOnDrive() const { return handle >= 0 && posix::checkOnDrive(static_cast<int>(handle)) == 0; }

int Folder::list(std::vector<std::string>* names) const {
    names->clear();
    if (handle < 0)
        return EBADF;
    // A descriptor of its own: the listing moves its position.
    int fd = openat(static_cast<int>(handle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
        int rc = errno;
        if (fd >= 0)
            ::close(fd);
        return rc;
    }
    errno = 0;
    while (struct dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names->push_back(entry->d_name);
    int rc = errno;
    closedir(dir);
    std::sort(names->begin(), names->end());
    return rc;
}

bool Folder::standsAt(const char* path) const {
    const std::string native = nativePathForReading(path);
    struct stat there, here;
    return handle >= 0 && !native.empty() && stat(posix::withoutTrailingSlashes(native).c_str(), &there) == 0 &&
           fstat(static_cast<int>(handle), &here) == 0 && there.st_dev == here.st_dev && there.st_ino == here.st_ino;
}

int Folder::openFolder(const char* name, bool make, Folder* folder, bool* made) const {
    *made = false;
    if (!isEntryName(name))
        return EINVAL;
    if (handle < 0)
        return EBADF;
    for (bool first : {true, false}) {
        int fd = openat(static_cast<int>(handle), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && (errno == ENOTDIR || errno == ELOOP)) {
            // A link at the name is followed only where the administrator
            // (or this user) put it: another user's would lead the caller
            // wherever that user chose.
            const int notFollowed = errno;
            struct stat link;
            if (fstatat(static_cast<int>(handle), name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
                if (link.st_uid != 0 && link.st_uid != geteuid())
                    return errLinkOfOtherUser;
                fd = openat(static_cast<int>(handle), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                // The link followed is the one looked at, not one put in
                // its place meanwhile.
                struct stat again;
                if (fd >= 0 && (fstatat(static_cast<int>(handle), name, &again, AT_SYMLINK_NOFOLLOW) != 0 ||
                                again.st_ino != link.st_ino || again.st_dev != link.st_dev ||
                                again.st_uid != link.st_uid)) {
                    ::close(fd);
                    return errLinkOfOtherUser;
                }
            } else {
                errno = notFollowed;
            }
        }
        if (fd >= 0) {
            struct stat st;
            int rc = fstat(fd, &st) != 0 ? errno : posix::checkInRoot(fd);
            if (rc != 0) {
                ::close(fd);
                return rc;
            }
            folder->close();
            folder->handle = fd;
            folder->holdsMachine = posix::holdsRoot(st);
            return 0;
        }
        const int missing = errno;
        if (missing != ENOENT || !make || !first)
            return missing == ENOTDIR ? errNotFolder : missing;
        // Nothing is made among the drives and beside the root itself.
        if (holdsMachine)
            return errAccessDenied;
        // Made by someone else meanwhile: opened as it is. A link at the
        // name that leads nowhere is not made through.
        if (mkdirat(static_cast<int>(handle), name, 0755) == 0)
            *made = true;
        else if (errno != EEXIST)
            return errno;
    }
    return ENOENT;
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

namespace {

// The regular file at the name in the open folder dir, opened with the
// access of flags and never through a link there: its descriptor, or minus
// the error. Never waiting: a pipe without its other end would hold the
// open; on a regular file the flag changes nothing.
int openRegularIn(int dir, const char* name, int flags, struct stat* st) {
    if (!isEntryName(name))
        return -EINVAL;
    int fd = openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -(errno == ELOOP ? errLinkInPath : errno == ENXIO ? errNotRegular : errno);
    int rc = fstat(fd, st) == 0 ? 0 : errno;
    if (rc == 0 && !S_ISREG(st->st_mode))
        rc = S_ISDIR(st->st_mode) ? EISDIR : errNotRegular;
    if (rc != 0) {
        ::close(fd);
        return -rc;
    }
    return fd;
}

}  // namespace

int Folder::openForReading(const char* name, File* file, FileInfo* info) const {
    file->close();
    struct stat st;
    int fd = openRegularIn(static_cast<int>(handle), name, O_RDONLY, &st);
    if (fd < 0)
        return -fd;
    if (info) {
        *info = FileInfo();
        posix::describe(st, info);
    }
    file->handle = fd;
    return 0;
}

int Folder::openForAppending(const char* name, File* file) const {
    file->close();
    struct stat st;
    int fd = openRegularIn(static_cast<int>(handle), name, O_WRONLY | O_APPEND, &st);
    if (fd < 0)
        return -fd;
    // Written as any file is: blocking.
    if (fcntl(fd, F_SETFL, O_APPEND) != 0) {
        int rc = errno;
        ::close(fd);
        return rc;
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

int Folder::removeIfSame(const char* name, const FileInfo& expected) const {
    if (!isEntryName(name))
        return EINVAL;
    if (handle < 0)
        return EBADF;
    const int dir = static_cast<int>(handle);
    struct stat parent;
    struct stat entry;
    if (fstat(dir, &parent) != 0 || fstatat(dir, name, &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (static_cast<uint64_t>(entry.st_dev) != expected.volumeId || static_cast<uint64_t>(entry.st_ino) != expected.fileId)
        return errFolderReplaced;
    const bool folder = S_ISDIR(entry.st_mode);
    if (folder && posix::isSystemFolder(parent, entry))
        return EACCES;
    // Only who may change this folder's entries could put another at the
    // name between the look and the removal; what goes is then of this
    // folder still, never one elsewhere.
    if (unlinkat(dir, name, folder ? AT_REMOVEDIR : 0) != 0)
        return errno == EEXIST ? ENOTEMPTY : errno;
    return 0;
}

void Folder::clearKilledWrites() const {
    if (handle >= 0)
        posix::clearKilledWriters(static_cast<int>(handle));
}

int Folder::writeFile(const char* name, const void* data, size_t size, int mode) const {
    if (!isEntryName(name))
        return EINVAL;
    if (handle < 0)
        return EBADF;
    return posix::writeWholeAt(static_cast<int>(handle), name, false, data, size, mode);
}

int Folder::copyIn(const char* from, const char* name) const {
    if (!isEntryName(name))
        return EINVAL;
    if (handle < 0)
        return EBADF;
    return posix::copyInto(from, static_cast<int>(handle), name, false, false, -1);
}

int Folder::copyOut(const char* name, const char* to) const {
    File source;
    if (int rc = openForReading(name, &source))
        return rc;
    return posix::copyOpenTo(static_cast<int>(source.handle), to);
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
