// quvinfo run the way a user runs it, on frames written by the second cache
// writer: the demo frame and the writer's fixtures, whose values are known.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/cacheloader/memorygroup.h"
#include "tests/cacheloader/quvfixtures.h"
#include "tests/support/command.h"
#include "tests/support/temproot.h"

namespace {

using quvtest::FixtureFiles;
using testsupport::shellQuote;

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// as: a command that the tool's command line follows (another user).
ToolRun quvinfo(const testsupport::TempRoot& temp, const std::string& arguments, const std::string& as = "") {
    const std::string errors = temp.file("stderr");
    testsupport::CommandOutput out = testsupport::runCommand(
        as + shellQuote(std::string(ZELAN_BINARY_DIR) + "/tools/quvinfo") + " " + arguments + " 2>" + shellQuote(errors),
        false);
    return {out.status, out.text, quvtest::readFile(errors)};
}

// Whether the output has these whole lines, the last perhaps only its start
// up to a space.
bool showsLines(const std::string& out, const std::string& lines) {
    const size_t at = ("\n" + out).find("\n" + lines);
    if (at == std::string::npos)
        return false;
    const size_t next = at + lines.size();
    return next < out.size() && (out[next] == '\n' || out[next] == ' ');
}

TEST(QuvInfo, PrintsTheDemoFrame) {
    testsupport::TempRoot temp;
    const std::string frame = temp.file("demo.quv");
    ASSERT_TRUE(quvtest::writeDemoFrame(frame));
    ToolRun r = quvinfo(temp, shellQuote(frame));
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    // Density (x + y + z) / 16 over 8 x 8 x 8 voxels; one particle per corner.
    EXPECT_EQ("file: " + frame +
                  "\n"
                  "grid: 8 x 8 x 8\n"
                  "transform: (0.125, 0, 0) (0, 0.125, 0) (0, 0, 0.125) offset (0, 0, 0)\n"
                  "channel 2 (smoke / density): min 0 max 1.3125 sum 336\n"
                  "particle groups: 1\n"
                  "group corners: 8 particles\n",
              r.out);
}

TEST(QuvInfo, PrintsTheValuesOfTheFixtures) {
    ASSERT_EQ("", FixtureFiles::get().error());
    testsupport::TempRoot temp;
    struct Case {
        const char* fixture;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        // Channel 1 is 0.5 i - 3, 2 is 2.5, 4 is 3 i - 7, 5 is (7 i mod 11) - 5
        // and 6 is i * i - 40 over 24 voxels; 3 is the speed of 4, 5 and 6.
        {"grid_v5",
         {"grid: 4 x 3 x 2", "transform: (0.5, 0, 0) (0, 0.25, 0) (0, 0, 2) offset (1.5, -2, 3)",
          "channel 1 (liquid or temperature): min -3 max 8.5 sum 66",
          "channel 2 (smoke / density): min 2.5 max 2.5 sum 60",
          "channel 3 (speed): min 12.3693 max 492.919", "channel 4 (velocity x): min -7 max 62 sum 660",
          "channel 5 (velocity y): min -5 max 5 sum -3", "channel 6 (velocity z): min -40 max 489 sum 3364",
          "particle groups: 0"}},
        // Channels 4, 5 and 6 are i + c over 8 voxels.
        {"particles_v5",
         {"grid: 2 x 2 x 2", "transform: (1, 0, 0) (0, 1, 0) (0, 0, 1) offset (0, 0, 0)",
          "channel 4 (velocity x): min 4 max 11 sum 60", "channel 6 (velocity z): min 6 max 13 sum 76",
          "particle groups: 2",
          "group all: 37 particles\ngroup flow: 2 particles"}},
        // Particles only: an empty grid and no channels.
        {"zip_particles_v5", {"grid: 0 x 0 x 0\ntransform: (1, 0, 0) (0, 1, 0) (0, 0, 1) offset (0, 0, 0)\n"
                              "particle groups: 1\ngroup zip: 40 particles"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        ToolRun r = quvinfo(temp, shellQuote(FixtureFiles::get().path(c.fixture)));
        EXPECT_EQ(0, r.status) << r.err;
        for (const std::string& lines : c.lines)
            EXPECT_TRUE(showsLines(r.out, lines)) << lines << "\n" << r.out;
    }
}

TEST(QuvInfo, EachReasonAFileCannotBeReadIsNamed) {
    ASSERT_EQ("", FixtureFiles::get().error());
    testsupport::TempRoot temp;
    const std::string whole = quvtest::readFile(FixtureFiles::get().path("grid_v5"));
    quvtest::writeFile(temp.file("cut.quv"), whole.substr(0, 100));
    quvtest::writeFile(temp.file("text.quv"), "not a cache frame\n");
    quvtest::writeFile(temp.file("empty.quv"), "");
    // A grid of more voxels than 64 bits count, and no blocks.
    const int32_t vast[] = {3, 2147483647, 2147483647, 2147483647, 0, 0};
    quvtest::writeFile(temp.file("vast.quv"), "QUVA" + std::string(reinterpret_cast<const char*>(vast), sizeof vast));
    for (const char* name : {"frame.QUV", "frame.txt", "frame", "frame.f3d", "frame.vdb", "locked.quv"})
        quvtest::writeFile(temp.file(name), whole);
    ASSERT_EQ(0, testsupport::runCommand("mkfifo " + shellQuote(temp.file("pipe.quv")) + " && chmod 755 " +
                                             shellQuote(temp.path()) + " && chmod 000 " +
                                             shellQuote(temp.file("locked.quv")),
                                         true)
                     .status);
    const std::string library = "quvloader reads frames named *.quv (and *.f3d and *.vdb through its run-time modules)";
    struct Case {
        const char* name;
        std::string reason;
    };
    const Case cases[] = {
        {"missing.quv", "does not exist"},
        {"", "is a folder, not a cache frame"},
        {"pipe.quv", "is no regular file (a pipe, socket or device), not a cache frame"},
        {"locked.quv", "cannot be read: Permission denied"},
        {"empty.quv", "is empty"},
        {"frame.QUV", "ends in \".QUV\": " + library},
        {"frame.txt", "ends in \".txt\": " + library},
        {"frame", "has no extension: " + library},
        {"frame.f3d", "is a Field3D file, which quvloader reads only through its run-time module field3dio; quvinfo "
                      "loads no modules"},
        {"frame.vdb", "is an OpenVDB file, which quvloader reads only through its run-time module openvdbio; "
                      "quvinfo loads no modules"},
        {"cut.quv", "cannot be read as a cache frame: it is damaged, it is no cache frame, or it is too large for "
                    "the memory available"},
        {"text.quv", "cannot be read as a cache frame: it is damaged, it is no cache frame, or it is too large for "
                     "the memory available"},
        {"vast.quv", "cannot be read as a cache frame: it is damaged, it is no cache frame, or it is too large for "
                     "the memory available"},
    };
    // The administrator reads any file: the locked one is tried as nobody.
    const std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp.file(c.name);
        ToolRun r = quvinfo(temp, shellQuote(path), std::string(c.name) == "locked.quv" ? as : "");
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("", r.out);
        EXPECT_EQ("quvinfo: " + path + " " + c.reason + "\n", r.err);
    }

    // A block that claims more data than the file holds: the channel behind
    // it cannot be decoded, the others are still shown.
    ToolRun r = quvinfo(temp, shellQuote(FixtureFiles::get().path("damaged_blocks_v5")));
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("quvinfo: channel 2 (smoke / density) cannot be decoded: the file is damaged, or the channel is too "
              "large for the memory available\n",
              r.err);
    EXPECT_NE(std::string::npos, r.out.find("channel 7 (red): min 1 max 1 sum 4\n")) << r.out;
}

// A one-voxel grid of the older generation whose block is a table of two
// zones: the voxel's raw value, then a coded zone for the values after it
// (none are wanted there) whose grid has a side of 0 and two long ones, of
// 255 passes of differences (the fuzz target's seeds). Nothing is there to
// decode, and the frame is read at once where its passes ran over the long
// sides for minutes: a limit of processor time stops a tool that spins.
TEST(QuvInfo, ACodedGridWithASideOf0IsReadAtOnce) {
    testsupport::TempRoot temp;
    const std::string seeds = std::string(ZELAN_SOURCE_DIR) + "/tests/cacheloader/fuzz/seeds/";
    for (const char* name : {"coded_grid_side_of_0.quv", "coded_grid_side_of_0_longest_sides.quv"}) {
        SCOPED_TRACE(name);
        ToolRun r = quvinfo(temp, shellQuote(seeds + name), "sh -c 'ulimit -t 60 && exec \"$@\"' sh ");
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("", r.err);
        EXPECT_TRUE(showsLines(r.out, "grid: 1 x 1 x 1")) << r.out;
        EXPECT_TRUE(showsLines(r.out, "channel 2 (smoke / density): min 1 max 1 sum 1")) << r.out;
    }
}

// Grids of 400 x 400 x 400 voxels coded at 255 passes of differences in
// about a hundred bytes (quvhighorder.py), in the older generation's grid
// form and as one sequence: a grid of 1s, whose differences are its first
// voxel then zeros, and one whose differences are all 1, whose passes over
// the whole grid are more than a run of a few bytes can be for (refused as
// damaged). Each pass swept the whole grid, along every side in the grid
// form: 10 to 20 s of processor time each, and a second grid in memory for
// the grid form; a limit of processor time stops a tool that spins. The
// fuzz target is seeded with the same frames at a smaller size.
TEST(QuvInfo, ACodedGridOfAHighOrderCostsWhatItsDataHolds) {
    testsupport::TempRoot temp;
    ASSERT_EQ(0, testsupport::runCommand("python3 " +
                                             shellQuote(std::string(ZELAN_SOURCE_DIR) +
                                                        "/tests/cacheloader/quvhighorder.py") +
                                             " " + shellQuote(temp.path()) + " 400 400 400 >/dev/null",
                                         true)
                     .status);
    const std::string refused =
        "quvinfo: channel 2 (smoke / density) cannot be decoded: the file is damaged, or the channel is too large for "
        "the memory available\n";
    const struct Case {
        const char* name;
        int status;
        const char* line;
        std::string err;
    } cases[] = {
        {"order_255_grid_of_1s", 0, "channel 2 (smoke / density): min 1 max 1 sum 64000000", ""},
        {"order_255_differences_all_1", 1, "particle groups: 0", refused},
        {"order_255_grid_of_1s_one_sequence", 0, "channel 2 (smoke / density): min 1 max 1 sum 64000000", ""},
        {"order_255_differences_all_1_one_sequence", 1, "particle groups: 0", refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun r = quvinfo(temp, shellQuote(temp.file(std::string(c.name) + ".quv")),
                            "sh -c 'ulimit -t 10 && exec \"$@\"' sh ");
        EXPECT_EQ(c.status, r.status) << r.err;
        EXPECT_EQ(c.err, r.err);
        EXPECT_TRUE(showsLines(r.out, "grid: 400 x 400 x 400")) << r.out;
        EXPECT_TRUE(showsLines(r.out, c.line)) << r.out;
    }
}

// A host in a memory control group has no more memory than the group's
// limit leaves it, however much the machine has free: a frame whose channel
// needs more is refused at once, where the group's out-of-memory killer
// would end the host. quvinfo runs in a namespace of its own in which its
// files of the process's group and of the mounts tell of a group of 1 GiB
// (the same files a process reads in a real group); the machine is left as
// it is.
TEST(QuvInfo, AChannelLargerThanTheRoomLeftInTheHostsGroupIsRefused) {
    testsupport::TempRoot temp;
    std::string why;
    if (!quvtest::FixtureGroup::possible(&why))
        GTEST_SKIP() << "no mount namespace of its own for a user: " << why;
    // 256 x 256 x 512 voxels of 0.5: a channel of 128 MiB in 80 bytes.
    const std::string frame = temp.file("big.quv");
    const std::string script =
        "import struct, sys\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "from quvfile import *\n"
        "blocks = grid_block(2, stream_constant(0.5, 256 * 256 * 512))\n"
        "b = FileBuilder()\n"
        "b.record(1, struct.pack('<I', 1 << 2))\n"
        "b.record(3, struct.pack('<4i', 256, 256, 512, len(blocks) // 4) + blocks)\n"
        "open(sys.argv[2], 'wb').write(b.build(5))\n";
    quvtest::writeFile(temp.file("big.py"), script);
    ASSERT_EQ(0, testsupport::runCommand("python3 " + shellQuote(temp.file("big.py")) + " " +
                                             shellQuote(std::string(ZELAN_SOURCE_DIR) + "/tests/cacheloader") + " " +
                                             shellQuote(frame),
                                         true)
                     .status);
    quvtest::FixtureGroup group(temp, 1073741824);
    const struct Case {
        uint64_t charged;  // to the group, of its 1 GiB
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {0, 0, "channel 2 (smoke / density): min 0.5 max 0.5 sum 16777216", ""},
        {1006632960, 1, "grid: 256 x 256 x 512",
         "quvinfo: channel 2 (smoke / density) cannot be decoded: the file is damaged, or the channel is too large "
         "for the memory available\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charged);
        group.charge(c.charged);
        ToolRun r = quvinfo(temp, shellQuote(frame), group.prefix());
        EXPECT_EQ(c.status, r.status) << r.err;
        EXPECT_TRUE(showsLines(r.out, c.out)) << r.out;
        EXPECT_EQ(c.err, r.err);
    }
}

// The room left in the group is counted to the byte, with the page tables
// a channel needs once filled (8 bytes for each page of 4 KiB): a channel
// of 125 MiB and 16 bytes is refused with 5 MiB less room, which a figure
// rounded up to 16 MB took for 128 MiB, and with room for its bytes alone.
TEST(QuvInfo, AChannelIsWeighedAgainstTheRoomLeftInTheHostsGroupToTheByte) {
    testsupport::TempRoot temp;
    std::string why;
    if (!quvtest::FixtureGroup::possible(&why))
        GTEST_SKIP() << "no mount namespace of its own for a user: " << why;
    // 256 x 256 x 500 voxels of 0.5, and four floats beyond them.
    const uint64_t channel = 256 * 256 * 500 * 4 + 16;
    const std::string frame = temp.file("channel.quv");
    const std::string script =
        "import struct, sys\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "from quvfile import *\n"
        "blocks = grid_block(2, stream_constant(0.5, 256 * 256 * 500))\n"
        "b = FileBuilder()\n"
        "b.record(1, struct.pack('<I', 1 << 2))\n"
        "b.record(3, struct.pack('<4i', 256, 256, 500, len(blocks) // 4) + blocks)\n"
        "open(sys.argv[2], 'wb').write(b.build(5))\n";
    quvtest::writeFile(temp.file("channel.py"), script);
    ASSERT_EQ(0, testsupport::runCommand("python3 " + shellQuote(temp.file("channel.py")) + " " +
                                             shellQuote(std::string(ZELAN_SOURCE_DIR) + "/tests/cacheloader") + " " +
                                             shellQuote(frame),
                                         true)
                     .status);
    const uint64_t limit = uint64_t(1) << 30;
    quvtest::FixtureGroup group(temp, limit);
    const char* const refused =
        "quvinfo: channel 2 (smoke / density) cannot be decoded: the file is damaged, or the channel is too large "
        "for the memory available\n";
    const struct Case {
        const char* what;
        uint64_t room;
        bool decoded;
    } cases[] = {
        {"120 MiB", uint64_t(120) << 20, false},
        {"the channel's bytes", channel, false},
        {"the channel and 1 MiB", channel + (uint64_t(1) << 20), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        group.charge(limit - c.room);
        ToolRun r = quvinfo(temp, shellQuote(frame), group.prefix());
        EXPECT_EQ(c.decoded ? 0 : 1, r.status) << r.err;
        EXPECT_TRUE(showsLines(r.out, c.decoded ? "channel 2 (smoke / density): min 0.5 max 0.5 sum 16384000"
                                                : "grid: 256 x 256 x 500"))
            << r.out;
        EXPECT_EQ(c.decoded ? "" : refused, r.err);
    }
}

// The demo frame cut short after its records: its chunks, and with them its
// particle group, are gone with its trailer. Each such cut is a damaged
// file; only the cut at the records' end leaves a whole frame of the older
// generation, which has no particles.
TEST(QuvInfo, AFrameCutShortAfterItsRecordsIsDamaged) {
    testsupport::TempRoot temp;
    const std::string whole = temp.file("demo.quv");
    ASSERT_TRUE(quvtest::writeDemoFrame(whole));
    const std::string content = quvtest::readFile(whole);
    const int64_t recordsEnd = quvtest::recordsEnd(content);
    ASSERT_GT(recordsEnd, 4);
    // The chunk area: int32 13, chunk 1000 and its int32 after it, chunk
    // 1002; then the end mark (4 bytes) and the trailer (20).
    const size_t tail = content.size() - static_cast<size_t>(recordsEnd);
    int64_t tableSize = 0;
    std::memcpy(&tableSize, content.data() + recordsEnd + 8, 8);
    ASSERT_GT(tableSize, 0);
    ASSERT_LT(tableSize, static_cast<int64_t>(tail));
    struct Case {
        const char* what;
        size_t cut;  // bytes cut from the end
    };
    const Case cases[] = {
        {"the trailer's last byte", 1},
        {"the trailer's magic", 8},
        {"the whole trailer", 20},
        {"the trailer and the end mark", 24},
        {"the chunks' last bytes", 30},
        {"all but the first chunk", tail - 4 - 12 - static_cast<size_t>(tableSize) - 4},
        {"all but the first chunk's first bytes", tail - 10},
        {"the whole chunk area but its first int32", tail - 4},
        {"the whole chunk area but one byte", tail - 1},
        {"the records' end tag", tail + 4},
    };
    const std::string damaged =
        " cannot be read as a cache frame: it is damaged, it is no cache frame, or it is too large for the memory "
        "available\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + std::to_string(c.cut));
        ASSERT_LT(c.cut, content.size());
        const std::string path = temp.file("cut.quv");
        quvtest::writeFile(path, content.substr(0, content.size() - c.cut));
        ToolRun r = quvinfo(temp, shellQuote(path));
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("", r.out);
        EXPECT_EQ("quvinfo: " + path + damaged, r.err);
    }

    quvtest::writeFile(temp.file("records.quv"), content.substr(0, static_cast<size_t>(recordsEnd)));
    ToolRun r = quvinfo(temp, shellQuote(temp.file("records.quv")));
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(showsLines(r.out, "channel 2 (smoke / density): min 0 max 1.3125 sum 336\nparticle groups: 0"))
        << r.out;
}

TEST(QuvInfo, Usage) {
    testsupport::TempRoot temp;
    ToolRun help = quvinfo(temp, "-help");
    EXPECT_EQ(0, help.status);
    const std::string& usage = help.out;
    EXPECT_EQ(0u, usage.find("usage: quvinfo FILE\n       quvinfo -help\n")) << usage;
    // Which files it reads, and which it cannot.
    for (const char* format : {"quvloader's own format (*.quv)", "Field3D (*.f3d)", "OpenVDB (*.vdb)",
                               "which quvinfo does not load"})
        EXPECT_NE(std::string::npos, usage.find(format)) << format << "\n" << usage;
    struct Case {
        const char* arguments;
        const char* error;
    };
    const Case cases[] = {
        {"", ""},
        {"-frame=3 a.quv", "quvinfo: unexpected argument -frame=3\n"},
        {"a.quv b.quv", "quvinfo: unexpected argument b.quv\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ToolRun r = quvinfo(temp, c.arguments);
        EXPECT_EQ(2, r.status);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(std::string(c.error) + usage, r.err);
    }
}

}  // namespace
