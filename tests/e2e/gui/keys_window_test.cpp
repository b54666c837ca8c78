// The window's keys on pages that hold a person until a box is ticked or a
// value is right, driven as a person drives them: Return, Tab, Space and
// Alt shortcuts sent through the X server. Return never presses a button
// that the page hides, nor a button that happens to come first; it goes on
// through the page instead, never to Back or Cancel. Return on the cancel
// question keeps the run. Every wait is on something the program does.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/gui/xdisplay.h"
#include "tests/e2e/referencepage.h"

namespace keys_window_test {

using e2e::SampleProduct;
using e2egui::TestDisplay;
using e2egui::waitUntil;
using e2egui::WindowRun;

// What a person does on the page, one step after another.
struct Step {
    enum Kind { Type, Key, BackTab, NextShown } kind;
    std::string text;
    KeySym key = NoSymbol;
    bool alt = false;
};
Step typed(const std::string& text) { return Step{Step::Type, text}; }
Step key(KeySym k, bool alt = false) { return Step{Step::Key, "", k, alt}; }
Step backTab() { return Step{Step::BackTab, ""}; }
// Waits until the page's Next shows.
Step nextShown() { return Step{Step::NextShown, ""}; }

// The page's Next as the descriptions below place it, in pixels: 100 units
// from the right edge, 50 from the bottom, 80 x 30.
std::vector<unsigned char> nextButtonPicture(TestDisplay& screen, Window window) {
    int width = 0, height = 0;
    const std::vector<unsigned char> picture = screen.picture(window, &width, &height);
    const double scale = width / 760.0;
    auto px = [scale](int units) { return static_cast<int>(units * scale); };
    return e2egui::crop(picture, width, width - px(100), height - px(50), px(80), px(30));
}
// Its darkest pixel: black while it can be pressed, grey while it cannot.
bool nextLooksEnabled(TestDisplay& screen, Window window) {
    const std::vector<unsigned char> rgb = nextButtonPicture(screen, window);
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        if ((299 * rgb[i] + 587 * rgb[i + 1] + 114 * rgb[i + 2]) / 1000 <= 100)
            return true;
    return false;
}

const char* const nextButton = "<Button Name=\"Next\" x=\"100\" y=\"50\" HAlign=\"right\" VAlign=\"bottom\"";
const char* const backButton =
    "<Button Name=\"Back\" x=\"190\" y=\"50\" HAlign=\"right\" VAlign=\"bottom\">&amp;Back</Button>\n";
const char* const cancelButton = "<Button Name=\"Cancel\" x=\"20\" y=\"50\" VAlign=\"bottom\">&amp;Cancel</Button>\n";
// A way on that is no default button: only its DialogShift says where it goes.
const char* const goOnButton =
    "<Button x=\"100\" y=\"50\" HAlign=\"right\" VAlign=\"bottom\" DialogShift=\"1\">&amp;Go on</Button>\n";

// The product's pages made these: its welcome (the default buttons), the
// page under test, the copy and the finish page.
void replacePages(std::string& description, const std::string& details, const std::string& values) {
    const size_t from = description.find("<Dialogs>");
    const size_t to = description.find("</Dialogs>");
    description.replace(from, to - from,
                        "<Dialogs>\n"
                        "    <Welcome><Text x=\"20\" y=\"20\" w=\"500\" h=\"20\">Welcome.</Text></Welcome>\n"
                        "    <Details>\n" + details +
                            "      <HLine x=\"1\" y=\"70\" w=\"-1\" h=\"1\" VAlign=\"bottom\"/>\n"
                            "    </Details>\n"
                            "    <CopyProgress Special=\"AutoNext\" AutoCondition=\"[INSTALL_ERROR] != 1\">\n"
                            "      <Progress Name=\"Overall\" x=\"20\" y=\"40\" w=\"500\" h=\"20\"/>\n"
                            "      " + nextButton + " Disableable=\"1\">&amp;Next</Button>\n"
                            "    </CopyProgress>\n"
                            "    <Finish Special=\"Finish\">\n"
                            "      <Text x=\"20\" y=\"20\" w=\"500\" h=\"20\">Done.</Text>\n"
                            "      " + nextButton + ">&amp;Finish</Button>\n"
                            "    </Finish>\n  ");
    const std::string defaults = "<DefValues>\n";
    description.insert(description.find(defaults) + defaults.size(), values);
}

struct GatedPage {
    const char* name;
    bool themed;
    std::string details;  // the page's fields and buttons
    std::string values;   // its variables' defaults
    std::vector<Step> steps;
    Step last;  // pressed until the page is left
    std::vector<std::string> kept;  // action log lines
};

const std::string nameAndAgreement =
    "      <Field Type=\"EditBox\" Label=\"Your name\" x=\"20\" y=\"40\" w=\"300\">USERNAME</Field>\n"
    "      <Field Type=\"CheckBox\" Label=\"I agree\" x=\"20\" y=\"80\">AGREE</Field>\n";
const std::string serialAndNews =
    "      <Field Type=\"EditBox\" Label=\"Serial\" x=\"20\" y=\"40\" w=\"300\">SERIAL</Field>\n"
    "      <Field Type=\"CheckBox\" Label=\"Send me news\" x=\"20\" y=\"80\">NEWS</Field>\n";
const std::string justTheName =
    "      <Field Type=\"EditBox\" Label=\"Your name\" x=\"20\" y=\"40\" w=\"300\">USERNAME</Field>\n";
const std::string nameAgreementAndChoice =
    nameAndAgreement +
    "      <Field Type=\"RadioButtons\" Label=\"Setup type\" Content=\"Typical;Complete\" x=\"20\" y=\"120\">MODE</Field>\n";
// A licence to read and its box: the keyboard is on the box on arrival.
const std::string licenceAndAgreement =
    "      <PlainEditText Name=\"Licence\" x=\"20\" y=\"20\" w=\"500\" h=\"50\">licence.txt</PlainEditText>\n"
    "      <Field Type=\"CheckBox\" Label=\"I agree\" x=\"20\" y=\"80\">AGREE</Field>\n";
const std::string agreeValue = "    <Value Name=\"AGREE\" DataType=\"value\">0</Value>\n";
const std::string serialValues = "    <Value Name=\"SERIAL\" DataType=\"value\"></Value>\n"
                                 "    <Value Name=\"NEWS\" DataType=\"value\">0</Value>\n";

// The buttons shown again as the variable changes: a trigger's UpdateList.
const std::string hiddenUntilAgreed =
    std::string("      ") + nextButton + " Condition=\"[AGREE] == 1\">&amp;Next</Button>\n      " + backButton +
    "      " + cancelButton +
    "      <Trigger EvaluateOn=\"Dynamic\" Type=\"DebugExpression\" Value=\"agreed\" "
    "Condition=\"[AGREE] == 1\" UpdateList=\"Buttons\"/>\n";
const std::string hiddenUntilSerial =
    std::string("      ") + nextButton + " Condition=\"'[SERIAL]' == 'Z-42'\">&amp;Next</Button>\n      " +
    backButton + "      " + cancelButton +
    "      <Trigger EvaluateOn=\"Dynamic\" Type=\"DebugExpression\" Value=\"serial\" "
    "Condition=\"'[SERIAL]' == 'Z-42'\" UpdateList=\"Buttons\"/>\n";

const std::string screenshots = ZELAN_BINARY_DIR "/screenshots/keys";

void keepPicture(TestDisplay& screen, Window window, const std::string& name) {
    ASSERT_EQ(0, payloadtest::run("mkdir -p '" + screenshots + "'").status);
    screen.settle(window);
    EXPECT_TRUE(screen.screenshot(window, screenshots + "/" + name + ".png")) << name;
}

// Dark pixels (text) inside the box, given in the page's units.
bool hasText(TestDisplay& screen, Window window, int x, int y, int w, int h) {
    int width = 0, height = 0;
    const std::vector<unsigned char> picture = screen.picture(window, &width, &height);
    const double scale = width / 760.0;
    auto px = [scale](int units) { return static_cast<int>(units * scale); };
    const std::vector<unsigned char> rgb = e2egui::crop(picture, width, px(x), px(y), px(w), px(h));
    int dark = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        dark += (299 * rgb[i] + 587 * rgb[i + 1] + 114 * rgb[i + 2]) / 1000 <= 100 ? 1 : 0;
    return dark > 50;
}

// The reference's example description: the fenced XML block that holds a
// whole description.
std::string referenceExample(const std::string& page) {
    const std::string open = "```xml\n";
    for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
        const size_t start = at + open.size();
        const size_t end = page.find("```", start);
        if (end == std::string::npos)
            break;
        const std::string block = page.substr(start, end - start);
        if (block.find("<ZelanGroupInstallation>") != std::string::npos)
            return block;
    }
    return std::string();
}

std::string productName(bool themed) { return themed ? "Zelan Themed" : "Zelan Sample"; }

// The product whose second page holds the details (fields and buttons) and
// whose variables start with the values.
std::unique_ptr<SampleProduct> productWithPage(bool themed, const std::string& details, const std::string& values) {
    return std::make_unique<SampleProduct>(
        "", themed ? e2e::themedProductFolder : e2e::productFolder,
        [&](const std::string& source, std::string& description) {
            payloadtest::writeText(source + "/licence.txt", "The licence, to be read.\n");
            replacePages(description, details, values);
        });
}

// The run's window once Return on the welcome page has put the page under
// test in its place (built, its keyboard placed, painted); 0 when it did
// not come.
Window windowAtThePage(TestDisplay& screen, WindowRun& run, bool themed) {
    const Window window = screen.waitFor(productName(themed));
    if (!window || !waitUntil([&] { return run.entered("Welcome"); }))
        return 0;
    const std::vector<unsigned char> welcome = screen.settle(window);
    screen.press(window, XK_Return);
    int width = 0, height = 0;
    if (!waitUntil([&] { return run.entered("Details") && screen.picture(window, &width, &height) != welcome; }))
        return 0;
    screen.settle(window);
    return window;
}

void PrintTo(const GatedPage& page, std::ostream* out) { *out << page.name; }

std::vector<GatedPage> gatedPages() {
    return {
        {"NextHiddenUntilTheBoxIsTicked", false, nameAndAgreement + hiddenUntilAgreed, agreeValue,
         {typed("Ada"), key(XK_Return), key(XK_space), nextShown()}, key(XK_Return),
         {"VAR\tUSERNAME\tAda", "VAR\tAGREE\t1"}},
        {"NextHiddenUntilTheSerialIsRight", false, serialAndNews + hiddenUntilSerial, serialValues,
         {key(XK_Return), key(XK_space), backTab(), typed("Z-42"), nextShown()}, key(XK_Return),
         {"VAR\tSERIAL\tZ-42", "VAR\tNEWS\t1"}},
        {"ThemedNextHiddenUntilTheSerialIsRight", true, serialAndNews + hiddenUntilSerial, serialValues,
         {key(XK_Return), key(XK_Return), key(XK_Return), key(XK_space), backTab(), typed("Z-42"), nextShown()},
         key(XK_Return), {"VAR\tSERIAL\tZ-42", "VAR\tNEWS\t1"}},
        {"ReturnOnAChoicePressesTheDefaultButton", false,
         nameAgreementAndChoice + "      " + nextButton + ">&amp;Next</Button>\n      " + backButton + "      " +
             cancelButton,
         agreeValue, {typed("Ada"), key(XK_Tab), key(XK_space), key(XK_Tab), key(XK_Down)}, key(XK_Return),
         {"VAR\tUSERNAME\tAda", "VAR\tAGREE\t1", "VAR\tMODE\t1"}},
        {"NoDefaultButtonCancelFirst", false,
         justTheName + "      " + cancelButton + "      " + goOnButton + "      " + backButton, "",
         {typed("Ada"), key(XK_Return)}, key(XK_g, true), {"VAR\tUSERNAME\tAda"}},
        {"NoDefaultButtonBackFirst", false,
         justTheName + "      " + backButton + "      " + goOnButton + "      " + cancelButton, "",
         {typed("Ada"), key(XK_Return)}, key(XK_g, true), {"VAR\tUSERNAME\tAda"}},
        // Escape on the page is no cancel; Tab and Shift+Tab go round it.
        {"EscapeAndTabsOnTheFields", false,
         nameAgreementAndChoice + "      " + nextButton + ">&amp;Next</Button>\n      " + backButton + "      " +
             cancelButton,
         agreeValue,
         {typed("Ada"), key(XK_Escape), key(XK_Tab), key(XK_space), key(XK_Escape), backTab(), key(XK_Tab),
          key(XK_Tab), key(XK_Down), key(XK_Escape)},
         key(XK_Return), {"VAR\tUSERNAME\tAda", "VAR\tAGREE\t1", "VAR\tMODE\t1"}},
        // Return again and again, as a person does who wants to go on.
        {"ReturnAgainAndAgainWithoutADefaultButton", false,
         justTheName + "      " + cancelButton + "      " + goOnButton + "      " + backButton, "",
         {typed("Ada"), key(XK_Return), key(XK_Return), key(XK_Return), key(XK_Return), key(XK_Return)},
         key(XK_Return), {"VAR\tUSERNAME\tAda"}},
        {"ThemedReturnAgainAndAgainWithoutADefaultButton", true,
         justTheName + "      " + cancelButton + "      " + goOnButton + "      " + backButton, "",
         {typed("Ada"), key(XK_Return), key(XK_Return), key(XK_Return), key(XK_Return), key(XK_Return)},
         key(XK_Return), {"VAR\tUSERNAME\tAda"}},
        // Return on the box while Next is hidden, then Space meant for the box.
        {"LicenceNextHiddenUntilAccepted", false, licenceAndAgreement + hiddenUntilAgreed, agreeValue,
         {key(XK_Return), key(XK_space), nextShown()}, key(XK_Return),
         {"VAR\tAGREE\t1"}},
        {"ThemedLicenceNextHiddenUntilAccepted", true, licenceAndAgreement + hiddenUntilAgreed, agreeValue,
         {key(XK_Return), key(XK_space), nextShown()}, key(XK_Return),
         {"VAR\tAGREE\t1"}},
    };
}

}  // namespace keys_window_test

class WindowKeysGatedPages : public ::testing::TestWithParam<keys_window_test::GatedPage> {};

// Pages whose way on is hidden until the person has done what it asks, or
// that have no default button at all, and a page gone through with Tab,
// Space, Escape and the arrows, whose Return on a choice presses its Next.
// Return in the name or serial box pressed the hidden Next (the copy ran
// with the box unticked, the serial empty), or the page's first button
// (Cancel: the question, whose default answer was yes; Back: a page back);
// on a themed page a second Return pressed the hidden Next; Return on a
// choice chose it again, and the page stayed. Return again and again walked
// on to Cancel, the next Return asked and the one after ended the run; on a
// licence page Return on the box walked on to Back, and the Space meant for
// the box went back a page.
TEST_P(WindowKeysGatedPages, ReturnPassesNoHiddenNextAndNoFirstButton) {
    using namespace keys_window_test;
    TestDisplay screen;
    ASSERT_TRUE(screen.usable()) << "a display with the XTEST extension (Xvfb) is needed";
    const GatedPage& c = GetParam();
    const std::unique_ptr<SampleProduct> p = productWithPage(c.themed, c.details, c.values);
    WindowRun run(*p);
    const Window window = windowAtThePage(screen, run, c.themed);
    ASSERT_NE(0u, window) << run.output();
    const std::vector<unsigned char> arrival = nextButtonPicture(screen, window);
    for (const Step& step : c.steps) {
        switch (step.kind) {
        case Step::Type: screen.type(window, step.text); break;
        case Step::Key: screen.press(window, step.key, step.alt); break;
        case Step::BackTab: screen.chord(window, XK_Shift_L, XK_Tab); break;
        case Step::NextShown:
            ASSERT_TRUE(waitUntil([&] { return nextButtonPicture(screen, window) != arrival; }))
                << run.output();
            break;
        }
    }
    // Stops at a wrong turn too: the cancel question, a page back, the run ended.
    ASSERT_TRUE(screen.pressUntil(window, c.last.key, c.last.alt, [&] {
        return run.entered("CopyProgress") || screen.find("Cancel confirmation") != 0 ||
               run.entries("Welcome") > 1 || run.finished();
    })) << run.log();
    EXPECT_EQ(0u, screen.find("Cancel confirmation"));
    EXPECT_FALSE(run.finished() && !run.entered("Finish")) << run.output();
    EXPECT_EQ(1, run.entries("Welcome"));
    ASSERT_TRUE(run.entered("CopyProgress")) << run.log();
    EXPECT_EQ(1, run.entries("Details"));
    ASSERT_TRUE(waitUntil([&] { return run.entered("Finish"); })) << run.output();
    ASSERT_TRUE(screen.pressUntil(window, XK_Return, false, [&] { return run.finished(); })) << run.output();
    EXPECT_EQ(0, run.exitCode()) << run.output();
    const std::vector<std::string> log =
        p->actionLog("drive_c/" + productName(c.themed));
    for (const std::string& line : c.kept)
        EXPECT_NE(log.end(), std::find(log.begin(), log.end(), line)) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, WindowKeysGatedPages, ::testing::ValuesIn(keys_window_test::gatedPages()),
    [](const ::testing::TestParamInfo<keys_window_test::GatedPage>& info) { return std::string(info.param.name); });

// No to the cancel question gives the name box the keyboard back with the
// caret after the name: what is typed next goes on from it. The whole name
// was selected, and the next key replaced it.
TEST(WindowKeys, NoToTheCancelQuestionKeepsTheNameTyped) {
    using namespace keys_window_test;
    TestDisplay screen;
    ASSERT_TRUE(screen.usable()) << "a display with the XTEST extension (Xvfb) is needed";
    SampleProduct p;
    WindowRun run(p);
    const Window window = screen.waitFor("Zelan Sample");
    ASSERT_NE(0u, window) << run.output();
    ASSERT_TRUE(waitUntil([&] { return run.entered("Welcome"); })) << run.output();
    screen.settle(window);
    screen.press(window, XK_n, true);
    ASSERT_TRUE(waitUntil([&] { return run.entered("Registration"); })) << run.output();
    screen.type(window, "Ada");
    screen.press(window, XK_c, true);
    const Window question = screen.waitFor("Cancel confirmation");
    ASSERT_NE(0u, question) << run.output();
    screen.press(question, XK_n, true);  // "&No"
    ASSERT_TRUE(waitUntil([&] { return screen.find("Cancel confirmation") == 0; })) << run.output();
    screen.type(window, "son");
    ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run.entered("CopyProgress"); })) << run.output();
    ASSERT_TRUE(waitUntil([&] {
        return platform::fileInfo(p.installed("drive_c/Zelan Sample/install.log").c_str()).exists;
    })) << run.output();
    ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run.entered("Finish"); })) << run.output();
    ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run.finished(); })) << run.output();
    EXPECT_EQ(0, run.exitCode()) << run.output();
    const std::string log = p.actionLogText("drive_c/Zelan Sample");
    EXPECT_NE(std::string::npos, log.find("\nVAR\tUSERNAME\tAdason\n")) << log;
}

// The reference's example in the window, gone through with the keyboard
// alone, its installation failing (its modification file has no whole
// pair): Return on the licence page does not tick the box (Space does), and
// once ticked goes on; the copy page stays on the screen with the failure's
// reason until the person goes on, and the finish page lists the errors.
// Return ticked the box, and every further Return flipped it; the failed
// copy went by unseen.
TEST(WindowKeys, TheReferenceExampleGoneThroughWithKeysShowsItsFailure) {
    using namespace keys_window_test;
    TestDisplay screen;
    ASSERT_TRUE(screen.usable()) << "a display with the XTEST extension (Xvfb) is needed";
    const std::string page = referencepage::page();
    const std::string example = referenceExample(page);
    const std::string licence = referencepage::fencedAfter(page, "The example's `licence.zmd`:");
    const std::string list = referencepage::fencedAfter(page, "With the list there as");
    ASSERT_FALSE(example.empty());
    ASSERT_FALSE(licence.empty());
    ASSERT_FALSE(list.empty());
    SampleProduct p("", e2e::productFolder, [&](const std::string& source, std::string& description) {
        description = example;
        for (const char* file : {"readme.txt", "bin/example.cfg", "docs/guide.txt"})
            payloadtest::writeText(source + "/" + file, std::string("This is ") + file + ".\n");
        payloadtest::writeText(source + "/licence.zmd", licence);
        payloadtest::writeText(source + "/tools.mod", "1\n# The Zelan tools, one folder a line:\n");
        EXPECT_EQ(0, platform::copyFileContent(programrun::program.c_str(), (source + "/uninstall.exe").c_str(),
                                               false));
    });
    ASSERT_EQ(0, payloadtest::run("mkdir -p '" + p.installed("drive_c/ProgramData/Zelan") + "'").status);
    payloadtest::writeText(p.installed("drive_c/ProgramData/Zelan/tools.txt"), list);
    WindowRun run(p);
    const Window window = screen.waitFor("Zelan Example");
    ASSERT_NE(0u, window) << run.output();
    ASSERT_TRUE(waitUntil([&] { return run.entered("Welcome"); })) << run.output();
    screen.settle(window);
    screen.press(window, XK_Return);
    ASSERT_TRUE(waitUntil([&] { return run.entered("Licence"); })) << run.output();
    screen.settle(window);
    screen.press(window, XK_Return);
    screen.press(window, XK_space);
    ASSERT_TRUE(screen.pressUntil(window, XK_Return, false, [&] { return run.entered("Options"); })) << run.log();
    EXPECT_EQ(1, run.entries("Licence"));
    screen.settle(window);
    ASSERT_TRUE(screen.pressUntil(window, XK_Return, false, [&] { return run.entered("CopyProgress"); }))
        << run.log();
    ASSERT_TRUE(waitUntil([&] { return run.logged("ERROR: Encountered an error during Modifying files"); }))
        << run.log();
    // The copy page's work is over once its Next can be pressed.
    ASSERT_TRUE(waitUntil([&] { return run.entered("Finish") || nextLooksEnabled(screen, window); })) << run.log();
    EXPECT_FALSE(run.entered("RevertInstallation")) << "the failed copy's page went by unseen\n" << run.log();
    keepPicture(screen, window, "01-CopyProgress-failed");
    ASSERT_TRUE(screen.pressUntil(window, XK_Return, false, [&] { return run.entered("Finish"); })) << run.log();
    EXPECT_TRUE(run.entered("RevertInstallation")) << run.log();
    // The errors in the finish page's list (20, 60, 700 x 300): text where
    // the page is empty without them.
    EXPECT_TRUE(waitUntil([&] { return hasText(screen, window, 20, 60, 700, 300); })) << "the errors are listed";
    keepPicture(screen, window, "02-Finish-failed");
    ASSERT_TRUE(screen.pressUntil(window, XK_Return, false, [&] { return run.finished(); })) << run.output();
    EXPECT_EQ(1, run.exitCode()) << run.output();
    std::string listed;
    ASSERT_EQ(0, platform::readWholeFile(p.installed("drive_c/ProgramData/Zelan/tools.txt").c_str(), &listed));
    EXPECT_EQ(list, listed);
    EXPECT_FALSE(platform::fileInfo(p.installed("drive_c/Program Files/Zelan Example").c_str()).exists);
}


namespace keys_window_test {

// The cancel question, opened and answered in each way a person may.
struct CancelAnswer {
    const char* name;
    bool themed;
    enum Opening { CancelShortcut, CancelClicked, WindowClosed } opening;
    enum Answer { Return, Escape, TabThenReturn, YesShortcut, NoClicked } answer;
    bool cancels;
};

void PrintTo(const CancelAnswer& c, std::ostream* out) { *out << c.name; }

const std::string nameNextBackCancel =
    justTheName + "      " + nextButton + ">&amp;Next</Button>\n      " + backButton + "      " + cancelButton;

// The page's Cancel, 20 units from the left and 50 from the bottom, 80 x 30.
void clickCancel(TestDisplay& screen, Window window) {
    int width = 0, height = 0;
    screen.size(window, &width, &height);
    const double scale = width / 760.0;
    auto px = [scale](int units) { return static_cast<int>(units * scale); };
    screen.click(window, px(20) + px(80) / 2, height - px(50) + px(30) / 2);
}

// The question's No: the left half of the row of buttons along its bottom.
void clickNo(TestDisplay& screen, Window question) {
    int width = 0, height = 0;
    screen.size(question, &width, &height);
    screen.click(question, width / 4, height - 12);
}

std::vector<CancelAnswer> cancelAnswers() {
    using C = CancelAnswer;
    return {
        {"ReturnKeepsTheRun", false, C::CancelShortcut, C::Return, false},
        {"EscapeKeepsTheRun", false, C::CancelShortcut, C::Escape, false},
        {"TabThenReturnCancels", false, C::CancelShortcut, C::TabThenReturn, true},
        {"YesShortcutCancels", false, C::CancelShortcut, C::YesShortcut, true},
        {"NoClicked", false, C::CancelShortcut, C::NoClicked, false},
        {"CancelClickedNoClicked", false, C::CancelClicked, C::NoClicked, false},
        {"CancelClickedReturn", false, C::CancelClicked, C::Return, false},
        {"WindowClosedReturn", false, C::WindowClosed, C::Return, false},
        {"ThemedReturnKeepsTheRun", true, C::CancelShortcut, C::Return, false},
        {"ThemedCancelClickedNoClicked", true, C::CancelClicked, C::NoClicked, false},
        {"ThemedTabThenReturnCancels", true, C::CancelShortcut, C::TabThenReturn, true},
    };
}

}  // namespace keys_window_test

class WindowKeysCancelQuestion : public ::testing::TestWithParam<keys_window_test::CancelAnswer> {};

// A name typed, the cancel question opened and answered. Return or Escape
// on it keeps the run going (Return answered yes: one Return too many ended
// the run); leaving takes Yes chosen on purpose. Answered no, the keyboard
// is back in the name box, the caret after the name, however the question
// was opened and answered: a Cancel clicked kept the keyboard, and what was
// typed next went nowhere.
TEST_P(WindowKeysCancelQuestion, OnlyAYesChosenOnPurposeCancels) {
    using namespace keys_window_test;
    TestDisplay screen;
    ASSERT_TRUE(screen.usable()) << "a display with the XTEST extension (Xvfb) is needed";
    const CancelAnswer& c = GetParam();
    const std::string product = productName(c.themed);
    const std::unique_ptr<SampleProduct> p = productWithPage(c.themed, nameNextBackCancel, "");
    WindowRun run(*p);
    const Window window = windowAtThePage(screen, run, c.themed);
    ASSERT_NE(0u, window) << run.output();
    screen.type(window, "Ada");
    switch (c.opening) {
    case CancelAnswer::CancelShortcut: screen.press(window, XK_c, true); break;
    case CancelAnswer::CancelClicked: clickCancel(screen, window); break;
    case CancelAnswer::WindowClosed: screen.close(window); break;
    }
    const Window question = screen.waitFor("Cancel confirmation");
    ASSERT_NE(0u, question) << run.output();
    screen.settle(question);
    switch (c.answer) {
    case CancelAnswer::Return: screen.press(question, XK_Return); break;
    case CancelAnswer::Escape: screen.press(question, XK_Escape); break;
    case CancelAnswer::TabThenReturn:
        screen.press(question, XK_Tab);
        screen.press(question, XK_Return);
        break;
    case CancelAnswer::YesShortcut: screen.press(question, XK_y, true); break;
    case CancelAnswer::NoClicked: clickNo(screen, question); break;
    }
    if (c.cancels) {
        EXPECT_EQ(2, run.exitCode()) << run.output();
        EXPECT_FALSE(platform::fileInfo(p->installed("drive_c/" + product).c_str()).exists);
        return;
    }
    ASSERT_TRUE(waitUntil([&] { return run.finished() || screen.find("Cancel confirmation") == 0; }))
        << run.output();
    ASSERT_FALSE(run.finished()) << run.output();
    screen.type(window, "son");
    ASSERT_TRUE(screen.pressUntil(window, XK_Return, false, [&] {
        return run.entered("CopyProgress") || run.finished() || screen.find("Cancel confirmation") != 0;
    })) << run.output();
    ASSERT_TRUE(run.entered("CopyProgress")) << "the question again, or the run ended\n" << run.log();
    ASSERT_TRUE(waitUntil([&] { return run.entered("Finish"); })) << run.output();
    ASSERT_TRUE(screen.pressUntil(window, XK_Return, false, [&] { return run.finished(); })) << run.output();
    EXPECT_EQ(0, run.exitCode()) << run.output();
    const std::vector<std::string> log = p->actionLog("drive_c/" + product);
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "VAR\tUSERNAME\tAdason"));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WindowKeysCancelQuestion, ::testing::ValuesIn(keys_window_test::cancelAnswers()),
    [](const ::testing::TestParamInfo<keys_window_test::CancelAnswer>& info) { return std::string(info.param.name); });
