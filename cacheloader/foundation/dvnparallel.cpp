/*
 * Drives job sets. Prepare builds a chain of Jobs and starts each one on a worker of the bound
 * thread manager. SplitRange cuts a range among the jobs, and Run, RunHolder or RunCollect wake
 * every job through its goEvent and wait for it. setsLock guards a list of all sets and a stack of
 * managers, while each set's driveLock serialises preparing, running and releasing.
 * popThreadManager marks the sets bound to a manager that has left the stack, then tears down
 * their jobs one set at a time under each set's driveLock; a released set rebuilds itself at its
 * next run.
 */
#include "cacheloader/foundation/dvnparallel.h"

#include <condition_variable>
#include <cstdio>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#include "cacheloader/foundation/dvnlog.h"
#include "cacheloader/foundation/loaderthreadmanager.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "utils/debuglog.h"

namespace DVNUtils {

namespace {

// Guards the thread-manager stack and the list of job sets. Job sets
// prepare on any thread, also on workers of other sets, while the host
// pushes and pops.
std::mutex setsLock;
// Notified after a release drops a set's pins; the destructor of that set waits on it.
std::condition_variable setsChanged;
DvnParallel* firstSet = nullptr;
DvnArray<OrvoUtils::ThreadManager*>* managerStack = nullptr;

// Linear scan. A manager pushed twice stays bound after only one pop.
bool onStack(OrvoUtils::ThreadManager* manager) {
    if (!managerStack)
        return false;
    for (int32_t i = 0; i < managerStack->count; ++i)
        if (managerStack->data[i] == manager)
            return true;
    return false;
}

// Spin hint for RunCollect's polling loop; other architectures yield instead.
void pauseHint() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// The stack's block freed at unload when the host never popped it.
struct StackAtUnload {
    // setsLock is defined earlier in this unit, so it is still alive when this destructor runs at
    // static destruction.
    ~StackAtUnload() {
        std::lock_guard<std::mutex> guard(setsLock);
        delete managerStack;
        managerStack = nullptr;
    }
} stackAtUnload;

}  // namespace

Job::Job()
    : rangeStart(0),
      rangeSize(1),
      rangeEnd(0),
      command(0),
      index(0),
      owner(nullptr),
      next(nullptr),
      collectMode(false),
      goEvent(events, true),
      doneEvent(events, false),
      quitEvent(events, false),
      exitedEvent(events, false) {}

Job::~Job() {
    // The rest of the chain first, without recursing through it.
    while (next) {
        Job* following = next;
        next = following->next;
        following->next = nullptr;
        delete following;
    }
    // A job never handed to a worker has no loop to stop, so it is freed directly.
    if (!hasThread)
        return;
    // Ends the worker's loop in run, which waits on goEvent and quitEvent together.
    quitEvent.Set();
    if (!exitedEvent.Wait(100)) {
        dvnLog("#job of %s did not exit properly\n", owner ? owner->name : "MTJobWithoutOwner");
        // The worker still holds this job: it must not be freed under it.
        exitedEvent.Wait(-1);
    }
}

const char* Job::getName() { return owner ? owner->GetName() : "MTJobWithoutOwner"; }

// Each worker records its platform thread id at its index in threadHandles for applyAffinity. The
// last of jobCount workers to start sets allStarted, on which prepareLocked waits.
void Job::run(void*) {
    if (owner) {
        if (index >= 0 && index < owner->threadHandles.count)
            owner->threadHandles.data[index] = reinterpret_cast<void*>(static_cast<uintptr_t>(platform::currentThreadId()));
        if (owner->startedCount.fetch_add(1) + 1 == owner->jobCount)
            owner->allStarted.Set();
    }
    // Loops while goEvent is the event that fired; quitEvent ends the loop. goEvent is reset
    // before the body, so a Set during the body starts another pass.
    while (DvnEvent::WaitAny(goEvent, quitEvent) == 0) {
        goEvent.Reset();
        if (owner)
            owner->runBody(this);
        // In collect mode a threaded set counts the job as collected only once, even if the body
        // already did so through JobCheckpoint with final set. With no manager bound, OnJobDone is
        // called here instead.
        if (collectMode) {
            if (owner && owner->threadManager) {
                if (!collectDone.exchange(true))
                    owner->collectedCount.fetch_add(1);
            } else if (owner) {
                owner->OnJobDone(this);
            }
        } else {
            // Only non-collect runs signal doneEvent, which waitForJobs waits on.
            doneEvent.Set();
        }
    }
    // The last touch: once it is set the job may be freed.
    exitedEvent.Set();
}

// Polls every millisecond until turn equals this job's index; SignalArrival advances turn.
int Job::WaitTurn() {
    if (!owner)
        return 0;
    while (owner->turn.load() != index) {
        if (quitEvent.IsSet() || owner->IsAborted())
            return 1;
        platform::sleepMilliseconds(1);
    }
    return 0;
}

// Passes the turn to the next index, and the job with index jobCount-1 wraps it to 0. With 3 jobs,
// turn goes 0, 1, 2 and back to 0.
void Job::SignalArrival() {
    if (!owner)
        return;
    if (owner->turn.fetch_add(1) + 1 == owner->jobCount)
        owner->turn.store(0);
}

DvnParallel::DvnParallel(OrvoUtils::ThreadManager* manager)
    : progressCounter(0),
      jobCount(0),
      holder(nullptr),
      progress(nullptr),
      aborted(0),
      barrierIn(barrierLock, true),
      barrierOut(barrierLock, true),
      barrierCount(0),
      name{},
      firstJob(nullptr),
      turn(0),
      threadManager(manager),
      startedCount(0),
      allStarted(barrierLock, false) {
    // Links the new set at the head of the library list so that popThreadManager can find it.
    std::lock_guard<std::mutex> guard(setsLock);
    setNext = firstSet;
    if (firstSet)
        firstSet->setPrevious = this;
    firstSet = this;
}

DvnParallel::~DvnParallel() {
    {
        std::unique_lock<std::mutex> guard(setsLock);
        if (setPrevious)
            setPrevious->setNext = setNext;
        else
            firstSet = setNext;
        if (setNext)
            setNext->setPrevious = setPrevious;
        // A release of this set's manager that has already begun ends first.
        setsChanged.wait(guard, [this] { return pins == 0; });
    }
    // Waits for any run or prepare in progress before the jobs are torn down.
    std::lock_guard<std::mutex> drive(driveLock);
    destroyJobs();
    unbindManager();
    threadHandles.Clear();
    // The holder is owned: it is installed by SetHolder and freed here or when replaced.
    delete holder;
    holder = nullptr;
}

void DvnParallel::Execute(Job*) {}
const char* DvnParallel::GetName() { return "MTJob"; }
int DvnParallel::IsAborted() { return aborted.load(); }
Job* DvnParallel::CreateJob() { return new (std::nothrow) Job; }
void DvnParallel::OnJobDone(Job*) {}
int DvnParallel::GetDefaultThreadCount() { return OrvoUtils::getNumProcessors(); }

// A manager given to the constructor wins. Otherwise the stack's top is taken, or none when the
// stack is empty.
void DvnParallel::bindManager() {
    std::lock_guard<std::mutex> guard(setsLock);
    if (!threadManager && managerStack && managerStack->count > 0)
        threadManager = managerStack->data[managerStack->count - 1];
}

void DvnParallel::unbindManager() {
    std::lock_guard<std::mutex> guard(setsLock);
    threadManager = nullptr;
}

void DvnParallel::destroyJobs() {
    // Every job is told first, so that they end side by side.
    for (Job* job = firstJob; job; job = job->next)
        if (job->hasThread)
            job->quitEvent.Set();
    // Deleting the first job frees the whole chain, and each Job's destructor waits for its worker
    // to exit.
    delete firstJob;
    firstJob = nullptr;
    jobCount = 0;
    inlineJobs = false;
}

bool DvnParallel::Prepare(int threads, const DvnTopology* topology, const uint8_t* selection) {
    std::lock_guard<std::mutex> drive(driveLock);
    return prepareLocked(threads, topology, selection);
}

bool DvnParallel::prepareLocked(int threads, const DvnTopology* topology, const uint8_t* selection) {
    // The request is kept so that a release can repeat it. Without a manager, threads is forced to
    // 1; with one, values below 1 take GetDefaultThreadCount, clamped to at least 1.
    requestedThreads = threads;
    released = false;
    bindManager();
    if (!threadManager) {
        OrvoUtils::debugPrint(
            "Using DvnParallel without a thread manager. The code will run in single threaded mode\n");
        OrvoUtils::debugPrint("Please check the %s implementation.\n", GetName());
        if (threads != -1)
            OrvoUtils::debugPrint(
                "Using DvnParallel without threadManager with 'threads' != -1!When the thread manager is missing "
                "'threads' value is FORCED to 1.This may BREAK YOUR code!\n");
        threads = 1;
    } else {
        if (threads != -1 && threads < 1)
            dvnLog("#DvnParallel %s: %d threads taken as the default count\n", GetName(), threads);
        if (threads < 1)
            threads = GetDefaultThreadCount();
        if (threads < 1)
            threads = 1;
    }

    // When the count is unchanged and threaded jobs already run, only affinity is reapplied and
    // the workers are kept.
    if (firstJob && threads == jobCount && !inlineJobs) {
        applyAffinity(topology, selection);
        return true;
    }

    destroyJobs();
    std::snprintf(name, sizeof name, "%s", GetName());
    if (threadManager)
        threadManager->setLowPriority(true);
    // Handles are needed only for worker threads, so there are none without a manager. A failed
    // resize falls back to one inline job.
    if (!threadHandles.SetSize(threadManager ? threads : 0, nullptr, true)) {
        dvnLog("#DvnParallel %s: no room for %d thread handles\n", name, threads);
        return prepareInline();
    }
    for (int32_t i = 0; i < threadHandles.count; ++i)
        threadHandles.data[i] = nullptr;

    Job* last = nullptr;
    int made = 0;
    // Jobs are chained in index order. A failed CreateJob stops the loop, and the whole set then
    // drops to inline.
    for (int i = 0; i < threads; ++i) {
        Job* job = CreateJob();
        if (!job) {
            dvnLog("#DvnParallel %s: job %d of %d could not be made\n", name, i, threads);
            break;
        }
        job->owner = this;
        job->index = i;
        job->next = nullptr;
        (last ? last->next : firstJob) = job;
        last = job;
        ++made;
    }
    if (made < threads)
        return prepareInline();
    jobCount = made;
    // Without a manager the single job runs inline and threaded() is false.
    inlineJobs = !threadManager;
    startedCount.store(0);
    allStarted.Reset();

    if (threadManager) {
        for (Job* job = firstJob; job; job = job->next) {
            // The job's index is passed as the thread data. If any start fails, prepareInline
            // destroys the jobs, quitting those already started.
            if (threadManager->startThread(job, reinterpret_cast<void*>(static_cast<intptr_t>(job->index))) != 0) {
                dvnLog("#DvnParallel %s: no worker for job %d; running on the calling thread\n", name, job->index);
                return prepareInline();
            }
            // Marked only after a successful start, so destroying jobs waits only for workers that
            // exist.
            job->hasThread = true;
        }
        // Waits until every worker has recorded its thread id, which applyAffinity needs.
        allStarted.Wait(-1);
        applyAffinity(topology, selection);
    }
    startedCount.store(0);
    allStarted.Reset();
    return true;
}

// Replaces any jobs with one job that runs on the caller. threaded() is false from here on, even
// if a manager is bound.
bool DvnParallel::prepareInline() {
    destroyJobs();
    threadHandles.SetSize(0);
    Job* job = CreateJob();
    if (!job) {
        dvnLog("#DvnParallel %s: no job could be made\n", name);
        return false;
    }
    job->owner = this;
    firstJob = job;
    jobCount = 1;
    inlineJobs = true;
    return true;
}

void DvnParallel::SplitRange(int64_t total) {
    std::lock_guard<std::mutex> drive(driveLock);
    // A set never prepared, or released, prepares first: a released set with requestedThreads, a
    // fresh one with the default -1.
    if (!firstJob)
        prepareLocked(released ? requestedThreads : -1, nullptr, nullptr);
    splitLocked(total);
}

void DvnParallel::splitLocked(int64_t total) {
    if (total < 0) {
        dvnLog("#DvnParallel %s: range of %lld taken as empty\n", name, static_cast<long long>(total));
        total = 0;
    }
    const int64_t n = jobCount;
    int64_t i = 0;
    int64_t end = 0;
    for (Job* job = firstJob; job; job = job->next) {
        ++i;
        job->rangeStart = end;
        // Boundaries are total*i/n in 128-bit arithmetic, so the product cannot overflow, and the
        // last job ends at total exactly. Total 10 over 3 jobs gives [0,3), [3,6), [6,10).
        end = job->next ? static_cast<int64_t>(static_cast<__int128>(total) * i / n) : total;
        job->rangeEnd = end;
        job->rangeSize = job->rangeEnd - job->rangeStart;
    }
    // Remembered so that beginRun can split again after a release.
    splitTotal = total;
}

void DvnParallel::beginRun(OrvoUtils::ThreadProgress* runProgress) {
    // A set whose manager was let go prepares again as it was, on the
    // manager now current (or on the calling thread), and splits the same
    // range again.
    if (released) {
        prepareLocked(requestedThreads, nullptr, nullptr);
        if (splitTotal >= 0)
            splitLocked(splitTotal);
    }
    progress = runProgress;
    // Per-run state is reset: turn for WaitTurn, the progress counter, the abort flag and the
    // barrier count.
    turn.store(0);
    progressCounter.store(0);
    aborted.store(0);
    barrierCount.store(0);
    // An aborted barrier may have been left open.
    barrierIn.Reset();
    barrierOut.Reset();
}

// An installed holder replaces the set's Execute.
void DvnParallel::runBody(Job* job) {
    try {
        if (holder)
            holder->Execute(job);
        else
            Execute(job);
    } catch (...) {
        // Nothing may leave a worker of the host's pool.
        dvnLog("#job of %s stopped by an exception\n", name);
    }
}

// Waits on each job in chain order. Between short waits it pushes progressCounter to the progress
// object and lets it process events.
void DvnParallel::waitForJobs() {
    for (Job* job = firstJob; job; job = job->next) {
        while (!job->doneEvent.Wait(10)) {
            if (progress) {
                progress->setProgress(progressCounter.load());
                progress->processEvents();
            }
        }
    }
}

void DvnParallel::Run(int command, OrvoUtils::ThreadProgress* runProgress) {
    std::lock_guard<std::mutex> drive(driveLock);
    // Run uses Execute, so any holder is dropped first.
    delete holder;
    holder = nullptr;
    beginRun(runProgress);
    for (Job* job = firstJob; job; job = job->next) {
        job->command = command;
        job->collectMode = false;
        if (threaded()) {
            job->doneEvent.Reset();
            // doneEvent is reset before goEvent is set, so waitForJobs cannot see a completion
            // left from an earlier run.
            job->goEvent.Set();
        } else {
            Execute(job);
        }
    }
    if (threaded())
        waitForJobs();
}

// Unlike Run, this keeps the holder and leaves command untouched. Inline, nothing runs when no
// holder is installed.
void DvnParallel::RunHolder(OrvoUtils::ThreadProgress* runProgress) {
    std::lock_guard<std::mutex> drive(driveLock);
    beginRun(runProgress);
    for (Job* job = firstJob; job; job = job->next) {
        job->collectMode = false;
        if (threaded()) {
            job->doneEvent.Reset();
            job->goEvent.Set();
        } else if (holder) {
            holder->Execute(job);
        }
    }
    if (threaded())
        waitForJobs();
}

// Jobs hand intermediate results through JobCheckpoint. This thread polls collectWaiting, calls
// OnJobDone for each waiting job and wakes it, until every job has counted itself collected.
void DvnParallel::RunCollect(int command, OrvoUtils::ThreadProgress* runProgress) {
    std::lock_guard<std::mutex> drive(driveLock);
    delete holder;
    holder = nullptr;
    beginRun(runProgress);
    collectedCount.store(0);
    for (Job* job = firstJob; job; job = job->next) {
        job->command = command;
        job->collectMode = true;
        job->collectDone.store(false);
        job->collectWaiting.store(false);
        if (threaded()) {
            job->goEvent.Set();
        } else {
            Execute(job);
            OnJobDone(job);
        }
    }
    if (!threaded())
        return;
    // Spins with a pause hint and yields every 64 turns.
    unsigned spins = 0;
    while (collectedCount.load() < jobCount) {
        for (Job* job = firstJob; job; job = job->next) {
            if (job->collectWaiting.load()) {
                OnJobDone(job);
                job->collectWaiting.store(false);
                job->goEvent.Set();
            }
        }
        pauseHint();
        if (++spins % 64 == 0)
            std::this_thread::yield();
    }
    // Results handed over in the last moments before the jobs finished.
    for (Job* job = firstJob; job; job = job->next) {
        if (job->collectWaiting.load()) {
            OnJobDone(job);
            job->collectWaiting.store(false);
            job->goEvent.Set();
        }
    }
}

// On a worker, a non-final checkpoint flags the job as waiting and blocks until the collecting
// thread has called OnJobDone for it. A final one only counts the job as collected, once.
void DvnParallel::JobCheckpoint(Job* job, int final) {
    if (!threaded()) {
        OnJobDone(job);
        return;
    }
    if (final) {
        if (!job->collectDone.exchange(true))
            collectedCount.fetch_add(1);
        return;
    }
    // Reset before the flag is raised, so the collector's Set after OnJobDone cannot be wiped out.
    job->goEvent.Reset();
    job->collectWaiting.store(true);
    job->goEvent.Wait(-1);
    // Reset again so that run's loop does not take this Set as the start of a new pass.
    job->goEvent.Reset();
}

// Two-phase barrier. The last arrival closes barrierOut and opens barrierIn; on the way out, the
// last to leave closes barrierIn and opens barrierOut, so a fast job cannot re-enter before all
// have left. With 3 jobs the count rises 1, 2, 3, then falls back to 0.
int DvnParallel::Barrier() {
    if (barrierCount.fetch_add(1) + 1 == jobCount) {
        barrierOut.Reset();
        barrierIn.Set();
    }
    barrierIn.Wait(-1);
    // An aborted set returns with its count still raised; beginRun resets it.
    if (IsAborted())
        return 1;
    if (barrierCount.fetch_sub(1) == 1) {
        barrierIn.Reset();
        barrierOut.Set();
    }
    barrierOut.Wait(-1);
    return 0;
}

// Ends the jobs and drops the manager. Unlike a pop, released is not set, so the next SplitRange
// prepares with -1 rather than the earlier count.
int DvnParallel::ReleaseJobs() {
    std::lock_guard<std::mutex> drive(driveLock);
    destroyJobs();
    unbindManager();
    return 0;
}

OrvoUtils::ThreadManager* DvnParallel::GetThreadManager() {
    std::lock_guard<std::mutex> guard(setsLock);
    return threadManager;
}

// Passing the holder already installed keeps it rather than freeing it.
void DvnParallel::SetHolder(TMTJobProcHolderInterface* newHolder) {
    std::lock_guard<std::mutex> drive(driveLock);
    if (holder != newHolder)
        delete holder;
    holder = newHolder;
}

// Pins each worker thread to one node, walking nodes in order and skipping unselected ones; a
// selection with no entries set counts every node as selected. position counts processors handed
// out, and a node is used until position reaches its processorsUpTo. With two selected nodes of 4
// processors each, threads 0-3 go to node 0 and threads 4-7 to node 1.
void DvnParallel::applyAffinity(const DvnTopology* topology, const uint8_t* selection) {
    if (!topology || !selection || !topology->nodes || topology->selectableNodes <= 1 || topology->nodeCount <= 0 ||
        topology->processorCount <= 0)
        return;
    const int nodes = topology->nodeCount;
    int selectedCount = 0;
    for (int i = 0; i < topology->selectableNodes; ++i)
        if (selection[i])
            ++selectedCount;
    auto selected = [&](int node) {
        return selectedCount == 0 || (node < topology->selectableNodes && selection[node] != 0);
    };
    int cursor = 0;
    int64_t position = 0;
    for (int32_t t = 0; t < jobCount && t < threadHandles.count; ++t) {
        // Bounded: a topology whose totals do not add up cannot loop forever.
        for (int steps = 0; steps < 2 * nodes + 2; ++steps) {
            const DvnTopology::Node& node = topology->nodes[cursor];
            if (!selected(cursor)) {
                // An unselected node's processors are counted as passed, so processorsUpTo of
                // later nodes still lines up.
                position += __builtin_popcountll(node.mask);
            } else if (position >= static_cast<int64_t>(node.processorsUpTo)) {
                // Past this node's processors: on to the next one.
            } else {
                break;
            }
            if (++cursor >= nodes) {
                cursor = 0;
                position = 0;
            }
        }
        const DvnTopology::Node& node = topology->nodes[cursor];
        void* thread = threadHandles.data[t];
        if (topology->setGroupAffinity) {
            topology->setGroupAffinity(thread, node.group, node.mask);
        } else {
            std::vector<int> processors;
            for (int bit = 0; bit < 64; ++bit)
                if (node.mask >> bit & 1)
                    processors.push_back(bit);
            // Without a group callback, the mask's set bits become processor numbers, and the
            // handle is turned back into the thread id stored by run.
            platform::setThreadAffinity(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(thread)), processors);
        }
        if (++position >= topology->processorCount) {
            cursor = 0;
            position = 0;
        }
    }
}

bool pushThreadManager(OrvoUtils::ThreadManager* manager) {
    std::lock_guard<std::mutex> guard(setsLock);
    if (!managerStack)
        managerStack = new (std::nothrow) DvnArray<OrvoUtils::ThreadManager*>;
    if (!managerStack)
        return false;
    // Grows by exactly one slot into a fresh array, whose buffer is then swapped in while the old
    // buffer moves into grown.
    if (managerStack->count == managerStack->capacity) {
        // Grown aside, so that a failure keeps the managers pushed so far.
        DvnArray<OrvoUtils::ThreadManager*> grown;
        if (!grown.SetSize(managerStack->count + 1)) {
            dvnLog("#pushThreadManager: no room for another thread manager\n");
            // A stack created by this call and still empty is freed again, so the stack pointer is
            // null whenever nothing is pushed.
            if (managerStack->count == 0) {
                delete managerStack;
                managerStack = nullptr;
            }
            return false;
        }
        for (int32_t i = 0; i < managerStack->count; ++i)
            grown.data[i] = managerStack->data[i];
        grown.count = managerStack->count;
        std::swap(grown.data, managerStack->data);
        std::swap(grown.capacity, managerStack->capacity);
    }
    return managerStack->Append(manager);
}

// Pops under setsLock and frees an emptied stack. If the manager is still lower on the stack
// nothing is released; otherwise every set bound to it is marked pending.
void popThreadManager() {
    OrvoUtils::ThreadManager* popped = nullptr;
    {
        std::lock_guard<std::mutex> guard(setsLock);
        if (!managerStack)
            return;
        if (managerStack->count > 0) {
            popped = managerStack->data[managerStack->count - 1];
            managerStack->SetSize(managerStack->count - 1);
        }
        if (managerStack->count == 0) {
            delete managerStack;
            managerStack = nullptr;
        }
        if (!popped || onStack(popped))
            return;
        for (DvnParallel* set = firstSet; set; set = set->setNext)
            if (set->threadManager == popped)
                set->releasePending = true;
    }
    // Each set is released under its own drive lock, which a run holds, so
    // a run in progress ends first.
    for (;;) {
        // Handles one pending set at a time. The set is pinned so its destructor waits, and
        // setsLock is dropped before its driveLock is taken, since a running set holds that lock.
        DvnParallel* set = nullptr;
        {
            std::lock_guard<std::mutex> guard(setsLock);
            for (set = firstSet; set && !set->releasePending; set = set->setNext) {
            }
            if (!set)
                return;
            set->releasePending = false;
            ++set->pins;
        }
        {
            std::lock_guard<std::mutex> drive(set->driveLock);
            // Checked again, because the set may have prepared on another manager since it was
            // marked.
            if (set->threadManager == popped) {
                set->destroyJobs();
                set->unbindManager();
                set->released = true;
            }
        }
        std::lock_guard<std::mutex> guard(setsLock);
        // Unpins the set and wakes a destructor that waits for pins to reach zero.
        --set->pins;
        setsChanged.notify_all();
    }
}

OrvoUtils::ThreadManager* currentThreadManager() {
    std::lock_guard<std::mutex> guard(setsLock);
    return managerStack && managerStack->count > 0 ? managerStack->data[managerStack->count - 1] : nullptr;
}

int threadManagerStackDepth() {
    std::lock_guard<std::mutex> guard(setsLock);
    return managerStack ? managerStack->count : 0;
}

}  // namespace DVNUtils
