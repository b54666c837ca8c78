// Parallel jobs. A job set (a class derived from DvnParallel) owns a chain of
// Jobs, one per worker; each Job occupies one worker thread of a thread
// manager while the set is bound to it, sleeping between runs. A run hands
// every job its part of the work and calls the set's Execute for it on the
// job's thread; the calling thread waits until all are done. Without a thread
// manager the same code runs on the calling thread, one job, inline.
//
// A set takes the thread manager at the top of the library's thread-manager
// stack when it first prepares. When that manager is popped (the host has
// told the library to let it go), every set bound to it ends its jobs, so
// that no worker of the manager is held or used afterwards; such a set
// prepares again on its next run, with the count it asked for and the range
// it last split, bound to the new top (or to none).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "cacheloader/foundation/dvnarray.h"
#include "cacheloader/foundation/dvnevent.h"
#include "cacheloader/quvloader.h"

namespace DVNUtils {

class DvnParallel;

class Job : public OrvoUtils::ThreadProcedure {
public:
    Job();
    virtual ~Job();

    // The worker's loop; data is the job's index.
    void run(void* data) override;
    const char* getName() override;

    // Ordered sections in index order: 0 when the job's turn has come, 1
    // when the job is told to quit or the set is aborted.
    int WaitTurn();
    void SignalArrival();

    int64_t rangeStart;
    int64_t rangeSize;
    int64_t rangeEnd;
    int32_t command;
    int32_t index;
    DvnParallel* owner;
    Job* next;  // owned
    bool collectMode;

    DvnEventLock events;
    DvnEvent goEvent;
    DvnEvent doneEvent;
    DvnEvent quitEvent;
    DvnEvent exitedEvent;

private:
    friend class DvnParallel;
    bool hasThread = false;  // handed to a worker that has not left yet
    std::atomic<bool> collectDone{false};
    std::atomic<bool> collectWaiting{false};
};

// A job body in place of the set's Execute.
class TMTJobProcHolderInterface {
public:
    virtual ~TMTJobProcHolderInterface() = default;
    virtual void Execute(Job* job) = 0;
};

template <typename T>
class TMTJobProcHolder : public TMTJobProcHolderInterface {
public:
    TMTJobProcHolder(T* object, void (*callback)(T*, Job*)) : object(object), callback(callback) {}
    void Execute(Job* job) override {
        if (object && callback)
            callback(object, job);
    }

    T* object;
    void (*callback)(T*, Job*);
};

// Where job threads may run: processor nodes with their group, mask and the
// running total of processors up to and including each.
struct DvnTopology {
    struct Node {
        uint16_t group;
        uint64_t mask;
        uint32_t processorsUpTo;
    };
    const Node* nodes;
    int selectableNodes;
    int nodeCount;
    int processorCount;
    // Pins a thread to processors of a group; null pins by the mask alone.
    int (*setGroupAffinity)(void* thread, uint16_t group, uint64_t mask);
};

class DvnParallel {
public:
    explicit DvnParallel(OrvoUtils::ThreadManager* manager = nullptr);
    virtual ~DvnParallel();
    DvnParallel(const DvnParallel&) = delete;
    DvnParallel& operator=(const DvnParallel&) = delete;

    virtual void Execute(Job* job);
    virtual const char* GetName();
    virtual int IsAborted();
    // Null when the job cannot be made.
    virtual Job* CreateJob();
    virtual void OnJobDone(Job* job);
    virtual int GetDefaultThreadCount();

    // Binds the thread manager and (re)creates the jobs: threads -1 takes
    // the default count. False when no job could be made.
    bool Prepare(int threads, const DvnTopology* topology = nullptr, const uint8_t* selection = nullptr);
    // Divides [0, total) among the jobs in contiguous ranges differing in
    // size by at most one; prepares with -1 when there are no jobs.
    void SplitRange(int64_t total);
    void Run(int command, OrvoUtils::ThreadProgress* progress = nullptr);
    void RunCollect(int command, OrvoUtils::ThreadProgress* progress = nullptr);
    void RunHolder(OrvoUtils::ThreadProgress* progress = nullptr);
    int ReleaseJobs();
    OrvoUtils::ThreadManager* GetThreadManager();
    // Installs a job body (owned); an earlier one is released first.
    void SetHolder(TMTJobProcHolderInterface* holder);

    // In a job body; every job of the set must call it. 1 when the set is
    // aborted, else 0 once all jobs have arrived.
    int Barrier();
    // In a job body: hands a result to OnJobDone on the collecting thread.
    void JobCheckpoint(Job* job, int final);

    std::atomic<int> progressCounter;
    int32_t jobCount;
    TMTJobProcHolderInterface* holder;
    OrvoUtils::ThreadProgress* progress;
    std::atomic<int> aborted;
    DvnEventLock barrierLock;
    DvnEvent barrierIn;
    DvnEvent barrierOut;
    std::atomic<int> barrierCount;
    char name[128];
    Job* firstJob;
    std::atomic<int> turn;
    DvnArray<void*> threadHandles;
    OrvoUtils::ThreadManager* threadManager;
    std::atomic<int> startedCount;
    DvnEvent allStarted;

private:
    friend class Job;
    friend void popThreadManager();

    bool prepareLocked(int threads, const DvnTopology* topology, const uint8_t* selection);
    void splitLocked(int64_t total);
    void bindManager();
    void unbindManager();
    void destroyJobs();
    // Falls back to one job on the calling thread.
    bool prepareInline();
    bool threaded() const { return threadManager && !inlineJobs; }
    void beginRun(OrvoUtils::ThreadProgress* progress);
    void waitForJobs();
    void runBody(Job* job);
    void applyAffinity(const DvnTopology* topology, const uint8_t* selection);

    std::mutex driveLock;  // one driving thread at a time; held by runs and by releases
    bool inlineJobs = false;
    // What the set was last prepared and split with, for preparing it again
    // after its manager was let go.
    int requestedThreads = -1;
    int64_t splitTotal = -1;
    bool released = false;
    std::atomic<int> collectedCount{0};
    // The library's list of sets, for releasing a popped manager.
    DvnParallel* setPrevious = nullptr;
    DvnParallel* setNext = nullptr;
    int pins = 0;
    bool releasePending = false;
};

// The library's thread-manager stack: the host's managers, the top one
// serving job sets that prepare. A push whose growth fails leaves the stack
// as it was and returns false. Popping releases the manager from every set
// bound to it unless it is still on the stack.
bool pushThreadManager(OrvoUtils::ThreadManager* manager);
void popThreadManager();
OrvoUtils::ThreadManager* currentThreadManager();
// Entries on the stack (for tests and diagnostics).
int threadManagerStackDepth();

}  // namespace DVNUtils
