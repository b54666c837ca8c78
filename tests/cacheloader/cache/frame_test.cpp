// The frame: which channels it reports, how it decodes and derives them,
// and its other operations.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "cacheloader/cache/cacheio.h"
#include "cacheloader/cache/frame.h"
#include "cacheloader/cache/particlegroup.h"
#include "cacheloader/cache/sgcompressor.h"
#include "cacheloader/foundation/dvnparallel.h"
#include "cacheloader/foundation/loaderthreadmanager.h"
#include "tests/cacheloader/cache/codecbuilders.h"
#include "tests/cacheloader/cache/framedump.h"
#include "tests/cacheloader/cache/gridframes.h"
#include "tests/cacheloader/foundation/logcapture.h"

namespace {

using gridtest::giveChannel;

// Tests the grid frame's channel reporting, the lazy decoding of compressed channel blocks and the
// colours and speed derived from other channels, the cached value ranges, the summary text,
// bounds, axis swaps, defaults and file-loading results. Frames are built in memory: `setBlocks`
// installs a block stream and `giveChannel` installs decoded floats, and each test then reads the
// frame back. Several tests start eight threads at once and check that every thread gets the same
// array and that the frame's state afterwards shows one decode. `realLength` is a marker value
// that tells `colourBlock` to write the stream's real length.
const int64_t realLength = INT64_MAX;

// A packed-colour block: [18][size][int64 L][zlib of the words], with the
// stream's length as given.
std::vector<int> colourBlock(const std::vector<uint32_t>& packed, int64_t claimed = realLength, size_t cutBytes = 0) {
    // The buffer is sized for the worst case that zlib allows, and `compress2` then lowers
    // `zipped` to the bytes it actually wrote.
    uLongf zipped = compressBound(static_cast<uLong>(packed.size() * 4));
    std::vector<unsigned char> z(zipped);
    EXPECT_EQ(Z_OK, compress2(z.data(), &zipped, reinterpret_cast<const Bytef*>(packed.data()),
                              static_cast<uLong>(packed.size() * 4), 9));
    // `cutBytes` drops bytes from the end of the compressed stream, so the decoder reaches the end
    // of its input before the data is complete.
    z.resize(zipped - cutBytes);
    // The length field holds the real size of the (possibly cut) stream, unless the caller gives
    // another value to make the length and the data disagree.
    const int64_t length = claimed != realLength ? claimed : static_cast<int64_t>(z.size());
    // The three extra zero bytes make the division by four round up over the stream. For a 13-byte
    // stream the payload is 24 bytes, or 6 ints, covering all 21 bytes that count. For a 12-byte
    // stream it is 23 bytes, which rounds down to 5 ints, still covering the 20 that count.
    std::vector<unsigned char> payload(8 + z.size() + 3, 0);
    std::memcpy(payload.data(), &length, 8);
    std::memcpy(payload.data() + 8, z.data(), z.size());
    // The block header is the channel id followed by the payload size in ints. The payload ints
    // follow the header.
    std::vector<int> block = {GridPackedColour, static_cast<int>(payload.size() / 4)};
    const size_t at = block.size();
    block.resize(at + payload.size() / 4);
    std::memcpy(block.data() + at, payload.data(), payload.size() / 4 * 4);
    return block;
}

void setBlocks(DravoniFrameData& frame, const std::vector<int>& blocks) {
    // Any earlier block stream is freed first, so a frame can be given new blocks more than once.
    DVNUtils::freeArray(frame.comprData);
    frame.comprData = DVNUtils::newArray<int>(blocks.size());
    std::memcpy(frame.comprData, blocks.data(), blocks.size() * 4);
    frame.comprDataSzInts = static_cast<int32_t>(blocks.size());
}

// Each case gives a mask, a channel and the expected `hasChannel` answer. With only bit 18 set,
// the frame reports channels 7 and 9 but not 18 or 10. Channel 3 needs all of bits 4 to 6: 0x70
// reports it and 0x30 does not.
TEST(Frame, ReportsChannelsByMaskAndDerivedRules) {
    struct Case {
        uint32_t mask;
        int channel;
        int has;
    } cases[] = {
        {1u << 1, 1, 1},          {1u << 1, 2, 0},          {1u << 18, 18, 0},
        {1u << 18, 7, 1},         {1u << 18, 9, 1},         {1u << 18, 10, 0},
        {0x70, 3, 1},             {0x30, 3, 0},             {0x80000000u, 31, 0},
        {1u << 1, 33, 1},         {1u << 8, 8, 1},          {0xFFFFFFFFu, 18, 0},
    };
    for (const Case& c : cases) {
        DravoniFrameData frame;
        frame.channelMask = c.mask;
        EXPECT_EQ(c.has, frame.hasChannel(c.channel)) << std::hex << c.mask << " " << std::dec << c.channel;
    }
    // Indices outside 0..31 return null rather than reading past the channel table.
    DravoniFrameData frame;
    EXPECT_EQ(nullptr, frame.getChannel(32));
    EXPECT_EQ(nullptr, frame.getChannel(-1));
}

TEST(Frame, DerivesColoursFromThePackedChannelOnce) {
    testsupport::LogCapture log;
    DravoniFrameData frame;
    frame.dims[0] = 2;
    frame.dims[1] = 1;
    frame.dims[2] = 1;
    frame.channelMask = 1u << GridPackedColour;
    // Each packed word holds red in bits 16–23, green in bits 8–15 and blue in bits 0–7, each
    // scaled by 1/255. So 0x00FF8000 gives red 1.0, green 128/255 and blue 0.
    setBlocks(frame, colourBlock({0x00FF8000u, 0x00000000u}));
    EXPECT_EQ(1, frame.hasChannel(GridRed));
    const float* red = frame.getChannel(GridRed);
    ASSERT_NE(nullptr, red);
    EXPECT_EQ(1.0f, red[0]);
    const float* green = frame.getChannel(GridGreen);
    ASSERT_NE(nullptr, green);
    EXPECT_FLOAT_EQ(128.0f / 255.0f, green[0]);
    EXPECT_EQ(0.0f, frame.getChannel(GridBlue)[0]);
    // The packed words are given up once the colours stand.
    EXPECT_EQ(nullptr, frame.channels[GridPackedColour]);
    // A second request returns the same array. The colours are derived once and then kept.
    EXPECT_EQ(red, frame.getChannel(GridRed));
    EXPECT_EQ("", log.text());
}

TEST(Frame, ColoursHeldAlreadyAreNeverReplaced) {
    DravoniFrameData frame;
    frame.dims[0] = 1;
    frame.dims[1] = frame.dims[2] = 1;
    setBlocks(frame, colourBlock({0x00FFFFFFu}));
    frame.channelMask = 1u << GridPackedColour;
    // Green already exists before the packed block is decoded. Deriving red must fill only the
    // missing colours and leave this array and its 0.25 in place.
    giveChannel(frame, GridGreen, {0.25f});
    const float* green = frame.getChannel(GridGreen);
    ASSERT_NE(nullptr, frame.getChannel(GridRed));
    EXPECT_EQ(1.0f, frame.getChannel(GridRed)[0]);
    EXPECT_EQ(green, frame.getChannel(GridGreen));
    EXPECT_EQ(0.25f, green[0]);
}

// A bad or missing block leaves both the derived and the packed channel null. Only blocks that
// overrun the data, or broken streams, log the invalid-file message. A zero-size block and a
// stream with no matching block fail without any log.
TEST(Frame, DamagedOrMissingBlocksLeaveTheChannelAbsent) {
    const std::vector<uint32_t> words = {1, 2, 3, 4};
    struct Case {
        const char* what;
        std::vector<int> blocks;
        bool logged;
    } cases[] = {
        {"a block of size 0 before it", {2, 0, 9, 9}, false},
        {"no block of the channel", {2, 1, 7}, false},
        {"a block longer than the data", {2, 1000, 1}, true},
        {"a stream longer than its block", colourBlock(words, 4096), true},
        {"a negative stream length", colourBlock(words, INT64_MIN), true},
        {"a stream that ends early", colourBlock(words, realLength, 4), true},
    };
    for (const Case& c : cases) {
        testsupport::LogCapture log;
        DravoniFrameData frame;
        frame.dims[0] = 4;
        frame.dims[1] = frame.dims[2] = 1;
        frame.channelMask = 1u << GridPackedColour;
        setBlocks(frame, c.blocks);
        EXPECT_EQ(nullptr, frame.getChannel(GridRed)) << c.what;
        EXPECT_EQ(nullptr, frame.getChannel(GridPackedColour)) << c.what;
        // The invalid-file message is searched for rather than matched exactly, because a case may
        // log more than that one line.
        if (c.logged)
            EXPECT_NE(std::string::npos, log.text().find("Invalid cache file!!!\n")) << c.what;
        else
            EXPECT_EQ("", log.text()) << c.what;
    }
    // A block of another channel that does not fit stops the walk before
    // the wanted one is reached.
    testsupport::LogCapture log;
    DravoniFrameData frame;
    frame.dims[0] = 4;
    frame.dims[1] = frame.dims[2] = 1;
    // This block of channel 2 claims 2000 ints. The walk cannot step past it, so the valid colour
    // block behind it is never reached, and exactly one message is logged.
    std::vector<int> blocks = {2, 2000, 0};
    const std::vector<int> colour = colourBlock(words);
    blocks.insert(blocks.end(), colour.begin(), colour.end());
    setBlocks(frame, blocks);
    EXPECT_EQ(nullptr, frame.getChannel(GridPackedColour));
    EXPECT_EQ("Invalid cache file!!!\n", log.text());
}

TEST(Frame, DerivesSpeedFromTheVelocitiesOnce) {
    DravoniFrameData frame;
    frame.dims[0] = 2;
    frame.dims[1] = frame.dims[2] = 1;
    giveChannel(frame, GridVelocityX, {3.0f, 0.0f});
    giveChannel(frame, GridVelocityY, {4.0f, 0.0f});
    EXPECT_EQ(0, frame.hasChannel(GridSpeed));
    EXPECT_EQ(nullptr, frame.getChannel(GridSpeed));
    // Speed is reported only once all three velocity channels exist. Before the Z velocity is
    // given, `hasChannel` is 0 and `getChannel` returns null.
    giveChannel(frame, GridVelocityZ, {0.0f, -2.0f});
    EXPECT_EQ(1, frame.hasChannel(GridSpeed));
    const float* speed = frame.getChannel(GridSpeed);
    ASSERT_NE(nullptr, speed);
    // Speed is the length of the velocity vector. For (3, 4, 0) it is 5, and for (0, 0, -2) it is
    // 2.
    EXPECT_EQ(5.0f, speed[0]);
    EXPECT_EQ(2.0f, speed[1]);
    EXPECT_EQ(speed, frame.getChannel(GridSpeed));
}

// Eight threads that ask for a channel at once; the array they all got,
// null when they got different ones.
const float* readFromEightThreads(DravoniFrameData& frame, int channel) {
    std::atomic<int> ready{0};
    const float* seen[8] = {};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t)
        readers.emplace_back([&, t] {
            // A spin barrier: every thread increments `ready` and waits until all eight have
            // arrived, so the eight `getChannel` calls start as close together as possible.
            ready.fetch_add(1);
            while (ready.load() < 8) {
            }
            seen[t] = frame.getChannel(channel);
        });
    for (auto& reader : readers)
        reader.join();
    // Returning null when any thread saw a different pointer lets the callers check, with one
    // assertion, that all threads shared a single decoded array.
    for (int t = 1; t < 8; ++t)
        if (seen[t] != seen[0])
            return nullptr;
    return seen[0];
}

// Eight readers of one channel: one decode, one array for all. The block
// is a table of zones, decoded on the jobs of a host's thread manager.
TEST(Frame, EightThreadsDecodeAChannelOnceAndShareIt) {
    // A thread manager is pushed so that the zoned block's decode runs as jobs on the manager's
    // threads. It is popped and destroyed at the end in the reverse order.
    OrvoUtils::ThreadManager* manager = OrvoUtils::createThreadManager();
    ASSERT_NE(nullptr, manager);
    ASSERT_TRUE(DVNUtils::pushThreadManager(manager));
    const int n = 32 * 32 * 16;
    const std::vector<float> values = codectest::smoothField(32, 32, 16);
    const codectest::Bytes zoned = codectest::compressZoned(values, 6, 16, 1);
    // Decoded channels carry four floats past the voxels, so the reference buffer holds n + 4
    // floats. Only the first n are compared.
    std::vector<float> expected(n + 4);
    {
        DVNUtils::SGCompressor<1> alone;
        ASSERT_TRUE(alone.Decode(zoned.data(), static_cast<int64_t>(zoned.size()), expected.data(), n + 4, n));
    }
    // The byte size is rounded up to whole ints, and the last int is padded with zeros.
    std::vector<int> blocks = {GridSmoke, static_cast<int>((zoned.size() + 3) / 4)};
    blocks.resize(2 + blocks[1], 0);
    std::memcpy(blocks.data() + 2, zoned.data(), zoned.size());
    // The race is repeated over 20 fresh frames, because one round may not make the threads
    // overlap.
    for (int round = 0; round < 20; ++round) {
        testsupport::LogCapture log;
        DravoniFrameData frame;
        frame.version = 5;
        frame.dims[0] = frame.dims[1] = 32;
        frame.dims[2] = 16;
        frame.channelMask = 1u << GridSmoke;
        setBlocks(frame, blocks);
        const float* seen = readFromEightThreads(frame, GridSmoke);
        ASSERT_NE(nullptr, seen);
        EXPECT_EQ(0, std::memcmp(expected.data(), seen, sizeof(float) * n));
        EXPECT_EQ("", log.text());
    }
    DVNUtils::popThreadManager();
    OrvoUtils::destroyThreadManager(manager);
}

// The colours of the packed channel, likewise.
TEST(Frame, EightThreadsDeriveTheColoursOnce) {
    for (int round = 0; round < 20; ++round) {
        DravoniFrameData frame;
        frame.dims[0] = 64;
        frame.dims[1] = 64;
        frame.dims[2] = 1;
        frame.channelMask = 1u << GridPackedColour;
        std::vector<uint32_t> words(64 * 64);
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
        setBlocks(frame, colourBlock(words));
        const float* seen = readFromEightThreads(frame, GridBlue);
        ASSERT_NE(nullptr, seen);
        // Decoded a second time, the packed words would have stayed.
        EXPECT_EQ(nullptr, frame.channels[GridPackedColour]);
        // Blue is the low byte scaled by 1/255, the same rule as in the single-thread test.
        EXPECT_EQ(static_cast<float>(words[100] & 255) * (1.0f / 255.0f), seen[100]);
    }
}

// Eight readers asking for one channel's range at once: each sees the
// range of the decoded voxels, and it stays cached for the next.
TEST(Frame, EightThreadsAskForOneChannelRange) {
    for (int round = 0; round < 20; ++round) {
        DravoniFrameData frame;
        frame.dims[0] = 4;
        frame.dims[1] = frame.dims[2] = 1;
        // Eight floats for four voxels: the last four are the spare floats that decoded channels
        // carry.
        giveChannel(frame, GridLiquid, {2.0f, -1.5f, 3.0f, 9.0f, 0.0f, 0.0f, 0.0f, 0.0f});
        std::atomic<int> ready{0};
        float lows[8] = {};
        float highs[8] = {};
        std::vector<std::thread> readers;
        for (int t = 0; t < 8; ++t)
            readers.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < 8) {
                }
                EXPECT_TRUE(frame.GetChannelRange(GridLiquid, &lows[t], &highs[t]));
            });
        for (auto& reader : readers)
            reader.join();
        for (int t = 0; t < 8; ++t) {
            EXPECT_EQ(-1.5f, lows[t]);
            EXPECT_EQ(9.0f, highs[t]);
        }
        // After the threads finish, the range is still stored on the frame for the next caller.
        EXPECT_EQ(-1.5f, frame.rangeMin[GridLiquid]);
        EXPECT_EQ(9.0f, frame.rangeMax[GridLiquid]);
    }
}

TEST(Frame, SummaryText) {
    DravoniFrameData frame;
    frame.dims[0] = 100;
    frame.dims[1] = 200;
    frame.dims[2] = 50;
    // The cell count is the product of the three dimensions, printed with spaces between groups of
    // thousands: 100 × 200 × 50 gives "1 000 000".
    EXPECT_EQ("[GRID: 1 000 000 cells, 100x200x50]", std::string(frame.GetInfoText("\n", "  ").CStr()));

    frame.dims[0] = 2;
    frame.dims[1] = frame.dims[2] = 1;
    giveChannel(frame, GridSmoke, {0.5f, 2.25f});
    giveChannel(frame, GridFuel, {1.0f, 1.0f});
    // Fuel's values are 1 and 1, yet the text shows 0.00 : 7.00. A range already stored on the
    // frame is printed as it is, not recomputed from the values.
    frame.rangeMin[GridFuel] = 0.0f;
    frame.rangeMax[GridFuel] = 7.0f;
    // Bits 0x70 make the Velocity line appear. It prints with no range.
    frame.channelMask |= 0x70;
    frame.flags |= DravoniFrameData::FlagBackup;
    frame.infoText.Assign("notes");
    frame.groups.SetSize(2);
    frame.groups.data[0].name.Assign("water");
    frame.groups.data[0].count = 1234567;
    // Bits 0, 10 and 17 are listed as Pos, ID and Viscosity. The second group has a mask of 0,
    // which prints as "Not Exported".
    frame.groups.data[0].channelMask = (1u << 0) | (1u << 10) | (1u << 17);
    frame.groups.data[1].name.Assign("spray");
    frame.groups.data[1].count = 12;
    EXPECT_EQ(
        "[GRID: 2 cells, 2x1x1]|"
        "> Smoke (0.50 : 2.25)|"
        "> Velocity |"
        "> Fuel (0.00 : 7.00)|"
        "[PARTICLES]|"
        "> water: 1 234 567 (Pos,ID,Viscosity)|"
        "> spray: 12 (Not Exported)|"
        "* Backup Frame, can Restore From Here|"
        "notes",
        std::string(frame.GetInfoText("|", "> ").CStr()));
    // A group with no particles prints only its count and a trailing space, with no channel list.
    // An empty info text adds nothing after the backup line.
    frame.groups.data[1].count = 0;
    frame.infoText.Assign("");
    const std::string text = frame.GetInfoText("|", "> ").CStr();
    EXPECT_NE(std::string::npos, text.find("|> spray: 0 |* Backup Frame, can Restore From Here")) << text;
}

TEST(Frame, RangesOverTheVoxelsOnly) {
    DravoniFrameData frame;
    frame.dims[0] = 3;
    frame.dims[1] = frame.dims[2] = 1;
    // Decoded channels carry four spare floats that are no voxels.
    giveChannel(frame, GridLiquid, {2.0f, 5.0f, 3.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    float lo = 0, span = 0;
    EXPECT_TRUE(frame.GetChannelRangeSpan(GridLiquid, &lo, &span));
    EXPECT_EQ(2.0f, lo);
    EXPECT_EQ(3.0f, span);
    EXPECT_EQ("(2.00 : 5.00)", std::string(frame.GetChannelRangeText(GridLiquid).CStr()));
    // A channel the frame lacks makes the call return false, with lo 0 and span 1 and an empty
    // range text.
    EXPECT_FALSE(frame.GetChannelRangeSpan(GridSmoke, &lo, &span));
    EXPECT_EQ(0.0f, lo);
    EXPECT_EQ(1.0f, span);
    EXPECT_EQ("", std::string(frame.GetChannelRangeText(GridSmoke).CStr()));
    frame.ClearChannel(GridLiquid);
    EXPECT_EQ(nullptr, frame.channels[GridLiquid]);
    // After `ClearChannel`, the stored minimum exceeds the maximum, which marks the range as
    // empty.
    EXPECT_GT(frame.rangeMin[GridLiquid], frame.rangeMax[GridLiquid]);
}

TEST(Frame, CellsAxesAndBounds) {
    DravoniFrameData frame;
    frame.dims[0] = 2;
    frame.dims[1] = 2;
    frame.dims[2] = 1;
    giveChannel(frame, 1, {1, 2, 3, 4});
    giveChannel(frame, 2, {10, 20, 30, 40});
    float cell[3];
    // The expected values are voxel 3 of channel 1 (4), voxel 3 of channel 2 (40), and then 0.
    frame.GetCellValues(1, 3, 1, 5, -3, cell);
    EXPECT_EQ(4.0f, cell[0]);
    EXPECT_EQ(40.0f, cell[1]);
    EXPECT_EQ(0.0f, cell[2]);

    // Voxel = 2 * world + (1, 1, 1): the grid (0..2, 0..2, 0..1) spans
    // world -0.5..0.5, -0.5..0.5, -0.5..0.
    frame.gridTransform = {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 1, 1}};
    OrvoUtils::Box box = frame.GetGridBounds(false);
    EXPECT_EQ(-0.5f, box.min.x);
    EXPECT_EQ(0.5f, box.max.y);
    EXPECT_EQ(0.0f, box.max.z);
    // The particle box is in voxel coordinates and is mapped back to world space, then joined with
    // the grid. Voxel x -3 gives (-3 - 1) / 2 = -2, and voxel z 5 gives (5 - 1) / 2 = 2.
    frame.particleBox = {{-3, 0, 0}, {0, 0, 5}};
    box = frame.GetGridBounds(true);
    EXPECT_EQ(-2.0f, box.min.x);
    EXPECT_EQ(2.0f, box.max.z);
    // A zero axis makes the transform singular. The bounds then come back as the empty box.
    frame.gridTransform = {{0, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 1, 1}};
    EXPECT_EQ(emptyBoxMin, frame.GetGridBounds(false).min.x);

    frame.gridTransform = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {0, 0, 0}};
    // From the checked x components: after `SwapAxes(1)`, b holds minus the old c and c holds the
    // old b. `SwapAxes(0)` leaves a.x at -1 and clears the flag.
    frame.SwapAxes(1);
    EXPECT_EQ(-7.0f, frame.gridTransform.b.x);
    EXPECT_EQ(4.0f, frame.gridTransform.c.x);
    EXPECT_TRUE(frame.axisSwap);
    frame.SwapAxes(0);
    EXPECT_EQ(-1.0f, frame.gridTransform.a.x);
    EXPECT_FALSE(frame.axisSwap);
}

TEST(Frame, ResetAndLoadFileStartFromTheDefaults) {
    DravoniFrameData frame;
    EXPECT_EQ(INT_MIN, frame.frameNumber);
    EXPECT_EQ(0x7FFFFFFF, frame.version);
    EXPECT_EQ(0.001f, frame.record9Value);
    uint32_t bits;
    std::memcpy(&bits, &frame.timeStep, 4);
    // The time step's default is checked bit for bit, so the test catches any change in the
    // float's representation.
    EXPECT_EQ(0x3D088889u, bits);
    EXPECT_EQ(1.0f, frame.auxTransforms[2].c.z);
    EXPECT_EQ(0.0f, frame.auxTransforms[0].a.x);

    giveChannel(frame, 1, {1.0f});
    frame.SetFrameTime(2.5);
    frame.channelOffsets[1] = 8;
    // `Reset(true)` frees the channels, clears the time and mask, sets every tested offset back to
    // -1, and leaves only the header-only flag.
    frame.Reset(true);
    EXPECT_EQ(nullptr, frame.channels[1]);
    EXPECT_EQ(0.0, frame.FrameTime());
    EXPECT_EQ(-1, frame.channelOffsets[1]);
    EXPECT_EQ(DravoniFrameData::FlagHeaderOnly, frame.flags);
    EXPECT_EQ(0u, frame.channelMask);

    struct Case {
        const char* path;
        int result;
    } cases[] = {{nullptr, 3}, {"", 3}, {"frame.txt", 3}, {"frame.QUV", 3}, {"/nonexistent/frame.quv", 3},
                 {"frame.vdb", 2}, {"frame.f3d", 2}};
    // Each path here makes `LoadFile` return 3, while .vdb and .f3d paths return 2. In no case is
    // a path or file stamp kept on the frame.
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, frame.LoadFile(c.path, "", 0.0, -1, true, false)) << (c.path ? c.path : "null");
        EXPECT_EQ(0, frame.path.Length());
        EXPECT_EQ(0, frame.fileStamp);
    }
    EXPECT_EQ(2, frame.LoadFile("frame.vdb", "", 0.0, -1, true, true));
    // `LoadFrameHeader` is checked on its own, with no frame passed in.
    EXPECT_EQ(1, CacheIO::LoadFrameHeader("frame.quv", nullptr, "", -1));
}

}  // namespace
