// A run of a job set on the library's pool against an OpenMP parallel
// region doing the same work, in one run: an empty body (the cost of waking
// and waiting for n workers) and a sum over 16M floats split in ranges. The
// ratio benchmark reports the median time of each and dvn_per_omp.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "bench/median.h"
#include "cacheloader/foundation/dvnparallel.h"
#include "cacheloader/foundation/loaderthreadmanager.h"

namespace {

const int64_t floatCount = 16 << 20;

const std::vector<float>& values() {
    static const std::vector<float> v = [] {
        std::vector<float> made(static_cast<size_t>(floatCount));
        for (size_t i = 0; i < made.size(); ++i)
            made[i] = static_cast<float>(i % 1000) * 0.001f;
        return made;
    }();
    return v;
}

// Sums its range into its own slot; command 0 leaves the body empty.
class SumSet : public DVNUtils::DvnParallel {
public:
    void Execute(DVNUtils::Job* job) override {
        if (job->command == 0)
            return;
        const float* v = values().data();
        double sum = 0;
        for (int64_t i = job->rangeStart; i < job->rangeEnd; ++i)
            sum += v[i];
        sums[static_cast<size_t>(job->index)] = sum;
    }
    double total() const {
        double t = 0;
        for (double s : sums)
            t += s;
        return t;
    }
    std::vector<double> sums = std::vector<double>(64, 0.0);
};

struct Setup {
    Setup() {
        manager = OrvoUtils::createThreadManager();
        DVNUtils::pushThreadManager(manager);
    }
    OrvoUtils::ThreadManager* manager;
};

SumSet& prepared(int n) {
    static Setup setup;
    static SumSet sets[65];
    SumSet& set = sets[n];
    if (set.jobCount != n) {
        set.Prepare(n);
        set.SplitRange(floatCount);
    }
    return set;
}

double dvnRun(int n, int command) {
    SumSet& set = prepared(n);
    set.Run(command);
    return set.total();
}

double ompRun(int n, int command) {
    std::vector<double> sums(static_cast<size_t>(n), 0.0);
#pragma omp parallel num_threads(n)
    {
        if (command != 0) {
            const int i = omp_get_thread_num();
            const int64_t begin = floatCount * i / n;
            const int64_t end = floatCount * (i + 1) / n;
            const float* v = values().data();
            double sum = 0;
            for (int64_t k = begin; k < end; ++k)
                sum += v[k];
            sums[static_cast<size_t>(i)] = sum;
        }
    }
    double t = 0;
    for (double s : sums)
        t += s;
    return t;
}

void BM_DvnEmptyRun(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    dvnRun(n, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(dvnRun(n, 0));
}

void BM_OmpEmptyRegion(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    ompRun(n, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(ompRun(n, 0));
}

// Both measured in turn in the same run; range(1) 0 is the empty body, 1
// the sum.
void BM_DvnPerOmpRatio(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int command = static_cast<int>(state.range(1));
    const int calls = command == 0 ? 301 : 41;
    values();
    dvnRun(n, command);
    ompRun(n, command);
    double dvn = 0, omp = 0;
    for (auto _ : state) {
        dvn = benchsupport::medianSeconds([&] { benchmark::DoNotOptimize(dvnRun(n, command)); }, calls);
        omp = benchsupport::medianSeconds([&] { benchmark::DoNotOptimize(ompRun(n, command)); }, calls);
    }
    state.counters["dvn_us"] = dvn * 1e6;
    state.counters["omp_us"] = omp * 1e6;
    state.counters["dvn_per_omp"] = dvn / omp;
}

void threadCounts(benchmark::internal::Benchmark* b) {
    for (int n : {1, 4, 8})
        b->Arg(n);
}

void ratioCases(benchmark::internal::Benchmark* b) {
    for (int command : {0, 1})
        for (int n : {1, 4, 8})
            b->Args({n, command});
}

BENCHMARK(BM_DvnEmptyRun)->Apply(threadCounts)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OmpEmptyRegion)->Apply(threadCounts)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DvnPerOmpRatio)->Apply(ratioCases)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
