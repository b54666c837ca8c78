#include "platform/statelock.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/files.h"
#include "tests/support/temproot.h"

// A lock that is held is not taken by one who does not wait, and is free
// again once its holder lets go.
TEST(StateLock, OneWhoDoesNotWaitIsToldItIsHeld) {
    testsupport::TempRoot t;
    auto held = std::make_unique<platform::StateLock>("trial");
    ASSERT_EQ(0, held->error());
    EXPECT_EQ(platform::errBusy, platform::StateLock("trial", false).error());
    EXPECT_EQ(0, platform::StateLock("other", false).error());
    held.reset();
    EXPECT_EQ(0, platform::StateLock("trial", false).error());
}
