/*
 * Tests the file, folder, string, box-geometry and error-text helpers. Each test runs inside a
 * TempRoot, and "C:" paths land under its drive_c folder. The small helpers isFolder, contentOf
 * and writeFile set up and read back the disk state. Every failure is checked through the
 * ErrorRef: its code, its message text and, where the test sets it, the name of the reporting
 * function.
 */
#include "cacheloader/foundation/cacheutils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/files.h"
#include "tests/support/temproot.h"
#include "utils/stringbuilder.h"

namespace {

using OrvoUtils::ErrorRef;
using testsupport::TempRoot;

// True only when stat succeeds and the entry is a directory, so a missing path and a regular file
// both give false.
bool isFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies the whole stream through rdbuf in binary mode, so zero and high bytes come back
// unchanged.
std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void writeFile(const std::string& path, const std::string& content) {
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the next line reads them.
    std::ofstream(path, std::ios::binary) << content;
}

// Only the folders before the last separator are made: "C:/a/b" creates a but not b, and the
// trailing separator in "C:/a/b/" adds b.
TEST(CacheUtils, CreatePathMakesTheFoldersBeforeTheLastSeparator) {
    TempRoot root;
    ErrorRef e;
    EXPECT_FALSE(OrvoUtils::cacheloader::createPath(&e, "C:/a/b")->isError());
    EXPECT_TRUE(isFolder(root.root() + "/drive_c/a"));
    EXPECT_FALSE(isFolder(root.root() + "/drive_c/a/b"));
    EXPECT_FALSE(OrvoUtils::cacheloader::createPath(&e, "C:/a/b/")->isError());
    EXPECT_TRUE(isFolder(root.root() + "/drive_c/a/b"));

    // Three characters of prefix plus 257 gives 260, and the test expects that length to be
    // refused with code -1.
    std::string longPath = "C:\\" + std::string(257, 'x');
    OrvoUtils::cacheloader::createPath(&e, longPath.c_str());
    ASSERT_TRUE(e.isError());
    EXPECT_EQ(-1, e.first()->code);
    EXPECT_STREQ("Path length exceeds MAX_PATH", e.first()->message);
    EXPECT_STREQ("OrvoUtils::createPath", e.first()->function);

    // A file where a folder must go.
    writeFile(root.root() + "/drive_c/file", "x");
    // A folder cannot be made where the regular file "file" already stands, so creating file/sub
    // must report an error.
    OrvoUtils::cacheloader::createPath(&e, "C:\\file\\sub\\");
    EXPECT_TRUE(e.isError());
}

TEST(CacheUtils, FolderAndFileOperations) {
    TempRoot root;
    const std::string a = root.file("a.txt");
    const std::string b = root.file("b.txt");
    writeFile(a, "first");
    writeFile(b, "second");
    ErrorRef e;

    // moveFileOS refuses to replace an existing target: the code is errAlreadyExists, the message
    // is the source path, and b keeps its content.
    OrvoUtils::moveFileOS(&e, a.c_str(), b.c_str());
    ASSERT_TRUE(e.isError());
    EXPECT_EQ(platform::errAlreadyExists, e.first()->code);
    EXPECT_EQ(a, e.first()->message);
    EXPECT_EQ("second", contentOf(b));

    // copyFileOS, unlike the move, overwrites the target; copying a file onto itself is an error
    // and leaves its content intact.
    EXPECT_FALSE(OrvoUtils::copyFileOS(&e, a.c_str(), b.c_str())->isError());
    EXPECT_EQ("first", contentOf(b));
    EXPECT_TRUE(OrvoUtils::copyFileOS(&e, a.c_str(), a.c_str())->isError());
    EXPECT_EQ("first", contentOf(a));

    const std::string c = root.file("c.txt");
    EXPECT_FALSE(OrvoUtils::moveFileOS(&e, b.c_str(), c.c_str())->isError());
    EXPECT_EQ("first", contentOf(c));

    const std::string folder = root.file("made");
    // Making a folder that already exists succeeds, and tryCreatePath also returns true for it.
    EXPECT_FALSE(OrvoUtils::uniMakeDir2(&e, folder.c_str())->isError());
    EXPECT_FALSE(OrvoUtils::uniMakeDir2(&e, folder.c_str())->isError());
    EXPECT_TRUE(OrvoUtils::cacheloader::tryCreatePath(folder.c_str()));
    // An existing file is no folder.
    OrvoUtils::uniMakeDir2(&e, c.c_str());
    ASSERT_TRUE(e.isError());
    EXPECT_EQ(platform::errAlreadyExists, e.first()->code);
    // The message starts with the errno in parentheses followed by a space.
    EXPECT_EQ(0, std::string(e.first()->message).find("(" + std::to_string(EEXIST) + ") "));
    // The test expects false for a nested path whose parent folder x does not exist.
    EXPECT_FALSE(OrvoUtils::cacheloader::tryCreatePath(root.file("x/y").c_str()));

    EXPECT_FALSE(OrvoUtils::uniRemoveDir(&e, folder.c_str())->isError());
    EXPECT_FALSE(OrvoUtils::uniRemoveFile(&e, c.c_str())->isError());
    // Removing the same file a second time fails with ENOENT and names the reporting function.
    OrvoUtils::uniRemoveFile(&e, c.c_str());
    ASSERT_TRUE(e.isError());
    EXPECT_EQ(ENOENT, e.first()->code);
    EXPECT_STREQ("OrvoUtils::uniRemoveFile", e.first()->function);
    // A null pointer and an empty string are rejected alike, before any system call is reached.
    for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
        OrvoUtils::uniRemoveDir(&e, empty);
        ASSERT_TRUE(e.isError());
        EXPECT_EQ(-1, e.first()->code);
        EXPECT_STREQ("Empty string argument", e.first()->message);
    }
}

TEST(CacheUtils, CopyFileReportsEachStage) {
    TempRoot root;
    const std::string source = root.file("source");
    std::string content;
    // Because 31 is odd, i * 31 modulo 256 runs through every byte value, including zero, so a
    // copy that stops at a zero byte or changes line endings would not match.
    for (int i = 0; i < 5000; ++i)
        content += static_cast<char>(i * 31);
    writeFile(source, content);
    ErrorRef e;
    const std::string target = root.file("target");
    EXPECT_FALSE(OrvoUtils::cacheloader::copyFile(&e, source.c_str(), target.c_str())->isError());
    EXPECT_EQ(content, contentOf(target));

    OrvoUtils::cacheloader::copyFile(&e, root.file("missing").c_str(), target.c_str());
    ASSERT_TRUE(e.isError());
    EXPECT_EQ(ENOENT, e.first()->code);
    // errno 2 (ENOENT) appears in parentheses after the stage name.
    EXPECT_EQ(0, std::string(e.first()->message).find("Open error (2) "));

    // Onto itself: refused before the file is emptied.
    EXPECT_TRUE(OrvoUtils::cacheloader::copyFile(&e, source.c_str(), source.c_str())->isError());
    EXPECT_EQ(content, contentOf(source));

    // A full disk, also when it shows only as the last bytes are flushed.
    OrvoUtils::cacheloader::copyFile(&e, source.c_str(), "/dev/full");
    ASSERT_TRUE(e.isError());
    EXPECT_EQ(ENOSPC, e.first()->code);
    EXPECT_STREQ("Write error /dev/full", e.first()->message);
    writeFile(source, "tiny");
    OrvoUtils::cacheloader::copyFile(&e, source.c_str(), "/dev/full");
    ASSERT_TRUE(e.isError());
    EXPECT_STREQ("Write error /dev/full", e.first()->message);
}

TEST(CacheUtils, ReplaceTokenDotted) {
    struct Case {
        const char* source;
        const char* token;
        const char* replacement;
        bool addDot;
        int size;
        const char* out;
        int result;
    };
    // A result of 1 means a token was replaced or the output was cut. The size includes the
    // terminator, so size 8 keeps "name_.v". The dot is added only where the token is not already
    // preceded by one, as "name.ext" shows. A source shorter than the token gives an empty output.
    const Case cases[] = {
        {"name.ext", "ext", "vdb", true, 64, "name.vdb", 1},
        {"name_ext", "ext", "vdb", true, 64, "name_.vdb", 1},
        {"ext_ext", "ext", "vdb", true, 64, "vdb_.vdb", 1},
        {"name_ext", "ext", "vdb", false, 64, "name_vdb", 1},
        {"none", "ext", "vdb", true, 64, "none", 0},
        {"ex", "ext", "vdb", true, 64, "", 0},
        {"abc", "", "vdb", true, 2, "a", 0},
        {"name_ext", "ext", "vdb", true, 8, "name_.v", 1},
        {"long text", "zz", "x", false, 5, "long", 1},
    };
    for (const Case& c : cases) {
        // The buffer is 64 bytes and no case passes a larger size.
        char out[64];
        EXPECT_EQ(c.result, OrvoUtils::replaceTokenDotted(out, c.size, c.source, c.token, c.replacement, c.addDot))
            << c.source;
        EXPECT_STREQ(c.out, out) << c.source;
    }
}

TEST(CacheUtils, BoxDistances) {
    const OrvoUtils::Box box{{0, 0, 0}, {2, 4, 6}};
    // A point inside the box or on its surface is at distance zero.
    EXPECT_EQ(0.0f, OrvoUtils::boxDistanceSquared(box, {1, 1, 1}));
    EXPECT_EQ(0.0f, OrvoUtils::boxDistanceSquared(box, {0, 0, 0}));
    // The point (5, 1, 1) is 3 beyond the x maximum of 2, giving 9; (-3, 8, 3) is 3 below x and 4
    // above y, giving 9 + 16.
    EXPECT_EQ(9.0f, OrvoUtils::boxDistanceSquared(box, {5, 1, 1}));
    EXPECT_EQ(9.0f + 16.0f, OrvoUtils::boxDistanceSquared(box, {-3, 8, 3}));
    // Below the middle the far face is the maximum, else the minimum.
    EXPECT_EQ(4.0f + 9.0f + 25.0f, OrvoUtils::boxFarthestCornerSquared(box, {0, 1, 1}));
    // Every coordinate of (2, 4, 6) is at or above the middle (1, 2, 3), so the far corner is the
    // origin: 4 + 16 + 36.
    EXPECT_EQ(4.0f + 16.0f + 36.0f, OrvoUtils::boxFarthestCornerSquared(box, {2, 4, 6}));
}

TEST(CacheUtils, SmallDifferences) {
    OrvoUtils::StringBuilder b;
    b.append("abcdef");
    // A negative length cuts that many characters from the end (6 - 2 = 4); a length past the end
    // leaves the text unchanged.
    b.setLength(-2);
    EXPECT_STREQ("abcd", b.getText());
    b.setLength(10);
    EXPECT_STREQ("abcd", b.getText());

    EXPECT_TRUE(OrvoUtils::cacheloader::matchCharSet("abc", "cx", 0));
    EXPECT_FALSE(OrvoUtils::cacheloader::matchCharSet("abc", "cx", 1));
    EXPECT_TRUE(OrvoUtils::cacheloader::matchCharSet("abc", "ca", 1));
    EXPECT_TRUE(OrvoUtils::cacheloader::matchCharSet("abc", "xy", 2));
    EXPECT_FALSE(OrvoUtils::cacheloader::matchCharSet("abc", "abc", 3));
    EXPECT_TRUE(OrvoUtils::cacheloader::matchCharSet("", "x", 2));
    // A null text gives false whatever the mode.
    EXPECT_FALSE(OrvoUtils::cacheloader::matchCharSet(nullptr, "x", 0));
    EXPECT_FALSE(OrvoUtils::cacheloader::matchCharSet("", "", 3));

    // Code 0 gives a null string; other codes get a "(code) " prefix.
    EXPECT_TRUE(OrvoUtils::cacheloader::systemErrorText(0).isNull());
    EXPECT_EQ(0, std::string(OrvoUtils::cacheloader::systemErrorText(-3).c_str()).find("(-3) "));

    char buffer[512];
    int n = OrvoUtils::cacheloader::getTempPath(buffer, sizeof buffer);
    EXPECT_EQ(static_cast<int>(std::string(buffer).size()), n);
    EXPECT_GT(n, 0);
    // The returned length matches the written text, and the path has no trailing slash.
    EXPECT_NE('/', buffer[n - 1]);
    // With 4 bytes, three characters fit before the terminator; with 0 bytes nothing is written.
    EXPECT_EQ(3, OrvoUtils::cacheloader::getTempPath(buffer, 4));
    EXPECT_EQ(0, OrvoUtils::cacheloader::getTempPath(buffer, 0));
}

}  // namespace
