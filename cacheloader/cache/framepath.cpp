/*
 * Converts between sequence patterns and concrete frame paths. makeFramePath and isSequencePath
 * scan a pattern with parsePlaceholder. It reads the printf, token and hash forms into a
 * Placeholder, whose length tells the scanner how many characters to skip. replacement then
 * formats each placeholder through formatFrameNumber or formatUnsignedFrame. findFrameNumber finds
 * the last digit run before the extension, and both getFrameNumber and makeSequencePattern work
 * from the indices it returns.
 */
#include "cacheloader/cache/framepath.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace DVNUtils {

namespace {

const int maxWidth = 12;
// Limits how many characters of the caller's text replace one placeholder when the frame is
// frameNone.
const size_t maxTextReplacement = 15;

struct Placeholder {
    enum Kind { Signed, Unsigned, Hash } kind = Signed;
    int width = 0;
    bool zeroPad = false;
    size_t length = 0;  // characters it takes in the pattern
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Optional '0', then optional width digits, from s[i]; i moves past them.
void readWidth(const char* s, size_t& i, Placeholder* p) {
    if (s[i] == '0') {
        p->zeroPad = true;
        ++i;
    }
    for (; isDigit(s[i]); ++i)
        p->width = std::min(p->width * 10 + (s[i] - '0'), 1000);
    p->width = std::min(p->width, maxWidth);
}

// A placeholder starting at s (not "%%", which the callers skip themselves).
bool parsePlaceholder(const char* s, Placeholder* p) {
    *p = Placeholder();
    size_t i = 0;
    if (s[0] == '%') {
        i = 1;
        readWidth(s, i, p);
        const char c = s[i];
        if (c == 'd' || c == 'i' || c == 'D' || c == 'I')
            p->kind = Placeholder::Signed;
        else if (c == 'u' || c == 'U')
            p->kind = Placeholder::Unsigned;
        else
            return false;
        // length runs from the '%' through the conversion letter. For "%04d", i is 3 at 'd', so
        // length is 4.
        p->length = i + 1;
        return true;
    }
    if (std::strncmp(s, "<frame", 6) == 0) {
        i = 6;
        readWidth(s, i, p);
        if (s[i] != '>')
            return false;
        p->kind = Placeholder::Signed;
        p->length = i + 1;
        return true;
    }
    if (s[0] == '#') {
        while (s[i] == '#')
            ++i;
        p->kind = Placeholder::Hash;
        p->zeroPad = true;
        // A run of '#' always parses. "####" gives width 4 and length 4, and a run of 20 '#' is
        // consumed whole but padded to only 12.
        p->width = static_cast<int>(std::min<size_t>(i, maxWidth));
        p->length = i;
        return true;
    }
    return false;
}

std::string replacement(const Placeholder& p, int32_t frame, const char* text) {
    if (frame == frameNone)
        return text ? std::string(text, strnlen(text, maxTextReplacement)) : std::string();
    // 32 bytes covers formatFrameNumber's 16-byte write and the widest unsigned output.
    char buffer[32];
    if (p.kind == Placeholder::Unsigned)
        formatUnsignedFrame(frame, buffer, p.width, p.zeroPad, sizeof buffer);
    else
        formatFrameNumber(frame, buffer, p.width, p.zeroPad);
    return buffer;
}

size_t fileNameStart(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? 0 : cut + 1;
}

}  // namespace

void formatFrameNumber(int32_t value, char* buffer, int width, bool zeroPad) {
    if (value == frameUnset) {
        buffer[0] = '\0';
        return;
    }
    width = std::max(0, std::min(width, maxWidth));
    // The output is as long as the width or the digits, whichever is more. That is at most 12
    // characters plus the terminator, which fits the 16 bytes.
    std::snprintf(buffer, 16, zeroPad ? "%0*d" : "%*d", width, value);
}

void formatUnsignedFrame(int32_t value, char* buffer, int width, bool zeroPad, int bufferSize) {
    if (bufferSize < 1)
        return;
    if (value == frameUnset) {
        buffer[0] = '\0';
        return;
    }
    width = std::max(0, std::min(width, maxWidth));
    std::snprintf(buffer, static_cast<size_t>(bufferSize), zeroPad ? "%0*u" : "%*u", width,
                  static_cast<unsigned>(static_cast<uint32_t>(value)));
}

DvnString makeFramePath(const char* pattern, int32_t frame, const char* text) {
    if (!pattern)
        return DvnString();
    const std::string in = pattern;
    const size_t start = fileNameStart(in);
    // The directory part is copied unchanged; only the file name is searched for placeholders.
    std::string out = in.substr(0, start);
    for (size_t i = start; i < in.size();) {
        // At the last character, in[i + 1] is the string's terminating null, so the check stays in
        // range. "%%" is copied as both characters, not collapsed to one.
        if (in[i] == '%' && in[i + 1] == '%') {
            out += "%%";
            i += 2;
            continue;
        }
        Placeholder p;
        // Characters that start no valid placeholder are copied one at a time, for example a '<'
        // without a complete token.
        if ((in[i] == '%' || in[i] == '<' || in[i] == '#') && parsePlaceholder(in.c_str() + i, &p)) {
            out += replacement(p, frame, text);
            i += p.length;
            continue;
        }
        out += in[i++];
    }
    return DvnString(out.c_str());
}

bool isSequencePath(const char* path) {
    if (!path)
        return false;
    for (const char* s = path; *s; ++s) {
        if (s[0] == '%' && s[1] == '%') {
            // Together with the loop step, this skips both characters of "%%". Unlike
            // makeFramePath, this scan covers directories too.
            ++s;
            continue;
        }
        Placeholder p;
        if ((*s == '%' || *s == '<' || *s == '#') && parsePlaceholder(s, &p))
            return true;
    }
    return false;
}

void findFrameNumber(const char* path, int* first, int* last) {
    *first = -1;
    *last = -1;
    if (!path)
        return;
    const std::string text = path;
    const size_t dot = text.rfind('.');
    const size_t separator = text.find_last_of("/\\");
    // If the last dot lies inside a directory name, the file name has no extension and therefore
    // no frame number.
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator))
        return;
    // Back from the dot over what is no digit; a separator or the start
    // reached first means no number.
    size_t i = dot;
    while (i > 0 && !isDigit(text[i - 1])) {
        if (isSeparator(text[i - 1]))
            return;
        --i;
    }
    if (i == 0)
        return;
    const size_t end = i - 1;
    size_t begin = end;
    while (begin > 0 && isDigit(text[begin - 1]))
        --begin;
    // A '-' directly before the digits counts as a sign: "shot-0042.vdb" gives first 4 and last 8,
    // read as -42. The digits may also come before earlier dots: "f12.tar.gz" gives first 1 and
    // last 2.
    if (begin > 0 && text[begin - 1] == '-')
        --begin;
    *first = static_cast<int>(begin);
    *last = static_cast<int>(end);
}

int32_t getFrameNumber(const char* path) {
    int first, last;
    findFrameNumber(path, &first, &last);
    if (first < 0)
        return frameNone;
    const bool negative = path[first] == '-';
    int64_t value = 0;
    for (int i = negative ? first + 1 : first; i <= last; ++i)
        value = std::min<int64_t>(value * 10 + (path[i] - '0'), int64_t(1) << 40);
    if (negative)
        value = -value;
    return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value)));
}

DvnString makeSequencePattern(const char* path, int mode) {
    if (!path)
        return DvnString();
    int first, last;
    findFrameNumber(path, &first, &last);
    if (first < 0)
        return DvnString(path);
    const std::string text = path;
    const int length = last - first + 1;
    const bool padded = text[first] == '0' || (text[first] == '-' && text[first + 1] == '0');
    std::string placeholder;
    if (mode == 0) {
        // An unpadded number becomes a single '#'. "shot_0042.vdb" gives "shot_####.vdb" and
        // "shot_42.vdb" gives "shot_#.vdb". The length includes a leading '-'.
        placeholder.assign(padded ? static_cast<size_t>(length) : 1, '#');
    } else if (mode == 1) {
        placeholder = "<frame";
        if (padded)
            placeholder += "0";
        // "shot_0042.vdb" gives "<frame04>", while an unpadded "42" gives "<frame2>".
        placeholder += std::to_string(length);
        placeholder += ">";
    }
    return DvnString((text.substr(0, first) + placeholder + text.substr(last + 1)).c_str());
}

}  // namespace DVNUtils
