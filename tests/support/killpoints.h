// The points a traced run passes (ZELAN_FAULT_TRACE, platform/faultpoints.h)
// and the ones a test kills a run at.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace killpoints {

// The names in a trace's text, in order: point k is names[k - 1].
inline std::vector<std::string> names(const std::string& trace) {
    std::istringstream lines(trace);
    std::vector<std::string> points;
    for (std::string line; std::getline(lines, line);)
        points.push_back(line.substr(line.find(' ') + 1));
    return points;
}

// The points (from 1) to kill at: every one. Processes of a sanitizer build
// start and run many times slower, and each kill is followed by whole runs
// to finish and undo it; the normal build already kills at each point, so
// there only a few points spread over the run are taken, the first and the
// last among them.
inline std::vector<int> toKillAt(const std::vector<std::string>& points) {
    const int count = static_cast<int>(points.size());
    std::vector<int> all;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const int taken = 6;
    if (count > taken) {
        for (int i = 0; i < taken; ++i)
            all.push_back(1 + i * (count - 1) / (taken - 1));
        return all;
    }
#endif
    for (int k = 1; k <= count; ++k)
        all.push_back(k);
    return all;
}

}  // namespace killpoints
