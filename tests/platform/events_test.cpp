// Named events within one process, between processes of one system root,
// and never across roots.
#include "platform/events.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/processes.h"
#include "tests/support/temproot.h"

using platform::NamedEvent;
using testsupport::TempRoot;

namespace {

const std::string helper = std::string(ZELAN_BINARY_DIR) + "/tests/testhelper";

// Starts the helper waiting for the event and returns once the event exists.
void startWaiter(platform::Process* p, const char* name, int milliseconds) {
    platform::ProcessOptions options;
    options.captureOutput = true;
    std::string line = platform::quoteArgument(helper) + " event-wait " + name + " " + std::to_string(milliseconds);
    ASSERT_EQ(0, p->start(line.c_str(), options));
    char buffer[16];
    size_t got = 0;
    ASSERT_EQ(0, p->readOutput(buffer, sizeof buffer, &got));
    ASSERT_EQ("ready\n", std::string(buffer, got));
}

int runSetter(const char* name) {
    platform::Process p;
    std::string line = platform::quoteArgument(helper) + " event-set " + name;
    EXPECT_EQ(0, p.start(line.c_str(), platform::ProcessOptions()));
    int exitCode = -1;
    EXPECT_EQ(0, p.wait(10000, &exitCode));
    return exitCode;
}

}  // namespace

TEST(NamedEvent, SetWakesOneWaitAndResets) {
    TempRoot t;
    NamedEvent event;
    ASSERT_EQ(0, event.create("Zelan.Test"));
    EXPECT_EQ(platform::errTimedOut, event.wait(20));
    EXPECT_EQ(0, event.set());
    EXPECT_EQ(0, event.set());  // already set: stays set once
    EXPECT_EQ(0, event.wait(0));
    EXPECT_EQ(platform::errTimedOut, event.wait(20));

    NamedEvent other;
    ASSERT_EQ(0, other.open("Zelan.Test"));
    EXPECT_EQ(0, other.set());
    EXPECT_EQ(0, event.wait(1000));

    // The creator's close takes the name away; an opener's does not.
    other.close();
    EXPECT_EQ(0, other.open("Zelan.Test"));
    other.close();
    event.close();
    EXPECT_EQ(platform::errNotFound, other.open("Zelan.Test"));
    EXPECT_EQ(platform::errInvalid, other.set());
    EXPECT_EQ(platform::errInvalid, other.wait(0));
}

TEST(NamedEvent, BadNamesAreRefused) {
    TempRoot t;
    const char* bad[] = {nullptr, "", "a/b", "a\\b", "line\nfeed", "tab\there", "del\x7f"};
    for (const char* name : bad) {
        NamedEvent event;
        EXPECT_EQ(platform::errInvalid, event.create(name)) << (name ? name : "(null)");
        EXPECT_FALSE(event.isOpen());
    }
    NamedEvent event;
    EXPECT_EQ(platform::errInvalid, event.create(std::string(201, 'n').c_str()));
    EXPECT_EQ(0, event.create(std::string(200, 'n').c_str()));
}

TEST(NamedEvent, WorksBetweenProcessesOfOneRoot) {
    TempRoot t;
    // Another process waits; this one sets.
    platform::Process waiter;
    startWaiter(&waiter, "OrvoUninstallerStart", 10000);
    NamedEvent start;
    ASSERT_EQ(0, start.open("OrvoUninstallerStart"));
    ASSERT_EQ(0, start.set());
    int exitCode = -1;
    EXPECT_EQ(0, waiter.wait(10000, &exitCode));
    EXPECT_EQ(0, exitCode);

    // This one waits; another process sets.
    NamedEvent end;
    ASSERT_EQ(0, end.create("OrvoUninstallerEnd"));
    EXPECT_EQ(0, runSetter("OrvoUninstallerEnd"));
    EXPECT_EQ(0, end.wait(5000));
    // An event nobody created is skipped by the setter.
    EXPECT_EQ(2, runSetter("NobodyMadeThis"));
}

TEST(NamedEvent, NeverMeetsAcrossRoots) {
    TempRoot first;
    platform::Process waiter;
    startWaiter(&waiter, "OrvoUninstallerEnd", 300);
    {
        TempRoot second;  // this process now works on another root
        NamedEvent there;
        ASSERT_EQ(0, there.create("OrvoUninstallerEnd"));
        EXPECT_EQ(0, there.set());
        EXPECT_EQ(2, runSetter("OrvoUninstallerStart"));
        EXPECT_EQ(0, runSetter("OrvoUninstallerEnd"));  // sets the one of this root
        EXPECT_EQ(0, there.wait(0));
    }
    int exitCode = -1;
    EXPECT_EQ(0, waiter.wait(10000, &exitCode));
    EXPECT_EQ(3, exitCode);  // it timed out
}
