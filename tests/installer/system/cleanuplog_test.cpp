/*
 * Checks the deferred cleanup log: entries added by type (file, folder, environment variable, free
 * line) are sorted, deduplicated, written to a fixed path under the common program files folder,
 * read back, merged and removed. Every test opens a TempRoot first, so the C: paths it uses land
 * in a temporary simulated drive. The helpers read or write the log file's raw text directly, so
 * each test can compare both the bytes on disk and the lists a CleanupLog holds in memory.
 */
#include "installer/system/cleanuplog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/systemroot.h"
#include "tests/support/temproot.h"

namespace {

// This is the path cleanupLogPath() must give while a TempRoot is active, as the first test
// checks; the helpers below use this literal instead of asking the log.
const char* const logPath = "C:\\Program Files\\Common Files\\ZelanGroup\\zelan_installs_cleanup.log";

std::string fileText() {
    std::string content;
    // A failed read gives the marker "<missing>", so an absent log shows up as a failed comparison
    // rather than as empty text.
    return platform::readWholeFile(logPath, &content) == 0 ? content : "<missing>";
}

// Makes each folder level with its own call, then writes text as the whole log. It bypasses
// CleanupLog, so read() meets lines that no write produced. A failing ASSERT here returns from
// this helper only, not from the calling test.
void putFile(const std::string& text) {
    ASSERT_EQ(0, platform::makeFolder("C:\\Program Files"));
    ASSERT_EQ(0, platform::makeFolder("C:\\Program Files\\Common Files"));
    ASSERT_EQ(0, platform::makeFolder("C:\\Program Files\\Common Files\\ZelanGroup"));
    ASSERT_EQ(0, platform::writeFileAtomic(logPath, text.data(), text.size()));
}

// Copies one type's entries into std::string values so they compare with a Texts literal; a type
// outside the known ones (4 or -1 below) gives an empty list.
std::vector<std::string> entries(const CleanupLog& log, int type) {
    std::vector<std::string> out;
    const PArray<OrvoUtils::CharString>& l = log.list(type);
    for (int i = 0; i < l.Count(); ++i)
        out.push_back(l[i].c_str());
    return out;
}

using Texts = std::vector<std::string>;

}  // namespace

TEST(CleanupLog, WritesSortedGroupsWithNonAsciiPaths) {
    testsupport::TempRoot temp;
    EXPECT_STREQ(logPath, cleanupLogPath().c_str());
    CleanupLog log;
    // A new log is not marked sorted; write, read, merge and clear each leave it sorted, as the
    // tests here check.
    EXPECT_FALSE(log.isSorted());
    log.addLine("Remove the licence key from the dongle by hand");
    log.addEnv("ZELAN_HOME");
    log.addFile("C:\\Zelan\\b.dll");
    log.addFile("C:\\Zelan\\\xc3\xa9t\xc3\xa9.txt");  // été.txt
    log.addDir("C:\\Zelan\\");
    log.addFile("C:\\Zelan\\a.dll");
    log.addFile("C:\\Zelan\\b.dll");
    log.addFile(nullptr);
    // Eight add calls give seven entries: the null file is not stored, while the second b.dll
    // still counts until write sorts the lists and drops it.
    EXPECT_EQ(7, log.totalCount());
    // The file holds the FILE group, then DIR, then ENV, then free lines with no tag; a typed line
    // is its tag, a TAB and the entry.
    ASSERT_EQ(0, log.write());
    // Signed bytes: the non-ASCII name sorts before the ASCII ones.
    EXPECT_EQ("FILE\tC:\\Zelan\\\xc3\xa9t\xc3\xa9.txt\n"
              "FILE\tC:\\Zelan\\a.dll\n"
              "FILE\tC:\\Zelan\\b.dll\n"
              "DIR\tC:\\Zelan\\\n"
              "ENV\tZELAN_HOME\n"
              "Remove the licence key from the dongle by hand\n",
              fileText());
    EXPECT_TRUE(log.isSorted());
    // After the write the duplicate b.dll is gone from memory too, so the count falls from 7 to 6.
    EXPECT_EQ(6, log.totalCount());
    struct stat st;
    ASSERT_EQ(0, stat(platform::nativePath(logPath).c_str(), &st));
    // Only the permission bits are checked: 0600 is read and write for the owner and nothing for
    // group or others.
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // Read and written again, the file stays byte for byte the same.
    std::string first = fileText();
    CleanupLog again;
    ASSERT_EQ(0, again.read());
    ASSERT_EQ(0, again.write());
    EXPECT_EQ(first, fileText());
}

TEST(CleanupLog, ReadsTypedLinesByTheirFirstCharacters) {
    testsupport::TempRoot temp;
    // Of these lines, only the padded DIR line (trimmed to C:\Zelan\), ENV ZELAN_HOME, the free
    // line holding a TAB and the final FILE line leave entries. The bare and empty FILE lines, the
    // FILEX and ENVIRONMENT lines and the blank line give no entry of their own.
    putFile("FILE\n"
            "FILE\t\t\n"
            "FILEX\tC:\\x.txt\r\n"
            "  DIR\t\tC:\\Zelan\\  \n"
            "\n"
            "ENV\tZELAN_HOME\n"
            "ENVIRONMENT needs a look\n"
            "Written by a person\twith a TAB\n"
            "FILE\tC:\\x.txt\n");
    CleanupLog log;
    // An entry added before read is kept: read adds the file's entries to the lists already held,
    // so C:\a.txt sits beside C:\x.txt.
    log.addFile("C:\\a.txt");
    ASSERT_EQ(0, log.read());
    EXPECT_TRUE(log.isSorted());
    EXPECT_EQ((Texts{"C:\\a.txt", "C:\\x.txt"}), entries(log, CleanupLog::TypeFile));
    EXPECT_EQ((Texts{"C:\\Zelan\\"}), entries(log, CleanupLog::TypeDir));
    EXPECT_EQ((Texts{"ZELAN_HOME"}), entries(log, CleanupLog::TypeEnv));
    // A line with no known tag stays whole, TAB included, as a free note of TypeNone.
    EXPECT_EQ((Texts{"Written by a person\twith a TAB"}), entries(log, CleanupLog::TypeNone));
    EXPECT_TRUE(entries(log, 4).empty());
    EXPECT_TRUE(entries(log, -1).empty());

    // Removing an entry that is not listed changes nothing and does not fail.
    log.removeFile("C:\\missing.txt");
    log.removeDir("C:\\zelan\\");  // exact, so not this one
    log.removeEnv("ZELAN_HOME");
    log.removeFile("C:\\a.txt");
    EXPECT_EQ((Texts{"C:\\x.txt"}), entries(log, CleanupLog::TypeFile));
    EXPECT_EQ((Texts{"C:\\Zelan\\"}), entries(log, CleanupLog::TypeDir));
    EXPECT_TRUE(entries(log, CleanupLog::TypeEnv).empty());

    // clear empties every type and leaves the log marked sorted.
    log.clear();
    EXPECT_EQ(0, log.totalCount());
    EXPECT_TRUE(log.isSorted());
}

TEST(CleanupLog, MergeKeepsOneOfEachEntryInUnsignedOrder) {
    testsupport::TempRoot temp;
    // A non-ASCII path is added to both logs, so the merge must keep a single copy of it.
    const char* accented = "C:\\\xc3\xa9t\xc3\xa9";
    CleanupLog mine;
    mine.addFile("C:\\b");
    mine.addFile(accented);
    mine.addFile("C:\\a");
    mine.addLine("note");
    CleanupLog theirs;
    theirs.addFile("C:\\a");
    theirs.addFile(accented);
    theirs.addFile("C:\\c");
    theirs.addEnv("X");
    theirs.addLine("note");
    // Merging brings theirs' entries of every type into mine with one copy of each, and both logs
    // report sorted afterwards.
    mine.merge(theirs);
    EXPECT_TRUE(mine.isSorted());
    EXPECT_TRUE(theirs.isSorted());
    // Here the non-ASCII name sorts after the ASCII ones, comparing bytes as unsigned; this is the
    // reverse of its place in the file written by the first test.
    EXPECT_EQ((Texts{"C:\\a", "C:\\b", "C:\\c", accented}), entries(mine, CleanupLog::TypeFile));
    EXPECT_EQ((Texts{"X"}), entries(mine, CleanupLog::TypeEnv));
    // "note" came from both logs and is kept once.
    EXPECT_EQ((Texts{"note"}), entries(mine, CleanupLog::TypeNone));
    // One copy only, so removing it removes the entry.
    mine.removeFile(accented);
    mine.removeFile("C:\\a");
    EXPECT_EQ((Texts{"C:\\b", "C:\\c"}), entries(mine, CleanupLog::TypeFile));
    // Free lines are written after the typed groups, so "note" ends the file.
    ASSERT_EQ(0, mine.write());
    EXPECT_EQ("FILE\tC:\\b\nFILE\tC:\\c\nENV\tX\nnote\n", fileText());
}

TEST(CleanupLog, FailuresLeaveTheFileAsItWas) {
    testsupport::TempRoot temp;
    putFile("FILE\tC:\\old.txt\n");
    CleanupLog log;
    // An entry holding a line break would be written as two lines, and the second would read back
    // as a FILE entry of its own, so write must refuse it.
    log.addFile("C:\\a.txt\nFILE\tC:\\Windows\\system32\\kernel32.dll");
    std::string error;
    // write fails with -1, and its error text starts with that sentence (find gives 0). The log on
    // disk keeps its old line.
    EXPECT_EQ(-1, log.write(&error));
    EXPECT_EQ(0u, error.find("A cleanup entry holds a line break"));
    EXPECT_EQ("FILE\tC:\\old.txt\n", fileText());

    // Without the common program files folder there is no log at all.
    testsupport::TempRoot broken;
    // With broken active, a plain one-byte file stands where the C: drive folder belongs. No
    // common program files folder can exist, so cleanupLogPath yields a null path.
    ASSERT_EQ(0, platform::makeFolder(broken.root().c_str()));
    std::string drive = broken.root() + "/drive_c";
    ASSERT_EQ(0, platform::writeFileAtomic(drive.c_str(), "x", 1));
    EXPECT_EQ(nullptr, cleanupLogPath().c_str());
    CleanupLog other;
    other.addFile("C:\\a.txt");
    // Both read and write then fail with -1, and write's error names the missing folder; the file
    // at drive_c keeps its single byte.
    EXPECT_EQ(-1, other.read());
    EXPECT_EQ(-1, other.write(&error));
    EXPECT_EQ("The common program files folder cannot be determined", error);
    std::string content;
    ASSERT_EQ(0, platform::readWholeFile(drive.c_str(), &content));
    EXPECT_EQ("x", content);
}
