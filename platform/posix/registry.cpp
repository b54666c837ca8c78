// The registry store under <root>/registry/:
//
//   .seeded               first use is done
//   .journal              an import being landed (see below)
//   .journal.damaged/     a damaged journal kept with its import's files;
//     .untold             while nobody has been told of the damage
//   .tmp/                 writers' temporary entries; emptied by each writer
//                         that takes the lock, so a killed writer's leftovers
//                         go with the next one
//   HKEY_LOCAL_MACHINE/   a hive: the root key's folder
//     .values/            one file per value
//       @                 the default value
//       ver               value "Ver": its export line and a line end
//     software/           a sub-key's folder
//       .key              the key name's spelling
//       .values/
//
// Entries are named by the folded name (see entryOf), so a lookup is one
// open and a set rewrites one small file, whatever the key holds. The store
// is walked by folder handles and never follows a symbolic link; files are
// read only when they are regular and not larger than the store writes them.
//
// Writers hold an exclusive flock on the registry folder itself: a folder
// cannot be unlinked while it holds entries, and a writer checks after
// locking that the folder it locked is still the one in the root. Readers
// take no lock: every file and every new key appears by one rename of a
// finished entry, and a deleted key is renamed into .tmp before it is
// emptied.
//
// An import stages everything in .tmp (new key trees whole, each value file
// of an existing key, hard links to the files it replaces), flushes the file
// system, then commits by renaming a journal of the renames into place, and
// renames. A failure before the journal leaves the store as it was. Whoever
// finds a journal (the next reader or writer, under the lock) finishes it;
// a rename that fails turns the journal into one that puts the old entries
// back, which needs no space. Each line of the journal carries a check of
// its own, its mode line too, and the last one their count: a journal
// damaged on the disk is never finished, but put back as far as its whole
// lines tell and kept aside with what its import left in .tmp (the old
// values of its lost lines), and the one who finds it says so on standard
// error; until that is written, whoever uses the store next says it, so
// that a kill between the two leaves no damage unsaid. A journal
// left by a version before the checks, or before the check of the mode
// line, is finished as that version finished it.
#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/faultpoints.h"
#include "platform/files.h"
#include "platform/posix/registrynames.h"
#include "platform/posix/texthash.h"
#include "platform/system.h"
#include "platform/systemenv.h"
#include "platform/systemroot.h"

namespace platform {
namespace reg {

const int errMoreData = EOVERFLOW;
const int errDamaged = EBADMSG;
const int errLockTimeout = ETIMEDOUT;
const int errUnfinished = EINPROGRESS;

namespace {

// In a damaged journal's folder while nobody has been told of the damage.
const char untoldMark[] = ".untold";

const char* const hiveFolders[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT", "HKEY_USERS"};
const char* const hiveShortNames[] = {"HKLM", "HKCU", "HKCR", "HKU"};
// The hives with folders of their own; HKEY_CLASSES_ROOT lives in HKLM.
const Hive storedHives[] = {Hive::LocalMachine, Hive::CurrentUser, Hive::Users};

const size_t maxDepth = 512;
// A value file holds the escaped data (at most four characters a byte) and
// the escaped name.
const size_t maxValueFile = 4 * maxValueData + 4 * 3 * 16383 + 64;
const size_t maxKeyFile = 4 * 255;
const size_t maxJournal = size_t(256) << 20;

// ---------------------------------------------------------------- problems

thread_local std::string problemText;
// What of it the store wrote to standard error itself.
thread_local std::string saidText;

int problem(int code, const std::string& text) {
    if (!problemText.empty())
        problemText += '\n';
    problemText += text;
    return code;
}

int systemProblem(int error, const std::string& path, const char* doing) {
    return problem(error, path + ": " + doing + ": " + errorMessage(error));
}

std::atomic<int> noticeWait{3000};
std::atomic<int> limitWait{30000};

// Where a key lives in the store: a hive with a folder of its own and the
// names below it, HKEY_CLASSES_ROOT and the 32-bit view resolved.
struct Place {
    Hive hive = Hive::LocalMachine;
    std::vector<std::string> names;
    size_t hidden = 0;  // leading names the caller's hive does not show
};

int placeOf(const Key& key, Place* place) {
    if (!key.valid)
        return errInvalid;
    place->hive = key.hive;
    place->names = splitPath(key.path);
    place->hidden = 0;
    for (const std::string& n : place->names)
        if (!validKeyName(n))
            return problem(errInvalid, "not a valid key name: " + n);
    if (key.hive == Hive::ClassesRoot) {
        place->hive = Hive::LocalMachine;
        place->names.insert(place->names.begin(), {"Software", "Classes"});
        place->hidden = 2;
    } else if (key.view == View::Bits32 && key.hive == Hive::LocalMachine && !place->names.empty() &&
               equalsFolded(place->names[0], "software") &&
               (place->names.size() < 2 || !equalsFolded(place->names[1], "wow6432node"))) {
        place->names.insert(place->names.begin() + 1, "WOW6432Node");
    }
    if (place->names.size() > maxDepth)
        return problem(errInvalid, "a key path deeper than the registry holds");
    return 0;
}

Key combine(const Key& base, const char* subPath, View view, int* rc) {
    Key key;
    key.hive = base.hive;
    key.view = (base.view == View::Bits32 || view == View::Bits32) ? View::Bits32 : View::Native;
    key.valid = base.valid;
    *rc = 0;
    if (subPath && subPath[0] == '\\') {
        *rc = problem(errInvalid, std::string("a key path starts with a separator: ") + subPath);
        key.valid = false;
        return key;
    }
    std::vector<std::string> names = splitPath(base.path);
    for (const std::string& n : splitPath(subPath ? subPath : ""))
        names.push_back(n);
    key.path = joinPath(names);
    return key;
}

// The key at subPath under base and where it lives in the store.
int placeAt(const Key& base, const char* subPath, View view, Key* key, Place* place) {
    int rc = 0;
    *key = combine(base, subPath, view, &rc);
    return rc ? rc : placeOf(*key, place);
}

// ---------------------------------------------------------------- files

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : handle(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : handle(other.handle) { other.handle = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset(other.handle);
            other.handle = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset(int fd = -1) {
        if (handle >= 0)
            ::close(handle);
        handle = fd;
    }
    int get() const { return handle; }

private:
    int handle = -1;
};

const char* const notAKeyFolder = "a symbolic link or a file where the registry keeps a folder";

// Opens folder name under dir, never through a link.
int openFolderAt(int dir, const std::string& name, const std::string& path, Fd* out) {
    int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        out->reset(fd);
        return 0;
    }
    int e = errno;
    if (e == ENOENT)
        return errNotFound;
    if (e == ELOOP || e == ENOTDIR)
        return problem(errDamaged, path + ": " + notAKeyFolder);
    return systemProblem(e, path, "cannot open");
}

bool entryExists(int dir, const std::string& name) {
    struct stat st;
    return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Reads a file of the store: a regular file of at most limit bytes, never
// through a link; a pipe or a device is not even opened.
int readStoreFile(int dir, const std::string& name, const std::string& path, size_t limit, std::string* content) {
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? errNotFound : systemProblem(errno, path, "cannot examine");
    if (!S_ISREG(st.st_mode))
        return problem(errDamaged, path + ": not a regular file");
    int raw = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (raw < 0) {
        int e = errno;
        if (e == ENOENT)
            return errNotFound;
        if (e == ELOOP)
            return problem(errDamaged, path + ": not a regular file");
        return systemProblem(e, path, "cannot open");
    }
    Fd fd(raw);
    if (fstat(raw, &st) != 0)
        return systemProblem(errno, path, "cannot examine");
    if (!S_ISREG(st.st_mode))
        return problem(errDamaged, path + ": not a regular file");
    if (static_cast<uint64_t>(st.st_size) > limit)
        return problem(errDamaged, path + ": " + std::to_string(st.st_size) + " bytes, more than the registry writes");
    content->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    for (;;) {
        if (got == content->size()) {
            // It may have grown since; read on within the limit.
            if (content->size() > limit)
                return problem(errDamaged, path + ": more than the registry writes");
            content->resize(content->size() + 4096);
        }
        ssize_t n = ::read(raw, &(*content)[got], content->size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return systemProblem(errno, path, "cannot read");
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    content->resize(got);
    return 0;
}

int writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Creates the new file name in dir with data; flushed when sync is set. A
// failed write leaves no file behind.
int writeNewFile(int dir, const std::string& name, const std::string& data, bool sync) {
    int raw = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0)
        return errno;
    Fd fd(raw);
    int rc = writeAll(raw, data);
    if (rc == 0 && sync && fsync(raw) != 0)
        rc = errno;
    fd.reset();
    if (rc)
        unlinkat(dir, name.c_str(), 0);
    return rc;
}

int syncFolder(int dir) { return fsync(dir) == 0 || errno == EINVAL ? 0 : errno; }

// Each step that makes a change visible passes a fault point first, named
// for the step and the entry below the registry folder it changes: a test
// can have the process killed there, or the step fail.
bool failHere(const char* step, const std::string& entry) {
    if (!platformFaultPoint((std::string("registry ") + step + ": " + entry).c_str()))
        return false;
    errno = EIO;
    return true;
}

int renameStep(const char* step, const std::string& entry, int fromDir, const std::string& from, int toDir,
               const std::string& to) {
    return failHere(step, entry) ? -1 : renameat(fromDir, from.c_str(), toDir, to.c_str());
}

std::string tempName(const char* kind) {
    static std::atomic<unsigned> counter{0};
    return std::string(kind) + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// Removes an entry with everything in it: links are removed, never
// followed, and the walk stays on the store's device.
void removeEntry(int dir, const std::string& name, dev_t device, int depth = 0) {
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        unlinkat(dir, name.c_str(), 0);
        return;
    }
    if (st.st_dev == device && depth < 2 * static_cast<int>(maxDepth)) {
        int raw = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (raw >= 0) {
            std::vector<std::string> names;
            if (DIR* d = fdopendir(raw)) {
                while (struct dirent* e = readdir(d))
                    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                        names.push_back(e->d_name);
                for (const std::string& n : names)
                    removeEntry(dirfd(d), n, device, depth + 1);
                closedir(d);
            } else {
                ::close(raw);
            }
        }
    }
    unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

// Names in a folder opened by handle, without "." and "..".
int listEntries(int dir, const std::string& path, std::vector<std::string>* names) {
    names->clear();
    int raw = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (raw < 0)
        return systemProblem(errno, path, "cannot list");
    DIR* d = fdopendir(raw);
    if (!d) {
        int e = errno;
        ::close(raw);
        return systemProblem(e, path, "cannot list");
    }
    while (struct dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names->push_back(e->d_name);
    closedir(d);
    return 0;
}

// ---------------------------------------------------------------- the store

struct Store {
    std::string path;  // the registry folder, for messages
    Fd root;
    Fd dir;
    Fd tmp;            // open while the lock is held
    bool locked = false;
};

std::string hiveFolder(Hive hive) { return hiveFolders[static_cast<int>(hive)]; }

// A path below the registry folder as the store's entries name it.
std::string inStore(const Store& s, const std::string& path) {
    return path.compare(0, s.path.size() + 1, s.path + "/") == 0 ? path.substr(s.path.size() + 1) : path;
}

// The process that holds the flock on the folder; -1 when it cannot be told.
long lockHolderId(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks)
        return -1;
    char line[512];
    long holder = -1;
    while (holder < 0 && std::fgets(line, sizeof line, locks)) {
        char kind[32], mode[32], access[32];
        long pid = 0;
        unsigned devMajor = 0, devMinor = 0;
        unsigned long long inode = 0;
        if (std::strstr(line, "->"))
            continue;  // a waiter, not the holder
        if (std::sscanf(line, "%*s %31s %31s %31s %ld %x:%x:%llu", kind, mode, access, &pid, &devMajor, &devMinor, &inode) == 7 &&
            std::strcmp(kind, "FLOCK") == 0 && devMajor == major(st.st_dev) && devMinor == minor(st.st_dev) &&
            inode == static_cast<unsigned long long>(st.st_ino))
            holder = pid;
    }
    std::fclose(locks);
    return holder;
}

// The same as a person reads it: "process 123 (zelanctl)".
std::string lockHolderText(long holder) {
    if (holder < 0)
        return "another process";
    std::string name;
    std::string text = "process " + std::to_string(holder);
    if (readWholeFile(("/proc/" + std::to_string(holder) + "/comm").c_str(), &name) == 0) {
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
            name.pop_back();
        text += " (" + name + ")";
    }
    return text;
}

int finishJournal(Store& s);
bool untoldDamage(const Store& s, std::string* name);
int tellDamage(Store& s, const std::string& name);
void emptyTemp(Store& s);

// What a writer leaves when it has the lock: each one touches .tmp as it
// takes the lock, and writes pass through it. A waiter that sees this change
// knows the lock is changing hands or its holder is at work.
struct Activity {
    struct timespec modified = {0, 0}, changed = {0, 0};
    ino_t inode = 0;

    bool operator==(const Activity& o) const {
        return inode == o.inode && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

Activity activityOf(const Store& s) {
    Activity a;
    struct stat st;
    if (fstatat(s.dir.get(), ".tmp", &st, AT_SYMLINK_NOFOLLOW) == 0) {
        a.modified = st.st_mtim;
        a.changed = st.st_ctim;
        a.inode = st.st_ino;
    }
    return a;
}

// A holder that kept the lock for a whole wait, changing nothing: while
// that very process still holds the lock of that store and still changes
// nothing, the rest of this process is refused at once, so that a run of
// many changes meets one wait, not one for each change.
struct StuckHolder {
    dev_t device = 0;  // the registry folder
    ino_t inode = 0;
    long process = -1;
    Activity seen;
    std::chrono::steady_clock::time_point quietSince;
    bool known = false;
};
std::mutex stuckLock;
StuckHolder stuck;

// Whether the folder is the one st tells of.
bool sameFolder(const struct stat& st, const StuckHolder& h) { return st.st_dev == h.device && st.st_ino == h.inode; }

// Takes the store's lock, then finishes what a killed writer left: its
// journal, then its temporary entries. A writer waits as long as others
// take turns with the lock or work with it, and gives up when one process
// has kept it for the whole limit without changing anything; from then on
// it is refused at once while that process keeps it so.
int lockStore(Store& s) {
    if (s.locked)
        return 0;
    auto start = std::chrono::steady_clock::now();
    auto quietSince = start;
    auto looked = start;
    Activity seen = activityOf(s);
    bool told = false;
    bool first = true;
    int pause = 100;  // microseconds
    struct stat folder;
    const bool identified = fstat(s.dir.get(), &folder) == 0;
    for (;;) {
        if (flock(s.dir.get(), LOCK_EX | LOCK_NB) == 0) {
            struct stat held, current;
            if (fstat(s.dir.get(), &held) == 0 && fstatat(s.root.get(), "registry", &current, AT_SYMLINK_NOFOLLOW) == 0 &&
                held.st_dev == current.st_dev && held.st_ino == current.st_ino) {
                std::lock_guard<std::mutex> guard(stuckLock);
                if (stuck.known && sameFolder(held, stuck))
                    stuck = StuckHolder();
                break;
            }
            // The folder was replaced while we waited: lock the one in place.
            Fd again;
            if (int rc = openFolderAt(s.root.get(), "registry", s.path, &again))
                return rc == errNotFound ? problem(errNotFound, s.path + ": removed while in use") : rc;
            s.dir = std::move(again);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return systemProblem(errno, s.path, "cannot lock");
        auto now = std::chrono::steady_clock::now();
        auto since = [&](std::chrono::steady_clock::time_point t) {
            return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - t).count());
        };
        if (first) {
            first = false;
            std::lock_guard<std::mutex> guard(stuckLock);
            if (stuck.known && identified && sameFolder(folder, stuck)) {
                if (stuck.process == lockHolderId(s.dir.get()) && activityOf(s) == stuck.seen)
                    return problem(errLockTimeout, "the registry lock on " + s.path + " is still held by " +
                                                       lockHolderText(stuck.process) + ", which has changed nothing for " +
                                                       std::to_string(since(stuck.quietSince) / 1000) +
                                                       " s: it is not waited for again");
                // It is at work again, or another holds the lock now: a wait
                // of its own.
                stuck = StuckHolder();
            }
        }
        if (!told && since(start) >= noticeWait.load()) {
            told = true;
            const long left = std::max(0L, limitWait.load() - since(quietSince));
            std::string note = "waiting for the registry lock on " + s.path + ", held by " +
                               lockHolderText(lockHolderId(s.dir.get())) + ": giving up in " +
                               std::to_string((left + 999) / 1000) + " s if it changes nothing meanwhile\n";
            writeStream(Stream::Err, note.data(), note.size());
        }
        if (since(looked) >= std::min(250, limitWait.load() / 4)) {
            looked = now;
            Activity current = activityOf(s);
            if (!(current == seen)) {
                seen = current;
                quietSince = now;
            }
        }
        if (since(quietSince) >= limitWait.load()) {
            const long holder = lockHolderId(s.dir.get());
            if (identified) {
                std::lock_guard<std::mutex> guard(stuckLock);
                stuck.device = folder.st_dev;
                stuck.inode = folder.st_ino;
                stuck.process = holder;
                stuck.seen = seen;
                stuck.quietSince = quietSince;
                stuck.known = true;
            }
            return problem(errLockTimeout, "gave up waiting for the registry lock on " + s.path + " after " +
                                               std::to_string(since(start) / 1000) + " s: it is held by " +
                                               lockHolderText(holder) + ", which changed nothing for " +
                                               std::to_string(since(quietSince) / 1000) + " s");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pause));
        pause = std::min(pause * 2, 5000);
    }
    s.locked = true;
    if (mkdirat(s.dir.get(), ".tmp", 0700) != 0 && errno != EEXIST)
        return systemProblem(errno, s.path + "/.tmp", "cannot create");
    if (int rc = openFolderAt(s.dir.get(), ".tmp", s.path + "/.tmp", &s.tmp))
        return rc;
    // Tells waiting writers that the lock changed hands.
    futimens(s.tmp.get(), nullptr);
    if (entryExists(s.dir.get(), ".journal"))
        if (int rc = finishJournal(s))
            return rc;
    std::string untold;
    if (untoldDamage(s, &untold))
        if (int rc = tellDamage(s, untold))
            return rc;
    emptyTemp(s);
    return 0;
}

void emptyTemp(Store& s) {
    std::vector<std::string> names;
    if (listEntries(s.tmp.get(), s.path + "/.tmp", &names) != 0)
        return;
    struct stat st;
    if (names.empty() || fstat(s.tmp.get(), &st) != 0)
        return;
    for (const std::string& n : names)
        removeEntry(s.tmp.get(), n, st.st_dev);
}

// Opens the folder of a key: names[0..count) below the hive's folder.
int openKeyFolder(const Store& s, const Place& place, size_t count, Fd* out, std::string* path) {
    std::string at = s.path + "/" + hiveFolder(place.hive);
    Fd current;
    int rc = openFolderAt(s.dir.get(), hiveFolder(place.hive), at, &current);
    if (rc == errNotFound)
        return problem(errDamaged, at + ": the hive's folder is missing");
    if (rc)
        return rc;
    for (size_t i = 0; i < count && i < place.names.size(); ++i) {
        std::string entry = entryOf(place.names[i]);
        at += "/" + entry;
        Fd next;
        if ((rc = openFolderAt(current.get(), entry, at, &next)))
            return rc;
        current = std::move(next);
    }
    *out = std::move(current);
    if (path)
        *path = at;
    return 0;
}

// A deleted key is moved into .tmp and emptied there, so a reader that
// opened it before may see it without its parts: that key went away, it is
// not damaged.
bool keyWasDeleted(int keyFolder) {
    struct stat held, above, grave;
    if (fstat(keyFolder, &held) != 0 || held.st_nlink == 0)
        return true;
    if (fstatat(keyFolder, "..", &above, 0) != 0)
        return true;
    std::string tmp = systemRoot() + "/registry/.tmp";
    return lstat(tmp.c_str(), &grave) == 0 && grave.st_dev == above.st_dev && grave.st_ino == above.st_ino;
}

int openValues(int keyFolder, const std::string& keyPath, Fd* out) {
    int rc = openFolderAt(keyFolder, ".values", keyPath + "/.values", out);
    if (rc == errNotFound && !keyWasDeleted(keyFolder))
        return problem(errDamaged, keyPath + ": the key has lost its .values folder");
    return rc;
}

// A value file: one export line and its line end, named for its value.
int parseValueFile(const std::string& content, const std::string& entry, const std::string& path, Value* value) {
    std::string why;
    if (content.empty() || content.back() != '\n' || content.find('\n') != content.size() - 1)
        return problem(errDamaged, path + ": damaged value file: not one whole line");
    std::string line = content.substr(0, content.size() - 1);
    if (line.find('\0') != std::string::npos || !parseValueLine(line.c_str(), value, &why))
        return problem(errDamaged, path + ": damaged value file: " + why);
    if (entryOf(value->name) != entry)
        return problem(errDamaged, path + ": damaged value file: it holds the value \"" + value->name + "\"");
    return 0;
}

// Reads one value of a key; errNotFound when the key has no such value.
int readValue(int values, const std::string& valuesPath, const std::string& name, Value* value) {
    std::string entry = entryOf(name);
    std::string path = valuesPath + "/" + entry;
    std::string content;
    if (int rc = readStoreFile(values, entry, path, maxValueFile, &content))
        return rc;
    if (int rc = parseValueFile(content, entry, path, value))
        return rc;
    // Two long names may share a hashed entry; the spelling inside decides.
    return equalsFolded(value->name, name) ? 0 : errNotFound;
}

// What a value about to be written is stored as: an existing value keeps
// its first spelling, as on Windows; a damaged old one is simply replaced.
// *exists tells whether a readable value of that name is there.
int spellingToStore(int values, const std::string& keyPath, const Value& value, Value* stored, bool* exists) {
    *stored = value;
    *exists = false;
    Value old;
    std::string saved = problemText;
    int rc = readValue(values, keyPath + "/.values", value.name, &old);
    if (rc == 0) {
        stored->name = old.name;
        *exists = true;
    } else if (rc == errNotFound && entryExists(values, entryOf(value.name))) {
        return problem(errInvalid, keyPath + ": the value name \"" + value.name + "\" collides with \"" + old.name + "\"");
    } else if (rc != errNotFound && rc != errDamaged) {
        return rc;
    }
    problemText = saved;
    return 0;
}

// Writes one value of an open key under the lock. With onlyNew, an
// existing value stays.
int writeValue(Store& s, int keyFolder, const std::string& keyPath, const Value& value, bool onlyNew = false) {
    Fd values;
    if (int rc = openValues(keyFolder, keyPath, &values))
        return rc;
    std::string entry = entryOf(value.name);
    Value stored;
    bool exists = false;
    if (int rc = spellingToStore(values.get(), keyPath, value, &stored, &exists))
        return rc;
    if (exists && onlyNew)
        return 0;
    std::string temp = tempName("v");
    if (int rc = writeNewFile(s.tmp.get(), temp, formatValueLine(stored) + '\n', true))
        return systemProblem(rc, keyPath + "/.values/" + entry, "cannot write");
    if (renameStep("value", inStore(s, keyPath + "/.values/" + entry), s.tmp.get(), temp, values.get(), entry) != 0) {
        int rc = errno;
        unlinkat(s.tmp.get(), temp.c_str(), 0);
        return systemProblem(rc, keyPath + "/.values/" + entry, "cannot write");
    }
    if (int rc = syncFolder(values.get()))
        return systemProblem(rc, keyPath + "/.values", "cannot flush");
    return 0;
}

// A key to be made: its spelling, values and sub-keys.
struct PlanKey {
    std::string name;
    std::vector<Value> values;
    std::vector<PlanKey> children;
};

// Writes a new key tree into dir under the name entry, whole, and flushed
// when sync is set.
int buildKeyTree(int dir, const std::string& entry, const PlanKey& node, bool sync) {
    if (mkdirat(dir, entry.c_str(), 0700) != 0)
        return errno;
    int raw = openat(dir, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0)
        return errno;
    Fd folder(raw);
    if (int rc = writeNewFile(raw, ".key", node.name, sync))
        return rc;
    if (mkdirat(raw, ".values", 0700) != 0)
        return errno;
    int v = openat(raw, ".values", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (v < 0)
        return errno;
    Fd values(v);
    for (const Value& value : node.values)
        if (int rc = writeNewFile(v, entryOf(value.name), formatValueLine(value) + '\n', sync))
            return rc;
    if (sync && !node.values.empty())
        if (int rc = syncFolder(v))
            return rc;
    for (const PlanKey& child : node.children)
        if (int rc = buildKeyTree(raw, entryOf(child.name), child, sync))
            return rc;
    return sync ? syncFolder(raw) : 0;
}

// Creates the missing keys of place under the lock; *created tells whether
// the last one was new. The whole missing chain appears by one rename, with
// leafValue (when given) already in its last key.
int makeKeys(Store& s, const Place& place, bool* created, const Value* leafValue = nullptr) {
    if (created)
        *created = false;
    Fd parent;
    std::string parentPath;
    if (int rc = openKeyFolder(s, place, 0, &parent, &parentPath))
        return rc;
    for (size_t i = 0; i < place.names.size(); ++i) {
        std::string entry = entryOf(place.names[i]);
        Fd next;
        int rc = openFolderAt(parent.get(), entry, parentPath + "/" + entry, &next);
        if (rc == 0) {
            std::string spelling;
            std::string saved = problemText;
            int spelled = readStoreFile(next.get(), ".key", parentPath + "/" + entry + "/.key", maxKeyFile, &spelling);
            problemText = saved;
            if (spelled == 0 && !equalsFolded(spelling, place.names[i]))
                return problem(errInvalid, parentPath + ": the key name \"" + place.names[i] + "\" collides with \"" +
                                               spelling + "\"");
            parent = std::move(next);
            parentPath += "/" + entry;
            continue;
        }
        if (rc != errNotFound)
            return rc;
        PlanKey chain;
        PlanKey* last = &chain;
        for (size_t j = i; j < place.names.size(); ++j) {
            if (j > i) {
                last->children.push_back(PlanKey());
                last = &last->children.back();
            }
            last->name = place.names[j];
        }
        if (leafValue)
            last->values.push_back(*leafValue);
        std::string temp = tempName("k");
        rc = buildKeyTree(s.tmp.get(), temp, chain, true);
        if (rc == 0 && renameStep("key", inStore(s, parentPath + "/" + entry), s.tmp.get(), temp, parent.get(), entry) != 0)
            rc = errno;
        if (rc == 0)
            rc = syncFolder(parent.get());
        if (rc) {
            struct stat st;
            if (fstat(s.tmp.get(), &st) == 0)
                removeEntry(s.tmp.get(), temp, st.st_dev);
            return systemProblem(rc, parentPath + "/" + entry, "cannot create the key");
        }
        if (created)
            *created = true;
        return 0;
    }
    return 0;
}

int seedKey(Store& s, const char* keyPath, const std::vector<Value>& values) {
    Place place;
    place.names = splitPath(keyPath);
    if (int rc = makeKeys(s, place, nullptr))
        return rc;
    Fd key;
    std::string path;
    if (int rc = openKeyFolder(s, place, place.names.size(), &key, &path))
        return rc;
    for (const Value& v : values)
        if (int rc = writeValue(s, key.get(), path, v, true))
            return rc;
    return 0;
}

int seedEnvironment(Store& s) {
    size_t count = 0;
    const EnvironmentSeed* seeds = defaultSystemEnvironment(&count);
    std::vector<Value> values(count);
    for (size_t i = 0; i < count; ++i) {
        values[i].name = seeds[i].name;
        values[i].type = seeds[i].type;
        values[i].data = seeds[i].value;
    }
    return seedKey(s, systemEnvironmentKey, values);
}

// A machine's registry always holds its name, upper-case as Windows keeps it.
int seedComputerName(Store& s) {
    Value name;
    name.name = "ComputerName";
    name.type = TypeString;
    name.data = computerName();
    return seedKey(s, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", {name});
}

// Opens the store, making it on first use (the hives, the seeded system
// environment, the computer name, HKEY_CLASSES_ROOT's key) and the folders
// the seeded variables name where they are missing, and finishes an
// import that a killed writer left before anything is read.
int openStore(Store& s) {
    std::string root = systemRoot();
    // The folders every machine has, also on a machine seeded before they
    // came with it, or whose folders were removed since.
    makeMissingSystemFolders();
    s.path = root + "/registry";
    int raw = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (raw < 0)
        return systemProblem(errno, root, "cannot open the system root");
    s.root.reset(raw);
    int rc = openFolderAt(raw, "registry", s.path, &s.dir);
    if (rc == errNotFound) {
        if (mkdirat(raw, "registry", 0700) != 0 && errno != EEXIST)
            return systemProblem(errno, s.path, "cannot create");
        rc = openFolderAt(raw, "registry", s.path, &s.dir);
    }
    if (rc)
        return rc;
    bool seeded = entryExists(s.dir.get(), ".seeded");
    std::string untold;
    if (seeded && !entryExists(s.dir.get(), ".journal") && !untoldDamage(s, &untold))
        return 0;
    if ((rc = lockStore(s)))
        return rc;
    if (entryExists(s.dir.get(), ".seeded"))
        return 0;
    for (Hive h : storedHives) {
        std::string hive = hiveFolder(h);
        if (mkdirat(s.dir.get(), hive.c_str(), 0700) != 0 && errno != EEXIST)
            return systemProblem(errno, s.path + "/" + hive, "cannot create");
        Fd folder;
        if ((rc = openFolderAt(s.dir.get(), hive, s.path + "/" + hive, &folder)))
            return rc;
        if (mkdirat(folder.get(), ".values", 0700) != 0 && errno != EEXIST)
            return systemProblem(errno, s.path + "/" + hive + "/.values", "cannot create");
    }
    Place classes;
    classes.names = {"Software", "Classes"};
    if ((rc = makeKeys(s, classes, nullptr)) || (rc = seedEnvironment(s)) || (rc = seedComputerName(s)))
        return rc;
    if ((rc = writeNewFile(s.dir.get(), ".seeded", "", true)) && rc != EEXIST)
        return systemProblem(rc, s.path + "/.seeded", "cannot write");
    return syncFolder(s.dir.get());
}

// ---------------------------------------------------------------- journal

struct JournalEntry {
    char kind = 'V';     // V a value file, K a new key tree
    std::string temp;    // in .tmp
    std::string backup;  // in .tmp: a link to the value file it replaces
    std::string target;  // below the registry folder, '/' separated
};

// A journal line with its check: the text, a TAB and its hash.
std::string journalLine(const std::string& text) { return text + '\t' + posix::textHashHex(text) + '\n'; }

// The mode line: 'F' lands, 'B' puts back. Turning a journal back writes
// the one over the other, which has as many bytes.
std::string modeLine(char mode) { return journalLine(std::string(1, mode)); }

std::string journalText(const std::vector<JournalEntry>& entries) {
    std::string journal = modeLine('F');
    for (const JournalEntry& e : entries)
        journal += journalLine(std::string(1, e.kind) + '\t' + e.temp + '\t' + e.backup + '\t' + e.target);
    return journal + journalLine("E\t" + std::to_string(entries.size()));
}

// A record's text: kind, temporary name, backup name (empty when the
// import made the entry) and target, TAB separated; no name holds a TAB.
bool recordOf(const std::string& text, JournalEntry* e) {
    size_t t1 = text.find('\t'), t2 = text.find('\t', t1 + 1), t3 = text.find('\t', t2 + 1);
    if (text.size() < 2 || (text[0] != 'V' && text[0] != 'K') || t1 != 1 || t2 == std::string::npos ||
        t3 == std::string::npos)
        return false;
    e->kind = text[0];
    e->temp = text.substr(t1 + 1, t2 - t1 - 1);
    e->backup = text.substr(t2 + 1, t3 - t2 - 1);
    e->target = text.substr(t3 + 1);
    return !e->temp.empty() && !e->target.empty() && e->temp.find('/') == std::string::npos &&
           e->backup.find('/') == std::string::npos && e->target.find('\t') == std::string::npos;
}

// What a journal on the disk tells: its mode ('F' lands, 'B' puts back),
// the records whose lines are whole, whether its end record was read and
// the count it holds, and whether it is whole. unread counts the lines
// that are not. uncheckedMode: a journal of the version before the mode
// line's check, whose mode line is the mode alone.
struct ReadJournal {
    char mode = 0;
    bool uncheckedMode = false;
    std::vector<JournalEntry> entries;
    bool whole = false;
    bool ended = false;
    size_t count = 0;
    size_t unread = 0;
};

ReadJournal parseJournal(const std::string& text) {
    ReadJournal j;
    const size_t first = text.find('\n');
    const std::string mode = text.substr(0, first);
    if (first != std::string::npos) {
        j.uncheckedMode = mode == "F" || mode == "B";
        if (j.uncheckedMode || mode + '\n' == modeLine('F') || mode + '\n' == modeLine('B'))
            j.mode = mode[0];
    }
    if (!j.mode)
        ++j.unread;
    for (size_t start = first == std::string::npos ? text.size() : first + 1; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            ++j.unread;  // cut within its last line
            break;
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t tab = line.rfind('\t');
        std::string body = tab == std::string::npos ? std::string() : line.substr(0, tab);
        if (tab == std::string::npos || line.compare(tab + 1, std::string::npos, posix::textHashHex(body)) != 0 ||
            j.ended) {
            ++j.unread;
            continue;
        }
        if (body.compare(0, 2, "E\t") == 0) {
            char* rest = nullptr;
            j.count = std::strtoul(body.c_str() + 2, &rest, 10);
            j.ended = *rest == '\0';
            j.unread += !j.ended;
            continue;
        }
        JournalEntry e;
        if (!recordOf(body, &e)) {
            ++j.unread;
            continue;
        }
        j.entries.push_back(e);
    }
    j.whole = j.mode && j.ended && j.unread == 0 && j.count == j.entries.size();
    return j;
}

// A journal as the version before checked lines wrote it: the mode line,
// then records without checks or an end record. It was flushed before it
// was put in place, so it is finished as that version finished it. A
// journal of the current form, cut anywhere, never reads as one: each of
// its records has a fifth field, its check.
bool parseOldJournal(const std::string& text, char* mode, std::vector<JournalEntry>* entries) {
    if (text.size() < 2 || (text[0] != 'F' && text[0] != 'B') || text[1] != '\n' || text.back() != '\n')
        return false;
    *mode = text[0];
    entries->clear();
    for (size_t start = 2; start < text.size();) {
        size_t end = text.find('\n', start);
        JournalEntry e;
        if (!recordOf(text.substr(start, end - start), &e))
            return false;
        entries->push_back(e);
        start = end + 1;
    }
    return !entries->empty();
}

// Opens the folder that holds a journal target; *leaf is the target's name.
int openTargetParent(const Store& s, const std::string& target, Fd* parent, std::string* leaf) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find('/', start);
        if (end == std::string::npos)
            end = target.size();
        parts.push_back(target.substr(start, end - start));
        start = end + 1;
    }
    *leaf = parts.back();
    parts.pop_back();
    Fd current;
    int raw = openat(s.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (raw < 0)
        return errno;
    current.reset(raw);
    std::string at = s.path;
    for (const std::string& p : parts) {
        if (p.empty() || p == "." || p == "..")
            return problem(errDamaged, s.path + "/.journal: a target outside the registry");
        at += "/" + p;
        Fd next;
        if (int rc = openFolderAt(current.get(), p, at, &next))
            return rc;
        current = std::move(next);
    }
    *parent = std::move(current);
    return 0;
}

// Puts back what a journal's renames replaced; only frees space.
int rollBack(Store& s, const std::vector<JournalEntry>& entries) {
    struct stat st;
    if (fstat(s.tmp.get(), &st) != 0)
        return systemProblem(errno, s.path + "/.tmp", "cannot examine");
    int first = 0;
    for (size_t i = entries.size(); i-- > 0;) {
        const JournalEntry& e = entries[i];
        bool moved = !entryExists(s.tmp.get(), e.temp);
        if (e.backup.empty() && !moved)
            continue;
        Fd parent;
        std::string leaf;
        if (int rc = openTargetParent(s, e.target, &parent, &leaf)) {
            if (rc != errNotFound && !first)
                first = rc;
            continue;
        }
        if (!e.backup.empty()) {
            if (entryExists(s.tmp.get(), e.backup) &&
                renameStep("import put back", e.target, s.tmp.get(), e.backup, parent.get(), leaf) != 0 && !first)
                first = systemProblem(errno, s.path + "/" + e.target, "cannot put back");
        } else if (e.kind == 'V') {
            if (unlinkat(parent.get(), leaf.c_str(), 0) != 0 && errno != ENOENT && !first)
                first = systemProblem(errno, s.path + "/" + e.target, "cannot take back");
        } else {
            removeEntry(parent.get(), leaf, st.st_dev);
        }
        if (int rc = syncFolder(parent.get()))
            if (!first)
                first = systemProblem(rc, s.path + "/" + e.target, "cannot flush");
    }
    return first;
}

// Lands the journal's renames, or puts everything back when one fails;
// the journal goes when its work is done and flushed. uncheckedMode: a
// journal whose mode line is the mode alone, of an earlier version.
int runJournal(Store& s, char mode, const std::vector<JournalEntry>& entries, bool uncheckedMode) {
    std::string journalPath = s.path + "/.journal";
    int failed = 0;
    if (mode == 'F') {
        // Entries come grouped by folder: each folder is flushed once, when
        // the renames move on to the next.
        Fd unflushed;
        std::string unflushedTarget;
        auto flush = [&]() -> int {
            if (unflushed.get() < 0)
                return 0;
            int rc = syncFolder(unflushed.get());
            unflushed.reset();
            return rc ? systemProblem(rc, s.path + "/" + unflushedTarget, "cannot flush") : 0;
        };
        for (const JournalEntry& e : entries) {
            if (!entryExists(s.tmp.get(), e.temp))
                continue;  // landed before a kill
            Fd parent;
            std::string leaf;
            int rc = openTargetParent(s, e.target, &parent, &leaf);
            if (rc == 0 && renameStep("import lands", e.target, s.tmp.get(), e.temp, parent.get(), leaf) != 0)
                rc = systemProblem(errno, s.path + "/" + e.target, "cannot land");
            std::string folder = e.target.substr(0, e.target.rfind('/'));
            if (rc == 0 && folder != unflushedTarget) {
                rc = flush();
                unflushed = std::move(parent);
                unflushedTarget = folder;
            }
            if (rc) {
                failed = rc;
                break;
            }
        }
        if (!failed)
            failed = flush();
        if (failed) {
            const std::string back = uncheckedMode ? std::string("B") : modeLine('B');
            int raw = openat(s.dir.get(), ".journal", O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
            if (raw < 0 || pwrite(raw, back.data(), back.size(), 0) != static_cast<ssize_t>(back.size()) ||
                fdatasync(raw) != 0) {
                int e = errno;
                if (raw >= 0)
                    ::close(raw);
                return systemProblem(e, journalPath, "cannot turn back");
            }
            ::close(raw);
        }
    }
    if (mode == 'B' || failed) {
        if (int rc = rollBack(s, entries))
            return rc;
    }
    if (unlinkat(s.dir.get(), ".journal", 0) != 0)
        return systemProblem(errno, journalPath, "cannot remove");
    if (int rc = syncFolder(s.dir.get()))
        return systemProblem(rc, s.path, "cannot flush");
    platformFaultPoint(failed || mode == 'B' ? "registry import put back whole" : "registry import landed whole");
    return failed;
}

// Keeps a damaged journal aside in a folder with what is left in .tmp, all
// of it its import's: an old value that a record it lost replaced is only
// there. The folder is .journal.damaged, .journal.damaged.2 and on when an
// older one is there; one holding this journal already was made by a call
// killed before it could remove the journal. *name receives its name. The
// folder comes with the mark that its damage is not told yet.
int keepDamaged(Store& s, std::string* name) {
    struct stat journal, there;
    if (fstatat(s.dir.get(), ".journal", &journal, AT_SYMLINK_NOFOLLOW) != 0)
        return systemProblem(errno, s.path + "/.journal", "cannot examine");
    bool made = false;
    for (int n = 1; !made; ++n) {
        *name = ".journal.damaged" + (n == 1 ? std::string() : "." + std::to_string(n));
        if (fstatat(s.dir.get(), name->c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return systemProblem(errno, s.path + "/" + *name, "cannot examine");
            break;
        }
        Fd folder(openat(s.dir.get(), name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        made = folder.get() >= 0 && fstatat(folder.get(), "journal", &there, AT_SYMLINK_NOFOLLOW) == 0 &&
               there.st_dev == journal.st_dev && there.st_ino == journal.st_ino;
    }
    if (!made) {
        // The journal stays in place until the folder holding it does.
        unlinkat(s.tmp.get(), "journal", 0);
        if (linkat(s.dir.get(), ".journal", s.tmp.get(), "journal", 0) != 0)
            return systemProblem(errno, s.path + "/.tmp/journal", "cannot keep the journal");
        unlinkat(s.tmp.get(), untoldMark, 0);
        if (int rc = writeNewFile(s.tmp.get(), untoldMark, std::string(), false))
            return systemProblem(rc, s.path + "/.tmp/" + untoldMark, "cannot write");
        if (int rc = syncFolder(s.tmp.get()))
            return systemProblem(rc, s.path + "/.tmp", "cannot flush");
        if (renameStep("damaged journal kept", *name, s.dir.get(), ".tmp", s.dir.get(), *name) != 0)
            return systemProblem(errno, s.path + "/" + *name, "cannot put aside");
        if (mkdirat(s.dir.get(), ".tmp", 0700) != 0 && errno != EEXIST)
            return systemProblem(errno, s.path + "/.tmp", "cannot create");
        if (int rc = openFolderAt(s.dir.get(), ".tmp", s.path + "/.tmp", &s.tmp))
            return rc;
    }
    if (failHere("damaged journal removed", ".journal") || unlinkat(s.dir.get(), ".journal", 0) != 0)
        return systemProblem(errno, s.path + "/.journal", "cannot remove");
    if (int rc = syncFolder(s.dir.get()))
        return systemProblem(rc, s.path, "cannot flush");
    return 0;
}

// The first folder of a damaged journal whose damage nobody was told of.
bool untoldDamage(const Store& s, std::string* name) {
    for (int n = 1;; ++n) {
        *name = ".journal.damaged" + (n == 1 ? std::string() : "." + std::to_string(n));
        Fd folder(openat(s.dir.get(), name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() < 0)
            return false;
        if (entryExists(folder.get(), untoldMark))
            return true;
    }
}

// Tells of the damage of the journal kept in the folder name, as its
// journal reads; the damage counts as told from then on.
int tellDamage(Store& s, const std::string& name) {
    const std::string path = s.path + "/.journal";
    const std::string kept = s.path + "/" + name;
    Fd folder;
    if (int rc = openFolderAt(s.dir.get(), name, kept, &folder))
        return rc;
    std::string text;
    // A journal taken from the folder since reads as one of which nothing
    // could be read.
    int rc = readStoreFile(folder.get(), "journal", kept + "/journal", maxJournal, &text);
    if (rc && rc != errNotFound)
        return rc;
    const ReadJournal journal = parseJournal(text);
    std::string damage = journal.unread ? std::to_string(journal.unread) + " damaged line" +
                                              (journal.unread == 1 ? "" : "s")
                                        : std::string();
    if (!journal.ended)
        damage += (damage.empty() ? "" : ", ") + std::string("its end missing");
    if (damage.empty())
        damage = "records missing";
    size_t records = journal.entries.size();
    std::string told = path + ": the journal of an unfinished import was damaged (" + damage + "): ";
    // Its end record counts them all: only its mode line or a line past the
    // end was lost.
    if (journal.ended && journal.count == records) {
        told += records == 1 ? std::string("its one record was read and what it")
                             : "all its " + std::to_string(records) + " records were read and what they";
        told += " changed was put back, the registry is as it was before the import; the journal is kept in " + kept;
    } else {
        if (records)
            told += "what the " + std::to_string(records) + " record" + (records == 1 ? "" : "s") +
                    " read from it changed was put back, what its other records changed may remain";
        else
            told += "no record of it could be read, what the import changed may remain";
        told += "; the journal is kept in " + kept +
                " with the import's files, among them the old value of each entry it replaced that is not back in "
                "the registry";
    }
    // Said here, whatever the caller makes of the failure, and the mark
    // goes only once it is said: a kill before leaves the next user of the
    // store to say it. A mark that cannot go only has it said once more.
    const std::string line = told + "\n";
    writeStream(Stream::Err, line.data(), line.size());
    if (!failHere("damaged journal told", name + "/" + untoldMark))
        unlinkat(folder.get(), untoldMark, 0);
    const int code = problem(errDamaged, told);
    saidText = problemText;
    return code;
}

int finishJournal(Store& s) {
    std::string path = s.path + "/.journal";
    std::string text;
    int rc = readStoreFile(s.dir.get(), ".journal", path, maxJournal, &text);
    if (rc == errNotFound)
        return 0;
    if (rc)
        return rc;
    ReadJournal journal = parseJournal(text);
    std::string saved = problemText;
    if (journal.whole) {
        rc = runJournal(s, journal.mode, journal.entries, journal.uncheckedMode);
        if (rc == 0)
            problemText = saved;
        return rc;
    }
    char mode = 0;
    std::vector<JournalEntry> entries;
    if (parseOldJournal(text, &mode, &entries)) {
        rc = runJournal(s, mode, entries, true);
        if (rc == 0)
            problemText = saved;
        return rc;
    }
    // Damaged on the disk: what its lost lines named may have landed, so it
    // cannot be finished; what its whole lines changed is put back.
    if ((rc = rollBack(s, journal.entries)))
        return rc;
    std::string kept;
    if ((rc = keepDamaged(s, &kept)))
        return rc;
    return tellDamage(s, kept);
}

// ---------------------------------------------------------------- import

PlanKey* childOf(PlanKey* node, const std::string& name) {
    for (PlanKey& c : node->children)
        if (equalsFolded(c.name, name))
            return &c;
    node->children.push_back(PlanKey());
    node->children.back().name = name;
    return &node->children.back();
}

void addValue(PlanKey* node, const Value& value) {
    for (Value& v : node->values) {
        if (equalsFolded(v.name, value.name)) {
            v.type = value.type;
            v.data = value.data;
            return;
        }
    }
    node->values.push_back(value);
}

struct Stage {
    Store& s;
    std::vector<JournalEntry> entries;
};

// Stages the values and sub-keys of an existing key.
int stageExisting(Stage& st, int keyFolder, const std::string& target, const PlanKey& node) {
    Store& s = st.s;
    std::string keyPath = s.path + "/" + target;
    if (!node.values.empty()) {
        Fd values;
        if (int rc = openValues(keyFolder, keyPath, &values))
            return rc;
        for (const Value& value : node.values) {
            std::string entry = entryOf(value.name);
            JournalEntry e;
            e.kind = 'V';
            e.target = target + "/.values/" + entry;
            Value stored;
            bool exists = false;
            int rc = spellingToStore(values.get(), keyPath, value, &stored, &exists);
            if (rc)
                return rc;
            if (entryExists(values.get(), entry)) {
                e.backup = tempName("b");
                if (linkat(values.get(), entry.c_str(), s.tmp.get(), e.backup.c_str(), 0) != 0)
                    return systemProblem(errno, s.path + "/" + e.target, "cannot keep for the import");
            }
            e.temp = tempName("v");
            if (failHere("import stages", e.target))
                return systemProblem(errno, s.path + "/" + e.target, "cannot stage");
            if ((rc = writeNewFile(s.tmp.get(), e.temp, formatValueLine(stored) + '\n', true)))
                return systemProblem(rc, s.path + "/" + e.target, "cannot stage");
            st.entries.push_back(e);
        }
    }
    for (const PlanKey& child : node.children) {
        std::string entry = entryOf(child.name);
        std::string childTarget = target + "/" + entry;
        Fd folder;
        int rc = openFolderAt(keyFolder, entry, s.path + "/" + childTarget, &folder);
        if (rc == 0) {
            if ((rc = stageExisting(st, folder.get(), childTarget, child)))
                return rc;
            continue;
        }
        if (rc != errNotFound)
            return rc;
        JournalEntry e;
        e.kind = 'K';
        e.temp = tempName("k");
        e.target = childTarget;
        if (failHere("import stages", e.target))
            return systemProblem(errno, s.path + "/" + childTarget, "cannot stage");
        if ((rc = buildKeyTree(s.tmp.get(), e.temp, child, true)))
            return systemProblem(rc, s.path + "/" + childTarget, "cannot stage");
        st.entries.push_back(e);
    }
    return 0;
}

int landImport(Store& s, const std::vector<PlanKey>& hives) {
    Stage st{s, {}};
    int rc = 0;
    for (size_t h = 0; h < hives.size() && rc == 0; ++h) {
        if (hives[h].values.empty() && hives[h].children.empty())
            continue;
        std::string hive = hiveFolder(storedHives[h]);
        Fd folder;
        rc = openFolderAt(s.dir.get(), hive, s.path + "/" + hive, &folder);
        if (rc == 0)
            rc = stageExisting(st, folder.get(), hive, hives[h]);
    }
    if (rc == 0 && st.entries.empty())
        return 0;
    std::string journal = journalText(st.entries);
    std::string temp = tempName("j");
    // What the journal names must last as long as it does.
    if (rc == 0 && (rc = syncFolder(s.tmp.get())))
        rc = systemProblem(rc, s.path + "/.tmp", "cannot flush");
    if (rc == 0 && (rc = writeNewFile(s.tmp.get(), temp, journal, true)))
        rc = systemProblem(rc, s.path + "/.journal", "cannot write");
    if (rc == 0 && renameStep("import commits", ".journal", s.tmp.get(), temp, s.dir.get(), ".journal") != 0)
        rc = systemProblem(errno, s.path + "/.journal", "cannot write");
    if (rc == 0 && (rc = syncFolder(s.dir.get())))
        rc = systemProblem(rc, s.path, "cannot flush");
    if (rc) {
        // Not committed: the store is as it was; drop what was staged.
        if (!entryExists(s.dir.get(), ".journal"))
            emptyTemp(s);
        return rc;
    }
    rc = runJournal(s, 'F', st.entries, false);
    // A journal still there could not be finished: what it names in .tmp
    // (the old values to put back, the new ones to land) is what the next
    // user of the store needs to finish it.
    if (!entryExists(s.dir.get(), ".journal")) {
        emptyTemp(s);
        return rc;
    }
    std::string left;
    std::string saved = problemText;
    bool back = readStoreFile(s.dir.get(), ".journal", s.path + "/.journal", maxJournal, &left) != 0 ||
                left.compare(0, 1, "F") != 0;
    problemText = saved;
    problem(errUnfinished, s.path + "/.journal: the next use of the registry " +
                               (back ? "puts back what the import changed" : "finishes the import") +
                               " before anything is read");
    return errUnfinished;
}

// ---------------------------------------------------------------- keys

// The key's folder, opened for a reader.
int openKeyForReading(Store& s, const Key& key, Fd* folder, std::string* path, Place* place = nullptr) {
    if (int rc = openStore(s))
        return rc;
    Place local;
    Place& p = place ? *place : local;
    if (int rc = placeOf(key, &p))
        return rc;
    return openKeyFolder(s, p, p.names.size(), folder, path);
}

// The key's folder, opened under the lock for a writer.
int openKeyForWriting(Store& s, const Key& key, Fd* folder, std::string* path) {
    Place place;
    if (int rc = placeOf(key, &place))
        return rc;
    if (int rc = openStore(s))
        return rc;
    if (int rc = lockStore(s))
        return rc;
    return openKeyFolder(s, place, place.names.size(), folder, path);
}

// A value a caller sets, checked against what the registry holds.
int valueToSet(const char* name, uint32_t type, const void* data, size_t size, Value* value) {
    value->name = name ? name : "";
    value->type = type;
    if (!validValueName(value->name))
        return problem(errInvalid, "a value name longer than the registry holds");
    if ((size && !data) || size > maxValueData)
        return problem(errInvalid, "value data larger than the registry holds");
    value->data.assign(static_cast<const char*>(data), size);
    return 0;
}

// A sub-key's stored spelling; errNotFound when it went away meanwhile.
int spellingOf(int parent, const std::string& entry, const std::string& path, std::string* name) {
    Fd folder;
    if (int rc = openFolderAt(parent, entry, path, &folder))
        return rc;
    int rc = readStoreFile(folder.get(), ".key", path + "/.key", maxKeyFile, name);
    if (rc == errNotFound) {
        struct stat held, current;
        if (fstat(folder.get(), &held) != 0 || fstatat(parent, entry.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0 ||
            held.st_ino != current.st_ino)
            return errNotFound;
        return problem(errDamaged, path + ": the key has lost its .key file");
    }
    if (rc)
        return rc;
    if (!validKeyName(*name) || entryOf(*name) != entry)
        return problem(errDamaged, path + "/.key: damaged: it names the key \"" + *name + "\"");
    if (!entryExists(folder.get(), ".values"))
        return keyWasDeleted(folder.get()) ? errNotFound
                                            : problem(errDamaged, path + ": the key has lost its .values folder");
    return 0;
}

// Exports key and everything below it; a key that vanishes during the walk
// is left out, a damaged or unreadable one too, its problem kept in
// *problems and the first such error in *failed. Every read finishes an
// import's journal first: false when waiting for its importer's lock gave
// up, which ends the export, so that it waits that long once.
bool exportTree(const Key& key, const std::string& header, bool top, std::string* text, std::string* problems,
                int* failed) {
    auto note = [&](int rc) {
        if (!*failed)
            *failed = rc;
        if (!problemText.empty())
            *problems += (problems->empty() ? "" : "\n") + problemText;
        return rc != errLockTimeout;
    };
    std::vector<Value> values;
    int rc = listValues(key, &values);
    if (rc == errNotFound && !top)
        return true;  // deleted meanwhile
    if (rc) {
        if (!note(rc))
            return false;
        if (rc != errDamaged)
            return true;
    }
    if (!key.path.empty() || !values.empty()) {
        *text += '[' + header + "]\n";
        for (const Value& v : values)
            *text += formatValueLine(v) + '\n';
        *text += '\n';
    }
    std::vector<std::string> names;
    rc = listSubKeys(key, &names);
    if (rc == errNotFound && !top)
        return true;
    if (rc && !note(rc))
        return false;
    for (const std::string& name : names) {
        Key child;
        rc = openKey(key, name.c_str(), View::Native, &child);
        if (rc == errNotFound)
            continue;
        if (rc) {
            if (!note(rc))
                return false;
            continue;
        }
        if (!exportTree(child, header + '\\' + name, false, text, problems, failed))
            return false;
    }
    return true;
}

}  // namespace

std::string lastProblem() { return problemText; }

bool lastProblemSaid() { return !problemText.empty() && problemText == saidText; }

std::string failureReason(int error) {
    std::string reason;
    for (char c : problemText)
        reason += c == '\n' ? std::string("; ") : std::string(1, c);
    if (!reason.empty())
        return reason;
    if (error == errNotFound)
        return "not found";
    if (error == errNotEmpty)
        return "the key has sub-keys";
    return errorMessage(error);
}

void setLockWait(int noticeMilliseconds, int limitMilliseconds) {
    noticeWait = noticeMilliseconds;
    limitWait = limitMilliseconds;
}

const char* hiveName(Hive hive) { return hiveFolders[static_cast<int>(hive)]; }

std::string comparableName(const std::string& name) { return foldName(name); }

bool hiveFromName(const char* name, Hive* hive) {
    if (!name)
        return false;
    for (int h = 0; h < 4; ++h) {
        if (strcasecmp(name, hiveFolders[h]) == 0 || strcasecmp(name, hiveShortNames[h]) == 0) {
            *hive = static_cast<Hive>(h);
            return true;
        }
    }
    return false;
}

bool splitKeyPath(const char* text, Hive* hive, std::string* path) {
    if (!text)
        return false;
    std::string t = text;
    size_t slash = t.find('\\');
    if (!hiveFromName(t.substr(0, slash).c_str(), hive))
        return false;
    *path = slash == std::string::npos ? std::string() : t.substr(slash + 1);
    return true;
}

Key rootKey(Hive hive) {
    Key key;
    key.hive = hive;
    key.valid = true;
    return key;
}

int openKey(const Key& base, const char* subPath, View view, Key* key) {
    problemText.clear();
    int rc = 0;
    Key k = combine(base, subPath, view, &rc);
    if (rc)
        return rc;
    Store s;
    Fd folder;
    std::string path;
    if ((rc = openKeyForReading(s, k, &folder, &path)))
        return rc;
    *key = k;
    return 0;
}

int createKey(const Key& base, const char* subPath, View view, Key* key, bool* created) {
    problemText.clear();
    Key k;
    Place place;
    int rc = placeAt(base, subPath, view, &k, &place);
    if (rc)
        return rc;
    Store s;
    if ((rc = openStore(s)) || (rc = lockStore(s)) || (rc = makeKeys(s, place, created)))
        return rc;
    *key = k;
    return 0;
}

int createKeyAndSetValue(const Key& base, const char* subPath, View view, const char* name, uint32_t type,
                         const void* data, size_t size) {
    problemText.clear();
    Value value;
    Key k;
    Place place;
    int rc = valueToSet(name, type, data, size, &value);
    if (rc || (rc = placeAt(base, subPath, view, &k, &place)))
        return rc;
    Store s;
    bool created = false;
    if ((rc = openStore(s)) || (rc = lockStore(s)) || (rc = makeKeys(s, place, &created, &value)) || created)
        return rc;
    Fd folder;
    std::string path;
    if ((rc = openKeyFolder(s, place, place.names.size(), &folder, &path)))
        return rc;
    return writeValue(s, folder.get(), path, value);
}

bool keyExists(const Key& key) {
    problemText.clear();
    Store s;
    Fd folder;
    std::string path;
    return openKeyForReading(s, key, &folder, &path) == 0;
}

int deleteKey(const Key& base, const char* subPath, View view) {
    problemText.clear();
    Key k;
    Place place;
    int rc = placeAt(base, subPath, view, &k, &place);
    if (rc)
        return rc;
    if (place.names.size() <= place.hidden)
        return errAccessDenied;
    Store s;
    if ((rc = openStore(s)) || (rc = lockStore(s)))
        return rc;
    Fd parent, folder;
    std::string parentPath;
    if ((rc = openKeyFolder(s, place, place.names.size() - 1, &parent, &parentPath)))
        return rc;
    std::string entry = entryOf(place.names.back());
    std::string path = parentPath + "/" + entry;
    if ((rc = openFolderAt(parent.get(), entry, path, &folder)))
        return rc;
    std::vector<std::string> names;
    if ((rc = listEntries(folder.get(), path, &names)))
        return rc;
    for (const std::string& n : names) {
        struct stat st;
        if (!isEntryName(n) || fstatat(folder.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(st.st_mode))
            return problem(errDamaged, path + "/" + n + ": " + notAKeyFolder);
        return errNotEmpty;
    }
    std::string grave = tempName("d");
    if (renameStep("key deleted", inStore(s, path), parent.get(), entry, s.tmp.get(), grave) != 0)
        return systemProblem(errno, path, "cannot delete");
    if ((rc = syncFolder(parent.get())))
        return systemProblem(rc, parentPath, "cannot flush");
    emptyTemp(s);
    return 0;
}

int storedPath(const Key& key, std::string* path) {
    problemText.clear();
    Store s;
    Place place;
    Fd folder;
    std::string at;
    if (int rc = openKeyForReading(s, key, &folder, &at, &place))
        return rc;
    Fd parent;
    std::string parentPath;
    if (int rc = openKeyFolder(s, place, 0, &parent, &parentPath))
        return rc;
    std::string spelled;
    for (size_t i = 0; i < place.names.size(); ++i) {
        std::string entry = entryOf(place.names[i]);
        std::string name;
        std::string here = parentPath + "/" + entry;
        if (int rc = spellingOf(parent.get(), entry, here, &name))
            return rc;
        if (i >= place.hidden) {
            if (!spelled.empty())
                spelled += '\\';
            spelled += name;
        }
        Fd next;
        if (int rc = openFolderAt(parent.get(), entry, here, &next))
            return rc;
        parent = std::move(next);
        parentPath = here;
    }
    *path = spelled;
    return 0;
}

int listSubKeys(const Key& key, std::vector<std::string>* names) {
    problemText.clear();
    names->clear();
    Store s;
    Fd folder;
    std::string path;
    if (int rc = openKeyForReading(s, key, &folder, &path))
        return rc;
    std::vector<std::string> entries;
    if (int rc = listEntries(folder.get(), path, &entries))
        return rc;
    std::vector<std::pair<std::string, std::string>> found;  // folded name, spelling
    int result = 0;
    for (const std::string& entry : entries) {
        struct stat st;
        if (!isEntryName(entry) || fstatat(folder.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // no key's name, or deleted meanwhile
        if (!S_ISDIR(st.st_mode)) {
            int rc = problem(errDamaged, path + "/" + entry + ": " + notAKeyFolder);
            if (!result)
                result = rc;
            continue;
        }
        std::string name;
        int rc = spellingOf(folder.get(), entry, path + "/" + entry, &name);
        if (rc == errNotFound)
            continue;  // deleted meanwhile
        if (rc) {
            if (!result)
                result = rc;
            continue;
        }
        found.emplace_back(foldName(name), name);
    }
    std::sort(found.begin(), found.end());
    for (const auto& f : found)
        names->push_back(f.second);
    return result;
}

int listValues(const Key& key, std::vector<Value>* values) {
    problemText.clear();
    values->clear();
    Store s;
    Fd folder, folderValues;
    std::string path;
    if (int rc = openKeyForReading(s, key, &folder, &path))
        return rc;
    if (int rc = openValues(folder.get(), path, &folderValues))
        return rc;
    std::string valuesPath = path + "/.values";
    std::vector<std::string> entries;
    if (int rc = listEntries(folderValues.get(), valuesPath, &entries))
        return rc;
    std::vector<std::pair<std::string, Value>> found;
    int result = 0;
    for (const std::string& entry : entries) {
        std::string content;
        std::string at = valuesPath + "/" + entry;
        Value v;
        int rc = readStoreFile(folderValues.get(), entry, at, maxValueFile, &content);
        if (rc == errNotFound)
            continue;  // deleted meanwhile
        if (rc == 0)
            rc = parseValueFile(content, entry, at, &v);
        if (rc) {
            if (!result)
                result = rc;
            continue;
        }
        found.emplace_back(foldName(v.name), v);
    }
    std::sort(found.begin(), found.end(),
              [](const std::pair<std::string, Value>& a, const std::pair<std::string, Value>& b) { return a.first < b.first; });
    for (auto& f : found)
        values->push_back(f.second);
    return result;
}

int getValue(const Key& key, const char* name, Value* value) {
    problemText.clear();
    Store s;
    Fd folder, values;
    std::string path;
    if (int rc = openKeyForReading(s, key, &folder, &path))
        return rc;
    if (int rc = openValues(folder.get(), path, &values))
        return rc;
    return readValue(values.get(), path + "/.values", name ? name : "", value);
}

int setValue(const Key& key, const char* name, uint32_t type, const void* data, size_t size) {
    problemText.clear();
    Value value;
    if (int rc = valueToSet(name, type, data, size, &value))
        return rc;
    Store s;
    Fd folder;
    std::string path;
    if (int rc = openKeyForWriting(s, key, &folder, &path))
        return rc;
    return writeValue(s, folder.get(), path, value);
}

int setString(const Key& key, const char* name, const char* text, uint32_t type) {
    std::string t = text ? text : "";
    return setValue(key, name, type, t.data(), t.size());
}

int setDword(const Key& key, const char* name, uint32_t number) {
    std::string data = dwordData(number);
    return setValue(key, name, TypeDword, data.data(), data.size());
}

int deleteValue(const Key& key, const char* name) {
    problemText.clear();
    std::string valueName = name ? name : "";
    Store s;
    Fd folder, values;
    std::string path;
    if (int rc = openKeyForWriting(s, key, &folder, &path))
        return rc;
    if (int rc = openValues(folder.get(), path, &values))
        return rc;
    Value old;
    std::string saved = problemText;
    int rc = readValue(values.get(), path + "/.values", valueName, &old);
    if (rc == errNotFound)
        return rc;
    if (rc != 0 && rc != errDamaged)
        return rc;
    problemText = saved;  // a damaged value can still be deleted
    std::string entry = entryOf(valueName);
    if (unlinkat(values.get(), entry.c_str(), 0) != 0)
        return systemProblem(errno, path + "/.values/" + entry, "cannot delete");
    if ((rc = syncFolder(values.get())))
        return systemProblem(rc, path + "/.values", "cannot flush");
    return 0;
}

int exportKeys(const Key& key, std::string* text) {
    problemText.clear();
    text->clear();
    std::string path;
    if (int rc = storedPath(key, &path))
        return rc;
    // Exported as stored: the 32-bit view resolved to its WOW6432Node key.
    Key native;
    if (int rc = openKey(rootKey(key.hive), path.c_str(), View::Native, &native))
        return rc;
    std::string header = hiveName(key.hive);
    if (!path.empty())
        header += '\\' + path;
    std::string problems;
    int failed = 0;
    exportTree(native, header, true, text, &problems, &failed);
    problemText = problems;
    return failed;
}

int exportRegistry(std::string* text) {
    problemText.clear();
    text->clear();
    std::string problems;
    int failed = 0;
    for (Hive h : storedHives) {
        std::string part;
        int rc = exportKeys(rootKey(h), &part);
        *text += part;
        if (rc && !failed)
            failed = rc;
        if (rc && !problemText.empty())
            problems += (problems.empty() ? "" : "\n") + problemText;
        // The next hive would wait as long for the same importer.
        if (rc == errLockTimeout)
            break;
    }
    problemText = problems;
    return failed;
}

int importKeys(const std::string& text, int* badLine) {
    problemText.clear();
    std::vector<ImportKey> keys;
    std::string why;
    if (!parseImport(text, &keys, badLine, &why))
        return problem(errInvalid, why);
    std::vector<PlanKey> hives(3);
    for (size_t i = 0; i < keys.size(); ++i) {
        Key key;
        Place place;
        int rc = placeAt(rootKey(keys[i].hive), keys[i].path.c_str(), View::Native, &key, &place);
        for (const Value& v : keys[i].values)
            if (rc == 0 && (!validValueName(v.name) || v.data.size() > maxValueData))
                rc = problem(errInvalid, "the value \"" + v.name.substr(0, 64) + "\" is larger than the registry holds");
        if (rc) {
            problemText = "key " + std::to_string(i + 1) + " of the import: " + problemText;
            return rc;
        }
        size_t h = place.hive == Hive::LocalMachine ? 0 : place.hive == Hive::CurrentUser ? 1 : 2;
        PlanKey* node = &hives[h];
        for (const std::string& n : place.names)
            node = childOf(node, n);
        for (const Value& v : keys[i].values)
            addValue(node, v);
    }
    Store s;
    if (int rc = openStore(s))
        return rc;
    if (int rc = lockStore(s))
        return rc;
    return landImport(s, hives);
}

}  // namespace reg
}  // namespace platform
