// Reading a whole ini section the way the ini editor matches it.
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "tests/support/temproot.h"
#include "utils/inifile.h"

using OrvoUtils::IniSection;
using testsupport::TempRoot;

TEST(IniSection, ReadsWhatTheEditorWouldReplace) {
    TempRoot t;
    std::string file = t.file("a.ini");
    const std::string text =
        "top=1\r\n"
        "[Main]\r\n"
        "; comment\r\n"
        "key = spaced \r\n"
        "Key=upper\r\n"
        "\r\n"
        "[other]\r\n"
        "key=elsewhere\r\n"
        "[MAIN]\r\n"
        "empty=\r\n"
        "x=a=b";
    ASSERT_EQ(0, platform::writeFileAtomic(file.c_str(), text.data(), text.size()));

    IniSection s;
    ASSERT_EQ(1, OrvoUtils::readIniSection(file.c_str(), "main", &s));
    EXPECT_TRUE(s.exists);
    EXPECT_EQ(2, s.otherLines);
    ASSERT_EQ(4u, s.keys.size());
    EXPECT_EQ("key ", s.keys[0].first);
    EXPECT_EQ(" spaced ", s.keys[0].second);
    EXPECT_EQ("Key", s.keys[1].first);
    EXPECT_EQ("empty", s.keys[2].first);
    EXPECT_EQ("", s.keys[2].second);
    EXPECT_EQ("a=b", s.keys[3].second);

    ASSERT_EQ(1, OrvoUtils::readIniSection(file.c_str(), "", &s));
    EXPECT_TRUE(s.exists);
    ASSERT_EQ(1u, s.keys.size());
    EXPECT_EQ("top", s.keys[0].first);

    ASSERT_EQ(1, OrvoUtils::readIniSection(file.c_str(), "Missing", &s));
    EXPECT_FALSE(s.exists);
    EXPECT_TRUE(s.keys.empty());

    EXPECT_EQ(0, OrvoUtils::readIniSection(t.file("none.ini").c_str(), "Main", &s));
    EXPECT_FALSE(s.exists);

    // What the editor refuses to rewrite cannot be read for a change either,
    // told apart from a file that cannot be read, whose error is given.
    ASSERT_EQ(0, platform::writeFileAtomic(file.c_str(), "[Main]\nk=\0v\n", 11));
    int error = -1;
    EXPECT_EQ(-2, OrvoUtils::readIniSection(file.c_str(), "Main", &s, &error));
    EXPECT_EQ(0, error);
    EXPECT_EQ(-1, OrvoUtils::readIniSection(t.path().c_str(), "Main", &s, &error));
    EXPECT_EQ(platform::errIsFolder, error);
    EXPECT_EQ(-1, OrvoUtils::readIniSection(nullptr, "Main", &s));
}
