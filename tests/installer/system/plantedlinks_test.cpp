// The installer's new files are written through the descriptors that made
// them: a link that another user of the folder puts at a new file's name the
// moment it appears leads nowhere. A file opened again by name would write
// into the link's target.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "installer/system/actionlog.h"
#include "installer/system/backupfile.h"
#include "platform/files.h"
#include "platform/systemroot.h"
#include "tests/support/linkplanter.h"
#include "tests/support/temproot.h"

namespace {

// Content of the victim file, which must come through every round unchanged.
const std::string kept = "not the installer's\n";

// Reads the whole file, or gives "<missing>" when it cannot be read.
std::string slurp(const std::string& path) {
    std::string content;
    return platform::readWholeFile(path.c_str(), &content) == 0 ? content : "<missing>";
}

// Appends the low n bytes of v, least significant first: v 0x0102 with n 2 appends 0x02 then 0x01.
void putLittle(std::string& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        b += char(v >> (8 * i));
}

// LinkPlanter watches the folder and puts a link to the victim at each new name. 600 rounds of
// creating the action log and the backup give it many chances to get in first.
TEST(PlantedLinks, ActionLogsAndBackupsAreWrittenIntoTheFilesMade) {
    testsupport::TempRoot t;
    const std::string victim = t.file("victim.txt");
    ASSERT_EQ(0, platform::writeFileAtomic(victim.c_str(), kept.data(), kept.size()));
    const std::string folder = t.file("logs");
    ASSERT_EQ(0, platform::makeFolder(folder.c_str()));
    {
        testsupport::LinkPlanter planter(folder, victim);
        ASSERT_TRUE(planter.watching());
        for (int round = 0; round < 600; ++round) {
            ActionLog log;
            std::string error;
            if (log.create((folder + "/install.log").c_str()) == 0)
                log.writeRecord(&error, {"C:\\Program Files\\Zelan\\uninstall.xml"});
            log.close();
            BackupFile backup;
            if (backup.create((folder + "/install.bak").c_str()) == 0)
                backup.close();
        }
        // At least one link was planted, so the rounds did meet the race being tested.
        EXPECT_GT(planter.planted(), 0);
    }
    EXPECT_EQ(kept, slurp(victim));
}

TEST(PlantedLinks, RestoredFilesAreWrittenIntoTheFilesMade) {
    testsupport::TempRoot t;
    const std::string victim = t.file("victim.txt");
    ASSERT_EQ(0, platform::writeFileAtomic(victim.c_str(), kept.data(), kept.size()));
    ASSERT_EQ(0, platform::makeFolder("C:\\app"));
    // An archive of 1000 small files of C:\app, each to be written back.
    std::string archive("Zelan Software installer backup file.\n", 38);
    // The header is the 38-character text followed by a NUL. Each record then holds the name's
    // length with its NUL in 2 bytes, the name and its NUL, the content's size in 8 bytes, a
    // 4-byte checksum started from that size, and then the content.
    archive += '\0';
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "C:\\app\\file" + std::to_string(i) + ".txt";
        const std::string content = "restored " + std::to_string(i) + "\n";
        uint32_t sum = uint32_t(content.size());
        computeCheckSum(&sum, content.data(), int64_t(content.size()));
        putLittle(archive, name.size() + 1, 2);
        archive += name;
        archive += '\0';
        putLittle(archive, content.size(), 8);
        putLittle(archive, sum, 4);
        archive += content;
    }
    archive += std::string("\x01\x00\x00", 3);
    const std::string path = t.file("install.bak");
    ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), archive.data(), archive.size()));
    {
        // Links are planted in the native folder of C:\app, where restore writes the 1000 files.
        testsupport::LinkPlanter planter(platform::nativePath("C:\\app"), victim);
        ASSERT_TRUE(planter.watching());
        BackupFile reader;
        ASSERT_EQ(0, reader.openForRead(path.c_str()));
        reader.restore(nullptr);
        EXPECT_GT(planter.planted(), 0);
    }
    EXPECT_EQ(kept, slurp(victim));
}

}  // namespace
