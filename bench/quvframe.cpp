// Opening a cache frame of four 256^3 grid channels and decoding all four,
// against OpenVDB reading the same four grids from a .vdb file and copying
// them to dense arrays, in one run. The channels are a smoke density and
// three velocity components inside a sphere, zero outside it, stored at 16
// bits; OpenVDB keeps the active voxels as floats with its default file
// compression. Both sides put every channel into a new array of their own.
// On one thread each channel is one stream, as the library's own encoder
// writes it; on n threads a table of 64 zones, decoded by the frame's
// decoders on n workers of a host's thread manager, with the host asking for
// the four channels from min(n, 4) threads at once, as one frame may be read;
// OpenVDB runs with n threads of its own. Counters: ours_ms, openvdb_ms,
// vs_openvdb (OpenVDB's time over ours; above 1 is the goal) and speedup
// (ours on one thread over ours on n).
#include <benchmark/benchmark.h>
#include <openvdb/io/File.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/Dense.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/median.h"
#include "cacheloader/cache/frame.h"
#include "cacheloader/cache/sgcompressor.h"
#include "cacheloader/foundation/dvnparallel.h"
#include "cacheloader/foundation/loaderthreadmanager.h"
#include "platform/files.h"
#include "platform/system.h"
#include "tests/cacheloader/cache/codecbuilders.h"

namespace {

const int side = 256;
const int64_t voxels = int64_t(side) * side * side;
const int channels[4] = {GridSmoke, GridVelocityX, GridVelocityY, GridVelocityZ};
const char* gridNames[4] = {"density", "vel.x", "vel.y", "vel.z"};

std::vector<float> field(int which) {
    std::vector<float> values(static_cast<size_t>(voxels), 0.0f);
    const float centre = side / 2.0f;
    const float radius = side * 0.4f;
    for (int z = 0; z < side; ++z)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const float dx = x - centre, dy = y - centre, dz = z - centre;
                const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
                if (r >= radius)
                    continue;
                const float fall = 1.0f - r / radius;
                float v;
                switch (which) {
                case 0:
                    v = fall * (0.75f + 0.25f * std::sin(x * 0.07f) * std::cos(y * 0.05f + z * 0.03f));
                    break;
                case 1:
                    v = -dy * 0.05f * fall + 0.3f * std::sin(z * 0.04f);
                    break;
                case 2:
                    v = dx * 0.05f * fall + 0.2f * std::cos(x * 0.03f);
                    break;
                default:
                    v = 1.5f * fall + 0.1f * std::sin((x + y) * 0.02f);
                    break;
                }
                values[static_cast<size_t>(x + side * (y + static_cast<int64_t>(side) * z))] = v;
            }
    return values;
}

// A frame file whose channels are blocks made by make.
template <class Make>
void writeFrame(const std::string& path, const std::vector<std::vector<float>>& values, Make make) {
    DravoniFrameData frame;
    frame.dims[0] = frame.dims[1] = frame.dims[2] = side;
    for (int k = 0; k < 4; ++k) {
        const codectest::Bytes block = make(values[static_cast<size_t>(k)]);
        auto& ints = frame.writeBlocks[channels[k]];
        ints.SetSize(static_cast<int32_t>(2 + (block.size() + 3) / 4));
        std::memset(ints.data, 0, static_cast<size_t>(ints.count) * 4);
        ints.data[0] = channels[k];
        ints.data[1] = ints.count - 2;
        std::memcpy(ints.data + 2, block.data(), block.size());
        frame.channelMask |= 1u << channels[k];
    }
    frame.WriteCacheFile(path.c_str(), frame.channelMask);
}

struct Material {
    Material() {
        folder = platform::tempFolder() + "/quvframe-bench-" + std::to_string(platform::currentProcessId());
        platform::makeFolder(folder.c_str());
        manager = OrvoUtils::createThreadManager();
        DVNUtils::pushThreadManager(manager);
        std::vector<std::vector<float>> values;
        for (int k = 0; k < 4; ++k)
            values.push_back(field(k));
        writeFrame(single(), values, [](const std::vector<float>& v) { return codectest::compressSequence(v, 16, 1); });
        writeFrame(zoned(), values, [](const std::vector<float>& v) { return codectest::compressZoned(v, 64, 16, 1); });

        openvdb::initialize();
        openvdb::GridPtrVec grids;
        for (int k = 0; k < 4; ++k) {
            openvdb::tools::Dense<const float, openvdb::tools::LayoutXYZ> dense(
                openvdb::CoordBBox(openvdb::Coord(0), openvdb::Coord(side - 1)), values[static_cast<size_t>(k)].data());
            openvdb::FloatGrid::Ptr grid = openvdb::FloatGrid::create(0.0f);
            openvdb::tools::copyFromDense(dense, *grid, 0.0f);
            grid->setName(gridNames[k]);
            grids.push_back(grid);
        }
        openvdb::io::File(vdb()).write(grids);
    }
    ~Material() {
        DVNUtils::popThreadManager();
        OrvoUtils::destroyThreadManager(manager);
        platform::removeTree(folder.c_str());
    }
    std::string single() const { return folder + "/single.quv"; }
    std::string zoned() const { return folder + "/zoned.quv"; }
    std::string vdb() const { return folder + "/frame.vdb"; }

    std::string folder;
    OrvoUtils::ThreadManager* manager;
};

Material& material() {
    static Material m;
    return m;
}

// Opens the frame with decoders of the given thread count and decodes the
// four channels; false when one of them is missing.
bool openAndDecode(const std::string& path, int threads) {
    DravoniFrameData frame;
    for (int c : channels)
        frame.decoders1[c] = new DVNUtils::SGCompressor<1>(threads);
    if (frame.LoadFile(path.c_str(), "", 0.0, -1, true, false) != 0)
        return false;
    std::atomic<int> found{0};
    const int readers = std::min(threads, 4);
    const auto read = [&](int first) {
        for (int k = first; k < 4; k += readers)
            if (frame.getChannel(channels[k]))
                found.fetch_add(1);
    };
    std::vector<std::thread> others;
    for (int r = 1; r < readers; ++r)
        others.emplace_back(read, r);
    read(0);
    for (auto& other : others)
        other.join();
    return found.load() == 4;
}

bool readVdb(const std::string& path) {
    openvdb::io::File file(path);
    file.open(false);
    bool all = true;
    for (const char* name : gridNames) {
        openvdb::FloatGrid::Ptr grid = openvdb::gridPtrCast<openvdb::FloatGrid>(file.readGrid(name));
        all = all && grid;
        if (!grid)
            continue;
        std::unique_ptr<float[]> out(new float[static_cast<size_t>(voxels)]);
        openvdb::tools::Dense<float, openvdb::tools::LayoutXYZ> dense(
            openvdb::CoordBBox(openvdb::Coord(0), openvdb::Coord(side - 1)), out.get());
        openvdb::tools::copyToDense(*grid, dense);
        benchmark::DoNotOptimize(out.get());
    }
    file.close();
    return all;
}

double oneThreadOurs = 0;

void BM_FrameOpenRatio(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    Material& m = material();
    const std::string quv = threads == 1 ? m.single() : m.zoned();
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
    bool good = openAndDecode(quv, threads) && readVdb(m.vdb());
    double oursTime = 0, vdbTime = 0;
    for (auto _ : state) {
        oursTime = benchsupport::medianSeconds([&] { good = openAndDecode(quv, threads) && good; }, 5);
        vdbTime = benchsupport::medianSeconds([&] { good = readVdb(m.vdb()) && good; }, 5);
    }
    if (!good)
        state.SkipWithError("a channel or grid did not load");
    if (threads == 1)
        oneThreadOurs = oursTime;
    state.counters["ours_ms"] = oursTime * 1e3;
    state.counters["openvdb_ms"] = vdbTime * 1e3;
    state.counters["vs_openvdb"] = vdbTime / oursTime;
    state.counters["speedup"] = oneThreadOurs > 0 ? oneThreadOurs / oursTime : 0;
    state.counters["quv_MB"] = static_cast<double>(platform::fileInfo(quv.c_str()).size) / 1e6;
    state.counters["vdb_MB"] = static_cast<double>(platform::fileInfo(m.vdb().c_str()).size) / 1e6;
}

BENCHMARK(BM_FrameOpenRatio)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
