// Setting one variable in a table of 500, half of which are recalculated
// from expressions (chains of up to ten links that all lead back to the set
// variable, and some that only read the environment), against a plain lookup
// of a variable in the same table. set_per_lookup is how many lookups one
// set costs.
#include <benchmark/benchmark.h>

#include <string>

#include "installer/engine/variables.h"
#include "installer/system/windows/wini.h"
#include "platform/system.h"

namespace {

constexpr int TableSize = 500;

void fill(Wini& engine) {
    engine.setVariable("ROOT", "C:\\Program Files\\Product");
    for (int i = 1; i < TableSize; ++i) {
        std::string name = "VAR_" + std::to_string(i);
        if (i % 2 == 1) {
            engine.setVariable(name.c_str(), ("value " + std::to_string(i)).c_str());
        } else if (i % 20 == 0) {
            engine.defineVariable(name.c_str(), "", "$$PATH", VariableRecalculate, nullptr);
        } else {
            // Every tenth starts a chain at ROOT; the others extend the one before.
            std::string source = i % 10 == 2 ? "ROOT" : "VAR_" + std::to_string(i - 2);
            std::string expression = "$" + source + "\\sub" + std::to_string(i);
            engine.defineVariable(name.c_str(), "", expression.c_str(), VariableRecalculate, nullptr);
        }
    }
}

void BM_SetVariableWithRecalculation(benchmark::State& state) {
    Wini engine(0, 0, 0);
    fill(engine);
    char buffer[1560];
    const char* probes[] = {"VAR_1", "VAR_249", "VAR_499", "root", "VAR_250"};
    constexpr int Lookups = 2000;
    double lookupSeconds = 0, setSeconds = 0;
    int64_t sets = 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        int64_t start = platform::monotonicNanoseconds();
        for (int i = 0; i < Lookups; ++i)
            benchmark::DoNotOptimize(engine.getVariable(probes[i % 5], buffer, sizeof buffer));
        lookupSeconds += double(platform::monotonicNanoseconds() - start) / 1e9 / Lookups;
        std::string value = "C:\\Program Files\\Product " + std::to_string(++n % 7);
        state.ResumeTiming();
        start = platform::monotonicNanoseconds();
        engine.setVariable("ROOT", value.c_str());
        setSeconds += double(platform::monotonicNanoseconds() - start) / 1e9;
        ++sets;
    }
    if (engine.getVariable("VAR_12", buffer, sizeof buffer) < 0)
        state.SkipWithError("recalculation did not happen");
    state.counters["lookup_ns"] = lookupSeconds / double(sets) * 1e9;
    state.counters["set_us"] = setSeconds / double(sets) * 1e6;
    state.counters["set_per_lookup"] = setSeconds / lookupSeconds;
}

}  // namespace

BENCHMARK(BM_SetVariableWithRecalculation)->Unit(benchmark::kMicrosecond);
