// Work of the special pages that lives outside the page executor: the folder
// fields made clean before the installation, and the revert steps that the
// pages start.
//
// The steps this build does not have yet say so in the log and fail, so that
// no page reports work as done that was never done.
#include "foundation/pconsole.h"
#include "installer/engine/installer.h"
#include "utils/pathtext.h"

void Installer::normalizePathFields() {
    auto normalizeFields = [this](const DialogRecord& page) {
        for (int i = 0; i < page.fields.Count(); ++i) {
            const FieldRecord& field = page.fields[i];
            if (field.type != FieldDirectory)
                continue;
            char value[variableTextSize];
            if (getVariable(field.variable, value, sizeof value) == -1)
                continue;
            if (OrvoUtils::normalizePath(value) > 0)
                setVariable(field.variable, value);
        }
    };
    for (int d = 0; d < dialogs.Count(); ++d) {
        normalizeFields(dialogs[d]);
        for (int s = 0; s < dialogs[d].subDialogs.Count(); ++s)
            normalizeFields(dialogs[d].subDialogs[s]);
    }
}

int Installer::missingPageWork(const char* what) {
    if (logConsole)
        logConsole->Printf("ERROR: %s is not available in this build", what);
    return -1;
}

int Installer::revertInstallation(InstallerUI*) { return missingPageWork("Reverting the installation"); }

int Installer::revertUninstallation(InstallerUI*) { return missingPageWork("Reverting the uninstallation"); }
