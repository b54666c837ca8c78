/*
 * Converts integers to text in radix 2 to 16 and reads decimal text back. Signed values are split
 * into a magnitude and a sign so one digit loop serves all four widths; digits come out lowest
 * first and are reversed in place. textToInt64 reads leniently and wraps, while the parse
 * functions rely on strtol, strtoul and strtod and add their own checks on the first character,
 * the end of the text and the range.
 */
#include "utils/numbertext.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace OrvoUtils {
namespace {

const char digits[] = "0123456789ABCDEF";

char* magnitudeToText(uint64_t magnitude, bool negative, char* buffer, int radix, int size) {
    if (size <= 0)
        return buffer;
    if (radix < 2 || radix > 16) {
        buffer[0] = '\0';
        return buffer;
    }
    if (magnitude == 0) {
        if (size >= 2) {
            buffer[0] = '0';
            buffer[1] = '\0';
        } else {
            buffer[0] = '\0';
        }
        return buffer;
    }
    int n = 0;
    // The loop stops at size - 1, so a short buffer keeps the lowest digits; 255 in radix 16 gives
    // 'F' then 'F' before the reversal.
    while (magnitude != 0 && n < size - 1) {
        buffer[n++] = digits[magnitude % static_cast<unsigned>(radix)];
        magnitude /= static_cast<unsigned>(radix);
    }
    // The sign is written last so the reversal puts it in front; other radixes print only the
    // magnitude, and a full buffer drops the sign.
    if (negative && radix == 10 && n < size - 1)
        buffer[n++] = '-';
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        char t = buffer[i];
        buffer[i] = buffer[j];
        buffer[j] = t;
    }
    buffer[n] = '\0';
    return buffer;
}

uint64_t magnitudeOf(int64_t value) {
    // Subtracting in unsigned arithmetic gives the magnitude even of INT64_MIN, 2^63, which has no
    // positive int64_t.
    return value < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

bool startsNumber(const char* text) {
    // Leading blanks, which strtol and strtod would skip, fail here.
    return text && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+');
}

// Strict floats are finite numbers: no inf, no nan, no overflow to inf.
bool readFloat(float* out, const char* text, const char** end) {
    if (!startsNumber(text))
        return false;
    const char* p = text + 1;
    // A sign must be followed directly by a digit or a point, so "-inf", "+-1" and "- 1" fail
    // before strtod sees them.
    if (text[0] == '-' || text[0] == '+') {
        if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '.')
            return false;
    }
    char* stop = nullptr;
    errno = 0;
    double value = std::strtod(text, &stop);
    if (errno == ERANGE || stop == text || !std::isfinite(value))
        return false;
    // Values up to halfway between FLT_MAX and the next power of two round
    // to FLT_MAX; from there on the float would be infinite.
    static const double floatLimit = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    if (std::fabs(value) >= floatLimit)
        return false;
    *out = static_cast<float>(value);
    *end = stop;
    return true;
}

}  // namespace

char* intToText(int32_t value, char* buffer, int radix, int size) {
    return magnitudeToText(magnitudeOf(value), value < 0, buffer, radix, size);
}

char* uintToText(uint32_t value, char* buffer, int radix, int size) {
    return magnitudeToText(value, false, buffer, radix, size);
}

char* int64ToText(int64_t value, char* buffer, int radix, int size) {
    return magnitudeToText(magnitudeOf(value), value < 0, buffer, radix, size);
}

char* uint64ToText(uint64_t value, char* buffer, int radix, int size) {
    return magnitudeToText(value, false, buffer, radix, size);
}

int64_t textToInt64(const char* text) {
    if (!text)
        return 0;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    bool negative = false;
    // A '+' after '-' clears the sign, so "-+5" reads as 5; blanks after the digits give 0, and so
    // does an empty text.
    if (*text == '-') {
        negative = true;
        ++text;
    }
    if (*text == '+') {
        negative = false;
        ++text;
    }
    // Accumulated without an overflow test, in unsigned arithmetic so that
    // wrapping is defined.
    uint64_t value = 0;
    for (; *text; ++text) {
        if (!std::isdigit(static_cast<unsigned char>(*text)))
            return 0;
        value = value * 10u + static_cast<unsigned>(*text - '0');
    }
    return static_cast<int64_t>(negative ? 0u - value : value);
}

int32_t textToInt(const char* text) {
    // Keeps the low 32 bits: "4294967297" reads as 1.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(textToInt64(text))));
}

bool parseInt(int32_t* out, const char* text) {
    if (!startsNumber(text))
        return false;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    // The whole text must be used, so trailing blanks fail too; the range test below matters where
    // long is wider than 32 bits.
    if (errno == ERANGE || end == text || *end != '\0')
        return false;
    if (value < INT32_MIN || value > INT32_MAX)
        return false;
    *out = static_cast<int32_t>(value);
    return true;
}

bool parseUnsigned(int32_t* out, const char* text, int base) {
    if (!text || !*text || base < 0 || base >= 37 || base == 1)
        return false;
    // Base 0 lets strtoul take the base from a prefix such as "0x", which still begins with a
    // digit.
    if (base <= 10 && !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    // strtoul would take blanks and a minus sign; an unsigned text has neither.
    if (std::isspace(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+')
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(text, &end, base);
    if (errno == ERANGE || end == text || *end != '\0' || value > UINT32_MAX)
        return false;
    *out = static_cast<int32_t>(static_cast<uint32_t>(value));
    return true;
}

bool parseFloat(float* out, const char* text) {
    float value = 0;
    const char* end = nullptr;
    if (!readFloat(&value, text, &end) || *end != '\0')
        return false;
    *out = value;
    return true;
}

bool parseFloatPrefix(float* out, const char* text, int n) {
    float value = 0;
    const char* end = nullptr;
    if (!readFloat(&value, text, &end))
        return false;
    size_t length = std::strlen(text);
    // The number must end exactly after n characters, n clamped to 0 and the text length: "1.5kg"
    // succeeds with n = 3 and fails with n = 5. A negative n never succeeds, because a number read
    // covers at least one character.
    size_t expected = n < 0 ? 0 : static_cast<size_t>(n);
    if (expected > length)
        expected = length;
    if (static_cast<size_t>(end - text) != expected)
        return false;
    *out = value;
    return true;
}

}  // namespace OrvoUtils
