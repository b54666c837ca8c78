// The replay: undoing one installation from its action log and backup file.
// Lines added to text files go first (their modification files may be
// installed files), then the other records in log order, registry keys
// newest first, the description's UninstallWildcards and the created folders
// newest first.
//
// The log and the backup name what is deleted and written, so a path from
// either is acted on only when it is a full one without "." or ".." parts,
// and, as root, only from files that no one else may write. A damaged record
// is reported and passed over: it never names something to remove.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "foundation/pconsole.h"
#include "installer/engine/descriptionreader.h"
#include "installer/engine/installer.h"
#include "installer/system/actionlog.h"
#include "installer/system/backupfile.h"
#include "installer/system/filehelpers.h"
#include "installer/system/fixedstringlist.h"
#include "installer/system/registryactions.h"
#include "installer/ui/installerui.h"
#include "platform/files.h"
#include "platform/system.h"
#include "utils/numbertext.h"

namespace {

const int fileDeleteWaitMs = 2000;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool beginsWith(const std::string& text, const char* word) {
    return text.compare(0, std::strlen(word), word) == 0;
}

// As root, a file that others may write could name anything on the system
// to remove: its reason, else null.
const char* untrusted(const platform::FileInfo& info) {
    if (!platform::isAdministrator())
        return nullptr;
    if (!info.exists)
        return "it cannot be examined";
    return info.othersMayWrite ? "others than the administrator may write it" : nullptr;
}

// The path with '\' between its parts, no repeated or trailing separators,
// and an upper-case drive letter: the form two recorded paths compare in.
std::string comparable(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (isSeparator(c)) {
            if (out.empty() || out.back() != '\\')
                out += '\\';
        } else {
            out += c;
        }
    }
    while (out.size() > 1 && out.back() == '\\')
        out.pop_back();
    if (out.size() >= 2 && out[1] == ':')
        out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

// The topmost folder that a DIR record says was created: its path cut by
// levels - 1 parts.
std::string topCreatedFolder(const Installer::FolderEntry& entry) {
    std::string folder = comparable(entry.path);
    for (int level = 1; level < entry.levels; ++level) {
        size_t cut = folder.rfind('\\');
        if (cut == std::string::npos || cut == 0 || (cut == 2 && folder[1] == ':'))
            return std::string();
        folder.resize(cut);
    }
    return folder;
}

// One line of the log as read.
struct LogLine {
    std::string text;
    bool tooLong = false;
    bool ended = true;
};

// "NUMVARS", TAB, a count, from the line's start; -1 when it is no such line.
int variableBlockCount(const std::string& line) {
    size_t at = std::strlen(actionlog::NumVars);
    if (!beginsWith(line, actionlog::NumVars) || line.size() <= at || line[at] != '\t')
        return -1;
    std::string digits = line.substr(at + 1);
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t'))
        digits.pop_back();
    int32_t n = -1;
    if (digits.empty() || digits[0] < '0' || digits[0] > '9' || !OrvoUtils::parseInt(&n, digits.c_str()))
        return -1;
    return n;
}

// The leading decimal digits of a text, as a lenient reader takes them.
int leadingNumber(const std::string& text) {
    long long n = 0;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 1000000; ++i)
        n = n * 10 + (text[i] - '0');
    return static_cast<int>(negative ? -n : n);
}

// A whole decimal number of at least 1.
bool levelCount(const std::string& text, int* count) {
    int32_t n = 0;
    if (text.empty() || text[0] < '0' || text[0] > '9' || !OrvoUtils::parseInt(&n, text.c_str()) || n < 1)
        return false;
    *count = n;
    return true;
}

struct KeyEntry {
    std::string root;
    std::string path;
    int levels;
};

// The state of one replay.
class Replay {
public:
    Replay(Installer& engine, InstallerUI* ui, PConsole* log) : engine(engine), ui(ui), log(log) {}

    // Reads the open log whole; false (reported) when it cannot be read.
    bool readLog(FILE* file);
    void restoreBackup(const char* path);
    void undoModifications();
    void undoRecords();
    void undoKeys();
    void deleteWildcards(const PXML& description);
    void removeFolders();

    void fail(const std::string& text);
    void progress() {
        if (ui)
            ui->setOverallProgress(total > 0 ? static_cast<int>(std::ceil(double(counter) / double(total) * 100.0))
                                             : 100);
        ++counter;
    }
    void flush() {
        if (ui)
            ui->addLogText(nullptr, true);
    }

    bool errors = false;
    bool environmentChanged = false;

private:
    // Reports the line at index as damaged: it is passed over.
    void damaged(size_t index, const std::string& why);
    bool usable(size_t index);
    // The record has count fields and its second names a place to act on
    // (a folder's path may end with a separator); reported when not.
    bool wellFormed(size_t index, const ActionLogRecord& record, size_t count, bool folder);
    // A FILE record: kind ("CREATE", "OVER", ...) and path.
    void deleteFile(const std::string& kind, const std::string& path);
    // Why the wildcard folder may not be acted on, or "".
    std::string wildcardProblem(const std::string& folder);

    Installer& engine;
    InstallerUI* ui;
    PConsole* log;
    std::vector<LogLine> lines;
    size_t first = 0;  // the first record line
    std::set<std::string> recorded;  // paths the backup holds an earlier state of
    std::vector<Installer::FolderEntry> folders;
    std::vector<KeyEntry> keys;
    int counter = 0;
    int total = 0;
};

void Replay::fail(const std::string& text) {
    errors = true;
    if (log)
        log->Printf("ERROR: Uninstall: %s", text.c_str());
    if (ui)
        ui->addLogText(("FAILED: " + text).c_str(), false);
    engine.getErrorList()->add(text.c_str());
}

void Replay::damaged(size_t index, const std::string& why) {
    fail("line " + std::to_string(index + 1) + " of the action log is passed over: " + why);
}

// A line that can be taken as a record: read whole and with its line end.
bool Replay::usable(size_t index) {
    const LogLine& line = lines[index];
    if (line.tooLong) {
        damaged(index, "longer than " + std::to_string(actionlog::lineMax) + " characters");
        return false;
    }
    if (line.text.find('\0') != std::string::npos) {
        damaged(index, "it holds a NUL byte");
        return false;
    }
    if (!line.ended) {
        // Every record is written with its line end: the log was cut off.
        damaged(index, "the log ends inside it (\"" + line.text + "\")");
        return false;
    }
    return true;
}

bool Replay::wellFormed(size_t index, const ActionLogRecord& record, size_t count, bool folder) {
    if (record.fields.size() != count) {
        damaged(index, "a " + record.keyword + " record has " + std::to_string(count) + " fields, not " +
                           std::to_string(record.fields.size()));
        return false;
    }
    if (const char* bad = unfitRecordedPath(record.fields[1].c_str(), folder)) {
        damaged(index, "\"" + record.fields[1] + "\" is unfit: " + bad);
        return false;
    }
    return true;
}

bool Replay::readLog(FILE* file) {
    if (!file) {
        fail("no action log is open");
        return false;
    }
    if (const char* why = untrusted(platform::stdioFileInfo(file))) {
        fail(std::string("the action log is refused: ") + why);
        return false;
    }
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        fail("the action log cannot be read from its start");
        return false;
    }
    std::clearerr(file);
    LogLine line;
    while (readActionLogLine(file, &line.text, &line.tooLong, &line.ended))
        lines.push_back(line);
    if (std::ferror(file)) {
        fail("the action log cannot be read");
        return false;
    }

    // The records follow the variable block; a log without one is records
    // from its first line.
    for (size_t i = 0; i < lines.size(); ++i) {
        int n = lines[i].tooLong ? -1 : variableBlockCount(lines[i].text);
        if (n < 0)
            continue;
        first = i + 1;
        int skipped = 0;
        // A variable line begins with VAR; the first line that does not
        // is a record, whatever the count said.
        while (skipped < n && first < lines.size() && beginsWith(lines[first].text, actionlog::Var)) {
            ++first;
            ++skipped;
        }
        if (skipped < n && first < lines.size() && log)
            log->Printf("WARNING: Uninstall: the action log announces %d variables but holds %d", n, skipped);
        break;
    }
    return true;
}

void Replay::restoreBackup(const char* path) {
    if (!path || !*path) {
        if (log)
            log->Printf("WARNING: Uninstall: no backup file to restore");
        return;
    }
    if (const char* why = unfitRecordedPath(path)) {
        fail(std::string("the backup file \"") + path + "\" is refused: " + why);
        return;
    }
    platform::FileInfo info = platform::fileInfo(path);
    if (!info.exists) {
        if (log)
            log->Printf("WARNING: Uninstall: the backup file \"%s\" does not exist", path);
        return;
    }
    if (const char* why = untrusted(info)) {
        fail(std::string("the backup file \"") + path + "\" is refused: " + why);
        return;
    }
    BackupFile backup;
    if (backup.openForRead(path) != 0) {
        fail(std::string("the backup file \"") + path + "\" cannot be opened or is no backup file");
        return;
    }
    int rc = backup.restore(ui);
    for (const std::string& name : backup.recordedNames())
        recorded.insert(name);
    if (rc != 0 || backup.skippedCount() > 0)
        fail(std::string("not every file of the backup \"") + path + "\" could be restored");
    backup.close();
}

void Replay::undoModifications() {
    for (size_t i = first; i < lines.size(); ++i) {
        if (beginsWith(lines[i].text, actionlog::ModifyFile) && usable(i)) {
            ActionLogRecord r;
            parseActionLogRecord(lines[i].text.c_str(), &r);
            if (!engine.undoFileModification(r.rest.c_str(), ui))
                errors = true;
        }
        if (ui && (i - first) % 32 == 31)
            flush();
        ++total;
    }
}

void Replay::deleteFile(const std::string& kind, const std::string& path) {
    // A file the backup holds an earlier state of was there before: the
    // restore put it back, or left the user's newer content.
    if (recorded.count(path))
        return;
    // Without a record, an overwritten file did not exist before.
    if (!beginsWith(kind, actionlog::Create) && !beginsWith(kind, actionlog::Over))
        return;
    if (ui)
        ui->processEvents();
    std::string report;
    if (platform::removeFile(path.c_str()) == 0) {
        report = "Delete " + path;
    } else if (!platform::fileInfo(path.c_str(), true).exists) {
        report = "Missing " + path;
    } else if (engine.deleteFileStoppingProgram(ui, path.c_str(), fileDeleteWaitMs)) {
        report = "Delete " + path;
    } else {
        report = "FAILED to delete " + path;
        errors = true;
        engine.getErrorList()->add(report.c_str());
    }
    if (ui)
        ui->addLogText(report.c_str(), counter % 32 == 31);
}

void Replay::undoRecords() {
    for (size_t i = first; i < lines.size(); ++i) {
        ActionLogRecord r;
        // MODIFYFILE lines had their turn, and their report, before.
        bool modification = !lines[i].tooLong && beginsWith(lines[i].text, actionlog::ModifyFile);
        if (!modification && usable(i) && parseActionLogRecord(lines[i].text.c_str(), &r)) {
            const std::vector<std::string>& f = r.fields;
            if (r.keyword == actionlog::Dir) {
                Installer::FolderEntry entry;
                bool formed = wellFormed(i, r, 2, true);
                if (formed && !levelCount(f[0], &entry.levels)) {
                    damaged(i, "the level count \"" + f[0] + "\" is no number of at least 1");
                } else if (formed) {
                    entry.path = f[1];
                    folders.push_back(entry);
                    ++total;
                }
            } else if (r.keyword == actionlog::File) {
                if (wellFormed(i, r, 2, false))
                    deleteFile(f[0], f[1]);
            } else if (r.keyword == actionlog::Env) {
                engine.undoEnvironmentChange(r.rest.c_str(), ui);
                environmentChanged = true;
            } else if (r.keyword == actionlog::Ini) {
                // "NONE" names no file; the others name it first.
                if (f.size() < 2 || wellFormed(i, r, f.size(), false))
                    engine.undoIniChange(r.rest.c_str(), ui);
            } else if (r.keyword == actionlog::Shortcut) {
                if (wellFormed(i, r, 2, false))
                    engine.removeShortcut(r.rest.c_str(), ui);
            } else if (r.keyword == actionlog::Firewall) {
                if (!engine.undoFirewallEntry(r.rest.c_str(), ui)) {
                    errors = true;
                    if (log)
                        log->Printf("ERROR: Uninstall: Failed to undo a FirwallAction (%s)!", r.rest.c_str());
                    engine.getErrorList()->add(("FAILED to remove the firewall exception " + r.rest).c_str());
                }
            } else if (r.keyword == actionlog::RegKey || r.keyword == actionlog::RegVal) {
                bool key = r.keyword == actionlog::RegKey;
                if (key ? f.size() != 3 : f.size() != 2 && f.size() != 3) {
                    if (log)
                        log->Printf("WARNING: (Dev) Wrong number of tokens in the install.log for %s",
                                    r.keyword.c_str());
                    damaged(i, "wrong number of fields for " + r.keyword);
                } else if (key) {
                    keys.push_back({f[1], f[2], leadingNumber(f[0])});
                } else {
                    deleteRegistryValue(f[0].c_str(), f[1].c_str(), f.size() == 3 ? f[2].c_str() : "");
                }
            }
        }
        progress();
    }
}

void Replay::undoKeys() {
    for (size_t i = keys.size(); i-- > 0;)
        if (keys[i].levels > 0)
            deleteRegistryKeyLevels(keys[i].root.c_str(), keys[i].path.c_str(), keys[i].levels);
}

std::string Replay::wildcardProblem(const std::string& folder) {
    if (const char* bad = unfitRecordedPath(folder.c_str(), true))
        return bad;
    std::string wanted = comparable(folder);
    std::string top;
    for (const Installer::FolderEntry& entry : folders) {
        std::string created = topCreatedFolder(entry);
        if (!created.empty() && (wanted == created || beginsWith(wanted, (created + "\\").c_str()))) {
            top = created;
            break;
        }
    }
    if (top.empty())
        return "not inside a folder that the installation created";
    // Each level from the created folder down must be a real folder: a link
    // there would lead the deletion out of the installation.
    for (size_t at = top.size();; at = wanted.find('\\', at + 1)) {
        std::string level = wanted.substr(0, at);
        if (platform::fileInfo(level.c_str(), true).isLink)
            return "\"" + level + "\" is a symbolic link";
        if (at >= wanted.size())
            return std::string();
    }
}

void Replay::deleteWildcards(const PXML& description) {
    int element = description.FindNext("UninstallWildcards", -1);
    if (element < 0)
        return;
    DescriptionReader reader(description, log, "");
    std::vector<int> children = reader.children(element);
    for (size_t index = 0; index < children.size(); ++index) {
        int child = children[index];
        const char* pattern = reader.text(child);
        // A condition in error deletes nothing.
        if (!pattern || !*pattern || engine.evaluateCondition(reader.attribute(child, "Condition")) != 1)
            continue;
        const char* dest = reader.attribute(child, "Dest");
        const char* deleteDirs = reader.attribute(child, "DeleteDirs");
        bool removeFolders = deleteDirs && engine.evaluateCondition(deleteDirs) == 1;
        char folder[1560] = "";
        // Strict: a variable that is not defined would leave a folder
        // higher up than the one meant.
        if (dest && *dest && engine.expandExpression(dest, folder, sizeof folder, 1) == 0) {
            fail(std::string("the UninstallWildcards entry ") + dest + "/" + pattern +
                 " is passed over: its folder cannot be expanded");
            continue;
        }
        std::string problem = wildcardProblem(folder);
        if (problem.empty() && std::strpbrk(pattern, "\\/"))
            problem = "the pattern names more than a file";
        if (!problem.empty()) {
            fail(std::string("the UninstallWildcards entry ") + folder + "/" + pattern + " is passed over: " +
                 problem);
            continue;
        }
        // A folder that is gone has nothing left to delete.
        if (platform::fileInfo(folder, true).isFolder)
            removeMatchingFiles(folder, pattern, removeFolders);
        if (ui) {
            std::string line = std::string("Delete: ") + folder + "/" + pattern;
            ui->addLogText(line.c_str(), index % 32 == 31);
        }
    }
    flush();
}

void Replay::removeFolders() {
    for (size_t i = folders.size(); i-- > 0;) {
        if (engine.removeDirectories(folders[i], ui, engine.getErrorList()))
            errors = true;
        progress();
        if (ui && (folders.size() - 1 - i) % 32 == 31)
            flush();
    }
}

}  // namespace

int Installer::prepareUninstall(InstallerUI* ui, const char* backupPath) {
    if (uninstallPrepared)
        return 0;
    uninstallPrepared = 1;
    uninstallBackupPath[0] = '\0';
    std::string path;
    if (backupPath) {
        path = backupPath;
    } else if (actionLog && std::fseek(actionLog, 0, SEEK_SET) == 0) {
        std::clearerr(actionLog);
        std::string line;
        bool tooLong = false;
        if (readActionLogLine(actionLog, &line, &tooLong) && readActionLogLine(actionLog, &line, &tooLong)) {
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
                line.pop_back();
            path = line;
        }
    } else if (logConsole) {
        logConsole->PrintLine("WARNING: PrepareUninstall called without open action log and no specified backup file!");
    }
    // A path cut to fit would name another file.
    if (path.size() < sizeof uninstallBackupPath)
        std::memcpy(uninstallBackupPath, path.c_str(), path.size() + 1);
    else if (logConsole)
        logConsole->Printf("ERROR: The backup file's path is longer than %d characters",
                           int(sizeof uninstallBackupPath - 1));
    if (!preUninstallDone) {
        preUninstallDone = 1;
        runFiles(ui, "PreUninstall");
    }
    return 0;
}

int Installer::replayActionLog(InstallerUI* ui, const char* backupPath) {
    Replay replay(*this, ui, logConsole);
    if (replay.readLog(actionLog)) {
        prepareUninstall(ui, backupPath);
        replay.restoreBackup(uninstallBackupPath);
        if (ui)
            ui->setStatusText("Uninstalling");
        replay.undoModifications();
        replay.flush();
        if (ui)
            ui->beginProgress();
        replay.undoRecords();
        replay.flush();
        replay.undoKeys();
        replay.deleteWildcards(description);
        replay.removeFolders();
        if (ui) {
            ui->setOverallProgress(100);
            ui->endProgress();
        }
        if (replay.environmentChanged) {
            if (ui)
                ui->setStatusText("Updating environment");
            broadcastEnvironmentChange();
        }
    }
    if (ui)
        ui->setStatusText(replay.errors ? "There were errors during the uninstall." : "The uninstall was successful.");
    if (!replay.errors)
        return 0;
    setControlVariable(ControlUninstallError, "1");
    return -1;
}

bool Installer::deleteFileStoppingProgram(InstallerUI* ui, const char* path, int milliseconds) {
    if (!path || !*path || !std::strstr(path, ".exe"))
        return false;
    // By the file itself: a program of the same name elsewhere is not ours.
    if (isAppRunning(path, nullptr) && (terminateApp(path, false, nullptr) || terminateApp(path, true, nullptr)) &&
        isAppRunning(path, nullptr)) {
        int step = std::max(1, std::min(milliseconds / 20, 50));
        for (int waited = 0; waited <= milliseconds && isAppRunning(path, nullptr); waited += step) {
            platform::sleepMilliseconds(step);
            if (ui)
                ui->yieldIfDue();
        }
    }
    return platform::removeFile(path) == 0;
}

bool Installer::undoFirewallEntry(const char* record, InstallerUI* ui) {
    if (!record)
        return false;
    bool application = std::strncmp(record, actionlog::App, 3) == 0;
    if (!application && std::strncmp(record, actionlog::Port, 4) != 0)
        return false;
    const char* rest = std::strchr(record, '\t');
    rest = rest ? rest + std::strspn(rest, "\t") : record + std::strlen(record);
    int rc = application ? removeFirewallApplication(rest) : removeFirewallPort(rest);
    if (ui) {
        std::string line = rc == 1 ? std::string("Firewall: Service is NOT switched on and no exceptions can be removed!")
                                   : std::string(rc == 0 ? "Removed" : "FAILED to remove") +
                                         (application ? " application from firewall: " : " port from firewall: ") +
                                         rest;
        ui->addLogText(line.c_str(), false);
    }
    return rc != 2;
}

bool Installer::removeDirectories(const FolderEntry& entry, InstallerUI* ui, FixedStringList* errors) {
    if (entry.path.empty() || entry.levels < 1)
        return false;
    std::string path;
    for (char c : entry.path)
        if (!isSeparator(c) || path.empty() || !isSeparator(path.back()))
            path += c;
    bool failed = false;
    auto remove = [&](const std::string& folder) {
        platform::FileInfo info = platform::fileInfo(folder.c_str(), true);
        // Only an empty folder goes; a link in its place is not followed.
        bool gone = !info.exists || (info.isFolder && !info.isLink && platform::removeFolder(folder.c_str()) == 0);
        if (!gone)
            failed = true;
        std::string line = (gone ? "Remove " : "FAILED to remove ") + folder;
        if (ui) {
            ui->processEvents();
            ui->addLogText(line.c_str(), false);
        }
        if (!gone && errors)
            errors->add(line.c_str());
    };
    if (!isSeparator(path.back()))
        remove(path);
    int count = entry.levels;
    for (size_t i = path.size(); count > 0 && i-- > 1;) {
        if (!isSeparator(path[i]))
            continue;
        // A drive is no folder that an installation made.
        if (i == 2 && path[1] == ':')
            break;
        --count;
        remove(path.substr(0, i));
    }
    return failed;
}
