/*
 * Checks the string-array helpers on small hand-built arrays: finding a text, removing an item by
 * shifting the rest left, copying items so that bodies are shared, and a sort that puts null first
 * and compares bytes as signed. The sort is checked against fixed cases and against 300 random
 * arrays judged by a separate comparator. Sort tests compare c_str() pointers before and after the
 * sort, which shows that handles move and bodies are never copied. The last tests check the small
 * helpers one by one.
 */
#include "foundation/stringarrays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using OrvoUtils::CharString;

namespace {

// Builds an array from the texts in order; a nullptr entry becomes a null CharString, which lets
// the tests tell null apart from the empty text.
PArray<CharString> arrayOf(std::initializer_list<const char*> texts) {
    PArray<CharString> a(0);
    for (const char* t : texts)
        a.Add(CharString(t));
    return a;
}

// Quotes each text and spells a null string as (null), so an empty text shows as two quote marks
// and can't be mistaken for null.
std::string show(const CharString& s) { return s.isNull() ? "(null)" : "\"" + std::string(s.c_str()) + "\""; }

// Joins n items with single spaces; for example a, null and c give "a" (null) "c".
std::string show(const CharString* items, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += (i ? " " : "") + show(items[i]);
    return out;
}

}  // namespace

TEST(StringArrays, FindString) {
    PArray<CharString> empty(0);
    // An empty array gives -1 for every probe, including null.
    EXPECT_EQ(-1, findString(empty, CharString("a")));
    EXPECT_EQ(-1, findString(empty, CharString()));

    PArray<CharString> a = arrayOf({"x", "", nullptr, "y", nullptr, "x"});
    struct Case {
        const char* probe;
        int index;
    };
    // Duplicates return their first index ("x" gives 0, not 5; null gives 2, not 4), and "X" gives
    // -1, so the match is case sensitive.
    const Case cases[] = {{"x", 0}, {"", 1}, {nullptr, 2}, {"y", 3}, {"z", -1}, {"X", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(c.index, findString(a, CharString(c.probe))) << (c.probe ? c.probe : "(null)");

    PArray<CharString> onlyEmpty = arrayOf({""});
    EXPECT_EQ(-1, findString(onlyEmpty, CharString())) << "a null string is not the empty text";
}

TEST(StringArrays, RemoveStringAtShiftsAndKeepsTheOldLastSlot) {
    PArray<CharString> a = arrayOf({"a", "b", "c"});
    // Holding a copy of the last handle lets the share count after the removal show how many slots
    // still hold "c".
    CharString last = a[2];
    EXPECT_EQ(3, removeStringAt(a, 3)) << "index at the count changes nothing";
    // A negative index is also ignored, and the unchanged count is returned.
    EXPECT_EQ(3, removeStringAt(a, -1));
    EXPECT_EQ("\"a\" \"b\" \"c\"", show(a.items, a.count));

    // Removing index 0 shifts "b" and "c" left and returns 2, but it doesn't clear slot 2, which
    // still shares "c".
    EXPECT_EQ(2, removeStringAt(a, 0));
    EXPECT_EQ("\"b\" \"c\"", show(a.items, a.count));
    EXPECT_EQ(3, last.shareCount()) << "slot 1 and the old last slot share \"c\" with us";
    EXPECT_EQ(last.c_str(), a.items[2].c_str());

    PArray<CharString> one = arrayOf({"only"});
    // Removing the only item returns 0 and leaves the stale handle in its slot.
    EXPECT_EQ(0, removeStringAt(one, 0));
    EXPECT_STREQ("only", one.items[0].c_str()) << "the slot still holds its string";
}

TEST(StringArrays, CopyStringsShares) {
    PArray<CharString> source = arrayOf({"a", nullptr, "c"});
    PArray<CharString> destination = arrayOf({"old1", "old2", "old3", "old4", "old5"});
    // Capacity is recorded so the test can show that copying an empty source lowers the count but
    // keeps the storage.
    int capacity = destination.capacity;
    // Three items copied over five return the source count, and the destination's count drops to
    // 3.
    EXPECT_EQ(3, copyStrings(destination, source));
    EXPECT_EQ(3, destination.count);
    EXPECT_EQ("\"a\" (null) \"c\"", show(destination.items, destination.count));
    EXPECT_EQ(source.items[0].c_str(), destination.items[0].c_str()) << "shared, not copied";

    PArray<CharString> empty(0);
    EXPECT_EQ(0, copyStrings(destination, empty));
    EXPECT_EQ(0, destination.count);
    EXPECT_EQ(capacity, destination.capacity);

    // Copying an array onto itself returns its count and leaves its items as they were.
    EXPECT_EQ(3, copyStrings(source, source));
    EXPECT_EQ("\"a\" (null) \"c\"", show(source.items, source.count));
}

TEST(StringArrays, SortOrder) {
    struct Case {
        std::vector<const char*> input;
        std::string sorted;
    };
    // Null sorts first, and bytes compare as signed, so one at 0x80 or above comes before ASCII
    // and before the terminator. That puts "ab\x80" before "ab" and a one-high-byte text before
    // the empty text; 0x80, 0xC0 and 0xFF compare as -128, -64 and -1.
    const Case cases[] = {
        {{"b", "a", nullptr, "a"}, "(null) \"a\" \"a\" \"b\""},
        {{"Z", "\xC3\xA9"}, "\"\xC3\xA9\" \"Z\""},  // bytes >= 0x80 before ASCII
        {{"ab", "ab\x80", "abc"}, "\"ab\x80\" \"ab\" \"abc\""},  // before its own prefix
        {{"", nullptr, "\xFF", "a"}, "(null) \"\xFF\" \"\" \"a\""},
        {{"\xFF", "\x80", "\xC0"}, "\"\x80\" \"\xC0\" \"\xFF\""},
        {{nullptr, nullptr, "x"}, "(null) (null) \"x\""},
    };
    for (const Case& c : cases) {
        std::vector<CharString> items;
        for (const char* t : c.input)
            items.emplace_back(t);
        // The bounds are inclusive, so the last index is size() - 1.
        sortCharStrings(items.data(), 0, static_cast<int>(items.size()) - 1);
        EXPECT_EQ(c.sorted, show(items.data(), static_cast<int>(items.size())));
    }
}

// Equal texts in separate bodies show which algorithm moved them: a range of
// at most 10 items is sorted by selection, which never moves an equal item;
// 11 items are partitioned around the middle one.
TEST(StringArrays, TenItemsBySelectionElevenByPartitioning) {
    struct Case {
        int n;
        std::vector<int> order;
    };
    // The 11-item order is the exact permutation the partitioning produces, so changing the pivot
    // choice or the swap order makes this case fail.
    const Case cases[] = {
        {10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {11, {9, 8, 7, 6, 10, 5, 3, 2, 1, 0, 4}},
    };
    for (const Case& c : cases) {
        std::vector<CharString> items;
        std::vector<const char*> bodies;
        for (int i = 0; i < c.n; ++i) {
            items.emplace_back("same");
            // Each body pointer is recorded so that a position after the sort can be traced back
            // to the item's original index.
            bodies.push_back(items.back().c_str());
        }
        sortCharStrings(items.data(), 0, c.n - 1);
        std::vector<int> order;
        for (const CharString& s : items)
            order.push_back(static_cast<int>(std::find(bodies.begin(), bodies.end(), s.c_str()) - bodies.begin()));
        EXPECT_EQ(c.order, order) << c.n << " items";
    }
}

TEST(StringArrays, SortOfSubrangesAndRandomArrays) {
    std::vector<CharString> items;
    for (const char* t : {"d", "c", "b", "a", "z"})
        items.emplace_back(t);
    // Only indexes 1 to 3 inclusive are sorted; "d" and "z" stay where they are.
    sortCharStrings(items.data(), 1, 3);
    EXPECT_EQ("\"d\" \"a\" \"b\" \"c\" \"z\"", show(items.data(), 5)) << "only lo..hi move";
    sortCharStrings(items.data(), 2, 2);
    // A one-item range and a range with lo greater than hi both leave the array unchanged.
    sortCharStrings(items.data(), 3, 1);
    EXPECT_EQ("\"d\" \"a\" \"b\" \"c\" \"z\"", show(items.data(), 5));

    // Independent order: null first, then signed bytes with the terminator 0.
    auto before = [](const CharString& a, const CharString& b) {
        // A null comes before a non-null, and two nulls are equal.
        if (a.isNull() || b.isNull())
            return a.isNull() && !b.isNull();
        std::string x(a.c_str()), y(b.c_str());
        // The appended terminators take part in the comparison: "ab" against "ab\x80" compares 0
        // with -128, so the longer text sorts first.
        x += '\0';
        y += '\0';
        return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                            [](char p, char q) { return static_cast<signed char>(p) < static_cast<signed char>(q); });
    };
    // The fixed seed makes all 300 rounds repeatable.
    std::mt19937 rng(99);
    const char alphabet[] = {'a', 'b', 'Z', '\x80', '\xC3', '\xFF'};
    for (int round = 0; round < 300; ++round) {
        // Sizes run from 1 to 120, covering ranges both at most and above 10 items.
        int n = static_cast<int>(rng() % 120) + 1;
        std::vector<CharString> array;
        for (int i = 0; i < n; ++i) {
            // About one item in eight is null.
            if (rng() % 8 == 0) {
                array.emplace_back();
                continue;
            }
            std::string t;
            // Texts are 0 to 3 bytes long, so empty texts occur too.
            for (unsigned k = rng() % 4; k > 0; --k)
                t += alphabet[rng() % sizeof alphabet];
            array.emplace_back(t.c_str());
        }
        std::vector<const char*> bodiesBefore;
        for (const CharString& s : array)
            bodiesBefore.push_back(s.c_str());
        sortCharStrings(array.data(), 0, n - 1);
        std::vector<const char*> bodiesAfter;
        for (int i = 0; i < n; ++i) {
            bodiesAfter.push_back(array[static_cast<size_t>(i)].c_str());
            if (!array[static_cast<size_t>(i)].isNull()) {
                // Every body is built separately, so a share count of 1 after sorting shows that
                // no handle kept an extra reference.
                ASSERT_EQ(1, array[static_cast<size_t>(i)].shareCount()) << "handles moved, no string copied";
            }
            if (i > 0) {
                // Only strict inversions fail the check; equal neighbours are allowed.
                ASSERT_FALSE(before(array[static_cast<size_t>(i)], array[static_cast<size_t>(i - 1)]))
                    << "out of order at " << i << ": " << show(array.data(), n);
            }
        }
        // Sorting the pointer lists compares them as multisets, which ignores where each body
        // ended up.
        std::sort(bodiesBefore.begin(), bodiesBefore.end());
        std::sort(bodiesAfter.begin(), bodiesAfter.end());
        ASSERT_EQ(bodiesBefore, bodiesAfter) << "the same strings, only rearranged";
    }
}

TEST(StringArrays, AtomicIntExchange) {
    AtomicInt flag;
    EXPECT_EQ(0, flag.get());
    // A fresh AtomicInt reads 0, and exchange returns the value it replaced.
    EXPECT_EQ(0, flag.exchange(1));
    EXPECT_EQ(1, flag.exchange(1));
    EXPECT_EQ(1, flag.exchange(-7));
    EXPECT_EQ(-7, flag.get());
}

TEST(StringArrays, SmallHelpers) {
    char text[] = "held";
    // fmemopen gives a real FILE without touching the disk.
    FILE* file = fmemopen(text, sizeof text, "r");
    ASSERT_NE(nullptr, file);
    closeFileHandle(&file);  // an unclosed stream would show up as a leak
    EXPECT_EQ(nullptr, file);
    // A second call on the nulled pointer does nothing.
    closeFileHandle(&file);
    EXPECT_EQ(nullptr, file);

    // Twelve rows are filled with x, so the test can show that clearing 11 touches only the first
    // byte of the first 11 rows.
    char table[12][200];
    for (auto& row : table)
        std::fill(row, row + 200, 'x');
    clearTextTable(table, 11);
    for (int k = 0; k < 11; ++k) {
        EXPECT_EQ('\0', table[k][0]) << k;
        EXPECT_EQ('x', table[k][1]) << k;
    }
    EXPECT_EQ('x', table[11][0]) << "only n texts are cleared";

    char16_t wide[] = u"abc";
    char16_t* held = wide;
    // The helper returns the address of item 2 through the pointer to the pointer, so writing
    // through the result changes the array itself.
    EXPECT_EQ(&wide[2], wideCharAt(&held, 2));
    *wideCharAt(&held, 1) = u'X';
    EXPECT_EQ(u"aXc", std::u16string(wide));
}
