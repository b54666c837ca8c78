// An engine for the graphical front end's tests: it serves dialog records
// that a test builds, keeps variables, answers conditions from a table (or
// "NAME==value" against the variables), serves payload files from memory
// and records what the window asks of it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <wx/modalhook.h>

#include "installer/engine/dialogs.h"
#include "installer/engine/exchangeinfo.h"

class MainFrame;
class WxGUI;

namespace testsupport {

class ScriptedEngine : public InstallExchangeInfo {
public:
    ScriptedEngine();

    // Building the records.
    DialogRecord& addDialog(int width = 760, int height = 520);
    static ElementRecord& addElement(DialogRecord& dialog, int kind, const char* name, int x, int y, int w, int h);
    static ButtonRecord& addButton(DialogRecord& dialog, const char* label, int flags, int x, int y, int w = 80,
                                   int h = 30);
    // x, y, w and h are "not given" (-1).
    static FieldRecord& addField(DialogRecord& dialog, int type, const char* label, const char* variable);

    int getFullname(char* buffer, int size) override;
    int getTitle(char* buffer, int size) override;
    int getInstallHelpURL(char* buffer, int size) override;
    int isUninstallMode() override { return uninstallMode; }
    OrvoUtils::CharString getAbortMessage(int kind, int* skip) override;
    OrvoUtils::ByteBuffer readPayloadFile(const char* alias, int64_t* size) override;
    int getFileDestination(const char* alias, char* buffer, int size) override;

    DialogRecord* getDialog(int dialog, int subDialog) override;
    int getDialogCount() override { return static_cast<int>(dialogs.size()); }
    int getDialogWidth(int dialog) override;
    int getDialogHeight(int dialog) override;
    int getSubDialogCount(int dialog) override;
    int getCurrentDialog() override { return current; }
    int getCurrentSubDialog() override { return currentSub; }
    int getVariableUpdateMask(const char* name, int dialog, int subDialog) override;
    ElementRecord* getElement(int dialog, int index, int subDialog) override;
    int getElementCount(int dialog, int subDialog) override;
    ButtonRecord* getButton(int dialog, int index, int subDialog) override;
    int getButtonCount(int dialog, int subDialog) override;
    FieldRecord* getField(int dialog, int index, int subDialog) override;
    int getFieldCount(int dialog, int subDialog) override;
    int getTaskCount(int dialog) override;
    TaskRecord* getTask(int dialog, int index) override;

    int isCancelled() override { return cancelled; }
    int isFinished() override { return finished; }
    int hasErrors() override { return errors; }
    int evaluateDialogCondition(InstallerUI*) override { return dialogCondition; }
    int setPageResult(int result) override;
    int getPageResult() override { return pageResult; }

    int expandExpression(const char* expression, char* buffer, int size, int strict) override;
    int getVariable(const char* name, char* buffer, int size) override;
    int setVariable(const char* name, const char* value) override;
    int evaluateCondition(const char* condition) override;

    void runButtonAction(InstallerUI* ui, const char* action) override;
    void shiftDialog(InstallerUI* ui, int steps) override;
    int requestCancel(InstallerUI* ui) override;
    void finishWalk(InstallerUI* ui) override;
    int showDialog(int dialog, InstallerUI* ui) override;
    int showSubDialog(int dialog, int subDialog, InstallerUI* ui) override;
    void evaluateTriggers(InstallerUI* ui, int events, int dialog, int subDialog) override;
    int updateTaskList(InstallerUI* ui) override;

    int isColourThemeActive() override { return themeActive; }
    int getThemeColour(int index) override;

    // Calls made, one text each ("shift 1", "action Help", "triggers 2", ...).
    std::vector<std::string> calls;
    int count(const std::string& call) const;

    std::deque<DialogRecord> dialogs;
    std::map<std::string, std::string> variables;
    std::map<std::string, int> conditions;  // condition text -> result
    std::map<std::string, int> updateMasks;
    std::map<std::string, std::string> payload;
    std::map<std::string, std::string> installedFiles;  // alias -> path, uninstall mode
    std::string fullname = "Demo Product 1.0";
    std::string title = "Demo Product Setup";
    std::string helpUrl;
    std::string abortMessage;
    int abortSkip = 0;
    int current = 0;
    int currentSub = -1;
    int pageResult = 0;
    int cancelled = 0;
    int finished = 0;
    int errors = 0;
    int uninstallMode = 0;
    int dialogCondition = 2;
    int themeActive = 0;
    int theme[20];
    // What the engine's showDialog does besides building the page.
    bool showSubDialogZero = false;
};

// A PNG file of one colour (RGBA), as payload bytes.
std::string solidPng(int width, int height, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha = 255);

// Answers the modal boxes the window opens and keeps their texts.
class BoxAnswers : public wxModalDialogHook {
public:
    explicit BoxAnswers(int answer = wxID_NO);
    ~BoxAnswers() override;

    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}

    int answer;
    std::vector<std::string> titles;
    std::vector<std::string> messages;
    std::vector<long> styles;
};

// A front end and its main window on the scripted engine.
struct GuiRun {
    GuiRun();
    ~GuiRun();

    // Creates the window, which shows the engine's current dialog.
    MainFrame* start();
    MainFrame* frame() const;
    // Lets the toolkit handle what is waiting, idle time included.
    static void settle();

    ScriptedEngine engine;
    WxGUI* ui;
};

}  // namespace testsupport
