// The themed product (tests/e2e/themed: colour theme, sub-dialogs, images,
// every kind of text and field) installed by the real program in its
// window, driven with the mouse and the keyboard through the X server. A
// picture of every page goes to screenshots/themed in the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/gui/xdisplay.h"

using e2e::SampleProduct;
using e2egui::TestDisplay;
using e2egui::waitUntil;
using e2egui::WindowRun;

namespace {

const std::string screenshots = ZELAN_BINARY_DIR "/screenshots/themed";

// A page button as the description places it: x from the left, or from the
// right edge when right-aligned; y from the bottom edge; 80 x 30 units
// unless given.
struct ButtonPlace {
    int x;
    bool fromRight;
    int y = 50;
    int w = 80;
    int h = 30;
};
const ButtonPlace nextButton{100, true};
const ButtonPlace backButton{190, true};
const ButtonPlace cancelButton{20, false};
const ButtonPlace refreshLink{120, false, 50, 120, 30};

class ThemedWindow : public ::testing::Test {
protected:
    ThemedWindow() : p("", e2e::themedProductFolder) {}

    void SetUp() override {
        ASSERT_TRUE(screen.usable()) << "a display with the XTEST extension (Xvfb) is needed";
        run.reset(new WindowRun(p));
        window = screen.waitFor("Zelan Themed");
        ASSERT_NE(0u, window) << run->output();
        ASSERT_TRUE(waitUntil([&] { return run->entered("Welcome"); })) << run->output();
        settled();
    }

    std::vector<unsigned char> settled() { return screen.settle(window); }

    void clickButton(const ButtonPlace& place) {
        int width = 0, height = 0;
        screen.size(window, &width, &height);
        // The page is 760 units wide at the UI scale.
        const double scale = width / 760.0;
        auto px = [scale](int units) { return static_cast<int>(units * scale); };
        const int left = place.fromRight ? width - px(place.x) : px(place.x);
        const int top = height - px(place.y);
        screen.click(window, left + px(place.w) / 2, top + px(place.h) / 2);
    }

    // A click whose effect is only seen: it has happened once the picture
    // changes.
    void clickAndWaitForAChange(const ButtonPlace& place) {
        const std::vector<unsigned char> before = settled();
        clickButton(place);
        int width = 0, height = 0;
        EXPECT_TRUE(waitUntil([&] { return screen.picture(window, &width, &height) != before; }));
        settled();
    }

    // Waits until the page has been entered the given number of times and
    // its picture has settled; writes the picture when a name is given.
    void arrive(const std::string& page, int times = 1, const std::string& picture = "") {
        ASSERT_TRUE(waitUntil([&] { return run->entries(page) >= times; }))
            << page << " (" << times << ")\n" << run->output();
        settled();
        if (!picture.empty()) {
            ASSERT_EQ(0, payloadtest::run("mkdir -p '" + screenshots + "'").status);
            EXPECT_TRUE(screen.screenshot(window, screenshots + "/" + picture + ".png")) << picture;
        }
    }

    // The colours of a pixel of the window's picture.
    struct Pixel {
        int r, g, b;
        int luma() const { return (299 * r + 587 * g + 114 * b) / 1000; }
    };
    Pixel at(const std::vector<unsigned char>& picture, int x, int y) {
        int width = 0, height = 0;
        screen.size(window, &width, &height);
        const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
        return Pixel{picture[i], picture[i + 1], picture[i + 2]};
    }
    double scale() {
        int width = 0, height = 0;
        screen.size(window, &width, &height);
        return width / 760.0;
    }
    // The largest difference in brightness from the page's background
    // (DialogBackground 302820) inside a button's box: how well its text
    // can be read.
    int contrastInside(const std::vector<unsigned char>& picture, const ButtonPlace& place) {
        int width = 0, height = 0;
        screen.size(window, &width, &height);
        const double s = scale();
        auto px = [s](int units) { return static_cast<int>(units * s); };
        const int left = place.fromRight ? width - px(place.x) : px(place.x);
        const int top = height - px(place.y);
        const int background = Pixel{0x30, 0x28, 0x20}.luma();
        int most = 0;
        for (int y = top + 2; y < top + px(place.h) - 2; ++y)
            for (int x = left + 2; x < left + px(place.w) - 2; ++x)
                most = std::max(most, std::abs(at(picture, x, y).luma() - background));
        return most;
    }

    TestDisplay screen;
    SampleProduct p;
    std::unique_ptr<WindowRun> run;
    Window window = 0;
};

}  // namespace

// Every page change frees the page's buttons, among them the one clicked,
// while its click is still being handled: Next into a page with sub-dialogs,
// Back from a sub-dialog, and Install, whose page runs the installation.
TEST_F(ThemedWindow, ClicksThroughEveryPageAndSubDialogInstallTheProduct) {
    arrive("Welcome", 1, "01-Welcome");
    // The link-styled button runs its action and stays on the page, with
    // the focus.
    clickAndWaitForAChange(refreshLink);
    clickButton(nextButton);
    arrive("Notes", 1, "02-Notes");
    clickButton(nextButton);
    arrive("Folder", 1, "03-Folder");
    clickButton(nextButton);
    arrive("User", 1, "04-User");
    clickButton(backButton);
    arrive("Folder", 2);
    clickButton(nextButton);
    arrive("User", 2);
    clickButton(nextButton);
    arrive("Prepare", 1, "05-Prepare");
    clickButton(nextButton);  // "&Install"
    arrive("CopyProgress", 1);
    arrive("Finish", 1, "06-Finish");
    clickButton(nextButton);
    EXPECT_EQ(0, run->exitCode()) << run->output();
    EXPECT_TRUE(platform::fileInfo(p.installed("drive_c/Zelan Themed/readme.txt").c_str()).exists) << run->output();
    std::vector<std::string> log = p.actionLog("drive_c/Zelan Themed");
    EXPECT_GE(log.size(), 3u);
}

// Return presses the default button and Alt with a letter the button of
// that mnemonic on every page as it appears, without a click or Tab first.
TEST_F(ThemedWindow, KeysWorkOnEveryPageAsItAppears) {
    screen.press(window, XK_Return);
    arrive("Notes");
    screen.press(window, XK_Return);
    arrive("Folder");
    screen.press(window, XK_Return);
    arrive("User");
    screen.press(window, XK_b, true);
    arrive("Folder", 2);
    screen.press(window, XK_n, true);
    arrive("User", 2);
    screen.press(window, XK_Return);
    arrive("Prepare");
    screen.press(window, XK_i, true);  // "&Install"
    arrive("Finish");
    screen.press(window, XK_Return);
    EXPECT_EQ(0, run->exitCode()) << run->output();
    EXPECT_TRUE(platform::fileInfo(p.installed("drive_c/Zelan Themed/readme.txt").c_str()).exists) << run->output();
}

// A fast typist's keys, each pressed the moment the page is entered, before
// it is drawn: the key waits for the page and presses its button. The old
// page's button, which had the keyboard, is gone by then.
TEST_F(ThemedWindow, KeysPressedAsThePageIsEnteredAreNotLost) {
    screen.press(window, XK_Return);
    ASSERT_TRUE(waitUntil([&] { return run->entered("Notes"); })) << run->output();
    screen.press(window, XK_Return);
    ASSERT_TRUE(waitUntil([&] { return run->entered("Folder"); })) << run->output();
    screen.press(window, XK_n, true);
    arrive("User");
}

// The theme's colours where a dark page needs them: the line above the
// buttons in the theme's colour for static elements (30A0F0), a link
// readable on the page, also with the focus (the theme's link colour is
// dark blue, its focus text colour black).
TEST_F(ThemedWindow, TheLineAndTheLinkTakeColoursThatShowOnTheDarkPage) {
    // A busy machine may show the page half drawn for longer than the
    // picture takes to settle: wait for the colours, fail only when they
    // never come.
    int coloured = 0, needed = 0, link = 0;
    auto lineAndLink = [&](int least) {
        int width = 0, height = 0;
        std::vector<unsigned char> picture = screen.picture(window, &width, &height);
        int w = 0, h = 0;
        screen.size(window, &w, &h);
        if (picture.empty() || w != width || h != height)
            return false;
        const int lineY = height - static_cast<int>(70 * scale());
        coloured = 0;
        needed = (width - 40) * 9 / 10;
        for (int x = 20; x < width - 20; ++x) {
            bool found = false;
            for (int y = lineY - 2; y <= lineY + 2 && !found; ++y) {
                Pixel p = at(picture, x, y);
                found = std::abs(p.r - 0x30) < 24 && std::abs(p.g - 0xA0) < 24 && std::abs(p.b - 0xF0) < 24;
            }
            coloured += found ? 1 : 0;
        }
        link = contrastInside(picture, refreshLink);
        return coloured > needed && link >= least;
    };
    EXPECT_TRUE(waitUntil([&] { return lineAndLink(80); }));
    EXPECT_GT(coloured, needed) << "the line above the buttons";
    EXPECT_GE(link, 80) << "the link";

    clickAndWaitForAChange(refreshLink);  // it keeps the focus: it stays on the page
    EXPECT_TRUE(waitUntil([&] { return lineAndLink(80); }));
    EXPECT_GE(link, 80) << "the link with the focus";
    EXPECT_FALSE(run->entered("Notes"));
}
