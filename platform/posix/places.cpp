#include "platform/posix/places.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

#include "platform/files.h"
#include "platform/systemroot.h"

namespace platform {
namespace posix {
namespace {

// The system root with its links resolved; worked out again only when the
// root's text or the folder it names changes.
int realRoot(std::string* real) {
    thread_local std::string text;
    thread_local std::string resolved;
    thread_local dev_t device = 0;
    thread_local ino_t inode = 0;
    const std::string now = systemRootPath();
    struct stat st;
    if (stat(now.c_str(), &st) != 0)
        return errno;
    if (resolved.empty() || now != text || st.st_dev != device || st.st_ino != inode) {
        char* r = realpath(now.c_str(), nullptr);
        if (!r)
            return errno;
        resolved = r;
        std::free(r);
        text = now;
        device = st.st_dev;
        inode = st.st_ino;
    }
    *real = resolved;
    return 0;
}


std::string parentText(const std::string& native) {
    size_t slash = native.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : native.substr(0, slash);
}

}  // namespace

namespace {

// The kernel's own name of the open descriptor fd, whatever links led
// there: 0 or the error.
int descriptorPath(int fd, std::string* where) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t n = readlink(link, buffer.data(), buffer.size());
    if (n < 0)
        return errno;
    if (static_cast<size_t>(n) >= buffer.size())
        return ENAMETOOLONG;
    where->assign(buffer.data(), static_cast<size_t>(n));
    return 0;
}

}  // namespace

// Whether the open folder fd really is the system root or lies in it: the
// kernel's own name of the descriptor tells, whatever links led there.
int checkInRoot(int fd) {
    std::string root;
    if (int rc = realRoot(&root))
        return rc;
    std::string where;
    if (int rc = descriptorPath(fd, &where))
        return rc;
    if (root == "/" || where == root)
        return 0;
    if (where.size() > root.size() && where.compare(0, root.size(), root) == 0 && where[root.size()] == '/')
        return 0;
    return errOutsideMachine;
}

int checkOnDrive(int fd) {
    std::string root;
    std::string where;
    if (int rc = realRoot(&root))
        return rc;
    if (int rc = descriptorPath(fd, &where))
        return rc;
    const std::string drives = (root == "/" ? std::string() : root) + "/drive_";
    const size_t letter = drives.size();
    if (where.size() <= letter || where.compare(0, letter, drives) != 0 ||
        !std::islower(static_cast<unsigned char>(where[letter])) ||
        (where.size() > letter + 1 && where[letter + 1] != '/'))
        return errOutsideMachine;
    return 0;
}

bool inMachine(const std::string& native) {
    const std::string root = systemRootPath();
    size_t end = native.find_last_not_of('/');
    if (end == std::string::npos)
        return false;
    return end + 1 > root.size() && native.compare(0, root.size(), root) == 0 &&
           (root == "/" || native[root.size()] == '/');
}

int checkFolder(const std::string& native, int fd) { return inMachine(native) ? checkInRoot(fd) : 0; }

Place::~Place() {
    if (dir >= 0)
        ::close(dir);
}

int Place::open(const std::string& native) { return openAs(native, inMachine(native)); }

int Place::openAs(const std::string& native, bool checked) {
    if (dir >= 0)
        ::close(dir);
    dir = -1;
    std::string path = native;
    trailing = false;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
        trailing = true;
    }
    if (path.empty())
        return ENOENT;
    size_t slash = path.find_last_of('/');
    leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..")
        return EINVAL;
    dir = ::open(parentText(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errno;
    if (!checked)
        return 0;
    int rc = checkInRoot(dir);
    if (rc) {
        ::close(dir);
        dir = -1;
    }
    return rc;
}

int Place::openFinal(const std::string& native) {
    const bool checked = inMachine(native);
    std::string at = native;
    for (int hops = 0; hops < 40; ++hops) {
        if (int rc = openAs(at, checked))
            return rc;
        struct stat st;
        if (fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
            return 0;
        std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 2);
        ssize_t n = readlinkat(dir, leaf.c_str(), buffer.data(), buffer.size() - 1);
        if (n <= 0)
            return n < 0 ? errno : ENOENT;
        std::string next(buffer.data(), static_cast<size_t>(n));
        std::string path = at;
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        at = next[0] == '/' ? next : parentText(path) + "/" + next;
    }
    return ELOOP;
}

int openChecked(const std::string& native, int flags, mode_t mode) {
    Place place;
    // As open(2): an exclusive creation never follows a link at the name.
    const bool follow = !(flags & O_NOFOLLOW) && !((flags & O_CREAT) && (flags & O_EXCL));
    int rc = follow ? place.openFinal(native) : place.open(native);
    if (rc)
        return -rc;
    if (place.namesFolder() && (flags & O_ACCMODE) != O_RDONLY)
        return -EISDIR;
    // The last part was followed above: a link found there now was put
    // there since.
    int fd = openat(place.folder(), place.name().c_str(), flags | O_NOFOLLOW, mode);
    return fd >= 0 ? fd : -errno;
}

namespace {

// The non-empty parts of text other than ".", in order, put in front of
// parts.
void pushParts(const std::string& text, std::deque<std::string>* parts) {
    std::vector<std::string> found;
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('/', at);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(at, end - at);
        if (!part.empty() && part != ".")
            found.push_back(part);
        at = end + 1;
    }
    parts->insert(parts->begin(), found.begin(), found.end());
}

// Where a walk of the path text starts, opened, and the text left to walk
// in *rest (*start: the text of the start, "" for "/"): the system root or
// the temporary folder for a text in one of them, else "/" or the current
// folder. Who runs the program named both, through whatever links their
// names hold; the folders above the machine's drives are not the machine's.
// Minus the error on failure.
int openWalkStart(const std::string& text, std::string* rest, std::string* start) {
    auto holds = [&text](const std::string& folder) {
        return folder.size() > 1 && text.compare(0, folder.size(), folder) == 0 &&
               (text.size() == folder.size() || text[folder.size()] == '/');
    };
    start->clear();
    for (const std::string& folder : {systemRootPath(), tempFolder()})
        if (holds(folder) && folder.size() > start->size())
            *start = folder;
    if (start->empty() && text[0] != '/')
        *start = ".";
    *rest = start->size() > 1 ? text.substr(start->size()) : text;
    int dir = ::open(start->empty() ? "/" : start->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return dir >= 0 ? dir : -errno;
}

}  // namespace

int openThroughOwnLinks(const std::string& native, int flags, std::string* refused) {
    if (native.empty())
        return -ENOENT;
    if (flags & O_CREAT)
        return -EINVAL;
    const uid_t self = geteuid();
    // Where the walk is, for naming a refused link.
    std::string at;
    std::string rest;
    int dir = openWalkStart(native, &rest, &at);
    size_t start = at.size();
    if (dir < 0)
        return dir;
    std::deque<std::string> parts;
    pushParts(rest, &parts);
    // A path that ends with a separator names a folder.
    const int last = native.back() == '/' ? flags | O_DIRECTORY : flags;
    auto fail = [&dir](int error) {
        ::close(dir);
        return -error;
    };
    // Every link followed, and every part found changed between its look
    // and its open, counts: a loop, or someone who keeps swapping a part,
    // ends the walk.
    for (int turns = 0; !parts.empty();) {
        const std::string part = parts.front();
        parts.pop_front();
        struct stat st;
        if (fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(errno);
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != 0 && st.st_uid != self) {
                if (refused)
                    *refused = at + "/" + part;
                return fail(errLinkOfOtherUser);
            }
            if (++turns > 40)
                return fail(ELOOP);
            std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 2);
            ssize_t n = readlinkat(dir, part.c_str(), buffer.data(), buffer.size() - 1);
            if (n <= 0)
                return fail(n < 0 ? errno : ENOENT);
            const std::string target(buffer.data(), static_cast<size_t>(n));
            const bool endsInFolder = target.back() == '/' && parts.empty();
            std::string next = target;
            if (target[0] == '/') {
                ::close(dir);
                if ((dir = openWalkStart(target, &next, &at)) < 0)
                    return dir;
                start = at.size();
            }
            pushParts(next, &parts);
            if (endsInFolder)
                parts.push_back(".");
            continue;
        }
        // Opened without following: a link put there since the look is
        // looked at again, as a link.
        int fd = parts.empty() ? openat(dir, part.c_str(), last | O_NOFOLLOW | O_CLOEXEC)
                               : openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            struct stat now;
            if ((error == ELOOP || error == ENOTDIR) && ++turns <= 40 &&
                fstatat(dir, part.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(now.st_mode)) {
                parts.push_front(part);
                continue;
            }
            return fail(error);
        }
        ::close(dir);
        if (parts.empty())
            return fd;
        dir = fd;
        // The folders walked hold no link: ".." is the one before.
        if (part == ".." && at.size() > start && at.compare(at.size() - 3, 3, "/..") != 0)
            at.erase(at.rfind('/'));
        else
            at += "/" + part;
    }
    // The path named only "/", "." or what a link ends in ("dir/").
    int fd = openat(dir, ".", last | O_CLOEXEC);
    int error = errno;
    ::close(dir);
    return fd >= 0 ? fd : -error;
}

int makeFolderChecked(const std::string& native, mode_t mode) {
    Place place;
    if (int rc = place.open(native))
        return rc;
    return mkdirat(place.folder(), place.name().c_str(), mode) == 0 ? 0 : errno;
}

}  // namespace posix
}  // namespace platform
