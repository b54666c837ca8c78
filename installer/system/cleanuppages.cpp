// The two pages of the deferred cleanup log: one lists what the log still
// asks to remove, the other removes it and keeps in the log only what stayed.
#include <cmath>
#include <string>

#include "foundation/pconsole.h"
#include "installer/engine/installer.h"
#include "installer/system/cleanuplog.h"
#include "installer/system/filehelpers.h"
#include "installer/system/fixedstringlist.h"
#include "installer/system/trustedfiles.h"
#include "installer/ui/installerui.h"
#include "platform/faultpoints.h"
#include "platform/files.h"
#include "platform/system.h"

using OrvoUtils::CharString;

namespace {

bool pathExists(const char* path) { return platform::fileInfo(path, true).exists; }

bool environmentHas(const char* name) {
    std::string value;
    return platform::getEnv(name, &value);
}

// A cleanup log that could name anything on the system to remove: its
// reason, else null.
const char* untrustedCleanupLog() {
    CharString path = cleanupLogPath();
    if (!path.c_str())
        return nullptr;
    platform::FileInfo info = platform::fileInfo(path.c_str(), true);
    if (!info.exists)
        return nullptr;
    if (info.isLink)
        return "it is not a plain file";
    return untrustedFileReason(info);
}

// Why a removal on the drives was refused, as ": " and the reason: another
// user's link on the way (named), or a way that led off the drives; ""
// for any other failure.
std::string refusal(const char* path, int rc) {
    if (rc == platform::errOutsideMachine)
        return ": " + platform::errorMessage(rc);
    if (rc != platform::errLinkInPath)
        return std::string();
    const std::string link = platform::linkOfOtherUserOnWay(path);
    return link.empty() ? std::string()
                        : ": " + platform::errorMessage(platform::errLinkOfOtherUser) + ": " + link;
}

// A damaged line as it can be shown: its NUL bytes as \0, without its end.
std::string shownLine(const std::string& line) {
    std::string shown;
    for (char c : line)
        if (c == '\0')
            shown += "\\0";
        else if (c != '\n')
            shown += c;
    return shown;
}

}  // namespace

int Installer::showCleanupDetails(InstallerUI* ui) {
    if (!ui)
        return 0;
    CleanupLog log;
    std::string why;
    if (int rc = log.read(&why)) {
        ui->addLogText("ERROR: Could not read cleanup log", true);
        // Another user's link on its way is named.
        if (rc == -2)
            ui->addLogText(why.c_str(), true);
        return 0;
    }
    struct Group {
        int type;
        const char* heading;
    } const groups[] = {
        {CleanupLog::TypeFile, "Files:"},
        {CleanupLog::TypeDir, "Directories:"},
        {CleanupLog::TypeEnv, "Environment variables:"},
        {CleanupLog::TypeNone, "Unknown items (manual cleanup required):"},
    };
    for (const Group& group : groups) {
        const PArray<CharString>& entries = log.list(group.type);
        int shown = 0;
        for (int i = 0; i < entries.Count(); ++i) {
            const char* entry = entries[i].c_str();
            bool applies = group.type == CleanupLog::TypeNone ? true
                           : group.type == CleanupLog::TypeEnv ? environmentHas(entry)
                                                                : pathExists(entry);
            if (!applies)
                continue;
            if (shown++ == 0)
                ui->addLogText(group.heading, true);
            ui->addLogText(entry, i % 32 == 31);
        }
        if (shown)
            ui->addLogText("", true);
    }
    if (!log.damagedLines().empty()) {
        ui->addLogText("Damaged lines (left as they are):", true);
        for (const std::string& line : log.damagedLines())
            ui->addLogText(shownLine(line).c_str(), false);
        ui->addLogText("", true);
    }
    return 0;
}

int Installer::runInstallationCleanup(InstallerUI* ui) {
    cleanupList.clear();
    if (const char* why = untrustedCleanupLog()) {
        if (logConsole)
            logConsole->Printf("ERROR: The cleanup log %s is not used: %s", cleanupLogPath().c_str(), why);
        if (errorList)
            errorList->add((std::string("FAILED to read cleanup log ") + cleanupLogPath().c_str()).c_str());
        return 0;
    }
    std::string why;
    const int read = cleanupList.read(&why);
    // Another user's link on its way is refused as a link at the log
    // itself is above.
    if (read == -2) {
        if (logConsole)
            logConsole->Printf("ERROR: The cleanup log %s", why.c_str());
        if (errorList)
            errorList->add((std::string("FAILED to read cleanup log ") + cleanupLogPath().c_str()).c_str());
    }
    if (read != 0)
        return 0;
    CleanupLog leftovers;

    auto report = [&](const std::string& text, bool flush) {
        if (ui)
            ui->addLogText(text.c_str(), flush);
    };
    auto failed = [&](const std::string& text) {
        if (errorList)
            errorList->add(text.c_str());
    };

    // A damaged line names nothing for certain: it stays in the log.
    leftovers.keepDamaged(cleanupList.damagedLines());
    for (const std::string& line : cleanupList.damagedLines()) {
        std::string text = "FAILED: a damaged line of the cleanup log is left as it is (" +
                           std::string(line.empty() || line.back() != '\n' ? "cut off" : "it holds a NUL") +
                           "): " + shownLine(line);
        report(text, false);
        failed(text);
        if (logConsole)
            logConsole->Printf("ERROR: %s", text.c_str());
    }

    const PArray<CharString>& unknown = cleanupList.list(CleanupLog::TypeNone);
    if (unknown.Count() > 0 || !cleanupList.damagedLines().empty()) {
        for (int i = 0; i < unknown.Count(); ++i) {
            leftovers.addLine(unknown[i].c_str());
            report(std::string("Unknown action ") + unknown[i].c_str(), false);
        }
    } else {
        CharString path = cleanupLogPath();
        const int rc = path.c_str() ? platform::removeOnDrive(path.c_str(), false) : platform::errInvalid;
        if (rc != 0) {
            std::string text = std::string("FAILED to remove cleanup log ") + (path.c_str() ? path.c_str() : "") +
                               refusal(path.c_str(), rc);
            report(text, true);
            failed(text);
        }
    }

    const PArray<CharString>& files = cleanupList.list(CleanupLog::TypeFile);
    const PArray<CharString>& dirs = cleanupList.list(CleanupLog::TypeDir);
    const PArray<CharString>& names = cleanupList.list(CleanupLog::TypeEnv);
    const int total = files.Count() + dirs.Count() + names.Count();
    int handled = 0;
    auto progress = [&]() {
        ++handled;
        if (ui)
            ui->setOverallProgress(static_cast<int>(std::ceil(handled * 100.0 / total)));
    };
    auto flush = [&]() {
        if (ui)
            ui->addLogText(nullptr, true);
    };
    auto events = [&]() {
        if (ui)
            ui->processEvents();
    };
    // A recorded path that is not a full one, or has "." or ".." parts, may
    // name another place than the installation meant: it is left alone.
    auto unfit = [&](const char* path, bool folder) {
        const char* why = unfitMachinePath(path, folder);
        if (why && logConsole)
            logConsole->Printf("ERROR: The cleanup entry %s is left alone: %s", path, why);
        return why != nullptr;
    };

    // Files in order, then folders from the last to the first (the deepest
    // of a tree sorts after its parents), each with its three report texts.
    struct Removal {
        const PArray<CharString>& list;
        bool folders;
        const char* done;
        const char* failure;
        const char* missing;
    } const removals[] = {
        {files, false, "Delete ", "FAILED to delete ", "Missing "},
        {dirs, true, "Removed directory ", "FAILED to remove ", "Missing directory "},
    };
    for (const Removal& removal : removals) {
        for (int index = 0; index < removal.list.Count(); ++index) {
            events();
            const char* path = removal.list[removal.folders ? removal.list.Count() - 1 - index : index].c_str();
            std::string text;
            int rc = -1;
            if (!unfit(path, removal.folders)) {
                // Reached again from the drive's folder: what was checked
                // above may have been swapped since.
                platform::stopPoint(("cleanup: entry checked: " + std::string(path)).c_str());
                rc = platform::removeOnDrive(path, removal.folders);
            }
            // Another user's link is named also where it led the path off
            // the drives.
            const std::string refused = rc > 0                                       ? refusal(path, rc)
                                        : rc < 0 && !unfitRecordedPath(path, removal.folders) ? refusal(path, platform::errLinkInPath)
                                                                                            : std::string();
            if (!refused.empty() && logConsole)
                logConsole->Printf("ERROR: The cleanup entry %s is left alone%s", path, refused.c_str());
            if (rc == 0) {
                text = removal.done + std::string(path);
            } else if (!refused.empty() || pathExists(path)) {
                // What lies behind a refused link may be there still.
                text = removal.failure + std::string(path) + refused;
                if (removal.folders)
                    leftovers.addDir(path);
                else
                    leftovers.addFile(path);
                failed(text);
            } else {
                text = removal.missing + std::string(path);
            }
            progress();
            report(text, index % 32 == 31);
        }
        flush();
    }

    for (int i = 0; i < names.Count(); ++i) {
        events();
        const char* name = names[i].c_str();
        // The engine reports the removal itself.
        if (!updateEnvironmentVariable(name, nullptr, 4, nullptr, 0, ui, 0)) {
            failed(std::string("FAILED to remove ") + name);
            leftovers.addEnv(name);
        }
        progress();
    }
    flush();

    // A log of which nothing went stays as it was, its order included.
    bool kept = unknown.Count() > 0 || !cleanupList.damagedLines().empty();
    bool nothingWent = kept && leftovers.totalCount() == cleanupList.totalCount();
    if ((leftovers.totalCount() > 0 || !leftovers.damagedLines().empty()) && !nothingWent) {
        std::string why;
        if (leftovers.write(&why) != 0) {
            if (logConsole)
                logConsole->Printf("ERROR: %s", why.c_str());
            failed(why);
        }
    }
    return 0;
}
