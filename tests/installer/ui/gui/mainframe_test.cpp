// The main window: its icons, raw and encoded images, image placement,
// button presses, the Return and Alt commands, closing, the end of the walk,
// element lookups, panel colours and overlapping elements.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <fstream>

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "installer/ui/gui/mainframe.h"
#include "installer/ui/gui/wxgui.h"
#include "tests/installer/ui/gui/imagefixtures.h"
#include "tests/installer/ui/gui/scriptedengine.h"
#include "tests/support/temproot.h"

using testsupport::BoxAnswers;
using testsupport::GuiRun;
using testsupport::ScriptedEngine;
using testsupport::solidPng;

namespace {

// The five names under which state images are looked up, either in the payload or, when
// uninstalling, among the installed files. The icon test shows that four of them are not enough.
const char* const stateAliases[5] = {"icon_not_started", "icon_current", "icon_good_finish", "icon_bad_finish",
                                     "icon_inactive"};

// Builds the raw image format that loadImage accepts: width, height, then each pixel, all as
// 4-byte little-endian words. cut drops that many bytes from the end to make a short buffer, so
// rawImage(2, 1, {1, 2}, 1) is 15 bytes instead of 16.
std::string rawImage(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels, size_t cut = 0) {
    std::string bytes;
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(width);
    put(height);
    for (uint32_t p : pixels)
        put(p);
    bytes.resize(bytes.size() - cut);
    return bytes;
}

class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override { setUIScale(1.0); }

    // Page 0 gets three buttons, which the tests press by the ids 100, 101 and 102 in that order,
    // and an edit box. The two empty pages after it give the shifts of 1 and 2 a page to land on.
    MainFrame* startWithButtons() {
        DialogRecord& page = run.engine.addDialog();
        ButtonRecord& next = ScriptedEngine::addButton(page, "&Next", ButtonShift | ButtonDefault, 600, 470);
        // Next is both a shifting button and the default one, so the Return command presses it.
        next.dialogShift = 1;
        ButtonRecord& refresh = ScriptedEngine::addButton(page, "Refresh", ButtonAction, 500, 470);
        setRecordText(refresh.action, "EvalTriggers");
        // Customize runs SetCustom and then moves two pages on.
        ButtonRecord& both = ScriptedEngine::addButton(page, "Customize", ButtonAction | ButtonShift, 400, 470);
        setRecordText(both.action, "SetCustom");
        both.dialogShift = 2;
        ScriptedEngine::addField(page, FieldEditBox, "Name", "Name");
        run.engine.variables["Name"] = "x";
        run.engine.addDialog();
        run.engine.addDialog();
        return run.start();
    }

    // Sends the click to the frame by id, as a button would, without going through the button
    // window. A disabled window is still reached this way, so the frame's handler is what must
    // refuse it.
    void press(int id) {
        wxCommandEvent event(wxEVT_BUTTON, id);
        run.frame()->ProcessWindowEvent(event);
    }

    GuiRun run;
};

}  // namespace

TEST_F(MainFrameTest, IconsComeFromThePayloadAndAllFiveStateImagesOrNone) {
    run.engine.addDialog();
    // AppIcon alone is enough for the window icon, while the state images need all five aliases.
    run.engine.payload["AppIcon"] = solidPng(32, 32, 200, 10, 10);
    for (int i = 0; i < 4; ++i)
        run.engine.payload[stateAliases[i]] = solidPng(16, 16, 0, 0, 200);
    MainFrame* frame = run.start();
    EXPECT_TRUE(frame->GetIcon().IsOk());
    EXPECT_FALSE(frame->hasTaskStateImages()) << "four of five state images give none";

    // A second run in the same test, this time with all five state images and no AppIcon.
    GuiRun complete;
    complete.engine.addDialog();
    for (const char* alias : stateAliases)
        complete.engine.payload[alias] = solidPng(16, 16, 0, 0, 200);
    MainFrame* other = complete.start();
    EXPECT_FALSE(other->GetIcon().IsOk()) << "no AppIcon, no icon";
    EXPECT_TRUE(other->hasTaskStateImages());
}

TEST_F(MainFrameTest, UninstallingReadsTheInstalledIcons) {
    testsupport::TempRoot root;
    run.engine.addDialog();
    // In uninstall mode the images come from the installed files. The payload's AppIcon is not a
    // PNG, so a valid icon proves the file was read.
    run.engine.uninstallMode = 1;
    run.engine.payload["AppIcon"] = "not used when uninstalling";
    const std::string path = root.file("app.png");
    // The stream is a temporary, so the file is closed and written out before the run starts.
    std::ofstream(path, std::ios::binary) << solidPng(32, 32, 1, 2, 3);
    run.engine.installedFiles["AppIcon"] = path;
    for (const char* alias : stateAliases) {
        const std::string file = root.file(std::string(alias) + ".png");
        std::ofstream(file, std::ios::binary) << solidPng(8, 8, 9, 9, 9);
        run.engine.installedFiles[alias] = file;
    }
    MainFrame* frame = run.start();
    EXPECT_TRUE(frame->GetIcon().IsOk());
    EXPECT_TRUE(frame->hasTaskStateImages());
}

TEST_F(MainFrameTest, ImagesFromMemoryRawPngJpegOrNothing) {
    run.engine.addDialog();
    MainFrame* frame = run.start();
    // The pixel word 0xFF112233 is stored as bytes 33 22 11 FF, and the test expects it read from
    // the top byte down as alpha, red, green, blue. That gives red 0x11 and blue 0x33, and alpha
    // 0x80 for the second pixel.
    const std::string twoPixels = rawImage(2, 1, {0xFF112233, 0x80445566});
    wxImage raw = frame->loadImage(twoPixels.data(), static_cast<int64_t>(twoPixels.size()));
    ASSERT_TRUE(raw.IsOk());
    EXPECT_EQ(2, raw.GetWidth());
    EXPECT_EQ(0x11, raw.GetRed(0, 0));
    EXPECT_EQ(0x33, raw.GetBlue(0, 0));
    EXPECT_EQ(0x80, raw.GetAlpha(1, 0));

    // These buffers must give no image: 15 bytes where a 2 x 1 image needs 8 + 8; a width of 6400
    // or of 0; both sizes at 0xFFFFFFFF; a PNG signature followed by rubbish; and three bytes,
    // less than the two size words.
    const struct {
        std::string bytes;
        const char* what;
    } refused[] = {
        {rawImage(2, 1, {1, 2}, 1), "15 bytes for 2 x 1"},
        {rawImage(6400, 1, {}), "width 6400"},
        {rawImage(0, 5, {}), "width 0"},
        {rawImage(0xFFFFFFFF, 0xFFFFFFFF, {}), "negative sizes read as unsigned"},
        {std::string("\x89PNG\r\n\x1a\n broken", 15), "a broken PNG"},
        {std::string("abc"), "three bytes"},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(frame->loadImage(c.bytes.data(), static_cast<int64_t>(c.bytes.size())).IsOk()) << c.what;
    // Null data is refused even with a size of 10.
    EXPECT_FALSE(frame->loadImage(nullptr, 10).IsOk());

    const std::string png = solidPng(3, 2, 10, 20, 30);
    wxImage decoded = frame->loadImage(png.data(), static_cast<int64_t>(png.size()));
    ASSERT_TRUE(decoded.IsOk());
    EXPECT_EQ(3, decoded.GetWidth());
    EXPECT_EQ(20, decoded.GetGreen(2, 1));
    // A 4 x 4 three-channel JPEG needs 48 sample bytes, all mid grey here.
    const std::vector<uint8_t> jpeg = testsupport::makeJpeg(4, 4, 3, std::vector<uint8_t>(48, 128));
    EXPECT_EQ(4, frame->loadImage(jpeg.data(), static_cast<int64_t>(jpeg.size())).GetHeight());
}

TEST_F(MainFrameTest, ImagesSitInsideTheirBoxesByAlignment) {
    run.engine.addDialog();
    MainFrame* frame = run.start();
    // A 10 x 10 bitmap sits in a box at (40, 50). Right and bottom alignment place it at the box
    // size minus the bitmap size minus one: 30 - 10 - 1 = 19 and 20 - 10 - 1 = 9. Centre alignment
    // halves the room: 20 / 2 = 10 and 10 / 2 = 5. In the last case the box is no wider than the
    // bitmap, and the test expects the corner in both directions.
    const struct {
        int w, h, halign, valign;
        wxPoint at;
    } cases[] = {
        {30, 20, AlignRight, AlignBottom, wxPoint(40 + 19, 50 + 9)},
        {30, 20, AlignCenter, AlignCenter, wxPoint(40 + 10, 50 + 5)},
        {30, 20, AlignLeft, AlignTop, wxPoint(40, 50)},
        {10, 20, AlignRight, AlignBottom, wxPoint(40, 50)},
    };
    for (const auto& c : cases) {
        PageElement entry;
        entry.bitmap = wxBitmap(wxImage(10, 10));
        entry.id = 300;
        entry.x = 40;
        entry.y = 50;
        entry.w = c.w;
        entry.h = c.h;
        entry.halign = c.halign;
        entry.valign = c.valign;
        // The window keeps the bitmap's size whatever the box. It is destroyed after each case so
        // the next case makes its own.
        frame->createElementBitmap(entry);
        ASSERT_NE(nullptr, dynamic_cast<wxStaticBitmap*>(entry.window));
        EXPECT_EQ(c.at, entry.window->GetPosition()) << c.w << " " << c.halign;
        EXPECT_EQ(wxSize(10, 10), entry.window->GetSize());
        entry.window->Destroy();
    }
}

TEST_F(MainFrameTest, ButtonsRunTheirActionsAndShiftTheWalk) {
    MainFrame* frame = startWithButtons();
    wxWindow* refresh = frame->dialogButtons[1].window;
    // calls is cleared so the counts see only this press, which goes to Refresh.
    run.engine.calls.clear();
    press(101);
    EXPECT_EQ(1, run.engine.count("action EvalTriggers"));
    // An action that stays on the page refreshes all of it and keeps the button.
    EXPECT_EQ(1, run.engine.count("tasks"));
    EXPECT_EQ(1, run.engine.count("triggers 2"));
    EXPECT_EQ(refresh, frame->getRememberedControl());
    EXPECT_EQ(0, run.engine.current);

    run.engine.calls.clear();
    // Customize both acts and shifts. Its action runs first, and the page is then moved two on
    // without the refresh an action alone would bring.
    press(102);
    EXPECT_EQ(1, run.engine.count("action SetCustom"));
    EXPECT_EQ(0, run.engine.count("tasks")) << "a shifting button does not refresh first";
    EXPECT_EQ(1, run.engine.count("shift 2"));
    EXPECT_EQ(2, run.engine.current);
}

TEST_F(MainFrameTest, ReturnPressesTheDefaultButtonUnlessATextBoxHasTheFocus) {
    MainFrame* frame = startWithButtons();
    // setTextFocus stands for the focus being in a text box. While it is set, the Return command
    // is ignored; once it is cleared, the same event presses Next.
    frame->setTextFocus(true);
    wxCommandEvent returnKey(wxEVT_MENU, CommandDefault);
    frame->ProcessWindowEvent(returnKey);
    EXPECT_EQ(0, run.engine.count("shift 1"));
    frame->setTextFocus(false);
    frame->ProcessWindowEvent(returnKey);
    EXPECT_EQ(1, run.engine.count("shift 1"));
    EXPECT_EQ(1, run.engine.current);
}

TEST_F(MainFrameTest, DisabledButtonsAndShiftsInsideTheEnginesWorkDoNothing) {
    MainFrame* frame = startWithButtons();
    // The press of a disabled button is dropped.
    frame->dialogButtons[0].window->Disable();
    press(100);
    EXPECT_EQ(0, run.engine.count("shift 1"));
    frame->dialogButtons[0].window->Enable();
    // During a yield the engine is busy with the page: the walk stays.
    static MainFrame* window = nullptr;
    // The lambda has no captures, so it reaches the frame through this static pointer.
    window = frame;
    // The pause is there so that a yield is due when yieldIfDue runs. The click queued with
    // CallAfter is then handled inside that yield and must be ignored.
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
    wxTheApp->CallAfter([] {
        wxCommandEvent event(wxEVT_BUTTON, 100);
        window->ProcessWindowEvent(event);
    });
    run.ui->yieldIfDue();
    EXPECT_EQ(0, run.engine.count("shift 1"));
    // Once out of the yield, the same press shifts as usual.
    press(100);
    EXPECT_EQ(1, run.engine.count("shift 1"));
}

// The window's timer lets pending events run too; the engine is at no work
// then, and a click handled there is a click like any other (it was lost).
TEST_F(MainFrameTest, AButtonPressedWhileTheTimerLetsEventsRunIsTaken) {
    MainFrame* frame = startWithButtons();
    static MainFrame* window = nullptr;
    window = frame;
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
    wxTheApp->CallAfter([] {
        wxCommandEvent event(wxEVT_BUTTON, 100);
        window->ProcessWindowEvent(event);
    });
    // The timer is never started; it only supplies a wxTimerEvent carrying the CommandTimer id.
    // Handling that tick runs the queued click, which shifts the page, and leaves the UI out of
    // its yield afterwards.
    wxTimer timer(frame, CommandTimer);
    wxTimerEvent tick(timer);
    frame->ProcessWindowEvent(tick);
    EXPECT_EQ(1, run.engine.count("shift 1"));
    EXPECT_FALSE(run.ui->isYielding());
}

TEST_F(MainFrameTest, TheAltCommandTogglesAndTellsTheDefaultButton) {
    MainFrame* frame = startWithButtons();
    EXPECT_FALSE(frame->getAltState());
    // Each CommandToggleAlt event flips the state, which starts off.
    wxCommandEvent alt(wxEVT_MENU, CommandToggleAlt);
    frame->ProcessWindowEvent(alt);
    EXPECT_TRUE(frame->getAltState());
    frame->ProcessWindowEvent(alt);
    EXPECT_FALSE(frame->getAltState());
}

TEST_F(MainFrameTest, ClosingAsksTheEngineAndRefusesWhileInstalling) {
    startWithButtons();
    // pageResult 1 makes the frame refuse to close. One message box is shown and answered OK, the
    // frame stays, and the engine is not cancelled.
    run.engine.pageResult = 1;
    {
        // BoxAnswers answers each box with the given id and records its text while it is in scope.
        BoxAnswers boxes(wxID_OK);
        EXPECT_FALSE(run.frame()->Close(false));
        ASSERT_EQ(1u, boxes.messages.size());
        EXPECT_EQ("The installation is running and can not be aborted!", boxes.messages[0]);
    }
    // Pending events run before the check, so a deferred destruction would have shown up.
    GuiRun::settle();
    ASSERT_NE(nullptr, run.frame());
    EXPECT_EQ(0, run.engine.cancelled);

    // With pageResult 0 and the box answered Yes, closing cancels the engine, and once the pending
    // events run the frame is gone.
    run.engine.pageResult = 0;
    {
        BoxAnswers boxes(wxID_YES);
        run.frame()->Close(false);
    }
    EXPECT_EQ(1, run.engine.cancelled) << "a confirmed close cancels the walk";
    GuiRun::settle();
    EXPECT_EQ(nullptr, run.frame());
}

TEST_F(MainFrameTest, TheWindowGoesOnceTheWalkIsFinished) {
    startWithButtons();
    GuiRun::settle();
    ASSERT_NE(nullptr, run.frame());
    // Setting finished while the window is up is enough to make it go; the test runs pending
    // events twice before checking.
    run.engine.finished = 1;
    GuiRun::settle();
    GuiRun::settle();
    EXPECT_EQ(nullptr, run.frame());
}

// The lookup spans dialogElements, subDialogElements and keptElements, ignores case, and passes
// over a named entry that has no window. Once the sub-dialog list is emptied, only windowless
// entries remain and the result is null.
TEST_F(MainFrameTest, ElementLookupGoesOnPastEntriesWithoutWindow) {
    run.engine.addDialog();
    MainFrame* frame = run.start();
    // The panel owns this window, so the test does not delete it.
    wxWindow* inSub = new wxPanel(frame->getPanel());
    PageElement noWindow;
    strCopyBounded(noWindow.name, "Picture", sizeof noWindow.name);
    frame->dialogElements.Add(noWindow);
    PageElement withWindow = noWindow;
    withWindow.window = inSub;
    frame->subDialogElements.Add(withWindow);
    EXPECT_EQ(inSub, frame->findElementControl("PICTURE"));
    frame->subDialogElements.Resize(0);
    frame->keptElements.Add(noWindow);
    EXPECT_EQ(nullptr, frame->findElementControl("picture"));
    EXPECT_EQ(nullptr, frame->findElementControl("Missing"));
    EXPECT_EQ(nullptr, frame->findElementControl(nullptr));
}

// Unlike findElementControl, this lookup stops at the first entry whose name matches, even if it
// has no window. Null therefore comes back until the first entry is renamed.
TEST_F(MainFrameTest, ListLookupTakesTheFirstNamedEntryEvenWithoutWindow) {
    run.engine.addDialog();
    MainFrame* frame = run.start();
    PArray<PageElement> list(100);
    PageElement noWindow;
    strCopyBounded(noWindow.name, "Picture", sizeof noWindow.name);
    list.Add(noWindow);
    PageElement withWindow = noWindow;
    withWindow.window = new wxPanel(frame->getPanel());
    list.Add(withWindow);
    EXPECT_EQ(nullptr, frame->findElementInList("picture", list));
    strCopyBounded(list[0].name, "Other", sizeof list[0].name);
    EXPECT_EQ(withWindow.window, frame->findElementInList("PICTURE", list));
    EXPECT_EQ(nullptr, frame->findElementInList("Missing", list));
    EXPECT_EQ(nullptr, frame->findElementInList(nullptr, list));
}

// Colours are 0xBBGGRR, so 0x0000FF gives red and 0xFF0000 gives blue. A half set to -1 is left as
// it was: the first call keeps the foreground and the second keeps the red background.
TEST_F(MainFrameTest, PanelColoursSkipUnsetHalves) {
    run.engine.addDialog();
    MainFrame* frame = run.start();
    wxPanel* panel = frame->getPanel();
    const wxColour foreground = panel->GetForegroundColour();
    ColourPair colours;
    colours.background = 0x0000FF;
    frame->applyPanelColours(colours);
    EXPECT_EQ(wxColour(255, 0, 0), panel->GetBackgroundColour());
    EXPECT_EQ(foreground, panel->GetForegroundColour());
    colours.background = -1;
    colours.foreground = 0xFF0000;
    frame->applyPanelColours(colours);
    EXPECT_EQ(wxColour(255, 0, 0), panel->GetBackgroundColour());
    EXPECT_EQ(wxColour(0, 0, 255), panel->GetForegroundColour());
}

TEST_F(MainFrameTest, OnlyOtherElementsOverlappingTheWindowAreShownOrHidden) {
    run.engine.addDialog();
    MainFrame* frame = run.start();
    // Places a panel with the given rectangle and adds it to the chosen list.
    auto element = [&](PArray<PageElement>& list, int x, int y, int w, int h) {
        PageElement entry;
        entry.window = new wxPanel(frame->getPanel(), wxID_ANY, wxPoint(x, y), wxSize(w, h));
        list.Add(entry);
        return entry.window;
    };
    wxWindow* window = element(frame->dialogElements, 10, 10, 50, 50);
    wxWindow* overlapping = element(frame->dialogElements, 40, 40, 30, 30);
    wxWindow* overlappingSub = element(frame->subDialogElements, 0, 0, 11, 11);
    wxWindow* touching = element(frame->dialogElements, 60, 10, 10, 10);
    wxWindow* apart = element(frame->subDialogElements, 100, 100, 10, 10);
    frame->dialogElements.Add(PageElement());

    // The window covers x and y from 10 to 59. The element at 40 and the sub-dialog one at 0 with
    // size 11 share pixels with it and are hidden. The one starting at x 60 only touches and stays
    // shown, and the windowless entry is passed over.
    frame->showOverlappingElements(window, false);
    EXPECT_TRUE(window->IsShown());
    EXPECT_FALSE(overlapping->IsShown());
    EXPECT_FALSE(overlappingSub->IsShown());
    EXPECT_TRUE(touching->IsShown());
    EXPECT_TRUE(apart->IsShown());

    // Showing again brings back only the two overlapping elements; apart, hidden by hand, stays
    // hidden.
    apart->Hide();
    frame->showOverlappingElements(window, true);
    EXPECT_TRUE(overlapping->IsShown());
    EXPECT_TRUE(overlappingSub->IsShown());
    EXPECT_FALSE(apart->IsShown());
}
