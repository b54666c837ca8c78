/*
 * Tests the library's thread manager through its exported create and destroy calls. A job's run is
 * split into parts, one per thread, and a progress object is told of the run in a fixed order. A
 * procedure started alone runs on a worker thread. Destroying refuses managers the library did not
 * make. Each test gets its own manager through Made, which frees it when the test ends.
 */
#include "cacheloader/foundation/loaderthreadmanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cacheloader/foundation/libraryload.h"
#include "platform/system.h"
#include "tests/cacheloader/foundation/logcapture.h"
#include "tests/support/scopedenv.h"

namespace {

using OrvoUtils::MultiThreaded;
using OrvoUtils::ThreadManager;
using OrvoUtils::ThreadProcedure;
using OrvoUtils::ThreadProgress;

// Pairs creation with destruction, so the manager is freed on every way out of a test, failed
// ASSERTs included.
struct Made {
    ThreadManager* manager = OrvoUtils::createThreadManager();
    ~Made() { OrvoUtils::destroyThreadManager(manager); }
};

// Adds one for each part and notes the indices the parts saw.
class CountingJob : public MultiThreaded {
public:
    // Called once per part, possibly on several threads at once, which is why every counter is
    // atomic. With n parts the indices 0..n-1 add up to n(n-1)/2: for example, 4 parts give
    // 0+1+2+3 = 6.
    void run(std::atomic<int>*, std::atomic<int>* progress, int threadIndex, int threadCount) override {
        parts.fetch_add(1);
        indexSum.fetch_add(threadIndex);
        // A store, not an add: every part should see the same thread count, so the last store is
        // as good as any.
        seenCount.store(threadCount);
        // Each part reports one step through the progress counter shared by the run.
        progress->fetch_add(1);
    }
    std::atomic<int> parts{0};
    std::atomic<int> indexSum{0};
    std::atomic<int> seenCount{0};
};

// Records the progress calls in order.
class RecordingProgress : public ThreadProgress {
public:
    // interactive decides whether the manager calls processEvents while it waits. The first
    // progress test checks that processEvents is never called when interactive is false.
    explicit RecordingProgress(bool interactive) : interactive(interactive) {}
    void setProgress(int value) override { note("progress " + std::to_string(value)); }
    int getAbortCode() override { return abortCode; }
    bool isInteractive() override { return interactive; }
    void processEvents() override { ++events; }
    // Formats into a fixed 256-byte buffer, so a longer message is cut. The messages checked here
    // are short.
    void log(int level, int code, const char* format, ...) override {
        char text[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        note("log " + std::to_string(level) + " " + std::to_string(code) + " " + text);
    }
    void beginThreads() override { note("begin"); }
    void endThreads() override { note("end"); }

    std::vector<std::string> calls;
    std::atomic<int> events{0};
    int abortCode = 0;
    bool interactive;

private:
    // Locked because the manager may report from more than one thread. calls is read only after
    // run has returned.
    void note(const std::string& call) {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back(call);
    }
    std::mutex mutex;
};

TEST(ThreadManagerForm, RunUsesTheCountDeterminedWhileLoading) {
    // Read before the variable is set: the count was fixed when the library loaded, so setting
    // ORVO_NUM_THREADS afterwards must not change it.
    const int loaded = OrvoUtils::getNumProcessors();
    testsupport::ScopedEnv later("ORVO_NUM_THREADS", "3");
    EXPECT_EQ(loaded, OrvoUtils::getNumProcessors());

    Made made;
    ASSERT_NE(nullptr, made.manager);
    CountingJob job;
    // A part count of 0 asks for the processor count fixed at load.
    EXPECT_EQ(0, made.manager->run(0, &job, nullptr, false));
    EXPECT_EQ(loaded, job.parts.load());
    EXPECT_EQ(loaded, job.seenCount.load());
    EXPECT_EQ(loaded * (loaded - 1) / 2, job.indexSum.load());

    CountingJob five;
    five.abortCode = 7;  // cleared by the run
    // An explicit count of 5 is used as given, whatever the processor count.
    EXPECT_EQ(0, made.manager->run(5, &five, nullptr, false));
    EXPECT_EQ(5, five.parts.load());
    EXPECT_EQ(0, five.abortCode.load());
}

TEST(ThreadManagerForm, ProgressObjectSeesTheRunFromBeginToEnd) {
    Made made;
    RecordingProgress progress(false);
    CountingJob job;
    // With a progress object and the last argument true, the run logs at level 0 with code 30000
    // before begin and after end.
    EXPECT_EQ(0, made.manager->run(2, &job, &progress, true));
    ASSERT_EQ(4u, progress.calls.size());
    EXPECT_EQ("log 0 30000 Setting up 2 thread(s)\n", progress.calls[0]);
    EXPECT_EQ("begin", progress.calls[1]);
    EXPECT_EQ("end", progress.calls[2]);
    EXPECT_EQ("log 0 30000 Threads completed\n", progress.calls[3]);
    EXPECT_EQ(0, progress.events.load());  // not interactive

    // An interactive object that asks to abort: its code becomes the result.
    class SlowJob : public MultiThreaded {
    public:
        void run(std::atomic<int>* abort, std::atomic<int>*, int, int) override {
            // Sleeps in 2 ms steps for at most about one second, and stops early once the abort
            // flag is raised. The run therefore ends soon after the abort is seen.
            for (int i = 0; i < 500 && abort->load() == 0; ++i)
                platform::sleepMilliseconds(2);
        }
    } slow;
    RecordingProgress aborting(true);
    aborting.abortCode = 9;
    // The progress object's abort code 9 is both returned and stored in the job. processEvents
    // runs at least once while the manager waits.
    EXPECT_EQ(9, made.manager->run(2, &slow, &aborting, true));
    EXPECT_EQ(9, slow.abortCode.load());
    EXPECT_GE(aborting.events.load(), 1);
    EXPECT_EQ("log 0 30000 Threads completed\n", aborting.calls.back());
}

TEST(ThreadManagerForm, StartedProceduresRunOnWorkersWithIndexZero) {
    Made made;
    class Procedure : public ThreadProcedure {
    public:
        explicit Procedure(ThreadManager* manager) : manager(manager) {}
        void run(void* data) override {
            std::lock_guard<std::mutex> guard(mutex);
            index = manager->getCurrentThreadIndex();
            seen = data;
            done = true;
            finished.notify_all();
        }
        const char* getName() override { return "probe procedure"; }
        ThreadManager* manager;
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        int index = -2;
        void* seen = nullptr;
    } procedure(made.manager);
    // Setting low priority before the start shows that it does not stop a started procedure from
    // running.
    made.manager->setLowPriority(true);
    int marker = 0;
    ASSERT_EQ(0, made.manager->startThread(&procedure, &marker));
    {
        std::unique_lock<std::mutex> guard(procedure.mutex);
        // Waits at most ten seconds, with a predicate, so an early wakeup cannot pass the test and
        // a missed notify cannot hang it.
        ASSERT_TRUE(procedure.finished.wait_for(guard, std::chrono::seconds(10), [&] { return procedure.done; }));
    }
    EXPECT_EQ(0, procedure.index);
    EXPECT_EQ(&marker, procedure.seen);
    // The test's own thread is not a worker, so it gets -1. Starting a null procedure also gives
    // -1.
    EXPECT_EQ(-1, made.manager->getCurrentThreadIndex());
    EXPECT_EQ(-1, made.manager->startThread(nullptr, nullptr));
    // Called before procedure, a local that the worker was given, goes out of scope.
    made.manager->terminateThreads(true);
}

TEST(ThreadManagerForm, OnlyManagersOfTheLibraryAreFreed) {
    testsupport::LogCapture log;
    // Destroying a null manager must simply return.
    OrvoUtils::destroyThreadManager(nullptr);
    class Foreign : public ThreadManager {
    public:
        void terminateThreads(bool) override { ++calls; }
        int run(int, MultiThreaded*, ThreadProgress*, bool) override { return ++calls; }
        void setLowPriority(bool) override { ++calls; }
        int startThread(ThreadProcedure*, void*) override { return ++calls; }
        void setStackSize(int) override { ++calls; }
        int getCurrentThreadIndex() override { return ++calls; }
        int calls = 0;
    } foreign;
    // A manager the library did not make is left alone: none of its methods is called, and a
    // message goes to the log file that LogCapture set.
    OrvoUtils::destroyThreadManager(&foreign);
    EXPECT_EQ(0, foreign.calls);
    EXPECT_NE(std::string::npos, log.text().find("is not a thread manager of this library"));

    // Made while loading and kept until unloading.
    EXPECT_NE(nullptr, DVNUtils::defaultThreadManager());
}

}  // namespace
