// A log console for tests: keeps the lines the code under test writes.
#pragma once

#include <string>
#include <vector>

#include "foundation/pconsole.h"

namespace testsupport {

// A console that keeps its lines, without prefixes.
class LogCapture : public PConsole {
public:
    LogCapture() { prefixFlags = 0; }
    void Write(const char* text, int length) override { all.append(text, size_t(length)); }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (size_t at = 0; at < all.size();) {
            size_t end = all.find("\r\n", at);
            if (end == std::string::npos)
                end = all.size();
            out.push_back(all.substr(at, end - at));
            at = end + 2;
        }
        return out;
    }
    bool has(const std::string& line) const { return all.find(line + "\r\n") != std::string::npos; }
    // The number of lines that begin with prefix.
    int count(const std::string& prefix) const {
        int n = 0;
        for (const std::string& line : lines())
            n += line.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    void clear() { all.clear(); }

    std::string all;
};

}  // namespace testsupport
