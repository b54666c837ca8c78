// Documents and addresses opened through the shell are recorded under the
// system root.
#include "platform/shell.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "tests/support/temproot.h"

using testsupport::TempRoot;

// Only targets that open are logged, one per line and in the order of the table; a missing file, a
// drive-letter path, empty text and text holding a newline or tab all fail and add nothing.
TEST(Shell, OpenedDocumentsAndAddressesAreRecorded) {
    TempRoot t;
    std::string document = t.file("readme.txt");
    ASSERT_EQ(0, platform::writeFileAtomic(document.c_str(), "x", 1));
    struct Case {
        std::string target;
        int expected;
    } cases[] = {
        {document, 0},
        {"https://example.org/help?a=1", 0},
        {"mailto:support@example.org", 0},
        {t.file("missing.pdf"), platform::errNotFound},
        {"C:\\missing.pdf", platform::errNotFound},  // a drive letter is no scheme
        {"", platform::errInvalid},
        {"https://example.org/\nsecond line", platform::errInvalid},
        {document + "\t", platform::errInvalid},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, platform::openDocument(c.target.c_str())) << c.target;
    // A null pointer is tried on its own because a std::string in the table cannot hold one.
    EXPECT_EQ(platform::errInvalid, platform::openDocument(nullptr));

    std::string log;
    // The log is read from shell/open.log under the temporary root that TempRoot provides.
    ASSERT_EQ(0, platform::readWholeFile((t.root() + "/shell/open.log").c_str(), &log));
    EXPECT_EQ(document + "\nhttps://example.org/help?a=1\nmailto:support@example.org\n", log);
}
