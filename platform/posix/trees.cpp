// What a folder holds: listing it, finding names by a pattern, and removing
// a tree or what matches in it.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/asciifold.h"
#include "platform/faultpoints.h"
#include "platform/posix/filehelpers.h"
#include "platform/posix/places.h"
#include "platform/systemroot.h"

namespace platform {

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
    if (posix::isMountPoint(dirFd, fd)) {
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
        bool crossing = posix::isMountPoint(fd, sub);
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
        stopPoint("removal by pattern: file matched");
        if (unlinkat(fd, entry.name.c_str(), 0) == 0 && removed)
            removed->push_back(below + entry.name);
    }
}

// The folder at name in the open folder parent, for a walk: never through a
// symbolic link there (errLinkInPath) but, with ownLink, one that isOwnLink
// tells of, followed to where native leads as OpenOwnLinksOnly follows links
// (*linked set). The descriptor, or minus the error.
int openWalkedFolder(int parent, const std::string& name, const std::string& native, bool ownLink, bool* linked) {
    *linked = false;
    int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    const int error = errno;
    struct stat st;
    if ((error != ELOOP && error != ENOTDIR) || fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode))
        return -error;
    if (!ownLink || !posix::isOwnLink(st))
        return -errLinkInPath;
    // The administrator's (or this user's) link is their choice: the folder
    // it leads to is searched, where the machine holds it.
    *linked = true;
    return posix::openOwnLinkedFolder(native, native);
}

// Deletes what matches pattern in the open folder fd, which is the entry
// name of the open folder parent (or, linked, where a link there leads), and
// with removeFolders that folder itself once empty: from parent, and only
// while it is the very folder walked (never a link's). Closes fd.
int removeMatchingFrom(int parent, const std::string& name, int fd, bool linked, const char* pattern,
                       bool removeFolders, int* tried, const std::vector<FileInfo>* keep,
                       std::vector<std::string>* removed) {
    if (posix::holdsSystemState(fd)) {
        ::close(fd);
        return EACCES;
    }
    stopPoint("removal by pattern: folder held");
    removeMatchingAt(fd, pattern, removeFolders, tried, keep, std::string(), removed);
    if (removeFolders && !linked) {
        stopPoint("removal by pattern: folder emptied");
        struct stat walked;
        struct stat there;
        struct stat above;
        if (fstat(fd, &walked) == 0 && fstat(parent, &above) == 0 &&
            fstatat(parent, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && posix::sameFile(walked, there) &&
            !posix::isSystemFolder(above, there))
            unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }
    ::close(fd);
    return 0;
}

}  // namespace

int removeTree(const char* path) {
    std::string native;
    if (int rc = posix::mapped(path, &native))
        return rc;
    native = posix::withoutTrailingSlashes(native);
    std::string folder = posix::parentOf(native);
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
    else if (rc == 0 && posix::isSystemFolder(parent, entry))
        rc = EACCES;
    else if (rc == 0)
        rc = removeAt(dirFd, name.c_str());
    ::close(dirFd);
    return rc;
}

namespace {

// removeMatchingInTree (without base) and removeMatchingBelow.
int removeMatching(const char* base, const char* folder, const char* pattern, bool removeFolders, int* tried,
                   const std::vector<FileInfo>* keep, std::vector<std::string>* removed) {
    *tried = 0;
    std::string native;
    if (int rc = posix::mapped(folder, &native))
        return rc;
    if (!pattern || !*pattern)
        return EINVAL;
    // The folder above it, held: by its path, or reached from base. (A
    // trailing slash would make an open of the folder itself follow a link.)
    posix::Place place;
    int parent = -1;
    std::string last;
    int rc = base ? posix::openBelowBase(base, folder, false, &parent, &last) : place.open(native);
    if (rc != 0)
        return rc;
    if (!base) {
        parent = place.folder();
        last = place.name();
    }
    bool linked = false;
    int fd = openWalkedFolder(parent, last, posix::withoutTrailingSlashes(native), base != nullptr, &linked);
    rc = fd < 0 ? -fd : removeMatchingFrom(parent, last, fd, linked, pattern, removeFolders, tried, keep, removed);
    if (base)
        ::close(parent);
    return rc;
}

}  // namespace

int removeMatchingInTree(const char* folder, const char* pattern, bool removeFolders, int* tried,
                         const std::vector<FileInfo>* keep, std::vector<std::string>* removed) {
    return removeMatching(nullptr, folder, pattern, removeFolders, tried, keep, removed);
}

int removeMatchingBelow(const char* base, const char* folder, const char* pattern, bool removeFolders, int* tried,
                        const std::vector<FileInfo>* keep, std::vector<std::string>* removed) {
    return removeMatching(base, folder, pattern, removeFolders, tried, keep, removed);
}

}  // namespace platform
