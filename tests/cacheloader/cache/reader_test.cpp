// The cache file reader on whole, partial and damaged files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "cacheloader/cache/frame.h"
#include "cacheloader/cache/particlegroup.h"
#include "tests/cacheloader/cache/framedump.h"
#include "tests/cacheloader/foundation/logcapture.h"
#include "tests/support/temproot.h"

namespace {

using quvtest::FixtureFiles;
using quvtest::recordsEnd;

int load(DravoniFrameData& frame, const std::string& path, bool headerOnly = false) {
    return frame.ImportQuv(path.c_str(), true, headerOnly);
}

// Reads whatever a host could reach of a loaded frame; a grid or group too
// large to be meant is left alone.
void touchEverything(DravoniFrameData& frame) {
    const int64_t voxels = frame.VoxelCount();
    if (voxels >= 0 && voxels <= (1 << 20))
        for (int c = -1; c <= 32; ++c) {
            frame.hasChannel(c);
            frame.getChannel(c);
        }
    frame.GetInfoText("\n", " ");
    for (int i = 0; i < frame.getParticleGroupsCount(); ++i) {
        IDravoniFDPrtGroup* group = frame.getParticleGroup(i);
        ASSERT_NE(nullptr, group);
        // The first particles and the last one of every channel.
        const int count = group->getCount();
        unsigned char value[16];
        for (int c = 0; c < 32; ++c)
            for (int p = 0; p < count && p < 64 && group->hasChannel(c); ++p) {
                group->getValue(p, c, value);
                group->getValue(count - 1 - p, c, value);
            }
        group->findById(5);
    }
}

TEST(Reader, HeaderOnlyKeepsTheHeaderAndNoChannelData) {
    const FixtureFiles& files = FixtureFiles::get();
    DravoniFrameData frame;
    ASSERT_EQ(0, load(frame, files.path("grid_v5"), true));
    EXPECT_EQ(4, frame.dims[0]);
    EXPECT_EQ(0.25f, frame.gridTransform.b.y);
    EXPECT_EQ(-3.0f, frame.rangeMin[1]);
    EXPECT_EQ(17, frame.frameNumber);
    EXPECT_EQ(1, frame.comprDataSzInts);
    EXPECT_EQ(DravoniFrameData::FlagHeaderOnly | DravoniFrameData::FlagBackup, frame.flags);
    EXPECT_EQ(1, frame.hasChannel(1));
    EXPECT_EQ(nullptr, frame.getChannel(1));

    // The particle data of a header stays unread; the table is kept.
    DravoniFrameData particles;
    ASSERT_EQ(0, load(particles, files.path("particles_v5"), true));
    ASSERT_EQ(2, particles.groups.count);
    EXPECT_STREQ("all", particles.groups.data[0].getName());
    EXPECT_EQ(37, particles.groups.data[0].count);
    EXPECT_EQ(0x41Fu, particles.groups.data[0].channelMask);
    EXPECT_EQ(0, particles.groups.data[0].hasChannel(ParticlePosition));
}

TEST(Reader, OlderGenerationsAndTheirLimits) {
    const FixtureFiles& files = FixtureFiles::get();
    DravoniFrameData trailerless;
    ASSERT_EQ(0, load(trailerless, files.path("trailerless")));
    EXPECT_EQ(0x7FFFFFFF, trailerless.version);
    EXPECT_EQ(-3, trailerless.frameNumber);
    EXPECT_EQ(3, trailerless.infoBlock[1]);  // 400 bytes given, the first 392 kept

    DravoniFrameData v2;
    ASSERT_EQ(0, load(v2, files.path("grid_v2")));
    EXPECT_EQ(2, v2.version);
    EXPECT_EQ(0, v2.infoText.Length());  // a chunk after the group table

    // A negative 32-bit chunk-area offset.
    testsupport::TempRoot folder;
    std::string content = quvtest::readFile(files.path("grid_v3"));
    const int32_t negative = -20;
    std::memcpy(&content[content.size() - 16], &negative, 4);
    quvtest::writeFile(folder.file("negative.quv"), content);
    DravoniFrameData frame;
    EXPECT_EQ(3, load(frame, folder.file("negative.quv")));
    EXPECT_EQ(3, load(frame, folder.file("missing.quv")));
    EXPECT_EQ(3, frame.ImportQuv(nullptr, true, false));
    EXPECT_EQ(3, frame.ImportQuv("", false, false));
}

TEST(Reader, ATruncatedFileSaysWhereItBroke) {
    const FixtureFiles& files = FixtureFiles::get();
    const std::string content = quvtest::readFile(files.path("grid_v5"));
    testsupport::TempRoot folder;
    // "QUVA", record 1 (mask), record 3 (dims, size, blocks), record 2...
    int32_t ints;
    std::memcpy(&ints, content.data() + 28, 4);
    const size_t transform = 32 + 4 * static_cast<size_t>(ints);
    struct Case {
        size_t cut;
        const char* message;
    } cases[] = {
        {2, "Failed while seeking to quva2 magic!\n"},
        {11, "1\n"},
        {20, "3\n"},
        {30, "4\n"},
        {40, "x41\n"},
        {transform + 10, "2\n"},
        {transform + 4 + 48, "0\n"},
        {content.size() - 1, "Data follows the records, but no trailer ends the file: it is cut short!\n"},
    };
    for (const Case& c : cases) {
        testsupport::LogCapture log;
        const std::string path = folder.file("cut.quv");
        quvtest::writeFile(path, content.substr(0, c.cut));
        DravoniFrameData frame;
        EXPECT_EQ(4, load(frame, path)) << c.cut;
        EXPECT_EQ(std::string(c.message) + "DravoniFrameData::ImportQuv broken file. File is: " + path + "\n",
                  log.text())
            << c.cut;
        EXPECT_EQ(0, frame.comprDataSzInts);
        EXPECT_EQ(nullptr, frame.comprData);
    }
}

// Every cut of every fixture, and flipped bits of each of its bytes: a
// result, never a crash, and whatever was loaded can be read. Every bit is
// flipped in the head and the trailer (magic texts, versions, offsets);
// elsewhere each byte gets a small and a large change (its lowest and its
// highest bit), which is each class of damage a field can take: a bit
// between them only scales the change, and a count raised by 2^22 makes
// the loader work (and allocate) for minutes without finding anything new.
TEST(Reader, DamagedFilesGiveResultsNeverCrashes) {
    const FixtureFiles& files = FixtureFiles::get();
    ASSERT_EQ("", files.error());
    testsupport::LogCapture log;
    // In memory where there is such a folder: a file truncated and written
    // again is flushed to a disk each time.
    testsupport::TempRoot folder;
    const std::string path = (platform::fileInfo("/dev/shm").isFolder ? std::string("/dev/shm") : folder.path()) +
                             "/damaged-" + std::to_string(getpid()) + ".quv";
    for (const std::string& name : files.names()) {
        const std::string content = quvtest::readFile(files.path(name));
        const bool trailer = content.size() >= 8 && content.compare(content.size() - 8, 8, "QUVA2DVN") == 0;
        const int64_t complete = trailer ? recordsEnd(content) : static_cast<int64_t>(content.size());
        for (size_t cut = 0; cut < content.size(); ++cut) {
            quvtest::writeFile(path, content.substr(0, cut));
            DravoniFrameData frame;
            const int rc = load(frame, path);
            // Cut at the end of its records, a file is one of the older
            // generation; cut anywhere else, it is broken.
            EXPECT_TRUE(rc == 4 || rc == 3 || (rc == 0 && static_cast<int64_t>(cut) == complete))
                << name << " cut at " << cut << ": " << rc;
            touchEverything(frame);
        }
        const size_t head = 32, tail = 24;
        for (size_t bit = 0; bit < content.size() * 8; ++bit) {
            const size_t byte = bit / 8;
            if (byte >= head && byte + tail < content.size() && bit % 8 != 0 && bit % 8 != 7)
                continue;
            std::string flipped = content;
            flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
            quvtest::writeFile(path, flipped);
            DravoniFrameData frame;
            const int rc = load(frame, path);
            EXPECT_TRUE(rc == 0 || rc == 3 || rc == 4) << name << " bit " << bit << ": " << rc;
            touchEverything(frame);
        }
    }
    // Chunk-area offsets at the ends of their range.
    const std::string content = quvtest::readFile(files.path("grid_v5"));
    for (const int64_t offset : {INT64_MAX, INT64_MAX - 3, INT64_MIN}) {
        std::string changed = content;
        std::memcpy(&changed[changed.size() - 20], &offset, 8);
        quvtest::writeFile(path, changed);
        DravoniFrameData frame;
        EXPECT_EQ(4, load(frame, path)) << offset;
    }
    platform::removeFile(path.c_str());
}

TEST(Reader, FramesOfASequence) {
    testsupport::TempRoot folder;
    for (int n : {1, 5}) {
        DravoniFrameData frame;
        frame.frameNumber = n;
        ASSERT_EQ(0, frame.SaveFrame(folder.file("seq/frame.####.quv").c_str(), 0));
    }
    const std::string pattern = folder.file("seq/frame.####.quv");
    const struct {
        int wanted;
        bool exact;
        int result, loaded;
    } cases[] = {{4, false, 0, 5}, {2, false, 0, 1}, {1, true, 0, 1}, {4, true, 3, 0}, {9, false, 0, 5}};
    for (const auto& c : cases) {
        DravoniFrameData frame;
        EXPECT_EQ(c.result, frame.LoadSequenceFrame(c.wanted, pattern.c_str(), "", c.exact, -1, true, false))
            << c.wanted;
        if (c.result == 0) {
            EXPECT_EQ(c.loaded, frame.frameNumber) << c.wanted;
        }
    }
    DravoniFrameData frame;
    EXPECT_EQ(3, frame.LoadSequenceFrame(1, folder.file("none/frame.####.quv").c_str(), "", false, -1, true, false));
    EXPECT_EQ(3, frame.LoadSequenceFrame(1, nullptr, "", false, -1, true, false));
}

TEST(Reader, LinksConcurrentReadersAndVanishedFiles) {
    const FixtureFiles& files = FixtureFiles::get();
    testsupport::TempRoot folder;
    const std::string file = folder.file("colour.quv");
    quvtest::writeFile(file, quvtest::readFile(files.path("colour_v5")));
    ASSERT_EQ(0, symlink(file.c_str(), folder.file("link.quv").c_str()));
    DravoniFrameData direct, linked;
    ASSERT_EQ(0, load(direct, file));
    ASSERT_EQ(0, load(linked, folder.file("link.quv")));
    const std::string expected = quvtest::dumpFrame(direct);
    EXPECT_EQ(expected, quvtest::dumpFrame(linked));

    // Two loads at once, and a frame read after its file is gone.
    DravoniFrameData first, second;
    std::thread other([&] { EXPECT_EQ(0, load(second, file)); });
    EXPECT_EQ(0, load(first, file));
    other.join();
    ASSERT_EQ(0, unlink(file.c_str()));
    EXPECT_EQ(expected, quvtest::dumpFrame(first));
    EXPECT_EQ(expected, quvtest::dumpFrame(second));
}

// Dimensions that describe no grid, one below zero or more voxels than 64
// bits count, make a broken file to both readers: a host multiplying them
// would overflow.
TEST(Reader, DimensionsThatDescribeNoGridAreABrokenFile) {
    testsupport::TempRoot folder;
    const std::string path = folder.file("dims.quv");
    const struct {
        int32_t dims[3];
        int result;
    } cases[] = {
        {{2147483647, 2147483647, 4}, 4}, {{2147483647, 2147483647, 2147483647}, 4},
        {{65536, 65536, 1 << 30}, 4},     {{-1, 4, 4}, 4},
        {{4, 4, -2147483647 - 1}, 4},     {{1 << 20, 1 << 20, 1 << 18}, 0},
        {{0, 0, 0}, 0},                   {{2147483647, 2147483647, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dims[0]) + " x " + std::to_string(c.dims[1]) + " x " +
                     std::to_string(c.dims[2]));
        // "QUVA", the grid record without blocks, the end of the records.
        std::string content = "QUVA";
        const int32_t record[] = {3, c.dims[0], c.dims[1], c.dims[2], 0, 0};
        content.append(reinterpret_cast<const char*>(record), sizeof record);
        quvtest::writeFile(path, content);
        testsupport::LogCapture log;
        for (const bool headerOnly : {false, true}) {
            DravoniFrameData frame;
            EXPECT_EQ(c.result, load(frame, path, headerOnly)) << headerOnly;
        }
        EXPECT_EQ("result " + std::to_string(c.result) + "\n", quvtest::pythonDump(path).substr(0, 9));
        if (c.result != 0) {
            EXPECT_NE(std::string::npos, log.text().find("DravoniFrameData::ImportQuv dimensions describe no grid!"))
                << log.text();
        }
    }
}

}  // namespace
