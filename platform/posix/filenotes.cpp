#include "platform/filenotes.h"

#include <cerrno>

#include "platform/files.h"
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

std::string folderIdentityOf(const FileInfo& info) {
    return "folder " + std::to_string(info.volumeId) + " " + std::to_string(info.fileId);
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

}  // namespace

int noteFile(const std::string& key, const char* path, const std::string& text) {
    if (key.find('\n') != std::string::npos)
        return errInvalid;
    FileInfo info = fileInfo(path, true);
    if (!isPlainFile(info))
        return info.exists ? errNotRegular : errNotFound;
    int error = 0;
    std::string note = notePath(key, true, &error);
    if (note.empty())
        return error;
    std::string content = key + "\n" + identityOf(info) + "\n" + text;
    return writeFileAtomic(note.c_str(), content.data(), content.size(), 0600);
}

int noteFolder(const std::string& key, const char* path, const std::string& text) {
    if (key.find('\n') != std::string::npos)
        return errInvalid;
    FileInfo info = fileInfo(path, true);
    if (!isRealFolder(info))
        return info.exists ? errNotFolder : errNotFound;
    int error = 0;
    std::string note = notePath(key, true, &error);
    if (note.empty())
        return error;
    std::string content = key + "\n" + folderIdentityOf(info) + "\n" + text;
    return writeFileAtomic(note.c_str(), content.data(), content.size(), 0600);
}

bool isNotedFolder(const std::string& key, const char* path) {
    std::string identity, text;
    FileInfo info = fileInfo(path, true);
    return isRealFolder(info) && readNote(key, &identity, &text) && identity == folderIdentityOf(info);
}

bool readFileNote(const std::string& key, std::string* text) {
    std::string identity;
    return readNote(key, &identity, text);
}

bool isNotedFile(const std::string& key, const char* path) {
    std::string identity, text;
    FileInfo info = fileInfo(path, true);
    return isPlainFile(info) && readNote(key, &identity, &text) && identity == identityOf(info);
}

void forgetFileNote(const std::string& key) {
    int error = 0;
    std::string path = notePath(key, false, &error);
    if (!path.empty())
        removeFile(path.c_str());
}

}  // namespace platform
