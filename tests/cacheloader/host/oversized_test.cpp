// Small files whose particle counts and grid sizes ask for far more values
// than their bytes can yield, read through the exports as a host reads them:
// each is refused, or the channel or group stays empty, before any room is
// made for those values. A file that truly holds a large compressed channel
// is still read whole.
#include <gtest/gtest.h>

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

}  // namespace
