// Blending two frames: the result's grid and transform, refused blends, the
// status codes, the values the result takes from both frames, and the grid
// channels blended by each grid method and rebuilt from liquid particles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "cacheloader/cache/frameblend.h"
#include "cacheloader/cache/framelist.h"
#include "cacheloader/cache/particleblend.h"
#include "tests/cacheloader/cache/blendfixtures.h"
#include "tests/cacheloader/cache/codecbuilders.h"
#include "tests/cacheloader/cache/gridframes.h"
#include "tests/cacheloader/foundation/logcapture.h"

namespace {

using namespace blendtest;

// Tests blending two frames at a weight t into a new frame: the size and placement of the result
// grid, the transforms and weights that are refused, the status codes and messages, the values
// taken or interpolated from each frame, and the grid channels produced by each grid method or
// rebuilt from liquid particles. Every blend goes through `Blend`, which calls `blendFrames` and
// later removes the result from `DravoniFrame::FrameDataArray` if the result was added there.
// `noGrid` is the grid byte used by tests that blend no grid channel.
const int noGrid = 0xFF;

// The grid method goes in the low byte and the particle method in the byte above it. For example,
// `mode(1, 2)` is 1 | 512 = 513.
int mode(int grid, int particles) { return grid | particles << 8; }

// Blends a fresh result frame, and takes it out of the shared list again.
struct Blend {
    // `result` is already allocated by its default member initializer before this body runs.
    // `status` receives the status `blendFrames` writes, and `answer` holds the status it returns.
    Blend(DravoniFrameData& a, DravoniFrameData& b, float t, int blendMode) {
        answer = blendFrames(result, &status, &a, &b, t, blendMode, true, sources);
        // The result counts as listed only if it is the last entry of the shared frame array. A
        // refused blend leaves the array as it was.
        listed = DravoniFrame::FrameDataArray.count > 0 &&
                 DravoniFrame::FrameDataArray.data[DravoniFrame::FrameDataArray.count - 1] == result;
    }
    // Any blend source arrays are freed. A listed result goes back through `Release`, and an
    // unlisted one is deleted directly.
    ~Blend() {
        for (float*& s : sources)
            DVNUtils::freeArray(s);
        if (listed)
            DravoniFrame::Release(result);
        else
            delete result;
    }
    DravoniFrameData* result = new DravoniFrameData;
    FrameBlendStatus status, answer;
    BlendSourceTable sources = {};
    bool listed = false;
};

// Only the offset row of the transform moves. Since the transform maps world space to voxels, this
// shifts voxel coordinates relative to the world.
void translate(DravoniFrameData& frame, float x, float y, float z) { frame.gridTransform.o = {x, y, z}; }

TEST(FrameBlend, TheResultGridSpansBothFrames) {
    const struct {
        int nA[3], nB[3];
        float shift[3];  // B's translation minus A's, in voxels
        int dims[3];
        float translationX;
        float particleX;  // where A's particle at x 1 lies in the result
    } cases[] = {
        {{4, 5, 6}, {6, 3, 6}, {0, 0, 0}, {6, 5, 6}, 10.0f, 1.0f},
        {{8, 4, 4}, {8, 4, 4}, {2.6f, -0.4f, 0}, {11, 4, 4}, 13.0f, 4.0f},
        {{8, 4, 4}, {12, 4, 4}, {2.6f, 0, 0}, {12, 4, 4}, 13.0f, 4.0f},
        {{8, 4, 4}, {8, 4, 4}, {-2, 0, 0}, {10, 4, 4}, 10.0f, 1.0f},
    };
    // When B's grid starts before A's, the result grows to a whole number of voxels on that side.
    // In the third case, B starts 2.6 voxels earlier, so the result starts 3 earlier. The
    // translation goes from 10 to 13, A's particle x goes from 1 to 4, and the width is max(3 + 8,
    // 12) = 12. A -0.4 shift adds nothing, and a -2 shift only widens the grid to 10.
    for (const auto& c : cases) {
        DravoniFrameData a, b;
        setDims(a, c.nA[0], c.nA[1], c.nA[2]);
        setDims(b, c.nB[0], c.nB[1], c.nB[2]);
        translate(a, 10, 20, 30);
        translate(b, 10 + c.shift[0], 20 + c.shift[1], 30 + c.shift[2]);
        addGroup(a, "g", {{1, {1, 1, 1}, {0, 0, 0}, 1, 0}});
        addGroup(b, "g", {{1, {1, 1, 1}, {0, 0, 0}, 1, 0}});
        Blend blend(a, b, 0.0f, mode(noGrid, ParticlesById));
        EXPECT_EQ(BlendNothingToReport, blend.status.code);
        int dims[3];
        blend.result->getDims(dims);
        EXPECT_EQ(std::vector<int>(c.dims, c.dims + 3), std::vector<int>(dims, dims + 3)) << c.shift[0];
        EXPECT_EQ(c.translationX, blend.result->gridTransform.o.x);
        EXPECT_EQ(20.0f, blend.result->gridTransform.o.y);
        EXPECT_EQ(c.particleX, positionOf(blend.result->groups.data[0], 0)[0]);
    }
}

TEST(FrameBlend, FramesWithoutVoxelsBlendToAGridWithoutVoxels) {
    testsupport::LogCapture log;
    // A grid of no voxels still decodes its channels with their four
    // trailing floats, so both frames show smoke and velocities.
    DravoniFrameData a, b;
    for (DravoniFrameData* f : {&a, &b}) {
        setDims(*f, 0, 4, 4);
        for (int c : {GridSmoke, GridVelocityX, GridVelocityY, GridVelocityZ}) {
            // Four floats per channel: with no voxels, the channel holds only the four spare
            // floats.
            f->channels[c] = newSharedFloats(4);
            ASSERT_NE(nullptr, f->channels[c]);
            std::fill(f->channels[c]->data, f->channels[c]->data + 4, 1.0f);
            f->channelMask |= 1u << c;
        }
    }
    // Both a plain and a traced grid method must cope with zero voxels, producing an empty grid
    // with nothing to report.
    for (int method : {GridLinear, GridPreciseTracing}) {
        Blend blend(a, b, 0.5f, mode(method, 0xFF));
        EXPECT_EQ(BlendNothingToReport, blend.status.code) << method;
        EXPECT_EQ(0, blend.result->VoxelCount()) << method;
    }
}

TEST(FrameBlend, GridsOfAnotherScaleOrOrientationAreRefused) {
    DravoniFrameData a, b;
    setDims(a, 4, 4, 4);
    setDims(b, 4, 4, 4);
    const OrvoUtils::Transform identity = a.gridTransform;
    OrvoUtils::Transform scaled = identity, rotated = identity, flat = identity;
    scaled.a.x = scaled.b.y = scaled.c.z = 2.0f;
    rotated.a = {0, 1, 0};
    rotated.b = {-1, 0, 0};
    flat.c = {0, 0, 0};
    const struct {
        OrvoUtils::Transform ta, tb;
        float t;
    } cases[] = {
        {identity, scaled, 0.5f},
        {identity, rotated, 0.5f},
        {flat, identity, 0.5f},  // no inverse
        {identity, identity, std::numeric_limits<float>::quiet_NaN()},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        a.gridTransform = c.ta;
        b.gridTransform = c.tb;
        // The count is taken before the blend, to show that a refused blend adds no frame to the
        // shared array.
        const int before = DravoniFrame::FrameDataArray.count;
        Blend blend(a, b, c.t, mode(GridLinear, ParticlesById));
        EXPECT_EQ(BlendNotBlended, blend.status.code);
        EXPECT_EQ(BlendNotBlended, blend.answer.code);
        EXPECT_STREQ("", blend.status.message.CStr());
        EXPECT_FALSE(blend.listed);
        EXPECT_EQ(before, DravoniFrame::FrameDataArray.count);
        // A refused blend leaves the result frame as it was constructed.
        EXPECT_EQ(0, blend.result->dims[0]);  // untouched
        // The log is checked only for the transform cases. A NaN weight is refused without this
        // message being required.
        if (!std::isnan(c.t)) {
            EXPECT_EQ("Blending frames with different scale!\n", log.text());
        }
    }
}

TEST(FrameBlend, TheResultTakesItsValuesFromBothFrames) {
    DravoniFrameData a, b;
    setDims(a, 2, 2, 2);
    setDims(b, 2, 2, 2);
    a.frameNumber = 10;
    b.frameNumber = 11;
    a.timeStep = 0.5f;
    a.SetFrameTime(1.0);
    b.SetFrameTime(3.0);
    a.SetSecondTime(10.0);
    b.SetSecondTime(20.0);
    a.SetStepNumber(7);
    b.SetStepNumber(8);
    a.channelMask = 0x16;
    b.channelMask = 0x0E;
    a.particleBox = {{0, 0, 0}, {2, 2, 2}};
    b.particleBox = {{2, 2, 2}, {4, 6, 8}};
    b.infoText.Assign("from B");
    const struct {
        float t;
        int frameNumber;
    } cases[] = {{0.0f, 10}, {1.0f, 11}, {0.5f, 10}, {0.99f, 10}};
    for (const auto& c : cases) {
        Blend blend(a, b, c.t, mode(noGrid, 0xFF));
        DravoniFrameData& r = *blend.result;
        EXPECT_TRUE(blend.listed);
        EXPECT_EQ(1, r.refCount);
        // The frame number stays A's until t reaches 1. It is still 10 at 0.99.
        EXPECT_EQ(c.frameNumber, r.frameNumber) << c.t;
        EXPECT_EQ(c.t * 0.5f, r.timeStep);
        // The result keeps only the channels both frames report: 0x16 & 0x0E = 0x06.
        EXPECT_EQ(0x06u, r.channelMask);
        EXPECT_DOUBLE_EQ(1.0 + 2.0 * c.t, r.FrameTime());
        EXPECT_DOUBLE_EQ(10.0 + 10.0 * c.t, r.SecondTime());
        EXPECT_EQ(7, r.StepNumber());
        // The box corners are interpolated. min.x goes from 0 to 2, giving 2t, and max.z goes from
        // 2 to 8, giving 2 + 6t.
        EXPECT_FLOAT_EQ(2 * c.t, r.particleBox.min.x);
        EXPECT_FLOAT_EQ(2 + 6 * c.t, r.particleBox.max.z);
        // A has no text here, so B's text is used. After A is given text below, A's text is the
        // one kept.
        EXPECT_STREQ("from B", r.infoText.CStr());
        EXPECT_EQ(1, r.comprDataSzInts);
        EXPECT_STREQ("", r.path.CStr());
        EXPECT_EQ(0, r.groups.count);
    }
    // A box is blended only when both frames have one.
    b.particleBox = emptyBox();
    a.infoText.Assign("from A");
    Blend blend(a, b, 0.5f, mode(noGrid, 0xFF));
    EXPECT_EQ(emptyBoxMin, blend.result->particleBox.min.x);
    EXPECT_EQ(emptyBoxMax, blend.result->particleBox.max.x);
    EXPECT_STREQ("from A", blend.result->infoText.CStr());
}

TEST(FrameBlend, StatusOfMissingVelocitiesAndParticleIds) {
    testsupport::LogCapture log;
    DravoniFrameData a, b;
    setDims(a, 2, 2, 2);
    setDims(b, 2, 2, 2);
    // No channel in both frames: the grid step has nothing to do.
    addGridChannel(a, GridSmoke, 1.0f);
    addGridChannel(b, GridLiquid, 1.0f);
    // The two frames share no grid channel. The A group is built with non-default flags and B's
    // with the defaults, and the expected status shows the group as lacking particle IDs.
    addGroup(a, "Water", {{1, {0, 0, 0}, {0, 0, 0}, 1, 0}}, true, false);
    addGroup(b, "Water", {{1, {0, 0, 0}, {0, 0, 0}, 1, 0}});
    {
        // The velocity method finds no velocity, so its code is set first. The group name still
        // follows in the message, after a newline. Channels held by only one frame are absent from
        // the result.
        Blend blend(a, b, 0.5f, mode(GridAlongVelocity, ParticlesById));
        // The first code to report wins; the particle message follows a newline.
        EXPECT_EQ(BlendVelocityMissing, blend.status.code);
        EXPECT_STREQ("\nWater", blend.status.message.CStr());
        EXPECT_EQ(0u, log.text().find("Frame Blending - could not expand the velocity channel, falling back to "
                                      "Interpolation!\n"));
        EXPECT_EQ(nullptr, blend.result->getChannel(GridSmoke));
        EXPECT_EQ(nullptr, blend.result->getChannel(GridLiquid));
    }
    {
        // With the linear method, the missing IDs are the first thing reported. The group still
        // appears in the result, but with no particles.
        Blend blend(a, b, 0.5f, mode(GridLinear, ParticlesById));
        EXPECT_EQ(BlendMissingIds, blend.status.code);
        EXPECT_STREQ("\nWater", blend.status.message.CStr());
        ASSERT_EQ(1, blend.result->groups.count);
        EXPECT_EQ(0, blend.result->groups.data[0].getCount());
    }
    {
        // Without a particle method, the groups are never blended, so the missing IDs are not
        // reported.
        Blend blend(a, b, 0.5f, mode(GridLinear, 0xFF));
        EXPECT_EQ(BlendNothingToReport, blend.status.code);
        EXPECT_STREQ("", blend.status.message.CStr());
    }
}

TEST(FrameBlend, CrossFadedPositionsLandInTheResultGrid) {
    // Voxels of size 0.5: B's grid starts 3 voxels further than A's. A
    // particle at the same world place in both frames lands on one result
    // position, whichever frame it comes from, and where the blend by ID
    // puts it.
    DravoniFrameData a, b;
    setDims(a, 8, 4, 4);
    setDims(b, 8, 4, 4);
    // Scale 2 gives voxels half a world unit wide. World x 1 is voxel 3 of A (2·1 + 1) and voxel 6
    // of B (2·1 + 4).
    for (DravoniFrameData* f : {&a, &b}) {
        f->gridTransform.a.x = f->gridTransform.b.y = f->gridTransform.c.z = 2.0f;
    }
    translate(a, 1, 0, 0);
    translate(b, 4, 0, 0);
    // World (1, 1, 1): voxel (3, 2, 2) of A and (6, 2, 2) of B.
    addGroup(a, "g", {{drawsOne, {3, 2, 2}, {0, 0, 0}, 1, 0}, {5, {3, 2, 2}, {0, 0, 0}, 1, 0}});
    addGroup(b, "g", {{drawsZero, {6, 2, 2}, {0, 0, 0}, 1, 0}, {5, {6, 2, 2}, {0, 0, 0}, 1, 0}});
    for (int method : {ParticlesCrossFade, ParticlesById}) {
        Blend blend(a, b, 0.5f, mode(noGrid, method));
        ASSERT_EQ(BlendNothingToReport, blend.status.code);
        // B's grid starts 3 voxels before A's, so the result uses B's offset, and both particles
        // map to voxel 6.
        EXPECT_EQ(4.0f, blend.result->gridTransform.o.x);
        Group& out = blend.result->groups.data[0];
        ASSERT_LE(2, out.getCount());
        for (int i = 0; i < out.getCount(); ++i)
            EXPECT_EQ((std::vector<float>{6, 2, 2}), positionOf(out, i)) << method << " " << idOf(out, i);
    }
}

TEST(FrameBlend, SharedGridChannelsAreWeighedLinearly) {
    DravoniFrameData a, b;
    setDims(a, 3, 2, 2);
    setDims(b, 3, 2, 2);
    addGridChannel(a, GridSmoke, 0.0f);
    addGridChannel(b, GridSmoke, 4.0f);
    addGridChannel(a, GridFuel, 2.0f);  // only in A
    Blend blend(a, b, 0.25f, mode(GridLinear, 0xFF));
    ASSERT_EQ(BlendNothingToReport, blend.status.code);
    // Smoke at t 0.25 is 0.75·0 + 0.25·4 = 1 in every voxel. Fuel, held only by A, is dropped.
    EXPECT_EQ(std::vector<float>(12, 1.0f), gridtest::channelOf(*blend.result, GridSmoke));
    EXPECT_EQ(nullptr, blend.result->channels[GridFuel]);
}

// Frames whose fuel is x² in A and (x - 2)² in B: the content moved two
// voxels along x, at velocity 4 with time steps of 0.5.
void movingFrames(DravoniFrameData& a, DravoniFrameData& b, bool velocity) {
    for (DravoniFrameData* f : {&a, &b}) {
        setDims(*f, 10, 2, 2);
        f->timeStep = 0.5f;
        if (velocity) {
            addGridChannel(*f, GridVelocityX, 4.0f);
            addGridChannel(*f, GridVelocityY, 0.0f);
            addGridChannel(*f, GridVelocityZ, 0.0f);
        }
    }
    // Each frame gets a full 10×2×2 fuel grid, varying only along x.
    gridtest::fillChannel(a, GridFuel, [](int x, int, int) { return float(x * x); });
    gridtest::fillChannel(b, GridFuel, [](int x, int, int) { return float((x - 2) * (x - 2)); });
}

// Weighing the two frames at 0.5 gives (x² + (x - 2)²)/2 = x² - 2x + 2 = (x - 1)² + 1. Methods
// that follow the motion give (x - 1)² exactly. Without velocities, those methods fall back to
// weighing and report `BlendVelocityMissing`.
TEST(FrameBlend, EachGridMethodBlendsWhatMoved) {
    testsupport::LogCapture log;
    // Halfway, what moved lies one voxel on: (x - 1)²; a plain weighing
    // gives (x - 1)² + 1.
    const struct {
        int method;
        bool velocity;
        int code;
        float offLinear;
    } cases[] = {
        {GridLinear, true, BlendNothingToReport, 1.0f},
        {GridAlongVelocity, true, BlendNothingToReport, 0.0f},
        {GridPreciseTracing, true, BlendNothingToReport, 0.0f},
        {GridAlongVelocity, false, BlendVelocityMissing, 1.0f},
        {GridPreciseTracing, false, BlendVelocityMissing, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "method " << c.method << " velocity " << c.velocity);
        DravoniFrameData a, b;
        movingFrames(a, b, c.velocity);
        Blend blend(a, b, 0.5f, mode(c.method, 0xFF));
        EXPECT_EQ(c.code, blend.status.code);
        const std::vector<float> fuel = gridtest::channelOf(*blend.result, GridFuel);
        ASSERT_EQ(40u, fuel.size());
        // Only x 3 to 8 are compared, which keeps the check away from the grid's ends along x. The
        // index is x + 10·(y + 2·z).
        for (int z = 0; z < 2; ++z)
            for (int y = 0; y < 2; ++y)
                for (int x = 3; x <= 8; ++x)
                    EXPECT_NEAR(float((x - 1) * (x - 1)) + c.offLinear, fuel[x + 10 * (y + 2 * z)], 1e-3)
                        << x << " " << y << " " << z;
        if (c.velocity) {
            EXPECT_EQ(std::vector<float>(40, 4.0f), gridtest::channelOf(*blend.result, GridVelocityX));
        }
        // Blend sources are made by the velocity method only.
        EXPECT_EQ(c.method == GridAlongVelocity && c.velocity, blend.sources[GridFuel] != nullptr);
    }
}

// Two frames with a liquid channel of 0.3 and a group of the name holding
// one particle at the same place in both.
void liquidFrames(DravoniFrameData& a, DravoniFrameData& b, const char* group, bool particle) {
    std::vector<Particle> particles;
    if (particle)
        particles.push_back({7, {6, 5, 7}, {0, 0, 0}, 1, 0});
    for (DravoniFrameData* f : {&a, &b}) {
        // Both frames have identical grids and groups, so any change to the liquid values comes
        // from the particles alone.
        setDims(*f, 12, 11, 13);
        addGridChannel(*f, GridLiquid, 0.3f);
        addGroup(*f, group, particles);
    }
}

TEST(FrameBlend, LiquidParticlesRebuildTheLiquidChannel) {
    const struct {
        const char* group;
        bool particle;
        bool rebuilt;
    } cases[] = {{"Liquid", true, true}, {"Liquid", false, false}, {"liquid", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.group << " " << c.particle);
        DravoniFrameData a, b;
        liquidFrames(a, b, c.group, c.particle);
        // Only a group named exactly "Liquid" that holds a particle rebuilds the channel. An empty
        // group, or a name in other case, leaves the blended 0.3.
        Blend blend(a, b, 0.5f, mode(GridLinear, ParticlesById));
        ASSERT_EQ(BlendNothingToReport, blend.status.code);
        const std::vector<float> liquid = gridtest::channelOf(*blend.result, GridLiquid);
        ASSERT_EQ(size_t{12 * 11 * 13}, liquid.size());
        for (int z = 0; z < 13; ++z)
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 12; ++x) {
                    // Each voxel: 1 less its distance to the particle in half cells.
                    const float d = std::sqrt(float((x - 6) * (x - 6) + (y - 5) * (y - 5) + (z - 7) * (z - 7)));
                    // A voxel one cell from the particle gets 1 - 1/2 = 0.5. At distance 2 or
                    // more, the value is 0.
                    const float expected = c.rebuilt ? std::max(0.0f, 1.0f - d / 2) : 0.3f;
                    EXPECT_NEAR(expected, liquid[x + 12 * (y + 11 * z)], 1e-6) << x << " " << y << " " << z;
                }
    }
}

TEST(FrameBlendThreads, ManyThreadsBlendAsOne) {
    // Each grid method and the liquid rebuild are run at fixed inputs, and their resulting
    // channels are collected for comparison.
    const auto blendAll = [] {
        std::vector<std::vector<float>> out;
        for (int method : {GridLinear, GridAlongVelocity, GridPreciseTracing}) {
            DravoniFrameData a, b;
            movingFrames(a, b, true);
            Blend blend(a, b, 0.3f, mode(method, 0xFF));
            out.push_back(gridtest::channelOf(*blend.result, GridFuel));
        }
        DravoniFrameData a, b;
        liquidFrames(a, b, "Liquid", true);
        Blend blend(a, b, 0.5f, mode(GridLinear, ParticlesById));
        out.push_back(gridtest::channelOf(*blend.result, GridLiquid));
        return out;
    };
    const auto inline_ = blendAll();
    codectest::PushedPool pool;
    // The same blends are run again with `codectest::PushedPool` in scope. The results must equal
    // the first run exactly, not just approximately.
    EXPECT_EQ(inline_, blendAll());
}

}  // namespace
