/*
 * Tests the hashlittle hash and PHashMap, an open-addressing table whose entries stay within a
 * bounded neighbourhood of their home bucket. ColourTheme, which keeps named colour groups in such
 * a map, is tested too. Helpers build keys whose homes are known from their hash bits. The map
 * tests then cover sizing at Init, doubling on load, widening of the neighbourhood for crowded
 * homes, and a large random fill checked against the table's layout rules. The last tests cover
 * theme slots, group lookup and hex colour texts.
 */
#include "foundation/hashmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/colourgroups.h"

namespace {

// Hashes the key's bytes without its terminator.
uint32_t hashOf(const std::string& s) { return hashlittle(s.data(), s.size()); }

// Keys whose hashes agree in their low bits share one home in every table of
// up to 1 << bits buckets.
std::vector<std::string> collidingKeys(int count, int bits) {
    std::vector<std::string> keys;
    // With bits 12 the mask keeps the low 12 bits. A key is kept only when all of them are zero,
    // so it lands in bucket 0 of any table of 4096 buckets or fewer.
    uint32_t mask = (1u << bits) - 1;
    for (int i = 0; static_cast<int>(keys.size()) < count; ++i) {
        std::string k = "c" + std::to_string(i);
        if ((hashOf(k) & mask) == 0)
            keys.push_back(k);
    }
    return keys;
}

}  // namespace

TEST(Lookup3, PublishedValues) {
    EXPECT_EQ(0xdeadbeefu, hashlittle("", 0, 0));
    EXPECT_EQ(0xbd5b7ddeu, hashlittle("", 0, 0xdeadbeef));
    EXPECT_EQ(0x17770551u, hashlittle("Four score and seven years ago", 30, 0));
    EXPECT_EQ(0xcd628161u, hashlittle("Four score and seven years ago", 30, 1));
}

TEST(Lookup3, ReadsNothingPastTheKey) {
    // Each tail length 0..12 from a heap block of exactly that size: the
    // sanitizer build catches a read beyond it.
    std::string text = "Four score and seven years ago";
    // The hash of the first n bytes inside the longer string must equal the hash of the exact-size
    // copy, so nothing after byte n may affect it.
    for (size_t n = 0; n <= text.size(); ++n) {
        std::vector<char> exact(text.begin(), text.begin() + static_cast<long>(n));
        EXPECT_EQ(hashlittle(text.data(), n), hashlittle(exact.data(), n)) << n;
    }
}

TEST(PHashMap, InitSizesAndLoadDoubling) {
    PHashMap map;
    // 10 keys at load 0.8 need 12.5 buckets, rounded up to the power of two 16. The neighbourhood
    // is 0.25 of that, which is 4.
    map.Init(10, 0.8f, 0.25f);
    EXPECT_EQ(16u, map.bucketCount);
    EXPECT_EQ(4u, map.neighbourhood);
    // 100 keys at load 2.0 need 50 buckets, giving 64. The stored maximum load is then capped at
    // 0.85.
    map.Init(100, 2.0f, 0.0f);   // the requested load sizes the table, the cap applies after
    EXPECT_EQ(64u, map.bucketCount);
    EXPECT_FLOAT_EQ(0.85f, map.maxLoad);

    map.Init(10, 0.8f, 0.25f);
    // Keys with distinct homes in 16 buckets, so that no neighbourhood crowds.
    std::vector<std::string> keys;
    uint32_t used = 0;
    // Each key's home in 16 buckets is marked in used, and a key is taken only if its home is new,
    // until there are 14.
    for (int i = 0; keys.size() < 14; ++i) {
        std::string k = "key" + std::to_string(i);
        uint32_t bit = 1u << (hashOf(k) & 15);
        if (!(used & bit)) {
            used |= bit;
            keys.push_back(k);
        }
    }
    for (int i = 0; i < 13; ++i)
        ASSERT_NE(PHashMap::NotFound, map.Insert(keys[i].c_str(), i));
    EXPECT_EQ(16u, map.bucketCount);   // 12 / 16 is not above 0.8

    // The load test runs before the search: an existing key doubles it too.
    int again = map.Insert(keys[0].c_str(), 99);
    // Before this insert 13 of 16 buckets are in use, 0.8125, which is above 0.8. So the table
    // doubles to 32 even though the key already exists, the old value 0 stays, and the count stays
    // 13.
    EXPECT_EQ(32u, map.bucketCount);
    EXPECT_EQ(0, map.Bucket(again).value);
    EXPECT_EQ(13u, map.entryCount);

    ASSERT_NE(PHashMap::NotFound, map.Insert(keys[13].c_str(), 13));
    for (int i = 0; i < 14; ++i) {
        int at = map.Find(keys[i].c_str());
        ASSERT_NE(PHashMap::NotFound, at) << keys[i];
        EXPECT_EQ(i, map.Bucket(at).value);
        EXPECT_STREQ(keys[i].c_str(), map.Bucket(at).key);
    }
    EXPECT_EQ(PHashMap::NotFound, map.Find("absent"));
    EXPECT_EQ(PHashMap::NotFound, map.Find(nullptr));
}

TEST(PHashMap, CrowdedHomeWidensThenDoubles) {
    PHashMap map;
    map.Init(10, 0.8f, 0.25f);
    // Ten keys with one home need ten buckets starting from it, so the last is at least 9 away.
    // The neighbourhood of 4 widens in steps of 4 until it covers that distance.
    std::vector<std::string> ten = collidingKeys(10, 12);
    for (size_t i = 0; i < ten.size(); ++i)
        map.Insert(ten[i].c_str(), static_cast<int>(i));
    EXPECT_EQ(16u, map.bucketCount);
    EXPECT_EQ(12u, map.neighbourhood);   // 4 -> 8 -> 12 for distances up to 9

    // Past 32 the neighbourhood widens only below half load: the 33rd key of
    // one home doubles 64 buckets (32 / 64 in use), then widens to 36.
    PHashMap big;
    big.Init(0, 0.85f, 0.0f);
    std::vector<std::string> keys = collidingKeys(33, 12);
    for (int i = 0; i < 32; ++i)
        big.Insert(keys[i].c_str(), i);
    EXPECT_EQ(64u, big.bucketCount);
    EXPECT_EQ(32u, big.neighbourhood);
    big.Insert(keys[32].c_str(), 32);
    EXPECT_EQ(128u, big.bucketCount);
    EXPECT_EQ(36u, big.neighbourhood);
    // After the doubling every key is still found with its own value, so the rehash carried all
    // 33.
    for (int i = 0; i < 33; ++i) {
        int at = big.Find(keys[i].c_str());
        ASSERT_NE(PHashMap::NotFound, at);
        EXPECT_EQ(i, big.Bucket(at).value);
    }
}

TEST(PHashMap, ManyRandomKeysAllFound) {
    PHashMap map;
    map.Init(0, 0.8f, 0.0f);
    std::mt19937 random(7);
    std::vector<std::string> keys;
    for (int i = 0; i < 100000; ++i) {
        std::string k;
        // Keys are 1 to 20 characters drawn from the 90 characters starting at '!', so some
        // repeat.
        int n = 1 + static_cast<int>(random() % 20);
        for (int j = 0; j < n; ++j)
            k += static_cast<char>('!' + random() % 90);
        keys.push_back(k);
        map.Insert(k.c_str(), i);
    }
    // 64 keys share home 0 in any table of up to 65536 buckets, which forces one home to crowd on
    // top of the random load.
    std::vector<std::string> crowd = collidingKeys(64, 16);
    for (const std::string& k : crowd)
        map.Insert(k.c_str(), -7);
    for (size_t i = 0; i < keys.size(); ++i) {
        int at = map.Find(keys[i].c_str());
        ASSERT_NE(PHashMap::NotFound, at);
        // A repeated random key keeps its first value.
        EXPECT_STREQ(keys[i].c_str(), map.Bucket(at).key);
    }
    for (const std::string& k : crowd)
        EXPECT_EQ(-7, map.Bucket(map.Find(k.c_str())).value);
    // The final load must not exceed the 0.8 given to Init.
    EXPECT_LE(static_cast<float>(map.entryCount) / static_cast<float>(map.bucketCount), 0.8f);
    // Every entry lies within the neighbourhood of its home, with no hole before it.
    uint32_t mask = map.bucketCount - 1;
    for (uint32_t i = 0; i < map.bucketCount; ++i) {
        if (!map.buckets[i].key)
            continue;
        uint32_t home = map.buckets[i].hash & mask;
        // The distance from home wraps through the mask: home 14 and bucket 1 in 16 buckets give
        // (1 - 14) & 15 = 3.
        uint32_t d = (i - home) & mask;
        ASSERT_LT(d, map.neighbourhood);
        for (uint32_t k = 0; k < d; ++k)
            ASSERT_NE(nullptr, map.buckets[(home + k) & mask].key);
    }
}

TEST(ColourTheme, SlotsAndGroups) {
    ColourTheme theme;
    // A new theme's group map has the same 16 buckets and neighbourhood 4 that Init(10, 0.8f,
    // 0.25f) gives above.
    EXPECT_EQ(16u, theme.groups.bucketCount);
    EXPECT_EQ(4u, theme.groups.neighbourhood);
    for (int32_t c : theme.colours)
        EXPECT_EQ(-1, c);
    // Unset slots read -1. A group lookup for an unknown name, or a null text, also gives -1.
    EXPECT_EQ(-1, theme.getColour("Group:Accent"));
    EXPECT_EQ(-1, theme.getColour(nullptr));

    // Slot 21 with a name stores the colour under that group. The second call replaces the value
    // rather than adding an entry.
    theme.setColour(0x112233, 21, "Accent");
    theme.setColour(0x445566, 21, "Accent");
    EXPECT_EQ(1u, theme.groups.entryCount);
    EXPECT_EQ(0x445566, theme.getColour("Group:Accent"));
    // The "Group:" prefix matches in any case, but the group name after it is case-sensitive.
    EXPECT_EQ(0x445566, theme.getColour("group:Accent"));
    EXPECT_EQ(0x445566, theme.getColour("GROUP:Accent"));
    EXPECT_EQ(-1, theme.getColour("Group:accent"));

    theme.setColour(7, 3, nullptr);
    EXPECT_EQ(7, theme.colours[3]);
    // Slots -1, 20 and 22, and slot 21 with an empty or null name, change neither the group map
    // nor any of slots 0 to 19.
    for (int slot : {-1, 20, 22, 21}) {
        theme.setColour(9, slot, slot == 21 ? "" : "Other");
        theme.setColour(9, slot, nullptr);
    }
    EXPECT_EQ(1u, theme.groups.entryCount);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(i == 3 ? 7 : -1, theme.colours[i]);
}

TEST(ColourTheme, HexColourTexts) {
    struct Case {
        const char* text;
        int32_t colour;
    };
    // Byte pairs come out in reverse order: "FF8000" gives 0x0080FF, and "12345678" keeps only its
    // last three pairs, 0x785634. An optional 0x, a sign and leading spaces are accepted, and
    // parsing stops at the first non-hex character: "abcxyz" reads as abc and gives 0xBC0A00. "-1"
    // or a value wider than 32 bits gives 0xFFFFFF.
    const Case cases[] = {
        {"FF8000", 0x0080FF}, {"0x00FF00", 0x00FF00}, {"12345678", 0x785634},
        {"zz", 0},            {"", 0},               {"  ff", 0xFF0000},
        {"0xg", 0},           {"abcxyz", 0xBC0A00},   {"100000000", 0xFFFFFF},
        {"-1", 0xFFFFFF},     {"+0X10", 0x100000},   {"Grou", 0},
    };
    ColourTheme theme;
    for (const Case& c : cases) {
        EXPECT_EQ(c.colour, parseHexColour(c.text)) << c.text;
        // Without the group prefix, getColour parses the text as a hex colour and gives the same
        // value.
        EXPECT_EQ(c.colour, theme.getColour(c.text)) << c.text;
    }
}
