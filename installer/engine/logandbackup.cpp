// The action log and the backup of the main installation: their places
// checked and cleared before anything changes, the two begun in the
// temporary folder with the log's first lines and the folders that their
// places lack, and at the end of the run put in their places, or kept for
// an uninstall where they could not be.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/pconsole.h"
#include "installer/engine/descriptionreader.h"
#include "installer/engine/installer.h"
#include "installer/engine/installrun.h"
#include "installer/system/actionlog.h"
#include "installer/system/backupfile.h"
#include "installer/system/errors.h"
#include "installer/system/filehelpers.h"
#include "installer/system/fixedstringlist.h"
#include "installer/system/installsteps.h"
#include "installer/system/trustedfiles.h"
#include "installer/system/windows/wini.h"
#include "installer/ui/installerui.h"
#include "platform/asciifold.h"
#include "platform/faultpoints.h"
#include "platform/filenotes.h"
#include "platform/files.h"
#include "platform/system.h"

using namespace maininstall;

namespace {

// The backup that the action log at path names on its second line, or "".
std::string backupNamedBy(const char* log) {
    std::string line;
    // Read as the uninstall reads the log: through another user's link it
    // is no product's, and would tell the place of any file it leads to.
    FILE* file = openTrustedFile(log);
    if (!file)
        return line;
    bool tooLong = false;
    if (!readActionLogLine(file, &line, &tooLong) || !readActionLogLine(file, &line, &tooLong) || tooLong)
        line.clear();
    std::fclose(file);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    return line;
}

// Whether aside is one of the names an original of path is kept under:
// the suffix, or the suffix and ".1" to ".9".
bool isKeptNameOf(const std::string& path, const std::string& aside) {
    const std::string name = keptOriginalName(path);
    if (aside.compare(0, name.size(), name) != 0)
        return false;
    const std::string more = aside.substr(name.size());
    return more.empty() || (more.size() == 2 && more[0] == '.' && more[1] >= '1' && more[1] <= '9');
}

// The files whose content from before the installation that made the
// backup at path that backup alone still holds. A run of this installation
// stopped before its log was placed left each original it holds beside its
// file (the very file it noted), or never replaced the file: then there are
// none. False, with why, when the backup cannot be read whole: nothing
// shows it to be such a run's. Each original kept aside is added to aside
// as its file and the name it was kept under. The note is found by a key
// that ignores case: only an original kept under a name made from the
// record's own path is that record's.
bool originalsOnlyIn(const char* path, std::vector<std::string>* only,
                     std::vector<std::pair<std::string, std::string>>* keptAside, std::string* why) {
    BackupFile backup;
    std::vector<std::string> names;
    if (backup.openForRead(path) != 0) {
        const std::string link = platform::linkOfOtherUserOnWay(path);
        *why = link.empty() ? "it cannot be read"
                            : "it is refused: " + platform::errorMessage(platform::errLinkOfOtherUser) + ": " + link;
        return false;
    }
    if (backup.list(&names, why) != 0)
        return false;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string key = keptOriginalKey(names[i]);
        std::string aside;
        if (platform::readFileNote(key, &aside) && isKeptNameOf(names[i], aside) &&
            platform::isNotedFile(key, aside.c_str()) && backup.holdsSaved(i, aside.c_str()))
            keptAside->emplace_back(names[i], aside);
        else if (!backup.holdsSaved(i, names[i].c_str()))
            only->push_back(names[i]);
    }
    return true;
}

// "a", "a and b", "a, b and c", "a, b, c and 2 more"; a name's line breaks
// and other control characters shown as escapes, so that no name can add a
// line of its own.
std::string namesInText(const std::vector<std::string>& names) {
    const size_t shown = names.size() > 4 ? 3 : names.size();
    std::string text;
    for (size_t i = 0; i < shown; ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + visibleText(names[i]);
    if (shown < names.size())
        text += " and " + std::to_string(names.size() - shown) + " more";
    return text;
}

// Where the description of product at path, one that an earlier
// installation put there, keeps its backup, expanded with this run's
// values (the earlier run's went with its action log); "" when it is no
// description of product's.
std::string backupPlaceDescribedIn(Installer& engine, const char* path, const char* product) {
    std::string text;
    std::string why;
    if (readTrustedFile(path, &text, &why) != 0)
        return "";
    PXML document;
    if (!parseDescriptionText(std::move(text), &document))
        return "";
    int name = document.Find("ZelanGroupInstallation/Desc/ProductDesc/Fullname", -1, nullptr);
    int place = document.Find("ZelanGroupInstallation/Installation/Uninstall/InstallBackupFile", -1, nullptr);
    const char* named = name >= 0 ? document.GetNode(name)->text : nullptr;
    const char* placed = place >= 0 ? document.GetNode(place)->text : nullptr;
    char expanded[pathSize];
    if (!named || !platform::equalsFoldedAscii(named, product) || !placed ||
        engine.expandExpression(placed, expanded, pathSize, 0) == 0 || !expanded[0])
        return "";
    std::string backup = cleanedPath(expanded);
    if (hasDotParts(backup))
        resolveDotParts(&backup);
    return backup;
}

bool holdsLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// The folder (its path may end with separators), then each one above it,
// down to the one below its drive: a drive is no folder that an
// installation made.
std::vector<std::string> foldersOnTheWay(const std::string& folder) {
    std::vector<std::string> parts;
    for (std::string part = folder;;) {
        while (part.size() > 1 && (part.back() == '\\' || part.back() == '/'))
            part.pop_back();
        const size_t up = lastSeparator(part);
        if (up == std::string::npos || (part.size() == 2 && part[1] == ':'))
            break;
        parts.push_back(part);
        part.resize(up);
    }
    return parts;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> Installer::otherProductsLogs(const char* product) {
    std::vector<std::string> replaced = legacyApplicationNames();
    PArray<OrvoUtils::CharString> registered(16);
    findInstalledApplications(&registered, nullptr, publisherName, 0);
    std::vector<std::pair<std::string, std::string>> logs;
    for (int i = 0; i < registered.Count(); ++i) {
        const char* other = registered[i].c_str();
        char theirLog[pathSize];
        if (!other || platform::equalsFoldedAscii(other, product) ||
            std::any_of(replaced.begin(), replaced.end(),
                        [&](const std::string& name) { return platform::equalsFoldedAscii(name, other); }) ||
            !getApplicationActionLog(other, theirLog, pathSize))
            continue;
        logs.emplace_back(other, theirLog);
    }
    registered.Free();
    return logs;
}

bool Installer::earlierLogStands() {
    char path[pathSize];
    if (getInstallLogFile(path, pathSize) == 0 && path[0] && platform::fileInfo(path, true).exists)
        return true;
    char product[512] = "";
    getFullname(product, sizeof product);
    std::vector<std::string> names = legacyApplicationNames();
    names.push_back(product);
    for (const std::string& name : names)
        if (getApplicationActionLog(name.c_str(), path, pathSize) && platform::fileInfo(path, true).exists)
            return true;
    for (int i = 0; i < previousLogs.Count(); ++i)
        if (previousLogs[i].second.c_str() && platform::fileInfo(previousLogs[i].second.c_str(), true).exists)
            return true;
    return false;
}

std::vector<std::string> Installer::otherProductsRecords() {
    char product[512] = "";
    getFullname(product, sizeof product);
    std::vector<std::string> theirs;
    for (const auto& other : otherProductsLogs(product)) {
        theirs.push_back(other.second);
        const std::string backup = backupNamedBy(other.second.c_str());
        if (!backup.empty())
            theirs.push_back(backup);
    }
    return theirs;
}

bool Installer::holdsOnlyOtherInstallations(const std::string& folder) {
    std::vector<std::string> names;
    if (platform::listFolder(folder.c_str(), &names) != 0 || names.empty())
        return false;
    std::vector<std::string> theirs = otherProductsRecords();
    for (std::string& path : theirs)
        path = placeKey(path);
    std::string base = folder;
    while (!base.empty() && (base.back() == '\\' || base.back() == '/'))
        base.pop_back();
    for (const std::string& name : names) {
        const std::string path = base + "\\" + name;
        const platform::FileInfo info = platform::fileInfo(path.c_str(), true);
        const bool needed = info.isFolder && !info.isLink
                                ? platform::isNotedFolder(madeFolderKey(path), path.c_str())
                                : std::find(theirs.begin(), theirs.end(), placeKey(path)) != theirs.end();
        if (!needed)
            return false;
    }
    return true;
}

std::string Installer::placeOfAnotherProduct(const char* product, bool logOnly) {
    // Two places are one as they resolve: through a link to the other's
    // folder, or to a folder above it, and with their names in other
    // letters, as Windows compares them.
    auto folderOf = [](const std::string& path, std::string* name) {
        std::string place = cleanedPath(path);
        if (hasDotParts(place))
            resolveDotParts(&place);
        size_t cut = lastSeparator(place);
        *name = place.substr(cut == std::string::npos ? 0 : cut + 1);
        return cut == std::string::npos ? std::string() : place.substr(0, cut);
    };
    auto samePlace = [&](const std::string& first, const std::string& second) {
        std::string firstName, secondName;
        const std::string firstFolder = folderOf(first, &firstName);
        const std::string secondFolder = folderOf(second, &secondName);
        return sameResolvedPlace(first, second) ||
               (!firstFolder.empty() && platform::equalsFoldedAscii(firstName, secondName) &&
                sameResolvedPlace(firstFolder, secondFolder));
    };
    const char* const what[2] = {"action log", "backup"};
    char mine[2][pathSize] = {"", ""};
    if (getInstallLogFile(mine[0], pathSize) != 0)
        mine[0][0] = '\0';
    if (getInstallBackupFile(mine[1], pathSize) != 0)
        mine[1][0] = '\0';
    for (const auto& other : otherProductsLogs(product)) {
        const std::string theirs[2] = {other.second, backupNamedBy(other.second.c_str())};
        for (int i = 0; i < (logOnly ? 1 : 2); ++i)
            for (int j = 0; j < 2; ++j)
                if (mine[i][0] && !theirs[j].empty() && samePlace(mine[i], theirs[j]))
                    return std::string("ERROR: The ") + what[i] + " " + mine[i] + " would take the place of " +
                           other.first + "'s " + what[j] + " " + theirs[j] + ": " + product + " is not installed.";
    }
    return "";
}

int Installer::claimFolders(const std::string& folder, int made) {
    const std::vector<std::string> parts = foldersOnTheWay(folder);
    const std::vector<std::string>& products = claimingProducts;
    size_t levels = std::min(size_t(made > 0 ? made : 0), parts.size());
    const size_t madeNow = levels;
    while (levels < parts.size() && !products.empty() && !recordedFolders.count(placeKey(parts[levels])) &&
           isProductFolder(parts[levels], products))
        ++levels;
    // Noted before anything goes into it, so that a rerun after a kill
    // takes it as the product's too; one inside a folder of the product's
    // needs no note of its own.
    if (madeNow > 0 && levels == madeNow && !products.empty() &&
        (levels == parts.size() || !recordedFolders.count(placeKey(parts[levels]))))
        noteProductFolder(parts[madeNow - 1], {products.front()});
    for (size_t level = 0; level < levels; ++level)
        recordedFolders.insert(placeKey(parts[level]));
    return int(levels);
}

int Installer::noteFilesFolders(const std::string& folder, int made, std::vector<std::string>* notes) {
    const std::vector<std::string> parts = foldersOnTheWay(folder);
    const size_t madeNow = std::min(size_t(made > 0 ? made : 0), parts.size());
    // Noted with the product's name: another product's run killed leaves
    // its folders to its own rerun.
    const auto notedForProduct = [this](const std::string& path) {
        std::string named;
        return platform::isNotedFolder(filesFolderKey(path), path.c_str()) &&
               platform::readFileNote(filesFolderKey(path), &named) &&
               std::any_of(claimingProducts.begin(), claimingProducts.end(),
                           [&](const std::string& product) { return platform::equalsFoldedAscii(named, product); });
    };
    size_t levels = madeNow;
    while (levels < parts.size() && !recordedFolders.count(placeKey(parts[levels])) && notedForProduct(parts[levels]))
        ++levels;
    for (size_t level = 0; level < levels && !claimingProducts.empty(); ++level) {
        notes->push_back(filesFolderKey(parts[level]));
        if (level < madeNow)
            platform::noteFolder(notes->back(), parts[level].c_str(), claimingProducts.front(), false);
    }
    return int(levels);
}

int Installer::checkLogAndBackupPlaces(InstallRun& run) {
    // The log and the backup go where the uninstall will look for them and
    // act on them: a place it would refuse (".." parts, a drive's root, off
    // the machine's drives) would keep them, and the product, for ever.
    char placeAt[pathSize];
    for (bool isLog : {true, false}) {
        if ((isLog ? getInstallLogFile(placeAt, pathSize) : getInstallBackupFile(placeAt, pathSize)) != 0 ||
            !placeAt[0])
            continue;
        std::string place = cleanedPath(placeAt);
        size_t cut = place.find_last_of("\\/");
        std::string folder = place.substr(0, cut == std::string::npos ? 0 : cut + 1);
        if (const char* why = unfitDestination(&folder, &place))
            return stopBeforeChanges(run, std::string("ERROR: The ") + (isLog ? "action log" : "backup") +
                                          " cannot go to " + place + ": " + why);
    }

    {
        std::string why;
        if (holdLogPlace(&why) != 0)
            return stopBeforeChanges(run, "ERROR: " + why);
    }
    // Another product's log and backup may lie in the same folder, but
    // neither place is taken: a second product's backup over the first's,
    // or its log over the first's backup, and the uninstall of either gave
    // the user's files back from the wrong one. A product this one replaces
    // (its legacy applications) is uninstalled first and leaves its places
    // to it.
    char product[512] = "";
    getFullname(product, sizeof product);
    std::string refusal = placeOfAnotherProduct(product);
    if (!refusal.empty())
        return stopBeforeChanges(run, refusal);
    return 0;
}

// The action log and the backup go where the description says, in
// place of what is there. Only this product's own may be replaced:
// another product's log would be lost, and that product could no longer
// be uninstalled; a backup that is not the one this product's log names
// may hold the only copy of someone's files. Without a log beside it, a
// backup is what a stopped run of this installation left (the
// originals it holds are still beside their files); anything else
// there is someone's own. An earlier installation whose uninstall
// failed keeps both.
int Installer::clearLogAndBackupPlaces(InstallRun& run) {
    char product[512] = "";
    getFullname(product, sizeof product);
    char placedLog[pathSize] = "";
    char placedBackup[pathSize] = "";
    bool logThere = getInstallLogFile(placedLog, pathSize) == 0 && placedLog[0] &&
                    platform::fileInfo(placedLog, true).exists;
    bool backupThere = getInstallBackupFile(placedBackup, pathSize) == 0 && placedBackup[0] &&
                       platform::fileInfo(placedBackup, true).exists;
    // The earlier installation stands while a log of it does: at this
    // product's log place, or where its registration or an earlier
    // place named one (the place may have moved since).
    auto earlierLogLeft = [&]() {
        char registered[pathSize];
        if (logThere || (getApplicationActionLog(product, registered, pathSize) &&
                         platform::fileInfo(registered, true).exists))
            return true;
        for (int i = 0; i < previousLogs.Count(); ++i)
            if (platform::fileInfo(previousLogs[i].second.c_str(), true).exists)
                return true;
        return false;
    };
    std::string why;
    std::string owner = logThere ? actionLogOwner(placedLog, &why) : "";
    // The log there may be that of a product this one replaces.
    // What the uninstall of a log that is not the product's says of it
    // would name the other product's places as the product's.
    if (outcome.earlierUninstallHasFailed() && earlierLogLeft()) {
        const bool withWhy = registeredLogRefusal.empty() && earlierUninstallWhy.compare(0, 7, "ERROR: ") == 0;
        // Said here with what it stops: not listed a second time as the
        // uninstall's own.
        if (withWhy)
            unlistError(earlierUninstallWhy);
        return stopBeforeChanges(run, std::string("ERROR: The earlier installation of ") +
                                      (owner.empty() ? std::string(product) : owner) + " could not be uninstalled: " +
                                      product + " is not installed over it." +
                                      (!registeredLogRefusal.empty() ? " " + registeredLogRefusal + "."
                                       : withWhy                     ? " " + earlierUninstallWhy.substr(7)
                                                                     : std::string()));
    }
    if (logThere && !platform::equalsFoldedAscii(owner, product))
        return stopBeforeChanges(run, owner.empty() ? std::string("ERROR: The action log at ") + placedLog +
                                                          " is not known to be " + product + "'s (" + why + "): " +
                                                          product + " is not installed over it."
                                                    : std::string("ERROR: The action log at ") + placedLog +
                                                          " is that of " + owner + ": " + product +
                                                          " is not installed over another product.");
    std::string refused;
    if (backupThere && (!isBackupFile(placedBackup, &refused) ||
                        (logThere && placeKey(backupNamedBy(placedLog)) != placeKey(placedBackup))))
        return stopBeforeChanges(run, std::string("ERROR: The file at the backup's place ") +
                                          (refused.empty() ? std::string(placedBackup) + " is no backup that " +
                                                                 product + "'s action log names"
                                                           : refused) +
                                          ": " + product + " is not installed over it.");
    // A backup that no log names holds the only copy of the user's
    // files when it is an earlier installation's whose log was lost:
    // at this product's backup place, or at the place that the
    // description that installation left names (the place may have
    // moved since). Replaced, or left to no uninstall, those copies
    // would be gone.
    std::vector<std::string> unnamed;
    if (backupThere && !logThere)
        unnamed.push_back(placedBackup);
    char earlierDescription[pathSize] = "";
    if (!earlierLogLeft() && getUninstallXmlFile(earlierDescription, pathSize) == 0 && earlierDescription[0]) {
        std::string earlier = backupPlaceDescribedIn(*this, earlierDescription, product);
        // A backup that another product's log names is that product's.
        auto othersBackup = [&]() {
            for (const auto& other : otherProductsLogs(product))
                if (sameResolvedPlace(backupNamedBy(other.second.c_str()), earlier))
                    return true;
            return false;
        };
        // One that cannot be read is kept as well: it may be such a
        // backup.
        std::string unread;
        if (!earlier.empty() && placeKey(earlier) != placeKey(placedBackup) &&
            platform::fileInfo(earlier.c_str(), true).exists &&
            (isBackupFile(earlier.c_str(), &unread) || !unread.empty()) && !othersBackup())
            unnamed.push_back(earlier);
    }
    for (const std::string& backup : unnamed) {
        std::vector<std::string> only;
        std::vector<std::pair<std::string, std::string>> keptAside;
        std::string unread;
        std::string head = "ERROR: The backup " + backup + " is no backup that " + product + "'s action log names";
        if (!originalsOnlyIn(backup.c_str(), &only, &keptAside, &unread))
            return stopBeforeChanges(run, head + ", and it cannot be read whole (" + unread + "): " + product +
                                          " is not installed over it.");
        if (!only.empty())
            return stopBeforeChanges(run, head + ", and it holds the only copy of " + namesInText(only) +
                                          " as they were before an earlier installation of " + product +
                                          " whose action log is lost: " + product + " is not installed over it.");
        // A stopped run left it: the originals it kept aside go back
        // now, also those of files this run does not install, which
        // nothing would put back once this backup is replaced.
        for (const auto& kept : keptAside) {
            if (int rc = platform::renamePath(kept.second.c_str(), kept.first.c_str()))
                return stopBeforeChanges(run, "ERROR: The original of " + visibleText(kept.first) +
                                              " that an earlier run kept at " + visibleText(kept.second) +
                                              " cannot be put back: " + platform::errorMessage(rc) + ": " + product +
                                              " is not installed.");
            platform::forgetFileNote(keptOriginalKey(kept.first));
            logText("The original of " + visibleText(kept.first) + " that an earlier run kept aside is back in place");
        }
    }
    // Installed over, an earlier installation whose log is gone keeps
    // no registration that names that log, unless this run saved it for
    // its revert to bring back: no uninstall can read it, and it would
    // stay for good should this run fail before it registers. A
    // registration that names no log is not one that a run left.
    bool saved = false;
    for (int i = 0; i < uninstalledProductFiles.Count(); ++i) {
        const char* name = uninstalledProductFiles[i].first.c_str();
        saved = saved || (name && platform::equalsFoldedAscii(name, product));
    }
    char registeredLog[pathSize] = "";
    if (!earlierLogLeft() && !saved && getApplicationActionLog(product, registeredLog, pathSize) &&
        registeredLog[0]) {
        logText(std::string("The registration of ") + product + " names no action log that is left: it is removed");
        unregisterApplication(product);
    }
    return 0;
}

int Installer::startLogAndBackup(InstallRun& run) {
    if (makeTempFileName(run.logTemp, pathSize) != 0)
        return failBeforeChanges(run, "ERROR: Obtaining temp filename for install temp log!");
    if (int rc = actionLogWriter.create(run.logTemp)) {
        platform::removeFile(run.logTemp);
        return failBeforeChanges(run, std::string("ERROR: Creating the install temp log ") + run.logTemp + " failed " +
                                      errorNumberText(rc));
    }
    if (makeTempFileName(run.backupTemp, pathSize) != 0) {
        actionLogWriter.close();
        platform::removeFile(run.logTemp);
        return failBeforeChanges(run, "ERROR: Obtaining temp filename for install temp backup!");
    }
    backedUpFiles.clear();
    placedBackup.clear();
    // The steps below write files too: the backup follows what they write
    // (until the run ends, InstallRun).
    runBackup = &run.backup;
    if (run.backup.create(run.backupTemp) != 0) {
        std::string text = std::string("ERROR: Creating the install temp backup ") + run.backupTemp + " failed";
        logText(text);
        listError(text);
        run.errorFlag = 1;
    }

    // The log's first two lines: where the uninstall finds the description
    // and the backup. A line break in either would shift every line after it.
    getUninstallXmlFile(run.uninstallXml, pathSize);
    run.backupPathKnown = getInstallBackupFile(run.backupPath, pathSize) == 0 && run.backupPath[0];
    for (char* line : {run.uninstallXml, run.backupPath}) {
        if (holdsLineBreak(line)) {
            std::string text = std::string("ERROR: A path of the action log's first lines holds a line break: ") + line;
            logText(text);
            listError(text);
            run.errorFlag = 1;
            line[0] = '\0';
        }
        writeActionLogLine(&actionLogWriter, line);
    }
    run.backupPathKnown = run.backupPathKnown && run.backupPath[0];
    // The files that decide what the uninstall does: the description, the
    // log, the backup and the modification files. Whatever stands at their
    // places, no one else must be able to change them once installed, or
    // the uninstall refuses them.
    char ownPath[pathSize];
    for (const char* path : {run.uninstallXml, run.backupPath})
        run.uninstallReads.insert(placeKey(path));
    if (getInstallLogFile(ownPath, pathSize) == 0)
        run.uninstallReads.insert(placeKey(ownPath));
    {
        // The modification files of the changes the ModifyFiles step will
        // carry out; another file there keeps its owner as any replaced
        // file does. Should a condition turn true later, the step refuses a
        // modification file that others may write: it fails, safely.
        DescriptionReader reader(description, nullptr, "");
        installsteps::forEachChild(*this, description, "ModifyFiles", nullptr, [&](int child) {
            const char* text = reader.text(child);
            if (!installsteps::modificationSkipped(reader.tag(child), reader.attribute(child, "Path"),
                                                   reader.attribute(child, "Command"), text) &&
                expandExpression(text, ownPath, pathSize, 0) != 0) {
                std::string place = cleanedPath(ownPath);
                if (hasDotParts(place))
                    resolveDotParts(&place);
                run.uninstallReads.insert(placeKey(place));
            }
            return true;
        });
    }
    run.uninstallReads.erase("");
    std::string why;
    if (writeVariablesToLog(&actionLogWriter, &why) != 0) {
        std::string text = "ERROR: Writing the variables to the action log failed: " + why;
        logText(text);
        listError(text);
        run.errorFlag = 1;
    }
    // Without its first lines and variables whole, no record after them
    // would be read right: nothing is changed.
    if (actionLogWriter.linesLost() > 0) {
        std::string text = std::string("ERROR: Writing the install temp log ") + run.logTemp + " failed " +
                           errorNumberText(actionLogWriter.failure());
        discardLogAndBackup(run);
        return failBeforeChanges(run, text);
    }
    return 0;
}

void Installer::discardLogAndBackup(InstallRun& run) {
    actionLogWriter.close();
    platform::removeFile(run.logTemp);
    run.backup.close();
    platform::removeFile(run.backupTemp);
}

// The folders of the log and the backup that are missing are made
// before any change, and recorded as the files' folders are: the
// uninstall removes them once empty. One that cannot be made (a file at
// its name, a full disk) stops the run before it changed anything.
int Installer::makeLogAndBackupFolders(InstallRun& run) {
    const char* backupPath = run.backupPath;
    char logAt[pathSize] = "";
    if (getInstallLogFile(logAt, pathSize) != 0)
        logAt[0] = '\0';
    std::vector<std::pair<std::string, int>> made;
    auto takeBack = [&made]() {
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            std::string folder = it->first;
            for (int level = 0; level < it->second; ++level) {
                while (!folder.empty() && folder.back() == '\\')
                    folder.pop_back();
                if (folder.empty() || platform::removeFolder(folder.c_str()) != 0)
                    break;
                platform::forgetFileNote(madeFolderKey(folder));
                forgetProductFolder(folder);
                folder.erase(lastSeparator(folder) == std::string::npos ? 0 : lastSeparator(folder) + 1);
            }
        }
    };
    std::string refusal;
    std::vector<std::string> recorded;
    for (const char* path : {static_cast<const char*>(logAt), run.backupPathKnown ? backupPath : ""}) {
        std::string place = cleanedPath(path);
        const size_t cut = lastSeparator(place);
        if (!*path || cut == std::string::npos)
            continue;
        std::string folder = place.substr(0, cut + 1);
        if (hasDotParts(folder))
            resolveDotParts(&folder);
        int levels = 0;
        std::optional<int> held = makeOwnFolder(path, &levels);
        const int rc = held ? *held : makeDirectories(folder.c_str(), &levels);
        if (levels > 0)
            made.emplace_back(folder, levels);
        // Each folder made is noted before anything else changes: a run
        // killed before its log is in place leaves no record of them, and
        // the next run into them (or another product's, whose log goes
        // there too) finds them so and records them as made. Above the
        // ones made now, those that such a run made count as well; not
        // for a run over an earlier installation whose log still stands,
        // which holds them and whose files' folders this run finds in
        // place, unrecorded. One that this run uninstalled left only those
        // that other installations need (removeDirectories), and they are
        // this run's to record as well.
        const bool again = std::find(recorded.begin(), recorded.end(), placeKey(folder)) != recorded.end();
        recorded.push_back(placeKey(folder));
        const bool noEarlier = !earlierLogStands();
        if (rc == 0 && !again) {
            const std::vector<std::string> parts = foldersOnTheWay(folder);
            while (noEarlier && size_t(levels) < parts.size() &&
                   platform::isNotedFolder(madeFolderKey(parts[size_t(levels)]), parts[size_t(levels)].c_str()))
                ++levels;
            for (size_t level = 0; level < size_t(levels) && level < parts.size(); ++level)
                platform::noteFolder(madeFolderKey(parts[level]), parts[level].c_str(), "");
            levels = claimFolders(folder, levels);
        }
        const std::string what = path == logAt ? "action log" : "backup";
        std::string why;
        if (rc != 0) {
            refusal = "ERROR: The folder " + folder + " of the " + what + " " + place + " cannot be made" +
                      (rc > 0 ? ": " + platform::errorMessage(rc) : std::string());
        } else if (levels > 0) {
            const std::string count = std::to_string(levels);
            if (actionLogWriter.writeRecord(&why, {actionlog::Dir, count.c_str(), folder.c_str()}) != 0)
                refusal = "ERROR: The action log does not take the folder " + folder + " of the " + what + ": " +
                          why;
        }
        if (!refusal.empty())
            break;
    }
    if (!refusal.empty()) {
        takeBack();
        discardLogAndBackup(run);
        return stopBeforeChanges(run, refusal);
    }
    return 0;
}

// The log and the backup are complete only when they reached the disk.
void Installer::closeLogAndBackup(InstallRun& run) {
    run.logClosed = actionLogWriter.close();
    runBackup = nullptr;
    run.backupClosed = run.backup.close();
    if (run.logClosed != 0) {
        std::string text = std::string("ERROR: Writing the install temp log ") + run.logTemp + " failed " +
                           errorNumberText(run.logClosed);
        logText(text);
        listError(text);
        run.failed = true;
    }
    if (run.backupClosed != 0) {
        std::string text = std::string("ERROR: Writing the install temp backup ") + run.backupTemp + " failed";
        logText(text);
        listError(text);
        run.failed = true;
    }
}

// Final placement: the backup first. The uninstall deletes a replaced
// file that its backup does not hold, so the log goes in place only
// with the backup that holds what the files replaced were; without it,
// the temporary copies stay and say where. Without the action log
// nothing can be uninstalled.
// A log that could not be written whole names less than was done: no
// backup goes in place beside it, and the originals go back instead.
// Both go into the folders held since their places were taken and
// checked, whatever their paths lead to now.
void Installer::placeLogAndBackup(InstallRun& run) {
    run.backupRc = run.logClosed != 0 || run.backupClosed != 0 || !run.backupPathKnown
                       ? -1
                       : copyToOwnFile(run.backupTemp, run.backupPath);
    run.backupPlaced = run.backupRc == 0;
    if (run.backupPlaced) {
        platform::removeFile(run.backupTemp);
        platform::faultPoint("backup placed");
    }
    bool logPathKnown = getInstallLogFile(run.logPath, pathSize) == 0 && run.logPath[0];
    if (run.logClosed == 0 && (run.backupPlaced || run.backedUp == 0) && logPathKnown) {
        run.logRc = copyToOwnFile(run.logTemp, run.logPath);
        run.logPlaced = run.logRc == 0;
        if (run.logPlaced)
            platform::removeFile(run.logTemp);
    }
    outcome.logPlaced(run.logPlaced);
    platform::faultPoint("action log placed");
}

// The originals moved aside are safe in the backup now. Without the
// backup and the log in their places each goes back; only a backup that
// could not be written whole then drops it, and the log kept for an
// uninstall does not name its file.
void Installer::settleKeptOriginals(InstallRun& run) {
    for (const auto& kept : run.keptOriginals) {
        const std::string& original = kept.first;
        const std::string& aside = kept.second;
        if (run.backupPlaced && run.logPlaced) {
            platform::removeFile(aside.c_str());
            platform::forgetFileNote(keptOriginalKey(original));
            continue;
        }
        std::string text;
        if (platform::renamePath(aside.c_str(), original.c_str()) == 0) {
            platform::forgetFileNote(keptOriginalKey(original));
            // A whole backup keeps its copy all the same, and the kept log
            // names it: a later page, button or trigger may write the file
            // again, and the revert or the uninstall then puts the original
            // back from it.
            if (run.backupClosed == 0)
                run.backupNeeded = true;
            else
                run.givenBack.push_back(original);
            text = "ERROR: " + original + " was not replaced: its " +
                   (run.backupPlaced ? "action log" : "backup") + " could not be placed";
        } else {
            run.backupNeeded = true;
            text = "ERROR: The original of " + original + " is kept at " + aside;
        }
        logText(text);
        listError(text);
    }
}

void Installer::keepWhatWasNotPlaced(InstallRun& run) {
    // Where the backup that a log kept for an uninstall names lies. Without
    // its log beside it a backup at its place would pass for what a stopped
    // run left, and the next run would replace it: it does not stay there.
    std::string backupForLog;
    if (run.backupPlaced && !run.logPlaced) {
        char copy[pathSize];
        if (run.backupNeeded && makeTempFileName(copy, pathSize) == 0 && copyFromOwnFile(run.backupPath, copy) == 0) {
            removeOwnFile(run.backupPath);
            backupForLog = copy;
        } else if (run.backupNeeded) {
            backupForLog = run.backupPath;
        } else {
            removeOwnFile(run.backupPath);
        }
    }
    if (!run.backupPlaced) {
        std::string text = std::string("ERROR: The backup could not be placed at \"") + run.backupPath + "\"";
        if (run.backupRc > 0)
            text += ": " + platform::errorMessage(run.backupRc);
        if (run.backupNeeded && run.backupClosed == 0)
            text += std::string("; it is kept at ") + run.backupTemp;
        else
            platform::removeFile(run.backupTemp);
        logText(text);
        listError(text);
        run.failed = true;
        backupForLog = run.backupNeeded && run.backupClosed != 0 ? run.backupPath
                       : run.backupNeeded                        ? run.backupTemp
                                                                 : "";
    }
    // A log that records no change has nothing to undo: it goes, as the
    // run's other temporary files do.
    bool nothingToUndo = !run.logPlaced && run.logClosed == 0 && !actionLogRecordsChanges(run.logTemp);
    if (nothingToUndo)
        platform::removeFile(run.logTemp);
    // Where later steps find the backup that follows what they write: the
    // one the log that an uninstall reads names.
    if (run.backupPlaced && run.logPlaced)
        placedBackup = run.backupPath;
    else if (!run.logPlaced && !nothingToUndo)
        placedBackup = backupForLog;
    if (!run.logPlaced) {
        std::string text = std::string("ERROR: The action log could not be placed at \"") + run.logPath + "\"";
        if (run.logRc > 0)
            text += ": " + platform::errorMessage(run.logRc);
        if (!nothingToUndo)
            text += std::string("; it is kept at ") + run.logTemp;
        logText(text);
        listError(text);
        run.failed = true;
        if (!nothingToUndo)
            keepLogForUninstall(run.ui, run.logTemp, run.uninstallXml, backupForLog.c_str(), run.givenBack);
    }
}

std::string Installer::installedDescriptionProblem(const char* logPlace) {
    char place[pathSize] = "";
    if (getUninstallXmlFile(place, pathSize) != 0 || !place[0])
        return "the description names no place of its own (UninstallXmlFile) that can be told";
    // Read as the uninstall reads it. The description this run installs
    // puts itself and the log where this run put them; it is compared piece
    // by piece with the payload's, as a whole copy of a large one would come
    // on top of the run's peak of memory.
    std::string text;
    std::string why;
    int own = payload.findAlias("install.xml");
    const uint8_t* ownContent = own >= 0 ? payload.contentOf(own) : nullptr;
    const size_t ownSize = ownContent ? size_t(payload.item(own).size) : 0;
    size_t compared = 0;
    bool same = ownContent != nullptr;
    int64_t size = -1;
    auto compare = [&](const char* piece, size_t n) {
        same = same && size == int64_t(ownSize) && compared + n <= ownSize &&
               std::memcmp(ownContent + compared, piece, n) == 0;
        compared += n;
        return same;
    };
    if (readTrustedFilePieces(place, compare, &why, SIZE_MAX, &size) != 0)
        return "the uninstall description " + why;
    if (same && compared == ownSize)
        return "";
    // Another one must say the same.
    if (readTrustedFile(place, &text, &why) != 0)
        return "the uninstall description " + why;
    if (isOwnDescription(text))
        return "";
    PXML other;
    if (!parseDescriptionText(std::move(text), &other))
        return std::string("the uninstall description ") + place + " does not parse";
    char product[512] = "";
    getFullname(product, sizeof product);
    int name = other.Find("ZelanGroupInstallation/Desc/ProductDesc/Fullname", -1, nullptr);
    const char* named = name >= 0 ? other.GetNode(name)->text : nullptr;
    if (!named || !platform::equalsFoldedAscii(named, product))
        return std::string("the uninstall description ") + place + " is that of " +
               (named && *named ? named : "no named product");
    std::string itsOwn;
    if (!describedPlace(other, "UninstallXmlFile", &itsOwn) || placeKey(itsOwn) != placeKey(place))
        return std::string("the uninstall description ") + place + " puts itself at " +
               (itsOwn.empty() ? "no place that can be told" : itsOwn);
    std::string itsLog;
    if (!describedPlace(other, "InstallLogFile", &itsLog) || placeKey(itsLog) != placeKey(logPlace))
        return std::string("the uninstall description ") + place + " puts the action log at " +
               (itsLog.empty() ? "no place that can be told" : itsLog) + ", not at " + logPlace;
    return "";
}

void Installer::keepLogForUninstall(InstallerUI* ui, const char* log, const char* description, const char* backup,
                                    const std::vector<std::string>& unchanged) {
    auto problem = [this](const std::string& text) {
        logText(text);
        listError(text);
    };
    // The uninstall reads the description and the backup that the log's
    // first two lines name. The description was to be installed with the
    // product and may be missing: a copy of the payload's takes its place.
    std::string descriptionPath = description ? description : "";
    if (descriptionPath.empty() || !platform::fileInfo(descriptionPath.c_str()).exists) {
        int64_t size = 0;
        OrvoUtils::ByteBuffer bytes;
        char copy[pathSize];
        if (findPayloadFile("install.xml", &size, &bytes, nullptr) == 0 && makeTempFileName(copy, pathSize) == 0) {
            if (platform::writeFileAtomic(copy, bytes.data, size_t(size), 0600) == 0) {
                descriptionPath = copy;
                keptDescriptionCopy = copy;
            } else {
                platform::removeFile(copy);
            }
        }
    }
    std::string kept = backup ? backup : "";
    std::string content;
    size_t first = std::string::npos, second = std::string::npos;
    if (platform::readWholeFile(log, &content) == 0 && (first = content.find("\r\n")) != std::string::npos)
        second = content.find("\r\n", first + 2);
    std::string rewritten;
    if (second != std::string::npos && !holdsLineBreak(descriptionPath.c_str()) && !holdsLineBreak(kept.c_str())) {
        rewritten = descriptionPath + "\r\n" + kept + "\r\n";
        // A file that has its original content again is no change to undo:
        // with no backup to restore it from, the uninstall would delete it.
        std::unordered_set<std::string> skipped;
        for (const std::string& path : unchanged)
            skipped.insert(std::string(actionlog::File) + "\t" + actionlog::Over + "\t" + path);
        // A last line cut off by a failed write is no record.
        for (size_t at = second + 2; at < content.size();) {
            size_t end = content.find("\r\n", at);
            if (end == std::string::npos)
                break;
            end += 2;
            std::string line = content.substr(at, end - at);
            if (!skipped.count(line.substr(0, line.find_last_not_of("\r\n") + 1)))
                rewritten += line;
            at = end;
        }
        // Last, the kept files themselves, the log at the very end: the
        // undo reads its copy of the log, and this tells it where the log
        // and the description it keeps lie, so that they go with the rest.
        // (A path a record cannot hold is not named: that file stays.)
        auto created = [](const std::string& path) {
            return std::string(actionlog::File) + "\t" + actionlog::Create + "\t" + path + "\r\n";
        };
        if (!keptDescriptionCopy.empty() && descriptionPath == keptDescriptionCopy &&
            !std::strchr(descriptionPath.c_str(), '\t'))
            rewritten += created(descriptionPath);
        if (!std::strpbrk(log, "\r\n\t"))
            rewritten += created(log);
    }
    bool usable = !rewritten.empty() && platform::writeFileAtomic(log, rewritten.data(), rewritten.size(), 0600) == 0;
    if (!usable)
        problem(std::string("ERROR: The description and backup for an uninstall could not be named in ") + log);
    if (usable) {
        keptLog = log;
        keptLogBackup = kept;
    }
    std::string text = std::string("ERROR: The installation failed; its action log is kept at ") + shownValue(log);
    if (!kept.empty())
        text += " and its backup at " + shownValue(kept);
    if (usable)
        text += ". To undo its changes, run the installer with " + undoCommand(log);
    problem(composedAtOrigin(text));
    // Also on the error output of a run without a window; a quiet one
    // gives it there with the run's other errors at its end.
    if (ui && !ui->isGui() && !quietConsole) {
        const std::string shown = hideSecrets(text) + "\n";
        platform::writeStream(platform::Stream::Err, shown.data(), shown.size());
    }
}
