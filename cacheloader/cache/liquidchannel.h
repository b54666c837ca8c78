// The liquid channel rebuilt from liquid particles: the particles are sorted
// into the cells of a grid of half the resolution, then every half cell
// writes the eight full voxels it covers (1 dense, 0 empty, a fraction near
// the surface).
//
// Positions are in voxel coordinates of the full grid (n per axis); the half
// grid has (n + 1) / 2 cells per axis, half cell c covering full voxels 2c
// and 2c + 1.
#pragma once

#include <cstdint>

#include "cacheloader/foundation/dvnarray.h"
#include "cacheloader/foundation/dvnparallel.h"

// One half-grid cell: its particles as a list through the next-index array.
struct VoxelFLIP {
    int32_t first;  // -1 for none
    int32_t count;
    int32_t lock;  // 0 free, 1 held
};
static_assert(sizeof(VoxelFLIP) == 12, "three ints");

namespace ParticlesToGrid {

// 32 particle channel arrays; position and velocity hold three floats per
// particle.
class BasePrtHolder {
public:
    virtual ~BasePrtHolder();
    virtual float* GetPosition(int64_t i);
    virtual float* GetVelocity(int64_t i);

    DVNUtils::DvnArray<float, int64_t> channels[32];
};

}  // namespace ParticlesToGrid

namespace DVNUtils {

// Links every particle of the job's range into its half-grid cell. The
// cells must start as {-1, 0, 0} and the next-index array (one int per
// particle) as -1; run with SplitRange(particles) and Run.
class ParticlesToHalfGridMT : public DvnParallel {
public:
    const char* GetName() override;
    void Execute(Job* job) override;

    ParticlesToGrid::BasePrtHolder* particles = nullptr;
    int64_t particleCount = 0;
    int32_t* next = nullptr;
    VoxelFLIP* cells = nullptr;
    int32_t halfDims[3] = {0, 0, 0};
    const int* abortFlag = nullptr;  // set: the job stops
};

// Writes the output channel (full grid) from the filled half grid. Each job
// takes the cells whose index is its job index plus a multiple of the job
// count; run with Prepare and Run.
class ParticlesAndHalfGridToFullGridMT : public DvnParallel {
public:
    const char* GetName() override;
    void Execute(Job* job) override;

    // Bit 26 of the first word of a cell's flag record: a sub-voxel of the
    // cell lies on the surface.
    static constexpr uint32_t surfaceFlag = 1u << 26;

    ParticlesToGrid::BasePrtHolder* particles = nullptr;
    const VoxelFLIP* cells = nullptr;
    const int32_t* next = nullptr;
    int32_t halfDims[3] = {0, 0, 0};
    int32_t fullDims[3] = {0, 0, 0};
    float* output = nullptr;
    const int* abortFlag = nullptr;
    uint32_t (*cellFlags)[4] = nullptr;  // optional, one 16-byte record per half cell
};

// Half-grid cells per axis for a full size.
inline int32_t halfGridSize(int32_t full) { return (full + 1) / 2; }

}  // namespace DVNUtils
