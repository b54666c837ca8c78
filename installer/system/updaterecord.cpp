// The record of an update in the temporary folder: where the saved files,
// copies and registration of the installation it uninstalled lie, so that a
// run of the update killed before its end, whose revert never came, leaves
// the next run what it needs to put that installation back first. Without
// it those files stayed in the temporary folder for good, and the next run
// took what the killed one left of the earlier installation for all of it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "installer/engine/installer.h"
#include "installer/system/actionlog.h"
#include "installer/system/backupfile.h"
#include "installer/system/errors.h"
#include "installer/system/filehelpers.h"
#include "installer/system/fixedstringlist.h"
#include "installer/ui/installerui.h"
#include "platform/asciifold.h"
#include "platform/faultpoints.h"
#include "platform/files.h"

namespace {

const char* const recordHeading = "ZELAN UPDATE RECORD 1";

bool holdsBreakOrTab(const std::string& text) { return text.find_first_of("\t\r\n") != std::string::npos; }

std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
        size_t end = line.find('\t', at);
        fields.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            return fields;
        at = end + 1;
    }
}

// This user's own regular file, reached without a link.
bool ownPlainFile(const std::string& path) {
    platform::FileInfo info = platform::fileInfo(path.c_str(), true);
    return info.exists && !info.isLink && !info.isFolder && !info.isSpecial && !info.othersMayWrite;
}


struct UpdateRecord {
    std::string product;
    std::vector<std::vector<std::string>> saved;   // name, files backup, folders backup
    std::vector<std::pair<std::string, std::string>> copies;  // original, copy
    std::string registration;                      // the copy of it
    std::vector<std::string> unfinished;           // files of a backup not yet made
    std::string installLog, installBackup;         // the killed installation's own
};

bool parseRecord(const std::string& text, UpdateRecord* record) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != recordHeading)
        return false;
    while (std::getline(lines, line)) {
        std::vector<std::string> f = fieldsOf(line);
        if (f[0] == "PRODUCT" && f.size() == 2)
            record->product = f[1];
        else if (f[0] == "SAVED" && f.size() == 4)
            record->saved.push_back({f[1], f[2], f[3]});
        else if (f[0] == "COPY" && f.size() == 3)
            record->copies.emplace_back(f[1], f[2]);
        else if (f[0] == "REGISTRATION" && f.size() == 2)
            record->registration = f[1];
        else if (f[0] == "MAKING" && f.size() == 2)
            record->unfinished.push_back(f[1]);
        else if (f[0] == "LOG" && f.size() == 2)
            record->installLog = f[1];
        else if (f[0] == "BACKUP" && f.size() == 2)
            record->installBackup = f[1];
        else
            return false;
    }
    return !record->product.empty();
}

}  // namespace

std::string Installer::updateRecordPlace() {
    char folder[1560];
    char product[512] = "";
    if (getTempPathUtf8(folder, sizeof folder) != 0 || getFullname(product, sizeof product) != 0 || !product[0])
        return "";
    // Named after the product, in any case of its letters.
    uint64_t hash = 14695981039346656037ull;
    for (const char* c = product; *c; ++c)
        hash = (hash ^ uint8_t(platform::foldAscii(*c))) * 1099511628211ull;
    char name[64];
    std::snprintf(name, sizeof name, "/orvupdate-%016llx.rec", static_cast<unsigned long long>(hash));
    return std::string(folder) + name;
}

void Installer::writeUpdateRecord(const std::string& registration) {
    char product[512] = "";
    getFullname(product, sizeof product);
    if (updateRecord.empty()) {
        updateRecord = updateRecordPlace();
        if (updateRecord.empty())
            return;
        // The copy of the registration is named in the record before its
        // content is written: a kill between leaves no file that no record
        // names. Written only while the backup is being made, so that a kill
        // before its content is whole uninstalled nothing yet.
        char copy[1560];
        if (!registration.empty() && makeTempFileName(copy, sizeof copy) == 0) {
            updateRegistrationCopy = copy;
            writeUpdateRecord();
            if (platform::writeFileAtomic(copy, registration.data(), registration.size(), 0600) != 0) {
                platform::removeFile(copy);
                updateRegistrationCopy.clear();
            }
        }
    }
    std::string text = std::string(recordHeading) + "\nPRODUCT\t" + product + "\n";
    bool fits = !holdsBreakOrTab(product);
    for (int i = 0; i < uninstalledProductFiles.Count(); ++i) {
        const PStringTriple& saved = uninstalledProductFiles[i];
        std::string fields[3] = {saved.first.c_str() ? saved.first.c_str() : "",
                                 saved.second.c_str() ? saved.second.c_str() : "",
                                 saved.third.c_str() ? saved.third.c_str() : ""};
        for (const std::string& field : fields)
            fits = fits && !holdsBreakOrTab(field);
        text += "SAVED\t" + fields[0] + "\t" + fields[1] + "\t" + fields[2] + "\n";
    }
    for (int i = 0; i < temporaryFiles.Count(); ++i) {
        std::string original = temporaryFiles[i].first.c_str() ? temporaryFiles[i].first.c_str() : "";
        std::string copy = temporaryFiles[i].second.c_str() ? temporaryFiles[i].second.c_str() : "";
        fits = fits && !holdsBreakOrTab(original) && !holdsBreakOrTab(copy);
        text += "COPY\t" + original + "\t" + copy + "\n";
    }
    if (!updateRegistrationCopy.empty())
        text += "REGISTRATION\t" + updateRegistrationCopy + "\n";
    for (const std::string& path : updateRecordMaking) {
        fits = fits && !holdsBreakOrTab(path);
        text += "MAKING\t" + path + "\n";
    }
    for (size_t i = 0; i < updateRecordOwnFiles.size() && i < 2; ++i)
        text += std::string(i == 0 ? "LOG\t" : "BACKUP\t") + updateRecordOwnFiles[i] + "\n";
    // A path that would break the record's lines leaves the update without
    // one, as before there was any.
    if (!fits) {
        dropUpdateRecord();
        return;
    }
    if (int rc = platform::writeFileAtomic(updateRecord.c_str(), text.data(), text.size(), 0600)) {
        if (logConsole)
            logConsole->Printf("WARNING: The update's record %s could not be written: %s", updateRecord.c_str(),
                               platform::errorMessage(rc).c_str());
    }
    platform::faultPoint("update record written");
}

void Installer::noteUpdateTemporary(const char* path) {
    if (recordKeeper && recordKeeper != this)
        return recordKeeper->noteUpdateTemporary(path);
    if (updateRecord.empty() || !path || !*path)
        return;
    updateRecordMaking.push_back(path);
    writeUpdateRecord();
}

void Installer::dropUpdateRecord() {
    if (updateRecord.empty())
        return;
    platform::removeFile(updateRecord.c_str());
    if (!updateRegistrationCopy.empty())
        platform::removeFile(updateRegistrationCopy.c_str());
    updateRecord.clear();
    updateRegistrationCopy.clear();
    updateRecordOwnFiles.clear();
    updateRecordMaking.clear();
}

void Installer::recoverKilledUpdate(InstallerUI* ui, const char* product) {
    const std::string place = updateRecordPlace();
    if (place.empty() || !platform::fileInfo(place.c_str(), true).exists)
        return;
    auto say = [&](const std::string& text) {
        if (logConsole)
            logConsole->Printf("%s", text.c_str());
    };
    // Another user's file at the name is none of this run's business.
    if (!ownPlainFile(place)) {
        say("WARNING: " + place + " is not this user's own file: it is left alone");
        return;
    }
    std::string text;
    UpdateRecord record;
    char folder[1560] = "";
    getTempPathUtf8(folder, sizeof folder);
    const std::string inTemporary = std::string(folder) + "/";
    bool readable = platform::readWholeFile(place.c_str(), &text) == 0 && parseRecord(text, &record);
    if (!readable || !platform::equalsFoldedAscii(record.product, product))
        return;
    // Only files that this user's runs made in the temporary folder.
    auto fromTemporary = [&](const std::string& path) {
        return path.compare(0, inTemporary.size(), inTemporary) == 0 &&
               path.find('/', inTemporary.size()) == std::string::npos && ownPlainFile(path);
    };
    auto removeAll = [&]() {
        // The record first: files that no record names are no one's.
        platform::removeFile(place.c_str());
        platform::faultPoint("update record removed");
        for (const auto& saved : record.saved)
            for (size_t i = 1; i < saved.size(); ++i)
                if (fromTemporary(saved[i]))
                    platform::removeFile(saved[i].c_str());
        for (const auto& copy : record.copies)
            if (fromTemporary(copy.second))
                platform::removeFile(copy.second.c_str());
        record.unfinished.insert(record.unfinished.end(),
                                 {record.registration, record.installLog, record.installBackup});
        for (const std::string& path : record.unfinished)
            if (!path.empty() && fromTemporary(path))
                platform::removeFile(path.c_str());
    };
    char logPath[1560] = "";
    getInstallLogFile(logPath, sizeof logPath);
    const bool logThere = logPath[0] && platform::fileInfo(logPath, true).exists;
    // Only the files of a backup that was still being made: the earlier
    // installation was not touched yet. Nor is anything of the product
    // left to put back over once its log and registration are gone (the
    // user removed what the stopped run left).
    if (record.saved.empty() || (!logThere && !isApplicationInstalled(product, 0))) {
        say("An earlier update of " + record.product + " was stopped " +
            (record.saved.empty() ? "while it saved the earlier installation" : "and what it left is gone") +
            ": its files in the temporary folder are removed");
        removeAll();
        return;
    }
    say("An earlier update of " + record.product + " was stopped before its end: putting back what it uninstalled");

    auto refuse = [&](const std::string& why) {
        std::string text = std::string("ERROR: An earlier update of ") + product +
                           " was stopped before its end, and the installation it had uninstalled cannot be put back: " +
                           why + ". What it saved stays in " + folder + " (" + place + ")";
        if (logThere)
            text += "; what is left of " + std::string(product) + " is removed with " + undoCommand(logPath);
        else
            text += "; no action log of it is left to undo: with that record removed, " + std::string(product) +
                    " installs anew";
        updateRecoveryRefusal = text + ".";
        throw InstallerError("%s", updateRecoveryRefusal.c_str());
    };
    for (const auto& saved : record.saved)
        if (!fromTemporary(saved[1]) || !fromTemporary(saved[2]))
            refuse("its saved files " + saved[1] + " and " + saved[2] + " are not both there");
    // Read whole before anything changes: a damaged one would leave the
    // earlier installation half back.
    for (const auto& saved : record.saved) {
        BackupFile backup;
        std::vector<std::string> names;
        std::string why;
        if (backup.openForRead(saved[1].c_str()) != 0 || backup.list(&names, &why) != 0)
            refuse("its saved files " + saved[1] + " do not hold together" + (why.empty() ? "" : ": " + why));
        backup.close();
    }
    for (const auto& copy : record.copies)
        if (!fromTemporary(copy.second))
            refuse("its copy " + copy.second + " of " + visibleText(copy.first) + " is not there");
    if (!record.registration.empty() && !fromTemporary(record.registration))
        refuse("its copy " + record.registration + " of the registration is not there");

    const int listed = errorList ? errorList->count() : 0;
    // What stands at the log's place now is the killed run's: the rest of
    // the earlier installation's uninstall, or the new installation, in
    // part. It goes first, unless it is the earlier log as it was.
    std::string savedLog;
    for (const auto& copy : record.copies)
        if (samePathText(copy.first, logPath))
            platform::readWholeFile(copy.second.c_str(), &savedLog);
    std::string there;
    std::string why;
    if (logThere && (readOwnFile(logPath, &there, &why) != 0 || there != savedLog || savedLog.empty())) {
        try {
            if (uninstallApplication(ui, product, logPath, 0) != 0)
                say("WARNING: The uninstall of what the stopped update left reported errors");
        } catch (const GenericError& error) {
            refuse(std::string("what it left at ") + logPath + " cannot be uninstalled: " + error.getMessage());
        }
    } else if (!logThere && !record.installLog.empty() && fromTemporary(record.installLog)) {
        // Its installation had begun and its log was not in place yet:
        // undone from the log it was writing.
        FILE* kept = openFileUtf8(record.installLog.c_str(), "rb");
        if (kept) {
            // Undone as this run's revert undoes its own, which is still
            // to come: it prepares its own undo then.
            struct Prepared {
                Installer& engine;
                std::string backup;
                int32_t prepared, preUninstall;
                explicit Prepared(Installer& e)
                    : engine(e), backup(e.uninstallBackupPath), prepared(e.uninstallPrepared),
                      preUninstall(e.preUninstallDone) {
                    engine.uninstallPrepared = 0;
                }
                ~Prepared() {
                    std::snprintf(engine.uninstallBackupPath, sizeof engine.uninstallBackupPath, "%s", backup.c_str());
                    engine.uninstallPrepared = prepared;
                    engine.preUninstallDone = preUninstall;
                }
            } prepared(*this);
            std::swap(actionLog, kept);
            const std::string backup =
                !record.installBackup.empty() && fromTemporary(record.installBackup) ? record.installBackup : "";
            try {
                if (replayActionLog(ui, backup.c_str()) != 0 || finishUninstall(ui) != 0)
                    say("WARNING: The undo of the stopped installation reported errors");
            } catch (const GenericError& error) {
                say(error.getMessage());
            }
            std::swap(actionLog, kept);
            std::fclose(kept);
        }
    }

    bool failed = false;
    for (const auto& saved : record.saved)
        if (!restoreSavedInstallation(ui, PStringTriple(saved[0].c_str(), saved[1].c_str(), saved[2].c_str())))
            failed = true;
    for (const auto& copy : record.copies)
        if (copyToOwnFile(copy.second.c_str(), copy.first) != 0)
            failed = true;
    if (!record.registration.empty()) {
        std::string registration;
        // As it was: without what the killed run's installation added to
        // it. The log is back already, which names the product meanwhile.
        if (platform::readWholeFile(record.registration.c_str(), &registration) != 0)
            failed = true;
        else if (isApplicationInstalled(product, 0))
            unregisterApplication(product);
        if (!failed && putRegistration(registration) != 0)
            failed = true;
    }
    if (failed)
        refuse("its files did not all come back");
    // What the stopped run could not finish is done: its reports are no
    // failure of this run.
    if (errorList && errorList->count() > listed)
        errorList->remove(listed, errorList->count() - listed);
    const std::string back = "The earlier installation of " + std::string(product) +
                             ", which an update stopped before its end had uninstalled, is back";
    say(back);
    if (ui)
        ui->addLogText(back.c_str(), true);
    removeAll();
}
