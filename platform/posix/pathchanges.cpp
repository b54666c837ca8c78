// Changes of one entry named by its path: making a folder, removing,
// renaming and recycling, and setting its times, attributes and read-only
// mark.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix/filehelpers.h"
#include "platform/posix/places.h"
#include "platform/systemroot.h"

namespace platform {

int makeFolder(const char* path) { return posix::makeFolderChecked(nativePath(path), 0755); }

int removeFile(const char* path) {
    posix::Place place;
    if (int rc = place.open(nativePath(path)))
        return rc;
    struct stat st;
    if (fstatat(place.folder(), place.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISDIR(st.st_mode) || place.namesFolder()))
        return S_ISDIR(st.st_mode) ? EISDIR : ENOTDIR;
    return unlinkat(place.folder(), place.name().c_str(), 0) == 0 ? 0 : errno;
}

int removeFolder(const char* path) {
    posix::Place place;
    if (int rc = place.open(nativePath(path)))
        return rc;
    if (posix::isSystemFolderIn(place))
        return EACCES;
    int rc = unlinkat(place.folder(), place.name().c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
    return rc == EEXIST ? ENOTEMPTY : rc;
}

namespace {

// The places of a rename. One that would take a drive, the registry or the
// root itself away from its place, or put something else there, is a
// removal too.
int renamePlaces(const char* from, const char* to, posix::Place* source, posix::Place* target) {
    if (int rc = source->open(nativePath(from)))
        return rc;
    if (int rc = target->open(nativePath(to)))
        return rc;
    return posix::isSystemFolderIn(*source) || posix::isSystemFolderIn(*target) ? EACCES : 0;
}

}  // namespace

int renamePath(const char* from, const char* to) {
    posix::Place source;
    posix::Place target;
    if (int rc = renamePlaces(from, to, &source, &target))
        return rc;
    return renameat(source.folder(), source.name().c_str(), target.folder(), target.name().c_str()) == 0 ? 0 : errno;
}

namespace posix {

// Renames, failing when the target's name is taken.
int renameNoReplaceAt(int fromDir, const char* fromName, int toDir, const char* toName) {
    if (renameat2(fromDir, fromName, toDir, toName, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the exclusive rename: a new link fails when the
    // target exists, then the old name goes. Folders cannot be linked.
    struct stat st;
    if (fstatat(fromDir, fromName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EINVAL;
    if (linkat(fromDir, fromName, toDir, toName, 0) != 0)
        return errno;
    return unlinkat(fromDir, fromName, 0) == 0 ? 0 : errno;
}

}  // namespace posix

int renamePathNoReplace(const char* from, const char* to) {
    posix::Place source;
    posix::Place target;
    if (int rc = renamePlaces(from, to, &source, &target))
        return rc;
    return posix::renameNoReplaceAt(source.folder(), source.name().c_str(), target.folder(), target.name().c_str());
}

namespace {

// Sets the times of the entry at path, links at its end followed; each
// UTIME_OMIT leaves one.
int setTimes(const char* path, const struct timespec times[2]) {
    posix::Place place;
    if (int rc = place.openFinal(nativePath(path)))
        return rc;
    return utimensat(place.folder(), place.name().c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

}  // namespace

int setFileTimes(const char* path, int64_t accessed, int64_t modified) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(accessed);
    times[0].tv_nsec = 0;
    times[1].tv_sec = static_cast<time_t>(modified);
    times[1].tv_nsec = 0;
    return setTimes(path, times);
}

int setFileAttributes(const char* path, const FileInfo& info) {
    posix::Place place;
    if (int rc = place.open(nativePath(path)))
        return rc;
    // Through a descriptor of the entry itself: a link put in its place
    // meanwhile is not followed to give someone else's file these.
    int fd = openat(place.folder(), place.name().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st;
    int rc = fstat(fd, &st) == 0 ? 0 : errno;
    if (rc == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        rc = errNotRegular;
    if (rc == 0 && (st.st_uid != info.ownerId || st.st_gid != info.groupId) &&
        fchown(fd, static_cast<uid_t>(info.ownerId), static_cast<gid_t>(info.groupId)) != 0)
        rc = errno;
    // After the owner: a change of owner clears the set-user-id bits.
    if (rc == 0 && fchmod(fd, static_cast<mode_t>(info.permissions & 07777)) != 0)
        rc = errno;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(info.modified);
    times[1].tv_nsec = static_cast<long>(info.modifiedNs);
    if (rc == 0 && futimens(fd, times) != 0)
        rc = errno;
    ::close(fd);
    return rc;
}

namespace {
int setOneTime(const char* path, int which, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = times[0];
    times[which].tv_sec = static_cast<time_t>(seconds);
    times[which].tv_nsec = 0;
    return setTimes(path, times);
}
}  // namespace

int setModificationTime(const char* path, int64_t seconds) { return setOneTime(path, 1, seconds); }
int setAccessTime(const char* path, int64_t seconds) { return setOneTime(path, 0, seconds); }

int setReadOnly(const char* path, bool readOnly) {
    posix::Place place;
    if (int rc = place.openFinal(nativePath(path)))
        return rc;
    struct stat st;
    if (fstatat(place.folder(), place.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    mode_t mode = st.st_mode & 07777;
    mode = readOnly ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    return fchmodat(place.folder(), place.name().c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int recyclePath(const char* path) {
    std::string native;
    if (int rc = posix::mapped(path, &native))
        return rc;
    posix::Place source;
    if (int rc = source.open(native))
        return rc;
    struct stat st;
    if (fstatat(source.folder(), source.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (posix::isSystemFolderIn(source))
        return EACCES;
    std::string bin = systemRoot() + "/RecycleBin";
    if (int rc = posix::makeFolderChecked(bin, 0700); rc != 0 && rc != EEXIST)
        return rc;
    // Each recycled item gets a folder of its own, so equal names never meet.
    std::string slot;
    int rc = EEXIST;
    for (int attempt = 0; attempt < 100 && rc == EEXIST; ++attempt) {
        slot = bin + "/" + posix::randomName("", "");
        rc = posix::makeFolderChecked(slot, 0700);
    }
    if (rc)
        return rc;
    posix::Place target;
    rc = target.open(slot + "/" + source.name());
    if (rc == 0 && renameat(source.folder(), source.name().c_str(), target.folder(), target.name().c_str()) != 0)
        rc = errno;
    if (rc)
        removeFolder(slot.c_str());
    return rc;
}

}  // namespace platform
