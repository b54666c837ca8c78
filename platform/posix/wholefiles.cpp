// Whole files read and written at once: a new content replaces the old
// whole or not at all.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/filehelpers.h"
#include "platform/posix/places.h"

namespace platform {

int readWholeFile(const char* path, std::string* content, unsigned openFlags) {
    File f;
    if (int rc = f.open(path, OpenRead | openFlags))
        return rc;
    content->clear();
    // Room for the whole file at once: grown a piece at a time, a program of
    // tens of megabytes is copied over again and again.
    const int64_t expected = f.size();
    if (expected > 0 && expected <= (int64_t(1) << 30))
        content->reserve(static_cast<size_t>(expected));
    char buffer[65536];
    for (;;) {
        int64_t got = 0;
        if (int rc = f.read(buffer, sizeof buffer, &got))
            return rc;
        content->append(buffer, static_cast<size_t>(got));
        if (got < static_cast<int64_t>(sizeof buffer))
            return 0;
    }
}

namespace posix {

// writeFileAtomic of the entry name in the open folder dir; namesFolder
// when the path ended in a separator.
int writeWholeAt(int dir, const std::string& name, bool namesFolder, const void* data, size_t size, int mode) {
    // The rename would put a file in place of a folder, a pipe or a device.
    struct stat there;
    const bool exists = fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISREG(there.st_mode) && !S_ISLNK(there.st_mode))
        return S_ISDIR(there.st_mode) ? EISDIR : errNotRegular;
    if (namesFolder)
        return exists ? ENOTDIR : ENOENT;
    // The new file is this process's: a link there lends it nothing, and a
    // file planted there, whoever owns it, neither set-id bits nor write
    // permission for everyone.
    mode_t permissions = static_cast<mode_t>(mode) & 07777;
    const bool given = mode >= 0 || keptPermissions(dir, name.c_str(), false, true, &permissions);
    std::string temp;
    int rc = 0;
    int fd = createSibling(dir, given ? 0600 : permissions, &temp, &rc);
    if (fd < 0)
        return rc;
    // Exactly these: the umask applied at creation.
    if (given && fchmod(fd, permissions) != 0)
        rc = errno;
    if (rc != 0 || (rc = writeAll(fd, static_cast<const char*>(data), size)) != 0) {
        ::close(fd);
        unlinkat(dir, temp.c_str(), 0);
        return rc;
    }
    return replaceWithSibling(fd, dir, temp, name, false);
}

}  // namespace posix

int writeFileAtomic(const char* path, const void* data, size_t size, int mode) {
    std::string native;
    if (int rc = posix::mapped(path, &native))
        return rc;
    posix::Place place;
    if (int rc = place.open(native))
        return rc;
    return posix::writeWholeAt(place.folder(), place.name(), place.namesFolder(), data, size, mode);
}

namespace {

// Writes data into a sibling of name in the open folder dir and renames it
// over name. With keep the sibling gets that file's owner, group and mode
// first (EPERM when the owner cannot be given); without, name must not be
// taken yet.
int replaceBySibling(int dir, const std::string& name, const void* data, size_t size, const struct stat* keep) {
    std::string temp;
    int rc = 0;
    int fd = posix::createSibling(dir, keep ? 0600 : 0644, &temp, &rc);
    if (fd < 0)
        return rc;
    if (keep && (keep->st_uid != geteuid() || keep->st_gid != getegid()) &&
        fchown(fd, keep->st_uid, keep->st_gid) != 0)
        rc = errno;
    // After the owner: a change of owner may clear the set-id bits.
    if (rc == 0 && keep && fchmod(fd, keep->st_mode & 07777) != 0)
        rc = errno;
    if (rc == 0)
        rc = posix::writeAll(fd, static_cast<const char*>(data), size);
    if (rc != 0) {
        ::close(fd);
        unlinkat(dir, temp.c_str(), 0);
        return rc;
    }
    return posix::replaceWithSibling(fd, dir, temp, name, keep == nullptr);
}

// Writes data over the file's own bytes. The room for data is taken first,
// so that a full disk stops the rewrite before it changed anything.
int rewriteInPlace(int dir, const std::string& name, const void* data, size_t size) {
    int fd = openat(dir, name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int rc = size > 0 ? posix_fallocate(fd, 0, static_cast<off_t>(size)) : 0;
    if (rc == EOPNOTSUPP || rc == EINVAL)
        rc = 0;  // the file system cannot reserve: write and see
    if (rc == 0)
        rc = posix::writeAll(fd, static_cast<const char*>(data), size);
    if (rc == 0 && ftruncate(fd, static_cast<off_t>(size)) != 0)
        rc = errno;
    if (rc == 0 && fsync(fd) != 0)
        rc = errno;
    if (::close(fd) != 0 && rc == 0)
        rc = errno;
    return rc;
}

}  // namespace

int rewriteFile(const char* path, const void* data, size_t size) {
    std::string native;
    if (int rc = posix::mapped(path, &native))
        return rc;
    // The file the links end at, in its folder.
    posix::Place place;
    if (int rc = place.openFinal(native))
        return rc;
    const int dir = place.folder();
    const std::string& name = place.name();
    struct stat old;
    if (fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT && !place.namesFolder() ? replaceBySibling(dir, name, data, size, nullptr) : errno;
    if (!S_ISREG(old.st_mode))
        return S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
    if (place.namesFolder())
        return ENOTDIR;
    if (old.st_nlink > 1)
        return rewriteInPlace(dir, name, data, size);
    // Without the right to give a new file the owner, or to create one in
    // the folder, the file itself may still be writable.
    int rc = replaceBySibling(dir, name, data, size, &old);
    return rc == EPERM || rc == EACCES ? rewriteInPlace(dir, name, data, size) : rc;
}

int writeFileBelow(const char* folder, const char* relative, const void* data, size_t size) {
    std::string native;
    if (int rc = posix::mapped(folder, &native))
        return rc;
    std::vector<std::string> parts;
    std::string rest = relative ? relative : "";
    for (size_t from = 0;;) {
        size_t slash = rest.find('/', from);
        std::string part = rest.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (part.empty() || part == "." || part == "..")
            return EINVAL;
        parts.push_back(part);
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
    // The folder itself is the caller's choice and may be reached through a
    // link; below it each level is opened without following one, so a link
    // planted there cannot lead the file elsewhere.
    int dir = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errno;
    if (int rc = posix::checkFolder(native, dir)) {
        ::close(dir);
        return rc;
    }
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (mkdirat(dir, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
            int rc = errno;
            ::close(dir);
            return rc;
        }
        int sub = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int rc = errno;
        ::close(dir);
        if (sub < 0)
            return rc == ELOOP ? ENOTDIR : rc;
        dir = sub;
    }
    const std::string& leaf = parts.back();
    std::string temp;
    int rc = 0;
    int fd = posix::createSibling(dir, 0644, &temp, &rc);
    if (fd < 0) {
        ::close(dir);
        return rc;
    }
    rc = posix::writeAll(fd, static_cast<const char*>(data), size);
    // A link at the file's own name is replaced, never written through.
    if (rc == 0) {
        rc = posix::replaceWithSibling(fd, dir, temp, leaf, false);
    } else {
        unlinkat(dir, temp.c_str(), 0);
        ::close(fd);
    }
    ::close(dir);
    return rc;
}

}  // namespace platform
