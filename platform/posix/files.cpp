#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/asciifold.h"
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

std::string errorMessage(int error) {
    char buffer[256];
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text ? text : "unknown error";
}

bool errorHasMessage(int error) { return strerrordesc_np(error) != nullptr; }

FileInfo fileInfo(const char* path, bool noFollow, int* error) {
    FileInfo info;
    std::string native = nativePath(path);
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
    info.exists = true;
    info.isFolder = S_ISDIR(st.st_mode);
    info.isSpecial = !info.isFolder && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
    info.readOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    const char* base = std::strrchr(native.c_str(), '/');
    base = base ? base + 1 : native.c_str();
    info.hidden = base[0] == '.' && std::strcmp(base, ".") != 0 && std::strcmp(base, "..") != 0;
    info.size = st.st_size;
    info.modified = st.st_mtim.tv_sec;
    info.modifiedNs = st.st_mtim.tv_nsec;
    info.accessed = st.st_atim.tv_sec;
    info.created = st.st_ctim.tv_sec;
    info.volumeId = static_cast<uint64_t>(st.st_dev);
    info.fileId = static_cast<uint64_t>(st.st_ino);
    if (error)
        *error = 0;
    return info;
}

File::File(File&& other) noexcept : handle(other.handle) { other.handle = -1; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle = other.handle;
        other.handle = -1;
    }
    return *this;
}

File::~File() { close(); }

int File::open(const char* path, unsigned flags) {
    close();
    int mode = (flags & OpenWrite) ? ((flags & OpenRead) ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (flags & OpenCreate)
        mode |= O_CREAT;
    if (flags & OpenExclusive)
        mode |= O_EXCL;
    if (flags & OpenTruncate)
        mode |= O_TRUNC;
    if (flags & OpenAppend)
        mode |= O_APPEND;
    std::string native = nativePath(path);
    int fd = ::open(native.c_str(), mode | O_CLOEXEC, (flags & OpenPrivate) ? 0600 : 0644);
    if (fd < 0)
        return errno;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && (flags & OpenWrite)) {
        ::close(fd);
        return EISDIR;
    }
    handle = fd;
    return 0;
}

int File::close() {
    if (handle < 0)
        return 0;
    int rc = ::close(static_cast<int>(handle));
    handle = -1;
    return rc == 0 ? 0 : errno;
}

int File::read(void* buffer, int64_t n, int64_t* got) {
    int64_t done = 0;
    int result = 0;
    char* p = static_cast<char*>(buffer);
    while (done < n) {
        size_t chunk = static_cast<size_t>(std::min<int64_t>(n - done, 1 << 30));
        ssize_t r = ::read(static_cast<int>(handle), p + done, chunk);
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

int File::write(const void* buffer, int64_t n) {
    int64_t done = 0;
    const char* p = static_cast<const char*>(buffer);
    while (done < n) {
        size_t chunk = static_cast<size_t>(std::min<int64_t>(n - done, 1 << 30));
        ssize_t w = ::write(static_cast<int>(handle), p + done, chunk);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (w == 0)
            return ENOSPC;
        done += w;
    }
    return 0;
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
    if (total < 0 || offset + length > total)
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

std::string randomName(const char* prefix, const char* suffix) {
    static thread_local std::mt19937_64 generator(std::random_device{}() ^ static_cast<uint64_t>(getpid()));
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = prefix ? prefix : "";
    for (int i = 0; i < 8; ++i)
        name += alphabet[generator() % (sizeof alphabet - 1)];
    name += suffix ? suffix : "";
    return name;
}

int syncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    fsync(fd);
    ::close(fd);
    return 0;
}

}  // namespace

int writeFileAtomic(const char* path, const void* data, size_t size) {
    std::string native = nativePath(path);
    std::string folder = parentOf(native);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + "/." + randomName("tmp", ".new");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;
    struct stat old;
    if (stat(native.c_str(), &old) == 0)
        fchmod(fd, old.st_mode & 07777);
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    int rc = 0;
    while (done < size) {
        ssize_t w = ::write(fd, p + done, size - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            rc = w < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(w);
    }
    if (rc == 0 && fsync(fd) != 0)
        rc = errno;
    if (::close(fd) != 0 && rc == 0)
        rc = errno;
    if (rc == 0 && rename(temp.c_str(), native.c_str()) != 0)
        rc = errno;
    if (rc != 0) {
        unlink(temp.c_str());
        return rc;
    }
    syncFolder(folder);
    return 0;
}

int makeFolder(const char* path) {
    return mkdir(nativePath(path).c_str(), 0755) == 0 ? 0 : errno;
}

int removeFile(const char* path) {
    std::string native = nativePath(path);
    struct stat st;
    if (lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return EISDIR;
    return unlink(native.c_str()) == 0 ? 0 : errno;
}

int removeFolder(const char* path) {
    int rc = rmdir(nativePath(path).c_str()) == 0 ? 0 : errno;
    return rc == EEXIST ? ENOTEMPTY : rc;
}

int renamePath(const char* from, const char* to) {
    return rename(nativePath(from).c_str(), nativePath(to).c_str()) == 0 ? 0 : errno;
}

int copyFileContent(const char* from, const char* to, bool failIfExists) {
    File in;
    if (int rc = in.open(from, OpenRead))
        return rc;
    File out;
    unsigned flags = OpenWrite | OpenCreate | OpenTruncate | (failIfExists ? static_cast<unsigned>(OpenExclusive) : 0u);
    if (int rc = out.open(to, flags))
        return rc;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        int64_t got = 0;
        if (int rc = in.read(buffer.data(), static_cast<int64_t>(buffer.size()), &got))
            return rc;
        if (got == 0)
            break;
        if (int rc = out.write(buffer.data(), got))
            return rc;
    }
    struct stat st;
    if (stat(nativePath(from).c_str(), &st) == 0)
        chmod(nativePath(to).c_str(), st.st_mode & 07777);
    return out.close();
}

int setFileTimes(const char* path, int64_t accessed, int64_t modified) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(accessed);
    times[0].tv_nsec = 0;
    times[1].tv_sec = static_cast<time_t>(modified);
    times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, nativePath(path).c_str(), times, 0) == 0 ? 0 : errno;
}

namespace {
int setOneTime(const char* path, int which, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = times[0];
    times[which].tv_sec = static_cast<time_t>(seconds);
    times[which].tv_nsec = 0;
    return utimensat(AT_FDCWD, nativePath(path).c_str(), times, 0) == 0 ? 0 : errno;
}
}  // namespace

int setModificationTime(const char* path, int64_t seconds) { return setOneTime(path, 1, seconds); }
int setAccessTime(const char* path, int64_t seconds) { return setOneTime(path, 0, seconds); }

int setReadOnly(const char* path, bool readOnly) {
    std::string native = nativePath(path);
    struct stat st;
    if (stat(native.c_str(), &st) != 0)
        return errno;
    mode_t mode = st.st_mode & 07777;
    mode = readOnly ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    return chmod(native.c_str(), mode) == 0 ? 0 : errno;
}

int listFolder(const char* path, std::vector<std::string>* names) {
    names->clear();
    DIR* dir = opendir(nativePath(path).c_str());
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
    std::string native = nativePath(pattern);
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
// link meanwhile is not followed either.
int removeAt(int dirFd, const char* name) {
    if (unlinkat(dirFd, name, 0) == 0)
        return 0;
    if (errno != EISDIR && errno != EPERM)
        return errno;
    int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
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

}  // namespace

int removeTree(const char* path) {
    std::string native = nativePath(path);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    if (native.empty())
        return EINVAL;
    std::string folder = parentOf(native);
    std::string name = native.substr(native.find_last_of('/') == std::string::npos ? 0 : native.find_last_of('/') + 1);
    if (name.empty() || name == "." || name == "..")
        return EINVAL;
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return errno;
    int rc = removeAt(dirFd, name.c_str());
    ::close(dirFd);
    return rc;
}

int recyclePath(const char* path) {
    std::string native = nativePath(path);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    struct stat st;
    if (lstat(native.c_str(), &st) != 0)
        return errno;
    std::string bin = systemRoot() + "/RecycleBin";
    if (mkdir(bin.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    // Each recycled item gets a folder of its own, so equal names never meet.
    std::string slot = bin + "/XXXXXX";
    if (!mkdtemp(&slot[0]))
        return errno;
    size_t slash = native.find_last_of('/');
    std::string target = slot + "/" + (slash == std::string::npos ? native : native.substr(slash + 1));
    if (rename(native.c_str(), target.c_str()) != 0) {
        int rc = errno;
        rmdir(slot.c_str());
        return rc;
    }
    return 0;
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
        int fd = ::open(nativePath(candidate.c_str()).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            *created = candidate;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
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

FILE* openPipe(const char* command, const char* mode, int* error) {
    FILE* pipe = popen(command, mode);
    if (error)
        *error = pipe ? 0 : (errno ? errno : EINVAL);
    return pipe;
}

int closePipe(FILE* pipe) { return pipe ? pclose(pipe) : -1; }

FILE* openStdio(const char* path, const char* mode, int* error) {
    FILE* f = std::fopen(nativePath(path).c_str(), mode);
    if (error)
        *error = f ? 0 : errno;
    return f;
}

}  // namespace platform
