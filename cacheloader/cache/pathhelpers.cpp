/*
 * Implements the path text helpers: each copies its input into a std::string, edits it there and
 * returns a DvnString. The two token expanders repeat whole-text replacement in rounds until no
 * token is left, and give up with "" after maxTokenRounds. normalizePath unifies separators and
 * then collapses runs of them. createDirectoriesForPath walks the path separator by separator and
 * asks the platform to create each prefix in turn.
 */
#include "cacheloader/cache/pathhelpers.h"

#include <cstring>
#include <string>

#include "cacheloader/cache/framepath.h"
#include "platform/files.h"
#include "platform/system.h"
#include "utils/filelist.h"

namespace DVNUtils {

namespace {

// Values may bring tokens in again (a variable naming itself); past this
// many rounds the text is given up.
const int maxTokenRounds = 100;
// Paths this long or longer are refused by createDirectoriesForPath.
const size_t maxPathLength = 260;
// The most characters createDirectoriesForPath reads from its argument.
const size_t pathBufferChars = 1023;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty())
        return;
    // The search resumes after the inserted text, so a value that contains from is not replaced
    // again in the same call. For example, from "a" to "aa" turns "a" into "aa" and stops.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

int findLastChar(const char* text, char c) {
    if (!text)
        return -1;
    const char* found = std::strrchr(text, c);
    // strrchr with '\0' would find the terminator, so a zero c gives -1.
    return found && c ? static_cast<int>(found - text) : -1;
}

DvnString getExtension(const char* path) {
    const int dot = findLastChar(path, '.');
    if (dot < 0)
        return DvnString();
    // Only A to Z are lowered, so UTF-8 bytes pass unchanged. For example, "clip.JPG" gives "jpg".
    std::string extension = path + dot + 1;
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return DvnString(extension.c_str());
}

DvnString splitPath(const char* path, DvnString* name, bool strip) {
    const std::string text = path ? path : "";
    const size_t cut = text.find_last_of("/\\");
    // For "a/b/c.txt", cut is 3, the folder is "a/b/" and the name is "c.txt". Without a
    // separator, the folder is "" and the name is the whole text.
    std::string folder = cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
    if (name)
        name->Assign(cut == std::string::npos ? text.c_str() : text.c_str() + cut + 1);
    // All trailing separators go, so "a//" becomes "a" and a root "/" becomes "".
    if (strip)
        while (!folder.empty() && isSeparator(folder.back()))
            folder.pop_back();
    return DvnString(folder.c_str());
}

DvnString replaceExtension(const char* path, const char* extension) {
    const int dot = findLastChar(path, '.');
    // For "x.tar.gz" with "zip", the text is "x.tar." and the result is "x.tar.zip". With a null
    // extension, the text ends at the dot.
    std::string text = dot < 0 ? std::string() : std::string(path, static_cast<size_t>(dot) + 1);
    if (extension)
        text += extension;
    return DvnString(text.c_str());
}

DvnString expandEnvironmentTokens(const char* text) {
    std::string out = text ? text : "";
    for (int round = 0;; ++round) {
        const size_t open = out.find("$env(");
        if (open == std::string::npos)
            break;
        // An unclosed "$env(" stops expansion and leaves the text as it is, including any later
        // tokens.
        const size_t close = out.find(')', open + 5);
        if (close == std::string::npos)
            break;
        // The limit is checked only once a token has been found, so a text that is finished at
        // round 100 is still returned. A variable A whose value is "$env(A)" runs until "" is
        // returned.
        if (round == maxTokenRounds)
            return DvnString();
        const std::string name = out.substr(open + 5, close - open - 5);
        std::string value;
        platform::getEnv(name.c_str(), &value);
        // Every occurrence of this one token is replaced in the same round.
        replaceAll(out, "$env(" + name + ")", value);
    }
    return DvnString(out.c_str());
}

DvnString replacePathTokens(const char* path, const char* const* tokens, const char* const* values, int count,
                            int frame) {
    if (!path || !*path)
        return DvnString();
    std::string out = path;
    for (int round = 0;; ++round) {
        int found = -1;
        // Null or empty tokens are passed over, and a null value replaces with "".
        for (int i = 0; i < count && found < 0; ++i)
            if (tokens && tokens[i] && *tokens[i] && out.find(tokens[i]) != std::string::npos)
                found = i;
        if (found < 0)
            break;
        if (round == maxTokenRounds)
            return DvnString();
        replaceAll(out, tokens[found], values && values[found] ? values[found] : "");
    }
    if (frame != frameNone)
        return makeFramePath(out.c_str(), frame, "");
    return DvnString(out.c_str());
}

bool isUncPath(const char* path) {
    return path && ((path[0] == '\\' && path[1] == '\\') || (path[0] == '/' && path[1] == '/'));
}

// No drive of this system is mapped to a share: a path is its own universal
// name.
bool isNetworkPath(const char* path) { return isUncPath(path); }

DvnString normalizePath(const char* path, bool trailingSlash) {
    std::string text = path ? path : "";
    const bool unc = isUncPath(text.c_str());
    for (char& c : text)
        if (c == '\\')
            c = '/';
    if (unc)
        text[0] = text[1] = '\\';
    std::string collapsed;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i > 0 && text[i] == '/' && isSeparator(text[i - 1]))
            continue;
        collapsed += text[i];
    }
    // For example, "C:/dir" becomes "C:\dir".
    for (size_t i = 1; i < collapsed.size(); ++i)
        if (collapsed[i] == '/' && collapsed[i - 1] == ':')
            collapsed[i] = '\\';
    if (trailingSlash) {
        if (collapsed.empty() || collapsed.back() != '/')
            collapsed += '/';
    } else if (!collapsed.empty() && collapsed.back() == '/' && collapsed != "./") {
        collapsed.pop_back();
    }
    return DvnString(collapsed.c_str());
}

bool createDirectoriesForPath(const char* path) {
    if (!path)
        return false;
    // strnlen stops at pathBufferChars, and the 260-character limit is applied to what was read.
    std::string text(path, strnlen(path, pathBufferChars));
    if (text.size() >= maxPathLength)
        return false;
    for (char& c : text)
        if (c == '/')
            c = '\\';
    size_t i = 0;
    // The drive root is never passed to makeFolder. For "\\srv\share\f.txt", i becomes the index
    // of the separator after "srv", the loop below skips it, and the first folder created is
    // "\\srv\share\".
    if (text.size() >= 3 && text[1] == ':' && text[2] == '\\') {
        i = 3;
    } else if (text.compare(0, 2, "\\\\") == 0) {
        const size_t server = text.find('\\', 2);
        i = server == std::string::npos ? text.size() : server;
    }
    while (i < text.size() && text[i] == '\\')
        ++i;
    for (; i < text.size(); ++i) {
        if (text[i] != '\\')
            continue;
        // Each prefix includes its separator, so the part after the last separator is never
        // created. Only errInvalid ends the walk, and any other result counts as success.
        if (platform::makeFolder(text.substr(0, i + 1).c_str()) == platform::errInvalid)
            return false;
    }
    return true;
}

// When find fails, the list is cleared, so the caller gets an empty list instead of whatever it
// held before.
void listFiles(const char* pattern, OrvoUtils::FileList& list) {
    if (!list.find(pattern))
        list.clear();
}

}  // namespace DVNUtils
