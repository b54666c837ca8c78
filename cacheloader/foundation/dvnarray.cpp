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
// Bytes of blocks below checkedBlockBytes that this thread made since it
// last looked at the memory: each thread counts its own, so that threads
// that make many small blocks do not wait for each other.
thread_local uint64_t uncheckedBytes = 0;

// Without a figure of the memory available, only blocks up to this size are
// made: nothing can be weighed, and frames of usual sizes still open.
const uint64_t unweighableBlockBytes = uint64_t(256) << 20;

// The memory available in bytes; -1 when the machine tells none (its table
// lacks the line, which reads as 0) or the figure cannot be read.
int64_t availableNow() noexcept {
    const int64_t tests = availableForTests.load();
    if (tests >= 0)
        return tests;
    try {
        const int64_t megabytes = OrvoUtils::getAvailableMemoryMB();
        return megabytes > 0 ? megabytes * (int64_t(1) << 20) : -1;
    } catch (...) {
        return -1;
    }
}

void spentForTests(uint64_t bytes) noexcept {
    int64_t left = availableForTests.load();
    while (left >= 0 && !availableForTests.compare_exchange_weak(
                            left, bytes >= static_cast<uint64_t>(left) ? 0 : left - static_cast<int64_t>(bytes))) {
    }
}

}  // namespace

bool memoryAvailableFor(size_t bytes, bool quiet) noexcept {
    const bool together = bytes < checkedBlockBytes;
    uint64_t weighed = bytes;
    if (together) {
        uncheckedBytes += bytes;
        if (uncheckedBytes < checkedBlockBytes)
            return true;
        weighed = uncheckedBytes;
    }
    const int64_t available = availableNow();
    if (weighed <= (available < 0 ? unweighableBlockBytes : static_cast<uint64_t>(available))) {
        if (together)
            uncheckedBytes = 0;
        spentForTests(weighed);
        return true;
    }
    // Those made before it stay to be weighed: while memory is short, every
    // further block is.
    if (together)
        uncheckedBytes -= bytes;
    if (!quiet) {
        const long long shown = static_cast<long long>(available < 0 ? 0 : available >> 20);
        if (!together)
            dvnLog("A block of %lld MB is more than the %lld MB of memory available\n",
                   static_cast<long long>(bytes >> 20), shown);
        else
            dvnLog("Blocks of %lld MB made together are more than the %lld MB of memory available\n",
                   static_cast<long long>(weighed >> 20), shown);
    }
    return false;
}

void setAvailableMemoryForTests(int64_t bytes) noexcept {
    uncheckedBytes = 0;
    availableForTests.store(bytes < 0 ? -1 : bytes);
}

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
