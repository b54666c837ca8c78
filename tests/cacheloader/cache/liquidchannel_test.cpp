// The liquid channel from particles: bucketing into the half grid, and the
// full-resolution values written from it.
#include "cacheloader/cache/liquidchannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tests/cacheloader/cache/codecbuilders.h"

namespace {

using DVNUtils::halfGridSize;
using DVNUtils::ParticlesAndHalfGridToFullGridMT;
using DVNUtils::ParticlesToHalfGridMT;

// Sentinel: any output slot still holding it was never written.
const float unwritten = -777.0f;
// The output carries this many extra slots past the last voxel, so a write beyond the grid shows
// up.
const int guard = 16;

struct Liquid {
    std::vector<VoxelFLIP> cells;
    // Per-particle link list: a cell's first particle, then next[i] until -1.
    std::vector<int32_t> next;
    std::vector<float> output;  // the full grid, then a guard of unwritten values
    // Four words per half-grid cell, copied from the records the writer may set.
    std::vector<std::vector<uint32_t>> flags;
};

// Buckets the particles and writes the liquid channel of a full grid; threads
// 0 runs inline, otherwise on that many jobs of the pushed pool.
Liquid makeLiquid(const std::vector<float>& positions, const int32_t full[3], int threads = 0, int abortFlag = 0,
                  bool withFlags = false) {
    ParticlesToGrid::BasePrtHolder holder;
    // Positions are packed x, y, z into channel 0, so a particle count is a third of the floats.
    const int64_t count = static_cast<int64_t>(positions.size() / 3);
    holder.channels[0].SetSize(static_cast<int64_t>(positions.size()));
    std::copy(positions.begin(), positions.end(), holder.channels[0].data);
    // The half grid is rounded up: a full size of 5 gives 3 (27 cells), and 11 gives 6.
    const int32_t half[3] = {halfGridSize(full[0]), halfGridSize(full[1]), halfGridSize(full[2])};
    const int64_t cellCount = int64_t{half[0]} * half[1] * half[2];
    const int64_t voxels = int64_t{full[0]} * full[1] * full[2];

    Liquid out;
    out.cells.assign(static_cast<size_t>(cellCount), VoxelFLIP{-1, 0, 0});
    out.next.assign(static_cast<size_t>(count), -1);
    out.output.assign(static_cast<size_t>(voxels + guard), unwritten);
    // All bits start set, so bits the writer clears are visible; without withFlags the records
    // stay all ones.
    std::vector<uint32_t> records(static_cast<size_t>(4 * cellCount), 0xFFFFFFFFu);

    ParticlesToHalfGridMT bucket;
    bucket.particles = &holder;
    bucket.particleCount = count;
    bucket.next = out.next.data();
    bucket.cells = out.cells.data();
    std::copy(half, half + 3, bucket.halfDims);
    bucket.abortFlag = &abortFlag;
    // Without Prepare the bucketing runs inline on the calling thread.
    if (threads > 0)
        bucket.Prepare(threads);
    bucket.SplitRange(count);
    bucket.Run(0);

    ParticlesAndHalfGridToFullGridMT write;
    write.particles = &holder;
    write.cells = out.cells.data();
    write.next = out.next.data();
    std::copy(half, half + 3, write.halfDims);
    std::copy(full, full + 3, write.fullDims);
    write.output = out.output.data();
    write.abortFlag = &abortFlag;
    if (withFlags)
        write.cellFlags = reinterpret_cast<uint32_t(*)[4]>(records.data());
    // -1 asks the writer to run inline, matching threads == 0 for the bucketing.
    write.Prepare(threads > 0 ? threads : -1);
    write.Run(0);
    for (size_t c = 0; c < records.size(); c += 4)
        out.flags.push_back({records[c], records[c + 1], records[c + 2], records[c + 3]});
    return out;
}

float distance(float x, float y, float z, const float p[3]) {
    return std::sqrt((x - p[0]) * (x - p[0]) + (y - p[1]) * (y - p[1]) + (z - p[2]) * (z - p[2]));
}

// One particle: each voxel gets 1 - its distance in half cells, down to 0.
TEST(LiquidChannel, SingleParticleFallsOffOverTwoVoxels) {
    // One particle on a voxel and one between voxels.
    const float particles[][3] = {{6, 5, 7}, {6.4f, 5.2f, 6.9f}};
    const int32_t full[3] = {12, 11, 13};
    for (const auto& p : particles) {
        SCOPED_TRACE(::testing::Message() << p[0] << " " << p[1] << " " << p[2]);
        const Liquid liquid = makeLiquid({p[0], p[1], p[2]}, full, 0, 0, true);
        for (int z = 0; z < full[2]; ++z)
            for (int y = 0; y < full[1]; ++y)
                for (int x = 0; x < full[0]; ++x) {
                    // The falloff spans two voxels: at (6, 5, 7), voxel (7, 5, 7) is one voxel
                    // away and gets 1 - 1 / 2 = 0.5, and voxels two or more away get 0.
                    const float expected = std::max(0.0f, 1.0f - distance(x, y, z, p) / 2);
                    EXPECT_NEAR(liquid.output[x + full[0] * (y + full[1] * z)], expected, 1e-6)
                        << x << " " << y << " " << z;
                }
        // The particle's own cell lies on the surface; cells far from it not.
        const int32_t h[3] = {6, 6, 7};
        // h is the half grid of {12, 11, 13}; particle (6, 5, 7) falls in half cell (3, 2, 3).
        const auto flagOf = [&](int x, int y, int z) { return liquid.flags[x + h[0] * (y + h[1] * z)][0]; };
        EXPECT_EQ(flagOf(3, 2, 3) & ParticlesAndHalfGridToFullGridMT::surfaceFlag,
                  ParticlesAndHalfGridToFullGridMT::surfaceFlag);
        // A far cell has only its surface bit cleared; the rest of its prefilled word stays set.
        EXPECT_EQ(flagOf(0, 0, 0), 0xFFFFFFFFu & ~ParticlesAndHalfGridToFullGridMT::surfaceFlag);
    }
}

// Every cell of a 3 x 3 x 3 half grid holding perCell particles at random
// places of its own.
std::vector<float> crowdedCells(int perCell) {
    // A fixed seed keeps the positions the same on every run.
    std::mt19937 random(17);
    // Staying below 2 keeps each particle inside the two-voxel span of its own half cell.
    std::uniform_real_distribution<float> inCell(0.0f, 1.99f);
    std::vector<float> positions;
    for (int cz = 0; cz < 3; ++cz)
        for (int cy = 0; cy < 3; ++cy)
            for (int cx = 0; cx < 3; ++cx)
                for (int i = 0; i < perCell; ++i)
                    positions.insert(positions.end(),
                                     {2.0f * cx + inCell(random), 2.0f * cy + inCell(random), 2.0f * cz + inCell(random)});
    return positions;
}

TEST(LiquidChannel, DenseNeighbourhoodsAreFullWithoutLookingAtPositions) {
    const int32_t full[3] = {6, 6, 6};
    // With six particles in every cell, every voxel of the 6 x 6 x 6 grid is exactly 1.
    const Liquid dense = makeLiquid(crowdedCells(6), full);
    for (int i = 0; i < 216; ++i)
        EXPECT_EQ(dense.output[i], 1.0f) << i;
    // The same places with one particle fewer per cell are estimated.
    const Liquid estimated = makeLiquid(crowdedCells(5), full);
    EXPECT_TRUE(std::any_of(estimated.output.begin(), estimated.output.begin() + 216,
                            [](float v) { return v != 1.0f; }));
}

TEST(LiquidChannel, OddGridsAreWrittenUpToTheirLastVoxel) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> inside(0.0f, 5.0f);
    std::vector<float> positions;
    // 300 floats make 100 particles, each coordinate drawn in [0, 5).
    for (int i = 0; i < 300; ++i)
        positions.push_back(inside(random));
    const int32_t full[3] = {5, 5, 5};
    const Liquid liquid = makeLiquid(positions, full);
    // halfGridSize(5) is 3, and 3 * 3 * 3 = 27.
    EXPECT_EQ(liquid.cells.size(), 27u);
    for (int i = 0; i < 125; ++i)
        EXPECT_NE(liquid.output[i], unwritten) << i;
    // The guard past voxel 124 must stay untouched.
    for (int i = 125; i < 125 + guard; ++i)
        EXPECT_EQ(liquid.output[i], unwritten) << i;
}

TEST(LiquidChannel, ParticlesOutsideTheHalfGridAreNotBucketed) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Only the last two are bucketed: 3 / 2, 3.5 / 2, 2.5 / 2 and 3.9 / 2 all truncate to half
    // cell 1 on each axis.
    const std::vector<float> positions = {
        -0.5f, 2, 2,     // negative x
        2, -0.001f, 2,   // negative y
        2, 2, -3,        // negative z
        100, 2, 2,       // beyond the grid
        nan, 2, 2,       //
        3e30f, 2, 2,     //
        3, 3, 3,         // cell (1, 1, 1)
        3.5f, 2.5f, 3.9f,  // the same cell
    };
    const int32_t full[3] = {6, 6, 6};
    const Liquid liquid = makeLiquid(positions, full);
    int total = 0;
    for (const VoxelFLIP& cell : liquid.cells) {
        total += cell.count;
        // Every cell's lock is back at 0 once bucketing ends.
        EXPECT_EQ(cell.lock, 0);
    }
    EXPECT_EQ(total, 2);
    // Half cell (1, 1, 1) of a 3 x 3 x 3 half grid: 1 + 3 * (1 + 3 * 1) = 13.
    const VoxelFLIP& cell = liquid.cells[1 + 3 * (1 + 3 * 1)];
    ASSERT_EQ(cell.count, 2);
    // The order within a list is not fixed, so the members are sorted before comparing.
    std::vector<int> members = {cell.first, liquid.next[cell.first]};
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<int>{6, 7}));
    EXPECT_EQ(liquid.next[liquid.next[cell.first]], -1);
}

TEST(LiquidChannel, AnAbortedRunDoesNothing) {
    const int32_t full[3] = {6, 6, 6};
    // A set abort flag leaves the cells empty and every output slot unwritten.
    const Liquid liquid = makeLiquid({3, 3, 3, 1, 1, 1}, full, 0, 1);
    for (const VoxelFLIP& cell : liquid.cells)
        EXPECT_EQ(cell.count, 0);
    for (float v : liquid.output)
        EXPECT_EQ(v, unwritten);
}

// Lists fill in thread order, so sums may round differently; the buckets
// and the values agree.
TEST(LiquidChannelThreads, OneThreadEqualsMany) {
    std::mt19937 random(9);
    const int32_t full[3] = {20, 16, 18};
    std::vector<float> positions;
    // A blob with a surface, and some spray.
    std::normal_distribution<float> blob(9.0f, 3.0f);
    for (int i = 0; i < 4000; ++i)
        positions.push_back(std::clamp(blob(random), 0.0f, 15.9f));
    const Liquid inline_ = makeLiquid(positions, full);
    // The pool in scope supplies the jobs that Prepare(threads) spreads the work over.
    codectest::PushedPool pool;
    for (int threads : {3, 8}) {
        SCOPED_TRACE(threads);
        const Liquid threaded = makeLiquid(positions, full, threads);
        ASSERT_EQ(threaded.cells.size(), inline_.cells.size());
        for (size_t c = 0; c < inline_.cells.size(); ++c) {
            ASSERT_EQ(threaded.cells[c].count, inline_.cells[c].count) << c;
            // Buckets are compared by membership, since threads link particles in arbitrary order.
            std::vector<int> a, b;
            for (int i = inline_.cells[c].first; i >= 0; i = inline_.next[i])
                a.push_back(i);
            for (int i = threaded.cells[c].first; i >= 0; i = threaded.next[i])
                b.push_back(i);
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            ASSERT_EQ(a, b) << c;
        }
        // The tolerance allows for sums rounded in a different order.
        for (size_t i = 0; i < inline_.output.size(); ++i)
            EXPECT_NEAR(threaded.output[i], inline_.output[i], 1e-4) << i;
    }
}

}  // namespace
