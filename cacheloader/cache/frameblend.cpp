/*
 * Blends two cache frames a and b at weight t into result, and provides the particle splatting
 * helpers that blending uses. blendFrames rejects grids of different scale or orientation and
 * sizes result to cover both grids. It allocates the channels both frames hold and blends
 * particles by id or by cross-fade. It then rebuilds the liquid channel from the blended liquid
 * particles and interpolates the remaining channels with the chosen grid method. Finally it fills
 * in the header values and hands result to the frame list through AddRef. splatParticlesToHalfGrid
 * and halfGridToFullGrid must run in that order over the same holder, cells and next list.
 */
#include "cacheloader/cache/frameblend.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "cacheloader/cache/framelist.h"
#include "cacheloader/cache/gridinterpolation.h"
#include "cacheloader/cache/particleblend.h"
#include "cacheloader/cache/particlegroup.h"
#include "cacheloader/foundation/dvnlog.h"
#include "utils/fileutils.h"

using DVNUtils::dvnLog;

namespace {

// The double inside infoBlock that blending interpolates besides the times.
const int blendedValueAt = 352;

// Row i of m is the transform's basis vector a, b or c, so the matrix products below treat the
// basis vectors as rows.
void rowsOf(const OrvoUtils::Transform& t, double m[3][3]) {
    const OrvoUtils::Vector* rows[3] = {&t.a, &t.b, &t.c};
    for (int i = 0; i < 3; ++i) {
        m[i][0] = rows[i]->x;
        m[i][1] = rows[i]->y;
        m[i][2] = rows[i]->z;
    }
}

// Written as a negated conjunction so that a NaN bound also counts as empty; emptyBox, with min
// 1e20 and max -1e20, is empty on every axis.
bool boxIsEmpty(const OrvoUtils::Box& box) {
    return !(box.min.x <= box.max.x && box.min.y <= box.max.y && box.min.z <= box.max.z);
}

// memcpy reads the double at its byte offset in infoBlock without needing that address to be
// aligned for a double.
double blendedValue(const DravoniFrameData* frame) {
    double v;
    std::memcpy(&v, frame->infoBlock + blendedValueAt, sizeof v);
    return v;
}

// Per voxel of the frame: the forward differences of the channel along x, y
// and z, 0 on the last layer of each axis.
void forwardDifferences(const float* values, const int32_t dims[3], float* out) {
    const int64_t nx = dims[0], ny = dims[1], nz = dims[2];
    for (int64_t z = 0; z < nz; ++z)
        for (int64_t y = 0; y < ny; ++y)
            for (int64_t x = 0; x < nx; ++x) {
                // x runs fastest. For dims 4x3x2, voxel (1,2,1) is i = 1 + 4*(2 + 3*1) = 21, its y
                // neighbour is i + 4 and its z neighbour is i + 12.
                const int64_t i = x + nx * (y + ny * z);
                out[3 * i] = x + 1 < nx ? values[i + 1] - values[i] : 0.0f;
                out[3 * i + 1] = y + 1 < ny ? values[i + nx] - values[i] : 0.0f;
                out[3 * i + 2] = z + 1 < nz ? values[i + nx * ny] - values[i] : 0.0f;
            }
}

}  // namespace

// The inverse is the adjugate divided by the determinant, and the determinant is expanded along
// the first row. It returns false for a zero or non-finite determinant and for any non-finite
// entry.
bool invertGridMatrix(const OrvoUtils::Transform& transform, double inverse[3][3]) {
    double m[3][3];
    rowsOf(transform, m);
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (det == 0.0 || !std::isfinite(det))
        return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Cofactor of (j, i), by the cyclic rule.
            const int r1 = (j + 1) % 3, r2 = (j + 2) % 3, c1 = (i + 1) % 3, c2 = (i + 2) % 3;
            // The cyclic indices give the signed cofactor without an explicit sign. For i = 1 and
            // j = 0 the rows are 1 and 2 and the columns are 2 and 0, which gives m12*m20 -
            // m10*m22 = -(m10*m22 - m12*m20).
            inverse[i][j] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
            if (!std::isfinite(inverse[i][j]))
                return false;
        }
    return true;
}

// Only a -1 code passed to finish keeps the code and message gathered so far, such as
// BlendVelocityMissing or a particle result. Any other code replaces both, clearing the message.
// The status is copied to *status when given and also returned.
FrameBlendStatus blendFrames(DravoniFrameData* result, FrameBlendStatus* status, DravoniFrameData* a,
                             DravoniFrameData* b, float t, int blendMode, bool recompute,
                             BlendSourceTable& blendSources) {
    FrameBlendStatus blend;
    auto finish = [&](int code) {
        if (code >= 0) {
            blend.code = code;
            blend.message.Assign("");
        }
        if (status)
            *status = blend;
        return blend;
    };
    // A weight that is no number would make no frame number.
    if (!result || !a || !b || std::isnan(t))
        return finish(BlendNotBlended);

    // The low byte selects the grid method and the higher bits the particle method; for example,
    // blendMode 0x0203 gives grid method 3 and particle method 2.
    int gridMethod = blendMode & 0xFF;
    const int particleMethod = blendMode >> 8;
    // Both velocity-based methods need all three velocity components of A. Without them the blend
    // drops to linear interpolation and reports BlendVelocityMissing. Missing advection channels
    // only cost quality, so tracing goes ahead.
    if (gridMethod == GridAlongVelocity || gridMethod == GridPreciseTracing) {
        if (!a->getChannel(GridVelocityX) || !a->getChannel(GridVelocityY) || !a->getChannel(GridVelocityZ)) {
            dvnLog("Frame Blending - could not expand the velocity channel, falling back to Interpolation!\n");
            blend.code = BlendVelocityMissing;
            gridMethod = GridLinear;
        } else if (gridMethod == GridPreciseTracing &&
                   (!a->getChannel(GridAdvectionX) || !a->getChannel(GridAdvectionY) ||
                    !a->getChannel(GridAdvectionZ))) {
            dvnLog("Frame Blending - could not expand the advectionPos channel, blend quality may suffer!\n");
        }
    }

    // B's grid seen from A's: M = inv(M_A)·M_B, T = (-T_A·inv(M_A))·M_B + T_B.
    // Equal scale and orientation leave every column of M summing to 1; a
    // matrix without an inverse counts as a different scale.
    double inverseA[3][3], matrixB[3][3], m[3][3] = {}, shift[3];
    const bool invertible = invertGridMatrix(a->gridTransform, inverseA);
    rowsOf(b->gridTransform, matrixB);
    const double offsetA[3] = {a->gridTransform.o.x, a->gridTransform.o.y, a->gridTransform.o.z};
    const double offsetB[3] = {b->gridTransform.o.x, b->gridTransform.o.y, b->gridTransform.o.z};
    double deviation = 0.0;
    // Column j of M is accumulated as inverseA times matrixB. shift[j] adds B's translation to the
    // j-th component of A's negated origin, taken through inverseA and matrixB.
    for (int j = 0; invertible && j < 3; ++j) {
        double u = 0.0;
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < 3; ++i)
                m[i][j] += inverseA[i][k] * matrixB[k][j];
        }
        for (int k = 0; k < 3; ++k) {
            double minusTA = 0.0;
            for (int i = 0; i < 3; ++i)
                minusTA -= offsetA[i] * inverseA[i][k];
            u += minusTA * matrixB[k][j];
        }
        shift[j] = u + offsetB[j];
    }
    // The test sums the squared deviation of each column sum from 1. An identity M gives 0. A grid
    // of twice the voxel size, with M = 0.5·I, gives 3·0.25, whose root 0.87 is well over 0.001. A
    // NaN fails the test because the comparison is negated.
    for (int c = 0; invertible && c < 3; ++c) {
        const double s = m[0][c] + m[1][c] + m[2][c] - 1.0;
        deviation += s * s;
    }
    if (!invertible || !(std::sqrt(deviation) <= 0.001)) {
        dvnLog("Blending frames with different scale!\n");
        return finish(BlendNotBlended);
    }

    // A's voxel 0 lies at o in B's grid; the result spans both grids.
    int64_t o[3], size[3];
    int voxelOffsetA[3], voxelOffsetB[3];
    // Each shift is rounded to the nearest whole voxel (2.6 gives 3, -2.5 gives -2). The magnitude
    // test also rejects NaN and infinity before the cast to int64.
    for (int axis = 0; axis < 3; ++axis) {
        const double rounded = std::floor(shift[axis] + 0.5);
        if (!(std::fabs(rounded) < static_cast<double>(INT_MAX) / 2))
            return finish(BlendNotBlended);
        o[axis] = static_cast<int64_t>(rounded);
        const int64_t nA = std::max(a->dims[axis], 0), nB = std::max(b->dims[axis], 0);
        // With o = 3, nA = 10 and nB = 8 the size is max(13, 8) - 0 = 13, offset A is -3 and
        // offset B is 0. With o = -2 it is max(8, 8) + 2 = 10, offset A is 0 and offset B is -2.
        // Negative dims count as 0.
        size[axis] = std::max(o[axis] + nA, nB) - std::min<int64_t>(o[axis], 0);
        if (size[axis] > INT_MAX)
            return finish(BlendNotBlended);
        voxelOffsetA[axis] = o[axis] > 0 ? static_cast<int>(-o[axis]) : 0;
        voxelOffsetB[axis] = o[axis] > 0 ? 0 : static_cast<int>(o[axis]);
    }
    // The result takes A's transform, with o added to the translation on each axis where o is
    // positive.
    result->gridTransform = a->gridTransform;
    float* translation[3] = {&result->gridTransform.o.x, &result->gridTransform.o.y, &result->gridTransform.o.z};
    for (int axis = 0; axis < 3; ++axis) {
        if (o[axis] > 0)
            *translation[axis] += static_cast<float>(o[axis]);
        result->dims[axis] = static_cast<int32_t>(size[axis]);
    }
    // VoxelCount is -1 when the new dims cannot describe a grid, so nothing is allocated for them.
    const int64_t voxels = result->VoxelCount();
    if (voxels < 0)
        return finish(BlendNotBlended);

    // Only channels present in both frames are allocated, and only for the three grid methods.
    // With any other method the result keeps no grid channels.
    result->ClearAllChannels();
    const bool gridBlend = gridMethod >= GridLinear && gridMethod <= GridPreciseTracing;
    bool inBoth[frameChannelCount] = {};
    for (int c = 0; gridBlend && c < frameChannelCount; ++c) {
        inBoth[c] = a->getChannel(c) && b->getChannel(c);
        if (!inBoth[c])
            continue;
        result->channels[c] = newSharedFloats(voxels);
        if (!result->channels[c])
            return finish(BlendNotBlended);
        // Each job writes every voxel; zeros keep a job that skips one from
        // showing stale memory.
        if (voxels > 0)
            std::memset(result->channels[c]->data, 0, static_cast<size_t>(voxels) * sizeof(float));
    }

    // A particle result is adopted only when nothing was reported before it, so a velocity
    // fallback code wins over it. Its message is appended after a line break.
    result->groups.Clear();
    if (particleMethod == ParticlesById || particleMethod == ParticlesCrossFade) {
        FrameBlendStatus particles;
        if (particleMethod == ParticlesById)
            blendParticleGroupsById(result, &particles, a, b, t, voxelOffsetA, voxelOffsetB);
        else
            crossFadeParticleGroups(result, &particles, a, b, t);
        if (blend.code == BlendNothingToReport)
            blend.code = particles.code;
        blend.message.Append("\n");
        blend.message.AppendString(particles.message);
    }

    // A channel marked done is skipped by the linear and velocity passes. Precise tracing receives
    // the flags themselves.
    uint8_t done[frameChannelCount] = {};
    const int liquidGroup = result->FindGroup("Liquid");
    // The liquid channel is rebuilt from the blended "Liquid" group only when its positions decode
    // to at least 12 bytes, three floats, per particle. Otherwise liquid is blended like any other
    // channel.
    if (inBoth[GridLiquid] && liquidGroup >= 0) {
        DravoniFrameData::PGroup& liquid = result->groups.data[liquidGroup];
        const int count = liquid.getCount();
        if (count > 0 && liquid.decompressChannel(ParticlePosition, true) &&
            liquid.records[ParticlePosition].decoded.count >= static_cast<int64_t>(count) * 12) {
            const float* positions = reinterpret_cast<const float*>(liquid.records[ParticlePosition].decoded.data);
            ParticlesToGrid::BasePrtHolder holder;
            int32_t half[3];
            int64_t cellCount = 1;
            for (int axis = 0; axis < 3; ++axis) {
                half[axis] = DVNUtils::halfGridSize(result->dims[axis]);
                cellCount *= half[axis];
            }
            DVNUtils::DvnArray<VoxelFLIP, int64_t> cells;
            DVNUtils::DvnArray<int32_t> next;
            // The abort flag stays 0, so neither splat pass stops early.
            const int abort = 0;
            if (!holder.channels[ParticlePosition].SetSize(static_cast<int64_t>(count) * 3) ||
                !cells.SetSize(cellCount))
                return finish(BlendNotBlended);
            // Positions are copied into a holder of their own because the splat jobs read the
            // particles from a BasePrtHolder.
            std::memcpy(holder.channels[ParticlePosition].data, positions, static_cast<size_t>(count) * 12);
            if (!splatParticlesToHalfGrid(&holder, count, next, cells.data, half, &abort, -1))
                return finish(BlendNotBlended);
            halfGridToFullGrid(&holder, cells.data, next.data, half, result->dims,
                               DVNUtils::gridValues(result, GridLiquid), &abort, -1);
            done[GridLiquid] = 1;
        }
    }

    // A's voxel count sizes the per-channel gradient buffer, which holds three floats per voxel of
    // A.
    const int64_t voxelsA = a->VoxelCount();
    if (gridMethod == GridLinear) {
        DVNUtils::MTLinInterpCache linear;
        std::copy(voxelOffsetA, voxelOffsetA + 3, linear.offsetA);
        std::copy(voxelOffsetB, voxelOffsetB + 3, linear.offsetB);
        // A weight of t goes to B and 1 - t to A. Each shared channel that is not done runs as one
        // job over the result's voxels.
        linear.weightB = t;
        linear.weightA = 1.0f - t;
        linear.frameA = a;
        linear.frameB = b;
        linear.result = result;
        linear.SplitRange(voxels);
        for (int c = 0; c < frameChannelCount; ++c) {
            if (!inBoth[c] || done[c])
                continue;
            linear.channel = c;
            linear.Run(0);
        }
    } else if (gridMethod == GridAlongVelocity) {
        DVNUtils::MTCalcBlendSource search;
        std::copy(voxelOffsetA, voxelOffsetA + 3, search.offsetA);
        std::copy(voxelOffsetB, voxelOffsetB + 3, search.offsetB);
        search.frameA = a;
        search.frameB = b;
        std::copy(a->dims, a->dims + 3, search.searchHigh);
        search.blendSources = blendSources;
        std::copy(result->dims, result->dims + 3, search.resultDims);
        // Only with recompute are a channel's blend sources rebuilt, as three floats per result
        // voxel searched along A's forward differences. Otherwise the caller's table from an
        // earlier blend is used as it stands. Each gradient buffer is freed before the next
        // channel.
        for (int c = 0; recompute && c < frameChannelCount; ++c) {
            if (!inBoth[c] || done[c])
                continue;
            DVNUtils::freeArray(blendSources[c]);
            blendSources[c] = DVNUtils::newArray<float>(static_cast<size_t>(voxels) * 3);
            float* gradient = voxelsA > 0 ? DVNUtils::newArray<float>(static_cast<size_t>(voxelsA) * 3) : nullptr;
            if (!blendSources[c] || !gradient) {
                DVNUtils::freeArray(gradient);
                return finish(BlendNotBlended);
            }
            forwardDifferences(a->getChannel(c), a->dims, gradient);
            search.channel = c;
            search.gradient = gradient;
            search.SplitRange(voxels);
            search.Run(0);
            DVNUtils::freeArray(gradient);
        }
        // The velocity pass runs once over all voxels, reading the blend sources and A's frame
        // only.
        DVNUtils::MTInterpUsingVelocity along;
        std::copy(voxelOffsetA, voxelOffsetA + 3, along.offsetA);
        along.frameA = a;
        along.blendSources = blendSources;
        along.result = result;
        std::copy(result->dims, result->dims + 3, along.resultDims);
        along.t = t;
        along.oneMinusT = 1.0f - t;
        along.SplitRange(voxels);
        along.Run(0);
    } else if (gridMethod == GridPreciseTracing) {
        DVNUtils::MTInterpPreciseTracing tracing;
        tracing.frameA = a;
        tracing.frameB = b;
        tracing.result = result;
        std::copy(voxelOffsetA, voxelOffsetA + 3, tracing.offsetA);
        std::copy(voxelOffsetB, voxelOffsetB + 3, tracing.offsetB);
        tracing.t = t;
        tracing.doneFlags = done;
        tracing.SplitRange(voxels);
        tracing.Run(0);
    }

    // The compressed blocks are replaced by a single zero int, and the damaged mask is reset with
    // them. If that int cannot be allocated, the size becomes 0.
    DVNUtils::freeArray(result->comprData);
    result->comprData = DVNUtils::newArray<int>(1);
    result->comprDataSzInts = result->comprData ? 1 : 0;
    result->damagedBlocks = 0;
    if (result->comprData)
        result->comprData[0] = 0;
    // The frame number is interpolated, truncated toward zero and clamped into int range. For
    // example, frames 10 and 11 at t = 0.5 give 10.5, which becomes 10, and a large t saturates at
    // INT_MAX.
    const double frameNumber = std::trunc(static_cast<double>(t) * b->frameNumber +
                                          (1.0 - static_cast<double>(t)) * a->frameNumber);
    result->frameNumber = frameNumber >= INT_MIN && frameNumber <= INT_MAX ? static_cast<int32_t>(frameNumber)
                          : frameNumber < 0                               ? INT_MIN
                                                                          : INT_MAX;
    result->timeStep = t * a->timeStep;
    // Channel and backup bits are kept only where both masks have them.
    result->channelMask = a->channelMask & b->channelMask;
    const double wb = t, wa = 1.0 - wb;
    result->SetFrameTime(wa * a->FrameTime() + wb * b->FrameTime());
    result->SetSecondTime(wa * a->SecondTime() + wb * b->SecondTime());
    const double value = wa * blendedValue(a) + wb * blendedValue(b);
    std::memcpy(result->infoBlock + blendedValueAt, &value, sizeof value);
    result->SetStepNumber(a->StepNumber());
    // The particle box is interpolated only when both boxes are non-empty; otherwise it stays
    // empty.
    result->particleBox = emptyBox();
    if (!boxIsEmpty(a->particleBox) && !boxIsEmpty(b->particleBox)) {
        const float ta = static_cast<float>(wa), tb = t;
        const OrvoUtils::Box &ba = a->particleBox, &bb = b->particleBox;
        result->particleBox.min = {ta * ba.min.x + tb * bb.min.x, ta * ba.min.y + tb * bb.min.y,
                                   ta * ba.min.z + tb * bb.min.z};
        result->particleBox.max = {ta * ba.max.x + tb * bb.max.x, ta * ba.max.y + tb * bb.max.y,
                                   ta * ba.max.z + tb * bb.max.z};
    }
    // A's info text is preferred; when both are empty the result keeps the text it had.
    if (a->infoText.Length() > 0)
        result->infoText = a->infoText;
    else if (b->infoText.Length() > 0)
        result->infoText = b->infoText;
    // The stamp is the mean of both files' times, halved before adding so that the uint64 sum
    // cannot overflow; stamps 100 and 103 give 50 + 51 = 101. The path is cleared because no
    // single file holds the blend.
    const uint64_t stampA = static_cast<uint64_t>(OrvoUtils::getFileModificationTime(a->path.CStr()));
    const uint64_t stampB = static_cast<uint64_t>(OrvoUtils::getFileModificationTime(b->path.CStr()));
    result->path.Assign("");
    result->fileStamp = static_cast<int64_t>(stampB / 2 + stampA / 2);
    // A frame the list cannot take is not handed out as listed.
    if (!DravoniFrame::AddRef(result, true))
        return finish(BlendNotBlended);
    return finish(-1);
}

// Every half-grid cell is reset to {-1, 0, 0} before any check, so even a rejected count leaves
// the cells initialised. next links particles by index, with -1 ending a chain.
bool splatParticlesToHalfGrid(ParticlesToGrid::BasePrtHolder* holder, int64_t count,
                              DVNUtils::DvnArray<int32_t>& next, VoxelFLIP* cells, const int32_t halfDims[3],
                              const int* abortFlag, int threads) {
    const int64_t cellCount = int64_t{std::max(halfDims[0], 0)} * std::max(halfDims[1], 0) * std::max(halfDims[2], 0);
    for (int64_t c = 0; c < cellCount; ++c)
        cells[c] = VoxelFLIP{-1, 0, 0};
    // Particles are linked by int.
    if (count < 0 || count > INT32_MAX)
        return false;
    const int32_t none = -1;
    next.Clear();
    if (!next.SetSize(static_cast<int32_t>(count), &none))
        return false;
    // A raised abort flag leaves the cells empty but still counts as success.
    if (abortFlag && *abortFlag)
        return true;
    DVNUtils::ParticlesToHalfGridMT splat;
    splat.particles = holder;
    splat.particleCount = count;
    splat.next = next.data;
    splat.cells = cells;
    std::copy(halfDims, halfDims + 3, splat.halfDims);
    splat.abortFlag = abortFlag;
    // The thread count is passed through to Prepare; blendFrames passes -1.
    splat.Prepare(threads);
    splat.SplitRange(count);
    splat.Run(0);
    return true;
}

void halfGridToFullGrid(ParticlesToGrid::BasePrtHolder* holder, const VoxelFLIP* cells, const int32_t* next,
                        const int32_t halfDims[3], const int32_t fullDims[3], float* output, const int* abortFlag,
                        int threads) {
    // Without an output buffer, such as a channel that was not allocated, nothing is written.
    if (!output)
        return;
    DVNUtils::ParticlesAndHalfGridToFullGridMT write;
    write.particles = holder;
    write.cells = cells;
    write.next = next;
    std::copy(halfDims, halfDims + 3, write.halfDims);
    std::copy(fullDims, fullDims + 3, write.fullDims);
    write.output = output;
    write.abortFlag = abortFlag;
    write.Prepare(threads);
    write.Run(0);
}
