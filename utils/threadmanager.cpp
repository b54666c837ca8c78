#include "utils/threadmanager.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/system.h"
#include "platform/threads.h"
#include "utils/debuglog.h"

namespace OrvoUtils {

namespace {

enum WorkerState { Idle = 0, Busy = 1, Terminated = 2, Reserved = 3, Starting = 4 };

enum WorkerCommandCode { CommandRunJob = 4096, CommandTerminate = 4097, CommandRunProcedure = 4098 };

// How long terminateThreads waits for each worker.
const int terminateTimeoutMs = 2000;
// How often a waiting run looks at its reporter.
const int waitStepMs = 200;

// The worker and manager the calling thread serves, and its index there.
thread_local const WinThreadManager* currentManager = nullptr;
thread_local int currentIndex = -1;

// Reads a leading decimal integer as atoi does (blanks and a sign allowed,
// the rest ignored), clamped to the int range.
int leadingInteger(const char* text) {
    long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

struct WorkerCommand {
    int command = 0;
    WorkerCommand* next = nullptr;
};

// FIFO of commands whose nodes are recycled through a free list.
class CommandQueue {
public:
    void push(int command) {
        WorkerCommand* node = freeList;
        if (node)
            freeList = node->next;
        else
            node = nodes.append();
        node->command = command;
        node->next = nullptr;
        if (tail)
            tail->next = node;
        else
            head = node;
        tail = node;
        ++count;
    }
    bool pop(int* command) {
        WorkerCommand* node = head;
        if (!node)
            return false;
        head = node->next;
        if (!head)
            tail = nullptr;
        *command = node->command;
        node->next = freeList;
        freeList = node;
        --count;
        return true;
    }
    bool empty() const { return count == 0; }

private:
    Sequence<WorkerCommand> nodes{100};
    WorkerCommand* head = nullptr;
    WorkerCommand* tail = nullptr;
    WorkerCommand* freeList = nullptr;
    int count = 0;
};

// The workers of one run and the signal that the last of them has finished.
struct ThreadGroup {
    std::atomic<int> remaining{0};
    std::mutex mutex;
    std::condition_variable doneEvent;
    int inUse = 0;

    void finishOne() {
        std::lock_guard<std::mutex> guard(mutex);
        if (remaining.fetch_sub(1) - 1 <= 0)
            doneEvent.notify_all();
    }
    // True once every part has finished; waits at most milliseconds.
    bool waitDone(int milliseconds) {
        std::unique_lock<std::mutex> guard(mutex);
        return doneEvent.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                  [this] { return remaining.load() <= 0; });
    }
};

// Where a worker runs its next work.
enum class Placement { Keep, Processors };

struct alignas(128) WorkerThread {
    // The work, written by the controller before it queues a command and
    // read by the worker after it took the command.
    MultiThreaded* job = nullptr;
    std::atomic<int>* abortFlag = nullptr;
    std::atomic<int> progressCounter{0};
    int threadIndex = 0;
    ThreadGroup* group = nullptr;
    int threadCount = 0;
    ThreadProcedure* procedure = nullptr;
    void* procedureData = nullptr;
    bool lowPriority = false;
    Placement placement = Placement::Keep;
    std::vector<int> processors;

    std::atomic<int> state{Starting};
    platform::ThreadHandle threadHandle;
    // False for a record whose thread could not be started; such a record
    // is tried again by the next acquisition.
    std::atomic<bool> started{false};
    WinThreadManager* manager = nullptr;

    CommandQueue commandQueue;
    std::mutex lock;  // guards the queue
    std::condition_variable commandEvent;
    // One share for the manager and one for the running thread; the last to
    // let go frees the record.
    std::atomic<int> refCount{1};

    // What the thread has applied to itself so far.
    int appliedLow = -1;

    void post(int command) {
        {
            std::lock_guard<std::mutex> guard(lock);
            commandQueue.push(command);
        }
        commandEvent.notify_one();
    }
    int take() {
        std::unique_lock<std::mutex> guard(lock);
        commandEvent.wait(guard, [this] { return !commandQueue.empty(); });
        int command = 0;
        commandQueue.pop(&command);
        return command;
    }
    void release() {
        if (refCount.fetch_sub(1) - 1 == 0)
            delete this;
    }
    // Priority and placement are applied by the thread itself, before the
    // work, and only when they change.
    void applySettings() {
        uint32_t self = platform::currentThreadId();
        int low = lowPriority ? 1 : 0;
        if (low != appliedLow && platform::setThreadLowPriority(self, lowPriority) == 0)
            appliedLow = low;
        if (placement == Placement::Processors)
            platform::setThreadAffinity(self, processors);
    }
};

void ProcessorTopology::read(const char* nodeFolder, bool useAffinity) {
    nodes.Resize(0);
    usedNodeCount = 0;
    processorCount = 0;
    nodeCount = 0;
    if (!useAffinity)
        return;
    std::vector<std::vector<int>> listed = platform::numaNodes(nodeFolder);
    if (listed.empty())
        return;
    // Only the processors the process may use count.
    std::vector<int> allowed = platform::processAffinity();
    for (const std::vector<int>& processors : listed) {
        NumaNode node;
        for (int cpu : processors)
            for (int ok : allowed)
                if (cpu == ok) {
                    node.processors.push_back(cpu);
                    break;
                }
        if (!node.processors.empty())
            ++usedNodeCount;
        processorCount += static_cast<int>(node.processors.size());
        node.processorsUpTo = processorCount;
        nodes.Add(node);
    }
    nodeCount = nodes.count;
}

int ProcessorTopology::nodeOfSlot(int slot) const {
    int k = 0;
    while (k < nodes.count - 1 && slot >= nodes.items[k].processorsUpTo)
        ++k;
    return k;
}

WinThreadManager::WinThreadManager() : WinThreadManager(platform::systemNodeFolder) {}

WinThreadManager::WinThreadManager(const char* folder) : WinThreadManager(folder, useThreadAffinity()) {}

WinThreadManager::WinThreadManager(const char* folder, bool useAffinity) : nodeFolder(folder), affinity(useAffinity) {
    debugPrint("[WinThreadManager] Constructor.\n");
}

WinThreadManager::~WinThreadManager() {
    debugPrint("[WinThreadManager] Destructor.\n");
    terminateThreads(false);
}

void WinThreadManager::setLowPriority(int flag) { lowPriority = flag; }

void WinThreadManager::setStackSize(int size) { stackSize = size; }

int WinThreadManager::getCurrentThreadIndex() { return currentManager == this ? currentIndex : -1; }

WorkerThread* WinThreadManager::acquireWorker(ProgressReporter* progress) {
    WorkerThread* worker = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        WorkerThread** idle = workers.find([](WorkerThread* w) {
            int expected = Idle;
            return w->state.compare_exchange_strong(expected, Reserved);
        });
        if (idle)
            return *idle;
        WorkerThread** unstarted = workers.find([](WorkerThread* w) {
            int expected = Terminated;
            return !w->started.load() && w->state.compare_exchange_strong(expected, Starting);
        });
        if (unstarted) {
            worker = *unstarted;
        } else {
            worker = new (std::nothrow) WorkerThread;
            if (!worker)
                return nullptr;
            worker->manager = this;
            *workers.append() = worker;
        }
    }
    // The thread's share is taken here, so that the record outlives a
    // manager that gives up on the thread before it even ran.
    worker->refCount.store(2);
    if (platform::startThread(workerMain, worker, stackSize, &worker->threadHandle) != 0) {
        worker->refCount.store(1);
        worker->state.store(Terminated);
        return nullptr;
    }
    worker->started = true;
    if (progress && progress->canProcessEvents()) {
        while (worker->state.load() == Starting) {
            progress->processEvents();
            platform::sleepMilliseconds(1);
        }
    }
    return worker;
}

void WinThreadManager::dropWorker(WorkerThread* worker) { worker->release(); }

void WinThreadManager::workerMain(void* argument) {
    WorkerThread* worker = static_cast<WorkerThread*>(argument);
    currentManager = worker->manager;
    worker->state.store(Reserved);
    for (;;) {
        int command = worker->take();
        if (command == CommandRunJob) {
            worker->state.store(Busy);
            MultiThreaded* job = worker->job;
            ThreadGroup* group = worker->group;
            currentIndex = worker->threadIndex;
            worker->applySettings();
            if (worker->abortFlag->load() == 0) {
                if (const char* name = job->getName())
                    setThreadName(name);
                job->run(worker->abortFlag, &worker->progressCounter, worker->threadIndex, worker->threadCount);
            }
            // Free for the next run before the run learns that this part is
            // done, so that a run that follows finds every worker idle.
            worker->state.store(Idle);
            group->finishOne();
        } else if (command == CommandRunProcedure) {
            worker->state.store(Busy);
            currentIndex = worker->threadIndex;
            worker->applySettings();
            if (const char* name = worker->procedure->getName())
                setThreadName(name);
            worker->procedure->run(worker->procedureData);
            worker->state.store(Idle);
        } else if (command == CommandTerminate) {
            debugPrint("[WinThreadManager] Terminating thread %i\n", worker->threadIndex);
            break;
        }
    }
    currentManager = nullptr;
    currentIndex = -1;
    // The manager may free the record once it sees this state.
    worker->state.store(Terminated);
    worker->release();
    debugPrint("[WinThreadManager] Thread is terminating\n");
}

int WinThreadManager::run(int threadCount, MultiThreaded* job, ProgressReporter* progress, bool reportProgress) {
    if (!job)
        return -1;
    const int n = threadCount == 0 ? getNumProcessors() : threadCount;
    job->progressBase.store(0);
    job->abortCode.store(0);
    if (progress) {
        progress->log(0, 30000, "Setting up %i thread(s)\n", n);
        progress->beginThreads();
    }

    ThreadGroup* group = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (topology.nodeCount == -1)
            topology.read(nodeFolder.c_str(), affinity);
        group = groups.find([](ThreadGroup& g) { return g.inUse == 0; });
        if (!group)
            group = groups.append();
        group->inUse = 1;
        group->remaining.store(n);
    }

    // With several nodes, workers fill them in order, each node taking as
    // many as it has processors, and the assignment wraps around.
    const bool pin = topology.usedNodeCount > 1;
    int slot = 0;
    std::vector<WorkerThread*> running;
    std::vector<int> inlineParts;
    for (int i = 0; i < n; ++i) {
        WorkerThread* worker = acquireWorker(progress);
        if (!worker) {
            inlineParts.push_back(i);
            continue;
        }
        // A worker that ended its part may take another one of the same
        // run: its counter keeps the units of both, and the sum of the
        // run's progress takes each worker once.
        if (std::find(running.begin(), running.end(), worker) == running.end()) {
            worker->progressCounter.store(0);
            running.push_back(worker);
        }
        worker->job = job;
        worker->abortFlag = &job->abortCode;
        worker->group = group;
        worker->threadCount = n;
        worker->threadIndex = i;
        worker->procedure = nullptr;
        worker->lowPriority = lowPriority != 0;
        worker->placement = Placement::Keep;
        if (pin) {
            worker->placement = Placement::Processors;
            worker->processors = topology.nodes.items[topology.nodeOfSlot(slot)].processors;
            if (++slot >= topology.processorCount)
                slot = 0;
        }
        worker->post(CommandRunJob);
    }

    // Parts whose worker could not be started run here, as that worker.
    std::atomic<int> inlineProgress{0};
    for (int i : inlineParts) {
        const WinThreadManager* savedManager = currentManager;
        int savedIndex = currentIndex;
        currentManager = this;
        currentIndex = i;
        if (job->abortCode.load() == 0)
            job->run(&job->abortCode, &inlineProgress, i, n);
        currentManager = savedManager;
        currentIndex = savedIndex;
        group->finishOne();
    }

    while (!group->waitDone(waitStepMs)) {
        if (!progress)
            continue;
        if (progress->canProcessEvents())
            progress->processEvents();
        if (reportProgress) {
            int total = job->progressBase.load() + inlineProgress.load();
            for (WorkerThread* worker : running)
                total += worker->progressCounter.load(std::memory_order_relaxed);
            progress->setProgress(total);
        }
        // Parts that have not begun yet see this and skip their work.
        if (int abort = progress->getAbortCode())
            job->abortCode.store(abort);
    }

    {
        std::lock_guard<std::mutex> guard(lock);
        group->inUse = 0;
    }
    if (progress) {
        progress->endThreads();
        progress->log(0, 30000, "Threads completed\n");
        if (progress->canProcessEvents())
            progress->processEvents();
    }
    return job->abortCode.load();
}

int WinThreadManager::startThread(ThreadProcedure* procedure, void* data, int threadIndex) {
    if (!procedure)
        return -1;
    WorkerThread* worker = acquireWorker(nullptr);
    if (!worker)
        return -1;
    worker->procedure = procedure;
    worker->procedureData = data;
    worker->threadIndex = threadIndex;
    worker->threadCount = 1;
    worker->job = nullptr;
    worker->abortFlag = nullptr;
    worker->group = nullptr;
    worker->lowPriority = lowPriority != 0;
    // Back to the whole process, whatever node an earlier run pinned it to.
    worker->processors = platform::processAffinity();
    worker->placement = worker->processors.empty() ? Placement::Keep : Placement::Processors;
    worker->post(CommandRunProcedure);
    return 0;
}

int WinThreadManager::startThread(ThreadProcedure* procedure, void* data) { return startThread(procedure, data, 0); }

void WinThreadManager::terminateThreads(bool force) {
    std::vector<WorkerThread*> all;
    {
        std::lock_guard<std::mutex> guard(lock);
        workers.find([&all](WorkerThread* w) {
            all.push_back(w);
            return false;
        });
    }
    debugPrint("[WinThreadManager] Terminating %i threads\n", static_cast<int>(all.size()));
    // Every worker is told first, so that they end side by side.
    for (WorkerThread* worker : all)
        if (worker->started)
            worker->post(CommandTerminate);
    for (WorkerThread* worker : all) {
        if (worker->started) {
            debugPrint("[WinThreadManager] Waiting for OrvoGL thread to finish...\n");
            const int64_t deadline = platform::monotonicNanoseconds() + int64_t(terminateTimeoutMs) * 1000000;
            while (worker->state.load() != Terminated && platform::monotonicNanoseconds() < deadline)
                platform::sleepMilliseconds(1);
            if (worker->state.load() == Terminated) {
                platform::joinThread(&worker->threadHandle);
            } else {
                // Forced or not, a thread cannot be ended safely from outside:
                // it is let go and frees its record itself once its work returns.
                debugPrint("[WinThreadManager] Thread did not terminate for the timeout interval\n");
                (void)force;
                platform::detachThread(&worker->threadHandle);
            }
        }
        dropWorker(worker);
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        workers.free();
        groups.free();
    }
    debugPrint("[WinThreadManager] All threads terminated\n");
}

inline namespace installerpool {

ThreadManager* createThreadManager() { return new (std::nothrow) WinThreadManager(); }

void destroyThreadManager(ThreadManager* manager) {
    if (manager)
        delete static_cast<WinThreadManager*>(manager);
}

}  // namespace installerpool

bool useThreadAffinity() {
    std::string value;
    if (!platform::getEnv("ORVO_USE_THREAD_AFFINITY", &value))
        return true;
    return leadingInteger(value.c_str()) != 0;
}

int getDefaultThreadCount() {
    static const int count = [] {
        std::string value;
        if (platform::getEnv("ORVO_NUM_THREADS", &value)) {
            int n = leadingInteger(value.c_str());
            if (n >= 1)
                return n;
        }
        if (useThreadAffinity()) {
            int sum = 0;
            for (const std::vector<int>& node : platform::numaNodes(platform::systemNodeFolder))
                sum += static_cast<int>(node.size());
            if (sum > 0)
                return sum;
        }
        return platform::processorCount();
    }();
    return count;
}

int getNumProcessors() { return getDefaultThreadCount(); }

int getNumAvailableProcessors() {
    int count = getDefaultThreadCount();
    int allowed = static_cast<int>(platform::processAffinity().size());
    return allowed > 0 && allowed < count ? allowed : count;
}

void setThreadName(const char* name) { platform::setCurrentThreadName(name); }

ThreadHandle getCurrentThreadHandle() { return ThreadHandle{platform::currentThreadId()}; }

void setThreadLowPriority(ThreadHandle thread, int flag) { platform::setThreadLowPriority(thread.id, flag != 0); }

bool isThreadLowPriority(ThreadHandle thread) { return platform::isThreadLowPriority(thread.id); }

}  // namespace OrvoUtils
