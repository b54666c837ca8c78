#include "platform/filenotes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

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
std::string noteName(const std::string& key) { return posix::textHashHex(key) + ".note"; }

// The notes folder's path, the folder made first where make; empty with
// error set where it cannot be.
std::string notesFolderPath(bool make, int* error) {
    std::string folder = (make ? systemRoot() : systemRootPath()) + "/notes";
    if (make) {
        int rc = posix::makeFolderChecked(folder, 0700);
        if (rc != 0 && rc != EEXIST) {
            *error = rc;
            return "";
        }
    }
    return folder;
}

std::string notePath(const std::string& key, bool make, int* error) {
    const std::string folder = notesFolderPath(make, error);
    return folder.empty() ? folder : folder + "/" + noteName(key);
}

// The notes folder, opened once for a system root and kept open: a run
// notes a file for each one it writes, and walking the root's path for
// every note cost more than writing the files. A caller holds the folder
// it got open while it uses it, also where another root's is opened.
class NotesFolder {
public:
    struct Open {
        explicit Open(int fd) : fd(fd) {}
        Open(const Open&) = delete;
        Open& operator=(const Open&) = delete;
        ~Open() { ::close(fd); }
        const int fd;
    };

    // The folder open, made first where make, or nothing with error set.
    std::shared_ptr<const Open> open(bool make, int* error) {
        const std::string path = systemRootPath() + "/notes";
        std::shared_ptr<const Open> folder;
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (path == opened)
                folder = kept;
        }
        // One removed, with the root or alone, is opened again.
        struct stat st;
        if (folder && fstat(folder->fd, &st) == 0 && st.st_nlink > 0)
            return folder;
        int rc = 0;
        if (make && notesFolderPath(true, &rc).empty()) {
            *error = rc;
            return nullptr;
        }
        posix::Place place;
        if ((rc = place.open(path)) != 0) {
            *error = rc;
            return nullptr;
        }
        const int fd = openat(place.folder(), place.name().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            *error = errno;
            return nullptr;
        }
        folder = std::make_shared<const Open>(fd);
        std::lock_guard<std::mutex> guard(mutex);
        opened = path;
        kept = folder;
        return folder;
    }

private:
    std::mutex mutex;
    std::string opened;
    std::shared_ptr<const Open> kept;
};

NotesFolder notesFolder;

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
    const auto folder = notesFolder.open(false, &error);
    if (!folder)
        return false;
    // Never a link, and nothing that is no plain file: a pipe would block.
    const int fd = openat(folder->fd, noteName(key).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    std::string content;
    struct stat st;
    bool read = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    for (char buffer[4096]; read;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        read = got >= 0;
        if (got <= 0)
            break;
        content.append(buffer, size_t(got));
    }
    if (fd >= 0)
        ::close(fd);
    if (!read)
        return false;
    size_t first = content.find('\n');
    size_t second = first == std::string::npos ? first : content.find('\n', first + 1);
    if (second == std::string::npos || content.compare(0, first, key) != 0 || first != key.size())
        return false;
    *identity = content.substr(first + 1, second - first - 1);
    *text = content.substr(second + 1);
    return true;
}

// Puts content at name in the open folder whole, as writeFileAtomic does,
// but without waiting for the disk: a kill loses nothing written.
int replaceUnsynced(int dir, const std::string& name, const std::string& content) {
    std::string temp;
    int rc = 0;
    const int fd = posix::createSibling(dir, 0600, &temp, &rc);
    if (fd >= 0) {
        rc = posix::writeAll(fd, content.data(), content.size());
        if (rc == 0)
            siblingFaultPoint(name.c_str());
        if (rc == 0 && renameat(dir, temp.c_str(), dir, name.c_str()) != 0)
            rc = errno;
        if (rc != 0)
            unlinkat(dir, temp.c_str(), 0);
        // Closed once it has its place: until then its lock tells that its
        // writer lives.
        ::close(fd);
    }
    return rc;
}

// Keeps the note under key (checked by the caller to hold no line end); a
// synced one has reached the disk when this returns.
int writeNote(const std::string& key, const std::string& identity, const std::string& text, bool synced = true) {
    int error = 0;
    const std::string content = key + "\n" + identity + "\n" + text;
    if (synced) {
        const std::string note = notePath(key, true, &error);
        return note.empty() ? error : writeFileAtomic(note.c_str(), content.data(), content.size(), 0600);
    }
    // A new note is written at its name: one cut short by a kill names
    // nothing, as its key and identity lines must be whole and its text
    // equal. One already there is replaced whole, never cut.
    const auto folder = notesFolder.open(true, &error);
    if (!folder)
        return error;
    const std::string name = noteName(key);
    const int fd = openat(folder->fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int rc = fd < 0 ? errno : posix::writeAll(fd, content.data(), content.size());
    if (fd >= 0 && ::close(fd) != 0 && rc == 0)
        rc = errno;
    if (fd >= 0 && rc != 0)
        unlinkat(folder->fd, name.c_str(), 0);
    if (fd < 0 && rc == EEXIST)
        rc = replaceUnsynced(folder->fd, name, content);
    return rc;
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

int noteText(const std::string& key, const std::string& text) {
    if (key.find('\n') != std::string::npos)
        return errInvalid;
    // Told apart from the identities of files and folders, which never
    // match it.
    return writeNote(key, "text", text);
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
    if (const auto folder = notesFolder.open(false, &error))
        unlinkat(folder->fd, noteName(key).c_str(), 0);
}

}  // namespace platform
