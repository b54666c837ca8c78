// The dialog fields on a real page: visibility and rows, the values they
// load, store and track, validation, colours and the user actions of each
// kind.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "installer/ui/gui/dialogfield.h"
#include "installer/ui/gui/inputfields.h"
#include "installer/ui/gui/mainframe.h"
#include "installer/ui/gui/wxcustomlabels.h"
#include "installer/ui/gui/wxgui.h"
#include "tests/installer/ui/gui/scriptedengine.h"

using testsupport::GuiRun;
using testsupport::ScriptedEngine;

namespace {

// Each test builds one 800 by 600 dialog on the scripted engine, adds fields to it, starts the GUI
// run and inspects the frame's field objects; the UI scale is set to 1.0 so the expected pixel
// positions hold.
class DialogFieldsTest : public ::testing::Test {
protected:
    void SetUp() override { setUIScale(1.0); }

    // Creates the dialog on first use and returns the same one afterwards, so every add goes to
    // dialog 0.
    DialogRecord& page() { return run.engine.dialogs.empty() ? run.engine.addDialog(800, 600) : run.engine.dialogs[0]; }
    // The variable name is passed for both name arguments of addField.
    FieldRecord& add(int type, const char* variable) {
        return ScriptedEngine::addField(page(), type, variable, variable);
    }
    template <class Field>
    Field* field(int i) {
        // dialogFields holds the fields in the order they were added; a field of another type
        // gives null.
        return dynamic_cast<Field*>(run.frame()->dialogFields[i]);
    }
    // Sends the command event through the control's own handler, the routing a real click takes,
    // so the field's handler runs.
    void command(wxWindow* control, wxEventType type) {
        wxCommandEvent event(type, control->GetId());
        event.SetEventObject(control);
        control->GetEventHandler()->ProcessEvent(event);
    }

    GuiRun run;
};

// The folder chooser of the tests: takes the given answer.
wxString chosenFolder;
// Installed as DirectoryField::chooseFolder by the directory test: it hands back chosenFolder and
// returns chooserAnswers, and false is handled like a cancelled choice.
bool chooserAnswers = false;
bool scriptedChooser(wxWindow*, const wxString&, wxString& chosen) {
    chosen = chosenFolder;
    return chooserAnswers;
}

}  // namespace

TEST_F(DialogFieldsTest, AHiddenFieldTakesNoRowUntilItsConditionHolds) {
    FieldRecord& optional = add(FieldEditBox, "Optional");
    // The field shows only while the engine finds Advanced==1, and Advanced starts at 0.
    setRecordText(optional.condition, "Advanced==1");
    add(FieldCheckBox, "Below");
    FieldRecord& bottom = add(FieldCheckBox, "Bottom");
    bottom.y = 40;
    bottom.vAlign = AlignBottom;
    run.engine.variables = {{"Optional", "x"}, {"Below", "0"}, {"Bottom", "0"}, {"Advanced", "0"}};
    run.start();
    EditBoxField* edit = field<EditBoxField>(0);
    EXPECT_FALSE(edit->isVisible());
    EXPECT_FALSE(edit->getTextBox()->IsShown());
    // With the hidden field taking no row, Below sits in the first row at y 65.
    EXPECT_EQ(65, field<CheckBoxField>(1)->getCheckBox()->GetPosition().y);
    // A bottom-aligned field with y 40 is placed 40 pixels above the 600-pixel bottom, whatever is
    // hidden above it.
    EXPECT_EQ(600 - 40, field<CheckBoxField>(2)->getCheckBox()->GetPosition().y) << "measured from the bottom";

    run.engine.variables["Advanced"] = "1";
    // Refreshing the fields after Advanced becomes 1 shows the box and lays out again from row
    // one, so Below moves down by exactly the box's height.
    run.ui->refreshDialog(0, -1, UpdateFields, false);
    EXPECT_TRUE(edit->isVisible());
    EXPECT_TRUE(edit->getTextBox()->IsShown());
    EXPECT_EQ(65, edit->getTextBox()->GetPosition().y) << "a refresh lays out from the same first row";
    EXPECT_EQ(65 + edit->getHeight(), field<CheckBoxField>(1)->getCheckBox()->GetPosition().y);
    EXPECT_EQ(600 - 40, field<CheckBoxField>(2)->getCheckBox()->GetPosition().y);
}

TEST_F(DialogFieldsTest, HiddenOrDisabledFieldsNeitherWriteNorBlock) {
    FieldRecord& hidden = add(FieldEditBox, "Hidden");
    // The condition Never keeps this field hidden.
    setRecordText(hidden.condition, "Never");
    setRecordText(hidden.validationVariable, "HiddenValid");
    FieldRecord& disabled = add(FieldDirectory, "Disabled");
    setRecordText(disabled.enable, "Never");
    run.start();
    // The page result stays 0 and the hidden box's validation variable reads "1", so a hidden
    // field does not block the page.
    EXPECT_EQ(0, run.engine.pageResult);
    EXPECT_EQ("1", run.engine.variables["HiddenValid"]);
    DirectoryField* folder = field<DirectoryField>(1);
    EXPECT_FALSE(folder->isEnabled());
    EXPECT_FALSE(folder->getTextBox()->IsEnabled());
    EXPECT_FALSE(folder->getBrowseButton()->IsEnabled());
    // Text typed into the hidden box is not written by storeDialogValues.
    field<EditBoxField>(0)->getTextBox()->SetValue("typed while hidden");
    run.ui->storeDialogValues(0);
    EXPECT_EQ(0u, run.engine.variables.count("Hidden"));
}

TEST_F(DialogFieldsTest, DirectoryPathsAreStoredNormalised) {
    add(FieldDirectory, "InstallDir");
    run.engine.variables["InstallDir"] = "C:/Program Files//Demo";
    run.engine.updateMasks["InstallDir"] = UpdateControls;
    const DirectoryField::FolderChooser realChooser = DirectoryField::chooseFolder;
    // The real chooser is saved and put back at the end, so later tests get it again.
    DirectoryField::chooseFolder = scriptedChooser;
    run.start();
    DirectoryField* folder = field<DirectoryField>(0);
    // Loading turns forward slashes into backslashes and collapses the doubled slash.
    EXPECT_EQ("C:\\Program Files\\Demo", folder->getTextBox()->GetValue().utf8_string());

    // Typing stores the normalised path, while the box keeps the text as typed.
    folder->getTextBox()->SetValue("D:/Apps//Tool");
    EXPECT_EQ("D:\\Apps\\Tool", run.engine.variables["InstallDir"]);
    EXPECT_EQ("D:/Apps//Tool", folder->getTextBox()->GetValue().utf8_string()) << "the box keeps what was typed";

    chooserAnswers = false;
    // A cancelled chooser leaves the variable alone but still makes the browse button the
    // remembered control.
    command(folder->getBrowseButton(), wxEVT_BUTTON);
    EXPECT_EQ("D:\\Apps\\Tool", run.engine.variables["InstallDir"]) << "a cancelled chooser changes nothing";
    EXPECT_EQ(folder->getBrowseButton(), run.frame()->getRememberedControl());
    chooserAnswers = true;
    chosenFolder = "E:/Chosen";
    // A chosen folder is stored normalised and shown as chosen.
    command(folder->getBrowseButton(), wxEVT_BUTTON);
    EXPECT_EQ("E:\\Chosen", run.engine.variables["InstallDir"]);
    EXPECT_EQ("E:/Chosen", folder->getTextBox()->GetValue().utf8_string());

    // A path longer than a field stores would be cut: it is refused instead.
    folder->getTextBox()->SetValue("C:\\" + std::string(600, 'a'));
    // A path of 603 characters fails validation and the stored variable stays within 511
    // characters; an empty path fails as well.
    EXPECT_FALSE(folder->validate());
    EXPECT_LE(run.engine.variables["InstallDir"].size(), 511u);
    folder->getTextBox()->SetValue("");
    EXPECT_FALSE(folder->validate());
    DirectoryField::chooseFolder = realChooser;
}

TEST_F(DialogFieldsTest, EditBoxesTrimWhenStoredPasswordsDoNot) {
    add(FieldEditBox, "Name");
    add(FieldPassword, "Secret");
    run.engine.variables = {{"Name", "old"}, {"Secret", "old"}};
    run.start();
    EditBoxField* name = field<EditBoxField>(0);
    EditBoxField* secret = field<EditBoxField>(1);
    EXPECT_TRUE(secret->getTextBox()->GetWindowStyleFlag() & wxTE_PASSWORD);
    // ChangeValue, unlike SetValue, sends no text event, so only storeDialogValues writes these
    // blanks; MarkDirty flags both boxes as modified.
    for (EditBoxField* box : {name, secret}) {
        box->getTextBox()->ChangeValue("   ");
        box->getTextBox()->MarkDirty();
    }
    run.ui->storeDialogValues(0);
    // Stored, the edit box's blanks are trimmed to "" and fail validation, while the password
    // keeps its three blanks and passes.
    EXPECT_EQ("", run.engine.variables["Name"]);
    EXPECT_EQ("   ", run.engine.variables["Secret"]);
    EXPECT_FALSE(name->validate());
    EXPECT_TRUE(secret->validate());
    // Typing stores the text as typed, a later load does not overwrite it.
    name->getTextBox()->SetValue(" Ann ");
    // SetValue sends the text event, so the typed text reaches the variable untrimmed.
    EXPECT_EQ(" Ann ", run.engine.variables["Name"]);
    run.engine.variables["Name"] = "Bob";
    // A reload shows the engine's current value, "Bob", in the box.
    run.ui->reloadFieldValues(0, -1);
    EXPECT_EQ("Bob", name->getTextBox()->GetValue().utf8_string());
}

TEST_F(DialogFieldsTest, CheckBoxesReadOneAndZero) {
    add(FieldCheckBox, "Ten");
    add(FieldCheckBox, "Yes");
    run.engine.variables = {{"Ten", "10"}, {"Yes", "yes"}};
    run.engine.updateMasks["Ten"] = UpdateButtons;
    run.start();
    wxCheckBox* ten = field<CheckBoxField>(0)->getCheckBox();
    wxCheckBox* yes = field<CheckBoxField>(1)->getCheckBox();
    // "10" starts with 1, so the box is checked at creation, while "yes" is not until the reload
    // below.
    EXPECT_TRUE(ten->GetValue());
    EXPECT_FALSE(yes->GetValue()) << "only a leading 1 checks at creation";
    run.ui->reloadFieldValues(0, -1);
    EXPECT_TRUE(yes->GetValue()) << "a later load checks anything but 0";
    run.engine.variables["Yes"] = "0";
    run.ui->reloadFieldValues(0, -1);
    EXPECT_FALSE(yes->GetValue());

    // A click goes through the window's routing to the field.
    run.engine.calls.clear();
    // SetValue on a check box sends no event, so command delivers the one a click would.
    ten->SetValue(false);
    command(ten, wxEVT_CHECKBOX);
    EXPECT_EQ("0", run.engine.variables["Ten"]);
    // The engine's call log is expected to hold "triggers 2" once for Ten, whose update mask is
    // UpdateButtons, and not for Yes, which has none.
    EXPECT_EQ(1, run.engine.count("triggers 2")) << "the engine said buttons depend on it";
    EXPECT_EQ(ten, run.frame()->getRememberedControl());
    run.engine.calls.clear();
    yes->SetValue(true);
    command(yes, wxEVT_CHECKBOX);
    EXPECT_EQ("1", run.engine.variables["Yes"]);
    EXPECT_EQ(0, run.engine.count("triggers 2")) << "nothing depends on it";
    // Storing writes Ten's unchecked state back as "0".
    run.ui->storeDialogValues(0);
    EXPECT_EQ("0", run.engine.variables["Ten"]);
}

TEST_F(DialogFieldsTest, RadioOptionsFromContentEnableAndStoredIndex) {
    FieldRecord& kinds = add(FieldRadioButtons, "Kind");
    // The content splits on ';' into three options, the middle one with an empty label; Enable
    // gives one condition per option split on '|', and description one tool tip per option.
    setRecordText(kinds.content, "Typical;;Custom");
    setRecordText(kinds.enable, "A|B");
    setRecordText(kinds.description, "tip one;tip two;tip three");
    run.engine.conditions = {{"A", 1}, {"B", 1}};
    // "7" is past the three options, so at creation the first is selected and "0" written back.
    run.engine.variables["Kind"] = "7";
    run.start();
    RadioButtonsField* radio = field<RadioButtonsField>(0);
    ASSERT_EQ(3, radio->getOptionCount());
    EXPECT_EQ("", dynamic_cast<wxRadioButton*>(radio->getOption(1))->GetLabel().utf8_string());
    EXPECT_EQ(0, radio->selectedOption());
    EXPECT_EQ("0", run.engine.variables["Kind"]) << "an index out of range selects and writes the first";
    EXPECT_EQ("tip three", radio->getOption(2)->GetToolTipText().utf8_string());

    run.engine.conditions = {{"A", 1}, {"B", 0}};
    run.engine.variables["Kind"] = "1";
    // With B false the option at index 1 is disabled, so the stored "1" selects index 2.
    run.ui->reloadFieldValues(0, -1);
    EXPECT_FALSE(radio->getOption(1)->IsEnabled());
    EXPECT_TRUE(radio->getOption(2)->IsEnabled()) << "options beyond the Enable list stay enabled";
    EXPECT_EQ(2, radio->selectedOption()) << "the next enabled option after a disabled one";
    run.engine.conditions = {{"A", 0}, {"B", 1}};
    run.engine.variables["Kind"] = "2";
    // With A false option 0 is disabled, and the stored "2" is selected as it is.
    run.ui->reloadFieldValues(0, -1);
    EXPECT_EQ(2, radio->selectedOption());
    run.engine.variables["Kind"] = "7";
    run.ui->reloadFieldValues(0, -1);
    EXPECT_EQ(2, radio->selectedOption()) << "out of range at a load changes nothing";
    EXPECT_EQ("7", run.engine.variables["Kind"]);

    // SetValue on a radio button sends no event, so command delivers the one a click would, and
    // index 1 is stored.
    dynamic_cast<wxRadioButton*>(radio->getOption(1))->SetValue(true);
    command(radio->getOption(1), wxEVT_RADIOBUTTON);
    EXPECT_EQ("1", run.engine.variables["Kind"]);
}

TEST_F(DialogFieldsTest, HorizontalRadioOptionsShareTheWidth) {
    FieldRecord& row = add(FieldRadioButtons, "Row");
    setRecordText(row.content, "a;b;c");
    // The style holds both words, and the field is laid out horizontally.
    row.style = "Vertical;horizontal";
    row.width = 300;
    row.x = 20;
    FieldRecord& many = add(FieldRadioButtons, "Many");
    std::string options;
    for (int i = 0; i < 25; ++i)
        options += "o" + std::to_string(i) + ";";
    setRecordText(many.content, options.c_str());
    FieldRecord& none = add(FieldRadioButtons, "None");
    none.style = "horizontal";
    run.engine.variables = {{"Row", "2"}, {"Many", "0"}, {"None", "0"}};
    run.start();
    RadioButtonsField* radio = field<RadioButtonsField>(0);
    EXPECT_TRUE(radio->isHorizontal());
    // Traced with x 20 and width 300: the options start at 128, 194 and 260, 66 pixels apart.
    const int s = 8;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(20 + 100 + s + 66 * i, radio->getOption(i)->GetPosition().x) << i;
    EXPECT_EQ(2, radio->selectedOption());
    // The 25 options of the content are capped at maxRadioOptions.
    EXPECT_EQ(maxRadioOptions, field<RadioButtonsField>(1)->getOptionCount());
    // A field with no content gets no options at all.
    EXPECT_EQ(0, field<RadioButtonsField>(2)->getOptionCount());
}

TEST_F(DialogFieldsTest, TheThemeColoursFieldsValidOrInvalid) {
    FieldRecord& name = add(FieldEditBox, "Name");
    // These colour values come out with the low byte as red: 0x0000FF is expected as wxColour(255,
    // 0, 0), and below 0x405060 as wxColour(0x60, 0x50, 0x40).
    name.inputColours = ColourPair{0xFFFFFF, 0x000000};
    name.invalidColours = ColourPair{0x0000FF, 0xFFFFFF};
    name.labelColours.foreground = 0x00FF00;
    run.engine.variables["Name"] = "";
    GuiRun plain;
    // The second run gets a copy of the same record but no active theme, so its empty box must not
    // take the red invalid background.
    ScriptedEngine::addField(plain.engine.addDialog(), FieldEditBox, "Name", "Name") = name;
    plain.engine.variables["Name"] = "";
    plain.start();
    wxTextCtrl* unthemed = dynamic_cast<EditBoxField*>(plain.frame()->dialogFields[0])->getTextBox();
    EXPECT_NE(wxColour(255, 0, 0), unthemed->GetBackgroundColour()) << "no theme, no colours";

    // Only with themeActive set does the main run apply the record's colours.
    run.engine.themeActive = 1;
    run.engine.theme[11] = 0x808080;
    run.start();
    EditBoxField* box = field<EditBoxField>(0);
    // The empty box is invalid and takes the invalid colours; typing "ok" makes it valid and
    // brings back the white input background.
    EXPECT_EQ(wxColour(255, 0, 0), box->getTextBox()->GetBackgroundColour());
    // The label is a wxCustomStaticText found under id 201 on the box's parent.
    EXPECT_NE(nullptr, dynamic_cast<wxCustomStaticText*>(box->getTextBox()->GetParent()->FindWindow(201)));
    box->getTextBox()->SetValue("ok");
    EXPECT_EQ(wxColour(255, 255, 255), box->getTextBox()->GetBackgroundColour());
}

// A theme that gives no colours for invalid boxes leaves an empty box in
// its input colours, not in the system's white.
TEST_F(DialogFieldsTest, AnInvalidBoxWithoutColoursOfItsOwnKeepsItsInputColours) {
    FieldRecord& name = add(FieldEditBox, "Name");
    name.inputColours = ColourPair{0x405060, 0xFFFFFF};
    // The invalid background is -1, so the box keeps the input background 0x405060, while its
    // foreground still comes from the invalid pair.
    name.invalidColours = ColourPair{-1, 0x0000FF};
    run.engine.variables["Name"] = "";
    run.engine.themeActive = 1;
    run.start();
    wxTextCtrl* box = field<EditBoxField>(0)->getTextBox();
    EXPECT_EQ(wxColour(0x60, 0x50, 0x40), box->GetBackgroundColour());
    EXPECT_EQ(wxColour(255, 0, 0), box->GetForegroundColour());
}
