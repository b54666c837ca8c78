// The grid jobs of frame blending: linear, along the velocity (blend sources
// and sampling) and precise tracing.
#include "cacheloader/cache/gridinterpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/cacheloader/cache/codecbuilders.h"
#include "tests/cacheloader/cache/gridframes.h"

namespace {

using DVNUtils::MTCalcBlendSource;
using DVNUtils::MTInterpPreciseTracing;
using DVNUtils::MTInterpUsingVelocity;
using DVNUtils::MTLinInterpCache;
using gridtest::channelOf;
using gridtest::fillChannel;
using gridtest::setDims;

// Every result voxel is filled with this value before a job runs, so a voxel the job leaves
// untouched still holds it and can be checked for.
const float unset = -777.0f;

// Runs a job over the result's voxels: inline (threads 0) or on that many
// jobs of the pushed pool.
template <class J>
void runOver(J& job, int64_t voxels, int threads = 0) {
    // Prepare is called only for a positive thread count; with 0 the job is split and run on the
    // calling thread without it. SplitRange divides the voxel range and Run(0) follows in both
    // cases.
    if (threads > 0)
        job.Prepare(threads);
    job.SplitRange(voxels);
    job.Run(0);
}

// A: 4 x 3 x 2 at result x 0..3; B: 4 x 3 x 2 at result x 1..4; result 5 wide.
struct ShiftedPair {
    DravoniFrameData a, b, result;
    ShiftedPair() {
        setDims(a, 4, 3, 2);
        setDims(b, 4, 3, 2);
        setDims(result, 5, 3, 2);
    }
    void give(int channel, float inA, float inB) {
        fillChannel(a, channel, [=](int, int, int) { return inA; });
        fillChannel(b, channel, [=](int, int, int) { return inB; });
        fillChannel(result, channel, [](int, int, int) { return unset; });
    }
    // Voxels are indexed x fastest, then y, then z: x + 5 * (y + 3 * z) because the result is 5
    // wide and 3 high.
    float at(int channel, int x, int y, int z) { return channelOf(result, channel)[x + 5 * (y + 3 * z)]; }
};

TEST(MTLinInterpCacheTest, BlendsWhereBothFramesAreAndTakesTheShareOfOneElsewhere) {
    // Each case lists t with the value expected where only A lies (x 0), where both lie (x 1..3)
    // and where only B lies (x 4). With A 2 and B 10 at t 0.25: 0.75 * 2 = 1.5, 0.75 * 2 + 0.25 *
    // 10 = 4 and 0.25 * 10 = 2.5, so a voxel one frame covers keeps only that frame's weighted
    // share, not its full value.
    struct Case {
        float t;
        float onlyA, both, onlyB;
    } cases[] = {
        {0.0f, 2.0f, 2.0f, 0.0f},
        {0.25f, 1.5f, 4.0f, 2.5f},
        {1.0f, 0.0f, 10.0f, 10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        ShiftedPair pair;
        pair.give(GridFuel, 2.0f, 10.0f);
        MTLinInterpCache job;
        job.channel = GridFuel;
        job.offsetB[0] = -1;
        job.weightB = c.t;
        job.weightA = 1 - c.t;
        job.frameA = &pair.a;
        job.frameB = &pair.b;
        job.result = &pair.result;
        // 30 is the result's 5 * 3 * 2 voxels.
        runOver(job, 30);
        for (int z = 0; z < 2; ++z)
            for (int y = 0; y < 3; ++y) {
                EXPECT_FLOAT_EQ(pair.at(GridFuel, 0, y, z), c.onlyA);
                for (int x = 1; x < 4; ++x)
                    EXPECT_FLOAT_EQ(pair.at(GridFuel, x, y, z), c.both);
                EXPECT_FLOAT_EQ(pair.at(GridFuel, 4, y, z), c.onlyB);
            }
    }
}

TEST(MTLinInterpCacheTest, ColoursFollowEachFramesSmoke) {
    struct Case {
        const char* name;
        float smokeA, smokeB;
        bool resultHasSmoke;
        float red;
    } cases[] = {
        // Weights 0.5 * 3 and 0.5 * 1, normalised: 0.75 and 0.25.
        {"more smoke in A", 3, 1, true, 0.75f * 1.0f + 0.25f * 0.5f},
        {"no smoke anywhere", 0, 0, true, 0.0f},
        {"result without smoke", 3, 1, false, 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DravoniFrameData a, b, result;
        for (DravoniFrameData* f : {&a, &b, &result})
            setDims(*f, 2, 2, 2);
        fillChannel(a, GridRed, [](int, int, int) { return 1.0f; });
        fillChannel(b, GridRed, [](int, int, int) { return 0.5f; });
        fillChannel(a, GridSmoke, [&](int, int, int) { return c.smokeA; });
        fillChannel(b, GridSmoke, [&](int, int, int) { return c.smokeB; });
        fillChannel(result, GridRed, [](int, int, int) { return unset; });
        // In the third case the result has no smoke channel and red comes out as the plain 0.5 * 1
        // + 0.5 * 0.5 = 0.75, so the smoke weighting applies only when the result carries smoke;
        // with no smoke in either frame the expected red is 0.
        if (c.resultHasSmoke)
            fillChannel(result, GridSmoke, [](int, int, int) { return unset; });
        MTLinInterpCache job;
        job.channel = GridRed;
        job.weightB = 0.5f;
        job.weightA = 0.5f;
        job.frameA = &a;
        job.frameB = &b;
        job.result = &result;
        runOver(job, 8);
        for (float v : channelOf(result, GridRed))
            EXPECT_FLOAT_EQ(v, c.red);
    }
}

// A ramp along x moved by +2 voxels from A to B, A's velocity saying so.
struct MovedRamp {
    DravoniFrameData a, b, result;
    std::vector<float> gradient;
    std::vector<float> sources;
    // Blend-source table indexed by channel: only the GridFuel slot points at storage, three
    // floats (x, y, z) per voxel, and every other slot stays null.
    float* table[32] = {};
    static constexpr int n = 10;
    MovedRamp(bool withVelocity, bool withRampInA = true) {
        for (DravoniFrameData* f : {&a, &b, &result})
            setDims(*f, n, 3, 3);
        // With timeStep 0.5 and an x velocity of 4, timeStep * velocity is 2, the same two voxels
        // by which B's ramp is shifted from A's.
        a.timeStep = 0.5f;
        if (withRampInA)
            fillChannel(a, GridFuel, [](int x, int, int) { return float(x); });
        fillChannel(b, GridFuel, [](int x, int, int) { return float(x - 2); });
        fillChannel(a, GridVelocityX, [=](int, int, int) { return withVelocity ? 4.0f : 0.0f; });
        fillChannel(a, GridVelocityY, [](int, int, int) { return 0.0f; });
        fillChannel(a, GridVelocityZ, [](int, int, int) { return 0.0f; });
        fillChannel(result, GridFuel, [](int, int, int) { return unset; });
        // Forward differences of A's ramp.
        for (int i = 0; i < n * 9; ++i) {
            const int x = i % n;
            // One gradient triple per voxel: the forward difference of the ramp along x is 1, but
            // the last column x = n - 1 has no neighbour ahead and gets 0, as does every voxel
            // when A has no ramp.
            gradient.insert(gradient.end(), {withRampInA && x < n - 1 ? 1.0f : 0.0f, 0.0f, 0.0f});
        }
        // Sources start at the unset value so a voxel the search never writes stays visible.
        sources.assign(3 * n * 9, unset);
        table[GridFuel] = sources.data();
    }
    void findSources(int threads = 0) {
        MTCalcBlendSource job;
        job.channel = GridFuel;
        job.frameA = &a;
        job.frameB = &b;
        // The search is bounded above by A's dimensions.
        std::copy(a.dims, a.dims + 3, job.searchHigh);
        job.gradient = gradient.data();
        job.blendSources = table;
        std::copy(result.dims, result.dims + 3, job.resultDims);
        runOver(job, n * 9, threads);
    }
};

TEST(MTCalcBlendSourceTest, FindsThePointOfAWhoseValueBHasAtTheVoxel) {
    MovedRamp ramp(true);
    ramp.findSources();
    // B's value at x is A's at x - 2; where x - 2 lies in A the search gets there.
    for (int i = 0; i < MovedRamp::n * 9; ++i) {
        const int x = i % MovedRamp::n, y = (i / MovedRamp::n) % 3, z = i / (3 * MovedRamp::n);
        // Voxels with x below 3 are skipped: their expected point x - 2 lies at A's lower edge in
        // x or beyond it.
        if (x < 3)
            continue;
        SCOPED_TRACE(i);
        EXPECT_NEAR(ramp.sources[3 * i], x - 2.0f, 1e-3);
        EXPECT_FLOAT_EQ(ramp.sources[3 * i + 1], float(y));
        EXPECT_FLOAT_EQ(ramp.sources[3 * i + 2], float(z));
    }
}

TEST(MTCalcBlendSourceTest, WithoutVelocityAndGradientTheVoxelIsItsOwnSource) {
    MovedRamp flat(false);
    for (float& g : flat.gradient)
        g = 0.0f;
    flat.findSources();
    for (int i = 0; i < MovedRamp::n * 9; ++i) {
        EXPECT_FLOAT_EQ(flat.sources[3 * i], float(i % MovedRamp::n));
        EXPECT_FLOAT_EQ(flat.sources[3 * i + 1], float((i / MovedRamp::n) % 3));
        EXPECT_FLOAT_EQ(flat.sources[3 * i + 2], float(i / (3 * MovedRamp::n)));
    }
}

TEST(MTCalcBlendSourceTest, WithoutTheChannelInATheStartingPointIsKept) {
    MovedRamp ramp(true, false);
    ramp.findSources();
    // Half the displacement -timeStep * velocity = -2 along x.
    for (int i = 0; i < MovedRamp::n * 9; ++i)
        EXPECT_FLOAT_EQ(ramp.sources[3 * i], float(i % MovedRamp::n) - 1.0f);
}

TEST(MTInterpUsingVelocityTest, SamplesAPartOfTheWayToTheSource) {
    MovedRamp ramp(true);
    ramp.findSources();
    // A channel the result has but without sources stays as it is.
    fillChannel(ramp.result, GridSmoke, [](int, int, int) { return unset; });
    MTInterpUsingVelocity job;
    job.frameA = &ramp.a;
    job.blendSources = ramp.table;
    job.result = &ramp.result;
    std::copy(ramp.result.dims, ramp.result.dims + 3, job.resultDims);
    job.t = 0.5f;
    job.oneMinusT = 0.5f;
    runOver(job, MovedRamp::n * 9);
    const std::vector<float> fuel = channelOf(ramp.result, GridFuel);
    // For x from 3 the source is x - 2, and the expected fuel x - 1 lies half way between the
    // voxel's own A value x and the source's x - 2, matching t = 0.5.
    for (int i = 0; i < MovedRamp::n * 9; ++i) {
        const int x = i % MovedRamp::n;
        if (x >= 3) {
            EXPECT_NEAR(fuel[i], x - 1.0f, 1e-3) << i;
        }
    }
    // Smoke has no slot in the blend-source table, so the job leaves every smoke voxel at the
    // unset value.
    for (float v : channelOf(ramp.result, GridSmoke))
        EXPECT_EQ(v, unset);
}

// Two 6 x 6 x 6 frames over the same grid with uniform contents.
struct UniformPair {
    DravoniFrameData a, b, result;
    explicit UniformPair(float velocityA, float velocityB) {
        for (DravoniFrameData* f : {&a, &b, &result})
            setDims(*f, 6, 6, 6);
        a.timeStep = b.timeStep = 1.0f;
        give(GridVelocityX, velocityA, velocityB);
        give(GridVelocityY, 0, 0);
        give(GridVelocityZ, 0, 0);
        // Speed is given as the absolute value of the x velocity, the only nonzero component.
        give(GridSpeed, std::fabs(velocityA), std::fabs(velocityB));
    }
    void give(int channel, float inA, float inB) {
        fillChannel(a, channel, [=](int, int, int) { return inA; });
        fillChannel(b, channel, [=](int, int, int) { return inB; });
        fillChannel(result, channel, [](int, int, int) { return unset; });
    }
    // done, when given, is a per-channel flag array handed to the job as doneFlags; 216 is the 6 *
    // 6 * 6 voxels.
    void trace(float t, const uint8_t* done = nullptr) {
        MTInterpPreciseTracing job;
        job.frameA = &a;
        job.frameB = &b;
        job.result = &result;
        job.t = t;
        job.doneFlags = done;
        runOver(job, 216);
    }
    // Reads voxel x 2, y 3, z 2 of a result channel.
    float centre(int channel) { return channelOf(result, channel)[2 + 6 * (3 + 6 * 2)]; }
};

TEST(MTInterpPreciseTracingTest, SlowFramesBlendLinearly) {
    UniformPair pair(0.4f, -0.3f);  // less than half a voxel per frame
    pair.give(GridFuel, 2.0f, 10.0f);
    pair.trace(0.25f);
    for (int channel : {GridFuel, GridVelocityX, GridSpeed, GridVelocityY}) {
        const float a = channelOf(pair.a, channel)[0], b = channelOf(pair.b, channel)[0];
        // Every voxel of every listed channel, velocity and speed included, must equal the plain
        // linear blend with weights 1 - t = 0.75 and t = 0.25.
        for (float v : channelOf(pair.result, channel))
            EXPECT_FLOAT_EQ(v, 0.75f * a + 0.25f * b) << channel;
    }
}

TEST(MTInterpPreciseTracingTest, TracedVoxelsWeighFramesByTheSquareOfT) {
    UniformPair pair(1.0f, 3.0f);
    pair.give(GridSmoke, 1.0f, 1.0f);
    pair.give(GridRed, 0.2f, 0.6f);
    pair.give(GridFuel, 4.0f, 8.0f);
    pair.trace(0.5f);
    // 1 - t^2 = 0.75 for A and t^2 = 0.25 for B.
    EXPECT_FLOAT_EQ(pair.centre(GridVelocityX), 0.75f * 1 + 0.25f * 3);
    EXPECT_FLOAT_EQ(pair.centre(GridSpeed), 0.75f * 1 + 0.25f * 3);
    EXPECT_FLOAT_EQ(pair.centre(GridSmoke), 1.0f);
    EXPECT_FLOAT_EQ(pair.centre(GridRed), 0.75f * 0.2f + 0.25f * 0.6f);
    EXPECT_FLOAT_EQ(pair.centre(GridFuel), 0.75f * 4 + 0.25f * 8);
}

TEST(MTInterpPreciseTracingTest, SmokelessOrDoneVoxelsAreNotTraced) {
    UniformPair pair(1.0f, 3.0f);
    pair.give(GridSmoke, 0.0f, 0.0f);
    pair.give(GridFuel, 4.0f, 8.0f);
    pair.give(GridWavelet, 1.0f, 2.0f);
    uint8_t done[32] = {};
    done[GridWavelet] = 1;
    pair.trace(0.5f, done);
    // With no smoke the voxels get the linear blend at t 0.5, not the 1 - t squared weighting:
    // fuel (4 + 8) / 2 = 6 and x velocity (1 + 3) / 2 = 2, while the wavelet channel, flagged
    // done, stays unset.
    for (float v : channelOf(pair.result, GridFuel))
        EXPECT_FLOAT_EQ(v, 6.0f);
    for (float v : channelOf(pair.result, GridVelocityX))
        EXPECT_FLOAT_EQ(v, 2.0f);
    for (float v : channelOf(pair.result, GridWavelet))
        EXPECT_EQ(v, unset);
}

// Every job gives the same result on the calling thread and on workers.
TEST(GridInterpolationThreads, OneThreadEqualsMany) {
    // A fixed seed and values drawn once, before any blend, give every run the same inputs; A and
    // B differ in size (9 x 7 x 6 and 8 x 8 x 5) and B is offset, so edges and voxels covered by
    // one frame are exercised.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(0.0f, 3.0f);
    DravoniFrameData a, b;
    setDims(a, 9, 7, 6);
    setDims(b, 8, 8, 5);
    a.timeStep = b.timeStep = 0.7f;
    for (int channel : {GridSmoke, GridVelocityX, GridVelocityY, GridVelocityZ, GridRed, GridFuel, GridSpeed}) {
        fillChannel(a, channel, [&](int, int, int) { return value(random); });
        fillChannel(b, channel, [&](int, int, int) { return value(random); });
    }
    const int32_t offsetB[3] = {1, -1, 0};
    // The result spans 9 x 8 x 6 = 432 voxels, while the gradient has three floats for each of A's
    // 9 * 7 * 6 voxels.
    const int32_t dims[3] = {9, 8, 6};
    const int64_t voxels = 9 * 8 * 6;
    std::vector<float> gradient(3 * 9 * 7 * 6);
    for (float& g : gradient)
        g = value(random) - 1.5f;

    // Each run builds a fresh result filled with the unset value and chains the four jobs on it:
    // the search fills the sources the velocity job reads, and the tracing job then writes over
    // the same result channels, so each stage's output is recorded before the next runs.
    const auto blend = [&](int threads) {
        std::vector<std::vector<float>> out;
        DravoniFrameData result;
        setDims(result, dims[0], dims[1], dims[2]);
        for (int channel : {GridSmoke, GridRed, GridFuel, GridVelocityX, GridVelocityY, GridVelocityZ, GridSpeed})
            fillChannel(result, channel, [](int, int, int) { return unset; });
        MTLinInterpCache linear;
        linear.channel = GridRed;
        linear.weightB = 0.3f;
        linear.weightA = 0.7f;
        std::copy(offsetB, offsetB + 3, linear.offsetB);
        linear.frameA = &a;
        linear.frameB = &b;
        linear.result = &result;
        runOver(linear, voxels, threads);
        out.push_back(channelOf(result, GridRed));

        std::vector<float> sources(3 * voxels);
        float* table[32] = {};
        table[GridFuel] = sources.data();
        MTCalcBlendSource search;
        search.channel = GridFuel;
        std::copy(offsetB, offsetB + 3, search.offsetB);
        search.frameA = &a;
        search.frameB = &b;
        std::copy(a.dims, a.dims + 3, search.searchHigh);
        search.gradient = gradient.data();
        search.blendSources = table;
        std::copy(dims, dims + 3, search.resultDims);
        runOver(search, voxels, threads);
        out.push_back(sources);

        MTInterpUsingVelocity along;
        along.frameA = &a;
        along.blendSources = table;
        along.result = &result;
        std::copy(dims, dims + 3, along.resultDims);
        along.t = 0.3f;
        along.oneMinusT = 0.7f;
        runOver(along, voxels, threads);
        out.push_back(channelOf(result, GridFuel));

        MTInterpPreciseTracing tracing;
        tracing.frameA = &a;
        tracing.frameB = &b;
        tracing.result = &result;
        std::copy(offsetB, offsetB + 3, tracing.offsetB);
        tracing.t = 0.3f;
        runOver(tracing, voxels, threads);
        for (int channel : {GridSmoke, GridRed, GridFuel, GridVelocityX, GridSpeed})
            out.push_back(channelOf(result, channel));
        return out;
    };
    // The inline run happens before codectest::PushedPool is constructed; the runs with 5 and 8
    // jobs must match it under ==, with no tolerance.
    const auto inline_ = blend(0);
    codectest::PushedPool pool;
    EXPECT_EQ(blend(5), inline_);
    EXPECT_EQ(blend(8), inline_);
}

}  // namespace
