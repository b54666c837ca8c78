#include "installer/system/backupfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/systemroot.h"
#include "tests/support/recordingui.h"
#include "tests/support/temproot.h"

namespace {

using Bytes = std::string;

Bytes header() { return Bytes("Zelan Software installer backup file.\n", 38) + '\0'; }

void putLittle(Bytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        b += char(v >> (8 * i));
}

// A record as the format describes it, built without the code under test.
void putRecord(Bytes& b, const std::string& name, const Bytes& content, uint32_t sum) {
    putLittle(b, name.size() + 1, 2);
    b += name;
    b += '\0';
    putLittle(b, content.size(), 8);
    putLittle(b, sum, 4);
    b += content;
}

const Bytes endMark("\x01\x00\x00", 3);

// What the archive keeps behind its end mark for records that begin at the
// given offsets, of the given files as they are now: the record's bounds,
// the file's permissions, owner, group and time, then a check sum.
Bytes attributes(const std::vector<std::pair<size_t, std::string>>& records) {
    Bytes b("ZBAKATTR");
    putLittle(b, records.size(), 4);
    for (const auto& r : records) {
        struct stat st;
        EXPECT_EQ(0, stat(r.second.c_str(), &st)) << r.second;
        b += '\x01';
        putLittle(b, r.first, 8);
        putLittle(b, uint64_t(st.st_size), 8);
        putLittle(b, st.st_mode & 07777, 4);
        putLittle(b, st.st_uid, 4);
        putLittle(b, st.st_gid, 4);
        putLittle(b, uint64_t(st.st_mtim.tv_sec), 8);
        putLittle(b, uint64_t(st.st_mtim.tv_nsec), 4);
        putLittle(b, 0, 2);
    }
    uint32_t sum = 0;
    computeCheckSum(&sum, b.data(), int64_t(b.size()));
    putLittle(b, sum, 4);
    return b;
}

Bytes slurp(const std::string& path) {
    std::string content;
    return platform::readWholeFile(path.c_str(), &content) == 0 ? content : "<missing>";
}

void put(const std::string& path, const Bytes& content) {
    ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), content.data(), content.size())) << path;
}

uint32_t sumOf(const Bytes& content) {
    uint32_t sum = uint32_t(content.size());
    computeCheckSum(&sum, content.data(), int64_t(content.size()));
    return sum;
}

// Files on drive C of the test's system root, named as the engine names them.
std::string native(const std::string& windowsPath) { return platform::nativePath(windowsPath.c_str()); }

}  // namespace

TEST(BackupFile, CheckSumsOfTheFormat) {
    struct Case {
        Bytes data;
        uint32_t seed;
        uint32_t sum;
    } cases[] = {
        {"abc", 3, 0x63},  // 3 ^ 'a' ^ 'b' ^ 'c'
        {"", 0, 0},
        {Bytes("\x01\x02\x03\x04", 4), 0, 0x04030201},
        {Bytes("\x01\x02\x03\x04\x10\x20\x30\x40\xff", 9), 0, 0x04030201 ^ 0x40302010 ^ 0xff},
        {Bytes("\x01\x02\x03\x04\x01\x02\x03\x04", 8), 0xabcdef12, 0xabcdef12},
    };
    for (const Case& c : cases) {
        uint32_t sum = c.seed;
        computeCheckSum(&sum, c.data.data(), int64_t(c.data.size()));
        EXPECT_EQ(c.sum, sum) << c.data;
    }

    testsupport::TempRoot temp;
    // A file of several 32 KiB pieces sums like one pass over its bytes.
    Bytes big;
    std::mt19937 random(7);
    for (int i = 0; i < 100003; ++i)
        big += char(random());
    put(temp.file("big"), big);
    EXPECT_EQ(sumOf(big), fileCheckSum(temp.file("big").c_str()));
    put(temp.file("abc"), "abc");
    EXPECT_EQ(0x63u, fileCheckSum(temp.file("abc").c_str()));
    EXPECT_EQ(0u, fileCheckSum(temp.file("missing").c_str()));
    EXPECT_EQ(0u, fileCheckSum(temp.path().c_str()));
    EXPECT_EQ(0u, fileCheckSum(nullptr));
}

TEST(BackupFile, ArchivesMatchTheFormatByteForByte) {
    testsupport::TempRoot temp;
    std::string path = temp.file("empty.bak");
    {
        BackupFile backup;
        ASSERT_EQ(0, backup.create(path.c_str()));
        EXPECT_EQ(-1, backup.create(path.c_str()));
        EXPECT_EQ(BackupFile::Writing, backup.getMode());
        EXPECT_EQ(0, backup.close());
    }
    EXPECT_EQ(header() + endMark, slurp(path));
    EXPECT_EQ(42u, slurp(path).size());
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    std::string a = temp.file("a.txt");
    std::string b = temp.file("b.bin");
    std::string e = temp.file("empty.txt");
    put(a, "abc");
    put(b, Bytes("\x00\x01\x02\x03\x04\x05", 6));
    put(e, "");
    BackupFile backup;
    ASSERT_EQ(0, backup.create(temp.file("two.bak").c_str()));
    OrvoUtils::ErrorRef error;
    EXPECT_FALSE(backup.addFile(error, a.c_str(), int(a.size()) + 1, 0, false)) << OrvoUtils::errorText(error).c_str();
    EXPECT_FALSE(backup.addFile(error, b.c_str(), 4096, 0xdeadbeef, true));
    EXPECT_FALSE(backup.addFile(error, e.c_str(), 4096, 0, false));
    // A backup file is not put into another one.
    EXPECT_FALSE(backup.addFile(error, path.c_str(), 4096, 0, false));
    EXPECT_TRUE(isBackupFile(path.c_str()));
    EXPECT_EQ(0, backup.close());

    Bytes expected = header();
    size_t at[3];
    at[0] = expected.size();
    putRecord(expected, a, "abc", 0x63);
    at[1] = expected.size();
    putRecord(expected, b, Bytes("\x00\x01\x02\x03\x04\x05", 6), 0xdeadbeef);
    at[2] = expected.size();
    putRecord(expected, e, "", 0);
    expected += endMark;
    // Behind the end mark, where a reader that stops there never looks.
    expected += attributes({{at[0], a}, {at[1], b}, {at[2], e}});
    EXPECT_EQ(expected, slurp(temp.file("two.bak")));

    EXPECT_FALSE(isBackupFile(a.c_str()));
    EXPECT_FALSE(isBackupFile(temp.file("missing").c_str()));
    EXPECT_FALSE(isBackupFile(nullptr));
}

TEST(BackupFile, AFailedRecordIsOverwrittenAndLaterAddsFail) {
    testsupport::TempRoot temp;
    std::string a = temp.file("a.txt");
    put(a, "first");
    BackupFile backup;
    OrvoUtils::ErrorRef error;
    backup.addFile(error, a.c_str(), 4096, 0, false);
    EXPECT_STREQ("[BackupFile::addFile] Not in write mode", OrvoUtils::errorText(error).c_str());

    ASSERT_EQ(0, backup.create(temp.file("x.bak").c_str()));
    EXPECT_FALSE(backup.addFile(error, a.c_str(), 4096, 0, false));
    std::string missing = temp.file("no such file with a long name that the failed record leaves behind");
    backup.addFile(error, missing.c_str(), 4096, 0, false);
    // The open's own reason follows.
    EXPECT_STREQ("[BackupFile::addFile] Error opening file | [PFileStream::Open] (2) No such file or directory",
                 OrvoUtils::errorText(error).c_str());
    EXPECT_TRUE(backup.hasError());
    backup.addFile(error, a.c_str(), 4096, 0, false);
    EXPECT_STREQ("[BackupFile::addFile] There is a previous error", OrvoUtils::errorText(error).c_str());
    EXPECT_EQ(0, backup.close());

    Bytes expected = header();
    putRecord(expected, a, "first", sumOf("first"));
    EXPECT_EQ(expected + endMark + attributes({{header().size(), a}}), slurp(temp.file("x.bak")));

    // Names a restore could not use are refused before anything is written.
    BackupFile other;
    ASSERT_EQ(0, other.create(temp.file("y.bak").c_str()));
    for (const char* name : {"relative\\a.txt", "C:\\data\\..\\a.txt", "\\\\server\\share\\a.txt"}) {
        other.addFile(error, name, 4096, 0, false);
        EXPECT_TRUE(error.isError()) << name;
    }
    EXPECT_FALSE(other.hasError());
}

// A file written again after its record was made: the record then expects
// the content it ends with, and nothing else of the archive changes. Only
// a record that an addFile added has a number.
TEST(BackupFile, ARecordsCheckSumFollowsAFileWrittenAgain) {
    testsupport::TempRoot temp;
    std::string a = temp.file("a.txt");
    std::string b = temp.file("b.txt");
    std::string archived = temp.file("archived.bak");
    put(a, "first a");
    put(b, "first b");
    put(archived, header() + endMark);
    BackupFile backup;
    ASSERT_EQ(0, backup.create(temp.file("x.bak").c_str()));
    EXPECT_EQ(-1, backup.lastRecord());
    OrvoUtils::ErrorRef error;
    ASSERT_FALSE(backup.addFile(error, a.c_str(), 4096, sumOf("a written"), true));
    EXPECT_EQ(0, backup.lastRecord());
    ASSERT_FALSE(backup.addFile(error, archived.c_str(), 4096, 0, false));
    EXPECT_EQ(-1, backup.lastRecord());
    ASSERT_FALSE(backup.addFile(error, b.c_str(), 4096, sumOf("b written"), true));
    EXPECT_EQ(1, backup.lastRecord());
    EXPECT_EQ(0, backup.setCheckSum(0, sumOf("a written again")));
    EXPECT_EQ(-1, backup.setCheckSum(2, 0));
    EXPECT_EQ(-1, backup.setCheckSum(-1, 0));
    EXPECT_EQ(0, backup.close());
    EXPECT_EQ(-1, backup.setCheckSum(0, 0));

    Bytes expected = header();
    putRecord(expected, a, "first a", sumOf("a written again"));
    size_t second = expected.size();
    putRecord(expected, b, "first b", sumOf("b written"));
    EXPECT_EQ(expected + endMark + attributes({{header().size(), a}, {second, b}}), slurp(temp.file("x.bak")));
}

// What stands at a path and is no file of its own is never read: a link
// would put another file's content into the archive (and, restored, beside
// it in the clear), a pipe would block the reader. Nothing is written for
// it, and the archive goes on.
TEST(BackupFile, ALinkOrAPipeIsRefusedAndNeverReadThrough) {
    testsupport::TempRoot temp;
    std::string secret = temp.file("secret.txt");
    put(secret, "not yours");
    std::string link = temp.file("link.txt");
    ASSERT_EQ(0, symlink(secret.c_str(), link.c_str()));
    std::string pipe = temp.file("pipe");
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    std::string a = temp.file("a.txt");
    put(a, "first");

    BackupFile backup;
    ASSERT_EQ(0, backup.create(temp.file("x.bak").c_str()));
    OrvoUtils::ErrorRef error;
    for (const std::string& name : {link, pipe}) {
        backup.addFile(error, name.c_str(), 4096, 0, false);
        EXPECT_TRUE(error.isError()) << name;
    }
    EXPECT_FALSE(backup.hasError());
    EXPECT_FALSE(backup.addFile(error, a.c_str(), 4096, 0, false));
    EXPECT_EQ(0, backup.close());
    Bytes expected = header();
    putRecord(expected, a, "first", sumOf("first"));
    EXPECT_EQ(expected + endMark + attributes({{header().size(), a}}), slurp(temp.file("x.bak")));
}

TEST(BackupFile, ANewArchiveReplacesTheOldOnlyWhenClosed) {
    testsupport::TempRoot temp;
    std::string path = temp.file("keep.bak");
    std::string a = temp.file("a.txt");
    put(a, "content");
    {
        BackupFile first;
        ASSERT_EQ(0, first.create(path.c_str()));
        ASSERT_EQ(0, first.close());
    }
    Bytes old = slurp(path);
    BackupFile reader;
    ASSERT_EQ(0, reader.openForRead(path.c_str()));
    BackupFile writer;
    ASSERT_EQ(0, writer.create(path.c_str()));
    OrvoUtils::ErrorRef error;
    ASSERT_FALSE(writer.addFile(error, a.c_str(), 4096, 0, false));
    EXPECT_EQ(old, slurp(path));
    ASSERT_EQ(0, writer.close());
    EXPECT_NE(old, slurp(path));
    // The reader keeps the archive it opened.
    testsupport::RecordingUI ui;
    EXPECT_EQ(0, reader.restore(&ui));
    EXPECT_TRUE(ui.texts().empty());
    std::vector<std::string> names;
    ASSERT_EQ(0, platform::listFolder(temp.path().c_str(), &names));
    for (const std::string& name : names)
        EXPECT_NE('.', name[0]) << "left behind: " << name;

    EXPECT_EQ(-1, BackupFile().create(temp.file("no/such/folder.bak").c_str()));
    BackupFile notBackup;
    EXPECT_EQ(-1, notBackup.openForRead(a.c_str()));
    EXPECT_EQ(BackupFile::Closed, notBackup.getMode());
    EXPECT_EQ(-1, notBackup.restore(nullptr));
}

TEST(BackupFile, RestoreLeavesFilesChangedSinceTheRecord) {
    testsupport::TempRoot temp;
    ASSERT_EQ(0, platform::makeFolder("C:\\app"));
    struct File {
        const char* name;
        Bytes old;        // saved in the archive
        Bytes installed;  // what the record expects at the place
        const char* after;  // what is there when restoring (null: missing)
        const char* report;
        Bytes restored;
    } files[] = {
        {"C:\\app\\changed.txt", "old A", "new A", "user A", "Left C:\\app\\changed.txt", "user A"},
        {"C:\\app\\deleted.txt", "old B", "new B", nullptr, "Restore C:\\app\\deleted.txt", "old B"},
        {"C:\\app\\kept.txt", "old C", "new C", "new C", "Restore C:\\app\\kept.txt", "old C"},
        {"C:\\app\\empty-missing.txt", "", "", nullptr, "Restore C:\\app\\empty-missing.txt", ""},
        {"C:\\app\\empty-present.txt", "", "", "junk", "Left C:\\app\\empty-present.txt", "junk"},
        {"C:\\app\\empty-kept.txt", "", "new E", "new E", "Restore C:\\app\\empty-kept.txt", ""},
    };
    std::string archive = temp.file("install.bak");
    {
        BackupFile backup;
        ASSERT_EQ(0, backup.create(archive.c_str()));
        for (const File& f : files) {
            put(native(f.name), f.old);
            OrvoUtils::ErrorRef error;
            ASSERT_FALSE(backup.addFile(error, f.name, 1560, sumOf(f.installed), true)) << f.name;
        }
        ASSERT_EQ(0, backup.close());
    }
    for (const File& f : files) {
        platform::removeFile(native(f.name).c_str());
        if (f.after)
            put(native(f.name), f.after);
    }
    BackupFile reader;
    ASSERT_EQ(0, reader.openForRead(archive.c_str()));
    testsupport::RecordingUI ui;
    EXPECT_EQ(0, reader.restore(&ui));
    EXPECT_EQ(0, reader.skippedCount());
    std::vector<std::string> expected;
    for (const File& f : files) {
        if (f.report)
            expected.push_back(f.report);
        EXPECT_EQ(f.restored, slurp(native(f.name))) << f.name;
    }
    EXPECT_EQ(expected, ui.texts());
    ASSERT_FALSE(ui.progress.empty());
    EXPECT_EQ(0, ui.progress.front());
    EXPECT_GT(ui.progress.back(), 50);
    EXPECT_TRUE(ui.flushFlags.back());
    // Restoring the same archive again changes nothing that was restored.
    BackupFile again;
    ASSERT_EQ(0, again.openForRead(archive.c_str()));
    EXPECT_EQ(0, again.restore(nullptr));
    EXPECT_EQ("old C", slurp(native("C:\\app\\kept.txt")));
}

// Listing reads the records and writes nothing; a saved content is found
// only in a regular file that holds exactly its bytes (a piece and more of
// them here), never through a link.
TEST(BackupFile, ListingTellsWhereASavedContentStillIs) {
    testsupport::TempRoot temp;
    ASSERT_EQ(0, platform::makeFolder("C:\\app"));
    Bytes large(40000, 'l');
    large[39999] = 'L';
    std::string archive = temp.file("install.bak");
    {
        BackupFile backup;
        ASSERT_EQ(0, backup.create(archive.c_str()));
        for (const auto& f :
             {std::make_pair("C:\\app\\large.txt", large), std::make_pair("C:\\app\\empty.txt", Bytes())}) {
            put(native(f.first), f.second);
            OrvoUtils::ErrorRef error;
            ASSERT_FALSE(backup.addFile(error, f.first, 1560, 0, true)) << f.first;
        }
        ASSERT_EQ(0, backup.close());
    }
    Bytes archived = slurp(archive);
    BackupFile reader;
    std::vector<std::string> names;
    std::string why;
    ASSERT_EQ(0, reader.openForRead(archive.c_str()));
    ASSERT_EQ(0, reader.list(&names, &why)) << why;
    EXPECT_EQ((std::vector<std::string>{"C:\\app\\large.txt", "C:\\app\\empty.txt"}), names);

    Bytes changed = large;
    changed[39999] = 'M';
    put(temp.file("copy"), large);
    put(temp.file("changed"), changed);
    put(temp.file("longer"), large + "x");
    put(temp.file("empty"), "");
    ASSERT_EQ(0, symlink(temp.file("copy").c_str(), temp.file("link").c_str()));
    ASSERT_EQ(0, mkfifo(temp.file("pipe").c_str(), 0600));
    struct Case {
        size_t record;
        const char* at;
        bool holds;
    } cases[] = {
        {0, "copy", true}, {0, "changed", false}, {0, "longer", false}, {0, "link", false},
        {0, "pipe", false}, {0, "missing", false}, {1, "empty", true},   {1, "copy", false},
        {2, "copy", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.holds, reader.holdsSaved(c.record, temp.file(c.at).c_str())) << c.record << " " << c.at;
    EXPECT_TRUE(reader.holdsSaved(0, native("C:\\app\\large.txt").c_str()));
    EXPECT_EQ(archived, slurp(archive));
    EXPECT_EQ(large, slurp(native("C:\\app\\large.txt")));

    // A damaged archive lists nothing and says where.
    put(archive, archived.substr(0, 100));
    BackupFile damaged;
    names.clear();
    ASSERT_EQ(0, damaged.openForRead(archive.c_str()));
    EXPECT_EQ(-1, damaged.list(&names, &why));
    EXPECT_TRUE(names.empty());
    EXPECT_EQ("damaged at byte 39: bad content size", why);
    EXPECT_FALSE(damaged.holdsSaved(0, temp.file("copy").c_str()));
}

TEST(BackupFile, RestoreReplacesALinkAndPassesOverWhatItCannotWrite) {
    testsupport::TempRoot temp;
    ASSERT_EQ(0, platform::makeFolder("C:\\app"));
    std::string outside = temp.file("outside.txt");
    put(outside, "new");
    std::string archive = temp.file("x.bak");
    Bytes bytes = header();
    // The link's target holds what the record expects: the file counts as
    // present and unchanged, but the link is replaced, not written through.
    putRecord(bytes, "C:\\app\\link.txt", "old link", sumOf("new"));
    // The file's folder is gone: made again. A file stands in the place of
    // its folder: reported, and the next record is still read from its true
    // position.
    putRecord(bytes, "C:\\gone\\file.txt", "old file", 0);
    putRecord(bytes, "C:\\app\\plain.txt\\file.txt", "blocked", 0);
    putRecord(bytes, "C:\\app\\..\\escape.txt", "climbs", 0);
    putRecord(bytes, "app\\relative.txt", "relative", 0);
    // A file of the host, off the machine's drives.
    const std::string planted = temp.file("planted.txt");
    putRecord(bytes, planted, "planted", 0);
    putRecord(bytes, "C:\\app\\last.txt", "last", 0);
    put(archive, bytes + endMark);
    ASSERT_EQ(0, symlink(outside.c_str(), native("C:\\app\\link.txt").c_str()));
    put(native("C:\\app\\plain.txt"), "a file");

    BackupFile reader;
    ASSERT_EQ(0, reader.openForRead(archive.c_str()));
    testsupport::RecordingUI ui;
    EXPECT_EQ(0, reader.restore(&ui));
    EXPECT_EQ(4, reader.skippedCount());
    std::vector<std::string> texts = ui.texts();
    ASSERT_EQ(7u, texts.size());
    EXPECT_EQ("Restore C:\\app\\link.txt", texts[0]);
    EXPECT_EQ("Restore C:\\gone\\file.txt", texts[1]);
    EXPECT_EQ("FAILED to restore C:\\app\\plain.txt\\file.txt: " + platform::errorMessage(platform::errNotFolder),
              texts[2]);
    EXPECT_EQ("FAILED to restore C:\\app\\..\\escape.txt: the path has a '.' or '..' part", texts[3]);
    EXPECT_EQ("FAILED to restore app\\relative.txt: not a full path", texts[4]);
    EXPECT_EQ("FAILED to restore " + planted + ": it lies outside the machine's drives", texts[5]);
    EXPECT_EQ("Restore C:\\app\\last.txt", texts[6]);
    // What it could not give back, as it said so: for the run's errors.
    EXPECT_EQ((std::vector<std::string>{texts[2], texts[3], texts[4], texts[5]}), reader.failureLines());
    EXPECT_EQ("old file", slurp(native("C:\\gone\\file.txt")));
    EXPECT_EQ("a file", slurp(native("C:\\app\\plain.txt")));
    EXPECT_FALSE(platform::fileInfo(planted.c_str()).exists);
    EXPECT_EQ("new", slurp(outside));
    EXPECT_EQ("old link", slurp(native("C:\\app\\link.txt")));
    EXPECT_FALSE(platform::fileInfo(native("C:\\app\\link.txt").c_str(), true).isLink);
    EXPECT_EQ("last", slurp(native("C:\\app\\last.txt")));
    EXPECT_FALSE(platform::fileInfo("C:\\escape.txt").exists);
    EXPECT_FALSE(platform::fileInfo("app\\relative.txt").exists);
    // Every record read is named, whatever became of it.
    EXPECT_EQ((std::vector<std::string>{"C:\\app\\link.txt", "C:\\gone\\file.txt", "C:\\app\\plain.txt\\file.txt",
                                        "C:\\app\\..\\escape.txt", "app\\relative.txt", planted, "C:\\app\\last.txt"}),
              reader.recordedNames());
}

// A record whose bounds are wrong would make file content pass for records:
// nothing is restored from an archive that does not hold together from its
// header to its end, and the damage is named.
TEST(BackupFile, DamagedArchivesRestoreNothing) {
    testsupport::TempRoot temp;
    ASSERT_EQ(0, platform::makeFolder("C:\\app"));
    Bytes good = header();
    putRecord(good, "C:\\app\\one.txt", "first file", 0);
    putRecord(good, "C:\\app\\two.txt", "second", 0);
    size_t secondAt = header().size() + 2 + 15 + 12 + 10;

    auto restoreBytes = [&](const Bytes& bytes, testsupport::RecordingUI* ui) {
        platform::removeFile("C:\\app\\one.txt");
        platform::removeFile("C:\\app\\two.txt");
        put(temp.file("d.bak"), bytes);
        BackupFile reader;
        if (reader.openForRead(temp.file("d.bak").c_str()) != 0)
            return -2;
        int rc = reader.restore(ui);
        if (ui) {
            EXPECT_EQ(ui->texts(), reader.failureLines());
        }
        return rc;
    };
    // Records that a first record's content, read with a size too small,
    // would give: one naming another file, and an end mark.
    Bytes inside;
    putRecord(inside, "C:\\app\\planted.txt", "planted", 0);
    Bytes planted = header();
    putRecord(planted, "C:\\app\\one.txt", "1234" + inside + endMark + "more", 0);
    putRecord(planted, "C:\\app\\two.txt", "second", 0);
    Bytes tooSmall = planted;
    tooSmall[header().size() + 2 + 15] = 4;

    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"no end mark", good, "the archive ends before its end mark"},
        {"name length 0", good + Bytes("\x00\x00", 2), "bad name length"},
        {"name length over 1559", good + Bytes("\x18\x06", 2) + Bytes(1560, 'x'), "bad name length"},
        {"name without terminator", good + Bytes("\x03\x00xyz", 5), "a name without its terminator"},
        {"name with a NUL inside", good + Bytes("\x03\x00x\x00z", 5), "a name without its terminator"},
        {"end mark that is not empty", good + Bytes("\x01\x00x", 3), "a name without its terminator"},
        {"a size too small", tooSmall + endMark, "unexpected bytes behind the end mark"},
        {"bytes behind the end mark", good + endMark + "x", "unexpected bytes behind the end mark"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::RecordingUI ui;
        EXPECT_EQ(-1, restoreBytes(c.bytes, &ui));
        for (const char* name : {"C:\\app\\one.txt", "C:\\app\\two.txt", "C:\\app\\planted.txt"})
            EXPECT_EQ("<missing>", slurp(native(name))) << name;
        ASSERT_EQ(1u, ui.texts().size());
        EXPECT_NE(std::string::npos, ui.texts().back().find(c.message)) << ui.texts().back();
        EXPECT_EQ(0u, ui.texts().back().find("FAILED to restore from "));
        EXPECT_NE(std::string::npos, ui.texts().back().find("nothing was restored from it"));
    }
    EXPECT_EQ(0, restoreBytes(planted + endMark, nullptr));
    EXPECT_EQ("<missing>", slurp(native("C:\\app\\planted.txt")));

    // Sizes that do not fit the archive.
    for (int64_t size : {int64_t(-1), int64_t(-4), int64_t(1) << 40, int64_t(7)}) {
        SCOPED_TRACE(size);
        Bytes bytes = good.substr(0, secondAt + 2 + 15);
        putLittle(bytes, uint64_t(size), 8);
        putLittle(bytes, 0, 4);
        bytes += "second";
        EXPECT_EQ(-1, restoreBytes(bytes + (size == 7 ? "" : endMark), nullptr));
        EXPECT_EQ("<missing>", slurp(native("C:\\app\\one.txt")));
    }

    // Every cut of a good archive: only the complete one restores anything.
    Bytes whole = good + endMark;
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        int rc = restoreBytes(whole.substr(0, cut), nullptr);
        if (cut < header().size()) {
            EXPECT_EQ(-2, rc) << cut;
            continue;
        }
        bool complete = cut == whole.size();
        EXPECT_EQ(complete ? 0 : -1, rc) << cut;
        EXPECT_EQ(complete ? "first file" : "<missing>", slurp(native("C:\\app\\one.txt"))) << cut;
        EXPECT_EQ(complete ? "second" : "<missing>", slurp(native("C:\\app\\two.txt"))) << cut;
    }
}

// An archive that keeps its records' bounds behind its end mark is checked
// against them: a record whose size was damaged, in any way, and any change
// of that list, restores nothing; an intact one gives every file back with
// its permissions, owner and time.
TEST(BackupFile, TheRecordsMustAgreeWithTheListBehindTheEndMark) {
    testsupport::TempRoot temp;
    ASSERT_EQ(0, platform::makeFolder("C:\\app"));
    std::string one = native("C:\\app\\one.txt");
    std::string two = native("C:\\app\\two.txt");
    Bytes inside;
    putRecord(inside, "C:\\app\\planted.txt", "planted", 0);
    put(one, "1234" + inside);
    put(two, "second");
    ASSERT_EQ(0, chmod(one.c_str(), 0600));
    ASSERT_EQ(0, chmod(two.c_str(), 0755));
    ASSERT_EQ(0, platform::setFileTimes(two.c_str(), 1000000000, 1000000000));
    std::string archive = temp.file("x.bak");
    {
        BackupFile backup;
        ASSERT_EQ(0, backup.create(archive.c_str()));
        OrvoUtils::ErrorRef error;
        ASSERT_FALSE(backup.addFile(error, "C:\\app\\one.txt", 1560, 0, true));
        ASSERT_FALSE(backup.addFile(error, "C:\\app\\two.txt", 1560, 0, true));
        ASSERT_EQ(0, backup.close());
    }
    Bytes whole = slurp(archive);
    size_t sizeAt = header().size() + 2 + 15;
    auto restoreBytes = [&](const Bytes& bytes) {
        platform::removeFile(one.c_str());
        platform::removeFile(two.c_str());
        put(temp.file("d.bak"), bytes);
        BackupFile reader;
        EXPECT_EQ(0, reader.openForRead(temp.file("d.bak").c_str()));
        return reader.restore(nullptr);
    };
    for (size_t at = sizeAt; at < sizeAt + 8; ++at)
        for (int bit = 0; bit < 8; ++bit) {
            Bytes bytes = whole;
            bytes[at] = char(bytes[at] ^ (1 << bit));
            EXPECT_EQ(-1, restoreBytes(bytes)) << at << " " << bit;
            EXPECT_FALSE(platform::fileInfo(native("C:\\app\\planted.txt").c_str()).exists);
            EXPECT_EQ("<missing>", slurp(one));
        }
    for (size_t at = whole.size() - 60; at < whole.size(); ++at) {
        Bytes bytes = whole;
        bytes[at] = char(bytes[at] ^ 0x10);
        EXPECT_EQ(-1, restoreBytes(bytes)) << at;
    }
    EXPECT_EQ(-1, restoreBytes(whole.substr(0, whole.size() - 1)));

    ASSERT_EQ(0, restoreBytes(whole));
    EXPECT_EQ("1234" + inside, slurp(one));
    struct stat st;
    ASSERT_EQ(0, stat(one.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    ASSERT_EQ(0, stat(two.c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
    EXPECT_EQ(1000000000, st.st_mtim.tv_sec);
}

TEST(BackupFile, RandomDamageNeverCrashesOrWritesOutsideTheDrive) {
    testsupport::TempRoot temp;
    ASSERT_EQ(0, platform::makeFolder("C:\\app"));
    Bytes good = header();
    for (int i = 0; i < 6; ++i)
        putRecord(good, "C:\\app\\f" + std::to_string(i) + ".txt", Bytes(size_t(i * 37), char('a' + i)), 0);
    good += endMark;
    std::mt19937 random(20240611);
    int restored = 0;
    for (int round = 0; round < 300; ++round) {
        Bytes bytes = good;
        int flips = 1 + int(random() % 4);
        for (int k = 0; k < flips; ++k) {
            size_t at = header().size() + random() % (bytes.size() - header().size());
            bytes[at] = char(random() % 3 == 0 ? bytes[at] ^ 0x80 : random());
        }
        if (random() % 4 == 0)
            bytes.resize(header().size() + random() % (bytes.size() - header().size()));
        put(temp.file("r.bak"), bytes);
        BackupFile reader;
        ASSERT_EQ(0, reader.openForRead(temp.file("r.bak").c_str()));
        testsupport::RecordingUI ui;
        int rc = reader.restore(&ui);
        EXPECT_TRUE(rc == 0 || rc == -1);
        restored += rc == 0;
    }
    EXPECT_GT(restored, 0);
    // Only drive C of the root (and drives a flipped letter names) was written.
    std::vector<std::string> names;
    ASSERT_EQ(0, platform::listFolder(temp.path().c_str(), &names));
    EXPECT_EQ((std::vector<std::string>{"r.bak", "root"}), names);
}
