// Decoding a 256^3 float channel stored at 16 bits, against zlib's
// uncompress of the same raw floats (compressed at level 6) and against
// memcpy, in one run. On one thread the channel is one stream, as the cache
// writer stores it; on n threads a block of 64 zones, which decode in
// parallel. Counters: ours_ms, zlib_ms, memcpy_ms, vs_zlib (zlib's time over
// ours, 1 or more is the goal), vs_zlib_per_thread (vs_zlib / n, 0.7 or
// more is the goal) and vs_memcpy.
//
// BM_CheckBeforeDecode: the check a frame makes before it makes room for a
// channel (SGCompressor::Holds) against the decode it precedes, on the
// smooth channel (0) and on one of zeros with a value every 4099 voxels (1),
// whose runs the check walks. Counter check_over_decode: a few thousandths
// is the goal.
//
// BM_GridDecode: the grid form (the older generation's grid streams) of the
// smooth channel at 1, 2 and 3 passes of differences (the argument), decoded
// on one thread. Counter grid_ms.
//
// BM_HighOrderGrid: a grid of 64 million voxels in the grid form stored in a
// few bytes, read as a frame reads a channel: the check before room is
// made, then the room and the decode. First argument, what it holds: 0 a
// grid of 1s at 255 passes of differences (its differences the first
// voxel, then 0s), which is read; 1 differences all 1 at 255 passes, more
// than the bytes can be for, which are refused; 2 differences all 1 at 16
// passes, the most a few bytes may have undone over the whole grid along
// each side, which is read; 3 the first voxel and one five sixths of the
// way along at 255 passes, which all passes but one start at and which
// cost about as much as 2, read. Second argument, its shape: 0 400^3, 1
// 1 x 8000 x 8000 (its rows and planes far apart in memory), 2 a column
// 1 x 1 x 64e6, 3 a row 1 x 64e6 x 1, 4 a line 64e6 x 1 x 1. Against the
// same grid at order 0, and against filling the grid's memory with one
// value, which is what reading a file of one value costs. Counters read_ms,
// order0_ms, fill_ms, read_over_order0 and read_over_fill: at most 10 for
// what is read, far below 1 for the refused grid.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/median.h"
#include "cacheloader/cache/sgcompressor.h"
#include "cacheloader/foundation/dvnparallel.h"
#include "cacheloader/foundation/loaderthreadmanager.h"
#include "tests/cacheloader/cache/codecbuilders.h"

namespace {

const int side = 256;
const int64_t voxels = int64_t(side) * side * side;

struct Material {
    Material() {
        manager = OrvoUtils::createThreadManager();
        DVNUtils::pushThreadManager(manager);
        values = codectest::smoothField(side, side, side, 1);
        single = codectest::compressSequence(values, 16, 1);
        zoned = codectest::compressZoned(values, 64, 16, 1);
        uLongf bound = compressBound(static_cast<uLong>(voxels * 4));
        deflated.resize(bound);
        compress2(deflated.data(), &bound, reinterpret_cast<const Bytef*>(values.data()),
                  static_cast<uLong>(voxels * 4), 6);
        deflated.resize(bound);
        std::vector<float> mostlyZero(static_cast<size_t>(voxels), 0.0f);
        for (int64_t i = 0; i < voxels; i += 4099)
            mostlyZero[static_cast<size_t>(i)] = 1.0f;
        sparse = codectest::compressSequence(mostlyZero, 16, 1);
    }
    OrvoUtils::ThreadManager* manager;
    std::vector<float> values;
    codectest::Bytes single;
    codectest::Bytes zoned;
    codectest::Bytes sparse;
    std::vector<uint8_t> deflated;
};

Material& material() {
    static Material m;
    return m;
}

void BM_ChannelDecodeRatio(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    Material& m = material();
    const codectest::Bytes& block = threads == 1 ? m.single : m.zoned;
    std::vector<float> out(static_cast<size_t>(voxels + 4));
    std::vector<float> copy(static_cast<size_t>(voxels));
    DVNUtils::SGCompressor<1> codec(threads);
    bool good = true;
    const auto ours = [&] {
        good = good && codec.Decode(block.data(), static_cast<int64_t>(block.size()), out.data(),
                                    static_cast<int64_t>(out.size()), voxels);
    };
    const auto zlib = [&] {
        uLongf size = static_cast<uLongf>(voxels * 4);
        uncompress(reinterpret_cast<Bytef*>(copy.data()), &size, m.deflated.data(),
                   static_cast<uLong>(m.deflated.size()));
    };
    const auto plain = [&] { std::memcpy(copy.data(), m.values.data(), static_cast<size_t>(voxels * 4)); };
    ours();
    zlib();
    plain();
    double oursTime = 0, zlibTime = 0, memcpyTime = 0;
    for (auto _ : state) {
        oursTime = benchsupport::medianSeconds(ours, 9);
        zlibTime = benchsupport::medianSeconds(zlib, 9);
        memcpyTime = benchsupport::medianSeconds(plain, 9);
    }
    if (!good)
        state.SkipWithError("the channel did not decode");
    state.counters["ours_ms"] = oursTime * 1e3;
    state.counters["zlib_ms"] = zlibTime * 1e3;
    state.counters["memcpy_ms"] = memcpyTime * 1e3;
    state.counters["vs_zlib"] = zlibTime / oursTime;
    state.counters["vs_zlib_per_thread"] = zlibTime / oursTime / threads;
    state.counters["vs_memcpy"] = memcpyTime / oursTime;
    state.counters["stored_MB"] = static_cast<double>(block.size()) / 1e6;
    state.counters["zlib_MB"] = static_cast<double>(m.deflated.size()) / 1e6;
}

void BM_CheckBeforeDecode(benchmark::State& state) {
    Material& m = material();
    const codectest::Bytes& block = state.range(0) == 0 ? m.single : m.sparse;
    std::vector<float> out(static_cast<size_t>(voxels + 4));
    DVNUtils::SGCompressor<1> codec(1);
    const int64_t size = static_cast<int64_t>(block.size());
    bool good = true;
    const auto check = [&] {
        good = good && DVNUtils::SGCompressor<1>::Holds(block.data(), size, voxels + 4, voxels);
    };
    const auto decode = [&] { good = good && codec.Decode(block.data(), size, out.data(), voxels + 4, voxels); };
    check();
    decode();
    double checkTime = 0, decodeTime = 0;
    for (auto _ : state) {
        checkTime = benchsupport::medianSeconds(check, 9);
        decodeTime = benchsupport::medianSeconds(decode, 9);
    }
    if (!good)
        state.SkipWithError("the channel did not decode");
    state.counters["check_ms"] = checkTime * 1e3;
    state.counters["decode_ms"] = decodeTime * 1e3;
    state.counters["check_over_decode"] = checkTime / decodeTime;
    state.counters["stored_MB"] = static_cast<double>(block.size()) / 1e6;
}

void BM_GridDecode(benchmark::State& state) {
    const int order = static_cast<int>(state.range(0));
    Material& m = material();
    const codectest::Bytes block = codectest::compressGrid(m.values, side, side, side, 16, order);
    std::vector<float> out(static_cast<size_t>(voxels + 4));
    DVNUtils::SGCompressor<3> codec(1);
    bool good = true;
    const auto decode = [&] {
        good = good && codec.Decode(block.data(), static_cast<int64_t>(block.size()), out.data(),
                                    static_cast<int64_t>(out.size()), voxels);
    };
    decode();
    double time = 0;
    for (auto _ : state)
        time = benchsupport::medianSeconds(decode, 9);
    if (!good)
        state.SkipWithError("the grid did not decode");
    state.counters["grid_ms"] = time * 1e3;
    state.counters["stored_MB"] = static_cast<double>(block.size()) / 1e6;
}

void BM_HighOrderGrid(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const bool refused = kind == 1;
    const int32_t shapes[5][3] = {{400, 400, 400}, {1, 8000, 8000}, {1, 1, 64000000}, {1, 64000000, 1}, {64000000, 1, 1}};
    const int32_t* dims = shapes[state.range(1)];
    const int64_t n = int64_t(dims[0]) * dims[1] * dims[2];
    const int32_t second = static_cast<int32_t>(n - n / 6);
    const std::vector<int32_t> symbols =
        kind == 0   ? std::vector<int32_t>{1, 0, -static_cast<int32_t>(n - 2)}
        : kind == 3 ? std::vector<int32_t>{1, 0, -(second - 2), 1, 0, -static_cast<int32_t>(n - second - 2)}
                    : std::vector<int32_t>{1, -static_cast<int32_t>(n - 1)};
    const int order = kind == 2 ? 16 : 255;
    const codectest::Bytes block = codectest::gridOfSymbols(symbols, dims[0], dims[1], dims[2], 0, order);
    const codectest::Bytes flat = codectest::gridOfSymbols(symbols, dims[0], dims[1], dims[2], 0, 0);
    DVNUtils::SGCompressor<3> codec(1);
    const auto reads = [&](const codectest::Bytes& grid) {
        const int64_t size = static_cast<int64_t>(grid.size());
        bool good = DVNUtils::SGCompressor<3>::Holds(grid.data(), size, n + 4, n);
        if (good) {
            std::unique_ptr<float[]> out(new float[static_cast<size_t>(n + 4)]);
            good = codec.Decode(grid.data(), size, out.get(), n + 4, n);
        }
        return good;
    };
    bool asExpected = true;
    const auto read = [&] { asExpected = asExpected && reads(block) != refused; };
    const auto readFlat = [&] { asExpected = asExpected && reads(flat); };
    const auto fill = [&] {
        std::unique_ptr<float[]> out(new float[static_cast<size_t>(n + 4)]);
        std::fill(out.get(), out.get() + n + 4, 1.0f);
        benchmark::DoNotOptimize(out.get());
    };
    read();
    double readTime = 0, flatTime = 0, fillTime = 0;
    for (auto _ : state) {
        readTime = benchsupport::medianSeconds(read, 5);
        flatTime = benchsupport::medianSeconds(readFlat, 5);
        fillTime = benchsupport::medianSeconds(fill, 5);
    }
    if (!asExpected)
        state.SkipWithError(refused ? "the grid was not refused" : "the grid was not read");
    state.counters["read_ms"] = readTime * 1e3;
    state.counters["order0_ms"] = flatTime * 1e3;
    state.counters["fill_ms"] = fillTime * 1e3;
    state.counters["read_over_order0"] = readTime / flatTime;
    state.counters["read_over_fill"] = readTime / fillTime;
    state.counters["stored_bytes"] = static_cast<double>(block.size());
}

BENCHMARK(BM_CheckBeforeDecode)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChannelDecodeRatio)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GridDecode)->Arg(1)->Arg(2)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HighOrderGrid)
    ->ArgNames({"kind", "shape"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({3, 0})
    ->Args({2, 1})
    ->Args({3, 1})
    ->Args({0, 2})
    ->Args({2, 2})
    ->Args({3, 2})
    ->Args({0, 3})
    ->Args({2, 3})
    ->Args({3, 3})
    ->Args({0, 4})
    ->Args({2, 4})
    ->Args({3, 4})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
