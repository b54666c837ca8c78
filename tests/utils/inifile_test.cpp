#include "utils/inifile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/temproot.h"

using namespace OrvoUtils;

namespace {

class IniFile : public testing::Test {
protected:
    testsupport::TempRoot root;  // before path, which is made from it
    std::string path = root.file("settings.ini");

    void put(const std::string& content) {
        ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), content.data(), content.size()));
    }
    std::string content() {
        std::string text;
        EXPECT_EQ(0, platform::readWholeFile(path.c_str(), &text));
        return text;
    }
    // The bytes up to the final terminator, terminators shown as "|".
    std::string read(const char* section, const char* key, const char* defaultValue = nullptr, int size = 256,
                     int* result = nullptr) {
        std::vector<char> buffer(static_cast<size_t>(size) + 1, '#');
        int n = readIniString(path.c_str(), section, key, defaultValue, buffer.data(), size);
        if (result)
            *result = n;
        std::string shown;
        for (int i = 0; i <= n; ++i)
            shown += buffer[static_cast<size_t>(i)] == '\0' ? '|' : buffer[static_cast<size_t>(i)];
        EXPECT_EQ('#', buffer[static_cast<size_t>(size)]) << "written past the buffer";
        return shown;
    }
};

}  // namespace

TEST_F(IniFile, WriteTable) {
    const std::string base = "top=0\n[A]\na=1\n; note\n\n[B]\nb=2\nb2=3\n\n[C]\nc=4\n";
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        const char* insertBefore;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // Setting an existing key keeps its position.
        {"B", "b", "9", nullptr, "top=0\n[A]\na=1\n; note\n\n[B]\nb=9\nb2=3\n\n[C]\nc=4\n"},
        // A new key in a middle section follows its last key line.
        {"a", "new", "x", nullptr, "top=0\n[A]\na=1\nnew=x\n; note\n\n[B]\nb=2\nb2=3\n\n[C]\nc=4\n"},
        {"B", "new", "x", nullptr, "top=0\n[A]\na=1\n; note\n\n[B]\nb=2\nb2=3\nnew=x\n\n[C]\nc=4\n"},
        // In the last section it goes to the end.
        {"C", "new", "x", nullptr, base + "new=x\n"},
        // A missing section is added at the end.
        {"D", "d", "5", nullptr, base + "[D]\nd=5\n"},
        // Keys before the first header form the unnamed section.
        {"", "top2", "1", nullptr, "top=0\ntop2=1\n[A]\na=1\n; note\n\n[B]\nb=2\nb2=3\n\n[C]\nc=4\n"},
        // Placement before another key, also moving an existing one.
        {"B", "new", "x", "b2", "top=0\n[A]\na=1\n; note\n\n[B]\nb=2\nnew=x\nb2=3\n\n[C]\nc=4\n"},
        {"B", "b2", "7", "b", "top=0\n[A]\na=1\n; note\n\n[B]\nb2=7\nb=2\n\n[C]\nc=4\n"},
        {"C", "new", "x", "c", "top=0\n[A]\na=1\n; note\n\n[B]\nb=2\nb2=3\n\n[C]\nnew=x\nc=4\n"},
        // Removing a key, a missing key, a section (its comment stays).
        {"B", "b", nullptr, nullptr, "top=0\n[A]\na=1\n; note\n\n[B]\nb2=3\n\n[C]\nc=4\n"},
        {"B", "zz", nullptr, nullptr, base},
        {"a", nullptr, nullptr, nullptr, "top=0\n; note\n\n[B]\nb=2\nb2=3\n\n[C]\nc=4\n"},
        // Key names are exact.
        {"B", "B", "1", nullptr, "top=0\n[A]\na=1\n; note\n\n[B]\nb=2\nb2=3\nB=1\n\n[C]\nc=4\n"},
    };
    for (const Case& c : cases) {
        put(base);
        EXPECT_EQ(1, writeIniString(path.c_str(), c.section, c.key, c.value, c.insertBefore))
            << c.section << "/" << (c.key ? c.key : "-");
        EXPECT_EQ(c.expected, content()) << c.section << "/" << (c.key ? c.key : "-");
    }
}

TEST_F(IniFile, BlankBeforeEqualsIsPartOfTheKey) {
    put("[S]\nkey =old\n");
    EXPECT_EQ(1, writeIniString(path.c_str(), "S", "key", "new", nullptr));
    EXPECT_EQ("[S]\nkey =old\nkey=new\n", content());
    EXPECT_EQ("old||", read("S", "key "));
}

TEST_F(IniFile, MissingFileGetsSectionAndKey) {
    EXPECT_EQ(1, writeIniString(path.c_str(), "S", "k", "v", nullptr));
    EXPECT_EQ("[S]\nk=v\n", content());
    EXPECT_EQ("v||", read("S", "k"));
    std::string missingFolder = root.file("no/such/file.ini");
    EXPECT_EQ(0, writeIniString(missingFolder.c_str(), "S", "k", "v", nullptr));
    EXPECT_EQ(0, writeIniString(nullptr, "S", "k", "v", nullptr));
    EXPECT_EQ(0, writeIniString(path.c_str(), nullptr, "k", "v", nullptr));
}

TEST_F(IniFile, NeverLosesAFile) {
    // A line far longer than any buffer stays whole.
    std::string longValue(10000, 'v');
    put("[S]\nlong=" + longValue + "\nother=1\n");
    EXPECT_EQ(1, writeIniString(path.c_str(), "S", "other", "2", nullptr));
    EXPECT_EQ("[S]\nlong=" + longValue + "\nother=2\n", content());

    // Something that exists but cannot be read is not replaced.
    std::string folder = root.file("folder.ini");
    ASSERT_EQ(0, platform::makeFolder(folder.c_str()));
    EXPECT_EQ(0, writeIniString(folder.c_str(), "S", "k", "v", nullptr));
    EXPECT_TRUE(platform::fileInfo(folder.c_str()).isFolder);

    // Nor is a file with NUL bytes, whose lines could not be kept whole.
    std::string binary("[S]\nk=a\0b\n", 10);
    put(binary);
    EXPECT_EQ(0, writeIniString(path.c_str(), "S", "k", "v", nullptr));
    EXPECT_EQ(binary, content());
}

TEST_F(IniFile, KeepsCarriageReturnLineEnds) {
    const std::string original = "[S]\r\na=1\r\n[T]\r\nb=2\r\n";
    put(original);
    EXPECT_EQ("1||", read("S", "a"));
    EXPECT_EQ(1, writeIniString(path.c_str(), "S", "a", "5", nullptr));
    EXPECT_EQ(1, writeIniString(path.c_str(), "S", "n", "6", nullptr));
    EXPECT_EQ(1, writeIniString(path.c_str(), "U", "u", "7", nullptr));
    EXPECT_EQ("[S]\r\na=5\r\nn=6\r\n[T]\r\nb=2\r\n[U]\r\nu=7\r\n", content());
    writeIniString(path.c_str(), "S", "a", "1", nullptr);
    writeIniString(path.c_str(), "S", "n", nullptr, nullptr);
    writeIniString(path.c_str(), "U", nullptr, nullptr, nullptr);
    EXPECT_EQ(original, content());
}

TEST_F(IniFile, LineEndsAndByteOrderMark) {
    struct Case {
        std::string before;
        const char* section;
        const char* key;
        std::string after;
    };
    const Case cases[] = {
        // The last line without its line end gets the file's own, as the new one does.
        {"[S]\r\na=1", "S", "b", "[S]\r\na=1\r\nb=2\r\n"},
        {"[S]\na=1", "S", "b", "[S]\na=1\nb=2\n"},
        // A byte-order mark stays where it is and hides no header.
        {"\xEF\xBB\xBF[S]\na=1\n", "S", "b", "\xEF\xBB\xBF[S]\na=1\nb=2\n"},
        {"\xEF\xBB\xBF[S]\r\na=1\r\n", "s", "a", "\xEF\xBB\xBF[S]\r\na=2\r\n"},
        {"\xEF\xBB\xBF""a=1\n", "", "a", "\xEF\xBB\xBF""a=2\n"},
    };
    for (const Case& c : cases) {
        put(c.before);
        EXPECT_EQ(1, writeIniString(path.c_str(), c.section, c.key, "2", nullptr)) << c.before;
        EXPECT_EQ(c.after, content()) << c.before;
    }
    put("\xEF\xBB\xBF[S]\na=1\n");
    EXPECT_EQ("1||", read("S", "a"));
    EXPECT_EQ("S||", read(nullptr, nullptr));
}

// Arguments that would add lines of their own, or that could never be found
// again (so that undo could not remove them and every run added a copy),
// are refused and leave the file alone.
TEST_F(IniFile, RefusesTextsThatChangeTheStructure) {
    const std::string original = "[S]\na=1\n";
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"S", "x", "v\n[Evil]\nx=1"}, {"S", "x", "v\r"},  {"S", "a=b", "1"}, {"S", ";k", "1"},
        {"S", "[k", "1"},               {"S", "k\n", "1"},  {"S]x", "k", "1"}, {"S\n", "k", "1"},
        {"S]", nullptr, nullptr},       {"S", "a\r", nullptr},
    };
    for (const Case& c : cases) {
        put(original);
        EXPECT_EQ(0, writeIniString(path.c_str(), c.section, c.key, c.value, nullptr))
            << c.section << "/" << (c.key ? c.key : "-") << "/" << (c.value ? c.value : "-");
        EXPECT_EQ(original, content());
    }
    // Blanks, tabs and brackets elsewhere are plain text.
    EXPECT_EQ(1, writeIniString(path.c_str(), "S", " k\t", "[v]=;", nullptr));
    EXPECT_EQ("[S]\na=1\n k\t=[v]=;\n", content());
    EXPECT_EQ(1, writeIniString(path.c_str(), "S", " k\t", nullptr, nullptr));
    EXPECT_EQ(original, content());
}

// The rewrite goes through a symbolic link to the file it names and keeps
// that file's hard links, owner, group and mode.
TEST_F(IniFile, RewritesTheRealFileAndKeepsItsOwner) {
    std::string real = root.file("real.ini");
    ASSERT_EQ(0, platform::writeFileAtomic(real.c_str(), "[S]\na=1\n", 8));
    ASSERT_EQ(0, symlink("real.ini", path.c_str()));
    EXPECT_EQ(1, writeIniString(path.c_str(), "S", "a", "2", nullptr));
    EXPECT_TRUE(platform::fileInfo(path.c_str(), true).isLink);
    EXPECT_EQ("[S]\na=2\n", content());

    std::string twin = root.file("twin.ini");
    ASSERT_EQ(0, link(real.c_str(), twin.c_str()));
    EXPECT_EQ(1, writeIniString(path.c_str(), "S", "b", "3", nullptr));
    std::string twinText;
    ASSERT_EQ(0, platform::readWholeFile(twin.c_str(), &twinText));
    EXPECT_EQ("[S]\na=2\nb=3\n", twinText);
    struct stat realStat, twinStat;
    ASSERT_EQ(0, stat(real.c_str(), &realStat));
    ASSERT_EQ(0, stat(twin.c_str(), &twinStat));
    EXPECT_EQ(realStat.st_ino, twinStat.st_ino);
    ASSERT_EQ(0, unlink(twin.c_str()));

    ASSERT_EQ(0, chmod(real.c_str(), 0640));
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(0, chown(real.c_str(), 65534, 65534));
    }
    EXPECT_EQ(1, writeIniString(path.c_str(), "S", "c", "4", nullptr));
    struct stat after;
    ASSERT_EQ(0, stat(real.c_str(), &after));
    EXPECT_EQ(0640u, after.st_mode & 07777u);
    EXPECT_EQ(root ? 65534u : geteuid(), after.st_uid);
    EXPECT_EQ(root ? 65534u : getegid(), after.st_gid);
    EXPECT_EQ("[S]\na=2\nb=3\nc=4\n", content());
}

// A user who may write the file but cannot give a new file its owner
// rewrites it in place: the owner stays.
TEST_F(IniFile, AnotherUsersWritableFileKeepsItsOwner) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs a second user";
    put("[S]\na=1\n");
    ASSERT_EQ(0, chmod(path.c_str(), 0666));
    ASSERT_EQ(0, chmod(root.path().c_str(), 01777));
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        _exit(writeIniString(path.c_str(), "S", "a", "2", nullptr));
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
    struct stat after;
    ASSERT_EQ(0, stat(path.c_str(), &after));
    EXPECT_EQ(0u, after.st_uid);
    EXPECT_EQ(0666u, after.st_mode & 07777u);
    EXPECT_EQ("[S]\na=2\n", content());
}

TEST_F(IniFile, ReadTable) {
    put("k0=v0\n[Main]\nkey=value\n;key=comment\nempty=\n[Other]\nkey=other\n[main]\nlate=1\n");
    EXPECT_EQ("value||", read("Main", "key"));
    EXPECT_EQ("||", read("Main", "empty"));
    EXPECT_EQ("1||", read("main", "late"));
    // The section of a value lookup matches exactly.
    EXPECT_EQ("dflt||", read("MAIN", "key", "dflt"));
    EXPECT_EQ("|", read("MAIN", "key"));  // no default: nothing
    EXPECT_EQ("v0||", read("", "k0"));
    // Key names of a section ignore its case; headers in file order.
    EXPECT_EQ("key|empty|late||", read("MAIN", nullptr));
    EXPECT_EQ("Main|Other|main||", read(nullptr, nullptr));
    EXPECT_EQ("Main|Other|main||", read(nullptr, "key", "d"));  // no section: names

    // Items are cut to fit, the list stays terminated.
    int n = 0;
    EXPECT_EQ("Mai||", read(nullptr, nullptr, nullptr, 5, &n));
    EXPECT_EQ(4, n);
    EXPECT_EQ("v||", read("Main", "key", nullptr, 3, &n));
    EXPECT_EQ(2, n);
    EXPECT_EQ("||", read("Main", "key", nullptr, 2, &n));
    EXPECT_EQ(1, n);

    // Refused: a buffer below 2, a missing file or buffer; the buffer stays untouched.
    char small[1] = {'x'};
    EXPECT_EQ(0, readIniString(path.c_str(), "Main", "key", nullptr, small, 1));
    EXPECT_EQ('x', small[0]);
    char buffer[8] = "keep";
    EXPECT_EQ(0, readIniString(root.file("missing.ini").c_str(), "Main", "key", "d", buffer, sizeof buffer));
    EXPECT_STREQ("keep", buffer);
    EXPECT_EQ(0, readIniString(path.c_str(), "Main", "key", "d", nullptr, 8));
}

// A real desktop entry file from the system: setting a key and removing it
// again, or replacing a value and putting it back, leaves it byte-identical.
TEST_F(IniFile, RealDesktopFilesRoundTrip) {
    std::vector<std::string> names;
    ASSERT_EQ(0, platform::listFolder("/usr/share/applications", &names));
    int tried = 0;
    for (const std::string& name : names) {
        if (name.size() < 8 || name.compare(name.size() - 8, 8, ".desktop") != 0)
            continue;
        std::string original;
        ASSERT_EQ(0, platform::readWholeFile(("/usr/share/applications/" + name).c_str(), &original));
        put(original);
        ++tried;

        EXPECT_EQ(1, writeIniString(path.c_str(), "Desktop Entry", "X-Zelan-Test", "set by a test", nullptr));
        EXPECT_NE(original, content());
        EXPECT_EQ("set by a test||", read("Desktop Entry", "X-Zelan-Test"));
        EXPECT_EQ(1, writeIniString(path.c_str(), "Desktop Entry", "X-Zelan-Test", nullptr, nullptr));
        EXPECT_EQ(original, content()) << name;

        std::vector<char> buffer(4096);
        int n = readIniString(path.c_str(), "Desktop Entry", "Name", nullptr, buffer.data(), 4096);
        ASSERT_GT(n, 1) << name;
        std::string oldName(buffer.data());
        EXPECT_EQ(1, writeIniString(path.c_str(), "desktop entry", "Name", "Renamed", nullptr));
        EXPECT_EQ("Renamed||", read("Desktop Entry", "Name"));
        EXPECT_EQ(1, writeIniString(path.c_str(), "Desktop Entry", "Name", oldName.c_str(), nullptr));
        EXPECT_EQ(original, content()) << name;
    }
    EXPECT_GT(tried, 0) << "no .desktop file in /usr/share/applications";
}
