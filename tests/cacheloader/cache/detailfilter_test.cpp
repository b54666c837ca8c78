// The channel detail filter: thresholded kernels, edges, world-anchored
// noise, smoothing, the channel selection and the filter over a frame.
#include "cacheloader/cache/detailfilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "tests/cacheloader/cache/codecbuilders.h"
#include "tests/cacheloader/cache/gridframes.h"

namespace {

using DVNUtils::DetailFilterParameters;
using DVNUtils::DetailFilterSettings;
using DVNUtils::MTSmooth;
using DVNUtils::Sobel;

// Unit axes and a zero origin, so voxel and world positions are the same.
OrvoUtils::Transform identity() { return OrvoUtils::Transform{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}; }

// The same seed always gives the same grid of values in [0, 10). The element count is multiplied
// in size_t, so large dims cannot overflow an int.
std::vector<float> randomGrid(const int32_t dims[3], unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(0.0f, 10.0f);
    std::vector<float> grid(static_cast<size_t>(dims[0]) * dims[1] * dims[2]);
    for (float& v : grid)
        v = value(random);
    return grid;
}

TEST(DetailFilter, ThresholdedKernelCountsSmallNeighboursAsTheCentre) {
    // 3 x 3 x 3 values 0..26, the centre (13) counting with kernels of ones.
    std::vector<float> grid(27);
    std::iota(grid.begin(), grid.end(), 0.0f);
    const int32_t dims[3] = {3, 3, 3};
    DVNUtils::Kernel3 ones;
    std::fill(ones, ones + 27, 1.0f);
    DVNUtils::Kernel3 xOnly = {};
    xOnly[0 + 3 * 1 + 9 * 1] = -1.0f;  // (x - 1, y, z)
    xOnly[2 + 3 * 1 + 9 * 1] = 1.0f;   // (x + 1, y, z)
    struct Case {
        const DVNUtils::Kernel3* kernel;
        float threshold;
        float expected;
    } cases[] = {
        {&ones, -1.0f, 351.0f},                 // 0 + 1 + ... + 26
        {&ones, 3.0f, 351.0f - 6 + 4 * 13.0f},  // 0..3 count as 13
        {&ones, 100.0f, 27 * 13.0f},            //
        {&xOnly, 0.0f, 14.0f - 12.0f},          //
        {&xOnly, 12.0f, 14.0f - 13.0f},         //
    };
    // iota puts value i at index i, so 13 is the centre, 1 + 3 + 9. The cases show that a
    // neighbour at or below the threshold counts as the centre's value. With threshold 3, the four
    // values 0..3 (sum 6) become 13 each: 351 - 6 + 52 = 397. With threshold 100 all 27 become 13.
    // With the x kernel and threshold 12, the left neighbour 12 turns into 13, giving 14 - 13.
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(DVNUtils::applyThresholdedKernel(13, grid.data(), *c.kernel, dims, c.threshold), c.expected)
            << c.threshold;
}

// Only voxels 0 and 8 vary; the other ten stay at 100 and so cannot sway the result. In every
// listed case the floor is 300.1 when the first and top values sum to at least 10 in magnitude
// (10, -10, 10), and 0.01 otherwise (9.9, 0, 0).
TEST(DetailFilter, NeighbourFloorFollowsTheFirstAndTopVoxels) {
    const int32_t dims[3] = {2, 2, 3};
    struct Case {
        float first, top, floor;
    } cases[] = {
        {5, 5, 300.1f}, {-5, -5, 300.1f}, {10, 0, 300.1f}, {4.9f, 5, 0.01f}, {10, -10, 0.01f}, {0, 0, 0.01f},
    };
    for (const Case& c : cases) {
        std::vector<float> grid(12, 100.0f);
        grid[0] = c.first;
        grid[8] = c.top;  // nx * ny * (nz - 1)
        EXPECT_FLOAT_EQ(DVNUtils::detailNeighbourFloor(grid.data(), dims), c.floor) << c.first << " " << c.top;
    }
}

TEST(DetailFilter, ConstantChannelsStayConstantWithoutNoise) {
    const int32_t dims[3] = {6, 5, 7};
    for (float level : {0.0f, 2.5f, 40.0f}) {
        std::vector<float> grid(210, level);
        // A noise of 0.000009 is below the onset tested further down, so any change here could
        // only come from smoothing a constant.
        ASSERT_TRUE(DVNUtils::filterChannel(grid.data(), dims, identity(), {0.0f, 0.5f, 0.000009f}));
        for (float v : grid)
            EXPECT_FLOAT_EQ(v, level);
    }
}

TEST(DetailFilter, ChannelsWithoutInteriorVoxelsAreNotChanged) {
    // Each size has an axis of at most two voxels, so no voxel has neighbours on both sides along
    // every axis. filterChannel still returns true and the grid stays bit-identical.
    const int32_t sizes[][3] = {{2, 5, 5}, {5, 2, 5}, {5, 5, 2}, {1, 1, 1}};
    for (const auto& dims : sizes) {
        const std::vector<float> before = randomGrid(dims, 4);
        std::vector<float> grid = before;
        EXPECT_TRUE(DVNUtils::filterChannel(grid.data(), dims, identity(), {0.0f, 0.5f, 0.5f}));
        EXPECT_EQ(grid, before);
    }
}

TEST(DetailFilter, NoiseStartsAtOneHundredThousandth) {
    const int32_t dims[3] = {7, 6, 5};
    const std::vector<float> before = randomGrid(dims, 5);
    const auto filtered = [&](float noise) {
        std::vector<float> grid = before;
        EXPECT_TRUE(DVNUtils::filterChannel(grid.data(), dims, identity(), {0.0f, 0.5f, noise}));
        return grid;
    };
    // Exact equality: just below 0.00001 the result matches no noise at all; at 0.00001 it
    // differs.
    EXPECT_EQ(filtered(0.000009f), filtered(0.0f));
    EXPECT_NE(filtered(0.00001f), filtered(0.0f));
}

// Noise sits in the world: a frame moved by one voxel gets the same noise one
// voxel further on.
TEST(DetailFilter, NoiseFollowsTheWorldPosition) {
    const int32_t dims[3] = {8, 6, 6};
    const auto noised = [&](const OrvoUtils::Transform& transform) {
        std::vector<float> grid(288, 50.0f);
        Sobel sobel;
        EXPECT_TRUE(sobel.Setup(grid.data(), dims, transform, 0.5f, 0.0f));
        sobel.Prepare(-1);
        sobel.Run(Sobel::PassMagnitudes);
        sobel.Run(Sobel::PassNoise);
        return grid;
    };
    // World p goes to voxel 2p + T.
    const OrvoUtils::Transform a = {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0.5f, 1.0f, -3.0f}};
    OrvoUtils::Transform b = a;
    b.o.x += 1.0f;
    const std::vector<float> first = noised(a), second = noised(b);
    int changed = 0;
    // With nx = 8 the interior runs to x = 6, so x stops at 5 to keep i + 1 inside it; y and z
    // cover the interior of 6.
    for (int z = 1; z < 5; ++z)
        for (int y = 1; y < 5; ++y)
            for (int x = 1; x < 6; ++x) {
                const int i = x + 8 * (y + 6 * z);
                EXPECT_EQ(first[i], second[i + 1]) << i;
                // World position of voxel (x, y, z) under transform a: (v - T) / 2. The expected
                // value scales the noise's distance from 0.5 by the amount 0.5 and the level 50.
                const float r = DVNUtils::detailNoise({(x - 0.5f) / 2, (y - 1.0f) / 2, (z + 3.0f) / 2});
                EXPECT_FLOAT_EQ(first[i], 50.0f + (r - 0.5f) * 0.5f * 50.0f) << i;
                changed += first[i] != 50.0f;
            }
    // 80 voxels are checked; more than 70 must differ from 50, so the noise is not flat.
    EXPECT_GT(changed, 70);
}

TEST(DetailFilter, NoiseIsSpreadOverZeroToOne) {
    double sum = 0;
    float low = 1, high = 0;
    // Positions step along x and y so that 4000 samples land at unrelated places; the mean and
    // extremes show values spread over the whole of [0, 1].
    for (int i = 0; i < 4000; ++i) {
        const float r = DVNUtils::detailNoise({i * 0.37f, i * -1.3f, 5.0f});
        EXPECT_GE(r, 0.0f);
        EXPECT_LE(r, 1.0f);
        sum += r;
        low = std::min(low, r);
        high = std::max(high, r);
    }
    EXPECT_NEAR(sum / 4000, 0.5, 0.03);
    EXPECT_LT(low, 0.01f);
    EXPECT_GT(high, 0.99f);
    // Positions far beyond an int's reach still give a value.
    const float far = DVNUtils::detailNoise({1e30f, 0, 0});
    EXPECT_GE(far, 0.0f);
    EXPECT_LE(far, 1.0f);
}

// One pass around a spike of 1 in a 5 x 5 x 5 grid of zeros: small
// neighbours count as the spike, so it stays; around it the kernel's weight
// of the spike over 32.5.
TEST(DetailFilter, OneSmoothingPassKeepsASpikeAndSpreadsIt) {
    const int32_t dims[3] = {5, 5, 5};
    std::vector<float> grid(125, 0.0f);
    const auto at = [](int x, int y, int z) { return x + 5 * (y + 5 * z); };
    // With an edge threshold of 0 every interior voxel is smoothed. Face neighbours take 2, edge
    // neighbours 1 and corner neighbours 0.5 of the spike, over the total 32.5.
    grid[at(2, 2, 2)] = 1.0f;
    Sobel sobel;
    ASSERT_TRUE(sobel.Setup(grid.data(), dims, identity(), 0.0f, 0.0f));
    sobel.Prepare(-1);
    sobel.Run(Sobel::PassMagnitudes);
    MTSmooth smoothing;
    smoothing.channel = grid.data();
    smoothing.neighbourFloor = sobel.neighbourFloor;
    std::copy(dims, dims + 3, smoothing.dims);
    smoothing.sobel = &sobel;
    ASSERT_TRUE(DVNUtils::smoothChannel(smoothing, 1));
    EXPECT_FLOAT_EQ(grid[at(2, 2, 2)], 1.0f);
    EXPECT_FLOAT_EQ(grid[at(1, 2, 2)], 2 / 32.5f);
    EXPECT_FLOAT_EQ(grid[at(2, 2, 1)], 2 / 32.5f);
    EXPECT_FLOAT_EQ(grid[at(1, 1, 2)], 1 / 32.5f);
    EXPECT_FLOAT_EQ(grid[at(3, 3, 3)], 0.5f / 32.5f);
    // The outer voxels are never touched.
    EXPECT_EQ(grid[at(0, 2, 2)], 0.0f);
    EXPECT_EQ(grid[at(2, 4, 2)], 0.0f);
}

// An edge threshold leaves weak edges alone and blends strong ones towards
// the smoothed value, fully from twice the threshold.
TEST(DetailFilter, EdgeThresholdChoosesAndWeighsTheSmoothedVoxels) {
    const int32_t dims[3] = {9, 8, 7};
    const std::vector<float> before = randomGrid(dims, 6);
    // Both runs start from the same grid. edges ends up holding the magnitudes from the second,
    // thresholded run, which the loop below classifies.
    const auto onePass = [&](float threshold, std::vector<float>& edges) {
        std::vector<float> grid = before;
        Sobel sobel;
        EXPECT_TRUE(sobel.Setup(grid.data(), dims, identity(), 0.0f, threshold));
        sobel.Prepare(-1);
        sobel.Run(Sobel::PassMagnitudes);
        edges.assign(sobel.edges.data, sobel.edges.data + sobel.edges.count);
        MTSmooth smoothing;
        smoothing.channel = grid.data();
        smoothing.edgeThreshold = threshold;
        smoothing.neighbourFloor = sobel.neighbourFloor;
        std::copy(dims, dims + 3, smoothing.dims);
        smoothing.sobel = &sobel;
        EXPECT_TRUE(DVNUtils::smoothChannel(smoothing, 1));
        return grid;
    };
    std::vector<float> edges;
    const std::vector<float> all = onePass(0.0f, edges);
    const float e = 2.0f;
    const std::vector<float> chosen = onePass(e, edges);
    int weak = 0, strong = 0, between = 0;
    // Below e the voxel must be untouched. weak counts those voxels that the unthresholded pass
    // did change, proving the threshold held something back. From 2e the result equals the full
    // pass. Between the two it must lie between the old and fully smoothed values, allowing 1e-5
    // for rounding.
    for (size_t i = 0; i < before.size(); ++i) {
        if (edges[i] < e) {
            EXPECT_EQ(chosen[i], before[i]);
            weak += all[i] != before[i];
        } else if (edges[i] >= 2 * e) {
            EXPECT_FLOAT_EQ(chosen[i], all[i]);
            ++strong;
        } else {
            EXPECT_GE(chosen[i], std::min(before[i], all[i]) - 1e-5f);
            EXPECT_LE(chosen[i], std::max(before[i], all[i]) + 1e-5f);
            ++between;
        }
    }
    EXPECT_GT(weak, 0);
    EXPECT_GT(strong, 0);
    EXPECT_GT(between, 0);
}

TEST(DetailFilterThreads, OneThreadEqualsMany) {
    const int32_t dims[3] = {21, 18, 16};
    const std::vector<float> before = randomGrid(dims, 7);
    const DetailFilterParameters parameters = {0.8f, 0.5f, 0.1f};
    std::vector<float> inline_ = before;
    ASSERT_TRUE(DVNUtils::filterChannel(inline_.data(), dims, identity(), parameters));
    // Guards against a filter that does nothing making the equality below trivial.
    EXPECT_NE(inline_, before);
    // The second filterChannel call runs while a codectest::PushedPool is in scope; its result
    // must match the first bit for bit.
    codectest::PushedPool pool;
    std::vector<float> threaded = before;
    ASSERT_TRUE(DVNUtils::filterChannel(threaded.data(), dims, identity(), parameters));
    EXPECT_EQ(threaded, inline_);

    // Smoothing split over a count of jobs that does not divide the layers.
    Sobel sobel;
    // One Sobel, prepared once, is shared by every smoothing run below. Only the job count given
    // to MTSmooth::Prepare changes, with three passes each time.
    std::vector<float> grid = before;
    ASSERT_TRUE(sobel.Setup(grid.data(), dims, identity(), 0.0f, 0.3f));
    sobel.Prepare(5);
    sobel.Run(Sobel::PassMagnitudes);
    const auto smoothed = [&](int jobs) {
        std::vector<float> copy = before;
        MTSmooth smoothing;
        smoothing.channel = copy.data();
        smoothing.edgeThreshold = 0.3f;
        smoothing.neighbourFloor = sobel.neighbourFloor;
        std::copy(dims, dims + 3, smoothing.dims);
        smoothing.sobel = &sobel;
        smoothing.Prepare(jobs);
        EXPECT_TRUE(DVNUtils::smoothChannel(smoothing, 3));
        return copy;
    };
    EXPECT_EQ(smoothed(4), smoothed(1));
    EXPECT_EQ(smoothed(20), smoothed(1));
}

TEST(DetailFilter, GroupsSelectChannelsAndTellWhetherAnythingChanged) {
    const DetailFilterParameters p = {1, 0.5f, 0.1f}, q = {2, 0.25f, 0.0f};
    DetailFilterSettings settings;
    const auto select = [&](bool temperature, bool smoke, bool colour, bool fuel, bool velocity,
                            const DetailFilterParameters& colourParameters) {
        return settings.selectGroups(temperature, smoke, colour, fuel, velocity, p, p, colourParameters, p, p);
    };
    // The sequence: a fresh settings object with everything off reports Unchanged. Turning all
    // groups on reports ChangedFromOff. Repeating it reports Unchanged. Swapping only the colour
    // parameters reports Changed. Turning temperature off drops the mask by 2, clearing bit 1.
    EXPECT_EQ(select(false, false, false, false, false, p), DetailFilterSettings::Unchanged);
    EXPECT_EQ(select(true, true, true, true, true, q), DetailFilterSettings::ChangedFromOff);
    EXPECT_EQ(settings.mask, 0x7F6u);  // 1, 2, 4..6, 7..9, 10
    EXPECT_EQ(settings.parameters[8], q);
    EXPECT_EQ(settings.parameters[5], p);
    EXPECT_EQ(select(true, true, true, true, true, q), DetailFilterSettings::Unchanged);
    EXPECT_EQ(select(true, true, true, true, true, p), DetailFilterSettings::Changed);
    EXPECT_EQ(select(false, true, true, true, true, p), DetailFilterSettings::Changed);
    EXPECT_EQ(settings.mask, 0x7F4u);
    EXPECT_EQ(select(false, false, false, false, false, p), DetailFilterSettings::Changed);
    EXPECT_EQ(settings.mask, 0u);
    // Channels left out keep their parameters.
    EXPECT_EQ(settings.parameters[8], p);

    // Only channels whose bit is in the mask take their triple: triples[4] is q, yet parameters[4]
    // keeps p.
    DetailFilterParameters triples[32];
    triples[3] = q;
    triples[4] = q;
    settings.setDetailFilterParameters(1u << 3, triples);
    EXPECT_EQ(settings.mask, 1u << 3);
    EXPECT_EQ(settings.parameters[3], q);
    EXPECT_EQ(settings.parameters[4], p);
}

TEST(DetailFilter, FrameFilterTouchesOnlySelectedChannelsItHas) {
    DravoniFrameData frame;
    gridtest::setDims(frame, 7, 6, 5);
    const std::vector<float> smoke = randomGrid(frame.dims, 8), fuel = randomGrid(frame.dims, 9);
    // The frame has smoke and fuel only; the mask selects smoke and a velocity channel the frame
    // lacks.
    gridtest::giveChannel(frame, GridSmoke, smoke);
    gridtest::giveChannel(frame, GridFuel, fuel);
    frame.gridTransform = identity();
    DetailFilterSettings settings;
    settings.parameters[GridSmoke] = {0.5f, 0.5f, 0.2f};
    settings.mask = 1u << GridSmoke | 1u << GridVelocityY;
    DVNUtils::runDetailFilter(frame, settings);
    std::vector<float> expected = smoke;
    // Expected smoke is filterChannel run directly with the smoke parameters. Fuel is not in the
    // mask, so it stays as it was, and the missing velocity channel is not created.
    ASSERT_TRUE(DVNUtils::filterChannel(expected.data(), frame.dims, identity(), settings.parameters[GridSmoke]));
    EXPECT_EQ(gridtest::channelOf(frame, GridSmoke), expected);
    EXPECT_EQ(gridtest::channelOf(frame, GridFuel), fuel);
    EXPECT_EQ(frame.channels[GridVelocityY], nullptr);
}

}  // namespace
