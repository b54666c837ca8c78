// The description's records as the user interfaces ask for them: dialogs,
// sub-dialogs and their elements, fields, buttons and tasks by index, which
// parts of a page a changed variable touches, and the page's condition.
#include <cstring>
#include <string>
#include <vector>

#include "installer/engine/installer.h"

namespace {

// The range is half-open: -1 and count are both outside, and a count of 0 admits no index.
bool inside(int index, int count) { return index >= 0 && index < count; }

// This is a plain substring test, not a whole-word match; a null text never contains anything.
bool contains(const char* text, const char* name) { return text && std::strstr(text, name) != nullptr; }

}  // namespace

// A negative subDialog selects the top-level dialog itself. Example: with 2 sub-dialogs,
// getDialog(0, 1) gives the second one and getDialog(0, 2) gives null.
DialogRecord* Installer::getDialog(int dialog, int subDialog) {
    if (!inside(dialog, dialogs.Count()))
        return nullptr;
    if (subDialog < 0)
        return &dialogs[dialog];
    return inside(subDialog, dialogs[dialog].subDialogs.Count()) ? &dialogs[dialog].subDialogs[subDialog] : nullptr;
}

int Installer::getDialogCount() { return dialogs.Count(); }

// An unknown dialog gives -1 for width and height, while the count getters give 0.
int Installer::getDialogWidth(int dialog) { return inside(dialog, dialogs.Count()) ? dialogs[dialog].width : -1; }

int Installer::getDialogHeight(int dialog) { return inside(dialog, dialogs.Count()) ? dialogs[dialog].height : -1; }

int Installer::getSubDialogCount(int dialog) {
    return inside(dialog, dialogs.Count()) ? dialogs[dialog].subDialogs.Count() : 0;
}

// The element, field and button lookups share getDialog, so an out-of-range sub-dialog gives null
// and a count of 0, never the parent page.
ElementRecord* Installer::getElement(int dialog, int index, int subDialog) {
    DialogRecord* page = getDialog(dialog, subDialog);
    return page && inside(index, page->elements.Count()) ? &page->elements[index] : nullptr;
}

int Installer::getElementCount(int dialog, int subDialog) {
    DialogRecord* page = getDialog(dialog, subDialog);
    return page ? page->elements.Count() : 0;
}

FieldRecord* Installer::getField(int dialog, int index, int subDialog) {
    DialogRecord* page = getDialog(dialog, subDialog);
    return page && inside(index, page->fields.Count()) ? &page->fields[index] : nullptr;
}

int Installer::getFieldCount(int dialog, int subDialog) {
    DialogRecord* page = getDialog(dialog, subDialog);
    return page ? page->fields.Count() : 0;
}

ButtonRecord* Installer::getButton(int dialog, int index, int subDialog) {
    DialogRecord* page = getDialog(dialog, subDialog);
    return page && inside(index, page->buttons.Count()) ? &page->buttons[index] : nullptr;
}

int Installer::getButtonCount(int dialog, int subDialog) {
    DialogRecord* page = getDialog(dialog, subDialog);
    return page ? page->buttons.Count() : 0;
}

// Tasks belong to the top-level dialog only, so there is no sub-dialog parameter.
TaskRecord* Installer::getTask(int dialog, int index) {
    if (!inside(dialog, dialogs.Count()) || !inside(index, dialogs[dialog].tasks.Count()))
        return nullptr;
    return &dialogs[dialog].tasks[index];
}

// Unlike the other counts, an unknown dialog gives -1 here.
int Installer::getTaskCount(int dialog) { return inside(dialog, dialogs.Count()) ? dialogs[dialog].tasks.Count() : -1; }

// This builds the bits of the page parts to refresh when variable name changes. A null name or
// unknown dialog gives 0.
int Installer::getVariableUpdateMask(const char* name, int dialog, int subDialog) {
    if (!name || !inside(dialog, dialogs.Count()))
        return 0;
    DialogRecord& owner = dialogs[dialog];
    // Unlike getDialog, a negative or out-of-range sub-dialog falls back to the owning dialog.
    DialogRecord& page = subDialog >= 0 && owner.hasSubDialogs() && subDialog < owner.subDialogs.Count()
                             ? owner.subDialogs[subDialog]
                             : owner;
    int mask = 0;
    std::vector<std::string> validationNames;
    // Recalculated expressions name variables with a leading $, so they are searched for "$name".
    std::string reference = std::string("$") + name;
    // The loop stops at the first field that sets UpdateFields, so only fields read up to there
    // add their validation variables.
    for (int i = 0; i < page.fields.Count() && !(mask & UpdateFields); ++i) {
        const FieldRecord& f = page.fields[i];
        if (contains(f.condition, name) || contains(f.enable, name))
            mask |= UpdateFields;
        if (f.validationVariable[0])
            validationNames.push_back(f.validationVariable);
        int v = mask & UpdateFields ? -1 : variables.find(f.variable);
        // Example: a field on TOTAL, recalculated from "$SIZE*2", is refreshed when SIZE changes.
        if (v >= 0 && (variables[v].flags & VariableRecalculate) && contains(variables[v].expression, reference.c_str()))
            mask |= UpdateFields;
    }
    for (int i = 0; i < page.elements.Count() && !(mask & UpdateControls); ++i) {
        const char* condition = page.elements[i].condition;
        if (!condition[0])
            continue;
        bool touched = contains(condition, name);
        // An element also counts when its condition names a validation variable of a field read
        // above.
        for (const std::string& v : validationNames)
            touched = touched || contains(condition, v.c_str());
        if (touched)
            mask |= UpdateControls;
    }
    for (int i = 0; i < page.buttons.Count(); ++i)
        if (contains(page.buttons[i].enableCondition, name))
            mask |= UpdateButtons;
    // Tasks are read from the owner even when a sub-dialog was chosen.
    for (int i = 0; i < owner.tasks.Count() && !(mask & UpdateTasks); ++i)
        if (contains(owner.tasks[i].enableCondition, name))
            mask |= UpdateTasks;
    for (int i = 0; i < page.triggers.Count(); ++i)
        if (contains(page.triggers[i].condition, name))
            mask |= page.triggers[i].updateMask;
    return mask;
}

// The result is 0 with no current page or a false condition, 1 when it holds, and 2 when the page
// has none; the control variable is set only after an evaluation.
int Installer::evaluateDialogCondition(InstallerUI* ui) {
    if (!inside(currentDialog, dialogs.Count()))
        return 0;
    DialogRecord* page = &dialogs[currentDialog];
    // A page with sub-dialogs is judged by the current sub-dialog's condition, and gives 0 when
    // that index is out of range.
    if (page->hasSubDialogs()) {
        if (!inside(currentSubDialog, page->subDialogs.Count()))
            return 0;
        page = &page->subDialogs[currentSubDialog];
    }
    DlgCondition* condition = page->pageCondition.Get();
    if (!condition)
        return 2;
    int holds = condition->evaluate(this, ui) ? 1 : 0;
    setControlVariable(ControlDlgCondition, holds ? "1" : "0");
    return holds;
}
