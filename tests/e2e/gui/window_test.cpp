// The sample product installed by the real program in its window, driven
// as a user drives it: keys pressed through the X server into the window
// that the program shows. Every wait is on something the program does
// (a window appears, a page is entered, the process ends), never a pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/gui/xdisplay.h"

using e2e::SampleProduct;
using e2egui::TestDisplay;
using e2egui::waitUntil;
using e2egui::WindowRun;

namespace {

// The program started in its window, on its first page.
class SampleWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.usable()) << "a display with the XTEST extension (Xvfb) is needed";
        run.reset(new WindowRun(p));
        window = screen.waitFor("Zelan Sample");
        ASSERT_NE(0u, window) << run->output();
        ASSERT_TRUE(waitUntil([&] { return run->entered("Welcome"); })) << run->output();
        screen.settle(window);
    }

    TestDisplay screen;
    SampleProduct p;
    std::unique_ptr<WindowRun> run;
    Window window = 0;
};

}  // namespace

TEST_F(SampleWindow, NextThroughEveryPageInstallsTheProduct) {
    int width = 0, height = 0;
    screen.size(window, &width, &height);
    // The description's page size (760 x 520) at a UI scale of 1 or more.
    EXPECT_GE(width, 760);
    EXPECT_GE(height, 520);

    // "&Next" on each page.
    for (const char* next : {"Registration", "CopyProgress", "Finish"}) {
        ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run->entered(next); }))
            << next << "\n" << run->output();
        // The installation has placed its action log last: Next pressed
        // from now on is not taken while the page's work runs.
        if (next == std::string("CopyProgress")) {
            ASSERT_TRUE(waitUntil([&] {
                return platform::fileInfo(p.installed("drive_c/Zelan Sample/install.log").c_str()).exists;
            })) << run->output();
        }
    }
    ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run->finished(); })) << run->output();
    EXPECT_EQ(0, run->exitCode()) << run->output();
    e2e::expectInstalledFiles(p, "drive_c/Zelan Sample", false);
    std::vector<std::string> log = p.actionLog("drive_c/Zelan Sample");
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ("NUMVARS\t5", log[2]);
}

TEST_F(SampleWindow, CancelAsksAndStopsWithNothingInstalled) {
    screen.press(window, XK_c, true);
    Window question = screen.waitFor("Cancel confirmation");
    ASSERT_NE(0u, question) << run->output();
    // The question's default answer is yes.
    screen.press(question, XK_Return);
    // Cancelled, as on the console: not 0, which reads as installed.
    EXPECT_EQ(2, run->exitCode()) << run->output();
    EXPECT_FALSE(run->entered("Registration"));
    EXPECT_FALSE(platform::fileInfo(p.installed("drive_c/Zelan Sample").c_str()).exists);
}

// Return presses the focused default button on each page as it appears,
// without a click or Tab first.
TEST_F(SampleWindow, ReturnGoesThroughEveryPage) {
    for (const char* next : {"Registration", "CopyProgress", "Finish"}) {
        ASSERT_TRUE(screen.pressUntil(window, XK_Return, false, [&] { return run->entered(next); }))
            << next << "\n" << run->output();
        screen.settle(window);
        if (next == std::string("CopyProgress")) {
            ASSERT_TRUE(waitUntil([&] {
                return platform::fileInfo(p.installed("drive_c/Zelan Sample/install.log").c_str()).exists;
            })) << run->output();
        }
    }
    ASSERT_TRUE(screen.pressUntil(window, XK_Return, false, [&] { return run->finished(); })) << run->output();
    EXPECT_EQ(0, run->exitCode()) << run->output();
    e2e::expectInstalledFiles(p, "drive_c/Zelan Sample", false);
}

// The "..." button of the folder field shows the simulated machine's drives
// and gives back a Windows path, which installs on that drive.
TEST_F(SampleWindow, TheFolderChooserShowsTheSimulatedDrives) {
    // The first folder on C:, and a second drive.
    ASSERT_EQ(0, payloadtest::run("mkdir -p '" + p.installed("drive_c/AAA Target") + "' '" +
                                  p.installed("drive_d/Other") + "'")
                     .status);
    int width = 0, height = 0;
    screen.size(window, &width, &height);
    const double scale = width / 760.0;
    auto px = [scale](int units) { return static_cast<int>(units * scale); };
    // The Welcome page's folder field: x 10, y 260, 400 wide; its button
    // is the last 30 units of it.
    screen.click(window, px(10) + px(400) - px(30) / 2, px(260) + px(10));
    Window chooser = screen.waitFor("Select a directory");
    ASSERT_NE(0u, chooser) << run->output();
    // C:\Zelan Sample does not exist yet: the chooser opens on C:, whose
    // first folder is one key down.
    screen.press(chooser, XK_Down);
    screen.press(chooser, XK_Return);
    ASSERT_TRUE(waitUntil([&] { return screen.find("Select a directory") == 0; })) << run->output();
    for (const char* next : {"Registration", "CopyProgress", "Finish"}) {
        ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run->entered(next); }))
            << next << "\n" << run->output();
        if (next == std::string("CopyProgress")) {
            ASSERT_TRUE(waitUntil([&] {
                return platform::fileInfo(p.installed("drive_c/AAA Target/install.log").c_str()).exists;
            })) << run->output();
        }
    }
    ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run->finished(); })) << run->output();
    EXPECT_EQ(0, run->exitCode()) << run->output();
    e2e::expectInstalledFiles(p, "drive_c/AAA Target", false);
    std::vector<std::string> log = p.actionLog("drive_c/AAA Target");
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "VAR\tINSTALLDIR\tC:\\AAA Target"));
}

// A failed installation ends the window's run with 1, as on the console.
TEST(SampleWindowFailure, AFailedInstallationExitsWithOne) {
    TestDisplay screen;
    ASSERT_TRUE(screen.usable());
    SampleProduct p(R"(  <FileSet Name="Broken"><FN Dest="[INSTALLDIR]" Alias="nowhere">nowhere.txt</FN></FileSet>
)");
    WindowRun run(p);
    Window window = screen.waitFor("Zelan Sample");
    ASSERT_NE(0u, window) << run.output();
    ASSERT_TRUE(waitUntil([&] { return run.entered("Welcome"); })) << run.output();
    screen.settle(window);
    for (const char* next : {"Registration", "CopyProgress", "Finish"}) {
        ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run.entered(next); }))
            << next << "\n" << run.output();
    }
    ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run.finished(); })) << run.output();
    EXPECT_EQ(1, run.exitCode()) << run.output();
}

// A graphical start that fails before its window exists shows its message
// in a box, not only on standard error.
TEST(SampleWindowFailure, AStartThatFailsShowsABox) {
    TestDisplay screen;
    ASSERT_TRUE(screen.usable());
    SampleProduct p;
    // An option whose value is not valid: the start ends before any window.
    WindowRun run(p, {"-backup=maybe"});
    Window box = screen.waitFor("Zelan Software installer");
    ASSERT_NE(0u, box) << run.output();
    screen.press(box, XK_Return);
    EXPECT_EQ(1, run.exitCode()) << run.output();
    EXPECT_NE(std::string::npos, run.output().find("Invalid value set to parameter 1 (backup)")) << run.output();
}

// A product installed into another folder than its description's default is
// uninstalled in the window from that folder: its action log and backup,
// which the description's wildcards name, and the folder go too.
TEST(UninstallWindow, AProductInAnotherFolderIsUninstalledFromThere) {
    TestDisplay screen;
    ASSERT_TRUE(screen.usable()) << "a display with the XTEST extension (Xvfb) is needed";
    SampleProduct p("<UninstallWildcards><File Dest=\"[INSTALLDIR]\">install.log</File>"
                    "<File Dest=\"[INSTALLDIR]\">install.bak</File></UninstallWildcards>\n");
    programrun::Outcome o = p.run({"-auto", "-VARIABLE_INSTALLDIR=C:\\Elsewhere\\Sample"});
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    const std::string folder = p.installed("drive_c/Elsewhere");
    ASSERT_TRUE(platform::fileInfo((folder + "/Sample/install.bak").c_str()).exists);
    // The second stage, as the first starts it, on a copy of the log.
    std::string copy = p.root.file("stage.log");
    ASSERT_EQ(0, platform::copyFileContent((folder + "/Sample/install.log").c_str(), copy.c_str(), false));

    WindowRun run(p, {"-uninstall=" + copy, "-uninstallApp=Zelan Sample", "-child", "-debug"});
    Window window = screen.waitFor("Zelan Sample");
    ASSERT_NE(0u, window) << run.output();
    ASSERT_TRUE(waitUntil([&] { return run.entered("CopyProgress"); })) << run.output();
    ASSERT_TRUE(waitUntil([&] { return !platform::fileInfo((folder + "/Sample/readme.txt").c_str()).exists; }))
        << run.output();
    ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run.entered("Finish"); })) << run.output();
    ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run.finished(); })) << run.output();
    EXPECT_EQ(0, run.exitCode()) << run.output();
    EXPECT_FALSE(platform::fileInfo(folder.c_str()).exists) << run.output();
}
