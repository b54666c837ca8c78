/*
 * Exercises the installer's file helpers inside a TempRoot, which backs C: paths with a drive_c
 * folder under a temporary simulated root. The tests cover folder creation and whole-file and line
 * I/O that replaces a file only when the new text is complete. They also cover removal of empty
 * folder chains, trees and pattern-matched files, each checked against links, mount points,
 * folders swapped during a walk and the simulated root itself. Smaller tests cover recorded-path
 * checks, text-only '.' and '..' resolution, the hex codec, bounded text buffers and the UTF-8
 * file wrappers.
 */
#include "installer/system/filehelpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "tests/support/temproot.h"

using OrvoUtils::CharString;
using testsupport::TempRoot;

namespace {

// A fatal assertion here ends only this helper, so a failed setup write still lets the test go on
// to its checks.
void write(const std::string& path, const std::string& content) {
    ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), content.data(), content.size()));
}

// A failed read is recorded as a test failure without stopping the test.
std::string read(const std::string& path) {
    std::string content;
    EXPECT_EQ(0, platform::readWholeFile(path.c_str(), &content));
    return content;
}

bool exists(const std::string& path) { return platform::fileInfo(path.c_str(), true).exists; }

void folder(const std::string& path) { ASSERT_EQ(0, platform::makeFolder(path.c_str())); }

// Uses raw open and write, so the name is taken byte for byte, backslashes included; it also
// serves for the /proc maps below. A short write or a failed close counts as failure.
bool writeSmall(const char* path, const std::string& text) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

// Exit code a child returns when no mount could be made; the bind-mount test turns it into a skip.
const int cannotMount = 77;

// Runs body in a child process with a mount namespace of its own, in which
// source is bind-mounted on target, and returns its exit code (cannotMount
// when no mount could be made here). The mount dies with the child, so a
// failing test leaves none behind.
int withBindMount(const std::string& source, const std::string& target, const std::function<int()>& body) {
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // A mount namespace of its own needs privilege; when that fails, the user-namespace route
        // below is tried.
        if (unshare(CLONE_NEWNS) != 0) {
            // Without root, a user namespace of our own may allow it.
            std::string uidMap = "0 " + std::to_string(getuid()) + " 1";
            std::string gidMap = "0 " + std::to_string(getgid()) + " 1";
            // An unprivileged process must write "deny" to setgroups before it may write gid_map.
            // Each map gives id 0 inside to the caller's own id, one id wide.
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeSmall("/proc/self/setgroups", "deny") ||
                !writeSmall("/proc/self/uid_map", uidMap) || !writeSmall("/proc/self/gid_map", gidMap))
                _exit(cannotMount);
        }
        // Making every mount under / private first keeps the bind mount from spreading to the
        // parent's namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            _exit(cannotMount);
        // body's result becomes the child's exit code, so only values 0 to 255 reach the caller.
        _exit(body());
    }
    int status = 0;
    // A child killed by a signal, or a failed wait, gives -1.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace

// count reports the folders made: Program Files, App and bin give 3, and the file name after the
// last backslash is never made.
TEST(MakeDirectories, CreatesFoldersBeforeTheLastSeparator) {
    TempRoot t;
    int count = -1;
    EXPECT_EQ(0, makeDirectories("C:\\Program Files\\App\\bin\\tool.exe", &count));
    EXPECT_EQ(3, count);
    EXPECT_TRUE(exists(t.root() + "/drive_c/Program Files/App/bin"));
    EXPECT_FALSE(exists(t.root() + "/drive_c/Program Files/App/bin/tool.exe"));
    EXPECT_EQ(0, makeDirectories("C:/Program Files/App/lib/", &count));
    EXPECT_EQ(1, count) << "existing folders are not counted";

    std::string native = t.file("n1/n2/");
    EXPECT_EQ(0, makeDirectories(native.c_str(), &count));
    EXPECT_EQ(2, count) << "a path of this system counts its first folder too";

    // A UNC path fails, and nothing is created on the host for its server name.
    EXPECT_EQ(-1, makeDirectories("\\\\zelan-no-such-server\\share\\x\\", &count));
    EXPECT_FALSE(exists("/zelan-no-such-server"));
    // A file standing where a folder must go makes creation fail.
    write(t.root() + "/drive_c/blocker", "x");
    EXPECT_EQ(-1, makePath("C:\\blocker\\sub\\"));
    EXPECT_EQ(-1, makeDirectories(nullptr, &count));
}

TEST(TextFiles, WholeFilesAndLines) {
    TempRoot t;
    std::string path = t.file("text.txt");
    EXPECT_EQ(0, writeTextFile(path.c_str(), "line one\r\nline two"));
    EXPECT_EQ("line one\r\nline two", read(path)) << "no terminating NUL in the file";

    PArray<CharString> lines;
    // readTextLines splits on line ends, dropping the CR LF, and returns the list's new count.
    EXPECT_EQ(2, readTextLines(path.c_str(), lines));
    EXPECT_STREQ("line one", lines[0].c_str());
    EXPECT_STREQ("line two", lines[1].c_str()) << "the last line needs no line end";

    std::string longLine(20000, 'L');
    write(path, "a\n" + longLine + "\n\nz");
    PArray<CharString> more;
    more.Add(CharString("kept"));
    // Lines are appended: "kept" plus the four lines (a, the long one, the empty one and z) give
    // 5, the list's total rather than the lines read.
    EXPECT_EQ(5, readTextLines(path.c_str(), more)) << "appended to the list";
    EXPECT_EQ(longLine, more[2].c_str()) << "a line longer than one piece stays whole";
    EXPECT_STREQ("", more[3].c_str());
    EXPECT_EQ(-1, readTextLines(t.file("none").c_str(), more));

    PArray<CharString> out;
    out.Add(CharString("first"));
    out.Add(CharString());
    // A null CharString is written as "(null)". false replaces the file and true appends, and each
    // call returns the lines it wrote.
    EXPECT_EQ(2, writeTextLines(path.c_str(), out, false));
    EXPECT_EQ(2, writeTextLines(path.c_str(), out, true));
    EXPECT_EQ("first\n(null)\nfirst\n(null)\n", read(path));
    // An empty list, a path whose folder is missing and a full device all give -1.
    EXPECT_EQ(-1, writeTextLines(path.c_str(), PArray<CharString>(), false));
    EXPECT_EQ(-1, writeTextLines(t.file("no/such/file").c_str(), out, false));
    EXPECT_EQ(-1, writeTextFile("/dev/full", "x"));

    OrvoUtils::ByteBuffer buffer;
    int64_t size = -1;
    write(path, std::string("\0\1\2", 3));
    // readWholeFile takes binary content: size and buffer count both hold the three bytes, NUL
    // included.
    ASSERT_EQ(0, readWholeFile(path.c_str(), &size, buffer));
    EXPECT_EQ(3, size);
    ASSERT_EQ(3, buffer.count);
    EXPECT_EQ(2, buffer.data[2]);
    EXPECT_EQ(-1, readWholeFile(t.file("none").c_str(), &size, buffer));
    EXPECT_EQ(3, buffer.count) << "a failure leaves the caller's buffer";
    EXPECT_EQ(-1, readWholeFile(t.path().c_str(), &size, buffer)) << "a folder is no file";
}

// A disk that fills up half-way: the old text stays whole, and nothing of
// the new one is left beside it, whether it comes as one text or as lines.
TEST(TextFiles, AFullDiskKeepsTheOldText) {
    TempRoot t;
    std::string path = t.file("settings.txt");
    PArray<CharString> lines;
    // Sixteen lines of 4095 characters are 4096 bytes each with their newline, 65536 bytes in all,
    // four times the 16 KiB limit below.
    for (int i = 0; i < 16; ++i)
        lines.Add(CharString(std::string(4095, char('a' + i)).c_str()));
    // A 64 KiB text, also four times the limit.
    const std::string text(64 * 1024, 'n');
    const std::function<int()> writers[] = {
        [&] { return writeTextFile(path.c_str(), text.c_str()); },
        [&] { return writeTextLines(path.c_str(), lines, false); },
    };
    for (const auto& writeNew : writers) {
        // SCOPED_TRACE names which writer a failure belongs to.
        SCOPED_TRACE(&writeNew == writers ? "writeTextFile" : "writeTextLines");
        write(path, "the old text\n");
        struct rlimit old;
        ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
        struct rlimit small = old;
        // Caps any file this process writes at 16 KiB, so each writer fails midway.
        small.rlim_cur = 16 * 1024;
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
        // process.
        sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
        int rc = writeNew();
        // The limit and the handler are restored before any assertion, so a failure cannot leave
        // them set for later tests.
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, previous);
        EXPECT_EQ(-1, rc);
        EXPECT_EQ("the old text\n", read(path));
        std::vector<std::string> names;
        // Only settings.txt remains: no partial or temporary file is left beside it.
        ASSERT_EQ(0, platform::listFolder(t.path().c_str(), &names));
        EXPECT_EQ(std::vector<std::string>{"settings.txt"}, names);
    }
    // With room, the lines replace the text.
    EXPECT_EQ(16, writeTextLines(path.c_str(), lines, false));
    // 16 lines of 4095 characters plus a newline each make 16 × 4096 bytes.
    EXPECT_EQ(16u * 4096, read(path).size());
}

TEST(FolderChain, RemovesEmptyAncestorsOnly) {
    TempRoot t;
    std::string base = t.file("base");
    folder(base);
    write(base + "/other", "keeps base");
    folder(base + "/a");
    folder(base + "/a/b");
    // b and then a are removed, 2 levels; base stays because it holds another file.
    EXPECT_EQ(2, removeEmptyFolderChain((base + "/a/b/").c_str()));
    EXPECT_FALSE(exists(base + "/a"));
    EXPECT_TRUE(exists(base + "/other"));

    folder(base + "/full");
    write(base + "/full/file", "x");
    // A folder with content, a missing path and null each remove 0 levels.
    EXPECT_EQ(0, removeEmptyFolderChain((base + "/full").c_str()));
    EXPECT_TRUE(exists(base + "/full/file"));
    EXPECT_EQ(0, removeEmptyFolderChain(t.file("missing").c_str()));
    EXPECT_EQ(0, removeEmptyFolderChain(nullptr));

    // Links are never climbed through or removed.
    std::string target = t.file("target");
    folder(target);
    ASSERT_EQ(0, symlink(target.c_str(), (base + "/link").c_str()));
    // A link at the end of the chain is not removed, and its target stays.
    EXPECT_EQ(0, removeEmptyFolderChain((base + "/link").c_str()));
    EXPECT_TRUE(exists(target));
    folder(target + "/empty");
    std::string through = base + "/link/empty";
    // Reached through the link, target/empty is removed, but the climb stops at the link.
    EXPECT_EQ(1, removeEmptyFolderChain(through.c_str())) << "stops at the link";
    EXPECT_TRUE(exists(base + "/link"));
    EXPECT_TRUE(exists(target));

    // The drive folder itself is never a level.
    ASSERT_EQ(0, makePath("C:\\only\\"));
    // C:\only is removed as 1 level; the drive's folder above it is neither counted nor removed.
    EXPECT_EQ(1, removeEmptyFolderChain("C:\\only"));
    EXPECT_TRUE(exists(t.root() + "/drive_c"));
}

TEST(FolderChain, NeverRemovesADriveOrTheSystemRoot) {
    TempRoot t;
    // Making and then removing a folder leaves the drive folder existing and empty.
    ASSERT_EQ(0, platform::makeFolder("C:\\empty"));
    ASSERT_EQ(0, platform::removeFolder("C:\\empty"));
    ASSERT_TRUE(platform::fileInfo("C:\\").isFolder) << "an empty drive, alone in the root";
    // Drive spellings, a '..' above the drive, the drive's host folder and the root itself: none
    // counts as an empty level.
    const std::string paths[] = {"C:", "C:\\", "c:/", "C:\\..", t.root() + "/drive_c", t.root() + "/drive_c/", t.root()};
    for (const std::string& path : paths) {
        EXPECT_EQ(0, removeEmptyFolderChain(path.c_str())) << path;
        ASSERT_TRUE(exists(t.root() + "/drive_c")) << path;
    }

    write(t.root() + "/drive_c/file", "f");
    folder(t.root() + "/registry");
    write(t.root() + "/registry/values", "v");
    // deleteTree refuses the drive and every path whose '..' climbs out of it.
    for (const char* path : {"C:\\", "C:", "C:\\..\\registry", "C:\\..\\..\\root"})
        EXPECT_FALSE(deleteTree(path)) << path;
    EXPECT_FALSE(deleteTree(t.root().c_str()));
    EXPECT_FALSE(deleteTree(t.path().c_str())) << "a folder holding the root";
    EXPECT_TRUE(exists(t.root() + "/drive_c/file"));
    EXPECT_TRUE(exists(t.root() + "/registry/values"));
    // A plain file inside the drive can still be deleted.
    EXPECT_TRUE(deleteTree("C:\\file"));
}

TEST(DeleteTree, NeverLeavesTheTree) {
    TempRoot t;
    std::string outside = t.file("outside");
    folder(outside);
    write(outside + "/precious", "p");
    std::string tree = t.file("tree");
    folder(tree);
    folder(tree + "/sub");
    write(tree + "/sub/f", "f");
    // A link inside the tree points at a folder outside it.
    ASSERT_EQ(0, symlink(outside.c_str(), (tree + "/sub/escape").c_str()));
    // The tree goes and the link with it, but nothing behind the link.
    EXPECT_TRUE(deleteTree(tree.c_str()));
    EXPECT_FALSE(exists(tree));
    EXPECT_TRUE(exists(outside + "/precious"));
    // A tree already gone, or null, gives false; a single file counts as a tree and is deleted.
    EXPECT_FALSE(deleteTree(tree.c_str()));
    EXPECT_FALSE(deleteTree(nullptr));
    write(t.file("single"), "s");
    EXPECT_TRUE(deleteTree(t.file("single").c_str()));
}

TEST(MatchingFiles, RemovesInEveryRealSubFolder) {
    TempRoot t;
    std::string outside = t.file("outside");
    folder(outside);
    write(outside + "/keep.tmp", "k");
    std::string top = t.file("top");
    folder(top);
    folder(top + "/sub");
    folder(top + "/sub/deep");
    write(top + "/a.tmp", "");
    write(top + "/b.TMP", "");
    write(top + "/c.txt", "");
    write(top + "/sub/deep/d.tmp", "");
    ASSERT_EQ(0, symlink(outside.c_str(), (top + "/sub/linked").c_str()));

    // Matching ignores case, so b.TMP goes: a.tmp, b.TMP and sub/deep/d.tmp make 3.
    EXPECT_EQ(3, removeMatchingFiles(top.c_str(), "*.tmp", true));
    EXPECT_FALSE(exists(top + "/a.tmp"));
    EXPECT_FALSE(exists(top + "/b.TMP"));
    EXPECT_TRUE(exists(top + "/c.txt"));
    EXPECT_FALSE(exists(top + "/sub/deep")) << "emptied folders go with the flag";
    // The link under sub is neither matched nor entered.
    EXPECT_TRUE(exists(top + "/sub/linked"));
    EXPECT_TRUE(exists(outside + "/keep.tmp")) << "the link was not followed";

    // These fail: a missing folder, a pattern with a path part, a start that is a link (with or
    // without a trailing slash), and null.
    EXPECT_EQ(-1, removeMatchingFiles(t.file("none").c_str(), "*", false));
    EXPECT_EQ(-1, removeMatchingFiles(top.c_str(), "..\\outside\\*", false));
    EXPECT_EQ(-1, removeMatchingFiles((top + "/sub/linked").c_str(), "*", false));
    EXPECT_EQ(-1, removeMatchingFiles((top + "/sub/linked/").c_str(), "*", false));
    EXPECT_EQ(-1, removeMatchingFiles(nullptr, "*", false));
    EXPECT_TRUE(exists(outside + "/keep.tmp"));
}

// The root, a folder holding it and the root's own folders are never walked:
// emptying them would lose the simulated machine. In a drive the matching
// files go and the drive's folder stays.
TEST(MatchingFiles, NeverEmptiesTheSystemRootOrItsOwnFolders) {
    TempRoot t;
    write("C:\\keep.tmp", "k");
    folder("C:\\sub");
    write("C:\\sub\\x.tmp", "x");
    folder(t.root() + "/registry");
    write(t.root() + "/registry/values", "v");
    folder(t.root() + "/RecycleBin");
    write(t.root() + "/RecycleBin/item", "i");
    write(t.root() + "/firewall.txt", "f");
    const std::string kept[] = {"drive_c/keep.tmp", "drive_c/sub/x.tmp", "registry/values", "RecycleBin/item",
                                "firewall.txt"};
    // The root with or without a slash, the folder holding it, two of the root's own folders, and
    // a path that reaches one of them through '..' out of the drive.
    const std::string paths[] = {t.root(), t.root() + "/", t.path(), t.root() + "/registry", t.root() + "/RecycleBin",
                                 t.root() + "/drive_c/../registry"};
    for (const std::string& path : paths) {
        EXPECT_EQ(-1, removeMatchingFiles(path.c_str(), "*", true)) << path;
        for (const std::string& k : kept)
            ASSERT_TRUE(exists(t.root() + "/" + k)) << k << " after " << path;
    }
    EXPECT_EQ(2, removeMatchingFiles("C:\\", "*", true));
    EXPECT_FALSE(exists(t.root() + "/drive_c/sub"));
    EXPECT_TRUE(platform::fileInfo("C:\\").isFolder);
    EXPECT_TRUE(exists(t.root() + "/registry/values"));
}

TEST(MatchingFiles, ListedNamesAreNeverReadAsPaths) {
    TempRoot t;
    // Native names with backslashes in them, which no path text can reach.
    auto here = [](const std::string& native) { return access(native.c_str(), F_OK) == 0; };
    write(t.file("victim.tmp"), "v");
    folder(t.file("outside"));
    write(t.file("outside/keep.tmp"), "k");
    std::string top = t.file("top");
    folder(top);
    folder(top + "/x");
    write(top + "/x/stay.txt", "s");
    // One file whose single name holds backslashes; read as a Windows path, it would climb to
    // victim.tmp.
    ASSERT_TRUE(writeSmall((top + "/x\\..\\..\\victim.tmp").c_str(), ""));
    ASSERT_EQ(0, symlink(t.file("outside").c_str(), (top + "/L").c_str()));
    // A file named L followed by a backslash and a dot, which, read as a path, would mean the
    // linked folder.
    ASSERT_TRUE(writeSmall((top + "/L\\.").c_str(), ""));

    // Only the odd-named file matches *.tmp, taken as a plain name; victim.tmp outside the tree
    // stays.
    EXPECT_EQ(1, removeMatchingFiles(top.c_str(), "*.tmp", true));
    EXPECT_FALSE(here(top + "/x\\..\\..\\victim.tmp"));
    EXPECT_TRUE(exists(t.file("victim.tmp")));
    EXPECT_TRUE(exists(t.file("outside/keep.tmp")));
    EXPECT_TRUE(here(top + "/L\\."));
    EXPECT_TRUE(exists(top + "/x/stay.txt"));

    // L* matches the link itself and the file L\., so 2 are removed and the link's target keeps
    // its file.
    EXPECT_EQ(2, removeMatchingFiles(top.c_str(), "L*", false)) << "the link and the file named like a path";
    EXPECT_FALSE(here(top + "/L\\."));
    EXPECT_TRUE(exists(t.file("outside/keep.tmp")));
}

TEST(MatchingFiles, AFolderSwappedForALinkIsNeverFollowed) {
    TempRoot t;
    std::string outside = t.file("outside");
    folder(outside);
    write(outside + "/victim.tmp", "v");
    std::string top = t.file("top");
    folder(top);
    std::string real = top + "/d";
    std::string link = top + "/l";
    folder(real);
    ASSERT_EQ(0, symlink(outside.c_str(), link.c_str()));
    // The folder, wherever the swapping has put it.
    int held = open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_LE(0, held);

    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    // Keeps swapping the real folder and the link by name with RENAME_EXCHANGE, so at any moment
    // either name may be the link.
    std::thread swapper([&] {
        while (!stop.load())
            if (renameat2(AT_FDCWD, real.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0)
                ++swaps;
    });
    int escapedAt = 0;
    int baitTaken = 0;
    const int rounds = 5000;
    for (int round = 1; round <= rounds && escapedAt == 0; ++round) {
        // Each round puts bait.tmp into the real folder through the held handle.
        int bait = openat(held, "bait.tmp", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (bait >= 0)
            close(bait);
        removeMatchingFiles(top.c_str(), "*.tmp", false);
        // Bait gone means the walk reached the real folder under whichever name it had.
        if (faccessat(held, "bait.tmp", F_OK, 0) != 0)
            ++baitTaken;
        // The first round in which victim.tmp behind the link vanished ends the loop.
        if (!exists(outside + "/victim.tmp"))
            escapedAt = round;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(0, escapedAt) << "a file outside the tree was deleted";
    // Swaps did happen, and the walk still reached the real folder at least once.
    EXPECT_LT(0, swaps.load());
    EXPECT_LT(0, baitTaken) << "the walk went on while the folder moved";
    EXPECT_TRUE(exists(outside + "/victim.tmp"));

    int bait = openat(held, "bait.tmp", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_LE(0, bait);
    close(bait);
    // With the swapper stopped, a walk removes exactly the bait, under whichever name the real
    // folder now has.
    EXPECT_EQ(1, removeMatchingFiles(top.c_str(), "*.tmp", false));
    EXPECT_NE(0, faccessat(held, "bait.tmp", F_OK, 0)) << "the real folder is still walked";
    close(held);
}

TEST(Removal, StopsAtAMountPoint) {
    TempRoot t;
    std::string victim = t.file("victim");
    folder(victim);
    write(victim + "/precious.tmp", "p");
    std::string tree = t.file("tree");
    folder(tree);
    folder(tree + "/mnt");
    write(tree + "/a.tmp", "");
    write(tree + "/other", "");
    // Inside the child: if precious.tmp is not visible under mnt, the mount did not take hold and
    // the test skips.
    int code = withBindMount(victim, tree + "/mnt", [&] {
        if (!exists(tree + "/mnt/precious.tmp"))
            return cannotMount;
        // Only a.tmp may go, not precious.tmp behind the mount point; deleteTree must report false
        // because mnt cannot go.
        int removed = removeMatchingFiles(tree.c_str(), "*.tmp", true);
        bool deleted = deleteTree(tree.c_str());
        // Packs the two checks into bits: 1 for a wrong count, 2 when deleteTree reported success.
        return (removed == 1 ? 0 : 1) | (deleted ? 2 : 0);
    });
    if (code == cannotMount)
        GTEST_SKIP() << "no bind mount can be made here (needs root or user namespaces)";
    EXPECT_EQ(0, code) << "1: wrong count, 2: a tree with a mount point in it reported deleted";
    // After the child ends, and the mount with it, the victim keeps its file while a.tmp and other
    // were removed.
    EXPECT_TRUE(exists(victim + "/precious.tmp"));
    EXPECT_FALSE(exists(tree + "/a.tmp"));
    EXPECT_FALSE(exists(tree + "/other"));
    EXPECT_TRUE(exists(tree + "/mnt")) << "the mount point itself stays";
}

TEST(SmallHelpers, ExtensionsTempPathAndTexts) {
    struct Case {
        const char* in;
        const char* out;
        int cut;
    };
    // cut is 1 when an extension was removed, and only the last one goes. Names like .profile and
    // a..b, or a dot before a folder separator, are left whole.
    const Case cases[] = {
        {"file.txt", "file", 1},   {"archive.tar.gz", "archive.tar", 1}, {".profile", ".profile", 0},
        {"a..b", "a..b", 0},       {"dir.d\\name", "dir.d\\name", 0},   {"dir\\.hidden", "dir\\.hidden", 0},
        {"noext", "noext", 0},     {"", "", 0},
    };
    for (const Case& c : cases) {
        char buffer[64];
        std::strcpy(buffer, c.in);
        EXPECT_EQ(c.cut, stripExtension(buffer)) << c.in;
        EXPECT_STREQ(c.out, buffer) << c.in;
    }

    char temp[512];
    // The temp path is the platform's temp folder; a 2-byte buffer is too small and gives 1.
    EXPECT_EQ(0, getTempPathUtf8(temp, sizeof temp));
    EXPECT_EQ(platform::tempFolder(), temp);
    char tiny[2];
    EXPECT_EQ(1, getTempPathUtf8(tiny, sizeof tiny));

    const char* parts[] = {"alpha", "gamma", "alpha"};
    const char* text = "alpha beta gamma alpha!";
    // The search finds alpha, then gamma after it, then alpha after that; the result points at the
    // last match, offset 17 in the text.
    EXPECT_EQ(text + 17, findTextsInOrder(text, parts, 3));
    const char* wrongOrder[] = {"gamma", "beta"};
    EXPECT_EQ(nullptr, findTextsInOrder(text, wrongOrder, 2));
    EXPECT_EQ(nullptr, findTextsInOrder(text, parts, 0));
    EXPECT_EQ(nullptr, findTextsInOrder(nullptr, parts, 1));

    // Only ASCII letters are lowered; the bytes after the space stay as they were.
    char lower[] = "MiXeD \xc3\x89";
    lowerCaseInPlace(lower);
    EXPECT_STREQ("mixed \xc3\x89", lower);

    setProgramPath(std::string(2000, 'p').c_str());
    // Stored program paths are cut to 1559 characters.
    EXPECT_EQ(1559u, std::strlen(getProgramPath()));
    setProgramPath("/opt/app/installer");
    EXPECT_STREQ("/opt/app/installer", getProgramPath());

    char buffer[textBufferSize];
    // copyToTextBuffer returns the copied length, cut at 1559 for a 1600-character text.
    EXPECT_EQ(1559, copyToTextBuffer(buffer, std::string(1600, 'c').c_str()));
    EXPECT_EQ(1559, textBufferLength(buffer));
    copyToTextBuffer(buffer, "ab");
    appendToTextBuffer(buffer, "cd");
    EXPECT_STREQ("abcd", buffer);
    // A null part is skipped.
    EXPECT_STREQ("xyz", concatTexts("x", nullptr, "yz").c_str());
}

// folder=true requires the trailing separator, and false forbids it. Roots, UNC, relative and
// drive-relative paths, empty text and any '.' or '..' part are unfit, while "..x" is an ordinary
// name.
TEST(SmallHelpers, RecordedPathsMustNameExactlyOnePlace) {
    struct Case {
        const char* path;
        bool folder;
        const char* problem;  // null: fit
    } cases[] = {
        {"C:\\App\\a.txt", false, nullptr},
        {"c:/App/a.txt", false, nullptr},
        {"\\opt\\app\\a", false, nullptr},
        {"/opt/app/", true, nullptr},
        {"C:\\App\\", true, nullptr},
        {"C:\\App\\", false, "names a folder"},
        {"C:\\", true, "names a root"},
        {"/", true, "names a root"},
        {"//", true, "not a full path"},
        {"\\\\server\\share\\a", false, "not a full path"},
        {"App\\a.txt", false, "not a full path"},
        {"C:App\\a.txt", false, "not a full path"},
        {"", false, "no path"},
        {"C:\\App\\..\\Windows\\x", false, "the path has a '.' or '..' part"},
        {"/opt/./a", false, "the path has a '.' or '..' part"},
        {"/opt/app/..", true, "the path has a '.' or '..' part"},
        {"/opt/..x/a", false, nullptr},
    };
    for (const Case& c : cases) {
        const char* problem = unfitRecordedPath(c.path, c.folder);
        EXPECT_STREQ(c.problem, problem) << c.path;
    }
    // A null path counts as no path, and the folder flag may be left out.
    EXPECT_STREQ("no path", unfitRecordedPath(nullptr));
}

// "." and ".." parts of a full path go by its text alone, as Windows
// resolves them: a ".." at the drive's root (or this system's) stays there,
// and a path that is not full stays as it was.
TEST(SmallHelpers, DotPartsResolveByTheTextAlone) {
    struct Case {
        const char* path;
        const char* resolved;
    } cases[] = {
        {"C:\\Program Files\\Zelan\\..\\Zelan Shared\\a.txt", "C:\\Program Files\\Zelan Shared\\a.txt"},
        {"C:\\App\\.\\sub\\.\\", "C:\\App\\sub\\"},
        {"c:/App//x/../y", "c:\\App\\y"},
        {"C:\\App\\..", "C:\\"},
        {"C:\\App\\..\\..\\x", "C:\\x"},
        {"C:\\..", "C:\\"},
        {"C:\\..\\..\\Program Files\\.\\x", "C:\\Program Files\\x"},
        {"\\opt\\app\\..\\b", "\\opt\\b"},
        {"/..", "\\"},
        {"C:\\a..b\\...\\c", "C:\\a..b\\...\\c"},
        {"App\\..\\x", "App\\..\\x"},
        {"C:App\\..\\x", "C:App\\..\\x"},
        {"\\\\server\\share\\..\\x", "\\\\server\\share\\..\\x"},
    };
    for (const Case& c : cases) {
        std::string path = c.path;
        // Separators become backslashes and doubled ones collapse, so "c:/App//x/../y" gives
        // "c:\App\y".
        resolveDotParts(&path);
        EXPECT_EQ(c.resolved, path) << c.path;
    }
    struct Parts {
        const char* path;
        bool dots;
    } parts[] = {
        {"C:\\a\\.\\b", true}, {"C:/a/../b", true}, {"..", true},      {".", true},
        {"C:\\a\\..", true},   {"C:/x/./", true},   {"C:\\a..b\\...\\c", false},
        {"C:\\a.\\.b", false}, {"C:\\x\\..y", false}, {"", false},      {"C:\\x\\y.", false},
    };
    // Only whole '.' or '..' parts count; "a..b", ".b" and "y." are ordinary names.
    for (const Parts& p : parts)
        EXPECT_EQ(p.dots, hasDotParts(p.path)) << p.path;
    struct Last {
        const char* path;
        size_t at;
    } lasts[] = {
        {"C:\\a\\b.txt", 4}, {"C:/a/b", 4}, {"C:\\a/b\\", 6},
        {"\\", 0},           {"name", std::string::npos}, {"", std::string::npos},
    };
    // Gives the later of the last backslash and the last slash, so in "C:\a/b\" it is the trailing
    // one at 6; npos when there is none.
    for (const Last& l : lasts)
        EXPECT_EQ(l.at, lastSeparator(l.path)) << l.path;
    struct Place {
        const char* path;
        bool folder;
        const char* problem;  // null: fit
    } places[] = {
        {"C:\\App\\sub\\..\\a.txt", false, nullptr},
        {"C:\\App\\.", false, "names a folder"},
        {"C:\\App\\..", false, "names a folder"},
        {"C:\\App\\..", true, "names a root"},
        {"C:\\..\\a.txt", false, nullptr},
        {"C:\\..\\..", true, "names a root"},
        {"\\opt\\..\\etc\\passwd", false, "it lies outside the machine's drives"},
    };
    testsupport::TempRoot t;
    for (const Place& p : places) {
        std::string path = p.path;
        // unfitMachinePlace resolves the path in place before judging it. So "C:\App\." and
        // "C:\App\.." name folders, "C:\App\.." with the folder flag names a root, and
        // "\opt\..\etc\passwd" lies outside the drives.
        EXPECT_STREQ(p.problem, unfitMachinePlace(&path, p.folder)) << p.path;
    }
}

TEST(SmallHelpers, HexCodec) {
    struct Digit {
        char c;
        int value;
    };
    // Digits match in either case.
    for (const Digit& d : {Digit{'0', 0}, Digit{'9', 9}, Digit{'a', 10}, Digit{'F', 15}, Digit{'f', 15}})
        EXPECT_EQ(d.value, hexDigitValue(d.c)) << d.c;

    unsigned char bytes[4] = {};
    // Six digits fill 3 of the 4 bytes.
    EXPECT_EQ(0, hexDecode(bytes, 4, "0aFf7C"));
    EXPECT_EQ(0x0a, bytes[0]);
    EXPECT_EQ(0xff, bytes[1]);
    EXPECT_EQ(0x7c, bytes[2]);
    char text[16];
    EXPECT_EQ(0, hexEncode(text, sizeof text, bytes, 3));
    EXPECT_STREQ("0aff7c", text) << "upper-case digits come back lower-case";
    // An odd digit count, a non-hex digit or a null buffer gives -1.
    EXPECT_EQ(-1, hexDecode(bytes, 4, "abc"));
    EXPECT_EQ(-1, hexDecode(bytes, 4, "zz"));
    EXPECT_EQ(-1, hexDecode(nullptr, 4, "00"));
    // Only byteCount bytes are decoded, so "1122" into one byte gives 0x11.
    EXPECT_EQ(0, hexDecode(bytes, 1, "1122")) << "stops after byteCount bytes";
    EXPECT_EQ(0x11, bytes[0]);

    // 3 bytes need 2 × 3 + 1 = 7 characters with the NUL, so 6 fails and 7 fits.
    EXPECT_EQ(-1, hexEncode(text, 6, bytes, 3)) << "needs twice the bytes plus one";
    EXPECT_EQ(0, hexEncode(text, 7, bytes, 3));
    // A null source, a negative count, or no room even for the NUL gives -1; zero bytes into one
    // character gives "".
    EXPECT_EQ(-1, hexEncode(text, sizeof text, nullptr, 1));
    EXPECT_EQ(-1, hexEncode(text, sizeof text, bytes, -1));
    EXPECT_EQ(-1, hexEncode(text, 0, bytes, 0));
    EXPECT_EQ(0, hexEncode(text, 1, bytes, 0));
    EXPECT_STREQ("", text);
}

TEST(SmallHelpers, FileWrappers) {
    TempRoot t;
    std::string a = t.file("a");
    std::string b = t.file("b");
    FILE* f = openFileUtf8(a.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs("x", f);
    fclose(f);
    EXPECT_EQ(0, renameFileUtf8(a.c_str(), b.c_str()));
    // a no longer exists after the first rename, so the second rename fails.
    EXPECT_EQ(-1, renameFileUtf8(a.c_str(), b.c_str()));
    EXPECT_EQ(0, unlinkFileUtf8(b.c_str()));
    // removeFileUtf8 fails on a missing file and on a folder; removeFolderUtf8 removes the folder.
    EXPECT_EQ(-1, removeFileUtf8(b.c_str()));
    folder(t.file("dir"));
    EXPECT_EQ(-1, removeFileUtf8(t.file("dir").c_str()));
    EXPECT_EQ(0, removeFolderUtf8(t.file("dir").c_str()));
    EXPECT_EQ(nullptr, openFileUtf8(t.file("none").c_str(), "r"));

    // openPipeUtf8 runs a shell command and reads its output; closePipe gives 0 here.
    FILE* pipe = openPipeUtf8("printf piped", "r");
    ASSERT_NE(nullptr, pipe);
    char line[16] = {};
    ASSERT_NE(nullptr, fgets(line, sizeof line, pipe));
    EXPECT_STREQ("piped", line);
    EXPECT_EQ(0, closePipe(pipe));
}
