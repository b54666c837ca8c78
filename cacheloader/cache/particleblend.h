// The particle side of frame blending: groups paired by name, particles by
// their 64-bit IDs.
#pragma once

#include <cstdint>

#include "cacheloader/cache/frameblend.h"
#include "cacheloader/cache/particlegroup.h"

// A value from 0 to 1 that the same ID always draws.
float particleIdDraw(int64_t id);

// Starts the result group of a pair (A's name, the result frame, no
// particles); true when the pair can be blended. A group with particles but
// without the ID channel sets the status to errorCode and adds A's name to
// its message.
bool prepareBlendedGroup(DravoniFrameData* result, DravoniFrameData::PGroup* a, DravoniFrameData::PGroup* b,
                         DravoniFrameData::PGroup* out, int idChannel, int errorCode, FrameBlendStatus* status);

// Interpolates the particles found in both frames; one found in a single
// frame appears or vanishes by its draw, moving along its velocity, and is
// dropped when the groups lack velocities. result voxel + offset = that
// frame's voxel.
void blendParticleGroupsById(DravoniFrameData* result, FrameBlendStatus* status, DravoniFrameData* a,
                             DravoniFrameData* b, float t, const int offsetA[3], const int offsetB[3]);

// Keeps each particle from exactly one of the frames by its draw.
void crossFadeParticleGroups(DravoniFrameData* result, FrameBlendStatus* status, DravoniFrameData* a,
                             DravoniFrameData* b, float t);
