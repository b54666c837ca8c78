/*
 * Tells whether two paths reach the same file by comparing device and inode after following links;
 * a path that is missing, has a non-folder on its way, or has no native form gives false with no
 * error.
 */
#include "platform/fileidentity.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/systemroot.h"

namespace platform {

int sameFile(const char* first, const char* second, bool* same) {
    *same = false;
    std::string a = nativePath(first);
    std::string b = nativePath(second);
    if (a.empty() || b.empty())
        return 0;
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0)
        return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
    if (stat(b.c_str(), &sb) != 0)
        return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
    *same = sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return 0;
}

}  // namespace platform
