// The cost of one durable set and one get in a key holding 10 values against
// one holding 10,000, in one run; the ratio benchmarks print big / small
// (the goal is at most 2). The store lives in a temporary system root on the
// temporary folder's disk, so every set is flushed as in real use.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/registry.h"

namespace reg = platform::reg;

namespace {

const int smallCount = 10;
const int bigCount = 10000;

struct Fixture {
    std::string folder;
    reg::Key small, big;

    Fixture() {
        folder = platform::tempFolder() + "/zelan-bench-XXXXXX";
        if (!mkdtemp(&folder[0]))
            abort();
        setenv("ZELAN_SYSTEM_ROOT", (folder + "/root").c_str(), 1);
        for (int count : {smallCount, bigCount}) {
            std::string text = "[HKEY_CURRENT_USER\\Software\\Bench" + std::to_string(count) + "]\n";
            for (int i = 0; i < count; ++i)
                text += "\"Value" + std::to_string(i) + "\"=REG_SZ \"data of value " + std::to_string(i) + "\"\n";
            if (reg::importKeys(text) != 0)
                abort();
        }
        if (reg::openKey(reg::rootKey(reg::Hive::CurrentUser), "Software\\Bench10", reg::View::Native, &small) ||
            reg::openKey(reg::rootKey(reg::Hive::CurrentUser), "Software\\Bench10000", reg::View::Native, &big))
            abort();
    }
    ~Fixture() { platform::removeTree(folder.c_str()); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// The value in the middle of the key's sorted names, set and read anew.
const char* const name = "Value5";

void setOnce(const reg::Key& key, int round) {
    std::string data = "round " + std::to_string(round);
    if (reg::setString(key, name, data.c_str()) != 0)
        abort();
}

void getOnce(const reg::Key& key) {
    reg::Value v;
    if (reg::getValue(key, name, &v) != 0)
        abort();
    benchmark::DoNotOptimize(v.data);
}

void BM_Set(benchmark::State& state) {
    const reg::Key& key = state.range(0) == bigCount ? fixture().big : fixture().small;
    int round = 0;
    for (auto _ : state)
        setOnce(key, ++round);
}
BENCHMARK(BM_Set)->Name("Registry/set")->Arg(smallCount)->Arg(bigCount)->Unit(benchmark::kMicrosecond);

void BM_Get(benchmark::State& state) {
    const reg::Key& key = state.range(0) == bigCount ? fixture().big : fixture().small;
    for (auto _ : state)
        getOnce(key);
}
BENCHMARK(BM_Get)->Name("Registry/get")->Arg(smallCount)->Arg(bigCount)->Unit(benchmark::kMicrosecond);

// Alternates the two keys so that both see the same machine state and
// compares the median of many rounds: one flush can stall on a busy disk.
template <bool Set>
void BM_Ratio(benchmark::State& state) {
    Fixture& f = fixture();
    const int rounds = Set ? 200 : 2000;
    std::vector<double> small, big;
    int round = 0;
    for (auto _ : state) {
        for (int i = 0; i < rounds; ++i) {
            for (int which = 0; which < 2; ++which) {
                const reg::Key& key = which ? f.big : f.small;
                auto start = std::chrono::steady_clock::now();
                if (Set)
                    setOnce(key, ++round);
                else
                    getOnce(key);
                double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                (which ? big : small).push_back(took);
            }
        }
    }
    std::sort(small.begin(), small.end());
    std::sort(big.begin(), big.end());
    state.counters["big_per_small"] = big[big.size() / 2] / small[small.size() / 2];
}
BENCHMARK_TEMPLATE(BM_Ratio, true)->Name("Registry/set/ratio")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Ratio, false)->Name("Registry/get/ratio")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
