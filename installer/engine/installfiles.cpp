// The main installation: the payload files that the file sets select go to
// their destinations, each replaced file into the backup and every change
// into a new action log; then the installation steps run, and the action log
// and the backup are put where the description says.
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
#include "installer/engine/descriptionreader.h"
#include "installer/engine/installer.h"
#include "installer/engine/workerjobs.h"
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
#include "platform/systemroot.h"
#include "platform/threads.h"
#include "utils/md5.h"
#include "utils/numbertext.h"
#include "utils/threadmanager.h"

namespace {

const int pathSize = 1560;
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
    // A program: whoever may read it may run it.
    bool executable = false;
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
};

// Whether the file at its name in the open folder holds exactly the
// payload's content. A link, a folder or anything else that is no plain
// file of ours counts as changed and is never read through (a pipe there
// would block the reader forever).
Existing compareExisting(const FileWork& w, const FolderWork& in) {
    // Nothing is found in a folder that cannot be opened; the writing then
    // fails for the same reason.
    if (in.openError)
        return Missing;
    platform::File file;
    platform::FileInfo info;
    int rc = in.folder.openForReading(w.name.c_str(), &file, &info);
    if (rc == platform::errNotFound)
        return Missing;
    if (rc != 0 || info.size >= compareLimit || info.size != w.size)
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

std::string keptOriginalName(const std::string& path) { return path + keptOriginalSuffix; }
// How many names an original may be kept under: the suffix alone, then
// with ".1" up to this less one.
const int keptOriginalNames = 10;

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
            std::string more = n ? "." + std::to_string(n) : std::string();
            w.aside = keptOriginalName(w.path) + more;
            aside = w.name + keptOriginalSuffix + more;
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

const char* unfitDestination(std::string* folder, std::string* path) {
    std::unordered_map<std::string, bool> onDrives;
    std::unordered_map<std::string, FolderVerdict> folders;
    return unfitDestination(folder, path, &onDrives, &folders);
}

// The backup that the action log at path names on its second line, or "".
std::string backupNamedBy(const char* log) {
    std::string line;
    FILE* file = openFileUtf8(log, "rb");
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
        *why = "it cannot be read";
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

std::string errorNumberText(int error) {
    return error ? "(" + std::to_string(error) + ") " + platform::errorMessage(error) : std::string("No error");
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
    if (logConsole)
        logConsole->PrintLine(text.c_str());
    if (errorList)
        errorList->add(text.c_str());
    return -1;
}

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

std::string Installer::placeOfAnotherProduct(const char* product) {
    // Two folders are one as they resolve: a link to the other's folder,
    // or to a folder above it, leads into it all the same.
    auto folderOf = [](const std::string& path) {
        std::string place = cleanedPath(path);
        if (hasDotParts(place))
            resolveDotParts(&place);
        size_t cut = lastSeparator(place);
        return cut == std::string::npos ? std::string() : place.substr(0, cut);
    };
    char mine[2][pathSize] = {"", ""};
    if (getInstallLogFile(mine[0], pathSize) != 0)
        mine[0][0] = '\0';
    if (getInstallBackupFile(mine[1], pathSize) != 0)
        mine[1][0] = '\0';
    for (const auto& other : otherProductsLogs(product)) {
        const std::string theirs[2] = {other.second, backupNamedBy(other.second.c_str())};
        for (const char* place : mine)
            for (const std::string& their : theirs)
                if (place[0] && !their.empty() && !folderOf(place).empty() &&
                    sameResolvedPlace(folderOf(place), folderOf(their)))
                    return std::string("ERROR: ") + place + " lies in the folder of " + other.first +
                           "'s action log and backup (" + their + "), which holds those of one product only: " +
                           product + " is not installed.";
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

int Installer::installFiles(InstallerUI* ui) {
    auto logText = [this](const std::string& text) {
        if (logConsole)
            logConsole->PrintLine(text.c_str());
    };
    auto listError = [this](const std::string& text) {
        if (errorList)
            errorList->add(text.c_str());
    };
    int errorFlag = 0;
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

    if (ui) {
        const char* name = ui->getName();
        if (logConsole)
            logConsole->Printf("Installer UI implementation is %s", name ? name : "<unspecified>");
    } else {
        if (logConsole)
            logConsole->Printf("No installer UI specified");
    }

    // A failed run says so where the user looks: the error list, shown now
    // and on the finish page, and the control variable the pages test.
    auto reportFailure = [&](int stepBits) {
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
        if (errorList)
            errorList->reportTo(ui, "Encountered errors during installation:");
    };
    // A run that stops before it changed anything, for the reason given.
    auto stopBeforeChanges = [&](const std::string& text) {
        logText(text);
        listError(text);
        if (ui)
            ui->setStatusText("There were errors during the installation.");
        reportFailure(0);
        return -1;
    };
    // When the temporary files cannot be made, the message names the
    // folder, which is usually the cause.
    auto failBeforeChanges = [&](const std::string& text) {
        char folder[pathSize];
        if (getTempPathUtf8(folder, pathSize) != 0)
            return stopBeforeChanges(text);
        logText(text);
        listError(text);
        platform::FileInfo info = platform::fileInfo(folder);
        std::string why = !info.exists ? "it does not exist" : !info.isFolder ? "it is no folder"
                                                                              : "no file can be made in it";
        return stopBeforeChanges(std::string("ERROR: The temporary folder ") + folder + " cannot be used: " + why);
    };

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
            return stopBeforeChanges(std::string("ERROR: The ") + (isLog ? "action log" : "backup") +
                                     " cannot go to " + place + ": " + why);
    }

    {
        std::string why;
        if (holdLogPlace(&why) != 0)
            return stopBeforeChanges("ERROR: " + why);
    }
    // A folder of action logs and backups is one product's: a second
    // product's backup went over or beside the first's there, and the
    // uninstall of either gave the user's files back from the wrong one.
    // A product this one replaces (its legacy applications) is uninstalled
    // first and leaves the folder to it.
    {
        char product[512] = "";
        getFullname(product, sizeof product);
        std::string refusal = placeOfAnotherProduct(product);
        if (!refusal.empty())
            return stopBeforeChanges(refusal);
    }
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

    // The action log and the backup go where the description says, in
    // place of what is there. Only this product's own may be replaced:
    // another product's log would be lost, and that product could no longer
    // be uninstalled; a backup that is not the one this product's log names
    // may hold the only copy of someone's files. Without a log beside it, a
    // backup is what a stopped run of this installation left (the
    // originals it holds are still beside their files); anything else
    // there is someone's own. An earlier installation whose uninstall
    // failed keeps both.
    {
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
        if (outcome.earlierUninstallHasFailed() && earlierLogLeft())
            return stopBeforeChanges(std::string("ERROR: The earlier installation of ") +
                                     (owner.empty() ? std::string(product) : owner) + " could not be uninstalled: " +
                                     product + " is not installed over it." +
                                     (earlierUninstallWhy.compare(0, 7, "ERROR: ") == 0
                                          ? " " + earlierUninstallWhy.substr(7)
                                          : std::string()));
        if (logThere && !platform::equalsFoldedAscii(owner, product))
            return stopBeforeChanges(owner.empty() ? std::string("ERROR: The action log at ") + placedLog +
                                                         " is not known to be " + product + "'s (" + why + "): " +
                                                         product + " is not installed over it."
                                                   : std::string("ERROR: The action log at ") + placedLog +
                                                         " is that of " + owner + ": " + product +
                                                         " is not installed over another product.");
        if (backupThere && (!isBackupFile(placedBackup) ||
                            (logThere && placeKey(backupNamedBy(placedLog)) != placeKey(placedBackup))))
            return stopBeforeChanges(std::string("ERROR: The file at the backup's place ") + placedBackup +
                                     " is no backup that " + product + "'s action log names: " + product +
                                     " is not installed over it.");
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
            if (!earlier.empty() && placeKey(earlier) != placeKey(placedBackup) &&
                platform::fileInfo(earlier.c_str(), true).exists && isBackupFile(earlier.c_str()) && !othersBackup())
                unnamed.push_back(earlier);
        }
        for (const std::string& backup : unnamed) {
            std::vector<std::string> only;
            std::vector<std::pair<std::string, std::string>> keptAside;
            std::string unread;
            std::string head = "ERROR: The backup " + backup + " is no backup that " + product + "'s action log names";
            if (!originalsOnlyIn(backup.c_str(), &only, &keptAside, &unread))
                return stopBeforeChanges(head + ", and it cannot be read whole (" + unread + "): " + product +
                                         " is not installed over it.");
            if (!only.empty())
                return stopBeforeChanges(head + ", and it holds the only copy of " + namesInText(only) +
                                         " as they were before an earlier installation of " + product +
                                         " whose action log is lost: " + product + " is not installed over it.");
            // A stopped run left it: the originals it kept aside go back
            // now, also those of files this run does not install, which
            // nothing would put back once this backup is replaced.
            for (const auto& kept : keptAside) {
                if (int rc = platform::renamePath(kept.second.c_str(), kept.first.c_str()))
                    return stopBeforeChanges("ERROR: The original of " + visibleText(kept.first) +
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
    }

    char logTemp[pathSize];
    if (makeTempFileName(logTemp, pathSize) != 0)
        return failBeforeChanges("ERROR: Obtaining temp filename for install temp log!");
    if (int rc = actionLogWriter.create(logTemp)) {
        platform::removeFile(logTemp);
        return failBeforeChanges(std::string("ERROR: Creating the install temp log ") + logTemp + " failed " +
                                 errorNumberText(rc));
    }
    char backupTemp[pathSize];
    if (makeTempFileName(backupTemp, pathSize) != 0) {
        actionLogWriter.close();
        platform::removeFile(logTemp);
        return failBeforeChanges("ERROR: Obtaining temp filename for install temp backup!");
    }
    BackupFile backup;
    backedUpFiles.clear();
    placedBackup.clear();
    // The steps below write files too: the backup follows what they write.
    struct Following {
        Installer& engine;
        ~Following() { engine.runBackup = nullptr; }
    } following{*this};
    runBackup = &backup;
    if (backup.create(backupTemp) != 0) {
        std::string text = std::string("ERROR: Creating the install temp backup ") + backupTemp + " failed";
        logText(text);
        listError(text);
        errorFlag = 1;
    }

    // The log's first two lines: where the uninstall finds the description
    // and the backup. A line break in either would shift every line after it.
    char uninstallXml[pathSize] = "";
    char backupPath[pathSize] = "";
    getUninstallXmlFile(uninstallXml, pathSize);
    bool backupPathKnown = getInstallBackupFile(backupPath, pathSize) == 0 && backupPath[0];
    for (char* line : {uninstallXml, backupPath}) {
        if (holdsLineBreak(line)) {
            std::string text = std::string("ERROR: A path of the action log's first lines holds a line break: ") + line;
            logText(text);
            listError(text);
            errorFlag = 1;
            line[0] = '\0';
        }
        writeActionLogLine(&actionLogWriter, line);
    }
    backupPathKnown = backupPathKnown && backupPath[0];
    // The files that decide what the uninstall does: the description, the
    // log, the backup and the modification files. Whatever stands at their
    // places, no one else must be able to change them once installed, or
    // the uninstall refuses them.
    std::unordered_set<std::string> ownPlaces;
    char ownPath[pathSize];
    for (const char* path : {uninstallXml, backupPath})
        ownPlaces.insert(placeKey(path));
    if (getInstallLogFile(ownPath, pathSize) == 0)
        ownPlaces.insert(placeKey(ownPath));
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
                ownPlaces.insert(placeKey(place));
            }
            return true;
        });
    }
    ownPlaces.erase("");
    std::string why;
    if (writeVariablesToLog(&actionLogWriter, &why) != 0) {
        std::string text = "ERROR: Writing the variables to the action log failed: " + why;
        logText(text);
        listError(text);
        errorFlag = 1;
    }
    // Without its first lines and variables whole, no record after them
    // would be read right: nothing is changed.
    if (actionLogWriter.linesLost() > 0) {
        std::string text = std::string("ERROR: Writing the install temp log ") + logTemp + " failed " +
                           errorNumberText(actionLogWriter.failure());
        actionLogWriter.close();
        platform::removeFile(logTemp);
        backup.close();
        platform::removeFile(backupTemp);
        return failBeforeChanges(text);
    }
    // The folders of the log and the backup that are missing are made
    // before any change, and recorded as the files' folders are: the
    // uninstall removes them once empty. One that cannot be made (a file at
    // its name, a full disk) stops the run before it changed anything.
    {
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
        for (const char* path : {static_cast<const char*>(logAt), backupPathKnown ? backupPath : ""}) {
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
            // for a run over an earlier installation, whose log held them and
            // whose files' folders this run finds in place, unrecorded.
            const bool again = std::find(recorded.begin(), recorded.end(), placeKey(folder)) != recorded.end();
            recorded.push_back(placeKey(folder));
            const bool noEarlier = previousInstallationState == PreviousNone && legacyApplicationsFound == 0 &&
                                   legacyLogsFound == 0 && !(*logAt && platform::fileInfo(logAt, true).exists);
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
            actionLogWriter.close();
            platform::removeFile(logTemp);
            backup.close();
            platform::removeFile(backupTemp);
            return stopBeforeChanges(refusal);
        }
    }

    if (ui)
        ui->beginProgress();

    // ---- Files.
    const int count = files.Count();
    OrvoUtils::ThreadManager* pool = workerPool();
    std::vector<FileWork> batch;
    // Full size at once: grown by doubling, the old records and their
    // copies would stand side by side.
    batch.reserve(std::min<size_t>(filesPerBatch, size_t(count > 0 ? count : 0)));
    // Every path named, and the batch being made ready: two records of one
    // path are never in one batch.
    PathsNamed paths(size_t(count > 0 ? count : 0));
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
    // Originals moved aside by this run ({file; where its original is}),
    // and how many files the backup took.
    std::vector<std::pair<std::string, std::string>> keptOriginals;
    std::unordered_set<std::string> keptByThisRun;
    int backedUp = 0;

    // A batch once its files are compared with what is in place.
    auto finishBatch = [&]() {
        // Records, backups and contents, in order.
        for (FileWork& w : batch) {
            const FileRecord& r = files[w.record];
            if (w.expansionFailed) {
                std::string text = std::string("ERROR: Expanding full destination of a file: ") + r.destination +
                                   " (alias: " + r.alias + ")";
                logText(text);
                listError(text);
                errorFlag = 1;
                w.done = true;
                continue;
            }
            if (!w.unfit.empty()) {
                std::string text = "ERROR: Cannot install " + w.path + " (alias: " + r.alias + "): " + w.unfit;
                logText(text);
                listError(text);
                errorFlag = 1;
                w.failed = true;
                w.why = w.unfit;
                continue;
            }
            if (!w.unrecordable.empty()) {
                std::string text = "ERROR: The action log cannot name " + w.path + ": " + w.unrecordable;
                logText(text);
                listError(text);
                errorFlag = 1;
                w.failed = true;
                w.why = "the action log cannot name it: " + w.unrecordable;
                continue;
            }
            if (w.foldersFailed)
                errorFlag = 1;
            // A solid payload's files are used where they lie in its
            // stream, of any size; a file already in place needs nothing
            // more. Every other file is extracted.
            if (w.known && payload.isSolid() && payload.contentOf(w.index)) {
                w.content = payload.contentOf(w.index);
            } else if (w.known && !payload.isSolid() && w.size > payload::MaxNonSolidFileSize &&
                       w.existing != Unchanged) {
                std::string text = "ERROR: " + w.path + " is 2 GiB or more, which a payload that is not solid " +
                                   "cannot hold (alias: " + r.alias + ")";
                logText(text);
                listError(text);
                errorFlag = 1;
                w.done = true;
                continue;
            } else if (!w.known || w.existing != Unchanged || r.expandVariables || !payload.isSolid()) {
                w.extracted = findPayloadFile(r.alias, &w.size, &w.data, w.digest);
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
                    logText(text);
                    listError(text);
                    errorFlag = 1;
                }
                continue;
            }

            // The content this file is to have; an expansion that fails
            // fails the file rather than write a text never expanded.
            if (r.expandVariables && w.size < expandLimit) {
                OrvoUtils::CharString expanded;
                // The content in place has no NUL behind it.
                std::string copy(reinterpret_cast<const char*>(w.content), size_t(w.size));
                const char* text = copy.c_str();
                // A NUL inside the content would end the text early: the
                // bytes after it would be lost.
                if (int64_t(std::strlen(text)) != w.size || (*text && expandToString(text, expanded, 0) == 0)) {
                    w.failed = true;
                    w.why = "the variables in its text cannot be expanded";
                    errorFlag = 1;
                    if (logConsole)
                        logConsole->Printf("ERROR: Expanding the variables in %s failed", w.path.c_str());
                } else {
                    size_t length = *text ? std::strlen(expanded.c_str()) : 0;
                    OrvoUtils::ByteBuffer data;
                    if (!data.allocate(int32_t(length + 1))) {
                        w.failed = true;
                        w.why = "there is no memory for its expanded text";
                        errorFlag = 1;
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

            // What an earlier record of the run wrote is no original; one
            // that the backup holds already, whose write failed, is only
            // kept aside again.
            if (!w.failed && w.existing == Changed && r.backupExisting && !w.place->written &&
                w.place->backedUp) {
                w.keepAside = true;
            } else if (!w.failed && w.existing == Changed && r.backupExisting && !w.place->written) {
                uint32_t sum = uint32_t(w.size);
                computeCheckSum(&sum, w.content, w.size);
                if (ui)
                    ui->processEvents();
                OrvoUtils::ErrorRef error;
                backup.addFile(error, w.path.c_str(), int(w.path.size()) + 1, sum, true);
                // A file whose content the backup does not hold stays as it
                // is: replaced, it would be lost.
                if (error.isError()) {
                    w.backupLine = "FAILED to back up " + w.path + ": " + OrvoUtils::errorText(error).c_str();
                    w.backupFailed = true;
                    w.failed = true;
                    w.why = "its original is not replaced: the backup does not take it";
                    errorFlag = 1;
                } else {
                    w.backupLine = "Back up " + w.path;
                    w.keepAside = true;
                    w.place->backedUp = true;
                    BackedUpFile file;
                    file.path = w.path;
                    file.record = backup.lastRecord();
                    file.sumAt = backup.checkSumOffset(file.record);
                    file.checkSum = sum;
                    backedUpFiles.push_back(std::move(file));
                    ++backedUp;
                }
            }
            if (ui)
                ui->processEvents();
            w.write = !w.failed && w.existing != Unchanged;
        }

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
        for (FileWork& w : batch) {
            const FileRecord& r = files[w.record];
            if (w.foldersMade > 0) {
                std::string levels = std::to_string(w.foldersMade);
                if (actionLogWriter.writeRecord(&why, {actionlog::Dir, levels.c_str(), w.folder.c_str()}) != 0) {
                    std::string text = "ERROR: The action log does not take the folders of " + w.path + ": " + why;
                    logText(text);
                    listError(text);
                    errorFlag = 1;
                } else {
                    w.foldersLogged = true;
                }
            }
            if (w.done)
                continue;
            if (w.write) {
                // A backed-up original is never deleted to make room: until
                // the backup is in place, it is its only safe copy.
                if (w.createError && w.existing != Missing && !w.keepAside &&
                    deleteFileStoppingProgram(ui, w.path.c_str(), stopProgramMs))
                    writeContent(w, batchFoldersHeld[size_t(w.group)]);
                if (debugLevel >= 3 && logConsole)
                    logConsole->Printf("+ Creating file \"%s\" (size = %d, iores = %s)", w.path.c_str(), int(w.size),
                                       errorNumberText(w.createError).c_str());
                if (w.createError) {
                    w.failed = true;
                    // A folder refused for its path (too long) is why, not
                    // what its absence made of the file's creation.
                    w.why = w.foldersFailed && !w.folderWhy.empty() ? w.folderWhy
                                                                    : platform::errorMessage(w.createError);
                    errorFlag = 1;
                    if (w.keepAside && !w.keptAside && w.createError == platform::errAlreadyExists) {
                        std::string text = "ERROR: " + w.path + " is not replaced: every name its original may be "
                                           "kept under beside it until the backup is in place, " +
                                           keptOriginalName(w.path) + " to " + keptOriginalName(w.path) + "." +
                                           std::to_string(keptOriginalNames - 1) + ", is taken";
                        logText(text);
                        listError(text);
                    }
                } else if (w.writeError) {
                    w.failed = true;
                    w.why = platform::errorMessage(w.writeError);
                    errorFlag = 1;
                    if (debugLevel >= 3 && logConsole)
                        logConsole->Printf("- ERROR: Writing file failed (%s)", errorNumberText(w.writeError).c_str());
                }
            }
            // The file holds the run's content now; the restore expects what
            // it ends with.
            if (w.write && !w.createError && !w.writeError) {
                PathWork& place = *w.place;
                place.written = true;
                if (place.backedUp && followBackedUpFile(w.path, w.content, w.size) != 0)
                    errorFlag = 1;
            }
            if (w.keptAside) {
                keptOriginals.push_back({w.path, w.aside});
                keptByThisRun.insert(keptOriginalKey(w.path));
            }
            if (!w.failed && (r.logFlags & FileLogUninstall)) {
                const char* type = r.backupExisting ? actionlog::Over : actionlog::Create;
                if (actionLogWriter.writeRecord(&why, {actionlog::File, type, w.path.c_str()}) != 0) {
                    if (logConsole)
                        logConsole->Printf("ERROR: The action log does not take %s: %s", w.path.c_str(),
                                           why.c_str());
                    w.failed = true;
                    w.why = "the action log does not take it: " + why;
                    errorFlag = 1;
                } else {
                    w.logged = true;
                }
            }
        }
        const int lostBefore = actionLogWriter.linesLost();
        if (actionLogWriter.flush() != 0 && actionLogWriter.linesLost() > lostBefore) {
            // The log took none of them: what they name stays unrecorded.
            const std::string lost =
                "The action log cannot be written: " + platform::errorMessage(actionLogWriter.failure());
            for (FileWork& w : batch) {
                if (w.foldersLogged) {
                    std::string text = "ERROR: The action log does not take the folders of " + w.path + ": " + lost;
                    logText(text);
                    listError(text);
                    errorFlag = 1;
                }
                if (w.logged) {
                    if (logConsole)
                        logConsole->Printf("ERROR: The action log does not take %s: %s", w.path.c_str(),
                                           lost.c_str());
                    w.failed = true;
                    w.why = lost;
                    errorFlag = 1;
                }
            }
        }
        for (FileWork& w : batch) {
            if (w.done)
                continue;
            const FileRecord& r = files[w.record];
            if (!w.failed && (r.logFlags & FileLogCleanup))
                cleanupList.addFile(w.path.c_str());
            w.data.release();
            if (ui) {
                ui->setStatusText(w.path.c_str());
                if (!w.backupLine.empty())
                    ui->addLogText(w.backupLine.c_str(), w.record % 32 == 31);
            }
            if (w.backupFailed)
                listError(w.backupLine);
            if (!w.failed)
                onFileInstalled(w.path.c_str(), r);
            if (ui)
                ui->setOverallProgress(int(std::ceil(float(w.record) / float(count) * 100.0f)));
            std::string line = std::string(w.failed ? "FAILED to " : "") +
                               (w.existing == Changed ? "Overwrite " : "Create ") + w.path +
                               (w.failed && !w.why.empty() ? ": " + w.why : std::string());
            if (w.failed)
                listError(line);
            if (ui)
                ui->addLogText(line.c_str(), w.record % 32 == 31);
        }
        for (FileWork& w : batch)
            actionLogWriter.release(w.held);
        batch.clear();
        batchFoldersHeld.clear();
    };

    // The batch being compared is finished; the one being made ready, if
    // any, stays as it is.
    Comparison comparison;
    auto finishCompared = [&]() {
        if (!comparison.holding)
            return;
        comparison.wait(ui);
        batch.swap(comparison.batch);
        batchFoldersHeld.swap(comparison.folders);
        finishBatch();
        batch.swap(comparison.batch);
        batchFoldersHeld.swap(comparison.folders);
        comparison.holding = false;
    };
    // The batch made ready goes to the workers, once the one before it is
    // finished: its writes come before these comparisons, and one batch's
    // folders are held open at a time.
    auto handOver = [&]() {
        finishCompared();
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
    };

    // Holds the room of the records a file may need: its folders' (with as
    // many levels as the path could have) and its own.
    auto reserveRecords = [&](FileWork& w, const FileRecord& r) {
        std::string why;
        // Counted only for a folder not yet in place: most files' are.
        auto levels = [&w]() { return std::to_string(std::count(w.folder.begin(), w.folder.end(), '\\')); };
        if ((!foldersInPlace.count(w.folder) &&
             actionLogWriter.reserve(&why, &w.held, {actionlog::Dir, levels().c_str(), w.folder.c_str()}) != 0) ||
            ((r.logFlags & FileLogUninstall) &&
             actionLogWriter.reserve(&why, &w.held,
                                     {actionlog::File, r.backupExisting ? actionlog::Over : actionlog::Create,
                                      w.path.c_str()}) != 0)) {
            w.unrecordable = why;
            return false;
        }
        return true;
    };

    actionLogWriter.hold(true);
    for (int i = 0; i < count; ++i) {
        const FileRecord& r = files[i];
        if (!r.destination[0])
            continue;
        if (r.condition[0] && !evaluateCondition(r.condition))
            continue;
        if (r.setIndex >= 0 && r.setIndex < fileSets.Count() && fileSets[r.setIndex].condition[0] &&
            !evaluateCondition(fileSets[r.setIndex].condition))
            continue;

        FileWork w;
        w.record = i;
        w.executable = r.executable;
        // A destination that does not expand is no place at all: with what
        // the expansion left the file would land at the root of a drive.
        // The files of a folder come one after another: the last answer
        // is asked first.
        if (!lastDestination || std::strcmp(lastDestination, r.destination) != 0) {
            lastDestination = nullptr;
            auto expanded = expandedDestinations.find(r.destination);
            if (expanded == expandedDestinations.end()) {
                char destination[pathSize];
                if (expandExpression(r.destination, destination, pathSize, 0) != 0 && destination[0])
                    expanded =
                        expandedDestinations.emplace(r.destination, cleanedPath(std::string(destination) + "\\")).first;
            }
            if (expanded != expandedDestinations.end()) {
                lastDestination = r.destination;
                lastExpanded = &expanded->second;
            }
        }
        if (!lastDestination) {
            w.expansionFailed = true;
        } else {
            w.folder = *lastExpanded;
            w.path = cleanedPath(w.folder + "\\" + r.fileName);
            const char* unfit = unfitDestination(&w.folder, &w.path, &foldersOnDrives, &folderVerdicts);
            w.own = ownPlaces.count(placeKey(w.path)) > 0;
            size_t cut = lastSeparator(w.path);
            std::string folderOfPath = w.path.substr(0, cut + 1);
            // Two records of one path are never in one batch, and a batch
            // holds only so many folders open. A path new to the batch, the
            // common case, takes one look-up.
            PathWork& place = paths[w.path];
            if (place.batch == batchNumber ||
                (batchFoldersHeld.size() >= batchFolders() && !batchFolderIndex.count(folderOfPath)))
                handOver();
            place.batch = batchNumber;
            w.place = &place;
            // Nothing is made where the uninstall would not act, or that
            // the action log could not name: it would be left behind.
            std::string why;
            if (unfit) {
                w.unfit = unfit;
                batch.push_back(std::move(w));
                continue;
            }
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
                batch.push_back(std::move(w));
                continue;
            }
            // The log's room for the file's records is taken before anything
            // changes: a change the log could not take is never made.
            if (!reserveRecords(w, r)) {
                batch.push_back(std::move(w));
                continue;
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
                    batch.push_back(std::move(w));
                    continue;
                } else {
                    platform::forgetFileNote(key);
                    // What an earlier record of this run wrote there is gone.
                    w.place->written = false;
                    logText("The original of " + w.path + " that an earlier run kept aside is back in place");
                }
            }
            // A folder is made (or found) once per run, not once per file.
            if (!foldersInPlace.count(w.folder)) {
                if (makeDirectories(w.folder.c_str(), &w.foldersMade, &w.folderWhy) != 0) {
                    w.foldersFailed = true;
                } else {
                    foldersInPlace.insert(w.folder);
                    w.foldersMade = claimFolders(w.folder, w.foldersMade);
                }
            }
            // Found when the file sets were read, in this same payload.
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
        batch.push_back(std::move(w));
        if (batch.size() >= filesPerBatch || bytesInBatch >= batchBytes)
            handOver();
    }
    handOver();
    finishCompared();
    actionLogWriter.hold(false);
    // What the files needed goes before the steps: the run's peak of memory
    // is the files' alone.
    paths.clear();
    std::unordered_map<std::string, std::string>().swap(expandedDestinations);
    std::unordered_map<std::string, bool>().swap(foldersOnDrives);
    std::unordered_map<std::string, FolderVerdict>().swap(folderVerdicts);
    std::unordered_map<std::string, std::pair<bool, std::string>>().swap(foldersRecordable);
    lastRecordable = nullptr;
    lastDestination = nullptr;
    std::unordered_set<std::string>().swap(foldersInPlace);
    std::vector<FileWork>().swap(batch);
    std::vector<FileWork>().swap(comparison.batch);
    std::vector<FolderWork>().swap(comparison.folders);

    // ---- Steps.
    installsteps::flushDetails(ui);
    if (logConsole)
        logConsole->Printf("Main installation complete, error=%i", errorFlag);
    int stepBits = 0;
    for (int k = 0; k < stepCount; ++k) {
        logText(steps[k].logLine);
        if (ui)
            ui->setStatusText(steps[k].status);
        int rc = 0;
        switch (k) {
            case 0: rc = runEnvironmentStep(&actionLogWriter, ui); break;
            case 1: rc = runIniFilesStep(&actionLogWriter, ui); break;
            case 2: rc = runModifyFilesStep(&actionLogWriter, ui); break;
            case 3: rc = runShortcutsStep(&actionLogWriter, ui); break;
            case 4: rc = runFirewallStep(&actionLogWriter, ui); break;
            case 5: rc = runAdditionalInstall(ui); break;
        }
        if (rc != 0)
            stepBits |= 1 << k;
    }
    if (logConsole)
        logConsole->Printf("error=%i, additionalErrors=%i", errorFlag, stepBits);
    bool failed = errorFlag != 0 || stepBits != 0;
    if (runCleanupStep() != 0)
        failed = true;

    // The log and the backup are complete only when they reached the disk.
    int logClosed = actionLogWriter.close();
    runBackup = nullptr;
    int backupClosed = backup.close();
    if (logClosed != 0) {
        std::string text = std::string("ERROR: Writing the install temp log ") + logTemp + " failed " +
                           errorNumberText(logClosed);
        logText(text);
        listError(text);
        failed = true;
    }
    if (backupClosed != 0) {
        std::string text = std::string("ERROR: Writing the install temp backup ") + backupTemp + " failed";
        logText(text);
        listError(text);
        failed = true;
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
    int backupRc = logClosed != 0 || backupClosed != 0 || !backupPathKnown ? -1 : copyToOwnFile(backupTemp, backupPath);
    bool backupPlaced = backupRc == 0;
    if (backupPlaced) {
        platform::removeFile(backupTemp);
        platform::faultPoint("backup placed");
    }
    char logPath[pathSize] = "";
    bool logPathKnown = getInstallLogFile(logPath, pathSize) == 0 && logPath[0];
    bool logPlaced = false;
    int logRc = -1;
    if (logClosed == 0 && (backupPlaced || backedUp == 0) && logPathKnown) {
        logRc = copyToOwnFile(logTemp, logPath);
        logPlaced = logRc == 0;
        if (logPlaced)
            platform::removeFile(logTemp);
    }
    outcome.logPlaced(logPlaced);
    platform::faultPoint("action log placed");
    // The originals moved aside are safe in the backup now. Without the
    // backup and the log in their places each goes back; only a backup that
    // could not be written whole then drops it, and the log kept for an
    // uninstall does not name its file.
    std::vector<std::string> givenBack;
    bool backupNeeded = false;
    for (const auto& kept : keptOriginals) {
        const std::string& original = kept.first;
        const std::string& aside = kept.second;
        if (backupPlaced && logPlaced) {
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
            if (backupClosed == 0)
                backupNeeded = true;
            else
                givenBack.push_back(original);
            text = "ERROR: " + original + " was not replaced: its " +
                   (backupPlaced ? "action log" : "backup") + " could not be placed";
        } else {
            backupNeeded = true;
            text = "ERROR: The original of " + original + " is kept at " + aside;
        }
        logText(text);
        listError(text);
    }
    // Where the backup that a log kept for an uninstall names lies. Without
    // its log beside it a backup at its place would pass for what a stopped
    // run left, and the next run would replace it: it does not stay there.
    std::string backupForLog;
    if (backupPlaced && !logPlaced) {
        char copy[pathSize];
        if (backupNeeded && makeTempFileName(copy, pathSize) == 0 && copyFromOwnFile(backupPath, copy) == 0) {
            removeOwnFile(backupPath);
            backupForLog = copy;
        } else if (backupNeeded) {
            backupForLog = backupPath;
        } else {
            removeOwnFile(backupPath);
        }
    }
    if (!backupPlaced) {
        std::string text = std::string("ERROR: The backup could not be placed at \"") + backupPath + "\"";
        if (backupRc > 0)
            text += ": " + platform::errorMessage(backupRc);
        if (backupNeeded && backupClosed == 0)
            text += std::string("; it is kept at ") + backupTemp;
        else
            platform::removeFile(backupTemp);
        logText(text);
        listError(text);
        failed = true;
        backupForLog = backupNeeded && backupClosed != 0 ? backupPath : backupNeeded ? backupTemp : "";
    }
    // A log that records no change has nothing to undo: it goes, as the
    // run's other temporary files do.
    bool nothingToUndo = !logPlaced && logClosed == 0 && !actionLogRecordsChanges(logTemp);
    if (nothingToUndo)
        platform::removeFile(logTemp);
    // Where later steps find the backup that follows what they write: the
    // one the log that an uninstall reads names.
    if (backupPlaced && logPlaced)
        placedBackup = backupPath;
    else if (!logPlaced && !nothingToUndo)
        placedBackup = backupForLog;
    if (!logPlaced) {
        std::string text = std::string("ERROR: The action log could not be placed at \"") + logPath + "\"";
        if (logRc > 0)
            text += ": " + platform::errorMessage(logRc);
        if (!nothingToUndo)
            text += std::string("; it is kept at ") + logTemp;
        logText(text);
        listError(text);
        failed = true;
        if (!nothingToUndo)
            keepLogForUninstall(ui, logTemp, uninstallXml, backupForLog.c_str(), givenBack);
    }

    if (ui) {
        ui->setOverallProgress(100);
        ui->endProgress();
        installsteps::flushDetails(ui);
        ui->setStatusText(failed ? "There were errors during the installation." : "The installation was successful.");
    }

    if (!failed) {
        if (logConsole)
            logConsole->Printf("No errors occurred.");
    } else {
        reportFailure(stepBits);
    }
    // A product that the uninstall cannot find its way back to went in all
    // the same: the user learns it at the end of the run, not from the
    // uninstall, or from the next installation, that both refuse it.
    if (!failed && logPlaced) {
        std::string problem = installedDescriptionProblem(logPath);
        if (!problem.empty()) {
            char product[512] = "";
            getFullname(product, sizeof product);
            addEndOfRunWarning(ui, std::string("WARNING: ") + product +
                                       " is installed, but can be neither uninstalled nor installed again: " +
                                       problem +
                                       ". The uninstall reads the description where its UninstallXmlFile says, and "
                                       "the action log where that description puts it.");
        }
    }
    if (!failed)
        settleEarlierUninstall(ui);
    return failed ? -1 : 0;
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
        if (logConsole)
            logConsole->PrintLine(text.c_str());
        if (errorList)
            errorList->add(text.c_str());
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
