/*
 * Finds the smallest and largest element of a particle channel and caches the pair in the
 * channel's record. All four range methods call one template that takes a key function. For
 * scalars the key is the value itself. For vectors it is the squared length. The template checks
 * the element size, decompresses the channel and then, under the record's lock, either returns the
 * cached pair or scans the decoded bytes and stores the result.
 */
#include <cstring>
#include <mutex>

#include "cacheloader/cache/particlegroup.h"

using Group = DravoniFrameData::PGroup;

namespace {

struct Vector3 {
    float v[3];
};
static_assert(sizeof(Vector3) == 12, "a vector element is three floats");

// The first element of the smallest and of the largest key wins.
template <typename T, typename KeyOf>
bool computeRange(Group& group, int channel, T* min, T* max, KeyOf keyOf) {
    // A channel of another element width is refused. For example, computeVectorRange (12 bytes) on
    // a 4-byte channel returns false.
    if (group.getChannelElementSize(channel) != static_cast<int>(sizeof(T)))
        return false;
    if (!group.decompressChannel(channel, true))
        return false;
    Group::Channel& record = group.records[channel];
    // The lock covers the cache check, the scan and the cache store together, so a caller never
    // reads a pair that another caller has only half written.
    std::lock_guard<std::mutex> guard(record.lock);
    const int32_t size = static_cast<int32_t>(sizeof(T));
    if (record.minValue.count == size && record.maxValue.count == size) {
        std::memcpy(min, record.minValue.data, sizeof(T));
        std::memcpy(max, record.maxValue.data, sizeof(T));
        return true;
    }
    // Only whole elements count. For example, 30 decoded bytes of int32 give n = 7, and the last 2
    // bytes are ignored.
    const int64_t n = record.decoded.count / size;
    if (n < 1)
        return false;
    const char* values = record.decoded.data;
    T low;
    std::memcpy(&low, values, sizeof(T));
    T high = low;
    auto lowKey = keyOf(low);
    auto highKey = lowKey;
    // Strict comparisons keep the first of equal keys. For the vectors (1,0,0) and (0,1,0), both
    // with key 1, the first one stays as both min and max.
    for (int64_t i = 1; i < n; ++i) {
        T value;
        std::memcpy(&value, values + i * size, sizeof(T));
        const auto key = keyOf(value);
        if (key < lowKey) {
            low = value;
            lowKey = key;
        }
        if (key > highKey) {
            high = value;
            highKey = key;
        }
    }
    *min = low;
    *max = high;
    // If either size cannot be set, both records are cleared, so the check above never uses a
    // half-stored pair. The computed range is still returned.
    if (record.minValue.SetSize(size) && record.maxValue.SetSize(size)) {
        std::memcpy(record.minValue.data, &low, sizeof(T));
        std::memcpy(record.maxValue.data, &high, sizeof(T));
    } else {
        record.minValue.Clear();
        record.maxValue.Clear();
    }
    return true;
}

}  // namespace

bool Group::computeIntRange(int channel, int32_t* min, int32_t* max) {
    return computeRange(*this, channel, min, max, [](int32_t v) { return v; });
}

bool Group::computeFloatRange(int channel, float* min, float* max) {
    return computeRange(*this, channel, min, max, [](float v) { return v; });
}

bool Group::computeInt64Range(int channel, int64_t* min, int64_t* max) {
    return computeRange(*this, channel, min, max, [](int64_t v) { return v; });
}

// Min and max are whole elements, not per-component bounds. For example, (3,0,0) with key 9 is the
// max over (1,1,1) with key 3.
bool Group::computeVectorRange(int channel, float min[3], float max[3]) {
    Vector3 low, high;
    if (!computeRange(*this, channel, &low, &high,
                      [](const Vector3& p) { return p.v[0] * p.v[0] + p.v[1] * p.v[1] + p.v[2] * p.v[2]; }))
        return false;
    std::memcpy(min, low.v, sizeof low.v);
    std::memcpy(max, high.v, sizeof high.v);
    return true;
}
