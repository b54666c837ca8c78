// A named particle group of a frame: DravoniFrameData::PGroup, the library's
// one implementation of IDravoniFDPrtGroup.
//
// Groups lie in the frame's group array and are filled in place by the cache
// reader and the run-time modules, so their fields are a memory contract
// like the frame's. A channel stays as read (compressed by one of five
// methods) until its first use decodes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "cacheloader/cache/frame.h"
#include "cacheloader/cache/particledecoding.h"

using DVNUtils::particleChannelIntCount;
// The type code hosts receive: 10 float, 7 64-bit int, 6 32-bit int, 0 none.
int particleChannelDataType(int channel);
int particleChannelComponents(int channel);

// Ids of the particle channels with a fixed content.
enum ParticleChannel {
    ParticlePosition = 0,
    ParticleVelocity = 1,
    ParticleSize = 2,
    ParticleAge = 3,
    ParticleColour = 4,
    ParticleId = 10,
    ParticleViscosity = 17,
};

// Compression methods of a particle channel.
enum ParticleMethod {
    MethodRaw = 0,
    MethodZip = 1,
    MethodCodec = 2,           // particle-major values through the channel codec
    MethodCodecByComponent = 3,
    MethodZipBitPlanes = 4,
};

class DravoniFrameData::PGroup : public IDravoniFDPrtGroup {
public:
    // Particle indices in ascending ID order; empty while not built and when
    // the IDs are ascending already.
    class IDORD : public DVNUtils::DvnArray<int> {
    public:
        int Compare(const int* a, const int* b) override;
        const int64_t* ids = nullptr;
    };

    struct Channel {
        std::mutex lock;
        int32_t method = MethodRaw;
        // The data failed to decode and is gone; lies in the padding before
        // the byte arrays, outside the shared layout.
        bool damaged = false;
        // The compressed bytes are the ID symbol stream of a particle record
        // (two symbols a particle, the halves of each difference), kept
        // until the IDs are first used; in the padding as well.
        bool symbolIds = false;
        DVNUtils::DvnArray<char, int64_t> compressed;
        DVNUtils::DvnArray<char, int64_t> decoded;
        // One element (4, 8 or 12 bytes) each once computed.
        DVNUtils::DvnArray<char> minValue;
        DVNUtils::DvnArray<char> maxValue;
    };

    PGroup();
    PGroup(const PGroup& other);
    PGroup& operator=(const PGroup&) = delete;
    ~PGroup() override;

    // IDravoniFDPrtGroup
    const char* getName() override;
    int getCount() override;
    int getValue(int particle, int channel, void* out) override;
    int hasChannel(int channel) override;
    int getChannelElementSize(int channel) override;
    int findById(int64_t id) override;
    int getChannelDataType(int channel) override;
    int getChannelComponents(int channel) override;

    // Channel holds data: compressed or decoded bytes.
    bool holdsData(int channel);
    // Whether the frame counts the group among its groups: it holds
    // positions, or held them until they turned out damaged. Fixed once the
    // group is loaded, so that the groups keep their indices.
    bool countsInFrame();
    bool decompressChannel(int channel, bool dropCompressed);
    // The decoded words of a particle, decoding first; null when the channel
    // cannot give them.
    const uint32_t* particleWords(int particle, int channel);
    // The writer's side: stores source (count particles) in the channel with
    // the method; for MethodZipBitPlanes the caller supplies the planes. bits
    // is the codec's quantisation. False when it could not be stored.
    bool compressChannel(int channel, int method, int bits, const void* source, int64_t bytes);
    // Builds the order index of the IDs when it is not yet.
    void buildOrderIndex();

    // The smallest and largest value of a channel over its particles,
    // computed once and then answered from the channel's two caches. False
    // when the channel's elements are not of that kind or there are none.
    // Vectors are ordered by their squared length.
    bool computeIntRange(int channel, int32_t* min, int32_t* max);
    bool computeFloatRange(int channel, float* min, float* max);
    bool computeVectorRange(int channel, float min[3], float max[3]);
    bool computeInt64Range(int channel, int64_t* min, int64_t* max);

    IDORD order;
    std::mutex lock;  // guards the order index
    DVNUtils::DvnString name;
    uint32_t channelMask;
    int32_t type;
    int32_t count;
    // Lies in the padding before groupValue, outside the shared layout.
    std::atomic<int32_t> orderBuilt;
    int64_t groupValue;
    Channel records[frameChannelCount];
    DVNUtils::SGCompressor<1>* codecs[frameChannelCount];
    DravoniFrameData* frame;

private:
    bool sampleGridVelocity(int particle, float out[3]);
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(DravoniFrameData::PGroup::IDORD) == 40 && offsetof(DravoniFrameData::PGroup::IDORD, ids) == 32,
              "order index layout");
static_assert(sizeof(DravoniFrameData::PGroup::Channel) == 192 &&
                  offsetof(DravoniFrameData::PGroup::Channel, method) == 40 &&
                  offsetof(DravoniFrameData::PGroup::Channel, compressed) == 48 &&
                  offsetof(DravoniFrameData::PGroup::Channel, decoded) == 88 &&
                  offsetof(DravoniFrameData::PGroup::Channel, minValue) == 128 &&
                  offsetof(DravoniFrameData::PGroup::Channel, maxValue) == 160,
              "particle channel record layout");
static_assert(offsetof(DravoniFrameData::PGroup, order) == 8 && offsetof(DravoniFrameData::PGroup, lock) == 48 &&
                  offsetof(DravoniFrameData::PGroup, name) == 88 &&
                  offsetof(DravoniFrameData::PGroup, channelMask) == 96 &&
                  offsetof(DravoniFrameData::PGroup, type) == 100 && offsetof(DravoniFrameData::PGroup, count) == 104 &&
                  offsetof(DravoniFrameData::PGroup, groupValue) == 112 &&
                  offsetof(DravoniFrameData::PGroup, records) == 120 &&
                  offsetof(DravoniFrameData::PGroup, codecs) == 6264 &&
                  offsetof(DravoniFrameData::PGroup, frame) == 6520 && sizeof(DravoniFrameData::PGroup) == 6528,
              "particle group layout shared with the run-time modules");
#pragma GCC diagnostic pop
