/*
 * Tests DVNUtils::sampleGrid, which reads a point from a table of 32 channel pointers and writes
 * one float per channel chosen by a plain mask and a weighted mask. Grid owns the channels, fills
 * each one from a function of the voxel, and points the table at it, so any slot never filled
 * stays null. sample prefills every output slot with a sentinel, which shows which slots the
 * sampler wrote. The cases cover trilinear interpolation, clamping of outside and NaN coordinates,
 * a grid one voxel thick, absent, empty and short channels, and weighting by another channel.
 */
#include "cacheloader/cache/gridsampler.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "cacheloader/foundation/dvnarray.h"

namespace {

using Channel = DVNUtils::DvnArray<float, int64_t>;

// Sentinel for output slots; a slot still holding it after sampling was never written.
const float untouched = -777.0f;

// Channels over an nx x ny x nz grid, each filled from a function of the
// voxel.
class Grid {
public:
    Grid(int32_t nx, int32_t ny, int32_t nz) : dims{nx, ny, nz}, table(32, nullptr) {}

    template <class F>
    void fill(int c, F value) {
        // The channel stays owned by the Grid, so the pointer stored in table remains valid for
        // the Grid's lifetime.
        Channel& ch = owned[c];
        // The product is taken in int64_t, so large dimensions do not overflow int32_t.
        ch.SetSize(int64_t(dims[0]) * dims[1] * dims[2]);
        for (int32_t k = 0; k < dims[2]; ++k)
            for (int32_t j = 0; j < dims[1]; ++j)
                for (int32_t i = 0; i < dims[0]; ++i)
                    ch.data[i + dims[0] * (j + int64_t(dims[1]) * k)] = value(i, j, k);
        // A channel becomes visible to the sampler only once it is filled.
        table[c] = &ch;
    }

    std::vector<float> sample(float x, float y, float z, uint32_t plain, uint32_t weighted = 0,
                              int weightChannel = -1) const {
        // 32 slots, one per channel bit of the masks.
        std::vector<float> out(32, untouched);
        const float p[3] = {x, y, z};
        DVNUtils::sampleGrid(table.data(), dims, p, out.data(), plain, weighted, weightChannel);
        return out;
    }

    int32_t dims[3];
    Channel owned[32];
    std::vector<const Channel*> table;
};

// Linear in each axis, so trilinear interpolation reproduces the formula at any point inside the
// grid: (0.5, 0.5, 0.5) gives 0.5 + 5 + 50 = 55.5.
float ramp(int i, int j, int k) { return static_cast<float>(i + 10 * j + 100 * k); }

TEST(GridSamplerTest, SamplesTrilinearlyAndClampsIntoTheGrid) {
    Grid g(3, 2, 2);
    g.fill(2, ramp);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float x, y, z;
        float expected;
    };
    // Outside coordinates clamp to the nearest layer. x = 7 becomes 2, giving 2 + 2.5 + 100 =
    // 104.5, and x = -3 becomes 0, giving 10. NaN coordinates sample as the first layer, so (NaN,
    // 1, NaN) gives 10.
    const std::vector<Case> cases = {
        {"a voxel inside", 1, 1, 0, 11},
        {"between all eight", 0.5f, 0.5f, 0.5f, 55.5f},
        {"on the last voxel", 2, 0, 1, 102},
        {"beyond the last voxel", 7, 0.25f, 1, 104.5f},
        {"below the first voxel", -3, 1, 0, 10},
        {"not a number", nan, 1, nan, 10},
        {"between two in x", 1.25f, 0, 0, 1.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(g.sample(c.x, c.y, c.z, 1u << 2)[2], c.expected);
    }
    EXPECT_EQ(g.sample(1, 1, 1, 1u << 2)[2], 111.0f);  // exactly the voxel's value
}

TEST(GridSamplerTest, OneVoxelThickGridSamplesThatLayer) {
    Grid g(2, 2, 1);
    g.fill(0, ramp);
    // With nz = 1 every z samples the single layer, even 0.7 and 25: 0.5 + 10 = 10.5.
    EXPECT_FLOAT_EQ(g.sample(0.5f, 1, 0.7f, 1)[0], 10.5f);
    EXPECT_FLOAT_EQ(g.sample(0.5f, 1, 25, 1)[0], 10.5f);
}

TEST(GridSamplerTest, WritesOnlyPresentChannelsOfTheMasks) {
    Grid g(2, 2, 2);
    g.fill(4, ramp);
    g.fill(22, [](int, int, int) { return 3.0f; });
    g.fill(25, [](int, int, int) { return 9.0f; });  // beyond the channels sampled
    g.table[6] = &g.owned[6];                          // present in the table, but empty
    Channel shortOne;
    shortOne.SetSize(7);  // fewer values than voxels
    g.table[7] = &shortOne;
    // Channel 5 was never filled, 6 is empty, 7 has 7 values for 8 voxels, and 25 is filled but
    // lies outside what the sampler writes; none of them may be touched. Channel 4 at (1, 0, 0) is
    // ramp = 1.
    const std::vector<float> out = g.sample(1, 0, 0, 1u << 4 | 1u << 5 | 1u << 6 | 1u << 7 | 1u << 22 | 1u << 25);
    for (int c = 0; c < 32; ++c) {
        if (c == 4)
            EXPECT_EQ(out[c], 1.0f);
        else if (c == 22)
            EXPECT_EQ(out[c], 3.0f);
        else
            EXPECT_EQ(out[c], untouched) << c;
    }
}

TEST(GridSamplerTest, WeightsByTheWeightChannel) {
    Grid g(2, 1, 1);
    g.fill(1, [](int i, int, int) { return i == 0 ? 10.0f : 20.0f; });  // the values
    g.fill(2, [](int i, int, int) { return i == 0 ? 1.0f : 3.0f; });    // the weights
    g.fill(3, [](int, int, int) { return 0.0f; });                     // weights all zero
    struct Case {
        const char* name;
        uint32_t plain, weighted;
        int weightChannel;
        std::vector<std::pair<int, float>> expected;
    };
    // At x = 0.5 the plain average is (10 + 20) / 2 = 15, and the weighted one is (10 * 1 + 20 *
    // 3) / (1 + 3) = 17.5. When every weight is zero, each weighted channel is written as 0, even
    // channel 9, which has no data. A weight channel that is missing, or is not in the plain mask,
    // makes the weighted channels fall back to plain sampling.
    const std::vector<Case> cases = {
        {"weighted average", 1u << 2, 1u << 1, 2, {{1, 17.5f}, {2, 2.0f}}},
        {"in both masks the weighted value stays", 1u << 1 | 1u << 2, 1u << 1, 2, {{1, 17.5f}}},
        {"weight channel not asked for: plain", 0, 1u << 1, 2, {{1, 15.0f}, {2, untouched}}},
        {"weights zero at every corner", 1u << 3, 1u << 1 | 1u << 9, 3, {{1, 0.0f}, {9, 0.0f}, {3, 0.0f}}},
        {"absent weight channel: plain", 1u << 12, 1u << 1, 12, {{1, 15.0f}}},
        {"weighted absent channel left alone", 1u << 2, 1u << 9, 2, {{9, untouched}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> out = g.sample(0.5f, 0, 0, c.plain, c.weighted, c.weightChannel);
        for (const auto& e : c.expected)
            EXPECT_FLOAT_EQ(out[e.first], e.second) << e.first;
    }
}

}  // namespace
