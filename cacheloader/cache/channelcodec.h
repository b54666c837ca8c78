// What frames and particle groups take from the channel codec, the particle
// jobs and the grid sampler: compressed grid blocks and particle streams,
// particle IDs, bit-plane channels, particle bounding boxes and point
// samples. Every decoder writes all the values asked for or fails.
#pragma once

#include <cstdint>

#include "cacheloader/cache/particlegroup.h"

namespace ChannelCodec {

// A grid channel's compressed block into capacity floats, with the frame's
// decoder for the channel (made on first use; the three-dimensional form for
// files before version 5).
bool decodeGridBlock(DravoniFrameData& frame, int channel, const void* block, int64_t bytes, float* out,
                     int64_t capacity);
// Whether a grid block or a particle stream can fill what is asked of it
// (SGCompressor::Holds), checked before any room is made for the values:
// sizes in a file are believed only as far as the data that is to fill
// them declares and can yield them.
bool gridBlockHolds(const DravoniFrameData& frame, const void* block, int64_t bytes, int64_t capacity);
bool particleStreamHolds(const void* stream, int64_t bytes, int64_t values);
// Whether an entropy-coded stream can yield count symbols.
bool symbolStreamHolds(const void* stream, int64_t bytes, int64_t count);
// A stream of exactly `values` 32-bit words, with the group channel's codec.
bool decodeParticleStream(DravoniFrameData::PGroup& group, int channel, const void* stream, int64_t bytes,
                          uint32_t* out, int64_t values);
// Appends the stream of count float words to out, quantised to bits.
bool encodeParticleStream(DravoniFrameData::PGroup& group, int channel, const uint32_t* words, int64_t count,
                          int bits, DVNUtils::DvnArray<char, int64_t>& out);
// count symbols of an entropy-coded stream.
bool decodeSymbols(const void* stream, int64_t bytes, int32_t* symbols, int64_t count);
// The IDs of a particle record's ID stream: two symbols a particle, the
// halves of the first ID and then of each difference to the ID before.
bool decodeIds(const void* stream, int64_t bytes, int64_t* ids, int64_t particles);
// Rebuilds a particle channel of outBytes from planeWords words of its bit
// planes.
bool decodeBitPlanes(const uint32_t* planes, int64_t planeWords, int channel, void* out, int64_t outBytes);
// The box of the group's usable positions; *bad receives the unusable ones.
OrvoUtils::Box particleBox(DravoniFrameData& frame, DravoniFrameData::PGroup& group, int* bad);
// Samples the frame's channels first..first + count - 1 at a point in voxel
// coordinates into out[0..count-1] (channels 0..22 only).
void sampleChannels(DravoniFrameData& frame, int firstChannel, int count, const float point[3], float* out);

void deleteFrameCodecs(DravoniFrameData& frame);
void deleteGroupCodecs(DravoniFrameData::PGroup& group);

}  // namespace ChannelCodec
