// The frame-sequence loader: times to frames, blending neighbours, what it
// remembers, and its free functions (playback time, empty frames, voxel
// transforms, loading one frame of a sequence).
#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "cacheloader/cache/framelist.h"
#include "cacheloader/cache/sequenceloader.h"
#include "tests/cacheloader/cache/blendfixtures.h"
#include "tests/cacheloader/foundation/logcapture.h"
#include "tests/cacheloader/quvfixtures.h"
#include "tests/support/temproot.h"

namespace {

using namespace blendtest;
using DVNUtils::DetailFilterParameters;

const float nan = std::numeric_limits<float>::quiet_NaN();
const float noSize[3] = {0, 0, 0};
const int byIdNoGrid = 0xFF;
const int gridLinear = 0xFF00;

int listedFrames() { return DravoniFrame::FrameDataArray.count; }

const int spikeAt = 2 + 5 * (2 + 5 * 2);  // the centre of a 5 x 5 x 5 grid

// A sequence shot_0001.quv ... of frames whose one particle lies at x = the
// frame number. With grids the frames are 5 x 5 x 5 voxels with a fuel of
// the frame number and a smoke of 1 but for a spike of 10 in the centre.
class Sequence {
public:
    explicit Sequence(std::vector<int> frames, bool grids = false) : grids(grids) {
        for (int n : frames)
            write(n);
    }
    void write(int n, float scale = 1.0f, bool ids = true) {
        DravoniFrameData frame;
        frame.frameNumber = n;
        setDims(frame, grids ? 5 : 4, grids ? 5 : 4, grids ? 5 : 4);
        if (grids) {
            std::vector<float> smoke(125, 1.0f);
            smoke[spikeAt] = 10.0f;
            storeRaw(frame, GridFuel, std::vector<float>(125, static_cast<float>(n)));
            storeRaw(frame, GridSmoke, smoke);
        }
        frame.gridTransform.a.x = frame.gridTransform.b.y = frame.gridTransform.c.z = scale;
        const float x = static_cast<float>(n);
        addGroup(frame, "Water", {{7, {x, 0, 0}, {0, 0, 0}, 1, 0}}, true, ids);
        ASSERT_EQ(0, frame.WriteCacheFile(file(n).c_str(), frame.channelMask));
    }
    std::string file(int n) const {
        char name[32];
        std::snprintf(name, sizeof name, "shot_%04d.quv", n);
        return folder.file(name);
    }
    std::string pattern() const { return folder.file("shot_####.quv"); }

    // A grid channel block holding the values unpacked, for the writer.
    static void storeRaw(DravoniFrameData& frame, int channel, const std::vector<float>& values) {
        std::string payload("\x01\xfc\x00", 3);
        const int32_t n = static_cast<int32_t>(values.size());
        payload.append(reinterpret_cast<const char*>(&n), 4);
        payload.append(reinterpret_cast<const char*>(values.data()), values.size() * 4);
        payload.resize((payload.size() + 3) / 4 * 4, '\0');
        std::vector<int32_t> block = {channel, static_cast<int32_t>(payload.size() / 4)};
        block.resize(2 + payload.size() / 4);
        std::memcpy(block.data() + 2, payload.data(), payload.size());
        for (int32_t v : block)
            frame.writeBlocks[channel].Append(v);
        frame.channelMask |= 1u << channel;
    }

    bool grids;
    testsupport::TempRoot folder;
};

std::vector<float> gridOf(DravoniFrameData* frame, int channel) {
    EXPECT_NE(nullptr, frame);
    if (!frame || !frame->getChannel(channel))
        return {};
    // Decoded arrays may hold more than the grid.
    const float* values = frame->channels[channel]->data;
    return std::vector<float>(values, values + std::min(frame->VoxelCount(), frame->channels[channel]->count));
}

float particleX(DravoniFrameData* frame) {
    EXPECT_NE(nullptr, frame);
    if (!frame || frame->groups.count == 0 || frame->groups.data[0].getCount() == 0)
        return nan;
    return positionOf(frame->groups.data[0], 0)[0];
}

struct Loader : FrameSequenceLoader {
    FrameBlendStatus at(int time, const std::string& pattern, int blendMode = byIdNoGrid, int selector = 0,
                        bool exact = false) {
        FrameBlendStatus out;
        FrameBlendStatus answer = loadAtTime(&out, time, pattern.c_str(), blendMode, 100.0f, noSize, 1.0f, 0, false,
                                             exact, selector, "");
        EXPECT_EQ(answer.code, out.code);
        return answer;
    }
};

TEST(PlaybackTime, ModesMapTimesToFrameTimes) {
    PlaybackParameters loop;
    loop.mode = PlaybackLoop;
    loop.length = 10;
    PlaybackParameters linear;
    linear.length = 10;
    linear.start = 2;
    linear.offset = 1;
    PlaybackParameters clamped = linear;
    clamped.clamp = 1;
    PlaybackParameters fixed;
    fixed.mode = PlaybackFixed;
    fixed.fixedFrame = 4.5f;
    PlaybackParameters fast = loop;
    fast.speed = 2;
    fast.offset = 100;
    const struct {
        int time;
        bool use;
        const PlaybackParameters* p;
        int expected;
    } cases[] = {
        {1250, true, &loop, 250},     {-100, true, &loop, 900},   {1000, true, &loop, 0},
        {1250, false, &loop, 1250},   {1250, true, nullptr, 1250}, {500, true, &linear, 400},
        {1300, true, &linear, INT_MIN}, {1300, true, &clamped, 1100}, {100, true, &clamped, 100},
        {700, true, &fixed, 450},     {400, true, &fast, 10800},
        {2000000800, true, &loop, 800},  // far away: whole turns, at once
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, frameTimeForPlayback(c.time, 100.0f, c.use, c.p, nullptr, nullptr)) << c.time;
    EXPECT_EQ(INT_MIN, frameTimeForPlayback(100, 0.0f, false, nullptr, nullptr, nullptr));
    EXPECT_EQ(INT_MIN, frameTimeForPlayback(100, nan, false, nullptr, nullptr, nullptr));

    // Near the start of a loop the weight falls from 1; the loop count is
    // offset + d + length, cut.
    loop.loopBlendLength = 3;
    loop.offset = 20;
    float weight = 0;
    int loops = -1;
    EXPECT_EQ(2150, frameTimeForPlayback(150, 100.0f, true, &loop, &weight, &loops));
    EXPECT_FLOAT_EQ(1.0f - 1.5f / 4.0f, weight);
    EXPECT_EQ(31, loops);
    EXPECT_EQ(2500, frameTimeForPlayback(500, 100.0f, true, &loop, &weight, &loops));
    EXPECT_EQ(-1.0f, weight);
    frameTimeForPlayback(500, 100.0f, false, &loop, &weight, &loops);
    EXPECT_EQ(0, loops);
}

TEST(VoxelTransform, DiagonalCentredAndSwapped) {
    OrvoUtils::Transform t;
    makeVoxelTransform(&t, 0.5f, 9.0f, 5.0f, 0);
    EXPECT_EQ((std::vector<float>{2, 0, 0, 0, 2, 0, 0, 0, 2, 4, 2, 0}),
              std::vector<float>(&t.a.x, &t.a.x + 12));
    makeVoxelTransform(&t, 0.5f, 9.0f, 5.0f, 1);
    EXPECT_EQ((std::vector<float>{2, 0, 0, 0, 0, 2, 0, 2, 0, 4, 2, 0}),
              std::vector<float>(&t.a.x, &t.a.x + 12));
}

TEST(EmptyFrame, SizesAndScales) {
    const struct {
        float size[3];
        float voxel;
        bool scale;
        bool ok;
        int dims[3];
        float diagonal[3];
        float offset[3];
    } cases[] = {
        {{4, 5.4f, 6.5f}, 0.5f, false, true, {4, 5, 7}, {2, 2, 2}, {2, 2.7f, 0}},
        {{4, 5, 6}, 0.0f, true, true, {4, 5, 6}, {4, 5, 6}, {2, 2.5f, 3}},
        {{10, 10, 0}, 1.0f, false, false, {}, {}, {}},
        {{10, 10, 10}, 0.0005f, false, false, {}, {}, {}},
        {{10, 10, 10}, nan, false, false, {}, {}, {}},
        {{-4, -4, 4}, 1.0f, false, false, {}, {}, {}},
        {{nan, 4, 4}, 1.0f, false, false, {}, {}, {}},
    };
    const int before = listedFrames();
    for (const auto& c : cases) {
        DravoniFrameData* slot = nullptr;
        ASSERT_EQ(c.ok, makeEmptyFrame(slot, c.size, c.voxel, c.scale)) << c.size[0] << " " << c.voxel;
        EXPECT_EQ(before + (c.ok ? 1 : 0), listedFrames());
        if (!c.ok) {
            EXPECT_EQ(nullptr, slot);
            continue;
        }
        EXPECT_EQ(std::vector<int>(c.dims, c.dims + 3), std::vector<int>(slot->dims, slot->dims + 3));
        const OrvoUtils::Transform& t = slot->gridTransform;
        EXPECT_EQ(std::vector<float>(c.diagonal, c.diagonal + 3), (std::vector<float>{t.a.x, t.b.y, t.c.z}));
        EXPECT_EQ(std::vector<float>(c.offset, c.offset + 3), (std::vector<float>{t.o.x, t.o.y, t.o.z}));
        EXPECT_EQ(DravoniFrameData::FlagNotShareable, slot->flags);
        EXPECT_EQ(0, slot->frameNumber);
        // The slot's earlier frame goes when the next one comes.
        const float again[3] = {1, 1, 1};
        ASSERT_TRUE(makeEmptyFrame(slot, again, 1.0f, false));
        EXPECT_EQ(before + 1, listedFrames());
        DravoniFrame::Release(slot);
    }
}

TEST(SequenceFrame, SharedByFileMappingStampAndState) {
    Sequence seq({1, 2, 4});
    const int before = listedFrames();
    DravoniFrameData *first = nullptr, *second = nullptr, *own = nullptr, *header = nullptr;
    ASSERT_EQ(0, loadSequenceFrame(first, 2, seq.pattern().c_str(), "", -1, true, 0, false, false, false));
    EXPECT_EQ(2, first->frameNumber);
    ASSERT_EQ(0, loadSequenceFrame(second, 2, seq.pattern().c_str(), "", -1, false, 0, false, false, false));
    EXPECT_EQ(first, second);
    EXPECT_EQ(2, first->refCount);
    ASSERT_EQ(0, loadSequenceFrame(own, 2, seq.pattern().c_str(), "", -1, false, 0, false, true, false));
    EXPECT_NE(first, own);
    EXPECT_TRUE(own->flags & DravoniFrameData::FlagNotShareable);
    ASSERT_EQ(0, loadSequenceFrame(header, 2, seq.pattern().c_str(), "", -1, false, 0, false, false, true));
    EXPECT_NE(first, header);
    EXPECT_TRUE(header->flags & DravoniFrameData::FlagHeaderOnly);
    EXPECT_EQ(before + 3, listedFrames());

    // Frame 3 is missing: the nearest file, or nothing when exact.
    DravoniFrameData* slot = first;
    ASSERT_EQ(0, loadSequenceFrame(slot, 3, seq.pattern().c_str(), "", -1, false, 0, true, false, false));
    EXPECT_EQ(first, slot);  // frame 2 is first of the two nearest
    EXPECT_EQ(2, first->refCount);
    EXPECT_EQ(3, loadSequenceFrame(slot, 3, seq.pattern().c_str(), "", -1, true, 0, true, false, false));
    EXPECT_EQ(nullptr, slot);
    EXPECT_EQ(1, first->refCount);

    // A file changed since is loaded anew.
    struct utimbuf later = {2000000000, 2000000000};
    ASSERT_EQ(0, utime(seq.file(2).c_str(), &later));
    ASSERT_EQ(0, loadSequenceFrame(slot, 2, seq.pattern().c_str(), "", -1, false, 0, false, false, false));
    EXPECT_NE(first, slot);
    for (DravoniFrameData* f : {first, slot, own, header, second})
        DravoniFrame::Release(f);
    EXPECT_EQ(before, listedFrames());
}

TEST(SequenceLoader, ATimeShowsItsFrameOrABlendOfTwo) {
    Sequence seq({1, 2, 3, 5});
    const int before = listedFrames();
    {
        Loader loader;
        EXPECT_EQ(BlendNothingToReport, loader.at(200, seq.pattern()).code);
        EXPECT_EQ(2, loader.currentFrame->frameNumber);
        EXPECT_EQ(seq.file(2), loader.currentFrame->path.CStr());
        DravoniFrameData* shown = loader.currentFrame;
        // Asked again: nothing changes, nothing loads.
        EXPECT_EQ(BlendNothingChanged, loader.at(200, seq.pattern()).code);
        EXPECT_EQ(shown, loader.currentFrame);

        // Between frames: a blend with weight 0.5, even right after frame 2.
        EXPECT_EQ(BlendNothingToReport, loader.at(250, seq.pattern()).code);
        EXPECT_EQ(2, loader.currentFrame->frameNumber);
        EXPECT_EQ(2.5f, particleX(loader.currentFrame));
        EXPECT_STREQ("", loader.currentFrame->path.CStr());
        ASSERT_NE(nullptr, loader.neighbourA);
        EXPECT_EQ(3, loader.neighbourB->frameNumber);
        DravoniFrameData* a = loader.neighbourA;
        EXPECT_EQ(BlendNothingChanged, loader.at(250, seq.pattern()).code);
        EXPECT_EQ(BlendNothingToReport, loader.at(275, seq.pattern()).code);
        EXPECT_EQ(2.75f, particleX(loader.currentFrame));
        EXPECT_EQ(a, loader.neighbourA);  // kept, not loaded again
        EXPECT_EQ(1, a->refCount);

        // Frame 4 is missing: time 400 shows frame 3, its nearest, and 410
        // changes nothing.
        EXPECT_EQ(BlendNothingToReport, loader.at(400, seq.pattern()).code);
        EXPECT_EQ(3, loader.currentFrame->frameNumber);
        EXPECT_EQ(nullptr, loader.neighbourA);
        EXPECT_EQ(BlendNothingChanged, loader.at(400, seq.pattern(), byIdNoGrid, 0, false).code);

        // A fixed blend weight blends every time with the fixed frame.
        loader.fixedBlendWeight = 0.25f;
        loader.fixedBlendFrame = 5;
        EXPECT_EQ(BlendNothingToReport, loader.at(100, seq.pattern()).code);
        EXPECT_EQ(2, loader.currentFrame->frameNumber);  // 1 + 0.25 * 4, cut
        const float x = particleX(loader.currentFrame);
        EXPECT_TRUE(x == 1.0f || x == 5.0f) << x;  // cross-faded
        EXPECT_EQ(before + 3, listedFrames());
    }
    EXPECT_EQ(before, listedFrames());
}

TEST(SequenceLoader, FailedRequestsAreRememberedUnlessTheyMayHeal) {
    testsupport::LogCapture log;
    Sequence seq({1});
    // The mask record cut short.
    quvtest::writeFile(seq.file(2), std::string("QUVA\x01\0\0\0\x05\0", 10));
    const std::string vdb = seq.folder.file("cloud_####.vdb");
    quvtest::writeFile(seq.folder.file("cloud_0001.vdb"), "not read");
    Loader loader;
    const struct {
        int time;
        std::string pattern;
        int again;
    } cases[] = {
        {200, seq.pattern(), BlendNothingChanged},                    // broken file: 4
        {200, seq.folder.file("none_####.quv"), BlendFailedToLoad},   // no file: 3
        {100, vdb, BlendFailedToLoad},                                // no module: 2
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BlendFailedToLoad, loader.at(c.time, c.pattern).code) << c.pattern;
        EXPECT_EQ(nullptr, loader.currentFrame);
        EXPECT_EQ(c.again, loader.at(c.time, c.pattern).code) << c.pattern;
    }
    // The remembered failure is only for the same request.
    EXPECT_EQ(BlendFailedToLoad, loader.at(210, seq.pattern()).code);
    // A file that appears is found on the next try.
    seq.write(7);
    EXPECT_EQ(BlendNothingToReport, loader.at(700, seq.folder.file("shot_####.quv")).code);
    EXPECT_EQ(0, loader.failureCode);
    EXPECT_EQ(INT_MIN, loader.failureTime);
}

TEST(SequenceLoader, FallsBackToTheFirstFrameWhenTheyCannotBlend) {
    testsupport::LogCapture log;
    Sequence seq({1, 3});
    seq.write(2, 2.0f);
    seq.write(4, 1.0f, false);
    const int before = listedFrames();
    Loader loader;
    // Different scale: frame 1 is shown, and frame 2 is let go.
    EXPECT_EQ(BlendNotBlended, loader.at(150, seq.pattern()).code);
    EXPECT_EQ(1, loader.currentFrame->frameNumber);
    EXPECT_EQ(nullptr, loader.neighbourB);
    EXPECT_EQ(before + 1, listedFrames());
    // Particles without IDs: blended all the same, and said.
    EXPECT_EQ(BlendMissingIds, loader.at(350, seq.pattern()).code);
    EXPECT_NE(std::string::npos,
              log.text().find("Frame Blending - particle systems can't blend due to missing ID channel: \nWater\n"));
    // Past the last frame its nearest file stands for the next one too.
    EXPECT_EQ(BlendMissingIds, loader.at(450, seq.pattern()).code);
    EXPECT_EQ(loader.neighbourA, loader.neighbourB);
    EXPECT_EQ(4, loader.currentFrame->frameNumber);
    EXPECT_EQ(BlendNothingToReport, loader.at(400, seq.pattern()).code);
    EXPECT_EQ(nullptr, loader.neighbourA);
    EXPECT_EQ(before + 1, listedFrames());
}

TEST(SequenceLoader, HeadersOnlyAndEmptyFrames) {
    Sequence seq({1, 2});
    const int before = listedFrames();
    {
        Loader loader;
        EXPECT_EQ(BlendNothingToReport, loader.at(150, seq.pattern(), byIdNoGrid, 3).code);
        ASSERT_NE(nullptr, loader.currentFrame);
        EXPECT_TRUE(loader.currentFrame->flags & DravoniFrameData::FlagHeaderOnly);
        EXPECT_EQ(1, loader.currentFrame->frameNumber);
        EXPECT_EQ(0, loader.currentFrame->groups.count);
        // A header is not what a full request wants.
        EXPECT_EQ(BlendNothingChanged, loader.at(150, seq.pattern(), byIdNoGrid, 3).code);
        EXPECT_EQ(BlendNothingToReport, loader.at(150, seq.pattern()).code);
        EXPECT_FALSE(loader.currentFrame->flags & DravoniFrameData::FlagHeaderOnly);

        // Without a pattern: an empty frame of the asked size, standing on z.
        const float size[3] = {4, 6, 8};
        FrameBlendStatus answer =
            loader.loadAtTime(nullptr, 0, "", byIdNoGrid, 100.0f, size, 0.5f, 0, false, false, 0, nullptr);
        EXPECT_EQ(BlendNothingToReport, answer.code);
        DravoniFrameData* empty = loader.currentFrame;
        EXPECT_EQ(6, empty->dims[1]);
        EXPECT_TRUE(empty->axisSwap);
        EXPECT_EQ(2.0f, empty->gridTransform.b.z);
        EXPECT_EQ(-2.0f, empty->gridTransform.c.y);
        // Without a pattern any time shows the empty frame already made.
        EXPECT_EQ(BlendNothingChanged,
                  loader.loadAtTime(nullptr, 5, "", 0, 100.0f, noSize, 0.5f, 0, false, false, 0, nullptr).code);
        EXPECT_EQ(empty, loader.currentFrame);
        Loader other;
        EXPECT_EQ(BlendFailedToLoad,
                  other.loadAtTime(nullptr, 5, "", 0, 100.0f, noSize, 0.5f, 0, false, false, 0, nullptr).code);
        EXPECT_EQ(nullptr, other.currentFrame);
        // A time that makes no frame number loads nothing.
        EXPECT_EQ(BlendFailedToLoad, loader.loadAtTime(nullptr, 5, seq.pattern().c_str(), 0, 0.0f, size, 0.5f, 0,
                                                       false, false, 0, nullptr)
                                         .code);
    }
    EXPECT_EQ(before, listedFrames());
}

TEST(SequenceLoader, ATimeBetweenTwoFilesShowsTheirBlendedGrids) {
    Sequence seq({1, 2}, true);
    Loader loader;
    EXPECT_EQ(BlendNothingToReport, loader.at(125, seq.pattern(), gridLinear).code);
    EXPECT_STREQ("", loader.currentFrame->path.CStr());
    EXPECT_EQ(std::vector<float>(125, 1.25f), gridOf(loader.currentFrame, GridFuel));
    EXPECT_EQ(10.0f, gridOf(loader.currentFrame, GridSmoke)[spikeAt]);
}

TEST(SequenceLoader, TheDetailFilterWorksOnFramesOfItsOwn) {
    Sequence seq({1, 2}, true);
    seq.write(3, 2.0f);
    const int before = listedFrames();
    const DetailFilterParameters off, smooth{0.0f, 0.05f, 0.0f}, smoother{0.0f, 0.08f, 0.0f};
    const auto filter = [&](Loader& loader, const DetailFilterParameters& p) {
        return loader.setDetailFilter(false, true, false, true, false, off, p, off, p, off, gridLinear, 100.0f);
    };
    // A constant stays, a spike is spread.
    const auto expectFiltered = [&](DravoniFrameData* frame, float fuel) {
        for (float v : gridOf(frame, GridFuel))
            EXPECT_NEAR(fuel, v, 1e-5);
        const std::vector<float> smoke = gridOf(frame, GridSmoke);
        ASSERT_EQ(125u, smoke.size());
        EXPECT_LT(smoke[spikeAt], 9.0f);
        EXPECT_GT(smoke[spikeAt - 1], 1.1f);
        EXPECT_EQ(1.0f, smoke[0]);  // outer voxels are never touched
    };
    {
        Loader loader, other;
        EXPECT_EQ(0, filter(loader, smooth));  // no frame yet
        loader.detailFilter.mask = 0;
        loader.at(100, seq.pattern());
        other.at(100, seq.pattern());
        DravoniFrameData* shared = other.currentFrame;
        ASSERT_EQ(shared, loader.currentFrame);

        // Switched on: the shown frame is let go, and a copy of its own is
        // filtered; the shared one keeps its values.
        EXPECT_EQ(1, filter(loader, smooth));
        ASSERT_NE(nullptr, loader.currentFrame);
        EXPECT_NE(shared, loader.currentFrame);
        EXPECT_EQ(1, shared->refCount);
        expectFiltered(loader.currentFrame, 1.0f);
        EXPECT_EQ(10.0f, gridOf(shared, GridSmoke)[spikeAt]);
        EXPECT_EQ(0, filter(loader, smooth));

        // New parameters filter the frame as loaded, not the filtered one.
        EXPECT_EQ(1, filter(loader, smoother));
        Loader fresh;
        filter(fresh, smoother);
        fresh.at(100, seq.pattern());
        EXPECT_EQ(gridOf(fresh.currentFrame, GridSmoke), gridOf(loader.currentFrame, GridSmoke));
        EXPECT_NE(fresh.currentFrame, loader.currentFrame);

        // Blended frames are filtered; so is frame 2 when it cannot blend
        // with frame 3, without changing the listed frame 2.
        EXPECT_EQ(BlendNothingToReport, loader.at(150, seq.pattern(), gridLinear).code);
        expectFiltered(loader.currentFrame, 1.5f);
        other.at(200, seq.pattern());
        EXPECT_EQ(BlendNotBlended, loader.at(250, seq.pattern(), gridLinear).code);
        EXPECT_EQ(2, loader.currentFrame->frameNumber);
        EXPECT_NE(other.currentFrame, loader.currentFrame);
        expectFiltered(loader.currentFrame, 2.0f);
        EXPECT_EQ(10.0f, gridOf(other.currentFrame, GridSmoke)[spikeAt]);
    }
    EXPECT_EQ(before, listedFrames());
}

// The loader lists a header it loaded and a frame it filtered, for itself:
// a host that opens the same file gets the file's whole frame, never one of
// those.
TEST(SequenceLoader, HostsGetTheWholeFrameNotTheLoadersHeaderOrFilteredCopy) {
    Sequence seq({1, 2}, true);
    const DetailFilterParameters off, smooth{0.0f, 0.05f, 0.0f};
    Loader header, filtered;
    EXPECT_EQ(BlendNothingToReport, header.at(100, seq.pattern(), byIdNoGrid, 3).code);
    ASSERT_NE(nullptr, header.currentFrame);
    ASSERT_TRUE(header.currentFrame->flags & DravoniFrameData::FlagHeaderOnly);
    filtered.setDetailFilter(false, true, false, true, false, off, smooth, off, smooth, off, gridLinear, 100.0f);
    EXPECT_EQ(BlendNothingToReport, filtered.at(100, seq.pattern()).code);
    ASSERT_NE(nullptr, filtered.currentFrame);
    ASSERT_TRUE(filtered.currentFrame->flags & DravoniFrameData::FlagNotShareable);
    ASSERT_LT(gridOf(filtered.currentFrame, GridSmoke)[spikeAt], 9.0f);

    IQuv* frame = newIQuv(seq.file(1).c_str());
    ASSERT_NE(nullptr, frame);
    EXPECT_NE(static_cast<IQuv*>(header.currentFrame), frame);
    EXPECT_NE(static_cast<IQuv*>(filtered.currentFrame), frame);
    const float* smoke = frame->getChannel(GridSmoke);
    ASSERT_NE(nullptr, smoke);
    EXPECT_EQ(10.0f, smoke[spikeAt]);
    EXPECT_EQ(1, frame->getParticleGroupsCount());
    EXPECT_EQ(frame, newIQuv(seq.file(1).c_str()));
    deleteIQuv(frame);
    deleteIQuv(frame);
}

// A loader shows the frames that hosts open on other threads at the same
// time: what it keeps of a shared frame changes only under the shared list's
// lock (run under ThreadSanitizer).
TEST(SequenceLoaderThreads, ALoaderAndHostsShareFramesOnSeveralThreads) {
    Sequence seq({1, 2, 3});
    const int before = listedFrames();
    const int rounds = 300;
    std::thread loaderThread([&] {
        Loader loader;
        for (int round = 0; round < rounds; ++round)
            loader.at(100 * (1 + round % 3), seq.pattern());
    });
    std::vector<std::thread> hosts;
    for (int t = 0; t < 2; ++t)
        hosts.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                IQuv* frame = newIQuv(seq.file(1 + (round + t) % 3).c_str());
                EXPECT_NE(nullptr, frame);
                deleteIQuv(frame);
            }
        });
    loaderThread.join();
    for (std::thread& h : hosts)
        h.join();
    EXPECT_EQ(before, listedFrames());
}

}  // namespace
