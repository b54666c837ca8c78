// The replay: undoing one installation from its action log and backup file.
// Lines added to text files go first (their modification files may be
// installed files), then the other records in log order, the values written
// over (registry, environment and ini values) given back the last written
// first, registry keys newest first, the description's UninstallWildcards and
// the created folders newest first. The files the replay itself reads (the action log, its
// description, the backup and the modification files) and the folders that
// hold them go last of all (finishUninstall), so that an uninstall stopped
// part-way can be run again to its end: every step finds its work done or
// does it again.
//
// The log and the backup name what is deleted and written, so a path from
// either is acted on only when it is a full one without "." or ".." parts,
// and, as root, only from files that no one else may write. A damaged record
// is reported and passed over: it never names something to remove. Below a
// folder that the installation created, no symbolic link is followed but
// one of the administrator's (their choice, as for the system root):
// another user's put in place of such a folder would lead a deletion out
// of it.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/pconsole.h"
#include "installer/engine/descriptionreader.h"
#include "installer/engine/installer.h"
#include "installer/engine/workerjobs.h"
#include "installer/system/actionlog.h"
#include "installer/system/backupfile.h"
#include "installer/system/filehelpers.h"
#include "installer/system/fixedstringlist.h"
#include "installer/system/registryactions.h"
#include "installer/system/trustedfiles.h"
#include "installer/system/valuesbefore.h"
#include "installer/ui/installerui.h"
#include "platform/asciifold.h"
#include "platform/faultpoints.h"
#include "platform/filenotes.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/registry.h"
#include "platform/systemroot.h"
#include "utils/numbertext.h"

namespace reg = platform::reg;

namespace {

const int fileDeleteWaitMs = 2000;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool beginsWith(const std::string& text, const char* word) {
    return text.compare(0, std::strlen(word), word) == 0;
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

bool isInside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '\\';
}

// The folder in which links may still be followed on the way to path: the
// one holding the outermost created folder that path lies in (or, with
// itself, is); "" when path lies in none.
std::string linkFreeBase(const std::vector<std::string>& createdTops, const std::string& path, bool itself = false) {
    std::string wanted = comparable(path);
    std::string top;
    for (const std::string& created : createdTops)
        if ((isInside(wanted, created) || (itself && wanted == created)) && (top.empty() || created.size() < top.size()))
            top = created;
    if (top.empty())
        return std::string();
    size_t cut = top.rfind('\\');
    return cut == std::string::npos ? std::string() : top.substr(0, cut == 2 && top[1] == ':' ? 3 : cut);
}

// The folder through the place of the run that holds it (openHeldFolder),
// where that place holds base, the folder in which links may still be
// followed on the way to it ("": any place): a folder that stood as the run
// began, which no installation made, is reached so and not by its path,
// which whoever may write the folder above could have made a link
// elsewhere since. Nothing when no such place holds it.
std::optional<int> openThroughHold(Installer& engine, const std::string& base, const std::string& folder,
                                   platform::Folder* opened) {
    std::string placed;
    int made = 0;
    platform::Folder there;
    std::optional<int> held = engine.openHeldFolder(folder, false, &there, &made, &placed);
    if (!held || (!base.empty() && comparable(placed) != comparable(base) &&
                  !isInside(comparable(base), comparable(placed))))
        return std::nullopt;
    if (*held == 0)
        *opened = std::move(there);
    return held;
}

// Removes a recorded file or empty folder, following no link below a folder
// that the installation created, nor one in the place of such a folder;
// through a place of the run that holds it, when one does.
int removeRecorded(Installer& engine, const std::vector<std::string>& createdTops, const std::string& path,
                   bool folder) {
    std::string base = linkFreeBase(createdTops, path, folder);
    const std::string place = comparable(path);
    const size_t cut = place.rfind('\\');
    platform::Folder above;
    std::optional<int> held;
    if (cut != std::string::npos && cut + 1 < place.size())
        held = openThroughHold(engine, base, place.substr(0, cut), &above);
    if (held) {
        const std::string name = place.substr(cut + 1);
        if (*held != 0 || !folder)
            return *held != 0 ? *held : above.removeFile(name.c_str());
        const platform::FileInfo there = above.info(name.c_str());
        if (!there.exists)
            return platform::errNotFound;
        if (there.isLink || !there.isFolder)
            return platform::errLinkInPath;
        platform::Folder inside;
        bool made = false;
        if (above.openFolder(name.c_str(), false, &inside, &made) == 0)
            inside.clearKilledWrites();
        return above.removeIfSame(name.c_str(), there);
    }
    if (folder) {
        // A write killed before it moved its new file into its place (a
        // revert's, say, of a file that nothing wrote again) left it hidden
        // here: nothing would ever use it, and it would keep the folder.
        platform::Folder held;
        if ((base.empty() ? held.open(path.c_str()) : held.openBelow(base.c_str(), comparable(path).c_str())) == 0)
            held.clearKilledWrites();
    }
    if (base.empty())
        return folder ? platform::removeFolder(path.c_str()) : platform::removeFile(path.c_str());
    return platform::removeBelow(base.c_str(), comparable(path).c_str(), folder);
}

// What is at a folder's place, a link of the administrator's (or this
// user's) taken for what it leads to: where it leads is their choice.
platform::FileInfo folderAt(const std::string& path) {
    platform::FileInfo info = platform::fileInfo(path.c_str(), true);
    if (!platform::isOwnLink(info))
        return info;
    info = platform::fileInfo(path.c_str());
    info.isLink = false;
    return info;
}

// Whether a part of path below a created folder is another's symbolic link
// or no folder: such a path leads elsewhere.
bool linkOnTheWay(const std::vector<std::string>& createdTops, const std::string& path) {
    std::string base = linkFreeBase(createdTops, path);
    if (base.empty())
        return false;
    std::string wanted = comparable(path);
    for (size_t at = wanted.find('\\', base.size() + 1); at != std::string::npos; at = wanted.find('\\', at + 1)) {
        platform::FileInfo info = folderAt(wanted.substr(0, at));
        if (info.isLink || (info.exists && !info.isFolder))
            return true;
    }
    return false;
}

// Two recorded paths of one file: the same text, or the same file.
bool samePlace(const std::string& a, const std::string& b) {
    if (comparable(a) == comparable(b))
        return true;
    platform::FileInfo x = platform::fileInfo(a.c_str(), true);
    platform::FileInfo y = platform::fileInfo(b.c_str(), true);
    return x.exists && y.exists && x.volumeId == y.volumeId && x.fileId == y.fileId;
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

// A field of decimal digits only, of at most max.
bool decimalField(const std::string& text, uint64_t max, uint64_t* number) {
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value > max)
        return false;
    *number = value;
    return true;
}

// A REGVAL or REGPREV record's value as the user reads it: place, path and
// name (the default value without one).
std::string registryValueName(const std::vector<std::string>& fields) {
    const bool named = fields.size() > 2 && !fields[2].empty();
    return visibleText(fields[0] + "\\" + fields[1] + (named ? "\\" + fields[2] : std::string(" (its default value)")));
}

// An ENV or INI record of a change that changed nothing.
bool nothingToUndo(const std::vector<std::string>& fields) { return fields.size() == 1 && fields[0] == "NONE"; }

// What a "REPLACED" record that names no place or no digest of what was
// written is: no run again could give its value back.
const char* const replacedDamage = "a REPLACED record names no value or no digest of what was written";

// An ENV or INI record of one of the changes its undo knows.
bool knownSetting(const std::vector<std::string>& fields, std::initializer_list<const char*> kinds) {
    return !fields.empty() &&
           std::any_of(kinds.begin(), kinds.end(), [&](const char* kind) { return fields[0] == kind; });
}

// A FIREWALL record that names what to remove: APP and the program, or
// PORT, the port, its protocols and the exception's name.
bool wholeFirewallRecord(const std::vector<std::string>& fields) {
    return !fields.empty() && ((fields[0] == actionlog::App && fields.size() == 2 && !fields[1].empty()) ||
                               (fields[0] == actionlog::Port && fields.size() == 4));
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
    // The folders the installation created, and the files the replay reads
    // itself, which it leaves for the end.
    void findCreatedFoldersAndOwnFiles(const char* backupPath);
    void restoreBackup(const char* path);
    void keepLeftOriginals(BackupFile& backup);
    void dropKeptOriginal(const std::string& restored);
    // The installation's own files go once the replay is done with them,
    // whatever holds them: the log at its place when it is the one
    // replayed, and the backup once it was read as one.
    void wantOwnFilesGone();
    void undoModifications();
    void undoRecords();
    // Gives the kept values back, the last written over first.
    void giveBackValues();
    void undoKeys();
    void deleteWildcards(const PXML& description);
    void removeFolders();
    // Hands what was left for the end to the engine.
    void leaveForTheEnd(Installer::DeferredRemovals* deferred);

    void fail(const std::string& text);
    // An UninstallWildcards entry (its folder and pattern) that the
    // uninstall leaves undone on purpose, and why: a warning, no failure.
    void passOver(const std::string& entry, const std::string& why);
    // totalThen: the number of steps known when the line was read.
    void progress(int totalThen) {
        if (ui)
            ui->setOverallProgress(
                totalThen > 0 ? static_cast<int>(std::ceil(double(counter) / double(totalThen) * 100.0)) : 100);
        ++counter;
    }
    void progress() { progress(total); }
    void flush() {
        if (ui)
            ui->addLogText(nullptr, true);
    }

    bool errors = false;
    bool environmentChanged = false;
    // The originals kept beside their files: {file; where its original is}.
    std::vector<std::pair<std::string, std::string>> keptBeside;

private:
    // Reports the line at index as damaged: it is passed over.
    void damaged(size_t index, const std::string& why);
    bool usable(size_t index);
    // The record has count fields and its second names a place to act on
    // (a folder's path may end with a separator); reported when not.
    bool wellFormed(size_t index, const ActionLogRecord& record, size_t count, bool folder);
    // A FILE record: kind ("CREATE", "OVER", ...) and path. True when its
    // removal was handed to the workers, and its line's progress with it.
    bool deleteFile(const std::string& kind, const std::string& path);
    // The removals handed on run (each folder on one worker, in log order
    // within it), and their lines are told in log order; so are the lines
    // read meanwhile that told nothing. Whatever else a line does or tells
    // waits for this first.
    void settle();
    // Tells how the removal of a recorded file went (rc).
    void tellRemoval(const std::string& path, int rc);
    // A SHORTCUT record's undo text.
    void removeShortcut(const std::string& rest, const std::string& path);
    // The own file the path names, or -1; a file that is wanted gone is
    // marked so. info, when known, is what is at the path.
    int ownFile(const std::string& path, const platform::FileInfo* info = nullptr);
    // The same, told apart: by the path's text, and by what is at it (read
    // only: the workers ask it).
    int ownByPlace(const std::string& path);
    int ownByFile(const platform::FileInfo& info) const;
    // A recorded file's folder, told once for all its files: whether they
    // lie on the machine's drives, and the folder held open to remove them
    // (opened at the first removal, as removeRecorded reaches it).
    struct FilesFolder {
        bool onDrives = false;
        bool opened = false;
        int openError = 0;
        platform::Folder folder;
    };
    FilesFolder& filesFolder(const std::string& path);
    // The folder of the file opened, when it can be; 0 or why not.
    int openFilesFolder(FilesFolder& f, const std::string& path);
    // Why the wildcard folder may not be acted on, or "".
    std::string wildcardProblem(const std::string& folder);

    Installer& engine;
    InstallerUI* ui;
    PConsole* log;
    std::vector<LogLine> lines;
    std::string logBytes;  // the log replayed, as it is on the disk
    size_t first = 0;  // the first record line
    std::set<std::string> recorded;  // paths the backup holds an earlier state of
    // Those the restore wrote back (comparable): the file is as it was
    // before the installation, so no later change of the installation's is
    // undone in it (it is not in it; an undo would change the original).
    std::set<std::string> restored;
    bool holdsOriginalAgain(const std::string& path, const char* change);
    bool backupUnreadable = false;   // it is there, but could not be read whole
    // It may hold the only copy of a file of the user's that is not back in
    // its place: it stays, and so does what a run again needs.
    bool keepForAnotherRun = false;
    // A file of the installation that could not be removed: without the
    // log, nothing would ever name it again.
    bool filesLeft = false;
    // The same of any other change whose undo was refused: a registry value
    // or key, an environment variable, an ini value, added text lines, a
    // shortcut, a firewall exception.
    bool changesLeft = false;
    // The data of the value that the REGPREV record next gives back, of the
    // REGDATA records just before it; broken when one of them was damaged.
    std::string keptData;
    bool keptDataBroken = false;
    // The values to give back, in log order: a value written over again in
    // the same run has a record for each write, each with the digest of
    // what that write put there. A system variable or ini value ("REPLACED"
    // in an ENV or INI record) is its record's undo entry.
    struct KeptValue {
        std::vector<std::string> fields;
        uint32_t type = 0;
        std::string data;
        std::string setting;
        bool environment = false;
    };
    std::vector<KeptValue> keptValues;
    void keepValue(size_t index, const ActionLogRecord& record);
    // Keeps an ENV or INI record's undo entry that gives a value back for
    // giveBackValues; false for any other.
    bool keepSetting(bool environment, const std::string& entry);
    // Reports a failure for which the uninstall's own files stay for
    // another run, and notes why (one of the flags above).
    void failKeeping(const std::string& text, bool* because);
    // A change whose undo failed, reported by the undo itself. again: a run
    // again may undo it (its record whole, what it acts on still there, the
    // undo refused by the system or by something held): everything that
    // run needs stays. Otherwise (the user's doing, a damaged record) it is
    // a failure all the same, and nothing is kept for it.
    void notUndone(bool again);
    bool backupOpened = false;       // it was read as a backup file
    std::string backupPath;
    std::vector<std::string> createdTops;
    // The files the replay reads itself, in the order they go at the end,
    // and whether a record or wildcard wants each gone.
    std::vector<std::string> own;
    std::vector<bool> ownWanted;
    std::vector<std::string> ownPlaces;        // in the form paths compare in
    std::vector<platform::FileInfo> ownFiles;  // what each is on the disk
    std::string logPath;
    std::string program;  // the registration's, when it is one of them
    // The log names its own place in its last record (a log kept in the
    // temporary folder when its place could not take it): it stays for
    // another run when the replay fails.
    bool logNamesItself = false;
    std::vector<Installer::FolderEntry> folders;
    std::vector<Installer::FolderEntry> foldersLeft;
    std::vector<KeyEntry> keys;
    int counter = 0;
    int total = 0;
    std::unordered_map<std::string, FilesFolder> filesFolders;
    int foldersOpen = 0;
    // A file removal handed on, or (no folder) a line that only moves the
    // progress on.
    struct Pending {
        const platform::Folder* folder = nullptr;
        std::string name;
        std::string path;
        int totalThen = 0;
        int own = -1;  // the worker's findings
        int rc = 0;
    };
    std::vector<Pending> pending;
    size_t removalsPending = 0;
};

void Replay::fail(const std::string& reason) {
    settle();
    errors = true;
    // It names what the log and the disk hold: shown, never obeyed.
    const std::string text = visibleText(reason);
    if (log)
        log->Printf("ERROR: Uninstall: %s", text.c_str());
    if (ui)
        ui->addLogText(("FAILED: " + text).c_str(), false);
    engine.getErrorList()->add(text.c_str());
}

void Replay::passOver(const std::string& entry, const std::string& why) {
    settle();
    const std::string text = visibleText("the UninstallWildcards entry " + entry + " is passed over: " + why);
    if (ui && !ui->isGui())
        ui->addLogText(("WARNING: " + text).c_str(), false);
    engine.wildcardPassedOver(ui, entry, why);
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
        // A kept value's data is not shown: it may be a secret.
        const bool keptValue = beginsWith(line.text, actionlog::RegData) || beginsWith(line.text, actionlog::RegPrev);
        damaged(index, keptValue ? std::string("the log ends inside it")
                                 : "the log ends inside it (\"" + line.text + "\")");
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
    // As unfitMachinePath tells, a file's folder asked once for all its files.
    const std::string& path = record.fields[1];
    const char* bad = unfitRecordedPath(path.c_str(), folder);
    if (!bad && !(folder ? platform::mapsOntoDrive(path.c_str()) : filesFolder(path).onDrives))
        bad = "it lies outside the machine's drives";
    // A log kept in the temporary folder names itself and the description
    // it kept there: files of the replay's own, which go at the end.
    if (bad && !folder && logNamesItself && !unfitRecordedPath(path.c_str()) && ownByPlace(path) >= 0)
        bad = nullptr;
    if (bad) {
        damaged(index, "\"" + path + "\" is unfit: " + bad);
        return false;
    }
    return true;
}

namespace {

// The folder part of a file's path, in the form paths compare in.
std::string folderOfFile(const std::string& path) {
    std::string place = comparable(path);
    size_t cut = place.rfind('\\');
    return cut == std::string::npos ? std::string() : place.substr(0, cut + 1);
}

// So many folders are held open at most, fewer where the process may open
// few files: the others are opened again.
int foldersHeldOpen() {
    static const int held = platform::foldersToHoldOpen(256);
    return held;
}

}  // namespace

Replay::FilesFolder& Replay::filesFolder(const std::string& path) {
    std::string folder = folderOfFile(path);
    auto found = filesFolders.find(folder);
    if (found != filesFolders.end())
        return found->second;
    FilesFolder& f = filesFolders[folder];
    f.onDrives = platform::entriesMapOntoDrive(folder.c_str());
    return f;
}

int Replay::openFilesFolder(FilesFolder& f, const std::string& path) {
    if (f.opened)
        return f.openError;
    if (foldersOpen >= foldersHeldOpen()) {
        // The removals handed on use them.
        settle();
        for (auto& held : filesFolders)
            if (held.second.opened) {
                held.second.folder.close();
                held.second.opened = false;
            }
        foldersOpen = 0;
    }
    // Reached as removeRecorded reaches the file: no link is followed below
    // a folder that the installation created.
    std::string base = linkFreeBase(createdTops, path);
    std::string folder = folderOfFile(path);
    platform::stopPoint(("uninstall: files folder checked: " + folder).c_str());
    std::optional<int> held = openThroughHold(engine, base, folder, &f.folder);
    f.openError = held                 ? *held
                  : base.empty() ? f.folder.open(folder.c_str())
                                 : f.folder.openBelow(base.c_str(), folder.c_str());
    // Its place was looked at by its path (onDrives): the folder held must
    // lie there too, whatever was put on that path since.
    if (f.openError == 0 && f.onDrives && !f.folder.liesOnDrive()) {
        f.folder.close();
        f.openError = platform::errOutsideMachine;
    }
    f.opened = true;
    ++foldersOpen;
    return f.openError;
}

bool Replay::readLog(FILE* file) {
    if (!file) {
        fail("no action log is open");
        return false;
    }
    if (const char* why = untrustedFileReason(platform::stdioFileInfo(file))) {
        fail(std::string("the action log is refused: ") + why);
        return false;
    }
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        fail("the action log cannot be read from its start");
        return false;
    }
    std::clearerr(file);
    char buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        logBytes.append(buffer, got);
    if (std::ferror(file) || std::fseek(file, 0, SEEK_SET) != 0) {
        fail("the action log cannot be read");
        return false;
    }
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
    // A backup that is not there holds nothing: the files it would name had
    // no earlier state kept. One that is there but cannot be used may hold
    // the only copy of a file of the user's.
    if (!path || !*path) {
        if (log)
            log->Printf("WARNING: Uninstall: no backup file to restore");
        return;
    }
    backupUnreadable = true;
    if (const char* why = unfitRecordedPath(path)) {
        fail(std::string("the backup file \"") + path + "\" is refused: " + why);
        return;
    }
    // In the folder that this run holds for it, when it does: its path may
    // lead elsewhere now.
    platform::File held;
    platform::FileInfo info;
    std::optional<int> opened = engine.openOwnFile(path, &held, &info);
    int rc = 0;
    if (opened) {
        rc = *opened;
    } else {
        info = platform::fileInfo(path);
        rc = info.exists || platform::fileInfo(path, true).exists ? 0 : platform::errNotFound;
    }
    if (rc == platform::errNotFound) {
        backupUnreadable = false;
        if (log)
            log->Printf("WARNING: Uninstall: the backup file \"%s\" does not exist", path);
        return;
    }
    const char* untrusted = rc == 0 ? untrustedFileReason(info) : nullptr;
    if (rc != 0 || untrusted) {
        fail(std::string("the backup file \"") + path + "\" is refused: " +
             (untrusted ? untrusted : "it cannot be opened: " + platform::errorMessage(rc)));
        return;
    }
    BackupFile backup;
    if ((held.isOpen() ? backup.openForRead(std::move(held), path) : backup.openForRead(path)) != 0) {
        fail(std::string("the backup file \"") + path + "\" cannot be opened or is no backup file");
        return;
    }
    backupOpened = true;
    // Nothing goes back through what was put at the place of a folder that
    // the run holds.
    rc = backup.restore(ui, false, nullptr, false,
                        [this](const std::string& name) { return engine.replacedFolderOf(name); });
    backupUnreadable = rc != 0;
    keepForAnotherRun = rc != 0 || !backup.unrestoredNames().empty();
    if (rc == 0)
        keepLeftOriginals(backup);
    for (const std::string& name : backup.recordedNames()) {
        recorded.insert(name);
        if (rc == 0)
            dropKeptOriginal(name);
    }
    for (const std::string& name : backup.restoredNames())
        restored.insert(comparable(name));
    if (rc != 0 || backup.skippedCount() > 0) {
        // Each file it could not give back was named with why as it went:
        // those lines are the errors, not one that names only the backup.
        settle();
        errors = true;
        if (log)
            log->Printf("ERROR: Uninstall: not every file of the backup \"%s\" could be restored",
                        visibleText(path).c_str());
        engine.listRestoreFailures(backup.failureLines());
    }
    backup.close();
    platform::faultPoint("uninstall: backup restored");
}

// An original that the restore passed over, as its file changed after the
// installation, would go with the backup at the end: it is kept beside its
// file, under the first name that nothing has, whatever has it (the user's
// file, a link, a folder). A copy that holds it already (made by a run of
// this uninstall that was stopped, or kept aside by a stopped installation)
// is taken for it; a file that holds it itself needs none. Either only
// where no other user could change it (holdsSaved asKept). Where none can
// be made, the backup stays with the log, and running the uninstall again
// keeps it once a name is free.
void Replay::keepLeftOriginals(BackupFile& backup) {
    for (size_t index : backup.leftRecords()) {
        const std::string name = backup.recordName(index);
        if (backup.holdsSaved(index, name.c_str(), true))
            continue;
        std::string kept;
        for (int n = 0; n < keptOriginalNames && kept.empty(); ++n)
            if (backup.holdsSaved(index, keptOriginalName(name, n).c_str(), true))
                kept = keptOriginalName(name, n);
        int rc = platform::errAlreadyExists;
        std::string why;
        for (int n = 0; kept.empty() && rc == platform::errAlreadyExists && n < keptOriginalNames; ++n) {
            why.clear();
            if ((rc = backup.keepCopy(index, keptOriginalName(name, n), &why)) == 0)
                kept = keptOriginalName(name, n);
        }
        // A name the backup holds is shown, never obeyed.
        const std::string shown = visibleText(name);
        if (kept.empty()) {
            const std::string text =
                "FAILED to keep the original of " + shown + " beside it: " +
                (rc == platform::errAlreadyExists
                     ? "every name it may be kept under, " + visibleText(keptOriginalName(name)) + " to " +
                           visibleText(keptOriginalName(name, keptOriginalNames - 1)) + ", is taken"
                     : why);
            failKeeping(text, &keepForAnotherRun);
            continue;
        }
        // A stopped installation's note of it is done with: no later run
        // puts it back over the file.
        const std::string key = keptOriginalKey(name);
        if (platform::isNotedFile(key, kept.c_str()))
            platform::forgetFileNote(key);
        keptBeside.emplace_back(name, kept);
        if (ui)
            ui->addLogText(("Keep " + visibleText(kept) + ": the original of " + shown +
                            ", which changed after the installation")
                               .c_str(),
                           false);
        platform::faultPoint("uninstall: original kept beside");
    }
    if (ui && !backup.leftRecords().empty())
        flush();
}

// An installation killed after its backup was in place may have left the
// original it had kept aside: the backup gave it back, so that copy goes,
// or a later installation would put it back over what the user wrote
// since. Only the very file that installation noted, and only a copy equal
// to what was restored: anything else is no copy.
void Replay::dropKeptOriginal(const std::string& restored) {
    const std::string key = keptOriginalKey(restored);
    std::string aside;
    if (!platform::readFileNote(key, &aside))
        return;
    // Looked at, compared and removed in its folder held open: the copy
    // removed is the one compared, whatever is put on its path meanwhile.
    const size_t cut = aside.find_last_of("\\/");
    const std::string name = cut == std::string::npos ? aside : aside.substr(cut + 1);
    platform::Folder held;
    platform::File keptFile;
    platform::FileInfo kept;
    if (cut == std::string::npos || held.open(aside.substr(0, cut + 1).c_str()) != 0 ||
        held.openForReading(name.c_str(), &keptFile, &kept) != 0 || !platform::isNotedFile(key, kept)) {
        platform::forgetFileNote(key);
        return;
    }
    platform::stopPoint(("uninstall: kept original checked: " + aside).c_str());
    // The file it was kept beside, in the same folder.
    platform::File nowFile;
    platform::FileInfo now;
    if (restored.size() <= cut + 1 || restored.compare(0, cut + 1, aside, 0, cut + 1) != 0 ||
        restored.find_first_of("\\/", cut + 1) != std::string::npos ||
        held.openForReading(restored.c_str() + cut + 1, &nowFile, &now) != 0 || kept.size != now.size)
        return;
    // In pieces: a restored file may be larger than memory.
    std::vector<char> a(1 << 20), b(1 << 20);
    for (int64_t at = 0; at < kept.size;) {
        int64_t gotA = 0, gotB = 0;
        if (keptFile.readAt(at, a.data(), int64_t(a.size()), &gotA) != 0 ||
            nowFile.readAt(at, b.data(), int64_t(b.size()), &gotB) != 0 || gotA <= 0 || gotA != gotB ||
            std::memcmp(a.data(), b.data(), size_t(gotA)) != 0)
            return;
        at += gotA;
    }
    keptFile.close();
    if (held.removeIfSame(name.c_str(), kept) != 0)
        return;
    platform::forgetFileNote(key);
    if (log)
        log->Printf("Uninstall: removed %s, a copy of the restored file that a stopped installation kept", aside.c_str());
}

void Replay::findCreatedFoldersAndOwnFiles(const char* backup) {
    for (size_t i = first; i < lines.size(); ++i) {
        ActionLogRecord r;
        if (lines[i].tooLong || !lines[i].ended || lines[i].text.find('\0') != std::string::npos ||
            !parseActionLogRecord(lines[i].text.c_str(), &r))
            continue;
        Installer::FolderEntry entry;
        if (r.keyword == actionlog::Dir && r.fields.size() == 2 && !unfitRecordedPath(r.fields[1].c_str(), true) &&
            levelCount(r.fields[0], &entry.levels)) {
            entry.path = r.fields[1];
            std::string top = topCreatedFolder(entry);
            if (!top.empty())
                createdTops.push_back(top);
        }
    }
    // In the order they go: the backup, the modification files, the
    // description, the program the registration runs, the log (the entry
    // point of a run that finishes).
    auto add = [&](const std::string& path) {
        if (path.empty() || unfitRecordedPath(path.c_str()))
            return;
        for (const std::string& known : own)
            if (samePlace(known, path))
                return;
        own.push_back(path);
        ownWanted.push_back(false);
    };
    backupPath = backup ? backup : "";
    add(backupPath);
    for (size_t i = first; i < lines.size(); ++i) {
        ActionLogRecord r;
        if (!lines[i].tooLong && lines[i].ended && beginsWith(lines[i].text, actionlog::ModifyFile) &&
            parseActionLogRecord(lines[i].text.c_str(), &r) && r.fields.size() == 3)
            add(r.fields[2]);
    }
    std::string description = lines.empty() || lines[0].tooLong ? std::string() : lines[0].text;
    while (!description.empty() && (description.back() == ' ' || description.back() == '\t'))
        description.pop_back();
    add(description);
    // The program that the registration runs goes with the log it names: a
    // run stopped before leaves the user a command that starts.
    // Finishing a last step, the description that named it is gone: the
    // registration names it.
    char command[1560] = "";
    char product[512] = "";
    if ((engine.getUninstallCmd(command, sizeof command) != 0 || !command[0]) &&
        engine.getFullname(product, sizeof product) == 0)
        engine.getApplicationProgram(product, command, sizeof command);
    if (command[0] && !unfitRecordedPath(command)) {
        add(command);
        for (const std::string& known : own)
            if (samePlace(known, command))
                program = known;
    }
    // A log whose last record creates a file that reads as the log itself
    // lies there, wherever its description puts the log.
    size_t last = lines.size();
    while (last > first && (lines[last - 1].tooLong || !lines[last - 1].ended || lines[last - 1].text.empty()))
        --last;
    ActionLogRecord self;
    std::string there, why;
    if (last > first && beginsWith(lines[last - 1].text, actionlog::File) &&
        lines[last - 1].text.find('\0') == std::string::npos &&
        parseActionLogRecord(lines[last - 1].text.c_str(), &self) && self.fields.size() == 2 &&
        self.fields[0] == actionlog::Create && !unfitRecordedPath(self.fields[1].c_str()) &&
        engine.readOwnFile(self.fields[1], &there, &why, logBytes.size() + 1) == 0 && there == logBytes) {
        add(self.fields[1]);
        logPath = self.fields[1];
        logNamesItself = true;
        return;
    }
    char path[1560];
    if (engine.getInstallLogFile(path, sizeof path) == 0 && path[0]) {
        add(path);
        logPath = path;
    } else if (!engine.remainderLogPlace().empty()) {
        // Finishing a last step: the log goes last again, after the
        // registration that names it.
        add(engine.remainderLogPlace());
        logPath = engine.remainderLogPlace();
    }
}

int Replay::ownFile(const std::string& path, const platform::FileInfo* known) {
    int mine = ownByPlace(path);
    if (mine >= 0)
        return mine;
    return ownByFile(known ? *known : platform::fileInfo(path.c_str(), true));
}

int Replay::ownByPlace(const std::string& path) {
    // The own files are known when the records are read: one look at the
    // recorded file is enough.
    if (ownPlaces.size() != own.size()) {
        ownPlaces.clear();
        ownFiles.clear();
        for (const std::string& file : own) {
            ownPlaces.push_back(comparable(file));
            ownFiles.push_back(platform::fileInfo(file.c_str(), true));
        }
    }
    std::string place = comparable(path);
    for (size_t i = 0; i < own.size(); ++i)
        if (ownPlaces[i] == place)
            return int(i);
    return -1;
}

int Replay::ownByFile(const platform::FileInfo& info) const {
    for (size_t i = 0; info.exists && i < ownFiles.size(); ++i)
        if (ownFiles[i].exists && ownFiles[i].volumeId == info.volumeId && ownFiles[i].fileId == info.fileId)
            return int(i);
    return -1;
}

void Replay::wantOwnFilesGone() {
    if (backupOpened) {
        int k = ownFile(backupPath);
        if (k >= 0)
            ownWanted[size_t(k)] = true;
    }
    // Another file at the log's place (another installation's log, put
    // there since) is no file of this one.
    std::string there, why;
    int k = logPath.empty() ? -1 : ownFile(logPath);
    if (k >= 0 && engine.readOwnFile(logPath, &there, &why) == 0 && there == logBytes)
        ownWanted[size_t(k)] = true;
}

bool Replay::holdsOriginalAgain(const std::string& path, const char* change) {
    if (!restored.count(comparable(path)))
        return false;
    if (log)
        log->Printf("Uninstall: %s holds its original again: %s is not undone in it", path.c_str(), change);
    return true;
}

void Replay::undoModifications() {
    for (size_t i = first; i < lines.size(); ++i) {
        if (beginsWith(lines[i].text, actionlog::ModifyFile) && usable(i)) {
            ActionLogRecord r;
            parseActionLogRecord(lines[i].text.c_str(), &r);
            bool again = false;
            if (!(r.fields.size() >= 2 && holdsOriginalAgain(r.fields[1], "the modification")) &&
                !engine.undoFileModification(r.rest.c_str(), ui, &again))
                notUndone(again);
            platform::faultPoint("uninstall: MODIFYFILE");
        }
        if (ui && (i - first) % 32 == 31)
            flush();
        ++total;
    }
}

bool Replay::deleteFile(const std::string& kind, const std::string& path) {
    // A file the backup holds an earlier state of was there before: the
    // restore put it back, or left the user's newer content.
    if (recorded.count(path))
        return false;
    bool created = beginsWith(kind, actionlog::Create);
    if (!created && !beginsWith(kind, actionlog::Over))
        return false;
    // The replay still needs it: it goes at the end. Its folder, held open
    // for all its files, tells what is there.
    FilesFolder& folder = filesFolder(path);
    const std::string name = path.substr(path.find_last_of("\\/") + 1);
    platform::FileInfo there;
    bool seen = openFilesFolder(folder, path) == 0;
    // The common case, a file of the installation in a folder that could be
    // opened, goes to the workers; they look at it as below.
    if (seen && ownByPlace(path) < 0 && (created || !backupUnreadable)) {
        Pending removal;
        removal.folder = &folder.folder;
        removal.name = name;
        removal.path = path;
        removal.totalThen = total;
        pending.push_back(std::move(removal));
        ++removalsPending;
        if (removalsPending >= 4096)
            settle();
        return true;
    }
    settle();
    if (seen)
        there = folder.folder.info(name.c_str());
    int mine = ownFile(path, seen ? &there : nullptr);
    if (mine >= 0) {
        ownWanted[size_t(mine)] = true;
        return false;
    }
    // An overwritten file that the backup may hold the user's content of,
    // when the backup could not be read whole: it is the only copy there
    // may be.
    if (!created && backupUnreadable) {
        if (platform::fileInfo(path.c_str(), true).exists)
            fail("kept " + path + ": the backup that may hold its earlier content could not be read");
        return false;
    }
    if (ui)
        ui->processEvents();
    int rc = openFilesFolder(folder, path);
    if (rc == 0)
        rc = folder.folder.removeFile(name.c_str());
    tellRemoval(path, rc);
    platform::faultPoint("uninstall: FILE");
    return false;
}

void Replay::tellRemoval(const std::string& path, int rc) {
    std::string report;
    const std::string shown = visibleText(path);
    if (rc == 0) {
        report = "Delete " + shown;
    } else if (rc == platform::errLinkInPath || rc == platform::errOutsideMachine || rc == platform::errFolderReplaced) {
        report = "FAILED to delete " + shown + ": " +
                 (rc == platform::errOutsideMachine ? "it lies outside the machine's drives" : platform::errorMessage(rc));
        errors = true;
        filesLeft = true;
        engine.getErrorList()->add(report.c_str());
    } else if (!platform::fileInfo(path.c_str(), true).exists) {
        report = "Missing " + shown;
    } else if (engine.deleteFileStoppingProgram(ui, path.c_str(), fileDeleteWaitMs)) {
        report = "Delete " + shown;
    } else {
        report = "FAILED to delete " + shown;
        errors = true;
        filesLeft = true;
        engine.getErrorList()->add(report.c_str());
    }
    if (ui)
        ui->addLogText(report.c_str(), counter % 32 == 31);
}

void Replay::settle() {
    if (pending.empty())
        return;
    std::vector<Pending> batch;
    batch.swap(pending);
    size_t removals = removalsPending;
    removalsPending = 0;

    // Each folder's files in log order on one worker: the system changes one
    // folder at a time, and a file named twice goes as the log says.
    std::vector<std::vector<size_t>> byFolder;
    std::unordered_map<const platform::Folder*, size_t> slot;
    for (size_t i = 0; i < batch.size(); ++i) {
        if (!batch[i].folder)
            continue;
        auto found = slot.emplace(batch[i].folder, byFolder.size());
        if (found.second)
            byFolder.emplace_back();
        byFolder[found.first->second].push_back(i);
    }
    auto removeIn = [&](size_t f) {
        for (size_t i : byFolder[f]) {
            Pending& p = batch[i];
            p.own = ownByFile(p.folder->info(p.name.c_str()));
            if (p.own >= 0)
                continue;
            p.rc = p.folder->removeFile(p.name.c_str());
            platform::faultPoint("uninstall: FILE");
        }
    };
    // A few files are not worth waking the workers for.
    runIndexed(removals >= 256 ? engine.workerPool() : nullptr, ui, byFolder.size(), removeIn);

    for (const Pending& p : batch) {
        if (p.folder && p.own >= 0) {
            ownWanted[size_t(p.own)] = true;
        } else if (p.folder) {
            if (ui)
                ui->processEvents();
            tellRemoval(p.path, p.rc);
        }
        progress(p.totalThen);
    }
}

void Replay::removeShortcut(const std::string& rest, const std::string& path) {
    if (!platform::fileInfo(path.c_str(), true).exists) {
        if (ui)
            ui->addLogText(("Missing " + visibleText(path)).c_str(), false);
        return;
    }
    if (linkOnTheWay(createdTops, path)) {
        fail("kept " + path + ": " + platform::errorMessage(platform::errLinkInPath));
        filesLeft = true;
        return;
    }
    // Reached again as removeRecorded reaches a file: the way looked at
    // above may have been swapped since.
    platform::stopPoint(("uninstall: shortcut checked: " + path).c_str());
    // It was there a moment ago: what kept it is in the way still.
    if (!engine.removeShortcut(rest.c_str(), ui, linkFreeBase(createdTops, path).c_str()))
        notUndone(true);
    platform::faultPoint("uninstall: SHORTCUT");
}

void Replay::undoRecords() {
    for (size_t i = first; i < lines.size(); ++i) {
        ActionLogRecord r;
        // MODIFYFILE lines had their turn, and their report, before.
        bool modification = !lines[i].tooLong && beginsWith(lines[i].text, actionlog::ModifyFile);
        bool handedOn = false;
        if (!modification && usable(i) && parseActionLogRecord(lines[i].text.c_str(), &r)) {
            const std::vector<std::string>& f = r.fields;
            // Only files go while earlier removals are still on their way.
            if (r.keyword != actionlog::File && r.keyword != actionlog::Dir)
                settle();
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
                    handedOn = deleteFile(f[0], f[1]);
            } else if (r.keyword == actionlog::Env) {
                // A change that failed is reported by the undo itself, and
                // makes the uninstall one with errors; "NONE" changed nothing.
                // A value written over waits for giveBackValues.
                if (nothingToUndo(f))
                    ;
                else if (!knownSetting(f, {"REPLACE", "REPLACED", "CREATE", "ADD"}))
                    damaged(i, "an ENV record of no change that can be undone");
                else if (f[0] == "REPLACED" && !keepSetting(true, r.rest))
                    damaged(i, replacedDamage);
                else if (f[0] != "REPLACED" && !engine.undoEnvironmentChange(r.rest.c_str(), ui))
                    notUndone(f.size() >= 2 && !f[1].empty());
                environmentChanged = true;
                platform::faultPoint("uninstall: ENV");
            } else if (r.keyword == actionlog::Ini) {
                // "NONE" names no file; the others name it first.
                bool changed = !nothingToUndo(f);
                if (changed && f.size() < 2)
                    damaged(i, "an INI record names no file");
                else if (changed && !knownSetting(f, {"REPLACE", "REPLACED", "CREATE", "CREATESECTION", "CREATEFILE"}))
                    damaged(i, "an INI record of no change that can be undone");
                else if (changed && f[0] == "REPLACED" && wellFormed(i, r, f.size(), false) &&
                         !holdsOriginalAgain(f[1], "the ini change") && !keepSetting(false, r.rest))
                    damaged(i, replacedDamage);
                else if (changed && f[0] != "REPLACED" && wellFormed(i, r, f.size(), false) &&
                         !holdsOriginalAgain(f[1], "the ini change") && !engine.undoIniChange(r.rest.c_str(), ui))
                    // A file that is gone is the user's doing: no run again
                    // brings its value back.
                    notUndone(f.size() >= 4 && !f[2].empty() && !f[3].empty() &&
                              platform::fileInfo(f[1].c_str(), true).exists);
                platform::faultPoint("uninstall: INI");
            } else if (r.keyword == actionlog::Shortcut) {
                if (wellFormed(i, r, 2, false) && !holdsOriginalAgain(f[1], "the shortcut"))
                    removeShortcut(r.rest, f[1]);
            } else if (r.keyword == actionlog::Firewall) {
                std::string why;
                if (!engine.undoFirewallEntry(r.rest.c_str(), ui, &why)) {
                    if (log)
                        log->Printf("ERROR: Uninstall: Failed to undo a FirwallAction (%s)!", r.rest.c_str());
                    engine.getErrorList()->add(("FAILED to remove the firewall exception " + visibleFields(r.rest) +
                                                (why.empty() ? "" : ": " + visibleText(why)))
                                                   .c_str());
                    notUndone(wholeFirewallRecord(f));
                }
                platform::faultPoint("uninstall: FIREWALL");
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
                    // A value that is gone already is no failure; one that
                    // stays while its record goes would never go.
                    int rc = deleteRegistryValue(f[0].c_str(), f[1].c_str(), f.size() == 3 ? f[2].c_str() : "");
                    if (rc != 0 && rc != -1 && rc != platform::errNotFound)
                        failKeeping("FAILED to delete the registry value " + registryValueName(f) + ": " +
                                        reg::failureReason(rc),
                                    &changesLeft);
                    platform::faultPoint("uninstall: REGVAL");
                }
            } else if (r.keyword == actionlog::RegData) {
                std::vector<unsigned char> bytes(f.size() == 1 ? f[0].size() / 2 : 0);
                if (f.size() != 1 || f[0].size() % 2 != 0 ||
                    hexDecode(bytes.data(), int(bytes.size()), f[0].c_str()) != 0) {
                    damaged(i, "a REGDATA record holds no pairs of hexadecimal digits");
                    keptDataBroken = true;
                } else {
                    keptData.append(bytes.begin(), bytes.end());
                }
            } else if (r.keyword == actionlog::RegPrev) {
                keepValue(i, r);
            }
            // A value's data is that of the REGDATA records right before it.
            if (r.keyword != actionlog::RegData) {
                keptData.clear();
                keptDataBroken = false;
            }
        }
        if (handedOn)
            continue;
        if (pending.empty()) {
            progress();
        } else {
            Pending line;
            line.totalThen = total;
            pending.push_back(line);
        }
    }
    settle();
}

void Replay::undoKeys() {
    for (size_t i = keys.size(); i-- > 0;)
        if (keys[i].levels > 0) {
            // A key goes only empty: a value or key left in it came from
            // someone else (the product's own went with their records),
            // another product of the maker, say, whose uninstall removes
            // the key once it is the last.
            std::string refused, why, kept;
            deleteRegistryKeyLevels(keys[i].root.c_str(), keys[i].path.c_str(), keys[i].levels, true, &refused, &why,
                                    &kept);
            if (!refused.empty())
                failKeeping(
                    "FAILED to delete the registry key " + visibleText(keys[i].root + "\\" + refused) + ": " + why,
                    &changesLeft);
            else if (!kept.empty() && ui)
                ui->addLogText(("Keep the registry key " + visibleText(keys[i].root + "\\" + kept) + ": it is not empty")
                                   .c_str(),
                               false);
            platform::faultPoint("uninstall: REGKEY");
        }
}

void Replay::notUndone(bool again) {
    settle();
    errors = true;
    changesLeft = changesLeft || again;
}

void Replay::failKeeping(const std::string& text, bool* because) {
    settle();
    errors = true;
    *because = true;
    if (log)
        log->Printf("ERROR: Uninstall: %s", text.c_str());
    if (ui)
        ui->addLogText(text.c_str(), false);
    engine.getErrorList()->add(text.c_str());
}

void Replay::keepValue(size_t index, const ActionLogRecord& record) {
    const std::vector<std::string>& f = record.fields;
    uint64_t type = 0, size = 0;
    if (f.size() != 5 && f.size() != 6) {
        damaged(index, "a REGPREV record has 5 or 6 fields, not " + std::to_string(f.size()));
        return;
    }
    if (!decimalField(f[2], UINT32_MAX, &type) || !decimalField(f[3], UINT64_MAX, &size) || f[4].size() != 32) {
        damaged(index, "a REGPREV record names no type, size and digest");
        return;
    }
    KeptValue kept;
    kept.fields = {f[0], f[1], f.size() == 6 ? f[5] : std::string(), f[4]};
    if (keptDataBroken || size != keptData.size()) {
        // Nothing half is written: the value stays as it is.
        fail("the earlier data of the registry value " + registryValueName(kept.fields) +
             " is not whole in the action log: it is not given back");
        return;
    }
    kept.type = uint32_t(type);
    kept.data.swap(keptData);
    keptValues.push_back(std::move(kept));
}

bool Replay::keepSetting(bool environment, const std::string& entry) {
    SettingEntry setting;
    if (!parseSettingEntry(entry.c_str(), environment ? 1 : 3, &setting) || setting.keyword != "REPLACED")
        return false;
    KeptValue kept;
    kept.setting = entry;
    kept.environment = environment;
    keptValues.push_back(std::move(kept));
    return true;
}

void Replay::giveBackValues() {
    std::set<std::string> judged;
    for (size_t i = keptValues.size(); i-- > 0;) {
        const KeptValue& k = keptValues[i];
        if (!k.setting.empty()) {
            // The undo reports itself, a failure among the uninstall's errors.
            SettingEntry s;
            parseSettingEntry(k.setting.c_str(), k.environment ? 1 : 3, &s);
            if (!judged.insert(k.environment ? environmentValueIdentity(s.place[0])
                                             : iniValueIdentity(s.place[0], s.place[1], s.place[2]))
                     .second)
                continue;
            // As the ENV and INI records' own undo: a file that is gone is
            // the user's doing, anything else a refusal a run again undoes.
            if (!(k.environment ? engine.undoEnvironmentChange(k.setting.c_str(), ui)
                                : engine.undoIniChange(k.setting.c_str(), ui)))
                notUndone(k.environment || platform::fileInfo(s.place[0].c_str(), true).exists);
            platform::faultPoint(k.environment ? "uninstall: ENV given back" : "uninstall: INI given back");
            continue;
        }
        const std::vector<std::string>& f = k.fields;
        const std::string shown = registryValueName(f);
        // The last write's record says what became of the value.
        const std::string identity = registryValueIdentity(f[0], f[1], f[2]);
        if (!judged.insert(identity).second)
            continue;
        ValueState before;
        before.exists = true;
        before.type = k.type;
        before.data = k.data;
        KeptValueOutcome outcome = KeptValueOutcome::Changed;
        std::string why, heir;
        int rc = engine.giveBackValue(identity, f[3], before, registryValueAccess(f[0], f[1], f[2]), &outcome,
                                      &heir, &why);
        if (rc == -1)
            fail("the registry value " + shown + " of a REGPREV record cannot be given back: its place is unfit");
        else if (rc != 0)
            failKeeping("FAILED to give back the earlier value of the registry value " + shown + ": " + why,
                        &changesLeft);
        else if (outcome == KeptValueOutcome::GivenBack && ui)
            ui->addLogText(("Restore the registry value " + shown).c_str(), false);
        else
            engine.tellValueLeft(ui, outcome, "the registry value " + shown, heir);
        platform::faultPoint("uninstall: REGPREV");
    }
    keptValues.clear();
}

const char* const notCreatedHere = "not inside a folder that the installation created";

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
        return notCreatedHere;
    // Each level from the created folder down must be a real folder: another
    // user's link there would lead the deletion out of the installation, and
    // another user's folder put at its place holds that user's files.
    for (size_t at = top.size();; at = wanted.find('\\', at + 1)) {
        std::string level = wanted.substr(0, at);
        const platform::FileInfo info = folderAt(level);
        if (info.isLink)
            return "\"" + level + "\" is a symbolic link";
        if (info.exists && info.isFolder && !platform::isOwnFolder(info))
            return "\"" + level + "\" is another user's folder";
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
    const std::vector<std::string> others = engine.otherProductsRecords();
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
            passOver(std::string(dest) + "/" + pattern, "its folder cannot be expanded");
            continue;
        }
        std::string problem = wildcardProblem(folder);
        if (problem.empty() && std::strpbrk(pattern, "\\/"))
            problem = "the pattern names more than a file";
        if (!problem.empty()) {
            // An entry that names one of the installation's own files, which
            // go at the end anyway, asks for nothing that is not done.
            int mine = std::strpbrk(pattern, "*?\\/") ? -1 : ownFile(std::string(folder) + "\\" + pattern);
            if (mine >= 0 && ownWanted[size_t(mine)]) {
                if (log)
                    log->Printf("Uninstall: the UninstallWildcards entry %s/%s names the installation's own file, "
                                "which goes at the end (%s)",
                                folder, pattern, problem.c_str());
                continue;
            }
            passOver(std::string(folder) + "/" + pattern, problem);
            continue;
        }
        // A folder that is gone has nothing left to delete. The files the
        // replay reads itself stay until the end; those that match go then.
        if (folderAt(folder).isFolder) {
            std::vector<platform::FileInfo> keep;
            // The originals kept beside their files are the user's.
            for (const auto& kept : keptBeside) {
                platform::FileInfo info = platform::fileInfo(kept.second.c_str(), true);
                if (info.exists)
                    keep.push_back(info);
            }
            std::string wanted = comparable(folder);
            for (size_t k = 0; k < own.size(); ++k) {
                platform::FileInfo info = platform::fileInfo(own[k].c_str(), true);
                if (!info.exists)
                    continue;
                keep.push_back(info);
                std::string place = comparable(own[k]);
                size_t cut = place.rfind('\\');
                std::vector<std::string> names;
                if ((place == wanted || isInside(place, wanted)) && cut != std::string::npos &&
                    platform::findFiles((place.substr(0, cut) + "\\" + pattern).c_str(), &names) == 0 &&
                    std::find(names.begin(), names.end(), place.substr(cut + 1)) != names.end())
                    ownWanted[k] = true;
            }
            // Another product's log and backup may lie beside this one's:
            // they are that product's, whatever the pattern names.
            for (const std::string& theirs : others) {
                platform::FileInfo info = platform::fileInfo(theirs.c_str(), true);
                if (info.exists)
                    keep.push_back(info);
            }
            int tried = 0;
            std::vector<std::string> removed;
            // The walk reaches the folder again from the one above the
            // created folder, never through another user's link: what was
            // checked above may have been swapped since.
            platform::stopPoint("uninstall: UninstallWildcards entry checked");
            const std::string base = linkFreeBase(createdTops, folder, true);
            int rc = base.empty() ? platform::errInvalid
                                  : platform::removeMatchingBelow(base.c_str(), comparable(folder).c_str(), pattern,
                                                                  removeFolders, &tried, &keep, &removed);
            platform::faultPoint("uninstall: UninstallWildcards");
            if (rc != 0 && rc != platform::errNotFound) {
                // The link found on the way is named, as the check names it.
                std::string why = base.empty()                    ? std::string(notCreatedHere)
                                  : rc == platform::errLinkInPath ? wildcardProblem(folder)
                                                                  : std::string();
                passOver(std::string(folder) + "/" + pattern, why.empty() ? platform::errorMessage(rc) : why);
                continue;
            }
            // Each file as it went, as the records' files are told; the own
            // files it matches are told when they go, at the end.
            for (std::string& below : removed) {
                std::replace(below.begin(), below.end(), '/', '\\');
                // A name that someone gave a file there is shown, never obeyed.
                std::string line = "Delete " + visibleText(comparable(std::string(folder) + "\\" + below));
                if (ui)
                    ui->addLogText(line.c_str(), false);
            }
        }
        if (ui && index % 32 == 31)
            flush();
    }
    flush();
}

void Replay::removeFolders() {
    for (size_t i = folders.size(); i-- > 0;) {
        // A folder that holds a file the replay still needs goes at the end.
        std::string top = topCreatedFolder(folders[i]);
        bool holdsOwn = false;
        for (size_t k = 0; k < own.size() && !holdsOwn; ++k)
            holdsOwn = ownWanted[k] && !top.empty() && isInside(comparable(own[k]), top);
        if (holdsOwn) {
            foldersLeft.insert(foldersLeft.begin(), folders[i]);
        } else {
            // A folder that something keeps in its place (a file, another
            // user's link) is left as a file would be: without the log,
            // nothing would ever name it again.
            if (engine.removeDirectories(folders[i], ui, engine.getErrorList(), &createdTops)) {
                errors = true;
                filesLeft = true;
            }
            platform::faultPoint("uninstall: DIR");
        }
        progress();
        if (ui && (folders.size() - 1 - i) % 32 == 31)
            flush();
    }
}

void Replay::leaveForTheEnd(Installer::DeferredRemovals* deferred) {
    *deferred = Installer::DeferredRemovals();
    deferred->createdTops = createdTops;
    deferred->log = logPath;
    deferred->backup = backupPath;
    deferred->due = true;
    deferred->replayFailed = errors;
    if (backupUnreadable || keepForAnotherRun || filesLeft || changesLeft) {
        deferred->keepAll(backupUnreadable    ? "the backup could not be used, and it may hold files of yours"
                          : keepForAnotherRun ? "files of yours in the backup could not be restored; the "
                                                "uninstall can be run again to restore them"
                          : !changesLeft      ? "files of the product could not be removed; the uninstall "
                                                "can be run again to remove them"
                          : !filesLeft        ? "changes of the product could not be undone; the uninstall can be "
                                                "run again to undo them"
                                              : "files of the product could not be removed, and changes of the product "
                                                "could not be undone; the uninstall can be run again to finish",
                          backupUnreadable || keepForAnotherRun);
        return;
    }
    // Run again, the printed undo command finds the log it names.
    if (errors && logNamesItself)
        return;
    bool logGoes = false;
    for (size_t k = 0; k < own.size(); ++k)
        if (ownWanted[k]) {
            deferred->files.push_back(own[k]);
            logGoes = logGoes || (!logPath.empty() && samePlace(own[k], logPath));
            if (!program.empty() && samePlace(own[k], program))
                deferred->program = own[k];
        }
    deferred->folders = foldersLeft;
    deferred->pending = !deferred->files.empty() || !deferred->folders.empty();
    if (!logGoes)
        return;
    // What the log says once it goes too: only what is left of the
    // uninstall, the description among it.
    std::string& text = deferred->remainder;
    for (size_t i = 0; i < first && i < lines.size(); ++i)
        text += lines[i].text + "\r\n";
    for (const std::string& path : deferred->files)
        text += std::string(actionlog::File) + "\t" + actionlog::Create + "\t" + path + "\r\n";
    for (const Installer::FolderEntry& folder : deferred->folders)
        text += std::string(actionlog::Dir) + "\t" + std::to_string(folder.levels) + "\t" + folder.path + "\r\n";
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
    valuesLeftChanged.clear();
    handedNotesRead.clear();
    deferredRemovals = DeferredRemovals();
    if (replay.readLog(actionLog)) {
        prepareUninstall(ui, backupPath);
        replay.findCreatedFoldersAndOwnFiles(uninstallBackupPath);
        replay.restoreBackup(uninstallBackupPath);
        replay.wantOwnFilesGone();
        if (ui)
            ui->setStatusText("Uninstalling");
        replay.undoModifications();
        replay.flush();
        if (ui)
            ui->beginProgress();
        replay.undoRecords();
        replay.flush();
        replay.giveBackValues();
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
    // What the user must know of whatever becomes of the run.
    keptBeside.clear();
    char product[512] = "";
    getFullname(product, sizeof product);
    for (const auto& kept : replay.keptBeside) {
        KeptOriginal k;
        k.file = kept.first;
        k.kept = kept.second;
        k.warning = "WARNING: " + visibleText(k.file) + " changed after " + product +
                    " replaced it, and stays as it is: its original is kept at " + visibleText(k.kept);
        addEndOfRunWarning(ui, k.warning, true);
        keptBeside.push_back(std::move(k));
    }
    changedValuesLeft.clear();
    for (const std::string& value : valuesLeftChanged) {
        changedValuesLeft.push_back("WARNING: " + value + " changed after " + product +
                                    " replaced it, and stays as it is");
        addEndOfRunWarning(ui, changedValuesLeft.back(), true);
    }
    // The outcome is told once the own files have gone too: finishUninstall.
    replay.leaveForTheEnd(&deferredRemovals);
    if (!deferredRemovals.kept)
        deferredRemovals.handedNotes = std::move(handedNotesRead);
    handedNotesRead.clear();
    // A step before it (the registration's removal on an earlier page)
    // failed where a run again may succeed: it needs all as well.
    if (!keptBeforeReplay.empty()) {
        keepUninstallForAnotherRun(keptBeforeReplay);
        keptBeforeReplay.clear();
        replay.errors = true;
    }
    if (!replay.errors)
        return 0;
    setControlVariable(ControlUninstallError, "1");
    return -1;
}

void Installer::DeferredRemovals::keepAll(const std::string& because, bool backupNeeded) {
    // Nothing of the uninstall's own goes, nor its registration: run again,
    // it restores what it could not restore now, removes or undoes what it
    // could not, and ends the uninstall.
    kept = true;
    pending = false;
    files.clear();
    folders.clear();
    program.clear();
    remainder.clear();
    handedNotes.clear();
    keptBackup = backupNeeded || platform::fileInfo(backup.c_str(), true).exists ? backup : std::string();
    keptBecause = because;
}

void Installer::keepUninstallForAnotherRun(const std::string& because) {
    if (!deferredRemovals.due) {
        if (keptBeforeReplay.empty())
            keptBeforeReplay = because;
        return;
    }
    if (deferredRemovals.kept)
        return;
    deferredRemovals.replayFailed = true;
    deferredRemovals.keepAll(because, false);
}

namespace {

void forgetNotes(const std::vector<std::string>& notes) {
    for (const std::string& note : notes)
        platform::forgetFileNote(note);
}

const char* uninstallOutcome(bool failed) {
    return failed ? "There were errors during the uninstall." : "The uninstall was successful.";
}

// A failure of the uninstall's last step: to the debug log, the error list
// and the user.
void reportFailure(PConsole* log, FixedStringList* errors, InstallerUI* ui, const std::string& text, bool flush) {
    if (log)
        log->Printf("ERROR: Uninstall: %s", text.c_str());
    if (errors)
        errors->add(text.c_str());
    if (ui)
        ui->addLogText(text.c_str(), flush);
}

}  // namespace

int Installer::finishUninstall(InstallerUI* ui) {
    if (!deferredRemovals.due)
        return 0;
    DeferredRemovals left = deferredRemovals;
    deferredRemovals = DeferredRemovals();
    int result = left.pending ? removeOwnFiles(ui, left) : 0;
    // The log gone, no run again reads the notes handed over to it.
    if (!left.kept && (left.log.empty() || !ownFileInfo(left.log).exists))
        forgetNotes(left.handedNotes);
    if (left.kept) {
        const std::string log = left.log.empty() ? std::string() : "the action log " + visibleText(left.log);
        const std::string kept = left.keptBackup.empty()
                                     ? log
                                     : "the backup file " + visibleText(left.keptBackup) +
                                           (log.empty() ? std::string() : " and " + log);
        reportFailure(logConsole, errorList, ui,
                      "kept " + (kept.empty() ? std::string("the uninstall's own files") : kept) + ": " +
                          left.keptBecause,
                      true);
        setControlVariable(ControlUninstallError, "1");
        result = -1;
    }
    if (ui)
        ui->setStatusText(uninstallOutcome(left.replayFailed || result != 0));
    return result;
}

int Installer::removeOwnFiles(InstallerUI* ui, const DeferredRemovals& left) {
    bool failed = false;
    auto report = [&](const std::string& text, bool failure) {
        failed = failed || failure;
        if (failure)
            reportFailure(logConsole, errorList, ui, text, false);
        else if (ui)
            ui->addLogText(text.c_str(), false);
    };

    // The log that goes first becomes the list of what is left, so that a
    // run stopped from here on finds exactly that to do, and needs no
    // description for it once the description is gone.
    // The log and the backup in the folders this run holds for them, when
    // it does: their paths may lead elsewhere now.
    if (!left.remainder.empty() && ownFileInfo(left.log).exists) {
        if (int rc = writeOwnFile(left.log, left.remainder, 0600)) {
            // Without it a stop further on could not be finished: all stays.
            report("FAILED to update " + visibleText(left.log) + ": " + platform::errorMessage(rc), true);
            setControlVariable(ControlUninstallError, "1");
            return -1;
        }
        platform::faultPoint("uninstall: the action log lists what is left");
        // Nor once it lists only what is left.
        forgetNotes(left.handedNotes);
    }

    for (const std::string& path : left.files) {
        if (ui)
            ui->processEvents();
        platform::Folder held;
        std::string name;
        std::optional<int> place = openOwnFolder(path, &held, &name);
        int rc = !place        ? removeRecorded(*this, left.createdTops, path, false)
                 : *place != 0 ? *place
                               : held.removeFile(name.c_str());
        bool missing = !place ? rc != platform::errLinkInPath && rc != platform::errFolderReplaced &&
                                    !platform::fileInfo(path.c_str(), true).exists
                              : rc == platform::errNotFound;
        if (rc == 0)
            report("Delete " + visibleText(path), false);
        else if (missing)
            report("Missing " + visibleText(path), false);
        else
            report("FAILED to delete " + visibleText(path) + ": " + platform::errorMessage(rc), true);
        platform::faultPoint("uninstall: own file");
    }
    for (size_t i = left.folders.size(); i-- > 0;) {
        if (removeDirectories(left.folders[i], ui, errorList, &left.createdTops))
            failed = true;
        platform::faultPoint("uninstall: DIR");
    }
    if (ui)
        ui->addLogText(nullptr, true);
    if (!failed)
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

bool Installer::undoFirewallEntry(const char* record, InstallerUI* ui, std::string* why) {
    if (!record)
        return false;
    bool application = std::strncmp(record, actionlog::App, 3) == 0;
    if (!application && std::strncmp(record, actionlog::Port, 4) != 0)
        return false;
    const char* rest = std::strchr(record, '\t');
    rest = rest ? rest + std::strspn(rest, "\t") : record + std::strlen(record);
    firewallFailure.clear();
    int rc = application ? removeFirewallApplication(rest) : removeFirewallPort(rest);
    if (rc == 2 && why)
        *why = firewallFailure;
    if (ui) {
        // An exception that is gone already (a run stopped after removing
        // it, or a person) is nothing left to undo.
        std::string line = rc == 1 ? std::string("Firewall: Service is NOT switched on and no exceptions can be removed!")
                                   : std::string(rc == 0 ? "Removed" : rc == 3 ? "Missing" : "FAILED to remove") +
                                         (application ? " application from firewall: " : " port from firewall: ") +
                                         visibleFields(rest) +
                                         (rc == 2 && !firewallFailure.empty() ? ": " + visibleText(firewallFailure)
                                                                              : std::string());
        ui->addLogText(line.c_str(), false);
    }
    return rc != 2;
}

void Installer::wildcardPassedOver(InstallerUI* ui, const std::string& entry, const std::string& why) {
    // The uninstall of an earlier installation says so in the words of the
    // installation that replaces it, once that is installed.
    if (!replacingProduct.empty()) {
        passedOverWildcards.emplace_back(entry, why);
        return;
    }
    char product[512] = "";
    getFullname(product, sizeof product);
    addEndOfRunWarning(ui, std::string("WARNING: ") + (product[0] ? std::string(product) + " is uninstalled, but " : "") +
                               visibleText("the UninstallWildcards entry " + entry + " is passed over: " + why));
}

std::vector<std::string> Installer::folderClaimants() {
    char product[512] = "";
    std::vector<std::string> names;
    if (getFullname(product, sizeof product) == 0 && product[0])
        names.push_back(product);
    if (!replacingProduct.empty())
        names.push_back(replacingProduct);
    return names;
}

bool Installer::isOtherProductsFolder(const std::string& folder) {
    std::vector<std::string> ours = folderClaimants();
    for (const std::string& replaced : replacedProductNames())
        ours.push_back(replaced);
    // Noted first for the product whose installation made it; those whose
    // logs went into it later are noted after it.
    const std::vector<std::string> names = productFolderNames(folder);
    return !names.empty() && std::none_of(ours.begin(), ours.end(), [&](const std::string& own) {
        return platform::equalsFoldedAscii(names.front(), own);
    });
}

bool Installer::removeDirectories(const FolderEntry& entry, InstallerUI* ui, FixedStringList* errors,
                                  const std::vector<std::string>* createdTops) {
    if (entry.path.empty() || entry.levels < 1)
        return false;
    std::vector<std::string> tops;
    if (createdTops)
        tops = *createdTops;
    std::string top = topCreatedFolder(entry);
    if (!top.empty())
        tops.push_back(top);
    std::string path;
    for (char c : entry.path)
        if (!isSeparator(c) || path.empty() || !isSeparator(path.back()))
            path += c;
    bool failed = false;
    auto remove = [&](const std::string& folder) {
        platform::FileInfo info = platform::fileInfo(folder.c_str(), true);
        if (platform::isOwnLink(info)) {
            // The administrator's link in a folder's place is theirs, and so
            // is where it leads: both stay, emptied of the product (a run
            // going on through the link, an update, finds them as it did).
            platform::forgetFileNote(madeFolderKey(folder));
            if (ui) {
                ui->processEvents();
                ui->addLogText(("Keep " + visibleText(folder) + ": it is a link of the administrator's").c_str(),
                               false);
            }
            return;
        }
        // Only an empty folder goes; another user's link in its place, or in
        // the place of a created folder above it, is not followed: the
        // removal reaches the folder again from above the created ones,
        // whatever was put in its place since it was looked at.
        const bool real = info.exists && info.isFolder && !info.isLink;
        platform::stopPoint(("uninstall: folder checked: " + folder).c_str());
        const int rc = real ? removeRecorded(*this, tops, folder, true) : -1;
        bool gone = !info.exists || (real && rc == 0);
        // A folder made for logs and backups that is kept for those of
        // other products, or their folders, stays one that an installation
        // made: the uninstall of the last of them removes it, also when
        // this product's next installation comes before. Kept for what
        // others put there, it is theirs from now on: no later run takes
        // it as made by an installation, but one of the product's (the
        // folder is the product's still: its wildcards act in it). Only
        // the very folder that the installation made is: whatever someone
        // put at its path (another user's folder) stays theirs.
        const bool notedAsMade = !gone && rc == platform::errNotEmpty &&
                                 platform::isNotedFolder(madeFolderKey(folder), folder.c_str());
        const bool othersNeedIt = notedAsMade && holdsOnlyOtherInstallations(folder);
        // Another product's folder, which this one's log went into, is that
        // product's to keep and to tell of: this run did not make it.
        const bool othersFolder =
            !gone && rc == platform::errNotEmpty && !othersNeedIt && isOtherProductsFolder(folder);
        const bool keptForOthers = othersNeedIt || othersFolder;
        const std::vector<std::string> claimants = folderClaimants();
        const bool products = !gone && rc == platform::errNotEmpty && !othersFolder &&
                              isMadeProductFolder(folder, claimants, notedAsMade);
        if (gone || (rc == platform::errNotEmpty && !keptForOthers))
            platform::forgetFileNote(madeFolderKey(folder));
        if (gone)
            forgetProductFolder(folder);
        else if (products)
            noteProductFolder(folder, claimants);
        // What the product did not put there keeps the folder, rightly.
        if (!gone && rc == platform::errNotEmpty && (keepsUsersFolders || keptForOthers)) {
            if (!keptForOthers)
                keptFolders.push_back(folder);
            if (ui && !othersFolder) {
                ui->processEvents();
                ui->addLogText(("Keep " + visibleText(folder) + ": it is not empty").c_str(), false);
            }
            return;
        }
        if (!gone)
            failed = true;
        // A name that someone gave the folder is shown, never obeyed.
        // What the system refused says why; a folder still holding
        // something says so by its line alone.
        const std::string why = gone || rc == platform::errNotEmpty ? std::string()
                                : !real ? std::string(info.isLink ? "a symbolic link is in its place"
                                                                  : "a file is in its place")
                                : rc != -1 ? platform::errorMessage(rc)
                                           : std::string();
        std::string line =
            (gone ? "Remove " : "FAILED to remove ") + visibleText(folder) + (why.empty() ? "" : ": " + why);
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
