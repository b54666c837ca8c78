/*
 * Implements a map from string keys to 32-bit values using open addressing. Each key is hashed
 * with hashlittle and must sit within neighbourhood buckets of its home bucket, so Find scans only
 * that window. Insert copies the key to the heap; when the load passes maxLoad it grows the
 * power-of-two table. When the first free bucket lies too far from home, it moves nearer entries
 * with displace or widens the window. The table owns those key copies, which Free releases.
 */
#include "foundation/hashmap.h"

#include <cstdlib>
#include <cstring>

namespace {

// Every caller passes k between 4 and 25, so neither shift reaches 32 bits.
inline uint32_t rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

inline void mix(uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= c; a ^= rot(c, 4);  c += b;
    b -= a; b ^= rot(a, 6);  a += c;
    c -= b; c ^= rot(b, 8);  b += a;
    a -= c; a ^= rot(c, 16); c += b;
    b -= a; b ^= rot(a, 19); a += c;
    c -= b; c ^= rot(b, 4);  b += a;
}

inline void finalMix(uint32_t& a, uint32_t& b, uint32_t& c) {
    c ^= b; c -= rot(b, 14);
    a ^= c; a -= rot(c, 11);
    b ^= a; b -= rot(a, 25);
    c ^= b; c -= rot(b, 16);
    a ^= c; a -= rot(c, 4);
    b ^= a; b -= rot(a, 14);
    c ^= b; c -= rot(b, 24);
}

// Little-endian word from n (0..4) bytes.
inline uint32_t word(const uint8_t* k, size_t n) {
    uint32_t w = 0;
    for (size_t i = 0; i < n; ++i)
        w |= static_cast<uint32_t>(k[i]) << (8 * i);
    return w;
}

inline size_t atMost(size_t n, size_t limit) { return n < limit ? n : limit; }

}  // namespace

uint32_t hashlittle(const void* key, size_t length, uint32_t initval) {
    // A zero length returns c straight away, which is just this seed.
    uint32_t a = 0xdeadbeef + static_cast<uint32_t>(length) + initval;
    uint32_t b = a;
    uint32_t c = a;
    const uint8_t* k = static_cast<const uint8_t*>(key);
    while (length > 12) {
        a += word(k, 4);
        b += word(k + 4, 4);
        c += word(k + 8, 4);
        mix(a, b, c);
        length -= 12;
        k += 12;
    }
    if (length == 0)
        return c;
    // The last 1..12 bytes; missing bytes count as zero.
    a += word(k, atMost(length, 4));
    if (length > 4)
        b += word(k + 4, atMost(length - 4, 4));
    if (length > 8)
        c += word(k + 8, length - 8);
    finalMix(a, b, c);
    return c;
}

void PHashMap::Init(int initialCount, float m, float shrinkFactor) {
    (void)shrinkFactor;
    Free();
    if (!(m > 0.0f))
        m = 0.85f;
    neighbourhood = 4;
    maxLoad = m < 0.85f ? m : 0.85f;
    entryCount = 0;
    uint32_t count = 8;
    // The count starts at 8 and only doubles, keeping it a power of two for the masks. Init(10,
    // 0.8) stops at 16, since 10 exceeds 6.4 but not 12.8.
    while (static_cast<float>(initialCount) > static_cast<float>(count) * m && count < (1u << 30))
        count *= 2;
    buckets = AllocBuckets(count);
    bucketCount = buckets ? count : 0;
}

PHashBucket* PHashMap::AllocBuckets(uint32_t count) {
    return static_cast<PHashBucket*>(std::calloc(count, sizeof(PHashBucket)));
}

int PHashMap::Find(const char* key) const {
    if (!key || bucketCount == 0)
        return NotFound;
    uint32_t h = hashlittle(key, std::strlen(key));
    uint32_t i = home(h);
    // The scan stops at an empty bucket as well as at the window's end.
    for (uint32_t d = 0; d < neighbourhood && buckets[i].key; ++d) {
        if (buckets[i].hash == h && std::strcmp(buckets[i].key, key) == 0)
            return static_cast<int>(i);
        i = (i + 1) & (bucketCount - 1);
    }
    return NotFound;
}

int PHashMap::Insert(const char* key, int32_t value) {
    if (!key)
        return NotFound;
    if (bucketCount == 0) {
        Init(0, maxLoad, 0.0f);
        if (bucketCount == 0)
            return NotFound;
    }
    return insertHashed(key, hashlittle(key, std::strlen(key)), value);
}

int PHashMap::insertHashed(const char* key, uint32_t h, int32_t value) {
    for (;;) {
        // The load check comes before each attempt, so a restart after growth measures the new
        // table.
        if (static_cast<float>(entryCount) / static_cast<float>(bucketCount) > maxLoad)
            grow();
        if (entryCount >= bucketCount)
            return NotFound;  // the table could not grow and is full
        uint32_t mask = bucketCount - 1;
        uint32_t homeIndex = home(h);
        uint32_t i = homeIndex;
        for (uint32_t d = 0; d < neighbourhood && buckets[i].key; ++d) {
            if (buckets[i].hash == h && std::strcmp(buckets[i].key, key) == 0)
                return static_cast<int>(i);
            i = (i + 1) & mask;
        }
        uint32_t d = 0;
        // d is the distance from the home bucket to the first empty bucket, which may lie outside
        // the window.
        while (buckets[(homeIndex + d) & mask].key)
            ++d;
        bool regrown = false;
        while (d >= neighbourhood) {
            if (displace(homeIndex, &d))
                continue;
            // The window widens in steps of 4 until it reaches 32; past that, the table grows
            // instead, unless it is less than half full.
            if (neighbourhood < 32 || static_cast<float>(entryCount) / static_cast<float>(bucketCount) < 0.5f) {
                neighbourhood += 4;
                continue;
            }
            if (grow()) {
                regrown = true;
                break;
            }
            // Without memory for a larger table a wider neighbourhood still works.
            neighbourhood += 4;
        }
        if (regrown)
            continue;
        size_t length = std::strlen(key);
        char* copy = static_cast<char*>(std::malloc(length + 1));
        if (!copy)
            return NotFound;
        std::memcpy(copy, key, length + 1);
        uint32_t at = (homeIndex + d) & mask;
        buckets[at].key = copy;
        buckets[at].hash = h;
        buckets[at].value = value;
        ++entryCount;
        return static_cast<int>(at);
    }
}

bool PHashMap::displace(uint32_t homeIndex, uint32_t* distance) {
    uint32_t mask = bucketCount - 1;
    uint32_t d = *distance;
    uint32_t h = neighbourhood;
    uint32_t f = (homeIndex + d) & mask;
    for (uint32_t j = 0; j < h; ++j) {
        // Candidates are the neighbourhood buckets just before the free bucket f. A candidate can
        // move there only if f is still within neighbourhood of its own home (hash & mask). With a
        // window of 4, home 10 and d 5, an entry in bucket 12 whose home is 12 moves to 15,
        // leaving bucket 12 free at distance 2.
        uint32_t c = (homeIndex + d - h + j) & mask;
        uint32_t t = buckets[c].hash & mask;
        if ((t < f && f - t < h) || (t > f && bucketCount + f - t < h)) {
            buckets[f] = buckets[c];
            // Clearing only the key marks the bucket empty; Find and Insert test keys alone.
            buckets[c].key = nullptr;
            *distance = d - h + j;
            return true;
        }
    }
    return false;
}

bool PHashMap::grow() {
    uint32_t oldCount = bucketCount;
    if (oldCount >= (1u << 31))
        return false;
    PHashBucket* fresh = AllocBuckets(oldCount * 2);
    if (!fresh)
        return false;
    PHashBucket* old = buckets;
    buckets = fresh;
    bucketCount = oldCount * 2;
    // Entries are placed again under the new mask with a fresh window of 4. The loop here only
    // widens the window and never grows, so reinsertion always ends.
    neighbourhood = 4;
    uint32_t mask = bucketCount - 1;
    for (uint32_t k = 0; k < oldCount; ++k) {
        if (!old[k].key)
            continue;
        uint32_t homeIndex = home(old[k].hash);
        uint32_t d = 0;
        while (buckets[(homeIndex + d) & mask].key)
            ++d;
        while (d >= neighbourhood) {
            if (!displace(homeIndex, &d))
                neighbourhood += 4;
        }
        // The bucket is moved whole, key pointer included, so only the old array is freed below.
        buckets[(homeIndex + d) & mask] = old[k];
    }
    std::free(old);
    return true;
}

void PHashMap::Free() {
    if (buckets) {
        // Empty buckets hold a null key, which free accepts.
        for (uint32_t i = 0; i < bucketCount; ++i)
            std::free(buckets[i].key);
        std::free(buckets);
    }
    buckets = nullptr;
    bucketCount = 0;
    entryCount = 0;
    neighbourhood = 4;
}
