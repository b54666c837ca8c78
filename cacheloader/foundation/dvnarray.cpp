#include "cacheloader/foundation/dvnarray.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "platform/system.h"

namespace DVNUtils {

namespace {

// Counts are shown as the unsigned 64-bit number in single precision.
double shownCount(int64_t count) { return static_cast<double>(static_cast<float>(static_cast<uint64_t>(count))); }

std::atomic<int64_t> availableForTests{-1};
std::atomic<uint64_t> shortfalls{0};
// Bytes of blocks below checkedBlockBytes that this thread made since it
// last looked at the memory: each thread counts its own, so that threads
// that make many small blocks do not wait for each other.
thread_local uint64_t uncheckedBytes = 0;

// Without a figure of the memory available, only blocks up to this size are
// made: nothing can be weighed, and frames of usual sizes still open.
const uint64_t unweighableBlockBytes = uint64_t(256) << 20;

// The memory available in bytes, physical or virtual, whichever is less;
// -1 when the machine tells none (its table lacks the line, which reads as
// 0) or the figure cannot be read. The bytes themselves: the figure in
// megabytes is rounded up, and a block let through on room that is not
// there ends the process in a memory group.
int64_t availableNow() noexcept {
    const int64_t tests = availableForTests.load();
    if (tests >= 0)
        return tests;
    try {
        const platform::MemoryFigures m = platform::memoryFigures();
        const uint64_t least = std::min(m.availablePhysical, m.availableVirtual);
        return least > 0 ? static_cast<int64_t>(std::min<uint64_t>(least, INT64_MAX)) : -1;
    } catch (...) {
        return -1;
    }
}

// Large blocks let through are taken from the memory available only as
// their pages are filled: until then the machine's figure still shows
// them as free, and threads weighing blocks at once would each be given
// the same memory. So what was let through and is not filled yet counts
// as taken, for the whole process: each block from the moment it is let
// through (beingMade) until it is made, then as far as its pages are not
// in memory, until it is freed. The lock also makes each weighing one
// step.
struct Unfilled {
    const void* start;
    size_t bytes;
};
const int maxUnfilled = 1024;
std::mutex weighing;
uint64_t beingMade = 0;
Unfilled unfilled[maxUnfilled];
int unfilledCount = 0;
// unfilledCount, for a release that finds nothing to forget without the lock.
std::atomic<int> unfilledListed{0};

void forgetUnfilled(int i) {
    unfilled[i] = unfilled[--unfilledCount];
    unfilledListed.store(unfilledCount, std::memory_order_relaxed);
}

// What the listed blocks lack of being filled; those filled, or freed
// where they were not seen, leave the list. Under the lock.
uint64_t unfilledBytes() {
    uint64_t lacking = 0;
    for (int i = 0; i < unfilledCount;) {
        int64_t filled = 0;
        const Unfilled& u = unfilled[i];
        if (!platform::residentBytes(u.start, static_cast<int64_t>(u.bytes), &filled) ||
            static_cast<uint64_t>(filled) >= u.bytes) {
            forgetUnfilled(i);
            continue;
        }
        lacking += u.bytes - static_cast<uint64_t>(filled);
        ++i;
    }
    return lacking;
}

// What blocks of these bytes take once filled: also the page tables that
// map them, 8 bytes for each page of 4 KB, which a memory group charges as
// it charges the pages. A block of 900 MB needs 1.8 MB of them, enough to
// end a process whose group had room for the block's bytes alone.
uint64_t withPageTables(uint64_t bytes) { return bytes + bytes / 512; }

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
    int64_t available = 0;
    uint64_t room = 0;
    bool fits = false;
    {
        std::lock_guard<std::mutex> guard(weighing);
        available = availableNow();
        uint64_t needs = weighed;
        if (available < 0) {
            room = unweighableBlockBytes;
        } else {
            const uint64_t promised = withPageTables(beingMade + unfilledBytes());
            room = static_cast<uint64_t>(available) > promised ? static_cast<uint64_t>(available) - promised : 0;
            needs = withPageTables(weighed);
        }
        fits = needs <= room;
        if (fits) {
            // Small blocks are made already: only a large one is still to
            // come.
            if (!together)
                beingMade += weighed;
            spentForTests(needs);
        }
    }
    if (fits) {
        if (together)
            uncheckedBytes = 0;
        return true;
    }
    shortfalls.fetch_add(1);
    // Those made before it stay to be weighed: while memory is short, every
    // further block is.
    if (together)
        uncheckedBytes -= bytes;
    if (!quiet) {
        const long long shown = static_cast<long long>(available < 0 ? 0 : room >> 20);
        if (!together)
            dvnLog("A block of %lld MB is more than the %lld MB of memory available\n",
                   static_cast<long long>(bytes >> 20), shown);
        else
            dvnLog("Blocks of %lld MB made together are more than the %lld MB of memory available\n",
                   static_cast<long long>(weighed >> 20), shown);
    }
    return false;
}

void blockMade(const void* block, size_t bytes) noexcept {
    if (!block && bytes > 0)
        shortfalls.fetch_add(1);
    if (bytes < checkedBlockBytes)
        return;
    std::lock_guard<std::mutex> guard(weighing);
    beingMade -= bytes < beingMade ? bytes : beingMade;
    // The test figure falls at once.
    if (!block || availableForTests.load() >= 0)
        return;
    // A listed block that the new one overlaps was freed unseen.
    const char* start = static_cast<const char*>(block);
    for (int i = 0; i < unfilledCount;) {
        const char* other = static_cast<const char*>(unfilled[i].start);
        if (other < start + bytes && start < other + unfilled[i].bytes)
            forgetUnfilled(i);
        else
            ++i;
    }
    if (unfilledCount == maxUnfilled)
        unfilledBytes();
    // A list still full leaves the block to the machine's figure alone.
    if (unfilledCount < maxUnfilled) {
        unfilled[unfilledCount++] = {block, bytes};
        unfilledListed.store(unfilledCount, std::memory_order_relaxed);
    }
}

void blockFreed(const void* block) noexcept {
    if (!block || unfilledListed.load(std::memory_order_relaxed) == 0)
        return;
    std::lock_guard<std::mutex> guard(weighing);
    for (int i = 0; i < unfilledCount; ++i)
        if (unfilled[i].start == block) {
            forgetUnfilled(i);
            return;
        }
}

uint64_t memoryShortfalls() noexcept { return shortfalls.load(); }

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
    // Only a block of a size that could be weighed was.
    const bool weighed = count > 0 && n <= SIZE_MAX / sizeof(int);
    errno = ENOMEM;
    if (available) {
        errno = 0;
        out = static_cast<int*>(std::calloc(static_cast<size_t>(count), sizeof(int)));
    }
    if (!out && count > 0)
        shortfalls.fetch_add(1);
    if (!out && errno == ENOMEM)
        dvnLog("[ERROR] newZeroedArray failed to allocate ENOMEM %.0f\n", shownCount(count));
    if (!out) {
        dvnLog("Retry newZeroedArray with newArray and memset\n");
        // The retry takes its block from the same heap functions as the
        // first try, so that one release function serves both.
        if (available && n <= SIZE_MAX / sizeof(int)) {
            out = static_cast<int*>(std::malloc(static_cast<size_t>(n) * sizeof(int)));
            if (out)
                std::memset(out, 0, static_cast<size_t>(n) * sizeof(int));
        }
        dvnLog("Retry newZeroedArray with newArray and memset result = %d\n", out ? 1 : 0);
    }
    if (available && weighed)
        blockMade(out, static_cast<size_t>(n) * sizeof(int));
    return out != nullptr;
}

void freeZeroedArray(int* block) noexcept {
    blockFreed(block);
    std::free(block);
}

}  // namespace DVNUtils
