#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <set>

#include "platform/asciifold.h"
#include "platform/faultpoints.h"
#include "platform/posix/places.h"
#include "platform/systemroot.h"

namespace platform {

const int errNotFound = ENOENT;
const int errAlreadyExists = EEXIST;
const int errAccessDenied = EACCES;
const int errNotEmpty = ENOTEMPTY;
const int errNoSpace = ENOSPC;
const int errInvalid = EINVAL;
const int errIsFolder = EISDIR;
const int errNotFolder = ENOTDIR;
const int errBusy = EBUSY;
// No errno says this; a number above every errno the system defines.
const int errNotRegular = 0x4000;
const int errLinkInPath = 0x4001;
const int errOutsideMachine = 0x4002;

std::string errorMessage(int error) {
    if (error == errNotRegular)
        return "Not a regular file (a pipe, socket or device)";
    if (error == errLinkInPath)
        return "A part of the path is a symbolic link or no folder";
    if (error == errOutsideMachine)
        return "The path leads outside the machine";
    char buffer[256];
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text ? text : "unknown error";
}

bool errorHasMessage(int error) {
    return error == errNotRegular || error == errLinkInPath || error == errOutsideMachine ||
           strerrordesc_np(error) != nullptr;
}

namespace {

void describe(const struct stat& st, FileInfo* info) {
    info->exists = true;
    info->isFolder = S_ISDIR(st.st_mode);
    info->isSpecial = !info->isFolder && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
    info->readOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    info->othersMayWrite = st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    info->size = st.st_size;
    info->modified = st.st_mtim.tv_sec;
    info->modifiedNs = st.st_mtim.tv_nsec;
    info->accessed = st.st_atim.tv_sec;
    info->created = st.st_ctim.tv_sec;
    info->changed = st.st_ctim.tv_sec;
    info->changedNs = st.st_ctim.tv_nsec;
    info->volumeId = static_cast<uint64_t>(st.st_dev);
    info->fileId = static_cast<uint64_t>(st.st_ino);
    info->permissions = st.st_mode & 07777;
    info->ownerId = st.st_uid;
    info->groupId = st.st_gid;
}

}  // namespace

FileInfo fileInfo(const char* path, bool noFollow, int* error) {
    FileInfo info;
    std::string native = nativePathForReading(path);
    struct stat st;
    if (lstat(native.c_str(), &st) != 0) {
        if (error)
            *error = errno;
        return info;
    }
    info.isLink = S_ISLNK(st.st_mode);
    if (info.isLink && !noFollow && stat(native.c_str(), &st) != 0) {
        if (error)
            *error = errno;
        return info;
    }
    describe(st, &info);
    const char* base = std::strrchr(native.c_str(), '/');
    base = base ? base + 1 : native.c_str();
    info.hidden = base[0] == '.' && std::strcmp(base, ".") != 0 && std::strcmp(base, "..") != 0;
    if (error)
        *error = 0;
    return info;
}

namespace {

// open(2) that never waits: a pipe without its other end would hold the
// open, and reading one the read. Only regular files are read (folders when
// folderOk); what only writes may also be a device such as /dev/null. What
// may change the file is opened in its checked place.
// Returns the descriptor, or minus the error.
int openRegular(const char* native, int mode, mode_t created, bool folderOk) {
    const int flags = mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = -1;
    int error = 0;
    if ((mode & O_ACCMODE) != O_RDONLY || (mode & (O_CREAT | O_TRUNC))) {
        fd = posix::openChecked(native, flags, created);
        error = fd < 0 ? -fd : 0;
    } else {
        fd = ::open(native, flags, created);
        error = fd < 0 ? errno : 0;
    }
    if (fd < 0)
        return error == ENXIO ? -errNotRegular : -error;
    struct stat st;
    int rc = fstat(fd, &st) == 0 ? 0 : errno;
    bool writeOnly = (mode & O_ACCMODE) == O_WRONLY;
    if (rc == 0 && S_ISDIR(st.st_mode) && !folderOk)
        rc = EISDIR;
    else if (rc == 0 && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !(writeOnly && S_ISCHR(st.st_mode)))
        rc = errNotRegular;
    if (rc == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        rc = errno;
    if (rc != 0) {
        ::close(fd);
        return -rc;
    }
    return fd;
}

}  // namespace

File::File(File&& other) noexcept : handle(other.handle), lockHandle(other.lockHandle) {
    other.handle = -1;
    other.lockHandle = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        releaseLock();
        handle = other.handle;
        lockHandle = other.lockHandle;
        other.handle = -1;
        other.lockHandle = -1;
    }
    return *this;
}

File::~File() {
    close();
    releaseLock();
}

void File::releaseLock() {
    if (lockHandle >= 0)
        ::close(static_cast<int>(lockHandle));
    lockHandle = -1;
}

int File::open(const char* path, unsigned flags) {
    close();
    releaseLock();
    int mode = (flags & OpenWrite) ? ((flags & OpenRead) ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (flags & OpenCreate)
        mode |= O_CREAT;
    if (flags & OpenExclusive)
        mode |= O_EXCL;
    if (flags & OpenTruncate)
        mode |= O_TRUNC;
    if (flags & OpenAppend)
        mode |= O_APPEND;
    // Only a file it creates needs the drive folder.
    std::string native = (flags & OpenCreate) ? nativePath(path) : nativePathForReading(path);
    int fd = openRegular(native.c_str(), mode, (flags & OpenPrivate) ? 0600 : 0644, !(flags & OpenWrite));
    if (fd < 0)
        return -fd;
    handle = fd;
    return 0;
}

namespace {

std::string randomName(const char* prefix, const char* suffix);

// Our own file at native, made private: 0, or EEXIST when the name is taken
// by anything else (a link, a folder, a pipe, another user's file, a file
// with other names), or the error of creating it.
int openOwnFile(const std::string& native, bool append, int* descriptor) {
    int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        *descriptor = fd;
        return 0;
    }
    if (errno != EEXIST)
        return errno;
    // Neither truncate nor block before the checks: a pipe without a reader
    // would hold the open.
    fd = ::open(native.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return EEXIST;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        ::close(fd);
        return EEXIST;
    }
    int rc = 0;
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || fchmod(fd, 0600) != 0 ||
        (append ? lseek(fd, 0, SEEK_END) < 0 : ftruncate(fd, 0) != 0))
        rc = errno;
    if (rc) {
        ::close(fd);
        return rc;
    }
    *descriptor = fd;
    return 0;
}

}  // namespace

int File::openPrivateLog(const char* path, bool append, std::string* opened) {
    close();
    releaseLock();
    std::string native = path ? path : "";
    if (native.empty())
        return ENOENT;
    int fd = -1;
    int rc = openOwnFile(native, append, &fd);
    std::string name = native;
    if (rc == EEXIST) {
        size_t slash = native.find_last_of('/');
        size_t dot = native.find_last_of('.');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
            dot = native.size();
        for (int attempt = 0; attempt < 100 && rc == EEXIST; ++attempt) {
            name = native.substr(0, dot) + randomName("_", native.c_str() + dot);
            fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            rc = fd >= 0 ? 0 : errno;
        }
    }
    if (rc)
        return rc;
    handle = fd;
    if (opened)
        *opened = name;
    return 0;
}

int File::close() {
    if (handle < 0)
        return 0;
    int rc = ::close(static_cast<int>(handle));
    handle = -1;
    return rc == 0 ? 0 : errno;
}

namespace {

// Reads until n bytes or the end of the file, from the position or (offset
// 0 or more) at offset.
int readFully(long handle, int64_t offset, void* buffer, int64_t n, int64_t* got) {
    int64_t done = 0;
    int result = 0;
    char* p = static_cast<char*>(buffer);
    while (done < n) {
        size_t chunk = static_cast<size_t>(std::min<int64_t>(n - done, 1 << 30));
        ssize_t r = offset < 0 ? ::read(static_cast<int>(handle), p + done, chunk)
                               : ::pread(static_cast<int>(handle), p + done, chunk, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            result = errno;
            break;
        }
        if (r == 0)
            break;
        done += r;
    }
    if (got)
        *got = done;
    return result;
}

}  // namespace

int File::read(void* buffer, int64_t n, int64_t* got) { return readFully(handle, -1, buffer, n, got); }

int File::readAt(int64_t offset, void* buffer, int64_t n, int64_t* got) const {
    if (offset < 0) {
        if (got)
            *got = 0;
        return EINVAL;
    }
    return readFully(handle, offset, buffer, n, got);
}

int File::write(const void* buffer, int64_t n, int64_t* written) {
    int64_t done = 0;
    int result = 0;
    const char* p = static_cast<const char*>(buffer);
    while (done < n) {
        size_t chunk = static_cast<size_t>(std::min<int64_t>(n - done, 1 << 30));
        ssize_t w = ::write(static_cast<int>(handle), p + done, chunk);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            result = errno;
            break;
        }
        if (w == 0) {
            result = ENOSPC;
            break;
        }
        done += w;
    }
    if (written)
        *written = done;
    return result;
}

int File::seek(int64_t offset, int whence, int64_t* position) {
    int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    off_t at = lseek(static_cast<int>(handle), static_cast<off_t>(offset), w);
    if (at < 0)
        return errno;
    if (position)
        *position = at;
    return 0;
}

int64_t File::position() const {
    off_t at = lseek(static_cast<int>(handle), 0, SEEK_CUR);
    return at < 0 ? -1 : static_cast<int64_t>(at);
}

int64_t File::size() const {
    struct stat st;
    if (handle < 0 || fstat(static_cast<int>(handle), &st) != 0)
        return -1;
    return st.st_size;
}

int File::truncate(int64_t size) {
    return ftruncate(static_cast<int>(handle), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int File::reserve(int64_t offset, int64_t length) {
    if (handle < 0)
        return EBADF;
    if (offset < 0 || length < 0)
        return EINVAL;
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) > static_cast<uint64_t>(limit.rlim_cur))
        return EFBIG;
    if (length == 0)
        return 0;
    for (;;) {
        if (fallocate(static_cast<int>(handle), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                      static_cast<off_t>(length)) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        return errno == EOPNOTSUPP || errno == ENOSYS ? 0 : errno;
    }
}

int File::flush() {
    if (fsync(static_cast<int>(handle)) == 0)
        return 0;
    // Pipes and terminals cannot be synced; nothing is lost by that.
    return errno == EINVAL || errno == EROFS ? 0 : errno;
}

int64_t mappingGranularity() { return static_cast<int64_t>(sysconf(_SC_PAGESIZE)); }

int File::map(int64_t offset, int64_t length, bool writable, bool copyOnWrite, void** address) {
    *address = nullptr;
    if (offset < 0 || length <= 0)
        return EINVAL;
    int64_t total = size();
    // Touching a mapped page past the end of the file raises SIGBUS here.
    // Compared without adding, which could overflow.
    if (total < 0 || offset > total || length > total - offset)
        return EINVAL;
    int64_t granularity = mappingGranularity();
    int64_t aligned = offset - offset % granularity;
    int64_t span = length + (offset - aligned);
    int prot = PROT_READ | (writable || copyOnWrite ? PROT_WRITE : 0);
    int kind = copyOnWrite ? MAP_PRIVATE : MAP_SHARED;
    void* base = mmap(nullptr, static_cast<size_t>(span), prot, kind, static_cast<int>(handle), static_cast<off_t>(aligned));
    if (base == MAP_FAILED)
        return errno;
    *address = static_cast<char*>(base) + (offset - aligned);
    return 0;
}

namespace {
void* pageStart(void* address, int64_t* length) {
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    uintptr_t g = static_cast<uintptr_t>(mappingGranularity());
    uintptr_t start = a - a % g;
    *length += static_cast<int64_t>(a - start);
    return reinterpret_cast<void*>(start);
}
}  // namespace

int unmapMemory(void* address, int64_t length) {
    if (!address)
        return 0;
    void* start = pageStart(address, &length);
    return munmap(start, static_cast<size_t>(length)) == 0 ? 0 : errno;
}

int flushMappedMemory(void* address, int64_t length) {
    void* start = pageStart(address, &length);
    return msync(start, static_cast<size_t>(length), MS_SYNC) == 0 ? 0 : errno;
}

int readWholeFile(const char* path, std::string* content) {
    File f;
    if (int rc = f.open(path, OpenRead))
        return rc;
    content->clear();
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

namespace {

std::string parentOf(const std::string& native) {
    size_t slash = native.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : native.substr(0, slash);
}

std::string withoutTrailingSlashes(std::string native) {
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    return native;
}

// The native path of a text; a network path maps to "" and is not found.
int mapped(const char* path, std::string* native) {
    *native = nativePath(path);
    return native->empty() ? ENOENT : 0;
}

std::string randomName(const char* prefix, const char* suffix) {
    // Seeded again in a forked child: it would otherwise make the same names
    // as its parent, and one could take or remove the other's temporary file.
    static thread_local pid_t seededIn = 0;
    static thread_local std::mt19937_64 generator;
    if (seededIn != getpid()) {
        seededIn = getpid();
        generator.seed(std::random_device{}() ^ static_cast<uint64_t>(seededIn));
    }
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = prefix ? prefix : "";
    for (int i = 0; i < 8; ++i)
        name += alphabet[generator() % (sizeof alphabet - 1)];
    name += suffix ? suffix : "";
    return name;
}

int writeAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t w = ::write(fd, data + done, size - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return w < 0 ? errno : ENOSPC;
        done += static_cast<size_t>(w);
    }
    return 0;
}

// The hidden name of a file written beside its place: random letters and
// the writer's process id (which tells a person who wrote it; the clearing
// below goes by the writer's lock, which a process id cannot stand for
// across process namespaces or hosts). A locked sibling is kept locked by
// its writer until it has its place.
std::string siblingName() { return "." + randomName("tmp", ("-" + std::to_string(getpid()) + ".new").c_str()); }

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

// A new hidden file in the open folder dir for content that is to replace
// a file there; *temp receives its name. With locked it is locked at once
// and stays so while its descriptor is open: its writer keeps that open
// until the file has its place. Without, it is named apart (".tmp", eight
// letters or digits, ".new") and never cleared: nothing holds it for its
// writer. -1 with *error set on failure.
int createSibling(int dir, mode_t mode, std::string* temp, int* error, bool locked = true) {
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

}  // namespace

int writeFileAtomic(const char* path, const void* data, size_t size, int mode) {
    std::string native;
    if (int rc = mapped(path, &native))
        return rc;
    posix::Place place;
    if (int rc = place.open(native))
        return rc;
    // The rename would put a file in place of a folder, a pipe or a device.
    struct stat there;
    const bool exists = fstatat(place.folder(), place.name().c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISREG(there.st_mode) && !S_ISLNK(there.st_mode))
        return S_ISDIR(there.st_mode) ? EISDIR : errNotRegular;
    if (place.namesFolder())
        return exists ? ENOTDIR : ENOENT;
    // The new file is this process's: a link there lends it nothing, and a
    // file planted there, whoever owns it, neither set-id bits nor write
    // permission for everyone.
    mode_t permissions = static_cast<mode_t>(mode) & 07777;
    const bool given = mode >= 0 || keptPermissions(place.folder(), place.name().c_str(), false, true, &permissions);
    std::string temp;
    int rc = 0;
    int fd = createSibling(place.folder(), given ? 0600 : permissions, &temp, &rc);
    if (fd < 0)
        return rc;
    // Exactly these: the umask applied at creation.
    if (given && fchmod(fd, permissions) != 0)
        rc = errno;
    if (rc != 0 || (rc = writeAll(fd, static_cast<const char*>(data), size)) != 0) {
        ::close(fd);
        unlinkat(place.folder(), temp.c_str(), 0);
        return rc;
    }
    return replaceWithSibling(fd, place.folder(), temp, place.name(), false);
}

namespace {

// Writes data into a sibling of name in the open folder dir and renames it
// over name. With keep the sibling gets that file's owner, group and mode
// first (EPERM when the owner cannot be given); without, name must not be
// taken yet.
int replaceBySibling(int dir, const std::string& name, const void* data, size_t size, const struct stat* keep) {
    std::string temp;
    int rc = 0;
    int fd = createSibling(dir, keep ? 0600 : 0644, &temp, &rc);
    if (fd < 0)
        return rc;
    if (keep && (keep->st_uid != geteuid() || keep->st_gid != getegid()) &&
        fchown(fd, keep->st_uid, keep->st_gid) != 0)
        rc = errno;
    // After the owner: a change of owner may clear the set-id bits.
    if (rc == 0 && keep && fchmod(fd, keep->st_mode & 07777) != 0)
        rc = errno;
    if (rc == 0)
        rc = writeAll(fd, static_cast<const char*>(data), size);
    if (rc != 0) {
        ::close(fd);
        unlinkat(dir, temp.c_str(), 0);
        return rc;
    }
    return replaceWithSibling(fd, dir, temp, name, keep == nullptr);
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
        rc = writeAll(fd, static_cast<const char*>(data), size);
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
    if (int rc = mapped(path, &native))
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

namespace {

// The entry of a place is the system root, a folder above it, or directly
// in it (a drive, the registry, ...).
bool isSystemFolderIn(const posix::Place& place) {
    struct stat parent;
    struct stat entry;
    return fstat(place.folder(), &parent) == 0 &&
           fstatat(place.folder(), place.name().c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
           isSystemFolder(parent, entry);
}

}  // namespace

int removeFolder(const char* path) {
    posix::Place place;
    if (int rc = place.open(nativePath(path)))
        return rc;
    if (isSystemFolderIn(place))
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
    return isSystemFolderIn(*source) || isSystemFolderIn(*target) ? EACCES : 0;
}

}  // namespace

int renamePath(const char* from, const char* to) {
    posix::Place source;
    posix::Place target;
    if (int rc = renamePlaces(from, to, &source, &target))
        return rc;
    return renameat(source.folder(), source.name().c_str(), target.folder(), target.name().c_str()) == 0 ? 0 : errno;
}

namespace {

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

}  // namespace

int renamePathNoReplace(const char* from, const char* to) {
    posix::Place source;
    posix::Place target;
    if (int rc = renamePlaces(from, to, &source, &target))
        return rc;
    return renameNoReplaceAt(source.folder(), source.name().c_str(), target.folder(), target.name().c_str());
}

bool sameFile(const char* a, const char* b) {
    struct stat first;
    struct stat second;
    return stat(nativePathForReading(a).c_str(), &first) == 0 &&
           stat(nativePathForReading(b).c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

namespace {

// mode -1 keeps the source's permissions.
int copyWithMode(const char* from, const char* to, bool failIfExists, int mode) {
    std::string source;
    std::string target;
    if (int rc = mapped(from, &source))
        return rc;
    if (int rc = mapped(to, &target))
        return rc;
    posix::Place place;
    if (int rc = place.open(target))
        return rc;
    const int dir = place.folder();
    const char* name = place.name().c_str();
    int in = openRegular(source.c_str(), O_RDONLY, 0, false);
    if (in < 0)
        return -in;
    struct stat st;
    int rc = fstat(in, &st) == 0 ? 0 : errno;
    struct stat old;
    if (rc == 0 && fstatat(dir, name, &old, AT_SYMLINK_NOFOLLOW) == 0) {
        struct stat through;
        if (failIfExists)
            rc = EEXIST;
        else if (S_ISDIR(old.st_mode))
            rc = EISDIR;
        // A pipe or a device would be replaced by a file, never written.
        else if (!S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode))
            rc = errNotRegular;
        // Onto itself, under any name: copying would empty the only copy.
        else if (sameFile(old, st) || (fstatat(dir, name, &through, 0) == 0 && sameFile(through, st)))
            rc = EINVAL;
        else if (place.namesFolder())
            rc = ENOTDIR;
    } else if (rc == 0 && (errno != ENOENT || place.namesFolder())) {
        rc = errno;
    }
    // The copy goes to a new file beside the target, which replaces the
    // target (or a link there) only when it is complete.
    std::string temp;
    mode_t created = mode < 0 ? 0600 : static_cast<mode_t>(mode);
    int out = rc == 0 ? createSibling(dir, created, &temp, &rc) : -1;
    // Short of memory the copy fails with ENOMEM, as the calls below do.
    const size_t bufferSize = 1 << 20;
    std::unique_ptr<char[]> buffer(out >= 0 ? new (std::nothrow) char[bufferSize] : nullptr);
    if (out >= 0 && !buffer)
        rc = ENOMEM;
    if (out >= 0 && buffer) {
        for (;;) {
            ssize_t got = ::read(in, buffer.get(), bufferSize);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                rc = got < 0 ? errno : 0;
                break;
            }
            if ((rc = writeAll(out, buffer.get(), static_cast<size_t>(got))) != 0)
                break;
        }
    }
    if (out >= 0) {
        // The copy is the copier's: a source's set-user-id or set-group-id
        // bit would let its new owner's rights be had by whoever runs it.
        mode_t wanted = mode < 0 ? (st.st_mode & 0777) : static_cast<mode_t>(mode);
        if (rc == 0 && fchmod(out, wanted) != 0)
            rc = errno;
        if (rc == 0) {
            rc = replaceWithSibling(out, dir, temp, place.name(), failIfExists);
        } else {
            ::close(out);
            unlinkat(dir, temp.c_str(), 0);
        }
    }
    ::close(in);
    return rc;
}

}  // namespace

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

int copyFileContent(const char* from, const char* to, bool failIfExists) {
    return copyWithMode(from, to, failIfExists, -1);
}

int copyPrivateProgram(const char* from, const char* to) { return copyWithMode(from, to, false, 0700); }

int copyPrivateFile(const char* from, const char* to) { return copyWithMode(from, to, false, 0600); }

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

int listFolder(const char* path, std::vector<std::string>* names) {
    names->clear();
    DIR* dir = opendir(nativePathForReading(path).c_str());
    if (!dir)
        return errno;
    while (struct dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names->push_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names->begin(), names->end());
    return 0;
}

namespace {

bool matchWildcard(const char* pattern, const char* name) {
    // Iterative '*' matching with one back-track point.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || (*pattern && foldAscii(*pattern) == foldAscii(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

bool matchesSearch(const std::string& pattern, const std::string& name) {
    if (pattern == "*" || pattern == "*.*")
        return true;
    if (matchWildcard(pattern.c_str(), name.c_str()))
        return true;
    // "name.*" also finds "name", as the extension may be empty.
    return pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
           name.find('.') == std::string::npos && matchWildcard(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
}

}  // namespace

int findFiles(const char* pattern, std::vector<std::string>* names) {
    names->clear();
    std::string native = nativePathForReading(pattern);
    size_t slash = native.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : native.substr(0, slash));
    std::string part = slash == std::string::npos ? native : native.substr(slash + 1);
    if (part.empty())
        return errNotFound;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return errno;
    while (struct dirent* entry = readdir(dir))
        if (matchesSearch(part, entry->d_name))
            names->push_back(entry->d_name);
    closedir(dir);
    std::sort(names->begin(), names->end());
    return 0;
}

namespace {

// Removes name inside the open folder dirFd, descending into real folders
// only; the descent goes through descriptors so that a folder swapped for a
// link meanwhile is not followed either. A mount point inside is left with
// what it holds.
int removeAt(int dirFd, const char* name) {
    if (unlinkat(dirFd, name, 0) == 0)
        return 0;
    if (errno != EISDIR && errno != EPERM)
        return errno;
    int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    if (isMountPoint(dirFd, fd)) {
        ::close(fd);
        return EBUSY;
    }
    DIR* dir = fdopendir(fd);
    if (!dir) {
        int rc = errno;
        ::close(fd);
        return rc;
    }
    int rc = 0;
    std::vector<std::string> entries;
    while (struct dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            entries.push_back(entry->d_name);
    for (const std::string& e : entries) {
        int r = removeAt(fd, e.c_str());
        if (r && !rc)
            rc = r;
    }
    closedir(dir);
    if (rc)
        return rc;
    return unlinkat(dirFd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

struct ListedName {
    std::string name;
    bool maybeFolder;
};

// The names in an open folder as a directory search lists them for a
// pattern: without "." and the names that begin with "..".
int listAt(int fd, std::vector<ListedName>* names) {
    names->clear();
    int copy = dup(fd);
    if (copy < 0)
        return errno;
    DIR* dir = fdopendir(copy);
    if (!dir) {
        int rc = errno;
        ::close(copy);
        return rc;
    }
    // The copy shares the position of fd, which an earlier listing moved.
    rewinddir(dir);
    while (struct dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strncmp(entry->d_name, "..", 2) != 0)
            names->push_back({entry->d_name, entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN});
    closedir(dir);
    std::sort(names->begin(), names->end(), [](const ListedName& a, const ListedName& b) { return a.name < b.name; });
    return 0;
}

// Deletes what matches part in the open folder fd, after doing the same in
// each real sub-folder on the same mount (and removing the sub-folders that
// end up empty when asked). A listed name is only ever used inside the folder
// it was listed in, so neither a name that looks like a path nor a folder
// swapped for a link meanwhile leads out of the tree.
bool kept(int fd, const std::string& name, const std::vector<FileInfo>* keep) {
    struct stat st;
    if (!keep || fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    for (const FileInfo& k : *keep)
        if (k.volumeId == static_cast<uint64_t>(st.st_dev) && k.fileId == static_cast<uint64_t>(st.st_ino))
            return true;
    return false;
}

void removeMatchingAt(int fd, const std::string& part, bool removeFolders, int* tried,
                      const std::vector<FileInfo>* keep, const std::string& below, std::vector<std::string>* removed) {
    std::vector<ListedName> names;
    if (listAt(fd, &names) != 0)
        return;
    for (const ListedName& entry : names) {
        if (!entry.maybeFolder)
            continue;
        int sub = openat(fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0)
            continue;
        bool crossing = isMountPoint(fd, sub);
        if (!crossing)
            removeMatchingAt(sub, part, removeFolders, tried, keep, below + entry.name + "/", removed);
        ::close(sub);
        if (!crossing && removeFolders)
            unlinkat(fd, entry.name.c_str(), AT_REMOVEDIR);
    }
    if (listAt(fd, &names) != 0)
        return;
    for (const ListedName& entry : names) {
        if (!matchesSearch(part, entry.name) || kept(fd, entry.name, keep))
            continue;
        ++*tried;
        if (unlinkat(fd, entry.name.c_str(), 0) == 0 && removed)
            removed->push_back(below + entry.name);
    }
}

}  // namespace

int removeTree(const char* path) {
    std::string native;
    if (int rc = mapped(path, &native))
        return rc;
    native = withoutTrailingSlashes(native);
    std::string folder = parentOf(native);
    std::string name = native.substr(native.find_last_of('/') == std::string::npos ? 0 : native.find_last_of('/') + 1);
    if (name.empty() || name == "." || name == "..")
        return EINVAL;
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return errno;
    struct stat parent;
    struct stat entry;
    int rc = posix::checkFolder(native, dirFd);
    if (rc == 0 && (fstat(dirFd, &parent) != 0 || fstatat(dirFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0))
        rc = errno;
    else if (rc == 0 && isSystemFolder(parent, entry))
        rc = EACCES;
    else if (rc == 0)
        rc = removeAt(dirFd, name.c_str());
    ::close(dirFd);
    return rc;
}

int removeMatchingInTree(const char* folder, const char* pattern, bool removeFolders, int* tried,
                         const std::vector<FileInfo>* keep, std::vector<std::string>* removed) {
    *tried = 0;
    std::string native;
    if (int rc = mapped(folder, &native))
        return rc;
    if (!pattern || !*pattern)
        return EINVAL;
    // A trailing slash would make the open follow a link.
    posix::Place place;
    if (int rc = place.open(native))
        return rc;
    int fd = openat(place.folder(), place.name().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    if (holdsSystemState(fd)) {
        ::close(fd);
        return EACCES;
    }
    removeMatchingAt(fd, pattern, removeFolders, tried, keep, std::string(), removed);
    ::close(fd);
    if (removeFolders)
        removeFolder(folder);
    return 0;
}

namespace {

// Opens the folder that holds path's last part (or, with whole, the folder
// path itself), following no link below base: *fd and *last, the last part.
// As removeBelow and Folder::openBelow check it.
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
    for (size_t i = 0; i + (whole ? 0 : 1) < parts.size() && rc == 0; ++i) {
        int sub = openat(*fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0)
            rc = errno == ELOOP || errno == ENOTDIR ? errLinkInPath : errno;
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

}  // namespace

int removeBelow(const char* base, const char* path, bool folder) {
    int fd = -1;
    std::string last;
    int rc = openBelowBase(base, path, false, &fd, &last);
    if (rc == 0) {
        struct stat parent;
        struct stat entry;
        if (fstat(fd, &parent) != 0 || fstatat(fd, last.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
            rc = errno;
        else if (folder && S_ISLNK(entry.st_mode))
            rc = errLinkInPath;
        else if (folder && isSystemFolder(parent, entry))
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

int recyclePath(const char* path) {
    std::string native;
    if (int rc = mapped(path, &native))
        return rc;
    posix::Place source;
    if (int rc = source.open(native))
        return rc;
    struct stat st;
    if (fstatat(source.folder(), source.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (isSystemFolderIn(source))
        return EACCES;
    std::string bin = systemRoot() + "/RecycleBin";
    if (int rc = posix::makeFolderChecked(bin, 0700); rc != 0 && rc != EEXIST)
        return rc;
    // Each recycled item gets a folder of its own, so equal names never meet.
    std::string slot;
    int rc = EEXIST;
    for (int attempt = 0; attempt < 100 && rc == EEXIST; ++attempt) {
        slot = bin + "/" + randomName("", "");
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

int createTempFile(const char* folder, const char* prefix, const char* suffix, std::string* created) {
    std::string base = folder ? folder : "";
    bool windowsStyle = base.find('\\') != std::string::npos ||
                        (base.size() >= 2 && base[1] == ':');
    char separator = windowsStyle ? '\\' : '/';
    if (!base.empty() && base.back() != '/' && base.back() != '\\')
        base += separator;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string candidate = base + randomName(prefix, suffix);
        int fd = posix::openChecked(nativePath(candidate.c_str()), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            *created = candidate;
            return 0;
        }
        if (fd != -EEXIST)
            return -fd;
    }
    return EEXIST;
}

namespace {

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
    // owner clears the set-user-id bits.
    struct stat own;
    if (mode < 0 && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && fstat(fd, &own) == 0 &&
        (own.st_uid != st.st_uid || own.st_gid != st.st_gid) && fchown(fd, st.st_uid, st.st_gid) != 0 &&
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

// The folder of target (opened in place) and its text in the caller's
// style, ending in a separator: for a drive path the folder is the one its
// "." and ".." parts lead to, as the mapping resolves them, not the text
// before its last separator. 0 or the error.
int siblingFolder(const char* target, posix::Place* place, std::string* callerFolder) {
    std::string native;
    if (int rc = mapped(target, &native))
        return rc;
    native = withoutTrailingSlashes(native);
    if (int rc = place->open(native))
        return rc;
    std::string text = target;
    std::string folder = parentOf(native);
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
    int fd = openSiblingIn(place.folder(), place.name().c_str(), mode, flags, &temp, locked);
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
    if (int rc = mapped(path, &native))
        return rc;
    native = withoutTrailingSlashes(native);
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
    holdsMachine = holdsRoot(st);
    return 0;
}

int Folder::openBelow(const char* base, const char* path) {
    close();
    int fd = -1;
    std::string last;
    int rc = openBelowBase(base, path, true, &fd, &last);
    struct stat st;
    if (rc == 0 && fstat(fd, &st) != 0)
        rc = errno;
    if (rc != 0) {
        if (fd >= 0)
            ::close(fd);
        return rc;
    }
    handle = fd;
    holdsMachine = holdsRoot(st);
    return 0;
}

FileInfo Folder::info(const char* name, int* error) const {
    FileInfo info;
    struct stat st;
    int rc = !isEntryName(name) ? EINVAL : handle < 0 ? EBADF : 0;
    if (rc == 0 && fstatat(static_cast<int>(handle), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        rc = errno;
    if (rc == 0) {
        describe(st, &info);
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
        describe(st, info);
    }
    file->handle = fd;
    return 0;
}

int Folder::createSibling(const char* name, int mode, unsigned flags, File* file, std::string* created) const {
    file->close();
    if (!isEntryName(name))
        return EINVAL;
    int fd = openSiblingIn(static_cast<int>(handle), name, mode, flags, created, true);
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
        permissions = runnable(permissions);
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

namespace {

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

}  // namespace

int Folder::linkNew(const File& file, const char* name) const {
    if (!isEntryName(name))
        return EINVAL;
    return linkDescriptor(static_cast<int>(file.handle), static_cast<int>(handle), name);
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
            if (fstatat(dir, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && isSystemFolder(parent, entry))
                return EACCES;
    }
    if (noReplace)
        return renameNoReplaceAt(dir, from, dir, to);
    return renameat(dir, from, dir, to) == 0 ? 0 : errno;
}

int Folder::removeFile(const char* name) const {
    if (!isEntryName(name))
        return EINVAL;
    // A folder at the name fails with EISDIR: unlinkat never removes one.
    return unlinkat(static_cast<int>(handle), name, 0) == 0 ? 0 : errno;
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
    int rc = linkDescriptor(fd, dir, name);
    if (rc == 0) {
        fsync(dir);
        return 0;
    }
    if (rc != EEXIST)
        return rc;
    // Something has the name. There is no replacing it with an unnamed
    // file: it gets a sibling's name first, locked as its writer's so that
    // no one clears it while this process lives.
    if (isSystemFolderIn(place))
        return EACCES;
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return errno;
    std::string temp;
    rc = EEXIST;
    for (int attempt = 0; attempt < 100 && rc == EEXIST; ++attempt) {
        temp = siblingName();
        rc = linkDescriptor(fd, dir, temp.c_str());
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

std::string tempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string currentFolder() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

int changeFolder(const char* path) { return chdir(nativePath(path).c_str()) == 0 ? 0 : errno; }

int64_t stdioLength(FILE* stream) {
    struct stat st;
    if (!stream || fstat(fileno(stream), &st) != 0)
        return -1;
    return st.st_size;
}

FileInfo stdioFileInfo(FILE* stream) {
    FileInfo info;
    struct stat st;
    if (stream && fstat(fileno(stream), &st) == 0)
        describe(st, &info);
    return info;
}

FILE* openPipe(const char* command, const char* mode, int* error) {
    FILE* pipe = popen(command, mode);
    if (error)
        *error = pipe ? 0 : (errno ? errno : EINVAL);
    return pipe;
}

int closePipe(FILE* pipe) { return pipe ? pclose(pipe) : -1; }

FILE* openStdio(const char* path, const char* mode, int* error) {
    // The open flags of fopen's modes: r, w, a, each with an optional '+'
    // ('b' means nothing here).
    int flags = -1;
    bool update = mode && std::strchr(mode, '+') != nullptr;
    switch (mode ? mode[0] : 0) {
    case 'r': flags = update ? O_RDWR : O_RDONLY; break;
    case 'w': flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    }
    int rc = EINVAL;
    FILE* f = nullptr;
    if (flags != -1) {
        // Only a file it creates needs the drive folder.
        const std::string native = (flags & O_CREAT) ? nativePath(path) : nativePathForReading(path);
        int fd = openRegular(native.c_str(), flags, 0666, false);
        if (fd < 0) {
            rc = -fd;
        } else if ((f = fdopen(fd, mode)) == nullptr) {
            rc = errno;
            ::close(fd);
        }
    }
    if (error)
        *error = f ? 0 : rc;
    return f;
}

int writeFileBelow(const char* folder, const char* relative, const void* data, size_t size) {
    std::string native;
    if (int rc = mapped(folder, &native))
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
    int fd = createSibling(dir, 0644, &temp, &rc);
    if (fd < 0) {
        ::close(dir);
        return rc;
    }
    rc = writeAll(fd, static_cast<const char*>(data), size);
    // A link at the file's own name is replaced, never written through.
    if (rc == 0) {
        rc = replaceWithSibling(fd, dir, temp, leaf, false);
    } else {
        unlinkat(dir, temp.c_str(), 0);
        ::close(fd);
    }
    ::close(dir);
    return rc;
}


}  // namespace platform
