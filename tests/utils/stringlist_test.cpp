/*
 * Tests StringList editing and its file round trip: add, insert, set and removeAt with in-range
 * and out-of-range indexes, then readLines from a temporary file and print to another. The joined
 * helper flattens a list into one "|"-separated string so a whole list can be compared in one
 * assertion.
 */
#include "utils/stringlist.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "tests/support/temproot.h"

using namespace OrvoUtils;

namespace {

std::string joined(const StringList& list) {
    std::string out;
    for (int i = 0; i < list.getCount(); ++i)
        out += std::string(i ? "|" : "") + list.get(i);
    return out;
}

}  // namespace

TEST(StringList, EditOperations) {
    StringList list;
    list.add("b");
    list.add(nullptr);
    EXPECT_STREQ("", list.get(1));
    // insert returns the stored text; an index equal to the count appends, while one past it or a
    // negative one returns null and changes nothing.
    EXPECT_STREQ("a", list.insert(0, "a"));
    EXPECT_STREQ("end", list.insert(list.getCount(), "end"));
    EXPECT_EQ(nullptr, list.insert(list.getCount() + 1, "x"));
    EXPECT_EQ(nullptr, list.insert(-1, "x"));
    EXPECT_EQ("a|b||end", joined(list));
    list.set(2, "c");
    // set and removeAt with indexes past the end are ignored.
    list.set(9, "ignored");
    list.removeAt(0);
    list.removeAt(7);
    EXPECT_EQ("b|c|end", joined(list));
    const char* stored = list.get(0);
    // Setting null stores an empty text, as add(nullptr) does.
    list.set(0, nullptr);
    EXPECT_STREQ("", list.get(0));
    (void)stored;
    list.clear();
    EXPECT_EQ(0, list.getCount());
    // Many inserts at the front keep order while the array grows.
    for (int i = 0; i < 250; ++i)
        list.insert(0, std::to_string(i).c_str());
    EXPECT_STREQ("249", list.get(0));
    EXPECT_STREQ("0", list.get(249));
}

TEST(StringList, ReadLinesAndPrint) {
    testsupport::TempRoot root;
    std::string path = root.file("lines.txt");
    std::string longLine(5000, 'x');
    std::string content = "first\n\nthird\r\n" + longLine + "\nlast without end";
    ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), content.data(), content.size()));

    StringList list;
    // readLines replaces earlier entries, so the stale one is gone.
    list.add("stale");
    FILE* in = platform::openStdio(path.c_str(), "r");
    ASSERT_NE(nullptr, in);
    list.readLines(in);
    fclose(in);
    ASSERT_EQ(6, list.getCount());
    EXPECT_STREQ("first", list.get(0));
    EXPECT_STREQ("", list.get(1));
    EXPECT_STREQ("third\r", list.get(2));  // only a text-mode stream drops the CR
    // Lines longer than the limit are split: the 5000-character line comes back as 4095 and 905
    // characters, and print writes each piece on its own line.
    EXPECT_EQ(4095u, std::string(list.get(3)).size());
    EXPECT_EQ(905u, std::string(list.get(4)).size());
    EXPECT_STREQ("last without end", list.get(5));

    std::string outPath = root.file("out.txt");
    FILE* out = platform::openStdio(outPath.c_str(), "w");
    ASSERT_NE(nullptr, out);
    list.print(out);
    fclose(out);
    std::string written;
    ASSERT_EQ(0, platform::readWholeFile(outPath.c_str(), &written));
    EXPECT_EQ("first\n\nthird\r\n" + longLine.substr(0, 4095) + "\n" + longLine.substr(4095) + "\nlast without end\n",
              written);
    // A null stream clears the list.
    list.readLines(nullptr);
    EXPECT_EQ(0, list.getCount());
}
