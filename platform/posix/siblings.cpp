// The hidden siblings that new content is written to beside its place:
// their names, making them, putting them in place, and clearing the ones
// that killed writers left.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/faultpoints.h"
#include "platform/posix/filehelpers.h"
#include "platform/posix/places.h"
#include "platform/systemroot.h"

namespace platform {

namespace {

// The hidden name of a file written beside its place: random letters and
// the writer's process id (which tells a person who wrote it; the clearing
// below goes by the writer's lock, which a process id cannot stand for
// across process namespaces or hosts). A locked sibling is kept locked by
// its writer until it has its place.
std::string siblingName() { return "." + posix::randomName("tmp", ("-" + std::to_string(getpid()) + ".new").c_str()); }

// The name of a sibling that createSibling made: ".tmp", eight letters or
// digits, '-', a number, ".new".
bool isSiblingName(const std::string& name) {
    const size_t fixed = 4 + 8 + 1;  // ".tmp", the random letters, '-'
    if (name.size() < fixed + 1 + 4 || name.compare(0, 4, ".tmp") != 0 || name[12] != '-' ||
        name.compare(name.size() - 4, 4, ".new") != 0)
        return false;
    for (size_t i = 4; i < 12; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    std::string digits = name.substr(fixed, name.size() - 4 - fixed);
    return !digits.empty() && digits.size() <= 9 && digits.find_first_not_of("0123456789") == std::string::npos;
}

// Whether a file of that owner in the folder can only have been made by
// this process's user: it is this user's, or the administrator's file given
// away (a restored file gets its owner before it takes its place) in a
// folder where its owner may not make files.
bool madeByThisUser(const struct stat& file, const struct stat& folder) {
    if (file.st_uid == geteuid())
        return true;
    return geteuid() == 0 && folder.st_uid != file.st_uid && !(folder.st_mode & (S_IWGRP | S_IWOTH));
}

// Removes the sibling name in the open folder dir when it is what a killed
// writer leaves: a regular file with this one name, made by this process's
// user, whose lock no one holds (the kernel lets go of a writer's lock when
// the writer ends, however it ends, in whatever process namespace or on
// whatever host that shares the folder). Anything else stays: a file that
// another user may have made, one with other names, one a live writer holds.
void removeIfUnlocked(int dir, const std::string& name) {
    int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat held;
    struct stat there;
    struct stat folder;
    if (fstat(fd, &held) == 0 && fstat(dir, &folder) == 0 && S_ISREG(held.st_mode) && held.st_nlink == 1 &&
        madeByThisUser(held, folder) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == held.st_dev &&
        there.st_ino == held.st_ino)
        unlinkat(dir, name.c_str(), 0);
    ::close(fd);
}

// Removes, once per folder in a process, the siblings in the open folder dir
// that writers which no longer run left there (killed after writing, before
// moving): nothing would ever use them.
void clearDeadWritersSiblings(int dir) {
    static std::mutex lock;
    static std::set<std::pair<dev_t, ino_t>> cleared;
    struct stat folder;
    if (fstat(dir, &folder) != 0)
        return;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!cleared.insert({folder.st_dev, folder.st_ino}).second)
            return;
    }
    int copy = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR* listing = copy >= 0 ? fdopendir(copy) : nullptr;
    if (!listing) {
        if (copy >= 0)
            ::close(copy);
        return;
    }
    rewinddir(listing);
    std::vector<std::string> found;
    while (struct dirent* entry = readdir(listing))
        if (isSiblingName(entry->d_name))
            found.push_back(entry->d_name);
    closedir(listing);
    for (const std::string& name : found)
        removeIfUnlocked(dir, name);
}

}  // namespace

namespace posix {

void clearKilledWriters(int dir) { clearDeadWritersSiblings(dir); }

// A new hidden file in the open folder dir for content that is to replace
// a file there; *temp receives its name. With locked it is locked at once
// and stays so while its descriptor is open: its writer keeps that open
// until the file has its place. Without, it is named apart (".tmp", eight
// letters or digits, ".new") and never cleared: nothing holds it for its
// writer. -1 with *error set on failure.
int createSibling(int dir, mode_t mode, std::string* temp, int* error, bool locked) {
    if (locked)
        clearDeadWritersSiblings(dir);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temp = locked ? siblingName() : "." + randomName("tmp", ".new");
        int fd = openat(dir, temp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) {
            *error = errno;
            return -1;
        }
        if (fd >= 0 && !locked)
            return fd;
        if (fd < 0)
            continue;
        // Between its making and its lock another process's clearing may
        // have taken it for a dead writer's: then it has gone from its name,
        // and another is made.
        int rc;
        while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        struct stat held;
        struct stat there;
        if (fstat(fd, &held) == 0 && fstatat(dir, temp->c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            there.st_dev == held.st_dev && there.st_ino == held.st_ino)
            return fd;
        ::close(fd);
    }
    *error = EEXIST;
    return -1;
}

// Flushes the sibling fd, renames it over name, both in the open folder dir
// (with noReplace only when nothing is there), and closes it: its lock
// holds until it has its place. On failure the sibling is gone and name is
// as it was.
int replaceWithSibling(int fd, int dir, const std::string& temp, const std::string& name, bool noReplace) {
    int rc = fsync(fd) == 0 ? 0 : errno;
    bool linked = false;
    if (rc == 0)
        siblingFaultPoint(name.c_str());
    if (rc == 0 && noReplace) {
        if (renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0) {
            rc = errno;
            // A file system without the flag: a new hard link fails as well
            // when the name is taken.
            if ((rc == EINVAL || rc == ENOSYS) && linkat(dir, temp.c_str(), dir, name.c_str(), 0) == 0) {
                rc = 0;
                linked = true;
            }
        }
    } else if (rc == 0 && renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
        rc = errno;
    }
    // After a successful rename the name is free and may already be another
    // writer's new temporary file: it is removed only when it is still ours.
    if (rc != 0 || linked)
        unlinkat(dir, temp.c_str(), 0);
    // Synced above: closing it can lose nothing.
    ::close(fd);
    if (rc == 0)
        fsync(dir);
    return rc;
}

// The permissions of a program: each read permission brings its execute
// permission, and nothing else changes.
mode_t runnable(mode_t permissions) { return permissions | ((permissions & 0444) >> 2); }

// The permissions a new file that takes the place of name in dir gets for
// mode -1: those of a regular file there (with follow, of the file a link
// there leads to), 0644 without one; false when there was none. Set-id bits
// and write permission for everyone are not lent to new content, with
// noRisky.
bool keptPermissions(int dir, const char* name, bool follow, bool noRisky, mode_t* permissions) {
    struct stat st;
    const bool found = fstatat(dir, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    *permissions = found ? st.st_mode & 07777 : 0644;
    if (noRisky)
        *permissions &= ~static_cast<mode_t>(S_ISUID | S_ISGID | S_IWOTH);
    return found;
}

// A new file in the open folder dir for content that is to replace the
// entry name there, with the permissions, owner and group that mode and
// flags ask for (as File::createSibling takes them), open for reading and
// writing: its descriptor and *temp its name (empty for an unnamed one),
// or minus the error. locked as createSibling takes it.
int openSiblingIn(int dir, const char* name, int mode, unsigned flags, std::string* temp, bool locked) {
    mode_t permissions = static_cast<mode_t>(mode) & 07777;
    if (mode < 0)
        keptPermissions(dir, name, !(flags & OpenNoKeptBitsThroughLink), (flags & OpenNoRiskyKeptBits) != 0,
                        &permissions);
    const bool ownProgram = mode < 0 && (flags & OpenOwnProgram);
    // The writer's own program may be read, so run, by the writer: one that
    // replaced a file nobody could read could not be run even by its owner.
    if (ownProgram)
        permissions = (permissions & ~static_cast<mode_t>(S_ISUID | S_ISGID | S_IWGRP | S_IWOTH)) | S_IRUSR;
    if (flags & OpenRunnable)
        permissions = runnable(permissions);
    struct stat st;
    temp->clear();
    int rc = 0;
    int fd = -1;
    // An unnamed file is named as a locked sibling where it replaces a
    // file: a killed writer's is cleared here as well.
    if (locked)
        clearDeadWritersSiblings(dir);
    if (flags & OpenUnnamed) {
        fd = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, permissions);
        // An unnamed file may need /proc to be given its name (putInPlace).
        if (fd >= 0 && access("/proc/self/fd", X_OK) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        fd = createSibling(dir, permissions, temp, &rc, locked);
    if (fd < 0)
        return -rc;
    // A file that takes the place of another keeps its owner and group, as
    // far as this process may give them away; the file itself, not one a
    // link there leads to, says whose it is. Before the mode: a change of
    // owner clears the set-user-id bits. A program of the writer's own stays
    // the writer's: whoever owned the file it replaces could change it.
    struct stat own;
    if (mode < 0 && !ownProgram && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        fstat(fd, &own) == 0 && (own.st_uid != st.st_uid || own.st_gid != st.st_gid) && fchown(fd, st.st_uid, st.st_gid) != 0 &&
        errno != EPERM)
        rc = errno;
    // The umask applies at creation; the caller asked for these exactly.
    if (rc == 0 && fchmod(fd, permissions) != 0)
        rc = errno;
    if (rc == 0 && (flags & OpenAppend) && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND) != 0)
        rc = errno;
    if (rc) {
        ::close(fd);
        if (!temp->empty())
            unlinkat(dir, temp->c_str(), 0);
        return -rc;
    }
    return fd;
}

// Gives the unnamed file open at fd the name in the open folder dir: 0 or
// the error (EEXIST when the name is taken).
int linkDescriptor(int fd, int dir, const char* name) {
    if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0)
        return 0;
    // Without the right to name a descriptor directly, through its link in
    // /proc.
    if (errno != ENOENT && errno != EPERM)
        return errno;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, link, dir, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

}  // namespace posix

namespace {

// The folder of target (opened in place) and its text in the caller's
// style, ending in a separator: for a drive path the folder is the one its
// "." and ".." parts lead to, as the mapping resolves them, not the text
// before its last separator. 0 or the error.
int siblingFolder(const char* target, posix::Place* place, std::string* callerFolder) {
    std::string native;
    if (int rc = posix::mapped(target, &native))
        return rc;
    native = posix::withoutTrailingSlashes(native);
    if (int rc = place->open(native))
        return rc;
    std::string text = target;
    std::string folder = posix::parentOf(native);
    if (text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') {
        std::string drive = driveFolder(text[0]);
        // A drive itself has no folder beside it on the drive.
        if (native.size() <= drive.size() || native.compare(0, drive.size(), drive) != 0 ||
            native[drive.size()] != '/')
            return EINVAL;
        *callerFolder = text.substr(0, 2) + folder.substr(drive.size()) + "/";
        for (char& c : *callerFolder)
            if (c == '/')
                c = '\\';
    } else {
        size_t cut = text.find_last_of("\\/");
        *callerFolder = cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
    }
    return 0;
}

// The new file of createSiblingFile, left open for reading and writing (at
// its end with OpenAppend in flags): its descriptor, or minus the error.
// flags as File::createSibling takes them. locked as createSibling takes it:
// only a file whose descriptor is kept until it has its place is locked.
int openNewSibling(const char* target, int mode, std::string* created, unsigned flags, bool locked) {
    posix::Place place;
    std::string callerFolder;
    if (int rc = siblingFolder(target, &place, &callerFolder))
        return -rc;
    std::string temp;
    int fd = posix::openSiblingIn(place.folder(), place.name().c_str(), mode, flags, &temp, locked);
    if (fd < 0)
        return fd;
    *created = temp.empty() ? std::string() : callerFolder + temp;
    return fd;
}

}  // namespace

int createSiblingFile(const char* target, int mode, std::string* created, unsigned flags) {
    int fd = openNewSibling(target, mode, created, flags & (OpenNoRiskyKeptBits | OpenNoKeptBitsThroughLink), false);
    if (fd < 0)
        return -fd;
    ::close(fd);
    return 0;
}

int File::createSibling(const char* target, int mode, std::string* created, unsigned flags) {
    close();
    releaseLock();
    int fd = openNewSibling(target, mode, created, flags, true);
    if (fd < 0)
        return -fd;
    handle = fd;
    // The lock is the open file's, not the descriptor's: a second
    // descriptor keeps it past close, until this object lets it go.
    lockHandle = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return 0;
}

int File::putInPlace(const char* target, const std::string& created) {
    if (handle < 0)
        return EBADF;
    if (!created.empty())
        return renamePath(created.c_str(), target);
    const int fd = static_cast<int>(handle);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    if (st.st_nlink > 0)
        return EINVAL;
    posix::Place place;
    std::string callerFolder;
    if (int rc = siblingFolder(target, &place, &callerFolder))
        return rc;
    const int dir = place.folder();
    const char* name = place.name().c_str();
    int rc = posix::linkDescriptor(fd, dir, name);
    if (rc == 0) {
        fsync(dir);
        return 0;
    }
    if (rc != EEXIST)
        return rc;
    // Something has the name. There is no replacing it with an unnamed
    // file: it gets a sibling's name first, locked as its writer's so that
    // no one clears it while this process lives.
    if (posix::isSystemFolderIn(place))
        return EACCES;
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return errno;
    std::string temp;
    rc = EEXIST;
    for (int attempt = 0; attempt < 100 && rc == EEXIST; ++attempt) {
        temp = siblingName();
        rc = posix::linkDescriptor(fd, dir, temp.c_str());
    }
    if (rc)
        return rc;
    siblingFaultPoint(name);
    if (renameat(dir, temp.c_str(), dir, name) != 0) {
        rc = errno;
        unlinkat(dir, temp.c_str(), 0);
        return rc;
    }
    fsync(dir);
    return 0;
}

}  // namespace platform
