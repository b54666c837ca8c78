/*
 * Rewrites path text, taking both '\' and '/' as separators and writing '\'. The in-place
 * functions copy the text into a std::string, change it there and write it back, terminator
 * included, through storeInPlace. normalizePathString gives the common form behind the CharString
 * functions: normalizedCopy turns and collapses separators, then resolveDotSegments removes "."
 * and ".."; file name, directory, extension, joining and comparison all work on that form.
 */
#include "utils/pathtext.h"

#include <cstring>
#include <string>
#include <vector>

#include "utils/stringutils.h"
#include "utils/systeminfo.h"

namespace OrvoUtils {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }
bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Collapses runs of sep after the first character; the number removed.
int collapseRuns(std::string& text, char sep) {
    std::string out;
    int removed = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Because out must already hold two characters, a separator right after the first one
        // survives: "\\\a" becomes "\\a" while "a\\b" becomes "a\b".
        if (text[i] == sep && out.size() >= 2 && out.back() == sep) {
            ++removed;
            continue;
        }
        out += text[i];
    }
    text = out;
    return removed;
}

int turnSlashes(std::string& text) {
    int turned = 0;
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
            ++turned;
        }
    }
    return turned;
}

void storeInPlace(char* text, const std::string& value) { std::memcpy(text, value.c_str(), value.size() + 1); }

// A leading run of two or more separators becomes "\\", every other run
// one '\'.
std::string normalizedCopy(const char* path) {
    std::string text = path;
    std::string out;
    size_t i = 0;
    // "//srv//x" becomes "\\srv\x".
    if (text.size() >= 2 && isSeparator(text[0]) && isSeparator(text[1])) {
        out = "\\\\";
        while (i < text.size() && isSeparator(text[i]))
            ++i;
    }
    for (; i < text.size(); ++i) {
        if (!isSeparator(text[i]))
            out += text[i];
        else if (i == 0 || !isSeparator(text[i - 1]))
            out += '\\';
    }
    return out;
}

}  // namespace

int copyToPathBuffer(char* destination, const char* text) {
    // Copies at most pathBufferSize - 1 characters and returns the bytes written, terminator
    // included; null text gives an empty string and 1.
    size_t n = text ? strnlen(text, pathBufferSize - 1) : 0;
    if (n)
        std::memcpy(destination, text, n);
    destination[n] = '\0';
    return static_cast<int>(n + 1);
}

int pathBufferLength(const char* buffer) { return static_cast<int>(strnlen(buffer, pathBufferSize)); }

int normalizePath(char* text) {
    if (!text || !*text)
        return 0;
    int changes = trimWhitespace(text);
    std::string t = text;
    changes += turnSlashes(t);
    changes += collapseRuns(t, '\\');
    std::string kept;
    for (char c : t) {
        if (c == '\\') {
            while (!kept.empty() && isWhite(kept.back())) {
                kept.pop_back();
                ++changes;
            }
        }
        kept += c;
    }
    t = kept;
    changes += turnSlashes(t);
    changes += collapseRuns(t, '\\');
    storeInPlace(text, t);
    return changes;
}

int unifySeparators(char* text, char separator) {
    if (!text || !*text)
        return 0;
    char sep = separator ? separator : '\\';
    std::string t = text;
    int changes = 0;
    for (char& c : t) {
        if (isSeparator(c) && c != sep) {
            c = sep;
            ++changes;
        }
    }
    changes += collapseRuns(t, sep);
    storeInPlace(text, t);
    return changes;
}

void removeDoubleSeparators(char* text) {
    if (!text)
        return;
    char* out = text;
    // A separator is dropped when the next character is also one, so the last of a run remains:
    // "a//\b" becomes "a\b".
    for (const char* p = text; *p; ++p)
        if (!(isSeparator(p[0]) && isSeparator(p[1])))
            *out++ = *p;
    *out = '\0';
}

int stripTrailingSeparators(char* buffer, int size) {
    if (!buffer || size < 1)
        return 0;
    // n == size means no terminator within size; the buffer is left untouched and size returned.
    int n = static_cast<int>(strnlen(buffer, static_cast<size_t>(size)));
    if (n == size)
        return size;
    // One character always remains, so "\" stays; "C:\dir\\" becomes "C:\dir" and returns 6.
    while (n > 1 && isSeparator(buffer[n - 1]))
        buffer[--n] = '\0';
    return n;
}

int appendPath(char* buffer, const char* name, int size) {
    if (!buffer || size < 1)
        return 0;
    int n = static_cast<int>(strnlen(buffer, static_cast<size_t>(size)));
    if (n == size)
        return size;
    std::string text(buffer, static_cast<size_t>(n));
    const char* add = name ? name : "";
    // A '\' goes between only when both sides are non-empty and the buffer does not already end in
    // a separator; one leading separator of name is dropped, so "C:\a" and "\b" give "C:\a\b". The
    // result is cut to size - 1.
    if (n > 0 && !isSeparator(text.back()) && *add)
        text += '\\';
    if (isSeparator(*add))
        ++add;
    text += add;
    if (text.size() > static_cast<size_t>(size - 1))
        text.resize(static_cast<size_t>(size - 1));
    storeInPlace(buffer, text);
    return static_cast<int>(text.size());
}

void ensureTrailingSeparator(char* buffer, int size) {
    if (!buffer || size < 1)
        return;
    size_t n = strnlen(buffer, static_cast<size_t>(size));
    // Needs room for two more bytes; empty text, or text already ending in a separator, is left as
    // it is.
    if (n == 0 || n + 1 >= static_cast<size_t>(size) || isSeparator(buffer[n - 1]))
        return;
    buffer[n] = '\\';
    buffer[n + 1] = '\0';
}

void resolveDotSegments(char* path) {
    if (!path || !*path)
        return;
    std::string text = path;
    std::string prefix;
    size_t i = 0;
    // At most two leading '\' form a prefix the segment rules never touch.
    while (i < text.size() && i < 2 && text[i] == '\\')
        prefix += text[i++];
    // Segments followed by a separator, then the final one.
    std::vector<std::string> segments;
    size_t start = i;
    // The pass at k == text.size() always pushes, so segments is never empty; its last entry is
    // set aside and kept verbatim before the tail rules below.
    for (size_t k = i; k <= text.size(); ++k) {
        if (k == text.size() || text[k] == '\\') {
            segments.push_back(text.substr(start, k - start));
            start = k + 1;
        }
    }
    std::string last = segments.back();
    segments.pop_back();

    std::vector<std::string> kept;
    for (size_t k = 0; k < segments.size(); ++k) {
        const std::string& s = segments[k];
        if (k == 0 && prefix.empty() && s == ".") {
            kept.push_back(s);  // a leading ".\" stays as it is
            continue;
        }
        if (s == ".")
            continue;
        if (s == "..") {
            // A ".." is kept when nothing or another ".." precedes it, ignored when the only kept
            // segment is the first one, and otherwise removes the previous segment: "a\b\..\c"
            // gives "a\c", and so does "a\..\c".
            if (kept.empty() || kept.back() == "..") {
                kept.push_back(s);
            } else if (kept.back().compare(0, 2, "..") == 0 || kept.size() == 1) {
                // Never above the first segment, and "..x" is a name.
            } else {
                kept.pop_back();
            }
            continue;
        }
        kept.push_back(s);
    }

    std::string out = prefix;
    for (const std::string& s : kept)
        out += s + "\\";
    out += last;

    size_t n = out.size();
    // A final "\.." removes itself and the segment before it unless that is "..": "x\y\.." gives
    // "x". A final "\." and a single trailing '\' are dropped too, but a doubled one is kept.
    if (n >= 3 && out.compare(n - 3, 3, "\\..") == 0) {
        size_t before = n - 3;
        size_t sep = before == 0 ? std::string::npos : out.rfind('\\', before - 1);
        if (sep != std::string::npos && out.substr(sep + 1, before - sep - 1) != "..")
            out.resize(sep);
    } else if (n >= 2 && out.compare(n - 2, 2, "\\.") == 0) {
        out.resize(n - 2);
    } else if (n >= 1 && out[n - 1] == '\\' && !(n >= 2 && out[n - 2] == '\\')) {
        out.resize(n - 1);
    }
    storeInPlace(path, out);
}

CharString normalizePathString(const char* path) {
    if (!path || !*path)
        return CharString("");
    std::string text = normalizedCopy(path);
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    resolveDotSegments(buffer.data());
    return CharString(buffer.data());
}

CharString getFileNamePart(const char* path) {
    CharString normal = normalizePathString(path);
    const char* text = normal.c_str();
    const char* sep = std::strrchr(text, '\\');
    return CharString(sep ? sep + 1 : text);
}

CharString getDirectoryPart(const char* path) {
    CharString normal = normalizePathString(path);
    const char* text = normal.c_str();
    const char* sep = std::strrchr(text, '\\');
    // No separator gives a default CharString, unlike the "" returned when the only separator
    // comes first, as in "\x".
    if (!sep)
        return CharString();
    if (sep == text)
        return CharString("");
    return CharString(text, static_cast<int>(sep - text));
}

CharString getExtension(const char* path) {
    CharString name = getFileNamePart(path);
    // The last dot of the file name counts: "a.tar.gz" gives "gz".
    const char* dot = std::strrchr(name.c_str(), '.');
    return dot ? CharString(dot + 1) : CharString();
}

int lastSeparatorIndex(const CharString& text) {
    if (text.isNull())
        return 0;
    const char* sep = std::strrchr(text.c_str(), '\\');
    // The index just past the last '\', so "a\b" gives 2; 0 when there is none.
    return sep ? static_cast<int>(sep - text.c_str()) + 1 : 0;
}

CharString joinPaths(const char* base, const char* path) {
    if (!base || !*base)
        return normalizePathString(path);
    if (!path || !*path)
        return normalizePathString(base);
    CharString normalPath = normalizePathString(path);
    if (isAbsolutePath(normalPath.c_str()))
        return normalPath;
    // A path that begins with its own separator gets no second one.
    const char* joint = normalPath.c_str()[0] == '\\' ? "" : "\\";
    std::string whole = std::string(normalizePathString(base).c_str()) + joint + normalPath.c_str();
    std::vector<char> buffer(whole.begin(), whole.end());
    buffer.push_back('\0');
    // Dot segments resolve across the joint: base "C:\a" and a relative "..\b" give "C:\b".
    resolveDotSegments(buffer.data());
    return CharString(buffer.data());
}

bool pathsEqual(const char* a, const char* b) {
    // strcmp on the normal forms, so case counts while "a/b" equals "a\\b"; null equals only null,
    // and two empty texts are equal.
    if (a && b && *a && *b)
        return std::strcmp(normalizePathString(a).c_str(), normalizePathString(b).c_str()) == 0;
    if (!a || !b)
        return !a && !b;
    return !*a && !*b;
}

CharString replaceExtension(const char* path, const char* extension) {
    if (!path)
        return CharString();
    std::string text = path;
    size_t at = text.find_last_of(".\\/");
    // Only a dot after the last separator that is not the first or last character and not right
    // after a separator starts an extension; ".profile", "a\.b" and "a." stay as they are, and a
    // name without an extension gets none added.
    if (at != std::string::npos && at > 0 && text[at] == '.' && at + 1 < text.size() && !isSeparator(text[at - 1])) {
        text.resize(at);
        if (extension && *extension)
            text += std::string(".") + extension;
    }
    return CharString(text.c_str());
}

int makeIdentifier(const char* text, char* destination, int size) {
    if (!destination || size < 1)
        return 0;
    int n = 0;
    for (const char* p = text ? text : ""; *p && n < size - 1; ++p, ++n) {
        char c = *p;
        bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        // ASCII letters and digits stay and every other byte becomes '_': "my-file.txt" gives
        // "my_file_txt", cut to size - 1.
        destination[n] = plain ? c : '_';
    }
    destination[n] = '\0';
    return n;
}

}  // namespace OrvoUtils
