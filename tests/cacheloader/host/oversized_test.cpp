// Small files whose particle counts and grid sizes ask for far more values
// than their bytes can yield, read through the exports as a host reads them:
// each is refused, or the channel or group stays empty, before any room is
// made for those values. A file that truly holds a large compressed channel
// is still read whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "cacheloader/quvloader.h"
#include "tests/cacheloader/host/allocationwatch.h"
#include "tests/support/command.h"
#include "tests/support/temproot.h"

namespace {

// Everything a host could ask of the frame: every channel, and every value
// of the first and the last particle of the group, and an ID.
void readAll(IQuv* frame) {
    for (int c = 0; c < 32; ++c)
        frame->getChannel(c);
    IDravoniFDPrtGroup* group = frame->getParticleGroupByName("big");
    if (!group)
        return;
    unsigned char value[16];
    for (int c = 0; c < 32; ++c) {
        group->getValue(0, c, value);
        group->getValue(group->getCount() - 1, c, value);
    }
    group->findById(5);
}

TEST(HostOversized, CountsAreBelievedOnlyAsFarAsTheFileCanFillThem) {
    testsupport::TempRoot folder;
    const testsupport::CommandOutput made = testsupport::runCommand(
        "python3 " + testsupport::shellQuote(std::string(ZELAN_SOURCE_DIR) + "/tests/cacheloader/quvoversized.py") +
            " " + testsupport::shellQuote(folder.path()),
        true);
    ASSERT_EQ(0, made.status) << made.text;
    std::istringstream lines(made.text);
    std::string name, kind;
    int files = 0;
    while (lines >> name >> kind) {
        SCOPED_TRACE(name);
        ++files;
        const std::string path = folder.file(name + ".quv");
        hosttest::resetLargestAllocation();
        IQuv* frame = newIQuv(path.c_str());
        if (kind == "held") {
            ASSERT_NE(nullptr, frame);
            IDravoniFDPrtGroup* group = frame->getParticleGroup(0);
            ASSERT_NE(nullptr, group);
            EXPECT_EQ(1000000, group->getCount());
            float p[3] = {};
            EXPECT_EQ(1, group->getValue(999999, 0, p));
            EXPECT_EQ(2.5f, p[2]);
            EXPECT_GE(hosttest::largestAllocation(), size_t(12000000));
        } else {
            if (frame)
                readAll(frame);
            // Nothing near the sizes the file states: the frame's own
            // records and a decoder's tables.
            EXPECT_LT(hosttest::largestAllocation(), size_t(16) << 20);
        }
        deleteIQuv(frame);
    }
    EXPECT_EQ(13, files);
}

// Inputs of the fuzz target that once took seconds and a hundred megabytes
// to open (tests/cacheloader/fuzz/seeds): a few bytes may stand for the IDs
// of millions of particles, which are made only when they are first used,
// so that opening makes room for no more than the file holds.
TEST(HostOversized, OpeningMakesRoomOnlyForWhatTheFileHolds) {
    const std::string seeds = std::string(ZELAN_SOURCE_DIR) + "/tests/cacheloader/fuzz/seeds/";
    const struct Case {
        const char* file;
        const char* group;  // holding IDs and no positions
        int32_t count;
    } cases[] = {
        // 215 bytes: 9187500 particles, their IDs in a stream of one
        // symbol.
        {"record_ids_of_millions.quv", "big", 9187500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        hosttest::resetLargestAllocation();
        IQuv* frame = newIQuv((seeds + c.file).c_str());
        ASSERT_NE(nullptr, frame);
        EXPECT_LT(hosttest::largestAllocation(), size_t(1) << 20);
        EXPECT_EQ(0, frame->getParticleGroupsCount());
        IDravoniFDPrtGroup* group = frame->getParticleGroupByName(c.group);
        ASSERT_NE(nullptr, group);
        EXPECT_EQ(1, group->hasChannel(10));
        // Used, the IDs are all there: one step apart, the first one step
        // from 0.
        uint64_t first = 0, second = 0, last = 0;
        EXPECT_EQ(1, group->getValue(0, 10, &first));
        EXPECT_EQ(1, group->getValue(1, 10, &second));
        EXPECT_EQ(1, group->getValue(c.count - 1, 10, &last));
        EXPECT_EQ(2 * first, second);
        EXPECT_EQ(static_cast<uint64_t>(c.count) * first, last);
        EXPECT_GE(hosttest::largestAllocation(), size_t(8) * static_cast<size_t>(c.count));
        deleteIQuv(frame);
    }
}

// Grids of 400^3 at 255 passes of differences in about a hundred bytes
// (quvhighorder.py): those whose differences are all 1 would have the passes
// run over the whole grid along every side, far more than a value and a run
// can be for, and so would a second value far along as one sequence. They
// are refused before any room is made for the grid, in the grid form as in
// one sequence, where the grid form made room for the grid, filled it and
// walked it first.
TEST(HostOversized, PassesBeyondWhatTheDataCanBeForAreRefusedBeforeRoomIsMade) {
    testsupport::TempRoot folder;
    const testsupport::CommandOutput made = testsupport::runCommand(
        "python3 " + testsupport::shellQuote(std::string(ZELAN_SOURCE_DIR) + "/tests/cacheloader/quvhighorder.py") +
            " " + testsupport::shellQuote(folder.path()) + " 400 400 400",
        true);
    ASSERT_EQ(0, made.status) << made.text;
    std::istringstream lines(made.text);
    std::string name, outcome;
    int refused = 0;
    while (lines >> name >> outcome) {
        if (outcome != "refused")
            continue;
        SCOPED_TRACE(name);
        ++refused;
        hosttest::resetLargestAllocation();
        IQuv* frame = newIQuv(folder.file(name + ".quv").c_str());
        ASSERT_NE(nullptr, frame);
        EXPECT_EQ(1, frame->hasChannel(2));
        EXPECT_EQ(nullptr, frame->getChannel(2));
        EXPECT_LT(hosttest::largestAllocation(), size_t(16) << 20);
        deleteIQuv(frame);
    }
    EXPECT_EQ(3, refused);
}

}  // namespace
