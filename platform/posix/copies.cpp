// Copies of a file's content: complete, or nothing at the target.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "platform/posix/filehelpers.h"
#include "platform/posix/places.h"

namespace platform {

namespace {

// mode -1 keeps the source's permissions.
int copyWithMode(const char* from, const char* to, bool failIfExists, int mode) {
    std::string target;
    if (int rc = posix::mapped(to, &target))
        return rc;
    posix::Place place;
    if (int rc = place.open(target))
        return rc;
    return posix::copyInto(from, place.folder(), place.name(), place.namesFolder(), failIfExists, mode);
}

}  // namespace

namespace posix {

// The copy of copyFileContent onto the entry name in the open folder dir;
// namesFolder when the target's path ended in a separator.
int copyInto(const char* from, int dir, const std::string& target, bool namesFolder, bool failIfExists, int mode) {
    std::string source;
    if (int rc = mapped(from, &source))
        return rc;
    // Read as the administrator, for a copy that others may read: never
    // through a link that another user put on the way.
    int in = openRegular(source.c_str(), O_RDONLY, 0, false, true);
    if (in < 0)
        return -in;
    int rc = copyOpenInto(in, dir, target, namesFolder, failIfExists, mode);
    ::close(in);
    return rc;
}

// The same from the regular file open at in (left open).
int copyOpenInto(int in, int dir, const std::string& target, bool namesFolder, bool failIfExists, int mode) {
    const char* name = target.c_str();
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
        else if (namesFolder)
            rc = ENOTDIR;
    } else if (rc == 0 && (errno != ENOENT || namesFolder)) {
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
            rc = replaceWithSibling(out, dir, temp, target, failIfExists);
        } else {
            ::close(out);
            unlinkat(dir, temp.c_str(), 0);
        }
    }
    return rc;
}

int copyOpenTo(int in, const char* to) {
    std::string target;
    if (int rc = mapped(to, &target))
        return rc;
    Place place;
    if (int rc = place.open(target))
        return rc;
    return copyOpenInto(in, place.folder(), place.name(), place.namesFolder(), false, -1);
}

}  // namespace posix

int copyFileContent(const char* from, const char* to, bool failIfExists) {
    return copyWithMode(from, to, failIfExists, -1);
}

int copyPrivateProgram(const char* from, const char* to) { return copyWithMode(from, to, false, 0700); }

int copyPrivateFile(const char* from, const char* to) { return copyWithMode(from, to, false, 0600); }

}  // namespace platform
