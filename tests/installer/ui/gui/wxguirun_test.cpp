// The front end's run from start to end in a program of its own: the
// toolkit starts, the start hook runs the callback, the window walks one
// page and closes itself, and run returns the program's exit code.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/command.h"

namespace {

testsupport::CommandOutput runProbe(const char* scenario) {
    testsupport::CommandOutput out;
    // The probe prints the scale once its toolkit runs; without it the
    // display refused the start (Xvfb starting afresh), which is tried again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // A stuck toolkit must fail the test, not hang it.
        out = testsupport::runCommand(std::string("timeout 60 ") + WXGUI_RUN_PROBE + " " + scenario, false);
        if (out.text.find("scale ") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return out;
}

}  // namespace

TEST(WxGuiRunTest, TheWalkEndsTheToolkitAndRunReturnsTheExitCode) {
    const struct {
        const char* scenario;
        int status;
        const char* calls;
    } cases[] = {
        {"next", 0, "calls [show 0] [shift 1]\ncancelled 0 finished 1"},
        // A walk that ended on a failed page exits as a failure (1), as on
        // the console.
        {"errors", 1, "calls [show 0] [shift 1]\ncancelled 0 finished 1"},
        {"exitcode", 7, "calls [show 0] [shift 1]\ncancelled 0 finished 1"},
        // A confirmed close cancels the walk: it exits as cancelled (2), not
        // as a success.
        {"close", 2, "calls [show 0] [cancel]\ncancelled 1 finished 0"},
        // A failed callback ends the toolkit at once.
        {"refuse", 255, "calls\ncancelled 0 finished 0"},
    };
    for (const auto& c : cases) {
        testsupport::CommandOutput out = runProbe(c.scenario);
        EXPECT_EQ(c.status, out.status) << c.scenario << "\n" << out.text;
        EXPECT_EQ(0u, out.text.find("scale ")) << out.text;
        EXPECT_NE(std::string::npos, out.text.find(c.calls)) << c.scenario << "\n" << out.text;
    }
}
