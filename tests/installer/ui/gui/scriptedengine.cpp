/*
 * Plays the installer engine for GUI tests. A test builds dialogs with the static add helpers and
 * fills in variables, theme colours, payloads and scripted conditions; the front end then reads
 * them back through the getters. Calls that drive the walk, such as showing, shifting, actions,
 * cancelling and results, are appended to calls as text so that tests can count or print them.
 * current and currentSub track the page on screen, while finished and cancelled record how the
 * walk ended. BoxAnswers answers modal dialogs in place of the user, and GuiRun owns a WxGUI bound
 * to the engine and pumps the toolkit's queues.
 */
#include "tests/installer/ui/gui/scriptedengine.h"

#include <algorithm>
#include <cstring>

#include <wx/app.h>
#include <wx/msgdlg.h>

#include "installer/ui/gui/mainframe.h"
#include "installer/ui/gui/wxgui.h"
#include "tests/installer/ui/gui/imagefixtures.h"

namespace testsupport {

namespace {

// Returns -1 and writes nothing when there is no buffer or no room even for a terminator.
int copyOut(const std::string& text, char* buffer, int size) {
    if (!buffer || size < 1)
        return -1;
    strCopyBounded(buffer, text.c_str(), size);
    return 0;
}

}  // namespace

// All 20 slots start at -1, the same value getThemeColour gives for an index outside 0..19, so
// untouched slots and bad indexes look alike.
ScriptedEngine::ScriptedEngine() { std::fill(theme, theme + 20, -1); }

DialogRecord& ScriptedEngine::addDialog(int width, int height) {
    dialogs.emplace_back();
    dialogs.back().width = width;
    dialogs.back().height = height;
    return dialogs.back();
}

// Static, so it works on any dialog record, including a sub-dialog. The reference returned is the
// list's last entry rather than the local record, so later edits by the test reach the dialog.
ElementRecord& ScriptedEngine::addElement(DialogRecord& dialog, int kind, const char* name, int x, int y, int w,
                                          int h) {
    ElementRecord record;
    record.kind = kind;
    record.setName(name);
    record.x = x;
    record.y = y;
    record.width = w;
    record.height = h;
    dialog.elements.Add(record);
    return dialog.elements[dialog.elements.Count() - 1];
}

ButtonRecord& ScriptedEngine::addButton(DialogRecord& dialog, const char* label, int flags, int x, int y, int w,
                                        int h) {
    ButtonRecord record;
    setRecordText(record.label, label);
    record.flags = flags;
    record.x = x;
    record.y = y;
    record.width = w;
    record.height = h;
    dialog.buttons.Add(record);
    return dialog.buttons[dialog.buttons.Count() - 1];
}

FieldRecord& ScriptedEngine::addField(DialogRecord& dialog, int type, const char* label, const char* variable) {
    FieldRecord record;
    record.type = type;
    setRecordText(record.label, label);
    setRecordText(record.variable, variable);
    // Position and size start at -1 rather than 0; a test sets only the ones it needs.
    record.x = record.y = record.width = record.height = -1;
    dialog.fields.Add(record);
    return dialog.fields[dialog.fields.Count() - 1];
}

int ScriptedEngine::getFullname(char* buffer, int size) { return copyOut(fullname, buffer, size); }
int ScriptedEngine::getTitle(char* buffer, int size) { return copyOut(title, buffer, size); }

int ScriptedEngine::getInstallHelpURL(char* buffer, int size) {
    // An empty URL reports -1, the same result as a failed copy.
    return helpUrl.empty() ? -1 : copyOut(helpUrl, buffer, size);
}

// The dialog index is ignored: every call gets the same message and skip value, and an empty
// message gives a default CharString.
OrvoUtils::CharString ScriptedEngine::getAbortMessage(int, int* skip) {
    if (skip)
        *skip = abortSkip;
    return abortMessage.empty() ? OrvoUtils::CharString() : OrvoUtils::CharString(abortMessage.c_str());
}

OrvoUtils::ByteBuffer ScriptedEngine::readPayloadFile(const char* alias, int64_t* size) {
    OrvoUtils::ByteBuffer buffer;
    // Every read is logged with its alias, misses included. A miss leaves size at 0 and returns an
    // empty buffer.
    calls.push_back(std::string("read ") + (alias ? alias : ""));
    if (size)
        *size = 0;
    auto found = payload.find(alias ? alias : "");
    if (found == payload.end())
        return buffer;
    const std::string& bytes = found->second;
    // One extra byte holds a terminating zero, so the data can also be read as a C string. size
    // still reports only the payload, for example 5 for "hello" with 6 bytes allocated.
    buffer.allocate(static_cast<int32_t>(bytes.size() + 1));
    std::memcpy(buffer.data, bytes.data(), bytes.size());
    buffer.data[bytes.size()] = 0;
    if (size)
        *size = static_cast<int64_t>(bytes.size());
    return buffer;
}

int ScriptedEngine::getFileDestination(const char* alias, char* buffer, int size) {
    auto found = installedFiles.find(alias ? alias : "");
    if (found == installedFiles.end())
        return -1;
    return copyOut(found->second, buffer, size);
}

// Any negative subDialog selects the dialog itself. A non-negative one picks a sub-dialog, and an
// out-of-range index at either level gives null.
DialogRecord* ScriptedEngine::getDialog(int dialog, int subDialog) {
    if (dialog < 0 || dialog >= static_cast<int>(dialogs.size()))
        return nullptr;
    DialogRecord& record = dialogs[static_cast<size_t>(dialog)];
    if (subDialog < 0)
        return &record;
    return subDialog < record.subDialogs.Count() ? &record.subDialogs[subDialog] : nullptr;
}

int ScriptedEngine::getDialogWidth(int dialog) {
    DialogRecord* record = getDialog(dialog, -1);
    // A missing dialog still reports a size, 760 by 520, rather than 0.
    return record ? record->width : 760;
}

int ScriptedEngine::getDialogHeight(int dialog) {
    DialogRecord* record = getDialog(dialog, -1);
    return record ? record->height : 520;
}

int ScriptedEngine::getSubDialogCount(int dialog) {
    DialogRecord* record = getDialog(dialog, -1);
    return record ? record->subDialogs.Count() : 0;
}

int ScriptedEngine::getVariableUpdateMask(const char* name, int, int) {
    auto found = updateMasks.find(name ? name : "");
    return found == updateMasks.end() ? 0 : found->second;
}

ElementRecord* ScriptedEngine::getElement(int dialog, int index, int subDialog) {
    DialogRecord* record = getDialog(dialog, subDialog);
    // Element, button and field lookups all go through getDialog, so subDialog -1 reads the page's
    // own lists.
    return record && index >= 0 && index < record->elements.Count() ? &record->elements[index] : nullptr;
}

int ScriptedEngine::getElementCount(int dialog, int subDialog) {
    DialogRecord* record = getDialog(dialog, subDialog);
    return record ? record->elements.Count() : 0;
}

ButtonRecord* ScriptedEngine::getButton(int dialog, int index, int subDialog) {
    DialogRecord* record = getDialog(dialog, subDialog);
    return record && index >= 0 && index < record->buttons.Count() ? &record->buttons[index] : nullptr;
}

int ScriptedEngine::getButtonCount(int dialog, int subDialog) {
    DialogRecord* record = getDialog(dialog, subDialog);
    return record ? record->buttons.Count() : 0;
}

FieldRecord* ScriptedEngine::getField(int dialog, int index, int subDialog) {
    DialogRecord* record = getDialog(dialog, subDialog);
    return record && index >= 0 && index < record->fields.Count() ? &record->fields[index] : nullptr;
}

int ScriptedEngine::getFieldCount(int dialog, int subDialog) {
    DialogRecord* record = getDialog(dialog, subDialog);
    return record ? record->fields.Count() : 0;
}

// Tasks are read only from the top-level dialog.
int ScriptedEngine::getTaskCount(int dialog) {
    DialogRecord* record = getDialog(dialog, -1);
    return record ? record->tasks.Count() : 0;
}

TaskRecord* ScriptedEngine::getTask(int dialog, int index) {
    DialogRecord* record = getDialog(dialog, -1);
    return record && index >= 0 && index < record->tasks.Count() ? &record->tasks[index] : nullptr;
}

int ScriptedEngine::setPageResult(int result) {
    pageResult = result;
    // Logged as "result N"; the probe leaves these out when printing calls.
    calls.push_back("result " + std::to_string(result));
    return 0;
}

// Each "[name]" is replaced by that variable's value, or by nothing if it is unset, while a '['
// with no later ']' is copied as is. For example, with InstallDir set to "C:\Demo", "Dir:
// [InstallDir]\bin" becomes "Dir: C:\Demo\bin".
int ScriptedEngine::expandExpression(const char* expression, char* buffer, int size, int) {
    std::string out;
    for (const char* at = expression ? expression : ""; *at; ++at) {
        const char* end = *at == '[' ? std::strchr(at, ']') : nullptr;
        if (!end) {
            out += *at;
            continue;
        }
        auto found = variables.find(std::string(at + 1, end));
        out += found == variables.end() ? std::string() : found->second;
        at = end;
    }
    // Without a buffer this returns the length needed, counting the terminator: 4 for "abc".
    if (!buffer)
        return static_cast<int>(out.size()) + 1;
    copyOut(out, buffer, size);
    return 1;
}

int ScriptedEngine::getVariable(const char* name, char* buffer, int size) {
    auto found = variables.find(name ? name : "");
    if (found == variables.end())
        return -1;
    if (buffer)
        copyOut(found->second, buffer, size);
    // A found variable returns its position in the container's iteration order, not 0; a missing
    // one returns -1.
    return static_cast<int>(std::distance(variables.begin(), found));
}

int ScriptedEngine::setVariable(const char* name, const char* value) {
    variables[name ? name : ""] = value ? value : "";
    return 0;
}

// An empty condition is true, and scripted conditions are checked next. Otherwise only
// "name==value" is understood, compared as exact text: with Shortcuts set to "1", "Shortcuts==1"
// gives 1, but "Shortcuts == 1" gives 0 because the spaces become part of the name and the value.
int ScriptedEngine::evaluateCondition(const char* condition) {
    const std::string text = condition ? condition : "";
    if (text.empty())
        return 1;
    auto found = conditions.find(text);
    if (found != conditions.end())
        return found->second;
    const size_t equals = text.find("==");
    if (equals == std::string::npos)
        return 0;
    auto variable = variables.find(text.substr(0, equals));
    return variable != variables.end() && variable->second == text.substr(equals + 2);
}

void ScriptedEngine::runButtonAction(InstallerUI* ui, const char* action) {
    calls.push_back(std::string("action ") + (action ? action : ""));
    // Only the action "Cancel" has an effect, and it goes through requestCancel, so the UI is
    // still asked to confirm.
    if (action && std::strcmp(action, "Cancel") == 0)
        requestCancel(ui);
}

void ScriptedEngine::shiftDialog(InstallerUI* ui, int steps) {
    calls.push_back("shift " + std::to_string(steps));
    // The current dialog is closed before the move. A step past either end sets finished instead
    // of showing a page: with one dialog, current 0 plus 1 ends the walk.
    ui->closeDialog(current);
    const int next = current + steps;
    if (next < 0 || next >= static_cast<int>(dialogs.size())) {
        finished = 1;
        return;
    }
    showDialog(next, ui);
}

int ScriptedEngine::requestCancel(InstallerUI* ui) {
    calls.push_back("cancel");
    // cancelled is set only when the UI confirms. With a null ui the request is just logged.
    if (ui && ui->confirmCancel())
        cancelled = 1;
    return 0;
}

void ScriptedEngine::finishWalk(InstallerUI*) {
    calls.push_back("finish walk");
    finished = 1;
}

int ScriptedEngine::showDialog(int dialog, InstallerUI* ui) {
    calls.push_back("show " + std::to_string(dialog));
    // current and currentSub are updated before the UI draws, so anything reading them during
    // showDialog sees the new page. Sub-dialog 0 is opened only when showSubDialogZero is set and
    // the dialog has sub-dialogs.
    current = dialog;
    currentSub = -1;
    ui->showDialog(dialog);
    if (showSubDialogZero && getSubDialogCount(dialog) > 0)
        showSubDialog(dialog, 0, ui);
    return 0;
}

int ScriptedEngine::showSubDialog(int dialog, int subDialog, InstallerUI* ui) {
    calls.push_back("show " + std::to_string(dialog) + "." + std::to_string(subDialog));
    currentSub = subDialog;
    ui->showSubDialog(dialog, subDialog);
    return 0;
}

void ScriptedEngine::evaluateTriggers(InstallerUI*, int events, int, int) {
    // The events are only logged; no trigger is evaluated.
    calls.push_back("triggers " + std::to_string(events));
}

int ScriptedEngine::updateTaskList(InstallerUI*) {
    calls.push_back("tasks");
    return 0;
}

int ScriptedEngine::getThemeColour(int index) { return index >= 0 && index < 20 ? theme[index] : -1; }

// Counts exact matches only, for example count("shift 1").
int ScriptedEngine::count(const std::string& call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

std::string solidPng(int width, int height, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
    PngLayout layout;
    layout.width = width;
    layout.height = height;
    // PNG colour type 6 is RGBA, so each pixel takes four bytes: a 2 by 3 image gives 24. The
    // result is the PNG's bytes as a string, ready to be used as a payload entry.
    layout.colourType = 6;
    std::vector<uint8_t> pixels;
    for (int i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), {red, green, blue, alpha});
    const std::vector<uint8_t> png = makePng(layout, pixels);
    return std::string(png.begin(), png.end());
}

// The hook is active for exactly the object's lifetime. While it is registered, each modal dialog
// is recorded and given answer as its result instead of waiting for the user.
BoxAnswers::BoxAnswers(int boxAnswer) : answer(boxAnswer) { Register(); }

BoxAnswers::~BoxAnswers() { Unregister(); }

int BoxAnswers::Enter(wxDialog* dialog) {
    titles.push_back(dialog->GetTitle().utf8_string());
    // Dialogs that aren't message boxes still add a title but get an empty message and style 0, so
    // the three lists keep the same length.
    wxMessageDialog* box = dynamic_cast<wxMessageDialog*>(dialog);
    messages.push_back(box ? box->GetMessage().utf8_string() : std::string());
    styles.push_back(box ? box->GetMessageDialogStyle() : 0);
    return answer;
}

GuiRun::GuiRun() : ui(new WxGUI(0)) { ui->setEngine(&engine); }

GuiRun::~GuiRun() {
    // The frame's deletion is deferred by the toolkit; settle runs the idle pass that carries it
    // out before ui is deleted.
    if (MainFrame* window = ui->getMainFrame())
        window->Destroy();
    settle();
    delete ui;
}

MainFrame* GuiRun::start() {
    ui->startUI();
    // Settling lets the new frame's first events run before the test inspects it.
    settle();
    return ui->getMainFrame();
}

MainFrame* GuiRun::frame() const { return ui->getMainFrame(); }

void GuiRun::settle() {
    if (!wxTheApp)
        return;
    // Without an app object this does nothing. At most 5 native events are dispatched, so a busy
    // queue can't stall the test. Then come queued toolkit events, an idle pass, and any events
    // that the idle pass queued.
    for (int i = 0; i < 5 && wxTheApp->Pending(); ++i)
        wxTheApp->Dispatch();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    wxTheApp->ProcessPendingEvents();
}

}  // namespace testsupport
