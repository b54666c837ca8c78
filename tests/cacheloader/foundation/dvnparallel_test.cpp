/*
 * Tests DvnParallel: a set prepares jobs on whatever thread manager is on top of the stack that
 * pushThreadManager and popThreadManager keep, SplitRange divides a range among those jobs, and
 * each Run calls Execute once per job with a command. Pushed and LibraryPool tie a manager to one
 * scope, and CountingSet counts every index it is handed, so a range that is missed or counted
 * twice shows in its counts. The tests cover falling back to one job on the calling thread, sets
 * released when their manager is popped and prepared again on their next run, barriers, ordered
 * turns, checkpoints collected on the caller, holders, topology pinning and a stress run.
 */
#include "cacheloader/foundation/dvnparallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cacheloader/foundation/loaderthreadmanager.h"
#include "platform/system.h"
#include "tests/cacheloader/foundation/logcapture.h"
#include "tests/cacheloader/hostpool.h"
#include "tests/support/capturestream.h"
#include "tests/support/scopedenv.h"

namespace {

using DVNUtils::DvnParallel;
using DVNUtils::Job;
using testsupport::HostPool;

// Pushes a manager for one scope.
class Pushed {
public:
    // Pops in its destructor whatever is on top, so Pushed scopes must nest with other pushes and
    // pops.
    explicit Pushed(OrvoUtils::ThreadManager* manager) { EXPECT_TRUE(DVNUtils::pushThreadManager(manager)); }
    ~Pushed() { DVNUtils::popThreadManager(); }
};

// The library's own pool, pushed for one scope.
class LibraryPool {
public:
    // manager is declared before pushed, so the pool exists before Push pushes it. Push has no
    // destructor, so the pop in ~LibraryPool is the only one, and it comes before the pool is
    // destroyed.
    LibraryPool() : manager(OrvoUtils::createThreadManager()), pushed(manager) {}
    ~LibraryPool() {
        DVNUtils::popThreadManager();
        OrvoUtils::destroyThreadManager(manager);
    }
    OrvoUtils::ThreadManager* manager;

private:
    struct Push {
        explicit Push(OrvoUtils::ThreadManager* m) { EXPECT_TRUE(DVNUtils::pushThreadManager(m)); }
    } pushed;
};

// Counts each index of its range; a range counted twice or missed shows in
// the counts, and overlapping ranges as a race.
class CountingSet : public DvnParallel {
public:
    explicit CountingSet(int64_t total) : counts(static_cast<size_t>(total), 0) {}
    void Execute(Job* job) override {
        // Counts each index in the half-open range [rangeStart, rangeEnd). counts is not atomic,
        // so only ranges that do not overlap keep it exact.
        for (int64_t i = job->rangeStart; i < job->rangeEnd; ++i)
            ++counts[static_cast<size_t>(i)];
        // Counts Execute calls, including those for jobs whose range is empty.
        bodies.fetch_add(1);
        std::lock_guard<std::mutex> guard(mutex);
        commands.insert(job->command);
        threads.insert(platform::currentThreadId());
    }
    const char* GetName() override { return "CountingSet"; }
    // True only if every index was counted exactly times times; with a total of 0 it is true for
    // any times.
    bool allCounted(int times) const {
        for (int c : counts)
            if (c != times)
                return false;
        return true;
    }
    std::vector<int> counts;
    std::atomic<int> bodies{0};
    std::mutex mutex;
    std::set<int> commands;
    std::set<uint32_t> threads;
};

TEST(DvnParallel, CountingIsExactOnEveryWorkerCount) {
    LibraryPool pool;
    for (int workers : {1, 2, 8, 32}) {
        // A total of 31 over 32 workers leaves one job empty, and 100003 is prime, so no worker
        // count divides it evenly.
        for (int64_t total : {int64_t{0}, int64_t{1}, int64_t{31}, int64_t{100003}}) {
            CountingSet set(total);
            ASSERT_TRUE(set.Prepare(workers));
            EXPECT_EQ(workers, set.jobCount);
            set.SplitRange(total);
            // Two runs with commands 5 and 6 must count every index twice and call Execute twice
            // per job. Each job must run on its own worker, none on the calling thread.
            set.Run(5);
            set.Run(6);
            EXPECT_TRUE(set.allCounted(2)) << workers << " workers over " << total;
            EXPECT_EQ(2 * workers, set.bodies.load());
            EXPECT_EQ((std::set<int>{5, 6}), set.commands);
            EXPECT_EQ(static_cast<size_t>(workers), set.threads.size());
            EXPECT_EQ(0u, set.threads.count(platform::currentThreadId()));
        }
    }
}

TEST(DvnParallel, WithoutAManagerOneJobRunsOnTheCallingThread) {
    ASSERT_EQ(nullptr, DVNUtils::currentThreadManager());
    // Sets ZELAN_DEBUG_OUTPUT to 1 for the scope, while the captures below read stderr (descriptor
    // 2).
    testsupport::ScopedEnv debugOutput("ZELAN_DEBUG_OUTPUT", "1");
    CountingSet set(1000);
    std::string printed;
    {
        testsupport::CaptureStream err(2);
        // With no manager, even a count of -1 gives one job, and the message names the set by its
        // GetName.
        EXPECT_TRUE(set.Prepare(-1));
        printed = err.text();
    }
    EXPECT_EQ(
        "Using DvnParallel without a thread manager. The code will run in single threaded mode\n"
        "Please check the CountingSet implementation.\n",
        printed);
    EXPECT_EQ(1, set.jobCount);
    {
        testsupport::CaptureStream err(2);
        // Asking for 4 without a manager still gives one job, with the warning that the count was
        // forced.
        EXPECT_TRUE(set.Prepare(4));
        printed = err.text();
    }
    EXPECT_NE(std::string::npos, printed.find("'threads' value is FORCED to 1.This may BREAK YOUR code!\n"));
    EXPECT_EQ(1, set.jobCount);
    set.SplitRange(1000);
    set.Run(1);
    EXPECT_TRUE(set.allCounted(1));
    EXPECT_EQ((std::set<uint32_t>{platform::currentThreadId()}), set.threads);
}

TEST(DvnParallel, SplitRange) {
    struct Case {
        int jobs;
        int64_t total;
        std::vector<std::pair<int64_t, int64_t>> ranges;
    };
    // Job i starts at i * total / jobs, rounded down. 10 over 3 gives 0, 3, 6, 10, and 2 over 4
    // gives 0, 0, 1, 1, 2. INT64_MAX is halved without overflow, and a negative total becomes
    // empty ranges.
    const Case cases[] = {
        {3, 10, {{0, 3}, {3, 6}, {6, 10}}},
        {4, 2, {{0, 0}, {0, 1}, {1, 1}, {1, 2}}},
        {2, 0, {{0, 0}, {0, 0}}},
        {3, -4, {{0, 0}, {0, 0}, {0, 0}}},
        {2, INT64_MAX, {{0, INT64_MAX / 2}, {INT64_MAX / 2, INT64_MAX}}},
    };
    HostPool host;
    Pushed pushed(&host);
    testsupport::LogCapture log;
    for (const Case& c : cases) {
        DvnParallel set;
        ASSERT_TRUE(set.Prepare(c.jobs));
        set.SplitRange(c.total);
        size_t i = 0;
        for (Job* job = set.firstJob; job; job = job->next, ++i) {
            ASSERT_LT(i, c.ranges.size());
            EXPECT_EQ(c.ranges[i].first, job->rangeStart) << c.total;
            EXPECT_EQ(c.ranges[i].second, job->rangeEnd) << c.total;
            EXPECT_EQ(job->rangeEnd - job->rangeStart, job->rangeSize);
        }
        EXPECT_EQ(c.ranges.size(), i);
    }
    // Every Prepare starts its jobs on the host: 4 + 2 + 3 + 2 + 3.
    EXPECT_EQ(4 + 2 + 3 + 2 + 3, host.started.load());
    EXPECT_NE(std::string::npos, log.text().find("range of -4 taken as empty"));
}

TEST(DvnParallel, PrepareKeepsJobsOfTheSameCountAndStartsThemLowPriority) {
    HostPool host;
    Pushed pushed(&host);
    DvnParallel set;
    EXPECT_EQ(nullptr, set.GetThreadManager());
    ASSERT_TRUE(set.Prepare(-1));
    EXPECT_EQ(&host, set.GetThreadManager());
    // A count of -1 asks for one job per processor.
    EXPECT_EQ(OrvoUtils::getNumProcessors(), set.jobCount);
    Job* first = set.firstJob;
    // Preparing again with the same count keeps the same job list and starts nothing new, so
    // started still equals jobCount.
    ASSERT_TRUE(set.Prepare(-1));
    EXPECT_EQ(first, set.firstJob);
    EXPECT_EQ(set.jobCount, host.started.load());
    EXPECT_EQ(1, host.lowPriorityCalls.load());
    // A count of 0 cannot wait for jobs that never start.
    ASSERT_TRUE(set.Prepare(0));
    EXPECT_EQ(OrvoUtils::getNumProcessors(), set.jobCount);
    ASSERT_TRUE(set.Prepare(3));
    EXPECT_EQ(3, set.jobCount);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(nullptr, set.threadHandles.data[i]);
    // ReleaseJobs returns 0 and empties the list; waitIdle then confirms the workers have ended.
    EXPECT_EQ(0, set.ReleaseJobs());
    EXPECT_EQ(nullptr, set.firstJob);
    EXPECT_TRUE(host.waitIdle());

    EXPECT_STREQ("MTJob", set.GetName());
    // A job made outside any set defaults to a range size of 1, and its WaitTurn does not block.
    Job loose;
    EXPECT_STREQ("MTJobWithoutOwner", loose.getName());
    EXPECT_EQ(1, loose.rangeSize);
    EXPECT_EQ(0, loose.WaitTurn());
}

TEST(DvnParallel, ThreadManagerStack) {
    // Popping an empty stack changes nothing.
    DVNUtils::popThreadManager();  // nothing pushed: nothing happens
    EXPECT_EQ(0, DVNUtils::threadManagerStackDepth());
    HostPool a;
    HostPool b;
    ASSERT_TRUE(DVNUtils::pushThreadManager(&a));
    ASSERT_TRUE(DVNUtils::pushThreadManager(&b));
    EXPECT_EQ(&b, DVNUtils::currentThreadManager());
    DVNUtils::popThreadManager();
    EXPECT_EQ(&a, DVNUtils::currentThreadManager());
    DVNUtils::popThreadManager();
    EXPECT_EQ(0, DVNUtils::threadManagerStackDepth());
    EXPECT_EQ(nullptr, DVNUtils::currentThreadManager());
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(DVNUtils::pushThreadManager(i % 2 ? &a : &b));
    EXPECT_EQ(100, DVNUtils::threadManagerStackDepth());
    // 101 pops against 100 pushes: the last one pops an empty stack and the depth stays 0.
    for (int i = 0; i < 101; ++i)
        DVNUtils::popThreadManager();
    EXPECT_EQ(0, DVNUtils::threadManagerStackDepth());
}

TEST(DvnParallel, PoppingAManagerReleasesItsWorkersFromEverySet) {
    HostPool below;
    HostPool top;
    Pushed pushedBelow(&below);
    CountingSet first(1000);
    ASSERT_TRUE(first.Prepare(4));
    ASSERT_TRUE(DVNUtils::pushThreadManager(&top));
    CountingSet second(1000);
    ASSERT_TRUE(second.Prepare(3));
    second.SplitRange(1000);
    EXPECT_EQ(&below, first.GetThreadManager());  // bound while it was the top
    EXPECT_EQ(&top, second.GetThreadManager());
    // Each set's jobs run on the manager that was on top when it prepared: 4 below and 3 on top.
    EXPECT_EQ(4, below.running.load());
    EXPECT_EQ(3, top.running.load());

    // The same manager pushed twice stays bound until its last entry goes.
    ASSERT_TRUE(DVNUtils::pushThreadManager(&top));
    DVNUtils::popThreadManager();
    EXPECT_EQ(&top, second.GetThreadManager());
    DVNUtils::popThreadManager();
    // Popping top's last entry ends second's workers and unbinds it, while first stays bound to
    // below with its 4 running.
    EXPECT_TRUE(top.waitIdle());
    EXPECT_EQ(nullptr, second.GetThreadManager());
    EXPECT_EQ(nullptr, second.firstJob);
    EXPECT_EQ(4, below.running.load());

    // A released set prepares again on its next run, as it was, bound to
    // the manager now on top, and splits its range again.
    second.Run(0);
    EXPECT_EQ(&below, second.GetThreadManager());
    EXPECT_EQ(3, second.jobCount);
    EXPECT_TRUE(second.allCounted(1));
    EXPECT_EQ(7, below.running.load());
    first.SplitRange(1000);
    first.Run(0);
    EXPECT_TRUE(first.allCounted(1));
    // top.started stays at 3, so preparing again did not go back to top.
    EXPECT_EQ(3, top.started.load());

    // With no manager left, one job on the calling thread.
    DVNUtils::popThreadManager();
    EXPECT_TRUE(below.waitIdle());
    first.Run(0);
    EXPECT_EQ(1, first.jobCount);
    EXPECT_TRUE(first.allCounted(2));
    ASSERT_TRUE(DVNUtils::pushThreadManager(&below));  // for pushedBelow to pop
}

TEST(DvnParallel, SetsFallBackToTheCallingThreadWhenJobsCannotStart) {
    testsupport::LogCapture log;
    HostPool refusing;
    // The host refuses to start job 2 and later ones. The set falls back to one job on the caller
    // and ends the two that had started.
    refusing.refuseFrom = 2;
    Pushed pushed(&refusing);
    CountingSet set(5000);
    ASSERT_TRUE(set.Prepare(6));
    EXPECT_EQ(1, set.jobCount);
    set.SplitRange(5000);
    set.Run(0);
    EXPECT_TRUE(set.allCounted(1));
    EXPECT_EQ((std::set<uint32_t>{platform::currentThreadId()}), set.threads);
    EXPECT_TRUE(refusing.waitIdle());  // the two that did start were ended
    EXPECT_NE(std::string::npos, log.text().find("no worker for job 2; running on the calling thread"));

    class Stingy : public CountingSet {
    public:
        Stingy() : CountingSet(100) {}
        // made++ == 2 fails only the third CreateJob, which the log names as job 2 of 4.
        Job* CreateJob() override { return made++ == 2 ? nullptr : DvnParallel::CreateJob(); }
        int made = 0;
    } stingy;
    refusing.refuseFrom = -1;
    ASSERT_TRUE(stingy.Prepare(4));
    EXPECT_EQ(1, stingy.jobCount);
    stingy.SplitRange(100);
    stingy.Run(0);
    EXPECT_TRUE(stingy.allCounted(1));
    EXPECT_NE(std::string::npos, log.text().find("job 2 of 4 could not be made"));
}

// Phases separated by barriers; job 0 may abort the set before a barrier.
class PhasedSet : public DvnParallel {
public:
    // Runs four phases, each closed by a Barrier. Job 0 sets aborted in the phase whose number
    // plus one equals the command, so a command of 0 never aborts. A nonzero Barrier ends every
    // job at once.
    void Execute(Job* job) override {
        for (int phase = 0; phase < 4; ++phase) {
            phaseCounts[phase].fetch_add(1);
            if (job->index == 0 && job->command == phase + 1)
                aborted.store(1);
            if (Barrier()) {
                abortedJobs.fetch_add(1);
                return;
            }
            // Every job has finished the phase before any begins the next.
            if (phaseCounts[phase].load() != jobCount)
                mixedPhases.fetch_add(1);
        }
    }
    std::atomic<int> phaseCounts[4] = {};
    std::atomic<int> abortedJobs{0};
    std::atomic<int> mixedPhases{0};
};

TEST(DvnParallel, BarrierSeparatesPhasesAndLetsAnAbortThrough) {
    LibraryPool pool;
    PhasedSet set;
    ASSERT_TRUE(set.Prepare(6));
    for (int round = 0; round < 200; ++round) {
        // A command of 2 aborts in phase 1. All six jobs finish phase 1, none starts phase 2, and
        // all six count as aborted.
        const int abortAt = round % 3 == 0 ? 2 : 0;  // abort before the second barrier
        for (auto& c : set.phaseCounts)
            c.store(0);
        set.abortedJobs.store(0);
        set.Run(abortAt);
        if (abortAt) {
            ASSERT_EQ(6, set.abortedJobs.load());
            ASSERT_EQ(6, set.phaseCounts[1].load());
            ASSERT_EQ(0, set.phaseCounts[2].load());
        } else {
            ASSERT_EQ(0, set.abortedJobs.load());
            ASSERT_EQ(6, set.phaseCounts[3].load());
        }
    }
    EXPECT_EQ(0, set.mixedPhases.load());
}

class OrderedSet : public DvnParallel {
public:
    void Execute(Job* job) override {
        // A nonzero WaitTurn ends the job without taking its turn.
        if (job->WaitTurn())
            return;
        // order is not locked; WaitTurn and SignalArrival let one job through at a time, in index
        // order.
        order.push_back(job->index);  // guarded by the turns
        job->SignalArrival();
    }
    std::vector<int> order;
};

TEST(DvnParallel, OrderedSectionsRunInIndexOrder) {
    LibraryPool pool;
    OrderedSet set;
    ASSERT_TRUE(set.Prepare(8));
    for (int round = 0; round < 20; ++round) {
        set.order.clear();
        set.Run(0);
        ASSERT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}), set.order);
    }
}

// Each job hands three intermediate results to the collecting thread.
class CollectingSet : public DvnParallel {
public:
    void Execute(Job* job) override {
        for (int k = 0; k < 3; ++k) {
            // Job i reports i * 10 + k for k 0 to 2, so 5 jobs give 15 distinct values; 42 is job
            // 4's last.
            job->rangeStart = job->index * 10 + k;
            JobCheckpoint(job, 0);
        }
    }
    // Reads the value the job has just checkpointed. All 15 arriving shows that each was read
    // before the job overwrote rangeStart for its next step.
    void OnJobDone(Job* job) override {
        results.insert(job->rangeStart);
        if (platform::currentThreadId() != caller)
            elsewhere = true;
    }
    std::set<int64_t> results;
    uint32_t caller = platform::currentThreadId();
    bool elsewhere = false;
};

TEST(DvnParallel, CollectedResultsReachTheCallingThread) {
    LibraryPool pool;
    CollectingSet set;
    ASSERT_TRUE(set.Prepare(5));
    set.RunCollect(0);
    EXPECT_EQ(15u, set.results.size());
    EXPECT_EQ(1u, set.results.count(42));
    EXPECT_FALSE(set.elsewhere);
}

TEST(DvnParallel, HoldersReplaceTheBody) {
    LibraryPool pool;
    struct Target {
        std::atomic<int> calls{0};
    } target;
    static std::atomic<int> holdersAlive{0};
    class Holder : public DVNUtils::TMTJobProcHolder<Target> {
    public:
        // The proc counts each call on its target in place of Execute.
        Holder(Target* t) : TMTJobProcHolder(t, [](Target* t, Job*) { t->calls.fetch_add(1); }) { ++holdersAlive; }
        ~Holder() override { --holdersAlive; }
    };
    CountingSet set(100);
    ASSERT_TRUE(set.Prepare(4));
    set.SplitRange(100);
    set.SetHolder(new Holder(&target));
    // Two holder runs over 4 jobs make 8 calls, and Execute is never called.
    set.RunHolder();
    set.RunHolder();
    EXPECT_EQ(8, target.calls.load());
    EXPECT_EQ(0, set.bodies.load());
    // Setting a new holder destroys the old one, so only one holder is alive.
    set.SetHolder(new Holder(nullptr));  // the first is released
    EXPECT_EQ(1, holdersAlive.load());
    // The holder with a null target makes no call, and the count stays at 8.
    set.RunHolder();
    EXPECT_EQ(8, target.calls.load());
    set.Run(0);  // releases the holder and runs Execute
    EXPECT_EQ(0, holdersAlive.load());
    EXPECT_EQ(4, set.bodies.load());
    EXPECT_TRUE(set.allCounted(1));
}

TEST(DvnParallel, AffinityFollowsTheTopology) {
    HostPool host;
    Pushed pushed(&host);
    static std::vector<std::pair<uint16_t, uint64_t>> pinned;
    const DVNUtils::DvnTopology::Node nodes[] = {{0, 0x3, 2}, {1, 0xC, 4}};
    // The pin callback records each group and mask it is asked for and reports success.
    DVNUtils::DvnTopology topology{nodes, 2, 2, 4, [](void*, uint16_t group, uint64_t mask) {
                                       pinned.emplace_back(group, mask);
                                       return 1;
                                   }};
    const uint8_t both[] = {1, 1};
    const uint8_t second[] = {0, 1};
    DvnParallel set;
    // With both nodes selected, the four jobs are pinned two to group 0 (mask 0x3) and two to
    // group 1 (mask 0xC).
    ASSERT_TRUE(set.Prepare(4, &topology, both));
    EXPECT_EQ((std::vector<std::pair<uint16_t, uint64_t>>{{0, 0x3}, {0, 0x3}, {1, 0xC}, {1, 0xC}}), pinned);
    pinned.clear();
    // With only the second node selected, every job is pinned to group 1, mask 0xC.
    ASSERT_TRUE(set.Prepare(4, &topology, second));
    EXPECT_EQ((std::vector<std::pair<uint16_t, uint64_t>>(4, {1, 0xC})), pinned);
    pinned.clear();
    // With selectableNodes at 1, nothing is pinned at all.
    topology.selectableNodes = 1;
    ASSERT_TRUE(set.Prepare(4, &topology, both));
    EXPECT_TRUE(pinned.empty());
}

// Many short runs, runs that abort, and sets destroyed right after a run,
// on the library's pool and on a host's; meant for ThreadSanitizer too.
TEST(DvnParallelStress, ShortRunsAbortsAndDestructionRightAfterARun) {
    LibraryPool pool;
    {
        CountingSet set(64);
        ASSERT_TRUE(set.Prepare(8));
        set.SplitRange(64);
        // 3000 runs of 8 jobs over 64 indices, each run with a new command.
        for (int run = 0; run < 3000; ++run)
            set.Run(run);
        EXPECT_TRUE(set.allCounted(3000));
    }
    // These sets are never prepared by hand: Run prepares them and each is destroyed right after
    // its only run.
    for (int i = 0; i < 300; ++i) {
        CountingSet set(16);
        set.SplitRange(16);
        set.Run(0);
        ASSERT_TRUE(set.allCounted(1));
    }
    PhasedSet phased;
    ASSERT_TRUE(phased.Prepare(4));
    for (int run = 0; run < 1000; ++run) {
        for (auto& c : phased.phaseCounts)
            c.store(0);
        // Odd runs abort in phase 2 (command 3) and even runs go through all four phases. The
        // barrier must keep phases apart either way.
        phased.Run(run % 2 ? 3 : 0);
    }
    EXPECT_EQ(0, phased.mixedPhases.load());

    // Sets made and driven on several threads at once, while the stack is
    // pushed and popped.
    HostPool host;
    std::atomic<bool> stop{false};
    // Pushes and pops the host on top of the library pool, so a driver's set may prepare on either
    // and may be released between its two runs.
    std::thread pusher([&] {
        while (!stop.load()) {
            DVNUtils::pushThreadManager(&host);
            std::this_thread::yield();
            DVNUtils::popThreadManager();
        }
    });
    std::vector<std::thread> drivers;
    std::atomic<int> wrong{0};
    for (int d = 0; d < 4; ++d)
        drivers.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                CountingSet set(50);
                set.SplitRange(50);
                set.Run(0);
                set.Run(1);
                // Each driver checks that both runs of every set counted each index exactly twice,
                // whichever manager served them.
                if (!set.allCounted(2))
                    wrong.fetch_add(1);
            }
        });
    for (std::thread& t : drivers)
        t.join();
    stop.store(true);
    pusher.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_TRUE(host.waitIdle());
}

}  // namespace
