/*
 * Gathers the installer's file helpers over the platform layer: thin wrappers of the C library
 * calls, folder creation either plain (makeDirectories) or held level by level
 * (makeFoldersOfFile), whole-file and line-file reading and writing, and checked removal of empty
 * folder chains. Paths compare through placeKey, which resolves dot parts and folds case and
 * separators. The note keys built on placeKey tie folders and files to the installations that made
 * them through platform file notes. The program path lives in one module-level buffer that
 * setProgramPath fills. The rest are small text helpers: a hex codec, extension cutting and
 * bounded buffers.
 */
#include "installer/system/filehelpers.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "installer/system/errors.h"
#include "platform/asciifold.h"
#include "platform/faultpoints.h"
#include "platform/filenotes.h"
#include "platform/files.h"
#include "platform/pathparts.h"
#include "platform/systemroot.h"
#include "utils/fileutils.h"

using namespace OrvoUtils;

namespace {

// Filled by setProgramPath through copyToTextBuffer; a namespace-scope array starts zeroed, so it
// reads as empty until then.
char programPath[textBufferSize];

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Copies at most textBufferSize - 1 characters, so a text with no terminator in its first 1559
// bytes is cut there instead of being read further.
std::string bounded(const char* text) { return std::string(text, strnlen(text, textBufferSize - 1)); }

// A folder that a chain may remove, as its folder tells of it: a real
// folder, not read-only, its name not hidden.
bool plainFolder(const platform::FileInfo& info, const std::string& name) {
    return info.exists && info.isFolder && !info.isLink && !info.readOnly && !name.empty() && name[0] != '.';
}

// Only the bare "X:" form matches; a parent cut just before the separator of "C:\a" is "C:".
bool isDriveRoot(const std::string& path) { return path.size() == 2 && path[1] == ':'; }

}  // namespace

void setProgramPath(const char* path) { copyToTextBuffer(programPath, path); }

const char* getProgramPath() { return programPath; }

// These wrappers refuse a null path, command or mode before the platform is called; closePipe
// passes its argument on as given.
FILE* openPipeUtf8(const char* command, const char* mode) {
    return command && mode ? platform::openPipe(command, mode) : nullptr;
}

int closePipe(FILE* pipe) { return platform::closePipe(pipe); }

FILE* openFileUtf8(const char* path, const char* mode) {
    return path && mode ? platform::openStdio(path, mode) : nullptr;
}

int renameFileUtf8(const char* oldPath, const char* newPath) {
    // Any platform result other than 0 maps to -1, so callers see only success or failure.
    return oldPath && newPath && platform::renamePath(oldPath, newPath) == 0 ? 0 : -1;
}

int unlinkFileUtf8(const char* path) { return path && platform::removeFile(path) == 0 ? 0 : -1; }

int removeFileUtf8(const char* path) { return unlinkFileUtf8(path); }

int removeFolderUtf8(const char* path) { return path && platform::removeFolder(path) == 0 ? 0 : -1; }

// Walks the separators left to right and creates each prefix that is missing, the separator
// included; the text after the last separator is taken as a file name and never made. Example:
// "C:\a\b\f.txt" tries "C:\a\" and then "C:\a\b\".
int makeDirectories(const char* path, int* count, std::string* why) {
    if (count)
        *count = 0;
    if (!path)
        return -1;
    std::string text = bounded(path);
    // After "X:\"; a path of this system that starts at its root begins after
    // the first separator, so that its first folder counts too.
    size_t start = 3;
    if (text.size() >= 2 && isSeparator(text[0]) && !isSeparator(text[1]))
        start = 1;
    for (size_t i = start; i < text.size(); ++i) {
        if (!isSeparator(text[i]))
            continue;
        std::string folder = text.substr(0, i + 1);
        if (fileExists(folder.c_str()))
            continue;
        // *why is set only when the first error entry has code -1; any other failure leaves it as
        // it was.
        ErrorRef e;
        if (createPath(e, folder.c_str()).isError()) {
            if (why && e.first()->code == -1)
                *why = e.first()->message;
            return -1;
        }
        if (count)
            ++*count;
    }
    return 0;
}

int makePath(const char* path) { return makeDirectories(path, nullptr); }

// Checks in order that there is a folder part, whether it already stands, that no other user's
// link lies on its way and that it resolves to a drive path. It then holds that place, makes what
// is missing, and finally reopens the path to confirm that it reaches the very folder made.
int makeFoldersOfFile(const std::string& path, std::string* why) {
    const size_t cut = lastSeparator(path);
    const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut);
    // Each failure sets *why to the platform's message for the code, adds the offending link when
    // one is given, and returns the code unchanged.
    auto failed = [why](int rc, const std::string& link = "") {
        if (why)
            *why = platform::errorMessage(rc) + (link.empty() ? "" : ": " + link);
        return rc;
    };
    // A name with no separator, or with its only separator at position 0, leaves no folder part to
    // make.
    if (folder.empty())
        return failed(platform::errInvalid);
    // An existing folder returns at once; none of the later checks run.
    if (platform::fileInfo(folder.c_str()).isFolder)
        return 0;
    // Made where another user's link leads, the folder would be of that
    // user's choosing.
    const std::string link = platform::linkOfOtherUserOnWay(folder.c_str());
    if (!link.empty())
        return failed(platform::errLinkOfOtherUser, link);
    const std::string where = platform::resolvedDrivePath(folder.c_str());
    if (where.empty())
        return failed(platform::errOutsideMachine);
    platform::HeldPlace place;
    platform::Folder made;
    int count = 0;
    // Any nonzero code from holding the place or from making the missing folders is returned as it
    // is.
    if (int rc = place.take(where.c_str()))
        return failed(rc);
    if (int rc = place.make(&made, &count))
        return failed(rc);
    // The folder made is the one its path reaches now without such a link,
    // whatever was put on the way meanwhile.
    platform::Folder reached;
    // rc stays 0 only when the path opens through the caller's own links, reaches the same folder
    // that was made, and that folder lies on a drive. Otherwise rc is errFolderReplaced or the
    // open's own code, and only errLinkOfOtherUser looks the link up again to name it.
    int rc = reached.openOwnLinksOnly(folder.c_str());
    if (rc == 0 && (!reached.isSameAs(made) || !made.liesOnDrive()))
        rc = platform::errFolderReplaced;
    if (rc != 0)
        return failed(rc, rc == platform::errLinkOfOtherUser ? platform::linkOfOtherUserOnWay(folder.c_str()) : "");
    return 0;
}

int readWholeFile(const char* path, int64_t* size, ByteBuffer& buffer) {
    if (!path)
        return -1;
    FILE* stream = nullptr;
    // Each failure throws InstallerError so that one catch closes the stream. The message is
    // dropped, and the caller sees only -1.
    try {
        stream = platform::openStdio(path, "rb");
        if (!stream)
            throw InstallerError("cannot open %s", path);
        if (std::fseek(stream, 0, SEEK_END) != 0)
            throw InstallerError("cannot seek in %s", path);
        long length = std::ftell(stream);
        // ftell gives -1 on failure. Sizes above INT32_MAX are refused because the buffer is
        // allocated with an int32_t length.
        if (length < 0 || length > INT32_MAX)
            throw InstallerError("no usable size of %s", path);
        // *size is written before the read, so it may hold the length even when -1 is returned
        // later.
        if (size)
            *size = length;
        if (std::fseek(stream, 0, SEEK_SET) != 0)
            throw InstallerError("cannot seek in %s", path);
        ByteBuffer read;
        if (!read.allocate(static_cast<int32_t>(length)))
            throw InstallerError("no memory for %s", path);
        if (std::fread(read.data, 1, static_cast<size_t>(length), stream) != static_cast<size_t>(length))
            throw InstallerError("short read of %s", path);
        std::fclose(stream);
        // The caller's buffer is assigned only after a full read, so on any failure it keeps its
        // old content.
        buffer = read;
        return 0;
    } catch (const InstallerError&) {
        if (stream)
            std::fclose(stream);
        return -1;
    }
}

int writeTextFile(const char* path, const char* text) {
    if (!path || !text)
        return -1;
    // Beside the file first: a full disk leaves the old text whole.
    return platform::writeFileAtomic(path, text, std::strlen(text)) == 0 ? 0 : -1;
}

int readTextLines(const char* path, PArray<CharString>& lines) {
    if (!path)
        return -1;
    FILE* stream = platform::openStdio(path, "r");
    if (!stream)
        return -1;
    // Reads in 8192-byte pieces. A piece without a newline means the line goes on, so the next
    // piece is appended to the last entry instead of being added. Example: a 10000-character line
    // gives one entry built from pieces of 8191 and 1809 characters.
    char piece[8192];
    bool continues = false;
    while (std::fgets(piece, sizeof piece, stream)) {
        size_t n = std::strlen(piece);
        bool ended = n > 0 && piece[n - 1] == '\n';
        // Cuts at the first CR or LF, so a CRLF ending goes whole; a lone CR inside a line ends
        // the kept text there.
        piece[std::strcspn(piece, "\r\n")] = '\0';
        if (continues && lines.Count() > 0)
            lines[lines.Count() - 1].append(piece);
        else
            lines.Add(CharString(piece));
        continues = !ended;
    }
    std::fclose(stream);
    // The count includes any entries the list held before the call.
    return lines.Count();
}

int writeTextLines(const char* path, const PArray<CharString>& lines, bool append) {
    if (!path || lines.Count() == 0)
        return -1;
    // A null entry is written as the text "(null)", so each entry gives exactly one line.
    auto lineOf = [&](int i) {
        const char* line = lines[i].c_str();
        return std::string(line ? line : "(null)") + "\n";
    };
    if (!append) {
        // Beside the file first, as writeTextFile: a full disk leaves the old
        // text whole.
        std::string text;
        for (int i = 0; i < lines.Count(); ++i)
            text += lineOf(i);
        // The atomic write lands every line or none, so success reports the whole count.
        return platform::writeFileAtomic(path, text.data(), text.size()) == 0 ? lines.Count() : -1;
    }
    FILE* stream = platform::openStdio(path, "a");
    if (!stream)
        return -1;
    int written = 0;
    // Stops at the first write or flush failure. The return counts only the lines before it, so a
    // partial append can be told from a full one.
    for (int i = 0; i < lines.Count(); ++i) {
        const std::string line = lineOf(i);
        // Flushed line by line, so that the count tells what reached the file.
        if (std::fwrite(line.data(), 1, line.size(), stream) != line.size() || std::fflush(stream) != 0)
            break;
        ++written;
    }
    std::fclose(stream);
    return written;
}

// Works in two passes. First it climbs from the path upward, keeping each level that is a plain
// folder holding exactly the child it came from (nothing at the deepest), with the folder above it
// held open. Then it removes the kept levels bottom-up through those held handles. Example: for
// C:\a\b, with b empty and a holding only b, the levels are b (held in a) and a (held in C:), and
// the climb stops at the drive.
int removeEmptyFolderChain(const char* path, std::string* refusedLink) {
    if (!path)
        return 0;
    std::string current = bounded(path);
    // Separators become '\' and trailing ones are dropped so that rfind finds the last real part;
    // "C:/a/" becomes "C:\a".
    for (char& c : current)
        if (c == '/')
            c = '\\';
    while (!current.empty() && current.back() == '\\')
        current.pop_back();
    // A place on the drives by its text stays there, wherever links lead.
    const bool onDrive = (current.size() >= 2 && current[1] == ':') ||
                         !platform::windowsPath(platform::nativePathForReading(current.c_str())).empty();
    // Each level is looked at in the folder above it, held, and the folder
    // it is, held too (the deepest opened apart, each other the one held
    // above the level below): what is removed is what was looked at, never
    // what a path leads to once something was put on it. On the drives each
    // is reached from the drive's folder: another user's link on the way
    // leads nowhere, the administrator's where they chose.
    auto openLevel = [&](platform::Folder* folder, const std::string& at) {
        if (at.empty() || isDriveRoot(at))
            return folder->open((at + "\\").c_str());
        return onDrive ? folder->openOnDrive(at.c_str()) : folder->open(at.c_str());
    };
    // One removal step: the folder holding the entry, kept open from the check until removal, the
    // entry's name, and the information taken when it was checked.
    struct Level {
        platform::Folder above;
        std::string name;
        platform::FileInfo entry;
    };
    std::vector<Level> levels;
    platform::Folder deepest;
    std::string child;
    // Each pass splits current at its last separator. A path without any separator keeps no level
    // and returns 0.
    for (size_t sep; !current.empty() && (sep = current.rfind('\\')) != std::string::npos;) {
        const std::string parent = current.substr(0, sep);
        Level level;
        level.name = current.substr(sep + 1);
        const int opened = openLevel(&level.above, parent);
        // Only a refusal at the deepest level names the link. A refusal higher up leaves
        // *refusedLink as it was and only ends the climb, keeping the levels already found.
        if (opened == platform::errLinkInPath && levels.empty() && refusedLink)
            *refusedLink = platform::linkOfOtherUserOnWay((parent + "\\").c_str());
        if (opened != 0 || (onDrive && !level.above.liesOnDrive()))
            break;
        level.entry = level.above.info(level.name.c_str());
        // The level and the folder above it ("." and "..") are plain folders.
        if (!plainFolder(level.entry, level.name) || level.above.ownInfo().readOnly)
            break;
        // The deepest folder is opened once. Each higher level is checked through the handle
        // already held as the folder above the level below.
        if (levels.empty() && openLevel(&deepest, current) != 0)
            break;
        const platform::Folder& inside = levels.empty() ? deepest : levels.back().above;
        const platform::FileInfo held = inside.ownInfo();
        std::vector<std::string> names;
        // The identity check ties the entry seen from above to the folder held from below. The
        // listing must be empty at the deepest level and exactly the previous child's name above
        // it; for a, the names must be {"b"}.
        if (held.volumeId != level.entry.volumeId || held.fileId != level.entry.fileId || inside.list(&names) != 0 ||
            names != (child.empty() ? std::vector<std::string>() : std::vector<std::string>{child}))
            break;
        levels.push_back(std::move(level));
        // A drive's root and the root of this system are never empty folders.
        if (parent.empty() || isDriveRoot(parent))
            break;
        // child becomes the name just kept, which the next level's listing must hold alone.
        child = current.substr(sep + 1);
        current = parent;
    }
    platform::stopPoint(("folder chain checked: " + bounded(path)).c_str());
    // Level by level from the bottom: a folder that is no longer empty stays,
    // with whatever arrived in it since it was examined.
    int removed = 0;
    for (const Level& level : levels) {
        // removeIfSame gets the information taken during the check. The first refusal stops the
        // loop, so no folder above a kept one is tried.
        if (level.above.removeIfSame(level.name.c_str(), level.entry) != 0)
            break;
        ++removed;
    }
    return removed;
}

// An empty string is refused before the platform is called.
bool deleteTree(const char* path) { return path && *path && platform::removeTree(path) == 0; }

int removeMatchingFiles(const char* folder, const char* pattern, bool removeFolders) {
    // A pattern with a separator is refused, so it can only match names within each folder.
    if (!folder || !pattern || !*pattern || std::strpbrk(pattern, "\\/"))
        return -1;
    int tried = 0;
    if (platform::removeMatchingInTree(folder, pattern, removeFolders, &tried) != 0)
        return -1;
    return tried;
}

// Checks run in order, each returning its reason at once: emptiness, fullness, a file's trailing
// separator, dot parts, and finally whether any nonempty part lies below the root. Example: "C:\"
// is full but has no part, so it "names a root"; "\\server\x" is neither a drive path nor rooted.
const char* unfitRecordedPath(const char* path, bool folder) {
    if (!path || !*path)
        return "no path";
    size_t n = std::strlen(path);
    // OR-ing with 0x20 lowers an ASCII letter, so one range test covers both cases.
    bool drive = n >= 3 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':' &&
                 isSeparator(path[2]);
    bool rooted = isSeparator(path[0]) && !(n >= 2 && isSeparator(path[1]));
    if (!drive && !rooted)
        return "not a full path";
    if (!folder && isSeparator(path[n - 1]))
        return "names a folder";
    bool below = false;
    // Empty parts from doubled separators pass; only "." and ".." parts are refused.
    for (size_t at = drive ? 3 : 1; at < n;) {
        size_t end = at;
        while (end < n && !isSeparator(path[end]))
            ++end;
        size_t len = end - at;
        if ((len == 1 && path[at] == '.') || (len == 2 && path[at] == '.' && path[at + 1] == '.'))
            return "the path has a '.' or '..' part";
        below = below || len > 0;
        at = end + 1;
    }
    return below ? nullptr : "names a root";
}

const char* unfitMachinePath(const char* path, bool folder) {
    if (const char* why = unfitRecordedPath(path, folder))
        return why;
    // With the links of its folders resolved: a drive path may lead off its
    // drive through one, and not every operation looks (a read does not).
    return platform::mapsOntoDrive(path) ? nullptr : "it lies outside the machine's drives";
}

// Keeps the root as written ("X:" and '\', or a single '\') and rebuilds the rest from
// platform::resolvedParts, joined by '\'. A trailing separator is kept only when parts remain.
// With parts a and c left, "C:/a/./b/../c/" becomes "C:\a\c\".
void resolveDotParts(std::string* path) {
    const std::string& text = *path;
    size_t n = text.size();
    size_t start = 0;
    // The cast keeps bytes above 127 from reaching isalpha as negative values.
    if (n >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' && isSeparator(text[2]))
        start = 3;
    else if (n >= 1 && isSeparator(text[0]) && !(n >= 2 && isSeparator(text[1])))
        start = 1;
    else
        return;
    std::vector<std::string> parts = platform::resolvedParts(text, start, isSeparator);
    std::string resolved = start == 3 ? text.substr(0, 2) + "\\" : "\\";
    for (size_t i = 0; i < parts.size(); ++i)
        resolved += (i ? "\\" : "") + parts[i];
    if (!parts.empty() && isSeparator(text[n - 1]))
        resolved += '\\';
    *path = resolved;
}

bool hasDotParts(const std::string& path) {
    // Asked of every installed file's path: no part is copied out, and the
    // separators are found by a plain loop, far cheaper than find_first_of.
    for (size_t at = 0; at <= path.size();) {
        size_t end = at;
        while (end < path.size() && !isSeparator(path[end]))
            ++end;
        size_t length = end - at;
        // The length test comes first, so path[at + 1] is read only for a two-character part
        // inside the text.
        if ((length == 1 || length == 2) && path[at] == '.' && (length == 1 || path[at + 1] == '.'))
            return true;
        at = end + 1;
    }
    return false;
}

size_t lastSeparator(const std::string& path) {
    // Counting down from the size returns npos for an empty text without an underflow.
    for (size_t at = path.size(); at > 0; --at)
        if (isSeparator(path[at - 1]))
            return at - 1;
    return std::string::npos;
}

std::string placeKey(const std::string& path) {
    std::string text = path;
    // Dot parts are resolved first, so "C:\a\..\b" and "C:\b" give the same key.
    if (hasDotParts(text))
        resolveDotParts(&text);
    std::string key;
    key.reserve(text.size());
    for (char c : text) {
        bool separator = isSeparator(c);
        // Runs collapse only once the key holds more than one character, so a leading pair such as
        // "\\server" survives while "C:\\a" keeps a single separator.
        if (separator && key.size() > 1 && key.back() == '\\')
            continue;
        key += separator ? '\\' : platform::foldAscii(c);
    }
    return key;
}

namespace {

// A folder's place as a note's key holds it: without separators at its end.
std::string folderPlaceKey(const std::string& path) {
    std::string key = placeKey(path);
    // The size > 1 bound keeps a lone "\" root as it is.
    while (key.size() > 1 && key.back() == '\\')
        key.pop_back();
    return key;
}

}  // namespace

// Each kind of key has its own prefix, so notes about one place for different purposes never share
// a key.
std::string madeFolderKey(const std::string& path) { return "folder made by an installation " + folderPlaceKey(path); }

std::string filesFolderKey(const std::string& path) {
    return "folder made for the files of an installation " + folderPlaceKey(path);
}

std::string writtenFileKey(const std::string& path) { return "file written by an installation " + placeKey(path); }

namespace {

std::string productFolderKey(const std::string& path) { return "folder of a product " + folderPlaceKey(path); }

bool nameFitsNote(const std::string& name) {
    // The three-character std::string is needed so that the NUL counts; a plain literal would end
    // at it.
    return !name.empty() && name.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// The names a note holds, one a line.
std::vector<std::string> namesOfNote(const std::string& text) {
    std::vector<std::string> names;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        // Empty lines are skipped, so a note ending in "\n" gives no empty name.
        if (end > at)
            names.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

}  // namespace

void noteProductFolder(const std::string& path, const std::vector<std::string>& products) {
    const std::string key = productFolderKey(path);
    std::vector<std::string> names;
    std::string text;
    // What that very folder was noted for stays.
    if (platform::isNotedFolder(key, path.c_str()) && platform::readFileNote(key, &text))
        names = namesOfNote(text);
    bool added = false;
    // Adds each fit product not yet noted, comparing without regard to ASCII case, and keeps the
    // existing names first in their noted order.
    for (const std::string& product : products) {
        if (!nameFitsNote(product))
            continue;
        bool known = false;
        for (const std::string& name : names)
            known = known || platform::equalsFoldedAscii(name, product);
        if (!known) {
            names.push_back(product);
            added = true;
        }
    }
    // The note is rewritten only when a name was added.
    if (!added)
        return;
    text.clear();
    // One name a line, each ending in "\n", as namesOfNote reads them back.
    for (const std::string& name : names)
        text += name + "\n";
    platform::noteFolder(key, path.c_str(), text);
}

bool isProductFolder(const std::string& path, const std::vector<std::string>& products) {
    for (const std::string& name : productFolderNames(path))
        for (const std::string& product : products)
            if (nameFitsNote(product) && platform::equalsFoldedAscii(name, product))
                return true;
    return false;
}

std::vector<std::string> productFolderNames(const std::string& path) {
    const std::string key = productFolderKey(path);
    std::string text;
    // No note, a note made for another folder at this path, or a folder that isOwnFolder rejects
    // each give no names.
    if (!platform::readFileNote(key, &text) || !platform::isNotedFolder(key, path.c_str()) ||
        !platform::isOwnFolder(platform::fileInfo(path.c_str(), true)))
        return {};
    return namesOfNote(text);
}

bool isMadeProductFolder(const std::string& path, const std::vector<std::string>& products, bool notedAsMade) {
    if (!platform::isOwnFolder(platform::fileInfo(path.c_str(), true)))
        return false;
    if (notedAsMade || isProductFolder(path, products))
        return true;
    // Inside a folder of the product's, a folder that nobody else may put
    // at its place is the one the installation made: each folder above it
    // up to that one is the administrator's and nobody else may write it.
    std::string level = path;
    // Trailing separators go first, so the first cut drops the folder's own name.
    while (level.size() > 1 && isSeparator(level.back()))
        level.pop_back();
    for (;;) {
        const size_t up = lastSeparator(level);
        // A path with no separator, or with only its root separator left, has no product folder
        // above it.
        if (up == std::string::npos || up == 0)
            return false;
        level.resize(up);
        // A drive is no folder of a product's.
        if (level.size() == 2 && level[1] == ':')
            return false;
        const platform::FileInfo info = platform::fileInfo(level.c_str(), true);
        // Any folder on the way that others may write ends the search: the folder below it could
        // have been put there by someone else.
        if (!platform::isOwnFolder(info) || info.othersMayWrite)
            return false;
        if (isProductFolder(level, products))
            return true;
    }
}

void forgetProductFolder(const std::string& path) { platform::forgetFileNote(productFolderKey(path)); }

bool sameResolvedPlace(const std::string& first, const std::string& second) {
    // The text comparison comes first; the platform compares the files themselves only when the
    // texts differ.
    return placeKey(first) == placeKey(second) || platform::sameFile(first.c_str(), second.c_str());
}

const char* unfitMachinePlace(std::string* path, bool folder) {
    size_t last = lastSeparator(*path);
    // The last name is checked before resolving, because resolving "x\.." would turn a file's path
    // into a folder's and hide what was meant.
    std::string name = last == std::string::npos ? *path : path->substr(last + 1);
    if (!folder && (name == "." || name == ".."))
        return "names a folder";
    // *path is rewritten only when it has dot parts; any other path stays exactly as given.
    if (hasDotParts(*path))
        resolveDotParts(path);
    return unfitMachinePath(path->c_str(), folder);
}

int getTempPathUtf8(char* buffer, int size) {
    if (!buffer || size < 1)
        return 1;
    std::string folder = platform::tempFolder();
    // The size > 1 bound keeps a lone root separator.
    while (folder.size() > 1 && isSeparator(folder.back()))
        folder.pop_back();
    // The buffer needs room for the terminator: a 10-character folder needs a size of at least 11.
    if (folder.empty() || folder.size() >= static_cast<size_t>(size))
        return 1;
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return 0;
}

int stripExtension(char* path) {
    if (!path || !*path)
        return 0;
    // Scans back from the end. A separator reached first means the last name has no extension. A
    // dot counts only when the character before it is neither a dot nor a separator, so
    // "a\.profile" and "a\b..c" stay whole while "a\b.tar.gz" loses ".gz".
    for (size_t i = std::strlen(path); i-- > 0;) {
        char c = path[i];
        if (isSeparator(c))
            return 0;
        if (c != '.')
            continue;
        if (i > 0 && path[i - 1] != '.' && !isSeparator(path[i - 1])) {
            path[i] = '\0';
            return 1;
        }
        return 0;
    }
    return 0;
}

// Letters have bit 0x40 set, and adding 9 brings their low four bits to 10 through 15, while
// digits keep theirs. Example: 'f' is 0x66, plus 9 gives 0x6f, so 15; '7' is 0x37, so 7. Validity
// is checked by the caller.
int hexDigitValue(char c) { return ((c & 0x40) ? c + 9 : c) & 0x0f; }

int hexDecode(unsigned char* buffer, int byteCount, const char* text) {
    if (!buffer || !text)
        return -1;
    for (int i = 0; i < byteCount; ++i) {
        char high = text[2 * i];
        // A NUL where a pair would start ends with success and leaves the rest of buffer
        // untouched.
        if (high == '\0')
            return 0;
        char low = text[2 * i + 1];
        if (low == '\0' || !std::isxdigit(static_cast<unsigned char>(high)) ||
            !std::isxdigit(static_cast<unsigned char>(low)))
            return -1;
        // Example: "3f" gives (3 << 4) | 15 = 63.
        buffer[i] = static_cast<unsigned char>((hexDigitValue(high) << 4) | hexDigitValue(low));
    }
    return 0;
}

int hexEncode(char* buffer, int bufferSize, const unsigned char* bytes, int count) {
    static const char digits[] = "0123456789abcdef";
    // count * 2 is computed in 64 bits so that it cannot overflow, and >= leaves room for the
    // terminator: 4 bytes need a buffer of at least 9.
    if (!buffer || bufferSize < 1 || !bytes || count < 0 || static_cast<int64_t>(count) * 2 >= bufferSize)
        return -1;
    for (int i = 0; i < count; ++i) {
        buffer[2 * i] = digits[bytes[i] >> 4];
        buffer[2 * i + 1] = digits[bytes[i] & 15];
    }
    buffer[2 * count] = '\0';
    return 0;
}

const char* findTextsInOrder(const char* text, const char* const* texts, int count) {
    if (!text || !texts || count <= 0)
        return nullptr;
    const char* at = text;
    const char* found = nullptr;
    // Each search starts after the end of the previous match, so matches never overlap. Example:
    // "abcabc" with "bc" then "a" finds "bc" at 1 and "a" at 3, and returns a pointer to index 3.
    for (int i = 0; i < count; ++i) {
        if (!texts[i])
            return nullptr;
        found = std::strstr(at, texts[i]);
        if (!found)
            return nullptr;
        at = found + std::strlen(texts[i]);
    }
    return found;
}

void lowerCaseInPlace(char* text) {
    if (!text)
        return;
    // Only ASCII 'A' to 'Z' change; every other byte, UTF-8 ones included, stays.
    for (char* p = text; *p; ++p)
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p + 32);
}

int copyToTextBuffer(char* destination, const char* text) {
    strCopyBounded(destination, text, textBufferSize);
    // Returns the length of what was actually kept after the bounded copy.
    return textBufferLength(destination);
}

int textBufferLength(const char* buffer) { return strLengthBounded(buffer, textBufferSize); }

void appendToTextBuffer(char* destination, const char* text) { strAppendBounded(destination, text, textBufferSize); }

CharString concatTexts(const char* a, const char* b, const char* c) {
    // A null argument counts as an empty text.
    std::string all = std::string(a ? a : "") + (b ? b : "") + (c ? c : "");
    return CharString(all.c_str());
}

bool samePathText(const std::string& a, const std::string& b) {
    // Unlike placeKey, this does not resolve dot parts and collapses every run of separators, a
    // leading pair included, so "\\server" and "\server" compare equal.
    auto folded = [](const std::string& path) {
        std::string out;
        for (char c : path) {
            char f = c == '/' ? '\\' : platform::foldAscii(c);
            if (f != '\\' || out.empty() || out.back() != '\\')
                out += f;
        }
        return out;
    };
    return folded(a) == folded(b);
}
