// Folders whose path has an exact length, for tests of paths that do not fit
// a buffer, and a list of what lies below a folder.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

// Creates folders under base (which must exist) so that the returned path
// has exactly length characters; each level is at most 200 characters long.
// Empty when that cannot be done.
inline std::string makeFolderOfLength(const std::string& base, size_t length) {
    if (length < base.size() + 2)
        return std::string();
    std::string path = base;
    while (path.size() < length) {
        size_t room = length - path.size() - 1;  // after the next "/"
        // Never leave a remainder of 1: it would make an empty level.
        size_t level = room <= 200 ? room : (room - 200 >= 2 ? 200 : room - 2);
        path += "/" + std::string(level, 'd');
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return std::string();
    }
    return path;
}

// Every entry below folder that is not a folder (files, links, pipes), as
// paths relative to it, sorted.
inline std::vector<std::string> filesBelow(const std::string& folder) {
    std::vector<std::string> found;
    std::vector<std::string> pending = {""};
    while (!pending.empty()) {
        std::string relative = pending.back();
        pending.pop_back();
        DIR* dir = opendir((folder + relative).c_str());
        if (!dir)
            continue;
        while (struct dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            std::string child = relative + "/" + entry->d_name;
            struct stat st;
            if (lstat((folder + child).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                pending.push_back(child);
            else
                found.push_back(child.substr(1));
        }
        closedir(dir);
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace testsupport
