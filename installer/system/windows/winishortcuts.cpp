// Shortcut files: shell links and Internet shortcuts, removed again by the
// path their undo entry names.
#include <string>

#include "installer/system/filehelpers.h"
#include "installer/system/windows/systemsettings.h"
#include "installer/system/windows/wini.h"
#include "installer/ui/installerui.h"
#include "platform/files.h"

namespace {

const size_t lineLimit = 1559;

// Nothing is reported without a UI; the UI's events are processed first, and the error list goes
// to reportSettingChange only on a failure, while a success passes null.
void reportShortcut(InstallerUI* ui, bool ok, const char* prefix, const std::string& path, FixedStringList* errors) {
    if (!ui)
        return;
    ui->processEvents();
    reportSettingChange(ui, std::string(prefix) + " shortcut " + path, lineLimit, ok ? nullptr : errors);
}

}  // namespace

// Type codes: 2 makes a shell link, 3 an Internet shortcut and 4 a link to the uninstaller. Any
// code below 2 and a null path fail with 0; only code 1 with a path is reported to the user.
// Returns 1 on success.
int Wini::createShortcut(int type, const char* path, const char* target, const char* description,
                         const char* arguments, const char* startFolder, const char* iconPath, char* undo,
                         int undoSize, int runElevated, InstallerUI* ui) {
    if (type < 2 || !path) {
        // The step fails on it: the user is told which one, and why.
        if (type == 1 && path)
            reportShortcut(ui, false, "FAILED to create ", std::string(path) + ": a Symlink shortcut is not supported",
                           getErrorList());
        return 0;
    }
    std::string entry = std::string("CREATE\t") + path;
    // The undo entry "CREATE\t<path>" is written before anything touches the disk, so an empty
    // path, a path recordable refuses or a full undo buffer fails the step with no file made.
    bool ok = *path && recordable(path) && putUndoEntry(undo, undoSize, entry);
    if (ok) {
        if (type == 2)
            ok = createLinkShortcut(path, target, description, arguments, startFolder, iconPath, runElevated);
        else if (type == 3)
            ok = createUrlShortcut(path, target);
        else if (type == 4)
            ok = createUninstallShortcut(path, description);
        else
            ok = false;
    }
    // On any failure the undo buffer is emptied, so no entry names a shortcut that was not
    // created.
    if (!ok && undo && undoSize > 0)
        undo[0] = '\0';
    reportShortcut(ui, ok, ok ? "Create " : "FAILED to create ", path, getErrorList());
    return ok ? 1 : 0;
}

// Links to the command and arguments read from the uninstall entry, with no start folder or icon
// and runElevated set to 1; fails on a null path or when that entry cannot be read.
bool Wini::createUninstallShortcut(const char* path, const char* description) {
    char command[4096], arguments[4096];
    if (!path || !readUninstallEntryData(command, sizeof command, arguments, sizeof arguments, true))
        return false;
    return createLinkShortcut(path, command, description, arguments, nullptr, nullptr, 1);
}

// Entries whose keyword is not CREATE are left alone and count as success. With a non-empty base
// the file goes through removeBelow(base, rest, false), otherwise through removeFile; a return
// code of 0 means success, and any other code's message is added to the failure report.
int Wini::removeShortcut(const char* entry, InstallerUI* ui, const char* base) {
    if (!entry)
        return 0;
    const char* rest;
    if (entryKeyword(entry, &rest) != "CREATE")
        return 1;
    const int rc = base && *base ? platform::removeBelow(base, rest, false) : platform::removeFile(rest);
    reportShortcut(ui, rc == 0, rc == 0 ? "Remove " : "FAILED to remove ",
                   rc == 0 ? std::string(rest) : std::string(rest) + ": " + platform::errorMessage(rc), getErrorList());
    return rc == 0 ? 1 : 0;
}
