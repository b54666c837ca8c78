// Medians of measured times, which shrug off the stalls of a shared machine
// better than averages.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace benchsupport {

inline double median(std::vector<double> values) {
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    return values[middle];
}

// The median time of single calls.
template <class F>
double medianSeconds(F call, int calls) {
    std::vector<double> times;
    times.reserve(static_cast<size_t>(calls));
    for (int i = 0; i < calls; ++i) {
        auto start = std::chrono::steady_clock::now();
        call();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return median(times);
}

}  // namespace benchsupport
