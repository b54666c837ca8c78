/*
 * Tests the thread helpers: starting threads with several stack sizes, naming them with truncation
 * to 15 characters, joining, detaching, per-thread affinity next to process affinity, switching
 * low priority on and off, reading NUMA nodes from a node folder, and the process thread count.
 * Each thread body gets a struct through its void* argument and writes its results there. The test
 * reads them only after joinThread, so the thread's writes come first. The death test lowers the
 * main thread in a child process, leaving the runner's own priority alone.
 */
#include "platform/threads.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/system.h"
#include "tests/support/temproot.h"

namespace {

// Filled in by the started thread; thread stays 0 until the body finishes.
struct Seen {
    std::atomic<uint32_t> thread{0};
    std::string name;
    std::vector<int> affinity;
};

void recordThread(void* argument) {
    Seen* seen = static_cast<Seen*>(argument);
    // The name is longer than 15 characters, and the test expects its first 15, "a-name-longer-t",
    // back.
    platform::setCurrentThreadName("a-name-longer-than-fifteen");
    seen->name = platform::currentThreadName();
    seen->affinity = platform::threadAffinity(platform::currentThreadId());
    // Written last, so a non-zero id shows that the whole body ran.
    seen->thread = platform::currentThreadId();
}

TEST(Threads, StartNameAndJoin) {
    // Stack sizes of 0, 1 and 300000 must all start a thread; -1 is rejected at 335.
    for (int64_t stack : {int64_t(0), int64_t(1), int64_t(300000)}) {
        Seen seen;
        platform::ThreadHandle thread;
        ASSERT_EQ(0, platform::startThread(recordThread, &seen, stack, &thread)) << stack;
        EXPECT_EQ(0, platform::joinThread(&thread));
        // A successful join clears valid.
        EXPECT_FALSE(thread.valid);
        EXPECT_NE(0u, seen.thread.load());
        EXPECT_NE(platform::currentThreadId(), seen.thread.load());
        EXPECT_EQ("a-name-longer-t", seen.name);
        // A new thread has the same affinity as the process.
        EXPECT_EQ(platform::processAffinity(), seen.affinity);
    }
    platform::ThreadHandle thread;
    EXPECT_EQ(platform::errInvalid, platform::startThread(recordThread, nullptr, -1, &thread));
    EXPECT_FALSE(thread.valid);
    // Joining a handle that never started gives errInvalid.
    EXPECT_EQ(platform::errInvalid, platform::joinThread(&thread));
}

TEST(Threads, AffinityOfTheCallingThread) {
    std::vector<int> all = platform::processAffinity();
    ASSERT_FALSE(all.empty());
    // processorCount is at least the number of processors the process may use.
    EXPECT_GE(platform::processorCount(), static_cast<int>(all.size()));
    struct Args {
        std::vector<int> want, got;
        int result = -1;
    } args;
    // Pins the thread to the last allowed processor; reading its affinity back from inside the
    // thread must give that single processor.
    args.want = {all.back()};
    platform::ThreadHandle thread;
    ASSERT_EQ(0, platform::startThread(
                     [](void* p) {
                         Args* a = static_cast<Args*>(p);
                         uint32_t self = platform::currentThreadId();
                         a->result = platform::setThreadAffinity(self, a->want);
                         a->got = platform::threadAffinity(self);
                     },
                     &args, 0, &thread));
    platform::joinThread(&thread);
    EXPECT_EQ(0, args.result);
    EXPECT_EQ(args.want, args.got);
    // Pinning one thread must leave the process affinity unchanged.
    EXPECT_EQ(all, platform::processAffinity());
    // An empty processor list is rejected.
    EXPECT_EQ(platform::errInvalid, platform::setThreadAffinity(platform::currentThreadId(), {}));
}

TEST(Threads, LowPriority) {
    struct Args {
        bool lowAfterLowering = false, lowAfterRaising = true;
        int raised = -1;
    } args;
    platform::ThreadHandle thread;
    ASSERT_EQ(0, platform::startThread(
                     [](void* p) {
                         Args* a = static_cast<Args*>(p);
                         uint32_t self = platform::currentThreadId();
                         platform::setThreadLowPriority(self, true);
                         a->lowAfterLowering = platform::isThreadLowPriority(self);
                         a->raised = platform::setThreadLowPriority(self, false);
                         a->lowAfterRaising = platform::isThreadLowPriority(self);
                     },
                     &args, 0, &thread));
    platform::joinThread(&thread);
    EXPECT_TRUE(args.lowAfterLowering);
    // Raising may be refused; either it succeeds and the thread is normal again, or it fails and
    // the thread stays low. As administrator it must succeed.
    EXPECT_EQ(args.raised != 0, args.lowAfterRaising);
    if (platform::isAdministrator()) {
        EXPECT_EQ(0, args.raised);
    }
    // Lowering the other thread leaves the test's own thread at normal priority.
    EXPECT_FALSE(platform::isThreadLowPriority(platform::currentThreadId()));
}

// The main thread's priority is what getpriority reports for the process,
// so lowering it must not move what "normal" means; each case runs in a
// fresh process whose main thread is the one lowered.
TEST(ThreadsDeathTest, LoweringTheMainThreadTwiceLowersItOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // errno is cleared because getpriority can return -1 as a valid value.
    errno = 0;
    if (getpriority(PRIO_PROCESS, 0) >= 19)
        GTEST_SKIP() << "the process already runs at the lowest priority";
    // The child prints both results to standard error so a failing run shows them; it exits with 0
    // only if both calls succeeded and the second left the nice value where the first put it.
    EXPECT_EXIT(
        {
            uint32_t self = platform::currentThreadId();
            bool once = platform::setThreadLowPriority(self, true) == 0 && platform::isThreadLowPriority(self);
            int afterOnce = getpriority(PRIO_PROCESS, self);
            bool twice = platform::setThreadLowPriority(self, true) == 0 && platform::isThreadLowPriority(self);
            int afterTwice = getpriority(PRIO_PROCESS, self);
            std::fprintf(stderr, "once %d (%d), twice %d (%d)\n", once, afterOnce, twice, afterTwice);
            std::exit(once && twice && afterOnce == afterTwice ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Only folders named node followed by digits count, ordered by number (node10 after node4); a node
// with an empty cpulist or none at all gives an empty list, and a range such as "10-11" lists each
// processor in it.
TEST(Threads, NumaNodesFromTheNodeFolder) {
    testsupport::TempRoot temp;
    auto node = [&](const std::string& name, const char* cpulist) {
        std::string folder = temp.file(name);
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        if (cpulist)
            std::ofstream(folder + "/cpulist") << cpulist;
    };
    node("node10", "12-13\n");
    node("node2", "0-3,8,10-11\n");
    node("node3", "\n");            // a node without processors
    node("node4", nullptr);         // nor a list
    node("nodeX", "5\n");           // not a node
    node("power", "6\n");
    std::ofstream(temp.file("possible")) << "0-13\n";
    std::vector<std::vector<int>> expected = {{0, 1, 2, 3, 8, 10, 11}, {}, {}, {12, 13}};
    EXPECT_EQ(expected, platform::numaNodes(temp.path().c_str()));
    // A folder that is missing gives no nodes.
    EXPECT_TRUE(platform::numaNodes(temp.file("missing").c_str()).empty());

    std::vector<std::vector<int>> system = platform::numaNodes(platform::systemNodeFolder);
    size_t listed = 0;
    for (const std::vector<int>& n : system)
        listed += n.size();
    // On a real system the node lists together cover every processor, when any nodes are listed.
    if (!system.empty()) {
        EXPECT_EQ(static_cast<size_t>(platform::processorCount()), listed);
    }
}

// Polls every millisecond until go is set, which keeps the thread alive while it is counted.
void waitForGo(void* argument) {
    std::atomic<bool>* go = static_cast<std::atomic<bool>*>(argument);
    while (!go->load())
        platform::sleepMilliseconds(1);
}

TEST(Threads, ThreadCountAndDetach) {
    const int before = platform::processThreadCount();
    ASSERT_GE(before, 1);
    std::atomic<bool> go{false};
    platform::ThreadHandle a, b;
    ASSERT_EQ(0, platform::startThread(waitForGo, &go, 0, &a));
    ASSERT_EQ(0, platform::startThread(waitForGo, &go, 0, &b));
    // Both waiting threads are counted.
    EXPECT_EQ(before + 2, platform::processThreadCount());
    // Detaching clears valid; the detached thread still ends by itself once go is set.
    EXPECT_EQ(0, platform::detachThread(&b));
    EXPECT_FALSE(b.valid);
    go = true;
    EXPECT_EQ(0, platform::joinThread(&a));
    // The detached one ends by itself.
    for (int i = 0; i < 10000 && platform::processThreadCount() > before; ++i)
        platform::sleepMilliseconds(1);
    // The polling loop above allows about 10 seconds for the detached thread to end.
    EXPECT_EQ(before, platform::processThreadCount());
}

}  // namespace
