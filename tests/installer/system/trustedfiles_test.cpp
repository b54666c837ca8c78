// The reading of files whose content an uninstall acts on.
#include "installer/system/trustedfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/payloadfixture.h"
#include "tests/support/temproot.h"

TEST(TrustedFiles, AFileIsReadWholeOrAsFarAsAsked) {
    testsupport::TempRoot t;
    const std::string path = t.file("log.txt");
    const std::string text = "C:\\App\\install.xml\r\nC:\\App\\install.bak\r\n" + std::string(200000, 'r');
    payloadtest::writeText(path, text);
    const struct {
        size_t limit;
        std::string expected;
    } cases[] = {
        {SIZE_MAX, text}, {text.size(), text}, {text.size() + 1, text}, {20, text.substr(0, 20)}, {0, ""},
        {70000, text.substr(0, 70000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        std::string content = "left over";
        std::string why;
        ASSERT_EQ(0, readTrustedFile(path.c_str(), &content, &why, c.limit)) << why;
        EXPECT_EQ(c.expected, content);
    }
    // What is no file is refused, however little is asked of it.
    ASSERT_EQ(0, mkfifo(t.file("pipe").c_str(), 0600));
    std::string content;
    std::string why;
    EXPECT_EQ(-1, readTrustedFile(t.file("pipe").c_str(), &content, &why, 10));
    EXPECT_NE(std::string::npos, why.find("Not a regular file")) << why;
    EXPECT_EQ(-1, readTrustedFile(t.file("none").c_str(), &content, &why, 10));
    EXPECT_NE(std::string::npos, why.find("cannot be read")) << why;
}
