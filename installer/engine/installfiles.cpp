// The main installation: the payload files that the file sets select go to
// their destinations, each replaced file into the backup and every change
// into a new action log; then the installation steps run, and the action log
// and the backup are put where the description says. installFiles below
// runs its stages in order; those of the log and the backup are in
// logandbackup.cpp.
//
// Files go in batches. The engine's thread decides each file's place and
// writes the action log, the backup and the user interface's lines in the
// files' order; the comparisons with existing files and the writing of new
// contents, independent of each other within a batch, run on the workers.
// A batch never holds one path twice, so no worker sees a file that an
// earlier record of the same batch is about to change. The workers take a
// batch's files folder by folder: each folder is opened and checked once
// and has one worker at a time, since the system serialises the changes of
// one folder and workers side by side in it only wait for each other.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/pconsole.h"
#include "installer/engine/installer.h"
#include "installer/engine/installrun.h"
#include "installer/engine/workerjobs.h"
#include "installer/system/actionlog.h"
#include "installer/system/backupfile.h"
#include "installer/system/errors.h"
#include "installer/system/filehelpers.h"
#include "installer/system/fixedstringlist.h"
#include "installer/system/installsteps.h"
#include "installer/ui/installerui.h"
#include "platform/faultpoints.h"
#include "platform/filenotes.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/systemroot.h"
#include "platform/threads.h"
#include "utils/fileutils.h"
#include "utils/md5.h"
#include "utils/numbertext.h"
#include "utils/threadmanager.h"

using namespace maininstall;

namespace {

// A file this large or larger is not read to compare it: it counts as changed.
const int64_t compareLimit = 0x40000000;
// ExpandVarsInFile applies to files smaller than this.
const int64_t expandLimit = 8192;
const int stopProgramMs = 2000;
// A batch holds at most filesPerBatch files (installer.h) and this many
// bytes of contents (a single larger file makes a batch of its own), in at
// most this many folders (fewer where the process may open few files), each
// held open while the batch is worked on.
const int64_t batchBytes = 32 << 20;
size_t batchFolders() {
    static const size_t held = static_cast<size_t>(platform::foldersToHoldOpen(256));
    return held;
}

struct Step {
    const char* status;   // for the user interface and the error summary
    const char* logLine;  // for the engine's log
};
const Step steps[] = {
    {"Updating environment variables", "Updating environment variables"},
    {"Updating .ini files", "Updating INI files"},
    {"Modifying files", "Modifying files"},
    {"Creating shortcuts", "Creating shortcuts"},
    {"Updating Firewall", "Updating firewall rules"},
    {"Running additional installations", "Performing additional installations"},
};
const int stepCount = int(sizeof steps / sizeof steps[0]);

enum Existing { Missing, Unchanged, Changed };

// A path of the run, whichever records name it. Its original is what was
// there before the run first wrote it, kept in the backup once: a later
// record finds the run's own content there, which nothing needs back, and
// the one record's check sum follows the content the file ends with.
struct PathWork {
    uint32_t batch = 0;     // the last batch that named it
    bool backedUp = false;  // the backup holds its original
    bool written = false;   // content of the run's own is there
    // What stands there is a file that the run, or a killed run before it,
    // wrote where none stood and noted (writtenFileKey): no original.
    bool noted = false;
};

// Every path the run's records name, with what the run did there. It grows
// with the product (a product of 100,000 files names as many), so a path is
// kept as its MD5 digest alone (no two paths of a description share one),
// in blocks that never move (a record holds its path's work while it is in
// a batch), found through an index of open addressing made for the number
// of paths expected.
class PathsNamed {
public:
    explicit PathsNamed(size_t expected) {
        size_t slots = 1024;
        while (slots * 3 < expected * 4)
            slots *= 2;
        index.assign(slots, 0);
    }
    PathWork& operator[](const std::string& path) {
        uint8_t digest[16];
        OrvoUtils::md5Buffer(path.data(), uint32_t(path.size()), digest);
        if ((count + 1) * 4 > index.size() * 3)
            grow();
        size_t mask = index.size() - 1;
        for (size_t i = slotOf(digest, mask);; i = (i + 1) & mask) {
            uint32_t k = index[i];
            if (k == 0) {
                if (count % blockSize == 0)
                    blocks.emplace_back(new Entry[blockSize]);
                Entry& entry = at(count++);
                std::memcpy(entry.digest, digest, sizeof digest);
                index[i] = uint32_t(count);
                return entry.work;
            }
            if (std::memcmp(at(k - 1).digest, digest, sizeof digest) == 0)
                return at(k - 1).work;
        }
    }
    void clear() {
        std::vector<std::unique_ptr<Entry[]>>().swap(blocks);
        std::vector<uint32_t>().swap(index);
        count = 0;
    }

private:
    struct Entry {
        uint8_t digest[16];
        PathWork work;
    };
    static const size_t blockSize = 4096;
    static size_t slotOf(const uint8_t* digest, size_t mask) {
        uint64_t hash = 0;
        std::memcpy(&hash, digest, sizeof hash);
        return size_t(hash) & mask;
    }
    Entry& at(size_t k) { return blocks[k / blockSize][k % blockSize]; }
    void grow() {
        std::vector<uint32_t> more(index.size() * 2, 0);
        size_t mask = more.size() - 1;
        for (size_t k = 0; k < count; ++k) {
            size_t i = slotOf(at(k).digest, mask);
            while (more[i])
                i = (i + 1) & mask;
            more[i] = uint32_t(k + 1);
        }
        index.swap(more);
    }

    std::vector<std::unique_ptr<Entry[]>> blocks;
    size_t count = 0;
    std::vector<uint32_t> index;  // entry number + 1, or 0 for none
};

// One selected file record on its way through a batch.
struct FileWork {
    int record = 0;
    PathWork* place = nullptr;
    std::string folder;  // the destination, ending with its separator
    std::string path;
    // The folder the path names (its text up to the last separator) among
    // the batch's folders, and the file's name in it; -1 for a file that
    // is not installed.
    int group = -1;
    std::string name;
    // Outcomes of the engine's thread before the comparison.
    bool expansionFailed = false;
    std::string unfit;         // why the place is none to install to
    std::string unrecordable;  // why the action log could not name the file
    int foldersMade = 0;
    bool foldersFailed = false;
    std::string folderWhy;  // what refused a folder before the system was asked
    // Size and digest from the payload's header, known before anything is
    // extracted; the content itself is extracted only when it is needed.
    bool known = false;
    int index = -1;     // of the payload's file header, duplicates followed
    int extracted = 0;  // findPayloadFile's result
    // The content: in place in a solid payload's stream, else in data.
    const uint8_t* content = nullptr;
    OrvoUtils::ByteBuffer data;
    int64_t size = 0;
    uint8_t digest[16] = {};
    // Bytes of the action log held for the file's records.
    int64_t held = 0;
    // The comparison (a worker).
    Existing existing = Missing;
    // What the engine's thread decided, and what the user interface is told
    // once the file is written.
    bool done = false;    // nothing more happens to the record
    bool write = false;
    bool failed = false;
    std::string why;      // of the failure, for the line the user sees
    std::string backupLine;
    bool backupFailed = false;
    // Records that the log took, held until the batch's end.
    bool foldersLogged = false;
    bool logged = false;
    // The existing file is in the backup: it is moved aside, not replaced,
    // and keptAside tells that it was, to aside.
    bool keepAside = false;
    bool keptAside = false;
    std::string aside;
    // A file the uninstall reads: the installing user's, whatever stood at
    // its place.
    bool own = false;
    // The digest of the content that a killed run noted it wrote at the
    // path, where a note is kept (writtenFileKey), and whether the file
    // there is that very one, as the comparison found (a worker).
    std::string notedDigest;
    bool foundNoted = false;
    // The new content is noted as the run's own before it has its name.
    bool noteWritten = false;
    // A program: whoever may read it may run it.
    bool executable = false;
    // Its content is expanded before it is written.
    bool expands = false;
    // The writing (a worker): error numbers, 0 for success.
    int createError = 0;
    int writeError = 0;
};

// A folder of a batch: its files in the batch's order, and the folder held
// open for them.
struct FolderWork {
    std::string path;  // as the files' paths have it, ending with its separator
    std::vector<size_t> files;
    platform::Folder folder;
    int openError = 0;
    // Opened already, through a place of the run that holds it.
    bool held = false;
};

// Whether the file open is the one that a killed run wrote at the path
// where none stood: the very file it noted, its owner, size and times
// unchanged, and holding the content it wrote. A file that someone put
// there since, whatever its content, is not.
bool isNotedWrite(const FileWork& w, const platform::File& file, int64_t size) {
    std::string digest;
    if (!platform::isNotedOpenFile(writtenFileKey(w.path), file, &digest) || digest != w.notedDigest)
        return false;
    OrvoUtils::MD5 md5;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[1 << 16]);
    for (int64_t total = 0; total < size;) {
        int64_t got = 0;
        if (file.readAt(total, buffer.get(), std::min<int64_t>(1 << 16, size - total), &got) != 0 || got <= 0)
            return false;
        md5.update(buffer.get(), size_t(got));
        total += got;
    }
    uint8_t found[16];
    md5.final(found);
    return OrvoUtils::md5Text(found) == digest;
}

// Whether the file at its name in the open folder holds exactly the
// payload's content. A link, a folder or anything else that is no plain
// file of ours counts as changed and is never read through (a pipe there
// would block the reader forever). A file that a killed run noted is
// looked at on the way (foundNoted).
Existing compareExisting(FileWork& w, const FolderWork& in) {
    // Nothing is found in a folder that cannot be opened; the writing then
    // fails for the same reason.
    if (in.openError)
        return Missing;
    platform::File file;
    platform::FileInfo info;
    int rc = in.folder.openForReading(w.name.c_str(), &file, &info);
    if (rc == platform::errNotFound)
        return Missing;
    w.foundNoted = rc == 0 && !w.notedDigest.empty() && isNotedWrite(w, file, info.size);
    if (rc != 0 || info.size >= compareLimit || info.size != w.size)
        return Changed;
    // The payload's digest is of the text before its expansion: a file that
    // holds that text still lacks what the expansion puts in.
    if (w.expands && w.size < expandLimit)
        return Changed;
    // The same content that others may write is still no file of this
    // installation's own: the uninstall would refuse to read it, and a
    // program would run what they put there.
    if ((w.own || w.executable) && info.othersMayWrite)
        return Changed;
    // The content alone does not run: a program that may be read but not
    // run, or that its owner may not read, is given its right to run, and
    // loses a set-id bit.
    if (w.executable && ((((info.permissions & 0444) >> 2) & ~info.permissions) || !(info.permissions & 0400) ||
                         (info.permissions & 06000)))
        return Changed;
    OrvoUtils::MD5 md5;
    // One buffer per worker for all its files, no larger than the largest
    // file it read yet: workers that only ever see small files hold little.
    // The size the file told is read, and no more: a small file takes one
    // read.
    const int64_t bufferLimit = 1 << 20;
    thread_local std::unique_ptr<uint8_t[]> buffer;
    thread_local int64_t bufferSize = 0;
    if (bufferSize < std::min(bufferLimit, w.size)) {
        buffer.reset();
        bufferSize = 0;
        buffer.reset(new uint8_t[size_t(std::min(bufferLimit, w.size))]);
        bufferSize = std::min(bufferLimit, w.size);
    }
    for (int64_t total = 0; total < w.size;) {
        int64_t got = 0;
        int64_t wanted = std::min(bufferSize, w.size - total);
        if (file.read(buffer.get(), wanted, &got) != 0 || got != wanted)
            return Changed;
        md5.update(buffer.get(), size_t(got));
        total += got;
    }
    uint8_t digest[16];
    md5.final(digest);
    return std::memcmp(digest, w.digest, 16) == 0 ? Unchanged : Changed;
}

// The comparisons of a batch's files, a folder to a worker.
void compareBatch(OrvoUtils::ThreadManager* workers, InstallerUI* ui, std::vector<FileWork>& batch,
                  std::vector<FolderWork>& folders) {
    runIndexed(workers, ui, folders.size(), [&](size_t g) {
        FolderWork& in = folders[g];
        if (!in.held)
            in.openError = in.folder.open(in.path.c_str());
        for (size_t k : in.files)
            if (batch[k].known)
                batch[k].existing = compareExisting(batch[k], in);
    });
}

// A batch whose files are compared on the workers, driven from a thread of
// its own, while the engine's thread makes the next batch ready: over an
// installation in place, that is most of the work.
class Comparison {
public:
    ~Comparison() { wait(nullptr); }
    std::vector<FileWork> batch;
    std::vector<FolderWork> folders;
    // A batch is held until it is finished.
    bool holding = false;

    void start(OrvoUtils::ThreadManager* workers) {
        pool = workers;
        done = false;
        holding = true;
        if (platform::startThread(&Comparison::body, this, 0, &thread) == 0) {
            running = true;
            return;
        }
        compareBatch(pool, nullptr, batch, folders);
        done = true;
    }
    // The user interface runs meanwhile: a large file takes a while.
    void wait(InstallerUI* ui) {
        if (!running)
            return;
        {
            std::unique_lock<std::mutex> guard(mutex);
            while (!doneEvent.wait_for(guard, std::chrono::milliseconds(10), [this] { return done; })) {
                if (ui) {
                    guard.unlock();
                    ui->processEvents();
                    guard.lock();
                }
            }
        }
        platform::joinThread(&thread);
        running = false;
    }

private:
    static void body(void* self) {
        Comparison* c = static_cast<Comparison*>(self);
        compareBatch(c->pool, nullptr, c->batch, c->folders);
        std::lock_guard<std::mutex> guard(c->mutex);
        c->done = true;
        c->doneEvent.notify_all();
    }

    OrvoUtils::ThreadManager* pool = nullptr;
    platform::ThreadHandle thread;
    bool running = false;
    std::mutex mutex;
    std::condition_variable doneEvent;
    bool done = false;
};

// Notes the file open, whose content is whole, as the run's own before it
// gets its name (noteWritten): a rerun after a kill takes that very file as
// no original. 0, or why it could not be noted.
int noteWrite(const FileWork& w, const platform::File& file) {
    if (!w.noteWritten)
        return 0;
    uint8_t digest[16];
    // The payload's digest is of the text before its expansion.
    if (w.expands)
        OrvoUtils::md5Buffer(w.content, uint32_t(w.size), digest);
    else
        std::memcpy(digest, w.digest, sizeof digest);
    return platform::noteOpenFile(writtenFileKey(w.path), file, OrvoUtils::md5Text(digest));
}

// Writes the content to a new file beside the target and puts it in the
// target's place only when it is complete: a full disk or a kill never
// leaves a half-written file under the real name, and a link at the target
// is replaced, never written through. A file that was backed up is moved
// aside first, never over something already there. All of it happens in
// the folder held open for the batch.
void writeContent(FileWork& w, const FolderWork& in) {
    w.createError = w.writeError = 0;
    w.keptAside = false;
    if (in.openError) {
        w.createError = in.openError;
        return;
    }
    const platform::Folder& folder = in.folder;
    // Written through the descriptor that made it: opened again by name, a
    // link put there meanwhile would be followed.
    platform::File file;
    // Where nothing was, the content gets its name only once it is whole,
    // and has no name before: a kill or a full disk meanwhile leaves
    // nothing. Something at the name by then is replaced as below.
    const unsigned runnable = w.executable ? unsigned(platform::OpenRunnable) : 0u;
    if (w.existing == Missing && !w.keepAside && folder.createUnnamed(0644, &file, runnable) == 0) {
        int rc = file.write(w.content, w.size);
        if (rc == 0)
            rc = noteWrite(w, file);
        if (rc) {
            file.close();
            w.writeError = rc;
            return;
        }
        platform::faultPoint(("file written beside its place: " + w.path).c_str());
        rc = folder.linkNew(file, w.name.c_str());
        int closed = file.close();
        if (rc == 0 && closed == 0)
            return;
        if (rc == 0) {
            folder.removeFile(w.name.c_str());
            w.writeError = closed;
            return;
        }
        if (rc != platform::errAlreadyExists) {
            w.createError = rc;
            return;
        }
    }
    std::string temp;
    // Another replaced file keeps its owner and group, but set-id bits or
    // write permission for everyone would be lent to the new content. A
    // program is the installer's: the owner of the file it replaces could
    // change what an administrator runs later (an uninstall command).
    const unsigned program = w.executable ? unsigned(platform::OpenOwnProgram) : 0u;
    if (int rc = w.own ? folder.createSibling(w.name.c_str(), 0644, runnable, &file, &temp)
                       : folder.createSibling(w.name.c_str(), -1, platform::OpenNoRiskyKeptBits | runnable | program,
                                              &file, &temp)) {
        w.createError = rc;
        return;
    }
    int rc = file.write(w.content, w.size);
    if (rc == 0)
        rc = noteWrite(w, file);
    int closed = file.close();
    if (rc || closed) {
        folder.removeFile(temp.c_str());
        w.writeError = rc ? rc : closed;
        return;
    }
    platform::faultPoint(("file written beside its place: " + w.path).c_str());
    const std::string key = keptOriginalKey(w.path);
    std::string aside;
    if (w.keepAside) {
        // Noted before it moves, with the name it goes to: after a kill
        // only this very file is taken for the original. A name that
        // something else already has is passed over for the next.
        int moved = platform::errAlreadyExists;
        for (int n = 0; moved == platform::errAlreadyExists && n < keptOriginalNames; ++n) {
            w.aside = keptOriginalName(w.path, n);
            aside = keptOriginalName(w.name, n);
            moved = platform::noteFile(key, w.path.c_str(), w.aside);
            if (moved == 0)
                moved = folder.rename(w.name.c_str(), aside.c_str(), true);
        }
        if (moved) {
            platform::forgetFileNote(key);
            folder.removeFile(temp.c_str());
            w.createError = moved;
            return;
        }
        w.keptAside = true;
        platform::faultPoint(("original kept aside: " + w.path).c_str());
    }
    if (int moved = folder.rename(temp.c_str(), w.name.c_str())) {
        folder.removeFile(temp.c_str());
        w.createError = moved;
        if (w.keptAside && folder.rename(aside.c_str(), w.name.c_str(), true) == 0) {
            w.keptAside = false;
            platform::forgetFileNote(key);
        }
    }
}

// Why the folder and file are no place to install to, or null. Their "."
// and ".." parts are resolved first, as Windows resolves them: the place
// the file then lands on is what the uninstall acts on, a full path on the
// machine's drives.
//
// Whether the path lies on the machine's drives is asked of its folder, and
// onDrives keeps each folder's answer: only the folders of a path are
// resolved, so the answer holds for all the files in it.
// A folder as the destination gives it: resolved, and why it is no place
// for files, or null.
struct FolderVerdict {
    std::string resolved;
    const char* unfit;
};

const char* unfitDestination(std::string* folder, std::string* path, std::unordered_map<std::string, bool>* onDrives,
                             std::unordered_map<std::string, FolderVerdict>* folders) {
    size_t last = lastSeparator(*path);
    size_t name = last == std::string::npos ? 0 : last + 1;
    if (path->compare(name, std::string::npos, ".") == 0 || path->compare(name, std::string::npos, "..") == 0)
        return "names a folder";
    if (hasDotParts(*path))
        resolveDotParts(path);
    if (const char* why = unfitRecordedPath(path->c_str()))
        return why;
    std::string pathFolder = path->substr(0, lastSeparator(*path) + 1);
    auto known = onDrives->find(pathFolder);
    if (known == onDrives->end())
        known = onDrives->emplace(pathFolder, platform::entriesMapOntoDrive(pathFolder.c_str())).first;
    if (!known->second)
        return "it lies outside the machine's drives";
    auto verdict = folders->find(*folder);
    if (verdict == folders->end()) {
        std::string resolved = *folder;
        if (hasDotParts(resolved))
            resolveDotParts(&resolved);
        const char* why = unfitRecordedPath(resolved.c_str(), true);
        verdict = folders->emplace(*folder, FolderVerdict{resolved, why}).first;
    }
    *folder = verdict->second.resolved;
    return verdict->second.unfit;
}

}  // namespace

int Installer::installFiles(InstallerUI* ui) {
    InstallRun run(*this, ui);
    outcome.installationStarted();
    // Whose folders this installation takes as its own (claimFolders): its
    // product's, and those of the products it replaces, which made theirs
    // for it.
    claimingProducts.clear();
    recordedFolders.clear();
    {
        char name[512] = "";
        if (getFullname(name, sizeof name) == 0 && name[0])
            claimingProducts.push_back(name);
        for (const std::string& replaced : legacyApplicationNames())
            claimingProducts.push_back(replaced);
    }
    // Those the Uninstall page took before it uninstalled the earlier
    // version stay: what that uninstall did went through them.
    if (!earlierInstallationsHandled)
        filePlaces.clear();

    if (ui) {
        const char* name = ui->getName();
        if (logConsole)
            logConsole->Printf("Installer UI implementation is %s", name ? name : "<unspecified>");
    } else {
        if (logConsole)
            logConsole->Printf("No installer UI specified");
    }

    if (checkLogAndBackupPlaces(run) != 0)
        return -1;
    // Another user's link on the way to a folder of the files: refused
    // before anything is changed, the earlier version's uninstall and the
    // log's start among them.
    const std::string refusal = holdFilesFolders();
    if (!refusal.empty())
        return stopBeforeChanges(run, refusal);
    if (!earlierInstallationsHandled) {
        const int listed = errorList ? errorList->count() : 0;
        try {
            uninstallPrevious(ui);
        } catch (const GenericError& error) {
            logText(error.getMessage());
        }
        // Without the page the run ends as this installation does: only what
        // the uninstall reported is noted.
        noteEarlierUninstall(0, listed);
    }
    if (clearLogAndBackupPlaces(run) != 0 || startLogAndBackup(run) != 0 || makeLogAndBackupFolders(run) != 0)
        return -1;

    if (ui)
        ui->beginProgress();
    copyFiles(run);
    runInstallationSteps(run);
    closeLogAndBackup(run);
    placeLogAndBackup(run);
    settleKeptOriginals(run);
    keepWhatWasNotPlaced(run);
    // The log in place names what the run noted it made, and the values it
    // wrote over, for a rerun after a kill; without it, such a rerun still
    // takes those as its own.
    if (run.logPlaced) {
        for (const std::string& key : run.notes)
            platform::forgetFileNote(key);
        forgetNotedValues();
    }
    return endInstallation(run);
}

bool Installer::selected(const FileRecord& r) {
    return r.destination[0] && !(r.condition[0] && !evaluateCondition(r.condition)) &&
           !(r.setIndex >= 0 && r.setIndex < fileSets.Count() && fileSets[r.setIndex].condition[0] &&
             !evaluateCondition(fileSets[r.setIndex].condition));
}

// The uninstall of an earlier version, and the undo of a failed one, work
// in the product's folders before the files go in: whoever may write a
// folder above could swap one meanwhile, and what goes back or in would
// follow.
std::string Installer::holdFilesFolders() {
    std::unordered_set<std::string> destinations;
    std::string refusal;
    for (int i = 0; i < files.Count(); ++i) {
        const FileRecord& r = files[i];
        // Two sets may name one destination, and only the one selected goes
        // in: a destination is passed over as seen only with the same
        // conditions.
        const std::string seen = std::string(r.destination) + '\n' + r.condition + '\n' + std::to_string(r.setIndex);
        if (!destinations.insert(seen).second || !selected(r))
            continue;
        char destination[pathSize];
        if (expandExpression(r.destination, destination, pathSize, 0) == 0 || !destination[0])
            continue;
        const std::string folder = cleanedPath(std::string(destination) + "\\");
        // Every folder, also one past those held.
        if (refusal.empty())
            refusal = othersLinkRefusal(folder);
        if (folder.size() < size_t(OrvoUtils::maxCreatablePath))
            holdFilesFolder(folder);
    }
    return refusal;
}

// The payload files, batch by batch (see the top of this file): the
// engine's thread readies each selected record's place, the workers compare
// what is in place and write the new contents, and the engine's thread
// records what became of each file in the action log and tells the user.
class Installer::FileCopy {
public:
    FileCopy(Installer& engine, InstallRun& run);
    // Every record that the file sets select, in order.
    void copyAll();

private:
    // ---- A batch made ready (the engine's thread, while the one before it
    // is compared). False for a record refused before its place was
    // changed: it goes into the batch as it is, to be reported.
    bool readyFile(FileWork& w, const FileRecord& r);
    // The folder that the record's destination expands to, or null.
    const std::string* destinationOf(const FileRecord& r);
    // Whether the action log can name the file and its folder; else why not
    // (w.unrecordable).
    bool recordable(FileWork& w);
    bool reserveRecords(FileWork& w, const FileRecord& r);
    // A killed run's original of the file back in its place: false when it
    // cannot be (w.unfit).
    bool putBackKeptOriginal(FileWork& w, const FileRecord& r);
    // The size and digest of the file's content, from the payload's header.
    void findHeader(FileWork& w, const FileRecord& r);
    // The folder of the file made where it is missing; false once the copy
    // stops.
    bool makeFolder(FileWork& w);
    void handOver();
    void finishCompared();
    // The batch's folders that a place of the run holds, opened through it;
    // false once the copy stops.
    bool openHeldFolders();
    // Something else stands at the place of a folder that the run holds
    // (its text): said once, and nothing more is written.
    void stop(const std::string& folder);
    // What was made ready and not written given up, the log's room held for
    // it given back.
    void dropBatches();

    // ---- A batch once its files are compared with what is in place.
    void finishBatch();
    // The content each file is to have, and its original in the backup.
    void readyContent(FileWork& w);
    // True for a record that failed before its content was looked at.
    bool refused(FileWork& w, const FileRecord& r);
    // False for a record whose content cannot be had.
    bool takeContent(FileWork& w, const FileRecord& r);
    void expandContent(FileWork& w, const FileRecord& r);
    void backUpOriginal(FileWork& w, const FileRecord& r);
    // What became of the file written, and its records in the action log.
    void recordFile(FileWork& w);
    void judgeWrite(FileWork& w);
    // A batch's records that the log did not take when flushed.
    void flushRecords();
    // The file's line for the user, and for the error list.
    void reportFile(FileWork& w);
    // An error of the files, logged and listed.
    void fileError(const std::string& text);

    Installer& engine;
    InstallRun& run;
    InstallerUI* const ui;
    const int count;
    OrvoUtils::ThreadManager* const pool;
    std::vector<FileWork> batch;
    // Every path named, and the batch being made ready: two records of one
    // path are never in one batch.
    PathsNamed paths;
    uint32_t batchNumber = 1;
    std::vector<FolderWork> batchFoldersHeld;
    std::unordered_map<std::string, int> batchFolderIndex;
    std::unordered_set<std::string> foldersInPlace;
    int64_t bytesInBatch = 0;
    // What a destination expands to, and what each folder may be told once
    // for all its files: the same texts give the same answers all run long.
    std::unordered_map<std::string, std::string> expandedDestinations;
    const char* lastDestination = nullptr;
    const std::string* lastExpanded = nullptr;
    std::unordered_map<std::string, bool> foldersOnDrives;
    std::unordered_map<std::string, FolderVerdict> folderVerdicts;
    std::unordered_map<std::string, std::pair<bool, std::string>> foldersRecordable;
    const std::pair<const std::string, std::pair<bool, std::string>>* lastRecordable = nullptr;
    // The files whose original this run moved aside.
    std::unordered_set<std::string> keptByThisRun;
    // The batch being compared.
    Comparison comparison;
    bool stopped = false;
};

Installer::FileCopy::FileCopy(Installer& engine, InstallRun& run)
    : engine(engine),
      run(run),
      ui(run.ui),
      count(engine.files.Count()),
      pool(engine.workerPool()),
      paths(size_t(count > 0 ? count : 0)) {
    // Full size at once: grown by doubling, the old records and their
    // copies would stand side by side.
    batch.reserve(std::min<size_t>(engine.filesPerBatch, size_t(count > 0 ? count : 0)));
}

void Installer::FileCopy::copyAll() {
    engine.actionLogWriter.hold(true);
    for (int i = 0; i < count; ++i) {
        const FileRecord& r = engine.files[i];
        if (!engine.selected(r))
            continue;

        FileWork w;
        w.record = i;
        w.executable = r.executable;
        w.expands = r.expandVariables;
        const bool ready = readyFile(w, r);
        batch.push_back(std::move(w));
        if (ready && (batch.size() >= engine.filesPerBatch || bytesInBatch >= batchBytes))
            handOver();
        if (stopped)
            break;
    }
    if (stopped)
        dropBatches();
    else
        handOver();
    finishCompared();
    engine.actionLogWriter.hold(false);
}

bool Installer::FileCopy::readyFile(FileWork& w, const FileRecord& r) {
    const std::string* expanded = destinationOf(r);
    if (!expanded) {
        w.expansionFailed = true;
        return true;
    }
    w.folder = *expanded;
    w.path = cleanedPath(w.folder + "\\" + r.fileName);
    const char* unfit = unfitDestination(&w.folder, &w.path, &foldersOnDrives, &folderVerdicts);
    w.own = run.uninstallReads.count(placeKey(w.path)) > 0;
    size_t cut = lastSeparator(w.path);
    std::string folderOfPath = w.path.substr(0, cut + 1);
    // Two records of one path are never in one batch, and a batch
    // holds only so many folders open. A path new to the batch, the
    // common case, takes one look-up.
    PathWork& place = paths[w.path];
    if (place.batch == batchNumber ||
        (batchFoldersHeld.size() >= batchFolders() && !batchFolderIndex.count(folderOfPath)))
        handOver();
    if (stopped)
        return false;
    place.batch = batchNumber;
    w.place = &place;
    // Nothing is made where the uninstall would not act, or that
    // the action log could not name: it would be left behind.
    if (unfit) {
        w.unfit = unfit;
        return false;
    }
    if (!recordable(w))
        return false;
    // The log's room for the file's records is taken before anything
    // changes: a change the log could not take is never made.
    if (!reserveRecords(w, r)) {
        return false;
    }
    auto held = batchFolderIndex.find(folderOfPath);
    if (held == batchFolderIndex.end()) {
        held = batchFolderIndex.emplace(folderOfPath, int(batchFoldersHeld.size())).first;
        batchFoldersHeld.emplace_back();
        batchFoldersHeld.back().path = folderOfPath;
    }
    w.group = held->second;
    w.name = w.path.substr(cut + 1);
    batchFoldersHeld[size_t(w.group)].files.push_back(batch.size());
    if (!putBackKeptOriginal(w, r))
        return false;
    // What a killed run noted it wrote here, for the comparison to find.
    if (r.backupExisting && !place.noted && platform::readFileNote(writtenFileKey(w.path), &w.notedDigest))
        run.notes.push_back(writtenFileKey(w.path));
    // A folder is made (or found) once per run, not once per file.
    if (!foldersInPlace.count(w.folder) && !makeFolder(w))
        return false;
    findHeader(w, r);
    return true;
}

// A destination that does not expand is no place at all: with what
// the expansion left the file would land at the root of a drive.
// The files of a folder come one after another: the last answer
// is asked first.
const std::string* Installer::FileCopy::destinationOf(const FileRecord& r) {
    if (!lastDestination || std::strcmp(lastDestination, r.destination) != 0) {
        lastDestination = nullptr;
        auto expanded = expandedDestinations.find(r.destination);
        if (expanded == expandedDestinations.end()) {
            char destination[pathSize];
            if (engine.expandExpression(r.destination, destination, pathSize, 0) != 0 && destination[0])
                expanded =
                    expandedDestinations.emplace(r.destination, cleanedPath(std::string(destination) + "\\")).first;
        }
        if (expanded != expandedDestinations.end()) {
            lastDestination = r.destination;
            lastExpanded = &expanded->second;
        }
    }
    return lastDestination ? lastExpanded : nullptr;
}

bool Installer::FileCopy::recordable(FileWork& w) {
    std::string why;
    // Whether the log can name the folder, asked once for its files.
    if (!lastRecordable || w.folder != lastRecordable->first) {
        auto found = foldersRecordable.find(w.folder);
        if (found == foldersRecordable.end()) {
            std::string folderWhy;
            bool fits = installsteps::canRecord(&folderWhy, {actionlog::Dir, "1", w.folder.c_str()});
            found = foldersRecordable.emplace(w.folder, std::make_pair(fits, folderWhy)).first;
        }
        lastRecordable = &*found;
    }
    const auto* folderRecord = lastRecordable;
    if (!folderRecord->second.first ||
        !installsteps::canRecord(&why, {actionlog::File, actionlog::Over, w.path.c_str()})) {
        w.unrecordable = folderRecord->second.first ? why : folderRecord->second.second;
        return false;
    }
    return true;
}

// Holds the room of the records a file may need: its folders' (with as
// many levels as the path could have) and its own.
bool Installer::FileCopy::reserveRecords(FileWork& w, const FileRecord& r) {
    std::string why;
    // Counted only for a folder not yet in place: most files' are.
    auto levels = [&w]() { return std::to_string(std::count(w.folder.begin(), w.folder.end(), '\\')); };
    if ((!foldersInPlace.count(w.folder) &&
         engine.actionLogWriter.reserve(&why, &w.held, {actionlog::Dir, levels().c_str(), w.folder.c_str()}) != 0) ||
        ((r.logFlags & FileLogUninstall) &&
         engine.actionLogWriter.reserve(&why, &w.held,
                                        {actionlog::File, r.backupExisting ? actionlog::Over : actionlog::Create,
                                         w.path.c_str()}) != 0)) {
        w.unrecordable = why;
        return false;
    }
    return true;
}

bool Installer::FileCopy::putBackKeptOriginal(FileWork& w, const FileRecord& r) {
    // The original that a killed run moved aside goes back first:
    // it, not that run's content, is what the backup must keep. Only
    // the very file that run noted is one; a note whose file never
    // moved or is gone is forgotten.
    const std::string key = r.backupExisting ? keptOriginalKey(w.path) : std::string();
    std::string aside;
    // What the batch before kept aside is known first.
    if (r.backupExisting)
        finishCompared();
    if (r.backupExisting && !keptByThisRun.count(key) && platform::readFileNote(key, &aside)) {
        if (!platform::isNotedFile(key, aside.c_str())) {
            platform::forgetFileNote(key);
        } else if (int rc = platform::renamePath(aside.c_str(), w.path.c_str())) {
            w.unfit = "the original that an earlier run kept at " + aside + " cannot be put back: " +
                      platform::errorMessage(rc);
            return false;
        } else {
            platform::forgetFileNote(key);
            // What an earlier record of this run wrote there is gone.
            w.place->written = false;
            engine.logText("The original of " + w.path + " that an earlier run kept aside is back in place");
        }
    }
    return true;
}

void Installer::FileCopy::findHeader(FileWork& w, const FileRecord& r) {
    // Found when the file sets were read, in this same payload.
    Payload& payload = engine.payload;
    int index = r.payloadIndex >= 0 && r.payloadIndex < payload.fileCount() ? r.payloadIndex
                                                                              : payload.findAlias(r.alias);
    if (index >= 0 && payload.item(index).storedSize > 0) {
        const PayloadItem& header = payload.item(index);
        w.known = true;
        w.index = index;
        w.size = header.size;
        std::memcpy(w.digest, header.md5, 16);
        bytesInBatch += w.size;
    }
}

// A folder that the run makes is held from then on, and made through its
// place, as is one that a place of the run holds already: whoever may write
// a folder above it cannot lead the files elsewhere by putting something in
// its place. A folder too long to be made is refused by its path, which
// makes nothing.
bool Installer::FileCopy::makeFolder(FileWork& w) {
    std::optional<int> held;
    std::string placed;
    if (w.folder.size() < size_t(OrvoUtils::maxCreatablePath)) {
        platform::Folder made;
        if (int rc = engine.holdFilesFolder(w.folder))
            held = rc;
        else
            held = engine.openHeldFolder(w.folder, true, &made, &w.foldersMade, &placed);
    }
    if (!held)
        held = makeDirectories(w.folder.c_str(), &w.foldersMade, &w.folderWhy) != 0 ? -1 : 0;
    if (*held == platform::errFolderReplaced) {
        stop(placed);
        return false;
    }
    if (*held != 0) {
        w.foldersFailed = true;
    } else {
        foldersInPlace.insert(w.folder);
        w.foldersMade = engine.claimFolders(w.folder, engine.noteFilesFolders(w.folder, w.foldersMade, &run.notes));
    }
    return true;
}

// The batch made ready goes to the workers, once the one before it is
// finished: its writes come before these comparisons, and one batch's
// folders are held open at a time.
void Installer::FileCopy::handOver() {
    finishCompared();
    if (!batch.empty() && !openHeldFolders())
        dropBatches();
    if (!batch.empty()) {
        comparison.batch.swap(batch);
        comparison.folders.swap(batchFoldersHeld);
        comparison.start(pool);
    }
    batch.clear();
    ++batchNumber;
    batchFoldersHeld.clear();
    batchFolderIndex.clear();
    bytesInBatch = 0;
}

// Here, on the engine's thread, which alone uses the places; the others are
// opened by their paths on the workers.
bool Installer::FileCopy::openHeldFolders() {
    for (FolderWork& in : batchFoldersHeld) {
        int made = 0;
        std::string placed;
        std::optional<int> held = engine.openHeldFolder(in.path, false, &in.folder, &made, &placed);
        if (!held)
            continue;
        in.held = true;
        in.openError = *held;
        if (*held == platform::errFolderReplaced) {
            stop(placed);
            return false;
        }
    }
    return true;
}

void Installer::FileCopy::stop(const std::string& folder) {
    if (stopped)
        return;
    stopped = true;
    run.folderReplaced = true;
    fileError(engine.replacedFolderError(folder));
}

void Installer::FileCopy::dropBatches() {
    comparison.wait(ui);
    for (std::vector<FileWork>* files : {&batch, &comparison.batch}) {
        for (FileWork& w : *files)
            engine.actionLogWriter.release(w.held);
        files->clear();
    }
    batchFoldersHeld.clear();
    comparison.folders.clear();
    comparison.holding = false;
}

// The batch being compared is finished; the one being made ready, if
// any, stays as it is.
void Installer::FileCopy::finishCompared() {
    if (!comparison.holding)
        return;
    comparison.wait(ui);
    batch.swap(comparison.batch);
    batchFoldersHeld.swap(comparison.folders);
    finishBatch();
    batch.swap(comparison.batch);
    batchFoldersHeld.swap(comparison.folders);
    comparison.holding = false;
}

void Installer::FileCopy::finishBatch() {
    // Records, backups and contents, in order.
    for (FileWork& w : batch)
        readyContent(w);

    // The new contents, a folder to a worker.
    runIndexed(pool, ui, batchFoldersHeld.size(), [&](size_t g) {
        const FolderWork& in = batchFoldersHeld[g];
        for (size_t k : in.files)
            if (batch[k].write)
                writeContent(batch[k], in);
    });

    // What became of each file, in order, and the records of what was
    // changed: the uninstall removes what the log names, so a file that
    // failed is not named. The batch's records reach the log together.
    for (FileWork& w : batch)
        recordFile(w);
    flushRecords();
    for (FileWork& w : batch)
        reportFile(w);
    for (FileWork& w : batch)
        engine.actionLogWriter.release(w.held);
    batch.clear();
    batchFoldersHeld.clear();
}

void Installer::FileCopy::readyContent(FileWork& w) {
    const FileRecord& r = engine.files[w.record];
    if (refused(w, r) || !takeContent(w, r))
        return;
    expandContent(w, r);
    backUpOriginal(w, r);
    if (ui)
        ui->processEvents();
    w.write = !w.failed && w.existing != Unchanged;
    // Where none stood, a file of BackupExisting is the run's own, and so
    // is one that replaces such a file: noted, a rerun after a kill takes
    // it for no original.
    w.noteWritten = w.write && (w.place->noted || (r.backupExisting && w.existing == Missing &&
                                                    !w.place->written && !w.place->backedUp));
    if (w.noteWritten)
        run.notes.push_back(writtenFileKey(w.path));
}

bool Installer::FileCopy::refused(FileWork& w, const FileRecord& r) {
    if (w.expansionFailed) {
        std::string text = std::string("ERROR: Expanding full destination of a file: ") + r.destination +
                           " (alias: " + r.alias + ")";
        fileError(text);
        w.done = true;
        return true;
    }
    if (!w.unfit.empty()) {
        std::string text = "ERROR: Cannot install " + w.path + " (alias: " + r.alias + "): " + w.unfit;
        fileError(text);
        w.failed = true;
        w.why = w.unfit;
        return true;
    }
    if (!w.unrecordable.empty()) {
        std::string text = "ERROR: The action log cannot name " + w.path + ": " + w.unrecordable;
        fileError(text);
        w.failed = true;
        w.why = "the action log cannot name it: " + w.unrecordable;
        return true;
    }
    if (w.foldersFailed)
        run.errorFlag = 1;
    return false;
}

bool Installer::FileCopy::takeContent(FileWork& w, const FileRecord& r) {
    // A solid payload's files are used where they lie in its
    // stream, of any size; a file already in place needs nothing
    // more. Every other file is extracted.
    if (w.known && engine.payload.isSolid() && engine.payload.contentOf(w.index)) {
        w.content = engine.payload.contentOf(w.index);
    } else if (w.known && !engine.payload.isSolid() && w.size > payload::MaxNonSolidFileSize &&
               w.existing != Unchanged) {
        std::string text = "ERROR: " + w.path + " is 2 GiB or more, which a payload that is not solid " +
                           "cannot hold (alias: " + r.alias + ")";
        fileError(text);
        w.done = true;
        return false;
    } else if (!w.known || w.existing != Unchanged || r.expandVariables || !engine.payload.isSolid()) {
        w.extracted = engine.findPayloadFile(r.alias, &w.size, &w.data, w.digest);
        w.content = w.data.data;
        // A file of no bytes is a file all the same: it is made empty.
        if (w.extracted == -2) {
            static const uint8_t nothing[1] = {0};
            w.extracted = 0;
            w.size = 0;
            w.content = nothing;
            OrvoUtils::MD5 md5;
            md5.final(w.digest);
        }
        if (w.extracted == 0 && !w.known && w.group >= 0)
            w.existing = compareExisting(w, batchFoldersHeld[size_t(w.group)]);
    }
    if (w.extracted != 0) {
        w.done = true;
        if (!r.okIfMissing) {
            std::string text = std::string("ERROR: File missing from the compressed cabinet! (alias: ") +
                               r.alias + ")";
            fileError(text);
        }
        return false;
    }
    return true;
}

void Installer::FileCopy::expandContent(FileWork& w, const FileRecord& r) {
    // The content this file is to have; an expansion that fails
    // fails the file rather than write a text never expanded.
    if (r.expandVariables && w.size < expandLimit) {
        OrvoUtils::CharString expanded;
        // The content in place has no NUL behind it.
        std::string copy(reinterpret_cast<const char*>(w.content), size_t(w.size));
        const char* text = copy.c_str();
        // A NUL inside the content would end the text early: the
        // bytes after it would be lost.
        if (int64_t(std::strlen(text)) != w.size || (*text && engine.expandToString(text, expanded, 0) == 0)) {
            w.failed = true;
            w.why = "the variables in its text cannot be expanded";
            run.errorFlag = 1;
            if (engine.logConsole)
                engine.logConsole->Printf("ERROR: Expanding the variables in %s failed", w.path.c_str());
        } else {
            size_t length = *text ? std::strlen(expanded.c_str()) : 0;
            OrvoUtils::ByteBuffer data;
            if (!data.allocate(int32_t(length + 1))) {
                w.failed = true;
                w.why = "there is no memory for its expanded text";
                run.errorFlag = 1;
            } else {
                if (length)
                    std::memcpy(data.data, expanded.c_str(), length);
                data.data[length] = 0;
                w.data = data;
                w.content = w.data.data;
                w.size = int64_t(length);
            }
        }
    }
}

void Installer::FileCopy::backUpOriginal(FileWork& w, const FileRecord& r) {
    // Nor is the file that a killed run wrote where none stood: the
    // uninstall removes it, as it would have removed that run's.
    if (w.foundNoted && !w.failed && !w.place->written && !w.place->backedUp && !w.place->noted) {
        w.place->noted = true;
        engine.logText(w.path + " is the file that an earlier run wrote where none stood: it is not backed up");
    }
    if (w.place->noted)
        return;
    // What an earlier record of the run wrote is no original; one
    // that the backup holds already, whose write failed, is only
    // kept aside again.
    if (!w.failed && w.existing == Changed && r.backupExisting && !w.place->written &&
        w.place->backedUp) {
        w.keepAside = true;
    } else if (!w.failed && w.existing != Missing && r.backupExisting && !w.place->written &&
               !w.place->backedUp) {
        // A file that already holds the payload's content is backed up all
        // the same: it stood before the run, and the uninstall, which
        // deletes what the backup does not hold, gives it back as it was.
        // Its record expects the content it keeps, as it is not written.
        const bool kept = w.existing == Unchanged;
        uint32_t sum = uint32_t(w.size);
        if (w.content)
            computeCheckSum(&sum, w.content, w.size);
        else
            sum = fileCheckSum(w.path.c_str());
        if (ui)
            ui->processEvents();
        OrvoUtils::ErrorRef error;
        run.backup.addFile(error, w.path.c_str(), int(w.path.size()) + 1, sum, true);
        // A file whose content the backup does not hold stays as it
        // is: replaced, it would be lost.
        if (error.isError()) {
            w.backupLine = "FAILED to back up " + w.path + ": " + OrvoUtils::errorText(error).c_str();
            w.backupFailed = true;
            w.failed = true;
            // Failed, the file is not recorded: the uninstall leaves it.
            w.why = kept ? "the backup does not take it: it is left to the user"
                         : "its original is not replaced: the backup does not take it";
            run.errorFlag = 1;
        } else {
            w.backupLine = "Back up " + w.path;
            // Only a file that is replaced moves aside.
            w.keepAside = !kept;
            w.place->backedUp = true;
            BackedUpFile file;
            file.path = w.path;
            file.record = run.backup.lastRecord();
            file.sumAt = run.backup.checkSumOffset(file.record);
            file.checkSum = sum;
            engine.backedUpFiles.push_back(std::move(file));
            ++run.backedUp;
        }
    }
}

void Installer::FileCopy::recordFile(FileWork& w) {
    const FileRecord& r = engine.files[w.record];
    std::string why;
    if (w.foldersMade > 0) {
        std::string levels = std::to_string(w.foldersMade);
        if (engine.actionLogWriter.writeRecord(&why, {actionlog::Dir, levels.c_str(), w.folder.c_str()}) != 0) {
            std::string text = "ERROR: The action log does not take the folders of " + w.path + ": " + why;
            fileError(text);
        } else {
            w.foldersLogged = true;
        }
    }
    if (w.done)
        return;
    judgeWrite(w);
    // The file holds the run's content now; the restore expects what
    // it ends with.
    if (w.write && !w.createError && !w.writeError) {
        PathWork& place = *w.place;
        place.written = true;
        place.noted = place.noted || w.noteWritten;
        if (place.backedUp && engine.followBackedUpFile(w.path, w.content, w.size) != 0)
            run.errorFlag = 1;
    }
    if (w.keptAside) {
        run.keptOriginals.push_back({w.path, w.aside});
        keptByThisRun.insert(keptOriginalKey(w.path));
    }
    if (!w.failed && (r.logFlags & FileLogUninstall)) {
        const char* type = r.backupExisting ? actionlog::Over : actionlog::Create;
        if (engine.actionLogWriter.writeRecord(&why, {actionlog::File, type, w.path.c_str()}) != 0) {
            if (engine.logConsole)
                engine.logConsole->Printf("ERROR: The action log does not take %s: %s", w.path.c_str(),
                                          why.c_str());
            w.failed = true;
            w.why = "the action log does not take it: " + why;
            run.errorFlag = 1;
        } else {
            w.logged = true;
        }
    }
}

void Installer::FileCopy::judgeWrite(FileWork& w) {
    if (!w.write)
        return;
    // A backed-up original is never deleted to make room: until
    // the backup is in place, it is its only safe copy. The file goes by
    // its path, so only while its folder still stands there.
    const FolderWork& in = batchFoldersHeld[size_t(w.group)];
    if (w.createError && w.existing != Missing && !w.keepAside && in.folder.standsAt(in.path.c_str()) &&
        engine.deleteFileStoppingProgram(ui, w.path.c_str(), stopProgramMs))
        writeContent(w, in);
    if (engine.debugLevel >= 3 && engine.logConsole)
        engine.logConsole->Printf("+ Creating file \"%s\" (size = %d, iores = %s)", w.path.c_str(), int(w.size),
                                  errorNumberText(w.createError).c_str());
    if (w.createError) {
        w.failed = true;
        // A folder refused for its path (too long) is why, not
        // what its absence made of the file's creation.
        w.why = w.foldersFailed && !w.folderWhy.empty() ? w.folderWhy
                                                        : platform::errorMessage(w.createError);
        run.errorFlag = 1;
        if (w.keepAside && !w.keptAside && w.createError == platform::errAlreadyExists) {
            std::string text = "ERROR: " + w.path + " is not replaced: every name its original may be "
                               "kept under beside it until the backup is in place, " +
                               keptOriginalName(w.path) + " to " +
                               keptOriginalName(w.path, keptOriginalNames - 1) + ", is taken";
            engine.logText(text);
            engine.listError(text);
        }
    } else if (w.writeError) {
        w.failed = true;
        w.why = platform::errorMessage(w.writeError);
        run.errorFlag = 1;
        if (engine.debugLevel >= 3 && engine.logConsole)
            engine.logConsole->Printf("- ERROR: Writing file failed (%s)", errorNumberText(w.writeError).c_str());
    }
}

void Installer::FileCopy::flushRecords() {
    const int lostBefore = engine.actionLogWriter.linesLost();
    if (engine.actionLogWriter.flush() != 0 && engine.actionLogWriter.linesLost() > lostBefore) {
        // The log took none of them: what they name stays unrecorded.
        const std::string lost =
            "The action log cannot be written: " + platform::errorMessage(engine.actionLogWriter.failure());
        for (FileWork& w : batch) {
            if (w.foldersLogged) {
                std::string text = "ERROR: The action log does not take the folders of " + w.path + ": " + lost;
                fileError(text);
            }
            if (w.logged) {
                if (engine.logConsole)
                    engine.logConsole->Printf("ERROR: The action log does not take %s: %s", w.path.c_str(),
                                              lost.c_str());
                w.failed = true;
                w.why = lost;
                run.errorFlag = 1;
            }
        }
    }
}

void Installer::FileCopy::reportFile(FileWork& w) {
    if (w.done)
        return;
    const FileRecord& r = engine.files[w.record];
    if (!w.failed && (r.logFlags & FileLogCleanup))
        engine.cleanupList.addFile(w.path.c_str());
    w.data.release();
    if (ui) {
        ui->setStatusText(w.path.c_str());
        if (!w.backupLine.empty())
            ui->addLogText(w.backupLine.c_str(), w.record % 32 == 31);
    }
    if (w.backupFailed)
        engine.listError(w.backupLine);
    if (!w.failed)
        engine.onFileInstalled(w.path.c_str(), r);
    if (ui)
        ui->setOverallProgress(int(std::ceil(float(w.record) / float(count) * 100.0f)));
    std::string line = std::string(w.failed ? "FAILED to " : "") +
                       (w.existing == Changed ? "Overwrite " : "Create ") + w.path +
                       (w.failed && !w.why.empty() ? ": " + w.why : std::string());
    if (w.failed)
        engine.listError(line);
    if (ui)
        ui->addLogText(line.c_str(), w.record % 32 == 31);
}

void Installer::FileCopy::fileError(const std::string& text) {
    engine.logText(text);
    engine.listError(text);
    run.errorFlag = 1;
}

void Installer::copyFiles(InstallRun& run) {
    // What the files need goes with the copy, before the steps: the run's
    // peak of memory is the files' alone.
    FileCopy(*this, run).copyAll();
}

void Installer::runInstallationSteps(InstallRun& run) {
    // The steps, and the files left for a later cleanup, are reached by
    // their paths: nothing of them is done once something else stands at
    // the place of a folder that the run holds.
    const std::string replaced = run.folderReplaced ? std::string() : replacedPlace();
    if (!replaced.empty()) {
        const std::string text = replacedFolderError(replaced);
        logText(text);
        listError(text);
        run.errorFlag = 1;
        run.folderReplaced = true;
    }
    if (run.folderReplaced) {
        logText("The installation steps are not run");
        run.failed = true;
        return;
    }
    installsteps::flushDetails(run.ui);
    if (logConsole)
        logConsole->Printf("Main installation complete, error=%i", run.errorFlag);
    for (int k = 0; k < stepCount; ++k) {
        logText(steps[k].logLine);
        if (run.ui)
            run.ui->setStatusText(steps[k].status);
        int rc = 0;
        switch (k) {
            case 0: rc = runEnvironmentStep(&actionLogWriter, run.ui); break;
            case 1: rc = runIniFilesStep(&actionLogWriter, run.ui); break;
            case 2: rc = runModifyFilesStep(&actionLogWriter, run.ui); break;
            case 3: rc = runShortcutsStep(&actionLogWriter, run.ui); break;
            case 4: rc = runFirewallStep(&actionLogWriter, run.ui); break;
            case 5: rc = runAdditionalInstall(run.ui); break;
        }
        if (rc != 0)
            run.stepBits |= 1 << k;
    }
    if (logConsole)
        logConsole->Printf("error=%i, additionalErrors=%i", run.errorFlag, run.stepBits);
    run.failed = run.errorFlag != 0 || run.stepBits != 0;
    if (runCleanupStep() != 0)
        run.failed = true;
}

int Installer::endInstallation(InstallRun& run) {
    if (run.ui) {
        run.ui->setOverallProgress(100);
        run.ui->endProgress();
        installsteps::flushDetails(run.ui);
        run.ui->setStatusText(run.failed ? "There were errors during the installation."
                                         : "The installation was successful.");
    }

    if (!run.failed) {
        if (logConsole)
            logConsole->Printf("No errors occurred.");
    } else {
        reportInstallationFailure(run.ui, run.stepBits);
    }
    // A product that the uninstall cannot find its way back to went in all
    // the same: the user learns it at the end of the run, not from the
    // uninstall, or from the next installation, that both refuse it.
    if (!run.failed && run.logPlaced) {
        std::string problem = installedDescriptionProblem(run.logPath);
        if (!problem.empty()) {
            char product[512] = "";
            getFullname(product, sizeof product);
            addEndOfRunWarning(run.ui, std::string("WARNING: ") + product +
                                           " is installed, but can be neither uninstalled nor installed again: " +
                                           problem +
                                           ". The uninstall reads the description where its UninstallXmlFile says, "
                                           "and the action log where that description puts it.");
        }
    }
    if (!run.failed)
        settleEarlierUninstall(run.ui);
    return run.failed ? -1 : 0;
}

void Installer::reportInstallationFailure(InstallerUI* ui, int stepBits) {
    if (ui && ui->getIgnoreErrors()) {
        if (logConsole)
            logConsole->Printf("There were errors but UI was set to ignore errors");
        return;
    }
    if (logConsole)
        logConsole->Printf("WARNING: An error ocurred during installation");
    for (int k = 0; k < stepCount; ++k)
        if ((stepBits & (1 << k)) && logConsole)
            logConsole->Printf("ERROR: Encountered an error during %s", steps[k].status);
    setControlVariable(ControlInstallError, "1");
    outcome.installationFailed();
    for (int k = 0; k < stepCount; ++k)
        if (stepBits & (1 << k))
            listError(std::string("Error during: ") + steps[k].status);
    if (!errorList)
        return;
    // What the uninstall of the earlier installations reported was shown
    // on its own page as it failed: this list holds the installation's
    // errors, the finish page's summary all of them.
    FixedStringList own;
    for (int i = 0; i < errorList->count(); ++i) {
        if (earlierReportsFirst >= 0 && i >= earlierReportsFirst && i < earlierReportsFirst + earlierReports)
            continue;
        char text[FixedStringList::EntrySize];
        int length = sizeof text;
        if (errorList->get(i, text, &length))
            own.add(text);
    }
    if (own.count() > 0)
        own.reportTo(ui, "Encountered errors during installation:");
}

std::string Installer::replacedFolderError(const std::string& folder) {
    char product[512] = "";
    getFullname(product, sizeof product);
    // A link that stood as the run began is no swap: named as what it is.
    for (const HeldFolder& place : filePlaces)
        if (place.text == folder && !place.othersLink.empty())
            return othersLinkRefusal(folder, place.othersLink);
    return "ERROR: Something else was put at the place of the folder " + folder + " while the installation went on: " +
           "nothing more is written there, and " + product + " is not installed.";
}

int Installer::stopBeforeChanges(InstallRun& run, const std::string& text) {
    logText(text);
    // The Uninstall page before may have met the same refusal: listed once.
    if (listedAt(text) < 0)
        listError(text);
    if (run.ui)
        run.ui->setStatusText("There were errors during the installation.");
    reportInstallationFailure(run.ui, 0);
    return -1;
}

// When the temporary files cannot be made, the message names the
// folder, which is usually the cause.
int Installer::failBeforeChanges(InstallRun& run, const std::string& text) {
    char folder[pathSize];
    if (getTempPathUtf8(folder, pathSize) != 0)
        return stopBeforeChanges(run, text);
    logText(text);
    listError(text);
    platform::FileInfo info = platform::fileInfo(folder);
    std::string why = !info.exists ? "it does not exist" : !info.isFolder ? "it is no folder"
                                                                          : "no file can be made in it";
    return stopBeforeChanges(run, std::string("ERROR: The temporary folder ") + folder + " cannot be used: " + why);
}

void Installer::logText(const std::string& text) {
    if (logConsole)
        logConsole->PrintLine(text.c_str());
}

void Installer::listError(const std::string& text) {
    if (errorList)
        errorList->add(text.c_str());
}

int Installer::listedAt(const std::string& text) const {
    // An entry keeps what fits of the text.
    const std::string kept = text.substr(0, FixedStringList::EntrySize - 1);
    for (int i = 0; errorList && i < errorList->count(); ++i) {
        char entry[FixedStringList::EntrySize];
        int length = sizeof entry;
        if (errorList->get(i, entry, &length) && kept == entry)
            return i;
    }
    return -1;
}

void Installer::listRestoreFailures(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        if (listedAt(line) < 0)
            listError(line);
}

void Installer::unlistError(const std::string& text) {
    for (int at = listedAt(text); at >= 0; at = listedAt(text)) {
        errorList->remove(at, 1);
        // The entries that the uninstall of earlier installations added
        // stay known as theirs.
        if (earlierReportsFirst >= 0 && at < earlierReportsFirst)
            --earlierReportsFirst;
        else if (earlierReportsFirst >= 0 && at < earlierReportsFirst + earlierReports && --earlierReports == 0)
            earlierReportsFirst = -1;
    }
}

void Installer::onFileInstalled(const char*, const FileRecord&) {}

int Installer::followBackedUpFile(const std::string& path, const void* content, int64_t size) {
    // Once the run was reverted its backup is gone: the originals are back.
    if (backedUpFiles.empty() || path.empty() || outcome.wasReverted())
        return 0;
    std::string place = cleanedPath(path);
    if (hasDotParts(place))
        resolveDotParts(&place);
    // The file as the step left it: by its spelling, or as the same file
    // under another one (a link on the way).
    platform::FileInfo now = platform::fileInfo(place.c_str());
    BackedUpFile* file = nullptr;
    for (BackedUpFile& known : backedUpFiles)
        if (known.path == place) {
            file = &known;
            break;
        }
    for (size_t i = 0; !file && now.exists && i < backedUpFiles.size(); ++i)
        if (backedUpFiles[i].fileId == now.fileId && backedUpFiles[i].volumeId == now.volumeId && now.fileId)
            file = &backedUpFiles[i];
    if (!file)
        return 0;
    file->volumeId = now.volumeId;
    file->fileId = now.fileId;
    uint32_t sum = 0;
    if (content && size >= 0) {
        sum = uint32_t(size);
        computeCheckSum(&sum, content, size);
    } else {
        sum = fileCheckSum(place.c_str());
    }
    if (sum == file->checkSum)
        return 0;
    int rc = -1;
    if (runBackup)
        rc = runBackup->setCheckSum(file->record, sum);
    else if (!placedBackup.empty())
        rc = BackupFile::changeCheckSum(placedBackup.c_str(), file->sumAt, file->path, file->checkSum, sum);
    else
        rc = 0;
    if (rc == 0) {
        file->checkSum = sum;
        return 0;
    }
    std::string text = "ERROR: The backup does not take the check sum of the new content of " + file->path +
                       ": its original is not put back by the uninstall";
    logText(text);
    listError(text);
    return -1;
}

namespace maininstall {

// Every separator becomes "\" and doubled ones go, so that a file has one
// spelling whichever the description used: two spellings of one file were
// taken for two files, each backed up as if its original. A leading pair
// stays: it names a network place, which must not turn into a path of this
// machine's own root.
std::string cleanedPath(const std::string& text) {
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    std::string out;
    out.reserve(text.size());
    if (text.size() >= 2 && separator(text[0]) && separator(text[1]))
        out += '\\';
    for (char c : text) {
        if (!separator(c))
            out += c;
        else if (out.empty() || out.back() != '\\' || out.size() == 1)
            out += '\\';
    }
    return out;
}

const char* unfitDestination(std::string* folder, std::string* path) {
    std::unordered_map<std::string, bool> onDrives;
    std::unordered_map<std::string, FolderVerdict> folders;
    return ::unfitDestination(folder, path, &onDrives, &folders);
}

std::string errorNumberText(int error) {
    return error ? "(" + std::to_string(error) + ") " + platform::errorMessage(error) : std::string("No error");
}

}  // namespace maininstall
