#include "platform/filenotes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/faultpoints.h"
#include "platform/files.h"
#include "platform/posix/filehelpers.h"
#include "platform/posix/places.h"
#include "platform/posix/texthash.h"
#include "platform/systemroot.h"

namespace platform {

namespace {

// One file per key: its name a digest of the key, its first line the key
// itself (two keys of one digest never pass for each other), then the
// identity and the text.
std::string notePath(const std::string& key, bool make, int* error) {
    std::string folder = (make ? systemRoot() : systemRootPath()) + "/notes";
    if (make) {
        int rc = posix::makeFolderChecked(folder, 0700);
        if (rc != 0 && rc != EEXIST) {
            *error = rc;
            return "";
        }
    }
    return folder + "/" + posix::textHashHex(key) + ".note";
}

std::string identityOf(const FileInfo& info) {
    return std::to_string(info.volumeId) + " " + std::to_string(info.fileId) + " " + std::to_string(info.size) + " " +
           std::to_string(info.modified) + " " + std::to_string(info.modifiedNs);
}

// A folder is known by its device, file number and birth time: a file
// system hands a freed file number to the next folder made at once, so a
// folder made where a noted one was removed has its number but never its
// birth. Empty where the file system keeps no birth time.
std::string folderIdentityOf(const char* path, const FileInfo& info) {
    struct statx st;
    const std::string native = nativePathForReading(path);
    if (statx(AT_FDCWD, native.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_INO, &st) != 0 ||
        !(st.stx_mask & STATX_BTIME) || (st.stx_btime.tv_sec == 0 && st.stx_btime.tv_nsec == 0) ||
        st.stx_ino != info.fileId)
        return "";
    return "folder " + std::to_string(info.volumeId) + " " + std::to_string(info.fileId) + " " +
           std::to_string(st.stx_btime.tv_sec) + " " + std::to_string(st.stx_btime.tv_nsec);
}

bool isRealFolder(const FileInfo& info) { return info.exists && !info.isLink && info.isFolder; }

bool isPlainFile(const FileInfo& info) { return info.exists && !info.isLink && !info.isFolder && !info.isSpecial; }

// The note's identity line and text, when one is kept under key.
bool readNote(const std::string& key, std::string* identity, std::string* text) {
    int error = 0;
    std::string path = notePath(key, false, &error);
    std::string content;
    if (path.empty() || fileInfo(path.c_str(), true).isLink || readWholeFile(path.c_str(), &content) != 0)
        return false;
    size_t first = content.find('\n');
    size_t second = first == std::string::npos ? first : content.find('\n', first + 1);
    if (second == std::string::npos || content.compare(0, first, key) != 0 || first != key.size())
        return false;
    *identity = content.substr(first + 1, second - first - 1);
    *text = content.substr(second + 1);
    return true;
}

// Puts content at the note's path whole, as writeFileAtomic does, but
// without waiting for the disk: a kill loses nothing written.
int writeUnsynced(const std::string& path, const std::string& content) {
    const size_t cut = path.rfind('/');
    const int dir = ::open(path.substr(0, cut).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return errno;
    std::string temp;
    int rc = 0;
    const int fd = posix::createSibling(dir, 0600, &temp, &rc);
    if (fd >= 0) {
        rc = posix::writeAll(fd, content.data(), content.size());
        if (rc == 0)
            siblingFaultPoint(path.c_str() + cut + 1);
        if (rc == 0 && renameat(dir, temp.c_str(), dir, path.substr(cut + 1).c_str()) != 0)
            rc = errno;
        if (rc != 0)
            unlinkat(dir, temp.c_str(), 0);
        // Closed once it has its place: until then its lock tells that its
        // writer lives.
        ::close(fd);
    }
    ::close(dir);
    return rc;
}

// Keeps the note under key (checked by the caller to hold no line end); a
// synced one has reached the disk when this returns.
int writeNote(const std::string& key, const std::string& identity, const std::string& text, bool synced = true) {
    int error = 0;
    std::string note = notePath(key, true, &error);
    if (note.empty())
        return error;
    std::string content = key + "\n" + identity + "\n" + text;
    return synced ? writeFileAtomic(note.c_str(), content.data(), content.size(), 0600)
                  : writeUnsynced(note, content);
}

}  // namespace

int noteFile(const std::string& key, const char* path, const std::string& text) {
    if (key.find('\n') != std::string::npos)
        return errInvalid;
    FileInfo info = fileInfo(path, true);
    if (!isPlainFile(info))
        return info.exists ? errNotRegular : errNotFound;
    return writeNote(key, identityOf(info), text);
}

int noteOpenFile(const std::string& key, const File& file, const std::string& text) {
    const std::string identity = file.identity();
    if (key.find('\n') != std::string::npos || identity.empty())
        return errInvalid;
    // Told apart from noteFile's identities, which never match it. Not
    // synced: its file, being written, is not either, and a run writes
    // many.
    return writeNote(key, "open " + identity, text, false);
}

bool isNotedOpenFile(const std::string& key, const File& file, std::string* text) {
    std::string identity, kept;
    if (!readNote(key, &identity, &kept) || identity.empty() || identity != "open " + file.identity())
        return false;
    if (text)
        *text = kept;
    return true;
}

int noteFolder(const std::string& key, const char* path, const std::string& text, bool synced) {
    if (key.find('\n') != std::string::npos)
        return errInvalid;
    FileInfo info = fileInfo(path, true);
    if (!isRealFolder(info))
        return info.exists ? errNotFolder : errNotFound;
    const std::string identity = folderIdentityOf(path, info);
    // Without a birth time no folder is told from the next one made in its
    // place: none is noted, and what was noted under key is no longer true.
    if (identity.empty()) {
        forgetFileNote(key);
        return errInvalid;
    }
    return writeNote(key, identity, text, synced);
}

bool isNotedFolder(const std::string& key, const char* path) {
    std::string identity, text;
    if (!readNote(key, &identity, &text))
        return false;
    FileInfo info = fileInfo(path, true);
    if (isRealFolder(info) && identity == folderIdentityOf(path, info))
        return true;
    // The folder noted is gone from its place, or another stands there: the
    // note names nothing any more, and would only name the next one made.
    forgetFileNote(key);
    return false;
}

bool readFileNote(const std::string& key, std::string* text) {
    std::string identity;
    return readNote(key, &identity, text);
}

bool isNotedFile(const std::string& key, const char* path) { return isNotedFile(key, fileInfo(path, true)); }

bool isNotedFile(const std::string& key, const FileInfo& info) {
    std::string identity, text;
    return isPlainFile(info) && readNote(key, &identity, &text) && identity == identityOf(info);
}

void forgetFileNote(const std::string& key) {
    int error = 0;
    std::string path = notePath(key, false, &error);
    if (!path.empty())
        removeFile(path.c_str());
}

}  // namespace platform
