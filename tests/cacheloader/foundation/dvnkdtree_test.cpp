// Building the KD tree: the divisions' choices, progress and stopping,
// serial against parallel builds, and objects that cannot be placed.
#include "cacheloader/foundation/dvnkdtree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cacheloader/foundation/loaderthreadmanager.h"
#include "tests/cacheloader/foundation/kdtreefixture.h"

namespace {

using namespace kdtest;

// Unit boxes along x, centres 2 apart.
void boxesAlongX(TestTree& tree, int n) {
    for (int i = 0; i < n; ++i)
        tree.centres.push_back({2.0f * float(i), 0, 0});
    // Radius 0.5 on centres 2 apart leaves a gap of 1 between neighbouring boxes.
    tree.radii.assign(static_cast<size_t>(n), 0.5f);
}

TEST(DvnKDTreeBuild, BoxDivisionNeedsSixteenAndAnAcceptableAxis) {
    TestTree fifteen;
    boxesAlongX(fifteen, 15);
    // Build takes the count, then the oriented, parallel and points flags, and returns 1 on
    // success.
    ASSERT_EQ(fifteen.Build(15, 0, 0, 0), 1);
    EXPECT_TRUE(fifteen.root.IsLeaf());
    EXPECT_EQ(fifteen.root.count, 15);

    // y and z send every box both ways, so x is the only acceptable axis.
    TestTree sixteen;
    boxesAlongX(sixteen, 16);
    ASSERT_EQ(sixteen.Build(16, 0, 0, 0), 1);
    ASSERT_FALSE(sixteen.root.IsLeaf());
    EXPECT_EQ(sixteen.root.axis, 0);
    EXPECT_FLOAT_EQ(sixteen.root.split, 15.0f);  // mean of 0, 2, ..., 30
    EXPECT_EQ(sixteen.root.Child(0)->count, 8);
    EXPECT_EQ(sixteen.root.Child(1)->count, 8);
    // Cut at the split, then narrowed to the boxes each side holds.
    EXPECT_EQ(sixteen.root.Child(0)->boxMax[0], 14.5f);
    EXPECT_EQ(sixteen.root.Child(1)->boxMin[0], 15.5f);

    // Large boxes around nearby centres all straddle every mean.
    TestTree overlapping;
    for (int i = 0; i < 40; ++i)
        overlapping.centres.push_back({0.01f * float(i), 0.02f * float(i % 7), 0.03f * float(i % 5)});
    // Radius 10 around centres within 0.4 of each other makes every box straddle every mean, so no
    // division happens.
    overlapping.radii.assign(40, 10.0f);
    ASSERT_EQ(overlapping.Build(40, 0, 0, 0), 1);
    EXPECT_TRUE(overlapping.root.IsLeaf());
    EXPECT_EQ(overlapping.root.count, 40);
}

TEST(DvnKDTreeBuild, PointDivisionNeedsThirtyTwoSeparablePoints) {
    struct Case {
        int n;
        bool identical;
        bool leaf;
        int undivided;
    } cases[] = {{31, false, true, 0}, {32, false, false, 0}, {40, true, true, 40}, {2, true, true, 0}};
    for (const Case& c : cases) {
        TestTree tree;
        for (int i = 0; i < c.n; ++i)
            tree.centres.push_back(c.identical ? Vector{3, 4, 5} : Vector{float(i), float(i % 3), 0});
        ASSERT_EQ(tree.Build(c.n, 0, 0, 1), 1) << c.n;
        EXPECT_EQ(tree.root.IsLeaf(), c.leaf) << c.n;
        EXPECT_EQ(tree.undividedCount.load(), c.undivided) << c.n;
        EXPECT_EQ((tree.status.load() & DvnKDTree::StatusUndivided) != 0, c.undivided > 0) << c.n;
        // sharedIndices is the root's index array when the root is a leaf, otherwise the left
        // child's.
        EXPECT_EQ(tree.sharedIndices, c.leaf ? tree.root.items.indices : tree.root.Child(0)->items.indices);
        EXPECT_EQ(tree.flags.load(), DvnKDTree::FlagPoints | DvnKDTree::FlagBuilt);
    }
}

TEST(DvnKDTreeBuild, RootBoxIsWidenedByAFractionOfItsDiagonal) {
    TestTree tree;
    tree.centres = makePoints(Shape::Uniform, 500, 3);
    for (Vector& p : tree.centres)
        p = p * 0.05f + Vector{5, 5, 5};  // inside [0, 10]
    tree.centres.push_back({0, 0, 0});
    tree.centres.push_back({10, 10, 10});
    ASSERT_EQ(tree.Build(int(tree.centres.size()), 0, 0, 1), 1);
    const float margin = 1e-5f * 10.0f * std::sqrt(3.0f);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(tree.root.boxMin[k], -margin, 1e-7f);
        EXPECT_NEAR(tree.root.boxMax[k], 10.0f + margin, 1e-6f);
    }
}

TEST(DvnKDTreeBuild, ParallelDepthFollowsTheProcessorCount) {
    // Below 2 processors the depth is -1; from there it grows by one at each doubling: 2→0, 4→1,
    // 8→2, 16→3, 64→5.
    const int table[][2] = {{0, -1}, {1, -1}, {2, 0}, {3, 0}, {4, 1}, {7, 1}, {8, 2}, {15, 2}, {16, 3}, {64, 5}};
    for (const auto& row : table)
        EXPECT_EQ(DvnKDTree::ParallelDepthFor(row[0]), row[1]) << row[0];

    TestTree tree;
    tree.centres = makePoints(Shape::Uniform, 100, 1);
    ASSERT_EQ(tree.Build(100, 0, 1, 1), 1);
    EXPECT_EQ(tree.parallelDepth, DvnKDTree::ParallelDepthFor(OrvoUtils::getNumProcessors()));
    ASSERT_EQ(tree.Build(100, 0, 0, 1), 1);
    // The serial build sets the depth back to -1.
    EXPECT_EQ(tree.parallelDepth, -1);
}

// Every kind of object, built serially and in parallel: the same tree, and
// a progress total of exactly 65536.
TEST(DvnKDTreeBuild, ParallelBuildGivesTheSerialTreeAndFullProgress) {
    // Mode 0 builds points, mode 1 boxes of radius 0.3, and mode 2 oriented frames.
    for (int mode = 0; mode < 3; ++mode) {
        TestTree tree;
        tree.centres = makePoints(Shape::Uniform, 60000, 11);
        tree.radii.assign(tree.centres.size(), 0.3f);
        if (mode == 2) {
            std::mt19937 random(5);
            std::uniform_real_distribution<float> angle(0.0f, 3.14159f);
            for (const Vector& c : tree.centres) {
                const float a = angle(random);
                const Vector u{std::cos(a), std::sin(a), 0};
                const Vector v{-std::sin(a), std::cos(a), 0};
                // Each frame has half-axes 0.8 along a random direction in the xy plane, 0.1
                // across it and 0.2 in z, centred on the object.
                tree.frames.push_back({u * 0.8f, v * 0.1f, Vector{0, 0, 0.2f}, c});
            }
        }
        const int n = int(tree.centres.size());
        const int oriented = mode == 2, points = mode == 0;
        ASSERT_EQ(tree.Build(n, oriented, 0, points), 1) << mode;
        EXPECT_EQ(tree.progressTotal, 65536) << mode;
        EXPECT_EQ(tree.progressCalls.back(), 65536) << mode;
        const std::string serial = dump(tree.root);

        ASSERT_EQ(tree.Build(n, oriented, 1, points), 1) << mode;
        EXPECT_EQ(tree.progressTotal, 65536) << mode;
        // The textual dump compares the whole tree, so any difference between the parallel and
        // serial builds fails the test.
        EXPECT_EQ(dump(tree.root), serial) << mode;
    }
}

TEST(DvnKDTreeBuild, StopOnFirstProgressLeavesAUsablePartialTree) {
    TestTree tree;
    tree.centres = makePoints(Shape::Clustered, 5000, 2);
    // A progress answer of 1 asks the build to stop at its first report.
    tree.progressAnswer = [](int) { return 1; };
    for (int points = 0; points < 2; ++points) {
        tree.progressCalls.clear();
        ASSERT_EQ(tree.Build(5000, 0, 0, points), 1);
        EXPECT_EQ(tree.progressCalls.size(), 1u);
        EXPECT_TRUE(tree.flags.load() & DvnKDTree::FlagStop);
        EXPECT_TRUE(tree.flags.load() & DvnKDTree::FlagBuilt);
        // Every object is still in a leaf and within reach of the queries.
        std::vector<int> held = leafObjects(tree.root);
        held.erase(std::unique(held.begin(), held.end()), held.end());
        // After repeats are dropped, all 5000 objects are still held by some leaf.
        EXPECT_EQ(held.size(), 5000u);
        DVNUtils::DvnArray<int> found;
        for (int q = 0; q < 20; ++q) {
            // Every 97th object is a query centre, and each result must equal the brute-force
            // search.
            const Vector c = tree.centres[size_t(q) * 97];
            tree.CollectSphere(c, 1.5f, found);
            std::vector<int> got(found.data, found.data + found.count);
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, bruteSphere(tree.centres, c, 1.5f));
        }
    }
}

TEST(DvnKDTreeBuild, ObliqueSplitKeepsTheParentBoxForBothChildren) {
    // Two far groups (an axis split at the root), each a stack of long thin
    // boxes along a diagonal, which only an oblique plane separates well.
    TestTree tree;
    for (int group = 0; group < 2; ++group) {
        for (int i = 0; i < 64; ++i) {
            const float s = float(i) * 0.3f;
            const Vector centre{group * 1000.0f + s, s, 0};
            // Half-axes (20, -20, 0) make each box long along a diagonal, 0.05 thick across it and
            // 1 deep. The two groups lie 1000 apart in x.
            tree.frames.push_back({Vector{20, -20, 0}, Vector{0.05f, 0.05f, 0}, Vector{0, 0, 1}, centre});
            tree.centres.push_back(centre);
        }
    }
    ASSERT_EQ(tree.Build(128, 1, 0, 0), 1);
    // The first split is an x-axis split that separates the two groups.
    EXPECT_EQ(tree.root.axis, 0);
    // A child's box is the parent's narrowed to the bounds of the objects
    // below it, with no cut at the plane.
    auto boundsBelow = [&](KDNode& child, float* lo, float* hi) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = 1e20f;
            hi[k] = -1e20f;
        }
        for (int index : leafObjects(child)) {
            const Transform& t = tree.frames[size_t(index)];
            for (int corner = 0; corner < 8; ++corner) {
                // The eight corners o ± a ± b ± c bound each object's frame.
                const Vector p = t.o + t.a * (corner & 1 ? 1.0f : -1.0f) + t.b * (corner & 2 ? 1.0f : -1.0f) +
                                 t.c * (corner & 4 ? 1.0f : -1.0f);
                for (int k = 0; k < 3; ++k) {
                    lo[k] = std::min(lo[k], coordOf(p, k));
                    hi[k] = std::max(hi[k], coordOf(p, k));
                }
            }
        }
    };
    int oblique = 0;
    forEachNode(tree.root, [&](KDNode& node, int) {
        // Axis 3 marks an oblique split.
        if (node.axis != 3)
            return;
        ++oblique;
        for (int side = 0; side < 2; ++side) {
            float lo[3], hi[3];
            boundsBelow(*node.Child(side), lo, hi);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(node.Child(side)->boxMin[k], std::max(node.boxMin[k], lo[k]));
                EXPECT_EQ(node.Child(side)->boxMax[k], std::min(node.boxMax[k], hi[k]));
            }
        }
    });
    EXPECT_GT(oblique, 0);
}

// Coordinates that are not finite would turn every mean into NaN; such
// objects stay out of the tree and the others are all found.
TEST(DvnKDTreeBuild, ObjectsThatAreNotFiniteAreLeftOut) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int mode = 0; mode < 3; ++mode) {
        TestTree tree;
        tree.centres = makePoints(Shape::Uniform, 3000, 8);
        // Radius 0 makes each box a single point.
        tree.radii.assign(tree.centres.size(), 0.0f);
        tree.centres[5].x = nan;
        tree.centres[17].z = inf;
        tree.centres[900].y = -inf;
        ASSERT_EQ(tree.Build(3000, mode == 2, 0, mode == 0), 1) << mode;
        // In every mode exactly the three objects with NaN or infinite coordinates are counted as
        // undivided.
        EXPECT_EQ(tree.undividedCount.load(), 3) << mode;
        EXPECT_TRUE(tree.status.load() & DvnKDTree::StatusUndivided);
        std::vector<int> held = leafObjects(tree.root);
        held.erase(std::unique(held.begin(), held.end()), held.end());
        EXPECT_EQ(held.size(), 2997u) << mode;
        for (float f : tree.root.boxMin)
            EXPECT_TRUE(std::isfinite(f));
        DVNUtils::DvnArray<int> found;
        for (int q = 0; q < 10; ++q) {
            tree.CollectSphere(tree.centres[size_t(q) * 31 + 1], 30.0f, found);
            std::vector<int> got(found.data, found.data + found.count);
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, bruteSphere(tree.centres, tree.centres[size_t(q) * 31 + 1], 30.0f)) << mode;
        }
    }
}

TEST(DvnKDTreeBuild, EmptyAndNegativeCounts) {
    TestTree tree;
    // Zero objects give an empty leaf and success; a negative count returns 0 with no flags set
    // and no objects.
    EXPECT_EQ(tree.Build(0, 0, 0, 1), 1);
    EXPECT_TRUE(tree.root.IsLeaf());
    EXPECT_EQ(tree.root.count, 0);
    EXPECT_EQ(tree.Build(-4, 0, 0, 0), 0);
    EXPECT_EQ(tree.flags.load(), 0u);
    EXPECT_EQ(tree.root.count, 0);
}

TEST(DvnKDTreeBuild, NodePoolHandsOutPairsFromChunks) {
    // true asks for extended nodes, and each Alloc(2) hands out a left and right pair.
    DvnKDTree::NodePool pool(true);
    KDNode* first = pool.Alloc(2);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->extended, 1);
    // The pair is consecutive: the right node right after the left one.
    KDNode* pair = pool.Alloc(2);
    // The next pair starts two ExtendedKDNode places after the first.
    EXPECT_EQ(static_cast<DvnKDTree::ExtendedKDNode*>(pair), static_cast<DvnKDTree::ExtendedKDNode*>(first) + 2);
    for (int i = 0; i < 600; ++i)
        ASSERT_NE(pool.Alloc(2), nullptr);
    // 600 more pairs must succeed, while a single request for 2000 nodes is refused.
    EXPECT_EQ(pool.Alloc(2000), nullptr);
    pool.Release();
    // After Release the pool hands out pairs again.
    EXPECT_NE(pool.Alloc(2), nullptr);
}

}  // namespace
