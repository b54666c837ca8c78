// Frames imported through the run-time modules: real .vdb files written by
// OpenVDB's own tools through the OpenVDB test module, and the synthetic
// module's files through the Field3D side.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "cacheloader/cache/cacheio.h"
#include "cacheloader/cache/frame.h"
#include "cacheloader/cache/modules.h"
#include "cacheloader/quvloader.h"
#include "tests/cacheloader/foundation/logcapture.h"
#include "tests/cacheloader/pipewait.h"
#include "tests/support/temproot.h"

namespace {

// Fixture files next to the tests.
const std::string exactVdb = QUV_FIXTURE_DIR "/exact.vdb";
const std::string fogVdb = QUV_FIXTURE_DIR "/fog.vdb";
// Two voxels whose box holds 2^64 voxels.
const std::string farVdb = QUV_FIXTURE_DIR "/far.vdb";

// As makevdb.py writes them.
const int densityMin[3] = {-2, 1, 3}, densityMax[3] = {5, 6, 9};
// The velocity grid's inclusive box; density has its own box, and the frame spans the union of the
// two.
const int velocityMin[3] = {0, -1, 3}, velocityMax[3] = {9, 4, 5};
// The file's index-to-world map: a rotation by angle about z, scaled by scale, then moved by
// offset.
const double angle = 0.5, scale = 0.25, offset[3] = {1.5, -2.0, 3.0};

// Bounds are inclusive on both ends.
bool inside(const int ijk[3], const int lo[3], const int hi[3]) {
    for (int a = 0; a < 3; ++a)
        if (ijk[a] < lo[a] || ijk[a] > hi[a])
            return false;
    return true;
}

// Frees the frame through deleteIQuv when the scope ends, even if an assertion returns early.
struct ShownFrame {
    explicit ShownFrame(IQuv* frame) : frame(frame) {}
    ~ShownFrame() { deleteIQuv(frame); }
    IQuv* frame;
};

class ImportedFrames : public ::testing::Test {
protected:
    void SetUp() override {
        // Modules left loaded by earlier tests are dropped first.
        CacheIO::FreeModules();
        // Both modules are asked for, and the result must report both loaded.
        ASSERT_EQ(3, CacheIO::LoadModules(3, QUV_MODULE_DIR, "synth", 0));
    }
    void TearDown() override { CacheIO::FreeModules(); }

    testsupport::TempRoot folder;
};

TEST_F(ImportedFrames, ExactValuesAndTransformOfAVdbFile) {
    char mapping[256];
    // The default mapping is a list of "channel,name;" pairs.
    ASSERT_EQ(1, quvGenerateDefaultChannelMappings(mapping, sizeof mapping, exactVdb.c_str()));
    EXPECT_STREQ("2,density;4,vel.x;5,vel.y;6,vel.z;", mapping);

    ShownFrame shown(newIQuv(exactVdb.c_str()));
    IQuv* frame = shown.frame;
    ASSERT_NE(nullptr, frame);
    int dims[3];
    frame->getDims(dims);
    // The union of the two grids' boxes.
    EXPECT_EQ(12, dims[0]);
    EXPECT_EQ(8, dims[1]);
    EXPECT_EQ(7, dims[2]);
    for (int c : {2, 3, 4, 5, 6})
        EXPECT_EQ(1, frame->hasChannel(c)) << c;
    EXPECT_EQ(0, frame->hasChannel(1));
    const float* density = frame->getChannel(2);
    const float* speed = frame->getChannel(3);
    const float* velocity[3] = {frame->getChannel(4), frame->getChannel(5), frame->getChannel(6)};
    ASSERT_TRUE(density && speed && velocity[0] && velocity[1] && velocity[2]);
    // The lower corner of the union box, which becomes voxel (0, 0, 0) of the frame.
    const int origin[3] = {-2, -1, 3};
    int wrong = 0;
    for (int z = 0; z < dims[2]; ++z)
        for (int y = 0; y < dims[1]; ++y)
            for (int x = 0; x < dims[0]; ++x) {
                const int ijk[3] = {x + origin[0], y + origin[1], z + origin[2]};
                const size_t at = size_t(x) + size_t(dims[0]) * (size_t(y) + size_t(dims[1]) * size_t(z));
                // Inside its box, density is i + 10j + 100k of the file's index; outside it is the
                // background 0.
                const float d = inside(ijk, densityMin, densityMax) ? float(ijk[0] + 10 * ijk[1] + 100 * ijk[2]) : 0.0f;
                const bool moving = inside(ijk, velocityMin, velocityMax);
                const float v[3] = {moving ? float(ijk[0]) : 0.0f, moving ? float(2 * ijk[1]) : 0.0f,
                                    moving ? float(-ijk[2]) : 0.0f};
                wrong += density[at] != d;
                for (int a = 0; a < 3; ++a)
                    wrong += velocity[a][at] != v[a];
                // The speed must be the length of the velocity vector at each voxel.
                wrong += std::fabs(speed[at] - std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])) > 1e-5f;
            }
    EXPECT_EQ(0, wrong);

    // World positions of voxels, as the file's index-to-world map gives them,
    // come back to the voxels through the frame's transform.
    float t[12];
    frame->getTransform(t);
    const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
    for (const auto& voxel : {std::array<int, 3>{0, 0, 0}, std::array<int, 3>{11, 7, 6}, std::array<int, 3>{3, 5, 1}}) {
        const double i = voxel[0] + origin[0], j = voxel[1] + origin[1], k = voxel[2] + origin[2];
        const double world[3] = {i * c - j * s + offset[0], i * s + j * c + offset[1], k * scale + offset[2]};
        for (int a = 0; a < 3; ++a) {
            // t holds three axis columns at 0..8 and a translation at 9..11; it maps a world point
            // to the frame's voxel coordinates.
            const double back = world[0] * t[a] + world[1] * t[3 + a] + world[2] * t[6 + a] + t[9 + a];
            EXPECT_NEAR(voxel[a], back, 1e-4) << a;
        }
    }
}

// "Label: value" lines of vdb_print -l.
std::map<std::string, std::string> printedStatistics() {
    std::ifstream in(QUV_FIXTURE_DIR "/fog.print.txt");
    std::map<std::string, std::string> values;
    std::string line;
    // Lines without a colon are skipped; a later duplicate label overwrites an earlier one.
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string label = line.substr(0, colon);
        // Leading spaces are trimmed from both label and value, but trailing spaces are kept.
        label.erase(0, label.find_first_not_of(' '));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        values[label] = value;
    }
    return values;
}

TEST_F(ImportedFrames, FogVolumeThroughTheDefaultMapping) {
    std::map<std::string, std::string> printed = printedStatistics();
    ASSERT_FALSE(printed["Name"].empty());
    char mapping[256];
    quvGenerateDefaultChannelMappings(mapping, sizeof mapping, fogVdb.c_str());
    // A fog grid of another name stands in for density.
    EXPECT_EQ("2," + printed["Name"] + ";", std::string(mapping));

    ShownFrame shown(newIQuv(fogVdb.c_str()));
    ASSERT_NE(nullptr, shown.frame);
    int dims[3];
    shown.frame->getDims(dims);
    std::ostringstream dimensions;
    dimensions << dims[0] << " x " << dims[1] << " x " << dims[2];
    // vdb_print writes the size as "a x b x c", which is the frame's dimensions.
    EXPECT_EQ(printed["Dimensions of active voxels"], dimensions.str());

    const float* density = shown.frame->getChannel(2);
    ASSERT_NE(nullptr, density);
    const size_t voxels = size_t(dims[0]) * dims[1] * dims[2];
    double sum = 0;
    long nonZero = 0;
    float lo = 1e30f, hi = -1e30f;
    for (size_t i = 0; i < voxels; ++i) {
        sum += density[i];
        if (density[i] != 0.0f) {
            ++nonZero;
            lo = std::min(lo, density[i]);
            hi = std::max(hi, density[i]);
        }
    }
    // Every active value of the fog is above the background 0.
    std::string active = printed["Number of active voxels"];
    // Thousands separators are removed before parsing.
    active.erase(std::remove(active.begin(), active.end(), ','), active.end());
    EXPECT_EQ(std::stol(active), nonZero);
    EXPECT_NEAR(std::stod(printed["Min value"]), lo, 1e-6);
    EXPECT_NEAR(std::stod(printed["Max value"]), hi, 1e-6);
    std::ifstream sums(QUV_FIXTURE_DIR "/fog.sum.txt");
    std::string name;
    double expectedSum = 0;
    sums >> name >> expectedSum;
    EXPECT_EQ(printed["Name"], name);
    // The tolerance scales with the expected sum.
    EXPECT_NEAR(expectedSum, sum, expectedSum * 1e-6);
    float t[12];
    shown.frame->getTransform(t);
    // t maps world to voxels, so 1 / t[0] is the voxel size when the first axis is unrotated.
    EXPECT_NEAR(std::stod(printed["voxel size"]), 1.0 / t[0], 1e-4);
}

TEST_F(ImportedFrames, HeaderOnlyLimitsAndFailures) {
    // A header-only load with -1 as the limit gives dimensions and channel presence, but no
    // channel data.
    std::unique_ptr<IQuv> header(newIQuvMaxVox(exactVdb.c_str(), -1, true));
    ASSERT_NE(nullptr, header);
    int dims[3];
    header->getDims(dims);
    EXPECT_EQ(12 * 8 * 7, dims[0] * dims[1] * dims[2]);
    EXPECT_EQ(1, header->hasChannel(2));
    EXPECT_EQ(nullptr, header->getChannel(2));
    // The voxel limit is inclusive: 671 fails, while exactly 12 * 8 * 7 = 672 loads.
    EXPECT_EQ(nullptr, newIQuvMaxVox(exactVdb.c_str(), 12 * 8 * 7 - 1, false));
    std::unique_ptr<IQuv> fits(newIQuvMaxVox(exactVdb.c_str(), 12 * 8 * 7, false));
    EXPECT_NE(nullptr, fits);

    DravoniFrameData frame;
    testsupport::LogCapture log;
    // The codes seen here: 9 for no mappings, 4 for a mapped grid not in the file, 3 for a file
    // that cannot be read.
    EXPECT_EQ(9, CacheIO::ImportViaVDBModule(exactVdb.c_str(), &frame, "", false, -1));
    EXPECT_NE(std::string::npos, log.text().find("Trying to import VDB files with no mappings specified!\n"));
    EXPECT_EQ(4, CacheIO::ImportViaVDBModule(exactVdb.c_str(), &frame, "2,nothere;", false, -1));
    EXPECT_EQ(3, CacheIO::ImportViaVDBModule(folder.file("missing.vdb").c_str(), &frame, "2,density;", false, -1));
    std::ofstream(folder.file("garbage.vdb")) << "not a vdb file at all";
    EXPECT_EQ(3, CacheIO::ImportViaVDBModule(folder.file("garbage.vdb").c_str(), &frame, "2,density;", false, -1));
    EXPECT_EQ(nullptr, newIQuv(folder.file("garbage.vdb").c_str()));
    // A cut file: OpenVDB throws inside the module, which answers with a
    // failure and leaves the frame for the next load.
    std::ifstream whole(exactVdb, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    // Cuts from the first bytes up to near the end must each fail with 3 or 4 rather than crash.
    for (size_t cut : {size_t(40), bytes.size() / 3, bytes.size() / 2, bytes.size() - 16}) {
        std::ofstream(folder.file("cut.vdb"), std::ios::binary) << bytes.substr(0, cut);
        const int rc = CacheIO::ImportViaVDBModule(folder.file("cut.vdb").c_str(), &frame,
                                                   "2,density;4,vel.x;5,vel.y;6,vel.z;", false, -1);
        EXPECT_TRUE(rc == 3 || rc == 4) << cut << ": " << rc;
    }
    // A grid too large to count is refused, not copied into a holder sized
    // by a wrapped count.
    EXPECT_EQ(4, CacheIO::ImportViaVDBModule(farVdb.c_str(), &frame, "2,density;", false, -1));
    // The refusal holds for both settings of the flag.
    EXPECT_EQ(4, CacheIO::ImportViaVDBModule(farVdb.c_str(), &frame, "2,density;", true, -1));
    // Only vel.x of the three: velocity is kept whole or not at all.
    EXPECT_EQ(0, CacheIO::ImportViaVDBModule(exactVdb.c_str(), &frame, "4,vel.x;2,density;", false, -1));
    EXPECT_EQ(1u << 2, frame.channelMask);
    EXPECT_EQ(nullptr, frame.getChannel(4));
    EXPECT_EQ(1, frame.comprDataSzInts);

    // The codes seen here: 1 for a null frame, 3 for a path the modules do not handle, 0 for
    // success.
    EXPECT_EQ(1, CacheIO::LoadFrameHeader(exactVdb.c_str(), nullptr, "2,density;", -1));
    EXPECT_EQ(3, CacheIO::LoadFrameHeader("frame.abc", &frame, "2,density;", -1));
    EXPECT_EQ(0, CacheIO::LoadFrameHeader(exactVdb.c_str(), &frame, "2,density;", -1));
    EXPECT_EQ(1u << 2, frame.channelMask);

    CacheIO::FreeModules();
    // With no modules loaded the import answers 2, and newIQuv returns null.
    EXPECT_EQ(2, CacheIO::ImportViaVDBModule(exactVdb.c_str(), &frame, "2,density;", false, -1));
    EXPECT_EQ(nullptr, newIQuv(exactVdb.c_str()));
}

TEST_F(ImportedFrames, WrittenFramesReadBack) {
    ShownFrame shown(newIQuv(exactVdb.c_str()));
    ASSERT_NE(nullptr, shown.frame);
    auto* frame = static_cast<DravoniFrameData*>(shown.frame);
    const std::string written = folder.file("written.vdb");
    // Density and the three velocity components are written.
    EXPECT_EQ(0, CacheIO::ExportViaVDBModule(written.c_str(), frame, (1 << 2) | (1 << 4) | (1 << 5) | (1 << 6)));
    char mapping[256];
    quvGenerateDefaultChannelMappings(mapping, sizeof mapping, written.c_str());
    // The written file names its grids as shown here, not with the source file's names.
    EXPECT_STREQ("2,Smoke_dvn;4,VelocityX_dvn;5,VelocityY_dvn;6,VelocityZ_dvn;", mapping);

    ShownFrame again(newIQuv(written.c_str()));
    ASSERT_NE(nullptr, again.frame);
    int dims[3], backDims[3];
    shown.frame->getDims(dims);
    // Zeros are background and leave the box: the written box is the
    // voxels that hold values.
    again.frame->getDims(backDims);
    float t[12], back[12];
    shown.frame->getTransform(t);
    again.frame->getTransform(back);
    int wrong = 0;
    for (int c : {2, 4, 5, 6}) {
        const float* a = shown.frame->getChannel(c);
        const float* b = again.frame->getChannel(c);
        ASSERT_TRUE(a && b);
        for (int z = 0; z < dims[2]; ++z)
            for (int y = 0; y < dims[1]; ++y)
                for (int x = 0; x < dims[0]; ++x) {
                    // Same axes: the voxels differ by the offsets' difference.
                    const int bx = int(std::lround(x + (back[9] - t[9]))), by = int(std::lround(y + (back[10] - t[10]))),
                              bz = int(std::lround(z + (back[11] - t[11])));
                    const float value = a[size_t(x) + size_t(dims[0]) * (size_t(y) + size_t(dims[1]) * z)];
                    const bool in = bx >= 0 && by >= 0 && bz >= 0 && bx < backDims[0] && by < backDims[1] &&
                                    bz < backDims[2];
                    const float got =
                        in ? b[size_t(bx) + size_t(backDims[0]) * (size_t(by) + size_t(backDims[1]) * bz)] : 0.0f;
                    wrong += got != value;
                }
    }
    EXPECT_EQ(0, wrong);
    // Only the axis part of the transforms must agree; the translations differ by the box shift.
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(t[i], back[i], 1e-5) << i;

    CacheIO::FreeModules();
    // Export with no modules loaded answers 10.
    EXPECT_EQ(10, CacheIO::ExportViaVDBModule(written.c_str(), frame, 4));
}

TEST_F(ImportedFrames, SyntheticField3DFrames) {
    const std::string path = folder.file("frame.f3d");
    // Density 0 100 gives 100 + i at each of the 3 * 2 * 2 = 12 voxels; temperature is filled
    // short of the grid.
    std::ofstream(path) << "dims 3 2 2\ngrid density 0 100\ngrid v_mac(x) 1 0\ngrid temperature 1 7 short\n";
    ShownFrame shown(newIQuv(path.c_str()));
    ASSERT_NE(nullptr, shown.frame);
    const float* density = shown.frame->getChannel(2);
    ASSERT_NE(nullptr, density);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(100.0f + i, density[i]);
    // A lone velocity component is dropped, and so is a channel the module
    // filled short of the grid.
    EXPECT_EQ(0, shown.frame->hasChannel(4));
    testsupport::LogCapture log;
    DravoniFrameData frame;
    // Temperature on channel 1 is dropped and logged, leaving only density.
    EXPECT_EQ(0, CacheIO::ImportViaF3DModule(path.c_str(), &frame, "1,temperature;2,density;", false));
    EXPECT_EQ(1u << 2, frame.channelMask);
    EXPECT_NE(std::string::npos, log.text().find("channel 1 6 of 12 values")) << log.text();
    // A null mapping answers 9 for F3D, as an empty one does for VDB.
    EXPECT_EQ(9, CacheIO::ImportViaF3DModule(path.c_str(), &frame, nullptr, false));
    EXPECT_NE(std::string::npos, log.text().find("Trying to import F3D files with no mappings specified!\n"));
    std::ofstream(folder.file("throws.f3d")) << "dims 1 1 1\nthrow\n";
    // The synthetic module's throw line makes the import fail with 4.
    EXPECT_EQ(4, CacheIO::ImportViaF3DModule(folder.file("throws.f3d").c_str(), &frame, "2,density;", false));
}

// A file replaced while the module reads it (once the module has read it,
// before the import returns): the frame is of the file the path names
// afterwards, and later opens share that frame. A file replaced each time
// it is read is refused after three reads.
TEST_F(ImportedFrames, AFileReplacedWhileTheModuleReadsItGivesTheNewFile) {
    const std::string path = folder.file("frame.f3d");
    const std::string next = folder.file("next.f3d");
    // replaced-by makes the synthetic module move next onto path after reading path.
    std::ofstream(path) << "dims 2 2 1\ngrid density 0 5\nreplaced-by " << next << "\n";
    std::ofstream(next) << "dims 2 2 1\ngrid density 0 50\n";
    IQuv* first = newIQuv(path.c_str());
    IQuv* again = newIQuv(path.c_str());
    // next is gone, so it was moved onto path during the first load.
    ASSERT_FALSE(platform::fileInfo(next.c_str()).exists) << "the file was not replaced";
    ASSERT_TRUE(first && again);
    // The second open shares the frame from the first.
    EXPECT_EQ(first, again);
    ASSERT_NE(nullptr, again->getChannel(2));
    // Index 1 holds the new file's value, 50 + 1 = 51, not the old 5 + 1.
    EXPECT_EQ(51.0f, again->getChannel(2)[1]);
    deleteIQuv(again);
    deleteIQuv(first);

    // Replaced again each time it is read: after three reads the frame is
    // refused; the last file stays and opens.
    for (int n = 0; n < 4; ++n) {
        // chain0 through chain2 are each replaced by the next file on reading; chain3 is not
        // replaced.
        std::ofstream(folder.file("chain" + std::to_string(n) + ".f3d"))
            << "dims 2 2 1\ngrid density 0 " << 100 * n << "\n"
            << (n < 3 ? "replaced-by " + folder.file("chain" + std::to_string(n + 1) + ".f3d") + "\n" : "");
    }
    const std::string chain = folder.file("chain0.f3d");
    testsupport::LogCapture log;
    // Three reads that each find a replaced file end the load with null and a logged error.
    EXPECT_EQ(nullptr, newIQuv(chain.c_str()));
    EXPECT_NE(std::string::npos, log.text().find("[ERROR] " + chain + " changed each time it was read: not loaded\n"))
        << log.text();
    IQuv* last = newIQuv(chain.c_str());
    ASSERT_NE(nullptr, last);
    ASSERT_NE(nullptr, last->getChannel(2));
    // The path now holds chain3's content: 300 + 1 = 301.
    EXPECT_EQ(301.0f, last->getChannel(2)[1]);
    deleteIQuv(last);
}

// A pipe named like a file of a module's format never reaches the module,
// which would wait for the pipe's other end: every export that would hand
// it over refuses it at once, and so does a sequence that holds one, and
// the writer.
TEST_F(ImportedFrames, APipeNamedLikeAModulesFileIsNeverHandedToIt) {
    for (const char* extension : {"vdb", "f3d"}) {
        SCOPED_TRACE(extension);
        const std::string pipe = folder.file(std::string("pipe.") + extension);
        const std::string sequence = folder.file(std::string("seq_####.") + extension);
        const std::string inSequence = folder.file(std::string("seq_0001.") + extension);
        // Named pipes whose names carry the module's extension; one is a member of the sequence.
        ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
        ASSERT_EQ(0, mkfifo(inSequence.c_str(), 0600));
        char buffer[64] = "x";
        int flag = -1;
        const struct {
            const char* what;
            const std::string& pipe;
            std::function<bool()> refused;
        } calls[] = {
            {"newIQuv", pipe, [&] { return newIQuv(pipe.c_str()) == nullptr; }},
            {"newIQuvWithChannelsMapping", pipe,
             [&] { return newIQuvWithChannelsMapping(pipe.c_str(), "2,density;") == nullptr; }},
            {"a header", pipe,
             [&] { return newIQuvWithChannelsMappingMaxVox(pipe.c_str(), "2,density;", -1, true) == nullptr; }},
            {"quvGenerateDefaultChannelMappings", pipe,
             [&] {
                 // A refused default mapping still returns 1, with an empty buffer.
                 return quvGenerateDefaultChannelMappings(buffer, sizeof buffer, pipe.c_str()) == 1 &&
                        buffer[0] == '\0';
             }},
            {"quvGet3rdPartyChannelName", pipe,
             [&] { return quvGet3rdPartyChannelName(buffer, sizeof buffer, &flag, pipe.c_str(), 0) == -1; }},
            {"a sequence's default mapping", inSequence,
             [&] {
                 return quvGenerateDefaultChannelMappings(buffer, sizeof buffer, sequence.c_str()) == 1 &&
                        buffer[0] == '\0';
             }},
            // The writer's side: a frame of one density channel saved there
            // (the module writes OpenVDB files only).
            {"a frame saved", pipe,
             [&] {
                 DravoniFrameData frame;
                 frame.dims[0] = frame.dims[1] = frame.dims[2] = 2;
                 frame.channels[2] = newSharedFloats(8);
                 frame.channelMask = 1u << 2;
                 // A frame of 2 x 2 x 2 density; saving to the pipe must be refused with 10.
                 return frame.channels[2] && frame.SaveFrame(pipe.c_str(), frame.channelMask) == 10;
             }},
        };
        for (const auto& call : calls) {
            SCOPED_TRACE(call.what);
            // Saving is only tried with the vdb extension.
            if (std::string(call.what) == "a frame saved" && std::string(extension) != "vdb")
                continue;
            testsupport::LogCapture log;
            bool refused = false;
            // The call must return without blocking on the pipe, and must report a refusal.
            EXPECT_FALSE(quvtest::waitsOnPipe(call.pipe, [&] { refused = call.refused(); }));
            EXPECT_TRUE(refused);
        }
    }
}

}  // namespace
