#pragma once
// Path texts resolved by their text alone, as Windows resolves them.
#include <string>
#include <vector>

namespace platform {

// The parts of text from start on, split where separator says: "." parts
// and empty ones dropped, each ".." taking back the part before it (at the
// top it stays at the top).
inline std::vector<std::string> resolvedParts(const std::string& text, size_t start, bool (*separator)(char)) {
    std::vector<std::string> parts;
    for (size_t at = start; at < text.size();) {
        size_t end = at;
        while (end < text.size() && !separator(text[end]))
            ++end;
        std::string part = text.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    return parts;
}

}  // namespace platform
