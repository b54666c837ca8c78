// MD5 message digest (RFC 1321), used for the integrity record at the end of
// the installer and to compare installed files with their payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace OrvoUtils {

class MD5 {
public:
    MD5() { init(); }

    // The RFC's initial state, bit count 0.
    void init();
    void update(const void* bytes, size_t count);
    // Pads, appends the bit count and writes the 16-byte digest. The context
    // must be initialised again before it is reused.
    void final(uint8_t digest[16]);
    // One 64-byte block into the state.
    void transform(const uint8_t block[64]);

private:
    void transformBlocks(const uint8_t* blocks, size_t n);

    uint32_t state[4];
    uint32_t bitCount[2];  // low, high
    uint8_t buffer[64];
};

// Digest of one buffer in one call.
void md5Buffer(const void* data, uint32_t length, uint8_t digest[16]);
// A digest as 32 lowercase hex digits.
std::string md5Text(const uint8_t digest[16]);

}  // namespace OrvoUtils
