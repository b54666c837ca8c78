// A host's own thread manager, as a host application would write one against
// the public header: a new thread for every procedure. It counts the calls
// the library makes and the procedures still running, and can refuse to
// start more than a given number.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cacheloader/quvloader.h"

namespace testsupport {

class HostPool : public OrvoUtils::ThreadManager {
public:
    ~HostPool() { terminateThreads(false); }

    void terminateThreads(bool) override {
        std::vector<Worker> ending;
        {
            std::lock_guard<std::mutex> guard(mutex);
            ending.swap(threads);
        }
        for (Worker& w : ending)
            w.thread.join();
    }
    int run(int threadCount, OrvoUtils::MultiThreaded* job, OrvoUtils::ThreadProgress*, bool) override {
        job->abortCode.store(0);
        std::vector<std::thread> parts;
        for (int i = 0; i < threadCount; ++i)
            parts.emplace_back([=] {
                index = i;
                job->run(&job->abortCode, &job->progressBase, i, threadCount);
                index = -1;
            });
        for (std::thread& t : parts)
            t.join();
        return job->abortCode.load();
    }
    void setLowPriority(bool low) override {
        if (low)
            lowPriorityCalls.fetch_add(1);
    }
    int startThread(OrvoUtils::ThreadProcedure* procedure, void* data) override {
        std::lock_guard<std::mutex> guard(mutex);
        if (refuseFrom >= 0 && started.load() >= refuseFrom)
            return -1;
        // Threads that have ended are joined here, so that they do not pile up.
        for (size_t i = 0; i < threads.size();) {
            if (threads[i].done->load()) {
                threads[i].thread.join();
                threads[i] = std::move(threads.back());
                threads.pop_back();
            } else {
                ++i;
            }
        }
        started.fetch_add(1);
        running.fetch_add(1);
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads.push_back(Worker{std::thread([this, procedure, data, done] {
                                     index = 0;
                                     procedure->getName();
                                     procedure->run(data);
                                     index = -1;
                                     running.fetch_sub(1);
                                     done->store(true);
                                 }),
                                 done});
        return 0;
    }
    void setStackSize(int) override {}
    int getCurrentThreadIndex() override { return index; }

    // True once no procedure runs any more; gives up after ten seconds.
    bool waitIdle() {
        for (int i = 0; i < 10000 && running.load() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return running.load() == 0;
    }

    std::atomic<int> started{0};
    std::atomic<int> running{0};
    std::atomic<int> lowPriorityCalls{0};
    int refuseFrom = -1;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    static thread_local int index;
    std::mutex mutex;
    std::vector<Worker> threads;
};

inline thread_local int HostPool::index = -1;

}  // namespace testsupport
