// A host program built against the public header and linked with the
// library: it opens, shares, reads and releases frames.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cacheloader/quvloader.h"
#include "platform/files.h"
#include "tests/cacheloader/pipewait.h"
#include "tests/cacheloader/quvfixtures.h"
#include "tests/support/scopedenv.h"
#include "tests/support/temproot.h"

namespace {

using quvtest::FixtureFiles;

// A copy of a fixture that the test may touch.
std::string copyOf(const testsupport::TempRoot& folder, const char* fixture) {
    const std::string path = folder.file(std::string(fixture) + ".quv");
    quvtest::writeFile(path, quvtest::readFile(FixtureFiles::get().path(fixture)));
    return path;
}

TEST(HostFrames, SharedByPathMappingAndModificationTime) {
    ASSERT_EQ("", FixtureFiles::get().error());
    testsupport::TempRoot folder;
    const std::string path = copyOf(folder, "colour_v5");
    ASSERT_EQ(0, platform::setModificationTime(path.c_str(), 1000000000));

    IQuv* first = newIQuv(path.c_str());
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, newIQuv(path.c_str()));
    EXPECT_EQ(first, newIQuvMaxVox(path.c_str(), -1, false));
    EXPECT_EQ(first, newIQuvWithChannelsMapping(path.c_str(), nullptr));
    // Counted four times: three releases leave it open.
    for (int i = 0; i < 3; ++i)
        deleteIQuv(first);
    int dims[3] = {};
    first->getDims(dims);
    EXPECT_EQ(3, dims[0]);
    ASSERT_NE(nullptr, first->getChannel(8));

    // Another mapping, another frame; so is a rewritten file.
    IQuv* mapped = newIQuvWithChannelsMapping(path.c_str(), "2,density;");
    ASSERT_NE(nullptr, mapped);
    EXPECT_NE(first, mapped);
    ASSERT_EQ(0, platform::setModificationTime(path.c_str(), 1000000060));
    IQuv* newer = newIQuv(path.c_str());
    ASSERT_NE(nullptr, newer);
    EXPECT_NE(first, newer);
    EXPECT_EQ(newer, newIQuv(path.c_str()));
    EXPECT_EQ(3, first->hasChannel(7) + first->hasChannel(8) + first->hasChannel(9));
    deleteIQuv(newer);
    deleteIQuv(newer);
    deleteIQuv(mapped);
    deleteIQuv(first);
    // Gone, and its address not taken again yet: the stale pointer is not
    // the library's any more.
    deleteIQuv(first);
    deleteIQuv(nullptr);
}

// Gives the file the modification time exactly: seconds and nanoseconds.
bool setTime(const std::string& path, time_t seconds, long nanoseconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// The grid's sides as one number, which tells the fixtures apart.
int sidesOf(IQuv* frame) {
    int dims[3] = {};
    frame->getDims(dims);
    return dims[2] * 100 + dims[1] * 10 + dims[0];
}

// A file replaced by another, or rewritten, within the same second is
// another file: it opens as a frame of its own, and that frame is shared
// from then on. Each case starts from the first file at a whole second.
TEST(HostFrames, AFileReplacedWithinTheSameSecondOpensAsTheNewFile) {
    ASSERT_EQ("", FixtureFiles::get().error());
    testsupport::TempRoot folder;
    const std::string path = folder.file("frame.quv");
    const std::string other = folder.file("other.quv");
    const std::string first = quvtest::readFile(FixtureFiles::get().path("colour_v5"));
    const std::string second = quvtest::readFile(FixtureFiles::get().path("grid_v5"));
    ASSERT_NE(first.size(), second.size());
    const time_t atSecond = 1500000000;
    const struct {
        const char* change;
        int sides;  // of the frame the file holds afterwards
        std::function<bool()> make;
    } cases[] = {
        {"another file renamed over it, of the same time", 234,
         [&] {
             quvtest::writeFile(other, second);
             return setTime(other, atSecond, 0) && std::rename(other.c_str(), path.c_str()) == 0;
         }},
        {"rewritten in place, of the same time", 234,
         [&] {
             quvtest::writeFile(path, second);
             return setTime(path, atSecond, 0);
         }},
        {"rewritten in place with as many bytes, a nanosecond later", 223,
         [&] {
             quvtest::writeFile(path, first);
             return setTime(path, atSecond, 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        quvtest::writeFile(path, first);
        ASSERT_TRUE(setTime(path, atSecond, 0));
        IQuv* before = newIQuv(path.c_str());
        ASSERT_NE(nullptr, before);
        EXPECT_EQ(223, sidesOf(before));
        ASSERT_TRUE(c.make());
        IQuv* after = newIQuv(path.c_str());
        ASSERT_NE(nullptr, after);
        EXPECT_NE(before, after);
        EXPECT_EQ(c.sides, sidesOf(after));
        EXPECT_EQ(after, newIQuv(path.c_str()));
        deleteIQuv(after);
        deleteIQuv(after);
        deleteIQuv(before);
    }
}

// The change time of the file at path (seconds and nanoseconds as one
// number); -1 when it cannot be examined.
long double changeTime(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ctim.tv_sec + st.st_ctim.tv_nsec / 1e9L : -1;
}

// Waits until the system's clock for change times has moved past that of
// the file at path, by changing another file in its folder and looking:
// where the clock moves in steps of milliseconds, a file changed in the
// same step would otherwise get the same change time.
bool clockPastChangeOf(const std::string& path) {
    const std::string other = path + ".clock";
    quvtest::writeFile(other, "");
    for (int mode = 0; mode < 100000000; ++mode) {
        if (chmod(other.c_str(), mode % 2 ? 0600 : 0644) != 0)
            return false;
        if (changeTime(other) > changeTime(path))
            return std::remove(other.c_str()) == 0;
    }
    return false;
}

// A file rewritten in place with as many bytes and its modification time
// set back (as a copy that keeps times does), or deleted and made again
// with its old time (where the file system gives its number again), is
// another file: it opens as a frame of its own with what it now holds,
// never as the frame read before.
TEST(HostFrames, AFileRewrittenWithItsOldTimeOpensAsTheNewFile) {
    ASSERT_EQ("", FixtureFiles::get().error());
    testsupport::TempRoot folder;
    const std::string path = folder.file("frame.quv");
    const std::string first = quvtest::readFile(FixtureFiles::get().path("grid_v5"));
    // The same frame moved along x: its transform's offset is another.
    quvtest::writeFile(path, first);
    IQuv* probe = newIQuvMaxVox(path.c_str(), 1000000, false);
    ASSERT_NE(nullptr, probe);
    float transform[12];
    probe->getTransform(transform);
    delete probe;
    const size_t at = first.find(std::string(reinterpret_cast<const char*>(transform), sizeof transform));
    ASSERT_NE(std::string::npos, at);
    std::string moved = first;
    const float x = transform[9] + 5;
    std::memcpy(&moved[at + 9 * sizeof(float)], &x, sizeof x);
    ASSERT_EQ(first.size(), moved.size());

    const struct {
        const char* change;
        std::function<void()> make;
    } cases[] = {
        {"rewritten in place", [&] { quvtest::writeFile(path, moved); }},
        {"deleted and made again",
         [&] {
             ASSERT_EQ(0, std::remove(path.c_str()));
             quvtest::writeFile(path, moved);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        quvtest::writeFile(path, first);
        ASSERT_TRUE(setTime(path, 1500000000, 123456789));
        IQuv* before = newIQuv(path.c_str());
        ASSERT_NE(nullptr, before);
        ASSERT_TRUE(clockPastChangeOf(path));
        c.make();
        ASSERT_TRUE(setTime(path, 1500000000, 123456789));
        IQuv* after = newIQuv(path.c_str());
        ASSERT_NE(nullptr, after);
        EXPECT_NE(before, after);
        float shown[12];
        after->getTransform(shown);
        EXPECT_EQ(x, shown[9]);
        before->getTransform(shown);
        EXPECT_EQ(transform[9], shown[9]);
        EXPECT_EQ(after, newIQuv(path.c_str()));
        deleteIQuv(after);
        deleteIQuv(after);
        deleteIQuv(before);
    }
}

// A cache loader's host opens frames from several threads: each thread opens
// frames that others hold too and frames of its own, reads them and lets
// them go, while the others do the same.
TEST(HostFrames, ManyThreadsOpenReadAndReleaseTheSameAndDifferentFrames) {
    ASSERT_EQ("", FixtureFiles::get().error());
    testsupport::TempRoot folder;
    const int threads = 8;
    const int rounds = 3000;
    std::vector<std::string> paths;
    for (int i = 0; i < threads; ++i) {
        paths.push_back(folder.file("frame" + std::to_string(i) + ".quv"));
        quvtest::writeFile(paths.back(), quvtest::readFile(FixtureFiles::get().path("colour_v5")));
    }
    IQuv* reference = newIQuvMaxVox(paths[0].c_str(), 1000000, false);
    ASSERT_NE(nullptr, reference);
    const float expected = reference->getChannel(8)[5];
    delete reference;

    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                // Every thread on one common frame, on a neighbour's, and on
                // its own.
                const std::string& common = paths[0];
                const std::string& neighbour = paths[(t + round) % threads];
                const std::string& own = paths[t];
                IQuv* a = newIQuv(common.c_str());
                IQuv* b = newIQuv(neighbour.c_str());
                IQuv* c = newIQuv(own.c_str());
                if (!a || !b || !c) {
                    failures.fetch_add(1);
                } else if (round % 50 == 0) {
                    // Now and then only: reading takes far longer than
                    // opening and releasing, which are what must overlap.
                    for (IQuv* frame : {a, b, c}) {
                        const float* green = frame->getChannel(8);
                        if (!green || green[5] != expected)
                            failures.fetch_add(1);
                    }
                }
                deleteIQuv(c);
                deleteIQuv(b);
                deleteIQuv(a);
            }
        });
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(0, failures.load());
    // The list is whole afterwards: the common frame is shared again.
    IQuv* again = newIQuv(paths[0].c_str());
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(again, newIQuv(paths[0].c_str()));
    deleteIQuv(again);
    deleteIQuv(again);
}

TEST(HostFrames, FramesOfOtherOptionsBelongToTheHost) {
    testsupport::TempRoot folder;
    const std::string path = copyOf(folder, "colour_v5");
    IQuv* shared = newIQuv(path.c_str());
    IQuv* own = newIQuvMaxVox(path.c_str(), 1000000, false);
    IQuv* other = newIQuvMaxVox(path.c_str(), 1000000, false);
    IQuv* header = newIQuvWithChannelsMappingMaxVox(path.c_str(), "", -1, true);
    ASSERT_TRUE(shared && own && other && header);
    EXPECT_NE(own, other);
    EXPECT_NE(shared, own);
    deleteIQuv(own);  // not shared: left to its owner
    EXPECT_NE(nullptr, own->getChannel(9));
    EXPECT_EQ(1, header->hasChannel(9));
    EXPECT_EQ(nullptr, header->getChannel(9));
    delete own;
    delete other;
    delete header;
    deleteIQuv(shared);

    EXPECT_EQ(nullptr, newIQuv(nullptr));
    EXPECT_EQ(nullptr, newIQuv(""));
    EXPECT_EQ(nullptr, newIQuv(folder.file("missing.quv").c_str()));
    EXPECT_EQ(nullptr, newIQuv(folder.file("frame.vdb").c_str()));
}

// A pipe named like a frame is no frame: opening it is refused at once,
// never waiting for something to write to it.
TEST(HostFrames, APipeNamedLikeAFrameIsRefusedWithoutWaiting) {
    testsupport::TempRoot folder;
    const std::string pipe = folder.file("x.quv");
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    IQuv* frame = nullptr;
    EXPECT_FALSE(quvtest::waitsOnPipe(pipe, [&] { frame = newIQuv(pipe.c_str()); }));
    EXPECT_EQ(nullptr, frame);
}

// Reading creates nothing: a frame path on a drive of a system root that
// does not exist yet (or a drive the root has not got) leaves both as they
// were.
TEST(HostFrames, AFramePathOnADriveCreatesNothing) {
    testsupport::TempRoot folder;
    EXPECT_EQ(nullptr, newIQuv("C:\\frames\\frame.quv"));
    EXPECT_EQ(nullptr, newIQuvWithChannelsMapping("C:/frames/frame.quv", "2,density;"));
    EXPECT_FALSE(platform::fileInfo(folder.root().c_str()).exists);
    ASSERT_EQ(0, platform::makeFolder(folder.root().c_str()));
    EXPECT_EQ(nullptr, newIQuv("D:\\frame.quv"));
    EXPECT_EQ(nullptr, newIQuvMaxVox("D:\\frame.quv", -1, true));
    EXPECT_FALSE(platform::fileInfo((folder.root() + "/drive_d").c_str()).exists);
}

TEST(HostFrames, ReadsGridAndParticlesThroughTheInterfaces) {
    testsupport::TempRoot folder;
    IQuv* frame = newIQuv(copyOf(folder, "zip_particles_v5").c_str());
    ASSERT_NE(nullptr, frame);
    float transform[12];
    frame->getTransform(transform);
    EXPECT_EQ(1.0f, transform[0]);
    EXPECT_EQ(0.0f, transform[9]);
    ASSERT_EQ(1, frame->getParticleGroupsCount());
    IDravoniFDPrtGroup* group = frame->getParticleGroup(0);
    ASSERT_NE(nullptr, group);
    EXPECT_EQ(nullptr, frame->getParticleGroup(1));
    EXPECT_EQ(group, frame->getParticleGroupByName("zip"));
    EXPECT_EQ(nullptr, frame->getParticleGroupByName("Zip"));
    EXPECT_STREQ("zip", group->getName());
    EXPECT_EQ(40, group->getCount());
    EXPECT_EQ(8, group->getChannelElementSize(10));
    EXPECT_EQ(7, group->getChannelDataType(10));
    EXPECT_EQ(3, group->getChannelComponents(0));
    float p[3];
    ASSERT_EQ(1, group->getValue(10, 0, p));
    EXPECT_EQ(3.0f, p[0]);  // (3 * 10) % 9
    int64_t id = 0;
    ASSERT_EQ(1, group->getValue(17, 10, &id));
    EXPECT_EQ(7 * 17 - 100, id);
    EXPECT_EQ(17, group->findById(7 * 17 - 100));
    EXPECT_EQ(-1, group->findById(6));
    EXPECT_EQ(0, group->hasChannel(1));
    EXPECT_EQ(0, group->getValue(0, 1, p));
    EXPECT_EQ(0, group->getValue(40, 0, p));
    deleteIQuv(frame);
}

// A frame cut short anywhere after its records has lost its trailer, and
// with it the chunks that hold its particles: the host gets no frame, never
// a frame that silently lacks them. Cut exactly at the end of its records,
// what is left is a whole frame of the older generation, which has no
// particles.
TEST(HostFrames, AFrameCutShortAfterItsRecordsIsNotOpened) {
    testsupport::TempRoot folder;
    const std::string whole = folder.file("whole.quv");
    ASSERT_TRUE(quvtest::writeDemoFrame(whole));
    const std::string content = quvtest::readFile(whole);
    const int64_t recordsEnd = quvtest::recordsEnd(content);
    ASSERT_GT(recordsEnd, 4);
    const size_t tail = content.size() - static_cast<size_t>(recordsEnd);

    IQuv* frame = newIQuv(whole.c_str());
    ASSERT_NE(nullptr, frame);
    ASSERT_EQ(1, frame->getParticleGroupsCount());
    EXPECT_EQ(8, frame->getParticleGroup(0)->getCount());
    deleteIQuv(frame);

    // Every cut from one byte of the trailer to the records' end tag; each
    // its own file, so that no frame opened before is shared.
    for (size_t cut = 1; cut <= tail + 4; ++cut) {
        SCOPED_TRACE("cut by " + std::to_string(cut) + " of the last " + std::to_string(tail) + " bytes");
        const std::string path = folder.file("cut-" + std::to_string(cut) + ".quv");
        quvtest::writeFile(path, content.substr(0, content.size() - cut));
        frame = newIQuv(path.c_str());
        if (cut != tail) {
            EXPECT_EQ(nullptr, frame);
            deleteIQuv(frame);
            continue;
        }
        ASSERT_NE(nullptr, frame);
        EXPECT_EQ(0, frame->getParticleGroupsCount());
        int dims[3] = {};
        frame->getDims(dims);
        EXPECT_EQ(8, dims[0]);
        EXPECT_NE(nullptr, frame->getChannel(2));
        deleteIQuv(frame);
    }
}

TEST(HostFrames, VersionAndModules) {
    EXPECT_EQ(200704u, DravoniFDSDKGetVersionNumber());
    // Without run-time modules nothing is usable, and nothing is taken.
    EXPECT_EQ(0, initalizeQuvaLoader("", "", 7));
    EXPECT_EQ(0, initalizeQuvaLoader("", "", 7, nullptr));
    OrvoUtils::ThreadManager* manager = createDefaultThreadManager();
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(0, initalizeQuvaLoader("", "", 7, manager));
    finalizeQuvaLoader();
    destroyDefaultThreadManager(manager);
}

}  // namespace
