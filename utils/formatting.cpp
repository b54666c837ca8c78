/*
 * Wraps vsnprintf so that callers get a terminated buffer and -1 on truncation, and builds small
 * texts on top of it. These are elapsed times, packed version numbers, plain and comma-grouped
 * integers, and numbers with the locale's decimal point. The fixed-format texts go through
 * snprintfChecked, and the integer texts go through int64ToText and uint64ToText in base 10 with a
 * 21-byte limit.
 */
#include "utils/formatting.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "utils/numbertext.h"

namespace OrvoUtils {

int vsnprintfChecked(char* buffer, int size, const char* format, va_list args) {
    // size is tested before buffer, so a null buffer with size 0 returns 0.
    if (size < 1)
        return 0;
    if (!buffer)
        return -1;
    if (!format) {
        buffer[0] = '\0';
        return 0;
    }
    int n = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
    if (n < 0) {
        buffer[0] = '\0';
        return -1;
    }
    return n >= size ? -1 : n;
}

int snprintfChecked(char* buffer, int size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vsnprintfChecked(buffer, size, format, args);
    va_end(args);
    return n;
}

int formatElapsedTime(int64_t milliseconds, char* buffer, int size) {
    float seconds = static_cast<float>(milliseconds) * 0.001f;
    int hours = static_cast<int>(std::floor(seconds / 3600.0f));
    int minutes = static_cast<int>(std::floor(std::fmod(seconds / 60.0f, 60.0f)));
    // 3725500 ms is 3725.5 s: 1 hour, floor(62.09 mod 60) = 2 minutes and 5.5 seconds, giving " 1h
    // 2m  5.5s".
    return snprintfChecked(buffer, size, "%2ih %2im %4.1fs", hours, minutes,
                           static_cast<double>(std::fmod(seconds, 60.0f)));
}

int formatVersion(uint32_t version, char* buffer, int size) {
    // 0x010203 gives "1.02.03"; the fields are hexadecimal, so 0x0A0B0C gives "a.0b.0c".
    return snprintfChecked(buffer, size, "%x.%02x.%02x", (version >> 16) & 0xFF, (version >> 8) & 0xFF,
                           version & 0xFF);
}

char* int64ToDecimal(int64_t value, char* buffer) { return int64ToText(value, buffer, 10, 21); }

char* uint64ToDecimal(uint64_t value, char* buffer) { return uint64ToText(value, buffer, 10, 21); }

char* int64ToGroupedDecimal(int64_t value, char* buffer) {
    char digits[21];
    // The magnitude as unsigned, so that the smallest value has one too.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    uint64ToText(magnitude, digits, 10, sizeof digits);
    int n = static_cast<int>(std::strlen(digits));
    char* out = buffer;
    if (value < 0)
        *out++ = '-';
    for (int i = 0; i < n; ++i) {
        // A comma goes before each digit that leaves a multiple of three digits after it, so
        // -1234567 gives "-1,234,567".
        if (i > 0 && (n - i) % 3 == 0)
            *out++ = ',';
        *out++ = digits[i];
    }
    *out = '\0';
    return buffer;
}

int localizeDecimalPoint(const char* text, char* destination) {
    if (!text || !destination)
        return 0;
    const lconv* conventions = std::localeconv();
    char point = conventions && conventions->decimal_point && conventions->decimal_point[0]
                     ? conventions->decimal_point[0]
                     : '.';
    int n = 0;
    bool replaced = false;
    for (; text[n]; ++n) {
        char c = text[n];
        // Only the first '.' or ',' is replaced: under a '.' locale, "1,234.5" becomes "1.234.5".
        if (!replaced && (c == '.' || c == ',')) {
            c = point;
            replaced = true;
        }
        destination[n] = c;
    }
    destination[n] = '\0';
    return n;
}

}  // namespace OrvoUtils
