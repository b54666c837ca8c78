// The backup file's check sum against zlib's crc32 over the same 256 MiB,
// and the cleanup log's sort of 200000 paths against the standard library's
// sort and unique, each in one run; the ratio benchmarks report our rate as
// a share of the peer's (above 1: ours is faster).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/randombytes.h"
#include "installer/system/backupfile.h"
#include "installer/system/cleanuplog.h"

namespace {

// 256 MiB is 268,435,456 bytes, exactly 8,192 pieces of 32,768, so the loops below that always
// pass a whole piece never read past the end.
const size_t totalBytes = size_t(256) << 20;
const size_t pieceBytes = 32768;  // as the backup file reads

// The random data is made once, on the first call, and shared by both sums, so both read the same
// bytes.
const std::vector<uint8_t>& input() {
    static std::vector<uint8_t> data = benchsupport::randomBytes(totalBytes);
    return data;
}

uint32_t ourSum() {
    const std::vector<uint8_t>& data = input();
    // Our sum starts from the total length, 268,435,456; computeCheckSum then updates it in place,
    // piece by piece.
    uint32_t sum = uint32_t(data.size());
    for (size_t at = 0; at < data.size(); at += pieceBytes)
        computeCheckSum(&sum, data.data() + at, int64_t(pieceBytes));
    return sum;
}

uint32_t zlibSum() {
    const std::vector<uint8_t>& data = input();
    // zlib's crc32 with a null buffer returns its starting value, which each piece then extends.
    uLong crc = crc32(0, Z_NULL, 0);
    for (size_t at = 0; at < data.size(); at += pieceBytes)
        crc = crc32(crc, data.data() + at, uInt(pieceBytes));
    return uint32_t(crc);
}

template <uint32_t (*Sum)()>
void BM_CheckSum(benchmark::State& state) {
    // Building the data here keeps its one-time generation out of the first timed iteration.
    input();
    for (auto _ : state)
        benchmark::DoNotOptimize(Sum());
    // 256 MiB per iteration lets the library report a rate in bytes per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalBytes));
}
BENCHMARK_TEMPLATE(BM_CheckSum, ourSum)->Name("CheckSum/ours/256MiB")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_CheckSum, zlibSum)->Name("CheckSum/zlib_crc32/256MiB")->Unit(benchmark::kMillisecond);

template <class F>
double secondsOf(F f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CheckSumRatio(benchmark::State& state) {
    input();
    // A start of 1e9 seconds makes the first measurement of each the best so far.
    double bestOurs = 1e9, bestZlib = 1e9;
    for (auto _ : state) {
        bestOurs = std::min(bestOurs, secondsOf([] { benchmark::DoNotOptimize(ourSum()); }));
        bestZlib = std::min(bestZlib, secondsOf([] { benchmark::DoNotOptimize(zlibSum()); }));
    }
    // Times invert into rates: with zlib taking 0.2 s and ours 0.1 s, this gives 2, so ours is
    // twice as fast.
    state.counters["ours_per_zlib"] = bestZlib / bestOurs;
}
BENCHMARK(BM_CheckSumRatio)->Name("CheckSum/ratio")->Iterations(5)->Unit(benchmark::kMillisecond);

// Paths as installations list them, in a shuffled order with every tenth
// one twice.
const std::vector<std::string>& paths() {
    static std::vector<std::string> list = [] {
        std::vector<std::string> l;
        // A fixed seed makes the same list on every run.
        uint32_t x = 88172645u;
        for (int i = 0; i < 200000; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // x % 97 spreads the files over 97 folders, and x alone names each file. Its 200,000
            // steps cannot repeat a value, so every name is distinct.
            std::string p = "C:\\Program Files\\Zelan\\" + std::to_string(x % 97) + "\\data\\file" + std::to_string(x) +
                            ".dat";
            l.push_back(p);
            // The copy sits right after its original, making 220,000 entries, of which 200,000 are
            // distinct.
            if (i % 10 == 0)
                l.push_back(p);
        }
        return l;
    }();
    return list;
}

// Each returns the seconds of the sort and de-duplication alone.
double ourSortSeconds() {
    CleanupLog log;
    for (const std::string& p : paths())
        log.addFile(p.c_str());
    // Filling the log is left out of the measured time.
    double seconds = secondsOf([&] { log.sortUnique(); });
    benchmark::DoNotOptimize(log.totalCount());
    return seconds;
}

double standardSortSeconds() {
    // Each call sorts a fresh, unsorted copy made before the clock starts.
    std::vector<std::string> l = paths();
    double seconds = secondsOf([&] {
        std::sort(l.begin(), l.end());
        // Unique drops only adjacent repeats, so it needs the sort first, leaving 200,000 entries.
        l.erase(std::unique(l.begin(), l.end()), l.end());
    });
    benchmark::DoNotOptimize(l.size());
    return seconds;
}

template <double (*Sort)()>
void BM_SortUnique(benchmark::State& state) {
    paths();
    // With UseManualTime, the reported time is the sort alone, not the filling or copying.
    for (auto _ : state)
        state.SetIterationTime(Sort());
}
BENCHMARK_TEMPLATE(BM_SortUnique, ourSortSeconds)
    ->Name("CleanupSort/ours/200k")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_SortUnique, standardSortSeconds)
    ->Name("CleanupSort/std/200k")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SortRatio(benchmark::State& state) {
    paths();
    double bestOurs = 1e9, bestStd = 1e9;
    for (auto _ : state) {
        bestOurs = std::min(bestOurs, ourSortSeconds());
        bestStd = std::min(bestStd, standardSortSeconds());
    }
    state.counters["ours_per_std"] = bestStd / bestOurs;
}
BENCHMARK(BM_SortRatio)->Name("CleanupSort/ratio")->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
