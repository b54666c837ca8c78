/*
 * Converts between UTF-8 and UTF-16 without losing any byte, and checks UTF-8 structure.
 * decodeUtf8 and encodeUtf8 are each a template that either only counts (Store false) or also
 * writes, so a public call makes a counting pass for a null buffer and a storing pass otherwise.
 * Bytes that do not form an accepted character travel as escape code points and come back as the
 * same bytes. The Z variants keep one element back for the terminator and report through the
 * complete flag whether the NUL was reached.
 */
#include "utils/textconv.h"

#include "platform/files.h"
#include "platform/system.h"

#include <climits>
#include <cstdio>
#include <cstdint>

namespace OrvoUtils {
namespace {

// One code point per byte value, U+100000..U+1000FF, carries a byte that was not accepted as
// UTF-8.
constexpr uint32_t escapeFirst = 0x100000;
constexpr uint32_t escapeLast = 0x1000FF;

bool isEscapeCode(uint32_t c) { return c >= escapeFirst && c <= escapeLast; }
bool isHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Number of leading one bits of a byte: the length of the UTF-8 form it leads.
int leadingOnes(unsigned char b) {
    // Shifting the byte to the top and inverting turns its leading ones into leading zeros: 0xE2
    // (1110 0010) gives 3. The low 24 bits become ones, so 0xFF gives 8.
    uint32_t inverted = ~(static_cast<uint32_t>(b) << 24);
    return inverted == 0 ? 8 : __builtin_clz(inverted);
}

// Counts beyond INT_MAX are reported as INT_MAX.
int clampToInt(int64_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

// Largest value of the next shorter form, indexed by form length.
constexpr uint32_t overlongLimit[5] = {0, 0, 0x7F, 0x7FF, 0xFFFF};

// One pass of the UTF-8 to UTF-16 conversion. With Store false it only
// counts and ignores the capacity. *complete tells whether the NUL was
// reached.
template <bool Store>
int64_t decodeUtf8(const unsigned char* s, char16_t* out, int64_t capacity, bool* complete) {
    int64_t written = 0;
    // An accepted encoded high surrogate directly followed by an accepted
    // encoded low one would come back from UTF-16 as one four-byte form (or,
    // for DBC0 + DCxx, as a single escaped byte), so the low one is escaped.
    bool afterLoneHigh = false;
    *complete = false;

    auto putOne = [&](uint32_t unit) -> bool {
        if (Store) {
            if (written >= capacity)
                return false;
            out[written] = static_cast<char16_t>(unit);
        }
        ++written;
        return true;
    };
    auto putTwo = [&](uint32_t high, uint32_t low) -> bool {
        if (Store) {
            if (written >= capacity)
                return false;
            // A pair is never split at the end of the buffer; a terminator goes where the pair
            // would have started.
            if (written + 2 >= capacity) {
                out[written] = 0;
                return false;
            }
            out[written] = static_cast<char16_t>(high);
            out[written + 1] = static_cast<char16_t>(low);
        }
        written += 2;
        return true;
    };

    for (;;) {
        unsigned char b = *s;
        if (b == 0)
            break;
        if (b < 0x80) {
            // Running out of room returns early with *complete still false.
            if (!putOne(b))
                return written;
            afterLoneHigh = false;
            ++s;
            continue;
        }
        int length = leadingOnes(b);
        int consumed = 1;
        bool accepted = false;
        uint32_t value = 0;
        if (length >= 2) {
            // 0x7F >> length masks away the lead byte's length bits: for a three-byte lead it
            // keeps the low 4 bits.
            value = b & (0x7Fu >> length);
            // Continuation bytes are consumed even for leads of five to eight ones, so the whole
            // malformed run gets escaped, but no value is built from them.
            while (consumed < length && isContinuation(s[consumed])) {
                if (length <= 4)
                    value = (value << 6) | (s[consumed] & 0x3Fu);
                ++consumed;
            }
            // Rejected are short runs, overlong forms (C0 80 yields 0, not above 0x7F), values
            // past U+10FFFF and escape code points, so that no UTF-8 text can pose as an escaped
            // byte.
            accepted = consumed == length && length <= 4 && value > overlongLimit[length] && value <= 0x10FFFF &&
                       !isEscapeCode(value) && !(afterLoneHigh && isLowSurrogate(value));
        }
        if (accepted) {
            bool ok = value <= 0xFFFF
                          ? putOne(value)
                          : putTwo(0xD800 + ((value - 0x10000) >> 10), 0xDC00 + ((value - 0x10000) & 0x3FF));
            if (!ok)
                return written;
            // An accepted surrogate is stored as a single unit, so it is remembered only when it
            // is a high one.
            afterLoneHigh = isHighSurrogate(value);
        } else {
            // Each byte of the rejected run is escaped on its own, so a lone 0x80 becomes DBC0
            // DC80.
            for (int i = 0; i < consumed; ++i) {
                uint32_t code = escapeFirst + s[i];
                if (!putTwo(0xD800 + ((code - 0x10000) >> 10), 0xDC00 + ((code - 0x10000) & 0x3FF)))
                    return written;
            }
            afterLoneHigh = false;
        }
        s += consumed;
    }
    // The terminator goes in only when room is left.
    if (Store && written < capacity)
        out[written] = 0;
    *complete = true;
    return written;
}

template <bool Store>
int64_t encodeUtf8(const char16_t* s, char* out, int64_t capacity, bool* complete) {
    int64_t written = 0;
    *complete = false;
    for (;;) {
        uint32_t unit = *s;
        if (unit == 0)
            break;
        uint32_t code = unit;
        int units = 1;
        // Only a high unit directly followed by a low one forms a pair; a lone surrogate is
        // encoded alone in three bytes, which decodeUtf8 accepts back.
        if (isHighSurrogate(unit) && isLowSurrogate(s[1])) {
            code = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<uint32_t>(s[1]) - 0xDC00);
            units = 2;
        }
        unsigned char bytes[4];
        int k;
        // An escape code point becomes the one byte it carries; every other value takes its usual
        // UTF-8 form.
        if (isEscapeCode(code)) {
            bytes[0] = static_cast<unsigned char>(code - escapeFirst);
            k = 1;
        } else if (code <= 0x7F) {
            bytes[0] = static_cast<unsigned char>(code);
            k = 1;
        } else if (code <= 0x7FF) {
            bytes[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
            bytes[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
            k = 2;
        } else if (code <= 0xFFFF) {
            bytes[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
            bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
            k = 3;
        } else {
            bytes[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
            bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            bytes[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
            k = 4;
        }
        if (Store) {
            if (written >= capacity)
                return written;
            // A character that does not fit whole is left out entirely, so the output never ends
            // in part of a character.
            if (written + k > capacity) {
                out[written] = '\0';
                return written;
            }
            for (int i = 0; i < k; ++i)
                out[written + i] = static_cast<char>(bytes[i]);
        }
        written += k;
        s += units;
    }
    if (Store && written < capacity)
        out[written] = '\0';
    *complete = true;
    return written;
}

const unsigned char* bytesOf(const char* text) {
    return reinterpret_cast<const unsigned char*>(text ? text : "");
}

const char16_t* unitsOf(const char16_t* text) { return text ? text : u""; }

}  // namespace

int utf8ToWide(const char* text, char16_t* buffer, int capacity) {
    bool complete;
    // A null buffer selects the counting pass, which ignores the capacity.
    if (!buffer)
        return clampToInt(decodeUtf8<false>(bytesOf(text), nullptr, 0, &complete));
    return clampToInt(decodeUtf8<true>(bytesOf(text), buffer, capacity, &complete));
}

int wideToUtf8(const char16_t* text, char* buffer, int capacity) {
    bool complete;
    if (!buffer)
        return clampToInt(encodeUtf8<false>(unitsOf(text), nullptr, 0, &complete));
    return clampToInt(encodeUtf8<true>(unitsOf(text), buffer, capacity, &complete));
}

bool utf8ToWideZ(const char* text, char16_t* buffer, int size) {
    if (!buffer || size < 1)
        return false;
    bool complete;
    // Passing size - 1 as the capacity keeps index n inside the buffer for the terminator, however
    // the pass stopped.
    int64_t n = decodeUtf8<true>(bytesOf(text), buffer, size - 1, &complete);
    buffer[n] = 0;
    return complete;
}

bool wideToUtf8Z(const char16_t* text, char* buffer, int size) {
    if (!buffer || size < 1)
        return false;
    bool complete;
    int64_t n = encodeUtf8<true>(unitsOf(text), buffer, size - 1, &complete);
    buffer[n] = '\0';
    return complete;
}

int utf8CharLength(const char* text) {
    if (!text)
        return 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    if (s[0] == 0)
        return 0;
    if (s[0] < 0x80)
        return 1;
    // A lead with a single leading one (a continuation byte) or more than four is refused.
    int length = leadingOnes(s[0]);
    if (length < 2 || length > 4)
        return 0;
    // A NUL is no continuation byte, so the scan never passes the end.
    for (int i = 1; i < length; ++i)
        if (!isContinuation(s[i]))
            return 0;
    return length;
}

int utf8CharCount(const char* text) {
    if (!text)
        return 0;
    int64_t position = 0;
    int count = 0;
    // position is 64-bit and the walk stops at INT_MAX, so the count fits in an int.
    while (position < INT_MAX && text[position] != '\0') {
        int length = utf8CharLength(text + position);
        // One invalid character makes the whole count 0, the same as an empty text.
        if (length == 0)
            return 0;
        position += length;
        ++count;
    }
    return count;
}

bool isValidUtf8(const char* text) {
    if (!text)
        return true;
    while (*text != '\0') {
        int length = utf8CharLength(text);
        if (length == 0)
            return false;
        text += length;
    }
    return true;
}

std::FILE* uniFOpen(const char* name, const char* mode) {
    if (!name || !mode)
        return nullptr;
    return platform::openStdio(name, mode);
}

int uniSetEnv(const char* name, const char* value) {
    if (!name || !*name)
        return -1;
    // A null value is passed on as the empty text.
    return platform::setEnv(name, value ? value : "");
}

}  // namespace OrvoUtils
