// Blending two frames of a sequence into a new frame a fraction t of the way
// from A to B: grid channels by one of three grid methods, particle groups
// by one of two particle methods, and the liquid channel rebuilt from the
// liquid particles.
#pragma once

#include <cstdint>

#include "cacheloader/cache/frame.h"
#include "cacheloader/cache/liquidchannel.h"
#include "cacheloader/foundation/dvnarray.h"
#include "cacheloader/foundation/dvnstring.h"

// The result of a blend and of the frame-sequence loader.
enum FrameBlendCode {
    BlendFailedToLoad = 0,
    BlendNothingChanged = 1,
    BlendNotBlended = 2,
    BlendMissingIds = 3,
    BlendVelocityMissing = 5,
    BlendNothingToReport = 6,
};

struct FrameBlendStatus {
    int code = BlendNothingToReport;
    DVNUtils::DvnString message;
};

// Blend mode: the low byte is the grid method, the next byte the particle
// method; a method of another value blends nothing of its kind.
enum BlendMethod {
    GridLinear = 0,
    GridAlongVelocity = 1,
    GridPreciseTracing = 2,
    ParticlesById = 0,
    ParticlesCrossFade = 1,
};
const int blendModeHeaderOnly = 0xFFFF;

// One array per channel id of a position (three floats) per voxel of the
// result grid, made with DVNUtils::newArray and freed with freeArray; owned
// by the caller and kept between blends of the same two frames.
using BlendSourceTable = float* [frameChannelCount];

// Fills the result frame, made empty by the caller, and lists it in the
// shared frame list with one reference (except when the answer is
// BlendNotBlended: the result is then not listed and stays the caller's).
// recompute asks for new blend sources; a table entry being replaced is
// freed first.
FrameBlendStatus blendFrames(DravoniFrameData* result, FrameBlendStatus* status, DravoniFrameData* a,
                             DravoniFrameData* b, float t, int blendMode, bool recompute,
                             BlendSourceTable& blendSources);

// The 3×3 matrix of a transform (its vectors as rows) inverted in double
// precision; false when it has no finite inverse.
bool invertGridMatrix(const OrvoUtils::Transform& transform, double inverse[3][3]);

// Links every particle of the holder into its half-grid cell: the cells
// (halfDims cells) become {-1, 0, 0} and next is sized to count and filled
// with -1 first; nothing is linked when the abort flag is already set.
// threads -1 takes the default count. False when next cannot be sized.
bool splatParticlesToHalfGrid(ParticlesToGrid::BasePrtHolder* holder, int64_t count,
                              DVNUtils::DvnArray<int32_t>& next, VoxelFLIP* cells, const int32_t halfDims[3],
                              const int* abortFlag, int threads);

// Writes the full-resolution output channel from every cell of the filled
// half grid.
void halfGridToFullGrid(ParticlesToGrid::BasePrtHolder* holder, const VoxelFLIP* cells, const int32_t* next,
                        const int32_t halfDims[3], const int32_t fullDims[3], float* output, const int* abortFlag,
                        int threads);
