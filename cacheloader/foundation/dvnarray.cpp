#include "cacheloader/foundation/dvnarray.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "utils/systeminfo.h"

namespace DVNUtils {

namespace {

// Counts are shown as the unsigned 64-bit number in single precision.
double shownCount(int64_t count) { return static_cast<double>(static_cast<float>(static_cast<uint64_t>(count))); }

std::atomic<int64_t> availableForTests{-1};

}  // namespace

bool memoryAvailableFor(size_t bytes, bool quiet) noexcept {
    if (bytes <= largeBlockBytes)
        return true;
    const int64_t tests = availableForTests.load();
    const int64_t available = tests >= 0 ? tests : OrvoUtils::getAvailableMemoryMB() * (int64_t(1) << 20);
    if (available >= 0 && bytes <= static_cast<uint64_t>(available))
        return true;
    if (!quiet)
        dvnLog("A block of %lld MB is more than the %lld MB of memory available\n",
               static_cast<long long>(bytes >> 20), static_cast<long long>(available < 0 ? 0 : available >> 20));
    return false;
}

void setAvailableMemoryForTests(int64_t bytes) noexcept { availableForTests.store(bytes < 0 ? -1 : bytes); }

bool newZeroedArray(int*& out, int64_t count) noexcept {
    out = nullptr;
    // A block larger than the memory available fails at both stages as a
    // refusal of the system's allocator would.
    const uint64_t n = static_cast<uint64_t>(count);
    const bool available = count <= 0 || n > SIZE_MAX / sizeof(int) ||
                           memoryAvailableFor(static_cast<size_t>(n) * sizeof(int), true);
    errno = ENOMEM;
    if (available) {
        errno = 0;
        out = static_cast<int*>(std::calloc(static_cast<size_t>(count), sizeof(int)));
    }
    if (!out && errno == ENOMEM)
        dvnLog("[ERROR] newZeroedArray failed to allocate ENOMEM %.0f\n", shownCount(count));
    if (out)
        return true;
    dvnLog("Retry newZeroedArray with newArray and memset\n");
    // The retry takes its block from the same heap functions as the first
    // try, so that one release function serves both.
    if (available && n <= SIZE_MAX / sizeof(int)) {
        out = static_cast<int*>(std::malloc(static_cast<size_t>(n) * sizeof(int)));
        if (out)
            std::memset(out, 0, static_cast<size_t>(n) * sizeof(int));
    }
    dvnLog("Retry newZeroedArray with newArray and memset result = %d\n", out ? 1 : 0);
    return out != nullptr;
}

void freeZeroedArray(int* block) noexcept { std::free(block); }

}  // namespace DVNUtils
