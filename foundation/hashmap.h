// Text-keyed hash map: open addressing with hopscotch neighbourhoods, keys
// hashed with lookup3. Entries are never removed; the table only grows.
#pragma once

#include <cstddef>
#include <cstdint>

// lookup3 hashlittle over length bytes, read byte by byte so that nothing
// past the key's end is touched. initval is 0 for the map.
uint32_t hashlittle(const void* key, size_t length, uint32_t initval = 0);

struct PHashBucket {
    char* key;      // the map's own copy; null marks an empty bucket
    uint32_t hash;  // full hashlittle value of the key
    int32_t value;
};

class PHashMap {
public:
    enum { NotFound = -1 };

    PHashMap() : buckets(nullptr), bucketCount(0), entryCount(0), neighbourhood(4), maxLoad(0.85f) {}
    PHashMap(const PHashMap&) = delete;
    PHashMap& operator=(const PHashMap&) = delete;
    ~PHashMap() { Free(); }

    // The shrink factor has no effect; maxLoad must be above 0.
    void Init(int initialCount, float maxLoad, float shrinkFactor);
    static PHashBucket* AllocBuckets(uint32_t count);
    // Index of the bucket holding key, or NotFound.
    int Find(const char* key) const;
    // Find-or-insert: index of the bucket holding key afterwards; an existing
    // entry keeps its value. NotFound only when memory ran out.
    int Insert(const char* key, int32_t value);
    void Free();

    PHashBucket& Bucket(int index) { return buckets[index]; }
    const PHashBucket& Bucket(int index) const { return buckets[index]; }

    PHashBucket* buckets;
    uint32_t bucketCount;      // a power of two, at least 8 once initialised
    uint32_t entryCount;
    uint32_t neighbourhood;    // H: entries lie less than H from their home
    float maxLoad;

private:
    uint32_t home(uint32_t hash) const { return hash & (bucketCount - 1); }
    // Moves entries so that the empty bucket at distance *distance from
    // homeIndex comes closer; false when no candidate may move.
    bool displace(uint32_t homeIndex, uint32_t* distance);
    bool grow();
    int insertHashed(const char* key, uint32_t hash, int32_t value);
};
