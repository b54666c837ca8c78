// The grid step of frame blending: jobs that fill a result frame's channels
// from two frames A and B, a fraction t of the way from A to B.
//
// Result voxel v stands for voxel v + offsetA of A and v + offsetB of B.
// The jobs read channels that are already decoded: a channel counts as
// present when its holder has a value for every voxel of its frame (see
// gridValues). Each Execute walks its job's contiguous range of result voxel
// indices (SplitRange over the result's voxel count, then Run) and writes
// only those voxels; A and B are only read.
#pragma once

#include <cstdint>

#include "cacheloader/cache/frame.h"
#include "cacheloader/foundation/dvnparallel.h"

namespace DVNUtils {

// The frame's values of a channel, or null when the channel does not hold a
// value for every voxel of the frame.
const float* gridValues(const DravoniFrameData* frame, int channel);
float* gridValues(DravoniFrameData* frame, int channel);

// Channels whose blend is weighted by the smoke channel.
bool isSmokeWeightedChannel(int channel);

// Linear blend of one channel; colours are weighted by each frame's smoke.
class MTLinInterpCache : public DvnParallel {
public:
    const char* GetName() override;
    void Execute(Job* job) override;

    int32_t channel = 0;
    int32_t offsetA[3] = {0, 0, 0};
    int32_t offsetB[3] = {0, 0, 0};
    float weightB = 0.0f;  // t
    float weightA = 1.0f;  // 1 - t
    const DravoniFrameData* frameA = nullptr;
    const DravoniFrameData* frameB = nullptr;
    DravoniFrameData* result = nullptr;
};

// For one channel: the point of A, searched from A's voxel back along A's
// velocity, whose value matches B's value at the voxel. Writes one point
// (three floats) per result voxel into blendSources[channel].
class MTCalcBlendSource : public DvnParallel {
public:
    const char* GetName() override;
    void Execute(Job* job) override;

    int32_t channel = 0;
    int32_t offsetA[3] = {0, 0, 0};
    int32_t offsetB[3] = {0, 0, 0};
    const DravoniFrameData* frameA = nullptr;
    const DravoniFrameData* frameB = nullptr;
    // Cells of A the search may use: low <= cell < high on each axis.
    int32_t searchLow[3] = {0, 0, 0};
    int32_t searchHigh[3] = {0, 0, 0};
    // Three floats per voxel of A: A's forward differences of the channel.
    const float* gradient = nullptr;
    float* const* blendSources = nullptr;  // 32 entries
    int32_t resultDims[3] = {0, 0, 0};
};

// Every result channel with a blend-source array: A sampled part of the way
// from the voxel to its blend source.
class MTInterpUsingVelocity : public DvnParallel {
public:
    const char* GetName() override;
    void Execute(Job* job) override;

    int32_t offsetA[3] = {0, 0, 0};
    const DravoniFrameData* frameA = nullptr;
    const float* const* blendSources = nullptr;  // 32 entries
    DravoniFrameData* result = nullptr;
    int32_t resultDims[3] = {0, 0, 0};
    float t = 0.0f;
    float oneMinusT = 1.0f;
};

// Both frames splatted along their velocities into the result.
class MTInterpPreciseTracing : public DvnParallel {
public:
    const char* GetName() override;
    void Execute(Job* job) override;

    const DravoniFrameData* frameA = nullptr;
    const DravoniFrameData* frameB = nullptr;
    DravoniFrameData* result = nullptr;
    int32_t offsetA[3] = {0, 0, 0};
    int32_t offsetB[3] = {0, 0, 0};
    float t = 0.0f;
    const uint8_t* doneFlags = nullptr;  // 32 entries; a set flag skips the channel
};

}  // namespace DVNUtils
