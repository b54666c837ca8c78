/*
 * Parses frame lists such as "1-10,2;15" into a FrameSet, and turns frame numbers into file names.
 * parseFrameList cuts the text at ';' and hands each piece to parseRange. Every piece adds through
 * one FrameAdder, so duplicates across pieces are dropped and maxFrame stays current. On the
 * naming side, a number replaces the '#' markers in a path's file-name part, goes before the
 * extension, or fills printf-style %d and <frame> fields; formatNumber handles the sign, padding
 * and cutting.
 */
#include "utils/frameranges.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

namespace OrvoUtils {
namespace {

const int maximumPieceLength = 511;
const int maximumWidth = 15;

// An optional sign and decimal digits; the value saturates beyond the int
// range, which the caller reports.
struct Number {
    bool digits = false;
    bool outOfRange = false;
    int64_t value = 0;
    const char* end = nullptr;
};

Number readNumber(const char* p) {
    Number n;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    // Accumulation stops once the value passes INT32_MAX, but the digits are still consumed. The
    // value thus never overflows int64, and outOfRange catches it. A lone sign reads as no digits.
    for (; *p >= '0' && *p <= '9'; ++p) {
        n.digits = true;
        if (n.value <= INT32_MAX)
            n.value = n.value * 10 + (*p - '0');
    }
    if (negative)
        n.value = -n.value;
    n.outOfRange = n.value > INT32_MAX || n.value < INT32_MIN;
    n.end = p;
    return n;
}

// Adds frames to a set; an index of the frames keeps the duplicate test
// cheap for large sets.
class FrameAdder {
public:
    explicit FrameAdder(FrameSet& s) : set(s) {}

    void add(int frame) {
        // A frame above maxFrame cannot be a duplicate, so ascending input never builds the index.
        // The first frame at or below maxFrame fills seen from all frames so far, and from then on
        // each add keeps seen current.
        if (set.frames.count > 0 && frame <= set.maxFrame) {
            if (!indexed) {
                for (int i = 0; i < set.frames.count; ++i)
                    seen.insert(set.frames[i]);
                indexed = true;
            }
            if (seen.count(frame))
                return;
        }
        set.frames.Add(frame);
        if (indexed)
            seen.insert(frame);
        // maxFrame has meaning only while count > 0, hence it is reset on the first frame.
        if (set.frames.count == 1 || frame > set.maxFrame)
            set.maxFrame = frame;
    }

    FrameSet& set;

private:
    std::unordered_set<int> seen;
    bool indexed = false;
};

ErrorRef& parseRange(ErrorRef& out, const char* piece, FrameAdder& adder) {
    out.release();
    Number a = readNumber(piece);
    // If no '-' follows the first number, the piece is a single frame; "-5" reads as the number
    // -5.
    if (*a.end != '-') {
        if (!a.digits)
            return makeError(out, nullptr, -1, "No frame number specified");
        if (a.outOfRange)
            return makeError(out, nullptr, -1, "Error in frame range");
        // The limit is checked even when the frame is a duplicate that would be dropped.
        if (adder.set.frames.count >= FrameSet::maximumCount)
            return makeError(out, nullptr, -1, "Too many frames in frame range \"%s\"", piece);
        adder.add(static_cast<int>(a.value));
        return out;
    }
    // The end number may carry its own sign, so "5--3" runs from 5 to -3.
    Number b = readNumber(a.end + 1);
    if (!a.digits || !b.digits || a.outOfRange || b.outOfRange)
        return makeError(out, nullptr, -1, "Error in frame range");
    int64_t step = 1;
    // An optional ",step" may follow; "1-10," with no digits after the comma keeps step 1.
    if (*b.end == ',') {
        Number s = readNumber(b.end + 1);
        if (s.outOfRange)
            return makeError(out, nullptr, -1, "Error in frame range");
        if (s.digits)
            step = s.value;
    }
    int64_t first = a.value, last = b.value;
    // A descending range flips the step's sign, so it needs a negative step. "10-1,-2" adds 1, 3,
    // 5, 7 and 9 in ascending order, while "10-1" has step -1 after the swap and is rejected.
    if (last < first) {
        std::swap(first, last);
        step = -step;
    }
    if (step < 0)
        return makeError(out, nullptr, -1, "Wrong sign for frame increment in frame range \"%s\"", piece);
    if (step == 0 && first != last)
        return makeError(out, nullptr, -1,
                         "Frame increment cannot be 0 if start and end frames are different in frame range \"%s\"",
                         piece);
    // For "1-10,2" the count is (10 - 1) / 2 + 1 = 5. first == last is handled apart so that a
    // step of 0 never divides. The count includes frames that may later be dropped as duplicates.
    int64_t count = first == last ? 1 : (last - first) / step + 1;
    if (adder.set.frames.count + count > FrameSet::maximumCount)
        return makeError(out, nullptr, -1, "Too many frames in frame range \"%s\"", piece);
    // 64-bit steps: near the end of the int range the next frame must not wrap.
    for (int64_t frame = first; frame <= last; frame += step) {
        adder.add(static_cast<int>(frame));
        // A step of 0 gets here only with first == last and would never advance.
        if (step == 0)
            break;
    }
    return out;
}

size_t fileNameStart(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    const char* last = slash > backslash ? slash : backslash;
    // The index just past the last '/' or '\', or 0 when there is none.
    return last ? static_cast<size_t>(last - path) + 1 : 0;
}

// Bounded output into a caller buffer that remembers running out of room.
class Output {
public:
    Output(char* d, int s) : destination(d), size(s) {}
    void put(char c) {
        // At most size - 1 characters are written, leaving room for finish's terminator; full
        // records that a character was dropped.
        if (position < size - 1)
            destination[position++] = c;
        else
            full = true;
    }
    void put(const char* text) {
        for (; *text; ++text)
            put(*text);
    }
    void finish() { destination[position] = '\0'; }
    bool full = false;

private:
    char* destination;
    int size;
    int position = 0;
};

// The c test matters because strchr also finds the terminator, so '\0' would otherwise count as a
// conversion.
bool isIntegerConversion(char c) { return c && std::strchr("dDiIuU", c); }

// "[0][width]" at p; the width saturates at 1000.
const char* readWidth(const char* p, bool* zero, int* width) {
    *zero = *p == '0';
    // Only one leading '0' sets zero; in "%05d" it does, and the 5 after it is the width.
    if (*zero)
        ++p;
    *width = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (*width < 1000)
            *width = *width * 10 + (*p - '0');
    return p;
}

int formatNumber(uint64_t value, bool negative, char* buffer, int width, bool zeroPad) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
    int n = static_cast<int>(std::strlen(digits));
    // Without a width, the sign and all digits are written and -1 is returned, so -42 gives "-42".
    if (width < 1) {
        int position = 0;
        if (negative)
            buffer[position++] = '-';
        std::memcpy(buffer + position, digits, static_cast<size_t>(n) + 1);
        return -1;
    }
    if (width > maximumWidth)
        width = maximumWidth;
    int sign = negative ? 1 : 0;
    int room = width - sign > 0 ? width - sign : 0;
    // When the digits do not fit, the leading ones are dropped, so 12345 in width 3 becomes "345".
    const char* kept = digits + (n > room ? n - room : 0);
    int keptLength = n > room ? room : n;
    int fill = width - sign - keptLength;
    int position = 0;
    // The return is the index of the last padding character, or -1. -7 in width 4 gives "-007" and
    // 2 with zero padding, or "  -7" and 1 without.
    int lastFill = -1;
    if (zeroPad) {
        if (negative)
            buffer[position++] = '-';
        for (int i = 0; i < fill; ++i) {
            lastFill = position;
            buffer[position++] = '0';
        }
    } else {
        for (int i = 0; i < fill; ++i) {
            lastFill = position;
            buffer[position++] = ' ';
        }
        if (negative)
            buffer[position++] = '-';
    }
    std::memcpy(buffer + position, kept, static_cast<size_t>(keptLength));
    // The buffer must hold width + 1 bytes, at most 16 after the cap.
    buffer[width] = '\0';
    return lastFill;
}

}  // namespace

ErrorRef& parseFrameRange(ErrorRef& out, const char* piece, FrameSet& set) {
    FrameAdder adder(set);
    // A null piece is read as empty and fails with "No frame number specified".
    return parseRange(out, piece ? piece : "", adder);
}

ErrorRef& parseFrameList(ErrorRef& out, const char* text, FrameSet& set) {
    out.release();
    // A null text adds nothing and is not an error, whereas an empty text fails like an empty
    // piece.
    if (!text)
        return out;
    FrameAdder adder(set);
    const char* p = text;
    for (;;) {
        const char* separator = std::strchr(p, ';');
        size_t n = separator ? static_cast<size_t>(separator - p) : std::strlen(p);
        if (n > static_cast<size_t>(maximumPieceLength))
            return makeError(out, nullptr, -1, "Frame range longer than %d characters", maximumPieceLength);
        char piece[maximumPieceLength + 1];
        std::memcpy(piece, p, n);
        piece[n] = '\0';
        // Frames from earlier pieces stay in set when a later piece fails.
        if (parseRange(out, piece, adder).isError())
            return out;
        // A trailing ';' ends the list, but ";;" passes an empty piece, which fails.
        if (!separator || separator[1] == '\0')
            return out;
        p = separator + 1;
    }
}

int replaceMarkerDotted(char* destination, int size, const char* path, const char* marker,
                        const char* replacement, bool addDot) {
    if (!destination || size < 1)
        return 0;
    if (!path)
        path = "";
    if (!replacement)
        replacement = "";
    Output out(destination, size);
    if (!marker || !*marker) {
        out.put(path);
        out.finish();
        return 0;
    }
    const size_t nameStart = fileNameStart(path);
    const size_t markerLength = std::strlen(marker);
    bool replaced = false;
    for (size_t i = 0; path[i] && !out.full;) {
        // Every occurrence in the file-name part is replaced, and none in the folder part.
        // "dir#/img#.png" with "007" gives "dir#/img007.png", or "dir#/img.007.png" with addDot.
        if (i >= nameStart && std::strncmp(path + i, marker, markerLength) == 0) {
            if (addDot && !(i > 0 && path[i - 1] == '.'))
                out.put('.');
            out.put(replacement);
            replaced = true;
            i += markerLength;
        } else {
            out.put(path[i++]);
        }
    }
    out.finish();
    // The result is also 1 when the output was cut, even if no marker was found.
    return replaced || out.full ? 1 : 0;
}

int replaceMarker(char* destination, int size, const char* path, const char* marker, const char* replacement) {
    return replaceMarkerDotted(destination, size, path, marker, replacement, false);
}

void insertBeforeExtension(const char* path, const char* text, char* destination, int size, bool addDot) {
    if (!destination || size < 1)
        return;
    if (!path)
        path = "";
    if (!text)
        text = "";
    Output out(destination, size);
    size_t length = std::strlen(path);
    size_t dot = 0;
    // Scans back for the last '.' before any separator, stopping at index 1, so a leading dot as
    // in ".profile" is not taken as an extension.
    for (size_t i = length; i-- > 1;) {
        if (path[i] == '.' || path[i] == '/' || path[i] == '\\') {
            if (path[i] == '.')
                dot = i;
            break;
        }
    }
    // "shot.png" with "0042" and addDot gives "shot.0042.png"; "dir.v2/shot" has no extension in
    // its name and gives "dir.v2/shot0042".
    if (dot == 0) {
        out.put(path);
        out.put(text);
    } else {
        for (size_t i = 0; i < dot; ++i)
            out.put(path[i]);
        if (addDot && path[dot - 1] != '.')
            out.put('.');
        out.put(text);
        out.put(path + dot);
    }
    out.finish();
}

void makeFrameFileName(const char* pattern, int width, int frame, char* destination, int size, bool addDot) {
    if (!destination || size < 1)
        return;
    if (!pattern) {
        destination[0] = '\0';
        return;
    }
    const size_t nameStart = fileNameStart(pattern);
    // Without a width, every '#' in the file-name part is removed and nothing is inserted.
    if (width < 1) {
        Output out(destination, size);
        for (size_t i = 0; pattern[i]; ++i)
            if (i < nameStart || pattern[i] != '#')
                out.put(pattern[i]);
        out.finish();
        return;
    }
    // The number is formatted whole and the result cut; only the width's
    // leading zeros beyond what the destination can show are left out, so
    // the digits that are shown stay the same.
    if (width > size + 16)
        width = size + 16;
    // The sixteen spare bytes hold any int's sign and digits beyond width, so the text is never
    // cut; -7 at width 4 gives "-007".
    std::string number(static_cast<size_t>(width) + 16, '\0');
    std::snprintf(&number[0], number.size(), "%0*i", width, frame);
    // When the file name has a '#', each '#' gets the number: "out/img_#.exr", width 4, frame 7
    // gives "out/img_0007.exr". Otherwise the number goes before the extension.
    if (std::strchr(pattern + nameStart, '#'))
        replaceMarker(destination, size, pattern, "#", number.c_str());
    else
        insertBeforeExtension(pattern, number.c_str(), destination, size, addDot);
}

CharString expandFramePattern(const char* pattern, int frame) {
    if (!pattern)
        return CharString("");
    std::string out;
    for (const char* p = pattern; *p;) {
        bool zero = false;
        int width = 0;
        // "%%" stays "%%" in the output and is not reduced to one '%'.
        if (p[0] == '%' && p[1] == '%') {
            out += "%%";
            p += 2;
            continue;
        }
        const char* end = nullptr;
        bool isUnsigned = false;
        if (*p == '%') {
            const char* q = readWidth(p + 1, &zero, &width);
            // Conversions other than d, i and u in either case, such as "%5x", are copied
            // character by character.
            if (isIntegerConversion(*q)) {
                isUnsigned = *q == 'u' || *q == 'U';
                end = q + 1;
            }
        } else if (*p == '<' && matchesFrameWord(p + 1, "frame")) {
            // p + 6 skips '<' and "frame"; the field counts only when '>' follows the width.
            const char* q = readWidth(p + 6, &zero, &width);
            if (*q == '>')
                end = q + 1;
        }
        if (!end) {
            out += *p++;
            continue;
        }
        char number[maximumWidth + 24];
        // A 'u' field shows a negative frame as its unsigned value.
        if (isUnsigned)
            formatFrameNumber(static_cast<unsigned>(frame), number, width, zero);
        else
            formatFrameNumber(frame, number, width, zero);
        // "img%04d.<frame3>" with frame 7 gives "img0007.  7".
        out += number;
        p = end;
    }
    return CharString(out.c_str());
}

CharString toFramePattern(const char* pattern) {
    if (!pattern)
        return CharString("");
    std::string out;
    for (const char* p = pattern; *p;) {
        if (p[0] == '%' && p[1] == '%') {
            out += "%%";
            p += 2;
            continue;
        }
        if (*p == '%') {
            const char* q = p + 1;
            while (*q >= '0' && *q <= '9')
                ++q;
            // The digits between '%' and the conversion become the field's width, so "%04d" turns
            // into "<frame04>". expandFramePattern reads that back as zero padding to width 4.
            if (isIntegerConversion(*q)) {
                out += "<frame";
                out.append(p + 1, q);
                out += '>';
                p = q + 1;
                continue;
            }
        }
        out += *p++;
    }
    return CharString(out.c_str());
}

int formatFrameNumber(int value, char* buffer, int width, bool zeroPad) {
    int64_t wide = value;
    // The value is widened before negating, so INT_MIN's magnitude 2147483648 is representable.
    uint64_t magnitude = static_cast<uint64_t>(wide < 0 ? -wide : wide);
    return formatNumber(magnitude, value < 0, buffer, width, zeroPad);
}

int formatFrameNumber(unsigned value, char* buffer, int width, bool zeroPad) {
    return formatNumber(value, false, buffer, width, zeroPad);
}

bool matchesFrameWord(const char* text, const char* word) {
    // Exactly five characters are compared, the length of "frame".
    return text && word && std::strncmp(text, word, 5) == 0;
}

}  // namespace OrvoUtils
