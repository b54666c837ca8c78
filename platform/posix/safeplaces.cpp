// Where a change may not go: the system root, what lies directly in it and
// the folders above it, a mount point inside a tree, and a link below a
// base that a path must not leave.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/posix/filehelpers.h"
#include "platform/posix/places.h"
#include "platform/systemroot.h"

namespace platform {
namespace posix {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The system root, the entries directly in it (drives, the registry, the
// recycle bin) and every folder above it: removing one would lose a whole
// drive or the simulated machine, however the path is spelled.
// True when entry is the system root or a folder above it.
bool holdsRoot(const struct stat& entry) {
    std::string rootPath = systemRootPath();
    struct stat root;
    if (stat(rootPath.c_str(), &root) != 0)
        return false;
    if (sameFile(entry, root))
        return true;
    char* real = realpath(rootPath.c_str(), nullptr);
    if (!real)
        return false;
    std::string above = real;
    std::free(real);
    while (above.size() > 1) {
        above = parentOf(above);
        struct stat st;
        if (stat(above.c_str(), &st) == 0 && sameFile(st, entry))
            return true;
    }
    return false;
}

bool isSystemFolder(const struct stat& parent, const struct stat& entry) {
    struct stat root;
    if (stat(systemRootPath().c_str(), &root) == 0 && sameFile(parent, root))
        return true;
    return holdsRoot(entry);
}

// The open folder fd holds the simulated machine's state: it is the root, a
// folder above it, or one directly in it that is no drive ("drive_" and a
// letter).
bool holdsSystemState(int fd) {
    struct stat folder;
    if (fstat(fd, &folder) != 0)
        return false;
    if (holdsRoot(folder))
        return true;
    std::string root = systemRootPath();
    struct stat rootStat;
    struct stat parent;
    if (stat(root.c_str(), &rootStat) != 0 || fstatat(fd, "..", &parent, 0) != 0 || !sameFile(parent, rootStat))
        return false;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        struct stat drive;
        if (lstat((root + "/drive_" + letter).c_str(), &drive) == 0 && sameFile(drive, folder))
            return false;
    }
    return true;
}

// True when the open folder fd is on another mount than the open folder
// parentFd holding it (a mount point, also a bind mount of the same file
// system): removals never cross one.
bool isMountPoint(int parentFd, int fd) {
    struct statx outer;
    struct statx inner;
    if (statx(parentFd, "", AT_EMPTY_PATH, STATX_MNT_ID, &outer) != 0 ||
        statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &inner) != 0) {
        // Without statx, the device alone tells.
        struct stat a;
        struct stat b;
        return fstat(parentFd, &a) != 0 || fstat(fd, &b) != 0 || a.st_dev != b.st_dev;
    }
    if (outer.stx_dev_major != inner.stx_dev_major || outer.stx_dev_minor != inner.stx_dev_minor)
        return true;
    if ((inner.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (inner.stx_attributes & STATX_ATTR_MOUNT_ROOT))
        return true;
    return (outer.stx_mask & inner.stx_mask & STATX_MNT_ID) && outer.stx_mnt_id != inner.stx_mnt_id;
}

// The entry of a place is the system root, a folder above it, or directly
// in it (a drive, the registry, ...).
bool isSystemFolderIn(const posix::Place& place) {
    struct stat parent;
    struct stat entry;
    return fstat(place.folder(), &parent) == 0 &&
           fstatat(place.folder(), place.name().c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
           isSystemFolder(parent, entry);
}

// A symbolic link that OpenOwnLinksOnly follows: one of this process's
// user or of the administrator, whose choice it is where it leads.
bool isOwnLink(const struct stat& st) { return S_ISLNK(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid()); }

// The folder at native, whose way holds such a link, opened for reading
// with the links on its way followed as OpenOwnLinksOnly follows them:
// the descriptor, or minus the error (errLinkInPath for another user's
// link). Where checkedAs lies in the system root, the folder reached must
// lie there too.
int openOwnLinkedFolder(const std::string& native, const std::string& checkedAs) {
    int way = openThroughOwnLinks(withoutTrailingSlashes(native) + "/", O_PATH | O_DIRECTORY);
    if (way < 0)
        return way == -errLinkOfOtherUser ? -errLinkInPath : way;
    int fd = openat(way, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int rc = fd < 0 ? errno : checkFolder(checkedAs, fd);
    ::close(way);
    if (rc != 0) {
        if (fd >= 0)
            ::close(fd);
        return -rc;
    }
    return fd;
}

// Opens the folder that holds path's last part (or, with whole, the folder
// path itself), following no link below base but one of the
// administrator or this process's user (isOwnLink): *fd and *last, the last
// part. As removeBelow and Folder::openBelow check it.
int openBelowBase(const char* base, const char* path, bool whole, int* fd, std::string* last) {
    std::string top;
    std::string native;
    if (int rc = mapped(base, &top))
        return rc;
    if (int rc = mapped(path, &native))
        return rc;
    top = withoutTrailingSlashes(top);
    native = withoutTrailingSlashes(native);
    if (native.size() <= top.size() + 1 || native.compare(0, top.size(), top) != 0 ||
        (top != "/" && native[top.size()] != '/'))
        return EINVAL;
    std::vector<std::string> parts;
    for (size_t at = top.size() + (top == "/" ? 0 : 1); at < native.size();) {
        size_t end = native.find('/', at);
        if (end == std::string::npos)
            end = native.size();
        std::string part = native.substr(at, end - at);
        if (part.empty() || part == "." || part == "..")
            return EINVAL;
        parts.push_back(part);
        at = end + 1;
    }
    *fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (*fd < 0)
        return errno;
    int rc = posix::checkFolder(top, *fd);
    const size_t end = parts.size() - (whole ? 0 : 1);
    for (size_t i = 0; i < end && rc == 0; ++i) {
        int sub = openat(*fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        struct stat st;
        if (sub < 0 && (error == ELOOP || error == ENOTDIR) &&
            fstatat(*fd, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && isOwnLink(st)) {
            // The administrator's link is their choice, as one above base
            // is: the rest of the way goes through it.
            std::string way = top;
            for (size_t j = 0; j < end; ++j)
                way += "/" + parts[j];
            sub = openOwnLinkedFolder(way, top);
            ::close(*fd);
            *fd = sub < 0 ? -1 : sub;
            rc = sub < 0 ? -sub : 0;
            break;
        }
        if (sub < 0)
            rc = error == ELOOP || error == ENOTDIR ? errLinkInPath : error;
        ::close(*fd);
        *fd = sub;
    }
    if (rc != 0 && *fd >= 0) {
        ::close(*fd);
        *fd = -1;
    }
    *last = parts.back();
    return rc;
}

// The folder of the drive that path names by its text (a drive path, or a
// native path in a drive folder of the system root), natively; EINVAL for
// another path.
int driveFolderOf(const char* path, std::string* drive) {
    std::string native;
    if (int rc = mapped(path, &native))
        return rc;
    const std::string drives = systemRootPath() + "/drive_";
    const size_t letter = drives.size();
    if (native.size() <= letter + 1 || native.compare(0, letter, drives) != 0 ||
        !std::islower(static_cast<unsigned char>(native[letter])) || native[letter + 1] != '/')
        return EINVAL;
    *drive = native.substr(0, letter + 1);
    return 0;
}

}  // namespace posix

bool isOwnLink(const FileInfo& info) { return info.isLink && (info.ownerId == 0 || info.ownerId == geteuid()); }

bool isOwnFile(const FileInfo& info) {
    return info.exists && !info.isFolder && !info.isLink && !info.isSpecial &&
           (info.ownerId == 0 || info.ownerId == geteuid());
}

bool isOwnFolder(const FileInfo& info) {
    return info.exists && info.isFolder && !info.isLink && (info.ownerId == 0 || info.ownerId == geteuid());
}

namespace {

// removeBelow, and with onDrive removeOnDrive.
int removeReached(const char* base, const char* path, bool folder, bool onDrive) {
    int fd = -1;
    std::string last;
    int rc = posix::openBelowBase(base, path, false, &fd, &last);
    // Checked on the folder reached, where the removal acts.
    if (rc == 0 && onDrive)
        rc = posix::checkOnDrive(fd);
    if (rc == 0) {
        struct stat parent;
        struct stat entry;
        if (fstat(fd, &parent) != 0 || fstatat(fd, last.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
            rc = errno;
        else if (folder && S_ISLNK(entry.st_mode))
            rc = errLinkInPath;
        else if (folder && posix::isSystemFolder(parent, entry))
            rc = EACCES;
        else if (!folder && S_ISDIR(entry.st_mode))
            rc = EISDIR;
        else if (unlinkat(fd, last.c_str(), folder ? AT_REMOVEDIR : 0) != 0)
            rc = errno == EEXIST ? ENOTEMPTY : errno;
    }
    if (fd >= 0)
        ::close(fd);
    return rc;
}

}  // namespace

int removeBelow(const char* base, const char* path, bool folder) { return removeReached(base, path, folder, false); }

int removeOnDrive(const char* path, bool folder) {
    std::string drive;
    if (int rc = posix::driveFolderOf(path, &drive))
        return rc;
    return removeReached(drive.c_str(), path, folder, true);
}

}  // namespace platform
