/*
 * Computes MD5 digests incrementally. update keeps a partial block in buffer and a 64-bit count of
 * bits hashed in bitCount, hashes the buffer through transformBlocks once it fills, and hashes
 * whole 64-byte blocks straight from the caller's memory. final sends the padding and the length
 * through update, so they take the same buffering path as data, then writes the state out
 * little-endian. After final the context needs init again before another message; md5Buffer runs
 * one context over a single buffer and md5Text formats the result.
 */
#include "utils/md5.h"

#include <cstring>

namespace OrvoUtils {

namespace {

// Every shift the steps below pass here lies between 4 and 23, so neither shift in the expression
// reaches 32.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Bytes are assembled one by one, so a block reads the same on hosts of either byte order.
inline uint32_t loadLittle(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void storeLittle(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The round functions in forms with a shorter dependency chain than the
// RFC's text: G adds two disjoint terms, so both halves run in parallel.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
    do {                                 \
        a += f(b, c, d) + (x) + (t);     \
        a = rotl(a, s) + b;              \
    } while (0)
// Takes each bit from y where x is 1 and from z where x is 0, the same as (x & y) | (~x & z) with
// one operation fewer.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

}  // namespace

void MD5::init() {
    state[0] = 0x67452301;
    state[1] = 0xefcdab89;
    state[2] = 0x98badcfe;
    state[3] = 0x10325476;
    bitCount[0] = 0;
    bitCount[1] = 0;
}

void MD5::transform(const uint8_t block[64]) { transformBlocks(block, 1); }

void MD5::transformBlocks(const uint8_t* p, size_t n) {
    // The four words stay in locals for all n blocks and are written back once, after the loop.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; n > 0; --n, p += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = loadLittle(p + 4 * i);
        // Copies kept for the addition after the 64 steps; each block's result is the old state
        // plus the mixed one.
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        // Each step changes one word, and the roles rotate a, d, c, b, so every four steps change
        // each word once.
        MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

        MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

        MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

        MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

void MD5::update(const void* bytes, size_t count) {
    // An empty piece may come without a buffer; memcpy must not see it.
    if (count == 0)
        return;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    // The bytes waiting in the buffer follow from the bytes hashed so far modulo 64: after 100
    // bytes the count is 800 bits, 800 >> 3 = 100 and 100 & 63 = 36.
    size_t used = (bitCount[0] >> 3) & 63;

    // The bit count is 64 bits kept as two words; it wraps as the RFC says.
    uint64_t bits = (static_cast<uint64_t>(bitCount[1]) << 32 | bitCount[0]) + (static_cast<uint64_t>(count) << 3);
    bitCount[0] = static_cast<uint32_t>(bits);
    bitCount[1] = static_cast<uint32_t>(bits >> 32);

    // A partial buffer is topped up first: with 36 bytes waiting and 40 arriving, 28 complete the
    // block, which is hashed, and 12 go on below.
    if (used > 0) {
        size_t room = 64 - used;
        if (count < room) {
            std::memcpy(buffer + used, p, count);
            return;
        }
        std::memcpy(buffer + used, p, room);
        transformBlocks(buffer, 1);
        p += room;
        count -= room;
    }
    // Whole blocks are hashed from the input without copying: 150 remaining bytes give 2 blocks, p
    // moves on 128 and 22 are left.
    if (count >= 64) {
        transformBlocks(p, count / 64);
        p += count & ~static_cast<size_t>(63);
        count &= 63;
    }
    // The buffer is empty here, either because nothing was waiting or because it was just hashed,
    // so the rest goes to its start.
    if (count > 0)
        std::memcpy(buffer, p, count);
}

void MD5::final(uint8_t digest[16]) {
    // The length is captured before padding, because the update calls below add to bitCount.
    uint8_t lengthBytes[8];
    storeLittle(lengthBytes, bitCount[0]);
    storeLittle(lengthBytes + 4, bitCount[1]);

    // 0x80, then zeros up to 56 bytes modulo 64, then the bit count.
    static const uint8_t padding[64] = {0x80};
    size_t used = (bitCount[0] >> 3) & 63;
    // The pad brings the total to 56 modulo 64 so the 8 length bytes end a block: 10 bytes waiting
    // take 46, while 60 waiting take 60, filling one block and 56 bytes of the next.
    size_t padLength = used < 56 ? 56 - used : 120 - used;
    update(padding, padLength);
    update(lengthBytes, 8);

    for (int i = 0; i < 4; ++i)
        storeLittle(digest + 4 * i, state[i]);
    // Leaves no message bytes in the buffer; state and bitCount keep their final values.
    std::memset(buffer, 0, sizeof buffer);
}

void md5Buffer(const void* data, uint32_t length, uint8_t digest[16]) {
    MD5 context;
    context.update(data, length);
    context.final(digest);
}

std::string md5Text(const uint8_t digest[16]) {
    static const char hex[] = "0123456789abcdef";
    std::string text;
    // High nibble first: a byte 0x3f gives "3f", so the 16 bytes give 32 characters in digest
    // order.
    for (int i = 0; i < 16; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

}  // namespace OrvoUtils
