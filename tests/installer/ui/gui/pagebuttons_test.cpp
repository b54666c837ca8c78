// Page buttons and the placement of fields: positions measured from the
// edges, the kinds of button, accelerators, the column of fields and their
// control ids.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/textctrl.h>

#include "installer/ui/gui/dialogfield.h"
#include "installer/ui/gui/inputfields.h"
#include "installer/ui/gui/mainframe.h"
#include "installer/ui/gui/wxcustombutton.h"
#include "installer/ui/gui/wxgui.h"
#include "tests/installer/ui/gui/scriptedengine.h"

using testsupport::GuiRun;
using testsupport::ScriptedEngine;

namespace {

// Buttons and fields are added to one 800 x 600 page in order and read back from the frame after
// run.start().
class PageButtonsTest : public ::testing::Test {
protected:
    void SetUp() override { setUIScale(1.0); }

    // The first call makes the page, and later calls return it.
    DialogRecord& page() { return run.engine.dialogs.empty() ? run.engine.addDialog(800, 600) : run.engine.dialogs[0]; }
    PageButton& button(int i) { return run.frame()->dialogButtons[i]; }

    GuiRun run;
};

}  // namespace

TEST_F(PageButtonsTest, ButtonsArePlacedFromTheEdgesAndMadeByKind) {
    // The arguments after the flags are x, y, w and h. Right alignment measures x from the right
    // edge, so the 80-wide button starts at 800 - 90 = 710.
    ButtonRecord& right = ScriptedEngine::addButton(page(), "&Next", ButtonShift, 90, 10, 80, 30);
    right.hAlign = AlignRight;
    // A negative height ends that far above the bottom: 600 - 10 - 20 = 570.
    ScriptedEngine::addButton(page(), "Tall", ButtonAction, 10, 10, 80, -20);
    ScriptedEngine::addButton(page(), "Read the licence", ButtonAction | ButtonLinkStyle, 10, 50);
    ButtonRecord& hidden = ScriptedEngine::addButton(page(), "Hidden", ButtonAction, 10, 90);
    // The Never condition leaves this button hidden.
    setRecordText(hidden.condition, "Never");
    ScriptedEngine::addButton(page(), "Later", ButtonShift | ButtonDisableable, 10, 130);
    run.engine.dialogCondition = 0;  // a blocked page: nothing enables the disableable buttons
    run.start();
    EXPECT_EQ(wxRect(710, 10, 80, 30), wxRect(button(0).x, button(0).y, button(0).w, button(0).h));
    EXPECT_EQ(wxPoint(710, 10), button(0).window->GetPosition());
    EXPECT_EQ(570, button(1).h);
    EXPECT_NE(nullptr, dynamic_cast<wxButton*>(button(0).window));
    EXPECT_NE(nullptr, dynamic_cast<wxLinkStyledButton*>(button(2).window)) << "link style without a theme too";
    EXPECT_FALSE(button(3).window->IsShown());
    EXPECT_TRUE(button(0).window->IsShown());
    EXPECT_FALSE(button(4).window->IsEnabled());
    EXPECT_TRUE(run.frame()->getAccelerators().empty()) << "no accelerators without a theme";
    // Buttons take ids from 100 onward, in the order they were added.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(100 + i, button(i).id);
}

TEST_F(PageButtonsTest, ThemedButtonsGetMnemonicAccelerators) {
    // With a theme, buttons are the themed kind and each gets an entry in the accelerator table,
    // in order. An entry is Alt with the letter after '&' as written, so 'n' stays lower case, or
    // an empty entry where there is no '&'. Return for CommandDefault and the Alt toggle follow,
    // giving 3 + 2 = 5 entries.
    run.engine.themeActive = 1;
    ButtonRecord& back = ScriptedEngine::addButton(page(), "&Back", ButtonShift, 300, 500);
    back.dialogShift = -1;
    ButtonRecord& next = ScriptedEngine::addButton(page(), "&next", ButtonShift, 400, 500);
    next.dialogShift = 1;
    ScriptedEngine::addButton(page(), "Cancel", ButtonAction, 500, 500);
    // A second page gives the shift of 1 somewhere to land.
    run.engine.addDialog(800, 600);
    run.start();
    EXPECT_NE(nullptr, dynamic_cast<wxDialogButton*>(button(0).window));
    const std::vector<wxAcceleratorEntry>& table = run.frame()->getAccelerators();
    ASSERT_EQ(5u, table.size());
    EXPECT_EQ(wxACCEL_ALT, table[0].GetFlags());
    EXPECT_EQ('B', table[0].GetKeyCode());
    EXPECT_EQ(100, table[0].GetCommand());
    EXPECT_EQ('n', table[1].GetKeyCode()) << "the letter as written";
    EXPECT_EQ(0, table[2].GetKeyCode()) << "no '&', an empty entry";
    EXPECT_EQ(WXK_RETURN, table[3].GetKeyCode());
    EXPECT_EQ(CommandDefault, table[3].GetCommand());
    EXPECT_EQ(CommandToggleAlt, table[4].GetCommand());

    // The accelerator's command presses its button, once, on every page.
    wxCommandEvent alt(wxEVT_MENU, 101);
    run.frame()->ProcessWindowEvent(alt);
    EXPECT_EQ(1, run.engine.count("shift 1"));
    EXPECT_EQ(1, run.engine.current);
}

// Fields without a position stack down a column from y 65. A row with its own y starts there, and
// the next unplaced row stacks below it.
TEST_F(PageButtonsTest, FieldsStackDownTheColumnOrStartWhereTheirRowSays) {
    FieldRecord& first = ScriptedEngine::addField(page(), FieldEditBox, "First", "First");
    // Width 0 takes the row across the page: 800 - 25 - 16 = 759.
    first.width = 0;
    ScriptedEngine::addField(page(), FieldDirectory, "Folder", "Folder");
    FieldRecord& placed = ScriptedEngine::addField(page(), FieldCheckBox, "Placed", "Placed");
    placed.y = 300;
    placed.x = 40;
    ScriptedEngine::addField(page(), FieldCheckBox, "After", "After");
    // Type 99 is no known field type.
    ScriptedEngine::addField(page(), 99, "Unknown", "Unknown");
    FieldRecord& narrow = ScriptedEngine::addField(page(), FieldEditBox, "Narrow", "Narrow");
    // Width -100 with x 100 ends 100 before the right edge: 800 - 100 - 100 = 600.
    narrow.width = -100;
    narrow.x = 100;
    run.start();
    PArray<DialogField*>& fields = run.frame()->dialogFields;
    ASSERT_EQ(6, fields.Count());
    EXPECT_EQ(nullptr, fields[4]) << "an unknown type leaves an empty slot";
    EXPECT_EQ(800 - 25 - 16, fields[0]->getRecord().width);
    EditBoxField* edit = dynamic_cast<EditBoxField*>(fields[0]);
    ASSERT_NE(nullptr, edit);
    EXPECT_EQ(65, edit->getTextBox()->GetPosition().y);
    // The text box starts after the label's two fifths of the row, using integer division: 25 + 2
    // * 759 / 5 + 8 = 25 + 303 + 8 = 336.
    EXPECT_EQ(25 + (2 * 759) / 5 + 8, edit->getTextBox()->GetPosition().x);
    DirectoryField* folder = dynamic_cast<DirectoryField*>(fields[1]);
    EXPECT_EQ(65 + fields[0]->getHeight(), folder->getTextBox()->GetPosition().y);
    EXPECT_EQ(wxPoint(40, 300), fields[2]->getMainControl()->GetPosition());
    EXPECT_EQ(300 + fields[2]->getHeight(), fields[3]->getMainControl()->GetPosition().y);
    EXPECT_EQ(800 - 100 - 100, fields[5]->getRecord().width) << "w below -1 ends that far before the edge";
    // Ids: the edit box's text and label, then the directory's three controls.
    EXPECT_EQ(200, edit->getTextBox()->GetId());
    EXPECT_EQ(202, folder->getTextBox()->GetId());
    EXPECT_EQ(204, folder->getBrowseButton()->GetId());
    EXPECT_EQ(205, fields[2]->getMainControl()->GetId());
}
