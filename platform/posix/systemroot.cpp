#include "platform/systemroot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/pathparts.h"

namespace platform {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }
bool isSlash(char c) { return c == '/'; }

// The path's parts, "." and ".." resolved by the text alone (".." at the top
// stays there), each after a '/'; "" for none.
std::string resolvedByText(const std::string& path, bool (*separator)(char)) {
    std::vector<std::string> parts = resolvedParts(path, 0, separator);
    std::string joined;
    for (const std::string& part : parts)
        joined += "/" + part;
    return joined;
}

std::string defaultRoot() {
    if (geteuid() == 0)
        return "/var/lib/zelan-system";
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state)
        return std::string(state) + "/zelan-system";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/state/zelan-system";
}

// mkdir -p; the last level gets the given mode.
void makeFolders(const std::string& path, mode_t mode) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            mkdir(part.c_str(), i == path.size() ? mode : 0755);
        }
    }
}

}  // namespace

std::string systemRootPath() {
    const char* set = std::getenv("ZELAN_SYSTEM_ROOT");
    std::string root = set && *set ? set : defaultRoot();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

namespace {

// The relative path as the kernel resolves it from the current folder: the
// longest part of it that exists with its links and ".." parts resolved,
// then the rest, which holds no link, by its text. A ".." after a link
// leads where the link's target's parent is, never where the text alone
// would say.
int absoluteFromHere(const std::string& relative, std::string* absolute) {
    char* here = getcwd(nullptr, 0);
    if (!here)
        return errno;
    std::string path = std::string(here) + "/" + relative;
    std::free(here);
    std::string rest;
    for (;;) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            *absolute = resolvedByText(real + rest, isSlash);
            std::free(real);
            if (absolute->empty())
                *absolute = "/";
            return 0;
        }
        const size_t slash = path.find_last_of('/');
        if ((errno != ENOENT && errno != ENOTDIR) || slash == std::string::npos || slash == 0) {
            // Nothing of it can be looked into: its text is all there is.
            *absolute = resolvedByText(path + rest, isSlash);
            if (absolute->empty())
                *absolute = "/";
            return 0;
        }
        rest = path.substr(slash) + rest;
        path.resize(slash);
    }
}

// Makes the variable absolute in this process's environment when it holds a
// relative path; 0 or an error number (*why then says so).
int settleVariable(const char* name, std::string* why) {
    const char* set = std::getenv(name);
    if (!set || !*set || *set == '/')
        return 0;
    const std::string given = set;
    std::string absolute;
    if (int rc = absoluteFromHere(given, &absolute)) {
        *why = std::string(name) + " (" + given + ") is a relative path, and the current folder cannot be told";
        return rc;
    }
    if (setenv(name, absolute.c_str(), 1) != 0) {
        int rc = errno;
        *why = std::string(name) + " (" + given + ") cannot be made absolute";
        return rc;
    }
    return 0;
}

}  // namespace

int settleSystemRoot(std::string* why) {
    if (int rc = settleVariable("ZELAN_SYSTEM_ROOT", why))
        return rc;
    return settleVariable("TMPDIR", why);
}

int settleTemporaryFolder(std::string* why) {
    const char* set = std::getenv("TMPDIR");
    const std::string named = set && *set ? set : "/tmp";
    char* real = realpath(named.c_str(), nullptr);
    if (!real)
        return 0;
    const std::string resolved = real;
    std::free(real);
    const uid_t self = geteuid();
    for (std::string path = resolved;;) {
        struct stat st;
        std::string wrong;
        if (lstat(path.c_str(), &st) != 0)
            wrong = path + " cannot be examined";
        else if (st.st_uid != 0 && st.st_uid != self)
            wrong = path + " belongs to another user";
        else if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
            wrong = "other users may write to " + path + ", which is not sticky";
        if (!wrong.empty()) {
            *why = "The temporary folder " + named + " cannot be used: " + wrong +
                   ". Set TMPDIR to a folder that only you and the administrator may change.";
            return EPERM;
        }
        if (path == "/")
            break;
        const size_t slash = path.find_last_of('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    if (set && *set && resolved != set && setenv("TMPDIR", resolved.c_str(), 1) != 0) {
        const int rc = errno;
        *why = "The temporary folder " + named + " cannot be named as the file system has it";
        return rc;
    }
    return 0;
}

std::string systemRoot() {
    std::string root = systemRootPath();
    struct stat st;
    if (stat(root.c_str(), &st) != 0)
        makeFolders(root, 0700);
    return root;
}

namespace {

std::string driveName(char letter) {
    std::string name = "drive_";
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    return name;
}

}  // namespace

std::string driveFolder(char letter) { return systemRoot() + "/" + driveName(letter); }

namespace {

// The parts of a path below a drive, with "." and ".." resolved by the text
// alone: ".." at the drive's root stays there, as on a real drive.
std::string belowDrive(const std::string& rest) {
    std::string joined = resolvedByText(rest, isSeparator);
    // "C:\dir\" keeps saying that dir must be a folder.
    if (!joined.empty() && isSeparator(rest.back()))
        joined += "/";
    return joined;
}

}  // namespace

namespace {

std::string mapPath(const char* path, bool makeDrive) {
    if (!path)
        return std::string();
    std::string p(path);
    if (p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1]))
        return std::string();
    if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
        std::string drive = (makeDrive ? systemRoot() : systemRootPath()) + "/" + driveName(p[0]);
        struct stat st;
        if (makeDrive && stat(drive.c_str(), &st) != 0)
            mkdir(drive.c_str(), 0755);
        return drive + belowDrive(p.substr(2));
    }
    for (char& c : p)
        if (c == '\\')
            c = '/';
    return p;
}

}  // namespace

std::string nativePath(const char* path) { return mapPath(path, true); }

std::string nativePathForReading(const char* path) { return mapPath(path, false); }

namespace {

// The place native names as the file system has it: its deepest folder that
// exists, links resolved, then the parts that do not exist yet and the last
// part as it stands (a link there is the operation's to refuse or replace).
// A link to a folder not made yet leads where its target will be: it is
// followed by its text, as the file system will follow it once the folder
// is made. Empty when that cannot be told here; the operation checks again
// where it acts.
std::string resolvedPlace(const std::string& native) {
    std::string path = native;
    // As many links as the system follows in one path before it gives up.
    for (int links = 0; links <= 40; ++links) {
        const size_t last = path.find_last_of('/');
        if (last == std::string::npos)
            return std::string();
        std::string at = last == 0 ? "/" : path.substr(0, last), tail = path.substr(last);
        bool followed = false;
        while (!at.empty() && !followed) {
            if (char* real = realpath(at.c_str(), nullptr)) {
                const std::string place = real;
                std::free(real);
                return place == "/" && !tail.empty() ? tail : place + tail;
            }
            const int missing = errno;
            const size_t slash = at.find_last_of('/');
            if ((missing != ENOENT && missing != ENOTDIR) || slash == std::string::npos || at == "/")
                return std::string();
            char target[PATH_MAX];
            const ssize_t length = missing == ENOENT ? readlink(at.c_str(), target, sizeof target - 1) : -1;
            if (length > 0) {
                target[length] = '\0';
                const std::string folder = slash == 0 ? std::string() : at.substr(0, slash);
                const std::string joined = (target[0] == '/' ? std::string(target) : folder + "/" + target) + tail;
                // A "." part changes nothing once its folder is made; left
                // in, it made the place one of no drive.
                path.clear();
                for (size_t from = 1; from <= joined.size();) {
                    size_t end = joined.find('/', from);
                    if (end == std::string::npos)
                        end = joined.size();
                    const std::string part = joined.substr(from, end - from);
                    if ((part != "." && !part.empty()) || end == joined.size())
                        path += "/" + part;
                    from = end + 1;
                }
                followed = true;
                continue;
            }
            tail = at.substr(slash) + tail;
            at = slash == 0 ? "/" : at.substr(0, slash);
        }
        if (!followed)
            return std::string();
    }
    return std::string();
}

// A drive folder of the root and something on it; "." and ".." parts of what
// does not exist yet are none of the machine's.
bool onADrive(const std::string& place, const std::string& root) {
    if (place.size() <= root.size() + 1 || place.compare(0, root.size(), root) != 0 ||
        (root != "/" && place[root.size()] != '/'))
        return false;
    std::vector<std::string> parts;
    for (size_t at = root == "/" ? 1 : root.size() + 1; at < place.size();) {
        size_t end = place.find('/', at);
        if (end == std::string::npos)
            end = place.size();
        std::string part = place.substr(at, end - at);
        if (part == "." || part == "..")
            return false;
        if (!part.empty())
            parts.push_back(part);
        at = end + 1;
    }
    return parts.size() >= 2 && parts[0].size() == 7 && parts[0].compare(0, 6, "drive_") == 0 &&
           std::islower(static_cast<unsigned char>(parts[0][6]));
}

}  // namespace

namespace {

bool nativeMapsOntoDrive(const std::string& native) {
    const std::string root = systemRootPath();
    // Compared as the file system has both: a root named through a link or
    // with doubled separators is the same root, and a link on a drive that
    // leads elsewhere (the host, the registry) leaves the drive.
    char* real = realpath(root.c_str(), nullptr);
    const std::string place = real ? resolvedPlace(native) : std::string();
    const std::string realRoot = real ? real : "";
    std::free(real);
    if (place.empty())
        return onADrive(native, root);
    return onADrive(place, realRoot);
}

}  // namespace

// A question makes no drive folder.
bool mapsOntoDrive(const char* path) { return nativeMapsOntoDrive(nativePathForReading(path)); }

bool entriesMapOntoDrive(const char* folder) {
    std::string native = nativePathForReading(folder);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    // Only the folder's place is resolved: any name in it stands for all.
    return !native.empty() && nativeMapsOntoDrive(native + (native == "/" ? "x" : "/x"));
}

std::string resolvedDrivePath(const char* folder) {
    std::string native = nativePathForReading(folder);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    if (native.empty())
        return std::string();
    // A name in the folder is resolved as far as the folder; the name is
    // then taken off again.
    std::string place = resolvedPlace(native + (native == "/" ? "x" : "/x"));
    const std::string root = systemRootPath();
    char* real = realpath(root.c_str(), nullptr);
    const std::string realRoot = real ? real : "";
    std::free(real);
    if (place.size() < 2 || realRoot.empty() || !onADrive(place, realRoot))
        return std::string();
    place.resize(place.size() - 2);
    return windowsPath(root + (realRoot == "/" ? place : place.substr(realRoot.size())));
}

std::string resolvedDrivePathByOwnLinks(const char* folder) {
    std::string native = nativePathForReading(folder);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    const std::string root = systemRootPath();
    char* real = realpath(root.c_str(), nullptr);
    const std::string realRoot = real ? real : "";
    std::free(real);
    if (realRoot.empty() || native.size() <= root.size() || native.compare(0, root.size(), root) != 0 ||
        native[root.size()] != '/')
        return std::string();
    // Its dot parts go by the text, as Windows resolves them; from the root
    // down, the place so far is always a real folder.
    const std::vector<std::string> parts = resolvedParts(native, root.size() + 1, isSlash);
    std::string place = realRoot == "/" ? std::string() : realRoot;
    size_t i = 0;
    for (; i < parts.size(); ++i) {
        const std::string next = place + "/" + parts[i];
        struct stat st;
        if (lstat(next.c_str(), &st) != 0)
            break;
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != 0 && st.st_uid != geteuid())
                break;
            char* target = realpath(next.c_str(), nullptr);
            if (!target) {
                // To a folder not made yet: by its target's text, as
                // resolvedDrivePath has it.
                std::string rest = next;
                for (size_t j = i + 1; j < parts.size(); ++j)
                    rest += "/" + parts[j];
                const std::string whole = resolvedPlace(rest + "/x");
                if (whole.size() < 2)
                    return std::string();
                place = whole.substr(0, whole.size() - 2);
                i = parts.size();
                break;
            }
            place = target;
            std::free(target);
            if (place == "/")
                place.clear();
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            break;
        place = next;
    }
    for (; i < parts.size(); ++i)
        place += "/" + parts[i];
    if (!onADrive(place, realRoot))
        return std::string();
    return windowsPath(root + (realRoot == "/" ? place : place.substr(realRoot.size())));
}

std::string driveLetters() {
    std::string letters = "C";
    const std::string root = systemRoot();
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        struct stat st;
        const std::string folder = root + "/drive_" + letter;
        // A link is no drive: it could lead anywhere on this system.
        if (letter != 'c' && lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            letters += static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    }
    std::string sorted;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (letters.find(letter) != std::string::npos)
            sorted += letter;
    return sorted;
}

std::string windowsPath(const std::string& native) {
    const std::string prefix = systemRootPath() + "/drive_";
    if (native.compare(0, prefix.size(), prefix) != 0 || native.size() < prefix.size() + 1)
        return std::string();
    const char letter = native[prefix.size()];
    if (!std::islower(static_cast<unsigned char>(letter)))
        return std::string();
    const std::string rest = native.substr(prefix.size() + 1);
    if (!rest.empty() && rest[0] != '/')
        return std::string();
    std::string path(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
    path += ":";
    size_t at = 0;
    bool any = false;
    while (at < rest.size()) {
        size_t end = rest.find('/', at);
        if (end == std::string::npos)
            end = rest.size();
        const std::string part = rest.substr(at, end - at);
        if (part == "..")
            return std::string();
        if (!part.empty() && part != ".") {
            path += "\\" + part;
            any = true;
        }
        at = end + 1;
    }
    if (!any)
        path += "\\";
    return path;
}

}  // namespace platform
