// Little-endian integers at any address of a byte buffer, as the payload and
// cabinet formats store them.
#pragma once

#include <cstdint>

namespace littleendian {

inline uint32_t readUint32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline int32_t readInt32(const uint8_t* p) { return static_cast<int32_t>(readUint32(p)); }

inline int64_t readInt64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return static_cast<int64_t>(v);
}

inline void writeUint32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void writeInt32(uint8_t* p, int32_t v) { writeUint32(p, static_cast<uint32_t>(v)); }

inline void writeInt64(uint8_t* p, int64_t value) {
    uint64_t v = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace littleendian
