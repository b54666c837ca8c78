// The error numbers, what a path tells of itself, the open file (reading,
// writing, mapping), streams and temporary files; and the helpers that the
// other sources of files.h share (filehelpers.h).
#include "platform/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/posix/filehelpers.h"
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
// The codes after it follow on, so none can collide with an errno value or with each other.
const int errLinkInPath = 0x4001;
const int errOutsideMachine = 0x4002;
const int errLinkOfOtherUser = 0x4003;
const int errFolderReplaced = 0x4004;

// Codes of this file get their own text; any other goes to the GNU strerror_r, which returns a
// pointer to its message, in buffer or elsewhere.
std::string errorMessage(int error) {
    if (error == errNotRegular)
        return "Not a regular file (a pipe, socket or device)";
    if (error == errLinkInPath)
        return "A part of the path is a symbolic link or no folder";
    if (error == errOutsideMachine)
        return "The path leads outside the machine";
    if (error == errLinkOfOtherUser)
        return "A part of the path is a symbolic link of another user";
    if (error == errFolderReplaced)
        return "Something else was put at the place of the folder";
    char buffer[256];
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text ? text : "unknown error";
}

// strerrordesc_np gives null for a number the C library has no description for, so such codes
// answer false even though errorMessage still returns a text.
bool errorHasMessage(int error) {
    return error == errNotRegular || error == errLinkInPath || error == errOutsideMachine || error == errLinkOfOtherUser ||
           error == errFolderReplaced || strerrordesc_np(error) != nullptr;
}

namespace posix {

// readOnly means no write bit for anyone; othersMayWrite is true when another effective user owns
// the file or group or others may write. created is filled from st_ctim, the last status change,
// since struct stat holds no birth time.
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

}  // namespace posix

// lstat first, so isLink records the entry itself; with noFollow the link's own details are
// described, otherwise its target's.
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
    // A dangling link returns here before describe, with only isLink filled and the error set.
    if (info.isLink && !noFollow && stat(native.c_str(), &st) != 0) {
        if (error)
            *error = errno;
        return info;
    }
    posix::describe(st, &info);
    const char* base = std::strrchr(native.c_str(), '/');
    base = base ? base + 1 : native.c_str();
    // Example: ".profile" is hidden, while "." and ".." are not.
    info.hidden = base[0] == '.' && std::strcmp(base, ".") != 0 && std::strcmp(base, "..") != 0;
    if (error)
        *error = 0;
    return info;
}

namespace posix {

// open(2) that never waits: a pipe without its other end would hold the
// open, and reading one the read. Only regular files are read (folders when
// folderOk); what only writes may also be a device such as /dev/null. What
// may change the file is opened in its checked place.
// With ownLinksOnly a read follows only the links of this process's user or
// the administrator (openThroughOwnLinks).
// Returns the descriptor, or minus the error.
int openRegular(const char* native, int mode, mode_t created, bool folderOk, bool ownLinksOnly) {
    // O_NONBLOCK holds only for the open and the type check; it is cleared again before the
    // descriptor is returned.
    const int flags = mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = -1;
    int error = 0;
    if ((mode & O_ACCMODE) != O_RDONLY || (mode & (O_CREAT | O_TRUNC))) {
        fd = posix::openChecked(native, flags, created);
        error = fd < 0 ? -fd : 0;
    } else if (ownLinksOnly) {
        fd = posix::openThroughOwnLinks(native, flags);
        error = fd < 0 ? -fd : 0;
    } else {
        fd = ::open(native, flags, created);
        error = fd < 0 ? errno : 0;
    }
    // With O_NONBLOCK, opening a pipe for writing without a reader fails with ENXIO, reported as
    // not a regular file.
    if (fd < 0)
        return error == ENXIO ? -errNotRegular : -error;
    struct stat st;
    int rc = fstat(fd, &st) == 0 ? 0 : errno;
    bool writeOnly = (mode & O_ACCMODE) == O_WRONLY;
    if (rc == 0 && S_ISDIR(st.st_mode) && !folderOk)
        rc = EISDIR;
    else if (rc == 0 && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !(writeOnly && S_ISCHR(st.st_mode)))
        rc = errNotRegular;
    // From here on reads and writes block as usual.
    if (rc == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        rc = errno;
    if (rc != 0) {
        ::close(fd);
        return -rc;
    }
    return fd;
}

}  // namespace posix

std::string linkOfOtherUserOnWay(const char* path) {
    std::string refused;
    // O_PATH resolves the path without opening the file for reading, so only the walk through
    // links is checked. Returns the refused link's path, in windowsPath's form when it gives one,
    // or empty when the walk passes or fails for any other reason.
    int fd = posix::openThroughOwnLinks(nativePathForReading(path), O_PATH | O_CLOEXEC, &refused);
    if (fd >= 0) {
        ::close(fd);
        return "";
    }
    if (-fd != errLinkOfOtherUser)
        return "";
    std::string machine = windowsPath(refused);
    return machine.empty() ? refused : machine;
}

// Takes both descriptors and leaves other holding -1, so only one destructor closes them.
File::File(File&& other) noexcept : handle(other.handle), lockHandle(other.lockHandle) {
    other.handle = -1;
    other.lockHandle = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // This file's own descriptors are closed before other's are taken.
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
    // OpenWrite alone is write-only, with OpenRead it is read-write, and without OpenWrite
    // read-only. Folders may be opened only when not writing.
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
    // New files get 0600 with OpenPrivate, 0644 otherwise.
    int fd = posix::openRegular(native.c_str(), mode, (flags & OpenPrivate) ? 0600 : 0644, !(flags & OpenWrite),
                                (flags & OpenOwnLinksOnly) != 0);
    if (fd < 0)
        return -fd;
    handle = fd;
    return 0;
}

namespace {

// Our own file at native, made private: 0, or EEXIST when the name is taken
// by anything else (a link, a folder, a pipe, another user's file, a file
// with other names), or the error of creating it.
int openOwnFile(const std::string& native, bool append, int* descriptor) {
    // The first try makes the file fresh without following a link; only EEXIST leads on to reusing
    // what is there.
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
    // fchmod makes a reused file private even where it was wider; appending seeks to the end,
    // otherwise the old content is dropped.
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

// Where the name is taken, tries up to 100 names with a random part before the extension; if all
// are taken, returns the last error.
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
        // Example: /logs/run.txt becomes /logs/run_ plus eight random characters plus .txt;
        // /logs/.hidden and /logs/run have no extension, so the random part goes at the end.
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
            dot = native.size();
        for (int attempt = 0; attempt < 100 && rc == EEXIST; ++attempt) {
            name = native.substr(0, dot) + posix::randomName("_", native.c_str() + dot);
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
    // The descriptor is forgotten even when close fails, so a second close does nothing.
    int rc = ::close(static_cast<int>(handle));
    handle = -1;
    return rc == 0 ? 0 : errno;
}

namespace {

// Reads until n bytes or the end of the file, from the position or (offset
// 0 or more) at offset.
int readFully(long handle, int64_t offset, void* buffer, int64_t n, int64_t* got) {
    // A negative offset reads at and moves the current position; otherwise pread reads at offset
    // plus what is done, leaving the position alone. Each call asks for at most 1 << 30 bytes, and
    // a short read only loops, so got below n means end of file or an error.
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
    // A negative offset is refused here, since readFully would take it as the current position.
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
        // A write that takes nothing while bytes remain is taken as a full disk.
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
    // whence 0 is from the start, 1 from the position, any other value from the end.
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

// Device, inode, birth time (0 0 where the file system keeps none), owner, size and modification
// time as one line of numbers; empty when basic stats are not available. A change of size or
// modification time changes the text.
std::string File::identity() const {
    struct statx st;
    if (handle < 0 ||
        statx(static_cast<int>(handle), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0 ||
        (st.stx_mask & STATX_BASIC_STATS) != STATX_BASIC_STATS)
        return "";
    const bool born = (st.stx_mask & STATX_BTIME) != 0;
    return std::to_string(makedev(st.stx_dev_major, st.stx_dev_minor)) + " " + std::to_string(st.stx_ino) + " " +
           std::to_string(born ? st.stx_btime.tv_sec : 0) + " " + std::to_string(born ? st.stx_btime.tv_nsec : 0) +
           " " + std::to_string(st.stx_uid) + " " + std::to_string(st.stx_size) + " " +
           std::to_string(st.stx_mtime.tv_sec) + " " + std::to_string(st.stx_mtime.tv_nsec);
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
    // Refused with EFBIG up front when offset plus length passes the file size limit; both are
    // non-negative, so the unsigned sum cannot wrap.
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) > static_cast<uint64_t>(limit.rlim_cur))
        return EFBIG;
    if (length == 0)
        return 0;
    for (;;) {
        // FALLOC_FL_KEEP_SIZE allocates blocks without changing the size; a file system without
        // fallocate answers success, so reserving is only a hint.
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

// Maps from the page boundary at or below offset and returns the address of offset itself.
// Example: with 4096-byte pages, offset 10000 and length 100 give aligned 8192, span 1908 and the
// address base plus 1808.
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
    // A copy-on-write mapping may be written, but its writes never reach the file.
    int kind = copyOnWrite ? MAP_PRIVATE : MAP_SHARED;
    void* base = mmap(nullptr, static_cast<size_t>(span), prot, kind, static_cast<int>(handle), static_cast<off_t>(aligned));
    if (base == MAP_FAILED)
        return errno;
    *address = static_cast<char*>(base) + (offset - aligned);
    return 0;
}

namespace {
// Undoes map's shift: rounds address down to its page and grows length by the distance. Example:
// base plus 1808 with length 100 gives base and 1908.
void* pageStart(void* address, int64_t* length) {
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    uintptr_t g = static_cast<uintptr_t>(mappingGranularity());
    uintptr_t start = a - a % g;
    *length += static_cast<int64_t>(a - start);
    return reinterpret_cast<void*>(start);
}
}  // namespace

int unmapMemory(void* address, int64_t length) {
    // A null address, as map leaves after a failure, does nothing.
    if (!address)
        return 0;
    void* start = pageStart(address, &length);
    return munmap(start, static_cast<size_t>(length)) == 0 ? 0 : errno;
}

int flushMappedMemory(void* address, int64_t length) {
    void* start = pageStart(address, &length);
    return msync(start, static_cast<size_t>(length), MS_SYNC) == 0 ? 0 : errno;
}

namespace posix {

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
    // 62 characters, so eight of them give 62 to the power 8 names.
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

}  // namespace posix

// Follows links on both paths; any stat failure, a missing file included, answers false.
bool sameFile(const char* a, const char* b) {
    struct stat first;
    struct stat second;
    return stat(nativePathForReading(a).c_str(), &first) == 0 &&
           stat(nativePathForReading(b).c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

int createTempFile(const char* folder, const char* prefix, const char* suffix, std::string* created) {
    std::string base = folder ? folder : "";
    // A folder with a backslash or a drive letter gets a backslash separator, so the candidate
    // stays in the caller's form until nativePath maps it.
    bool windowsStyle = base.find('\\') != std::string::npos ||
                        (base.size() >= 2 && base[1] == ':');
    char separator = windowsStyle ? '\\' : '/';
    if (!base.empty() && base.back() != '/' && base.back() != '\\')
        base += separator;
    // Only EEXIST moves on to another name; any other error ends the search. The file is closed at
    // once, so the caller gets only its name.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string candidate = base + posix::randomName(prefix, suffix);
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

std::string tempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR when set and not empty, else /tmp; trailing slashes are dropped, but a lone "/" is
    // kept.
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string currentFolder() {
    char buffer[4096];
    // Empty when the path does not fit in 4096 bytes or getcwd fails.
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

int changeFolder(const char* path) { return chdir(nativePath(path).c_str()) == 0 ? 0 : errno; }

int64_t stdioLength(FILE* stream) {
    struct stat st;
    // -1 for a null stream or a failed fstat.
    if (!stream || fstat(fileno(stream), &st) != 0)
        return -1;
    return st.st_size;
}

FileInfo stdioFileInfo(FILE* stream) {
    FileInfo info;
    struct stat st;
    if (stream && fstat(fileno(stream), &st) == 0)
        posix::describe(st, &info);
    return info;
}

FILE* openPipe(const char* command, const char* mode, int* error) {
    FILE* pipe = popen(command, mode);
    // A failed popen may leave errno at 0; EINVAL is reported then, so a failure never reports 0.
    if (error)
        *error = pipe ? 0 : (errno ? errno : EINVAL);
    return pipe;
}

// pclose's status, or -1 for a null pipe.
int closePipe(FILE* pipe) { return pipe ? pclose(pipe) : -1; }

FILE* openStdio(const char* path, const char* mode, int* error, bool ownLinksOnly) {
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
    // An unknown mode, or a null one, ends with EINVAL.
    if (flags != -1) {
        // Only a file it creates needs the drive folder.
        const std::string native = (flags & O_CREAT) ? nativePath(path) : nativePathForReading(path);
        // 0666 for a new file, as fopen creates one; folders are refused.
        int fd = posix::openRegular(native.c_str(), flags, 0666, false, ownLinksOnly);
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

}  // namespace platform
