/*
 * Builds a full-resolution liquid channel from particles in two passes. ParticlesToHalfGridMT
 * pushes each particle's index onto the linked list of the half-grid cell that holds it, guarding
 * each cell with its own spin lock so that jobs over separate particle ranges can share the cell
 * array. ParticlesAndHalfGridToFullGridMT then reads those lists: for each half cell it gathers
 * the particles of its 3×3×3 neighbourhood, computes a value for each of its eight sub-voxels with
 * subVoxelValue, writes them into the full grid and can mark the cell's flag record. The second
 * pass must start only after the first has linked every particle.
 */
#include "cacheloader/cache/liquidchannel.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "cacheloader/foundation/geometry.h"

namespace ParticlesToGrid {

BasePrtHolder::~BasePrtHolder() = default;

// Channel 0 holds three consecutive floats per particle, so particle i starts at float 3 * i; no
// bounds check is made.
float* BasePrtHolder::GetPosition(int64_t i) { return channels[0].data + 3 * i; }

float* BasePrtHolder::GetVelocity(int64_t i) { return channels[1].data + 3 * i; }

}  // namespace ParticlesToGrid

namespace DVNUtils {

namespace {

// A null flag means no abort was asked for; the flag is only polled between particles or cells, so
// a relaxed load is enough.
bool abortSet(const int* flag) { return flag && __atomic_load_n(flag, __ATOMIC_RELAXED) != 0; }

// Cells with more particles than this are dense.
const int32_t denseCount = 5;
// Each job sizes its eight vector lists to this many entries once, then empties them.
const int32_t reservedVectors = 200;

float length(const OrvoUtils::Vector& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The value of a sub-voxel from the particle vectors near it (relative to
// its corner, in half-cell units); surface tells whether it lies on the
// liquid's surface.
float subVoxelValue(const DvnArray<OrvoUtils::Vector>& vectors, const OrvoUtils::Vector& normalSum, bool holdsParticle,
                    bool& surface) {
    surface = false;
    // No particle lies within one half cell of the corner: the sub-voxel is empty and not on the
    // surface.
    if (vectors.count == 0)
        return 0.0f;
    // A lone particle gives a linear falloff with distance: at 0.25 away the value is 0.75, at 1
    // or more it is 0.
    if (vectors.count == 1) {
        surface = true;
        return std::max(0.0f, 1.0f - length(vectors.data[0]));
    }
    // normalSum is minus the sum of the particle vectors, pointing from the particles towards the
    // corner; when they cancel out the corner counts as fully inside.
    const float normalLength = length(normalSum);
    if (normalLength == 0.0f)
        return 1.0f;
    const OrvoUtils::Vector d = {normalSum.x / normalLength, normalSum.y / normalLength, normalSum.z / normalLength};
    // The surface's distance along the normal: a weighted mean of the
    // particles' distances, the closest counting most.
    float F = 0.0f;
    // Up to ten rounds: K is a particle's distance along d beyond the estimate F, weighted by 1 /
    // (K² + 1/16), and F moves by the weighted mean of K + 0.5. Two particles both at 0 along d:
    // round one gives step 0.5, round two has K = -0.5 and step 0, so F = 0.5.
    for (int round = 0; round < 10; ++round) {
        float weights = 0.0f;
        float weighted = 0.0f;
        for (int32_t j = 0; j < vectors.count; ++j) {
            const OrvoUtils::Vector& v = vectors.data[j];
            const float K = d.x * v.x + d.y * v.y + d.z * v.z - F;
            const float L = 1.0f / (K * K + 0.0625f);
            weights += L;
            weighted += L * (K + 0.5f);
        }
        const float step = weighted / weights;
        F += step;
        if (std::fabs(step) < 0.01f)
            break;
    }
    // Surface is decided before the cap at 1; the value can stay negative unless a particle sits
    // inside this sub-voxel's own octant, which floors it at 0.
    surface = F + 0.5f <= 1.0f;
    float value = std::min(F + 0.5f, 1.0f);
    if (holdsParticle && value < 0.0f)
        value = 0.0f;
    return value;
}

}  // namespace

const char* ParticlesToHalfGridMT::GetName() { return "ParticlesToHalfGridMT"; }

void ParticlesToHalfGridMT::Execute(Job* job) {
    if (!particles || !next || !cells)
        return;
    const int64_t hx = halfDims[0], hy = halfDims[1], hz = halfDims[2];
    // Lists link particles by int.
    const int64_t end = std::min({job->rangeEnd, particleCount, int64_t{INT32_MAX}});
    for (int64_t i = job->rangeStart; i < end; ++i) {
        if (abortSet(abortFlag))
            return;
        const float* p = particles->GetPosition(i);
        // Halving a full-grid voxel coordinate gives the half cell: x = 5.3 gives cell 2, which
        // covers voxels 4 and 5.
        const float c[3] = {std::floor(p[0] / 2), std::floor(p[1] / 2), std::floor(p[2] / 2)};
        // Compared as floats first: a NaN or a huge position has no cell.
        if (!(c[0] >= 0.0f && c[0] < static_cast<float>(hx) && c[1] >= 0.0f && c[1] < static_cast<float>(hy) &&
              c[2] >= 0.0f && c[2] < static_cast<float>(hz)))
            continue;
        const int64_t index =
            static_cast<int64_t>(c[0]) + hx * (static_cast<int64_t>(c[1]) + hy * static_cast<int64_t>(c[2]));
        VoxelFLIP& cell = cells[index];
        // Spins until this job swaps the lock from 0 to 1; acquire ordering makes the previous
        // holder's writes to first and count visible.
        while (__atomic_exchange_n(&cell.lock, 1, __ATOMIC_ACQUIRE) != 0) {
        }
        // Pushes i at the head: next[i] keeps the old head (-1 for a cell's first particle), and
        // the list order depends on how the jobs interleave.
        next[i] = cell.first;
        cell.count = cell.count + 1;
        cell.first = static_cast<int32_t>(i);
        // The release store publishes the new head and count before another job can take the lock.
        __atomic_exchange_n(&cell.lock, 0, __ATOMIC_RELEASE);
    }
}

const char* ParticlesAndHalfGridToFullGridMT::GetName() { return "ParticlesAndHalfGridToFullGridMT"; }

void ParticlesAndHalfGridToFullGridMT::Execute(Job* job) {
    if (!particles || !cells || !next || !output)
        return;
    const int64_t h[3] = {halfDims[0], halfDims[1], halfDims[2]};
    const int64_t n[3] = {fullDims[0], fullDims[1], fullDims[2]};
    if (h[0] <= 0 || h[1] <= 0 || h[2] <= 0)
        return;
    const int64_t total = h[0] * h[1] * h[2];
    // Cells are dealt round-robin: with a job count of 4, job 1 takes cells 1, 5, 9 and so on; a
    // count below 1 is treated as 1.
    const int64_t stride = std::max<int64_t>(jobCount, 1);
    DvnArray<OrvoUtils::Vector> vectors[8];
    for (DvnArray<OrvoUtils::Vector>& list : vectors) {
        list.SetSize(reservedVectors);
        list.SetSize(0);
    }
    const auto cellAt = [&](int64_t x, int64_t y, int64_t z) -> const VoxelFLIP& {
        return cells[x + h[0] * (y + h[1] * z)];
    };

    for (int64_t c = job->index; c < total; c += stride) {
        if (abortSet(abortFlag))
            return;
        // Decodes the linear index with x fastest, matching cellAt.
        const int64_t cell[3] = {c % h[0], (c / h[0]) % h[1], c / (h[0] * h[1])};
        if (cellFlags)
            cellFlags[c][0] &= ~surfaceFlag;

        // Counts the neighbourhood clipped to the grid, the cell itself included: 27 cells inside,
        // 8 at a corner.
        int64_t neighbours = 0, dense = 0, sum = 0;
        for (int64_t z = std::max<int64_t>(cell[2] - 1, 0); z <= std::min(cell[2] + 1, h[2] - 1); ++z)
            for (int64_t y = std::max<int64_t>(cell[1] - 1, 0); y <= std::min(cell[1] + 1, h[1] - 1); ++y)
                for (int64_t x = std::max<int64_t>(cell[0] - 1, 0); x <= std::min(cell[0] + 1, h[0] - 1); ++x) {
                    const int32_t count = cellAt(x, y, z).count;
                    ++neighbours;
                    dense += count > denseCount;
                    sum += count;
                }

        float values[8];
        bool surface[8] = {};
        // All neighbours above denseCount fill all eight sub-voxels with 1; an empty neighbourhood
        // gives 0; neither case marks the surface.
        if (dense == neighbours || sum == 0) {
            std::fill(values, values + 8, dense == neighbours ? 1.0f : 0.0f);
        } else {
            OrvoUtils::Vector normalSums[8] = {};
            bool holdsParticle[8] = {};
            for (DvnArray<OrvoUtils::Vector>& list : vectors)
                list.SetSize(0);
            // A neighbour beyond the border stands in as the nearest cell
            // inside, its particles moved one cell further out.
            for (int dz = -1; dz <= 1; ++dz)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int d[3] = {dx, dy, dz};
                        int64_t at[3];
                        float shift[3];
                        for (int a = 0; a < 3; ++a) {
                            at[a] = cell[a] + d[a];
                            shift[a] = 0.0f;
                            if (at[a] < 0) {
                                at[a] = 0;
                                shift[a] = -1.0f;
                            } else if (at[a] >= h[a]) {
                                at[a] = h[a] - 1;
                                shift[a] = 1.0f;
                            }
                        }
                        for (int32_t i = cellAt(at[0], at[1], at[2]).first; i >= 0; i = next[i]) {
                            const float* p = particles->GetPosition(i);
                            // u is the particle in half-cell units relative to this cell's corner,
                            // plus the border shift.
                            const OrvoUtils::Vector u = {p[0] / 2 - static_cast<float>(cell[0]) + shift[0],
                                                         p[1] / 2 - static_cast<float>(cell[1]) + shift[1],
                                                         p[2] / 2 - static_cast<float>(cell[2]) + shift[2]};
                            // Bit 0, 1 and 2 of k move the sub-voxel's corner by half a cell along
                            // x, y and z.
                            for (int k = 0; k < 8; ++k) {
                                const OrvoUtils::Vector v = {u.x - ((k & 1) ? 0.5f : 0.0f),
                                                             u.y - ((k & 2) ? 0.5f : 0.0f),
                                                             u.z - ((k & 4) ? 0.5f : 0.0f)};
                                // Only particles within one half cell of the corner count.
                                if (v.x * v.x + v.y * v.y + v.z * v.z > 1.0f)
                                    continue;
                                vectors[k].Append(v);
                                normalSums[k].x -= v.x;
                                normalSums[k].y -= v.y;
                                normalSums[k].z -= v.z;
                                if (v.x >= 0.0f && v.x < 0.5f && v.y >= 0.0f && v.y < 0.5f && v.z >= 0.0f &&
                                    v.z < 0.5f)
                                    holdsParticle[k] = true;
                            }
                        }
                    }
            for (int k = 0; k < 8; ++k)
                values[k] = subVoxelValue(vectors[k], normalSums[k], holdsParticle[k], surface[k]);
        }

        for (int k = 0; k < 8; ++k) {
            const int64_t x = 2 * cell[0] + (k & 1);
            const int64_t y = 2 * cell[1] + ((k >> 1) & 1);
            const int64_t z = 2 * cell[2] + ((k >> 2) & 1);
            // An odd full size leaves the last half cell's upper sub-voxels outside: n = 7 gives 4
            // half cells, and cell 3's x = 7 is skipped.
            if (x >= n[0] || y >= n[1] || z >= n[2])
                continue;
            output[x + n[0] * (y + n[1] * z)] = values[k];
        }
        if (cellFlags && std::any_of(surface, surface + 8, [](bool s) { return s; }))
            cellFlags[c][0] |= surfaceFlag;
    }
}

}  // namespace DVNUtils
