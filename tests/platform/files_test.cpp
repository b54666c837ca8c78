#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/systemroot.h"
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
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.native, platform::nativePath(c.text)) << c.text;
    EXPECT_EQ("", platform::nativePath(nullptr));
    EXPECT_TRUE(platform::fileInfo((t.root() + "/drive_c").c_str()).isFolder);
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
