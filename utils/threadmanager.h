// A pool of worker threads: runs one job on n workers and waits for them, or
// starts a single procedure on a worker without waiting. Workers are made on
// demand, kept and reused.
//
// ORVO_NUM_THREADS (a number of 1 or more) fixes the default worker count;
// ORVO_USE_THREAD_AFFINITY=0 stops pinning workers to NUMA nodes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/containers.h"
#include "utils/sequence.h"

namespace OrvoUtils {

// The installer's form of the pool interface. quvloader publishes another form
// under the same names (no start with an index, another progress interface)
// and links this one as its implementation; the namespace keeps the two apart
// in one binary while callers here still write OrvoUtils::ThreadManager.
inline namespace installerpool {

// What the caller of ThreadManager::run may supply to watch and steer it.
class ProgressReporter {
public:
    virtual void setProgress(int total) { (void)total; }
    // Non-zero asks the run to stop; it becomes the run's result.
    virtual int getAbortCode() { return 0; }
    // Whether the waiting thread may run the caller's event processing.
    virtual bool canProcessEvents() { return false; }
    virtual void processEvents() {}
    virtual void log(int level, int code, const char* format, ...) __attribute__((format(printf, 4, 5))) {
        (void)level;
        (void)code;
        (void)format;
    }
    virtual void beginThreads() {}
    virtual void endThreads() {}

protected:
    ~ProgressReporter() = default;
};

// A job that a thread manager runs on n workers at once. Each part splits the
// work by threadIndex and threadCount, adds its progress units to its
// counter and stops early once the abort flag is non-zero.
class MultiThreaded {
public:
    virtual void run(std::atomic<int>* abortFlag, std::atomic<int>* progressCounter, int threadIndex,
                     int threadCount) = 0;
    // Names the worker threads while they run the job; null leaves them.
    virtual const char* getName() { return nullptr; }

    std::atomic<int> progressBase{0};  // progress counted outside the workers
    std::atomic<int> abortCode{0};     // 0 while running

protected:
    ~MultiThreaded() = default;
};

// A procedure that a thread manager runs on one worker without waiting.
class ThreadProcedure {
public:
    virtual void run(void* data) = 0;
    virtual const char* getName() { return nullptr; }

protected:
    ~ThreadProcedure() = default;
};

// The pool's interface. Implementations are destroyed through
// destroyThreadManager, never through this type.
class ThreadManager {
public:
    virtual void terminateThreads(bool force) = 0;
    // Runs the job on threadCount workers (0: the default count; a negative
    // count runs nothing) and waits; returns the job's abort code, 0 when it
    // was not aborted.
    virtual int run(int threadCount, MultiThreaded* job, ProgressReporter* progress, bool reportProgress) = 0;
    virtual void setLowPriority(int flag) = 0;
    // Starts the procedure on a worker and returns at once: 0, or -1 when no
    // worker could be started (the procedure then does not run).
    virtual int startThread(ThreadProcedure* procedure, void* data, int threadIndex) = 0;
    virtual int startThread(ThreadProcedure* procedure, void* data) = 0;
    virtual void setStackSize(int size) = 0;
    // The index of the calling worker of this manager, else -1.
    virtual int getCurrentThreadIndex() = 0;

protected:
    ~ThreadManager() = default;
};

}  // namespace installerpool

// One NUMA node: its processors (those the process may use) and the count
// of processors of this node and all before it.
struct NumaNode {
    uint16_t group = 0;
    std::vector<int> processors;
    int processorsUpTo = 0;
};

// The machine's NUMA nodes as far as worker placement needs them.
struct ProcessorTopology {
    PArray<NumaNode> nodes{100};
    int usedNodeCount = 0;  // nodes with processors
    int processorCount = 0;
    int nodeCount = -1;  // -1: not read yet

    ~ProcessorTopology() { nodes.Free(); }
    // Reads the layout from the system's node folder; without it, or when
    // affinity is off, nodeCount becomes 0.
    void read(const char* nodeFolder, bool useAffinity);
    // Node of worker slot s when workers fill the nodes in order, each as
    // many as it has processors.
    int nodeOfSlot(int slot) const;
};

struct WorkerThread;
struct ThreadGroup;

inline namespace installerpool {

// The pool on this system.
class WinThreadManager final : public ThreadManager {
public:
    WinThreadManager();
    // Places workers by the NUMA layout under another folder (for tests).
    explicit WinThreadManager(const char* nodeFolder);
    // With the affinity setting given instead of read from the environment
    // (a caller that reads ORVO_USE_THREAD_AFFINITY once for good).
    WinThreadManager(const char* nodeFolder, bool useAffinity);
    ~WinThreadManager();
    WinThreadManager(const WinThreadManager&) = delete;
    WinThreadManager& operator=(const WinThreadManager&) = delete;

    void terminateThreads(bool force) override;
    int run(int threadCount, MultiThreaded* job, ProgressReporter* progress, bool reportProgress) override;
    void setLowPriority(int flag) override;
    int startThread(ThreadProcedure* procedure, void* data, int threadIndex) override;
    int startThread(ThreadProcedure* procedure, void* data) override;
    void setStackSize(int size) override;
    int getCurrentThreadIndex() override;

private:
    WorkerThread* acquireWorker(ProgressReporter* progress);
    void dropWorker(WorkerThread* worker);
    static void workerMain(void* worker);

    ProcessorTopology topology;
    std::string nodeFolder;
    bool affinity;
    Sequence<WorkerThread*> workers{10};
    Sequence<ThreadGroup> groups{10};
    std::mutex lock;  // guards both sequences
    // Set and read by callers on any thread (job sets prepare side by side).
    std::atomic<int> lowPriority{0};
    std::atomic<int> stackSize{0};
};

// A new manager owned by the caller, or null when memory ran out.
ThreadManager* createThreadManager();
// Ends the manager's workers and frees it; null is ignored.
void destroyThreadManager(ThreadManager* manager);

}  // namespace installerpool

// ORVO_NUM_THREADS when it reads as 1 or more; else the processors of the
// NUMA nodes when affinity is in use; else the system's processor count.
// Computed once per process.
int getDefaultThreadCount();
int getNumProcessors();
// The default count, but no more than the process may run on.
int getNumAvailableProcessors();
// False when ORVO_USE_THREAD_AFFINITY is set and reads as 0.
bool useThreadAffinity();

// Names the calling thread for debuggers.
void setThreadName(const char* name);

// A thread of this process, as priority helpers take it.
struct ThreadHandle {
    uint32_t id;
};
ThreadHandle getCurrentThreadHandle();
void setThreadLowPriority(ThreadHandle thread, int flag);
bool isThreadLowPriority(ThreadHandle thread);

// A recursive lock: the owner may enter again and leaves as often.
class CriticalSection {
public:
    // The lock lives as long as the object; init and destroy only mark the
    // span in which it is used.
    void init() {}
    void initWithSpin() {}
    void destroy() {}
    void enter() { mutex.lock(); }
    bool tryEnter() { return mutex.try_lock(); }
    void leave() { mutex.unlock(); }

private:
    std::recursive_mutex mutex;
};

}  // namespace OrvoUtils
