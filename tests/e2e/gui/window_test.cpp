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
#include "tests/e2e/referencepage.h"

using e2e::SampleProduct;
using e2egui::backButton;
using e2egui::clickAt;
using e2egui::folderBox;
using e2egui::folderButton;
using e2egui::installForTheUninstall;
using e2egui::linkButton;
using e2egui::looksDisabled;
using e2egui::nextButton;
using e2egui::Place;
using e2egui::pixels;
using e2egui::Pixels;
using e2egui::TestDisplay;
using e2egui::uninstallArguments;
using e2egui::uninstallWildcards;
using e2egui::waitUntil;
using e2egui::windowAfterTheReplay;
using e2egui::WindowRun;

namespace {

const std::string screenshots = ZELAN_BINARY_DIR "/screenshots/sample";

void keepPicture(TestDisplay& screen, Window window, const std::string& name) {
    ASSERT_EQ(0, payloadtest::run("mkdir -p '" + screenshots + "'").status);
    screen.settle(window);
    EXPECT_TRUE(screen.screenshot(window, screenshots + "/" + name + ".png")) << name;
}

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
    // Yes, chosen on purpose: its shortcut.
    screen.press(question, XK_y, true);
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

// A page with fields takes what is typed the moment it shows into its first
// field: the name typed on arrival at the Registration page, before any
// click or Tab, is the name the installation keeps. The keyboard was on
// Next, and the name was lost.
TEST_F(SampleWindow, ANameTypedAsThePageShowsGoesIntoItsFirstField) {
    // Once: the first page does no work that could keep the press from
    // being taken, and a second press would leave the Registration page.
    screen.press(window, XK_n, true);
    ASSERT_TRUE(waitUntil([&] { return run->entered("Registration"); })) << run->output();
    screen.type(window, "Ada");
    ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run->entered("CopyProgress"); }))
        << run->output();
    ASSERT_TRUE(waitUntil([&] {
        return platform::fileInfo(p.installed("drive_c/Zelan Sample/install.log").c_str()).exists;
    })) << run->output();
    ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run->entered("Finish"); })) << run->output();
    ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run->finished(); })) << run->output();
    EXPECT_EQ(0, run->exitCode()) << run->output();
    const std::string log = p.actionLogText("drive_c/Zelan Sample");
    EXPECT_NE(std::string::npos, log.find("\nVAR\tUSERNAME\tAda\n")) << log;
}

// The reference's example licence in a page's box, copied out of the box as
// a person copies it (a click into it, Ctrl+A, Ctrl+C): the text the
// reference says the window shows, each nested item on a line of its own.
// The first nested item stood on its parent's line.
TEST(SampleWindowTexts, TheReferenceLicenceReadsAsTheReferenceSays) {
    TestDisplay screen;
    ASSERT_TRUE(screen.usable());
    const std::string page = referencepage::page();
    const std::string licence = referencepage::fencedAfter(page, "The example's `licence.zmd`:");
    const std::string shown = referencepage::fencedAfter(page, "which the window shows as");
    ASSERT_FALSE(licence.empty());
    ASSERT_FALSE(shown.empty());
    SampleProduct p("", e2e::productFolder, [&](const std::string& source, std::string& description) {
        payloadtest::writeText(source + "/licence.zmd", licence);
        const std::string rich = "<RichEditText x=\"10\" y=\"40\" w=\"500\" h=\"200\">licence.rtf</RichEditText>";
        description.replace(description.find(rich), rich.size(),
                            "<PlainEditText x=\"10\" y=\"40\" w=\"500\" h=\"200\" "
                            "Details=\"ZelanMarkdown\">licence.zmd</PlainEditText>");
    });
    WindowRun run(p);
    Window window = screen.waitFor("Zelan Sample");
    ASSERT_NE(0u, window) << run.output();
    ASSERT_TRUE(waitUntil([&] { return run.entered("Welcome"); })) << run.output();
    screen.settle(window);
    clickAt(screen, window, Place{10, 40, 500, 200});
    screen.chord(window, XK_Control_L, XK_a);
    screen.chord(window, XK_Control_L, XK_c);
    std::string copied;
    EXPECT_TRUE(waitUntil([&] { return (copied = screen.clipboard()).find("Zelan Example licence") == 0; }))
        << copied;
    // The block's last line end is the page's, not the box's.
    EXPECT_EQ(shown.substr(0, shown.size() - 1), copied);
    bool asked = false;
    ASSERT_TRUE(e2egui::closeUntilEnded(screen, window, run, &asked)) << run.output();
    EXPECT_EQ(2, run.exitCode()) << run.output();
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
    SampleProduct p(uninstallWildcards);
    const std::string copy = installForTheUninstall(p, "C:\\Elsewhere\\Sample");
    ASSERT_FALSE(HasFailure());
    const std::string folder = p.installed("drive_c/Elsewhere");

    WindowRun run(p, uninstallArguments(copy));
    const Window window = windowAfterTheReplay(screen, run, folder + "/Sample/readme.txt");
    ASSERT_NE(0u, window) << run.output();
    ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run.entered("Finish"); })) << run.output();
    ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run.finished(); })) << run.output();
    EXPECT_EQ(0, run.exitCode()) << run.output();
    EXPECT_FALSE(platform::fileInfo(folder.c_str()).exists) << run.output();
}

// The folder chooser as a person uses it, then a plain page's link, then the
// close button once the product is installed. The default folder does not
// exist yet: the chooser opens on its drive, and only confirmed (Return)
// keeps the folder as it was; typed into, it names a new folder. The link
// is drawn as a link on the page, not as a grey box. Once the installation
// is done, closing the window asks nothing (there is nothing left to
// cancel) and the run ends as installed.
TEST(SampleWindowOnceInstalled, TheChooserKeepsTheFolderAndClosingEndsAsInstalled) {
    TestDisplay screen;
    ASSERT_TRUE(screen.usable());
    SampleProduct p("", e2e::productFolder, [](const std::string&, std::string& description) {
        const std::string end = "    </Registration>";
        description.insert(description.find(end),
                           "      <HLine x=\"1\" y=\"70\" w=\"-1\" h=\"1\" VAlign=\"bottom\"/>\n"
                           "      <Button Name=\"Next\" x=\"100\" y=\"50\" HAlign=\"right\" VAlign=\"bottom\">"
                           "&amp;Next</Button>\n"
                           "      <Button Name=\"Back\" x=\"190\" y=\"50\" HAlign=\"right\" VAlign=\"bottom\">"
                           "&amp;Back</Button>\n"
                           "      <Button Name=\"Cancel\" x=\"20\" y=\"50\" VAlign=\"bottom\">&amp;Cancel</Button>\n"
                           "      <Button x=\"120\" y=\"50\" w=\"120\" VAlign=\"bottom\" LinkStyle=\"1\" "
                           "Action=\"EvalTriggers\">&amp;Refresh</Button>\n");
    });
    WindowRun run(p);
    Window window = screen.waitFor("Zelan Sample");
    ASSERT_NE(0u, window) << run.output();
    ASSERT_TRUE(waitUntil([&] { return run.entered("Welcome"); })) << run.output();
    screen.settle(window);

    clickAt(screen, window, folderButton);
    Window chooser = screen.waitFor("Select a directory");
    ASSERT_NE(0u, chooser) << run.output();
    keepPicture(screen, chooser, "01-chooser");
    screen.press(chooser, XK_Return);
    ASSERT_TRUE(waitUntil([&] { return screen.find("Select a directory") == 0; })) << run.output();

    clickAt(screen, window, folderButton);
    chooser = screen.waitFor("Select a directory");
    ASSERT_NE(0u, chooser) << run.output();
    screen.press(chooser, XK_Tab);  // from the folders to the path
    screen.press(chooser, XK_End);
    const std::vector<unsigned char> untyped = screen.settle(chooser);
    screen.type(chooser, "\\Typed");
    EXPECT_TRUE(waitUntil([&] {
        int width = 0, height = 0;
        return screen.picture(chooser, &width, &height) != untyped;
    }));
    keepPicture(screen, chooser, "02-chooser-typed");
    screen.press(chooser, XK_Return);
    ASSERT_TRUE(waitUntil([&] { return screen.find("Select a directory") == 0; })) << run.output();
    keepPicture(screen, window, "03-Welcome");

    ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run.entered("Registration"); })) << run.output();
    keepPicture(screen, window, "04-Registration-link");
    {
        int width = 0, height = 0;
        const std::vector<unsigned char> picture = screen.picture(window, &width, &height);
        const Pixels link = pixels(screen, window, linkButton);
        // The page around the link and inside its box, away from its label.
        const std::vector<unsigned char> page = e2egui::crop(picture, width, link.x - 6, link.y + 2, 1, 1);
        const std::vector<unsigned char> box = e2egui::crop(picture, width, link.x + 2, link.y + 2, 1, 1);
        EXPECT_EQ(page, box) << "the link's box has the page's colour";
        // Its label in a link's colour: blue, not black or grey.
        const std::vector<unsigned char> label = e2egui::crop(picture, width, link.x, link.y, link.w, link.h);
        int bluest = 0;
        for (size_t i = 0; i + 2 < label.size(); i += 3)
            bluest = std::max(bluest, label[i + 2] - std::max(label[i], label[i + 1]));
        EXPECT_GE(bluest, 60) << "the link's label";
    }

    ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run.entered("CopyProgress"); })) << run.output();
    ASSERT_TRUE(waitUntil([&] {
        return platform::fileInfo(p.installed("drive_c/Zelan Sample/Typed/install.log").c_str()).exists;
    })) << run.output();
    keepPicture(screen, window, "05-CopyProgress-done");
    bool asked = false;
    ASSERT_TRUE(e2egui::closeUntilEnded(screen, window, run, &asked)) << run.output();
    EXPECT_FALSE(asked) << "nothing is left to cancel";
    EXPECT_EQ(0, run.exitCode()) << run.output();
    e2e::expectInstalledFiles(p, "drive_c/Zelan Sample/Typed", false);
}

// After a failed copy the failure stays for the whole run: the failure page
// offers no way back into the copy, Finish says the product could not be
// installed, and Cancel there ends the run as failed without asking. The
// failure here is the one a drive's root as the folder makes: the action
// log cannot go there, and the message names the place as it is.
TEST(SampleWindowFailure, AFailedCopyOffersNoWayBackAndTheRunEndsAsFailed) {
    TestDisplay screen;
    ASSERT_TRUE(screen.usable());
    SampleProduct p;
    WindowRun run(p);
    Window window = screen.waitFor("Zelan Sample");
    ASSERT_NE(0u, window) << run.output();
    ASSERT_TRUE(waitUntil([&] { return run.entered("Welcome"); })) << run.output();
    screen.settle(window);
    clickAt(screen, window, folderBox);
    screen.chord(window, XK_Control_L, XK_a);
    screen.type(window, "C:\\");

    ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run.entered("Registration"); })) << run.output();
    screen.settle(window);
    ASSERT_FALSE(looksDisabled(screen, window, backButton));
    ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run.entered("CopyProgress"); })) << run.output();
    ASSERT_TRUE(waitUntil([&] { return run.logged("cannot go to"); })) << run.output();
    EXPECT_TRUE(run.logged("ERROR: The action log cannot go to C:\\install.log: names a root")) << run.log();
    EXPECT_FALSE(run.logged("C:\\\\install.log")) << run.log();
    // Once the page's work is over its Back is off, and Alt+B does nothing.
    ASSERT_TRUE(waitUntil([&] { return looksDisabled(screen, window, backButton); })) << run.output();
    keepPicture(screen, window, "06-CopyProgress-failed");
    screen.press(window, XK_b, true);
    ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run.entered("Finish"); })) << run.output();
    EXPECT_EQ(1, run.entries("Registration"));
    EXPECT_EQ(1, run.entries("CopyProgress"));
    keepPicture(screen, window, "07-Finish-failed");

    screen.press(window, XK_c, true);
    Window question = 0;
    ASSERT_TRUE(waitUntil([&] { return run.finished() || (question = screen.find("Cancel confirmation")) != 0; }))
        << run.output();
    EXPECT_EQ(0u, question) << "nothing is left to cancel";
    if (question)
        screen.press(question, XK_y, true);
    // The last page, the run's last line and its code all say failed.
    EXPECT_EQ(1, run.exitCode()) << run.output();
    EXPECT_TRUE(run.logged("(Un)Installation finished (res=1)")) << run.log();
}

// The uninstall's first page has nothing before it: its Back is off (it
// used to end the run at once, as failed). Once the uninstall is done the
// close button ends the run as uninstalled: the action log, the backup and
// the description go with the rest, and nothing is asked.
TEST(UninstallWindow, BackIsOffOnTheFirstPageAndClosingAfterTheWorkFinishes) {
    TestDisplay screen;
    ASSERT_TRUE(screen.usable()) << "a display with the XTEST extension (Xvfb) is needed";
    SampleProduct p(uninstallWildcards);
    const std::string copy = installForTheUninstall(p, "C:\\Zelan Sample");
    ASSERT_FALSE(HasFailure());
    const std::string folder = p.installed("drive_c/Zelan Sample");

    WindowRun run(p, uninstallArguments(copy));
    const Window window = windowAfterTheReplay(screen, run, folder + "/readme.txt");
    ASSERT_NE(0u, window) << run.output();
    ASSERT_TRUE(waitUntil([&] { return looksDisabled(screen, window, backButton); })) << run.output();
    screen.press(window, XK_b, true);
    keepPicture(screen, window, "08-uninstall");
    bool asked = false;
    ASSERT_TRUE(e2egui::closeUntilEnded(screen, window, run, &asked)) << run.output();
    EXPECT_FALSE(asked);
    EXPECT_EQ(0, run.exitCode()) << run.output();
    EXPECT_FALSE(run.entered("Finish"));
    EXPECT_FALSE(platform::fileInfo(folder.c_str()).exists) << run.output();
}

// Closing once the copy has run ends the run as installed, without a
// question, only when no work is left: a registration page still to come is
// cancelled, and so is an action tag that the copy page's Next or a button
// of a later page runs; the question, the code, the last line and the pages
// entered say so. A page or a button whose condition fails is no work left,
// nor is an action tag whose own condition, or every action's, fails, nor a
// button that only sets a variable.
TEST(SampleWindowOnceInstalled, ClosingAsksOnlyWhileWorkIsLeft) {
    TestDisplay screen;
    ASSERT_TRUE(screen.usable());
    // The action tag the buttons run: a file made beside the readme.
    const std::string makeMarker =
        "  <MakeMarker><CopyFile Dest=\"[INSTALLDIR]\\marker.txt\">[INSTALLDIR]\\readme.txt</CopyFile></MakeMarker>\n"
        "  <MakeMarkerWithExtras Condition=\"[EXTRAS] == 1\"><CopyFile Dest=\"[INSTALLDIR]\\marker.txt\">"
        "[INSTALLDIR]\\readme.txt</CopyFile></MakeMarkerWithExtras>\n"
        "  <MakeExtrasMarker><CopyFile Condition=\"[EXTRAS] == 1\" Dest=\"[INSTALLDIR]\\marker.txt\">"
        "[INSTALLDIR]\\readme.txt</CopyFile></MakeExtrasMarker>\n";
    const std::string cancelButton = "<Button Name=\"Cancel\" x=\"20\" y=\"50\" VAlign=\"bottom\">&amp;Cancel</Button>";
    auto nextRunning = [&](const std::string& action) {
        return "<Button Name=\"Next\" x=\"100\" y=\"50\" HAlign=\"right\" VAlign=\"bottom\" Action=\"" + action +
               "\">&amp;Next</Button>" + cancelButton;
    };
    auto laterPageWith = [&](const std::string& attributes) {
        return "    <Shortcuts><Button Name=\"Next\" x=\"100\" y=\"50\" HAlign=\"right\" VAlign=\"bottom\">&amp;Next</Button>"
               "<Button x=\"300\" y=\"50\" HAlign=\"right\" VAlign=\"bottom\" " +
               attributes + ">&amp;Apply</Button>" + cancelButton + "</Shortcuts>\n";
    };
    const struct {
        std::string copyPageButtons;
        std::string pagesAfterCopy;
        const char* left;  // the page left unentered, when the close cancels it
        int code;
    } cases[] = {
        {"", "", nullptr, 0},
        {"", "    <RevertInstallation Condition=\"[INSTALL_ERROR] == 1\"/>\n", nullptr, 0},
        {"", "    <RegisterApplication/>\n", "RegisterApplication", 2},
        {"", "    <InstallationCleanup/>\n", "InstallationCleanup", 2},
        {nextRunning("Run:MakeMarker"), "", nullptr, 2},
        {nextRunning("Run:MakeMarkerWithExtras"), "", nullptr, 0},
        {nextRunning("Run:MakeExtrasMarker"), "", nullptr, 0},
        {nextRunning("[SEEN]='1'"), "", nullptr, 0},
        {"", laterPageWith("Action=\"Run:MakeMarker\""), "Shortcuts", 2},
        {"", laterPageWith("Action=\"Run:MakeMarker\" Condition=\"[EXTRAS] == 1\""), nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copyPageButtons + c.pagesAfterCopy);
        SampleProduct p(makeMarker, e2e::productFolder, [&](const std::string&, std::string& description) {
            description.insert(description.find("    <Finish Special"), c.pagesAfterCopy);
            description.insert(description.find("    </CopyProgress>"), c.copyPageButtons);
        });
        WindowRun run(p);
        Window window = screen.waitFor("Zelan Sample");
        ASSERT_NE(0u, window) << run.output();
        ASSERT_TRUE(waitUntil([&] { return run.entered("Welcome"); })) << run.output();
        ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run.entered("Registration"); }))
            << run.output();
        ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run.entered("CopyProgress"); }))
            << run.output();
        ASSERT_TRUE(waitUntil([&] {
            return platform::fileInfo(p.installed("drive_c/Zelan Sample/install.log").c_str()).exists;
        })) << run.output();
        // The copy page's work is over once its Next can be taken.
        ASSERT_TRUE(waitUntil([&] { return !looksDisabled(screen, window, nextButton); })) << run.output();
        bool asked = false;
        ASSERT_TRUE(e2egui::closeUntilEnded(screen, window, run, &asked)) << run.output();
        EXPECT_EQ(c.code == 2, asked) << "asked only to cancel work";
        EXPECT_EQ(c.code, run.exitCode()) << run.output();
        EXPECT_TRUE(run.logged("(Un)Installation finished (res=" + std::to_string(c.code) + ")")) << run.log();
        if (c.left) {
            EXPECT_FALSE(run.entered(c.left)) << run.log();
        }
        EXPECT_FALSE(run.entered("Finish")) << run.log();
        EXPECT_FALSE(platform::fileInfo(p.installed("drive_c/Zelan Sample/marker.txt").c_str()).exists);
        e2e::expectInstalledFiles(p, "drive_c/Zelan Sample", false);
    }
}

// The uninstall's window closed after its replay while the page that
// removes the product's registration is still to come: that is cancelled,
// asked first, and the run does not end as uninstalled.
TEST(UninstallWindow, ClosingBeforeTheRegistrationIsRemovedAsks) {
    TestDisplay screen;
    ASSERT_TRUE(screen.usable()) << "a display with the XTEST extension (Xvfb) is needed";
    SampleProduct p(uninstallWildcards, e2e::productFolder, [](const std::string&, std::string& description) {
        const size_t from = description.find("<UninstallDialogs>");
        const size_t to = description.find("</UninstallDialogs>");
        description.replace(from, to - from,
                            "<UninstallDialogs><CopyProgress/><UnregisterApplication/><Finish Special=\"Finish\"/>");
    });
    const std::string copy = installForTheUninstall(p, "C:\\Zelan Sample");
    ASSERT_FALSE(HasFailure());
    WindowRun run(p, uninstallArguments(copy));
    const Window window = windowAfterTheReplay(screen, run, p.installed("drive_c/Zelan Sample/readme.txt"));
    ASSERT_NE(0u, window) << run.output();
    ASSERT_TRUE(waitUntil([&] { return !looksDisabled(screen, window, nextButton); })) << run.output();
    bool asked = false;
    ASSERT_TRUE(e2egui::closeUntilEnded(screen, window, run, &asked)) << run.output();
    EXPECT_TRUE(asked);
    EXPECT_EQ(2, run.exitCode()) << run.output();
    EXPECT_TRUE(run.logged("(Un)Installation finished (res=2)")) << run.log();
    EXPECT_FALSE(run.entered("UnregisterApplication")) << run.log();
}

// The uninstall's own files (its description, log and backup) go last, and
// their removal can fail: here a folder stands where the action log is to
// be rewritten with what is left. However the walk ends (the close button
// once the replay is done, Next through the finish page, Next past the last
// page of a walk that has none), the code and the run's last line come
// after that step and say it failed; the backup stays.
TEST(UninstallWindow, TheResultFollowsTheLastStepHoweverTheWalkEnds) {
    TestDisplay screen;
    ASSERT_TRUE(screen.usable()) << "a display with the XTEST extension (Xvfb) is needed";
    const struct {
        const char* how;
        bool finishPage;
        bool close;
    } cases[] = {
        {"the close button", true, true},
        {"Next through the finish page", true, false},
        {"Next past the last page", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        SampleProduct p(uninstallWildcards, e2e::productFolder, [&](const std::string&, std::string& description) {
            if (c.finishPage)
                return;
            const size_t from = description.find("<UninstallDialogs>");
            const size_t to = description.find("</UninstallDialogs>");
            description.replace(from, to - from, "<UninstallDialogs><CopyProgress/>");
        });
        const bool failedBefore = HasFailure();
        const std::string copy = installForTheUninstall(p, "C:\\Zelan Sample");
        ASSERT_EQ(failedBefore, HasFailure()) << "the installation";
        const std::string folder = p.installed("drive_c/Zelan Sample");
        ASSERT_EQ(0, platform::removeFile((folder + "/install.log").c_str()));
        ASSERT_EQ(0, platform::makeFolder((folder + "/install.log").c_str()));
        payloadtest::writeText(folder + "/install.log/note.txt", "in the way\n");

        WindowRun run(p, uninstallArguments(copy));
        const Window window = windowAfterTheReplay(screen, run, folder + "/readme.txt");
        ASSERT_NE(0u, window) << run.output();
        ASSERT_TRUE(waitUntil([&] { return !looksDisabled(screen, window, nextButton); })) << run.output();
        if (c.close) {
            bool asked = false;
            ASSERT_TRUE(e2egui::closeUntilEnded(screen, window, run, &asked)) << run.output();
            EXPECT_FALSE(asked);
        } else {
            ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run.finished(); })) << run.output();
        }
        EXPECT_EQ(1, run.exitCode()) << run.output();
        const std::string log = run.log();
        const std::string verdict = "(Un)Installation finished (res=1)";
        const size_t failed = log.find("ERROR: Uninstall: FAILED to update C:\\Zelan Sample\\install.log");
        const size_t last = log.find(verdict);
        EXPECT_NE(std::string::npos, failed) << log;
        EXPECT_NE(std::string::npos, last) << log;
        if (failed != std::string::npos && last != std::string::npos) {
            EXPECT_LT(failed, last) << log;
            const size_t lineEnd = log.find('\n', last);
            EXPECT_TRUE(lineEnd == std::string::npos || lineEnd + 1 == log.size()) << "the last line\n" << log;
        }
        EXPECT_TRUE(platform::fileInfo((folder + "/install.bak").c_str()).exists);
    }
}

// The usual last page: a box "Run Zelan Sample now" and Finish, which runs
// the action tag that the box decides. Closing the window there ends the
// run as it stands (installed: 0), asking nothing and running nothing,
// ticked or not; Finish itself (Alt+F, or Return as the page shows) runs the
// tag while the box is ticked. The close asked to cancel the installation
// and ended it with 2, its product installed; Return flipped the box, which
// had the keyboard, and the run did not end.
TEST(SampleWindowOnceInstalled, ClosingTheFinishPageEndsTheRunWithoutItsButtonsAction) {
    TestDisplay screen;
    ASSERT_TRUE(screen.usable());
    enum How { Close, AltF, Return };
    const struct {
        const char* runNow;
        How how;
    } cases[] = {{"1", Close}, {"0", Close}, {"1", AltF}, {"0", Return}, {"1", Return}};
    for (const auto& c : cases) {
        const bool close = c.how == Close;
        SCOPED_TRACE(std::string("RUN_NOW ") + c.runNow +
                     (close ? ", closed" : c.how == AltF ? ", Alt+F" : ", Return"));
        SampleProduct p("  <RunNow Condition=\"[RUN_NOW] == 1\"><CopyFile Dest=\"[INSTALLDIR]\\marker.txt\">"
                        "[INSTALLDIR]\\readme.txt</CopyFile></RunNow>\n",
                        e2e::productFolder, [](const std::string&, std::string& description) {
                            description.insert(description.find("    </Finish>"),
                                               "      <Field Type=\"CheckBox\" Label=\"Run Zelan Sample now\" x=\"10\" "
                                               "y=\"70\">RUN_NOW</Field>\n"
                                               "      <Button Name=\"Next\" x=\"100\" y=\"50\" HAlign=\"right\" "
                                               "VAlign=\"bottom\" Action=\"Run:RunNow\">&amp;Finish</Button>\n");
                            const std::string values = "<DefValues>\n";
                            description.insert(description.find(values) + values.size(),
                                               "    <Value Name=\"RUN_NOW\" DataType=\"value\">1</Value>\n");
                        });
        WindowRun run(p, {"-debug", std::string("-VARIABLE_RUN_NOW=") + c.runNow});
        Window window = screen.waitFor("Zelan Sample");
        ASSERT_NE(0u, window) << run.output();
        ASSERT_TRUE(waitUntil([&] { return run.entered("Welcome"); })) << run.output();
        for (const char* next : {"Registration", "CopyProgress", "Finish"}) {
            ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run.entered(next); }))
                << next << "\n" << run.output();
            if (next == std::string("CopyProgress")) {
                ASSERT_TRUE(waitUntil([&] {
                    return platform::fileInfo(p.installed("drive_c/Zelan Sample/install.log").c_str()).exists;
                })) << run.output();
            }
        }
        screen.settle(window);
        bool asked = false;
        if (close) {
            ASSERT_TRUE(e2egui::closeUntilEnded(screen, window, run, &asked)) << run.output();
        } else if (c.how == AltF) {
            ASSERT_TRUE(screen.pressUntil(window, XK_f, true, [&] { return run.finished(); })) << run.output();
        } else {
            ASSERT_TRUE(screen.pressUntil(window, XK_Return, false, [&] { return run.finished(); })) << run.output();
        }
        EXPECT_FALSE(asked) << "nothing is left to cancel";
        EXPECT_EQ(0, run.exitCode()) << run.output();
        EXPECT_TRUE(run.logged("(Un)Installation finished (res=0)")) << run.log();
        const std::string marker = p.installed("drive_c/Zelan Sample/marker.txt");
        EXPECT_EQ(!close && c.runNow == std::string("1"), platform::fileInfo(marker.c_str()).exists);
        platform::removeFile(marker.c_str());
        e2e::expectInstalledFiles(p, "drive_c/Zelan Sample", false);
    }
}
