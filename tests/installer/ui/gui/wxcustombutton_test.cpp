/*
 * Exercises the custom-drawn dialog and link buttons without a real screen or input. Each test
 * builds buttons on a fresh panel, feeds them mouse, key and focus events through their own
 * handlers, and checks three things: their state queries, the button events and keys that reach
 * the panel, and the pixels of an off-screen render. Colour checks are exact RGB matches against
 * the constants below. Whether mnemonics are underlined is one static state shared by every
 * button.
 */
#include "installer/ui/gui/wxcustombutton.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/installer/ui/gui/wxtestenvironment.h"

namespace {

const wxColour background(40, 40, 40);
const wxColour foreground(230, 230, 230);
const wxColour activeBackground(200, 60, 60);  // 0x3C3CC8
const wxColour activeText(60, 200, 60);        // 0x3CC83C
const wxColour disabledText(128, 128, 255);    // 0xFF8080
// The same two colours as activeBackground and activeText, in that order, as the comments above
// show. The hover checks expect the fill and the text in exactly those colours.
const int activeColours[2] = {0x3C3CC8, 0x3CC83C};

class CustomButtonTest : public ::testing::Test {
protected:
    // A new panel per test on the shared test frame. Its handlers record the id of every
    // wxEVT_BUTTON that propagates up and every key the button hands on, since key events do not
    // travel to the parent by themselves.
    void SetUp() override {
        panel = new wxPanel(testsupport::testFrame(), wxID_ANY, wxPoint(0, 0), wxSize(400, 300));
        panel->SetBackgroundColour(wxColour(90, 90, 90));
        panel->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) { presses.push_back(event.GetId()); });
        panel->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) { keysAtParent.push_back(event.GetKeyCode()); });
    }
    // Destroying the panel also destroys every button the test made on it.
    void TearDown() override { panel->Destroy(); }

    template <typename Button>
    Button* make(const wxString& label, int id = 101) {
        // Every button class used here takes the same arguments. 0xFF8080 is disabledText, as its
        // comment shows, so the disabled checks depend on it.
        Button* button = new Button(panel, id, label, wxPoint(10, 10), wxSize(100, 30), 0xFF8080, activeColours);
        button->SetBackgroundColour(background);
        button->SetForegroundColour(foreground);
        return button;
    }

    // Processes the event at once on the window's own handler. leftDown sets whether the left
    // mouse button reports as held, which lets an enter event arrive with it already down.
    static void mouse(wxWindow* window, wxEventType type, bool leftDown) {
        wxMouseEvent event(type);
        event.SetLeftDown(leftDown);
        event.SetEventObject(window);
        event.SetId(window->GetId());
        window->GetEventHandler()->ProcessEvent(event);
    }

    static void key(wxWindow* window, int code, bool alt) {
        wxKeyEvent event(wxEVT_KEY_DOWN);
        event.m_keyCode = code;
        event.SetAltDown(alt);
        event.SetEventObject(window);
        event.SetId(window->GetId());
        window->GetEventHandler()->ProcessEvent(event);
    }

    // Only the button's own focus tracking changes; real keyboard focus stays where it was.
    static void focus(wxWindow* window, bool gained) {
        wxFocusEvent event(gained ? wxEVT_SET_FOCUS : wxEVT_KILL_FOCUS, window->GetId());
        event.SetEventObject(window);
        window->GetEventHandler()->ProcessEvent(event);
    }

    static wxImage render(wxCustomButton* button, int width = 100, int height = 30) {
        // Calls the button's draw on an off-screen DC, so the result depends only on the button's
        // state and not on any paint event. 100 x 30 matches the size make uses.
        return testsupport::renderDrawing(width, height, [&](wxDC& dc) { button->draw(dc); });
    }

    // Counts exact RGB matches only, so blended edge pixels of text count for nothing; the tests
    // check for more than zero rather than fixed numbers.
    static int count(const wxImage& image, const wxColour& colour) {
        int n = 0;
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x)
                n += image.GetRed(x, y) == colour.Red() && image.GetGreen(x, y) == colour.Green() &&
                     image.GetBlue(x, y) == colour.Blue();
        return n;
    }

    // Frame pixels along the middle row, from the left edge inwards.
    static int frameWidth(const wxImage& image) {
        int n = 0;
        // Only red and green are compared. Two frame-coloured columns followed by anything else
        // give 2. The hover fill is the same colour, so a width only measures a frame when no
        // hover fill is drawn.
        while (n < image.GetWidth() && image.GetRed(n, 15) == activeBackground.Red() &&
               image.GetGreen(n, 15) == activeBackground.Green())
            ++n;
        return n;
    }

    static bool sameImage(const wxImage& a, const wxImage& b) {
        // Compares RGB bytes only and assumes both images have the same size, as renders at the
        // default size do.
        return std::memcmp(a.GetData(), b.GetData(), static_cast<size_t>(a.GetWidth() * a.GetHeight() * 3)) == 0;
    }

    wxPanel* panel = nullptr;
    std::vector<int> presses;
    std::vector<int> keysAtParent;
};

}  // namespace

TEST_F(CustomButtonTest, PressesOnReleaseOverTheButton) {
    // The & before N marks a mnemonic and is dropped from the label text. Each press sends a
    // wxEVT_BUTTON with id 101 up to the panel.
    wxDialogButton* button = make<wxDialogButton>("&Next");
    EXPECT_EQ("Next", button->getLabelText());
    EXPECT_EQ("panel", button->GetName());

    mouse(button, wxEVT_ENTER_WINDOW, false);
    mouse(button, wxEVT_LEFT_DOWN, true);
    EXPECT_TRUE(button->isPressed());
    // Under the mouse with the button held: the wide frame, the normal background.
    wxImage held = render(button);
    EXPECT_EQ(background, wxColour(held.GetRed(50, 3), held.GetGreen(50, 3), held.GetBlue(50, 3)));
    mouse(button, wxEVT_LEFT_UP, false);
    EXPECT_FALSE(button->isPressed());
    EXPECT_EQ(std::vector<int>{101}, presses);

    // Moving on with the mouse button already down shows it pressed.
    mouse(button, wxEVT_LEAVE_WINDOW, false);
    EXPECT_FALSE(button->isPressed());
    mouse(button, wxEVT_ENTER_WINDOW, true);
    EXPECT_TRUE(button->isPressed());
    mouse(button, wxEVT_LEFT_UP, false);
    EXPECT_EQ(2u, presses.size());

    // A release alone presses too; Space does; other keys go up to the parent.
    mouse(button, wxEVT_LEFT_UP, false);
    key(button, WXK_SPACE, false);
    EXPECT_EQ((std::vector<int>{101, 101, 101, 101}), presses);
    // Return is not handled by the button, so it reaches the panel and the press count stays at 4.
    key(button, WXK_RETURN, false);
    EXPECT_EQ(std::vector<int>{WXK_RETURN}, keysAtParent);
    EXPECT_EQ(4u, presses.size());
}

TEST_F(CustomButtonTest, FramesFocusAndPressAndFillsOnHover) {
    wxDialogButton* button = make<wxDialogButton>("Cancel");
    EXPECT_EQ(0, frameWidth(render(button)));
    focus(button, true);
    EXPECT_TRUE(button->isFocused());
    const int focusFrame = frameWidth(render(button));
    // Entering with the left button held makes the button pressed, as the first test shows, so
    // this measures the press frame, not the hover fill.
    mouse(button, wxEVT_ENTER_WINDOW, true);
    const int pressFrame = frameWidth(render(button));
    EXPECT_GT(focusFrame, 0);
    EXPECT_GT(pressFrame, focusFrame);

    mouse(button, wxEVT_LEFT_UP, false);
    focus(button, false);
    wxImage hover = render(button);  // under the mouse, not pressed
    EXPECT_EQ(activeBackground, wxColour(hover.GetRed(5, 5), hover.GetGreen(5, 5), hover.GetBlue(5, 5)));
    EXPECT_GT(count(hover, activeText), 0);
    EXPECT_EQ(0, count(hover, foreground));

    mouse(button, wxEVT_LEAVE_WINDOW, false);
    wxImage normal = render(button);
    EXPECT_GT(count(normal, foreground), 0);
    EXPECT_EQ(background, wxColour(normal.GetRed(5, 5), normal.GetGreen(5, 5), normal.GetBlue(5, 5)));
}

// The Alt state is static. The test ends with it off by making a new button; left on, it would
// change what later tests draw for buttons with mnemonics.
TEST_F(CustomButtonTest, UnderlinesMnemonicsWhileAltIsHeld) {
    wxDialogButton* next = make<wxDialogButton>("&Next", 101);
    wxDialogButton* cancel = make<wxDialogButton>("Cancel", 102);
    const wxImage plainNext = render(next), plainCancel = render(cancel);
    key(next, 'N', true);
    EXPECT_TRUE(wxCustomButton::mnemonicsShown());
    EXPECT_FALSE(sameImage(plainNext, render(next)));
    EXPECT_TRUE(sameImage(plainCancel, render(cancel)));  // no mnemonic: drawn whole
    key(next, 'N', false);
    EXPECT_FALSE(wxCustomButton::mnemonicsShown());
    EXPECT_TRUE(sameImage(plainNext, render(next)));

    // A new button starts without the underline.
    key(next, 'N', true);
    make<wxDialogButton>("&Back", 103);
    EXPECT_FALSE(wxCustomButton::mnemonicsShown());
}

TEST_F(CustomButtonTest, DrawsLinksInTheirStateColours) {
    wxLinkStyledButton* link = make<wxLinkStyledButton>("&Details");
    wxImage normal = render(link);
    EXPECT_GT(count(normal, foreground), 0);
    focus(link, true);
    wxImage focused = render(link);
    EXPECT_GT(count(focused, activeText), 0);
    EXPECT_EQ(0, count(focused, foreground));

    EXPECT_FALSE(link->Enable(false));
    wxImage disabled = render(link);
    EXPECT_GT(count(disabled, disabledText), 0);
    focus(link, false);
    EXPECT_TRUE(sameImage(disabled, render(link)));  // focus changes nothing while disabled
    // A disabled dialog button draws no frame and no hover fill either.
    wxDialogButton* button = make<wxDialogButton>("OK", 104);
    button->Enable(false);
    focus(button, true);
    // Entering without the left button held gives the hover fill on an enabled button, as the
    // previous test shows.
    mouse(button, wxEVT_ENTER_WINDOW, false);
    wxImage off = render(button);
    EXPECT_EQ(0, frameWidth(off));
    EXPECT_GT(count(off, disabledText), 0);
}

TEST_F(CustomButtonTest, PaintsWithTheSizeItWasMadeWith) {
    wxDialogButton* button = make<wxDialogButton>("OK");
    button->SetSize(200, 60);
    mouse(button, wxEVT_ENTER_WINDOW, false);
    // The fill at (50, 20) lies inside the original 100 x 30. The plain background at (150, 45)
    // lies outside it. Together they show the drawing keeps the size the button was made with.
    wxImage image = render(button, 200, 60);
    EXPECT_EQ(activeBackground, wxColour(image.GetRed(50, 20), image.GetGreen(50, 20), image.GetBlue(50, 20)));
    EXPECT_EQ(background, wxColour(image.GetRed(150, 45), image.GetGreen(150, 45), image.GetBlue(150, 45)));

    button->SetLabel("Re&try");
    EXPECT_EQ("Retry", button->getLabelText());
    button->SetLabel("Plain");
    EXPECT_EQ("Plain", button->getLabelText());
}
