#include "cacheloader/foundation/loaderthreadmanager.h"

#include "cacheloader/foundation/libraryload.h"

// After the boundary form: from here on its type names are ambiguous with
// the pool's and are written through LoaderThreadManager's aliases.
#include "utils/threadmanager.h"

#include <mutex>
#include <new>

#include "platform/threads.h"

namespace OrvoUtils {

namespace {

using Boundary = LoaderThreadManager;

// Hands a boundary job to the pool. The parts get the pool's abort flag;
// the job's own fields are set before and after the run.
class JobBridge final : public installerpool::MultiThreaded {
public:
    explicit JobBridge(Boundary::Job* job) : job(job) {}
    void run(std::atomic<int>* abortFlag, std::atomic<int>* progressCounter, int threadIndex,
             int threadCount) override {
        job->run(abortFlag, progressCounter, threadIndex, threadCount);
    }
    const char* getName() override { return job->getName(); }

private:
    Boundary::Job* job;
};

// Watches a run for the host's progress object. The run's messages and its
// begin and end are reported by LoaderThreadManager::run itself, with the
// host's own format; progress and abort requests are asked for only while
// the object is interactive.
class ProgressBridge final : public installerpool::ProgressReporter {
public:
    ProgressBridge(Boundary::Progress* progress, Boundary::Job* job) : progress(progress), job(job) {}
    void setProgress(int total) override {
        if (progress->isInteractive())
            progress->setProgress(total + job->progressBase.load());
    }
    int getAbortCode() override { return progress->isInteractive() ? progress->getAbortCode() : 0; }
    bool canProcessEvents() override { return !ended && progress->isInteractive(); }
    void processEvents() override {
        if (!ended)
            progress->processEvents();
    }
    void log(int, int, const char*, ...) override {}
    void beginThreads() override {}
    void endThreads() override { ended = true; }

private:
    Boundary::Progress* progress;
    Boundary::Job* job;
    bool ended = false;
};

// One started procedure; frees itself once the procedure has returned, the
// pool touching it no more after that.
class ProcedureBridge final : public installerpool::ThreadProcedure {
public:
    explicit ProcedureBridge(Boundary::Procedure* procedure) : procedure(procedure) {}
    void run(void* data) override {
        Boundary::Procedure* target = procedure;
        delete this;
        target->run(data);
    }
    const char* getName() override { return procedure->getName(); }

private:
    Boundary::Procedure* procedure;
};

}  // namespace

struct LoaderThreadManager::Pool {
    installerpool::WinThreadManager manager{platform::systemNodeFolder, DVNUtils::threadAffinityAtLoad()};
};

namespace {

std::mutex madeLock;
LoaderThreadManager* firstMade = nullptr;

}  // namespace

void LoaderThreadManager::noteMade(LoaderThreadManager* manager) {
    std::lock_guard<std::mutex> guard(madeLock);
    manager->nextMade = firstMade;
    firstMade = manager;
}

bool LoaderThreadManager::forgetMade(Manager* manager) {
    std::lock_guard<std::mutex> guard(madeLock);
    for (LoaderThreadManager** link = &firstMade; *link; link = &(*link)->nextMade) {
        if (*link == manager) {
            *link = (*link)->nextMade;
            return true;
        }
    }
    return false;
}

LoaderThreadManager::LoaderThreadManager() : pool(nullptr) {
    try {
        pool = new Pool;
    } catch (...) {
        pool = nullptr;
    }
}

LoaderThreadManager::~LoaderThreadManager() { delete pool; }

void LoaderThreadManager::terminateThreads(bool force) {
    if (pool)
        pool->manager.terminateThreads(force);
}

int LoaderThreadManager::run(int threadCount, Job* job, Progress* progress, bool reportProgress) {
    if (!job || !pool)
        return -1;
    const int n = threadCount == 0 ? getNumProcessors() : threadCount;
    job->abortCode.store(0);
    job->progressBase.store(0);
    if (progress) {
        progress->log(0, 30000, "Setting up %i thread(s)\n", n);
        progress->beginThreads();
    }
    JobBridge bridge(job);
    ProgressBridge watcher(progress, job);
    const int result = pool->manager.run(n, &bridge, progress ? &watcher : nullptr, reportProgress);
    job->abortCode.store(result);
    if (progress) {
        progress->endThreads();
        progress->log(0, 30000, "Threads completed\n");
        if (progress->isInteractive())
            progress->processEvents();
    }
    return result;
}

void LoaderThreadManager::setLowPriority(bool low) {
    if (pool)
        pool->manager.setLowPriority(low ? 1 : 0);
}

int LoaderThreadManager::startThread(Procedure* procedure, void* data) {
    if (!procedure || !pool)
        return -1;
    ProcedureBridge* bridge = new (std::nothrow) ProcedureBridge(procedure);
    if (!bridge)
        return -1;
    if (pool->manager.startThread(bridge, data) != 0) {
        delete bridge;
        return -1;
    }
    return 0;
}

void LoaderThreadManager::setStackSize(int size) {
    if (pool)
        pool->manager.setStackSize(size);
}

int LoaderThreadManager::getCurrentThreadIndex() { return pool ? pool->manager.getCurrentThreadIndex() : -1; }

}  // namespace OrvoUtils
