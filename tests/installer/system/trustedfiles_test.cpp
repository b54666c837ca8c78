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

// Read in pieces, as a comparison reads it: the pieces in order are the
// file (as far as asked), its size is known before the first, and reading
// stops where the taker says; what is refused whole is refused so too.
TEST(TrustedFiles, AFileIsHandedOnInPiecesUntilTheTakerStops) {
    testsupport::TempRoot t;
    const std::string path = t.file("install.xml");
    std::string text;
    for (int i = 0; text.size() < 300000; ++i)
        text += "<FN Dest=\"[INSTALLDIR]\\d" + std::to_string(i % 100) + "\">f" + std::to_string(i) + ".txt</FN>\n";
    payloadtest::writeText(path, text);
    // (a taker that stops takes a part of the file, and no piece after it)
    const struct {
        size_t limit;
        size_t stopAfter;
        size_t expectedLength;
    } cases[] = {
        {SIZE_MAX, SIZE_MAX, text.size()}, {100000, SIZE_MAX, 100000}, {0, SIZE_MAX, 0},
        {SIZE_MAX, 1, 0},                  {SIZE_MAX, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.stopAfter));
        std::string taken;
        size_t pieces = 0;
        int64_t size = -1;
        int64_t sizeAtFirst = -1;
        std::string why;
        auto take = [&](const char* piece, size_t n) {
            if (pieces++ == 0)
                sizeAtFirst = size;
            taken.append(piece, n);
            return pieces < c.stopAfter;
        };
        ASSERT_EQ(0, readTrustedFilePieces(path.c_str(), take, &why, c.limit, &size)) << why;
        EXPECT_EQ(int64_t(text.size()), size);
        EXPECT_EQ(0, text.compare(0, taken.size(), taken));
        if (c.stopAfter == SIZE_MAX) {
            EXPECT_EQ(c.expectedLength, taken.size());
        } else {
            EXPECT_EQ(c.stopAfter, pieces);
            EXPECT_LT(taken.size(), text.size());
        }
        if (pieces > 0) {
            EXPECT_EQ(int64_t(text.size()), sizeAtFirst);
        }
    }
    ASSERT_EQ(0, mkfifo(t.file("pipe").c_str(), 0600));
    std::string why;
    size_t pieces = 0;
    auto count = [&pieces](const char*, size_t) { return ++pieces > 0; };
    EXPECT_EQ(-1, readTrustedFilePieces(t.file("pipe").c_str(), count, &why));
    EXPECT_NE(std::string::npos, why.find("Not a regular file")) << why;
    EXPECT_EQ(-1, readTrustedFilePieces(t.file("none").c_str(), count, &why));
    EXPECT_NE(std::string::npos, why.find("cannot be read")) << why;
    EXPECT_EQ(0u, pieces);
}
