// The cache file writer: the chunks it writes, the blocks and sizes it
// declares, and what it leaves behind when it cannot finish.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cacheloader/cache/cachefile.h"
#include "cacheloader/cache/frame.h"
#include "cacheloader/cache/particlegroup.h"
#include "platform/files.h"
#include "tests/cacheloader/cache/framedump.h"
#include "tests/cacheloader/foundation/logcapture.h"
#include "tests/support/command.h"
#include "tests/support/linkplanter.h"
#include "tests/support/temproot.h"

namespace {

struct Chunk {
    int32_t id;
    size_t body;  // where the body starts
    int64_t size;
};

template <typename T>
T at(const std::string& content, size_t offset) {
    T v;
    std::memcpy(&v, content.data() + offset, sizeof v);
    return v;
}

// The chunks of a file with a version 4 or 5 trailer, in order; the int32
// after the group table is checked on the way.
std::vector<Chunk> chunksOf(const std::string& content) {
    std::vector<Chunk> chunks;
    EXPECT_EQ("QUVA2DVN", content.substr(content.size() - 8));
    size_t pos = static_cast<size_t>(at<int64_t>(content, content.size() - 20));
    EXPECT_EQ(13, at<int32_t>(content, pos));
    pos += 4;
    for (;;) {
        const int32_t id = at<int32_t>(content, pos);
        pos += 4;
        if (id == 9999999)
            break;
        const int64_t size = at<int64_t>(content, pos);
        pos += 8;
        chunks.push_back({id, pos, size});
        pos += static_cast<size_t>(size);
        if (id == 1000) {
            EXPECT_EQ(100000, at<int32_t>(content, pos));
            pos += 4;
        }
    }
    EXPECT_EQ(content.size() - 20, pos);
    return chunks;
}

std::vector<int32_t> idsOf(const std::vector<Chunk>& chunks) {
    std::vector<int32_t> ids;
    for (const Chunk& c : chunks)
        ids.push_back(c.id);
    return ids;
}

// The files of a folder other than the system root of the test.
std::vector<std::string> folderNames(const std::string& folder) {
    std::vector<std::string> names, files;
    platform::listFolder(folder.c_str(), &names);
    for (const std::string& name : names)
        if (name != "root")
            files.push_back(name);
    return files;
}

TEST(Writer, WritesOnlyTheChunksAFrameHas) {
    testsupport::LogCapture log;
    testsupport::TempRoot folder;
    const std::string path = folder.file("plain.quv");
    DravoniFrameData frame;
    frame.infoText.Assign("text");
    ASSERT_EQ(0, frame.WriteCacheFile(path.c_str(), 0));
    std::string content = quvtest::readFile(path);
    std::vector<Chunk> chunks = chunksOf(content);
    EXPECT_EQ((std::vector<int32_t>{1000, 1001}), idsOf(chunks));
    EXPECT_EQ(0, at<int32_t>(content, chunks[0].body));  // no groups
    EXPECT_EQ(5, at<int32_t>(content, content.size() - 12));
    EXPECT_EQ("Channels data size in file is 0 elements.\n", log.text());

    // Grid channels bring their ranges and offsets; a range never computed
    // stays out, channel 3's is listed when it has one.
    frame.channelMask = (1u << 1) | (1u << 2);
    frame.rangeMin[1] = 0.5f;
    frame.rangeMax[1] = 1.5f;
    frame.rangeMin[3] = 2.0f;
    frame.rangeMax[3] = 3.0f;
    frame.groups.SetSize(1);
    frame.groups.data[0].name.Assign("g");
    ASSERT_EQ(0, frame.WriteCacheFile(path.c_str(), frame.channelMask));
    content = quvtest::readFile(path);
    chunks = chunksOf(content);
    EXPECT_EQ((std::vector<int32_t>{1000, 1001, 1002, 1003, 1004}), idsOf(chunks));
    EXPECT_EQ(2, at<int32_t>(content, chunks[3].body));
    EXPECT_EQ(1, at<int32_t>(content, chunks[3].body + 4));
    EXPECT_EQ(3, at<int32_t>(content, chunks[3].body + 16));
    EXPECT_EQ(2, at<int32_t>(content, chunks[4].body));
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ((std::vector<std::string>{"plain.quv"}), folderNames(folder.path()));
}

TEST(Writer, DeclaresTheBlocksItWrites) {
    testsupport::TempRoot folder;
    const std::string path = folder.file("blocks.quv");
    DravoniFrameData frame;
    frame.dims[0] = 1;
    frame.dims[1] = frame.dims[2] = 1;
    frame.channelMask = (1u << 1) | (1u << 4);
    // A stored size that does not match what is there is not written.
    frame.comprData = DVNUtils::newArray<int>(3);
    frame.comprData[0] = 9;
    frame.comprData[1] = 1;
    frame.comprData[2] = 7;
    frame.comprDataSzInts = 3;
    const int one[] = {1, 2, 11, 12};
    const int four[] = {4, 1, 44};
    for (int v : one)
        frame.writeBlocks[1].Append(v);
    for (int v : four)
        frame.writeBlocks[4].Append(v);
    ASSERT_EQ(0, frame.WriteCacheFile(path.c_str(), frame.channelMask));
    EXPECT_EQ(0, frame.channelOffsets[1]);
    EXPECT_EQ(16, frame.channelOffsets[4]);
    DravoniFrameData reread;
    ASSERT_EQ(0, reread.ImportQuv(path.c_str(), true, false));
    ASSERT_EQ(7, reread.comprDataSzInts);
    EXPECT_EQ(0, std::memcmp(reread.comprData, one, sizeof one));
    EXPECT_EQ(0, std::memcmp(reread.comprData + 4, four, sizeof four));
    EXPECT_EQ(16, reread.channelOffsets[4]);

    // Without new blocks, the blocks the frame holds, with their offsets.
    for (auto& blocks : reread.writeBlocks)
        blocks.Clear();
    const std::string again = folder.file("again.quv");
    ASSERT_EQ(0, reread.WriteCacheFile(again.c_str(), reread.channelMask));
    DravoniFrameData third;
    ASSERT_EQ(0, third.ImportQuv(again.c_str(), true, false));
    ASSERT_EQ(7, third.comprDataSzInts);
    EXPECT_EQ(0, std::memcmp(third.comprData + 4, four, sizeof four));
    EXPECT_EQ(0, third.channelOffsets[1]);
    EXPECT_EQ(16, third.channelOffsets[4]);
}

TEST(Writer, KeepsParticleChannelsThatAreOnlyDecoded) {
    testsupport::TempRoot folder;
    const std::string path = folder.file("particles.quv");
    DravoniFrameData frame;
    frame.channelMask = 0x10;
    frame.groups.SetSize(1);
    DravoniFrameData::PGroup& group = frame.groups.data[0];
    group.name.Assign("decoded");
    group.frame = &frame;
    group.count = 2;
    group.type = DravoniFrameData::groupTypeGridVelocity;
    const float positions[6] = {1, 2, 3, 4, 5, 6};
    const float ages[2] = {7, 8};
    ASSERT_TRUE(group.compressChannel(ParticlePosition, MethodZip, 0, positions, sizeof positions));
    ASSERT_TRUE(group.compressChannel(ParticleAge, MethodZip, 0, ages, sizeof ages));
    ASSERT_TRUE(group.decompressChannel(ParticlePosition, true));
    ASSERT_EQ(0, frame.WriteCacheFile(path.c_str(), frame.channelMask));

    const std::string content = quvtest::readFile(path);
    const std::vector<Chunk> chunks = chunksOf(content);
    // The table's mask: the channels held, and velocities from the grid.
    const size_t table = chunks[0].body + 4 + 4 + 7 + 4;
    EXPECT_EQ(0xBu, at<uint32_t>(content, table));
    DravoniFrameData reread;
    ASSERT_EQ(0, reread.ImportQuv(path.c_str(), true, false));
    ASSERT_EQ(1, reread.groups.count);
    DravoniFrameData::PGroup& back = reread.groups.data[0];
    EXPECT_EQ(MethodRaw, back.records[ParticlePosition].method);
    EXPECT_EQ(MethodZip, back.records[ParticleAge].method);
    float p[3];
    ASSERT_EQ(1, back.getValue(1, ParticlePosition, p));
    EXPECT_EQ(6.0f, p[2]);
    float age = 0;
    ASSERT_EQ(1, back.getValue(1, ParticleAge, &age));
    EXPECT_EQ(8.0f, age);
}

TEST(Writer, MakesMissingFoldersAndReplacesLinksNotTheirTargets) {
    testsupport::TempRoot folder;
    DravoniFrameData frame;
    const std::string deep = folder.file("a/b/c/frame.quv");
    ASSERT_EQ(0, frame.WriteCacheFile(deep.c_str(), 0));
    EXPECT_TRUE(platform::fileInfo(deep.c_str()).exists);

    const std::string target = folder.file("elsewhere.txt");
    quvtest::writeFile(target, "keep me");
    const std::string link = folder.file("link.quv");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    ASSERT_EQ(0, frame.WriteCacheFile(link.c_str(), 0));
    EXPECT_EQ("keep me", quvtest::readFile(target));
    EXPECT_FALSE(platform::fileInfo(link.c_str(), true).isLink);
    DravoniFrameData reread;
    EXPECT_EQ(0, reread.ImportQuv(link.c_str(), true, false));

    // A name as long as the folder allows leaves no room for a suffix on the
    // name of the file written first.
    const std::string longName = folder.file(std::string(250, 'n') + ".quv");
    ASSERT_EQ(0, frame.WriteCacheFile(longName.c_str(), 0));
    EXPECT_EQ(0, reread.ImportQuv(longName.c_str(), true, false));
}

// A frame written over a file keeps that file's permissions, less set-id
// bits and write permission for everyone; a link there lends it nothing,
// and what it leads to stays as it was.
TEST(Writer, KeepsOnlyTheSafePermissionsOfARegularFileAtItsPlace) {
    testsupport::TempRoot folder;
    const std::string host = folder.file("host");
    const std::string path = folder.file("frame.quv");
    const struct {
        const char* there;  // "none", "file" or "link" (to host)
        mode_t modeThere;   // of the file, or of host
        mode_t modeAfter;
    } cases[] = {
        {"none", 0, 0644},        {"file", 0640, 0640},    {"file", 04777, 0775},
        {"file", 02755, 0755},    {"link", 04777, 0644},   {"link", 0600, 0644},
    };
    DravoniFrameData frame;
    for (const auto& c : cases) {
        char trace[32];
        std::snprintf(trace, sizeof trace, "%s %04o", c.there, static_cast<unsigned>(c.modeThere));
        SCOPED_TRACE(trace);
        platform::removeFile(path.c_str());
        quvtest::writeFile(host, "host");
        ASSERT_EQ(0, chmod(host.c_str(), 0644));
        const std::string there = c.there;
        if (there == "file") {
            quvtest::writeFile(path, "old");
            ASSERT_EQ(0, chmod(path.c_str(), c.modeThere));
        } else if (there == "link") {
            ASSERT_EQ(0, chmod(host.c_str(), c.modeThere));
            ASSERT_EQ(0, symlink(host.c_str(), path.c_str()));
        }
        ASSERT_EQ(0, frame.WriteCacheFile(path.c_str(), 0));
        struct stat st;
        ASSERT_EQ(0, lstat(path.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(c.modeAfter, st.st_mode & 07777) << std::oct << (st.st_mode & 07777);
        EXPECT_EQ("host", quvtest::readFile(host));
        ASSERT_EQ(0, stat(host.c_str(), &st));
        EXPECT_EQ(there == "link" ? c.modeThere : 0644u, st.st_mode & 07777);
    }
}

// The frame goes into the file the writer made: a link that another user of
// the folder puts at its name the moment it appears leads nowhere.
TEST(Writer, WritesTheFileItMadeNotALinkPutAtItsName) {
    testsupport::LogCapture log;
    testsupport::TempRoot folder;
    const std::string victim = folder.file("victim.txt");
    quvtest::writeFile(victim, "keep me");
    const std::string frames = folder.file("frames");
    ASSERT_EQ(0, platform::makeFolder(frames.c_str()));
    DravoniFrameData frame;
    {
        testsupport::LinkPlanter planter(frames, victim);
        ASSERT_TRUE(planter.watching());
        // On a busy machine the planter may lose every race for a while:
        // go on until it has won one.
        for (int round = 0; round < 1000 || (planter.planted() == 0 && round < 100000); ++round)
            frame.WriteCacheFile((frames + "/frame.quv").c_str(), 0);
        EXPECT_GT(planter.planted(), 0);
    }
    EXPECT_EQ("keep me", quvtest::readFile(victim));
}

// A failed write leaves the old file as it was and no partial file beside it.
TEST(Writer, FailuresLeaveTheOldFile) {
    testsupport::LogCapture log;
    testsupport::TempRoot folder;
    const std::string path = folder.file("frame.quv");
    quvtest::writeFile(path, "old content");
    DravoniFrameData frame;

    // A full disk: no file may grow past 300 bytes (the log stays below).
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 300;
    setrlimit(RLIMIT_FSIZE, &small);
    const int full = frame.WriteCacheFile(path.c_str(), 0);
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_EQ(10, full);
    EXPECT_NE(std::string::npos, log.text().find("WriteCacheData failed, expected"));
    EXPECT_NE(std::string::npos, log.text().find(
                                     "Exception has been thrown while writing the simulation cache file!\n"
                                     "File error code: 27\n"));

    // A particle channel of 2^31 bytes or more cannot be declared.
    frame.groups.SetSize(1);
    auto& decoded = frame.groups.data[0].records[ParticleAge].decoded;
    decoded.SetSize(8);
    decoded.count = int64_t(1) << 31;
    EXPECT_EQ(10, frame.WriteCacheFile(path.c_str(), 0));
    decoded.count = 8;

    // A folder that cannot be made.
    EXPECT_EQ(10, frame.WriteCacheFile((path + "/inside.quv").c_str(), 0));
    EXPECT_EQ(10, frame.WriteCacheFile("", 0));

    EXPECT_EQ("old content", quvtest::readFile(path));
    EXPECT_EQ((std::vector<std::string>{"frame.quv"}), folderNames(folder.path()));
}

// A writer killed half-way, or whose new file cannot take the place of the
// old one, leaves the old file as it was and nothing beside it: a killed
// writer's new file would stay there, full size, for good.
TEST(Writer, AWriterKilledHalfWayLeavesNothingBehind) {
    testsupport::TempRoot folder;
    const std::string path = folder.file("frame.quv");
    const struct {
        const char* faults;
        int status;  // -1: killed
    } cases[] = {
        {"ZELAN_FAULT_KILL_AT=1", -1},  // the new file begun
        {"ZELAN_FAULT_KILL_AT=2", -1},  // written whole, not yet in place
        {"ZELAN_FAULT_FAIL_AT=2", 10},  // it cannot take the old file's place
        {"ZELAN_FAULT_TRACE=/dev/null", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        quvtest::writeFile(path, "old content");
        const testsupport::CommandOutput run = testsupport::runCommand(
            std::string("exec env ") + c.faults + " " + testsupport::shellQuote(QUVSAVE_PATH) + " " +
                testsupport::shellQuote(path) + " 16",
            true);
        EXPECT_EQ(c.status, run.status) << run.text;
        EXPECT_EQ((std::vector<std::string>{"frame.quv"}), folderNames(folder.path()));
        if (c.status != 0) {
            EXPECT_EQ("old content", quvtest::readFile(path));
            continue;
        }
        testsupport::LogCapture log;
        DravoniFrameData reread;
        ASSERT_EQ(0, reread.ImportQuv(path.c_str(), true, false));
        const float* density = reread.getChannel(2);
        ASSERT_NE(nullptr, density);
        EXPECT_EQ(96.0f, density[96]);
    }
}

// The names that appear in a folder (made, or moved there) from the
// watch's start on, read when asked: the system keeps them in order
// meanwhile.
class NamesAppearing {
public:
    explicit NamesAppearing(const std::string& folder) : watch(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        EXPECT_GE(watch, 0);
        EXPECT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    }
    ~NamesAppearing() { close(watch); }
    NamesAppearing(const NamesAppearing&) = delete;
    NamesAppearing& operator=(const NamesAppearing&) = delete;

    std::vector<std::string> names() {
        alignas(struct inotify_event) char buffer[16384];
        ssize_t got;
        while ((got = read(watch, buffer, sizeof buffer)) > 0)
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
                EXPECT_FALSE(event->mask & IN_Q_OVERFLOW);
                if (event->len)
                    seen.push_back(event->name);
            }
        return seen;
    }

private:
    const int watch;
    std::vector<std::string> seen;
};

testsupport::CommandOutput runQuvsave(const std::string& faults, const std::string& path) {
    return testsupport::runCommand(std::string("exec env ") + faults + " " + testsupport::shellQuote(QUVSAVE_PATH) +
                                       " " + testsupport::shellQuote(path) + " 16",
                                   true);
}

// A new frame has no name until it is whole, and then its own: no other
// name appears beside it at any moment, so no kill can leave one. A frame
// that replaces another needs a name beside it for a moment; a writer
// killed then leaves it to the next writer in the folder, which removes it,
// instead of a full-size file that stays for good.
TEST(Writer, ANewFrameHasNoNameBeforeItsOwn) {
    testsupport::TempRoot folder;
    const std::string path = folder.file("frame.quv");
    const std::string trace = folder.file("trace");
    {
        NamesAppearing appearing(folder.path());
        const testsupport::CommandOutput run = runQuvsave("ZELAN_FAULT_TRACE=/dev/null", path);
        ASSERT_EQ(0, run.status) << run.text;
        EXPECT_EQ((std::vector<std::string>{"frame.quv"}), appearing.names());
    }
    testsupport::LogCapture log;
    DravoniFrameData reread;
    ASSERT_EQ(0, reread.ImportQuv(path.c_str(), true, false));
    ASSERT_NE(nullptr, reread.getChannel(2));
    EXPECT_EQ(96.0f, reread.getChannel(2)[96]);

    // Replacing it: the point between its name beside the frame and its
    // move over it.
    quvtest::writeFile(path, "old content");
    ASSERT_EQ(0, runQuvsave("ZELAN_FAULT_SIBLINGS=1 ZELAN_FAULT_TRACE=" + trace, path).status);
    const std::string points = quvtest::readFile(trace);
    const size_t named = points.find(" file written beside its place: frame.quv\n");
    ASSERT_NE(std::string::npos, named) << points;
    const size_t line = points.rfind('\n', named);
    const std::string point = points.substr(line == std::string::npos ? 0 : line + 1,
                                            named - (line == std::string::npos ? 0 : line + 1));
    platform::removeFile(trace.c_str());
    quvtest::writeFile(path, "old content");
    EXPECT_EQ(-1, runQuvsave("ZELAN_FAULT_SIBLINGS=1 ZELAN_FAULT_KILL_AT=" + point, path).status);
    EXPECT_EQ("old content", quvtest::readFile(path));
    std::vector<std::string> names = folderNames(folder.path());
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ("frame.quv", names[1]);
    EXPECT_EQ(0u, names[0].find(".tmp")) << names[0];
    EXPECT_NE(std::string::npos, names[0].find("-")) << names[0];

    ASSERT_EQ(0, runQuvsave("ZELAN_FAULT_TRACE=/dev/null", folder.file("next.quv")).status);
    EXPECT_EQ((std::vector<std::string>{"frame.quv", "next.quv"}), folderNames(folder.path()));
    EXPECT_EQ("old content", quvtest::readFile(path));
}

TEST(Writer, SavesUnderTheFrameNumber) {
    testsupport::LogCapture log;
    testsupport::TempRoot folder;
    DravoniFrameData frame;
    frame.frameNumber = 7;
    EXPECT_EQ(0, frame.SaveFrame(folder.file("shot/frame.####.quv").c_str(), 0));
    DravoniFrameData reread;
    EXPECT_EQ(0, reread.ImportQuv(folder.file("shot/frame.0007.quv").c_str(), true, false));
    EXPECT_EQ(7, reread.frameNumber);
    EXPECT_EQ("Save Frame 7\nSave Frame Try 0\nChannels data size in file is 0 elements.\nSave Frame Result 0\n",
              log.text());
    // OpenVDB files go through the module, which cannot export here; their
    // folder is made all the same.
    EXPECT_EQ(10, frame.SaveFrame(folder.file("vdb/frame.<frame>.vdb").c_str(), 0));
    EXPECT_TRUE(platform::fileInfo(folder.file("vdb").c_str()).isFolder);
    const std::string text = log.text();
    EXPECT_EQ("Save Frame 7\nSave Frame Result 10\n", text.substr(text.rfind("Save Frame 7\n")));
}

TEST(Writer, ZlibBothWays) {
    std::vector<char> source(3 * 0x80000 + 17);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<char>((i * i) >> 7);
    DVNUtils::DvnArray<char, int64_t> packed;
    packed.Append('x');  // appended after what is there
    ASSERT_TRUE(zipDeflate(source.data(), static_cast<int64_t>(source.size()), packed));
    std::vector<char> back(source.size());
    int64_t produced = 0;
    EXPECT_TRUE(zipInflate(packed.data + 1, packed.count - 1, back.data(), static_cast<int64_t>(back.size()),
                           &produced));
    EXPECT_EQ(static_cast<int64_t>(source.size()), produced);
    EXPECT_EQ(source, back);
    testsupport::LogCapture log;
    EXPECT_FALSE(zipInflate(packed.data + 1, packed.count - 1, back.data(), 100));
    EXPECT_EQ("[ERROR] Decompressing Zip (-5)\n", log.text());
}

}  // namespace
