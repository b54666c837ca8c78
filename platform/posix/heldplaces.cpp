// Places held (HeldPlace): the folders of a drive path held open from the
// drive's folder down, through which the place is reached again.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>

#include "platform/posix/filehelpers.h"
#include "platform/posix/places.h"
#include "platform/systemroot.h"

namespace platform {

using posix::isEntryName;

int HeldPlace::take(const char* path) {
    release();
    const std::string text = path ? path : "";
    if (text.size() < 3 || !std::isalpha(static_cast<unsigned char>(text[0])) || text[1] != ':' ||
        (text[2] != '\\' && text[2] != '/'))
        return EINVAL;
    std::string native;
    if (int rc = posix::mapped(path, &native))
        return rc;
    const std::string drive = driveFolder(text[0]);
    native = posix::withoutTrailingSlashes(native);
    if (native.compare(0, drive.size(), drive) != 0 || (native.size() > drive.size() && native[drive.size()] != '/'))
        return EINVAL;
    for (size_t at = drive.size() + 1; at < native.size();) {
        size_t end = native.find('/', at);
        if (end == std::string::npos)
            end = native.size();
        if (end > at)
            parts.push_back(native.substr(at, end - at));
        at = end + 1;
    }
    Folder top;
    int rc = top.open(drive.c_str());
    if (rc == 0)
        held.push_back(std::move(top));
    // A part that is no folder now, or a link (put there since the path
    // was resolved), is reached by its name when the place is opened, as a
    // missing one is: that open fails unless a real folder is there then.
    for (size_t i = 0; rc == 0 && i < parts.size(); ++i)
        if ((rc = isEntryName(parts[i].c_str()) ? holdNext(parts[i]) : EINVAL) == ENOENT || rc == errLinkInPath) {
            rc = 0;
            break;
        }
    if (rc != 0)
        release();
    return rc;
}

int HeldPlace::holdNext(const std::string& part) {
    // Held to be walked and looked at, never listed: a folder on the way
    // may be one its owner lets others pass but not read.
    int sub =
        openat(static_cast<int>(held.back().handle), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0)
        return errno == ELOOP || errno == ENOTDIR ? errLinkInPath : errno;
    Folder next;
    next.handle = sub;
    struct stat st;
    next.holdsMachine = fstat(sub, &st) == 0 && posix::holdsRoot(st);
    held.push_back(std::move(next));
    return 0;
}

void HeldPlace::release() {
    held.clear();
    parts.clear();
}

int HeldPlace::open(Folder* folder) {
    folder->close();
    if (held.empty())
        return EBADF;
    // The deepest held folder that has not been removed: a removed one
    // keeps no name that a part could be reached by.
    size_t from = held.size();
    struct stat st;
    while (from > 1 && (fstat(static_cast<int>(held[from - 1].handle), &st) != 0 || st.st_nlink == 0))
        --from;
    held.resize(from);
    // Each folder reached from there is held from now on, as it is now.
    for (size_t i = from - 1; i < parts.size(); ++i)
        if (int rc = holdNext(parts[i]))
            return rc;
    // The folder itself, open to be read and flushed as any Folder is.
    int fd = openat(static_cast<int>(held.back().handle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    folder->handle = fd;
    folder->holdsMachine = held.back().holdsMachine;
    return 0;
}

int HeldPlace::make(Folder* folder, int* made) {
    *made = 0;
    folder->close();
    if (held.empty())
        return EBADF;
    // Each pass makes one part; a part removed again each time by someone
    // else does not keep it going.
    int rc = ENOENT;
    for (size_t pass = 0; pass <= 2 * parts.size(); ++pass) {
        if ((rc = open(folder)) != ENOENT && rc != errLinkInPath)
            return rc;
        // The part that open could not reach is the first not held.
        const size_t next = held.size() - 1;
        if (next >= parts.size())
            return rc;
        const int dir = static_cast<int>(held.back().handle);
        struct stat st;
        if (rc == errLinkInPath)
            return fstatat(dir, parts[next].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode)
                       ? errNotFolder
                       : rc;
        // Made by someone else meanwhile: reached as it is.
        if (mkdirat(dir, parts[next].c_str(), 0755) == 0)
            ++*made;
        else if (errno != EEXIST)
            return errno;
    }
    return rc;
}

}  // namespace platform
