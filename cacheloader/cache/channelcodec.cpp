// Frames and groups keep their decoders (made on first use, with the
// default thread count) and hand the codec, the particle jobs and the grid
// sampler their blocks, streams and points.
#include "cacheloader/cache/channelcodec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "cacheloader/cache/entropycoder.h"
#include "cacheloader/cache/gridsampler.h"
#include "cacheloader/cache/particledecoding.h"
#include "cacheloader/cache/sgcompressor.h"

namespace ChannelCodec {

namespace {

// The decoder kept in slot, made on first use with the default thread count.
template <int N>
DVNUtils::SGCompressor<N>* kept(DVNUtils::SGCompressor<N>*& slot) {
    // A failed allocation leaves slot null, so the caller returns false and the next call tries
    // again.
    if (!slot)
        slot = new (std::nothrow) DVNUtils::SGCompressor<N>(-1, nullptr, nullptr);
    return slot;
}

// Version 5 files and later (not the value of a frame read without trailer)
// hold one-sequence streams.
bool oneSequenceGrid(const DravoniFrameData& frame) { return frame.version >= 5 && frame.version <= 0x7FFFFFFE; }

}  // namespace

bool gridBlockHolds(const DravoniFrameData& frame, const void* block, int64_t bytes, int64_t capacity) {
    const auto* data = static_cast<const uint8_t*>(block);
    // Holds is given capacity and capacity - 4 as the voxel count, the same figures
    // decodeGridBlock decodes with.
    if (oneSequenceGrid(frame))
        return DVNUtils::SGCompressor<1>::Holds(data, bytes, capacity, capacity - 4);
    return DVNUtils::SGCompressor<3>::Holds(data, bytes, capacity, capacity - 4);
}

bool particleStreamHolds(const void* stream, int64_t bytes, int64_t values) {
    return DVNUtils::SGCompressor<1>::Holds(static_cast<const uint8_t*>(stream), bytes, values, values);
}

bool symbolStreamHolds(const void* stream, int64_t bytes, int64_t count) {
    DVNUtils::EntropyCoder coder;
    // False when the stream cannot start a decoder or holds fewer than count symbols.
    return coder.InitDecoder(static_cast<const uint8_t*>(stream), bytes) && coder.symbolsLeft() >= count;
}

bool decodeGridBlock(DravoniFrameData& frame, int channel, const void* block, int64_t bytes, float* out,
                     int64_t capacity) {
    const auto* data = static_cast<const uint8_t*>(block);
    const int64_t voxels = capacity - 4;
    if (oneSequenceGrid(frame)) {
        // One-sequence and three-sequence decoders are kept in separate per-channel slots on the
        // frame; channel is not range-checked here.
        DVNUtils::SGCompressor<1>* decoder = kept(frame.decoders1[channel]);
        return decoder && decoder->Decode(data, bytes, out, capacity, voxels);
    }
    DVNUtils::SGCompressor<3>* decoder = kept(frame.decoders3[channel]);
    return decoder && decoder->Decode(data, bytes, out, capacity, voxels);
}

bool decodeParticleStream(DravoniFrameData::PGroup& group, int channel, const void* stream, int64_t bytes,
                          uint32_t* out, int64_t values) {
    DVNUtils::SGCompressor<1>* codec = kept(group.codecs[channel]);
    // The codec fills out as floats through a reinterpreted pointer; values serves as both the
    // room and the count.
    return codec && codec->Decode(static_cast<const uint8_t*>(stream), bytes, reinterpret_cast<float*>(out), values,
                                  values);
}

bool encodeParticleStream(DravoniFrameData::PGroup& group, int channel, const uint32_t* words, int64_t count,
                          int bits, DVNUtils::DvnArray<char, int64_t>& out) {
    DVNUtils::SGCompressor<1>* codec = kept(group.codecs[channel]);
    // zone.count is an int32_t, so counts beyond INT32_MAX are refused before the narrowing.
    if (!codec || count < 0 || count > INT32_MAX)
        return false;
    DVNUtils::SGCompressor<1>::Zone zone;
    DVNUtils::DvnArray<char, int64_t> stream;
    zone.output = &stream;
    zone.data = const_cast<float*>(reinterpret_cast<const float*>(words));
    zone.count = static_cast<int32_t>(count);
    zone.bits = bits;
    zone.step = 0.0f;
    zone.order = 1;
    // Compresses into a separate array, so a failed Compress returns before out is touched.
    if (!codec->Compress(zone))
        return false;
    const int64_t at = out.count;
    if (!out.SetSize(at + stream.count))
        return false;
    std::memcpy(out.data + at, stream.data, static_cast<size_t>(stream.count));
    return true;
}

bool decodeSymbols(const void* stream, int64_t bytes, int32_t* symbols, int64_t count) {
    DVNUtils::EntropyCoder coder;
    return coder.InitDecoder(static_cast<const uint8_t*>(stream), bytes) && coder.decodeSymbols(symbols, count);
}

bool decodeIds(const void* stream, int64_t bytes, int64_t* ids, int64_t particles) {
    // The halves are decoded into the IDs' own words, and each pair read
    // before the ID is written over it.
    int32_t* halves = reinterpret_cast<int32_t*>(ids);
    // Two halves per ID, low then high; zero particles counts as a failure.
    if (particles <= 0 || !decodeSymbols(stream, bytes, halves, particles * 2))
        return false;
    uint64_t id = 0;
    for (int64_t i = 0; i < particles; ++i) {
        const uint64_t step = static_cast<uint32_t>(halves[2 * i]) |
                              static_cast<uint64_t>(static_cast<uint32_t>(halves[2 * i + 1])) << 32;
        // The first ID is stored whole and each later one adds its step: halves (5,0), (3,0),
        // (1,1) give 5, 8, and 8 + 4,294,967,297 = 4,294,967,305.
        id = i == 0 ? step : id + step;
        // memcpy stores the ID without an aliased int64_t write over the int32_t halves just read.
        std::memcpy(ids + i, &id, 8);
    }
    return true;
}

bool decodeBitPlanes(const uint32_t* planes, int64_t planeWords, int channel, void* out, int64_t outBytes) {
    DVNUtils::PRTIN job;
    // A fresh job on each call; nothing is kept between calls.
    return job.Decode(planes, planeWords, channel, out, outBytes);
}

OrvoUtils::Box particleBox(DravoniFrameData& frame, DravoniFrameData::PGroup& group, int* bad) {
    *bad = 0;
    // *bad is set to 0 first, so every early return reports no unusable particles.
    OrvoUtils::Box box = emptyBox();
    if (!group.decompressChannel(ParticlePosition, true))
        return box;
    const auto& positions = group.records[ParticlePosition].decoded;
    // Each position is three floats, 12 bytes; with group.count 1000 but only 6000 decoded bytes,
    // 500 positions are used.
    const int64_t count = std::min<int64_t>(group.count, positions.count / 12);
    if (count <= 0)
        return box;
    if (!frame.bboxJob)
        frame.bboxJob = new (std::nothrow) DVNUtils::MTComputeParticlesBbox;
    // The unusable count is capped at INT32_MAX when it is stored in *bad.
    int64_t unusable = 0;
    if (!frame.bboxJob ||
        !frame.bboxJob->Compute(reinterpret_cast<const float*>(positions.data), count, box, unusable))
        return emptyBox();
    *bad = static_cast<int>(std::min<int64_t>(unusable, INT32_MAX));
    return box;
}

void sampleChannels(DravoniFrameData& frame, int firstChannel, int count, const float point[3], float* out) {
    // Only the 23 slots of the sampler's array can be addressed, so the requested range must lie
    // within 0 to 22.
    if (firstChannel < 0 || count <= 0 || firstChannel + count > 23)
        return;
    uint32_t mask = 0;
    float all[23];
    for (int c = firstChannel; c < firstChannel + count; ++c) {
        // firstChannel 3 with count 2 gives mask 0x18; out[0] and out[1] go to all[3] and all[4]
        // and are copied back from there.
        mask |= 1u << c;
        all[c] = out[c - firstChannel];
    }
    // Element c of the sampler's output is channel c.
    DVNUtils::sampleGrid(frame.channels, frame.dims, point, all, mask, 0, -1);
    std::memcpy(out, all + firstChannel, sizeof(float) * static_cast<size_t>(count));
}

void deleteFrameCodecs(DravoniFrameData& frame) {
    for (int c = 0; c < frameChannelCount; ++c) {
        // Pointers are nulled after deletion, so kept() builds new decoders on the next use and a
        // second call deletes nothing twice.
        delete frame.decoders1[c];
        delete frame.decoders3[c];
        frame.decoders1[c] = nullptr;
        frame.decoders3[c] = nullptr;
    }
    delete frame.bboxJob;
    frame.bboxJob = nullptr;
}

void deleteGroupCodecs(DravoniFrameData::PGroup& group) {
    // Nulled as in deleteFrameCodecs, so a later decode makes a new codec.
    for (auto& codec : group.codecs) {
        delete codec;
        codec = nullptr;
    }
}

}  // namespace ChannelCodec
