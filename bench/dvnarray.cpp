// Sorting 1M particle indices by their IDs with DvnArray::Sort against
// std::stable_sort with the same order, in one run; the ratio benchmark
// reports the median time of each and dvn_per_std.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/median.h"
#include "cacheloader/foundation/dvnarray.h"

namespace {

// 1,048,576 indices, one per particle; each index also serves as the position of its ID in ids().
const int indexCount = 1 << 20;

const std::vector<int64_t>& ids() {
    // Built on the first call only. The fixed xorshift seed gives every run, and both sorts, the
    // same IDs.
    static const std::vector<int64_t> v = [] {
        std::vector<int64_t> made(indexCount);
        uint64_t state = 88172645463325252ull;
        for (int64_t& id : made) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            // IDs fall in 0..399999, so about 2.6 indices share each ID on average, and stability
            // matters for the order of equal IDs.
            id = static_cast<int64_t>(state % 400000);  // many equal IDs
        }
        return made;
    }();
    return v;
}

class IdOrder : public DVNUtils::DvnArray<int> {
public:
    // Returns 1 only when a's ID exceeds b's, and 0 when it is equal or smaller.
    int Compare(const int* a, const int* b) override { return ids()[*a] > ids()[*b]; }
};

void fill(IdOrder& order) {
    // Emptying first keeps the array at exactly indices 0..indexCount-1, in ascending order,
    // before each sort.
    order.SetSize(0);
    for (int i = 0; i < indexCount; ++i)
        order.Append(i);
}

double dvnSort() {
    IdOrder order;
    fill(order);
    // The clock starts after filling, so only the sort is timed.
    auto start = std::chrono::steady_clock::now();
    order.Sort();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double stdSort() {
    std::vector<int> order(indexCount);
    for (int i = 0; i < indexCount; ++i)
        order[static_cast<size_t>(i)] = i;
    const std::vector<int64_t>& v = ids();
    auto start = std::chrono::steady_clock::now();
    // Ascending by ID; equal IDs keep their ascending index order.
    std::stable_sort(order.begin(), order.end(), [&v](int a, int b) { return v[a] < v[b]; });
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DvnArraySort(benchmark::State& state) {
    // With UseManualTime, the reported time is only the sort's, not the fill's.
    for (auto _ : state)
        state.SetIterationTime(dvnSort());
}

void BM_StdStableSort(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(stdSort());
}

// The median of a number of sorts, each timing itself.
double medianSort(double (*sort)(), int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(sort());
    return benchsupport::median(times);
}

void BM_DvnPerStdRatio(benchmark::State& state) {
    // Builds the IDs before timing, so the first dvnSort does not pay for making them.
    ids();
    double dvn = 0, std = 0;
    for (auto _ : state) {
        dvn = medianSort(dvnSort, 15);
        std = medianSort(stdSort, 15);
    }
    state.counters["dvn_ms"] = dvn * 1e3;
    state.counters["std_ms"] = std * 1e3;
    state.counters["dvn_per_std"] = dvn / std;
}

BENCHMARK(BM_DvnArraySort)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdStableSort)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DvnPerStdRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
