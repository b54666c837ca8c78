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
    std::string source;
    std::string target;
    if (int rc = posix::mapped(from, &source))
        return rc;
    if (int rc = posix::mapped(to, &target))
        return rc;
    posix::Place place;
    if (int rc = place.open(target))
        return rc;
    const int dir = place.folder();
    const char* name = place.name().c_str();
    // Read as the administrator, for a copy that others may read: never
    // through a link that another user put on the way.
    int in = posix::openRegular(source.c_str(), O_RDONLY, 0, false, true);
    if (in < 0)
        return -in;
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
        else if (posix::sameFile(old, st) || (fstatat(dir, name, &through, 0) == 0 && posix::sameFile(through, st)))
            rc = EINVAL;
        else if (place.namesFolder())
            rc = ENOTDIR;
    } else if (rc == 0 && (errno != ENOENT || place.namesFolder())) {
        rc = errno;
    }
    // The copy goes to a new file beside the target, which replaces the
    // target (or a link there) only when it is complete.
    std::string temp;
    mode_t created = mode < 0 ? 0600 : static_cast<mode_t>(mode);
    int out = rc == 0 ? posix::createSibling(dir, created, &temp, &rc) : -1;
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
            if ((rc = posix::writeAll(out, buffer.get(), static_cast<size_t>(got))) != 0)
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
            rc = posix::replaceWithSibling(out, dir, temp, place.name(), failIfExists);
        } else {
            ::close(out);
            unlinkat(dir, temp.c_str(), 0);
        }
    }
    ::close(in);
    return rc;
}

}  // namespace

int copyFileContent(const char* from, const char* to, bool failIfExists) {
    return copyWithMode(from, to, failIfExists, -1);
}

int copyPrivateProgram(const char* from, const char* to) { return copyWithMode(from, to, false, 0700); }

int copyPrivateFile(const char* from, const char* to) { return copyWithMode(from, to, false, 0600); }

}  // namespace platform
