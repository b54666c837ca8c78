// The same pseudo-random bytes in every run, so that measurements compare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace benchsupport {

inline std::vector<uint8_t> randomBytes(size_t n) {
    std::vector<uint8_t> d(n);
    uint32_t x = 2463534242u;
    for (auto& b : d) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return d;
}

}  // namespace benchsupport
