// Uninstalling an installed application from inside a running installer, and
// putting things back when the installation that follows fails: the files
// of each uninstalled application are saved first (their contents in a
// backup file, their folders in a list), so that the revert pages can
// restore them after undoing the failed installation.
//
// Every file made here is a temporary file of the engine, private to its
// owner, and deleted at the end of the run at the latest.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/pconsole.h"
#include "foundation/pstream.h"
#include "installer/engine/descriptionreader.h"
#include "installer/engine/installer.h"
#include "installer/engine/workerjobs.h"
#include "installer/system/actionlog.h"
#include "installer/system/backupfile.h"
#include "installer/system/errors.h"
#include "installer/system/filehelpers.h"
#include "installer/system/fixedstringlist.h"
#include "installer/system/trustedfiles.h"
#include "installer/ui/installerui.h"
#include "platform/asciifold.h"
#include "platform/faultpoints.h"
#include "platform/files.h"
#include "utils/numbertext.h"

namespace {

const int pathSize = 1560;

// Deletes the named file when it goes out of scope, unless released.
class TemporaryFile {
public:
    explicit TemporaryFile(const char* path) : path(path ? path : "") {}
    ~TemporaryFile() {
        if (!path.empty())
            platform::removeFile(path.c_str());
    }
    void release() { path.clear(); }

private:
    std::string path;
};

void trimTrailingSpace(std::string* text) {
    while (!text->empty() && std::strchr(" \t\r\n\v\f", text->back()))
        text->pop_back();
}

// Whether the ';'-separated list names the application, in any case.
bool listHoldsName(const char* list, const char* name) {
    std::string text = list;
    size_t at = 0;
    for (;;) {
        size_t end = text.find(';', at);
        if (platform::equalsFoldedAscii(text.substr(at, end == std::string::npos ? std::string::npos : end - at), name))
            return true;
        if (end == std::string::npos)
            return false;
        at = end + 1;
    }
}

// The whole of an open file, read from its start; its position is kept.
bool readOpenFile(FILE* file, std::string* content) {
    content->clear();
    if (!file)
        return false;
    long at = std::ftell(file);
    if (at < 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return false;
    std::clearerr(file);
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        content->append(buffer, got);
    bool read = !std::ferror(file);
    std::clearerr(file);
    return std::fseek(file, at, SEEK_SET) == 0 && read;
}


// A file of an earlier installation on its way into the backup.
struct SavedFile {
    std::string path;
    std::string name;     // in its folder; empty: taken by its path
    size_t folder = 0;
    bool slow = false;    // could not be opened in its folder: taken by its path
    bool read = false;    // the batch's buffer holds the whole of it at at,
                          // info tells what it told
    size_t at = 0;
    platform::FileInfo info;
};

// A folder of saved files, held from its first file on while the run may
// hold that many folders: the rule for the links on the way to it is
// checked once.
struct SavedFolder {
    std::string path;           // as the files' paths have it, with its separator
    std::vector<size_t> files;  // in the batch being worked on
    platform::Folder folder;
    int openError = 0;
};

// The files read by the workers: each at most this large, a batch's at
// most that much together, in one buffer that the engine's thread makes
// (the workers allocate nothing); a larger one is read as it is copied.
// The buffer is kept small: with 1 MB (or 120 KB) the heap stayed 1-3 MB
// larger up to the update's peak, which comes after the backup.
const int64_t savedFileLimit = 32 << 10;
const size_t savedPerBatch = 512;
const int64_t savedBatchBytes = 64 << 10;

// Whether the file opened begins as a backup file does.
bool startsAsBackup(const platform::File& file) {
    char start[backupHeaderSize - 1];
    int64_t got = 0;
    return file.readAt(0, start, sizeof start, &got) == 0 && got == int64_t(sizeof start) &&
           std::memcmp(start, backupFileHeader, sizeof start) == 0;
}

// The workers' part of a batch, a folder of those used to each: its small
// files read whole.
void readSavedFiles(OrvoUtils::ThreadManager* pool, InstallerUI* ui, std::vector<SavedFile>& batch,
                    std::vector<SavedFolder>& folders, const std::vector<size_t>& used, char* buffer) {
    std::atomic<int64_t> bytes{0};
    runIndexed(pool, ui, used.size(), [&](size_t g) {
        const SavedFolder& in = folders[used[g]];
        if (in.openError)
            return;
        for (size_t k : in.files) {
            SavedFile& saved = batch[k];
            platform::File file;
            if (in.folder.openForReading(saved.name.c_str(), &file, &saved.info) != 0) {
                saved.slow = true;
                continue;
            }
            const int64_t size = saved.info.size;
            if (size > savedFileLimit)
                continue;
            const int64_t at = bytes.fetch_add(size);
            if (at + size > savedBatchBytes)
                continue;
            int64_t got = 0;
            if (file.read(buffer + at, size, &got) != 0 || got != size ||
                (size >= backupHeaderSize - 1 && std::memcmp(buffer + at, backupFileHeader, backupHeaderSize - 1) == 0)) {
                saved.slow = true;
                continue;
            }
            saved.at = size_t(at);
            saved.read = true;
        }
    });
}

}  // namespace

int Installer::getPreviousInstallationState() { return previousInstallationState; }

std::string Installer::uninstallDisagreement(const char* logPlace, const char* registeredName,
                                             const char* registeredLog) {
    const std::string& described = descriptionSource;
    char product[512] = "";
    getFullname(product, sizeof product);
    if (registeredName && !platform::equalsFoldedAscii(product, registeredName))
        return "the description " + described + " is that of " + (product[0] ? product : "no named product") +
               ", not of " + registeredName;
    // By their text: a link from one place to the other would let a log
    // be taken for one that lies elsewhere.
    std::string own;
    if (!describedPlace(description, "UninstallXmlFile", &own))
        return "the description " + described + " names no place of its own (UninstallXmlFile) that can be told";
    if (placeKey(own) != placeKey(described))
        return "the description was read from " + described + ", but it puts itself at " + own;
    std::string log;
    if (!describedPlace(description, "InstallLogFile", &log))
        return "the description " + described + " names no place for the action log (InstallLogFile) that can be told";
    if (registeredName && registeredLog && placeKey(registeredLog) != placeKey(log))
        return std::string("the registration of ") + registeredName + " names the action log " + registeredLog +
               ", but the description " + described + " puts it at " + log;
    if (logPlace)
        return placeKey(logPlace) == placeKey(log) ? std::string()
                                                   : std::string("the action log lies at ") + logPlace +
                                                         ", but its description " + described + " puts it at " + log;
    // A copy: the log at its place must be the one copied.
    std::string copy;
    std::string there;
    std::string why;
    if (!readOpenFile(actionLog, &copy))
        return "the copy of the action log cannot be read";
    if (readTrustedFile(log.c_str(), &there, &why) != 0)
        return "the description " + described + " puts the action log at " + log + ", but " + why;
    if (there != copy)
        return "the description " + described + " puts the action log at " + log +
               ", but the log there is not the one given";
    return "";
}

std::string Installer::logDisagreement(const char* product, const char* path, FILE* log) {
    // As the uninstall reads them: the log's first line names the
    // description, whose places take the log's values.
    std::string named;
    bool tooLong = false;
    if (!log || std::fseek(log, 0, SEEK_SET) != 0)
        return "it cannot be read";
    std::clearerr(log);
    if (!readActionLogLine(log, &named, &tooLong) || tooLong)
        return "it names no description";
    trimTrailingSpace(&named);
    std::string text;
    std::string why;
    if (named.empty())
        return "it names no description";
    if (readTrustedFile(named.c_str(), &text, &why) != 0)
        return "the description it names: " + why;
    if (!parseDescriptionText(std::move(text), &description))
        return "the description it names, " + named + ", does not parse";
    descriptionSource = named;
    try {
        readVariablesFromLog(log);
    } catch (const GenericError& error) {
        return error.getMessage();
    }
    return uninstallDisagreement(path, product, path);
}

bool Installer::saveCopyOf(const char* path) {
    char copy[pathSize];
    if (makeTempFileName(copy, pathSize) != 0) {
        savingFailure = std::string(path) + " could not be saved for the revert: no file can be made in the "
                                            "temporary folder";
        if (logConsole)
            logConsole->Printf("ERROR: Obtaining temp filename for copying a backup file! (%s)", path);
        return false;
    }
    // The copy keeps the file's permissions, which the copy back restores:
    // an action log or backup is its owner's alone already.
    if (int rc = copyFromOwnFile(path, copy)) {
        platform::removeFile(copy);
        savingFailure = std::string(path) + " could not be saved for the revert: " + platform::errorMessage(rc);
        if (logConsole)
            logConsole->Printf("ERROR: %s", savingFailure.c_str());
        return false;
    }
    temporaryFiles.Add(OrvoUtils::StringPair(path, copy));
    return true;
}

int Installer::uninstallInstalledApplication(Installer& fresh, InstallerUI* ui, const char* name,
                                             const char* actionLogPath, bool backupWanted) {
    if (!name)
        return -1;
    fresh.setLog(logConsole, debugLevel);
    fresh.graphical = graphical;
    if (logConsole)
        logConsole->Printf("Uninstalling \"%s\"", name);

    // A given path is kept whole: cut to a buffer it would name another file.
    std::string logPath;
    if (actionLogPath) {
        if (logConsole)
            logConsole->Printf("WARNING: Running integrated uninstallation with custom install log file: \"%s\"",
                               actionLogPath);
        logPath = actionLogPath;
    } else {
        char registered[pathSize];
        if (!getApplicationActionLog(name, registered, pathSize))
            throw InstallerError("ERROR: Obtaining actionlog filename for \"%s\"", name);
        logPath = registered;
    }

    // The action log is the last thing an uninstall removes: one killed
    // after that left nothing but the registration, which the installation
    // removes. Nothing is left to undo, and the run goes on as a success;
    // not while a backup stands at the backup's place, which may hold the
    // user's originals that only the lost log could give back.
    char backupPlace[pathSize] = "";
    bool backupThere = getInstallBackupFile(backupPlace, pathSize) == 0 && backupPlace[0] &&
                       platform::fileInfo(backupPlace, true).exists;
    if (!platform::fileInfo(logPath.c_str(), true).exists && !backupThere) {
        if (logConsole)
            logConsole->Printf("WARNING: The action log %s of \"%s\" is gone: its uninstall had ended but for the "
                               "registration",
                               logPath.c_str(), name);
        return 0;
    }

    char logCopy[pathSize];
    if (makeTempFileName(logCopy, pathSize) != 0)
        throw InstallerError("ERROR: Unable to obtain temporary file for uninstall log of %s", name);
    TemporaryFile logCopyGuard(logCopy);
    // Checked as it is read: the replay does what the copy says.
    std::string why;
    if (int rc = copyTrustedFile(logPath.c_str(), logCopy, &why)) {
        if (logConsole)
            logConsole->Printf("ERROR: The action log %s", why.c_str());
        // A log that is there but refused: the user learns why with the
        // refusal of what would follow.
        if (rc == trustedFileRefused) {
            earlierUninstallWhy = std::string("ERROR: The uninstall of ") + name +
                                  " stopped before it changed anything: its action log " + why + ".";
            if (errorList)
                errorList->add(earlierUninstallWhy.c_str());
        }
        throw InstallerError("ERROR: Unable to copy temporary log file for uninstallation of %s", name);
    }

    if (fresh.initialize(logCopy, 0, payload::ModeUninstall) != 0)
        throw InstallerError("ERROR: Unable to initialize uninstaller object");
    fresh.setErrorList(errorList);
    try {
        fresh.loadUninstallDescription(ui, logConsole, name, logPath.c_str());
        // Before anything is undone: a log moved to another product's place,
        // or a description to another log's, would uninstall the wrong
        // product. A log found by its registration is that product's.
        std::string disagreement =
            fresh.descriptionIsRemainder
                ? std::string()
                : fresh.uninstallDisagreement(logPath.c_str(), actionLogPath ? nullptr : name,
                                              actionLogPath ? nullptr : logPath.c_str());
        if (!disagreement.empty()) {
            earlierUninstallWhy = std::string("ERROR: The uninstall of ") + name +
                                  " stopped before it changed anything: its action log, the description it names "
                                  "and the registration do not agree: " +
                                  disagreement + ".";
            throw InstallerError("%s", earlierUninstallWhy.c_str());
        }
    } catch (const GenericError&) {
        // What the user must know of it goes with the refusal of what
        // would follow.
        if (!fresh.uninstallRefusal.empty()) {
            earlierUninstallWhy = fresh.uninstallRefusal;
            if (errorList)
                errorList->add(earlierUninstallWhy.c_str());
        }
        throw;
    }
    applyUninstallOverrides(fresh, name);
    earlierRemainderUninstalled = earlierRemainderUninstalled || fresh.descriptionIsRemainder;
    // Its log and backup are written and removed in their folders as they
    // are now: this run's own where they lie in those.
    sharePlacesWith(fresh);
    {
        std::string why;
        std::string backupPath = fresh.uninstallBackupFileOfLog();
        if (fresh.holdOwnPlace(logPath, &why) != 0 ||
            (!backupPath.empty() && fresh.holdOwnPlace(backupPath, &why) != 0)) {
            fresh.finishRun();
            earlierUninstallWhy = std::string("ERROR: The uninstall of ") + name +
                                  " stopped before it changed anything: " + why;
            throw InstallerError("%s", earlierUninstallWhy.c_str());
        }
    }

    bool saved = false;
    if ((payload.mode() & payload::ModeBackup) && backupWanted) {
        char filesBackup[pathSize];
        char foldersBackup[pathSize];
        if (makeTempFileName(filesBackup, pathSize) != 0)
            throw InstallerError("ERROR: Unable to obtain temporary file for files backup");
        TemporaryFile filesGuard(filesBackup);
        if (makeTempFileName(foldersBackup, pathSize) != 0)
            throw InstallerError("ERROR: Unable to obtain temporary file for dirs backup");
        TemporaryFile foldersGuard(foldersBackup);
        // The application's own action log and backup are no files of its
        // log, yet without them the restored application could not be
        // uninstalled again, and its users' originals that the backup holds
        // would be gone: they are saved beside its files. Unless all of it
        // was saved, nothing is uninstalled.
        std::string backupPath = fresh.uninstallBackupFileOfLog();
        // The fresh engine works with this one's workers: a second set of
        // threads would only take memory.
        struct LentWorkers {
            Installer& to;
            OrvoUtils::ThreadManager* own;
            LentWorkers(Installer& fresh, OrvoUtils::ThreadManager* lent) : to(fresh), own(fresh.workers) {
                to.workers = lent;
            }
            ~LentWorkers() { to.workers = own; }
        } lent(fresh, workerPool());
        saved = fresh.backupReplacedFiles(ui, filesBackup, foldersBackup, logCopy) &&
                fresh.saveCopyOf(logPath.c_str()) &&
                (backupPath.empty() || !platform::fileInfo(backupPath.c_str(), true).exists ||
                 fresh.saveCopyOf(backupPath.c_str()));
        if (!saved) {
            fresh.finishRun();
            // The reason goes with the refusal that the user sees.
            earlierUninstallWhy = std::string("ERROR: The uninstall of ") + name +
                                  " stopped before it changed anything: " +
                                  (fresh.savingFailure.empty() ? std::string("its files could not be saved for the revert")
                                                               : fresh.savingFailure) +
                                  ".";
            throw InstallerError("ERROR: Failed to create uninstall backup of files: %s is not uninstalled", name);
        }
        char fullName[512] = "";
        fresh.getFullname(fullName, sizeof fullName);
        uninstalledProductFiles.Add(PStringTriple(fullName, filesBackup, foldersBackup));
        uninstalledLastSteps.emplace_back();
        filesGuard.release();
        foldersGuard.release();
        for (int i = 0; i < fresh.temporaryFiles.Count(); ++i)
            temporaryFiles.Add(fresh.temporaryFiles[i]);
        fresh.temporaryFiles.Free();
    } else if (logConsole) {
        logConsole->Printf("Skipping creation of uninstall backup file for \"%s\"", name);
    }

    // A folder that holds what others put there is kept, as the
    // registered uninstall keeps it: it stays the product's, and this one's
    // too (claimFolders).
    fresh.keepsUsersFolders = true;
    char product[512] = "";
    if (getFullname(product, sizeof product) == 0)
        fresh.replacingProduct = product;
    int result = fresh.replayActionLog(ui, nullptr);
    if (saved)
        uninstalledLastSteps.back() = fresh.deferredRemovals;
    // The originals it kept beside their files are this run's to tell;
    // a revert that brings its backup back takes them back.
    for (Installer::KeptOriginal kept : fresh.keptBeside) {
        outcome.warning(kept.warning, true);
        if (saved) {
            kept.backup = fresh.uninstallBackupFileOfLog();
            kept.log = logPath;
            earlierKeptOriginals.push_back(std::move(kept));
        }
    }
    // So are the values it could not give back.
    for (const std::string& warning : fresh.changedValuesLeft)
        outcome.warning(warning, true);
    if (fresh.finishUninstall(ui) != 0)
        result = -1;
    settleEarlierKeptFolders(fresh, result != 0);
    // The revert puts its log and backup back into the same folders.
    takePlacesOf(fresh);
    fresh.finishRun();
    return result;
}

bool Installer::takeRemainder(const char* product, const char* logPlace) {
    remainderLog.clear();
    std::string wanted;
    char registered[pathSize];
    if (logPlace && *logPlace)
        wanted = logPlace;
    else if (product && *product && getApplicationActionLog(product, registered, pathSize))
        wanted = registered;
    std::string copy;
    if (!readOpenFile(actionLog, &copy))
        return false;
    // What an uninstall stopped in its last step leaves lists its own log
    // among the files left, at the place it was read from, which that
    // uninstall checked against its description and registration. A log
    // of files and folders alone that does not (a product that installs
    // only files, whose description is gone, or such a log moved to
    // another product's place) is no such remainder: without its
    // description it is not undone. Compared by text, as that check
    // compares: a link from one place to the other proves nothing.
    for (const std::string& file : uninstallRemainderFiles(actionLog)) {
        std::string there;
        std::string why;
        bool itself = wanted.empty()
                          ? readTrustedFile(file.c_str(), &there, &why, copy.size() + 1) == 0 && there == copy
                          : placeKey(file) == placeKey(wanted) &&
                                ((logPlace && *logPlace) ||
                                 (readTrustedFile(wanted.c_str(), &there, &why, copy.size() + 1) == 0 && there == copy));
        if (itself) {
            remainderLog = file;
            descriptionIsRemainder = true;
            return true;
        }
    }
    return false;
}

std::string Installer::uninstallBackupFileOfLog() {
    std::string line;
    if (!actionLog || std::fseek(actionLog, 0, SEEK_SET) != 0)
        return line;
    std::clearerr(actionLog);
    bool tooLong = false;
    if (!readActionLogLine(actionLog, &line, &tooLong) || !readActionLogLine(actionLog, &line, &tooLong) || tooLong)
        line.clear();
    trimTrailingSpace(&line);
    return line;
}

void Installer::applyUninstallOverrides(Installer& fresh, const char* name) {
    DescriptionReader reader(description, logConsole, "");
    for (int element = description.FindNext("ZelanGroupInstallation/Installation/UninstallOverrides", -1);
         element >= 0; element = description.FindNext("ZelanGroupInstallation/Installation/UninstallOverrides", element)) {
        if (evaluateCondition(reader.attribute(element, "Condition")) != 1)
            continue;
        for (int child : reader.children(element)) {
            if (evaluateCondition(reader.attribute(child, "Condition")) != 1)
                continue;
            const char* list = reader.attribute(child, "AppList");
            if (list && name && !listHoldsName(list, name))
                continue;
            if (!platform::equalsFoldedAscii(reader.tag(child), "Variable"))
                continue;
            const char* target = reader.text(child);
            if (!target || !*target)
                continue;
            const char* from = reader.attribute(child, "From");
            if (!from || !*from)
                from = target;
            char value[variableTextSize];
            int found = getVariable(from, value, sizeof value);
            if (found == -1) {
                if (logConsole)
                    logConsole->Printf("WARNING: Trying to override uninstall variable with nonexisting variable name %s",
                                       from);
            } else if (found == -2) {
                if (logConsole)
                    logConsole->Printf("WARNING: Trying to override uninstall variable with a predefined one %s", from);
            } else {
                fresh.setVariable(target, value);
            }
        }
    }
}

bool Installer::backupReplacedFiles(InstallerUI* ui, const char* filesBackup, const char* foldersBackup,
                                    const char* actionLogPath) {
    FILE* log = openFileUtf8(actionLogPath, "rb");
    if (!log)
        return false;
    BackupFile backup;
    backup.create(filesBackup);
    if (ui)
        ui->setStatusText("Creating backup of old files, in case the installation fails");
    FILE* folders = openFileUtf8(foldersBackup, "wb");
    if (!folders) {
        backup.close();
        std::fclose(log);
        return false;
    }

    // First pass: the folders the installation made, and how many files.
    std::string line;
    bool tooLong = false;
    int fileLines = 0;
    bool foldersWritten = true;
    while (readActionLogLine(log, &line, &tooLong)) {
        if (tooLong)
            continue;
        ActionLogRecord record;
        if (line.compare(0, 4, "FILE") == 0)
            ++fileLines;
        else if (line.compare(0, 3, "DIR") == 0 && parseActionLogRecord(line.c_str(), &record) &&
                 record.fields.size() == 2 && !unfitRecordedPath(record.fields[1].c_str(), true)) {
            foldersWritten = std::fprintf(folders, "%s\n", record.fields[1].c_str()) > 0 && foldersWritten;
            // Each level the installation made, with its owner, permissions
            // and time, which making it again would not give.
            std::string level = record.fields[1];
            int32_t levels = 0;
            OrvoUtils::parseInt(&levels, record.fields[0].c_str());
            for (int i = 0; i < levels && !level.empty(); ++i) {
                while (!level.empty() && (level.back() == '\\' || level.back() == '/'))
                    level.pop_back();
                backup.addFolder(level.c_str());
                level.erase(level.find_last_of("\\/") == std::string::npos ? 0 : level.find_last_of("\\/"));
            }
        }
    }
    foldersWritten = std::fclose(folders) == 0 && foldersWritten;

    // Second pass: the files, each with its own check sum, in batches: each
    // folder is held once, reached as a copy reads (links only of this
    // user's or the administrator's), the workers read the files in them,
    // and the archive, the reports and the progress follow the log's order
    // here.
    bool failed = !foldersWritten || backup.hasError();
    std::fseek(log, 0, SEEK_SET);
    std::clearerr(log);
    if (ui)
        ui->beginProgress();
    int handled = 0;
    OrvoUtils::ThreadManager* pool = workerPool();
    std::vector<SavedFile> batch;
    std::vector<SavedFolder> held;
    std::vector<size_t> used;
    std::unordered_map<std::string, size_t> folderIndex;
    const size_t folderLimit = size_t(platform::foldersToHoldOpen(256));
    std::unique_ptr<char[]> contents(new char[size_t(savedBatchBytes)]);
    // Smaller than the installation's batches: the files are small, and
    // what is kept of each while its batch is worked on adds to the memory
    // that the two descriptions and the earlier log take meanwhile.
    const size_t perBatch = std::min<size_t>(std::max<size_t>(filesPerBatch, 1), savedPerBatch);
    batch.reserve(perBatch);
    bool ended = false;
    while (!failed && !ended) {
        batch.clear();
        used.clear();
        if (held.size() >= folderLimit) {
            held.clear();
            folderIndex.clear();
        }
        for (SavedFolder& folder : held)
            folder.files.clear();
        while (batch.size() < perBatch && held.size() < folderLimit) {
            if (!readActionLogLine(log, &line, &tooLong)) {
                ended = true;
                break;
            }
            trimTrailingSpace(&line);
            ActionLogRecord record;
            bool named = !tooLong && (line.compare(0, 4, "FILE") == 0 || line.compare(0, 8, "SHORTCUT") == 0) &&
                         parseActionLogRecord(line.c_str(), &record) && record.fields.size() >= 2 &&
                         !record.fields[1].empty();
            if (ui)
                ui->yieldIfDue();
            if (!named)
                continue;
            SavedFile saved;
            saved.path = record.fields[1];
            size_t cut = lastSeparator(saved.path);
            if (!unfitRecordedPath(saved.path.c_str()) && cut != std::string::npos) {
                saved.name = saved.path.substr(cut + 1);
                if (saved.name.empty() || saved.name == "." || saved.name == "..") {
                    saved.name.clear();
                } else {
                    auto at = folderIndex.emplace(saved.path.substr(0, cut + 1), held.size());
                    if (at.second) {
                        held.emplace_back();
                        held.back().path = at.first->first;
                        held.back().openError = held.back().folder.openOwnLinksOnly(held.back().path.c_str());
                    }
                    saved.folder = at.first->second;
                    if (held[saved.folder].files.empty())
                        used.push_back(saved.folder);
                    held[saved.folder].files.push_back(batch.size());
                }
            }
            batch.push_back(std::move(saved));
        }
        readSavedFiles(pool, ui, batch, held, used, contents.get());

        for (SavedFile& saved : batch) {
            if (failed)
                break;
            const std::string& path = saved.path;
            std::string report;
            bool missing = false;
            bool gone = false;
            OrvoUtils::ErrorRef error;
            platform::File opened;
            platform::FileInfo info;
            // Read by the workers, or to be read as it is copied: in its
            // folder held, never through a link at its name. Anything else
            // (a link, a backup file, what could not be opened there) is
            // taken by its path, as it always was.
            bool taken = !saved.name.empty() && !saved.slow;
            if (taken && !saved.read)
                taken = held[saved.folder].openError == 0 &&
                        held[saved.folder].folder.openForReading(saved.name.c_str(), &opened, &info) == 0 &&
                        !startsAsBackup(opened);
            if (taken) {
                if (saved.read)
                    backup.addOpened(error, path, saved.info, nullptr, contents.get() + saved.at);
                else
                    backup.addOpened(error, path, info, &opened, nullptr);
                failed = error.isError();
                report = failed ? "FAILED to back up " + path + ": " + OrvoUtils::errorText(error).c_str()
                                : "Back up " + path;
            } else {
                const char* unfit = unfitRecordedPath(path.c_str());
                platform::File probe;
                const bool readable = !unfit && probe.open(path.c_str(), platform::OpenRead) == 0;
                probe.close();
                int why = 0;
                const platform::FileInfo there =
                    unfit ? platform::FileInfo() : platform::fileInfo(path.c_str(), true, &why);
                if (unfit) {
                    missing = true;
                    report = "FAILED to back up " + path + ": " + unfit;
                } else if (!readable || there.isFolder) {
                    // Where no file of it is (a killed uninstall of it
                    // removed the file, say, or a folder took its place, or
                    // a file that of its folder) there is nothing to back
                    // up, and no failure: the uninstall that follows meets
                    // the same and says so.
                    gone = there.isFolder ||
                           (!there.exists && (why == platform::errNotFound || why == platform::errNotFolder));
                    missing = !gone;
                    report = "FAILED to back up " + path + ": File does not exist";
                } else {
                    backup.addFile(error, path.c_str(), int(path.size()) + 1, 0, false);
                    if (error.isError()) {
                        failed = true;
                        report = "FAILED to back up " + path + ": " + OrvoUtils::errorText(error).c_str();
                    } else {
                        // A backup file among the files is never archived in
                        // another: it is copied aside whole.
                        if (isBackupFile(path.c_str()) && !saveCopyOf(path.c_str()))
                            failed = true;
                        report = (failed ? "FAILED to back up " : "Back up ") + path;
                    }
                }
            }
            opened.close();
            if (failed && savingFailure.empty())
                savingFailure = report.compare(0, 10, "FAILED to ") == 0 ? report.substr(10) : report;
            if ((failed || missing) && errorList)
                errorList->add(report.c_str());
            if (ui) {
                if (!gone)
                    ui->addLogText(report.c_str(), handled % 32 == 31);
                ++handled;
                if (fileLines > 0)
                    ui->setOverallProgress(int(std::lround(std::ceil(double(handled) / fileLines * 100.0))));
            }
            platform::faultPoint("uninstall backup");
            if (ui)
                ui->yieldIfDue();
        }
    }
    if (failed) {
        const char* text = "Error in backup: stopping proccess";
        if (errorList)
            errorList->add(text);
        if (ui)
            ui->addLogText(text, true);
    }
    if (ui)
        ui->addLogText(nullptr, true);
    if (backup.close() != 0) {
        failed = true;
        if (savingFailure.empty())
            savingFailure = std::string("the backup of its files could not be written to its end");
    }
    if (!foldersWritten && savingFailure.empty())
        savingFailure = "the list of its folders could not be written";
    std::fclose(log);
    return !failed;
}

void Installer::loadUninstallDescription(InstallerUI* ui, PConsole* console, const char* product,
                                         const char* logPlace) {
    auto line = [console](const char* text) {
        if (console)
            console->Printf("%s", text);
    };
    if (!actionLog)
        throw InstallerError("ERROR: Uninstallation action file is NOT opened!");
    line("Uninstall: Reading installation file name from action log");
    std::string path;
    bool tooLong = false;
    std::fseek(actionLog, 0, SEEK_SET);
    std::clearerr(actionLog);
    if (!readActionLogLine(actionLog, &path, &tooLong) || tooLong || path.size() > 511) {
        line("Could not obtain installation file from action log");
        throw InstallerError("ERROR: Unable to obtain installation file from action log");
    }
    trimTrailingSpace(&path);
    descriptionSource = path;
    descriptionIsRemainder = false;
    remainderLog.clear();

    line("Uninstall: Reading installation file");
    // Its actions run as the administrator.
    std::string text;
    std::string why;
    if (readTrustedFile(path.c_str(), &text, &why) != 0) {
        line(why.c_str());
        // An uninstall of it stopped in its last step: only files and
        // folders are left to remove, which needs no description.
        if (platform::fileInfo(path.c_str(), true).exists || !isUninstallRemainder(actionLog) ||
            !takeRemainder(product, logPlace)) {
            uninstallRefusal = unreadableDescriptionText(why, product, path, actionLog);
            line(uninstallRefusal.c_str());
            throw InstallerError("ERROR: Unable to read installation file (%s)", path.c_str());
        }
        line("WARNING: The uninstall description is gone: finishing an uninstall stopped in its last step");
        text = uninstallRemainderDescription(product);
    }
    line("Uninstall: Parsing installation file");
    {
        PBufStream stream;
        OrvoUtils::ErrorRef error;
        stream.SetBuffer(error, &text[0], int64_t(text.size()));
        if (!error.isError())
            description.ParseStreamStrict(error, &stream, PXML::AllChecks);
        if (error.isError())
            throw InstallerError("ERROR: Error parsing installation file");
    }
    line("Uninstall: Getting product description");
    if (readProductDesc() != 0)
        throw InstallerError("ERROR: Unable to get product description");
    line("Uninstall: Getting file sets");
    readFileSets(payload);
    readControlVariables();
    readExcludeVariables();

    line("Uninstall: Initializing values from previous log");
    try {
        readVariablesFromLog(actionLog);
    } catch (const GenericError& error) {
        line(error.getMessage());
        line("Uninstall: Initializing default values");
        if (loadConfigFile(ui) != 0)
            throw InstallerError("ERROR: Unable to initialize default values");
    }
}

int Installer::revertInstallation(InstallerUI* ui) {
    platform::stopPoint("revert");
    if (logConsole)
        logConsole->Printf("Reverting installation!");
    char backupPath[pathSize] = "";
    char logPath[pathSize] = "";
    getInstallBackupFile(backupPath, pathSize);
    getInstallLogFile(logPath, pathSize);

    // Whatever follows, the installation did not happen as asked.
    int result = 1;
    // A folder of the installation that holds what others put there (a
    // user's file in the folder it took over from the earlier version) is
    // kept, rightly: no failure of the revert.
    const bool keeping = keepsUsersFolders;
    keepsUsersFolders = true;
    // Only a log this run put in place is this installation's: one that
    // stood there already belongs to an installation it did not replace.
    // Both are read and removed in the folders this run put them in.
    if (!actionLog && outcome.logWasPlaced() && logPath[0] && ownFileInfo(logPath).exists) {
        // Named only once made: without a name there is nothing to remove.
        char logCopy[pathSize] = "";
        std::string why;
        std::string content;
        if (makeTempFileName(logCopy, pathSize) != 0 || readOwnFile(logPath, &content, &why) != 0 ||
            platform::writeFileAtomic(logCopy, content.data(), content.size(), 0600) != 0) {
            if (logConsole)
                logConsole->Printf("ERROR: Unable to copy the installation log file for temporary use (%s)!", logPath);
        } else {
            actionLog = openFileUtf8(logCopy, "rb");
            if (actionLog) {
                outcome.reverted();
                if (logConsole)
                    logConsole->Printf("Uninstalling current installation (Revert)");
                if (replayActionLog(ui, backupPath) != 0 || finishUninstall(ui) != 0)
                    result = -1;
                std::fclose(actionLog);
                actionLog = nullptr;
            } else {
                // Nothing was undone: the log and backup must stay for a
                // later uninstall.
                result = -1;
                if (logConsole)
                    logConsole->Printf("ERROR: Unable to copy the installation log file for temporary use (%s)!",
                                       logPath);
            }
            // The log and the backup describe an installation that is
            // undone now; the restored one's, if any, come back below.
            if (result != -1) {
                removeOwnFile(logPath);
                if (backupPath[0])
                    removeOwnFile(backupPath);
            }
        }
        if (logCopy[0])
            platform::removeFile(logCopy);
    } else if (!actionLog && !outcome.logWasPlaced() && !keptLog.empty() &&
               platform::fileInfo(keptLog.c_str(), true).exists) {
        // A run whose log could not be placed is undone as one whose log
        // was: from the log it kept in the temporary folder.
        actionLog = openFileUtf8(keptLog.c_str(), "rb");
        if (!actionLog) {
            result = -1;
            if (logConsole)
                logConsole->Printf("ERROR: Unable to open the installation log file kept at %s!", keptLog.c_str());
        } else {
            outcome.reverted();
            if (logConsole)
                logConsole->Printf("Uninstalling current installation (Revert)");
            if (replayActionLog(ui, keptLogBackup.c_str()) != 0 || finishUninstall(ui) != 0)
                result = -1;
            std::fclose(actionLog);
            actionLog = nullptr;
        }
        // Undone, the run leaves nothing of it in the temporary folder.
        if (result != -1) {
            platform::removeFile(keptLog.c_str());
            if (!keptDescriptionCopy.empty())
                platform::removeFile(keptDescriptionCopy.c_str());
            keptLog.clear();
        }
    }
    keepsUsersFolders = keeping;
    std::vector<std::string> kept;
    kept.swap(keptFolders);
    restoredFolders.clear();
    int uninstalls = revertUninstallation(ui);
    result = result == -1 || uninstalls == -1 ? -1 : 1;
    // A kept folder that holds one of the earlier installation it brought
    // back is that installation's again; the others are left on the
    // machine, which the user is told: a failure of a revert that failed,
    // as the uninstall's are.
    std::vector<std::string> left;
    for (const std::string& folder : kept) {
        const std::string key = placeKey(folder);
        bool earlier = false;
        for (const std::string& restored : restoredFolders)
            earlier = earlier || restored == key || restored.compare(0, key.size() + 1, key + "\\") == 0;
        if (!earlier)
            left.push_back(folder);
    }
    char product[512] = "";
    getFullname(product, sizeof product);
    // A run killed as it removed its own files took the program that the
    // earlier version's registration runs, and left what this run took for
    // that version: nothing brought the program back, and the user learns
    // the way out, which that registration no longer gives.
    char program[pathSize] = "";
    if (earlierRemainderUninstalled && product[0] && getApplicationProgram(product, program, pathSize) == 1 &&
        program[0] &&
        !platform::fileInfo(program, true).exists)
        addEndOfRunWarning(ui,
                           std::string("WARNING: ") + product + " stays registered, but the program its uninstall runs, " +
                               visibleText(program) + ", is gone: install the earlier version of " + product +
                               " again, then uninstall it.",
                           true);
    if (result == -1) {
        for (const std::string& folder : left)
            if (errorList)
                errorList->add(("FAILED to remove " + visibleText(folder)).c_str());
    } else {
        warnOfKeptFolders(ui, left, std::string("WARNING: The installation of ") + product + " is undone, but ",
                          " is kept: ", true);
    }
    return result;
}

void Installer::noteRestoredFolder(const std::string& folder) {
    std::string key = placeKey(folder);
    while (key.size() > 1 && key.back() == '\\')
        key.pop_back();
    restoredFolders.push_back(key);
}

int Installer::revertUninstallation(InstallerUI* ui) {
    if (logConsole)
        logConsole->Printf("Reverting uninstallation");
    if ((previousInstallationState == PreviousNone && legacyApplicationsFound == 0 && legacyLogsFound == 0) ||
        uninstalledProductFiles.Count() == 0)
        return 0;
    outcome.reverted();
    if (logConsole)
        logConsole->Printf("Unpacking backup of previous installation and legacy applications");
    bool failed = false;
    // The saved copies that a retraced last step puts back go there in its
    // order; the others after every installation.
    std::vector<bool> putBack(size_t(temporaryFiles.Count()), false);
    for (int i = 0; i < uninstalledProductFiles.Count(); ++i) {
        // What the retrace brought back from the backup is not written, nor
        // reported, a second time.
        std::vector<std::string> retraced;
        if (size_t(i) < uninstalledLastSteps.size() &&
            !retraceLastStep(ui, uninstalledProductFiles[i].second.c_str(), uninstalledLastSteps[size_t(i)], &putBack,
                             &retraced))
            failed = true;
        if (!restoreSavedInstallation(ui, uninstalledProductFiles[i], retraced))
            failed = true;
    }
    for (int i = 0; i < temporaryFiles.Count(); ++i) {
        if (putBack[size_t(i)])
            continue;
        const char* original = temporaryFiles[i].first.c_str();
        if (copyToOwnFile(temporaryFiles[i].second.c_str(), original) != 0) {
            failed = true;
            std::string text = std::string("FAILED to restore ") + original;
            if (logConsole)
                logConsole->Printf("ERROR: %s", text.c_str());
            if (errorList)
                errorList->add(text.c_str());
        }
    }
    takeBackKeptOriginals(ui);
    return failed ? -1 : 1;
}

void Installer::takeBackKeptOriginals(InstallerUI* ui) {
    for (const KeptOriginal& k : earlierKeptOriginals) {
        // Only a copy that holds exactly what the backup in place holds,
        // with the log that names that backup in place too.
        BackupFile backup;
        std::vector<std::string> names;
        std::string why;
        if (!ownFileInfo(k.log).exists || backup.openForRead(k.backup.c_str()) != 0 ||
            backup.list(&names, &why) != 0)
            continue;
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] != k.file || !backup.holdsSaved(i, k.kept.c_str()))
                continue;
            if (platform::removeFile(k.kept.c_str()) == 0) {
                outcome.withdrawWarning(k.warning);
                if (ui)
                    ui->addLogText(("Remove " + visibleText(k.kept) + ": the backup that is back holds the original of " +
                                    visibleText(k.file) + " again")
                                       .c_str(),
                                   true);
            }
            break;
        }
    }
    earlierKeptOriginals.clear();
}

bool Installer::retraceLastStep(InstallerUI* ui, const char* filesBackup, const DeferredRemovals& lastStep,
                                std::vector<bool>* done, std::vector<std::string>* restored) {
    auto savedCopy = [&](const std::string& path) {
        for (int i = 0; i < temporaryFiles.Count(); ++i)
            if (!(*done)[size_t(i)] && temporaryFiles[i].first.c_str() &&
                samePathText(temporaryFiles[i].first.c_str(), path))
                return i;
        return -1;
    };
    auto notRestored = [&](const std::string& path) {
        std::string text = "FAILED to restore " + visibleText(path);
        if (logConsole)
            logConsole->Printf("ERROR: %s", text.c_str());
        if (errorList)
            errorList->add(text.c_str());
        return true;
    };
    // Only a last step that rewrote the log goes back this way.
    int logCopy = lastStep.remainder.empty() ? -1 : savedCopy(lastStep.log);
    if (logCopy < 0)
        return true;
    // That step backwards: the program that the registration runs, the log
    // as it left it, the files it removed (among them the backup of the
    // user's originals), the log whole. A stop on the way leaves what the
    // log finishes, with the registration that names it and the program
    // that its command starts; the other files, which put the
    // installation's content over originals that the backup holds, follow
    // once the log is whole.
    bool failed = false;
    for (const FolderEntry& folder : lastStep.folders) {
        noteRestoredFolder(folder.path);
        std::string path = folder.path;
        if (!path.empty() && path.back() != '\\' && path.back() != '/')
            path += '\\';
        if (path.empty() || unfitRecordedPath(path.c_str(), true) || makeFolderAt(path) != 0)
            failed = true;
    }
    // From a saved copy, or from the files' backup.
    auto bringBack = [&](const std::vector<std::string>& paths) {
        std::vector<std::string> archived;
        for (const std::string& path : paths) {
            int copy = savedCopy(path);
            if (copy < 0) {
                archived.push_back(path);
                continue;
            }
            (*done)[size_t(copy)] = true;
            if (copyToOwnFile(temporaryFiles[copy].second.c_str(), path) != 0)
                failed = notRestored(path);
            platform::faultPoint("revert: own file back");
        }
        if (archived.empty())
            return;
        auto wanted = [&](const std::string& name) {
            for (const std::string& path : archived)
                if (samePathText(name, path))
                    return true;
            return false;
        };
        BackupFile backup;
        auto replaced = [this](const std::string& name) { return replacedFolderOf(name); };
        if (backup.openForRead(filesBackup) != 0 || backup.restore(ui, true, wanted, false, replaced) != 0 ||
            backup.skippedCount() != 0)
            failed = true;
        listRestoreFailures(backup.failureLines());
        for (const std::string& name : backup.restoredNames())
            restored->push_back(name);
        backup.close();
    };
    if (!lastStep.program.empty())
        bringBack({lastStep.program});
    if (int rc = writeOwnFile(lastStep.log, lastStep.remainder, 0600)) {
        // The files come back as they did before: the log last of all.
        if (logConsole)
            logConsole->Printf("ERROR: Could not write %s: %s", visibleText(lastStep.log).c_str(),
                               platform::errorMessage(rc).c_str());
        return false;
    }
    platform::faultPoint("revert: the action log lists what comes back");
    std::vector<std::string> rest;
    for (const std::string& path : lastStep.files)
        if (!samePathText(path, lastStep.log) && !samePathText(path, lastStep.program))
            rest.push_back(path);
    bringBack(rest);
    (*done)[size_t(logCopy)] = true;
    if (copyToOwnFile(temporaryFiles[logCopy].second.c_str(), lastStep.log) != 0)
        failed = notRestored(lastStep.log);
    platform::faultPoint("revert: action log back");
    return !failed;
}

bool Installer::restoreSavedInstallation(InstallerUI* ui, const PStringTriple& saved,
                                         const std::vector<std::string>& restoredAlready) {
    const char* name = saved.first.c_str();
    const char* filesBackup = saved.second.c_str();
    const char* foldersBackup = saved.third.c_str();
    if (!name || !*name || !filesBackup || !*filesBackup || !foldersBackup || !*foldersBackup)
        return false;
    if (logConsole)
        logConsole->Printf("Unpacking backup for application: \"%s\"", name);

    PArray<OrvoUtils::CharString> folders(64);
    if (readTextLines(foldersBackup, folders) < 0) {
        if (logConsole)
            logConsole->Printf("ERROR: Could not open backup dirs file (%s)!", foldersBackup);
        return false;
    }
    bool failed = false;
    for (int i = 0; i < folders.Count(); ++i) {
        std::string folder = folders[i].c_str() ? folders[i].c_str() : "";
        trimTrailingSpace(&folder);
        if (folder.empty() || unfitRecordedPath(folder.c_str(), true))
            continue;
        noteRestoredFolder(folder);
        if (folder.back() != '\\' && folder.back() != '/')
            folder += '\\';
        if (makeFolderAt(folder) != 0)
            failed = true;
    }
    folders.Free();

    BackupFile backup;
    // Between the uninstall and now only this run changed these places:
    // the earlier installation's files go back whatever is there.
    std::function<bool(const std::string&)> notYet;
    if (!restoredAlready.empty())
        notYet = [&](const std::string& record) {
            return std::find(restoredAlready.begin(), restoredAlready.end(), record) == restoredAlready.end();
        };
    // Nothing goes back through whatever was put at the place of a folder
    // that this run holds.
    auto replaced = [this](const std::string& name) { return replacedFolderOf(name); };
    bool restored = backup.openForRead(filesBackup) == 0 && backup.restore(ui, true, notYet, true, replaced) == 0 &&
                    backup.skippedCount() == 0;
    if (!restored && logConsole)
        logConsole->Printf("ERROR: Unpacking backup file (%s)!", filesBackup);
    listRestoreFailures(backup.failureLines());
    backup.close();
    return restored && !failed;
}
