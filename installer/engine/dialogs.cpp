/*
 * Reads the dialog pages of the installation description into DialogRecord values.
 * Installer::readDialogs finds the Dialogs or UninstallDialogs element and reads each child in
 * turn: its header, Retain list, fields, elements, buttons and triggers. A page flagged
 * HasSubDialogs then gets its TaskList and one sub-dialog per task, read the same way. The word
 * tables turn ';'-separated Special and EvaluateOn lists into flag bits, and unknown words are
 * only logged. Failures go through dialogsFailure, which logs the text, keeps it in dialogsProblem
 * and returns -1; readDialogs stops after the first page that fails.
 */
#include "installer/engine/dialogs.h"

#include <cstring>
#include <string>
#include <vector>

#include "foundation/pconsole.h"
#include "installer/engine/descriptionreader.h"
#include "installer/engine/installer.h"
#include "utils/stringutils.h"

using OrvoUtils::CharString;
using OrvoUtils::equalsIgnoreCase;

// A task starts unreached, with every text empty, so a label or condition that is never copied in
// reads as an empty string.
TaskRecord::TaskRecord() : state(TaskUnreached) {
    name[0] = currentLabel[0] = finishLabel[0] = unreachedLabel[0] = showCondition[0] = enableCondition[0] = '\0';
}

TriggerRecord::TriggerRecord() : events(0), type(0), updateMask(0) {
    variable[0] = value[0] = condition[0] = '\0';
}

// A new page is 760 by 520 with no flags; readDialogHeader overwrites width and height from the w
// and h attributes.
DialogRecord::DialogRecord()
    : node(0), width(760), height(520), flags(0), fields(16), elements(16), buttons(16), tasks(16), subDialogs(16),
      triggers(16), retain(100) {
    name[0] = condition[0] = '\0';
}

namespace {

struct Word {
    const char* text;
    int32_t bits;
};

// Matching ignores case, and "1" is read as BadFinish just as the word itself is.
const Word specialWords[] = {
    {"BadFinish", DialogBadFinish}, {"1", DialogBadFinish},         {"HasSubDialogs", DialogHasSubDialogs},
    {"AutoNext", DialogAutoNext},   {"Finish", DialogFinish},       {"WeakCondition", DialogWeakCondition},
    {"Busy", DialogBusy},           {"Automated", DialogAutomated}, {"NoCaption", DialogNoCaption},
};

// Start and Set give the same bit, as do DlgEval and EvalDlg, so either spelling can be used in
// EvaluateOn.
const Word eventWords[] = {
    {"Start", TriggerOnStart},     {"Set", TriggerOnStart},       {"Dynamic", TriggerOnDynamic},
    {"End", TriggerOnEnd},         {"DlgEval", TriggerOnDlgEval}, {"EvalDlg", TriggerOnDlgEval},
    {"Button", TriggerOnButton},
};

struct TriggerKind {
    const char* word;
    int32_t type;
    bool needsValue;
};

// needsValue marks the types whose trigger readTriggers drops when it has no Value attribute;
// VarReset, VarRecalculation and FreeMemory may leave it out.
const TriggerKind triggerKinds[] = {
    {"VarChange", TriggerVarChange, true},
    {"RunActions", TriggerRunActions, true},
    {"VarReset", TriggerVarReset, false},
    {"VarRecalculation", TriggerVarRecalculation, false},
    {"StringReplace", TriggerStringReplace, true},
    {"FileCheck", TriggerFileCheck, true},
    {"UI", TriggerUI, true},
    {"FreeMemory", TriggerFreeMemory, false},
    {"DebugExpression", TriggerDebugExpression, true},
};

// Page types the executor knows; their names compare exactly.
const char* const pageTypes[] = {
    "Uninstall",   "CopyProgress",  "RevertInstallation", "RevertUninstallation", "RegisterApplication",
    "UnregisterApplication", "CleanupDetails", "InstallationCleanup", "PreUninstall", "PostInstall",
    "RunningApps", "ExternalUninstall", "Finish", "BadFinish",
};

// Bits of the ';'-separated words of a list; each other word is handed to
// unknown.
template <size_t n, class Report>
int32_t wordBits(const char* list, const Word (&words)[n], Report unknown) {
    // Each part is compared with every word, so known parts OR their bits together; for example
    // "Busy;AutoNext" gives 0x20 | 0x04 = 0x24.
    PArray<CharString> parts;
    OrvoUtils::splitString(list, ';', parts, 0);
    int32_t bits = 0;
    for (int i = 0; i < parts.Count(); ++i) {
        const char* part = parts[i].c_str();
        bool known = false;
        for (const Word& w : words)
            if (equalsIgnoreCase(w.text, part)) {
                bits |= w.bits;
                known = true;
            }
        // A part that matched no entry is reported once and adds no bit.
        if (!known)
            unknown(part);
    }
    return bits;
}

// Every default button is 80 by 30, at y 50 with bottom alignment; the callers choose its label,
// action, shift, x and horizontal alignment.
ButtonRecord defaultButton(const char* label, const char* action, int32_t shift, int32_t flags, int32_t x,
                           int32_t hAlign) {
    ButtonRecord b;
    setRecordText(b.label, label);
    setRecordText(b.action, action);
    b.dialogShift = shift;
    b.flags = flags;
    b.x = x;
    b.y = 50;
    b.width = 80;
    b.height = 30;
    b.hAlign = hAlign;
    b.vAlign = AlignBottom;
    return b;
}

// Gives a page a bottom separator line, Next (shift 1), Cancel (action "Cancel") and, except on
// pages named Welcome, Finish or BadFinish in any case, Back (shift -1).
void appendDefaultControls(DialogRecord& dialog) {
    ElementRecord line;
    line.kind = ElementHLine;
    line.x = 1;
    line.y = 70;
    line.width = -1;
    line.height = 1;
    line.hAlign = AlignLeft;
    line.vAlign = AlignBottom;
    dialog.elements.Add(line);
    dialog.buttons.Add(defaultButton("&Next", "", 1, ButtonShift, 100, AlignRight));
    dialog.buttons.Add(defaultButton("&Cancel", "Cancel", 0, ButtonAction, 20, AlignLeft));
    if (!equalsIgnoreCase(dialog.name, "Welcome") && !equalsIgnoreCase(dialog.name, "Finish") &&
        !equalsIgnoreCase(dialog.name, "BadFinish"))
        dialog.buttons.Add(defaultButton("&Back", "", -1, ButtonShift, 190, AlignRight));
}

}  // namespace

// A node out of range yields a default record, with node 0 and an empty name.
DialogRecord Installer::readDialogHeader(int node) {
    DialogRecord dialog;
    if (node < 0 || node >= description.Count())
        return dialog;
    // The first reader, with no context name, only fetches the element's tag; the second reader
    // uses that tag as its context for the messages it logs.
    const char* tag = DescriptionReader(description, logConsole, nullptr).tag(node);
    DescriptionReader reader(description, logConsole, tag);
    reader.copy(dialog.name, tag, node, "tag");
    // A name that differs from a page type only in case gets a warning: "finish" would be an
    // ordinary page, not the Finish page.
    for (const char* type : pageTypes)
        if (std::strcmp(type, dialog.name) != 0 && equalsIgnoreCase(type, dialog.name) && logConsole)
            logConsole->Printf("WARNING: Dialog <%s> is an ordinary page: page types are written exactly as %s",
                               dialog.name, type);
    dialog.node = node;
    // Known Special words are ORed into the flags, so "Finish;Busy" gives 0x08 | 0x20 = 0x28;
    // unknown words are only logged.
    dialog.flags = wordBits(reader.attribute(node, "Special"), specialWords, [this](const char* word) {
        if (logConsole)
            logConsole->Printf("WARNING: Unknown dialog special attribute encontered: %s", word);
    });
    reader.copyAttribute(dialog.condition, node, "Condition");
    // autoCondition stays empty when the attribute is absent, as attribute then returns null.
    if (const char* autoCondition = reader.attribute(node, "AutoCondition"))
        dialog.autoCondition = CharString(autoCondition);
    reader.decimal(node, "w", &dialog.width);
    reader.decimal(node, "h", &dialog.height);
    // Both colours are looked up in the colour theme from the attribute text, which is null when
    // the attribute is absent.
    dialog.colours.background = colourTheme.getColour(reader.attribute(node, "BkgColour"));
    dialog.colours.foreground = colourTheme.getColour(reader.attribute(node, "FgColour"));
    return dialog;
}

// Only children tagged Trigger, in any case, are read. Always returns 0: a bad trigger is logged
// and dropped, never a failure.
int Installer::readTriggers(DialogRecord& dialog) {
    DescriptionReader reader(description, logConsole, dialog.name);
    for (int node : reader.children(dialog.node)) {
        if (!equalsIgnoreCase(reader.tag(node), "Trigger"))
            continue;
        TriggerRecord t;
        t.events = wordBits(reader.attribute(node, "EvaluateOn"), eventWords, [&](const char* word) {
            if (logConsole)
                logConsole->Printf("WARNING: Unrecognized trigger evaluation: %s (Parent dlg name: %s)", word,
                                   dialog.name);
        });
        // Without a Type attribute, or with an unknown one, type stays 0 (VarChange) and a Value
        // is still required.
        bool needsValue = true;
        if (const char* type = reader.attribute(node, "Type")) {
            const TriggerKind* kind = nullptr;
            // The kind names differ even ignoring case, so at most one entry matches.
            for (const TriggerKind& k : triggerKinds)
                if (equalsIgnoreCase(k.word, type))
                    kind = &k;
            if (kind) {
                t.type = kind->type;
                needsValue = kind->needsValue;
            } else if (logConsole) {
                logConsole->Printf("WARNING: Unrecognized trigger type = %s (Parent dlg name: %s)", type, dialog.name);
            }
        }
        reader.copyAttribute(t.variable, node, "Variable");
        // The raw pointer is kept so the check below can tell a missing Value, which is null, from
        // an empty one.
        const char* value = reader.attribute(node, "Value");
        reader.copy(t.value, value, node, "Value");
        reader.copyAttribute(t.condition, node, "Condition");
        // matchTokenLists compares UpdateList against the four names; only the low four bits, the
        // UpdateMask values, are kept.
        t.updateMask = static_cast<int32_t>(
            OrvoUtils::matchTokenLists(reader.attribute(node, "UpdateList"), "Controls;Fields;Tasks;Buttons", ';') &
            0xF);
        if (const char* text = reader.text(node))
            t.text = CharString(text);
        // A trigger is dropped when none of its EvaluateOn words was known, since no event would
        // ever run it, or when its type needs a Value that is absent; both cases log the same
        // warning.
        if (t.events == 0 || (needsValue && !value)) {
            if (logConsole)
                logConsole->Printf("WARNING: Extracted a trigger with no type nor specified value (Parent dlg name: %s)",
                                   dialog.name);
            continue;
        }
        dialog.triggers.Add(t);
    }
    return 0;
}

namespace {

// The dialog's first child named exactly tag; -1, logged, when there is none.
int requiredChild(const PXML& document, PConsole* log, const DialogRecord& dialog, const char* tag) {
    int child = document.FindNextChild(dialog.node, tag, dialog.node);
    if (child < 0 && log)
        log->Printf("ERROR: Could NOT find <%s> tag! (parent: %s)", tag, dialog.name);
    return child;
}

}  // namespace

// Every child of TaskList becomes a task, whatever its tag, and the tag is the name readSubDialogs
// looks for. A missing TaskList returns -1 and is logged, but unlike readSubDialogs' failures it
// is not kept in dialogsProblem.
int Installer::readTaskList(DialogRecord& dialog) {
    int list = requiredChild(description, logConsole, dialog, "TaskList");
    if (list < 0)
        return -1;
    DescriptionReader reader(description, logConsole, dialog.name);
    for (int node : reader.children(list)) {
        TaskRecord task;
        reader.copy(task.name, reader.tag(node), node, "tag");
        reader.copyAttribute(task.currentLabel, node, "CurrentLabel");
        reader.copyAttribute(task.finishLabel, node, "FinishLabel");
        reader.copyAttribute(task.unreachedLabel, node, "UnreachedLabel");
        reader.copyAttribute(task.showCondition, node, "ShowCondition");
        reader.copyAttribute(task.enableCondition, node, "EnableCondition");
        dialog.tasks.Add(task);
    }
    return 0;
}

// Sub-dialogs are added in task-list order, not in the order of <SubDialogs>, so subDialogs[i]
// matches tasks[i]. Returns the sum of what readButtons gave for them, or -1.
int Installer::readSubDialogs(DialogRecord& dialog) {
    int holder = requiredChild(description, logConsole, dialog, "SubDialogs");
    if (holder < 0)
        return -1;
    DescriptionReader reader(description, logConsole, dialog.name);
    std::vector<int> candidates = reader.children(holder);
    std::vector<bool> used(candidates.size(), false);
    int buttons = 0;
    // Entry i of the task list stands for sub-dialog i: both lists must match
    // one to one, or task states would land on the wrong pages.
    for (int i = 0; i < dialog.tasks.Count(); ++i) {
        const char* taskName = dialog.tasks[i].name;
        size_t found = candidates.size();
        // Tags compare exactly, and the first candidate with the name is taken whether used or
        // not. Two tasks with one name therefore hit "listed twice"; two sub-dialogs with one tag
        // leave the second unclaimed, which fails below.
        for (size_t k = 0; k < candidates.size() && found == candidates.size(); ++k)
            if (std::strcmp(reader.tag(candidates[k]), taskName) == 0)
                found = k;
        if (found == candidates.size())
            return dialogsFailure(std::string("Task \"") + taskName + "\" has no sub-dialog in <SubDialogs>! (parent: " +
                                  dialog.name + ")");
        if (used[found])
            return dialogsFailure(std::string("Task \"") + taskName + "\" is listed twice in <TaskList>! (parent: " +
                                  dialog.name + ")");
        used[found] = true;
        // A sub-dialog is read like a page but gets no task list or sub-dialogs of its own, even
        // when its Special holds HasSubDialogs.
        DialogRecord sub = readDialogHeader(candidates[found]);
        // The Retain words are the names leavePage hands to the interface to keep when this page
        // is left.
        OrvoUtils::splitString(reader.attribute(sub.node, "Retain"), ';', sub.retain, 0);
        readFields(sub);
        readElements(sub);
        buttons += readButtons(sub);
        readTriggers(sub);
        dialog.subDialogs.Add(sub);
    }
    // Every sub-dialog must be claimed by a task; an extra one fails the whole page, after all the
    // claimed ones were already added.
    for (size_t k = 0; k < candidates.size(); ++k)
        if (!used[k])
            return dialogsFailure(std::string("Sub-dialog <") + reader.tag(candidates[k]) +
                                  "> has no entry in <TaskList>! (parent: " + dialog.name + ")");
    return buttons;
}

// Returns -1 so callers can return its result directly as their failure.
int Installer::dialogsFailure(const std::string& text) {
    if (logConsole)
        logConsole->Printf("ERROR: %s", text.c_str());
    dialogsProblem = text;
    return -1;
}

// The previous dialogs are freed first. A failed read keeps the pages read up to and including the
// failing one.
int Installer::readDialogs(int uninstall) {
    const char* tag = uninstall ? "UninstallDialogs" : "Dialogs";
    dialogs.Free();
    int root = description.FindNext(tag, -1);
    if (root < 0)
        return dialogsFailure(std::string("Could NOT find <") + tag + "> tag!");
    DescriptionReader reader(description, logConsole, tag);
    int buttons = 0;  // over the whole element: defaults only until some page has its own
    int failure = 0;
    for (int node : reader.children(root)) {
        DialogRecord dialog = readDialogHeader(node);
        OrvoUtils::splitString(reader.attribute(node, "Retain"), ';', dialog.retain, 0);
        readFields(dialog);
        readElements(dialog);
        buttons += readButtons(dialog);
        readTriggers(dialog);
        // The task list must be read first, because readSubDialogs matches sub-dialogs against it.
        if (dialog.hasSubDialogs()) {
            int result = readTaskList(dialog);
            if (result >= 0)
                result = readSubDialogs(dialog);
            if (result < 0)
                failure = result;
            else
                buttons += result;
        }
        // The count sums over pages. For example, pages 0 and 1 with no buttons get the defaults;
        // page 2 with 3 buttons gets none; page 3 without buttons also gets none, since the sum is
        // still 3.
        if (buttons == 0)
            appendDefaultControls(dialog);
        dialogs.Add(dialog);
        // The failing page is still added, with any defaults, before the loop stops.
        if (failure)
            break;
    }
    if (dialogs.Count() == 0 && logConsole)
        logConsole->Printf("WARNING: <%s> holds no dialogs", tag);
    // Returns 0, or -1 when some page's task list or sub-dialogs failed; an element with no
    // dialogs only warns.
    return failure;
}
