/*
 * Tests how DvnArray grows, shrinks, copies, sorts and handles elements that have constructors,
 * and tests the allocation helpers and dvnLog. LogCapture collects what dvnLog writes, so the
 * tests compare exact log text. Counted keeps constructions minus destructions, which shows when
 * the array makes, copies and destroys elements. IdOrder overrides Compare, so Sort orders indices
 * by the IDs they point to.
 */
#include "cacheloader/foundation/dvnarray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "cacheloader/foundation/dvnlog.h"
#include "cacheloader/foundation/dvnstring.h"
#include "tests/cacheloader/foundation/logcapture.h"
#include "tests/support/capturestream.h"
#include "tests/support/scopedenv.h"

namespace {

using DVNUtils::DvnArray;
using testsupport::LogCapture;

// An element with a constructor and a destructor that counts both.
struct Counted {
    // Live instances; each test resets it to 0 before relying on it.
    static int alive;
    int value;
    // -1 marks an element that was default-constructed rather than filled from a value.
    Counted() : value(-1) { ++alive; }
    Counted(const Counted& other) : value(other.value) { ++alive; }
    ~Counted() { --alive; }
    // Assignment creates no object and so leaves the count unchanged.
    Counted& operator=(const Counted&) = default;
};
int Counted::alive = 0;

// Indices ordered by the IDs they point to, as a particle group orders them.
class IdOrder : public DvnArray<int> {
public:
    explicit IdOrder(const std::vector<int64_t>& ids) : ids(ids) {}
    // Returns 1 only when a's ID is greater, so equal IDs count as already in order.
    int Compare(const int* a, const int* b) override { return ids[static_cast<size_t>(*a)] > ids[static_cast<size_t>(*b)]; }
    std::vector<int64_t> ids;
};

// A negative size is refused without touching the array: the count, the block and, on the next
// resize to 5, the same block are all kept.
TEST(DvnArray, NegativeSizeIsRefusedAndLogged) {
    LogCapture log;
    DvnArray<int> a;
    ASSERT_TRUE(a.SetSize(5));
    int* block = a.data;
    EXPECT_FALSE(a.SetSize(-1));
    EXPECT_EQ(5, a.count);
    EXPECT_EQ(block, a.data);
    EXPECT_EQ("[ERROR] DvnArray SetSize() with a negative newsz!\n", log.text());
    EXPECT_TRUE(a.SetSize(5));
    EXPECT_EQ(block, a.data);
}

TEST(DvnArray, GrowthMargins) {
    struct Case {
        int32_t size;
        bool exact;
        int32_t capacity;
    };
    // Unless exact is set, capacity is size + max(8, size / growDivisor): 1 gives 9, 40 gives 50,
    // 1000 gives 1250. With exact, the capacity is the size itself.
    const Case cases[] = {{1, false, 9}, {40, false, 50}, {100, false, 125}, {1000, false, 1250}, {1000, true, 1000}};
    for (const Case& c : cases) {
        DvnArray<int> a;
        ASSERT_TRUE(a.SetSize(c.size, nullptr, c.exact));
        EXPECT_EQ(c.capacity, a.capacity) << c.size;
        EXPECT_EQ(4, a.growDivisor);
    }

    DvnArray<int> appended;
    std::vector<int*> blocks;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(appended.Append(i));
        blocks.push_back(appended.data);
    }
    // The first append reserves 1 + 8 = 9 slots, so appends one to nine share one block.
    EXPECT_EQ(blocks[0], blocks[8]);  // the ninth append fits
    EXPECT_EQ(18, appended.capacity);  // the tenth grows to 10 + max(8, 10 / 4)
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(i, appended.data[i]);
}

TEST(DvnArray, ShrinkingKeepsTheBlockAndGrowingAgainShowsRawStorage) {
    DvnArray<int> a;
    for (int i = 0; i < 10; ++i)
        a.Append(i * 7);
    const int32_t capacity = a.capacity;
    // Shrinking keeps the capacity. Growing back within it without a fill value leaves the old
    // values readable, so SetSize does not clear slots.
    ASSERT_TRUE(a.SetSize(3));
    EXPECT_EQ(capacity, a.capacity);
    ASSERT_TRUE(a.SetSize(10));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(i * 7, a.data[i]);

    const int fill = 42;
    // With a fill pointer, every new slot from 10 to 19 becomes a copy of fill.
    ASSERT_TRUE(a.SetSize(20, &fill));
    for (int i = 10; i < 20; ++i)
        EXPECT_EQ(42, a.data[i]);
}

TEST(DvnArray, ElementsWithConstructorsAreMadeCopiedAndDestroyed) {
    Counted::alive = 0;
    {
        DvnArray<Counted> a;
        // Three default-constructed elements, each holding -1.
        ASSERT_TRUE(a.SetSize(3));
        EXPECT_EQ(3, Counted::alive);
        EXPECT_EQ(-1, a.data[2].value);
        Counted v;
        v.value = 5;
        ASSERT_TRUE(a.SetSize(30, &v));  // grows: old elements move bitwise
        // 3 old elements + 27 copies of v + v itself = 31.
        EXPECT_EQ(31, Counted::alive);
        EXPECT_EQ(5, a.data[29].value);
        ASSERT_TRUE(a.SetSize(10));
        // Shrinking to 10 destroys 20 elements, leaving 10 + v = 11.
        EXPECT_EQ(11, Counted::alive);
        DvnArray<Counted> copy(a);
        // The copy gets capacity equal to the count and copy-constructs its 10 elements: 11 + 10 =
        // 21.
        EXPECT_EQ(10, copy.capacity);
        EXPECT_EQ(21, Counted::alive);
    }
    EXPECT_EQ(0, Counted::alive);

    // Strings as the module records hold them.
    DvnArray<DVNUtils::DvnString> names;
    DVNUtils::DvnString density("density");
    ASSERT_TRUE(names.SetSize(12, &density));
    // The argument refers into the array's own storage, and the new last element must still read
    // "density".
    ASSERT_TRUE(names.Append(names.data[0]));  // a value inside the block that moves
    EXPECT_TRUE(names.data[12].Equals("density"));
}

TEST(DvnArray, FailedGrowthEmptiesTheArrayAndDestroysItsElements) {
    Counted::alive = 0;
    // The int64_t index type lets the request reach INT64_MAX / 2 elements. That allocation fails,
    // so the array is emptied and its four elements destroyed.
    DvnArray<Counted, int64_t> a;
    ASSERT_TRUE(a.SetSize(4));
    EXPECT_EQ(4, Counted::alive);
    EXPECT_FALSE(a.SetSize(INT64_MAX / 2));
    EXPECT_EQ(0, a.count);
    EXPECT_EQ(0, a.capacity);
    EXPECT_EQ(nullptr, a.data);
    EXPECT_EQ(0, Counted::alive);
}

TEST(DvnArray, CopyOfAnEmptyArrayHasNoBlock) {
    DvnArray<char> empty;
    // Copying an empty array allocates nothing; the seven-element array, with capacity 9, is
    // copied with capacity exactly 7.
    DvnArray<char> copy(empty);
    EXPECT_EQ(nullptr, copy.data);
    DvnArray<char> seven;
    for (char c : std::string("abcdefg"))
        seven.Append(c);
    DvnArray<char> copied(seven);
    EXPECT_EQ(7, copied.capacity);
    EXPECT_EQ(0, std::string(copied.data, 7).compare("abcdefg"));
}

TEST(DvnArray, SortOrdersByIdAndKeepsEqualIdsInOrderBeyondSixElements) {
    for (int n : {1, 6, 7, 1000}) {
        std::vector<int64_t> ids(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            ids[static_cast<size_t>(i)] = (i * 7919) % 13 - 6;  // many equal IDs
        IdOrder order(ids);
        for (int i = 0; i < n; ++i)
            order.Append(i);
        order.Sort();
        for (int i = 1; i < n; ++i) {
            int64_t before = ids[static_cast<size_t>(order.data[i - 1])];
            int64_t after = ids[static_cast<size_t>(order.data[i])];
            ASSERT_LE(before, after) << n;
            if (n > 6 && before == after) {
                ASSERT_LT(order.data[i - 1], order.data[i]) << n;
            }
        }
    }
    // The default comparison moves nothing.
    DvnArray<int> plain;
    for (int i = 0; i < 50; ++i)
        plain.Append(50 - i);
    // The base Compare never reports a pair out of order, so the descending values stay where they
    // are.
    plain.Sort();
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(50 - i, plain.data[i]);
}

TEST(DvnArray, Allocation) {
    int* block = nullptr;
    EXPECT_TRUE(DVNUtils::newArray(block, 16));
    delete[] block;
    // An oversized request returns false and nulls the pointer; the returning overload gives
    // nullptr.
    EXPECT_FALSE(DVNUtils::newArray(block, SIZE_MAX / 2));
    EXPECT_EQ(nullptr, block);
    EXPECT_EQ(nullptr, DVNUtils::newArray<double>(SIZE_MAX / 4));

    int* zeroed = nullptr;
    ASSERT_TRUE(DVNUtils::newZeroedArray(zeroed, 1000));
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(0, zeroed[i]);
    // Memory from newZeroedArray is released through freeZeroedArray.
    DVNUtils::freeZeroedArray(zeroed);

    LogCapture log;
    EXPECT_FALSE(DVNUtils::newZeroedArray(zeroed, INT64_MAX / 2));
    EXPECT_EQ(nullptr, zeroed);
    // After the failed zeroed allocation, the helper logs one retry with newArray and memset, and
    // that retry's result of 0.
    EXPECT_EQ(
        "[ERROR] newZeroedArray failed to allocate ENOMEM 4611686018427387904\n"
        "Retry newZeroedArray with newArray and memset\n"
        "Retry newZeroedArray with newArray and memset result = 0\n",
        log.text());
}

TEST(DvnLog, HashMessagesReachTheDebugOutputAndTheFileWithoutTheHash) {
    testsupport::ScopedEnv debugOutput("ZELAN_DEBUG_OUTPUT", "1");
    {
        // No log file named: only '#' messages go anywhere.
        testsupport::CaptureStream err(2);
        DVNUtils::dvnLog("#first %d\n", 1);
        DVNUtils::dvnLog("plain %s\n", "line");
        EXPECT_EQ("#first 1\n", err.text());
    }
    LogCapture log;
    testsupport::CaptureStream err(2);
    DVNUtils::dvnLog("#second %d\n", 2);
    DVNUtils::dvnLog("plain %s\n", "line");
    // A null format is accepted and writes nothing.
    DVNUtils::dvnLog(nullptr);
    // The debug output takes at most 1023 characters; the file all of them.
    std::string longText(3000, 'x');
    DVNUtils::dvnLog("#%s\n", longText.c_str());
    // The debug output stops after '#' and 1022 characters, losing the newline. The file drops the
    // hash and keeps all 3000 characters.
    EXPECT_EQ("#second 2\n#" + longText.substr(0, 1022), err.text());
    EXPECT_EQ("second 2\nplain line\n" + longText + "\n", log.text());
}

TEST(DvnLog, LinesFromManyThreadsNeverInterleave) {
    LogCapture log;
    std::vector<std::thread> threads;
    // 8 threads × 200 lines gives the 1600 lines counted below.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                DVNUtils::dvnLog("thread %d line %d %s\n", t, i, "................................................");
        });
    for (std::thread& t : threads)
        t.join();
    std::string text = log.text();
    size_t lines = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        ASSERT_NE(std::string::npos, end);
        std::string line = text.substr(at, end - at);
        int t = -1;
        int i = -1;
        char dots[64] = {};
        // A line interleaved with another would fail this parse or the 48-dot check.
        ASSERT_EQ(3, std::sscanf(line.c_str(), "thread %d line %d %63s", &t, &i, dots)) << line;
        ASSERT_EQ(48u, std::string(dots).size()) << line;
        ++lines;
        at = end + 1;
    }
    EXPECT_EQ(1600u, lines);
}

}  // namespace
