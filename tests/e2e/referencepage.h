// The packagers' reference, docs/description.md, as the tests read its
// examples: the page, and the fenced blocks it gives.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"

namespace referencepage {

inline std::string page() {
    std::string text;
    EXPECT_EQ(0, platform::readWholeFile(ZELAN_SOURCE_DIR "/docs/description.md", &text));
    return text;
}

// The fenced block that comes first after lead on the page, with its last
// line end; "" when there is none.
inline std::string fencedAfter(const std::string& page, const std::string& lead) {
    size_t at = page.find(lead);
    size_t fence = at == std::string::npos ? at : page.find("\n```", at);
    size_t start = fence == std::string::npos ? fence : page.find('\n', fence + 1);
    size_t end = start == std::string::npos ? start : page.find("\n```", start);
    return end == std::string::npos ? std::string() : page.substr(start + 1, end - start);
}

}  // namespace referencepage
