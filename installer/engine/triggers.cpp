// Triggers: the actions a page runs when it is entered or left, and those of
// DefValues, which run once after the defaults are read.
#include <string>

#include "foundation/pconsole.h"
#include "installer/engine/installer.h"
#include "platform/files.h"
#include "utils/pathtext.h"
#include "utils/stringutils.h"

// Runs the triggers of a list in order: each one whose event mask shares a bit with event and
// whose condition evaluates to nonzero is dispatched by type to the variable setters, a file
// check, debug logging, file actions, a UI action or releasing the payload. Each trigger acts on
// the shared variable table at once, so later triggers in the list read what earlier ones set.
// Unknown types, bad StringReplace input and failed resets only log, and the result is always 0.
int Installer::runTriggers(InstallerUI* ui, int event, const PArray<TriggerRecord>& list) {
    for (int i = 0; i < list.Count(); ++i) {
        const TriggerRecord& trigger = list[i];
        if (!(trigger.events & event) || evaluateCondition(trigger.condition) == 0)
            continue;
        switch (trigger.type) {
        // A value made from a password is as secret as the password.
        case TriggerVarChange: {
            char value[1560];
            // Expanded non-strictly: an unknown [NAME] stays in the value as written instead of
            // emptying it.
            expandExpression(trigger.value, value, sizeof value, 0);
            noteSource(trigger.variable, trigger.value);
            setVariable(trigger.variable, value);
            break;
        }
        case TriggerVarReset:
            // Mode 1 recomputes the value from the stored $NAME expression and marks the variable
            // for recalculation; a nonzero result means the table has no such variable.
            if (resetVariable(trigger.variable, 1) != 0 && logConsole)
                logConsole->Printf("WARNING: Trying to reset non-existent variable: %s", trigger.variable);
            break;
        case TriggerVarRecalculation:
            // An unknown name gives -1, which excludes no variable, so every variable flagged for
            // recalculation is recomputed.
            recalculateVariables(findUserVariable(trigger.variable));
            break;
        case TriggerStringReplace: {
            int index = findUserVariable(trigger.variable);
            // Only table variables qualify: built-ins, $NAME and ?NAME are never stored there.
            // value is the text searched for and must not be empty; text is its replacement, and a
            // null one counts as empty.
            if (index >= 0 && trigger.value[0]) {
                PArray<OrvoUtils::StringPair> pairs(1);
                pairs.Add(OrvoUtils::StringPair(trigger.value, trigger.text.c_str() ? trigger.text.c_str() : ""));
                OrvoUtils::CharString replaced = OrvoUtils::replaceAll(variables[index].value, pairs);
                noteSource(trigger.variable, trigger.text.c_str(), true);
                setVariable(trigger.variable, replaced.c_str() ? replaced.c_str() : "");
            } else if (logConsole) {
                if (trigger.value[0])
                    logConsole->Printf("WARNING: Unknown or predefined variable used for StringReplace trigger: %s",
                                       trigger.variable);
                else
                    logConsole->Printf(
                        "ERROR: Empty source string is invalid for StringReplace triggers! (Variable %s)",
                        trigger.variable);
            }
            break;
        }
        case TriggerFileCheck: {
            char path[1560];
            expandExpression(trigger.value, path, sizeof path, 0);
            // The normalized path is both the one tested and the one stored.
            OrvoUtils::normalizePath(path);
            noteSource(trigger.variable, trigger.value);
            // An empty expansion is not tested; a missing file resets the variable to its default
            // (mode 2), so no earlier path survives.
            if (path[0] && platform::fileInfo(path).exists)
                setVariable(trigger.variable, path);
            else if (resetVariable(trigger.variable, 2) != 0 && logConsole)
                logConsole->Printf("WARNING: Trying to reset non-existent variable: %s", trigger.variable);
            break;
        }
        case TriggerDebugExpression: {
            // Without a console there is nowhere to write, so nothing is expanded.
            if (!logConsole)
                break;
            char value[2048];
            // This expansion only tells whether the trigger is empty; the logged text comes from
            // shownExpansion, which shows secret references as asterisks.
            expandExpression(trigger.value, value, sizeof value, 0);
            if (!value[0])
                logConsole->Printf("WARNING: Empty debug trigger in dialog (%d, %d)", currentDialog, currentSubDialog);
            else
                logConsole->Printf("DEBUG: Dlg (%d, %d) trigger expanded value: %s", currentDialog, currentSubDialog,
                                   shownExpansion(trigger.value).c_str());
            break;
        }
        case TriggerRunActions:
            runFiles(ui, trigger.value);
            break;
        case TriggerUI:
            runUiTrigger(ui, trigger.value);
            break;
        case TriggerFreeMemory:
            freePayload();
            break;
        default:
            if (logConsole)
                logConsole->Printf("WARNING: Unrecognized trigger type (%d)", trigger.type);
            break;
        }
    }
    return 0;
}
