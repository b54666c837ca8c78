// Opening a 256^3 OpenVDB file of four float grids through the cache loader
// and its OpenVDB module (newIQuv with the default mapping, then the four
// channels) against OpenVDB reading the same grids and copying them into
// dense arrays of the same layout itself, in one run. The ratio benchmark
// reports the median time of each and module_per_openvdb.
#include <benchmark/benchmark.h>
#include <openvdb/io/File.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/Dense.h>
#include <stdlib.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench/median.h"
#include "cacheloader/quvloader.h"
#include "platform/files.h"

namespace {

const int side = 256;
const char* const gridNames[4] = {"density", "temperature", "fuel", "ColorR"};
// Their channels through the default mapping.
const int gridChannels[4] = {2, 1, 10, 7};

using DenseXYZ = openvdb::tools::Dense<float, openvdb::tools::LayoutXYZ>;

const openvdb::CoordBBox box(openvdb::Coord(0), openvdb::Coord(side - 1));

// The file, written once into a folder of its own and removed at the end.
class BenchFile {
public:
    BenchFile() {
        std::string pattern = platform::tempFolder() + "/quv-bench-XXXXXX";
        if (!mkdtemp(&pattern[0]))
            return;
        folder = pattern;
        path = folder + "/four.vdb";
        openvdb::initialize();
        openvdb::GridPtrVec grids;
        DenseXYZ dense(box);
        for (int g = 0; g < 4; ++g) {
            float* values = dense.data();
            for (int z = 0; z < side; ++z)
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x)
                        *values++ = 1.5f + std::sin(0.05f * x * (g + 1)) * std::cos(0.07f * y + g) + 0.001f * z;
            openvdb::FloatGrid::Ptr grid = openvdb::FloatGrid::create(0.0f);
            openvdb::tools::copyFromDense(dense, *grid, 0.0f);
            grid->setName(gridNames[g]);
            grid->setTransform(openvdb::math::Transform::createLinearTransform(0.1));
            grids.push_back(grid);
        }
        openvdb::io::File(path).write(grids);
    }
    ~BenchFile() {
        if (!folder.empty())
            platform::removeTree(folder.c_str());
    }

    std::string folder;
    std::string path;
};

const std::string& benchFile() {
    static BenchFile file;
    return file.path;
}

bool loaderReady() {
    static const bool ready = initalizeQuvaLoader(QUV_MODULE_DIR, "synth", 0) & 2;
    return ready;
}

double openThroughModule() {
    IQuv* frame = newIQuv(benchFile().c_str());
    if (!frame)
        return 0;
    double sum = 0;
    for (int channel : gridChannels) {
        const float* data = frame->getChannel(channel);
        sum += data ? data[side * side * side / 2] : 0;
    }
    deleteIQuv(frame);
    return sum;
}

double openWithOpenVDB() {
    openvdb::io::File file(benchFile());
    file.open(false);
    double sum = 0;
    for (const char* name : gridNames) {
        openvdb::FloatGrid::Ptr grid = openvdb::gridPtrCast<openvdb::FloatGrid>(file.readGrid(name));
        const openvdb::CoordBBox active = grid->evalActiveVoxelBoundingBox();
        std::unique_ptr<float[]> values(new float[active.volume()]);
        DenseXYZ dense(active, values.get());
        openvdb::tools::copyToDense(*grid, dense);
        sum += values[active.volume() / 2];
    }
    return sum;
}

void BM_OpenFourGrids(benchmark::State& state) {
    const bool module = state.range(0) == 0;
    if (benchFile().empty() || !loaderReady()) {
        state.SkipWithError("no bench file or no OpenVDB module");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(module ? openThroughModule() : openWithOpenVDB());
}

void BM_OpenFourGridsRatio(benchmark::State& state) {
    if (benchFile().empty() || !loaderReady()) {
        state.SkipWithError("no bench file or no OpenVDB module");
        return;
    }
    const int calls = 9;
    openThroughModule();
    openWithOpenVDB();
    double module = 0;
    double openvdb = 0;
    for (auto _ : state) {
        // Taken in turns, so that a busy spell of the machine falls on both.
        std::vector<double> moduleTimes, openvdbTimes;
        for (int i = 0; i < calls; ++i) {
            moduleTimes.push_back(benchsupport::medianSeconds([] { benchmark::DoNotOptimize(openThroughModule()); }, 1));
            openvdbTimes.push_back(benchsupport::medianSeconds([] { benchmark::DoNotOptimize(openWithOpenVDB()); }, 1));
        }
        module = benchsupport::median(moduleTimes);
        openvdb = benchsupport::median(openvdbTimes);
    }
    state.counters["module_ms"] = module * 1e3;
    state.counters["openvdb_ms"] = openvdb * 1e3;
    state.counters["module_per_openvdb"] = module / openvdb;
}

BENCHMARK(BM_OpenFourGrids)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenFourGridsRatio)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
