// Particle blending by ID and by cross-fade, the per-ID draw, and the cached
// value ranges of a particle channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "cacheloader/cache/particleblend.h"
#include "tests/cacheloader/cache/blendfixtures.h"

namespace {

using namespace blendtest;

// Offset for a frame whose positions are not shifted.
const int noOffset[3] = {0, 0, 0};

// Collects IDs in storage order, so the tests check order as well as membership.
std::vector<int64_t> idsOf(Group& g) {
    std::vector<int64_t> ids;
    for (int i = 0; i < g.getCount(); ++i)
        ids.push_back(idOf(g, i));
    return ids;
}

TEST(ParticleRanges, SmallestAndLargestOfEachKind) {
    DravoniFrameData frame;
    // The fields of each particle are ID, position, velocity, size and the int channel 12.
    Group& g = addGroup(frame, "g",
                        {{7, {1, 0, 0}, {0, 0, 0}, 0.5f, 5},
                         {-3, {0, 2, 0}, {0, 0, 0}, -2.0f, -3},
                         {9, {-1, 0, 0}, {0, 0, 0}, 3.0f, 7}});
    float vmin[3], vmax[3];
    // Vectors are compared by length. {1,0,0} and {-1,0,0} both have length 1, the earlier one is
    // kept as the minimum, and {0,2,0} is the longest.
    ASSERT_TRUE(g.computeVectorRange(ParticlePosition, vmin, vmax));
    // By length: the first of the two shortest wins.
    EXPECT_EQ((std::vector<float>{1, 0, 0}), std::vector<float>(vmin, vmin + 3));
    EXPECT_EQ((std::vector<float>{0, 2, 0}), std::vector<float>(vmax, vmax + 3));
    float fmin, fmax;
    ASSERT_TRUE(g.computeFloatRange(ParticleSize, &fmin, &fmax));
    EXPECT_EQ(-2.0f, fmin);
    EXPECT_EQ(3.0f, fmax);
    int32_t imin, imax;
    ASSERT_TRUE(g.computeIntRange(12, &imin, &imax));
    EXPECT_EQ(-3, imin);
    EXPECT_EQ(7, imax);
    int64_t lmin, lmax;
    ASSERT_TRUE(g.computeInt64Range(ParticleId, &lmin, &lmax));
    EXPECT_EQ(-3, lmin);
    EXPECT_EQ(9, lmax);

    // Later answers come from the caches, not from the values.
    EXPECT_EQ(12, g.records[ParticlePosition].minValue.count);
    // Index 4 is the y of particle 1. Raising it to 50 leaves vmax[1] at 2, so the range was not
    // computed again.
    float* positions = reinterpret_cast<float*>(g.records[ParticlePosition].decoded.data);
    positions[4] = 50.0f;
    ASSERT_TRUE(g.computeVectorRange(ParticlePosition, vmin, vmax));
    EXPECT_EQ(2.0f, vmax[1]);
}

TEST(ParticleRanges, RefusedForOtherElementSizesAndMissingData) {
    DravoniFrameData frame;
    Group& g = addGroup(frame, "g", {{1, {1, 2, 3}, {0, 0, 0}, 1.0f, 1}});
    float f[3];
    int32_t i[2];
    int64_t l[2];
    // Each kind refuses a channel of a different element size. Position holds three floats, size
    // one float and ID an int64. Age has no data and the empty group has no channels.
    EXPECT_FALSE(g.computeFloatRange(ParticlePosition, &f[0], &f[1]));
    EXPECT_FALSE(g.computeVectorRange(ParticleSize, f, f));
    EXPECT_FALSE(g.computeInt64Range(ParticleSize, &l[0], &l[1]));
    EXPECT_FALSE(g.computeIntRange(ParticleId, &i[0], &i[1]));
    EXPECT_FALSE(g.computeFloatRange(ParticleAge, &f[0], &f[1]));  // no data
    EXPECT_FALSE(g.computeIntRange(40, &i[0], &i[1]));
    Group empty;
    EXPECT_FALSE(empty.computeVectorRange(ParticlePosition, f, f));
}

// The last case draws the same as ID 1, so bits above the low 32 do not change the draw. drawsOne
// and drawsZero are IDs that draw exactly 1 and 0.
TEST(ParticleDraw, KnownValuesFromTheLowBitsOfTheId) {
    const struct {
        int64_t id;
        float draw;
    } cases[] = {{0, 0.798528016f},          {1, 0.942290783f},       {2, 0.0860534906f},
                 {1000, 0.394667864f},       {123456789, 0.917500496f}, {drawsOne, 1.0f},
                 {drawsZero, 0.0f},          {(int64_t(5) << 32) | 1, 0.942290783f}};
    for (const auto& c : cases)
        EXPECT_EQ(c.draw, particleIdDraw(c.id)) << c.id;
}

TEST(ParticleBlendById, PairsAreInterpolatedAndShiftedIntoTheResultGrid) {
    DravoniFrameData a, b, result;
    // IDs out of order on both sides.
    addGroup(a, "Water",
             {{30, {9, 9, 9}, {1, 1, 1}, 5.0f, 1},
              {10, {1, 2, 3}, {4, 0, 0}, 1.0f, 7},
              {20, {0, 0, 0}, {0, 0, 0}, 2.0f, 2}});
    addGroup(b, "Water",
             {{20, {4, 4, 4}, {0, 0, 0}, 6.0f, 3},
              {40, {8, 8, 8}, {1, 1, 1}, 5.0f, 4},
              {10, {5, 6, 7}, {0, 4, 0}, 3.0f, 9}});
    // The offset is subtracted, so A's x of 1 becomes 3. At t = 0.25 the blended x is 0.75·3 +
    // 0.25·5 = 3.5.
    const int offsetA[3] = {-2, 0, 0};
    FrameBlendStatus status;
    for (float t : {0.25f, 0.75f}) {
        blendParticleGroupsById(&result, &status, &a, &b, t, offsetA, noOffset);
        EXPECT_EQ(BlendNothingToReport, status.code);
        ASSERT_EQ(1, result.groups.count);
        Group& out = result.groups.data[0];
        EXPECT_STREQ("Water", out.getName());
        // 30 (only in A) and 40 (only in B) come by their draws.
        std::vector<int64_t> expectedIds = {10, 20};
        // A particle only in A stays while its draw is at least t. One only in B stays while its
        // draw is at least 1 - t, so each fades out toward the other frame.
        if (particleIdDraw(30) >= t)
            expectedIds.push_back(30);
        if (particleIdDraw(40) >= 1 - t)
            expectedIds.push_back(40);
        ASSERT_EQ(expectedIds, idsOf(out)) << t;
        const float s = 1 - t;
        EXPECT_EQ((std::vector<float>{s * 3 + t * 5, s * 2 + t * 6, s * 3 + t * 7}), positionOf(out, 0));
        // Velocity is interpolated without an offset, from A's (4,0,0) to B's (0,4,0).
        EXPECT_EQ((std::vector<float>{s * 4, t * 4, 0}), (valueOf<float, 3>(out, 0, ParticleVelocity)));
        EXPECT_EQ(s * 1 + t * 3, (valueOf<float, 1>(out, 0, ParticleSize)[0]));
        // Integers come from the nearer frame.
        EXPECT_EQ(t < 0.5f ? 7 : 9, (valueOf<int32_t, 1>(out, 0, 12)[0]));
        EXPECT_EQ(t < 0.5f ? 2 : 3, (valueOf<int32_t, 1>(out, 1, 12)[0]));
    }
}

// With A's velocity at t = 0.3, only 1000 (0.39 ≥ 0.3) is kept from A, and only drawsOne (≥ 0.7)
// from B. When A's group has no velocity, no particle of one frame is kept from either side.
TEST(ParticleBlendById, ParticlesOfOneFrameAppearByTheirDraw) {
    // Draws: only in A drawsZero 0, 2 0.086, 1000 0.39; only in B 3 0.23,
    // 4 0.37, drawsOne 1.
    auto frames = [](bool velocity, DravoniFrameData& a, DravoniFrameData& b) {
        addGroup(a, "g",
                 {{drawsZero, {0, 0, 0}, {1, 0, 0}, 1, 0},
                  {2, {0, 0, 0}, {1, 0, 0}, 1, 0},
                  {1000, {0, 0, 0}, {1, 0, 0}, 1, 0}},
                 velocity);
        addGroup(b, "g",
                 {{3, {0, 0, 0}, {1, 0, 0}, 1, 0},
                  {4, {0, 0, 0}, {1, 0, 0}, 1, 0},
                  {drawsOne, {0, 0, 0}, {1, 0, 0}, 1, 0}});
    };
    const struct {
        bool velocity;
        float t;
        std::vector<int64_t> ids;
    } cases[] = {
        {true, 0.0f, {2, 1000, drawsOne, drawsZero}},
        {true, 1.0f, {3, 4, drawsOne}},
        {true, 0.3f, {1000, drawsOne}},
        {false, 0.0f, {}},
        {false, 0.5f, {}},
    };
    for (const auto& c : cases) {
        DravoniFrameData a, b, result;
        frames(c.velocity, a, b);
        FrameBlendStatus status;
        blendParticleGroupsById(&result, &status, &a, &b, c.t, noOffset, noOffset);
        ASSERT_EQ(1, result.groups.count);
        EXPECT_EQ(c.ids, idsOf(result.groups.data[0])) << c.velocity << " " << c.t;
    }
}

// The step shown is timeStep 0.5, and it is negated when A's step number is later than B's.
// Forward, A's x is 1 + 0.25·3·0.5 = 1.375 and B's is 4 - 0.75·2·0.5 = 3.25. B's y offset of -1
// lifts its y from 0 to 1.
TEST(ParticleBlendById, AParticleOfOneFrameMovesAlongItsVelocity) {
    for (bool reversed : {false, true}) {
        DravoniFrameData a, b, result;
        a.timeStep = 0.5f;
        a.SetStepNumber(reversed ? 9 : 1);
        b.SetStepNumber(5);
        addGroup(a, "g", {{1000, {1, 1, 1}, {3, 0, 0}, 1, 0}});
        addGroup(b, "g", {{drawsOne, {4, 0, 0}, {2, 0, 0}, 1, 0}});
        const int offsetB[3] = {0, -1, 0};
        FrameBlendStatus status;
        blendParticleGroupsById(&result, &status, &a, &b, 0.25f, noOffset, offsetB);
        Group& out = result.groups.data[0];
        ASSERT_EQ((std::vector<int64_t>{1000, drawsOne}), idsOf(out));
        // Only in A: b = a + v·dt; only in B: a = b - v·dt (signs turn when
        // A comes later).
        const float sign = reversed ? -1.0f : 1.0f;
        EXPECT_EQ(1 + 0.25f * sign * 1.5f, positionOf(out, 0)[0]);
        EXPECT_EQ(4 - 0.75f * sign * 1.0f, positionOf(out, 1)[0]);
        EXPECT_EQ(1.0f, positionOf(out, 1)[1]);
    }
}

TEST(ParticleBlendById, GroupsArePairedByName) {
    DravoniFrameData a, b, result;
    // Smoke in A and Foam in B lack IDs, and the status names them in A's order. OnlyInA and
    // OnlyInB have no partner and are left out.
    addGroup(a, "Smoke", {{1, {0, 0, 0}, {0, 0, 0}, 1, 0}}, true, false);
    addGroup(a, "Water", {{1, {0, 0, 0}, {0, 0, 0}, 1, 0}});
    addGroup(a, "Foam", {{1, {0, 0, 0}, {0, 0, 0}, 1, 0}});
    Group& noChannels = addGroup(a, "Spray", {});
    // Spray has no channels in A but a count of 5. With B's single particle, the result gets (5 +
    // 1) / 2 = 3 and no channels.
    noChannels.count = 5;
    addGroup(a, "OnlyInA", {{1, {0, 0, 0}, {0, 0, 0}, 1, 0}});
    addGroup(b, "OnlyInB", {{1, {0, 0, 0}, {0, 0, 0}, 1, 0}});
    addGroup(b, "Foam", {{1, {0, 0, 0}, {0, 0, 0}, 1, 0}}, true, false);
    addGroup(b, "Spray", {{1, {0, 0, 0}, {0, 0, 0}, 1, 0}});
    addGroup(b, "Water", {{1, {2, 0, 0}, {0, 0, 0}, 1, 0}});
    addGroup(b, "Smoke", {{1, {0, 0, 0}, {0, 0, 0}, 1, 0}});
    for (bool crossFade : {false, true}) {
        FrameBlendStatus status;
        if (crossFade)
            crossFadeParticleGroups(&result, &status, &a, &b, 0.5f);
        else
            blendParticleGroupsById(&result, &status, &a, &b, 0.5f, noOffset, noOffset);
        EXPECT_EQ(BlendMissingIds, status.code);
        EXPECT_STREQ("Smoke, Foam", status.message.CStr());
        // In A's order; groups without IDs stay empty, one without channels
        // takes the mean count.
        ASSERT_EQ(4, result.groups.count);
        const char* names[] = {"Smoke", "Water", "Foam", "Spray"};
        const int counts[] = {0, 1, 0, 3};
        for (int g = 0; g < 4; ++g) {
            EXPECT_STREQ(names[g], result.groups.data[g].getName());
            EXPECT_EQ(counts[g], result.groups.data[g].count) << names[g];
            EXPECT_EQ(&result, result.groups.data[g].frame);
        }
        EXPECT_EQ(0u, result.groups.data[3].channelMask);
        EXPECT_EQ(1, result.groups.data[1].getCount());
    }
}

// Every ID from 0 to 199 exists in both frames with different positions and sizes. This shows
// which frame each kept particle was taken from.
TEST(ParticleCrossFade, EachParticleComesFromExactlyOneFrame) {
    DravoniFrameData a, b;
    std::vector<Particle> fromA, fromB;
    for (int64_t id = 0; id < 200; ++id) {
        fromA.push_back({id, {1, 0, 0}, {0, 0, 0}, 1, 0});
        fromB.push_back({id, {2, 0, 0}, {0, 0, 0}, 2, 0});
    }
    fromA.push_back({drawsOne, {1, 0, 0}, {0, 0, 0}, 1, 0});
    fromB.push_back({drawsZero, {2, 0, 0}, {0, 0, 0}, 2, 0});
    addGroup(a, "g", fromA);
    addGroup(b, "g", fromB);
    for (float t : {0.0f, 0.1f, 0.5f, 0.9f, 1.0f}) {
        DravoniFrameData result;
        FrameBlendStatus status;
        crossFadeParticleGroups(&result, &status, &a, &b, t);
        EXPECT_EQ(BlendNothingToReport, status.code);
        Group& out = result.groups.data[0];
        std::multiset<int64_t> ids;
        for (int i = 0; i < out.getCount(); ++i) {
            const int64_t id = idOf(out, i);
            ids.insert(id);
            // A shared ID is taken from A while its draw exceeds t and from B otherwise, so it
            // appears exactly once.
            const bool keptFromA = particleIdDraw(id) > t;
            EXPECT_EQ(keptFromA ? 1.0f : 2.0f, positionOf(out, i)[0]) << id << " " << t;
            EXPECT_EQ(keptFromA ? 1.0f : 2.0f, (valueOf<float, 1>(out, i, ParticleSize)[0]));
        }
        for (int64_t id = 0; id < 200; ++id)
            EXPECT_EQ(1u, ids.count(id)) << id << " at " << t;
        // drawsOne (only in A) is kept while t < 1, drawsZero (only in B) always.
        EXPECT_EQ(t < 1.0f ? 1u : 0u, ids.count(drawsOne)) << t;
        EXPECT_EQ(1u, ids.count(drawsZero)) << t;
        // A's particles first, each side in storage order.
        EXPECT_EQ(ids.size(), static_cast<size_t>(out.getCount()));
    }
}

}  // namespace
