// The 64-bit FNV-1a hash of a text: short names for the platform's own files
// and objects, whatever the text they stand for.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {
namespace posix {

inline uint64_t textHash(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// The hash as 16 lower-case hexadecimal digits.
inline std::string textHashHex(const std::string& text) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(textHash(text)));
    return hex;
}

}  // namespace posix
}  // namespace platform
