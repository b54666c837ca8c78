// The parallel steps that frame blending hands over: interpolating a grid
// channel, and rebuilding the liquid channel from liquid particles. Each
// runs on the current thread manager and returns when done; false when it
// could not run.
//
// Offsets map a voxel of the result grid to a voxel of a frame: result voxel
// + offset = that frame's voxel. t is frame B's share.
#pragma once

#include <cstdint>

#include "cacheloader/cache/frameblend.h"

namespace FrameBlendJobs {

// Channel c of the result, weighted between A and B.
bool interpolateLinear(DravoniFrameData* result, DravoniFrameData* a, DravoniFrameData* b, int channel,
                       const int offsetA[3], const int offsetB[3], float t);
// Fills blendSources[channel]: per result voxel, the point of frame A whose
// value B shows there. gradientA holds three floats per voxel of A.
bool calcBlendSources(DravoniFrameData* result, DravoniFrameData* a, DravoniFrameData* b, int channel,
                      const int offsetA[3], const int offsetB[3], const float* gradientA,
                      BlendSourceTable& blendSources);
// Every result channel with blend sources, sampled from A along them.
bool interpolateUsingVelocity(DravoniFrameData* result, DravoniFrameData* a, const int offsetA[3],
                              BlendSourceTable& blendSources, float t);
// Every result channel whose done flag is clear, traced along both frames'
// velocities.
bool interpolatePreciseTracing(DravoniFrameData* result, DravoniFrameData* a, DravoniFrameData* b,
                               const int offsetA[3], const int offsetB[3], float t,
                               const uint8_t doneFlags[frameChannelCount]);
// Writes the liquid channel (dims, voxel x fastest) from count particle
// positions in voxel coordinates (three floats each).
bool liquidFromParticles(const float* positions, int count, const int32_t dims[3], float* liquid);

}  // namespace FrameBlendJobs
