/*
 * Exercises the thread manager by splitting jobs into parts that run on pooled workers, reusing
 * and ending those workers, passing abort codes and progress through a reporter, running single
 * procedures through startThread, and pinning workers to processor nodes read from a node folder.
 * Helper jobs record, for each part, the index, count, manager index, thread id and affinity they
 * saw. A barrier can force all parts to overlap, so that each part needs a worker of its own. The
 * process thread count is read before and after to show how many workers exist, and settling
 * helpers allow for ended threads that stay listed for a moment. The last tests cover the topology
 * lookup, the recursive critical section and the block-based sequence.
 */
#include "utils/threadmanager.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "platform/threads.h"
#include "tests/support/scopedenv.h"
#include "tests/support/temproot.h"

namespace {

using namespace std::chrono_literals;

using testsupport::ScopedEnv;

// Waits until n parties have arrived, or gives up after a while so that a
// fault shows as a failed expectation instead of a hang.
class Barrier {
public:
    // An expected count of 0 lets every arrival pass at once, which RecordingJob uses when its
    // parts need not overlap.
    explicit Barrier(int n) : expected(n) {}
    bool arriveAndWait() {
        std::unique_lock<std::mutex> guard(mutex);
        if (++arrived >= expected)
            allThere.notify_all();
        // Returns false when the 10 second wait ends before all parties arrived. The count is
        // never reset, so a Barrier serves one round only, and arrivals past the expected count
        // pass straight through.
        return allThere.wait_for(guard, 10s, [this] { return arrived >= expected; });
    }

private:
    std::mutex mutex;
    std::condition_variable allThere;
    int arrived = 0;
    const int expected;
};

// What one part of a job saw.
struct PartRecord {
    int index = -1;
    int count = -1;
    // Starts at -2 rather than -1, so a part that was never recorded can be told apart from a part
    // the manager reports as not one of its workers.
    int managerIndex = -2;
    // Zero until the part records itself, so unfilled records all add the same id 0 to threads().
    uint32_t thread = 0;
    std::vector<int> affinity;
    bool allArrived = false;
};

// Records every part; with a barrier all parts must run at the same time,
// which needs one thread each.
class RecordingJob : public OrvoUtils::MultiThreaded {
public:
    RecordingJob(OrvoUtils::ThreadManager* manager, int parts, bool together)
        : manager(manager), records(static_cast<size_t>(parts)), barrier(together ? parts : 0) {}

    // Gathers everything before the barrier, then stores the record at its own index under the
    // lock. An index outside the records still counts as a call but stores nothing.
    void run(std::atomic<int>*, std::atomic<int>*, int threadIndex, int threadCount) override {
        PartRecord r;
        r.index = threadIndex;
        r.count = threadCount;
        r.managerIndex = manager->getCurrentThreadIndex();
        r.thread = platform::currentThreadId();
        r.affinity = platform::threadAffinity(r.thread);
        // False when the other parts did not all arrive within the barrier's time-out, as happens
        // when two parts of a barrier job share one worker.
        r.allArrived = barrier.arriveAndWait();
        std::lock_guard<std::mutex> guard(mutex);
        if (threadIndex >= 0 && threadIndex < static_cast<int>(records.size()))
            records[static_cast<size_t>(threadIndex)] = r;
        ++calls;
    }

    // Gives the distinct thread ids over all records. Its size equals the part count only if no
    // two parts ran on the same thread.
    std::set<uint32_t> threads() const {
        std::set<uint32_t> t;
        for (const PartRecord& r : records)
            t.insert(r.thread);
        return t;
    }

    OrvoUtils::ThreadManager* manager;
    std::vector<PartRecord> records;
    Barrier barrier;
    std::mutex mutex;
    int calls = 0;
};

class EmptyJob : public OrvoUtils::MultiThreaded {
public:
    // The counter is atomic because parts run at the same time on different workers.
    void run(std::atomic<int>*, std::atomic<int>*, int, int) override { ++parts; }
    std::atomic<int> parts{0};
};

// A joined thread can stay listed for a moment after it ended, so a count
// that should drop is given a little time.
int threadCountSettlingAt(int expected) {
    // Returns the last reading even when it never reached the expected value, so the caller's
    // expectation shows the real count after the 10 s limit.
    auto until = std::chrono::steady_clock::now() + 10s;
    int count = platform::processThreadCount();
    while (count != expected && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
        count = platform::processThreadCount();
    }
    return count;
}

// The count once threads that earlier tests ended have left the list: the
// same for 20 ms in a row.
int settledThreadCount() {
    int count = platform::processThreadCount();
    // Ends after 20 equal readings in a row, or after 5000 tries of about 1 ms each. Any change,
    // for example at try 10, resets the run of equal readings to zero.
    for (int same = 0, tries = 0; same < 20 && tries < 5000; ++tries) {
        std::this_thread::sleep_for(1ms);
        int now = platform::processThreadCount();
        same = now == count ? same + 1 : 0;
        count = now;
    }
    return count;
}

// True once the thread sleeps (state S in its stat line), which a worker
// whose procedure has returned does only while it waits for a command.
bool waitUntilWaiting(uint32_t thread) {
    // The state field follows the command name in parentheses, and that name may itself hold
    // spaces or ')'. The last ')' is therefore searched, and the state letter sits two characters
    // after it.
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/stat";
    auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream stat(path);
        std::string line;
        std::getline(stat, line);
        size_t close = line.rfind(')');
        // The length check keeps an empty or short line, such as one read from a thread that has
        // already gone, from being indexed past its end.
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S')
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

struct ManagerDeleter {
    // Managers come from createThreadManager, so they are released through its matching destroy
    // function rather than by delete.
    void operator()(OrvoUtils::ThreadManager* m) const { OrvoUtils::destroyThreadManager(m); }
};
using ManagerHolder = std::unique_ptr<OrvoUtils::ThreadManager, ManagerDeleter>;

ManagerHolder newManager() { return ManagerHolder(OrvoUtils::createThreadManager()); }

TEST(ThreadManager, PartsGetTheirIndicesOnTheirOwnWorkers) {
    ManagerHolder manager = newManager();
    ManagerHolder other = newManager();
    ASSERT_TRUE(manager && other);
    // The test's own thread is no worker of this manager, so it has no index.
    EXPECT_EQ(-1, manager->getCurrentThreadIndex());

    const int n = 5;
    // With the barrier, all 5 parts must overlap, so each one needs its own worker.
    RecordingJob job(manager.get(), n, true);
    EXPECT_EQ(0, manager->run(n, &job, nullptr, false));
    EXPECT_EQ(n, job.calls);
    for (int i = 0; i < n; ++i) {
        const PartRecord& r = job.records[static_cast<size_t>(i)];
        EXPECT_EQ(i, r.index);
        EXPECT_EQ(n, r.count);
        // The manager's own lookup agrees with the index that run passed to the part.
        EXPECT_EQ(i, r.managerIndex);
        EXPECT_TRUE(r.allArrived);
        // No part ran inline on the calling thread.
        EXPECT_NE(platform::currentThreadId(), r.thread);
    }
    EXPECT_EQ(static_cast<size_t>(n), job.threads().size());
    EXPECT_EQ(-1, manager->getCurrentThreadIndex());

    // A negative count runs nothing.
    EmptyJob empty;
    // A negative part count starts no parts at all.
    EXPECT_EQ(0, manager->run(-2, &empty, nullptr, false));
    EXPECT_EQ(0, empty.parts.load());

    // A worker of one manager is no worker of another.
    RecordingJob seenByOther(other.get(), 1, false);
    // This job asks the other manager for its index while running on a worker of the first
    // manager.
    manager->run(1, &seenByOther, nullptr, false);
    EXPECT_EQ(-1, seenByOther.records[0].managerIndex);
}

TEST(ThreadManager, RunsReuseTheirWorkers) {
    ManagerHolder manager = newManager();
    const int n = 4;
    RecordingJob first(manager.get(), n, true);
    manager->run(n, &first, nullptr, false);
    RecordingJob second(manager.get(), n, true);
    manager->run(n, &second, nullptr, false);
    // The second run used exactly the set of workers the first one had, so it started no new
    // thread.
    EXPECT_EQ(first.threads(), second.threads());

    // The snapshot is taken after the 4 workers exist. A thousand further runs of 4 parts must not
    // change it.
    const int threadsBefore = platform::processThreadCount();
    EmptyJob empty;
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(0, manager->run(n, &empty, nullptr, false));
    EXPECT_EQ(1000 * n, empty.parts.load());
    EXPECT_EQ(threadsBefore, platform::processThreadCount());

    // Fewer parts use some of the same workers; more add only the difference.
    RecordingJob fewer(manager.get(), 2, true);
    manager->run(2, &fewer, nullptr, false);
    for (uint32_t t : fewer.threads())
        EXPECT_EQ(1u, first.threads().count(t));
    RecordingJob more(manager.get(), n + 2, true);
    // Six overlapping parts need 6 workers. Four already exist, so exactly 2 threads are added.
    manager->run(n + 2, &more, nullptr, false);
    EXPECT_EQ(threadsBefore + 2, platform::processThreadCount());
}

TEST(ThreadManager, TerminatedWorkersAreGoneAndTheManagerStaysUsable) {
    // The baseline is taken before the manager exists, so each later count shows only this
    // manager's workers.
    const int baseline = settledThreadCount();
    ManagerHolder manager = newManager();
    RecordingJob three(manager.get(), 3, true);
    manager->run(3, &three, nullptr, false);
    EXPECT_EQ(baseline + 3, platform::processThreadCount());
    // With false, the call ends the 3 idle workers. The count then drops back, given a moment for
    // the ended threads to leave the list.
    manager->terminateThreads(false);
    EXPECT_EQ(baseline, threadCountSettlingAt(baseline));
    RecordingJob two(manager.get(), 2, true);
    // The same manager starts fresh workers after its old ones were ended.
    EXPECT_EQ(0, manager->run(2, &two, nullptr, false));
    EXPECT_EQ(2, two.calls);
    EXPECT_EQ(baseline + 2, platform::processThreadCount());
    // Destroying the manager ends the 2 workers it had started.
    manager.reset();
    EXPECT_EQ(baseline, threadCountSettlingAt(baseline));
    // Destroying a null manager must return without harm.
    OrvoUtils::destroyThreadManager(nullptr);
}

TEST(ThreadManager, DebuggerMessages) {
    // The variable turns the manager's debug lines on. They go to stderr, which is captured around
    // the block.
    ScopedEnv env("ZELAN_DEBUG_OUTPUT", "1");
    testing::internal::CaptureStderr();
    {
        // The inner block destroys the manager before capture stops, so the destructor's lines are
        // in the text.
        ManagerHolder manager = newManager();
        RecordingJob job(manager.get(), 2, true);
        manager->run(2, &job, nullptr, false);
    }
    std::string text = testing::internal::GetCapturedStderr();
    for (const char* line :
         {"[WinThreadManager] Constructor.\n", "[WinThreadManager] Destructor.\n",
          "[WinThreadManager] Terminating 2 threads\n", "[WinThreadManager] Waiting for OrvoGL thread to finish...\n",
          "[WinThreadManager] Terminating thread 0\n", "[WinThreadManager] Terminating thread 1\n",
          "[WinThreadManager] Thread is terminating\n", "[WinThreadManager] All threads terminated\n"})
        EXPECT_NE(std::string::npos, text.find(line)) << line;
    // The destructor's own line comes before the termination it starts, and each thread's end
    // comes before the final summary.
    EXPECT_LT(text.find("Constructor"), text.find("Destructor"));
    EXPECT_LT(text.find("Destructor"), text.find("Terminating 2 threads"));
    EXPECT_LT(text.find("Thread is terminating"), text.find("All threads terminated"));
}

class AbortingReporter : public OrvoUtils::ProgressReporter {
public:
    // Reports abort code 7 from the first poll on, so the run is asked to abort as soon as the
    // manager checks.
    int getAbortCode() override { return 7; }
};

// Waits until the manager passes the abort request on.
class WaitsForAbort : public OrvoUtils::MultiThreaded {
public:
    // Polls the flag that was handed to the part for up to 10 s, then keeps whatever value it ends
    // with.
    void run(std::atomic<int>* abortFlag, std::atomic<int>*, int, int) override {
        auto until = std::chrono::steady_clock::now() + 10s;
        while (abortFlag->load() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        sawAbort = abortFlag->load();
    }
    std::atomic<int> sawAbort{0};
};

TEST(ThreadManager, ReporterAbortCodeEndsTheRun) {
    ManagerHolder manager = newManager();
    AbortingReporter reporter;
    WaitsForAbort job;
    // run returns the reporter's code, and the same code reaches the part through its abort flag.
    EXPECT_EQ(7, manager->run(1, &job, &reporter, false));
    EXPECT_EQ(7, job.sawAbort.load());
    // The job's own abortCode, held by the base class, also ends up as 7.
    EXPECT_EQ(7, job.abortCode.load());

    // The next run starts clean.
    EmptyJob empty;
    // A run without a reporter returns 0 again, so the abort of the previous run did not carry
    // over.
    EXPECT_EQ(0, manager->run(2, &empty, nullptr, false));
}

class WatchingReporter : public OrvoUtils::ProgressReporter {
public:
    // Keeps the highest total reported and wakes any part that waits in waitForProgress.
    void setProgress(int total) override {
        std::lock_guard<std::mutex> guard(mutex);
        highest = std::max(highest, total);
        seen.notify_all();
    }
    // Returning true allows the manager to call processEvents while it waits, and the test expects
    // at least one such call.
    bool canProcessEvents() override { return true; }
    void processEvents() override { ++events; }
    // The message is formatted into 256 bytes, which cuts longer text, and is then stored as
    // "level/code text".
    void log(int level, int code, const char* format, ...) override {
        char text[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(std::to_string(level) + "/" + std::to_string(code) + " " + text);
    }
    void beginThreads() override { ++begins; }
    void endThreads() override { ++ends; }

    // Returns false if the total was not seen within 10 s.
    bool waitForProgress(int total) {
        std::unique_lock<std::mutex> guard(mutex);
        return seen.wait_for(guard, 10s, [&] { return highest >= total; });
    }

    std::mutex mutex;
    std::condition_variable seen;
    int highest = 0;
    std::vector<std::string> lines;
    std::atomic<int> events{0};
    int begins = 0, ends = 0;
};

// Each part reports 10 units and stays until the reporter has seen them all.
class ProgressJob : public OrvoUtils::MultiThreaded {
public:
    explicit ProgressJob(WatchingReporter* reporter) : reporter(reporter) {}
    // Part 0 sets the base to 5, and every part adds 10. With 3 parts the full total is 5 + 3 × 10
    // = 35.
    void run(std::atomic<int>*, std::atomic<int>* progressCounter, int threadIndex, int threadCount) override {
        if (threadIndex == 0)
            progressBase.store(5);
        progressCounter->fetch_add(10);
        // Each part stays until the reporter has seen the full total, so the manager must report
        // progress while parts are still running.
        reached = reporter->waitForProgress(5 + 10 * threadCount);
    }
    WatchingReporter* reporter;
    std::atomic<bool> reached{false};
};

TEST(ThreadManager, ProgressIsReportedWhileTheRunWaits) {
    ManagerHolder manager = newManager();
    WatchingReporter reporter;
    ProgressJob job(&reporter);
    EXPECT_EQ(0, manager->run(3, &job, &reporter, true));
    EXPECT_TRUE(job.reached.load());
    // The reported total reached exactly 35 and never went past it.
    EXPECT_EQ(35, reporter.highest);
    EXPECT_GT(reporter.events.load(), 0);
    EXPECT_EQ(1, reporter.begins);
    EXPECT_EQ(1, reporter.ends);
    // Both log lines carry level 0 and code 30000, and no other line was logged.
    std::vector<std::string> expected = {"0/30000 Setting up 3 thread(s)\n", "0/30000 Threads completed\n"};
    EXPECT_EQ(expected, reporter.lines);
}

// Part i reports i + 1 units; the last part waits until the reporter has
// seen the whole sum, so that the run reports while it waits.
class CountingJob : public OrvoUtils::MultiThreaded {
public:
    CountingJob(WatchingReporter* reporter, int parts) : reporter(reporter), threads(static_cast<size_t>(parts)) {}
    void run(std::atomic<int>*, std::atomic<int>* progressCounter, int threadIndex, int threadCount) override {
        threads[static_cast<size_t>(threadIndex)] = platform::currentThreadId();
        // Part i adds i + 1, so the 32 parts sum to 32 × 33 / 2 = 528.
        progressCounter->fetch_add(threadIndex + 1);
        // Only the last part blocks, and it waits until the whole sum has been reported.
        if (threadIndex == threadCount - 1)
            reporter->waitForProgress(threadCount * (threadCount + 1) / 2);
    }
    WatchingReporter* reporter;
    std::vector<std::atomic<uint32_t>> threads;
};

TEST(ThreadManager, AWorkerThatTakesSeveralPartsIsCountedOnce) {
    ManagerHolder manager = newManager();
    WatchingReporter reporter;
    const int parts = 32;
    CountingJob job(&reporter, parts);
    // The reporter's event processing while each new worker starts gives the
    // earlier parts time to end, so that later parts reuse their workers.
    EXPECT_EQ(0, manager->run(parts, &job, &reporter, true));
    std::set<uint32_t> threads;
    for (const std::atomic<uint32_t>& t : job.threads)
        threads.insert(t.load());
    // Fewer than 32 distinct threads means at least one worker ran more than one part.
    ASSERT_LT(threads.size(), static_cast<size_t>(parts)) << "no worker took a second part";
    // The reported total equals the sum exactly, so no part's units went uncounted.
    EXPECT_EQ(parts * (parts + 1) / 2, reporter.highest);
}

class Procedure : public OrvoUtils::ThreadProcedure {
public:
    Procedure(OrvoUtils::ThreadManager* manager, const char* name) : manager(manager), name(name) {}
    // Records everything under the lock, then sets done and wakes waitDone.
    void run(void* data) override {
        std::lock_guard<std::mutex> guard(mutex);
        receivedData = data;
        index = manager->getCurrentThreadIndex();
        threadName = platform::currentThreadName();
        low = OrvoUtils::isThreadLowPriority(OrvoUtils::getCurrentThreadHandle());
        thread = platform::currentThreadId();
        affinity = platform::threadAffinity(thread);
        done = true;
        finished.notify_all();
    }
    const char* getName() override { return name; }
    // Clears done after waiting, so the same Procedure can be started and waited on again.
    bool waitDone() {
        std::unique_lock<std::mutex> guard(mutex);
        bool ok = finished.wait_for(guard, 10s, [this] { return done; });
        done = false;
        return ok;
    }

    OrvoUtils::ThreadManager* manager;
    const char* name;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    void* receivedData = nullptr;
    int index = -2;
    std::string threadName;
    bool low = false;
    uint32_t thread = 0;
    std::vector<int> affinity;
};

TEST(ThreadManager, StartThreadRunsTheProcedureOnAWorker) {
    ManagerHolder manager = newManager();
    Procedure procedure(manager.get(), "a-rather-long-worker-name");
    int data = 0;
    // The third argument gives the worker index that the procedure then sees.
    ASSERT_EQ(0, manager->startThread(&procedure, &data, 3));
    ASSERT_TRUE(procedure.waitDone());
    EXPECT_EQ(&data, procedure.receivedData);
    EXPECT_EQ(3, procedure.index);
    // The name is cut to 15 characters, the most a Linux thread name holds besides its terminator.
    EXPECT_EQ("a-rather-long-w", procedure.threadName);
    EXPECT_FALSE(procedure.low);
    EXPECT_NE(platform::currentThreadId(), procedure.thread);
    // A worker that was not pinned runs on every processor the process may use.
    EXPECT_EQ(platform::processAffinity(), procedure.affinity);
    const uint32_t firstThread = procedure.thread;

    // Once the worker waits for work again it is the one used next; without
    // an index its index is 0.
    ASSERT_TRUE(waitUntilWaiting(procedure.thread));
    ASSERT_EQ(0, manager->startThread(&procedure, nullptr));
    ASSERT_TRUE(procedure.waitDone());
    EXPECT_EQ(0, procedure.index);
    EXPECT_EQ(firstThread, procedure.thread);

    // The lowered priority applies to the next procedure started, and the check runs on the worker
    // itself.
    manager->setLowPriority(1);
    ASSERT_EQ(0, manager->startThread(&procedure, nullptr));
    ASSERT_TRUE(procedure.waitDone());
    EXPECT_TRUE(procedure.low);

    // Raising a lowered thread needs privileges an ordinary user lacks.
    if (platform::isAdministrator()) {
        manager->setLowPriority(0);
        ASSERT_EQ(0, manager->startThread(&procedure, nullptr));
        ASSERT_TRUE(procedure.waitDone());
        EXPECT_FALSE(procedure.low);
    }
    // A null procedure is refused with -1.
    EXPECT_EQ(-1, manager->startThread(nullptr, nullptr));
}

// Callers on other threads may change the settings while work starts.
TEST(ThreadManager, SettingsChangeWhileOtherThreadsStartWork) {
    ManagerHolder manager = newManager();
    class Counter : public OrvoUtils::ThreadProcedure {
    public:
        void run(void*) override { runs.fetch_add(1); }
        std::atomic<int> runs{0};
    } counter;
    // Flips priority and stack size 200 times while the main thread keeps starting procedures.
    std::thread setter([&] {
        for (int i = 0; i < 200; ++i) {
            manager->setLowPriority(i % 2);
            manager->setStackSize(i % 2 ? 1 << 20 : 0);
        }
    });
    int started = 0;
    for (int i = 0; i < 200; ++i)
        started += manager->startThread(&counter, nullptr) == 0 ? 1 : 0;
    setter.join();
    // Ending the workers here lets every started procedure finish, so each successful start must
    // match one run.
    manager->terminateThreads(false);
    EXPECT_EQ(started, counter.runs.load());
}

// A worker that cannot be started never leaves the caller waiting: its part
// runs on the calling thread, as that worker.
TEST(ThreadManager, PartsOfWorkersThatCannotStartRunInline) {
    // The baseline is taken before the manager exists, so the later count can show that no worker
    // thread was left behind.
    const int baseline = settledThreadCount();
    ManagerHolder manager = newManager();
    // A stack size of -1 makes every worker start fail.
    manager->setStackSize(-1);  // refused by the system
    RecordingJob job(manager.get(), 3, false);
    EXPECT_EQ(0, manager->run(3, &job, nullptr, false));
    ASSERT_EQ(3, job.calls);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(i, job.records[static_cast<size_t>(i)].index);
        EXPECT_EQ(i, job.records[static_cast<size_t>(i)].managerIndex);
        // Each part ran on the calling thread, yet it still saw its own index as its manager
        // index.
        EXPECT_EQ(platform::currentThreadId(), job.records[static_cast<size_t>(i)].thread);
    }
    // After the inline parts, the calling thread reports no worker index again.
    EXPECT_EQ(-1, manager->getCurrentThreadIndex());
    Procedure procedure(manager.get(), nullptr);
    // startThread has no inline fallback, so with no startable worker it fails with -1.
    EXPECT_EQ(-1, manager->startThread(&procedure, nullptr));
    EXPECT_EQ(baseline, platform::processThreadCount());

    // With a usable stack size the same manager starts workers again.
    manager->setStackSize(256 * 1024);
    RecordingJob later(manager.get(), 3, true);
    EXPECT_EQ(0, manager->run(3, &later, nullptr, false));
    // The third part passing the barrier shows that the 3 parts overlapped on separate workers.
    EXPECT_TRUE(later.records[2].allArrived);
    EXPECT_EQ(baseline + 3, platform::processThreadCount());
}

class BlockingProcedure : public OrvoUtils::ThreadProcedure {
public:
    // Signals that it started, then blocks for up to 30 s until release() is called.
    void run(void*) override {
        std::unique_lock<std::mutex> guard(mutex);
        started = true;
        changed.notify_all();
        changed.wait_for(guard, 30s, [this] { return released; });
        // The last touch of this object by the worker.
        returned = true;
        changed.notify_all();
    }
    // The member pointer selects which flag to wait for. On its 10 s time-out it returns without
    // reporting a failure.
    void waitFor(bool BlockingProcedure::*flag) {
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait_for(guard, 10s, [this, flag] { return this->*flag; });
    }
    void release() {
        std::lock_guard<std::mutex> guard(mutex);
        released = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, released = false, returned = false;
};

// A worker still busy after the time-out is let go; it ends and frees itself
// once its work returns.
TEST(ThreadManager, BusyWorkerOutlivesTerminate) {
    const int baseline = settledThreadCount();
    // Declared outside the block, so the procedure outlives the manager while its worker still
    // runs it.
    BlockingProcedure procedure;
    {
        ManagerHolder manager = newManager();
        ASSERT_EQ(0, manager->startThread(&procedure, nullptr));
        procedure.waitFor(&BlockingProcedure::started);
        auto start = std::chrono::steady_clock::now();
        // With true, the call waits for busy workers before giving up on them.
        manager->terminateThreads(true);
        // The call took at least 1.9 s, so it waited for its time-out before letting the busy
        // worker go.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
        // The busy worker is still alive after terminate.
        EXPECT_EQ(baseline + 1, platform::processThreadCount());
    }
    // Releasing the procedure lets the worker return, and the worker then ends on its own without
    // a manager.
    procedure.release();
    procedure.waitFor(&BlockingProcedure::returned);
    // The worker's thread is gone once the procedure has returned.
    EXPECT_EQ(baseline, threadCountSettlingAt(baseline));
}

TEST(ThreadManager, ThreadAffinityVariable) {
    // Unset means on. Otherwise the value's leading integer decides, read like atoi: " 1x" and
    // "-1" are non-zero and turn it on, while "0x10" reads as 0 and "abc" and "" read as nothing,
    // all off.
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{nullptr, true}, {"1", true}, {"2", true}, {" 1x", true}, {"-1", true},
                 {"0", false},    {"", false}, {"abc", false}, {"0x10", false}};
    for (const Case& c : cases) {
        ScopedEnv env("ORVO_USE_THREAD_AFFINITY", c.value);
        EXPECT_EQ(c.on, OrvoUtils::useThreadAffinity()) << (c.value ? c.value : "(unset)");
    }
}

// The default count is fixed once per process, so each case runs in a
// process of its own.
TEST(ThreadManager, NumThreadsVariable) {
    // The threadsafe style re-executes the test binary for each case, so each case starts with a
    // fresh process-wide default.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int fallback = 0;
    // The fallback is the number of processors listed over all NUMA nodes, or the processor count
    // when no node is listed.
    for (const std::vector<int>& node : platform::numaNodes(platform::systemNodeFolder))
        fallback += static_cast<int>(node.size());
    if (fallback == 0)
        fallback = platform::processorCount();
    // A positive leading integer is taken, as in " +3" or "3abc". Zero, negative or non-numeric
    // values fall back.
    struct Case {
        const char* value;
        int workers;
    } cases[] = {{"3", 3}, {" +3", 3}, {"3abc", 3}, {"1", 1}, {"0", fallback}, {"-2", fallback}, {"abc", fallback},
                 {"", fallback}};
    for (const Case& c : cases) {
        // The child runs with 0 parts and expects n calls on n threads, so a count of 0 means the
        // default count. It exits with n so the parent can compare it, and with 255 on a mismatch.
        EXPECT_EXIT(
            {
                setenv("ORVO_NUM_THREADS", c.value, 1);
                ManagerHolder manager = newManager();
                const int n = OrvoUtils::getDefaultThreadCount();
                RecordingJob job(manager.get(), n, true);
                manager->run(0, &job, nullptr, false);
                bool ok = job.calls == n && job.threads().size() == static_cast<size_t>(n) &&
                          OrvoUtils::getNumProcessors() == n;
                // Changing the variable later changes nothing.
                setenv("ORVO_NUM_THREADS", "2", 1);
                ok = ok && OrvoUtils::getDefaultThreadCount() == n;
                _exit(ok ? n : 255);
            },
            testing::ExitedWithCode(c.workers), "")
            << "ORVO_NUM_THREADS=\"" << c.value << "\"";
    }
}

TEST(ThreadManager, AvailableProcessorsFollowTheProcessAffinity) {
    const int allowed = static_cast<int>(platform::processAffinity().size());
    ASSERT_GT(allowed, 0);
    // Available processors are the processors that the process affinity allows, capped at the
    // processor count.
    EXPECT_EQ(std::min(allowed, OrvoUtils::getNumProcessors()), OrvoUtils::getNumAvailableProcessors());
}

// A node folder of this machine's processors split into two nodes.
class ThreadManagerOnTwoNodes : public testing::Test {
protected:
    // Splits the allowed processors in order. For 5 processors, half is 2, so node0 gets the first
    // 2 and node1 gets the other 3.
    void SetUp() override {
        processors = platform::processAffinity();
        if (processors.size() < 2)
            GTEST_SKIP() << "needs two processors";
        half = processors.size() / 2;
        writeNode(0, std::vector<int>(processors.begin(), processors.begin() + static_cast<long>(half)));
        writeNode(1, std::vector<int>(processors.begin() + static_cast<long>(half), processors.end()));
    }
    // Writes nodeN/cpulist as a comma-separated list and keeps the same list in nodes for the
    // expectations.
    void writeNode(int number, const std::vector<int>& cpus) {
        std::string folder = temp.file("node" + std::to_string(number));
        // A failed ASSERT here only leaves writeNode, and the test body then runs with fewer
        // nodes.
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        std::ofstream list(folder + "/cpulist");
        for (size_t i = 0; i < cpus.size(); ++i)
            list << (i ? "," : "") << cpus[i];
        list << "\n";
        nodes.push_back(cpus);
    }

    testsupport::TempRoot temp;
    std::vector<int> processors;
    std::vector<std::vector<int>> nodes;
    size_t half = 0;
};

TEST_F(ThreadManagerOnTwoNodes, WorkersFillTheNodesInOrderAndWrapAround) {
    // A null value unsets the variable, which means affinity is on.
    ScopedEnv env("ORVO_USE_THREAD_AFFINITY", nullptr);
    // Built directly on the temporary folder, so it reads the two written nodes instead of the
    // system's own.
    OrvoUtils::WinThreadManager manager(temp.path().c_str());
    const int n = static_cast<int>(processors.size()) + 1;
    RecordingJob job(&manager, n, true);
    manager.run(n, &job, nullptr, false);
    for (int i = 0; i < n; ++i) {
        // Parts fill node0 for the first half and node1 for the rest, and the one extra part wraps
        // to node0. With 4 processors, parts 0 and 1 go to node0, parts 2 and 3 to node1, and part
        // 4 to node0.
        size_t node = i < static_cast<int>(half) || i == n - 1 ? 0 : 1;
        EXPECT_EQ(nodes[node], job.records[static_cast<size_t>(i)].affinity) << "part " << i;
    }

    // A procedure given to a pinned worker runs on the whole process again.
    Procedure procedure(&manager, nullptr);
    ASSERT_EQ(0, manager.startThread(&procedure, nullptr));
    ASSERT_TRUE(procedure.waitDone());
    // The worker that ran a pinned part gets the whole process affinity back for a procedure.
    EXPECT_EQ(processors, procedure.affinity);
}

TEST_F(ThreadManagerOnTwoNodes, NoPinningWhenAffinityIsOff) {
    ScopedEnv env("ORVO_USE_THREAD_AFFINITY", "0");
    OrvoUtils::WinThreadManager manager(temp.path().c_str());
    RecordingJob job(&manager, 2, true);
    manager.run(2, &job, nullptr, false);
    for (const PartRecord& r : job.records)
        EXPECT_EQ(processors, r.affinity);
}

TEST(ThreadManager, OneNodeMeansNoPinning) {
    // This needs the machine's own node folder to list at most one node.
    if (platform::numaNodes(platform::systemNodeFolder).size() > 1)
        GTEST_SKIP() << "this machine has several NUMA nodes";
    ManagerHolder manager = newManager();
    RecordingJob job(manager.get(), 2, true);
    manager->run(2, &job, nullptr, false);
    for (const PartRecord& r : job.records)
        EXPECT_EQ(platform::processAffinity(), r.affinity);
}

TEST(ThreadManagerTopology, NodesWithoutUsableProcessorsAreSkipped) {
    OrvoUtils::ProcessorTopology topology;
    // processorsUpTo values are running totals, so node 1 adds no processor and no slot maps to
    // it. Slots 0–1 fall in node 0, slots 2–4 in node 2 and slots 5–7 in node 3.
    for (int up : {2, 2, 5, 8}) {
        OrvoUtils::NumaNode node;
        node.processorsUpTo = up;
        topology.nodes.Add(node);
    }
    topology.processorCount = 8;
    int expected[] = {0, 0, 2, 2, 2, 3, 3, 3};
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_EQ(expected[slot], topology.nodeOfSlot(slot)) << slot;
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    OrvoUtils::CriticalSection section;
    section.init();
    section.enter();
    // The owning thread may enter again, which makes the section held twice.
    EXPECT_TRUE(section.tryEnter());
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = section.tryEnter(); }).join();
    EXPECT_FALSE(otherGotIt);
    section.leave();
    // After one leave it is still held once, so another thread is still kept out.
    std::thread([&] { otherGotIt = section.tryEnter(); }).join();
    EXPECT_FALSE(otherGotIt);
    section.leave();
    // After the second leave the section is free. The thread leaves again if it got in, so destroy
    // finds the section unheld.
    std::thread([&] {
        otherGotIt = section.tryEnter();
        if (otherGotIt)
            section.leave();
    }).join();
    EXPECT_TRUE(otherGotIt);
    section.destroy();
}

TEST(Sequence, ElementsStayInPlaceAcrossBlocks) {
    // 25 appends at this size span several blocks, and every pointer must keep its place and
    // value.
    OrvoUtils::Sequence<int> sequence(10);
    std::vector<int*> handed;
    for (int i = 0; i < 25; ++i) {
        int* p = sequence.append();
        // append hands out a value-initialised element.
        EXPECT_EQ(0, *p);  // constructed
        *p = i;
        handed.push_back(p);
    }
    EXPECT_EQ(25, sequence.count());
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(i, *handed[static_cast<size_t>(i)]);
    int visited = 0;
    // find visits elements in order and stops at the first match, so finding the value 17 takes 18
    // visits.
    EXPECT_EQ(handed[17], sequence.find([&](int& v) {
        ++visited;
        return v == 17;
    }));
    EXPECT_EQ(18, visited);
    EXPECT_EQ(nullptr, sequence.find([](int& v) { return v == 99; }));
    // free empties the sequence, and appending afterwards still works.
    sequence.free();
    EXPECT_EQ(0, sequence.count());
    EXPECT_EQ(0, *sequence.append());
}

}  // namespace
