// The folder fields made clean before the installation.
#include "foundation/pconsole.h"
#include "installer/engine/installer.h"
#include "utils/pathtext.h"

// Visits every dialog and each of its sub-dialogs. For each directory field whose variable can be
// read, the variable is written back only when OrvoUtils::normalizePath returns a positive result.
// Other fields, unreadable variables and results of zero or less are left as they are.
void Installer::normalizePathFields() {
    auto normalizeFields = [this](const DialogRecord& page) {
        for (int i = 0; i < page.fields.Count(); ++i) {
            const FieldRecord& field = page.fields[i];
            if (field.type != FieldDirectory)
                continue;
            char value[variableTextSize];
            // A result of -1 means the variable could not be read, so the field is skipped rather
            // than normalized from an unset buffer.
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
