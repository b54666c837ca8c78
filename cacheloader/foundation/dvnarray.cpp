#include "cacheloader/foundation/dvnarray.h"

#include <cerrno>
#include <cstdlib>

namespace DVNUtils {

namespace {

// Counts are shown as the unsigned 64-bit number in single precision.
double shownCount(int64_t count) { return static_cast<double>(static_cast<float>(static_cast<uint64_t>(count))); }

}  // namespace

bool newZeroedArray(int*& out, int64_t count) noexcept {
    out = nullptr;
    errno = 0;
    out = static_cast<int*>(std::calloc(static_cast<size_t>(count), sizeof(int)));
    if (!out && errno == ENOMEM)
        dvnLog("[ERROR] newZeroedArray failed to allocate ENOMEM %.0f\n", shownCount(count));
    if (out)
        return true;
    dvnLog("Retry newZeroedArray with newArray and memset\n");
    // The retry takes its block from the same heap functions as the first
    // try, so that one release function serves both.
    const uint64_t n = static_cast<uint64_t>(count);
    if (n <= SIZE_MAX / sizeof(int)) {
        out = static_cast<int*>(std::malloc(static_cast<size_t>(n) * sizeof(int)));
        if (out)
            std::memset(out, 0, static_cast<size_t>(n) * sizeof(int));
    }
    dvnLog("Retry newZeroedArray with newArray and memset result = %d\n", out ? 1 : 0);
    return out != nullptr;
}

void freeZeroedArray(int* block) noexcept { std::free(block); }

}  // namespace DVNUtils
