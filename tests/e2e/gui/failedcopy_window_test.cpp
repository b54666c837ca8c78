// A failed installation in the window that the person leaves by a cancel
// instead of its Next: the reference's example, failing (its modification
// file has no whole pair), left on the failed copy's page by closing the
// window or by a signal (a logout's HUP, kill's TERM, Ctrl-C's INT), or
// left on a page after the failure by its Cancel button; the cancel
// question answered Yes with real key presses. A close and more signals
// while the undo runs ask nothing more and stop nothing. The cancel undoes the
// installation as Next goes on to undo it, in the window, and the run ends
// with the failure's code: the machine as before the run, the debug log's
// last line and the error output's saying so. Before, the run ended with 2
// and left the product's files, its action log, backup and uninstall
// program, the shortcut, the Path entry and the registry values, with no
// uninstall entry, and nothing said so.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/failingexample.h"
#include "tests/e2e/gui/xdisplay.h"
#include "tests/support/sanitizers.h"

using e2e::SampleProduct;
using e2egui::TestDisplay;
using e2egui::waitUntil;
using e2egui::WindowRun;

namespace failedcopy_window_test {

// A page after the failed copy, before its undo, that can be cancelled.
const std::string failurePage =
    "    <Failure Condition=\"'[INSTALL_ERROR]' == '1'\">\n"
    "      <Text x=\"20\" y=\"20\" w=\"600\" h=\"24\">Zelan Example could not be installed.</Text>\n"
    "      <Button Name=\"Next\" x=\"100\" y=\"50\" HAlign=\"right\" VAlign=\"bottom\">&amp;Next</Button>\n"
    "      <Button Name=\"Cancel\" x=\"20\" y=\"50\" VAlign=\"bottom\">&amp;Cancel</Button>\n"
    "    </Failure>\n";
const e2egui::Place cancelButton{20, 50, 80, 30, false, true};

enum class Leaving { CloseButton, Signal, CancelClicked, CancelKey };

struct Case {
    const char* name;
    bool onTheFailurePage;  // else on the failed copy's page
    Leaving leaving;
    int signal;
    // Once the undo runs: the window closed again, and these signals.
    std::vector<int> whileUndoing;
    bool sanitized = false;  // run under the sanitizers too, where a run starts slowly
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::vector<Case> cases() {
    const std::vector<Case> all = {
        {"CopyPageClosed", false, Leaving::CloseButton, 0, {}, true},
        {"CopyPageTerm", false, Leaving::Signal, SIGTERM, {}},
        {"CopyPageHup", false, Leaving::Signal, SIGHUP, {}, true},
        {"CopyPageInt", false, Leaving::Signal, SIGINT, {}},
        {"CopyPageHupThenClosedTermAndHupWhileUndoing", false, Leaving::Signal, SIGHUP, {SIGTERM, SIGHUP}, true},
        {"FailurePageCancelClicked", true, Leaving::CancelClicked, 0, {}, true},
        {"FailurePageCancelKey", true, Leaving::CancelKey, 0, {}},
        {"FailurePageTerm", true, Leaving::Signal, SIGTERM, {}},
    };
    return testsupport::rowsForThisBuild(all);
}

}  // namespace failedcopy_window_test

class CancelAfterAFailedCopy : public ::testing::TestWithParam<failedcopy_window_test::Case> {};

TEST_P(CancelAfterAFailedCopy, UndoesTheInstallationAsNextWould) {
    using namespace failedcopy_window_test;
    TestDisplay screen;
    ASSERT_TRUE(screen.usable()) << "a display with the XTEST extension (Xvfb) is needed";
    const Case& c = GetParam();
    const std::unique_ptr<SampleProduct> p = failingexample::product(c.onTheFailurePage ? failurePage : "");
    const machine::Snapshot before = failingexample::machineBefore(*p);
    ASSERT_FALSE(HasFailure());
    const std::string folder = p->installed(failingexample::productFolder);

    // The licence accepted on the command line: Return goes through the
    // pages up to the copy.
    std::map<std::string, std::string> more;
    if (!c.whileUndoing.empty())
        more["ZELAN_FAULT_STOP_AT"] = "revert";
    WindowRun run(*p, {"-debug", "-VARIABLE_LICENCE_ACCEPTED=1"}, more);
    const Window window = screen.waitFor("Zelan Example");
    ASSERT_NE(0u, window) << run.output();
    ASSERT_TRUE(waitUntil([&] { return run.entered("Welcome"); })) << run.output();
    screen.settle(window);
    for (const char* next : {"Licence", "Options", "CopyProgress"}) {
        ASSERT_TRUE(screen.pressUntil(window, XK_Return, false, [&] { return run.entered(next); })) << run.log();
        screen.settle(window);
    }
    // The copy's work is over once its Next can be pressed.
    ASSERT_TRUE(waitUntil([&] {
        return run.logged("ERROR: Encountered an error during Modifying files") &&
               !e2egui::looksDisabled(screen, window, e2egui::nextButton);
    })) << run.log();
    ASSERT_TRUE(platform::fileInfo((folder + "/install.log").c_str()).exists) << "the failed installation stands";
    if (c.onTheFailurePage) {
        ASSERT_TRUE(screen.pressUntil(window, XK_Return, false, [&] { return run.entered("Failure"); }))
            << run.log();
        screen.settle(window);
    }
    ASSERT_FALSE(run.entered("RevertInstallation")) << run.log();

    switch (c.leaving) {
    case Leaving::CloseButton: screen.close(window); break;
    case Leaving::Signal: run.signal(c.signal); break;
    case Leaving::CancelClicked: e2egui::clickAt(screen, window, cancelButton); break;
    case Leaving::CancelKey: screen.press(window, XK_c, true); break;
    }
    // The example's own question: "Stop installing Zelan Example?".
    const Window question = screen.waitFor("Cancel information");
    ASSERT_NE(0u, question) << run.log();
    screen.settle(question);
    screen.press(question, XK_y, true);
    // Nothing more is asked, and the window waits for the undo.
    if (!c.whileUndoing.empty()) {
        ASSERT_TRUE(run.stopped()) << run.log();
        screen.close(window);
        for (int signal : c.whileUndoing)
            run.signal(signal);
        run.resume();
    }

    EXPECT_EQ(1, run.exitCode()) << run.output();
    EXPECT_EQ("(Un)Installation finished (res=1)", failingexample::lastLine(run.log(), true)) << run.log();
    EXPECT_EQ("The installation was undone.", failingexample::lastLine(run.output())) << run.output();
    EXPECT_EQ(1, run.entries("RevertInstallation")) << run.log();
    // Each signal was taken, and asked nothing.
    if (c.leaving == Leaving::Signal) {
        EXPECT_EQ(1 + c.whileUndoing.size(),
                  programrun::occurrences(run.log(), "The signal's cancel request is taken (cancelled=1)"))
            << run.log();
    }
    EXPECT_FALSE(run.entered("Finish")) << run.log();
    EXPECT_EQ("", failingexample::changes(before, *p));
}

INSTANTIATE_TEST_SUITE_P(Leavings, CancelAfterAFailedCopy, ::testing::ValuesIn(failedcopy_window_test::cases()),
                         [](const ::testing::TestParamInfo<failedcopy_window_test::Case>& info) {
                             return std::string(info.param.name);
                         });
