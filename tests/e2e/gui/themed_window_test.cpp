// The themed product (tests/e2e/themed: colour theme, sub-dialogs, images,
// every kind of text and field) installed by the real program in its
// window, driven with the mouse and the keyboard through the X server. A
// picture of every page goes to screenshots/themed in the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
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
const ButtonPlace refreshLink{120, false, 50, 120, 30};

struct wxRectLike {
    int x, y, w, h;
};

class ThemedWindow : public ::testing::Test {
protected:
    explicit ThemedWindow(const std::string& extraFileSets = "", const SampleProduct::Change& change = nullptr)
        : p(extraFileSets, e2e::themedProductFolder, change) {}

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

    // The columns, 20 pixels in from either side, where the line above the
    // buttons shows in the theme's colour for static elements (30A0F0).
    int lineColumns(const std::vector<unsigned char>& picture) {
        int width = 0, height = 0;
        screen.size(window, &width, &height);
        const int lineY = height - static_cast<int>(70 * scale());
        int coloured = 0;
        for (int x = 20; x < width - 20; ++x) {
            bool found = false;
            for (int y = lineY - 2; y <= lineY + 2 && !found; ++y) {
                Pixel p = at(picture, x, y);
                found = std::abs(p.r - 0x30) < 24 && std::abs(p.g - 0xA0) < 24 && std::abs(p.b - 0xF0) < 24;
            }
            coloured += found ? 1 : 0;
        }
        return coloured;
    }

    // A place of the page in the description's units, in pixels.
    wxRectLike box(int x, int y, int w, int h) {
        const double s = scale();
        auto px = [s](int units) { return static_cast<int>(units * s); };
        return wxRectLike{px(x), px(y), px(w), px(h)};
    }
    // Pixels of the picture on the ring the given distance outside the box
    // that are near the colour; out of how many.
    int onRing(const std::vector<unsigned char>& picture, const wxRectLike& r, int distance, int red, int green,
               int blue, int* total) {
        int width = 0, height = 0;
        screen.size(window, &width, &height);
        int near = 0;
        *total = 0;
        if (picture.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 3)
            return 0;
        auto count = [&](int x, int y) {
            if (x < 0 || y < 0 || x >= width || y >= height)
                return;
            ++*total;
            Pixel q = at(picture, x, y);
            near += std::abs(q.r - red) < 24 && std::abs(q.g - green) < 24 && std::abs(q.b - blue) < 24 ? 1 : 0;
        };
        for (int x = r.x - distance; x < r.x + r.w + distance; ++x) {
            count(x, r.y - distance);
            count(x, r.y + r.h - 1 + distance);
        }
        for (int y = r.y - distance + 1; y < r.y + r.h - 1 + distance; ++y) {
            count(r.x - distance, y);
            count(r.x + r.w - 1 + distance, y);
        }
        return near;
    }
    // True once Tab, pressed up to twelve times (the focus goes round a
    // page's few controls), gives the box the focus frame (the theme's
    // focus colour, 30A0F0, around it).
    bool tabUntilFramed(const wxRectLike& r) {
        for (int i = 0; i < 12; ++i) {
            // Each Tab moves the focus to a control that shows it.
            const std::vector<unsigned char> before = settled();
            screen.press(window, XK_Tab);
            waitUntil(
                [&] {
                    int width = 0, height = 0;
                    return screen.picture(window, &width, &height) != before;
                },
                5);
            const bool framed = waitUntil(
                [&] {
                    int total = 0, width = 0, height = 0;
                    const int near = onRing(screen.picture(window, &width, &height), r, 2, 0x30, 0xA0, 0xF0, &total);
                    return total > 0 && near > total * 9 / 10;
                },
                1);
            if (framed)
                return true;
        }
        return false;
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
// On a page with fields the keyboard is in the first field: Return goes on
// from field to field, and on to the default button.
TEST_F(ThemedWindow, KeysWorkOnEveryPageAsItAppears) {
    screen.press(window, XK_Return);
    arrive("Notes");
    screen.press(window, XK_Return);
    arrive("Folder");
    ASSERT_TRUE(screen.pressUntil(window, XK_Return, false, [&] { return run->entered("User"); })) << run->output();
    arrive("User");
    screen.press(window, XK_b, true);
    arrive("Folder", 2);
    screen.press(window, XK_n, true);
    arrive("User", 2);
    ASSERT_TRUE(screen.pressUntil(window, XK_Return, false, [&] { return run->entered("Prepare"); }))
        << run->output();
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

// A page with fields takes what is typed the moment it shows into its first
// field: the name typed on arrival at the User page, before any click or
// Tab, is the name the installation keeps. The keyboard was on Next, and
// the name was lost.
TEST_F(ThemedWindow, ANameTypedAsThePageShowsGoesIntoItsFirstField) {
    screen.press(window, XK_Return);
    arrive("Notes");
    screen.press(window, XK_Return);
    arrive("Folder");
    screen.press(window, XK_n, true);
    ASSERT_TRUE(waitUntil([&] { return run->entered("User"); })) << run->output();
    screen.type(window, "Ada");
    screen.press(window, XK_n, true);
    arrive("Prepare");
    screen.press(window, XK_i, true);  // "&Install"
    arrive("Finish");
    screen.press(window, XK_Return);
    EXPECT_EQ(0, run->exitCode()) << run->output();
    const std::string log = p.actionLogText("drive_c/Zelan Themed");
    EXPECT_NE(std::string::npos, log.find("\nVAR\tUSERNAME\tAda\n")) << log;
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
        coloured = lineColumns(picture);
        needed = (width - 40) * 9 / 10;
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

namespace {

// A licence of 100 KB as word processors write it (each paragraph opened by
// \pard), and a tall picture without a size of its own on the Notes page.
void longLicenceAndTallPicture(const std::string& source, std::string& description) {
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard\\qc\\b Licence agreement\\b0\\par\n";
    for (int i = 1; i <= 560; ++i)
        rtf += "\\pard\\sa200\\sl276\\slmult1 " + std::to_string(i) +
               ". The licensee may use the \\b software\\b0  on any number of machines that the licensee owns or "
               "controls; this is paragraph " + std::to_string(i) + " of the licence.\\par\n";
    rtf += "\\pard The end of the licence.\\par\n}";
    payloadtest::writeText(source + "/licence.rtf", rtf);
    const int width = 120, height = 900;
    std::vector<unsigned char> green;
    for (int i = 0; i < width * height; ++i)
        green.insert(green.end(), {20, 160, 60});
    EXPECT_TRUE(TestDisplay::writePng(source + "/tall.png", green, width, height));
    const std::string photo = ">photo.jpg</Image>";
    description.replace(description.find(photo), photo.size(), ">tall.png</Image>");
}

class ThemedPagesAsShown : public ThemedWindow {
protected:
    ThemedPagesAsShown() : ThemedWindow("", longLicenceAndTallPicture) {}
};

}  // namespace

// What a person sees on the themed pages: Alt shows the buttons' mnemonics
// while it is held, and only then; the licence and the HTML notes, which
// take the keyboard, show that they have it; the long licence is all there;
// the notes' link reads on the dark box; a tall picture without a size
// leaves the line above the buttons whole; empty text boxes stay in the
// theme's colours.
TEST_F(ThemedPagesAsShown, FocusColoursAndMnemonicsShowAsThePersonWorks) {
    arrive("Welcome", 1, "11-Welcome");
    const ButtonPlace& next = nextButton;
    auto nextPart = [&] {
        int width = 0, height = 0;
        const std::vector<unsigned char> picture = screen.picture(window, &width, &height);
        const double s = scale();
        auto px = [s](int units) { return static_cast<int>(units * s); };
        return e2egui::crop(picture, width, width - px(next.x), height - px(next.y), px(next.w), px(next.h));
    };
    const std::vector<unsigned char> plain = nextPart();
    screen.hold(window, XK_Alt_L, true);
    EXPECT_TRUE(waitUntil([&] { return nextPart() != plain; })) << "Alt held underlines the N of Next";
    arrive("Welcome", 1, "12-Welcome-alt-held");
    screen.hold(window, XK_Alt_L, false);
    EXPECT_TRUE(waitUntil([&] { return nextPart() == plain; })) << "Alt let go takes the underline away";

    const wxRectLike licence = box(20, 50, 600, 330);
    EXPECT_TRUE(tabUntilFramed(licence)) << "the licence shows that it has the keyboard";
    arrive("Welcome", 1, "13-Welcome-licence-focused");
    const std::vector<unsigned char> top = settled();
    screen.chord(window, XK_Control_L, XK_End);
    EXPECT_TRUE(waitUntil([&] {
        int width = 0, height = 0;
        return screen.picture(window, &width, &height) != top;
    })) << "the licence goes to its end";
    arrive("Welcome", 1, "14-Welcome-licence-end");

    clickButton(nextButton);
    arrive("Notes", 1, "15-Notes");
    const wxRectLike notes = box(20, 20, 350, 170);
    {
        // A busy machine may show the page half drawn for longer than the
        // picture takes to settle: wait for the link and the line, fail only
        // when they never come.
        int pureBlue = 0, linkColoured = 0, line = 0, width = 0, height = 0;
        EXPECT_TRUE(waitUntil([&] {
            const std::vector<unsigned char> picture = screen.picture(window, &width, &height);
            if (picture.empty())
                return false;
            pureBlue = linkColoured = 0;
            for (int y = notes.y; y < notes.y + notes.h; ++y) {
                for (int x = notes.x; x < notes.x + notes.w; ++x) {
                    Pixel q = at(picture, x, y);
                    pureBlue += q.b > 180 && q.r < 80 && q.g < 80 ? 1 : 0;
                    linkColoured +=
                        std::abs(q.r - 0x30) < 40 && std::abs(q.g - 0xA0) < 40 && std::abs(q.b - 0xF0) < 40;
                }
            }
            line = lineColumns(picture);
            return pureBlue == 0 && linkColoured > 20 && line >= (width - 40) * 99 / 100;
        }));
        EXPECT_EQ(0, pureBlue) << "no link in the toolkit's blue on the dark box";
        EXPECT_GT(linkColoured, 20) << "the link in the theme's highlight colour";
        // The line above the buttons is whole: the picture ends above it.
        EXPECT_GE(line, (width - 40) * 99 / 100) << "the line above the buttons";
    }
    EXPECT_TRUE(tabUntilFramed(notes)) << "the notes show that they have the keyboard";
    arrive("Notes", 1, "16-Notes-focused");

    clickButton(nextButton);
    arrive("Folder");
    clickButton(nextButton);
    arrive("User", 1, "17-User");
    for (const wxRectLike& field : {box(200, 60, 400, 20), box(200, 100, 400, 20)}) {
        // The empty name and key boxes in InputBoxBackground 504840, not in
        // white; the toolkit fades a box into its colours, which a busy
        // machine may show half done.
        const int x = field.x + field.w * 4 / 5;
        const int y = field.y + static_cast<int>(6 * scale());
        Pixel q{0, 0, 0};
        EXPECT_TRUE(waitUntil([&] {
            int width = 0, height = 0;
            const std::vector<unsigned char> picture = screen.picture(window, &width, &height);
            if (picture.empty())
                return false;
            q = at(picture, x, y);
            return std::abs(q.r - 0x50) < 16 && std::abs(q.g - 0x48) < 16 && std::abs(q.b - 0x40) < 16;
        })) << "an empty box at " << x << "," << y << " is " << q.r << "," << q.g << "," << q.b;
    }
    // The close button pressed again as its question is answered: the one
    // answer cancels (a second question inside the first closed the window
    // under it).
    screen.close(window);
    Window question = screen.waitFor("Cancel confirmation");
    ASSERT_NE(0u, question) << run->output();
    screen.press(question, XK_y, true);
    screen.close(window);
    ASSERT_TRUE(waitUntil([&] {
        if (Window again = screen.find("Cancel confirmation"))
            screen.press(again, XK_y, true);
        return run->finished();
    })) << run->output();
    EXPECT_EQ(2, run->exitCode()) << run->output();
}

namespace {

class ThemedFailure : public ThemedWindow {
protected:
    ThemedFailure()
        : ThemedWindow(R"(  <FileSet Name="Broken"><FN Dest="[INSTALLDIR]" Alias="nowhere">nowhere.txt</FN></FileSet>
)") {}
};

}  // namespace

// A failed installation keeps its page, and the list of its errors, on the
// screen until the person goes on; Finish then says that the product could
// not be installed, and closing the window ends the run as failed without
// asking to cancel what is done.
TEST_F(ThemedFailure, TheErrorListStaysOnScreen) {
    for (const char* page : {"Notes", "Folder", "User", "Prepare", "CopyProgress"}) {
        // Return goes on through a page's fields to its default button.
        ASSERT_TRUE(screen.pressUntil(window, XK_Return, false, [&] { return run->entered(page); }))
            << page << "\n" << run->output();
        arrive(page);
    }
    ASSERT_TRUE(waitUntil([&] { return run->logged("File missing from the compressed cabinet"); })) << run->output();
    arrive("CopyProgress", 1, "18-CopyProgress-failed");
    EXPECT_FALSE(run->entered("Finish")) << "the failure's page went by unseen";
    clickButton(nextButton);
    arrive("Finish", 1, "19-Finish-failed");
    bool asked = false;
    ASSERT_TRUE(e2egui::closeUntilEnded(screen, window, *run, &asked)) << run->output();
    EXPECT_FALSE(asked);
    EXPECT_EQ(1, run->exitCode()) << run->output();
}

namespace {

// The notes page written in other ways than the sample's: its body tag with
// attributes or in mixed case, or a fragment with no body tag at all.
struct NotesPage {
    const char* name;
    const char* html;
};
void PrintTo(const NotesPage& page, std::ostream* out) { *out << page.name; }

class ThemedNotesWrittenOtherwise : public ThemedWindow, public ::testing::WithParamInterface<NotesPage> {
protected:
    ThemedNotesWrittenOtherwise()
        : ThemedWindow("", [](const std::string& source, std::string&) {
              payloadtest::writeText(source + "/notes.html", GetParam().html);
          }) {}
};

}  // namespace

// Whatever the page's body tag, its text and its link take the theme's
// colours on the dark box: no black text, no link in the toolkit's blue.
TEST_P(ThemedNotesWrittenOtherwise, TextAndLinkReadOnTheDarkBox) {
    clickButton(nextButton);
    arrive("Notes");
    const wxRectLike notes = box(20, 20, 350, 170);
    int pureBlue = 0, black = 0, linkColoured = 0;
    EXPECT_TRUE(waitUntil([&] {
        int width = 0, height = 0;
        const std::vector<unsigned char> picture = screen.picture(window, &width, &height);
        if (picture.empty())
            return false;
        pureBlue = black = linkColoured = 0;
        for (int y = notes.y; y < notes.y + notes.h; ++y) {
            for (int x = notes.x; x < notes.x + notes.w; ++x) {
                Pixel q = at(picture, x, y);
                pureBlue += q.b > 180 && q.r < 80 && q.g < 80 ? 1 : 0;
                black += q.r < 24 && q.g < 24 && q.b < 24 ? 1 : 0;
                linkColoured += std::abs(q.r - 0x30) < 40 && std::abs(q.g - 0xA0) < 40 && std::abs(q.b - 0xF0) < 40;
            }
        }
        return pureBlue == 0 && black == 0 && linkColoured > 20;
    }));
    EXPECT_EQ(0, pureBlue) << "no link in the toolkit's blue";
    EXPECT_EQ(0, black) << "no text in black";
    EXPECT_GT(linkColoured, 20) << "the link in the theme's highlight colour";
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, ThemedNotesWrittenOtherwise,
    ::testing::Values(
        NotesPage{"BodyWithAttributes",
                  "<html><body bgcolor=\"#403830\"><p>Some notes <a href=\"#more\">more notes</a></p></body></html>"},
        NotesPage{"BodyInMixedCase", "<HTML><Body><p>Some notes <a href=\"#more\">more notes</a></p></Body></HTML>"},
        NotesPage{"NoBody", "<p>Some notes <a href=\"#more\">more notes</a></p>"},
        NotesPage{"Body", "<html><body><p>Some notes <a href=\"#more\">more notes</a></p></body></html>"}),
    [](const ::testing::TestParamInfo<NotesPage>& info) { return std::string(info.param.name); });
