/*
 * Checks process queries: the executable path looked up by process id, a command line that names
 * the test binary, and the relations between the memory figures. When standard error is not a
 * terminal, it also checks that console attributes read back the value last set and that no
 * terminal size is reported.
 */
#include "platform/system.h"

#include <gtest/gtest.h>

TEST(System, ProcessFigures) {
    std::string self;
    // Id 0 and the process's own id must both give the same path as executablePath.
    ASSERT_TRUE(platform::processExecutablePath(0, &self));
    EXPECT_EQ(platform::executablePath(), self);
    ASSERT_TRUE(platform::processExecutablePath(platform::currentProcessId(), &self));
    EXPECT_EQ(platform::executablePath(), self);
    EXPECT_FALSE(platform::processExecutablePath(0x7ffffff0u, &self));

    std::string line = platform::commandLine();
    EXPECT_NE(std::string::npos, line.find("platform_tests")) << line;

    platform::MemoryFigures m = platform::memoryFigures();
    // Each figure is compared with another rather than with a fixed value, so the test holds on
    // any machine.
    EXPECT_GT(m.totalPhysical, 0u);
    EXPECT_GT(m.totalVirtual, m.processResident);
    EXPECT_LE(m.availableVirtual, m.totalVirtual);
}

TEST(System, ConsoleAttributesOffATerminalWriteNothing) {
    // The test runs only when standard error is redirected, as it is under a test runner that
    // captures output.
    if (platform::isTerminal(platform::Stream::Err))
        GTEST_SKIP() << "standard error is a terminal";
    uint16_t attributes = 0;
    ASSERT_TRUE(platform::consoleAttributes(platform::Stream::Err, &attributes));
    EXPECT_EQ(platform::defaultConsoleAttributes, attributes);
    EXPECT_EQ(0, platform::setConsoleAttributes(platform::Stream::Err, 0x1c));
    ASSERT_TRUE(platform::consoleAttributes(platform::Stream::Err, &attributes));
    // Off a terminal, the attributes read back the value last set.
    EXPECT_EQ(0x1c, attributes);
    // The default is restored so later tests in the same process start from it.
    EXPECT_EQ(0, platform::setConsoleAttributes(platform::Stream::Err, platform::defaultConsoleAttributes));
    int columns = 0, rows = 0;
    // A stream that is not a terminal has no size, so the call returns false.
    EXPECT_FALSE(platform::terminalSize(platform::Stream::Err, &columns, &rows));
}
