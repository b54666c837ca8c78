// Test entry points over the library's objects, so that a host program can
// hand over a thread manager and run job sets in a library it loaded with
// dlopen. Built as a separate module; the library itself exports none of it.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "cacheloader/cache/frame.h"
#include "cacheloader/cache/modules.h"
#include "cacheloader/foundation/dvnarray.h"
#include "cacheloader/foundation/dvnlog.h"
#include "cacheloader/foundation/dvnparallel.h"
#include "cacheloader/foundation/libraryload.h"
#include "cacheloader/foundation/loaderthreadmanager.h"
#include "cacheloader/quvloader.h"

namespace {

// Each job adds one for every index of its range, so a run over total
// indices adds exactly total.
class CountingJobs : public DVNUtils::DvnParallel {
public:
    void Execute(DVNUtils::Job* job) override {
        for (int64_t i = job->rangeStart; i < job->rangeEnd; ++i)
            counted.fetch_add(1, std::memory_order_relaxed);
    }
    const char* GetName() override { return "ProbeCount"; }
    std::atomic<int64_t> counted{0};
};

// A set kept between calls, to see what releasing and unloading do to it.
std::unique_ptr<CountingJobs> keptSet;

// 1 in a freshly loaded copy: nothing survives an unload.
int loads = 0;
struct CountLoad {
    CountLoad() { ++loads; }
} countLoad;

}  // namespace

extern "C" {

QUV_EXPORT int probeLoads() { return loads; }

QUV_EXPORT int probeHandOver(OrvoUtils::ThreadManager* manager) { return DVNUtils::pushThreadManager(manager) ? 1 : 0; }

QUV_EXPORT void probeRelease() { DVNUtils::popThreadManager(); }

QUV_EXPORT int probeStackDepth() { return DVNUtils::threadManagerStackDepth(); }

QUV_EXPORT int probeDefaultThreadCount() { return OrvoUtils::getNumProcessors(); }

QUV_EXPORT int probeHasDefaultManager() { return DVNUtils::defaultThreadManager() ? 1 : 0; }

QUV_EXPORT int probeAffinityAtLoad() { return DVNUtils::threadAffinityAtLoad() ? 1 : 0; }

// Counts [0, total) runs times with a new set of the given thread count;
// the jobs made go to *jobs.
QUV_EXPORT long long probeCount(long long total, int threads, int runs, int* jobs) {
    CountingJobs set;
    set.Prepare(threads);
    set.SplitRange(total);
    for (int r = 0; r < runs; ++r)
        set.Run(0);
    if (jobs)
        *jobs = set.jobCount;
    return set.counted.load();
}

// Makes (or with threads 0 drops) the kept set and runs it once over total.
QUV_EXPORT long long probeKeep(long long total, int threads) {
    if (threads == 0) {
        keptSet.reset();
        return 0;
    }
    if (!keptSet)
        keptSet.reset(new (std::nothrow) CountingJobs);
    if (!keptSet)
        return -1;
    keptSet->counted.store(0);
    keptSet->Prepare(threads);
    keptSet->SplitRange(total);
    keptSet->Run(0);
    return keptSet->counted.load();
}

// The reference count of a frame, read by the frame's layout (as a run-time
// module would), whichever copy of the library made it.
QUV_EXPORT int probeFrameRefCount(IQuv* frame) { return static_cast<DravoniFrameData*>(frame)->refCount; }

QUV_EXPORT void probeSetLogPath(const char* path) { DVNUtils::setDvnLogPath(path); }

// How many set-up and release calls (exclusive non-zero) or module uses
// wait for the modules now.
QUV_EXPORT int probeModuleCallsWaiting(int exclusive) { return CacheIO::ModuleCallsWaiting(exclusive != 0); }

// The value the last set-up stored.
QUV_EXPORT int probeStoredValue() { return CacheIO::StoredValue(); }

// The memory taken as available from now on (falling by what is made), or
// with -1 the machine's again.
QUV_EXPORT void probeSetAvailableMemory(long long bytes) { DVNUtils::setAvailableMemoryForTests(bytes); }

// A block of bytes made as the library makes its arrays and left unfilled;
// null when the memory check refuses it.
QUV_EXPORT void* probeMakeBlock(long long bytes) {
    return bytes < 0 ? nullptr : DVNUtils::newArray<char>(static_cast<size_t>(bytes));
}

QUV_EXPORT void probeFillBlock(void* block, long long bytes) { std::memset(block, 1, static_cast<size_t>(bytes)); }

QUV_EXPORT void probeFreeBlock(void* block) { DVNUtils::freeArray(static_cast<char*>(block)); }

}  // extern "C"
