// Whether a list of lines holds the wanted ones in this order, with any
// others between them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testsupport {

inline ::testing::AssertionResult inOrder(const std::vector<std::string>& lines,
                                          const std::vector<std::string>& wanted) {
    size_t at = 0;
    for (const std::string& line : lines)
        if (at < wanted.size() && line == wanted[at])
            ++at;
    if (at == wanted.size())
        return ::testing::AssertionSuccess();
    std::string all;
    for (const std::string& line : lines)
        all += "\n  " + line;
    return ::testing::AssertionFailure() << "missing \"" << wanted[at] << "\" in:" << all;
}

}  // namespace testsupport
