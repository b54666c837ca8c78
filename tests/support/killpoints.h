// The points a traced run passes (ZELAN_FAULT_TRACE, platform/faultpoints.h)
// and the ones a test kills a run at.
#pragma once

#include <cctype>
#include <set>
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

// What kind of step a point follows: its name without the path it names.
inline std::string kindOf(const std::string& name) {
    for (size_t at = name.find(": "); at != std::string::npos; at = name.find(": ", at + 1))
        if (at + 4 < name.size() && std::isalpha(static_cast<unsigned char>(name[at + 2])) && name[at + 3] == ':' &&
            name[at + 4] == '\\')
            return name.substr(0, at);
    return name;
}

// The points (from 1) to kill at: every one. Processes of a sanitizer build
// start and run many times slower, and the normal build already kills at
// each point, so there only the first and the last point of each kind are
// taken: every kind of step is still killed at under the sanitizers.
inline std::vector<int> toKillAt(const std::vector<std::string>& points) {
    const int count = static_cast<int>(points.size());
    std::vector<int> all;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    std::set<std::string> seen;
    std::vector<bool> take(points.size(), false);
    for (int k = 1; k <= count; ++k)
        if (seen.insert(kindOf(points[k - 1])).second)
            take[k - 1] = true;
    seen.clear();
    for (int k = count; k >= 1; --k)
        if (seen.insert(kindOf(points[k - 1])).second)
            take[k - 1] = true;
    for (int k = 1; k <= count; ++k)
        if (take[k - 1])
            all.push_back(k);
#else
    for (int k = 1; k <= count; ++k)
        all.push_back(k);
#endif
    return all;
}

}  // namespace killpoints
