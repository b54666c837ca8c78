// Growing the KD tree one point at a time: leaf splits, refused points, and
// leaves that have to hold more than an insertion leaf's 32 entries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cacheloader/foundation/dvnkdtree.h"
#include "platform/threads.h"
#include "tests/cacheloader/foundation/kdtreefixture.h"

namespace {

using namespace kdtest;

// Appends the point to the tree's objects and inserts it.
int insert(TestTree& tree, Vector p) {
    tree.centres.push_back(p);
    return tree.root.AddObject(&tree, int(tree.centres.size()) - 1);
}

void expectQueriesMatch(TestTree& tree, unsigned seed) {
    std::mt19937 random(seed);
    DVNUtils::DvnArray<int> found;
    DvnKDTree::NearestEntry entries[16];
    for (int q = 0; q < 30; ++q) {
        const Vector at = tree.centres[random() % tree.centres.size()] + Vector{0.3f, -0.2f, 0.1f};
        tree.CollectSphere(at, 4.0f, found);
        std::vector<int> got(found.data, found.data + found.count);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, bruteSphere(tree.centres, at, 4.0f)) << q;
        const int n = tree.FindNearest(at, entries, 16, 1e9f, nullptr);
        std::vector<float> d;
        for (int i = 0; i < n; ++i)
            d.push_back(entries[i].distance2);
        std::sort(d.begin(), d.end());
        EXPECT_EQ(d, bruteNearest(tree.centres, at, 16, 1e9f)) << q;
    }
}

// Every leaf holds what its box claims, and no more than its own array has
// room for.
void expectLeavesConsistent(TestTree& tree) {
    forEachNode(tree.root, [&](KDNode& node, int) {
        if (!node.IsLeaf())
            return;
        if (node.ownsIndices) {
            ASSERT_LE(node.count, KDNode::IndexCapacity(node.items.indices));
        }
        for (int i = 0; i < node.count; ++i) {
            const Vector& p = tree.centres[size_t(node.items.indices[i])];
            for (int k = 0; k < 3; ++k) {
                EXPECT_GE(coordOf(p, k), node.boxMin[k]);
                EXPECT_LE(coordOf(p, k), node.boxMax[k]);
            }
        }
    });
}

TEST(DvnKDTreeInsert, LeafSplitsAtThirtyTwoAndPointsOnTheSplitGoRight) {
    TestTree tree;
    ASSERT_EQ(tree.PrepareInsert(1), 1);
    EXPECT_EQ(tree.flags.load(), DvnKDTree::FlagBuilt | DvnKDTree::FlagPoints);
    for (int i = 0; i < 31; ++i)
        ASSERT_EQ(insert(tree, {float(i), float(i % 4), 0}), 1);
    EXPECT_TRUE(tree.root.IsLeaf());
    EXPECT_EQ(tree.root.count, 31);
    ASSERT_EQ(insert(tree, {31, 3, 0}), 1);
    ASSERT_FALSE(tree.root.IsLeaf());
    EXPECT_EQ(tree.root.axis, 0);
    EXPECT_FLOAT_EQ(tree.root.split, 15.5f);
    EXPECT_EQ(tree.root.Child(0)->count, 16);
    EXPECT_EQ(tree.root.Child(1)->count, 16);
    EXPECT_EQ(tree.root.count, 32);

    ASSERT_EQ(insert(tree, {15.5f, 1, 0}), 1);
    EXPECT_EQ(tree.root.Child(1)->count, 17);
    const float onSplit[3] = {15.5f, 1, 0};
    EXPECT_EQ(tree.FindLeaf(onSplit), tree.root.Child(0));
    const float beyond[3] = {15.6f, 1, 0};
    EXPECT_EQ(tree.FindLeaf(beyond), tree.root.Child(1));
    expectLeavesConsistent(tree);
}

TEST(DvnKDTreeInsert, FlatLeavesRefuseAThirdCoincidingPoint) {
    TestTree tree;
    ASSERT_EQ(tree.PrepareInsert(1), 1);
    ASSERT_EQ(insert(tree, {2, 2, 2}), 1);
    ASSERT_EQ(insert(tree, {2, 2, 2}), 1);
    ASSERT_EQ(insert(tree, {2, 2, 2}), 1);
    EXPECT_EQ(tree.root.count, 2);
    EXPECT_EQ(tree.undividedCount.load(), 1);
    EXPECT_TRUE(tree.status.load() & DvnKDTree::StatusUndivided);
    ASSERT_EQ(insert(tree, {3, 2, 2}), 1);
    EXPECT_EQ(tree.root.count, 3);
    EXPECT_EQ(tree.undividedCount.load(), 1);

    // A point without a place is refused before it touches a box.
    ASSERT_EQ(insert(tree, {std::numeric_limits<float>::quiet_NaN(), 0, 0}), 1);
    EXPECT_EQ(tree.root.count, 3);
    EXPECT_EQ(tree.undividedCount.load(), 2);
    EXPECT_EQ(tree.root.boxMax[0], 3.0f);
}

TEST(DvnKDTreeInsert, RandomInsertionsMatchBruteForce) {
    for (Shape shape : {Shape::Uniform, Shape::Clustered, Shape::Line}) {
        TestTree tree;
        ASSERT_EQ(tree.PrepareInsert(1), 1);
        for (const Vector& p : makePoints(shape, 20000, 5))
            ASSERT_EQ(insert(tree, p), 1);
        EXPECT_EQ(tree.undividedCount.load(), 0) << shapeName(shape);
        expectLeavesConsistent(tree);
        expectQueriesMatch(tree, 2);
    }
}

// Points in sorted order split off one leaf at a time: a chain thousands of
// levels deep, walked on a thread with a small stack.
TEST(DvnKDTreeInsert, DeepChainOfSortedInsertionsIsWalkedWithoutRecursion) {
    struct Work {
        TestTree tree;
        int depth = 0;
        std::vector<int> inside, expected;
        int nearest = 0;
    } work;
    ASSERT_EQ(work.tree.PrepareInsert(1), 1);
    for (int i = 0; i < 50000; ++i)
        ASSERT_EQ(insert(work.tree, {float(i), 0.5f * float(i % 2), 0}), 1);
    work.depth = treeDepth(work.tree.root);
    EXPECT_GT(work.depth, 2500);
    work.expected = bruteSphere(work.tree.centres, {10.0f, 0, 0}, 3.0f);

    platform::ThreadHandle thread;
    ASSERT_EQ(platform::startThread(
                  [](void* data) {
                      Work& w = *static_cast<Work*>(data);
                      DVNUtils::DvnArray<int> found;
                      w.tree.CollectSphere({10.0f, 0, 0}, 3.0f, found);
                      w.inside.assign(found.data, found.data + found.count);
                      std::sort(w.inside.begin(), w.inside.end());
                      DvnKDTree::NearestEntry entries[4];
                      w.nearest = w.tree.FindNearest({49999.0f, 0, 0}, entries, 4, 1e9f, nullptr);
                      DvnKDTree::Ray ray;
                      ray.Set({-5, 0, 0}, {1, 0, 0}, 0.5f, 0, 0, 1e18);
                      DvnKDTree::TraverseCone(&w.tree.root, &w.tree, ray, nullptr);
                      w.tree.root.AddObject(&w.tree, 0);
                  },
                  &work, 128 * 1024, &thread),
              0);
    ASSERT_EQ(platform::joinThread(&thread), 0);
    EXPECT_EQ(work.inside, work.expected);
    EXPECT_EQ(work.nearest, 4);
}

// A point build leaves a flat cluster of 40 in one leaf, more than an
// insertion leaf's 32; inserting next to it and far from it must neither
// overrun that leaf nor the shared entries of its neighbours.
TEST(DvnKDTreeInsert, LeavesOfAPointBuildTakeInsertions) {
    for (int owned = 0; owned < 2; ++owned) {
        TestTree tree;
        tree.centres = makePoints(Shape::Uniform, 3000, 7);
        for (int i = 0; i < 40; ++i)
            tree.centres.push_back({50, 50, 50});
        ASSERT_EQ(tree.Build(int(tree.centres.size()), 0, 0, 1), 1);
        EXPECT_EQ(tree.undividedCount.load(), 40);
        if (owned) {
            ASSERT_EQ(tree.root.MakeLeavesOwned(), 1);
        }
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(insert(tree, {50, 50, 50}), 1);
        EXPECT_EQ(tree.undividedCount.load(), 50);
        tree.centres.resize(tree.centres.size() - 10);  // the refused ones
        std::mt19937 random(1);
        std::uniform_real_distribution<float> near(49.0f, 51.0f);
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(insert(tree, {near(random), near(random), near(random)}), 1);
        for (const Vector& p : makePoints(Shape::Clustered, 3000, 8))
            ASSERT_EQ(insert(tree, p), 1);
        expectLeavesConsistent(tree);
        expectQueriesMatch(tree, 4);
    }
}

// After a build the root keeps its box; points that all share the box's
// longest coordinate fall to one side of the first split.
TEST(DvnKDTreeInsert, PointsCoincidingAlongTheKeptRootBox) {
    TestTree tree;
    tree.centres = {{0, 0, 0}, {100, 10, 10}};
    ASSERT_EQ(tree.Build(2, 0, 0, 1), 1);
    ASSERT_EQ(tree.PrepareInsert(1), 1);
    EXPECT_GT(tree.root.boxMax[0], 100.0f);
    tree.centres.clear();
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(insert(tree, {5, float(i % 13), float(i / 13)}), 1);
    EXPECT_EQ(tree.undividedCount.load(), 0);
    expectLeavesConsistent(tree);
    expectQueriesMatch(tree, 6);
}

// A box build's leaves own arrays of exactly their count.
TEST(DvnKDTreeInsert, LeavesOfABoxBuildGrow) {
    TestTree tree;
    tree.centres = makePoints(Shape::Uniform, 2000, 9);
    ASSERT_EQ(tree.Build(2000, 0, 0, 0), 1);
    for (const Vector& p : makePoints(Shape::Uniform, 2000, 10))
        ASSERT_EQ(insert(tree, p), 1);
    expectLeavesConsistent(tree);
    expectQueriesMatch(tree, 8);
}

}  // namespace
