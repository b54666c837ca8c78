// The points a traced run passes (ZELAN_FAULT_TRACE, platform/faultpoints.h)
// and the ones a test kills a run at.
#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sanitizers.h"

namespace killpoints {

// The names in a trace's text, in order: point k is names[k - 1].
inline std::vector<std::string> names(const std::string& trace) {
    std::istringstream lines(trace);
    std::vector<std::string> points;
    for (std::string line; std::getline(lines, line);)
        points.push_back(line.substr(line.find(' ') + 1));
    return points;
}

// The number of the first point whose name begins with prefix; 0 for none.
inline int numberOf(const std::vector<std::string>& points, const std::string& prefix) {
    for (size_t i = 0; i < points.size(); ++i)
        if (points[i].compare(0, prefix.size(), prefix) == 0)
            return static_cast<int>(i) + 1;
    return 0;
}

// The points (from 1) to kill at: every one. Processes of a sanitizer build
// start and run many times slower, and each kill is followed by whole runs
// to finish and undo it; the normal build already kills at each point, so
// there only the first point of a step (a name's text before ": ", so that
// all records of the action log are one step) is taken, for at most eight
// steps spread over the run, the first and the last point among them, with
// points spread over the run added up to six.
inline std::vector<int> toKillAt(const std::vector<std::string>& points) {
    const int count = static_cast<int>(points.size());
    std::vector<int> all;
    const int least = 6;
    if (testsupport::sanitized && count > least) {
        const int most = 8;
        std::vector<std::string> steps;
        std::vector<int> starts;
        for (int k = 1; k <= count; ++k) {
            std::string step = points[k - 1].substr(0, points[k - 1].find(": "));
            if (k == count || std::find(steps.begin(), steps.end(), step) == steps.end())
                starts.push_back(k);
            steps.push_back(step);
        }
        const int taken = static_cast<int>(starts.size());
        for (int i = 0; i < std::min(taken, most); ++i) {
            int k = starts[taken <= most ? i : i * (taken - 1) / (most - 1)];
            if (std::find(all.begin(), all.end(), k) == all.end())
                all.push_back(k);
        }
        for (int i = 1; static_cast<int>(all.size()) < least && i < least - 1; ++i)
            if (std::find(all.begin(), all.end(), 1 + i * (count - 1) / (least - 1)) == all.end())
                all.push_back(1 + i * (count - 1) / (least - 1));
        std::sort(all.begin(), all.end());
        return all;
    }
    for (int k = 1; k <= count; ++k)
        all.push_back(k);
    return all;
}

// The points to kill at of a run traced twice, without and with the points
// between writing a file beside its place and moving it there
// (ZELAN_FAULT_SIBLINGS, which only adds points): every point of the
// first, and of those the second adds, the last one of each file. A kill at
// an earlier one leaves its content beside a file that the run writes
// again, as a rerun does; after the last one nothing of the run writes that
// file again. Numbered as the second trace counts them; under the
// sanitizers, as toKillAt takes the second's.
inline std::vector<int> toKillAtWithSiblings(const std::vector<std::string>& without,
                                             const std::vector<std::string>& with) {
    if (testsupport::sanitized)
        return toKillAt(with);
    std::vector<bool> added(with.size(), true);
    for (size_t i = 0, j = 0; i < with.size() && j < without.size(); ++i)
        if (with[i] == without[j]) {
            added[i] = false;
            ++j;
        }
    std::vector<int> all;
    for (size_t i = 0; i < with.size(); ++i) {
        bool writtenAgain = false;
        for (size_t k = i + 1; added[i] && k < with.size() && !writtenAgain; ++k)
            writtenAgain = added[k] && with[k] == with[i];
        if (!writtenAgain)
            all.push_back(static_cast<int>(i) + 1);
    }
    return all;
}

}  // namespace killpoints
