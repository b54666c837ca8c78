// Dispatching an empty job to n pooled workers against spawning and joining
// n std::threads for the same empty work, in one run; the last benchmark
// reports the median time of each and how many times faster the pool is.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/median.h"
#include "utils/threadmanager.h"

namespace {

class EmptyJob : public OrvoUtils::MultiThreaded {
public:
    void run(std::atomic<int>*, std::atomic<int>*, int, int) override { parts.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<int> parts{0};
};

OrvoUtils::ThreadManager* pool() {
    static OrvoUtils::ThreadManager* manager = OrvoUtils::createThreadManager();
    return manager;
}

void poolRun(int n, EmptyJob& job) { pool()->run(n, &job, nullptr, false); }

void spawnAndJoin(int n, EmptyJob& job) {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&job, i, n] { job.run(nullptr, nullptr, i, n); });
    for (std::thread& t : threads)
        t.join();
}

void BM_PoolRun(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    EmptyJob job;
    poolRun(n, job);  // the workers exist before timing starts
    for (auto _ : state)
        poolRun(n, job);
    benchmark::DoNotOptimize(job.parts.load());
}

void BM_SpawnJoin(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    EmptyJob job;
    for (auto _ : state)
        spawnAndJoin(n, job);
    benchmark::DoNotOptimize(job.parts.load());
}

// Both forms measured in turn, in the same run.
void BM_SpawnPerPoolRatio(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    EmptyJob job;
    poolRun(n, job);
    double pool = 0, spawn = 0;
    for (auto _ : state) {
        pool = benchsupport::medianSeconds([&] { poolRun(n, job); }, 401);
        spawn = benchsupport::medianSeconds([&] { spawnAndJoin(n, job); }, 401);
    }
    state.counters["pool_us"] = pool * 1e6;
    state.counters["spawn_us"] = spawn * 1e6;
    state.counters["spawn_per_pool"] = spawn / pool;
}

const int counts[] = {1, 4, 8};

void threadCounts(benchmark::internal::Benchmark* b) {
    for (int n : counts)
        b->Arg(n);
}

BENCHMARK(BM_PoolRun)->Apply(threadCounts)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SpawnJoin)->Apply(threadCounts)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SpawnPerPoolRatio)->Apply(threadCounts)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
