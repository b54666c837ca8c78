// The lines of an action log file as the installation wrote them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"

namespace testsupport {

// The lines without their CR LF; a line without one fails the test.
inline std::vector<std::string> actionLogLines(const std::string& path) {
    std::string text;
    EXPECT_EQ(0, platform::readWholeFile(path.c_str(), &text)) << path;
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a line without CR LF in " << path;
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

}  // namespace testsupport
