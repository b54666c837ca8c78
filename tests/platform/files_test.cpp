#include "platform/filenotes.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <malloc.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/firewall.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/settingchange.h"
#include "platform/statelock.h"
#include "platform/systemroot.h"
#include "tests/support/sanitizers.h"
#include "tests/support/scopedenv.h"
#include "tests/support/temproot.h"

using testsupport::TempRoot;

TEST(SystemRoot, MapsPathTexts) {
    TempRoot t;
    struct Case {
        const char* text;
        std::string native;
    };
    const Case cases[] = {
        {"C:\\Program Files\\X", t.root() + "/drive_c/Program Files/X"},
        {"d:/a\\b", t.root() + "/drive_d/a/b"},
        {"C:", t.root() + "/drive_c"},
        {"C:\\", t.root() + "/drive_c"},
        {"\\home\\me\\x", "/home/me/x"},
        {"/usr/share", "/usr/share"},
        {"rel\\a", "rel/a"},
        {"", ""},
        // ".." never climbs above a drive's root.
        {"C:\\..", t.root() + "/drive_c"},
        {"C:\\..\\registry", t.root() + "/drive_c/registry"},
        {"c:/../../x", t.root() + "/drive_c/x"},
        {"C:\\a\\..\\..\\b\\.\\c\\", t.root() + "/drive_c/b/c/"},
        {"C:a\\..\\..", t.root() + "/drive_c"},
        // A network path names nothing on this machine.
        {"\\\\server\\share\\x", ""},
        {"//server/share", ""},
        {"\\/tmp", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.native, platform::nativePath(c.text)) << c.text;
    EXPECT_EQ("", platform::nativePath(nullptr));
    EXPECT_TRUE(platform::fileInfo((t.root() + "/drive_c").c_str()).isFolder);
}

// What may be installed to: a place on a drive of the machine, however it
// is spelled, and nothing else of the root or of this system.
TEST(SystemRoot, PlacesOnTheDrives) {
    TempRoot t;
    struct Case {
        std::string path;
        bool onDrive;
    };
    std::string native = t.root();
    std::replace(native.begin(), native.end(), '/', '\\');
    std::string rootLink = t.file("root-link");
    std::replace(rootLink.begin(), rootLink.end(), '/', '\\');
    const Case cases[] = {
        {"C:\\Program Files\\X", true},
        {"d:/a", true},
        {"C:\\..\\x", true},
        {"C:\\", false},
        {"C:", false},
        {native + "\\drive_c\\x", true},
        {native + "\\drive_c", false},
        {native + "\\registry\\x", false},
        {native + "\\drive_c\\..\\registry", false},
        {native + "\\drive_cc\\x", false},
        {"\\opt\\x", false},
        {"\\\\server\\share\\x", false},
        {"rel\\x", false},
        {"", false},
        // A link on the way may lead to a drive, not out of the drives: not
        // to this system, nor to the root's registry, nor as a whole drive.
        // One at the end is the operation's to refuse or replace.
        {"C:\\in\\x", true},
        {"C:\\in\\new\\x", true},
        {"C:\\out\\x", false},
        {"C:\\out\\new\\deeper\\x", false},
        {"C:\\out", true},
        {"C:\\reg\\x", false},
        {"E:\\x", false},
        // The root named through a link is the same root.
        {rootLink + "\\drive_c\\x", true},
        {rootLink + "\\registry\\x", false},
    };
    ASSERT_EQ(0, platform::makeFolder(platform::driveFolder('C').c_str()));
    ASSERT_EQ(0, platform::makeFolder((t.root() + "/registry").c_str()));
    ASSERT_EQ(0, symlink(t.path().c_str(), (t.root() + "/drive_c/out").c_str()));
    ASSERT_EQ(0, symlink((t.root() + "/drive_c").c_str(), (t.root() + "/drive_c/in").c_str()));
    ASSERT_EQ(0, symlink((t.root() + "/registry").c_str(), (t.root() + "/drive_c/reg").c_str()));
    ASSERT_EQ(0, symlink(t.path().c_str(), (t.root() + "/drive_e").c_str()));
    ASSERT_EQ(0, symlink(t.root().c_str(), t.file("root-link").c_str()));
    for (const Case& c : cases) {
        EXPECT_EQ(c.onDrive, platform::mapsOntoDrive(c.path.c_str())) << c.path;
        // Asked of the folder once for all its entries, the same answer.
        size_t cut = c.path.find_last_of("\\/");
        if (cut != std::string::npos && cut + 1 < c.path.size() && c.path.compare(cut + 1, std::string::npos, "..") != 0) {
            EXPECT_EQ(c.onDrive, platform::entriesMapOntoDrive(c.path.substr(0, cut + 1).c_str())) << c.path;
        }
    }
    EXPECT_TRUE(platform::entriesMapOntoDrive("C:\\"));
    EXPECT_TRUE(platform::entriesMapOntoDrive("C:"));
    EXPECT_FALSE(platform::entriesMapOntoDrive(""));
    EXPECT_FALSE(platform::entriesMapOntoDrive("C:\\out"));
    // Asking makes no drive.
    EXPECT_FALSE(platform::fileInfo((t.root() + "/drive_d").c_str()).exists);
}

// Looking and reading make nothing: a drive path on a root that is not there
// yet is simply not found, and only what creates a file makes the drive.
TEST(SystemRoot, ReadingCreatesNeitherRootNorDrive) {
    TempRoot t;
    const char* path = "C:\\frames\\frame.quv";
    EXPECT_EQ(t.root() + "/drive_c/frames/frame.quv", platform::nativePathForReading(path));
    int error = 0;
    EXPECT_FALSE(platform::fileInfo(path, false, &error).exists);
    EXPECT_EQ(platform::errNotFound, error);
    std::string content;
    EXPECT_EQ(platform::errNotFound, platform::readWholeFile(path, &content));
    platform::File file;
    EXPECT_EQ(platform::errNotFound, file.open(path, platform::OpenRead | platform::OpenWrite));
    EXPECT_EQ(nullptr, platform::openStdio(path, "rb", &error));
    EXPECT_EQ(platform::errNotFound, error);
    std::vector<std::string> names;
    EXPECT_NE(0, platform::listFolder("C:\\frames", &names));
    EXPECT_NE(0, platform::findFiles("C:\\*.quv", &names));
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(platform::sameFile(path, path));
    EXPECT_FALSE(platform::fileInfo(t.root().c_str()).exists);

    ASSERT_EQ(0, file.open("C:\\new.txt", platform::OpenWrite | platform::OpenCreate));
    EXPECT_TRUE(platform::fileInfo((t.root() + "/drive_c/new.txt").c_str()).exists);
    FILE* stream = platform::openStdio("D:\\new.txt", "rb");
    EXPECT_EQ(nullptr, stream);
    EXPECT_FALSE(platform::fileInfo((t.root() + "/drive_d").c_str()).exists);
    stream = platform::openStdio("D:\\new.txt", "wb");
    ASSERT_NE(nullptr, stream);
    std::fclose(stream);
    EXPECT_TRUE(platform::fileInfo((t.root() + "/drive_d/new.txt").c_str()).exists);
}

// The way back, for a folder chosen on the simulated drives.
TEST(SystemRoot, DrivesAndWindowsPathsOfNativePaths) {
    TempRoot t;
    EXPECT_EQ("C", platform::driveLetters());
    ASSERT_EQ(0, platform::makeFolder((t.root() + "/drive_e").c_str()));
    ASSERT_EQ(0, platform::makeFolder((t.root() + "/drive_d").c_str()));
    ASSERT_EQ(0, symlink("/tmp", (t.root() + "/drive_f").c_str()));
    ASSERT_EQ(0, platform::writeFileAtomic((t.root() + "/drive_g").c_str(), "x", 1));
    // Folders only, no links, in order.
    EXPECT_EQ("CDE", platform::driveLetters());
    struct Case {
        std::string native;
        const char* windows;
    };
    const Case cases[] = {
        {t.root() + "/drive_c", "C:\\"},
        {t.root() + "/drive_c/", "C:\\"},
        {t.root() + "/drive_c/Program Files/X", "C:\\Program Files\\X"},
        {t.root() + "/drive_d//a/./b/", "D:\\a\\b"},
        {t.root() + "/drive_c/a/../../x", ""},
        {t.root() + "/drive_cx", ""},
        {t.root() + "/drive_C/x", ""},
        {t.root() + "/registry", ""},
        {"/usr/share", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.windows, platform::windowsPath(c.native)) << c.native;
        if (*c.windows) {
            EXPECT_EQ(platform::nativePath(c.windows), platform::nativePath(platform::windowsPath(c.native).c_str()));
        }
    }
}

TEST(SystemRoot, NetworkPathsAreNotFound) {
    TempRoot t;
    ASSERT_EQ(0, platform::makeFolder(t.file("share").c_str()));
    ASSERT_EQ(0, platform::writeFileAtomic(t.file("share/f").c_str(), "local", 5));
    // The same folder spelled as a server and share: a leading pair of
    // separators, which this system would otherwise read as its own root.
    std::string unc = "\\\\" + t.path().substr(1) + "\\share";
    int error = 0;
    EXPECT_FALSE(platform::fileInfo((unc + "\\f").c_str(), false, &error).exists);
    EXPECT_EQ(platform::errNotFound, error);
    std::string content;
    EXPECT_EQ(platform::errNotFound, platform::readWholeFile((unc + "\\f").c_str(), &content));
    EXPECT_NE(0, platform::writeFileAtomic((unc + "\\g").c_str(), "x", 1));
    EXPECT_NE(0, platform::makeFolder((unc + "\\sub").c_str()));
    EXPECT_NE(0, platform::removeTree(unc.c_str()));
    EXPECT_NE(0, platform::recyclePath((unc + "\\f").c_str()));
    std::vector<std::string> names;
    EXPECT_NE(0, platform::findFiles((unc + "\\*").c_str(), &names));
    ASSERT_EQ(0, platform::readWholeFile(t.file("share/f").c_str(), &content));
    EXPECT_EQ("local", content);
    ASSERT_EQ(0, platform::listFolder(t.file("share").c_str(), &names));
    EXPECT_EQ(std::vector<std::string>{"f"}, names);
}

// The system root, everything directly in it and every folder above it stay,
// however the removal spells them.
TEST(Files, RemovalsSpareTheSystemRootAndDrives) {
    TempRoot t;
    ASSERT_EQ(0, platform::writeFileAtomic("C:\\keep", "c", 1));
    ASSERT_EQ(0, platform::makeFolder((t.root() + "/drive_d").c_str())) << "an empty drive";
    ASSERT_EQ(0, platform::makeFolder((t.root() + "/registry").c_str()));
    ASSERT_EQ(0, platform::writeFileAtomic((t.root() + "/registry/keep").c_str(), "r", 1));
    ASSERT_EQ(0, symlink(t.root().c_str(), t.file("alias").c_str()));
    const std::string paths[] = {
        "C:\\", "C:", "c:/", "C:\\..", "D:\\", "D:\\..\\..", t.root() + "/drive_c", t.root() + "/drive_d/",
        t.file("alias/drive_d"), t.root() + "/registry", t.root(), t.root() + "/", t.path(), "C:\\..\\registry",
    };
    ASSERT_EQ(0, platform::makeFolder(t.file("empty").c_str()));
    for (const std::string& path : paths) {
        EXPECT_NE(0, platform::removeFolder(path.c_str())) << path;
        EXPECT_NE(0, platform::removeTree(path.c_str())) << path;
        EXPECT_NE(0, platform::recyclePath(path.c_str())) << path;
        // Moved away, or replaced by another folder, it is gone from its place as well.
        EXPECT_NE(0, platform::renamePath(path.c_str(), t.file("moved").c_str())) << path;
        EXPECT_NE(0, platform::renamePathNoReplace(path.c_str(), t.file("moved").c_str())) << path;
        if (platform::fileInfo(path.c_str()).exists) {
            EXPECT_NE(0, platform::renamePath(t.file("empty").c_str(), path.c_str())) << path;
        }
        ASSERT_TRUE(platform::fileInfo("C:\\keep").exists) << path;
        ASSERT_TRUE(platform::fileInfo((t.root() + "/drive_d").c_str()).isFolder) << path;
        ASSERT_TRUE(platform::fileInfo((t.root() + "/registry/keep").c_str()).exists) << path;
    }
    // Nor through a folder held open: one that holds the root's entries, or the root.
    struct Held {
        std::string folder;
        const char* name;
    } held[] = {{t.root(), "drive_c"}, {t.root(), "registry"}, {t.root(), "drive_d"}, {t.path(), "root"},
                {t.file("alias"), "drive_c"}};
    for (const Held& h : held) {
        SCOPED_TRACE(h.folder + " " + h.name);
        platform::Folder folder;
        ASSERT_EQ(0, folder.open(h.folder.c_str()));
        EXPECT_EQ(platform::errAccessDenied, folder.rename(h.name, "moved"));
        EXPECT_EQ(platform::errAccessDenied, folder.rename(h.name, "moved", true));
        EXPECT_EQ(platform::errIsFolder, folder.removeFile(h.name));
        platform::Folder within;
        ASSERT_EQ(0, within.open(t.path().c_str()));
        ASSERT_EQ(0, within.rename("empty", "spare", true));
        EXPECT_EQ(platform::errAccessDenied, folder.rename("spare", h.name)) << "put in its place";
        ASSERT_EQ(0, within.rename("spare", "empty", true));
        ASSERT_TRUE(platform::fileInfo((t.root() + "/drive_d").c_str()).isFolder);
        ASSERT_TRUE(platform::fileInfo((t.root() + "/registry/keep").c_str()).exists);
    }
    // Below a drive everything goes as usual, and a link to the root is only a link.
    ASSERT_EQ(0, platform::makeFolder("D:\\sub"));
    EXPECT_EQ(0, platform::renamePath("D:\\sub", "D:\\moved"));
    EXPECT_EQ(0, platform::renamePathNoReplace("D:\\moved", "D:\\sub"));
    EXPECT_EQ(0, platform::removeFolder("D:\\sub\\"));
    EXPECT_EQ(0, platform::removeTree(t.file("alias").c_str()));
    EXPECT_TRUE(platform::fileInfo(t.root().c_str()).isFolder);
}

TEST(Files, ReadWriteSeekAndFullDisk) {
    TempRoot t;
    std::string path = t.file("data.bin");
    platform::File f;
    ASSERT_EQ(0, f.open(path.c_str(), platform::OpenRead | platform::OpenWrite | platform::OpenCreate));
    std::string payload(300000, 'x');
    ASSERT_EQ(0, f.write(payload.data(), static_cast<int64_t>(payload.size())));
    EXPECT_EQ(300000, f.size());
    int64_t at = 0;
    ASSERT_EQ(0, f.seek(-10, 2, &at));
    EXPECT_EQ(299990, at);
    char tail[32];
    int64_t got = 0;
    ASSERT_EQ(0, f.read(tail, sizeof tail, &got));
    EXPECT_EQ(10, got);
    EXPECT_EQ(platform::errAlreadyExists,
              platform::File().open(path.c_str(), platform::OpenWrite | platform::OpenCreate | platform::OpenExclusive));

    platform::File full;
    ASSERT_EQ(0, full.open("/dev/full", platform::OpenWrite));
    EXPECT_EQ(platform::errNoSpace, full.write(payload.data(), 100));
}

// Reading at an offset leaves the position alone, so that threads may read
// one open file side by side.
TEST(Files, ReadingAtAnOffsetFromSeveralThreads) {
    TempRoot t;
    std::string path = t.file("data.bin");
    std::string content;
    for (int i = 0; i < 1 << 20; ++i)
        content += char('a' + i % 23);
    ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), content.data(), content.size()));
    platform::File f;
    ASSERT_EQ(0, f.open(path.c_str(), platform::OpenRead));
    ASSERT_EQ(0, f.seek(5, 0));
    std::vector<std::thread> readers;
    std::vector<std::string> pieces(8);
    for (int k = 0; k < 8; ++k)
        readers.emplace_back([&, k] {
            std::string piece(1 << 17, '\0');
            int64_t got = 0;
            EXPECT_EQ(0, f.readAt(int64_t(k) << 17, &piece[0], int64_t(piece.size()), &got));
            pieces[size_t(k)] = piece.substr(0, size_t(got));
        });
    for (std::thread& r : readers)
        r.join();
    std::string joined;
    for (const std::string& piece : pieces)
        joined += piece;
    EXPECT_EQ(content, joined);
    EXPECT_EQ(5, f.position());
    char tail[16];
    int64_t got = -1;
    EXPECT_EQ(0, f.readAt(int64_t(content.size()) - 4, tail, sizeof tail, &got));
    EXPECT_EQ(4, got) << "the end of the file ends the read";
    EXPECT_EQ(0, f.readAt(int64_t(content.size()) + 100, tail, sizeof tail, &got));
    EXPECT_EQ(0, got);
    EXPECT_NE(0, f.readAt(-1, tail, sizeof tail, &got));
    EXPECT_EQ(0, got);
}

TEST(Files, AtomicWriteTempFilesAndListing) {
    TempRoot t;
    std::string path = t.file("state.txt");
    ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), "one", 3));
    ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), "two!", 4));
    std::string content;
    ASSERT_EQ(0, platform::readWholeFile(path.c_str(), &content));
    EXPECT_EQ("two!", content);

    std::string made;
    ASSERT_EQ(0, platform::createTempFile(t.path().c_str(), "orv", ".TMP", &made));
    EXPECT_TRUE(platform::fileInfo(made.c_str()).exists);
    EXPECT_EQ(platform::errNotFound,
              platform::createTempFile(t.file("missing").c_str(), "orv", ".TMP", &made));

    std::vector<std::string> names;
    ASSERT_EQ(0, platform::listFolder(t.path().c_str(), &names));
    ASSERT_EQ(2u, names.size()) << "no leftovers of the atomic writes";
    EXPECT_EQ("state.txt", names[1]);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// A file written whole over its place keeps the permissions of a regular
// file that was there, less set-id bits and write permission for everyone,
// and is the writer's own; a link there lends it nothing, and what the link
// leads to stays as it was. A mode given is taken exactly.
TEST(Files, AtomicWritesKeepOnlyTheSafePermissionsOfTheirPlace) {
    TempRoot t;
    const std::string host = t.file("host");
    const mode_t mask = umask(0);
    umask(mask);
    struct Case {
        const char* there;  // "none", "file" or "link" (to host)
        mode_t modeThere;   // of the file, or of host
        int mode;
        mode_t modeAfter;
    } cases[] = {
        {"none", 0, -1, 0644 & ~mask},
        {"file", 0640, -1, 0640},
        {"file", 04777, -1, 0775},
        {"file", 02755, -1, 0755},
        {"file", 06777, 0600, 0600},
        {"link", 04777, -1, 0644 & ~mask},
        {"link", 0600, -1, 0644 & ~mask},
        {"link", 04777, 0640, 0640},
    };
    for (const Case& c : cases) {
        const std::string path = t.file("written");
        SCOPED_TRACE(std::string(c.there) + " " + std::to_string(c.modeThere) + " mode " + std::to_string(c.mode));
        platform::removeFile(path.c_str());
        ASSERT_EQ(0, platform::writeFileAtomic(host.c_str(), "host", 4, 0644));
        const std::string there = c.there;
        if (there == "file") {
            ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), "old", 3, 0644));
            // Before the mode: a change of owner clears set-id bits.
            if (geteuid() == 0) {
                ASSERT_EQ(0, chown(path.c_str(), 65534, 65534));
            }
            ASSERT_EQ(0, chmod(path.c_str(), c.modeThere));
        } else if (there == "link") {
            ASSERT_EQ(0, chmod(host.c_str(), c.modeThere));
            ASSERT_EQ(0, symlink(host.c_str(), path.c_str()));
        }
        ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), "new", 3, c.mode));
        struct stat st;
        ASSERT_EQ(0, lstat(path.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(c.modeAfter, st.st_mode & 07777) << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(geteuid(), st.st_uid);
        std::string content;
        ASSERT_EQ(0, platform::readWholeFile(path.c_str(), &content));
        EXPECT_EQ("new", content);
        ASSERT_EQ(0, platform::readWholeFile(host.c_str(), &content));
        EXPECT_EQ("host", content);
        ASSERT_EQ(0, stat(host.c_str(), &st));
        EXPECT_EQ(there == "link" ? c.modeThere : 0644u, st.st_mode & 07777);
    }
}

// The copy of a program that another process runs: only its owner may
// read, change or run it, whatever the source's mode and the umask; a name
// reserved for it (or a link planted there) is replaced, never written
// through.
TEST(Files, PrivateProgramCopies) {
    TempRoot t;
    std::string source = t.file("program");
    ASSERT_EQ(0, platform::writeFileAtomic(source.c_str(), "#!/bin/sh\nexit 7\n", 17));
    ASSERT_EQ(0, chmod(source.c_str(), 0755));
    std::string victim = t.file("victim");
    ASSERT_EQ(0, platform::writeFileAtomic(victim.c_str(), "keep", 4));
    std::string reserved;
    ASSERT_EQ(0, platform::createTempFile(t.path().c_str(), "copy", ".dll", &reserved));
    std::string linked = t.file("linked.dll");
    ASSERT_EQ(0, symlink(victim.c_str(), linked.c_str()));
    mode_t oldMask = umask(0);
    for (const std::string& target : {reserved, linked, t.file("new.dll")}) {
        ASSERT_EQ(0, platform::copyPrivateProgram(source.c_str(), target.c_str())) << target;
        struct stat st;
        ASSERT_EQ(0, lstat(target.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode)) << target;
        EXPECT_EQ(0700u, st.st_mode & 07777u) << target;
        std::string content;
        ASSERT_EQ(0, platform::readWholeFile(target.c_str(), &content));
        EXPECT_EQ("#!/bin/sh\nexit 7\n", content);
        EXPECT_EQ(7, WEXITSTATUS(system(target.c_str())));
    }
    umask(oldMask);
    std::string content;
    ASSERT_EQ(0, platform::readWholeFile(victim.c_str(), &content));
    EXPECT_EQ("keep", content);
    EXPECT_EQ(platform::errNotFound, platform::copyPrivateProgram(t.file("missing").c_str(), t.file("x").c_str()));
    EXPECT_EQ(platform::errInvalid, platform::copyPrivateProgram(source.c_str(), source.c_str()));
}

// A copy that finds no memory for its buffer fails with ENOMEM and leaves
// nothing beside its target; it threw, and the installer ended by abort.
// The copy runs in a new run of this program, whose heap holds no room
// freed by earlier tests, with room for small blocks only.
TEST(Files, ACopyShortOfMemoryFailsAndLeavesNothing) {
    if (testsupport::sanitized)
        GTEST_SKIP() << "the sanitizers' allocators neither grow the address space per block nor return null";
    if (const char* given = getenv("ZELAN_TEST_COPY_SHORT_OF_MEMORY")) {
        std::string source = given;
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        std::ifstream status("/proc/self/status");
        std::string line;
        long sizeKb = -1;
        while (std::getline(status, line))
            if (line.compare(0, 7, "VmSize:") == 0)
                sizeKb = std::stol(line.substr(7));
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(sizeKb + 256) * 1024;
        if (sizeKb < 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(3);
        _exit(platform::copyFileContent(source.c_str(), (source + ".copy").c_str(), false) == ENOMEM ? 0 : 4);
    }
    TempRoot t;
    std::string source = t.file("source");
    ASSERT_EQ(0, platform::writeFileAtomic(source.c_str(), "content", 7));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("ZELAN_TEST_COPY_SHORT_OF_MEMORY", source.c_str(), 1);
        execl("/proc/self/exe", "platform_tests", "--gtest_filter=Files.ACopyShortOfMemoryFailsAndLeavesNothing",
              static_cast<char*>(nullptr));
        _exit(5);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(0, WEXITSTATUS(status));
    std::vector<std::string> names;
    ASSERT_EQ(0, platform::listFolder(t.path().c_str(), &names));
    EXPECT_EQ(std::vector<std::string>{"source"}, names);
}

TEST(Files, SiblingFilesAreNewPrivateAndBesideTheirTarget) {
    TempRoot t;
    std::string target = t.file("log.txt");
    std::string made;
    ASSERT_EQ(0, platform::createSiblingFile(target.c_str(), 0600, &made));
    EXPECT_EQ(t.path() + "/", made.substr(0, t.path().size() + 1));
    EXPECT_NE(target, made);
    struct stat st;
    ASSERT_EQ(0, lstat(made.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(0, st.st_size);

    // -1 takes the target's permissions, 0644 without one; the engine's path
    // style is kept.
    ASSERT_EQ(0, chmod(made.c_str(), 0640));
    std::string second;
    ASSERT_EQ(0, platform::createSiblingFile(made.c_str(), -1, &second));
    ASSERT_EQ(0, stat(second.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);
    ASSERT_EQ(0, platform::makeFolder("C:\\data"));
    ASSERT_EQ(0, platform::createSiblingFile("C:\\data\\new.txt", -1, &second));
    EXPECT_EQ(0u, second.find("C:\\data\\"));
    ASSERT_EQ(0, stat(platform::nativePath(second.c_str()).c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);
    EXPECT_EQ(platform::errNotFound, platform::createSiblingFile(t.file("missing/x").c_str(), 0600, &second));

    // Kept open from its making, the new file is written whatever is put at
    // its name afterwards: here a link to another file.
    const std::string victim = t.file("victim.txt");
    ASSERT_EQ(0, platform::writeFileAtomic(victim.c_str(), "keep", 4));
    for (unsigned flags : {0u, unsigned(platform::OpenAppend)}) {
        platform::File file;
        std::string kept;
        ASSERT_EQ(0, file.createSibling(target.c_str(), 0600, &kept, flags));
        ASSERT_EQ(0, lstat(kept.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777);
        ASSERT_EQ(0, rename(kept.c_str(), t.file("moved.txt").c_str()));
        ASSERT_EQ(0, symlink(victim.c_str(), kept.c_str()));
        ASSERT_EQ(0, file.write("made", 4));
        if (flags) {
            ASSERT_EQ(0, file.seek(0, 0));
            ASSERT_EQ(0, file.write("+", 1));
        }
        ASSERT_EQ(0, file.close());
        std::string content;
        ASSERT_EQ(0, platform::readWholeFile(victim.c_str(), &content));
        EXPECT_EQ("keep", content);
        ASSERT_EQ(0, platform::readWholeFile(t.file("moved.txt").c_str(), &content));
        EXPECT_EQ(flags ? "made+" : "made", content);
    }
    platform::File file;
    EXPECT_EQ(platform::errNotFound, file.createSibling(t.file("missing/x").c_str(), 0600, &second));
    EXPECT_FALSE(file.isOpen());
}

// An unnamed sibling is in no folder while it is written, so that a process
// killed meanwhile leaves nothing. Put in its place, it takes the target's
// own name where nothing has it, with no other name before; over a file, or
// a link, it replaces it and keeps the mode of a file there. Closed without
// a place, it is gone.
TEST(Files, AnUnnamedSiblingIsNamedOnlyInItsPlace) {
    TempRoot t;
    ASSERT_EQ(0, platform::makeFolder("C:\\data"));
    const std::string folder = t.root() + "/drive_c/data";
    const std::string target = "C:\\data\\frame.bin";
    auto names = [&] {
        std::vector<std::string> listed;
        EXPECT_EQ(0, platform::listFolder(folder.c_str(), &listed));
        return listed;
    };
    auto content = [&] {
        std::string text;
        EXPECT_EQ(0, platform::readWholeFile(target.c_str(), &text));
        return text;
    };
    auto mode = [&] {
        struct stat st;
        EXPECT_EQ(0, lstat(platform::nativePath(target.c_str()).c_str(), &st));
        return st.st_mode & 07777;
    };
    using Names = std::vector<std::string>;
    platform::File file;
    std::string made = "unchanged";
    // Where nothing is.
    ASSERT_EQ(0, file.createSibling(target.c_str(), -1, &made, platform::OpenUnnamed));
    EXPECT_EQ("", made);
    ASSERT_EQ(0, file.write("first", 5));
    EXPECT_EQ(Names{}, names());
    ASSERT_EQ(0, file.putInPlace(target.c_str(), made));
    EXPECT_EQ(Names{"frame.bin"}, names());
    // In its place it is no longer unnamed.
    EXPECT_EQ(platform::errInvalid, file.putInPlace(target.c_str(), made));
    ASSERT_EQ(0, file.close());
    EXPECT_EQ("first", content());

    // Over a file, whose mode it keeps.
    ASSERT_EQ(0, platform::writeFileAtomic(target.c_str(), "old", 3, 0640));
    ASSERT_EQ(0, file.createSibling(target.c_str(), -1, &made, platform::OpenUnnamed));
    ASSERT_EQ(0, file.write("new", 3));
    EXPECT_EQ(Names{"frame.bin"}, names());
    ASSERT_EQ(0, file.putInPlace(target.c_str(), made));
    ASSERT_EQ(0, file.close());
    EXPECT_EQ(Names{"frame.bin"}, names());
    EXPECT_EQ("new", content());
    EXPECT_EQ(0640u, mode());

    // Over a link, which is replaced, not followed.
    const std::string victim = t.file("victim");
    ASSERT_EQ(0, platform::writeFileAtomic(victim.c_str(), "keep", 4, 0600));
    ASSERT_EQ(0, platform::removeFile(target.c_str()));
    ASSERT_EQ(0, symlink(victim.c_str(), platform::nativePath(target.c_str()).c_str()));
    ASSERT_EQ(0, file.createSibling(target.c_str(), -1, &made,
                                    platform::OpenUnnamed | platform::OpenNoKeptBitsThroughLink));
    ASSERT_EQ(0, file.write("linked", 6));
    ASSERT_EQ(0, file.putInPlace(target.c_str(), made));
    ASSERT_EQ(0, file.close());
    EXPECT_EQ(Names{"frame.bin"}, names());
    EXPECT_FALSE(platform::fileInfo(target.c_str(), true).isLink);
    EXPECT_EQ("linked", content());
    std::string kept;
    ASSERT_EQ(0, platform::readWholeFile(victim.c_str(), &kept));
    EXPECT_EQ("keep", kept);

    // Made with a name, as where the file system cannot make one without:
    // that name is moved over the target.
    ASSERT_EQ(0, file.createSibling(target.c_str(), -1, &made));
    ASSERT_NE("", made);
    ASSERT_EQ(0, file.write("named", 5));
    ASSERT_EQ(0, file.flush());
    ASSERT_EQ(0, file.putInPlace(target.c_str(), made));
    ASSERT_EQ(0, file.close());
    EXPECT_EQ(Names{"frame.bin"}, names());
    EXPECT_EQ("named", content());

    // Closed without a place, it is gone.
    ASSERT_EQ(0, file.createSibling(target.c_str(), -1, &made, platform::OpenUnnamed));
    ASSERT_EQ(0, file.write("lost", 4));
    ASSERT_EQ(0, file.close());
    EXPECT_EQ(Names{"frame.bin"}, names());
    EXPECT_EQ("named", content());
    EXPECT_NE(0, file.putInPlace(target.c_str(), made));
}

// The name handed back is that of the file made, wherever the target's "."
// and ".." parts lead; a drive itself has no sibling, so nothing is made in
// the system root.
TEST(Files, SiblingFilesAreNamedWhereTheyAre) {
    TempRoot t;
    ASSERT_EQ(0, platform::makeFolder("C:\\data"));
    ASSERT_EQ(0, platform::makeFolder("C:\\data\\sub"));
    struct Case {
        const char* target;
        const char* folder;
    } cases[] = {
        {"C:\\data\\sub\\.", "C:\\data\\"},
        {"C:\\data\\sub\\..", "C:\\"},
        {"c:/data/sub/", "c:\\data\\"},
        {"C:\\data\\sub\\..\\x.txt", "C:\\data\\"},
        {"C:\\data\\sub\\x.txt", "C:\\data\\sub\\"},
    };
    for (const Case& c : cases) {
        std::string made;
        ASSERT_EQ(0, platform::createSiblingFile(c.target, 0600, &made)) << c.target;
        EXPECT_EQ(0u, made.find(c.folder)) << c.target << ": " << made;
        EXPECT_EQ(std::string::npos, made.find_first_of("\\/", std::strlen(c.folder))) << made;
        EXPECT_EQ(0, platform::removeFile(made.c_str())) << c.target << ": " << made;
    }
    std::vector<std::string> before, after;
    ASSERT_EQ(0, platform::listFolder(t.root().c_str(), &before));
    std::string made;
    EXPECT_EQ(platform::errInvalid, platform::createSiblingFile("C:\\..", 0600, &made));
    EXPECT_EQ(platform::errInvalid, platform::createSiblingFile("C:\\", -1, &made));
    ASSERT_EQ(0, platform::listFolder(t.root().c_str(), &after));
    EXPECT_EQ(before, after);
}

// A file that is to take another's place takes its owner and group too;
// one made with a mode of its own stays the maker's.
TEST(Files, SiblingFilesTakeTheOwnerOfWhatTheyReplace) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only the administrator gives files away";
    TempRoot t;
    std::string target = t.file("users.cfg");
    ASSERT_EQ(0, platform::writeFileAtomic(target.c_str(), "x", 1, 0400));
    ASSERT_EQ(0, chown(target.c_str(), 65534, 65534));
    std::string made;
    struct stat st;
    ASSERT_EQ(0, platform::createSiblingFile(target.c_str(), -1, &made));
    ASSERT_EQ(0, stat(made.c_str(), &st));
    EXPECT_EQ(65534u, st.st_uid);
    EXPECT_EQ(65534u, st.st_gid);
    EXPECT_EQ(0400u, st.st_mode & 07777);
    ASSERT_EQ(0, platform::createSiblingFile(target.c_str(), 0600, &made));
    ASSERT_EQ(0, stat(made.c_str(), &st));
    EXPECT_EQ(geteuid(), st.st_uid);
}

// A forked child must not make its parent's next temporary names: one
// could take, or remove, the other's file.
TEST(Files, AForkedChildMakesOtherNamesThanItsParent) {
    TempRoot t;
    std::string target = t.file("x.txt");
    std::string made;
    ASSERT_EQ(0, platform::createSiblingFile(target.c_str(), 0600, &made));
    ASSERT_EQ(0, platform::removeFile(made.c_str()));
    int channel[2];
    ASSERT_EQ(0, pipe(channel));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string name;
        int rc = platform::createSiblingFile(target.c_str(), 0600, &name);
        platform::removeFile(name.c_str());
        ssize_t written = write(channel[1], name.data(), name.size());
        _exit(rc == 0 && written == static_cast<ssize_t>(name.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    char buffer[4096];
    ssize_t got = read(channel[0], buffer, sizeof buffer);
    ::close(channel[0]);
    ASSERT_GT(got, 0);
    std::string childName(buffer, static_cast<size_t>(got));
    ASSERT_EQ(0, platform::createSiblingFile(target.c_str(), 0600, &made));
    EXPECT_NE(childName, made);
}

TEST(Files, MappingChecksTheRange) {
    TempRoot t;
    std::string path = t.file("map.bin");
    std::string content(10000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i % 251);
    ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), content.data(), content.size()));
    platform::File f;
    ASSERT_EQ(0, f.open(path.c_str(), platform::OpenRead));
    void* at = nullptr;
    ASSERT_EQ(0, f.map(5001, 100, false, false, &at));
    EXPECT_EQ(static_cast<char>(5001 % 251), *static_cast<char*>(at));
    EXPECT_EQ(0, platform::unmapMemory(at, 100));
    EXPECT_EQ(platform::errInvalid, f.map(9990, 100, false, false, &at));
}

TEST(Files, FindFilesAsADirectorySearchDoes) {
    TempRoot t;
    for (const char* name : {"a.txt", "B.TXT", "readme", "x.tar.gz", "..odd"})
        ASSERT_EQ(0, platform::writeFileAtomic(t.file(name).c_str(), "", 0));
    ASSERT_EQ(0, platform::makeFolder(t.file("sub").c_str()));
    struct Case {
        const char* pattern;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"*", {".", "..", "..odd", "B.TXT", "a.txt", "readme", "sub", "x.tar.gz"}},
        {"*.*", {".", "..", "..odd", "B.TXT", "a.txt", "readme", "sub", "x.tar.gz"}},
        {"*.txt", {"B.TXT", "a.txt"}},
        {"?.TXT", {"B.TXT", "a.txt"}},
        {"readme.*", {"readme"}},
        {"*.gz", {"x.tar.gz"}},
        {"README", {"readme"}},
        {"*.none", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        ASSERT_EQ(0, platform::findFiles(t.file(c.pattern).c_str(), &names)) << c.pattern;
        EXPECT_EQ(c.names, names) << c.pattern;
    }
    std::vector<std::string> names;
    EXPECT_EQ(platform::errNotFound, platform::findFiles(t.file("missing/*").c_str(), &names));
}

TEST(Files, RemoveTreeNeverFollowsLinks) {
    TempRoot t;
    std::string outside = t.file("outside");
    ASSERT_EQ(0, platform::makeFolder(outside.c_str()));
    ASSERT_EQ(0, platform::writeFileAtomic((outside + "/keep.txt").c_str(), "k", 1));
    std::string tree = t.file("tree");
    ASSERT_EQ(0, platform::makeFolder(tree.c_str()));
    ASSERT_EQ(0, platform::makeFolder((tree + "/deep").c_str()));
    ASSERT_EQ(0, platform::writeFileAtomic((tree + "/deep/f").c_str(), "f", 1));
    ASSERT_EQ(0, symlink(outside.c_str(), (tree + "/deep/link").c_str()));
    ASSERT_EQ(0, symlink((outside + "/keep.txt").c_str(), (tree + "/filelink").c_str()));

    EXPECT_EQ(0, platform::removeTree((tree + "/").c_str()));
    EXPECT_FALSE(platform::fileInfo(tree.c_str(), true).exists);
    EXPECT_TRUE(platform::fileInfo((outside + "/keep.txt").c_str()).exists);
    EXPECT_EQ(platform::errNotFound, platform::removeTree(tree.c_str()));

    // A link given as the tree itself goes, its target stays.
    ASSERT_EQ(0, symlink(outside.c_str(), t.file("alias").c_str()));
    EXPECT_EQ(0, platform::removeTree(t.file("alias").c_str()));
    EXPECT_TRUE(platform::fileInfo((outside + "/keep.txt").c_str()).exists);
}

// Below the base folder no link of another user is followed on the way to
// what is removed; the base itself may be reached through one. A link at
// the end goes itself.
TEST(Files, RemoveBelowFollowsNoLinkUnderItsBase) {
    TempRoot t;
    std::string outside = t.file("outside");
    ASSERT_EQ(0, platform::makeFolder(outside.c_str()));
    ASSERT_EQ(0, platform::makeFolder((outside + "/empty").c_str()));
    ASSERT_EQ(0, platform::writeFileAtomic((outside + "/keep.txt").c_str(), "k", 1));
    std::string base = t.file("base");
    ASSERT_EQ(0, platform::makeFolder(base.c_str()));
    ASSERT_EQ(0, platform::makeFolder((base + "/made").c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), (base + "/made/docs").c_str()));
    ASSERT_EQ(0, lchown((base + "/made/docs").c_str(), 1000, 1000));
    ASSERT_EQ(0, symlink(base.c_str(), t.file("alias").c_str()));

    for (bool folder : {false, true}) {
        const char* name = folder ? "/made/docs/empty" : "/made/docs/keep.txt";
        EXPECT_EQ(platform::errLinkInPath, platform::removeBelow(base.c_str(), (base + name).c_str(), folder));
        EXPECT_EQ(platform::errLinkInPath,
                  platform::removeBelow(t.file("alias").c_str(), (t.file("alias") + name).c_str(), folder));
    }
    EXPECT_TRUE(platform::fileInfo((outside + "/keep.txt").c_str()).exists);
    EXPECT_TRUE(platform::fileInfo((outside + "/empty").c_str()).isFolder);
    EXPECT_EQ(platform::errLinkInPath, platform::removeBelow(base.c_str(), (base + "/made/docs").c_str(), true));
    EXPECT_EQ(platform::errInvalid, platform::removeBelow(base.c_str(), (outside + "/keep.txt").c_str(), false));
    EXPECT_EQ(platform::errInvalid, platform::removeBelow(base.c_str(), (base + "/made/../x").c_str(), false));
    // A folder opened so is reached the same way, once for all its files.
    platform::Folder held;
    EXPECT_EQ(platform::errLinkInPath, held.openBelow(base.c_str(), (base + "/made/docs").c_str()));
    EXPECT_EQ(platform::errLinkInPath, held.openBelow(t.file("alias").c_str(), (t.file("alias") + "/made/docs").c_str()));
    EXPECT_EQ(platform::errLinkInPath, held.openBelow(base.c_str(), (base + "/made/docs/empty").c_str()));
    EXPECT_EQ(platform::errInvalid, held.openBelow(base.c_str(), outside.c_str()));
    EXPECT_EQ(platform::errInvalid, held.openBelow(base.c_str(), (base + "/made/..").c_str()));
    EXPECT_FALSE(held.isOpen());
    ASSERT_EQ(0, held.openBelow(t.file("alias").c_str(), (t.file("alias") + "/made").c_str()));
    EXPECT_TRUE(held.info("docs").isLink);

    EXPECT_EQ(0, platform::removeBelow(t.file("alias").c_str(), (t.file("alias") + "/made/docs").c_str(), false));
    EXPECT_FALSE(platform::fileInfo((base + "/made/docs").c_str(), true).exists);
    EXPECT_EQ(0, platform::removeBelow(base.c_str(), (base + "/made").c_str(), true));
    EXPECT_TRUE(platform::fileInfo((outside + "/keep.txt").c_str()).exists);
}

// A link of the administrator's (or this user's) below the base is their
// choice, as one above it is: the way goes on through it, to a folder in
// the machine. The link itself is no folder to remove.
TEST(Files, RemoveBelowFollowsTheAdministratorsLinkIntoTheMachine) {
    TempRoot t;
    const std::string drive = t.root() + "/drive_c";
    const std::string base = drive + "/Program Files";
    const std::string moved = drive + "/Moved";
    const std::string outside = t.file("outside");
    for (const std::string& f : {t.root(), drive, base, moved, moved + "/docs", moved + "/docs/empty", outside})
        ASSERT_EQ(0, platform::makeFolder(f.c_str())) << f;
    ASSERT_EQ(0, platform::writeFileAtomic((moved + "/docs/guide.txt").c_str(), "g", 1));
    ASSERT_EQ(0, platform::writeFileAtomic((outside + "/keep.txt").c_str(), "k", 1));
    // The product's folder, moved, and a link of root's in its place; one
    // more to a folder outside the machine.
    ASSERT_EQ(0, symlink(moved.c_str(), (base + "/Product").c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), (base + "/Away").c_str()));

    platform::Folder held;
    ASSERT_EQ(0, held.openBelow("C:\\Program Files", "C:\\Program Files\\Product\\docs"));
    EXPECT_TRUE(held.info("guide.txt").exists);
    EXPECT_EQ(platform::errOutsideMachine, held.openBelow("C:\\Program Files", "C:\\Program Files\\Away"));
    EXPECT_EQ(platform::errOutsideMachine,
              platform::removeBelow("C:\\Program Files", "C:\\Program Files\\Away\\keep.txt", false));
    EXPECT_TRUE(platform::fileInfo((outside + "/keep.txt").c_str()).exists);

    EXPECT_EQ(0, platform::removeBelow("C:\\Program Files", "C:\\Program Files\\Product\\docs\\guide.txt", false));
    EXPECT_FALSE(platform::fileInfo((moved + "/docs/guide.txt").c_str(), true).exists);
    EXPECT_EQ(0, platform::removeBelow("C:\\Program Files", "C:\\Program Files\\Product\\docs\\empty", true));
    EXPECT_EQ(0, platform::removeBelow("C:\\Program Files", "C:\\Program Files\\Product\\docs", true));
    EXPECT_FALSE(platform::fileInfo((moved + "/docs").c_str(), true).exists);
    EXPECT_EQ(platform::errLinkInPath, platform::removeBelow("C:\\Program Files", "C:\\Program Files\\Product", true));
    EXPECT_TRUE(platform::fileInfo((base + "/Product").c_str(), true).isLink);
    EXPECT_TRUE(platform::fileInfo(moved.c_str(), true).isFolder);
}

// What matches a pattern in a folder below a base is removed from that
// folder as removeBelow reaches it: no other user's link below the base is
// followed, in the folder's place or on the way to it; the administrator's
// is, to a folder in the machine, which is searched but never removed
// itself. An emptied folder goes from the folder above it.
TEST(Files, RemoveMatchingBelowFollowsOnlyTheAdministratorsLinksUnderItsBase) {
    TempRoot t;
    const std::string drive = t.root() + "/drive_c";
    const std::string product = drive + "/Program Files/Product";
    const std::string moved = drive + "/Moved";
    const std::string outside = t.file("outside");
    for (const std::string& f : {t.root(), drive, drive + "/Program Files", product, product + "/cache",
                                 product + "/cache/sub", moved, outside, outside + "/sub"})
        ASSERT_EQ(0, platform::makeFolder(f.c_str())) << f;
    for (const std::string& f : {product + "/cache/a.tmp", product + "/cache/sub/b.tmp", moved + "/c.tmp",
                                 moved + "/keep.txt", outside + "/x.tmp", outside + "/sub/y.tmp"})
        ASSERT_EQ(0, platform::writeFileAtomic(f.c_str(), "x", 1)) << f;
    // Another user's link, and the administrator's into the machine and out
    // of it.
    ASSERT_EQ(0, symlink(outside.c_str(), (product + "/theirs").c_str()));
    ASSERT_EQ(0, lchown((product + "/theirs").c_str(), 1000, 1000));
    ASSERT_EQ(0, symlink(moved.c_str(), (product + "/mine").c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), (product + "/away").c_str()));
    const char* const base = "C:\\Program Files";
    const struct {
        const char* folder;
        int rc;
    } refused[] = {
        {"C:\\Program Files\\Product\\theirs", platform::errLinkInPath},
        {"C:\\Program Files\\Product\\theirs\\sub", platform::errLinkInPath},
        {"C:\\Program Files\\Product\\away", platform::errOutsideMachine},
        {"C:\\Program Files\\Product\\away\\sub", platform::errOutsideMachine},
        {"C:\\Program Files\\Product\\cache\\a.tmp", platform::errNotFolder},
        {"C:\\Moved", platform::errInvalid},
        {"C:\\Program Files\\Product\\..\\..\\Moved", platform::errInvalid},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.folder);
        int tried = -1;
        EXPECT_EQ(r.rc, platform::removeMatchingBelow(base, r.folder, "*.tmp", true, &tried));
        EXPECT_EQ(0, tried);
    }
    for (const std::string& f : {product + "/cache/a.tmp", moved + "/c.tmp", outside + "/x.tmp", outside + "/sub/y.tmp"})
        EXPECT_TRUE(platform::fileInfo(f.c_str()).exists) << f;

    int tried = 0;
    std::vector<std::string> removed;
    EXPECT_EQ(0, platform::removeMatchingBelow(base, "C:\\Program Files\\Product\\mine", "*", true, &tried, nullptr,
                                               &removed));
    EXPECT_EQ((std::vector<std::string>{"c.tmp", "keep.txt"}), removed);
    EXPECT_TRUE(platform::fileInfo((product + "/mine").c_str(), true).isLink);
    EXPECT_TRUE(platform::fileInfo(moved.c_str(), true).isFolder);
    removed.clear();
    EXPECT_EQ(0, platform::removeMatchingBelow(base, "C:\\Program Files\\Product\\cache", "*.tmp", true, &tried,
                                               nullptr, &removed));
    EXPECT_EQ((std::vector<std::string>{"sub/b.tmp", "a.tmp"}), removed);
    EXPECT_FALSE(platform::fileInfo((product + "/cache").c_str(), true).exists);
    EXPECT_TRUE(platform::fileInfo(product.c_str(), true).isFolder);
}

namespace {

// Every file and folder below folder, with the content of each file.
std::string treeText(const std::string& folder) {
    std::string text;
    std::vector<std::string> names;
    platform::listFolder(folder.c_str(), &names);
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        platform::FileInfo info = platform::fileInfo(path.c_str(), true);
        std::string content;
        if (info.isFolder)
            text += name + "/\n" + treeText(path);
        else if (platform::readWholeFile(path.c_str(), &content) == 0)
            text += name + " " + std::to_string(info.permissions) + " " + std::to_string(info.modified) + " " +
                    content + "\n";
        else
            text += name + "\n";
    }
    return text;
}

}  // namespace

// A link on the way to a place of the machine may lead anywhere within the
// system root, but nothing that creates, writes, renames, removes or
// changes an entry acts in a folder outside it: each such change fails with
// errOutsideMachine and the folder there stays as it was. The same change
// through a link that stays in the root works. A link at the file's own
// name: what would change the file it names is refused, what replaces or
// removes the name takes the link itself.
TEST(Files, ChangesStayInTheMachineWhereverLinksLead) {
    TempRoot t;
    const std::string outside = t.file("outside");
    const std::string inside = t.root() + "/drive_d/inside";
    // The same content out there and in here; each change starts afresh.
    auto fresh = [&] {
        for (const std::string& folder : {outside, inside}) {
            std::filesystem::remove_all(folder);
            ASSERT_TRUE(std::filesystem::create_directories(folder + "/sub/deep"));
            ASSERT_TRUE(std::filesystem::create_directory(folder + "/empty"));
            std::ofstream(folder + "/keep.txt") << "keep";
            std::ofstream(folder + "/sub/deep/f.txt") << "f";
            ASSERT_EQ(0, platform::setFileTimes((folder + "/keep.txt").c_str(), 1000000000, 1000000000));
        }
        platform::removeFile("C:\\moved.txt");
        std::ofstream(t.root() + "/drive_c/mine.txt") << "mine";
    };
    fresh();
    // Absolute, relative, and further up the path.
    ASSERT_EQ(0, symlink(outside.c_str(), (t.root() + "/drive_c/out").c_str()));
    ASSERT_EQ(0, symlink("../../outside", (t.root() + "/drive_c/rel").c_str()));
    ASSERT_EQ(0, symlink(t.path().c_str(), (t.root() + "/drive_c/up").c_str()));
    ASSERT_EQ(0, symlink(inside.c_str(), (t.root() + "/drive_c/in").c_str()));
    ASSERT_EQ(0, symlink("../drive_d/inside", (t.root() + "/drive_c/inrel").c_str()));
    const struct Way {
        std::string base;  // a drive path that leads to the folder
        bool out;
    } ways[] = {
        {"C:\\out", true}, {"C:\\rel", true}, {"C:\\up\\outside", true}, {"C:\\in", false}, {"C:\\inrel", false},
    };
    const platform::FileInfo mine = platform::fileInfo("C:\\mine.txt");
    const int none = -1;  // the change does not touch keep.txt
    const int outsideError = platform::errOutsideMachine;
    struct Change {
        const char* name;
        std::function<int(const std::string&)> run;  // given the folder's path
        int atTheName;  // with a link to outside/keep.txt at keep.txt
    } changes[] = {
        {"makeFolder", [](const std::string& b) { return platform::makeFolder((b + "\\new").c_str()); }, none},
        {"writeFileAtomic",
         [](const std::string& b) { return platform::writeFileAtomic((b + "\\keep.txt").c_str(), "x", 1); }, 0},
        {"rewriteFile", [](const std::string& b) { return platform::rewriteFile((b + "\\keep.txt").c_str(), "x", 1); },
         outsideError},
        {"open to write",
         [](const std::string& b) {
             platform::File f;
             return f.open((b + "\\keep.txt").c_str(), platform::OpenWrite | platform::OpenTruncate);
         },
         outsideError},
        {"open to create",
         [](const std::string& b) {
             platform::File f;
             return f.open((b + "\\new.txt").c_str(), platform::OpenWrite | platform::OpenCreate | platform::OpenExclusive);
         },
         none},
        {"openStdio",
         [](const std::string& b) {
             int error = 0;
             FILE* f = platform::openStdio((b + "\\keep.txt").c_str(), "a", &error);
             if (f)
                 fclose(f);
             return error;
         },
         outsideError},
        {"createSiblingFile",
         [](const std::string& b) {
             std::string made;
             int rc = platform::createSiblingFile((b + "\\keep.txt").c_str(), -1, &made);
             if (rc == 0)
                 platform::removeFile(made.c_str());
             return rc;
         },
         0},
        {"File::createSibling",
         [](const std::string& b) {
             std::string made;
             platform::File f;
             int rc = f.createSibling((b + "\\keep.txt").c_str(), -1, &made, platform::OpenAppend);
             if (rc == 0)
                 platform::removeFile(made.c_str());
             return rc;
         },
         0},
        {"createTempFile",
         [](const std::string& b) {
             std::string made;
             int rc = platform::createTempFile(b.c_str(), "t", ".tmp", &made);
             if (rc == 0)
                 platform::removeFile(made.c_str());
             return rc;
         },
         none},
        {"copyFileContent",
         [](const std::string& b) { return platform::copyFileContent("C:\\mine.txt", (b + "\\keep.txt").c_str(), false); },
         0},
        {"copyPrivateFile",
         [](const std::string& b) { return platform::copyPrivateFile("C:\\mine.txt", (b + "\\new.txt").c_str()); }, none},
        {"removeFile", [](const std::string& b) { return platform::removeFile((b + "\\keep.txt").c_str()); }, 0},
        {"removeFolder", [](const std::string& b) { return platform::removeFolder((b + "\\empty").c_str()); }, none},
        {"removeTree", [](const std::string& b) { return platform::removeTree((b + "\\sub").c_str()); }, none},
        {"removeMatchingInTree",
         [](const std::string& b) {
             int tried = 0;
             return platform::removeMatchingInTree((b + "\\sub").c_str(), "*.txt", false, &tried);
         },
         none},
        {"removeMatchingBelow",
         [](const std::string& b) {
             int tried = 0;
             return platform::removeMatchingBelow(b.c_str(), (b + "\\sub").c_str(), "*.txt", true, &tried);
         },
         none},
        {"removeBelow",
         [](const std::string& b) {
             return platform::removeBelow(b.c_str(), (b + "\\sub\\deep\\f.txt").c_str(), false);
         },
         none},
        {"recyclePath", [](const std::string& b) { return platform::recyclePath((b + "\\keep.txt").c_str()); }, 0},
        {"renamePath out",
         [](const std::string& b) { return platform::renamePath((b + "\\keep.txt").c_str(), "C:\\moved.txt"); }, 0},
        {"renamePath in",
         [](const std::string& b) { return platform::renamePath("C:\\mine.txt", (b + "\\keep.txt").c_str()); }, 0},
        {"renamePathNoReplace",
         [](const std::string& b) { return platform::renamePathNoReplace("C:\\mine.txt", (b + "\\new.txt").c_str()); },
         none},
        {"setFileTimes", [](const std::string& b) { return platform::setFileTimes((b + "\\keep.txt").c_str(), 5, 5); },
         outsideError},
        {"setModificationTime",
         [](const std::string& b) { return platform::setModificationTime((b + "\\keep.txt").c_str(), 5); },
         outsideError},
        {"setReadOnly", [](const std::string& b) { return platform::setReadOnly((b + "\\keep.txt").c_str(), true); },
         outsideError},
        // Never through a link at the name: it is refused as not regular.
        {"setFileAttributes",
         [&mine](const std::string& b) { return platform::setFileAttributes((b + "\\keep.txt").c_str(), mine); },
         none},
        {"writeFileBelow", [](const std::string& b) { return platform::writeFileBelow(b.c_str(), "sub/new.txt", "x", 1); },
         none},
        {"a child's output",
         [](const std::string& b) {
             platform::ChildStream s;
             return s.open((b + "\\keep.txt").c_str(), false);
         },
         outsideError},
        // The check is made once, when the folder is opened.
        {"Folder: a new file in place",
         [](const std::string& b) {
             platform::Folder folder;
             if (int rc = folder.open(b.c_str()))
                 return rc;
             platform::File f;
             std::string made;
             if (int rc = folder.createSibling("keep.txt", -1, platform::OpenNoRiskyKeptBits, &f, &made))
                 return rc;
             int rc = f.write("x", 1);
             f.close();
             return rc ? rc : folder.rename(made.c_str(), "keep.txt");
         },
         0},
        {"Folder: an unnamed file named",
         [](const std::string& b) {
             platform::Folder folder;
             if (int rc = folder.open(b.c_str()))
                 return rc;
             platform::File f;
             if (int rc = folder.createUnnamed(0644, &f))
                 return rc;
             int rc = f.write("x", 1);
             return rc ? rc : folder.linkNew(f, "named.txt");
         },
         none},
        {"Folder: a file moved aside",
         [](const std::string& b) {
             platform::Folder folder;
             int rc = folder.open(b.c_str());
             return rc ? rc : folder.rename("keep.txt", "aside.txt", true);
         },
         0},
        {"Folder: removeFile",
         [](const std::string& b) {
             platform::Folder folder;
             int rc = folder.open(b.c_str());
             return rc ? rc : folder.removeFile("keep.txt");
         },
         0},
    };
    const std::string name = t.root() + "/drive_c/keep.txt";
    for (const Change& change : changes) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(change.name) + " through " + way.base);
            fresh();
            const std::string before = treeText(outside);
            EXPECT_EQ(way.out ? outsideError : 0, change.run(way.base));
            EXPECT_EQ(before, treeText(outside));
        }
        if (change.atTheName == none)
            continue;
        SCOPED_TRACE(std::string(change.name) + " at a link to a file outside");
        fresh();
        platform::removeFile(name.c_str());
        ASSERT_EQ(0, symlink((outside + "/keep.txt").c_str(), name.c_str()));
        const std::string before = treeText(outside);
        EXPECT_EQ(change.atTheName, change.run("C:"));
        EXPECT_EQ(before, treeText(outside));
        platform::removeFile(name.c_str());
    }
    EXPECT_EQ("The path leads outside the machine", platform::errorMessage(platform::errOutsideMachine));
}

// A folder held open acts where it was found: a link put at its path
// afterwards, to a place outside the machine, leads nothing there.
TEST(Files, AFolderHeldOpenActsWhereItWasOpened) {
    TempRoot t;
    const std::string outside = t.file("outside");
    ASSERT_TRUE(std::filesystem::create_directories(outside));
    std::ofstream(outside + "/f.txt") << "theirs";
    ASSERT_EQ(0, platform::makeFolder("C:\\app"));
    ASSERT_EQ(0, platform::writeFileAtomic("C:\\app\\f.txt", "mine", 4));
    ASSERT_EQ(0, platform::writeFileAtomic("C:\\app\\old.txt", "old", 3));
    platform::Folder folder;
    ASSERT_EQ(0, folder.open("C:\\app\\"));
    ASSERT_EQ(0, platform::renamePath("C:\\app", "C:\\moved"));
    ASSERT_EQ(0, symlink(outside.c_str(), (t.root() + "/drive_c/app").c_str()));

    platform::File f;
    ASSERT_EQ(0, folder.openForReading("f.txt", &f));
    char text[8] = {};
    int64_t got = 0;
    EXPECT_EQ(0, f.read(text, sizeof text, &got));
    EXPECT_EQ("mine", std::string(text, size_t(got)));
    std::string made;
    ASSERT_EQ(0, folder.createSibling("f.txt", 0644, 0, &f, &made));
    EXPECT_EQ(std::string::npos, made.find('/'));
    ASSERT_EQ(0, f.write("new", 3));
    ASSERT_EQ(0, f.close());
    EXPECT_EQ(0, folder.rename("f.txt", "f.old", true));
    EXPECT_EQ(0, folder.rename(made.c_str(), "f.txt"));
    EXPECT_EQ(0, folder.removeFile("old.txt"));
    EXPECT_TRUE(folder.info("f.old").exists);
    EXPECT_EQ(3, folder.info("f.txt").size);

    std::string content;
    EXPECT_EQ(0, platform::readWholeFile("C:\\moved\\f.txt", &content));
    EXPECT_EQ("new", content);
    EXPECT_FALSE(platform::fileInfo("C:\\moved\\old.txt").exists);
    EXPECT_EQ(0, platform::readWholeFile((outside + "/f.txt").c_str(), &content));
    EXPECT_EQ("theirs", content);
    std::vector<std::string> names;
    ASSERT_EQ(0, platform::listFolder(outside.c_str(), &names));
    EXPECT_EQ(std::vector<std::string>{"f.txt"}, names);

    // Opened anew through the link, the folder is outside: refused.
    EXPECT_EQ(platform::errOutsideMachine, platform::Folder().open("C:\\app"));
}

// A place held from when it is taken: the folders of its path that exist
// then are the ones it reaches, wherever they were moved since; a part
// that did not exist yet, or that was removed since, is reached by its
// name, and never through a link put there. What is written, copied and
// appended through it lands in that folder.
TEST(Files, AHeldPlaceIsTheFolderItWasWhenItWasTaken) {
    TempRoot t;
    ASSERT_EQ(0, platform::makeFolder("C:\\Public"));
    ASSERT_EQ(0, platform::makeFolder("C:\\Other"));
    ASSERT_EQ(0, platform::writeFileAtomic("C:\\Other\\install.log", "theirs", 6));
    const std::string drive = t.root() + "/drive_c";
    const std::string source = t.file("source.txt");
    std::ofstream(source) << "copied";
    auto content = [](const std::string& path) {
        std::string text;
        return platform::readWholeFile(path.c_str(), &text) == 0 ? text : std::string("(none)");
    };
    struct Case {
        const char* name;
        bool existsWhenTaken;
        std::function<void()> meanwhile;
        int opened;           // what open gives
        const char* landsIn;  // where what goes through it lands, or null
    } cases[] = {
        {"made after it was taken", false, [] { ASSERT_EQ(0, platform::makeFolder("C:\\Public\\B")); }, 0,
         "C:\\Public\\B"},
        {"made, then moved and a link put in its place", false,
         [&] {
             ASSERT_EQ(0, platform::makeFolder("C:\\Public\\B"));
             ASSERT_EQ(0, platform::renamePath("C:\\Public\\B", "C:\\Public\\B.old"));
             ASSERT_EQ(0, symlink("../Other", (drive + "/Public/B").c_str()));
         },
         platform::errLinkInPath, nullptr},
        {"there, then moved and a link put in its place", true,
         [&] {
             ASSERT_EQ(0, platform::renamePath("C:\\Public\\B", "C:\\Public\\B.old"));
             ASSERT_EQ(0, symlink("../Other", (drive + "/Public/B").c_str()));
         },
         0, "C:\\Public\\B.old"},
        {"there, then removed and made again", true,
         [] {
             ASSERT_EQ(0, platform::removeFolder("C:\\Public\\B"));
             ASSERT_EQ(0, platform::makeFolder("C:\\Public\\B"));
         },
         0, "C:\\Public\\B"},
        {"not there, and never made", false, [] {}, platform::errNotFound, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* folder : {"C:\\Public\\B", "C:\\Public\\B.old"})
            if (platform::fileInfo(folder, true).exists) {
                ASSERT_EQ(0, platform::removeTree(folder)) << folder;
            }
        if (c.existsWhenTaken) {
            ASSERT_EQ(0, platform::makeFolder("C:\\Public\\B"));
        }
        platform::HeldPlace place;
        ASSERT_EQ(0, place.take("C:\\Public\\B"));
        c.meanwhile();
        platform::Folder folder;
        ASSERT_EQ(c.opened, place.open(&folder));
        EXPECT_EQ("theirs", content("C:\\Other\\install.log"));
        if (!c.landsIn)
            continue;
        ASSERT_EQ(0, folder.writeFile("install.log", "log", 3, 0600));
        ASSERT_EQ(0, folder.copyIn(source.c_str(), "install.bak"));
        platform::File appended;
        ASSERT_EQ(0, folder.openForAppending("install.log", &appended));
        ASSERT_EQ(0, appended.write("+", 1));
        appended.close();
        EXPECT_EQ(0, folder.copyOut("install.bak", t.file("out.txt").c_str()));
        const std::string there = c.landsIn;
        EXPECT_EQ("log+", content(there + "\\install.log"));
        EXPECT_EQ("copied", content(there + "\\install.bak"));
        EXPECT_EQ("copied", content(t.file("out.txt")));
        EXPECT_EQ(0600u, platform::fileInfo((there + "\\install.log").c_str()).permissions);
        EXPECT_EQ("theirs", content("C:\\Other\\install.log"));
        // Opened again, the same folder; a link at a file's name is not
        // followed.
        ASSERT_EQ(0, place.open(&folder));
        EXPECT_TRUE(folder.info("install.bak").exists);
        std::string native = drive + "/" + there.substr(3) + "/link";
        std::replace(native.begin(), native.end(), '\\', '/');
        ASSERT_EQ(0, symlink((drive + "/Other/install.log").c_str(), native.c_str()));
        EXPECT_EQ(platform::errLinkInPath, folder.openForAppending("link", &appended));
        EXPECT_EQ(platform::errLinkInPath, folder.copyOut("link", t.file("out.txt").c_str()));
    }
    // Taken where its path leads through a link, or a file stands in the
    // place of one of its folders, it is never opened there.
    ASSERT_EQ(0, symlink("Other", (drive + "/Soon").c_str()));
    ASSERT_EQ(0, platform::writeFileAtomic("C:\\Plain", "file", 4));
    for (const char* path : {"C:\\Soon\\B", "C:\\Soon", "C:\\Plain\\B"}) {
        SCOPED_TRACE(path);
        platform::HeldPlace place;
        ASSERT_EQ(0, place.take(path));
        platform::Folder folder;
        EXPECT_EQ(platform::errLinkInPath, place.open(&folder));
    }
    EXPECT_EQ(platform::errInvalid, platform::HeldPlace().take("\\tmp\\B"));
}

// A folder held open tells whether its path still leads to it, and opens
// (or makes) a folder in it by its name, whatever is put at its path.
TEST(Files, AFolderHeldOpenKnowsWhetherItStillStandsAtItsPath) {
    TempRoot t;
    ASSERT_EQ(0, platform::makeFolder("C:\\Public"));
    ASSERT_EQ(0, platform::makeFolder("C:\\Public\\B"));
    ASSERT_EQ(0, platform::makeFolder("C:\\Other"));
    const std::string drive = t.root() + "/drive_c";
    platform::Folder held;
    ASSERT_EQ(0, held.open("C:\\Public\\B"));
    EXPECT_TRUE(held.standsAt("C:\\Public\\B"));
    EXPECT_TRUE(held.standsAt("C:\\Public\\B\\"));
    EXPECT_FALSE(held.standsAt("C:\\Other"));
    struct Case {
        const char* name;
        std::function<void()> there;
        bool make;
        int opened;
        bool made;
    } cases[] = {
        {"a folder", [] { ASSERT_EQ(0, platform::makeFolder("C:\\Public\\B\\sub")); }, false, 0, false},
        {"nothing, made", [] {}, true, 0, true},
        {"nothing", [] {}, false, platform::errNotFound, false},
        {"a link to a folder of the machine",
         [&] { ASSERT_EQ(0, symlink("../../Other", (drive + "/Public/B/sub").c_str())); }, true, 0, false},
        {"a link out of the machine", [&] { ASSERT_EQ(0, symlink("/", (drive + "/Public/B/sub").c_str())); },
         true, platform::errOutsideMachine, false},
        {"a link to nothing", [&] { ASSERT_EQ(0, symlink("../../Nowhere", (drive + "/Public/B/sub").c_str())); },
         true, platform::errNotFound, false},
        {"a file", [] { ASSERT_EQ(0, platform::writeFileAtomic("C:\\Public\\B\\sub", "x", 1)); }, true,
         platform::errNotFolder, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::removeFolder("C:\\Public\\B\\sub");
        platform::removeFile("C:\\Public\\B\\sub");
        c.there();
        platform::Folder sub;
        bool made = !c.made;
        EXPECT_EQ(c.opened, held.openFolder("sub", c.make, &sub, &made));
        EXPECT_EQ(c.made, made);
        EXPECT_EQ(c.opened == 0, sub.isOpen());
        if (c.opened == 0) {
            EXPECT_TRUE(sub.standsAt("C:\\Public\\B\\sub"));
        }
        // Nothing is made where a link leads.
        EXPECT_FALSE(platform::fileInfo("C:\\Other\\sub").exists);
        EXPECT_FALSE(platform::fileInfo("C:\\Nowhere").exists);
    }
    // Moved, and a link put at its path: it stands where it went.
    ASSERT_EQ(0, platform::renamePath("C:\\Public\\B", "C:\\Public\\B.old"));
    ASSERT_EQ(0, symlink("../Other", (drive + "/Public/B").c_str()));
    EXPECT_FALSE(held.standsAt("C:\\Public\\B"));
    EXPECT_TRUE(held.standsAt("C:\\Public\\B.old"));
    EXPECT_FALSE(held.standsAt("C:\\Nowhere"));
}

// An administrator run without the rights to read and write every folder
// takes and opens a place below another user's folder that others may pass
// but not read, and writes there, as its path would let it.
TEST(Files, AHeldPlaceNeedsOnlyTheRightToPassTheFoldersOnTheWay) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only the administrator makes another user's folder";
    TempRoot t;
    ASSERT_EQ(0, platform::makeFolder("C:\\Users"));
    ASSERT_EQ(0, platform::makeFolder("C:\\Users\\bob"));
    ASSERT_EQ(0, platform::makeFolder("C:\\Users\\bob\\Apps"));
    const std::string bob = t.root() + "/drive_c/Users/bob";
    ASSERT_EQ(0, chown(bob.c_str(), 65534, 65534));
    ASSERT_EQ(0, chmod(bob.c_str(), 0711));
    // This thread's rights to read and search, and to write, any folder.
    struct Rights {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        bool dropped = false;
        Rights() {
            if (syscall(SYS_capget, &header, data) != 0)
                return;
            __user_cap_data_struct fewer[2] = {data[0], data[1]};
            fewer[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
            dropped = syscall(SYS_capset, &header, fewer) == 0;
        }
        ~Rights() {
            if (dropped)
                syscall(SYS_capset, &header, data);
        }
    };
    struct Case {
        const char* name;
        bool existsWhenTaken;
    } cases[] = {{"there when it was taken", true}, {"made after it was taken", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.existsWhenTaken) {
            ASSERT_EQ(0, platform::makeFolder("C:\\Users\\bob\\Apps\\X"));
        }
        std::string written;
        {
            Rights without;
            ASSERT_TRUE(without.dropped);
            // The folder is really closed to reading now.
            EXPECT_EQ(-1, open(bob.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            EXPECT_EQ(EACCES, errno);
            platform::HeldPlace place;
            ASSERT_EQ(0, place.take("C:\\Users\\bob\\Apps\\X"));
            if (!c.existsWhenTaken) {
                ASSERT_EQ(0, platform::makeFolder("C:\\Users\\bob\\Apps\\X"));
            }
            platform::Folder folder;
            ASSERT_EQ(0, place.open(&folder));
            ASSERT_EQ(0, folder.writeFile("install.log", "log", 3, 0600));
            EXPECT_TRUE(folder.info("install.log").exists);
            EXPECT_EQ(0, platform::readWholeFile("C:\\Users\\bob\\Apps\\X\\install.log", &written));
        }
        EXPECT_EQ("log", written);
        ASSERT_EQ(0, platform::removeTree("C:\\Users\\bob\\Apps\\X"));
    }
}

// Content that gets its name only when it is whole: before, nothing of it
// is seen, and a name that is taken (a link included) is left as it is.
TEST(Files, AnUnnamedFileAppearsWholeOrNotAtAll) {
    TempRoot t;
    ASSERT_EQ(0, platform::makeFolder("C:\\app"));
    ASSERT_EQ(0, symlink(t.file("victim").c_str(), (t.root() + "/drive_c/app/link").c_str()));
    ASSERT_EQ(0, platform::writeFileAtomic("C:\\app\\taken", "t", 1));
    platform::Folder folder;
    ASSERT_EQ(0, folder.open("C:\\app"));
    const mode_t mask = umask(077);
    platform::File f;
    ASSERT_EQ(0, folder.createUnnamed(0644, &f));
    umask(mask);
    ASSERT_EQ(0, f.write("whole", 5));
    std::vector<std::string> names;
    ASSERT_EQ(0, platform::listFolder("C:\\app", &names));
    EXPECT_EQ((std::vector<std::string>{"link", "taken"}), names);
    EXPECT_EQ(platform::errAlreadyExists, folder.linkNew(f, "link"));
    EXPECT_EQ(platform::errAlreadyExists, folder.linkNew(f, "taken"));
    EXPECT_EQ(platform::errInvalid, folder.linkNew(f, "../escaped"));
    EXPECT_FALSE(platform::fileInfo(t.file("victim").c_str()).exists);
    ASSERT_EQ(0, folder.linkNew(f, "new.txt"));
    ASSERT_EQ(0, f.close());
    std::string content;
    EXPECT_EQ(0, platform::readWholeFile("C:\\app\\new.txt", &content));
    EXPECT_EQ("whole", content);
    EXPECT_EQ(0644u, platform::fileInfo("C:\\app\\new.txt").permissions) << "exactly as asked, whatever the mask";
    EXPECT_EQ("t", [] {
        std::string c;
        platform::readWholeFile("C:\\app\\taken", &c);
        return c;
    }());
    // Closed without a name, it leaves nothing.
    ASSERT_EQ(0, folder.createUnnamed(0600, &f));
    ASSERT_EQ(0, f.write("lost", 4));
    ASSERT_EQ(0, f.close());
    ASSERT_EQ(0, platform::listFolder("C:\\app", &names));
    EXPECT_EQ((std::vector<std::string>{"link", "new.txt", "taken"}), names);
}

// A program's new file: each permission to read it, given or kept from the
// file it replaces, brings the one to run it; nothing else changes, and a
// kept set-id bit is still dropped when asked.
TEST(Files, ARunnableFileMayBeRunByWhoeverMayReadIt) {
    TempRoot t;
    ASSERT_EQ(0, platform::makeFolder("C:\\app"));
    platform::Folder folder;
    ASSERT_EQ(0, folder.open("C:\\app"));
    const mode_t mask = umask(077);
    struct Case {
        int before;  // -1: nothing there
        int mode;
        unsigned flags;
        uint32_t after;
    } cases[] = {
        {-1, 0644, 0, 0755},
        {-1, 0600, 0, 0700},
        {-1, 0640, 0, 0750},
        {-1, 0755, 0, 0755},
        {0640, -1, 0, 0750},
        {0604, -1, 0, 0705},
        {0200, -1, 0, 0200},
        {06644, -1, platform::OpenNoRiskyKeptBits, 0755},
        {0666, -1, platform::OpenNoRiskyKeptBits, 0775},
        {06644, -1, 0, 06755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " " + std::to_string(c.mode));
        platform::removeFile("C:\\app\\prog");
        if (c.before >= 0) {
            ASSERT_EQ(0, platform::writeFileAtomic("C:\\app\\prog", "old", 3));
            ASSERT_EQ(0, chmod((t.root() + "/drive_c/app/prog").c_str(), mode_t(c.before)));
        }
        platform::File f;
        std::string made;
        ASSERT_EQ(0, folder.createSibling("prog", c.mode, c.flags | platform::OpenRunnable, &f, &made));
        ASSERT_EQ(0, f.close());
        EXPECT_EQ(c.after, platform::fileInfo(("C:\\app\\" + made).c_str()).permissions);
        ASSERT_EQ(0, platform::removeFile(("C:\\app\\" + made).c_str()));
        if (c.mode >= 0) {
            ASSERT_EQ(0, folder.createUnnamed(c.mode, &f, platform::OpenRunnable));
            ASSERT_EQ(0, folder.linkNew(f, "unnamed"));
            ASSERT_EQ(0, f.close());
            EXPECT_EQ(c.after, platform::fileInfo("C:\\app\\unnamed").permissions);
            ASSERT_EQ(0, platform::removeFile("C:\\app\\unnamed"));
        }
    }
    umask(mask);
}

TEST(Files, AFolderTakesOnlyNamesOfItsOwnEntries) {
    TempRoot t;
    ASSERT_EQ(0, platform::makeFolder("C:\\app"));
    ASSERT_EQ(0, platform::makeFolder("C:\\app\\sub"));
    ASSERT_EQ(0, platform::writeFileAtomic("C:\\app\\sub\\f.txt", "f", 1));
    ASSERT_EQ(0, platform::writeFileAtomic("C:\\app\\taken", "t", 1));
    ASSERT_EQ(0, symlink("sub/f.txt", (t.root() + "/drive_c/app/link").c_str()));
    platform::Folder folder;
    ASSERT_EQ(0, folder.open("C:\\app"));
    platform::File f;
    std::string made;
    for (const char* name : {"", ".", "..", "sub/f.txt"}) {
        SCOPED_TRACE(name);
        int error = 0;
        EXPECT_FALSE(folder.info(name, &error).exists);
        EXPECT_EQ(platform::errInvalid, error);
        EXPECT_EQ(platform::errInvalid, folder.openForReading(name, &f));
        EXPECT_EQ(platform::errInvalid, folder.createSibling(name, 0644, 0, &f, &made));
        EXPECT_EQ(platform::errInvalid, folder.rename("taken", name));
        EXPECT_EQ(platform::errInvalid, folder.rename(name, "other"));
        EXPECT_EQ(platform::errInvalid, folder.removeFile(name));
    }
    EXPECT_TRUE(platform::fileInfo("C:\\app\\sub\\f.txt").exists);
    // A link at a name is never followed; a folder is no file.
    EXPECT_EQ(platform::errLinkInPath, folder.openForReading("link", &f));
    EXPECT_TRUE(folder.info("link").isLink);
    EXPECT_EQ(platform::errIsFolder, folder.openForReading("sub", &f));
    EXPECT_EQ(platform::errIsFolder, folder.removeFile("sub"));
    EXPECT_EQ(platform::errAlreadyExists, folder.rename("link", "taken", true));
    EXPECT_EQ(0, folder.removeFile("link"));
    EXPECT_TRUE(platform::fileInfo("C:\\app\\sub\\f.txt").exists);
    EXPECT_EQ(platform::errNotFound, folder.removeFile("link"));
    EXPECT_EQ(platform::errNotFolder, platform::Folder().open("C:\\app\\taken"));
    EXPECT_EQ(platform::errNotFound, platform::Folder().open("C:\\none"));
}

// The stores and logs of the system root are its own: a link put in place
// of one of its folders, or of the firewall's file, to a place outside
// leaves that place as it was; what would write there fails instead.
TEST(Files, TheRootsOwnStoresStayInIt) {
    TempRoot t;
    const std::string outside = t.file("outside");
    ASSERT_EQ(0, platform::makeFolder(outside.c_str()));
    std::ofstream(outside + "/sentinel.txt") << "someone else's\n";
    platform::systemRoot();
    for (const char* folder : {"locks", "events", "registry", "notes"})
        ASSERT_EQ(0, symlink(outside.c_str(), (t.root() + "/" + folder).c_str())) << folder;
    ASSERT_EQ(0, symlink((outside + "/sentinel.txt").c_str(), (t.root() + "/firewall.txt").c_str()));
    const std::string before = treeText(outside);

    platform::StateLock lock("firewall", false);
    EXPECT_EQ(platform::errOutsideMachine, lock.error());
    EXPECT_EQ(platform::errOutsideMachine,
              platform::noteFile("kept", (outside + "/sentinel.txt").c_str(), "where it went"));
    EXPECT_EQ(platform::errOutsideMachine, platform::broadcastSettingChange("Environment"));
    namespace reg = platform::reg;
    reg::Key key;
    EXPECT_NE(0, reg::createKey(reg::rootKey(reg::Hive::LocalMachine), "Software\\Zelan", reg::View::Native, &key));
    platform::firewall::State state;
    state.running = true;
    EXPECT_EQ(0, platform::firewall::writeState(state));
    EXPECT_FALSE(platform::fileInfo((t.root() + "/firewall.txt").c_str(), true).isLink);
    EXPECT_EQ(before, treeText(outside));
}

// A pipe nobody writes to would hold every open and read for ever; a device
// is no file to read either. Each way of opening, reading or copying refuses
// both at once; a pipe is not written either.
TEST(Files, PipesAndDevicesAreRefusedWithoutWaiting) {
    TempRoot t;
    std::string pipe = t.file("p"), copy = t.file("copy");
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    for (const std::string& path : {pipe, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        bool isPipe = path == pipe;
        struct Open {
            unsigned flags;
            bool refused;
        } opens[] = {{platform::OpenRead, true},
                     {platform::OpenWrite, isPipe},
                     {platform::OpenRead | platform::OpenWrite | platform::OpenCreate, true}};
        for (const Open& o : opens) {
            platform::File f;
            EXPECT_EQ(o.refused ? platform::errNotRegular : 0, f.open(path.c_str(), o.flags)) << o.flags;
        }
        std::string content;
        EXPECT_EQ(platform::errNotRegular, platform::readWholeFile(path.c_str(), &content));
        EXPECT_EQ(platform::errNotRegular, platform::copyFileContent(path.c_str(), copy.c_str(), false));
        EXPECT_EQ(platform::errNotRegular, platform::copyPrivateFile(path.c_str(), copy.c_str()));
        EXPECT_FALSE(platform::fileInfo(copy.c_str()).exists);
        platform::Folder folder;
        ASSERT_EQ(0, folder.open(path.substr(0, path.rfind('/')).c_str()));
        platform::File f;
        EXPECT_EQ(platform::errNotRegular, folder.openForReading(path.substr(path.rfind('/') + 1).c_str(), &f));
        EXPECT_FALSE(f.isOpen());
        if (isPipe) {
            // Nor is one replaced by a file: whoever reads it would wait for ever.
            ASSERT_EQ(0, platform::writeFileAtomic(copy.c_str(), "c", 1));
            EXPECT_EQ(platform::errNotRegular, platform::copyFileContent(copy.c_str(), path.c_str(), false));
            EXPECT_EQ(platform::errNotRegular, platform::copyPrivateProgram(copy.c_str(), path.c_str()));
            EXPECT_EQ(platform::errNotRegular, platform::writeFileAtomic(path.c_str(), "w", 1));
            EXPECT_TRUE(platform::fileInfo(path.c_str()).isSpecial);
            EXPECT_EQ(platform::errIsFolder, platform::writeFileAtomic(t.path().c_str(), "w", 1));
            ASSERT_EQ(0, platform::removeFile(copy.c_str()));
        }
        for (const char* mode : {"rb", "r+", "w", "ab"}) {
            int error = 0;
            FILE* stream = platform::openStdio(path.c_str(), mode, &error);
            bool refused = isPipe || mode[0] == 'r';
            EXPECT_EQ(refused, stream == nullptr) << mode;
            EXPECT_EQ(refused ? platform::errNotRegular : 0, error) << mode;
            if (stream)
                fclose(stream);
        }
    }
    EXPECT_TRUE(platform::errorHasMessage(platform::errNotRegular));
    EXPECT_NE(std::string::npos, platform::errorMessage(platform::errNotRegular).find("Not a regular file"));

    // Files and folders open as before; "w" still creates and empties.
    std::string file = t.file("f");
    FILE* out = platform::openStdio(file.c_str(), "w");
    ASSERT_NE(nullptr, out);
    fputs("text", out);
    fclose(out);
    std::string content;
    EXPECT_EQ(0, platform::readWholeFile(file.c_str(), &content));
    EXPECT_EQ("text", content);
    platform::File folder;
    EXPECT_EQ(0, folder.open(t.path().c_str(), platform::OpenRead));
    EXPECT_EQ(platform::errIsFolder, platform::File().open(t.path().c_str(), platform::OpenWrite));
}

TEST(Files, KindsAndIdentity) {
    TempRoot t;
    std::string file = t.file("f"), other = t.file("g"), pipe = t.file("p");
    ASSERT_EQ(0, platform::writeFileAtomic(file.c_str(), "a", 1));
    ASSERT_EQ(0, platform::writeFileAtomic(other.c_str(), "a", 1));
    ASSERT_EQ(0, link(file.c_str(), t.file("hard").c_str()));
    ASSERT_EQ(0, symlink(file.c_str(), t.file("soft").c_str()));
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    struct Case {
        std::string path;
        bool folder, special;
    } cases[] = {{file, false, false}, {t.path(), true, false}, {pipe, false, true}, {"/dev/null", false, true}};
    for (const Case& c : cases) {
        platform::FileInfo info = platform::fileInfo(c.path.c_str());
        EXPECT_TRUE(info.exists) << c.path;
        EXPECT_EQ(c.folder, info.isFolder) << c.path;
        EXPECT_EQ(c.special, info.isSpecial) << c.path;
    }
    platform::FileInfo f = platform::fileInfo(file.c_str());
    for (const char* same : {"hard", "soft"}) {
        platform::FileInfo s = platform::fileInfo(t.file(same).c_str());
        EXPECT_TRUE(f.volumeId == s.volumeId && f.fileId == s.fileId) << same;
    }
    platform::FileInfo link = platform::fileInfo(t.file("soft").c_str(), true);
    EXPECT_TRUE(link.isLink && !link.isSpecial);
    EXPECT_NE(f.fileId, link.fileId);
    EXPECT_NE(f.fileId, platform::fileInfo(other.c_str()).fileId);
}

TEST(Files, WhoElseMayWrite) {
    TempRoot t;
    std::string file = t.file("f");
    ASSERT_EQ(0, platform::writeFileAtomic(file.c_str(), "a", 1, 0644));
    struct Case {
        mode_t mode;
        bool others;
    } cases[] = {{0644, false}, {0600, false}, {0444, false}, {0664, true}, {0646, true}, {0620, true}};
    for (const Case& c : cases) {
        ASSERT_EQ(0, chmod(file.c_str(), c.mode));
        EXPECT_EQ(c.others, platform::fileInfo(file.c_str()).othersMayWrite) << std::oct << c.mode;
        FILE* stream = platform::openStdio(file.c_str(), "rb");
        ASSERT_NE(nullptr, stream);
        platform::FileInfo open = platform::stdioFileInfo(stream);
        fclose(stream);
        EXPECT_TRUE(open.exists && open.size == 1);
        EXPECT_EQ(c.others, open.othersMayWrite) << std::oct << c.mode;
    }
    EXPECT_FALSE(platform::stdioFileInfo(nullptr).exists);
    // A file of another user is that user's to write.
    ASSERT_EQ(0, chmod(file.c_str(), 0600));
    if (geteuid() == 0) {
        ASSERT_EQ(0, chown(file.c_str(), 65534, 65534));
        EXPECT_TRUE(platform::fileInfo(file.c_str()).othersMayWrite);
    }
}

TEST(Files, RecycleTimesAndStreams) {
    TempRoot t;
    std::string file = t.file("gone.txt");
    ASSERT_EQ(0, platform::writeFileAtomic(file.c_str(), "abc", 3));
    ASSERT_EQ(0, platform::setModificationTime(file.c_str(), 1000000));
    ASSERT_EQ(0, platform::setAccessTime(file.c_str(), 2000000));
    platform::FileInfo info = platform::fileInfo(file.c_str());
    EXPECT_EQ(1000000, info.modified);
    EXPECT_EQ(2000000, info.accessed);

    FILE* stream = platform::openStdio(file.c_str(), "rb");
    ASSERT_NE(nullptr, stream);
    EXPECT_EQ(3, platform::stdioLength(stream));
    fclose(stream);

    ASSERT_EQ(0, platform::recyclePath(file.c_str()));
    EXPECT_FALSE(platform::fileInfo(file.c_str()).exists);
    std::vector<std::string> slots;
    ASSERT_EQ(0, platform::listFolder((t.root() + "/RecycleBin").c_str(), &slots));
    ASSERT_EQ(1u, slots.size());
    EXPECT_TRUE(platform::fileInfo((t.root() + "/RecycleBin/" + slots[0] + "/gone.txt").c_str()).exists);
    EXPECT_EQ(platform::errNotFound, platform::recyclePath(file.c_str()));

    FILE* pipe = platform::openPipe("echo piped", "r");
    ASSERT_NE(nullptr, pipe);
    char line[32] = {};
    ASSERT_NE(nullptr, fgets(line, sizeof line, pipe));
    EXPECT_STREQ("piped\n", line);
    EXPECT_EQ(0, platform::closePipe(pipe));
}

// A writer killed between writing a file beside its place and moving it
// there leaves that file under a hidden name nothing will use: the next
// program that writes beside a file of that folder removes it. Whether its
// writer still runs is told by the lock the writer holds on it while it
// runs, never by the process id in its name: ids are reused, and a writer
// in another process namespace has another. What a live writer holds stays,
// and so does a file that another user may have made, one with a second
// name, and anything else of that look; a file given to another user in a
// folder where that user may not make files is the administrator's.
TEST(Files, AWriteClearsTheFilesThatKilledWritersLeftBesideTheirPlaces) {
    TempRoot t;
    const std::string folder = t.file("folder");
    ASSERT_EQ(0, platform::makeFolder(folder.c_str()));
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(gone, waitpid(gone, nullptr, 0));
    const std::string dead = "-" + std::to_string(gone) + ".new";
    const std::string alive = "-" + std::to_string(getpid()) + ".new";
    const bool administrator = geteuid() == 0;
    enum Kind { Plain, Held, OtherUsers, TwoNames };
    struct Case {
        std::string name;
        Kind kind;
        bool stays;
    } cases[] = {
        {".tmpAbCdEf12" + dead, Plain, false},
        {".tmpAbCdEf13" + alive, Plain, false},  // a running process's id, reused
        {".tmpAbCdEf14" + dead, Held, true},     // a live writer whose id differs
        {".tmpAbCdEf15" + alive, Held, true},
        {".tmpAbCdEf16" + dead, OtherUsers, false},
        {".tmpAbCdEf17" + dead, TwoNames, true},
        {".tmpAbCdEf12.new", Plain, true},
        {".tmpAbCd-ef1" + dead, Plain, true},
        {"notes" + dead, Plain, true},
        {".tmpAbCdEf1" + dead, Plain, true},
    };
    std::vector<int> held;
    for (const Case& c : cases) {
        const std::string path = folder + "/" + c.name;
        std::ofstream(path) << "content";
        if (c.kind == Held) {
            held.push_back(open(path.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(0, flock(held.back(), LOCK_EX)) << c.name;
        } else if (c.kind == OtherUsers && administrator) {
            ASSERT_EQ(0, chown(path.c_str(), 65534, 65534));
        } else if (c.kind == TwoNames) {
            ASSERT_EQ(0, link(path.c_str(), t.file("second name").c_str()));
        }
    }
    const std::string folderLike = ".tmpFolder12" + dead;
    ASSERT_EQ(0, platform::makeFolder((folder + "/" + folderLike).c_str()));
    const std::string linkLike = ".tmpLinked12" + dead;
    ASSERT_EQ(0, symlink((folder + "/notes" + dead).c_str(), (folder + "/" + linkLike).c_str()));

    // A folder where every user may make files.
    const std::string open = t.file("open");
    ASSERT_EQ(0, platform::makeFolder(open.c_str()));
    ASSERT_EQ(0, chmod(open.c_str(), 01777));
    const std::string othersOwn = open + "/.tmpAbCdEf18" + dead;
    std::ofstream(othersOwn) << "content";
    if (administrator) {
        ASSERT_EQ(0, chown(othersOwn.c_str(), 65534, 65534));
    }

    // The next writer, a program that starts: this process may have cleared
    // another folder of the same number already.
    for (const std::string& where : {folder, open}) {
        pid_t writer = fork();
        if (writer == 0) {
            const std::string tool = std::string(ZELAN_BINARY_DIR) + "/tools/zelanctl";
            execl(tool.c_str(), "zelanctl", "reg", "export", "HKEY_LOCAL_MACHINE\\Software",
                  (where + "/file.reg").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(writer, 0);
        int status = -1;
        ASSERT_EQ(writer, waitpid(writer, &status, 0));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ASSERT_TRUE(platform::fileInfo((where + "/file.reg").c_str(), true).exists);
    }
    EXPECT_EQ(administrator, platform::fileInfo(othersOwn.c_str(), true).exists);
    for (int fd : held)
        ::close(fd);
    for (const Case& c : cases)
        EXPECT_EQ(c.stays, platform::fileInfo((folder + "/" + c.name).c_str(), true).exists) << c.name;
    EXPECT_TRUE(platform::fileInfo((folder + "/" + folderLike).c_str(), true).isFolder);
    EXPECT_TRUE(platform::fileInfo((folder + "/" + linkLike).c_str(), true).isLink);
    EXPECT_EQ("content", [&] {
        std::string text;
        platform::readWholeFile((folder + "/notes" + dead).c_str(), &text);
        return text;
    }());
}

// A folder held to read its files as a copy reads them: a link on the way
// to it is followed only where this user (or the administrator) owns it,
// and a link at a file's name in it is not followed at all.
TEST(Files, AFolderHeldForReadingFollowsOnlyTheLinksOfItsOwnUser) {
    TempRoot t;
    const std::string top = t.file("top");
    ASSERT_EQ(0, mkdir(top.c_str(), 0755));
    ASSERT_EQ(0, mkdir((top + "/private").c_str(), 0700));
    std::ofstream(top + "/private/secret.txt") << "secret";
    const uid_t other = 65534;
    struct Case {
        const char* what;
        const char* link;  // in top, to the private folder
        uid_t owner;       // of the link
        std::string folder;
        int error;
    } cases[] = {
        {"no link", nullptr, 0, "private", 0},
        {"no link, a separator at the end", nullptr, 0, "private/", 0},
        {"an own link", "d", 0, "d", 0},
        {"an own link, then a climb", "d", 0, "d/../private", 0},
        {"another user's link", "d", other, "d", platform::errLinkOfOtherUser},
        {"no folder", nullptr, 0, "private/secret.txt", platform::errNotFolder},
        {"nothing", nullptr, 0, "none", platform::errNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.link) {
            ASSERT_EQ(0, symlink((top + "/private").c_str(), (top + "/" + c.link).c_str()));
            ASSERT_EQ(0, lchown((top + "/" + c.link).c_str(), c.owner, c.owner));
        }
        platform::Folder folder;
        EXPECT_EQ(c.error, folder.openOwnLinksOnly((top + "/" + c.folder).c_str()));
        platform::File file;
        EXPECT_EQ(c.error ? EBADF : 0, folder.openForReading("secret.txt", &file));
        if (c.error == 0) {
            char text[16] = {};
            int64_t got = 0;
            EXPECT_EQ(0, file.read(text, sizeof text, &got));
            EXPECT_EQ("secret", std::string(text, size_t(got)));
            // A link at a file's name is never followed there.
            ASSERT_EQ(0, symlink("secret.txt", (top + "/private/l").c_str()));
            EXPECT_EQ(platform::errLinkInPath, folder.openForReading("l", &file));
            ASSERT_EQ(0, unlink((top + "/private/l").c_str()));
        }
        if (c.link) {
            ASSERT_EQ(0, unlink((top + "/" + c.link).c_str()));
        }
    }
}

// What a copy reads: links on its way are followed only where this user (or
// the administrator) owns them, a folder's as much as the file's own; a
// link of another user fails the copy, and nothing is written. A link may
// still climb with "..", lead to a folder and end in a loop.
TEST(Files, ACopyFollowsOnlyTheLinksOfItsOwnUser) {
    TempRoot t;
    const std::string top = t.file("top");
    ASSERT_EQ(0, mkdir(top.c_str(), 0755));
    ASSERT_EQ(0, mkdir((top + "/private").c_str(), 0700));
    std::ofstream(top + "/private/secret.txt") << "secret";
    std::ofstream(top + "/plain.txt") << "plain";
    const uid_t other = 65534;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // name in top, target
        uid_t owner;                                             // of the links
        std::string source;                                      // below top
        int error;
        std::string copied;
    } cases[] = {
        {"no link", {}, 0, "plain.txt", 0, "plain"},
        {"an own link to the file", {{"l", top + "/private/secret.txt"}}, 0, "l", 0, "secret"},
        {"an own relative link that climbs", {{"l", "./private/../private/secret.txt"}}, 0, "l", 0, "secret"},
        {"an own link to a folder, then a name", {{"d", "private"}}, 0, "d/secret.txt", 0, "secret"},
        {"an own link to a folder ending in a separator", {{"d", "private/"}}, 0, "d/../plain.txt", 0, "plain"},
        {"another user's link to the file", {{"l", top + "/private/secret.txt"}}, other, "l",
         platform::errLinkOfOtherUser, ""},
        {"another user's link in a folder's place", {{"d", top + "/private"}}, other, "d/secret.txt",
         platform::errLinkOfOtherUser, ""},
        {"another user's link to an own link", {{"l", "m"}, {"m", "plain.txt"}}, other, "l",
         platform::errLinkOfOtherUser, ""},
        {"a loop", {{"l", "m"}, {"m", "l"}}, 0, "l", ELOOP, ""},
        {"a link to nothing", {{"l", "none"}}, 0, "l", ENOENT, ""},
    };
    const std::string copy = t.file("copy");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& link : c.links) {
            const std::string at = top + "/" + link.first;
            ASSERT_EQ(0, symlink(link.second.c_str(), at.c_str()));
            ASSERT_EQ(0, lchown(at.c_str(), c.owner, c.owner));
        }
        EXPECT_EQ(c.error, platform::copyFileContent((top + "/" + c.source).c_str(), copy.c_str(), false));
        std::string content;
        EXPECT_EQ(c.error ? platform::errNotFound : 0, platform::readWholeFile(copy.c_str(), &content));
        EXPECT_EQ(c.copied, content);
        platform::File file;
        EXPECT_EQ(c.error, file.open((top + "/" + c.source).c_str(), platform::OpenRead | platform::OpenOwnLinksOnly));
        for (const auto& link : c.links)
            ASSERT_EQ(0, unlink((top + "/" + link.first).c_str()));
        unlink(copy.c_str());
    }
}

// The system root named through another user's link (the user's link to a
// work folder): the folders above the machine's drives are not the
// machine's, so the machine's paths are read through it, also where an own
// link on a drive leads back by the root's name. From the drives down the
// rule holds, and the link refused is named as the machine names it. The
// same folders by another name than the root's are no machine's.
TEST(Files, ARootNamedThroughALinkIsTheMachineFromItsDrivesDown) {
    TempRoot t;
    const uid_t other = 65534;
    const std::string work = t.file("work");
    const std::string drive = t.root() + "/drive_c";
    ASSERT_EQ(0, platform::makeFolder(t.root().c_str()));
    ASSERT_EQ(0, platform::makeFolder(drive.c_str()));
    ASSERT_EQ(0, platform::makeFolder((drive + "/Users").c_str()));
    std::ofstream(drive + "/plain.txt") << "plain";
    ASSERT_EQ(0, symlink(t.root().c_str(), work.c_str()));
    ASSERT_EQ(0, lchown(work.c_str(), other, other));
    testsupport::ScopedEnv root("ZELAN_SYSTEM_ROOT", work.c_str());
    // An own link on the drive to the file by the root's name, and another
    // user's in a folder's place on the drive.
    ASSERT_EQ(0, symlink((work + "/drive_c/plain.txt").c_str(), (drive + "/own").c_str()));
    ASSERT_EQ(0, symlink((work + "/drive_c").c_str(), (drive + "/Users/theirs").c_str()));
    ASSERT_EQ(0, lchown((drive + "/Users/theirs").c_str(), other, other));
    struct Case {
        std::string path;
        int error;
        std::string link;  // named as refused
    } cases[] = {
        {"C:\\plain.txt", 0, ""},
        {work + "/drive_c/plain.txt", 0, ""},
        {"C:\\own", 0, ""},
        {"C:\\Users\\theirs\\plain.txt", platform::errLinkOfOtherUser, "C:\\Users\\theirs"},
        {work + "/drive_c/../drive_c/plain.txt", 0, ""},
        {work + "/../work/drive_c/plain.txt", platform::errLinkOfOtherUser, work + "/../work"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        platform::File file;
        EXPECT_EQ(c.error, file.open(c.path.c_str(), platform::OpenRead | platform::OpenOwnLinksOnly));
        EXPECT_EQ(c.link, platform::linkOfOtherUserOnWay(c.path.c_str()));
        const std::string copy = t.file("copy");
        EXPECT_EQ(c.error, platform::copyFileContent(c.path.c_str(), copy.c_str(), false));
        std::string content;
        platform::readWholeFile(copy.c_str(), &content);
        EXPECT_EQ(c.error ? "" : "plain", content);
        unlink(copy.c_str());
    }
}
