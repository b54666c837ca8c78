/*
 * Tests two kinds of label helper: createLabelWindow, which gives a custom or a plain static text,
 * and radio and check controls that each own a separate caption kept beside them. The controls are
 * given a separate event handler, target, and a click on the caption sends its command event there
 * rather than to the panel. The fixture records radio ids as they are and checkbox ids negated, so
 * one vector shows both kind and order. Caption clicks are left-up events processed on the caption
 * itself.
 */
#include "installer/ui/gui/wxcustomlabels.h"

#include <gtest/gtest.h>

#include <vector>

#include <wx/panel.h>

#include "tests/installer/ui/gui/wxtestenvironment.h"

namespace {

// Red sits in the lowest byte, so this integer is the same colour as disabledColour, which
// disabled captions are compared against.
const int disabledColourInt = 0x0000C0;  // red 192
const wxColour disabledColour(192, 0, 0);

class CustomLabelTest : public ::testing::Test {
protected:
    void SetUp() override {
        panel = new wxPanel(testsupport::testFrame(), wxID_ANY, wxPoint(0, 0), wxSize(400, 300));
        target = new wxEvtHandler();
        target->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent& event) { events.push_back(event.GetId()); });
        target->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) { events.push_back(-event.GetId()); });
    }
    // The panel, and with it every control that was given target, goes before target is deleted.
    void TearDown() override {
        panel->Destroy();
        delete target;
    }

    static void clickLabel(wxWindow* label) {
        wxMouseEvent event(wxEVT_LEFT_UP);
        event.SetEventObject(label);
        event.SetId(label->GetId());
        label->GetEventHandler()->ProcessEvent(event);
    }

    wxPanel* panel = nullptr;
    wxEvtHandler* target = nullptr;
    std::vector<int> events;
};

}  // namespace

TEST_F(CustomLabelTest, ShowsTheDisabledColourAndRestoresItsOwn) {
    wxStaticText* label =
        createLabelWindow(true, panel, 300, "Caption", wxPoint(5, 5), wxDefaultSize, 0, disabledColourInt);
    ASSERT_NE(nullptr, dynamic_cast<wxCustomStaticText*>(label));
    EXPECT_EQ("staticText", label->GetName());
    // A colour set after construction is the one that comes back.
    label->SetForegroundColour(wxColour(1, 2, 3));
    label->Enable(false);
    EXPECT_EQ(disabledColour, label->GetForegroundColour());
    label->Enable(false);  // twice: the first saved colour stays
    // The colour saved by the first disable comes back; the second disable did not overwrite it
    // with the disabled colour.
    label->Enable(true);
    EXPECT_EQ(wxColour(1, 2, 3), label->GetForegroundColour());
    EXPECT_TRUE(label->IsEnabled());

    wxStaticText* plain =
        createLabelWindow(false, panel, 301, "Plain", wxPoint(5, 40), wxDefaultSize, 0, disabledColourInt);
    EXPECT_EQ(nullptr, dynamic_cast<wxCustomStaticText*>(plain));
    EXPECT_EQ("staticText", plain->GetName());
}

TEST_F(CustomLabelTest, RadioButtonCarriesItsCaption) {
    const wxString text = "An option";
    wxCustomRadioButton* radio = new wxCustomRadioButton(target, panel, 210, text, wxPoint(20, 30), wxSize(-1, -1),
                                                         wxRB_GROUP, wxColour(0, 0, 200), disabledColourInt);
    wxCustomRadioButton* other = new wxCustomRadioButton(target, panel, 211, "Other", wxPoint(20, 60),
                                                         wxSize(150, -1), 0, wxNullColour, disabledColourInt);
    EXPECT_EQ("radioButton", radio->GetName());
    const wxSize best = radio->GetBestSize();
    const wxSize textSize = panel->GetTextExtent(text);
    // With no width given, the control is as wide as its best size plus 6 plus the caption text. A
    // best width of 13 and text 60 wide give 79. A width that is given, 150 here, is kept.
    EXPECT_EQ(best.x + 6 + textSize.x, radio->GetSize().x);
    EXPECT_EQ(150, other->GetSize().x);

    wxStaticText* label = radio->getLabel();
    ASSERT_NE(nullptr, label);
    EXPECT_EQ(text, label->GetLabel());
    EXPECT_EQ(210, label->GetId());
    EXPECT_EQ(wxColour(0, 0, 200), label->GetForegroundColour());
    // The caption starts 3 pixels past the control's best width, level with the control's top.
    EXPECT_EQ(wxPoint(best.x + 3, 0), radio->getLabelOffset());
    EXPECT_EQ(radio->GetPosition() + radio->getLabelOffset(), label->GetPosition());

    // Moving or resizing keeps the caption beside the circle.
    radio->Move(50, 100);
    EXPECT_EQ(wxPoint(50, 100) + radio->getLabelOffset(), label->GetPosition());
    radio->SetSize(60, 120, 200, 30);
    EXPECT_EQ(wxPoint(60, 120) + radio->getLabelOffset(), label->GetPosition());

    // A click on the caption selects the option and tells the target.
    other->SetValue(true);
    // The other option was selected first, so this checks that the click itself selects the radio
    // and sends its id 210 once.
    clickLabel(label);
    EXPECT_TRUE(radio->GetValue());
    EXPECT_EQ(std::vector<int>{210}, events);

    // Disabled, it greys the caption in its colour and ignores clicks.
    other->SetValue(true);
    radio->Enable(false);
    EXPECT_FALSE(label->IsEnabled());
    EXPECT_EQ(disabledColour, label->GetForegroundColour());
    clickLabel(label);
    EXPECT_FALSE(radio->GetValue());
    EXPECT_EQ(1u, events.size());

    radio->Show(false);
    EXPECT_FALSE(label->IsShown());
    radio->setToolTip("Help");
    ASSERT_NE(nullptr, label->GetToolTip());
    EXPECT_EQ("Help", label->GetToolTipText());
    EXPECT_EQ("Help", radio->GetToolTipText());

    // The caption goes with its control.
    radio->Destroy();
    // There were four children before: two controls and their two captions.
    EXPECT_EQ(2u, panel->GetChildren().GetCount());  // the other option and its caption
}

TEST_F(CustomLabelTest, CheckBoxCarriesItsCaption) {
    wxCustomCheckBox* box = new wxCustomCheckBox(target, panel, 220, "Agree", wxPoint(10, 10), wxSize(-1, -1), 0,
                                                 wxNullColour, disabledColourInt);
    EXPECT_EQ("check", box->GetName());
    const wxSize best = box->GetBestSize();
    const wxSize textSize = panel->GetTextExtent("Agree");
    // The height is the larger of the box's best height and the caption text height plus 4.
    EXPECT_EQ(std::max(best.y, textSize.y + 4), box->GetSize().y);
    EXPECT_EQ(best.x + 3, box->getLabelOffset().x);

    wxStaticText* label = box->getLabel();
    clickLabel(label);
    EXPECT_TRUE(box->GetValue());
    clickLabel(label);
    EXPECT_FALSE(box->GetValue());
    EXPECT_EQ((std::vector<int>{-220, -220}), events);

    box->Enable(false);
    clickLabel(label);
    EXPECT_FALSE(box->GetValue());
    EXPECT_EQ(2u, events.size());

    // Show returns true only when it changes the visibility, so the second hide returns false.
    EXPECT_TRUE(box->Show(false));
    EXPECT_FALSE(label->IsShown());
    EXPECT_FALSE(box->Show(false));
}
