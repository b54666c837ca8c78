// The registry store under kills, full disks, stuck lock holders, links,
// damage and concurrent changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/posix/texthash.h"
#include "platform/registry.h"
#include "tests/support/copytree.h"
#include "tests/support/scopedenv.h"
#include "tests/support/temproot.h"

using testsupport::TempRoot;
namespace reg = platform::reg;

namespace {

const reg::Key hklm = reg::rootKey(reg::Hive::LocalMachine);

reg::Key create(const char* path) {
    reg::Key key;
    EXPECT_EQ(0, reg::createKey(hklm, path, reg::View::Native, &key)) << path << ": " << reg::lastProblem();
    return key;
}

std::string exportAll() {
    std::string all;
    EXPECT_EQ(0, reg::exportRegistry(&all)) << reg::lastProblem();
    return all;
}

// An import that changes existing values, adds values to an existing key
// and makes new keys with values.
std::string bigImport(int values) {
    std::string text = "[HKEY_LOCAL_MACHINE\\Software\\Old]\n";
    for (int i = 0; i < values; ++i)
        text += "\"V" + std::to_string(i) + "\"=REG_SZ \"new " + std::to_string(i) + "\"\n";
    for (int k = 0; k < 4; ++k) {
        text += "[HKEY_LOCAL_MACHINE\\Software\\New" + std::to_string(k) + "\\Deeper]\n";
        for (int i = 0; i < values / 4; ++i)
            text += "\"W" + std::to_string(i) + "\"=REG_DWORD 0x" + std::to_string(1000 + i) + "\n";
    }
    return text;
}

// bigImport(values) in a file in t's folder; its path.
std::string bigImportFile(const TempRoot& t, int values) {
    std::string file = t.file("import.txt");
    std::string text = bigImport(values);
    EXPECT_EQ(0, platform::writeFileAtomic(file.c_str(), text.data(), text.size()));
    return file;
}

// What body writes to standard error, where the store's notices go, caught
// in file.
std::string standardErrorOf(const std::string& file, const std::function<void()>& body) {
    fflush(stderr);
    int saved = dup(2);
    int caught = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(caught, 2);
    body();
    dup2(saved, 2);
    close(saved);
    close(caught);
    std::string text;
    EXPECT_EQ(0, platform::readWholeFile(file.c_str(), &text)) << file;
    return text;
}

// A process that holds the registry's lock in folder and is stopped: a
// writer that hangs. Killed when it goes out of scope, whatever ends the
// test.
class StoppedLockHolder {
public:
    explicit StoppedLockHolder(const std::string& folder) {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        process = fork();
        if (process == 0) {
            int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            if (fd < 0 || flock(fd, LOCK_EX) != 0)
                _exit(1);
            if (write(ready[1], "x", 1) != 1)
                _exit(1);
            raise(SIGSTOP);  // stopped while holding the lock
            _exit(0);
        }
        close(ready[1]);
        char c;
        if (process < 0 || read(ready[0], &c, 1) != 1)
            end();
        close(ready[0]);
    }
    ~StoppedLockHolder() { end(); }
    StoppedLockHolder(const StoppedLockHolder&) = delete;
    StoppedLockHolder& operator=(const StoppedLockHolder&) = delete;

    bool holding() const { return process > 0; }
    pid_t id() const { return process; }
    void end() {
        if (process > 0) {
            kill(process, SIGKILL);
            waitpid(process, nullptr, 0);
        }
        process = -1;
    }

private:
    pid_t process = -1;
};

void seedOld(int values) {
    std::string text = "[HKEY_LOCAL_MACHINE\\Software\\Old]\n";
    for (int i = 0; i < values; i += 2)
        text += "\"V" + std::to_string(i) + "\"=REG_SZ \"old\"\n";
    ASSERT_EQ(0, reg::importKeys(text)) << reg::lastProblem();
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isEmptyFolder(const std::string& path) {
    std::vector<std::string> names;
    return platform::listFolder(path.c_str(), &names) == 0 && names.empty();
}

// Kills test process death, not power loss: a memory file system keeps the
// many trials quick on a busy disk.
std::string inMemory() {
    struct stat shm;
    return stat("/dev/shm", &shm) == 0 && access("/dev/shm", W_OK) == 0 ? "/dev/shm" : platform::tempFolder();
}

struct ToolRun {
    int exitCode = -1;  // -1 when killed
    std::string err;
    std::string out;
};

// Starts "zelanctl reg ARGS" with the fault variables given (name, value)
// and the store's own fault points counted, its standard error into errFile
// (or the descriptor errFd when one is given) and its standard output into
// errFile.out.
pid_t startZelanctlReg(const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& faults, const std::string& errFile,
                       int errFd = -1) {
    pid_t child = fork();
    if (child == 0) {
        setenv("ZELAN_FAULT_PLATFORM", "1", 1);
        for (const auto& f : faults)
            setenv(f.first.c_str(), f.second.c_str(), 1);
        signal(SIGPIPE, SIG_DFL);
        int err = errFd >= 0 ? errFd : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int out = open((errFile + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err < 0 || dup2(err, 2) != 2 || out < 0 || dup2(out, 1) != 1)
            _exit(126);
        std::vector<std::string> all = {ZELAN_BINARY_DIR "/tools/zelanctl", "reg"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

// Runs "zelanctl reg ARGS" to its end.
ToolRun zelanctlReg(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& faults,
                    const std::string& errFile) {
    pid_t child = startZelanctlReg(args, faults, errFile);
    ToolRun run;
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    platform::readWholeFile(errFile.c_str(), &run.err);
    platform::readWholeFile((errFile + ".out").c_str(), &run.out);
    return run;
}

// The fault points a run passed, by number (the first is 1).
std::vector<std::string> tracedPoints(const std::string& trace) {
    std::string text;
    EXPECT_EQ(0, platform::readWholeFile(trace.c_str(), &text)) << trace;
    std::vector<std::string> points;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        points.push_back(line.substr(line.find(' ') + 1));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return points;
}

// The number of the first point named name, 0 when there is none.
int pointNamed(const std::vector<std::string>& points, const std::string& name, bool last = false) {
    int found = 0;
    for (size_t i = 0; i < points.size(); ++i)
        if (points[i] == name && (!found || last))
            found = static_cast<int>(i) + 1;
    return found;
}

}  // namespace

// An import killed at each of its steps (staging, the commit, each landing
// rename, the end) by the real tool: every outcome is the store before or
// after it, and what the killed import left goes with the next users.
TEST(RegistryStore, KilledImportLeavesAllOrNothing) {
    testsupport::ScopedEnv memory("TMPDIR", inMemory().c_str());
    TempRoot t;
    seedOld(80);
    std::string before = exportAll();
    std::string file = bigImportFile(t, 80);
    std::string trace = t.file("trace.txt");
    ASSERT_EQ(0, zelanctlReg({"import", file}, {{"ZELAN_FAULT_TRACE", trace}}, t.file("err.txt")).exitCode);
    std::string after = exportAll();
    ASSERT_NE(before, after);
    std::vector<std::string> points = tracedPoints(trace);
    ASSERT_GE(points.size(), 100u);
    ASSERT_EQ("registry import landed whole", points.back());

    // Every point where the kind of step changes, and an even spread of
    // the others.
    std::vector<int> kills;
    auto kind = [&](size_t i) { return points[i].substr(0, points[i].find(':')); };
    for (size_t i = 0; i < points.size(); ++i)
        if (i == 0 || i + 1 == points.size() || kind(i) != kind(i - 1) || kind(i) != kind(i + 1) ||
            i % (points.size() / 24) == 0)
            kills.push_back(static_cast<int>(i) + 1);
    int sawBefore = 0, sawAfter = 0;
    for (int k : kills) {
        SCOPED_TRACE("killed at point " + std::to_string(k) + " (" + points[k - 1] + ")");
        TempRoot fresh;
        seedOld(80);
        ToolRun killed = zelanctlReg({"import", file}, {{"ZELAN_FAULT_KILL_AT", std::to_string(k)}}, t.file("err.txt"));
        ASSERT_EQ(-1, killed.exitCode) << killed.err;
        std::string now = exportAll();
        EXPECT_TRUE(now == before || now == after);
        ASSERT_FALSE(HasFailure());
        sawBefore += now == before;
        sawAfter += now == after;
        EXPECT_FALSE(platform::fileInfo((fresh.root() + "/registry/.journal").c_str(), true).exists);
        // The next writer takes away what the killed one left.
        ASSERT_EQ(0, reg::setDword(hklm, "Next", 1));
        EXPECT_TRUE(isEmptyFolder(fresh.root() + "/registry/.tmp"));
    }
    EXPECT_GT(sawBefore, 0);
    EXPECT_GT(sawAfter, 0);
}

// A landing rename refused: the import is put back. When putting an old
// value back is refused too, the importer keeps what the next user needs,
// says that the registry is not as it was yet, and the next user (any
// reader) finishes putting it back.
TEST(RegistryStore, ARefusedLandingIsPutBackByTheImporterOrTheNextUser) {
    testsupport::ScopedEnv memory("TMPDIR", inMemory().c_str());
    TempRoot t;
    std::string file = t.file("import.txt");
    const std::string text =
        "[HKEY_LOCAL_MACHINE\\Software\\Old]\n\"V0\"=REG_SZ \"new\"\n\"V1\"=REG_SZ \"new\"\n\"V2\"=REG_SZ \"new\"\n";
    ASSERT_EQ(0, platform::writeFileAtomic(file.c_str(), text.data(), text.size()));
    const std::string key = "HKEY_LOCAL_MACHINE/software/old/.values/";
    std::string trace = t.file("trace.txt"), err = t.file("err.txt");

    // The store in a fresh root: V0 and V1 there.
    auto fresh = [&]() {
        ASSERT_EQ(0, reg::importKeys("[HKEY_LOCAL_MACHINE\\Software\\Old]\n\"V0\"=REG_SZ \"old\"\n"
                                     "\"V1\"=REG_SZ \"old\"\n"))
            << reg::lastProblem();
        platform::removeFile(trace.c_str());
    };
    std::string before;
    int landsV2 = 0;
    {
        TempRoot r;
        fresh();
        before = exportAll();
        ASSERT_EQ(0, zelanctlReg({"import", file}, {{"ZELAN_FAULT_TRACE", trace}}, err).exitCode);
        landsV2 = pointNamed(tracedPoints(trace), "registry import lands: " + key + "v2");
        ASSERT_GT(landsV2, 0);
    }
    // V0 and V1 have landed when V2's landing is refused; the importer puts
    // them back.
    int putBackV0 = 0;
    {
        TempRoot r;
        fresh();
        ToolRun refused =
            zelanctlReg({"import", file}, {{"ZELAN_FAULT_FAIL_AT", std::to_string(landsV2)}, {"ZELAN_FAULT_TRACE", trace}}, err);
        EXPECT_EQ(1, refused.exitCode);
        EXPECT_NE(std::string::npos, refused.err.find("(the registry is as it was)")) << refused.err;
        EXPECT_EQ(before, exportAll());
        EXPECT_TRUE(isEmptyFolder(r.root() + "/registry/.tmp"));
        putBackV0 = pointNamed(tracedPoints(trace), "registry import put back: " + key + "v0");
        ASSERT_GT(putBackV0, landsV2);
    }
    // Putting V0 back is refused as well.
    TempRoot r;
    fresh();
    ToolRun refused = zelanctlReg(
        {"import", file}, {{"ZELAN_FAULT_FAIL_AT", std::to_string(landsV2) + "," + std::to_string(putBackV0)}}, err);
    EXPECT_EQ(1, refused.exitCode);
    EXPECT_EQ(std::string::npos, refused.err.find("(the registry is as it was)")) << refused.err;
    EXPECT_NE(std::string::npos, refused.err.find("puts back what the import changed")) << refused.err;
    EXPECT_EQ(before, exportAll());
    EXPECT_FALSE(platform::fileInfo((r.root() + "/registry/.journal").c_str(), true).exists);
    ASSERT_EQ(0, reg::setDword(hklm, "Next", 1));
    EXPECT_TRUE(isEmptyFolder(r.root() + "/registry/.tmp"));
}

namespace {

// An import that changes V0 and V1 of Software\Old, adds V2 there and
// makes New\Deeper, and the points where V1 and the new key are about to
// land: killed at the first, it leaves V0 landed and its journal in place;
// at the second, every value.
struct HalfLanded {
    std::string file;   // the import
    std::string err;    // for the tools' standard error
    std::string after;  // the registry after the whole import
    int landsV1 = 0;
    int landsNewKey = 0;
};

// The registry before the import: V0 and V1 hold "old".
void seedForHalfLanded() {
    ASSERT_EQ(0, reg::importKeys("[HKEY_LOCAL_MACHINE\\Software\\Old]\n\"V0\"=REG_SZ \"old\"\n"
                                 "\"V1\"=REG_SZ \"old\"\n"))
        << reg::lastProblem();
}

HalfLanded halfLandedImport(const TempRoot& t) {
    HalfLanded h;
    h.file = t.file("import.txt");
    h.err = t.file("err.txt");
    const std::string text = "[HKEY_LOCAL_MACHINE\\Software\\Old]\n\"V0\"=REG_SZ \"new\"\n\"V1\"=REG_SZ \"new\"\n"
                             "\"V2\"=REG_SZ \"new\"\n[HKEY_LOCAL_MACHINE\\Software\\New\\Deeper]\n\"W\"=REG_DWORD 0x1\n";
    EXPECT_EQ(0, platform::writeFileAtomic(h.file.c_str(), text.data(), text.size()));
    std::string trace = t.file("trace.txt");
    TempRoot r;
    seedForHalfLanded();
    EXPECT_EQ(0, zelanctlReg({"import", h.file}, {{"ZELAN_FAULT_TRACE", trace}}, h.err).exitCode);
    h.after = exportAll();
    std::vector<std::string> points = tracedPoints(trace);
    h.landsV1 = pointNamed(points, "registry import lands: HKEY_LOCAL_MACHINE/software/old/.values/v1");
    h.landsNewKey = pointNamed(points, "registry import lands: HKEY_LOCAL_MACHINE/software/new");
    EXPECT_GT(h.landsV1, 0);
    EXPECT_GT(h.landsNewKey, h.landsV1);
    return h;
}

// In root, the current one and seeded for it: the import killed at point.
// The lines of the journal it leaves.
std::vector<std::string> killImportAt(const HalfLanded& h, int point, const std::string& root) {
    ToolRun killed = zelanctlReg({"import", h.file}, {{"ZELAN_FAULT_KILL_AT", std::to_string(point)}}, h.err);
    EXPECT_EQ(-1, killed.exitCode) << killed.err;
    std::string content;
    EXPECT_EQ(0, platform::readWholeFile((root + "/registry/.journal").c_str(), &content));
    std::vector<std::string> lines;
    for (size_t at = 0; at < content.size();) {
        size_t end = content.find('\n', at);
        lines.push_back(content.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The import killed once at a point, in a root of its own, which is kept for
// each trial to start from a copy of it: the killed journal is the same every
// time, and a kill is a process started.
struct KilledImport {
    std::string kept;                // the root as the kill left it
    std::string before;              // the registry before the import
    std::vector<std::string> lines;  // the journal's
};

KilledImport killImportOnce(const HalfLanded& h, int point, const std::string& kept) {
    KilledImport k;
    k.kept = kept;
    TempRoot r;
    seedForHalfLanded();
    k.before = exportAll();
    k.lines = killImportAt(h, point, r.root());
    EXPECT_EQ(0, testsupport::copyTree(r.root(), kept)) << kept;
    return k;
}

// The current root r made a copy of the killed one.
void startFrom(const KilledImport& k, const TempRoot& r) {
    ASSERT_EQ(0, testsupport::removeTree(r.root())) << r.root();
    ASSERT_EQ(0, testsupport::copyTree(k.kept, r.root())) << r.root();
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// What the files kept with a damaged journal in folder hold, each file's
// text (the staged key's folder left out).
std::vector<std::string> keptTexts(const std::string& folder) {
    std::vector<std::string> names, texts;
    EXPECT_EQ(0, platform::listFolder(folder.c_str(), &names)) << folder;
    for (const std::string& n : names) {
        std::string text;
        if (!platform::fileInfo((folder + "/" + n).c_str(), true).isFolder &&
            platform::readWholeFile((folder + "/" + n).c_str(), &text) == 0)
            texts.push_back(text);
    }
    return texts;
}

// Those of the values of Software\Old named whose old value is no longer to
// be had, one per line: neither in the registry nor in a file kept with the
// damaged journal, for a person to put back.
std::string lostOldValues(const std::string& root, const std::vector<std::string>& names) {
    reg::Key key = hklm;
    key.path = "Software\\Old";
    std::string lost;
    for (const std::string& name : names) {
        reg::Value v;
        if (reg::getValue(key, name.c_str(), &v) == 0 && v.type == reg::TypeString &&
            v.data.substr(0, v.data.find('\0')) == "old")
            continue;
        const std::vector<std::string> kept = keptTexts(root + "/registry/.journal.damaged");
        if (std::find(kept.begin(), kept.end(), "\"" + name + "\"=REG_SZ \"old\"\n") == kept.end())
            lost += name + "\n";
    }
    return lost;
}

// text with the root r's path as ROOT, to compare with another root's.
std::string inRoot(std::string text, const TempRoot& r) {
    for (size_t at; (at = text.find(r.root())) != std::string::npos;)
        text.replace(at, r.root().size(), "ROOT");
    return text;
}

}  // namespace

// A journal damaged on the disk after its commit is never finished as if
// whole: the next user puts back what its whole lines tell, keeps it aside
// with the import's files and says so, instead of leaving the import half
// landed and its staged copies deleted, or a value lost without a word. The
// old value that a damaged line replaced stays, kept with the journal for a
// person. Here the import was killed with V0 landed.
TEST(RegistryStore, ADamagedJournalIsPutBackAndSaidSo) {
    testsupport::ScopedEnv memory("TMPDIR", inMemory().c_str());
    TempRoot t;
    const HalfLanded h = halfLandedImport(t);
    ASSERT_FALSE(HasFailure());
    const KilledImport killed = killImportOnce(h, h.landsV1, t.file("killed"));
    // The journal's lines: the mode, V0, V1, V2, the new key, the end.
    ASSERT_EQ(6u, killed.lines.size());
    using Lines = std::vector<std::string>;
    const std::string others = " read from it changed was put back, what its other records changed may remain";
    struct Case {
        const char* damage;
        std::function<std::string(Lines)> text;
        bool v0PutBack;
        std::string said;
    } cases[] = {
        {"cut after its last record", [](Lines l) { l.pop_back(); return joinLines(l); }, true,
         "what the 4 records" + others},
        {"cut before its last record", [](Lines l) { l.resize(l.size() - 2); return joinLines(l); }, true,
         "what the 3 records" + others},
        {"cut within V0's record", [](Lines l) { return joinLines(l).substr(0, 2 + l[1].size() / 2); }, false,
         "no record of it could be read, what the import changed may remain"},
        {"a temporary name changed", [](Lines l) { l[2].replace(l[2].find('-'), 1, "_"); return joinLines(l); }, true,
         "what the 3 records" + others},
        {"a byte of V0's check changed",
         [](Lines l) {
             l[1].back() = l[1].back() == '0' ? '1' : '0';
             return joinLines(l);
         },
         false, "what the 3 records" + others},
        {"V0's line end changed",
         [](Lines l) {
             l[1] += "X" + l[2];
             l.erase(l.begin() + 2);
             return joinLines(l);
         },
         false, "what the 2 records" + others},
        // Putting back, as after a refused landing.
        {"a backup name lost",
         [](Lines l) {
             l[0] = "B\t" + platform::posix::textHashHex("B");
             size_t at = l[1].find("\tb");
             l[1].erase(at + 1, l[1].find('\t', at + 1) - at - 1);
             return joinLines(l);
         },
         false, "what the 3 records" + others},
        // Every record is read and counted by the end record.
        {"its mode changed",
         [](Lines l) {
             l[0] = "X";
             return joinLines(l);
         },
         true, "all its 4 records were read and what they changed was put back, the registry is as it was before the "
               "import"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        TempRoot r;
        startFrom(killed, r);
        const std::string& before = killed.before;
        const std::string journal = r.root() + "/registry/.journal";
        const std::string content = c.text(killed.lines);
        ASSERT_EQ(0, platform::writeFileAtomic(journal.c_str(), content.data(), content.size(), 0600));

        ToolRun first = zelanctlReg({"get", "HKLM\\Software\\Old", "V0"}, {}, h.err);
        EXPECT_EQ(1, first.exitCode);
        EXPECT_NE(std::string::npos, first.err.find(journal + ": the journal of an unfinished import was damaged"))
            << first.err;
        EXPECT_NE(std::string::npos, first.err.find(c.said)) << first.err;
        EXPECT_NE(std::string::npos, first.err.find("the journal is kept in " + journal + ".damaged")) << first.err;
        std::string expected = before;
        const std::string oldV0 = "\"V0\"=REG_SZ \"old\"";
        if (!c.v0PutBack)
            expected.replace(expected.find(oldV0), oldV0.size(), "\"V0\"=REG_SZ \"new\"");
        EXPECT_EQ(expected, exportAll());
        EXPECT_FALSE(platform::fileInfo(journal.c_str(), true).exists);
        std::string kept;
        ASSERT_EQ(0, platform::readWholeFile((journal + ".damaged/journal").c_str(), &kept));
        EXPECT_EQ(content, kept);
        ASSERT_EQ(0, reg::setDword(hklm, "Next", 1));
        EXPECT_TRUE(isEmptyFolder(r.root() + "/registry/.tmp"));
        EXPECT_EQ("", lostOldValues(r.root(), {"V0", "V1"}));
    }
}

// Keeping a damaged journal killed at each of its steps, then the same
// reader again: the end is the one an unkilled reader leaves, the files
// kept once, and the damage told once, also when the kill came after the
// journal went and before its message. Here V0, V1 and V2 had landed and
// the journal is cut within V1's record: V0 is put back, V1's old value
// kept with the journal.
TEST(RegistryStore, KeepingADamagedJournalEndsTheSameWhenKilled) {
    testsupport::ScopedEnv memory("TMPDIR", inMemory().c_str());
    TempRoot t;
    const HalfLanded h = halfLandedImport(t);
    ASSERT_FALSE(HasFailure());
    const KilledImport import = killImportOnce(h, h.landsNewKey, t.file("killed"));
    const std::vector<std::string>& lines = import.lines;
    ASSERT_EQ(6u, lines.size());
    std::string trace = t.file("trace.txt");
    auto damaged = [&](const TempRoot& r) {
        startFrom(import, r);
        std::string content = joinLines(lines).substr(0, 2 + lines[1].size() + 1 + lines[2].size() / 2);
        std::string journal = r.root() + "/registry/.journal";
        ASSERT_EQ(0, platform::writeFileAtomic(journal.c_str(), content.data(), content.size(), 0600));
        platform::removeFile(trace.c_str());
    };
    std::string expected, message;
    std::vector<std::string> points;
    {
        TempRoot r;
        damaged(r);
        ToolRun read = zelanctlReg({"get", "HKLM\\Software\\Old", "V0"}, {{"ZELAN_FAULT_TRACE", trace}}, h.err);
        ASSERT_EQ(1, read.exitCode);
        message = inRoot(read.err, r);
        expected = exportAll();
        EXPECT_NE(std::string::npos, expected.find("\"V0\"=REG_SZ \"old\""));
        EXPECT_NE(std::string::npos, expected.find("\"V1\"=REG_SZ \"new\""));
        EXPECT_EQ("", lostOldValues(r.root(), {"V1"}));
        points = tracedPoints(trace);
        ASSERT_GE(points.size(), 3u);
        EXPECT_EQ("registry import put back: HKEY_LOCAL_MACHINE/software/old/.values/v0", points.front());
        EXPECT_EQ("registry damaged journal removed: .journal", points[points.size() - 2]);
        EXPECT_EQ("registry damaged journal told: .journal.damaged/.untold", points.back());
        ToolRun after = zelanctlReg({"get", "HKLM\\Software\\Old", "V0"}, {}, h.err);
        EXPECT_EQ(0, after.exitCode) << after.err;
    }
    for (size_t k = 1; k <= points.size(); ++k) {
        SCOPED_TRACE("killed at " + points[k - 1]);
        TempRoot r;
        damaged(r);
        ToolRun killed =
            zelanctlReg({"get", "HKLM\\Software\\Old", "V0"}, {{"ZELAN_FAULT_KILL_AT", std::to_string(k)}}, h.err);
        ASSERT_EQ(-1, killed.exitCode) << killed.err;
        ToolRun again = zelanctlReg({"get", "HKLM\\Software\\Old", "V0"}, {}, h.err);
        EXPECT_EQ(1, again.exitCode);
        EXPECT_EQ(message, inRoot(again.err, r));
        ToolRun after = zelanctlReg({"get", "HKLM\\Software\\Old", "V0"}, {}, h.err);
        EXPECT_EQ(0, after.exitCode) << after.err;
        EXPECT_EQ(expected, exportAll());
        EXPECT_FALSE(platform::fileInfo((r.root() + "/registry/.journal.damaged.2").c_str(), true).exists);
        ASSERT_EQ(0, reg::setDword(hklm, "Next", 1));
        EXPECT_EQ("", lostOldValues(r.root(), {"V1"}));
    }
}

// The first command to find the damage killed as it writes the message (its
// standard error a pipe nobody reads): the next command says it, once.
TEST(RegistryStore, ADamagedJournalsMessageKilledAsItIsWrittenIsSaidByTheNext) {
    testsupport::ScopedEnv memory("TMPDIR", inMemory().c_str());
    TempRoot t;
    const HalfLanded h = halfLandedImport(t);
    ASSERT_FALSE(HasFailure());
    const KilledImport import = killImportOnce(h, h.landsNewKey, t.file("killed"));
    TempRoot r;
    startFrom(import, r);
    const std::string journal = r.root() + "/registry/.journal";
    const std::string content = joinLines(import.lines).substr(0, 2 + import.lines[1].size() / 2);
    ASSERT_EQ(0, platform::writeFileAtomic(journal.c_str(), content.data(), content.size(), 0600));
    int unread[2];
    ASSERT_EQ(0, pipe2(unread, O_CLOEXEC));
    close(unread[0]);
    pid_t child = startZelanctlReg({"get", "HKLM\\Software\\Old", "V0"}, {}, h.err, unread[1]);
    close(unread[1]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    ToolRun again = zelanctlReg({"get", "HKLM\\Software\\Old", "V0"}, {}, h.err);
    EXPECT_EQ(1, again.exitCode);
    EXPECT_NE(std::string::npos, again.err.find(journal + ": the journal of an unfinished import was damaged"))
        << again.err;
    EXPECT_FALSE(platform::fileInfo(journal.c_str(), true).exists);
    ToolRun after = zelanctlReg({"get", "HKLM\\Software\\Old", "V0"}, {}, h.err);
    EXPECT_EQ(0, after.exitCode) << after.err;
}

// The damage is said once, by the store as it finds it (whatever its caller
// does), by the reader that finds the journal or by the next after a kill
// before the account went out: zelanctl adds only the command that failed.
TEST(RegistryStore, ADamagedJournalsMessageIsSaidOnce) {
    testsupport::ScopedEnv memory("TMPDIR", inMemory().c_str());
    TempRoot t;
    const HalfLanded h = halfLandedImport(t);
    ASSERT_FALSE(HasFailure());
    const KilledImport import = killImportOnce(h, h.landsNewKey, t.file("killed"));
    const std::string content = joinLines(import.lines).substr(0, 2 + import.lines[1].size() / 2);
    for (bool killedFirst : {false, true}) {
        SCOPED_TRACE(killedFirst ? "said by the next reader" : "said by the reader that finds it");
        TempRoot r;
        startFrom(import, r);
        const std::string journal = r.root() + "/registry/.journal";
        ASSERT_EQ(0, platform::writeFileAtomic(journal.c_str(), content.data(), content.size(), 0600));
        if (killedFirst) {
            int unread[2];
            ASSERT_EQ(0, pipe2(unread, O_CLOEXEC));
            close(unread[0]);
            pid_t child = startZelanctlReg({"get", "HKLM\\Software\\Old", "V0"}, {}, h.err, unread[1]);
            close(unread[1]);
            int status = 0;
            ASSERT_EQ(child, waitpid(child, &status, 0));
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
        }
        ToolRun run = zelanctlReg({"get", "HKLM\\Software\\Old", "V0"}, {}, h.err);
        EXPECT_EQ(1, run.exitCode);
        const std::string said = journal + ": the journal of an unfinished import was damaged (";
        const size_t at = run.err.find(said);
        ASSERT_NE(std::string::npos, at) << run.err;
        EXPECT_EQ(std::string::npos, run.err.find(said, at + 1)) << run.err;
        const size_t end = run.err.find('\n', at);
        ASSERT_NE(std::string::npos, end) << run.err;
        EXPECT_EQ("zelanctl: cannot open HKLM\\Software\\Old\n", run.err.substr(end + 1)) << run.err;
    }
}

// The journal of an import killed with V0, V1 and V2 landed, each of its
// bytes changed in turn, then cut at each: the damage is said with the
// records read, what a whole line names is put back, and the old value of
// a line that is not whole is kept with the journal. None is lost.
TEST(RegistryStore, NoChangedByteOrCutOfAJournalLosesAnOldValue) {
    testsupport::ScopedEnv memory("TMPDIR", inMemory().c_str());
    TempRoot t;
    const HalfLanded h = halfLandedImport(t);
    ASSERT_FALSE(HasFailure());
    const KilledImport killed = killImportOnce(h, h.landsNewKey, t.file("killed"));
    const std::string& before = killed.before;
    // The mode, V0, V1, V2, the new key, the end.
    const std::vector<std::string>& lines = killed.lines;
    ASSERT_EQ(6u, lines.size());
    const std::string journalKilled = joinLines(lines);
    // One root, a fresh copy of the killed one for each trial.
    TempRoot r;
    for (int cut = 0; cut < 2; ++cut) {
        for (size_t at = 0; at < journalKilled.size(); ++at) {
            SCOPED_TRACE((cut ? "cut at " : "changed at ") + std::to_string(at));
            startFrom(killed, r);
            std::string content = journalKilled;
            if (cut)
                content.resize(at);
            else
                content[at] = content[at] == 'X' ? 'Y' : 'X';
            // A line is whole when the cut holds its line end, or the
            // changed byte is neither in it nor the line end before it.
            std::vector<bool> whole;
            for (size_t i = 0, start = 0; i < lines.size(); start += lines[i].size() + 1, ++i) {
                size_t end = start + lines[i].size();
                whole.push_back(cut ? end < at : at + 1 < start || at > end);
            }
            size_t records = 0;
            for (size_t i = 1; i <= 4; ++i)
                records += whole[i];
            const std::string journal = r.root() + "/registry/.journal";
            ASSERT_EQ(0, platform::writeFileAtomic(journal.c_str(), content.data(), content.size(), 0600));
            reg::Key key = hklm;
            key.path = "Software\\Old";
            reg::Value v0;
            std::string said;
            // Said on standard error as well, whatever the caller does with it.
            const std::string written = standardErrorOf(t.file("said.txt"), [&] {
                EXPECT_EQ(reg::errDamaged, reg::getValue(key, "V0", &v0));
                said = reg::lastProblem();
            });
            EXPECT_EQ(said + "\n", written);
            EXPECT_NE(std::string::npos, said.find(journal + ": the journal of an unfinished import was damaged"))
                << said;
            std::string told;
            if (records == 4 && whole[5])
                told = "all its 4 records were read and what they changed was put back, the registry is as it was "
                       "before the import; ";
            else if (records)
                told = "what the " + std::to_string(records) + " record" + (records == 1 ? "" : "s") +
                       " read from it changed was put back, what its other records changed may remain; ";
            else
                told = "no record of it could be read, what the import changed may remain; ";
            EXPECT_NE(std::string::npos, said.find("): " + told + "the journal is kept in " + journal + ".damaged"))
                << said;
            const std::string after = exportAll();
            if (records == 4 && whole[5]) {
                EXPECT_EQ(before, after);
            }
            // V0 and V1 held "old" and are back to it, V2 was made and is
            // gone, where their lines are whole; the new key never landed.
            for (size_t i = 1; i <= 3; ++i) {
                const std::string name = "\"V" + std::to_string(i - 1) + "\"=REG_SZ ";
                EXPECT_EQ(!whole[i], after.find(name + "\"new\"") != std::string::npos) << after;
                EXPECT_EQ(i < 3 && whole[i], after.find(name + "\"old\"") != std::string::npos) << after;
            }
            EXPECT_EQ(std::string::npos, after.find("Software\\New")) << after;
            ASSERT_EQ(0, reg::setDword(hklm, "Next", 1));
            EXPECT_EQ("", lostOldValues(r.root(), {"V0", "V1"}));
            ASSERT_FALSE(HasFailure());
        }
    }
}

// The mode of a journal is checked as each of its lines is: one flipped
// bit turns 'B' (put back, after a refused landing) into 'F' (land) and
// back. A journal whose mode fails its check is damaged: what its records
// changed is put back and the next user is told, instead of a journal
// partly put back being landed the rest of the way, which left a new value
// written and an old one deleted without a word.
TEST(RegistryStore, AJournalWhoseModeFailsItsCheckIsDamaged) {
    testsupport::ScopedEnv memory("TMPDIR", inMemory().c_str());
    TempRoot t;
    const HalfLanded h = halfLandedImport(t);
    ASSERT_FALSE(HasFailure());
    // With the new key's landing refused, the import puts V1 and V0 back:
    // the point before V0's.
    const std::string trace = t.file("trace.txt");
    int putBackV0 = 0;
    {
        TempRoot r;
        seedForHalfLanded();
        platform::removeFile(trace.c_str());
        ToolRun refused = zelanctlReg(
            {"import", h.file}, {{"ZELAN_FAULT_FAIL_AT", std::to_string(h.landsNewKey)}, {"ZELAN_FAULT_TRACE", trace}},
            h.err);
        EXPECT_EQ(1, refused.exitCode);
        putBackV0 = pointNamed(tracedPoints(trace), "registry import put back: HKEY_LOCAL_MACHINE/software/old/.values/v0");
        ASSERT_GT(putBackV0, h.landsNewKey);
    }
    const struct Case {
        const char* journal;
        std::vector<std::pair<std::string, std::string>> faults;
        bool flipped;
        char mode;  // read from the disk
    } cases[] = {
        {"put back as far as V1", {{"ZELAN_FAULT_FAIL_AT", std::to_string(h.landsNewKey)},
                                   {"ZELAN_FAULT_KILL_AT", std::to_string(putBackV0)}}, true, 'B'},
        {"landed as far as V0", {{"ZELAN_FAULT_KILL_AT", std::to_string(h.landsV1)}}, true, 'F'},
        {"put back as far as V1, whole", {{"ZELAN_FAULT_FAIL_AT", std::to_string(h.landsNewKey)},
                                          {"ZELAN_FAULT_KILL_AT", std::to_string(putBackV0)}}, false, 'B'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.journal) + (c.flipped ? ", its mode's bit flipped" : ""));
        TempRoot r;
        seedForHalfLanded();
        const std::string before = exportAll();
        ToolRun killed = zelanctlReg({"import", h.file}, c.faults, h.err);
        ASSERT_EQ(-1, killed.exitCode) << killed.err;
        const std::string journal = r.root() + "/registry/.journal";
        std::string content;
        ASSERT_EQ(0, platform::readWholeFile(journal.c_str(), &content));
        ASSERT_EQ(c.mode, content[0]);
        if (c.flipped) {
            content[0] ^= 'B' ^ 'F';
            ASSERT_EQ(0, platform::writeFileAtomic(journal.c_str(), content.data(), content.size(), 0600));
        }

        ToolRun first = zelanctlReg({"get", "HKLM\\Software\\Old", "V0"}, {}, h.err);
        EXPECT_EQ(before, exportAll());
        EXPECT_FALSE(platform::fileInfo(journal.c_str(), true).exists);
        if (!c.flipped) {
            EXPECT_EQ(0, first.exitCode) << first.err;
            EXPECT_EQ("REG_SZ \"old\"\n", first.out);
            EXPECT_FALSE(platform::fileInfo((journal + ".damaged").c_str(), true).exists);
            continue;
        }
        EXPECT_EQ(1, first.exitCode);
        EXPECT_NE(std::string::npos,
                  first.err.find(journal + ": the journal of an unfinished import was damaged (1 damaged line): all "
                                           "its 4 records were read and what they changed was put back, the registry "
                                           "is as it was before the import; the journal is kept in " +
                                 journal + ".damaged"))
            << first.err;
        std::string kept;
        ASSERT_EQ(0, platform::readWholeFile((journal + ".damaged/journal").c_str(), &kept));
        EXPECT_EQ(content, kept);
        ASSERT_EQ(0, reg::setDword(hklm, "Next", 1));
        EXPECT_TRUE(isEmptyFolder(r.root() + "/registry/.tmp"));
    }
}

// A journal left by the version before journal lines carried checks: no
// check on a record, no end record; or by the one before the mode line
// carried one: the mode alone on its line. It was flushed before it was put
// in place, so it is finished, or put back when it had turned back, as that
// version did; it is not taken for damage.
TEST(RegistryStore, AJournalOfThePreviousFormIsFinishedAsItWas) {
    testsupport::ScopedEnv memory("TMPDIR", inMemory().c_str());
    TempRoot t;
    const HalfLanded h = halfLandedImport(t);
    ASSERT_FALSE(HasFailure());
    const KilledImport killed = killImportOnce(h, h.landsV1, t.file("killed"));
    struct Case {
        const char* mode;
        bool lands;
        bool checkedRecords;
    } cases[] = {{"F", true, false}, {"B", false, false}, {"F", true, true}, {"B", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.checkedRecords ? ", records checked" : ""));
        TempRoot r;
        startFrom(killed, r);
        const std::string& before = killed.before;
        std::vector<std::string> lines = killed.lines;
        ASSERT_EQ(6u, lines.size());
        ASSERT_EQ(0u, lines.back().find("E\t"));
        lines[0] = c.mode;
        if (!c.checkedRecords) {
            lines.pop_back();
            for (size_t i = 1; i < lines.size(); ++i)
                lines[i].erase(lines[i].rfind('\t'));
        }
        const std::string journal = r.root() + "/registry/.journal";
        const std::string content = joinLines(lines);
        ASSERT_EQ(0, platform::writeFileAtomic(journal.c_str(), content.data(), content.size(), 0600));

        ToolRun first = zelanctlReg({"get", "HKLM\\Software\\Old", "V0"}, {}, h.err);
        EXPECT_EQ(0, first.exitCode) << first.err;
        EXPECT_EQ(c.lands ? "REG_SZ \"new\"\n" : "REG_SZ \"old\"\n", first.out);
        EXPECT_EQ(c.lands ? h.after : before, exportAll());
        EXPECT_FALSE(platform::fileInfo(journal.c_str(), true).exists);
        EXPECT_FALSE(platform::fileInfo((journal + ".damaged").c_str(), true).exists);
        ASSERT_EQ(0, reg::setDword(hklm, "Next", 1));
        EXPECT_TRUE(isEmptyFolder(r.root() + "/registry/.tmp"));
    }
}

TEST(RegistryStore, ImportOnAFullDiskChangesNothing) {
    TempRoot t;
    // A small file system of its own, in a mount namespace of a child.
    std::string disk = t.file("disk");
    ASSERT_EQ(0, platform::makeFolder(disk.c_str()));
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        auto report = [&](char code) {
            if (write(pipeFds[1], &code, 1) != 1)
                _exit(3);
            _exit(0);
        };
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=512k") != 0)
            report('s');
        setenv("ZELAN_SYSTEM_ROOT", (disk + "/root").c_str(), 1);
        seedOld(40);
        std::string before;
        if (reg::exportRegistry(&before) != 0)
            report('e');
        int rc = reg::importKeys(bigImport(400));
        std::string after;
        if (rc != platform::errNoSpace || reg::lastProblem().find(disk) == std::string::npos)
            report('r');
        if (reg::exportRegistry(&after) != 0 || after != before)
            report('c');
        // Nothing staged stays behind to fill the disk, and a small change fits.
        if (!isEmptyFolder(disk + "/root/registry/.tmp") || reg::importKeys(bigImport(8)) != 0)
            report('t');
        report('k');
    }
    close(pipeFds[1]);
    char code = 0;
    ssize_t got = read(pipeFds[0], &code, 1);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(1, got);
    if (code == 's')
        GTEST_SKIP() << "no mount namespace here to make a full disk in";
    EXPECT_EQ('k', code) << "e: export failed, r: the import did not fail for want of space, c: the store changed, "
                            "t: leftovers or no room afterwards";
}

// A writer waits for as long as the holder of the lock works, however long
// that is: here an import that rests at each of its steps, several times
// longer in all than the writer's limit, but never that long at once. The
// rests are a tenth of the limit, so a busy machine that stretches them
// does not make one as long as the limit.
TEST(RegistryStore, AWriterWaitsAsLongAsTheHolderWorks) {
    testsupport::ScopedEnv memory("TMPDIR", inMemory().c_str());
    TempRoot t;
    seedOld(8);
    std::string file = bigImportFile(t, 14);
    // The importer stops itself at each step, holding the lock.
    pid_t holder = startZelanctlReg({"import", file}, {{"ZELAN_FAULT_STOP", "1"}}, t.file("err.txt"));
    ASSERT_GT(holder, 0);
    int status = 0;
    ASSERT_EQ(holder, waitpid(holder, &status, WUNTRACED));
    ASSERT_TRUE(WIFSTOPPED(status));
    int folder = open((t.root() + "/registry").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    int locked = flock(folder, LOCK_EX | LOCK_NB), lockError = errno;
    close(folder);
    EXPECT_EQ(-1, locked);
    EXPECT_EQ(EWOULDBLOCK, lockError);

    // The writer says at once that it waits, on a standard error that is a
    // pipe here; it writes a line of its own there when its call returns.
    const int limit = 2000;
    reg::setLockWait(0, limit);
    int notices[2];
    ASSERT_EQ(0, pipe(notices));
    fflush(stderr);
    int savedErr = dup(2);
    dup2(notices[1], 2);
    int written = -1;
    std::string why;
    std::atomic<bool> returned{false};
    std::thread writer([&] {
        written = reg::setDword(hklm, "Writer", 1);
        why = reg::lastProblem();
        returned = true;
        const char end[] = "\nreturned\n";
        EXPECT_EQ(static_cast<ssize_t>(sizeof end - 1), write(notices[1], end, sizeof end - 1));
    });
    std::string told;
    char buffer[256];
    for (ssize_t got; told.find("\n", told.find("waiting for the registry lock")) == std::string::npos &&
                      told.find("returned\n") == std::string::npos &&
                      (got = read(notices[0], buffer, sizeof buffer)) > 0;)
        told.append(buffer, static_cast<size_t>(got));
    dup2(savedErr, 2);
    close(savedErr);
    EXPECT_NE(std::string::npos, told.find("waiting for the registry lock")) << told;
    EXPECT_NE(std::string::npos, told.find("process " + std::to_string(holder))) << told;

    // The writer blocked, each step a tenth of the limit after the one
    // before; the writer is still waiting at each.
    auto start = std::chrono::steady_clock::now();
    int steps = 0;
    bool returnedEarly = false;
    while (WIFSTOPPED(status)) {
        returnedEarly = returnedEarly || returned;
        std::this_thread::sleep_for(std::chrono::milliseconds(limit / 10));
        kill(holder, SIGCONT);
        ++steps;
        if (waitpid(holder, &status, WUNTRACED) != holder)
            break;
    }
    auto held = std::chrono::steady_clock::now() - start;
    if (WIFSTOPPED(status)) {
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
    }
    writer.join();
    close(notices[0]);
    close(notices[1]);
    reg::setLockWait(3000, 30000);
    std::string holderErr;
    platform::readWholeFile(t.file("err.txt").c_str(), &holderErr);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "wait status " << status << (WIFSIGNALED(status) ? ", ended by signal " + std::to_string(WTERMSIG(status)) : "") << ": " << holderErr;
    EXPECT_FALSE(returnedEarly) << why;
    EXPECT_GT(steps, 30);
    EXPECT_GT(held, std::chrono::milliseconds(3 * limit));
    EXPECT_EQ(0, written) << why;
    reg::Value v;
    EXPECT_EQ(0, reg::getValue(hklm, "Writer", &v));
}

TEST(RegistryStore, StuckLockHolderIsNamedAndWaitedForBoundedly) {
    TempRoot t;
    reg::Key key = create("Software\\Wait");
    StoppedLockHolder stopped(t.root() + "/registry");
    ASSERT_TRUE(stopped.holding());
    const pid_t holder = stopped.id();

    reg::setLockWait(100, 600);
    int rc = -1;
    std::string problem;
    std::chrono::steady_clock::duration waited{};
    std::string notice = standardErrorOf(t.file("notice.txt"), [&] {
        auto start = std::chrono::steady_clock::now();
        rc = reg::setDword(key, "V", 1);
        waited = std::chrono::steady_clock::now() - start;
        problem = reg::lastProblem();
    });

    std::string pid = "process " + std::to_string(holder);
    EXPECT_EQ(reg::errLockTimeout, rc);
    EXPECT_NE(std::string::npos, problem.find(pid)) << problem;
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_NE(std::string::npos, notice.find("waiting for the registry lock")) << notice;
    EXPECT_NE(std::string::npos, notice.find(pid)) << notice;
    // Readers do not wait.
    reg::Value v;
    EXPECT_EQ(platform::errNotFound, reg::getValue(key, "V", &v));

    stopped.end();
    EXPECT_EQ(0, reg::setDword(key, "V", 1));
    reg::setLockWait(3000, 30000);
}

// Once a writer gave up on a holder that changes nothing, the process's
// other writers are refused at once, naming it, and say nothing of a wait:
// a run of many changes meets one wait, not one each. A holder that works
// again, or a lock that is free, is waited for, or taken, as ever.
TEST(RegistryStore, AfterOneWaitRanOutTheOthersAreRefusedAtOnceWhileTheHolderStaysStuck) {
    TempRoot t;
    reg::Key key = create("Software\\Wait");
    ASSERT_EQ(0, reg::setDword(key, "Old", 1));
    const std::string folder = t.root() + "/registry";
    StoppedLockHolder stopped(folder);
    ASSERT_TRUE(stopped.holding());
    const std::string pid = "process " + std::to_string(stopped.id());
    struct Reset {
        ~Reset() { reg::setLockWait(3000, 30000); }
    } reset;

    // The first wait says at once how long it may still last.
    reg::setLockWait(0, 1500);
    std::string problem;
    std::string notice = standardErrorOf(t.file("first.txt"), [&] {
        EXPECT_EQ(reg::errLockTimeout, reg::setDword(key, "V", 1));
        problem = reg::lastProblem();
    });
    EXPECT_NE(std::string::npos, problem.find("gave up waiting for the registry lock")) << problem;
    // Whole seconds, rounded up: 2, or 1 where the machine was slow to start the wait.
    EXPECT_EQ(0u, notice.find("waiting for the registry lock on " + folder + ", held by " + pid + " (")) << notice;
    const std::string waiting = "): giving up in ";
    const size_t at = notice.find(waiting);
    ASSERT_NE(std::string::npos, at) << notice;
    const std::string left = notice.substr(at + waiting.size());
    EXPECT_TRUE(left == "2 s if it changes nothing meanwhile\n" || left == "1 s if it changes nothing meanwhile\n")
        << notice;

    // Every kind of change after it: refused without a wait, the holder named.
    const std::vector<std::function<int()>> changes = {
        [&] { return reg::setDword(key, "V", 2); },
        [&] { return reg::deleteValue(key, "Old"); },
        [&] {
            reg::Key made;
            return reg::createKey(key, "Sub", reg::View::Native, &made);
        },
        [&] { return reg::deleteKey(hklm, "Software\\Wait", reg::View::Native); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE("change " + std::to_string(i));
        notice = standardErrorOf(t.file("again.txt"), [&] {
            EXPECT_EQ(reg::errLockTimeout, changes[i]());
            problem = reg::lastProblem();
        });
        EXPECT_EQ("", notice);
        EXPECT_EQ(0u, problem.find("the registry lock on " + folder + " is still held by " + pid + " (")) << problem;
        EXPECT_NE(std::string::npos, problem.find("), which has changed nothing for ")) << problem;
        EXPECT_NE(std::string::npos, problem.find(" s: it is not waited for again")) << problem;
    }

    // A holder seen at work again is waited for again.
    ASSERT_EQ(0, utimensat(AT_FDCWD, (folder + "/.tmp").c_str(), nullptr, 0));
    notice = standardErrorOf(t.file("worked.txt"), [&] {
        EXPECT_EQ(reg::errLockTimeout, reg::setDword(key, "V", 3));
        problem = reg::lastProblem();
    });
    EXPECT_NE(std::string::npos, notice.find("waiting for the registry lock")) << notice;
    EXPECT_NE(std::string::npos, problem.find("gave up waiting")) << problem;

    // Gone, it holds nothing: the next change is made.
    stopped.end();
    EXPECT_EQ(0, reg::setDword(key, "V", 4)) << reg::lastProblem();
}

// An importer stopped after its commit holds the lock with its journal in
// place: each read would finish the journal first. A whole export waits
// for it once, names it once and fails; once the importer is gone, the next
// export finishes the journal and succeeds.
TEST(RegistryStore, AnExportWaitsOnceForAStoppedImporter) {
    testsupport::ScopedEnv memory("TMPDIR", inMemory().c_str());
    TempRoot t;
    seedOld(8);
    std::string file = bigImportFile(t, 20);
    std::string trace = t.file("trace.txt");
    pid_t importer =
        startZelanctlReg({"import", file}, {{"ZELAN_FAULT_STOP", "1"}, {"ZELAN_FAULT_TRACE", trace}}, t.file("err.txt"));
    ASSERT_GT(importer, 0);
    // Stopped at each step; let go until its first landing, the journal
    // committed.
    for (;;) {
        int status = 0;
        ASSERT_EQ(importer, waitpid(importer, &status, WUNTRACED));
        ASSERT_TRUE(WIFSTOPPED(status));
        std::vector<std::string> points = tracedPoints(trace);
        if (points.back().rfind("registry import lands:", 0) == 0)
            break;
        kill(importer, SIGCONT);
    }
    ASSERT_TRUE(platform::fileInfo((t.root() + "/registry/.journal").c_str(), true).exists);

    reg::setLockWait(0, 300);
    std::string exported, problem;
    int rc = -1;
    std::string notice = standardErrorOf(t.file("notice.txt"), [&] {
        rc = reg::exportRegistry(&exported);
        problem = reg::lastProblem();
    });
    reg::setLockWait(3000, 30000);
    kill(importer, SIGKILL);
    waitpid(importer, nullptr, 0);

    auto count = [](const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(reg::errLockTimeout, rc);
    EXPECT_EQ(1, count(problem, "gave up waiting for the registry lock")) << problem;
    EXPECT_NE(std::string::npos, problem.find("process " + std::to_string(importer))) << problem;
    EXPECT_EQ(1, count(notice, "waiting for the registry lock")) << notice;

    EXPECT_EQ(0, reg::exportRegistry(&exported)) << reg::lastProblem();
    EXPECT_FALSE(platform::fileInfo((t.root() + "/registry/.journal").c_str(), true).exists);
}

TEST(RegistryStore, ThreadsAndALockSwappedUnderThemLoseNothing) {
    TempRoot t;
    reg::Key key = create("Software\\Race");
    std::string folder = t.root() + "/registry";
    std::atomic<bool> done{false};
    // Whatever lies where an old lock file would be is taken away all the time.
    std::thread vandal([&] {
        while (!done) {
            platform::removeFile((folder + "/.lock").c_str());
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int w = 0; w < 8; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 25; ++i) {
                std::string name = "W" + std::to_string(w) + "-" + std::to_string(i);
                if (reg::setDword(key, name.c_str(), static_cast<uint32_t>(i)) != 0)
                    ++failures;
                if (i % 5 == 4 && reg::deleteValue(key, name.c_str()) != 0)
                    ++failures;
            }
        });
    for (std::thread& w : writers)
        w.join();
    done = true;
    vandal.join();
    EXPECT_EQ(0, failures.load());
    std::vector<reg::Value> values;
    ASSERT_EQ(0, reg::listValues(key, &values));
    EXPECT_EQ(8u * 20u, values.size());
}

TEST(RegistryStore, NothingInTheStoreFollowsALink) {
    TempRoot t;
    reg::Key key = create("Software\\Linked");
    ASSERT_EQ(0, reg::setDword(key, "Real", 1));
    std::string outside = t.file("outside");
    ASSERT_EQ(0, platform::makeFolder(outside.c_str()));
    std::string secret = outside + "/secret.txt";
    ASSERT_EQ(0, platform::writeFileAtomic(secret.c_str(), "\"Real\"=REG_DWORD 0x00000007\n", 28));
    std::string registry = t.root() + "/registry";
    std::string hive = registry + "/HKEY_LOCAL_MACHINE";
    std::string keyFolder = hive + "/software/linked";

    auto link = [](const std::string& target, const std::string& at) {
        platform::removeTree(at.c_str());
        ASSERT_EQ(0, symlink(target.c_str(), at.c_str())) << at;
    };
    struct Case {
        const char* what;
        std::function<void()> damage;
        std::function<int()> run;
    };
    const Case cases[] = {
        {"a value file linked to a file outside", [&] { link(secret, keyFolder + "/.values/real"); },
         [&] {
             reg::Value v;
             return reg::getValue(key, "Real", &v);
         }},
        {"a value file linked to /dev/zero", [&] { link("/dev/zero", keyFolder + "/.values/real"); },
         [&] {
             std::vector<reg::Value> values;
             return reg::listValues(key, &values);
         }},
        {"a value file that is a pipe",
         [&] {
             platform::removeFile((keyFolder + "/.values/real").c_str());
             ASSERT_EQ(0, mkfifo((keyFolder + "/.values/real").c_str(), 0600));
         },
         [&] {
             reg::Value v;
             return reg::getValue(key, "Real", &v);
         }},
        {"a values folder linked outside", [&] { link(outside, keyFolder + "/.values"); },
         [&] { return reg::setDword(key, "New", 2); }},
        {"a key folder linked outside", [&] { link(outside, hive + "/software/elsewhere"); },
         [&] {
             reg::Key k;
             return reg::createKey(hklm, "Software\\Elsewhere\\Sub", reg::View::Native, &k);
         }},
        {"the temporary folder a dangling link", [&] { link(outside + "/made-by-store", registry + "/.tmp"); },
         [&] { return reg::setDword(hklm, "AtRoot", 3); }},
        {"a hive folder linked outside", [&] { link(outside, registry + "/HKEY_USERS"); },
         [&] { return reg::setDword(reg::rootKey(reg::Hive::Users), "X", 4); }},
    };
    for (const Case& c : cases) {
        c.damage();
        reg::setLockWait(3000, 2000);
        EXPECT_EQ(reg::errDamaged, c.run()) << c.what;
        EXPECT_NE(std::string::npos, reg::lastProblem().find(registry)) << c.what << ": " << reg::lastProblem();
        std::vector<std::string> names;
        ASSERT_EQ(0, platform::listFolder(outside.c_str(), &names));
        EXPECT_EQ(std::vector<std::string>{"secret.txt"}, names) << c.what;
    }
    reg::setLockWait(3000, 30000);
    std::string content;
    ASSERT_EQ(0, platform::readWholeFile(secret.c_str(), &content));
    EXPECT_EQ("\"Real\"=REG_DWORD 0x00000007\n", content);

    // The registry folder itself a link: refused, nothing made at its target.
    TempRoot other;
    ASSERT_EQ(0, platform::makeFolder(other.root().c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), (other.root() + "/registry").c_str()));
    EXPECT_EQ(reg::errDamaged, reg::setDword(hklm, "X", 1));
    std::vector<std::string> names;
    ASSERT_EQ(0, platform::listFolder(outside.c_str(), &names));
    EXPECT_EQ(std::vector<std::string>{"secret.txt"}, names);
}

TEST(RegistryStore, DamageIsReportedWithItsPathAndKept) {
    TempRoot t;
    reg::Key key = create("Software\\Hurt");
    std::string folder = t.root() + "/registry/HKEY_LOCAL_MACHINE/software/hurt";
    struct Case {
        const char* value;
        const char* content;  // null: no damage
    };
    const Case cases[] = {
        {"Good", nullptr},
        {"Cut", "\"Cut\"=REG_SZ \"trunc"},
        {"Short", "\"Short\"=REG_DWORD 0x0000"},  // a line end lost
        {"Byte", "\"Byte\"=REG_DWORD 0x0000zz01\n"},
        {"Type", "\"Type\"=REG_WHATEVER \"x\"\n"},
        {"Other", "\"Someone\"=REG_SZ \"x\"\n"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(0, reg::setDword(key, c.value, 1));
        if (!c.content)
            continue;
        std::string file = folder + "/.values/" + lower(c.value);
        ASSERT_EQ(0, platform::writeFileAtomic(file.c_str(), c.content, std::strlen(c.content))) << file;
    }
    create("Software\\Hurt\\Lost");
    platform::removeFile((folder + "/lost/.key").c_str());
    create("Software\\Hurt\\NoValues");
    platform::removeTree((folder + "/novalues/.values").c_str());

    for (const Case& c : cases) {
        reg::Value v;
        int rc = reg::getValue(key, c.value, &v);
        if (!c.content) {
            EXPECT_EQ(0, rc);
            continue;
        }
        EXPECT_EQ(reg::errDamaged, rc) << c.value;
        EXPECT_NE(std::string::npos, reg::lastProblem().find(folder + "/.values/" + lower(c.value))) << reg::lastProblem();
    }
    std::vector<reg::Value> values;
    EXPECT_EQ(reg::errDamaged, reg::listValues(key, &values));
    ASSERT_EQ(1u, values.size());
    EXPECT_EQ("Good", values[0].name);

    std::string text;
    EXPECT_EQ(reg::errDamaged, reg::exportKeys(key, &text));
    std::string problems = reg::lastProblem();
    for (const char* part : {"/.values/cut:", "/.values/short:", "/.values/byte:", "/.values/type:", "/.values/other:",
                             "/lost: the key has lost its .key file", "/novalues: the key has lost its .values folder"})
        EXPECT_NE(std::string::npos, problems.find(part)) << part << " in " << problems;
    EXPECT_NE(std::string::npos, text.find("\"Good\"=REG_DWORD 0x00000001\n")) << text;
    std::string kept;
    ASSERT_EQ(0, platform::readWholeFile((folder + "/.values/cut").c_str(), &kept));
    EXPECT_EQ("\"Cut\"=REG_SZ \"trunc", kept);
    // A damaged value can still be replaced or deleted; strays are no keys.
    EXPECT_EQ(0, reg::setString(key, "Cut", "whole"));
    EXPECT_EQ(0, reg::deleteValue(key, "Type"));
    ASSERT_EQ(0, platform::makeFolder((folder + "/Upper").c_str()));
    std::vector<std::string> names;
    EXPECT_EQ(reg::errDamaged, reg::listSubKeys(key, &names));
    EXPECT_TRUE(names.empty());
}

TEST(RegistryStore, ExportSkipsKeysDeletedDuringTheWalk) {
    TempRoot t;
    for (int k = 0; k < 30; ++k) {
        reg::Key key = create(("Software\\Churn\\K" + std::to_string(k) + "\\Sub").c_str());
        ASSERT_EQ(0, reg::setDword(key, "V", 1));
    }
    std::atomic<bool> done{false};
    std::thread churn([&] {
        for (int round = 0; !done; ++round) {
            std::string k = "Software\\Churn\\K" + std::to_string(round % 30);
            reg::deleteKey(hklm, (k + "\\Sub").c_str(), reg::View::Native);
            reg::deleteKey(hklm, k.c_str(), reg::View::Native);
            reg::Key again;
            reg::createKey(hklm, (k + "\\Sub").c_str(), reg::View::Native, &again);
            reg::setDword(again, "V", 1);
        }
    });
    int failed = 0;
    for (int i = 0; i < 150; ++i) {
        std::string text;
        reg::Key churned;
        ASSERT_EQ(0, reg::openKey(hklm, "Software\\Churn", reg::View::Native, &churned));
        if (reg::exportKeys(churned, &text) != 0) {
            ++failed;
            ADD_FAILURE() << reg::lastProblem();
        }
    }
    done = true;
    churn.join();
    EXPECT_EQ(0, failed);
}

TEST(RegistryStore, NextWriterClearsWhatAKilledWriterLeft) {
    TempRoot t;
    reg::Key key = create("Software\\Left");
    std::string tmp = t.root() + "/registry/.tmp";
    std::string outside = t.file("outside");
    ASSERT_EQ(0, platform::makeFolder(outside.c_str()));
    ASSERT_EQ(0, platform::writeFileAtomic((outside + "/keep").c_str(), "k", 1));
    ASSERT_EQ(0, platform::makeFolder((tmp + "/k123-4").c_str()));
    ASSERT_EQ(0, platform::makeFolder((tmp + "/k123-4/.values").c_str()));
    ASSERT_EQ(0, platform::writeFileAtomic((tmp + "/k123-4/.key").c_str(), "x", 1));
    ASSERT_EQ(0, platform::writeFileAtomic((tmp + "/v123-5").c_str(), "half", 4));
    ASSERT_EQ(0, symlink(outside.c_str(), (tmp + "/d123-6").c_str()));
    ASSERT_EQ(0, reg::setDword(key, "V", 1));
    EXPECT_TRUE(isEmptyFolder(tmp));
    EXPECT_TRUE(platform::fileInfo((outside + "/keep").c_str()).exists);
}
