/*
 * Checks a list whose entries are cut to a fixed size. The tests cover adding entries, reading one
 * into a caller's buffer, reporting every entry to a UI with periodic flushes, and removing a
 * range while keeping the list usable.
 */
#include "installer/system/fixedstringlist.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/recordingui.h"

namespace {

std::string entry(const FixedStringList& list, int i) {
    char buffer[FixedStringList::EntrySize];
    int length = sizeof buffer;
    return list.get(i, buffer, &length) ? buffer : "<none>";
}

}  // namespace

// A null entry is not added. A 2000-character entry keeps its first 1559 characters, and entries
// stay in order while the list grows to 100.
TEST(FixedStringList, KeepsEntriesCutTo1559CharactersAcrossGrowth) {
    FixedStringList list;
    list.add(nullptr);
    EXPECT_EQ(0, list.count());
    list.add(std::string(2000, 'x').c_str());
    for (int i = 1; i < 100; ++i)
        list.add(("FAILED to delete C:\\f" + std::to_string(i)).c_str());
    ASSERT_EQ(100, list.count());
    EXPECT_EQ(std::string(1559, 'x'), entry(list, 0));
    EXPECT_EQ("FAILED to delete C:\\f1", entry(list, 1));
    EXPECT_EQ("FAILED to delete C:\\f99", entry(list, 99));
}

// When the buffer is too small, get returns 0, writes into length the size needed including the
// terminator (13 for 12 characters), and leaves the buffer as it was. On success, length stays at
// what the caller gave, so 64 stays 64.
TEST(FixedStringList, GetReportsTheBufferItNeeds) {
    FixedStringList list;
    list.add("twelve chars");
    char buffer[64] = "untouched";
    struct Case {
        int length;
        int result;
        int lengthAfter;
        const char* text;
    } cases[] = {
        {4, 0, 13, "untouched"},
        // Room for the text but not its terminator: the text would be cut.
        {12, 0, 13, "untouched"},
        {13, 1, 13, "twelve chars"},
        {64, 1, 64, "twelve chars"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        int length = c.length;
        EXPECT_EQ(c.result, list.get(0, buffer, &length));
        EXPECT_EQ(c.lengthAfter, length);
        EXPECT_STREQ(c.text, buffer);
    }
    int length = 7;
    EXPECT_EQ(0, list.get(1, buffer, &length));
    // An index outside the list also fails, and then length is left as given.
    EXPECT_EQ(0, list.get(-1, buffer, &length));
    EXPECT_EQ(7, length);
}

// A header comes first, without a flush. An empty list still writes "(null)", and that line is
// flushed.
TEST(FixedStringList, ReportFlushesEvery32ndEntryAndAtTheEnd) {
    testsupport::RecordingUI ui;
    FixedStringList empty;
    empty.reportTo(&ui, "Errors:");
    ASSERT_EQ(2u, ui.lines.size());
    EXPECT_EQ("Errors:", ui.lines[0]);
    EXPECT_FALSE(ui.flushFlags[0]);
    EXPECT_EQ("(null)", ui.lines[1]);
    EXPECT_TRUE(ui.flushFlags[1]);
    empty.reportTo(nullptr, "Errors:");

    FixedStringList list;
    for (int i = 0; i < 40; ++i)
        list.add(std::to_string(i).c_str());
    testsupport::RecordingUI ui2;
    list.reportTo(&ui2, nullptr);
    ASSERT_EQ(41u, ui2.lines.size());
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(std::to_string(i), ui2.lines[size_t(i)]);
        EXPECT_EQ(i == 0 || i == 32, ui2.flushFlags[size_t(i)]) << i;
    }
    EXPECT_TRUE(ui2.flushFlags[40]);
    EXPECT_EQ(40, ui2.eventRuns);
}

// Entries taken out close the gap; a range reaching past the end ends
// there, and one outside the list changes nothing.
TEST(FixedStringList, RemoveTakesOutARangeAndKeepsTheRestInOrder) {
    // For example, {3, 10} reaches past the end and removes 3 and 4. A first of -1 or 5, or a
    // count of 0 or less, leaves all five.
    struct Case {
        int first;
        int n;
        const char* left;
    } cases[] = {
        {1, 2, "0 3 4"}, {0, 5, ""}, {3, 10, "0 1 2"}, {4, 1, "0 1 2 3"},
        {5, 1, "0 1 2 3 4"}, {-1, 2, "0 1 2 3 4"}, {2, 0, "0 1 2 3 4"}, {2, -3, "0 1 2 3 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ", " + std::to_string(c.n));
        FixedStringList list;
        for (int i = 0; i < 5; ++i)
            list.add(std::to_string(i).c_str());
        list.remove(c.first, c.n);
        std::string left;
        for (int i = 0; i < list.count(); ++i)
            left += (i ? " " : "") + entry(list, i);
        EXPECT_EQ(c.left, left);
        // Adding after a removal appends at the new end, so the count and the entries stay in
        // step.
        list.add("5");
        EXPECT_EQ("5", entry(list, list.count() - 1));
    }
}
