// The graphical front end's page operations on a scripted engine: showing,
// validating, refreshing and leaving pages, the cancel question, message
// boxes, the bound outputs and yielding.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "installer/ui/gui/dialogfield.h"
#include "installer/ui/gui/inputfields.h"
#include "installer/ui/gui/mainframe.h"
#include "installer/ui/gui/wxcustomprogressbar.h"
#include "installer/ui/gui/wxgui.h"
#include "tests/installer/ui/gui/scriptedengine.h"
#include "tests/support/temproot.h"

using testsupport::BoxAnswers;
using testsupport::GuiRun;
using testsupport::ScriptedEngine;

namespace {

// Back, Next (default) and Cancel along the bottom, as descriptions have them.
void addNavigation(DialogRecord& dialog) {
    // The order of these calls fixes the button indices and ids that the tests use: Back is 0 (id
    // 100), Next is 1 (id 101) and Cancel is 2 (id 102). Back and Next move the walk with
    // dialogShift -1 and +1. Cancel is an action button, and its action text is what the engine
    // logs as "action Cancel".
    ButtonRecord& back = ScriptedEngine::addButton(dialog, "&Back", ButtonShift | ButtonDisableable, 260, 50);
    back.dialogShift = -1;
    back.vAlign = AlignBottom;
    ButtonRecord& next =
        ScriptedEngine::addButton(dialog, "&Next", ButtonShift | ButtonDisableable | ButtonDefault, 170, 50);
    next.dialogShift = 1;
    next.vAlign = AlignBottom;
    ButtonRecord& cancel = ScriptedEngine::addButton(dialog, "Cancel", ButtonAction, 90, 50);
    setRecordText(cancel.action, "Cancel");
    cancel.vAlign = AlignBottom;
}

// Each test gets a fresh GuiRun, which holds the scripted engine, the front end and the frame. The
// UI scale is reset before and after every test, so a test that sets it (such as 1.25) leaves no
// scale behind for the next one.
class WxGuiTest : public ::testing::Test {
protected:
    void SetUp() override { setUIScale(1.0); }
    void TearDown() override { setUIScale(1.0); }

    // The frame's page buttons in the order they were added. With addNavigation that is 0 Back, 1
    // Next and 2 Cancel, as the ids 100 to 102 checked below show.
    PageButton& button(int i) { return run.frame()->dialogButtons[i]; }

    GuiRun run;
};

}  // namespace

TEST_F(WxGuiTest, ShowsTheCurrentPageWithItsButtonsAndQueuesTheDefaultFocus) {
    setUIScale(1.25);
    DialogRecord& first = run.engine.addDialog(600, 400);
    addNavigation(first);
    MainFrame* frame = run.start();
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ("Demo Product Setup", frame->GetTitle().utf8_string());
    EXPECT_EQ(wxSize(750, 500), frame->GetClientSize());
    EXPECT_EQ(1, run.engine.count("show 0"));
    ASSERT_EQ(3, frame->dialogButtons.Count());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(100 + i, button(i).id);
    // The posted focus command has run and found the default button.
    EXPECT_TRUE(MainFrame::defaultButtonFocusedOnce());
    EXPECT_EQ(101, frame->getDefaultCommandId());
    EXPECT_TRUE(frame->IsShown());
}

// The first page carries DialogNoCaption and the second does not. The style flags are compared as
// whole values, so shifting to the second page must put the captioned style back rather than leave
// bits from the first page behind.
TEST_F(WxGuiTest, NoCaptionPagesChangeTheWindowStyleAndBack) {
    DialogRecord& bare = run.engine.addDialog();
    bare.flags = DialogNoCaption;
    addNavigation(bare);
    addNavigation(run.engine.addDialog());
    MainFrame* frame = run.start();
    EXPECT_EQ(0x400800, frame->GetWindowStyleFlag());
    run.engine.shiftDialog(run.ui, 1);
    EXPECT_EQ(0x20401C00, frame->GetWindowStyleFlag());
}

// The edit box is bound to UserName, and it reports its validity through NameValid. Because it
// starts empty, the engine writes "0" into NameValid, and the page result stays non-zero until a
// refresh finds the field valid.
TEST_F(WxGuiTest, InvalidFieldsBlockThePageUntilARefreshFindsThemValid) {
    DialogRecord& page = run.engine.addDialog();
    addNavigation(page);
    FieldRecord& name = ScriptedEngine::addField(page, FieldEditBox, "Name", "UserName");
    setRecordText(name.validationVariable, "NameValid");
    run.engine.variables["UserName"] = "";
    MainFrame* frame = run.start();
    EXPECT_EQ(4, run.engine.pageResult);
    EXPECT_EQ("0", run.engine.variables["NameValid"]);
    EXPECT_FALSE(button(1).window->IsEnabled());
    EXPECT_TRUE(button(2).window->IsEnabled()) << "Cancel cannot be disabled";

    // Typing the first character changes emptiness: the fields are refreshed
    // although nothing depends on the variable.
    EditBoxField* field = dynamic_cast<EditBoxField*>(frame->dialogFields[0]);
    ASSERT_NE(nullptr, field);
    // SetValue triggers the control's change handling, which writes the text through to the engine
    // variable and refreshes the page. That is why both NameValid and the Next button follow at
    // once.
    field->getTextBox()->SetValue("a");
    EXPECT_EQ("a", run.engine.variables["UserName"]);
    EXPECT_EQ("1", run.engine.variables["NameValid"]);
    EXPECT_EQ(0, run.engine.pageResult);
    EXPECT_TRUE(button(1).window->IsEnabled());
    EXPECT_GE(run.engine.count("triggers 2"), 1);
}

// With dialogCondition 0 the page does not hold, and both movement buttons are off.
TEST_F(WxGuiTest, AFailingPageConditionBlocksNavigation) {
    addNavigation(run.engine.addDialog());
    run.engine.dialogCondition = 0;
    run.start();
    EXPECT_EQ(3, run.engine.pageResult);
    EXPECT_FALSE(button(0).window->IsEnabled());
    EXPECT_FALSE(button(1).window->IsEnabled());
    run.engine.dialogCondition = 1;
    // Even with an update mask of 0, the refresh checks the page condition again and re-enables
    // Next once the condition holds.
    run.ui->refreshDialog(0, -1, 0, false);
    EXPECT_EQ(0, run.engine.pageResult);
    EXPECT_TRUE(button(1).window->IsEnabled());
}

TEST_F(WxGuiTest, RefreshFollowsTheUpdateMask) {
    // A page before it, so that Back has somewhere to go.
    run.engine.addDialog();
    DialogRecord& page = run.engine.addDialog();
    run.engine.current = 1;
    addNavigation(page);
    setRecordText(page.buttons[2].condition, "ShowCancel");
    setRecordText(page.buttons[0].enableCondition, "BackAllowed");
    ElementRecord& note = ScriptedEngine::addElement(page, ElementText, "Note", 10, 10, 200, 20);
    note.setCondition("ShowNote");
    run.engine.conditions = {{"ShowCancel", 1}, {"BackAllowed", 0}, {"ShowNote", 1}};
    MainFrame* frame = run.start();
    wxWindow* noteWindow = frame->dialogElements[0].window;
    ASSERT_NE(nullptr, noteWindow);
    // Show the elements first, so that the later checks start from a visible note.
    run.ui->showElements(0, -1, true);
    EXPECT_TRUE(noteWindow->IsShown());

    // All three conditions are flipped, and the call log is cleared so that the counts below come
    // only from the next refresh.
    run.engine.conditions = {{"ShowCancel", 0}, {"BackAllowed", 1}, {"ShowNote", 0}};
    run.engine.calls.clear();
    // UpdateTasks alone runs the tasks and the triggers once each. The buttons and elements keep
    // the state they had under the old conditions.
    run.ui->refreshDialog(1, -1, UpdateTasks, false);
    EXPECT_EQ(1, run.engine.count("tasks"));
    EXPECT_EQ(1, run.engine.count("triggers 2"));
    EXPECT_TRUE(button(2).window->IsShown()) << "buttons only with mask 8";
    EXPECT_TRUE(noteWindow->IsShown()) << "elements only with mask 1";

    // Only with the button and control bits do the flipped conditions take effect: Cancel is
    // hidden, Back is enabled and the note is hidden.
    run.ui->refreshDialog(1, -1, UpdateButtons | UpdateControls, false);
    EXPECT_FALSE(button(2).window->IsShown());
    EXPECT_TRUE(button(0).window->IsEnabled());
    EXPECT_FALSE(noteWindow->IsShown());
}

// Back goes where the walk would go back to: an earlier sub-dialog of the
// dialog, else an earlier dialog that holds (with one of its sub-dialogs
// that holds, when it has them). With nowhere to go it is off, and once a
// copy has run in a run that failed, which is not to be run again.
TEST_F(WxGuiTest, BackIsOffWhereItHasNowhereToGo) {
    // Only "No" is given a value (0), so only the dialogs and sub-dialogs named with it fail their
    // condition. current and currentSub choose the page being checked, and errors is the engine's
    // error count when Back is judged.
    struct Case {
        const char* name;
        std::vector<std::vector<const char*>> dialogs;  // per dialog: its condition, then its sub-dialogs'
        int current, currentSub, errors;
        bool copied;  // the current page is the copy, and its work has run
        bool back;
    } cases[] = {
        {"the first page", {{""}, {""}}, 0, -1, 0, false, false},
        {"a page after one", {{""}, {""}}, 1, -1, 0, false, true},
        {"the page before does not hold", {{"No"}, {""}}, 1, -1, 0, false, false},
        {"after a failed copy", {{""}, {""}}, 1, -1, 1, true, false},
        {"after a copy", {{""}, {""}}, 1, -1, 0, true, true},
        {"a failure before the copy", {{""}, {""}}, 1, -1, 1, false, true},
        {"the first sub-dialog", {{"", "", ""}}, 0, 0, 0, false, false},
        {"a later sub-dialog", {{"", "", ""}}, 0, 2, 0, false, true},
        {"the sub-dialogs before do not hold", {{"", "No", "No", ""}}, 0, 2, 0, false, false},
        {"a dialog whose sub-dialogs do not hold", {{"", "No", "No"}, {""}}, 1, -1, 0, false, false},
        {"a dialog with one sub-dialog that holds", {{"", "No", ""}, {""}}, 1, -1, 0, false, true},
    };
    // Each case builds its own GuiRun, so no walk state or copy flag carries over from one case to
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuiRun page;
        page.engine.conditions = {{"No", 0}};
        for (const auto& parts : c.dialogs) {
            DialogRecord& dialog = page.engine.addDialog();
            setRecordText(dialog.condition, parts[0]);
            for (size_t i = 1; i < parts.size(); ++i) {
                // Adding any sub-dialog marks the dialog as having sub-dialogs. A single entry
                // leaves it a plain dialog.
                dialog.flags |= DialogHasSubDialogs;
                dialog.subDialogs.Add(DialogRecord());
                setRecordText(dialog.subDialogs[dialog.subDialogs.Count() - 1].condition, parts[i]);
            }
            addNavigation(dialog);
        }
        if (c.copied)
            setRecordText(page.engine.dialogs[static_cast<size_t>(c.current)].name, "CopyProgress");
        page.engine.current = c.current;
        MainFrame* frame = page.start();
        // The sub-dialog index is set only after start, so that the checks below judge Back from
        // inside it.
        page.engine.currentSub = c.currentSub;
        if (c.copied) {
            // Updating the navigation while the page result is 1 records the copy as running. The
            // later update at result 0 then sees it as having run.
            page.engine.setPageResult(1);
            page.ui->updateNavigation(c.current, c.currentSub);
            page.engine.setPageResult(0);
        }
        // The error count is set after the copy has run. For example, "after a failed copy"
        // (errors 1, copied) turns Back off, while "a failure before the copy" (errors 1, not
        // copied) leaves it on.
        page.engine.errors = c.errors;
        EXPECT_EQ(c.back, page.ui->canGoBack());
        // Back is checked twice, once through canGoBack and once through the Back button after
        // updateNavigation. Cancel must stay enabled in every case.
        page.ui->updateNavigation(c.current, c.currentSub);
        EXPECT_EQ(c.back, frame->dialogButtons[0].window->IsEnabled()) << "Back";
        EXPECT_TRUE(frame->dialogButtons[2].window->IsEnabled()) << "Cancel";
    }
}

// Once the copy has run, Cancel and the window's close button end the walk
// as it is: no question (it would no longer be true), not cancelled.
TEST_F(WxGuiTest, AfterTheCopyCancelEndsTheWalkWithoutAQuestion) {
    // Page 0 is a plain page and page 1 is the copy. The walk starts on page 0, where cancelling
    // still asks the question.
    run.engine.addDialog();
    DialogRecord& copy = run.engine.addDialog();
    setRecordText(copy.name, "CopyProgress");
    addNavigation(copy);
    run.start();
    // Every message box shown while boxes is alive gets the given answer. The titles, messages and
    // styles the test reads come from boxes.
    BoxAnswers boxes(wxID_YES);
    EXPECT_EQ(1, run.ui->confirmCancel()) << "before the copy the question stands";
    ASSERT_EQ(1u, boxes.titles.size());

    run.engine.shiftDialog(run.ui, 1);
    // Page result 1 on the copy page means the copy is running. Cancelling then only informs the
    // user and returns 0, without finishing the engine.
    run.engine.setPageResult(1);
    run.ui->updateNavigation(1, -1);
    EXPECT_EQ(0, run.ui->confirmCancel()) << "while the copy runs";
    EXPECT_EQ("The installation is running and can not be aborted!", boxes.messages.back());
    EXPECT_EQ(0, run.engine.finished);
    // Back at result 0 after the copy has run, changes count as made. Cancel then finishes the
    // engine silently instead of cancelling it.
    run.engine.setPageResult(0);
    run.ui->updateNavigation(1, -1);
    EXPECT_TRUE(run.ui->changesMade());
    EXPECT_EQ(0, run.ui->confirmCancel());
    EXPECT_EQ(2u, boxes.titles.size()) << "no question once the copy has run";
    EXPECT_EQ(1, run.engine.finished);
    EXPECT_EQ(0, run.engine.cancelled);
}

TEST_F(WxGuiTest, CancelQuestionFollowsThePageResultAndTheAbortMessage) {
    addNavigation(run.engine.addDialog());
    run.start();
    // The cases share one run, so each case sets page result, abort message and skip afresh. The
    // traced outcomes are: 0 asks and takes the answer; 4 asks too; 1 and 5 only inform and
    // refuse. A custom abort message replaces the text and turns the title into "Cancel
    // information", but the answer still decides. skip 1 shows no box, and the result follows the
    // page result alone (0 gives 1, 5 gives 0).
    const struct {
        int pageResult;
        const char* abortMessage;
        int skip;
        int answer;
        const char* title;  // null: no box
        const char* text;
        int result;
    } cases[] = {
        {0, "", 0, wxID_YES, "Cancel confirmation",
         "This will cancel the installation of\nDemo Product 1.0\nAre you sure?", 1},
        {4, "", 0, wxID_NO, "Cancel confirmation",
         "This will cancel the installation of\nDemo Product 1.0\nAre you sure?", 0},
        {1, "", 0, wxID_OK, "Cancel information", "The installation is running and can not be aborted!", 0},
        {5, "", 0, wxID_OK, "Cancel information", "The installer is busy and cannot be interrupted", 0},
        {0, "Really stop?", 0, wxID_YES, "Cancel information", "Really stop?", 1},
        {1, "Please wait.", 0, wxID_OK, "Cancel information", "Please wait.", 0},
        {0, "Really stop?", 1, wxID_NO, nullptr, nullptr, 1},
        {5, "Really stop?", 1, wxID_NO, nullptr, nullptr, 0},
    };
    for (const auto& c : cases) {
        run.engine.pageResult = c.pageResult;
        run.engine.abortMessage = c.abortMessage;
        run.engine.abortSkip = c.skip;
        BoxAnswers boxes(c.answer);
        EXPECT_EQ(c.result, run.ui->confirmCancel()) << c.pageResult << " " << c.abortMessage;
        if (!c.title) {
            EXPECT_TRUE(boxes.titles.empty());
            continue;
        }
        ASSERT_EQ(1u, boxes.titles.size());
        EXPECT_EQ(c.title, boxes.titles[0]);
        EXPECT_EQ(c.text, boxes.messages[0]);
    }
}

TEST_F(WxGuiTest, TheCancelButtonEndsTheWalkOnlyWhenConfirmed) {
    addNavigation(run.engine.addDialog());
    run.start();
    {
        BoxAnswers no(wxID_NO);
        // Id 102 is the Cancel button from addNavigation. The engine logs the action even when the
        // question is declined.
        wxCommandEvent press(wxEVT_BUTTON, 102);
        run.frame()->ProcessWindowEvent(press);
    }
    EXPECT_EQ(1, run.engine.count("action Cancel"));
    EXPECT_EQ(0, run.engine.cancelled);
    // Settling lets any posted close run, so the frame still existing shows that a declined cancel
    // left the window open.
    GuiRun::settle();
    EXPECT_NE(nullptr, run.frame());
    {
        BoxAnswers yes(wxID_YES);
        wxCommandEvent press(wxEVT_BUTTON, 102);
        run.frame()->ProcessWindowEvent(press);
    }
    EXPECT_EQ(1, run.engine.cancelled);
    // The next idle time closes the window.
    GuiRun::settle();
    // Two settle rounds are given before checking that the frame is gone.
    GuiRun::settle();
    EXPECT_EQ(nullptr, run.frame());
}

TEST_F(WxGuiTest, MessageBoxesAskAndAnswerByType) {
    // Type 0 gets OK and Cancel, type 1 a lone OK, and type 2 Yes and No. OK or Yes returns 1.
    // Type 7, outside these, shows a lone OK and returns 0 even when answered OK.
    const struct {
        int type;
        int answer;
        long buttons;
        int result;
    } cases[] = {
        {0, wxID_OK, wxOK | wxCANCEL, 1}, {0, wxID_CANCEL, wxOK | wxCANCEL, 0}, {1, wxID_OK, wxOK, 1},
        {2, wxID_YES, wxYES_NO, 1},       {2, wxID_NO, wxYES_NO, 0},            {7, wxID_OK, wxOK, 0},
    };
    for (const auto& c : cases) {
        BoxAnswers boxes(c.answer);
        EXPECT_EQ(c.result, run.ui->messageBox("Go on?", c.type)) << c.type;
        ASSERT_EQ(1u, boxes.titles.size());
        EXPECT_EQ("Installation", boxes.titles[0]);
        EXPECT_EQ("Go on?", boxes.messages[0]);
        EXPECT_EQ(c.buttons, boxes.styles[0] & (wxOK | wxCANCEL | wxYES_NO)) << c.type;
    }
    BoxAnswers boxes(wxID_OK);
    run.ui->showError("Disk full", nullptr);
    // An empty message shows no box, whatever the second argument, so only the first error is
    // counted. The error title differs from the message boxes' title, and the error icon is set.
    run.ui->showError("", "ignored");
    ASSERT_EQ(1u, boxes.titles.size());
    EXPECT_EQ("Zelan Group Installer Error", boxes.titles[0]);
    EXPECT_TRUE(boxes.styles[0] & wxICON_ERROR);
}

TEST_F(WxGuiTest, HelpOpensTheProductAddressOrSaysThereIsNone) {
    testsupport::TempRoot root;
    // The TempRoot lives for the whole test, so the shell opener's log is written under its root.
    BoxAnswers boxes(wxID_OK);
    run.ui->showHelp();
    ASSERT_EQ(1u, boxes.messages.size());
    EXPECT_EQ("Sorry, no help is available for this product", boxes.messages[0]);
    EXPECT_EQ("Error", boxes.titles[0]);

    run.engine.helpUrl = "https://help.example.org/demo";
    // With an address set, no box appears. The address instead shows up in the opener's log, read
    // back below.
    run.ui->showHelp();
    EXPECT_EQ(1u, boxes.messages.size());
    std::ifstream log(root.root() + "/shell/open.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(std::string::npos, text.str().find("https://help.example.org/demo")) << text.str();
}

TEST_F(WxGuiTest, NamedElementsCarryTheLogStatusAndProgressUntilThePageGoes) {
    // Each theme setting gets its own run. Themed runs build wxCustomProgressBar controls and
    // unthemed runs build wxGauge controls, which the casts below rely on.
    for (int themed : {0, 1}) {
        GuiRun page;
        page.engine.themeActive = themed;
        DialogRecord& copy = page.engine.addDialog();
        ScriptedEngine::addElement(copy, ElementList, "Destfilelist", 20, 20, 400, 200);
        ScriptedEngine::addElement(copy, ElementText, "destination", 20, 230, 400, 20);
        ScriptedEngine::addElement(copy, ElementProgress, "Current", 20, 260, 400, 20);
        ScriptedEngine::addElement(copy, ElementProgress, "Overall", 20, 290, 400, 20);
        addNavigation(copy);
        addNavigation(page.engine.addDialog());
        page.start();
        WxGUI* ui = page.ui;
        ASSERT_NE(nullptr, ui->getLogView());
        ASSERT_NE(nullptr, ui->getStatusLabel());
        // Lines added with flush false are only held back. The call with nullptr and true writes
        // them all, each ending in a newline.
        ui->addLogText("first.dll", false);
        ui->addLogText("second.dll", false);
        EXPECT_EQ("", ui->getLogView()->GetValue().utf8_string());
        ui->addLogText(nullptr, true);
        EXPECT_EQ("first.dll\nsecond.dll\n", ui->getLogView()->GetValue().utf8_string());
        ui->clearLog();
        EXPECT_EQ("", ui->getLogView()->GetValue().utf8_string());

        ui->setStatusText("Copying files");
        EXPECT_EQ("Copying files", ui->getStatusLabel()->GetLabel().utf8_string());

        ui->setCurrentProgress(50);
        // 250 is beyond the range, and both kinds of bar read back 100.
        ui->setOverallProgress(250);
        if (themed) {
            EXPECT_EQ(50, dynamic_cast<wxCustomProgressBar*>(ui->getCurrentProgress())->GetValue());
            EXPECT_EQ(100, dynamic_cast<wxCustomProgressBar*>(ui->getOverallProgress())->GetValue());
        } else {
            EXPECT_EQ(50, dynamic_cast<wxGauge*>(ui->getCurrentProgress())->GetValue());
            EXPECT_EQ(100, dynamic_cast<wxGauge*>(ui->getOverallProgress())->GetValue());
        }

        // The next page has none of them: the outputs go with the old page.
        page.engine.shiftDialog(ui, 1);
        EXPECT_EQ(nullptr, ui->getLogView());
        EXPECT_EQ(nullptr, ui->getStatusLabel());
        EXPECT_EQ(nullptr, ui->getCurrentProgress());
        // Once the page has gone the outputs are unbound, and each setter returns 0 instead of
        // writing into a destroyed control.
        EXPECT_EQ(0, ui->addLogText("late", true));
        EXPECT_EQ(0, ui->setStatusText("late"));
        EXPECT_EQ(0, ui->setOverallProgress(10));
    }
}

// The task rows start with each task's unreached label, in the order the tasks were added.
TEST_F(WxGuiTest, TaskStatesChangeTheirRowsByName) {
    DialogRecord& page = run.engine.addDialog();
    ElementRecord& list = ScriptedEngine::addElement(page, ElementTaskLB, "TaskList", 20, 20, 300, 200);
    list.setDetails("size=16");
    for (const char* name : {"Files", "Shortcuts"}) {
        TaskRecord task;
        setRecordText(task.name, name);
        setRecordText(task.unreachedLabel, (std::string("Install ") + name).c_str());
        page.tasks.Add(task);
    }
    MainFrame* frame = run.start();
    // The name is looked up in lower case and the state by upper case. Both find their targets, so
    // the names match regardless of case.
    wxListCtrl* control = dynamic_cast<wxListCtrl*>(frame->findElementControl("tasklist"));
    ASSERT_NE(nullptr, control);
    ASSERT_EQ(2, control->GetItemCount());
    run.ui->setTaskState("SHORTCUTS", "Shortcuts made", TaskFinished);
    EXPECT_EQ("Shortcuts made", control->GetItemText(1).utf8_string());
    EXPECT_EQ("Install Files", control->GetItemText(0).utf8_string());
    EXPECT_EQ(TaskFinished, frame->taskRows[1].state);
    // A disabled row is drawn in grey text. The finished Shortcuts row keeps the normal window
    // text colour.
    run.ui->setTaskState("Files", "Skipped", TaskDisabled);
    EXPECT_EQ(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT), control->GetItemTextColour(0));
    EXPECT_EQ(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT), control->GetItemTextColour(1));
    run.ui->clearTaskList();
    EXPECT_EQ(0, frame->taskRows.Count());
}

// Both sub-dialogs hold a Destfilelist, a text, an action button and a checkbox. showSubDialogZero
// makes start open sub-dialog 0. Sub-dialog element ids start at 350 and button ids at 150.
TEST_F(WxGuiTest, KeptSubDialogElementsSurviveTheNextSubDialog) {
    DialogRecord& page = run.engine.addDialog();
    page.flags = DialogHasSubDialogs;
    addNavigation(page);
    for (int s = 0; s < 2; ++s) {
        DialogRecord sub;
        ScriptedEngine::addElement(sub, ElementList, "Destfilelist", 20, 20, 300, 100);
        ScriptedEngine::addElement(sub, ElementText, s == 0 ? "First" : "Second", 20, 130, 300, 20);
        ScriptedEngine::addButton(sub, "Details", ButtonAction, 20, 160);
        FieldRecord& check = ScriptedEngine::addField(sub, FieldCheckBox, "Verbose", "Verbose");
        (void)check;
        page.subDialogs.Add(sub);
    }
    run.engine.showSubDialogZero = true;
    MainFrame* frame = run.start();
    ASSERT_EQ(2, frame->subDialogElements.Count());
    EXPECT_EQ(350, frame->subDialogElements[0].id);
    EXPECT_EQ(150, frame->subDialogButtons[0].id);
    wxWindow* log = frame->subDialogElements[0].window;
    // Keeping moves the element out of the sub-dialog's list into keptElements, so closing and
    // destroying the sub-dialog no longer destroy it. The upper-case name still matches.
    run.ui->keepSubDialogElement("DESTFILELIST");
    EXPECT_EQ(1, frame->keptElements.Count());
    EXPECT_EQ(1, frame->subDialogElements.Count());
    run.ui->closeSubDialog(0, 0);
    run.ui->destroySubDialog();
    EXPECT_EQ(0, frame->subDialogElements.Count());
    EXPECT_EQ(0, frame->subDialogFields.Count());
    EXPECT_EQ(log, frame->findElementControl("Destfilelist")) << "a kept element is still found";
    // Sub-dialog 1 reuses the kept window in the first element slot with the same id 350. Its own
    // text follows as 351, and the log view stays bound to the kept window.
    run.engine.showSubDialog(0, 1, run.ui);
    ASSERT_EQ(2, frame->subDialogElements.Count());
    EXPECT_EQ(log, frame->subDialogElements[0].window);
    EXPECT_EQ(350, frame->subDialogElements[0].id);
    EXPECT_EQ(351, frame->subDialogElements[1].id);
    EXPECT_EQ(log, run.ui->getLogView());
    // Settling lets pending events run before the fixture tears down.
    GuiRun::settle();
}

TEST_F(WxGuiTest, AYieldInsideAYieldOnlyRestartsTheClock) {
    // The posted lambdas capture nothing, so they reach the front end and the counter through
    // these statics.
    static std::atomic<int> nestedRuns{0};
    static WxGUI* current = nullptr;
    current = run.ui;
    nestedRuns = 0;
    // Sleeping first makes the run's front end due, so yieldIfDue handles the two queued calls.
    // Inside the first call, the nested yield is due again but runs nothing more. Both calls
    // therefore run in the outer yield, giving 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
    wxTheApp->CallAfter([] {
        EXPECT_TRUE(current->isYielding());
        std::this_thread::sleep_for(std::chrono::milliseconds(70));
        current->yieldIfDue();  // due, but inside a yield: nothing more runs
        ++nestedRuns;
    });
    wxTheApp->CallAfter([] { ++nestedRuns; });
    run.ui->yieldIfDue();
    EXPECT_EQ(2, nestedRuns.load());
    EXPECT_FALSE(run.ui->isYielding());
    // A front end made a moment ago is not due: nothing is handled.
    WxGUI fresh(0);
    wxTheApp->CallAfter([] { ++nestedRuns; });
    fresh.yieldIfDue();
    EXPECT_EQ(2, nestedRuns.load());
    GuiRun::settle();
    EXPECT_EQ(3, nestedRuns.load());
}

TEST_F(WxGuiTest, TasksPostedFromAnotherThreadRunOnTheWindowThread) {
    static std::thread::id ranOn;
    ranOn = std::thread::id();
    // The task is posted from a second thread and joined. It runs only when the window thread
    // settles, and it must see that thread's id.
    std::thread poster([] { EXPECT_TRUE(postToGuiThread([] { ranOn = std::this_thread::get_id(); })); });
    poster.join();
    GuiRun::settle();
    EXPECT_EQ(std::this_thread::get_id(), ranOn);
}

TEST_F(WxGuiTest, OperationsWithoutAnEngineChangeNothing) {
    // Built with 0 and no engine, every page operation returns -1. Cancelling is allowed without a
    // question (1), and starting returns 0.
    WxGUI bare(0);
    EXPECT_EQ(-1, bare.showDialog(0));
    EXPECT_EQ(-1, bare.refreshDialog(0, -1, 31, true));
    EXPECT_EQ(-1, bare.closeDialog(0));
    PArray<DialogField*> fields;
    EXPECT_EQ(-1, bare.buildFields(0, -1, fields));
    EXPECT_EQ(1, bare.confirmCancel());
    EXPECT_EQ(0, bare.startUI());
    EXPECT_STREQ("WxGUI", bare.getName());
    EXPECT_EQ(1, bare.isGui());
}
