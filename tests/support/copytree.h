// A folder tree copied and removed within the test's own process: a test
// that starts each of many trials from one kept state puts it back without
// starting a process per trial. The copy is what "cp -a" makes: folders,
// files, named pipes and symbolic links with their modes, times and (for
// root) owners, and a file of several names linked as often in the copy.
// Each step works on the folder's open handle, not on a path walked again.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

namespace copytree {

using Linked = std::map<std::pair<dev_t, ino_t>, std::string>;

// A handle closed when it goes.
struct Handle {
    int fd = -1;
    explicit Handle(int f) : fd(f) {}
    ~Handle() {
        if (fd >= 0)
            close(fd);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// The names in the open folder fd and their types, read straight from it
// (a handle of its own for the reading would cost two more calls a folder);
// 0 or the errno.
inline int namesIn(int fd, std::vector<std::pair<std::string, unsigned char>>* names) {
    alignas(struct dirent64) char buffer[16384];
    for (;;) {
        ssize_t got = getdents64(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : 0;
        for (ssize_t at = 0; at < got;) {
            const struct dirent64* e = reinterpret_cast<const struct dirent64*>(buffer + at);
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names->emplace_back(name, e->d_type);
            at += e->d_reclen;
        }
    }
}

// Whether the copies are given their owners: only root can.
inline bool asRoot() {
    static const bool root = geteuid() == 0;
    return root;
}

// Owner, mode and times of the open copy fd as st gives them; the owner
// first, which clears the set-ID bits that the mode then puts back.
inline int finish(int fd, const struct stat& st) {
    if (asRoot() && fchown(fd, st.st_uid, st.st_gid) != 0)
        return errno;
    if (fchmod(fd, st.st_mode & 07777) != 0)
        return errno;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return futimens(fd, times) == 0 ? 0 : errno;
}

// The same for what has no handle to open (a link, a pipe): name in folder.
inline int finishAt(int folder, const char* name, const struct stat& st) {
    if (asRoot() && fchownat(folder, name, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISLNK(st.st_mode) && fchmodat(folder, name, st.st_mode & 07777, 0) != 0)
        return errno;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return utimensat(folder, name, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

inline int copyContent(int in, int out, off_t size) {
    // One call for the common small file; read and write where the kernel
    // cannot send between the two.
    for (off_t done = 0; done < size;) {
        ssize_t sent = sendfile(out, in, nullptr, size_t(size - done));
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EINVAL || errno == ENOSYS))
            break;
        if (sent < 0)
            return errno;
        if (sent == 0)
            return 0;  // shorter than it was
        done += sent;
        if (done == size)
            return 0;
    }
    char buffer[65536];
    for (;;) {
        ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : 0;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(out, buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return errno;
            done += put;
        }
    }
}

// fromName in the folder from copied as toName in the folder to; toPath is
// the copy's whole path, for a second name of the same file to be linked to.
inline int copyEntry(int from, const std::string& fromName, int to, const std::string& toName,
                     const std::string& toPath, Linked& linked) {
    const char* n = fromName.c_str();
    const char* t = toName.c_str();
    struct stat st;
    if (fstatat(from, n, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISDIR(st.st_mode)) {
        if (mkdirat(to, t, 0700) != 0)
            return errno;
        Handle in(openat(from, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (in.fd < 0)
            return errno;
        Handle out(openat(to, t, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (out.fd < 0)
            return errno;
        std::vector<std::pair<std::string, unsigned char>> names;
        if (int rc = namesIn(in.fd, &names))
            return rc;
        for (const auto& entry : names)
            if (int rc = copyEntry(in.fd, entry.first, out.fd, entry.first, toPath + "/" + entry.first, linked))
                return rc;
        // Last: its entries change its time, and without write permission
        // it would take none.
        return finish(out.fd, st);
    }
    if (S_ISLNK(st.st_mode)) {
        std::string target(size_t(st.st_size) + 1, '\0');
        ssize_t length = readlinkat(from, n, &target[0], target.size());
        if (length < 0)
            return errno;
        target.resize(size_t(length));
        if (symlinkat(target.c_str(), to, t) != 0)
            return errno;
        return finishAt(to, t, st);
    }
    if (S_ISFIFO(st.st_mode))
        return mkfifoat(to, t, 0600) == 0 ? finishAt(to, t, st) : errno;
    if (!S_ISREG(st.st_mode))
        return ENOTSUP;
    if (st.st_nlink > 1) {
        auto found = linked.find({st.st_dev, st.st_ino});
        if (found != linked.end())
            return linkat(AT_FDCWD, found->second.c_str(), to, t, 0) == 0 ? 0 : errno;
        linked[{st.st_dev, st.st_ino}] = toPath;
    }
    Handle in(openat(from, n, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.fd < 0)
        return errno;
    Handle out(openat(to, t, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd < 0)
        return errno;
    if (int rc = copyContent(in.fd, out.fd, st.st_size))
        return rc;
    return finish(out.fd, st);
}

// Everything in the open folder fd, which stays.
inline int emptyFolder(int fd) {
    std::vector<std::pair<std::string, unsigned char>> names;
    if (int rc = namesIn(fd, &names))
        return rc;
    for (const auto& entry : names) {
        const char* n = entry.first.c_str();
        // A folder only where the name says so or cannot say.
        if (entry.second != DT_DIR && entry.second != DT_UNKNOWN) {
            if (unlinkat(fd, n, 0) == 0)
                continue;
            if (errno != EISDIR)
                return errno;
        }
        Handle sub(openat(fd, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.fd < 0) {
            if (errno != ENOTDIR && errno != ELOOP)
                return errno;
            if (unlinkat(fd, n, 0) != 0)
                return errno;
            continue;
        }
        if (int rc = emptyFolder(sub.fd))
            return rc;
        if (unlinkat(fd, n, AT_REMOVEDIR) != 0)
            return errno;
    }
    return 0;
}

}  // namespace copytree

// Copies the tree at from to to, which must not exist yet: 0, or the errno
// of the step that failed (ENOTSUP for a device or a socket).
inline int copyTree(const std::string& from, const std::string& to) {
    copytree::Linked linked;
    return copytree::copyEntry(AT_FDCWD, from, AT_FDCWD, to, to, linked);
}

// Removes the tree at path, as "rm -rf" does: 0 (also when there is none),
// or the errno of the step that failed.
inline int removeTree(const std::string& path) {
    if (unlinkat(AT_FDCWD, path.c_str(), 0) == 0 || errno == ENOENT)
        return 0;
    if (errno != EISDIR)
        return errno;
    copytree::Handle folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.fd < 0)
        return errno;
    if (int rc = copytree::emptyFolder(folder.fd))
        return rc;
    return rmdir(path.c_str()) == 0 ? 0 : errno;
}

}  // namespace testsupport
