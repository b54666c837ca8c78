/*
 * Blends two simulation frames, A and B, into a result frame, one DvnParallel job per pass. Each
 * job walks its range of result voxel indices with VoxelWalk and reads channels through
 * gridValues. MTLinInterpCache mixes one channel linearly. MTCalcBlendSource searches a source
 * point of A for each voxel of one channel and stores it in blendSources, and
 * MTInterpUsingVelocity reads those points back to sample A between each voxel and its source.
 * MTInterpPreciseTracing carries the values of both frames along their blended velocity, and
 * fractional positions are read through sampleValues, a one-channel wrapper around sampleGrid.
 */
#include "cacheloader/cache/gridinterpolation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "cacheloader/cache/gridsampler.h"

namespace DVNUtils {

namespace {

// One channel's values as sampleGrid reads them.
struct ChannelView {
    const float* data;
    // sampleGrid's presence check compares this count with the grid's voxel count.
    int64_t count;
};

struct Dims {
    int64_t n[3];
    explicit Dims(const int32_t d[3]) : n{d[0], d[1], d[2]} {}
    bool inside(int64_t x, int64_t y, int64_t z) const {
        return x >= 0 && x < n[0] && y >= 0 && y < n[1] && z >= 0 && z < n[2];
    }
    // x varies fastest. In a 4×3×2 grid, (1, 0, 1) is 1 + 4·(0 + 3·1) = 13.
    int64_t index(int64_t x, int64_t y, int64_t z) const { return x + n[0] * (y + n[1] * z); }
    // Moves an outside coordinate onto the nearest border voxel on each axis, so reads stay inside
    // the array.
    int64_t clampedIndex(int64_t x, int64_t y, int64_t z) const {
        return index(std::clamp<int64_t>(x, 0, n[0] - 1), std::clamp<int64_t>(y, 0, n[1] - 1),
                     std::clamp<int64_t>(z, 0, n[2] - 1));
    }
    int64_t voxels() const { return n[0] > 0 && n[1] > 0 && n[2] > 0 ? n[0] * n[1] * n[2] : 0; }
};

// The voxel of a result index, stepping x fastest.
struct VoxelWalk {
    int64_t x, y, z;
    const Dims& dims;
    VoxelWalk(const Dims& d, int64_t i) : x(0), y(0), z(0), dims(d) {
        // A grid without voxels has no voxel to walk to, nor a row to divide by.
        if (d.voxels() == 0)
            return;
        // Reverses Dims::index: in a 4×3×2 grid, i = 13 gives x 1, y 0, z 1.
        x = i % d.n[0];
        y = (i / d.n[0]) % d.n[1];
        z = i / (d.n[0] * d.n[1]);
    }
    void next() {
        if (++x < dims.n[0])
            return;
        x = 0;
        if (++y < dims.n[1])
            return;
        y = 0;
        ++z;
    }
};

float sampleValues(const float* values, const Dims& dims, const float point[3]) {
    const ChannelView view{values, dims.voxels()};
    const ChannelView* channels[1] = {&view};
    const int32_t d[3] = {static_cast<int32_t>(dims.n[0]), static_cast<int32_t>(dims.n[1]),
                          static_cast<int32_t>(dims.n[2])};
    float out = 0.0f;
    // Only mask bit 0 is sampled, because channel 0 is this one view. If the grid is empty,
    // sampleGrid returns early and out stays 0.
    sampleGrid(channels, d, point, &out, 1u, 0u, -1);
    return out;
}

float length2(const float v[3]) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

// The voxel nearest to a point (floor of p + 0.5), when it lies inside.
bool roundedVoxel(const Dims& dims, const float p[3], int64_t out[3]) {
    for (int a = 0; a < 3; ++a) {
        const float r = std::floor(p[a] + 0.5f);
        // The negated test also rejects NaN. p = 2.5 rounds to voxel 3, and p = -0.6 rounds to -1,
        // which is outside.
        if (!(r >= 0.0f && r < static_cast<float>(dims.n[a])))
            return false;
        out[a] = static_cast<int64_t>(r);
    }
    return true;
}

// The last job's range may extend past the grid; this keeps writes inside it.
int64_t jobEnd(const Job* job, int64_t total) { return std::min(job->rangeEnd, total); }

}  // namespace

const float* gridValues(const DravoniFrameData* frame, int channel) {
    if (!frame || channel < 0 || channel >= frameChannelCount)
        return nullptr;
    const SharedFloatArray* holder = frame->channels[channel];
    const int64_t voxels = frame->VoxelCount();
    // A holder shorter than the frame counts as absent, so indexing any voxel stays within its
    // data.
    if (!holder || holder->count <= 0 || voxels <= 0 || holder->count < voxels)
        return nullptr;
    return holder->data;
}

float* gridValues(DravoniFrameData* frame, int channel) {
    return const_cast<float*>(gridValues(static_cast<const DravoniFrameData*>(frame), channel));
}

bool isSmokeWeightedChannel(int channel) {
    switch (channel) {
        case GridLiquid:
        case GridRed:
        case GridGreen:
        case GridBlue:
        case GridWaveletU:
        case GridWaveletV:
        case GridWaveletW:
            return true;
        default:
            return false;
    }
}

// --- Linear -----------------------------------------------------------------

const char* MTLinInterpCache::GetName() { return "MTLinInterpCache"; }

void MTLinInterpCache::Execute(Job* job) {
    float* out = gridValues(result, channel);
    if (!out || !frameA || !frameB)
        return;
    const Dims dims(result->dims), dimsA(frameA->dims), dimsB(frameB->dims);
    const float* a = gridValues(frameA, channel);
    const float* b = gridValues(frameB, channel);
    // Red, green and blue are weighted by smoke only when the result frame has a smoke channel.
    const bool colour = channel >= GridRed && channel <= GridBlue && gridValues(result, GridSmoke);
    const float* smokeA = gridValues(frameA, GridSmoke);
    const float* smokeB = gridValues(frameB, GridSmoke);
    const int64_t end = jobEnd(job, dims.voxels());
    VoxelWalk v(dims, job->rangeStart);
    for (int64_t i = job->rangeStart; i < end; ++i, v.next()) {
        const int64_t ax = v.x + offsetA[0], ay = v.y + offsetA[1], az = v.z + offsetA[2];
        const int64_t bx = v.x + offsetB[0], by = v.y + offsetB[1], bz = v.z + offsetB[2];
        const bool inA = dimsA.inside(ax, ay, az);
        const bool inB = dimsB.inside(bx, by, bz);
        // For voxels outside a frame, index 0 is never read; their value and smoke weight count as
        // 0.
        const int64_t ia = inA ? dimsA.index(ax, ay, az) : 0;
        const int64_t ib = inB ? dimsB.index(bx, by, bz) : 0;
        const float va = inA && a ? a[ia] : 0.0f;
        const float vb = inB && b ? b[ib] : 0.0f;
        float wA = weightA;
        float wB = weightB;
        if (colour) {
            wA *= inA && smokeA ? smokeA[ia] : 0.0f;
            wB *= inB && smokeB ? smokeB[ib] : 0.0f;
            const float sum = wA + wB;
            // The weights, scaled by each frame's smoke, are renormalised to sum to 1. With
            // weights 0.75 and 0.25 and smoke 0.2 and 0.6, both become 0.15 and then 0.5. When
            // both frames have too little smoke, the colour becomes 0.
            if (sum > 1e-4f) {
                wA /= sum;
                wB /= sum;
            } else {
                wA = wB = 0.0f;
            }
        }
        out[i] = wA * va + wB * vb;
    }
}

// --- Blend sources ----------------------------------------------------------

const char* MTCalcBlendSource::GetName() { return "MTCalcBlendSource"; }

void MTCalcBlendSource::Execute(Job* job) {
    if (!blendSources || channel < 0 || channel >= frameChannelCount || !frameA || !frameB)
        return;
    float* sources = blendSources[channel];
    if (!sources)
        return;
    const Dims dims(resultDims), dimsA(frameA->dims), dimsB(frameB->dims);
    const float* values = gridValues(frameA, channel);
    const float* target = gridValues(frameB, channel);
    const float* velocity[3] = {gridValues(frameA, GridVelocityX), gridValues(frameA, GridVelocityY),
                                gridValues(frameA, GridVelocityZ)};
    // The gradient exists for A's voxels only, whatever box was asked for.
    int64_t low[3], high[3];
    for (int k = 0; k < 3; ++k) {
        low[k] = std::max<int64_t>(searchLow[k], 0);
        high[k] = std::min<int64_t>(searchHigh[k], dimsA.n[k]);
    }
    const float timeStep = frameA->timeStep;
    const int64_t end = jobEnd(job, dims.voxels());
    VoxelWalk v(dims, job->rangeStart);
    for (int64_t i = job->rangeStart; i < end; ++i, v.next()) {
        const int64_t pa[3] = {v.x + offsetA[0], v.y + offsetA[1], v.z + offsetA[2]};
        const int64_t pb[3] = {v.x + offsetB[0], v.y + offsetB[1], v.z + offsetB[2]};
        const bool inA = dimsA.inside(pa[0], pa[1], pa[2]);
        const bool inB = dimsB.inside(pb[0], pb[1], pb[2]);
        // d is the backward displacement over A's time step. It is zero outside A or where A has
        // no velocity.
        float d[3] = {0.0f, 0.0f, 0.0f};
        if (inA) {
            const int64_t ia = dimsA.index(pa[0], pa[1], pa[2]);
            for (int k = 0; k < 3; ++k)
                d[k] = velocity[k] ? -timeStep * velocity[k][ia] : 0.0f;
        }
        // B's value at the voxel is the target that the search on A's channel tries to reach.
        const float wanted = inB && target ? target[dimsB.index(pb[0], pb[1], pb[2])] : 0.0f;
        const float s[3] = {static_cast<float>(pa[0]), static_cast<float>(pa[1]), static_cast<float>(pa[2])};
        // The search starts halfway along d. Without values or a gradient, this halfway point is
        // the result.
        float p[3] = {s[0] + d[0] / 2, s[1] + d[1] / 2, s[2] + d[2] / 2};
        float best[3] = {p[0], p[1], p[2]};
        if (values && gradient) {
            const float d2 = length2(d);
            float bestError = FLT_MAX;
            for (int round = 0; round < 20; ++round) {
                const float e = sampleValues(values, dimsA, p) - wanted;
                // best keeps the point with the smallest error seen so far, so a later step that
                // diverges cannot make the result worse.
                if (std::fabs(e) < bestError) {
                    bestError = std::fabs(e);
                    std::copy(p, p + 3, best);
                }
                int64_t cell[3];
                bool inBox = true;
                for (int k = 0; k < 3 && inBox; ++k) {
                    const float c = std::trunc(p[k]);
                    // The search stops once the point's cell leaves the allowed box. The box has
                    // been cut to A's grid, so the gradient index stays valid.
                    inBox = c >= static_cast<float>(low[k]) && c < static_cast<float>(high[k]);
                    cell[k] = inBox ? static_cast<int64_t>(c) : 0;
                }
                if (!inBox)
                    break;
                const float* g = gradient + 3 * dimsA.index(cell[0], cell[1], cell[2]);
                const float g2 = length2(g);
                if (g2 >= 1e-4f) {
                    float step[3];
                    for (int k = 0; k < 3; ++k)
                        step[k] = e / g2 * 0.7f * g[k];
                    const float stepLength = std::sqrt(length2(step));
                    for (int k = 0; k < 3; ++k)
                        p[k] -= stepLength > 1.0f ? step[k] / stepLength : step[k];
                    continue;
                }
                const float moved[3] = {p[0] - s[0], p[1] - s[1], p[2] - s[2]};
                // Where the gradient is flat, the point creeps one voxel further along d. Once it
                // has moved at least |d| from the start, the start voxel itself becomes the
                // result. With d zero this test passes at once, so the division below never sees a
                // zero length.
                if (length2(moved) >= d2) {
                    std::copy(s, s + 3, best);
                    break;
                }
                const float dLength = std::sqrt(d2);
                for (int k = 0; k < 3; ++k)
                    p[k] += d[k] / dLength;
            }
        }
        // Stores three floats per result voxel, in A's voxel coordinates.
        std::copy(best, best + 3, sources + 3 * i);
    }
}

// --- Along the velocity -----------------------------------------------------

const char* MTInterpUsingVelocity::GetName() { return "MTInterpUsingVelocity"; }

void MTInterpUsingVelocity::Execute(Job* job) {
    if (!blendSources || !frameA || !result)
        return;
    const Dims dims(resultDims), dimsA(frameA->dims);
    // The result grid must be the one the sources were made for.
    if (dims.voxels() > result->VoxelCount())
        return;
    // Only channels that the result holds and that have a source array are written; all others
    // stay untouched.
    int channels[frameChannelCount];
    int used = 0;
    for (int c = 0; c < frameChannelCount; ++c)
        if (gridValues(result, c) && blendSources[c])
            channels[used++] = c;
    const int64_t end = jobEnd(job, dims.voxels());
    VoxelWalk v(dims, job->rangeStart);
    for (int64_t i = job->rangeStart; i < end; ++i, v.next()) {
        const float base[3] = {static_cast<float>(v.x + offsetA[0]), static_cast<float>(v.y + offsetA[1]),
                               static_cast<float>(v.z + offsetA[2])};
        for (int u = 0; u < used; ++u) {
            const int c = channels[u];
            const float* source = blendSources[c] + 3 * i;
            // The sample point lies on the line between the voxel's own position in A and its
            // source. For example, t 0.25, base x 10 and source x 6 give q x = 0.25·6 + 0.75·10 =
            // 9.
            const float q[3] = {t * source[0] + oneMinusT * base[0], t * source[1] + oneMinusT * base[1],
                                t * source[2] + oneMinusT * base[2]};
            const float* values = gridValues(frameA, c);
            // A channel that the result has but A lacks is written as 0.
            gridValues(result, c)[i] = values ? sampleValues(values, dimsA, q) : 0.0f;
        }
    }
}

// --- Precise tracing --------------------------------------------------------

const char* MTInterpPreciseTracing::GetName() { return "MTInterpPreciseTracing"; }

void MTInterpPreciseTracing::Execute(Job* job) {
    if (!frameA || !frameB || !result)
        return;
    const Dims dims(result->dims), dimsA(frameA->dims), dimsB(frameB->dims);
    const float* inA[frameChannelCount];
    const float* inB[frameChannelCount];
    float* out[frameChannelCount];
    bool usable[frameChannelCount];
    for (int c = 0; c < frameChannelCount; ++c) {
        inA[c] = gridValues(frameA, c);
        inB[c] = gridValues(frameB, c);
        out[c] = gridValues(result, c);
        // A channel takes part only if A, B and the result all hold it and its done flag is clear.
        usable[c] = inA[c] && inB[c] && out[c] && !(doneFlags && doneFlags[c]);
    }
    const bool smoke = inA[GridSmoke] && inB[GridSmoke];
    const bool advection = inB[GridAdvectionX] && inB[GridAdvectionY] && inB[GridAdvectionZ];
    // The weights follow t squared: at t = 0.5, A gets 0.75 and B gets 0.25.
    const float t2 = t * t;
    const float wA = 1.0f - t2;
    const float wB = t2;

    // Frame F's share at point q with weight w, into the sums; the smoke it
    // brought is added to smokeSum.
    const auto contribute = [&](const float* const* values, const Dims& fd, const float q[3], float w, int64_t i,
                                float& smokeSum) {
        int64_t r[3];
        // A point whose nearest voxel lies outside the frame adds nothing, neither smoke nor
        // values.
        if (!roundedVoxel(fd, q, r))
            return;
        const float s = smoke ? sampleValues(values[GridSmoke], fd, q) * w : 0.0f;
        smokeSum += s;
        const int64_t at = fd.index(r[0], r[1], r[2]);
        for (int c = 0; c < frameChannelCount; ++c) {
            if (!usable[c] || c == GridSmoke || (c >= GridSpeed && c <= GridVelocityZ))
                continue;
            // Smoke-weighted channels add the value at the rounded voxel times the sampled smoke
            // share; the total smoke divides these sums later. Smoke, speed and velocity are
            // skipped here because they are set separately.
            if (smoke && isSmokeWeightedChannel(c))
                out[c][i] += s * values[c][at];
            else
                out[c][i] += w * sampleValues(values[c], fd, q);
        }
    };

    const int64_t end = jobEnd(job, dims.voxels());
    VoxelWalk v(dims, job->rangeStart);
    for (int64_t i = job->rangeStart; i < end; ++i, v.next()) {
        const int64_t pa[3] = {v.x + offsetA[0], v.y + offsetA[1], v.z + offsetA[2]};
        const int64_t pb[3] = {v.x + offsetB[0], v.y + offsetB[1], v.z + offsetB[2]};
        const bool insideA = dimsA.inside(pa[0], pa[1], pa[2]);
        const bool insideB = dimsB.inside(pb[0], pb[1], pb[2]);
        // Clamped indices allow border values to be read for voxels outside a frame. Velocity
        // reads use them as they are, while the plain blend checks the inside flags.
        const int64_t ia = dimsA.clampedIndex(pa[0], pa[1], pa[2]);
        const int64_t ib = dimsB.clampedIndex(pb[0], pb[1], pb[2]);

        float velA[3] = {0, 0, 0}, velB[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            // A frame's velocity is read only when its X channel exists; a missing Y or Z channel
            // reads as 0.
            if (inA[GridVelocityX] && inA[GridVelocityX + k])
                velA[k] = inA[GridVelocityX + k][ia];
            if (inB[GridVelocityX] && inB[GridVelocityX + k])
                velB[k] = inB[GridVelocityX + k][ib];
        }
        const float blended[3] = {wA * velA[0] + wB * velB[0], wA * velA[1] + wB * velB[1],
                                  wA * velA[2] + wB * velB[2]};
        if (usable[GridVelocityX])
            for (int k = 0; k < 3; ++k)
                if (out[GridVelocityX + k])
                    out[GridVelocityX + k][i] = blended[k];
        if (usable[GridSpeed])
            out[GridSpeed][i] = std::sqrt(length2(blended));

        float dA[3], dB[3];
        for (int k = 0; k < 3; ++k) {
            dA[k] = velA[k] * frameA->timeStep;
            dB[k] = velB[k] * frameB->timeStep;
        }
        const bool noSmoke = smoke && inA[GridSmoke][ia] < 1e-6f && inB[GridSmoke][ib] < 1e-6f;
        const bool traced =
            insideA && insideB && (length2(dA) >= 0.25f || length2(dB) >= 0.25f) && !noSmoke;
        if (!traced) {
            for (int c = 0; c < frameChannelCount; ++c) {
                if (!usable[c])
                    continue;
                const float a = insideA ? inA[c][ia] : 0.0f;
                const float b = insideB ? inB[c][ib] : 0.0f;
                // Where only one frame covers the voxel, its value is taken whole and the other
                // counts as 0. Velocity and speed are included here and replace the blended values
                // written above.
                out[c][i] = insideA && insideB ? (1.0f - t) * a + t * b : a + b;
            }
            continue;
        }

        float D[3] = {wA * dA[0] + wB * dB[0], wA * dA[1] + wB * dB[1], wA * dA[2] + wB * dB[2]};
        if (advection) {
            float toOrigin[3];
            for (int k = 0; k < 3; ++k) {
                const float origin = std::trunc(inB[GridAdvectionX + k][ib] * static_cast<float>(dimsB.n[k]));
                toOrigin[k] = static_cast<float>(pb[k]) - origin;
            }
            // B's advection channel times B's size, truncated, gives a voxel position. D is scaled
            // by the distance from pb to that position over the mean of |dA| and |dB|. A distance
            // of 3 with |dA| 1 and |dB| 2 doubles D. The denominator is at least 0.5 because
            // tracing required it.
            const float scale = 2.0f * std::sqrt(length2(toOrigin)) / (std::sqrt(length2(dA)) + std::sqrt(length2(dB)));
            for (float& component : D)
                component *= scale;
        }
        // The sums start from 0, while velocity and speed keep the blended values written above.
        for (int c = 0; c < frameChannelCount; ++c)
            if (usable[c] && !(c >= GridSpeed && c <= GridVelocityZ))
                out[c][i] = 0.0f;
        float smokeSum = 0.0f;
        // A is read t·D behind its voxel, and B is read (1 - t)·D ahead of its voxel.
        const float qa[3] = {pa[0] - t * D[0], pa[1] - t * D[1], pa[2] - t * D[2]};
        const float qb[3] = {pb[0] + (1.0f - t) * D[0], pb[1] + (1.0f - t) * D[1], pb[2] + (1.0f - t) * D[2]};
        contribute(inA, dimsA, qa, wA, i, smokeSum);
        contribute(inB, dimsB, qb, wB, i, smokeSum);
        if (usable[GridSmoke])
            out[GridSmoke][i] = smokeSum;
        if (!smoke)
            continue;
        for (int c = 0; c < frameChannelCount; ++c) {
            if (!usable[c] || !isSmokeWeightedChannel(c))
                continue;
            // Dividing by the total smoke turns the smoke-weighted sums into averages. When no
            // smoke reaches the voxel, the plain linear blend at the voxel is used instead.
            if (smokeSum > 0.0f)
                out[c][i] /= smokeSum;
            else
                out[c][i] = (1.0f - t) * inA[c][ia] + t * inB[c][ib];
        }
    }
}

}  // namespace DVNUtils
