// Jobs over the particles of a group: rebuilding a channel stored as bit
// planes, and the bounding box of the positions.
//
// Bit planes: a channel of N particles with k ints each is stored as 32·k
// planes of W = ceil(N / 32) words; plane 32·j + b holds bit b of int j of
// every particle, particle i in bit (i mod 32) of word (i div 32).
#pragma once

#include <cstdint>

#include "cacheloader/foundation/dvnarray.h"
#include "cacheloader/foundation/dvnparallel.h"
#include "cacheloader/foundation/geometry.h"

namespace DVNUtils {

// 32-bit words per particle of each particle channel (0 for an id outside
// 0..31).
int particleChannelIntCount(int channel);

class PRTIN : public DvnParallel {
public:
    PRTIN();
    const char* GetName() override;

    // Rebuilds the particle-major ints of `channel` into output, whose size
    // fixes the particle count (outputBytes / (4·k)), from planeWords words
    // of bit planes, split over the jobs by particle ranges. False when the
    // planes are fewer than the particles need.
    bool Decode(const uint32_t* planes, int64_t planeWords, int channel, void* output, int64_t outputBytes);

    // The piece decoder: the particles of the job's range.
    static void decodePiece(PRTIN* self, Job* job);

    uint8_t* output;
    const uint32_t* planes;
    int channel;

private:
    int ints;
    int64_t particles;
    int64_t planeLength;  // words per plane
};

// The bounding box of a group's positions, one box and one count of
// unusable positions per job, combined afterwards.
class MTComputeParticlesBbox : public DvnParallel {
public:
    MTComputeParticlesBbox();
    const char* GetName() override;
    void Execute(Job* job) override;

    // The box of count positions (x, y, z each) and how many of them are
    // unusable: their sum not finite or at least 100000 in magnitude. The
    // empty box is (1e20, 1e20, 1e20) to (-1e20, -1e20, -1e20). False when
    // the per-job arrays cannot be made.
    bool Compute(const float* positions, int64_t count, OrvoUtils::Box& box, int64_t& unusable);

    const float* positions;
    int64_t count;
    DvnArray<OrvoUtils::Box> boxes;  // per job
    DvnArray<int> counts;            // per job; may be left empty
};

}  // namespace DVNUtils
