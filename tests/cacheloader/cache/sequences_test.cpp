// Frame placeholders, frame numbers of file names, sequence patterns and the
// enumerators that visit a sequence's files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "cacheloader/cache/fileenum.h"
#include "cacheloader/cache/framepath.h"
#include "platform/files.h"
#include "tests/cacheloader/quvfixtures.h"
#include "tests/support/temproot.h"

using DVNUtils::frameNone;
using DVNUtils::frameUnset;

namespace {

// One row of the placeholder table: a pattern, the frame number put into it, the text used instead
// of the number when the frame is frameNone, and the path expected back.
struct FramePathCase {
    const char* pattern;
    int frame;
    const char* text;
    const char* expected;
};

// Each placeholder form takes the number: printf widths and zero flags, a run of # as a
// zero-padded width, and <frameNN>. A minus sign counts toward the width, so -7 in #### gives
// -007. Only the last path component is filled; folder names keep their placeholders, with either
// slash as separator. Widths stop at 12 characters: %20d, %015d and fifteen # all give twelve.
// Text in place of the number is cut to 15 characters, and frameUnset drops the placeholder.
// Malformed forms such as %b, %0. or an unclosed <frame stay as written, and %% is not collapsed.
TEST(FramePath, PlaceholdersTakeTheFrameNumber) {
    const FramePathCase cases[] = {
        {"shot_%04d.quv", 7, "", "shot_0007.quv"},
        {"shot_%4d.quv", 7, "", "shot_   7.quv"},
        {"shot_####.quv", 7, "", "shot_0007.quv"},
        {"shot_<frame04>.quv", 7, "", "shot_0007.quv"},
        {"shot_<frame>.quv", 7, "", "shot_7.quv"},
        {"shot_<frame4>.quv", 7, "", "shot_   7.quv"},
        {"shot_%04d.quv", -7, "", "shot_-007.quv"},
        {"shot_%5d.quv", -12, "", "shot_  -12.quv"},
        {"shot_%05d.quv", -12, "", "shot_-0012.quv"},
        {"shot_%u.quv", -1, "", "shot_4294967295.quv"},
        {"shot_%03U.quv", 5, "", "shot_005.quv"},
        {"shot_#.quv", 123, "", "shot_123.quv"},
        {"shot_####.quv", -7, "", "shot_-007.quv"},
        {"100%%_%d.quv", 3, "", "100%%_3.quv"},
        {"a%b_%d.quv", 3, "", "a%b_3.quv"},
        {"a_%0.quv", 3, "", "a_%0.quv"},
        {"a_<frame.quv", 3, "", "a_<frame.quv"},
        {"shot_%04d.quv", frameNone, "*", "shot_*.quv"},
        {"s_####_<frame>_%d.quv", frameNone, "0123456789abcdefgh", "s_0123456789abcde_0123456789abcde_0123456789abcde.quv"},
        {"shot_%04d.quv", frameUnset, "", "shot_.quv"},
        {"shot_<frame04>.quv", frameUnset, "", "shot_.quv"},
        {"dir_%04d/sub#/shot_%04d.quv", 7, "", "dir_%04d/sub#/shot_0007.quv"},
        {"dir\\f_%d\\shot_%d.quv", 7, "", "dir\\f_%d\\shot_7.quv"},
        {"x_%20d.quv", 7, "", "x_           7.quv"},
        {"x_%015d.quv", 7, "", "x_000000000007.quv"},
        {"x_###############.quv", 7, "", "x_000000000007.quv"},
    };
    for (const FramePathCase& c : cases)
        EXPECT_STREQ(c.expected, DVNUtils::makeFramePath(c.pattern, c.frame, c.text).CStr())
            << c.pattern << " " << c.frame;
    // A null pattern gives an empty path rather than failing.
    EXPECT_STREQ("", DVNUtils::makeFramePath(nullptr, 3, "").CStr());
}

// Unlike makeFramePath, a placeholder in a folder name also makes a sequence path. %%d is an
// escaped percent sign, %x is not a frame placeholder, and an unclosed <frame does not count.
TEST(FramePath, SequencePathsHoldAPlaceholderAnywhere) {
    const struct {
        const char* path;
        bool expected;
    } cases[] = {
        {"shot_%04d.quv", true}, {"shot_%d.quv", true},     {"shot_<frame>.quv", true}, {"shot_<frame04>.quv", true},
        {"shot_#.quv", true},    {"dir#/shot.quv", true},   {"%d/shot.quv", true},      {"shot.quv", false},
        {"100%%d.quv", false},   {"shot_<frame.quv", false}, {"shot_%x.quv", false},     {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, DVNUtils::isSequencePath(c.path)) << c.path;
    EXPECT_FALSE(DVNUtils::isSequencePath(nullptr));
}

// findFrameNumber reports the first and last character of the number in the file name, or -1 for
// both when there is none. A hyphen before the digits makes the number negative and is inside the
// span: in shot-0012.quv the span runs from 4 to 8 and the frame is -12. Digits in folder names,
// or digits that end the name, give frameNone. A number too large for int, 99999999999, is clamped
// to INT32_MAX.
TEST(FramePath, FrameNumbersOfFileNames) {
    const struct {
        const char* path;
        int frame;
        int first, last;
    } cases[] = {
        {"abc0012xyz.quv", 12, 3, 6},
        {"shot-0012.quv", -12, 4, 8},
        {"cache.0005.quv", 5, 6, 9},
        {"shot0012", frameNone, -1, -1},
        {"dir.old/shot", frameNone, -1, -1},
        {"dir7/shot.quv", frameNone, -1, -1},
        {"12/shot.quv", frameNone, -1, -1},
        {"/cache/f12_x.vdb", 12, 8, 9},
        {"shot.quv", frameNone, -1, -1},
        {"99999999999.quv", INT32_MAX, 0, 10},
    };
    for (const auto& c : cases) {
        int first, last;
        // first and last are written for every path, so they need no starting value.
        DVNUtils::findFrameNumber(c.path, &first, &last);
        EXPECT_EQ(c.first, first) << c.path;
        EXPECT_EQ(c.last, last) << c.path;
        EXPECT_EQ(c.frame, DVNUtils::getFrameNumber(c.path)) << c.path;
    }
    // A null path gives frameNone.
    EXPECT_EQ(frameNone, DVNUtils::getFrameNumber(nullptr));
}

// Mode 0 turns the number into a run of # (four for 0012 or -012, where the sign is taken in; one
// for the unpadded 12). Mode 1 gives <frameNN>, zero-flagged only when the digits were padded.
// Mode 2 drops the number. A name without a number comes back unchanged.
TEST(FramePath, SequencePatternsOfFileNames) {
    const struct {
        const char* path;
        int mode;
        const char* expected;
    } cases[] = {
        {"shot_0012.quv", 0, "shot_####.quv"}, {"shot_12.quv", 0, "shot_#.quv"},
        {"shot-012.quv", 0, "shot####.quv"},   {"shot_0012.quv", 1, "shot_<frame04>.quv"},
        {"shot_12.quv", 1, "shot_<frame2>.quv"}, {"shot_0012.quv", 2, "shot_.quv"},
        {"shot.quv", 0, "shot.quv"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.expected, DVNUtils::makeSequencePattern(c.path, c.mode).CStr()) << c.path << c.mode;
    EXPECT_STREQ("", DVNUtils::makeSequencePattern(nullptr, 0).CStr());
    // A pattern made from a name gives that name back with its own number.
    EXPECT_STREQ("shot-012.quv", DVNUtils::makeFramePath("shot####.quv", -12, "").CStr());
}

// The sign sits inside the width, so -12 in 5 places is -0012 or "  -12". For formatUnsignedFrame
// the last argument limits the output: with 4, only 123 of 123456 remains. frameUnset writes an
// empty string.
TEST(FramePath, NumberFormatting) {
    char buffer[32];
    DVNUtils::formatFrameNumber(-12, buffer, 5, true);
    EXPECT_STREQ("-0012", buffer);
    DVNUtils::formatFrameNumber(-12, buffer, 5, false);
    EXPECT_STREQ("  -12", buffer);
    DVNUtils::formatFrameNumber(frameUnset, buffer, 5, true);
    EXPECT_STREQ("", buffer);
    DVNUtils::formatUnsignedFrame(123456, buffer, 0, false, 4);
    EXPECT_STREQ("123", buffer);
    DVNUtils::formatUnsignedFrame(frameUnset, buffer, 4, true, 32);
    EXPECT_STREQ("", buffer);
}

// A folder of files, named in an order that the folder itself does not keep.
class SequenceFolder : public ::testing::Test {
protected:
    // Each file holds its own name, so every file is non-empty and the files differ.
    void make(const std::vector<std::string>& names) {
        for (const std::string& name : names)
            std::ofstream(folder.file(name)) << name;
    }
    std::string path(const std::string& name) const { return folder.file(name); }

    testsupport::TempRoot folder;
};

// Keeps each path in the order OnFile receives it, then passes the path to the base class so that
// keptFrame and keptPath are still set.
class Recorder : public DravoniEnum::EnumFiles {
public:
    int OnFile(const char* path) override {
        visited.push_back(path);
        return EnumFiles::OnFile(path);
    }
    std::vector<std::string> visited;
};

// Only names that match the pattern are visited, in frame order (10 after 9) rather than the
// folder's order; other.txt is skipped. Three runs show the order does not change.
TEST_F(SequenceFolder, EnumerationIsSortedAndRepeatable) {
    make({"f_0009.quv", "f_0002.quv", "f_0010.quv", "f_0001.quv", "other.txt", "f_0005.quv"});
    std::vector<std::string> expected;
    for (const char* name : {"f_0001.quv", "f_0002.quv", "f_0005.quv", "f_0009.quv", "f_0010.quv"})
        expected.push_back(path(name));
    for (int run = 0; run < 3; ++run) {
        Recorder all;
        EXPECT_TRUE(all.Enumerate(path("f_%04d.quv").c_str(), 0));
        EXPECT_EQ(expected, all.visited);
    }
}

// With mode 1, a .quv sequence with no padded file falls back to unpadded names, so shot_12.quv is
// taken. For .vdb only the padded shot_0003.vdb is visited and shot_7.vdb is not. Once
// shot_0012.quv exists, only that file is visited.
TEST_F(SequenceFolder, SecondPassTakesUnpaddedCacheFiles) {
    make({"shot_12.quv", "shot_0003.vdb", "shot_7.vdb"});
    Recorder quv;
    EXPECT_TRUE(quv.Enumerate(path("shot_%04d.quv").c_str(), 1));
    // Refused by the padded pattern, accepted by the plain one.
    EXPECT_EQ(std::vector<std::string>{path("shot_12.quv")}, quv.visited);
    EXPECT_EQ(12, quv.keptFrame);

    Recorder vdb;
    EXPECT_TRUE(vdb.Enumerate(path("shot_%04d.vdb").c_str(), 1));
    EXPECT_EQ(std::vector<std::string>{path("shot_0003.vdb")}, vdb.visited);

    make({"shot_0012.quv"});
    Recorder padded;
    padded.Enumerate(path("shot_%04d.quv").c_str(), 1);
    EXPECT_EQ(std::vector<std::string>{path("shot_0012.quv")}, padded.visited);
}

// Mode 1 with wantedFrame 5 keeps 4, the lower of the two equally near frames 4 and 6. With exact
// set, a missing frame keeps nothing and a present one is kept. Mode 2 looks only for the wanted
// frame's file: 7 keeps an empty path, yet Enumerate still returns true.
TEST_F(SequenceFolder, NearestAndExactFrames) {
    make({"s_4.quv", "s_6.quv", "s_9.quv"});
    DravoniEnum::EnumFiles nearest;
    nearest.wantedFrame = 5;
    EXPECT_TRUE(nearest.Enumerate(path("s_#.quv").c_str(), 1));
    EXPECT_EQ(4, nearest.keptFrame);
    EXPECT_STREQ(path("s_4.quv").c_str(), nearest.keptPath.CStr());

    DravoniEnum::EnumFiles exact;
    exact.exact = 1;
    exact.wantedFrame = 5;
    exact.Enumerate(path("s_#.quv").c_str(), 1);
    EXPECT_EQ(0, exact.keptPath.Length());
    exact.wantedFrame = 6;
    exact.Enumerate(path("s_#.quv").c_str(), 1);
    EXPECT_EQ(6, exact.keptFrame);

    DravoniEnum::EnumFiles one;
    one.wantedFrame = 9;
    EXPECT_TRUE(one.Enumerate(path("s_#.quv").c_str(), 2));
    EXPECT_STREQ(path("s_9.quv").c_str(), one.keptPath.CStr());
    one.wantedFrame = 7;
    EXPECT_TRUE(one.Enumerate(path("s_#.quv").c_str(), 2));
    EXPECT_EQ(0, one.keptPath.Length());
}

// Mode -1 treats the pattern as one plain file. A missing file, a sequence with no files, or a
// null pattern makes Enumerate return false and visits nothing.
TEST_F(SequenceFolder, PlainPatternsAndFailures) {
    make({"single.vdb"});
    Recorder plain;
    EXPECT_TRUE(plain.Enumerate(path("single.vdb").c_str(), -1));
    EXPECT_EQ(std::vector<std::string>{path("single.vdb")}, plain.visited);
    EXPECT_STREQ(path("single.vdb").c_str(), plain.keptPath.CStr());

    Recorder missing;
    EXPECT_FALSE(missing.Enumerate(path("missing.vdb").c_str(), -1));
    EXPECT_FALSE(missing.Enumerate(path("missing_%04d.vdb").c_str(), 0));
    EXPECT_FALSE(missing.Enumerate(nullptr, 0));
    EXPECT_TRUE(missing.visited.empty());
}

// In mode 1, c_01.quv is not counted beside the padded files, so the range is 3 to 10.
TEST_F(SequenceFolder, MinMaxPatternsMovesAndDeletes) {
    make({"c_0003.quv", "c_0010.quv", "c_0007.quv", "c.quv", "c_01.quv"});
    DravoniEnum::MinMaxFrameSearch range;
    range.Enumerate(path("c_####.quv").c_str(), 1);
    EXPECT_EQ(3, range.smallestFrame);
    EXPECT_EQ(10, range.largestFrame);

    // A numbered file gives its sequence pattern; a name without a number gives the file itself.
    EXPECT_STREQ(path("c_####.quv").c_str(), DVNUtils::sequencePathOrFile(path("c_0007.quv").c_str()).CStr());
    EXPECT_STREQ(path("c.quv").c_str(), DVNUtils::sequencePathOrFile(path("c.quv").c_str()).CStr());
    // "c.quv" has no number and stays whole, the shortest pattern; "c_##"
    // is shorter than "c_####".
    EXPECT_STREQ(path("c.quv").c_str(), DVNUtils::findSequencePattern((folder.path() + "/").c_str(), "quv").CStr());
    EXPECT_STREQ("", DVNUtils::findSequencePattern((folder.path() + "/").c_str(), "vdb").CStr());

    // With 1 the sources stay (c_0003.quv is still there), out/a is created, and each number is
    // rewritten as %02d.
    DravoniEnum::MoveFiles copy(path("out/a/b_%02d.quv").c_str(), 1);
    copy.Enumerate(path("c_####.quv").c_str(), 1);
    for (const char* name : {"out/a/b_03.quv", "out/a/b_07.quv", "out/a/b_10.quv", "c_0003.quv"})
        EXPECT_TRUE(platform::fileInfo(path(name).c_str()).exists) << name;

    // With 0 the files are moved, so c_0010.quv is gone once moved_10.quv exists.
    DravoniEnum::MoveFiles move(path("moved_%d.quv").c_str(), 0);
    move.Enumerate(path("c_####.quv").c_str(), 1);
    EXPECT_TRUE(platform::fileInfo(path("moved_10.quv").c_str()).exists);
    EXPECT_FALSE(platform::fileInfo(path("c_0010.quv").c_str()).exists);

    DravoniEnum::DeleteFiles remove;
    // The files are deleted but the folder out/a remains.
    remove.Enumerate(path("out/a/b_%02d.quv").c_str(), 1);
    EXPECT_FALSE(platform::fileInfo(path("out/a/b_07.quv").c_str()).exists);
    EXPECT_TRUE(platform::fileInfo(path("out/a").c_str()).isFolder);
}


// Cache files of the second writer numbered into a sequence: frames 1 and 2
// hold the velocity channels, 1, 3 and 10 channel 1, 6 only channel 18;
// frame 4 is cut short, frame 5 is missing, and s_last has no number.
class ValidFrames : public SequenceFolder {
protected:
    // s_4.quv keeps only the first 12 bytes of its fixture, which cuts it short. The c_*.txt files
    // are companions for frames 1, 2, 3 and 6 only.
    void SetUp() override {
        const quvtest::FixtureFiles& files = quvtest::FixtureFiles::get();
        ASSERT_EQ("", files.error());
        const std::pair<const char*, const char*> copies[] = {
            {"s_1.quv", "grid_v5"},      {"s_2.quv", "particles_v5"}, {"s_3.quv", "grid_v3"},
            {"s_6.quv", "colour_v5"},    {"s_10.quv", "grid_v3"},     {"s_last.quv", "grid_v5"},
        };
        for (const auto& copy : copies)
            quvtest::writeFile(path(copy.first), quvtest::readFile(files.path(copy.second)));
        quvtest::writeFile(path("s_4.quv"), quvtest::readFile(files.path("grid_v5")).substr(0, 12));
        make({"c_1.txt", "c_2.txt", "c_3.txt", "c_6.txt"});
    }
};

// A file passes when it holds every channel in the mask; mask 0 accepts any readable frame. The
// voxel count becomes the larger of the value given and the file's own: s_3 turns 5 into 12 but
// leaves 100 as it is. A failure, such as s_1 lacking channel 0 under 0x77, a cut file, a missing
// file or a non-frame file, leaves the count unchanged. A null count pointer is allowed.
TEST_F(ValidFrames, HeaderChannelsAndVoxelCounts) {
    const struct {
        const char* name;
        int32_t mask;
        int64_t voxelsBefore;
        bool expected;
        int64_t voxelsAfter;
    } cases[] = {
        {"s_1.quv", 0x76, 0, true, 24},   {"s_1.quv", 0x77, 0, false, 0}, {"s_3.quv", 0x2, 100, true, 100},
        {"s_3.quv", 0x2, 5, true, 12},    {"s_2.quv", 0, 0, true, 8},     {"s_4.quv", 0, 5, false, 5},
        {"s_5.quv", 0, 5, false, 5},      {"c_1.txt", 0, 5, false, 5},
    };
    for (const auto& c : cases) {
        int64_t voxels = c.voxelsBefore;
        EXPECT_EQ(c.expected, DVNUtils::frameHasChannels(path(c.name).c_str(), c.mask, &voxels, ""))
            << c.name << " " << c.mask;
        EXPECT_EQ(c.voxelsAfter, voxels) << c.name << " " << c.mask;
    }
    EXPECT_TRUE(DVNUtils::frameHasChannels(path("s_6.quv").c_str(), 1 << 18, nullptr, ""));
}

// The search finds the highest frame not above wantedFrame whose file holds the mask. Frames are
// compared as numbers, so 10 ranks above 3. For example, mask 0x2 with 9 wanted: the frames 1, 3
// and 10 match, and 3 is the highest one not above 9. A companion pattern also requires that
// frame's companion file, so 10 falls to 3. Enumerate returns true even when no frame is found.
TEST_F(ValidFrames, LastValidFrameNotAboveTheWantedOne) {
    const struct {
        int32_t mask;
        int wanted;
        const char* companion;
        int expected;  // frameUnset: none found
    } cases[] = {
        // s_10 is listed before s_2 and s_3 and stays.
        {0x2, 20, "", 10},
        {0x2, 9, "", 3},
        {0x2, 3, "", 3},
        {0x2, 2, "", 1},
        {0x70, 20, "", 2},
        {0, 9, "", 6},
        // Neither the cut file nor the missing one counts.
        {0, 5, "", 3},
        {1 << 18, 5, "", frameUnset},
        {0, 0, "", frameUnset},
        {0x2, 20, "c_%d.txt", 3},
        {0, 20, "c_%d.txt", 6},
        {0, 20, "none_%d.txt", frameUnset},
    };
    for (const auto& c : cases) {
        DravoniEnum::LastValidFrameSearch search;
        search.channelMask = c.mask;
        search.wantedFrame = c.wanted;
        search.companionPattern.Assign(c.companion[0] ? path(c.companion).c_str() : "");
        EXPECT_TRUE(search.Enumerate(path("s_#.quv").c_str(), 0));
        EXPECT_EQ(c.expected, search.validFrame) << c.mask << " " << c.wanted << " " << c.companion;
        char name[32];
        // Builds the expected file name from the expected frame; for frameUnset, validPath must
        // instead be empty.
        std::snprintf(name, sizeof name, "s_%d.quv", c.expected);
        EXPECT_STREQ(c.expected == frameUnset ? "" : path(name).c_str(), search.validPath.CStr());
    }
}

// largestVoxelCount is the largest count among the matching files, not that of the largest frame.
// Mask 0 finds frame 10 with 24 voxels, although frame 10's grid_v3 file gives 12. Mask 0x1
// matches nothing, which gives frameUnset and 0.
TEST_F(ValidFrames, MaxValidFrameAndItsVoxelCount) {
    const struct {
        int32_t mask;
        int expectedFrame;
        int64_t expectedVoxels;
    } cases[] = {
        {0, 10, 24}, {0x2, 10, 24}, {0x70, 2, 24}, {1 << 18, 6, 12}, {0x1, frameUnset, 0},
    };
    for (const auto& c : cases) {
        DravoniEnum::MaxValidFrameSearch search;
        search.channelMask = c.mask;
        EXPECT_TRUE(search.Enumerate(path("s_#.quv").c_str(), 0));
        EXPECT_EQ(c.expectedFrame, search.largestFrame) << c.mask;
        EXPECT_EQ(c.expectedVoxels, search.largestVoxelCount) << c.mask;
    }
}

}  // namespace
