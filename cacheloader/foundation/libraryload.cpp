#include "cacheloader/foundation/libraryload.h"

#include "cacheloader/foundation/loaderthreadmanager.h"

namespace DVNUtils {

namespace {

OrvoUtils::ThreadManager* defaultManager = nullptr;
bool affinityAtLoad = true;

struct DefaultThreadManager {
    DefaultThreadManager() {
        affinityAtLoad = OrvoUtils::useThreadAffinity();
        if (!defaultManager)
            defaultManager = OrvoUtils::createThreadManager();
    }
    // A worker that does not end is let go and logged, never killed.
    ~DefaultThreadManager() {
        if (!defaultManager)
            return;
        defaultManager->terminateThreads(true);
        OrvoUtils::destroyThreadManager(defaultManager);
        defaultManager = nullptr;
    }
};

// Determined while loading, so that setting ORVO_NUM_THREADS later has no
// effect.
struct DefaultThreadCount {
    DefaultThreadCount() { OrvoUtils::getNumProcessors(); }
};

DefaultThreadManager defaultThreadManagerObject __attribute__((init_priority(DVN_LOAD_ORDER_DEFAULT_THREAD_MANAGER)));
DefaultThreadCount defaultThreadCountObject __attribute__((init_priority(DVN_LOAD_ORDER_UTILITIES)));

}  // namespace

OrvoUtils::ThreadManager* defaultThreadManager() { return defaultManager; }

bool threadAffinityAtLoad() { return affinityAtLoad; }

}  // namespace DVNUtils
