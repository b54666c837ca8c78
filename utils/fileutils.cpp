/*
 * Wraps the platform's file calls for UTF-8 names. Missing or empty names are turned away first,
 * and each query reads one platform FileInfo. A failing operation fills an ErrorRef with its
 * function name, the platform's number and that number's text from systemErrorText or
 * crtErrorText. createPath and createPathToFile share one walker that makes each missing folder
 * from the root down. createUniqueFile draws names from a seeded xorshift generator until an
 * exclusive create succeeds, and getTempDirectory caches its answer in a static buffer on first
 * use.
 */
#include "utils/fileutils.h"

#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/system.h"
#include "utils/pathtext.h"
#include "utils/systeminfo.h"

namespace OrvoUtils {

namespace {

const char emptyArgument[] = "Empty string argument";

bool given(const char* name) { return name && *name; }

// Clears out and returns it; this is the success result of the ErrorRef functions below.
ErrorRef& succeed(ErrorRef& out) {
    out.release();
    return out;
}

// The worker of createPath and createPathToFile.
ErrorRef& createPathImpl(ErrorRef& out, const char* path, bool createLast) {
    static const char function[] = "createPathImpl";
    if (!given(path))
        return makeError(out, function, -1, emptyArgument);
    if (std::strlen(path) >= static_cast<size_t>(maxCreatablePath))
        return makeError(out, function, -1, "Path length exceeds MAX_PATH");
    std::string text = path;
    // Slashes become backslashes so that the separator tests below see only one kind; the prefixes
    // handed to the platform therefore carry backslashes.
    for (char& c : text)
        if (c == '/')
            c = '\\';

    size_t at = 0;
    // A drive root such as "C:\" is skipped and never created; for a network path the server name
    // is skipped as well.
    if (text.size() >= 3 && text[1] == ':' && text[2] == '\\') {
        at = 3;
    } else if (text.size() >= 3 && text[0] == '\\' && text[1] == '\\') {
        // A network path: the server cannot be made; the share comes first.
        at = 2;
        while (at < text.size() && text[at] == '\\')
            ++at;
        while (at < text.size() && text[at] != '\\')
            ++at;
    }
    // Extra separators after the root, or at the start of a relative path, are skipped so that no
    // empty component is tried.
    while (at < text.size() && text[at] == '\\')
        ++at;

    int failure = 0;
    size_t failedAt = 0;
    // Each separator ends a prefix to create, and with createLast the final character ends one
    // too. For "C:/a/b/f.txt" with createLast false, the prefixes are "C:\a\" and "C:\a\b\", and
    // "f.txt" is never made. For "C:\a\b" with createLast true, they are "C:\a\" and "C:\a\b".
    for (size_t i = at; i < text.size(); ++i) {
        bool last = i + 1 == text.size();
        if (text[i] != '\\' && !(last && createLast))
            continue;
        std::string component = text.substr(0, i + 1);
        platform::FileInfo info = platform::fileInfo(component.c_str());
        // An existing folder clears any earlier failure, so only a failure that no later, longer
        // prefix makes up for is reported.
        if (info.exists && info.isFolder) {
            failure = 0;
            continue;
        }
        int rc = platform::makeFolder(component.c_str());
        if (rc == 0 || (rc == platform::errAlreadyExists && isDirectory(component.c_str()))) {
            failure = 0;
        } else if (failure == 0) {
            // Something other than a folder in the way is a failure too.
            failure = rc;
            // The first failure since the last success is kept, and failedAt cuts the path to that
            // prefix for the message.
            failedAt = i + 1;
        }
    }
    if (failure == 0)
        return succeed(out);
    return makeError(out, function, failure, "%s %s", text.substr(0, failedAt).c_str(),
                     systemErrorText(static_cast<uint32_t>(failure)).c_str());
}

// The generator of unique names: xorshift with a multiplied output.
uint64_t randomUint64(uint64_t* state) {
    // Three shift-xor steps update the state in place; the multiply only scrambles the returned
    // value, so the sequence depends on the state alone.
    uint64_t s = *state;
    s ^= s >> 20;
    s ^= s << 41;
    s ^= s >> 5;
    *state = s;
    return s * 0x6a5d39eae116586dull;
}

}  // namespace

bool fileExists(const char* name) { return given(name) && platform::fileInfo(name).exists; }

bool isDirectory(const char* name) {
    if (!given(name))
        return false;
    platform::FileInfo info = platform::fileInfo(name);
    return info.exists && info.isFolder;
}

bool copyIfExists(char* destination, int size, const char* name) {
    // On any false return, destination is left untouched.
    if (!given(name) || !destination || size < 1 || !fileExists(name))
        return false;
    strCopyBounded(destination, name, size);
    return true;
}

uint32_t getFileSize(const char* name) {
    if (!given(name))
        return 0;
    platform::FileInfo info = platform::fileInfo(name);
    return info.exists ? static_cast<uint32_t>(static_cast<uint64_t>(info.size)) : 0;
}

int64_t getOpenFileLength(FILE* stream) { return platform::stdioLength(stream); }

int64_t getFileModificationTime(const char* name) {
    if (!given(name))
        return 0;
    platform::FileInfo info = platform::fileInfo(name);
    return info.exists ? info.modified : 0;
}

int64_t getFileAccessTime(const char* name) {
    if (!given(name))
        return 0;
    platform::FileInfo info = platform::fileInfo(name);
    return info.exists ? info.accessed : 0;
}

bool setFileModificationTime(const char* name, int64_t seconds) {
    return given(name) && platform::setModificationTime(name, seconds) == 0;
}

bool setFileAccessTime(const char* name, int64_t seconds) {
    return given(name) && platform::setAccessTime(name, seconds) == 0;
}

CharString getCurrentDirectory() {
    std::string folder = platform::currentFolder();
    return folder.empty() ? CharString() : CharString(folder.c_str());
}

const char* getTempDirectory() {
    static char text[1041];
    static bool made = false;
    if (!made) {
        std::string folder = platform::tempFolder();
        // An empty folder name becomes "/", and a name ending in a backslash still gets a '/'
        // appended.
        if (folder.empty() || folder.back() != '/')
            folder += '/';
        // A name of 1040 characters or more is replaced by the fixed folder text rather than cut.
        strCopyBounded(text, folder.size() < 1040 ? folder.c_str() : "C:\\Temp\\", sizeof text);
        // made is set only after the buffer is filled; later calls return the same buffer
        // unchanged.
        made = true;
    }
    return text;
}

ErrorRef& createPath(ErrorRef& out, const char* path) { return createPathImpl(out, path, true); }

ErrorRef& createPathToFile(ErrorRef& out, const char* path) { return createPathImpl(out, path, false); }

bool tryCreatePath(const char* path) {
    ErrorRef e;
    // The error detail is dropped; only success or failure is returned.
    return !createPath(e, path).isError();
}

ErrorRef& deleteFile(ErrorRef& out, const char* name) {
    // A missing name is reported as the platform's not-found number, not as an empty argument.
    int rc = given(name) ? platform::removeFile(name) : platform::errNotFound;
    if (rc)
        return makeError(out, "OrvoUtils::deleteFile", rc, "%s", systemErrorText(static_cast<uint32_t>(rc)).c_str());
    return succeed(out);
}

ErrorRef& moveFile(ErrorRef& out, const char* source, const char* target) {
    int rc = given(source) && given(target) ? platform::renamePath(source, target) : platform::errNotFound;
    if (rc)
        return makeError(out, "OrvoUtils::moveFile", rc, "%s %s", source ? source : "",
                         systemErrorText(static_cast<uint32_t>(rc)).c_str());
    return succeed(out);
}

ErrorRef& copyFile(ErrorRef& out, const char* source, const char* target) {
    int rc = given(source) && given(target) ? platform::copyFileContent(source, target, false) : platform::errNotFound;
    if (rc)
        return makeError(out, "OrvoUtils::copyFile", rc, "%s %s", source ? source : "",
                         systemErrorText(static_cast<uint32_t>(rc)).c_str());
    return succeed(out);
}

ErrorRef& recycleFileOS(ErrorRef& out, const char* name) {
    if (!given(name))
        return makeError(out, "OrvoUtils::recycleFileOS", -1, emptyArgument);
    if (int rc = platform::recyclePath(name))
        return makeError(out, "OrvoUtils::recycleFileOS", rc, "%s", systemErrorText(static_cast<uint32_t>(rc)).c_str());
    return succeed(out);
}

ErrorRef& removeDirectory(ErrorRef& out, const char* name) {
    if (!given(name))
        return makeError(out, "OrvoUtils::removeDirectory", -1, emptyArgument);
    if (int rc = platform::removeFolder(name))
        return makeError(out, "OrvoUtils::removeDirectory", rc, "%s", crtErrorText(rc).c_str());
    return succeed(out);
}

CharString systemErrorText(uint32_t number) {
    if (number == 0)
        return CharString();
    char prefix[32];
    // For 5 the prefix is "(5) "; the message follows only when the platform has one, so an
    // unknown number gives just the prefix.
    std::snprintf(prefix, sizeof prefix, "(%lu) ", static_cast<unsigned long>(number));
    std::string text = prefix;
    int error = static_cast<int>(number);
    if (platform::errorHasMessage(error))
        text += platform::errorMessage(error);
    return CharString(text.c_str());
}

CharString formatSystemError(uint32_t number) { return systemErrorText(number); }

CharString crtErrorText(int number) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "(%i) ", number);
    std::string text = prefix;
    // The C library's text is cut to 127 characters, and 0 gives just "(0) ".
    if (number != 0)
        text += platform::errorMessage(number).substr(0, 127);
    return CharString(text.c_str());
}

int createUniqueFile(CharString& out, const char* prefix, const char* suffix) {
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // The seed is the current second mixed by one round of the same shifts and multiply. Two calls
    // in the same second therefore start from the same state and walk the same names; the
    // exclusive open below makes the later call step past names the earlier one took.
    uint64_t x = static_cast<uint64_t>(platform::secondsSince1970()) ^ 0x38ecac5fb3251675ull;
    x ^= x >> 20;
    x ^= x << 41;
    x ^= x >> 5;
    uint64_t state = x * 0x6a5d39eae116586dull;
    int rc = platform::errAlreadyExists;
    // At most 280000 names are tried; if every one is taken, the result is errAlreadyExists with
    // the last name in out.
    for (int attempt = 0; attempt < 280000; ++attempt) {
        uint64_t value = randomUint64(&state);
        std::string name = prefix ? prefix : "";
        for (int i = 0; i < 7; ++i) {
            // Seven base-36 characters are taken from the low end of value. For 37 the first is
            // 'b' (37 % 36 = 1), the next is 'b' (from 1), and five 'a' follow, giving "bbaaaaa".
            name += digits[value % 36];
            value /= 36;
        }
        name += suffix ? suffix : "";
        // out is set before the open, so on a failure it names the file that was tried.
        out.assign(name.c_str());
        platform::File file;
        rc = file.open(name.c_str(), platform::OpenRead | platform::OpenWrite | platform::OpenCreate |
                                        platform::OpenExclusive | platform::OpenPrivate);
        // Only a name that is taken is worth another try. The new file is
        // private: it may come to hold logs and backups.
        if (rc != platform::errAlreadyExists)
            break;
    }
    return rc;
}

bool changeToFileDirectory(const char* name, char* buffer, int size) {
    if (buffer && size >= 1)
        buffer[0] = '\0';
    if (!given(name))
        return false;
    std::string full = name;
    // Names are cut to 1000 characters before the folder is taken.
    if (full.size() > 1000)
        full.resize(1000);
    // A relative name that does not start with a separator is joined to the current folder, so
    // "data/a.txt" in "/home" becomes "/home/data/a.txt".
    if (isRelativePath(full.c_str()) && full[0] != '/' && full[0] != '\\')
        full = platform::currentFolder() + "/" + full;
    size_t cut = full.find_last_of("\\/");
    // The folder is everything before the last separator, except that a separator at index 0 keeps
    // just the root. "/x.txt" gives "/", and "/home/data/a.txt" gives "/home/data".
    std::string folder = cut == 0 ? full.substr(0, 1) : full.substr(0, cut);
    if (platform::changeFolder(folder.c_str()) != 0)
        return false;
    if (buffer && size >= 1)
        strCopyBounded(buffer, folder.c_str(), size);
    return true;
}

}  // namespace OrvoUtils
