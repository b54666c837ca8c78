/*
 * Checks that SIGINT, SIGHUP and SIGTERM reach a handler on the event thread as ConsoleInterrupt,
 * ConsoleClose and ConsoleShutdown, and that a second stop followed by a restart still works. The
 * death tests check what happens when the handler returns false: the signal's default action ends
 * the process, or the exit code set through setUnhandledEventExitCode does. The handler and the
 * test share events and handlerThread under one mutex, and the condition variable wakes the test.
 */
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::mutex lock;
std::condition_variable changed;
std::vector<int> events;
std::thread::id handlerThread;

// Logs the event and the thread it ran on under the lock, wakes the waiting test, and returns
// true, which counts as having handled the event.
bool recordEvent(int event) {
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(event);
    handlerThread = std::this_thread::get_id();
    changed.notify_all();
    return true;
}

// Declines every event, so the process ends the way the death tests expect.
bool declineEvent(int) { return false; }

}  // namespace

TEST(ConsoleEvents, SignalsArriveOnTheEventThread) {
    ASSERT_EQ(0, platform::startConsoleEventThread(recordEvent));
    const int signals[] = {SIGINT, SIGHUP, SIGTERM};
    const std::vector<int> expected = {platform::ConsoleInterrupt, platform::ConsoleClose, platform::ConsoleShutdown};
    for (size_t i = 0; i < 3; ++i) {
        kill(getpid(), signals[i]);
        std::unique_lock<std::mutex> guard(lock);
        // Waiting for exactly i + 1 events before sending the next signal keeps the signals from
        // overlapping, so the order of events matches the order of expected; 20 seconds bounds a
        // hung test.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return events.size() == i + 1; }));
    }
    EXPECT_EQ(expected, events);
    // The handler must run on a thread other than the one that sent the signals.
    EXPECT_NE(std::this_thread::get_id(), handlerThread);
    platform::stopConsoleEventThread();
    // A second stop and a restart are harmless.
    platform::stopConsoleEventThread();
    ASSERT_EQ(0, platform::startConsoleEventThread(recordEvent));
    kill(getpid(), SIGHUP);
    {
        std::unique_lock<std::mutex> guard(lock);
        // The count reaches 4 because events still holds the three from before the restart.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return events.size() == 4; }));
    }
    EXPECT_EQ(platform::ConsoleClose, events.back());
    platform::stopConsoleEventThread();
}

TEST(ConsoleEventsDeathTest, ADeclinedEventTakesItsDefaultAction) {
    // The threadsafe style runs the death test in a freshly started child, so the event thread is
    // started in that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::startConsoleEventThread(declineEvent);
            kill(getpid(), SIGTERM);
            for (;;)
                sleep(1);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

// A program may have declined events end it with an exit code of its own,
// at once.
TEST(ConsoleEventsDeathTest, ADeclinedEventEndsTheProcessWithTheCodeGiven) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::startConsoleEventThread(declineEvent);
            platform::setUnhandledEventExitCode(2);
            kill(getpid(), SIGTERM);
            for (;;)
                sleep(1);
        },
        ::testing::ExitedWithCode(2), "");
}
