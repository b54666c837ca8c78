#include "platform/filenotes.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/files.h"
#include "tests/support/temproot.h"

namespace {

void put(const std::string& path, const std::string& text) {
    ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), text.data(), text.size()));
}

}  // namespace

// The file noted is known again wherever it was moved to; another file of
// the same name and content is not it, nor is the noted file once changed.
// Each key keeps its own note, and a forgotten note is gone.
TEST(FileNotes, OnlyTheVeryFileNotedIsKnownAgain) {
    testsupport::TempRoot t;
    const std::string original = t.file("shared.cfg"), aside = t.file("shared.cfg.kept");
    put(original, "the user's settings\n");
    ASSERT_EQ(0, platform::noteFile("kept shared.cfg", original.c_str(), aside));
    ASSERT_EQ(0, platform::renamePath(original.c_str(), aside.c_str()));
    std::string text;
    ASSERT_TRUE(platform::readFileNote("kept shared.cfg", &text));
    EXPECT_EQ(aside, text);
    EXPECT_TRUE(platform::isNotedFile("kept shared.cfg", aside.c_str()));
    EXPECT_FALSE(platform::isNotedFile("kept other.cfg", aside.c_str()));
    EXPECT_FALSE(platform::readFileNote("kept other.cfg", &text));

    // A copy in its place: the same name and content, another file.
    ASSERT_EQ(0, platform::removeFile(aside.c_str()));
    put(aside, "the user's settings\n");
    EXPECT_FALSE(platform::isNotedFile("kept shared.cfg", aside.c_str()));

    // Noted again, then changed where it lies.
    ASSERT_EQ(0, platform::noteFile("kept shared.cfg", aside.c_str(), aside));
    EXPECT_TRUE(platform::isNotedFile("kept shared.cfg", aside.c_str()));
    ASSERT_EQ(0, truncate(aside.c_str(), 3));
    EXPECT_FALSE(platform::isNotedFile("kept shared.cfg", aside.c_str()));

    platform::forgetFileNote("kept shared.cfg");
    EXPECT_FALSE(platform::readFileNote("kept shared.cfg", &text));
    platform::forgetFileNote("kept shared.cfg");
}

// Only a plain file is noted: a link, a folder or nothing at all is not,
// and a link at a noted file's place is not that file.
TEST(FileNotes, LinksFoldersAndNothingAreNotNoted) {
    testsupport::TempRoot t;
    const std::string file = t.file("f"), link = t.file("l"), folder = t.file("d");
    put(file, "content");
    ASSERT_EQ(0, symlink(file.c_str(), link.c_str()));
    ASSERT_EQ(0, platform::makeFolder(folder.c_str()));
    EXPECT_EQ(platform::errNotRegular, platform::noteFile("k", link.c_str(), ""));
    EXPECT_EQ(platform::errNotRegular, platform::noteFile("k", folder.c_str(), ""));
    EXPECT_EQ(platform::errNotFound, platform::noteFile("k", t.file("none").c_str(), ""));
    EXPECT_EQ(platform::errInvalid, platform::noteFile("a\nb", file.c_str(), ""));
    ASSERT_EQ(0, platform::noteFile("k", file.c_str(), ""));
    EXPECT_TRUE(platform::isNotedFile("k", file.c_str()));
    EXPECT_FALSE(platform::isNotedFile("k", link.c_str()));
}

// A folder noted is known by itself, whatever it comes to hold; moved away,
// the folder made in its place is not it, nor is a link there to it, and
// only a folder is noted so.
TEST(FileNotes, AFolderIsKnownByItselfNotByWhatItHolds) {
    testsupport::TempRoot t;
    const std::string folder = t.file("logs"), moved = t.file("moved"), file = t.file("f");
    ASSERT_EQ(0, platform::makeFolder(folder.c_str()));
    put(file, "content");
    EXPECT_EQ(platform::errNotFolder, platform::noteFolder("made", file.c_str(), ""));
    EXPECT_EQ(platform::errNotFound, platform::noteFolder("made", t.file("none").c_str(), ""));
    EXPECT_EQ(platform::errInvalid, platform::noteFolder("a\nb", folder.c_str(), ""));
    ASSERT_EQ(0, platform::noteFolder("made", folder.c_str(), ""));
    put(folder + "/install.log", "a log\n");
    EXPECT_TRUE(platform::isNotedFolder("made", folder.c_str()));
    EXPECT_FALSE(platform::isNotedFolder("other", folder.c_str()));
    // Noted without waiting for the disk, the same.
    ASSERT_EQ(0, platform::noteFolder("made quickly", folder.c_str(), "text", false));
    EXPECT_TRUE(platform::isNotedFolder("made quickly", folder.c_str()));
    EXPECT_FALSE(platform::isNotedFile("made", folder.c_str()));

    ASSERT_EQ(0, platform::renamePath(folder.c_str(), moved.c_str()));
    EXPECT_TRUE(platform::isNotedFolder("made", moved.c_str()));
    ASSERT_EQ(0, symlink(moved.c_str(), folder.c_str()));
    EXPECT_FALSE(platform::isNotedFolder("made", folder.c_str()));
    EXPECT_EQ(platform::errNotFolder, platform::noteFolder("link", folder.c_str(), ""));
    ASSERT_EQ(0, platform::removeFile(folder.c_str()));
    ASSERT_EQ(0, platform::makeFolder(folder.c_str()));
    EXPECT_FALSE(platform::isNotedFolder("made", folder.c_str()));

    platform::forgetFileNote("made");
    EXPECT_FALSE(platform::isNotedFolder("made", moved.c_str()));

    // Removed, and made again at once: the file system hands the freed
    // number to a new folder (ext4 does; tmpfs counts on), which is still not
    // the one noted. Folders are made (and set aside) until one has that
    // number, or for a while. A note whose folder is gone or is another is
    // dropped.
    const std::string sub = t.file("sub");
    ASSERT_EQ(0, platform::makeFolder(sub.c_str()));
    ASSERT_EQ(0, platform::noteFolder("sub", sub.c_str(), ""));
    EXPECT_TRUE(platform::isNotedFolder("sub", sub.c_str()));
    const auto number = platform::fileInfo(sub.c_str(), true).fileId;
    ASSERT_EQ(0, platform::removeFolder(sub.c_str()));
    bool sameNumber = false;
    for (int i = 0; i < 200 && !sameNumber; ++i) {
        ASSERT_EQ(0, platform::makeFolder(sub.c_str()));
        sameNumber = platform::fileInfo(sub.c_str(), true).fileId == number;
        if (!sameNumber) {
            ASSERT_EQ(0, platform::renamePath(sub.c_str(), t.file("aside" + std::to_string(i)).c_str()));
        }
    }
    if (!sameNumber) {
        ASSERT_EQ(0, platform::makeFolder(sub.c_str()));
    }
    EXPECT_FALSE(platform::isNotedFolder("sub", sub.c_str()));
    std::string text;
    EXPECT_FALSE(platform::readFileNote("sub", &text));
    ASSERT_EQ(0, platform::noteFolder("gone", sub.c_str(), ""));
    ASSERT_EQ(0, platform::removeFolder(sub.c_str()));
    EXPECT_FALSE(platform::isNotedFolder("gone", sub.c_str()));
    EXPECT_FALSE(platform::readFileNote("gone", &text));
}

// A file noted as it is written, before it has a name, is known by what is
// open once it has one: not once its content, owner or times changed, nor
// is another file of its name, content and times. A note of an open file
// and one of a path never pass for each other.
TEST(FileNotes, AFileNotedAsItIsWrittenIsKnownByWhatIsOpen) {
    testsupport::TempRoot t;
    ASSERT_EQ(0, platform::makeFolder("C:\\app"));
    platform::Folder folder;
    ASSERT_EQ(0, folder.open("C:\\app"));
    const std::string path = t.root() + "/drive_c/app/new.cfg";
    auto written = [&](const std::string& content) {
        platform::File file;
        EXPECT_EQ(0, folder.createUnnamed(0644, &file));
        EXPECT_EQ(0, file.write(content.data(), int64_t(content.size())));
        EXPECT_EQ(0, platform::noteOpenFile("written", file, "its digest"));
        EXPECT_EQ(0, folder.linkNew(file, "new.cfg"));
    };
    auto known = [&](std::string* text) {
        platform::File file;
        EXPECT_EQ(0, folder.openForReading("new.cfg", &file));
        return platform::isNotedOpenFile("written", file, text);
    };
    written("content");
    std::string text;
    EXPECT_TRUE(known(&text));
    EXPECT_EQ("its digest", text);
    EXPECT_FALSE(platform::isNotedFile("written", path.c_str()));
    ASSERT_EQ(0, platform::noteFile("by its path", path.c_str(), ""));
    {
        platform::File file;
        ASSERT_EQ(0, folder.openForReading("new.cfg", &file));
        EXPECT_FALSE(platform::isNotedOpenFile("by its path", file));
        EXPECT_FALSE(platform::isNotedOpenFile("none", file));
    }

    EXPECT_EQ(platform::errInvalid, platform::noteOpenFile("closed", platform::File(), ""));

    // Changed in each way, its times put back.
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"a byte more",
         [&] {
             const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
             ASSERT_LE(0, fd);
             EXPECT_EQ(1, write(fd, "!", 1));
             close(fd);
         }},
        {"another owner", [&] { ASSERT_EQ(0, chown(path.c_str(), 65534, 65534)); }},
        {"another file of its content",
         [&] {
             ASSERT_EQ(0, platform::removeFile(path.c_str()));
             put(path, "content");
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, platform::removeFile(path.c_str()));
        written("content");
        struct stat noted;
        ASSERT_EQ(0, lstat(path.c_str(), &noted));
        const struct timespec times[2] = {noted.st_atim, noted.st_mtim};
        ASSERT_TRUE(known(nullptr));
        c.change();
        ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW));
        EXPECT_FALSE(known(nullptr));
    }
}

// A note of a file being written is put at its name without waiting for
// the disk: cut short by a kill at any byte, it never gives the text noted,
// and one already there is replaced whole. The notes folder removed while
// the program runs is made again for the next note.
TEST(FileNotes, ANoteCutShortGivesNothingAndAGoneNotesFolderIsMadeAgain) {
    testsupport::TempRoot t;
    ASSERT_EQ(0, platform::makeFolder("C:\\app"));
    put(t.root() + "/drive_c/app/new.cfg", "content");
    platform::Folder folder;
    ASSERT_EQ(0, folder.open("C:\\app"));
    platform::File file;
    ASSERT_EQ(0, folder.openForReading("new.cfg", &file));
    const std::string digest = "9a0364b9e99bb480dd25e1f0284c8555";
    ASSERT_EQ(0, platform::noteOpenFile("written", file, digest));

    const std::string notes = t.root() + "/notes";
    std::string note, content;
    if (DIR* dir = opendir(notes.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                note = notes + "/" + entry->d_name;
        closedir(dir);
    }
    ASSERT_EQ(0, platform::readWholeFile(note.c_str(), &content));
    std::string text;
    for (size_t cut = 0; cut < content.size(); ++cut) {
        put(note, content.substr(0, cut));
        EXPECT_FALSE(platform::isNotedOpenFile("written", file, &text) && text == digest) << cut;
    }

    ASSERT_EQ(0, platform::noteOpenFile("written", file, "another"));
    EXPECT_TRUE(platform::isNotedOpenFile("written", file, &text));
    EXPECT_EQ("another", text);

    ASSERT_EQ(0, system(("rm -rf '" + notes + "'").c_str()));
    EXPECT_FALSE(platform::isNotedOpenFile("written", file));
    ASSERT_EQ(0, platform::noteOpenFile("written", file, digest));
    EXPECT_TRUE(platform::isNotedOpenFile("written", file, &text));
    EXPECT_EQ(digest, text);
}

// A note of a text alone keeps any bytes, line ends and NULs among them,
// for a later process; no file's identity passes for it, nor it for a
// file's; a key that holds a line end is refused.
TEST(FileNotes, ATextNotedAloneIsReadBackWholeAndIsNoFile) {
    testsupport::TempRoot t;
    const std::string text = std::string("value 3\n\0\r\n\xff", 12);
    ASSERT_EQ(0, platform::noteText("a value", text));
    std::string read;
    ASSERT_TRUE(platform::readFileNote("a value", &read));
    EXPECT_EQ(text, read);
    const std::string file = t.file("f");
    put(file, "x");
    EXPECT_FALSE(platform::isNotedFile("a value", file.c_str()));
    ASSERT_EQ(0, platform::noteFile("a file", file.c_str(), "text"));
    ASSERT_EQ(0, platform::noteText("a file", "text"));
    EXPECT_FALSE(platform::isNotedFile("a file", file.c_str()));

    ASSERT_EQ(0, platform::noteText("a value", "again"));
    ASSERT_TRUE(platform::readFileNote("a value", &read));
    EXPECT_EQ("again", read);
    EXPECT_EQ(platform::errInvalid, platform::noteText("two\nlines", "x"));
    platform::forgetFileNote("a value");
    EXPECT_FALSE(platform::readFileNote("a value", &read));
}
