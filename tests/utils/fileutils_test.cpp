#include "utils/fileutils.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/temproot.h"
#include "utils/filelist.h"

using namespace OrvoUtils;
using testsupport::TempRoot;

namespace {

// Turns an error chain into a std::string; a null c_str() becomes "" so the result can be compared
// and streamed.
std::string text(const ErrorRef& e) {
    CharString t = errorText(e);
    return t.c_str() ? t.c_str() : "";
}

bool folderAt(const std::string& native) {
    platform::FileInfo info = platform::fileInfo(native.c_str(), true);
    return info.exists && info.isFolder;
}

// Only the file's existence matters here; it holds a single byte.
void touch(const std::string& path) { ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), "x", 1)); }

// The file's bytes; a long content is shown by its start and size only.
std::string content(const std::string& path) {
    std::string bytes;
    EXPECT_EQ(0, platform::readWholeFile(path.c_str(), &bytes)) << path;
    // Keeps failure messages short for big files: a 1 MiB file of 'b' shows as "bbbbbbbb...
    // (1048576 bytes)".
    if (bytes.size() > 64)
        return bytes.substr(0, 8) + "... (" + std::to_string(bytes.size()) + " bytes)";
    return bytes;
}

void put(const std::string& path, const std::string& bytes) {
    ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), bytes.data(), bytes.size()));
}

}  // namespace

TEST(CreatePath, MakesEveryMissingFolder) {
    TempRoot t;
    ErrorRef e;
    // Both levels are missing, and each is made in turn; forward slashes are accepted after the
    // drive.
    EXPECT_FALSE(createPath(e, "C:/a/b").isError()) << text(e);
    EXPECT_TRUE(folderAt(t.root() + "/drive_c/a"));
    EXPECT_TRUE(folderAt(t.root() + "/drive_c/a/b"));

    // createPathToFile treats the last component as a file name and makes only the folders before
    // it, so file.txt itself is never created.
    EXPECT_FALSE(createPathToFile(e, "C:\\a\\c\\d\\file.txt").isError()) << "an existing folder on the way is fine";
    EXPECT_TRUE(folderAt(t.root() + "/drive_c/a/c/d"));
    EXPECT_FALSE(platform::fileInfo((t.root() + "/drive_c/a/c/d/file.txt").c_str()).exists);

    // A native path with backslash separators and a trailing one still yields the folders x and y.
    std::string native = t.file("native") + "\\x\\y\\";
    EXPECT_TRUE(tryCreatePath(native.c_str()));
    EXPECT_TRUE(folderAt(t.file("native/x/y")));

    // Three characters of drive prefix plus 257 make 260; such a path is refused with code -1
    // before any folder is made.
    std::string tooLong = "C:\\" + std::string(257, 'l');
    createPath(e, tooLong.c_str());
    EXPECT_EQ("[createPathImpl] Path length exceeds MAX_PATH", text(e));
    EXPECT_EQ(-1, errorCodeAt(e, 0));
    EXPECT_FALSE(platform::fileInfo((t.root() + "/drive_c/" + std::string(257, 'l')).c_str()).exists);
    // The same ErrorRef is reused, and the text shows only this call's error.
    createPath(e, "");
    EXPECT_EQ("[createPathImpl] Empty string argument", text(e));
}

TEST(CreatePath, FileInTheWayFails) {
    TempRoot t;
    ASSERT_TRUE(tryCreatePath("C:\\a"));
    touch(t.root() + "/drive_c/a/file");
    ErrorRef e;
    // The text starts with the function tag and the path, then the numeric code in parentheses,
    // then the system message.
    createPath(e, "C:\\a\\file");
    EXPECT_EQ(platform::errAlreadyExists, errorCodeAt(e, 0)) << "a file where the last folder must be";
    EXPECT_EQ(0, text(e).find("[createPathImpl] C:\\a\\file (17) ")) << text(e);
    // Both the file level and the levels below it fail, yet the reported path is the file level
    // with a trailing separator, the first step that failed.
    createPath(e, "C:\\a\\file\\sub\\deeper");
    EXPECT_TRUE(e.isError());
    EXPECT_EQ(0, text(e).find("[createPathImpl] C:\\a\\file\\ ")) << "the first failure that nothing made good: " << text(e);
    // Only C:\a has to exist for a file at C:\a\file, and it does.
    EXPECT_FALSE(createPathToFile(e, "C:\\a\\file").isError()) << "as a file name it is no obstacle";

    // The server of a network path is never made; its share fails.
    EXPECT_FALSE(tryCreatePath("\\\\zelan-no-such-server\\share\\x"));
    // No folder named after the server shows up at the file system root.
    EXPECT_FALSE(platform::fileInfo("/zelan-no-such-server").exists);
}

TEST(FileOperations, ChainsNameTheOperation) {
    TempRoot t;
    std::string a = t.file("a.txt");
    std::string b = t.file("b.txt");
    touch(a);
    ErrorRef e;
    // The first copy makes b; the second writes over the b that touch rewrote.
    EXPECT_FALSE(copyFile(e, a.c_str(), b.c_str()).isError());
    touch(b);
    EXPECT_FALSE(copyFile(e, a.c_str(), b.c_str()).isError()) << "overwrites";
    EXPECT_FALSE(moveFile(e, a.c_str(), b.c_str()).isError()) << "replaces";
    EXPECT_FALSE(fileExists(a.c_str()));
    // The source is gone now, so the move fails. The message names the operation, the source path,
    // the code and its text.
    moveFile(e, a.c_str(), b.c_str());
    EXPECT_EQ(platform::errNotFound, errorCodeAt(e, 0));
    EXPECT_EQ("[OrvoUtils::moveFile] " + a + " (2) No such file or directory", text(e));
    copyFile(e, a.c_str(), b.c_str());
    EXPECT_EQ("[OrvoUtils::copyFile] " + a + " (2) No such file or directory", text(e));
    deleteFile(e, a.c_str());
    // Unlike move and copy, the delete message carries no path.
    EXPECT_EQ("[OrvoUtils::deleteFile] (2) No such file or directory", text(e));
    EXPECT_FALSE(deleteFile(e, b.c_str()).isError());
    EXPECT_FALSE(fileExists(b.c_str()));

    std::string folder = t.file("folder");
    ASSERT_EQ(0, platform::makeFolder(folder.c_str()));
    touch(folder + "/inside");
    // A folder with a file in it cannot be removed this way, and the chain reports errNotEmpty.
    removeDirectory(e, folder.c_str());
    EXPECT_EQ(platform::errNotEmpty, errorCodeAt(e, 0));
    EXPECT_EQ(0, text(e).find("[OrvoUtils::removeDirectory] (39) "));
    removeDirectory(e, "");
    EXPECT_EQ(-1, errorCodeAt(e, 0));
    EXPECT_EQ("[OrvoUtils::removeDirectory] Empty string argument", text(e));
    // recycleFileOS does remove the non-empty folder, and a second call on the missing folder
    // reports errNotFound.
    EXPECT_FALSE(recycleFileOS(e, folder.c_str()).isError());
    EXPECT_FALSE(fileExists(folder.c_str()));
    recycleFileOS(e, folder.c_str());
    EXPECT_EQ(platform::errNotFound, errorCodeAt(e, 0));
}

TEST(CopyFile, RefusesToCopyAFileOntoItself) {
    TempRoot t;
    put("C:\\f.txt", "content");
    std::string f = t.root() + "/drive_c/f.txt";
    ASSERT_EQ(0, link(f.c_str(), (t.root() + "/drive_c/hard.txt").c_str()));
    ASSERT_EQ(0, symlink(f.c_str(), (t.root() + "/drive_c/soft.txt").c_str()));
    // Each pair names the same file: identical text, other case and slash style, a ".." walk
    // through a folder that does not exist, a hard link, and a symlink on either side. Each must
    // be refused with errInvalid before any write, or the source would be emptied by its own copy.
    const char* const pairs[][2] = {
        {"C:\\f.txt", "C:\\f.txt"},       {"C:\\f.txt", "c:/f.txt"},     {"C:\\f.txt", "C:\\no\\..\\F.TXT\\..\\f.txt"},
        {"C:\\f.txt", "C:\\hard.txt"},    {"C:\\soft.txt", "C:\\f.txt"}, {"C:\\f.txt", "C:\\soft.txt"},
    };
    for (const auto& pair : pairs) {
        ErrorRef e;
        copyFile(e, pair[0], pair[1]);
        EXPECT_EQ(platform::errInvalid, errorCodeAt(e, 0)) << pair[0] << " to " << pair[1];
        ASSERT_EQ("content", content(f)) << pair[0] << " to " << pair[1];
    }
    std::vector<std::string> names;
    ASSERT_EQ(0, platform::listFolder((t.root() + "/drive_c").c_str(), &names));
    // The refused copies leave no temporary file in the folder.
    EXPECT_EQ((std::vector<std::string>{"f.txt", "hard.txt", "soft.txt"}), names) << "no leftovers";
}

TEST(CopyFile, TheOldTargetStaysUntilTheCopyIsWhole) {
    TempRoot t;
    std::string big = t.file("big.bin");
    put(big, std::string(1 << 20, 'b'));
    std::string target = t.file("target.bin");
    put(target, "old");
    ErrorRef e;

    ASSERT_EQ(0, platform::makeFolder(t.file("folder").c_str()));
    // copyFile returns the chain, so its code can be read at once. A folder as the source fails
    // with errIsFolder and leaves the target alone.
    EXPECT_EQ(platform::errIsFolder, errorCodeAt(copyFile(e, t.file("folder").c_str(), target.c_str()), 0));
    EXPECT_EQ("old", content(target));

    // A size limit makes the write fail part way, as a full disk does.
    struct rlimit old;
    // With a 64 KiB limit on file size, the 1 MiB copy fails part way. SIGXFSZ is ignored so that
    // the write returns an error instead of ending the process. The limit and the signal handler
    // are restored right after the call, before any check can stop the test.
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    struct rlimit small = old;
    small.rlim_cur = 65536;
    sighandler_t oldSignal = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    copyFile(e, big.c_str(), target.c_str());
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldSignal);
    EXPECT_TRUE(e.isError());
    // The old content survives because the new bytes never went into the target itself.
    EXPECT_EQ("old", content(target));

    // With the last argument true, an existing target makes copyFileContent fail with
    // errAlreadyExists, and the target is left as it was.
    EXPECT_EQ(platform::errAlreadyExists, platform::copyFileContent(big.c_str(), target.c_str(), true));
    EXPECT_EQ("old", content(target));

    // A link at the target is replaced; the file it points to is not written.
    put(t.file("outside"), "outside");
    ASSERT_EQ(0, symlink(t.file("outside").c_str(), t.file("link").c_str()));
    // The symlink at the target becomes a regular file holding the copy. The file it pointed to
    // keeps "outside".
    ASSERT_FALSE(copyFile(e, target.c_str(), t.file("link").c_str()).isError()) << text(e);
    EXPECT_EQ("outside", content(t.file("outside")));
    EXPECT_FALSE(platform::fileInfo(t.file("link").c_str(), true).isLink);
    EXPECT_EQ("old", content(t.file("link")));

    // Mode 0640 is checked on the target afterwards, masked with 07777, to show that the copy
    // takes the source's permission bits.
    ASSERT_EQ(0, chmod(big.c_str(), 0640));
    ASSERT_FALSE(copyFile(e, big.c_str(), target.c_str()).isError()) << text(e);
    EXPECT_EQ("bbbbbbbb... (1048576 bytes)", content(target));
    struct stat st;
    ASSERT_EQ(0, stat(target.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777) << "the source's permissions";
    std::vector<std::string> names;
    ASSERT_EQ(0, platform::listFolder(t.path().c_str(), &names));
    // TempRoot's own "root" entry is dropped so that only this test's files are compared.
    names.erase(std::remove(names.begin(), names.end(), "root"), names.end());
    EXPECT_EQ((std::vector<std::string>{"big.bin", "folder", "link", "outside", "target.bin"}), names)
        << "no temporary file left behind";
}

// A pipe is neither read (nobody may ever write it) nor replaced by the
// copy: both fail at once with the reason.
TEST(CopyFile, APipeIsNeitherReadNorReplaced) {
    TempRoot t;
    std::string pipe = t.file("pipe"), file = t.file("file"), copy = t.file("copy");
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    put(file, "content");
    ErrorRef e;
    // A FIFO as the source fails at once with errNotRegular, and no copy file is made.
    EXPECT_EQ(platform::errNotRegular, errorCodeAt(copyFile(e, pipe.c_str(), copy.c_str()), 0));
    EXPECT_NE(std::string::npos, text(e).find("Not a regular file")) << text(e);
    EXPECT_FALSE(platform::fileInfo(copy.c_str(), true).exists);
    // A FIFO as the target is not replaced: it stays a special file.
    EXPECT_EQ(platform::errNotRegular, errorCodeAt(copyFile(e, file.c_str(), pipe.c_str()), 0));
    EXPECT_TRUE(platform::fileInfo(pipe.c_str(), true).isSpecial);
    std::vector<std::string> names;
    ASSERT_EQ(0, platform::listFolder(t.path().c_str(), &names));
    names.erase(std::remove(names.begin(), names.end(), "root"), names.end());
    EXPECT_EQ((std::vector<std::string>{"file", "pipe"}), names) << "no temporary file left behind";
}

TEST(FileOperations, TestsSizesAndTimes) {
    TempRoot t;
    std::string f = t.file("sized");
    ASSERT_EQ(0, platform::writeFileAtomic(f.c_str(), "12345", 5));
    EXPECT_TRUE(fileExists(f.c_str()));
    EXPECT_FALSE(isDirectory(f.c_str()));
    EXPECT_TRUE(isDirectory(t.path().c_str()));
    // Empty and null names both count as missing.
    EXPECT_FALSE(fileExists(""));
    EXPECT_FALSE(fileExists(nullptr));
    EXPECT_EQ(5u, getFileSize(f.c_str()));
    // A missing file reports size 0, the same as an empty one.
    EXPECT_EQ(0u, getFileSize(t.file("none").c_str()));

    char buffer[8];
    // The path is copied and cut to fit: 8 bytes hold 7 characters plus the terminator. True means
    // the file exists.
    EXPECT_TRUE(copyIfExists(buffer, sizeof buffer, f.c_str()));
    EXPECT_EQ(f.substr(0, 7), buffer);
    EXPECT_FALSE(copyIfExists(buffer, sizeof buffer, t.file("none").c_str()));
    // A zero-sized buffer fails even though the file exists.
    EXPECT_FALSE(copyIfExists(buffer, 0, f.c_str()));

    // Times are whole seconds since the epoch and read back exactly as set.
    EXPECT_TRUE(setFileModificationTime(f.c_str(), 1234567890));
    EXPECT_TRUE(setFileAccessTime(f.c_str(), 1000000000));
    EXPECT_EQ(1234567890, getFileModificationTime(f.c_str()));
    EXPECT_EQ(1000000000, getFileAccessTime(f.c_str()));
    EXPECT_TRUE(setFileModificationTime(t.path().c_str(), 99)) << "folders too";
    EXPECT_FALSE(setFileModificationTime(t.file("none").c_str(), 1));
    // A missing file reads as time 0.
    EXPECT_EQ(0, getFileModificationTime(t.file("none").c_str()));

    FILE* stream = platform::openStdio(f.c_str(), "rb");
    ASSERT_NE(nullptr, stream);
    EXPECT_EQ(5, getOpenFileLength(stream));
    fclose(stream);

    // The same pointer comes back on every call, and the folder ends with '/'.
    const char* temp = getTempDirectory();
    EXPECT_EQ(temp, getTempDirectory());
    EXPECT_EQ('/', temp[std::strlen(temp) - 1]);
    EXPECT_FALSE(getCurrentDirectory().isNull());
}

TEST(FileOperations, ErrorTexts) {
    // Code 0 gives a null string, while crtErrorText(0) below still gives "(0) ".
    EXPECT_TRUE(systemErrorText(0).isNull());
    std::string five = systemErrorText(5).c_str();
    EXPECT_EQ(0u, five.find("(5) ")) << five;
    EXPECT_GT(five.size(), 4u);
    // For a code the system has no message for, only the "(code) " prefix is left.
    EXPECT_STREQ("(99999) ", systemErrorText(99999).c_str()) << "no message: only the prefix";
    // The code is printed unsigned, so 0xffffffff shows as 4294967295.
    EXPECT_STREQ("(4294967295) ", formatSystemError(0xffffffffu).c_str());
    EXPECT_STREQ("(0) ", crtErrorText(0).c_str());
    EXPECT_STREQ("(2) No such file or directory", crtErrorText(2).c_str());
}

TEST(FileOperations, UniqueFiles) {
    TempRoot t;
    std::string prefix = t.file("orv");
    CharString first, second;
    // Each name is the prefix, 7 characters from lowercase letters and digits, then the suffix.
    // The file is made empty with mode 0600.
    ASSERT_EQ(0, createUniqueFile(first, prefix.c_str(), ".TMP"));
    ASSERT_EQ(0, createUniqueFile(second, prefix.c_str(), ".TMP"));
    EXPECT_STRNE(first.c_str(), second.c_str());
    for (const CharString* name : {&first, &second}) {
        std::string n = name->c_str();
        EXPECT_EQ(prefix.size() + 7 + 4, n.size());
        EXPECT_EQ(0u, n.find(prefix));
        EXPECT_EQ(".TMP", n.substr(n.size() - 4));
        EXPECT_TRUE(fileExists(n.c_str()));
        EXPECT_EQ(0u, getFileSize(n.c_str()));
        struct stat st;
        ASSERT_EQ(0, stat(n.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777u);
        for (size_t i = prefix.size(); i < prefix.size() + 7; ++i)
            EXPECT_NE(nullptr, std::strchr("abcdefghijklmnopqrstuvwxyz0123456789", n[i])) << n;
    }
    // A folder that does not exist ends the attempts at once.
    CharString missing;
    EXPECT_EQ(platform::errNotFound, createUniqueFile(missing, t.file("no/such/x").c_str(), nullptr));
    // Even on failure, the name that was tried is left in the output, starting with the prefix.
    EXPECT_EQ(0u, std::string(missing.c_str()).find(t.file("no/such/x")));
}

TEST(FileOperations, ChangeToFileDirectory) {
    TempRoot t;
    // The current folder is saved here and restored at the end, since the calls below move the
    // whole process.
    std::string old = platform::currentFolder();
    ASSERT_EQ(0, platform::makeFolder(t.file("work").c_str()));
    char buffer[512];
    // The process moves to the folder that holds the file, and that folder is written to the
    // buffer.
    ASSERT_TRUE(changeToFileDirectory((t.file("work") + "/file.txt").c_str(), buffer, sizeof buffer));
    EXPECT_EQ(t.file("work"), buffer);
    EXPECT_EQ(t.file("work"), platform::currentFolder());
    // A name with no folder part keeps the current folder, which is still work.
    ASSERT_TRUE(changeToFileDirectory("relative.txt", buffer, sizeof buffer));
    EXPECT_EQ(t.file("work"), buffer);
    // An empty name fails and leaves the buffer empty.
    EXPECT_FALSE(changeToFileDirectory("", buffer, sizeof buffer));
    EXPECT_STREQ("", buffer);
    EXPECT_FALSE(changeToFileDirectory((t.file("none") + "/f").c_str(), buffer, sizeof buffer));
    ASSERT_EQ(0, platform::changeFolder(old.c_str()));
}

TEST(FileList, FindsSortsAndWalks) {
    TempRoot t;
    // "..skip.log" matches *.log but is never listed: names starting with ".." are left out, along
    // with "." and "..".
    for (const char* name : {"b.log", "a.log", "C.LOG", "..skip.log", "note.txt"})
        touch(t.file(name));
    FileList list;
    std::string pattern = t.path() + "\\*.log";
    // C.LOG matches *.log, so matching ignores case. Results are full paths joined with a
    // backslash.
    ASSERT_TRUE(list.find(pattern.c_str()));
    ASSERT_EQ(3, list.getCount());
    // The sort is by byte value, so "C.LOG" comes before "a.log".
    list.sort();
    EXPECT_EQ(t.path() + "\\C.LOG", list.get(0));
    EXPECT_EQ(t.path() + "\\a.log", list.get(1));
    // Indexes outside 0..count-1 give nullptr.
    EXPECT_EQ(nullptr, list.get(3));
    EXPECT_EQ(nullptr, list.get(-1));
    int walked = 0;
    while (list.next())
        ++walked;
    EXPECT_EQ(3, walked);
    EXPECT_EQ(nullptr, list.next());
    // rewind restarts the walk, and next then yields the first entry again.
    list.rewind();
    EXPECT_STREQ(list.get(0), list.next());

    EXPECT_FALSE(list.find((t.path() + "/*.none").c_str()));
    // A search that finds nothing keeps the earlier results.
    EXPECT_EQ(3, list.getCount()) << "nothing found: unchanged";
    // The constructor with a pattern runs the search itself.
    FileList all((t.path() + "/*").c_str());
    EXPECT_EQ(4, all.getCount()) << ". .. and ..skip.log are left out";
    list.clear();
    EXPECT_TRUE(list.isEmpty());
}
