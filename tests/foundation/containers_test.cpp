#include "foundation/containers.h"

#include <gtest/gtest.h>

#include <vector>

using OrvoUtils::CharString;

TEST(PArray, GrowthRules) {
    struct Step {
        int n;
        bool exact;
        int capacity;
    };
    struct Case {
        int grow;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {100, {{1, false, 100}, {100, false, 100}, {101, false, 200}}},
        {100, {{1, false, 100}, {200, false, 300}}},
        // Beyond two steps the block grows by at least half, in whole steps.
        {100, {{300, false, 400}, {401, false, 600}, {601, false, 900}, {1400, false, 1500}}},
        {100, {{100, false, 200}}},
        {0, {{5, false, 5}, {6, false, 10}, {21, false, 40}}},
        {-3, {{3, false, 3}, {4, false, 6}}},
        {100, {{4, true, 4}, {7, true, 7}}},
        {0, {{4, false, 4}, {7, true, 7}}},
    };
    for (const Case& c : cases) {
        PArray<int> a(c.grow);
        for (const Step& s : c.steps) {
            a.Resize(s.n, s.exact);
            EXPECT_EQ(s.n, a.count);
            EXPECT_EQ(s.capacity, a.capacity) << "grow " << c.grow << " n " << s.n;
        }
    }
}

// Appending to an array with a fixed step must not copy the whole array
// every few items: a product of 100,000 files took minutes to start.
struct StepCounted {
    static long long copies;
    int value = 0;
    StepCounted() = default;
    StepCounted(const StepCounted& other) : value(other.value) {}
    StepCounted& operator=(const StepCounted& other) {
        ++copies;
        value = other.value;
        return *this;
    }
};
long long StepCounted::copies = 0;

TEST(PArray, AppendingWithAStepCopiesLinearlyOften) {
    for (int grow : {1, 16, 100, 256}) {
        const int n = 100000;
        PArray<StepCounted> a(grow);
        StepCounted::copies = 0;
        for (int i = 0; i < n; ++i) {
            StepCounted item;
            item.value = i;
            a.Add(item);
        }
        // One assignment per append, and the moves of the growths.
        EXPECT_LT(StepCounted::copies, 5LL * n) << "step " << grow;
        EXPECT_EQ(n, a.Count());
        EXPECT_EQ(0, a.capacity % grow) << "the block stays a multiple of the step";
        for (int i : {0, 1, n / 2, n - 1})
            EXPECT_EQ(i, a[i].value);
    }
}

TEST(PArray, ShrinkKeepsItemsAliveAndGrowthCopiesLiveOnes) {
    PArray<CharString> a(0);
    a.Add("one");
    a.Add("two");
    a.Add("three");
    CharString probe = a[2];
    EXPECT_EQ(2, probe.shareCount());
    a.Resize(1);
    EXPECT_EQ(4, a.capacity);
    EXPECT_EQ(2, probe.shareCount()) << "slot above the count keeps its string";
    a.Resize(5);  // block replaced: only the one live item travels
    EXPECT_STREQ("one", a[0].c_str());
    EXPECT_TRUE(a[1].isNull());
    EXPECT_EQ(1, probe.shareCount());
    a.Free();
    EXPECT_EQ(0, a.capacity);
    EXPECT_EQ(nullptr, a.items);
}

TEST(PArray, AddOwnItemAndFillConstructor) {
    PArray<CharString> a(1);
    a.Add("x");
    for (int i = 0; i < 5; ++i)
        a.Add(a[0]);  // the source lives in the block being replaced
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ("x", a[i].c_str());

    struct Plain {
        int a;
        char b[8];
    };
    Plain proto{7, "p"};
    PArray<Plain> filled(64, proto, 0);
    EXPECT_EQ(64, filled.count);
    EXPECT_EQ(64, filled.capacity);
    EXPECT_EQ(7, filled[63].a);
    filled.Resize(0);
    EXPECT_EQ(64, filled.capacity);
    PArray<Plain> stepped(5, proto, 4);
    EXPECT_EQ(8, stepped.capacity);
    PArray<Plain> zeroed(0);
    zeroed.Resize(3);
    EXPECT_EQ(0, zeroed[2].a) << "plain records start zeroed";
}

// A record that copies byte for byte but has a default state of its own, as
// the description's button records do with their colours.
struct Coloured {
    int colour = -1;
    char text[8] = "";
};

TEST(PArray, NewSlotsOfRecordsWithAConstructorAreDefaultConstructed) {
    PArray<Coloured> a(4);
    a.Resize(2);
    Coloured c;
    c.colour = 5;
    a.Add(c);
    a.Resize(9);  // a second, larger block
    EXPECT_EQ(12, a.capacity);
    EXPECT_EQ(5, a[2].colour) << "live items travel";
    for (int i : {0, 1, 3, 8, 11})
        EXPECT_EQ(-1, a[i].colour) << "slot " << i;
    a.Free();
    PArray<Coloured> exact(0);
    exact.Resize(3, true);
    EXPECT_EQ(-1, exact[2].colour);
}

TEST(PList, GrowsByStepZeroFilled) {
    PList<int> l(5);
    for (int i = 1; i <= 5; ++i)
        l.Add(i);
    EXPECT_EQ(5, l.Capacity());
    l.Add(6);
    EXPECT_EQ(10, l.Capacity());
    EXPECT_EQ(6, l.GetCount());
    EXPECT_EQ(0, l.GetData()[7]);
    EXPECT_EQ(6, *l.Get(5));

    // The item to add lives in the table that the growth replaces.
    PList<int> own(5);
    for (int i = 0; i < 5; ++i)
        own.Add(1000 + i);
    own.Add(*own.Get(0));
    own.Add(*own.Get(4));
    EXPECT_EQ(1000, *own.Get(5));
    EXPECT_EQ(1004, *own.Get(6));

    PList<int> bad(0);
    for (int i = 0; i < 3; ++i)
        bad.Add(i);
    EXPECT_EQ(3, bad.GetCount());
    EXPECT_EQ(2, *bad.Get(2));
}

namespace {
struct Counted {
    static int alive;
    Counted() { ++alive; }
    virtual ~Counted() { --alive; }
};
int Counted::alive = 0;
}  // namespace

TEST(Holders, SharedObjectCounts) {
    {
        PSharedObject<Counted> a(new Counted);
        PSharedObject<Counted> b;
        b = a;
        EXPECT_EQ(2, a.Count());
        a.Release();
        EXPECT_EQ(1, Counted::alive);
        b.Release();
        EXPECT_EQ(0, Counted::alive);
    }
    {
        PSharedObject<Counted> a(new Counted);
        const PSharedObject<Counted>& same = a;
        a = same;
        EXPECT_EQ(1, a.Count());
        PSharedObject<Counted> empty(nullptr);  // owns a counter from the start
        EXPECT_EQ(1, empty.Count());
        a.Reset(new Counted);
        EXPECT_EQ(1, Counted::alive);
    }
    EXPECT_EQ(0, Counted::alive);
    Counted* object = new Counted;
    PSharedObject<Counted> loose(object, true);
    loose.Release();  // without a counter the holder only forgets the object
    EXPECT_EQ(1, Counted::alive);
    delete object;
}

TEST(Holders, OwnedObject) {
    int before = Counted::alive;
    POwnedObject<Counted> o(new Counted);
    EXPECT_EQ(0, o.Check());
    o.Reset();
    EXPECT_EQ(-1, o.Check());
    EXPECT_EQ(before, Counted::alive);

    Counted* held = new Counted;
    o.Set(held);
    o.Set(held);  // setting what it holds keeps it
    ASSERT_EQ(before + 1, Counted::alive);
    EXPECT_EQ(held, o.Get());
    o.Set(new Counted);
    EXPECT_EQ(before + 1, Counted::alive) << "the replaced object is deleted";
    o.Reset();
    EXPECT_EQ(before, Counted::alive);
}
