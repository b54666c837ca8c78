// Opening frames of the library's own format through the exports: files
// that change under the reader, and frames that describe more memory than
// the machine has.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "cacheloader/cache/frame.h"
#include "cacheloader/foundation/dvnarray.h"
#include "cacheloader/foundation/dvnparallel.h"
#include "cacheloader/quvloader.h"
#include "tests/cacheloader/foundation/logcapture.h"
#include "tests/cacheloader/hostpool.h"
#include "tests/cacheloader/quvfixtures.h"
#include "tests/support/temproot.h"

namespace {

using quvtest::FixtureFiles;

// A host's thread manager that runs a step of the test, once, when the
// library first starts a worker on it: in the middle of reading a frame
// whose particle box is computed while it is read.
class PoolWithAStep : public testsupport::HostPool {
public:
    explicit PoolWithAStep(std::function<void()> step) : step(std::move(step)) {}
    int startThread(OrvoUtils::ThreadProcedure* procedure, void* data) override {
        if (step) {
            step();
            step = nullptr;
        }
        return HostPool::startThread(procedure, data);
    }

private:
    std::function<void()> step;
};

// The frame number a frame's file gave it, for telling two files apart.
int frameNumberOf(IQuv* frame) { return frame ? static_cast<DravoniFrameData*>(frame)->frameNumber : -999; }

// A file replaced by a new one while a host reads it: the frame is of the
// file the path names afterwards, and later opens of the path share that
// frame, never one of the file that is gone. (The file read first, of the
// older generation, has its particle box computed while it is read.)
TEST(FrameOpen, AFileReplacedWhileItIsReadGivesTheNewFile) {
    ASSERT_EQ("", FixtureFiles::get().error());
    testsupport::TempRoot folder;
    const std::string path = folder.file("frame.quv");
    const std::string next = folder.file("next.quv");
    quvtest::writeFile(path, quvtest::readFile(FixtureFiles::get().path("trailerless")));
    quvtest::writeFile(next, quvtest::readFile(FixtureFiles::get().path("grid_v5")));
    PoolWithAStep pool([&] { ASSERT_EQ(0, std::rename(next.c_str(), path.c_str())); });
    ASSERT_TRUE(DVNUtils::pushThreadManager(&pool));
    testsupport::LogCapture log;
    IQuv* first = newIQuv(path.c_str());
    IQuv* again = newIQuv(path.c_str());
    DVNUtils::popThreadManager();
    ASSERT_FALSE(platform::fileInfo(next.c_str()).exists) << "the file was not replaced";
    EXPECT_EQ(17, frameNumberOf(first));
    EXPECT_EQ(17, frameNumberOf(again));
    EXPECT_EQ(first, again);
    EXPECT_NE(std::string::npos, log.text().find(path + " changed while it was read: read again\n")) << log.text();
    deleteIQuv(again);
    deleteIQuv(first);
}

template <typename T>
void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A stream of n copies of one value, the whole in a few bytes, padded to
// whole ints.
std::string constantStream(int32_t n, float value) {
    std::string stream("\x01\xfc\x01", 3);
    put(stream, n);
    put(stream, value);
    stream.resize((stream.size() + 3) / 4 * 4, '\0');
    return stream;
}

// A file of the older generation (records only): a grid of one constant
// density channel.
std::string constantGrid(int32_t side, float value) {
    const std::string stream = constantStream(side * side * side, value);
    std::string file = "QUVA";
    for (const int32_t v : {1, 1 << 2, 3, side, side, side, 2 + static_cast<int32_t>(stream.size() / 4), 2,
                            static_cast<int32_t>(stream.size() / 4)})
        put(file, v);
    file += stream;
    put<int32_t>(file, 0);
    return file;
}

// The same with one group of particles, all at one place, read with the
// records.
std::string constantParticles(int32_t count, float value) {
    const std::string stream = constantStream(3 * count, value);
    std::string file = "QUVA";
    put<int32_t>(file, 13);
    put(file, static_cast<int32_t>(stream.size() / 4));
    file += stream;
    put<int32_t>(file, 1);
    put<int32_t>(file, 1);
    file += "g";
    put(file, count);
    for (int c = 0; c < 32; ++c)
        put<int32_t>(file, c == 0 ? 0 : -1);
    put<int32_t>(file, 0);  // the group's sub-records end
    put<int32_t>(file, 0);  // the records end
    return file;
}

// A few bytes may describe gigabytes: a constant stream holds a grid or
// particles of any size (the format allows it). With the system promising
// more memory than it has, making such a block would hand the host to the
// system's out-of-memory killer once the values fill it. A block of more
// than a few hundred megabytes is made only when the machine has that much
// available: otherwise the channel, or the frame whose particles are read
// with it, is refused before the block is made, and the log says why.
TEST(FrameOpen, BlocksLargerThanTheMemoryAvailableAreNotMade) {
    testsupport::TempRoot folder;
    const std::string grid = folder.file("grid.quv");
    const std::string small = folder.file("small.quv");
    const std::string particles = folder.file("particles.quv");
    quvtest::writeFile(grid, constantGrid(512, 2.5f));          // 512 MB of floats
    quvtest::writeFile(small, constantGrid(64, 2.5f));          // 1 MB
    quvtest::writeFile(particles, constantParticles(30000000, 1.5f));  // 343 MB of positions
    testsupport::LogCapture log;
    DVNUtils::setAvailableMemoryForTests(int64_t(300) << 20);
    IQuv* frame = newIQuv(grid.c_str());
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(1, frame->hasChannel(2));
    EXPECT_EQ(nullptr, frame->getChannel(2));
    EXPECT_NE(std::string::npos, log.text().find("A block of 512 MB is more than the 300 MB of memory available\n"))
        << log.text();
    deleteIQuv(frame);
    // Below the limit nothing is asked.
    DVNUtils::setAvailableMemoryForTests(int64_t(1) << 20);
    frame = newIQuv(small.c_str());
    ASSERT_NE(nullptr, frame);
    ASSERT_NE(nullptr, frame->getChannel(2));
    EXPECT_EQ(2.5f, frame->getChannel(2)[64 * 64 * 64 - 1]);
    deleteIQuv(frame);
    DVNUtils::setAvailableMemoryForTests(int64_t(300) << 20);
    EXPECT_EQ(nullptr, newIQuv(particles.c_str()));
    EXPECT_NE(std::string::npos, log.text().find("A block of 343 MB is more than the 300 MB of memory available\n"))
        << log.text();
    EXPECT_NE(std::string::npos, log.text().find("DravoniFrameData::ImportQuv bad memory allocation. File is: " +
                                                 particles + "\n"));
    DVNUtils::setAvailableMemoryForTests(-1);
}

// A grid block whose last zone turns out damaged only as it is decoded,
// after the zones before it filled the grid: each reader that asks for the
// channel again is refused it at once, and makes no block for it. Without
// that, every reader filled the whole grid again: a frame of a hundred
// bytes took seconds for each. The memory taken as available holds two of
// the grid's channels, not three: the good channel is still had after the
// damaged one was asked for three times.
TEST(FrameOpen, AGridBlockFoundDamagedWhileDecodedIsNotDecodedAgain) {
    testsupport::TempRoot folder;
    const std::string path = folder.file("damaged.quv");
    const std::string script =
        "import struct, sys\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "from quvfile import *\n"
        "n = 128 * 128 * 128\n"
        "coded = stream_coded([5, 9, 1000, 3, 77, 12345, 8, 1])\n"
        "damaged = zone_block([stream_constant(2.5, n - 8), coded[:-3]], [0, n - 8])\n"
        "blocks = grid_block(2, stream_constant(0.5, n)) + grid_block(4, damaged)\n"
        "b = FileBuilder()\n"
        "b.record(1, struct.pack('<I', (1 << 2) | (1 << 4) | 0x80000000))\n"
        "b.record(3, struct.pack('<4i', 128, 128, 128, len(blocks) // 4) + blocks)\n"
        "open(sys.argv[2], 'wb').write(b.build(5))\n";
    quvtest::writeFile(folder.file("damaged.py"), script);
    ASSERT_EQ(0, testsupport::runCommand("python3 " + testsupport::shellQuote(folder.file("damaged.py")) + " " +
                                             testsupport::shellQuote(std::string(ZELAN_SOURCE_DIR) +
                                                                     "/tests/cacheloader") +
                                             " " + testsupport::shellQuote(path),
                                         true)
                     .status);
    testsupport::LogCapture log;
    const int64_t channel = (int64_t(128) * 128 * 128 + 4) * 4;
    DVNUtils::setAvailableMemoryForTests(channel * 5 / 2);
    IQuv* frame = newIQuv(path.c_str());
    ASSERT_NE(nullptr, frame);
    for (int ask = 0; ask < 3; ++ask)
        EXPECT_EQ(nullptr, frame->getChannel(4)) << ask;
    const float* good = frame->getChannel(2);
    ASSERT_NE(nullptr, good) << log.text();
    EXPECT_EQ(0.5f, good[128 * 128 * 128 - 1]);
    // Each refusal is told.
    size_t told = 0;
    for (size_t at = log.text().find("Invalid cache file!!!\n"); at != std::string::npos;
         at = log.text().find("Invalid cache file!!!\n", at + 1))
        ++told;
    EXPECT_EQ(3u, told) << log.text();
    deleteIQuv(frame);
    DVNUtils::setAvailableMemoryForTests(-1);
}

// A group of 4 million particles whose sizes (16 MB decoded) are refused
// memory while its ages turn out damaged only as they are decoded. The
// sizes stay, and are had once memory is there again: a refusal for memory
// dropped them for the frame's life, as if damaged. The ages are decoded
// once however often they are asked for, and no longer held.
TEST(FrameOpen, AParticleChannelIsDroppedForItsDataNotForWantOfMemory) {
    testsupport::TempRoot folder;
    const std::string path = folder.file("particles.quv");
    const std::string script =
        "import struct, sys, zlib\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "from quvfixtures import *\n"
        "count = 4000000\n"
        "positions = zlib.compress(b'\\0' * (12 * count), 9)\n"
        "sizes = zlib.compress(struct.pack('<f', 1.5) * count, 9)\n"
        "ages = zlib.compress(struct.pack('<f', 2.0) * count, 9)[:-6]\n"
        "groups = [(b'g', 0, count, 0, [(0, 1, positions), (2, 1, sizes), (3, 1, ages)])]\n"
        "b, f = grid_file(5, (2, 2, 2), 1 << 4, grid_block(4, stream_raw([0.0] * 8)))\n"
        "b.chunk(1000, group_table([(b'g', count, 0xD, 0)], [0] * 6), struct.pack('<i', 100000))\n"
        "b.chunk(1002, particle_groups_chunk(groups))\n"
        "open(sys.argv[2], 'wb').write(b.build(5))\n";
    quvtest::writeFile(folder.file("particles.py"), script);
    ASSERT_EQ(0, testsupport::runCommand("python3 " + testsupport::shellQuote(folder.file("particles.py")) + " " +
                                             testsupport::shellQuote(std::string(ZELAN_SOURCE_DIR) +
                                                                     "/tests/cacheloader") +
                                             " " + testsupport::shellQuote(path),
                                         true)
                     .status);
    testsupport::LogCapture log;
    IQuv* frame = newIQuv(path.c_str());
    ASSERT_NE(nullptr, frame);
    IDravoniFDPrtGroup* group = frame->getParticleGroup(0);
    ASSERT_NE(nullptr, group);
    float value[3] = {-1, -1, -1};
    ASSERT_EQ(1, group->getValue(3999999, 0, value));

    DVNUtils::setAvailableMemoryForTests(int64_t(4) << 20);
    for (int ask = 0; ask < 2; ++ask) {
        EXPECT_EQ(0, group->getValue(0, 2, value)) << ask;
        EXPECT_EQ(1, group->hasChannel(2)) << ask;
    }
    DVNUtils::setAvailableMemoryForTests(-1);
    ASSERT_EQ(1, group->getValue(3999999, 2, value)) << log.text();
    EXPECT_EQ(1.5f, value[0]);

    for (int ask = 0; ask < 3; ++ask)
        EXPECT_EQ(0, group->getValue(0, 3, value)) << ask;
    EXPECT_EQ(0, group->hasChannel(3));
    const std::string damaged = "Error decompressing particle channel 3 with method 1\n";
    const size_t at = log.text().find(damaged);
    ASSERT_NE(std::string::npos, at) << log.text();
    EXPECT_EQ(std::string::npos, log.text().find(damaged, at + 1)) << log.text();
    deleteIQuv(frame);
}

}  // namespace
