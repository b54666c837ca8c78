// The library's own thread manager: the form that crosses the library's
// boundary (see quvloader.h), carried out by the utilities' worker pool.
//
// This header sees only the boundary form. Its source file also includes the
// utilities' pool, whose interface types have the same names; the aliases
// below name the boundary's types there.
#pragma once

#include "cacheloader/quvloader.h"

namespace OrvoUtils {

class LoaderThreadManager final : public ThreadManager {
public:
    using Manager = ThreadManager;
    using Procedure = ThreadProcedure;
    using Job = MultiThreaded;
    using Progress = ThreadProgress;

    LoaderThreadManager();
    ~LoaderThreadManager();
    LoaderThreadManager(const LoaderThreadManager&) = delete;
    LoaderThreadManager& operator=(const LoaderThreadManager&) = delete;

    // False when the pool itself could not be made.
    bool isValid() const { return pool != nullptr; }

    // The managers made by createThreadManager and not yet destroyed. The
    // list needs no memory of its own and no destructor, so it serves until
    // the library's last static object has gone.
    static void noteMade(LoaderThreadManager* manager);
    // Takes the manager off the list; false when it is not on it.
    static bool forgetMade(ThreadManager* manager);

    void terminateThreads(bool force) override;
    int run(int threadCount, Job* job, Progress* progress, bool reportProgress) override;
    void setLowPriority(bool low) override;
    int startThread(Procedure* procedure, void* data) override;
    void setStackSize(int size) override;
    int getCurrentThreadIndex() override;

private:
    struct Pool;
    Pool* pool;
    LoaderThreadManager* nextMade = nullptr;
};

// The utilities' default thread count (ORVO_NUM_THREADS, the NUMA nodes, the
// processor count), computed once; the library computes it while loading.
int getNumProcessors();
int getNumAvailableProcessors();
bool useThreadAffinity();

// A new LoaderThreadManager owned by the caller, null when it cannot be made.
ThreadManager* createThreadManager();
// Terminates and frees a manager made by createThreadManager; null, and a
// manager it did not make, are ignored (the latter with a log line).
void destroyThreadManager(ThreadManager* manager);

}  // namespace OrvoUtils
