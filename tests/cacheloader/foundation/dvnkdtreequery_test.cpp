// The KD tree's queries against brute force over point sets of awkward
// shapes, the ray helpers, and the hooks of a traversal control.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "cacheloader/foundation/dvnkdtree.h"
#include "tests/cacheloader/foundation/kdtreefixture.h"

namespace {

using namespace kdtest;
using Ray = DvnKDTree::Ray;

// The five shapes the sphere and nearest test sweeps; the ray and cone tests below list their own
// subsets.
const Shape allShapes[] = {Shape::Uniform, Shape::Clustered, Shape::Duplicates, Shape::Coplanar, Shape::Line};

// Returns what CollectSphere found, sorted so it compares to bruteSphere whatever order the
// traversal took. Duplicates are kept, so a caller that wants a set has to dedupe.
std::vector<int> collect(TestTree& tree, Vector centre, float radius) {
    DVNUtils::DvnArray<int> found;
    found.Append(-1);  // a result from before is dropped
    tree.CollectSphere(centre, radius, found);
    std::vector<int> got(found.data, found.data + found.count);
    std::sort(got.begin(), got.end());
    return got;
}

// Asks for k neighbours into an array one entry longer, filled with a -7 sentinel, so a write past
// k shows. Each reported distance2 is checked against the point it names, and then only the sorted
// distances are returned. Points at equal distance, such as duplicates, may then come back in any
// order.
std::vector<float> nearest(TestTree& tree, Vector at, int k, float maxDistance) {
    std::vector<DvnKDTree::NearestEntry> entries(size_t(k) + 1, DvnKDTree::NearestEntry{-7, -7.0f});
    const int n = tree.FindNearest(at, entries.data(), k, maxDistance, nullptr);
    EXPECT_EQ(entries[size_t(k)].index, -7);  // nothing written past k
    std::vector<float> d;
    for (int i = 0; i < n; ++i) {
        EXPECT_FLOAT_EQ(entries[size_t(i)].distance2, distance2(tree.centres[size_t(entries[size_t(i)].index)], at));
        d.push_back(entries[size_t(i)].distance2);
    }
    std::sort(d.begin(), d.end());
    return d;
}

TEST(DvnKDTreeQuery, SphereAndNearestMatchBruteForce) {
    for (Shape shape : allShapes) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            for (int mode = 0; mode < 3; ++mode) {  // points, boxes, oriented boxes
                TestTree tree;
                tree.centres = makePoints(shape, 4000, seed);
                tree.radii.assign(tree.centres.size(), 0.25f);
                // Mode 2 passes true as the second argument and mode 0 as the fourth, and the
                // third alternates with the seed. The radii only count in the two box modes.
                ASSERT_EQ(tree.Build(4000, mode == 2, int(seed % 2), mode == 0), 1);
                std::mt19937 random(seed * 7);
                std::uniform_real_distribution<float> coordinate(-110.0f, 110.0f);
                for (int q = 0; q < 20; ++q) {
                    SCOPED_TRACE(std::string(shapeName(shape)) + " seed " + std::to_string(seed) + " mode " +
                                 std::to_string(mode) + " query " + std::to_string(q));
                    // Half the queries sit on a point, so duplicates and
                    // zero distances come up.
                    const Vector at = q % 2 ? tree.centres[random() % 4000]
                                            : Vector{coordinate(random), coordinate(random), coordinate(random)};
                    // Every fifth query uses a radius of 0.5, which often holds nothing, so empty
                    // results are compared as well.
                    const float radius = q % 5 == 0 ? 0.5f : 12.0f;
                    std::vector<int> inside = collect(tree, at, radius);
                    // A box or oriented box that straddles a split is in both
                    // children, and found once through each.
                    inside.erase(std::unique(inside.begin(), inside.end()), inside.end());
                    EXPECT_EQ(inside, bruteSphere(tree.centres, at, radius));
                    // Nearest-neighbour answers are compared only on the point build; the box
                    // modes check the sphere alone.
                    if (mode != 0)
                        continue;
                    // With a limit of 1e6 the count k decides how many come back. Below, a limit
                    // of 9 with k of 50 lets the limit decide.
                    for (int k : {1, 8, 32})
                        EXPECT_EQ(nearest(tree, at, k, 1e6f), bruteNearest(tree.centres, at, k, 1e6f));
                    EXPECT_EQ(nearest(tree, at, 50, 9.0f), bruteNearest(tree.centres, at, 50, 9.0f));
                }
            }
        }
    }
}

TEST(DvnKDTreeQuery, SphereAndNearestEdgeCases) {
    TestTree tree;
    // From the origin, point 1 lies at distance 1, point 2 at 3 and point 3 at about 8.7, which
    // the radii and limits below straddle.
    tree.centres = {{0, 0, 0}, {1, 0, 0}, {0, 3, 0}, {5, 5, 5}};
    ASSERT_EQ(tree.Build(4, 0, 0, 1), 1);
    // Inside means strictly inside: a radius of 0 holds nothing, a point
    // at the radius is not collected, a negative or NaN radius holds nothing.
    EXPECT_EQ(collect(tree, {0, 0, 0}, 0.0f), std::vector<int>{});
    EXPECT_EQ(collect(tree, {0, 0, 0}, 1.0f), std::vector<int>{0});
    // A radius just past 1 takes in point 1, which lies at distance exactly 1.
    EXPECT_EQ(collect(tree, {0, 0, 0}, 1.0001f), (std::vector<int>{0, 1}));
    EXPECT_EQ(collect(tree, {0, 0, 0}, -2.0f), std::vector<int>{});
    EXPECT_EQ(collect(tree, {0, 0, 0}, std::numeric_limits<float>::quiet_NaN()), std::vector<int>{});

    DvnKDTree::NearestEntry entries[4] = {{-7, -7}, {-7, -7}, {-7, -7}, {-7, -7}};
    // With a limit of 2, only points 0 and 1 (distances 0 and 1) qualify, so two of the three
    // asked for come back.
    EXPECT_EQ(tree.FindNearest({0, 0, 0}, entries, 3, 2.0f, nullptr), 2);
    EXPECT_EQ(tree.FindNearest({0, 0, 0}, entries, 0, 2.0f, nullptr), 0);
    // A negative k returns 0 and writes nothing; the sentinel still in entries[2] shows it.
    EXPECT_EQ(tree.FindNearest({9, 9, 9}, entries + 2, -1, 2.0f, nullptr), 0);
    EXPECT_EQ(entries[2].index, -7);
    // A negative limit finds nothing, while a limit of 0 still finds the point that sits exactly
    // on the query.
    EXPECT_EQ(tree.FindNearest({0, 0, 0}, entries, 3, -1.0f, nullptr), 0);
    EXPECT_EQ(tree.FindNearest({0, 0, 0}, entries, 3, 0.0f, nullptr), 1);  // the point itself
    EXPECT_EQ(entries[0].index, 0);
    // k beyond the set gives every point.
    DvnKDTree::NearestEntry many[10];
    EXPECT_EQ(tree.FindNearest({0, 0, 0}, many, 10, 1e9f, nullptr), 4);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN query point matches nothing.
    EXPECT_EQ(tree.FindNearest({nan, 0, 0}, many, 10, 1e9f, nullptr), 0);
}

TEST(DvnKDTreeQuery, ControlSkipsAndRefuses) {
    class OddOnly : public DvnKDTree::TraverseControl {
    public:
        // Skip hides even indices from the search, so the nearest eight must equal brute force
        // over the odd points alone.
        int Skip(int index) override { return index % 2 == 0; }
        // A nonzero return from OnObject stops the traversal. With stopAfter at 0 it never stops
        // and only records.
        int OnObject(int index, float, int) override {
            seen.push_back(index);
            return stopAfter > 0 && int(seen.size()) >= stopAfter;
        }
        std::vector<int> seen;
        int stopAfter = 0;
    };
    TestTree tree;
    tree.centres = makePoints(Shape::Uniform, 2000, 9);
    ASSERT_EQ(tree.Build(2000, 0, 0, 1), 1);
    // The reference set for the skipping search: every point with an odd index, in order.
    std::vector<Vector> odd;
    for (size_t i = 1; i < tree.centres.size(); i += 2)
        odd.push_back(tree.centres[i]);

    OddOnly control;
    DvnKDTree::NearestEntry entries[8];
    const int n = tree.FindNearest({1, 2, 3}, entries, 8, 1e6f, &control);
    std::vector<float> d;
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(entries[i].index % 2, 1);
        d.push_back(entries[i].distance2);
    }
    std::sort(d.begin(), d.end());
    EXPECT_EQ(d, bruteNearest(odd, {1, 2, 3}, 8, 1e6f));

    // Run to its end, the sphere traversal returns 0, and seen holds every object it reported
    // within radius 50.
    EXPECT_EQ(DvnKDTree::TraverseSphere(&tree.root, &tree, {0, 0, 0}, 50.0f, &control), 0);
    const size_t inside = control.seen.size();
    EXPECT_GT(inside, 10u);
    control.seen.clear();
    // Stopping on the third report ends the traversal with 1, and no object is reported after it.
    control.stopAfter = 3;
    EXPECT_EQ(DvnKDTree::TraverseSphere(&tree.root, &tree, {0, 0, 0}, 50.0f, &control), 1);
    EXPECT_EQ(control.seen.size(), 3u);
}

// Spheres in a box tree, and the same spheres in rotated boxes that an
// oblique plane may split.
TEST(DvnKDTreeQuery, RaysMatchBruteForce) {
    for (Shape shape : {Shape::Uniform, Shape::Clustered, Shape::Coplanar}) {
        for (int oriented = 0; oriented < 2; ++oriented) {
            TestTree tree;
            tree.centres = makePoints(shape, 3000, 4);
            std::mt19937 random(12);
            std::uniform_real_distribution<float> size(0.2f, 3.0f), angle(0.0f, 6.28f);
            for (size_t i = 0; i < tree.centres.size(); ++i) {
                const float r = size(random), a = angle(random);
                tree.radii.push_back(r);
                // u and v are the x and y axes turned by angle a about z and scaled by r, and the
                // z axis is scaled by r alone. Each sphere thus gets a box rotated in the xy
                // plane.
                const Vector u{std::cos(a) * r, std::sin(a) * r, 0}, v{-std::sin(a) * r, std::cos(a) * r, 0};
                tree.frames.push_back({u, v, Vector{0, 0, r}, tree.centres[i]});
            }
            ASSERT_EQ(tree.Build(3000, oriented, 0, 0), 1);
            int oblique = 0;
            // Axis 3 marks a split by an oblique plane, which the test expects only in the
            // oriented build.
            forEachNode(tree.root, [&](KDNode& node, int) { oblique += node.axis == 3; });
            EXPECT_EQ(oblique > 0, oriented == 1) << oblique;
            std::uniform_real_distribution<float> coordinate(-120.0f, 120.0f);
            for (int q = 0; q < 200; ++q) {
                SCOPED_TRACE(std::string(shapeName(shape)) + " oriented " + std::to_string(oriented) + " ray " +
                             std::to_string(q));
                // Every third ray starts at a centre, inside its sphere, so hits from inside come
                // up.
                const Vector from = q % 3 ? Vector{coordinate(random), coordinate(random), coordinate(random)}
                                          : tree.centres[random() % 3000];
                Vector dir{coordinate(random), coordinate(random), coordinate(random)};
                if (q % 7 == 0)
                    dir = {0, 0, q % 2 ? 1.0f : -1.0f};  // along an axis: invDir clamps
                Ray ray;
                // Every fourth ray ends at 0.5, so most objects lie beyond its reach.
                ray.Set(from, dir, 0, 0, 0, q % 4 ? 1e18 : 0.5);
                const Hit expected = bruteRay(tree, ray);
                const Hit got = treeRay(tree, ray);
                // t and kind must match exactly. Index is compared only as hit or miss, so two
                // objects met at the same t need not agree.
                EXPECT_EQ(got.t, expected.t);
                EXPECT_EQ(got.kind, expected.kind);
                EXPECT_EQ(got.index < 0, expected.index < 0);
            }
        }
    }
}

TEST(DvnKDTreeQuery, RayIntoTrianglesMatchesBruteForce) {
    TestTree tree;
    std::mt19937 random(21);
    std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f), offset(-2.0f, 2.0f);
    for (int i = 0; i < 3000; ++i) {
        // Each triangle's vertices lie within 2 of its centre c on every axis, and c is recorded
        // as its position.
        const Vector c{coordinate(random), coordinate(random), coordinate(random)};
        tree.triangles.push_back({c + Vector{offset(random), offset(random), offset(random)},
                                  c + Vector{offset(random), offset(random), offset(random)},
                                  c + Vector{offset(random), offset(random), offset(random)}});
        tree.centres.push_back(c);
    }
    ASSERT_EQ(tree.Build(3000, 0, 1, 0), 1);
    int hits = 0;
    for (int q = 0; q < 300; ++q) {
        Ray ray;
        // Rays start at z = -80 and head mostly along +z (a lateral step of at most 2 per 10 up),
        // crossing the cloud from one side.
        ray.Set({coordinate(random), coordinate(random), -80}, {offset(random), offset(random), 10}, 0, 0, 0, 1e18);
        const Hit expected = bruteRay(tree, ray);
        const Hit got = treeRay(tree, ray);
        EXPECT_EQ(got.t, expected.t) << q;
        EXPECT_EQ(got.kind, expected.kind) << q;
        hits += got.index >= 0;
    }
    // At least 50 of the 300 rays must hit, so the comparison is not only of misses.
    EXPECT_GT(hits, 50);
}

TEST(DvnKDTreeQuery, RayEdgeCases) {
    TestTree tree;
    tree.centres = {{0, 0, 0}, {10, 0, 0}};
    // Sphere 0 has radius 2 at the origin, and sphere 1 has radius 1 at x = 10.
    tree.radii = {2.0f, 1.0f};
    ASSERT_EQ(tree.Build(2, 0, 0, 0), 1);

    // From inside the first sphere: a hit from inside at its far side.
    Ray inside;
    inside.Set({0, 0, 0}, {1, 0, 0}, 0, 0, 0, 1e18);
    Hit hit = treeRay(tree, inside);
    EXPECT_EQ(hit.index, 0);
    EXPECT_EQ(hit.kind, 2);
    EXPECT_DOUBLE_EQ(hit.t, 2.0);

    // From outside: entering the nearest one.
    Ray outside;
    // Sphere 1's near side is at x = 11, 9 away. With a direction of length 2, t is 9 / 2 = 4.5,
    // so t counts in direction lengths.
    outside.Set({20, 0, 0}, {-2, 0, 0}, 0, 0, 0, 1e18);
    hit = treeRay(tree, outside);
    EXPECT_EQ(hit.index, 1);
    EXPECT_EQ(hit.kind, 1);
    EXPECT_DOUBLE_EQ(hit.t, 4.5);

    // A miss leaves tMax as it was.
    Ray miss;
    // Starting at y = 5, the ray passes 5 from both centres, beyond both radii.
    miss.Set({0, 5, 0}, {1, 0, 0}, 0, 0, -3, 77);
    hit = treeRay(tree, miss);
    EXPECT_EQ(hit.index, -1);
    EXPECT_EQ(hit.t, 77);

    // A refused hit gives its parameter back; the next one counts.
    class RefuseFirst : public DvnKDTree::TraverseControl {
    public:
        // Refuses every hit on sphere 1 and takes all others.
        int OnObject(int index, float, int) override { return index == 1; }
    } refuse;
    Ray through;
    // Sphere 1 is met at t = 9 and refused. The ray then enters sphere 0 at x = 2, so tMax is 18,
    // kind is 1, and the returned 0 matches sphere 0.
    through.Set({20, 0, 0}, {-1, 0, 0}, 0, 0, 0, 1e18);
    int kind = 0;
    EXPECT_EQ(DvnKDTree::TraverseRay(&tree.root, &tree, through, &refuse, 0, &kind), 0);
    EXPECT_DOUBLE_EQ(through.tMax, 18.0);
    EXPECT_EQ(kind, 1);
}

TEST(DvnKDTreeQuery, RaySetAndClipToBox) {
    Ray ray;
    // invDir is 1 / dir per axis. The zero x component clamps to 1e18, y gives 1 / -0.5 = -2 and z
    // gives 1 / 4 = 0.25. invDirLength2 is 1 / (0.25 + 16). The last two arguments become tMin and
    // tMax.
    ray.Set({1, 2, 3}, {0, -0.5f, 4}, 0.25f, 0.5f, -1, 9);
    EXPECT_EQ(ray.origin[2], 3.0);
    EXPECT_EQ(ray.invDir[0], 1e18f);
    EXPECT_EQ(ray.invDir[1], -2.0f);
    EXPECT_EQ(ray.invDir[2], 0.25f);
    EXPECT_EQ(ray.dirNegative[0], 0);
    EXPECT_EQ(ray.dirNegative[1], 1);
    EXPECT_FLOAT_EQ(ray.invDirLength2, 1.0f / 16.25f);
    EXPECT_EQ(ray.tMin, -1);
    EXPECT_EQ(ray.tMax, 9);

    KDNode box;
    for (int k = 0; k < 3; ++k) {
        box.boxMin[k] = 0;
        box.boxMax[k] = 10;
    }
    // testResult is what the test-only form (last argument 1) returns, and result and tMax are
    // what the full form gives.
    struct Case {
        Vector from;
        double tMin;
        int testResult;
        int result;
        double tMax;
    } cases[] = {
        {{5, 5, 5}, 0, 1, 2, 5 + 1e-6},    // starts inside: tMax becomes the exit
        {{5, 5, -4}, 0, 1, 1, 4 - 1e-6},   // starts outside: tMax becomes the entry
        {{20, 5, -4}, 0, 0, 1, 4 - 1e-6},  // misses; the full form does not test
    };
    // Along +z, the ray from z = -4 meets the floor z = 0 at t = 4, pulled in by 1e-6. The one
    // from z = 5 leaves through z = 10 at t = 5, pushed out by 1e-6.
    for (const Case& c : cases) {
        ray.Set(c.from, {0, 0, 1}, 0, 0, c.tMin, 100);
        // The test-only form answers without moving tMax, which stays at 100.
        EXPECT_EQ(DvnKDTree::ClipRayToBox(box, ray, 1), c.testResult);
        EXPECT_EQ(ray.tMax, 100);
        const int result = DvnKDTree::ClipRayToBox(box, ray, 0);
        if (c.testResult) {
            EXPECT_EQ(result, c.result);
            EXPECT_NEAR(ray.tMax, c.tMax, 1e-9);
        }
    }
}

// Moeller and Trumbore's test as an independent answer.
bool referenceHit(const std::array<Vector, 3>& tri, Vector o, Vector d, double& t, double& margin) {
    auto cross = [](Vector a, Vector b) {
        return Vector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    // Products are summed in double, so the reference is not bound by the float precision of the
    // code under test.
    auto dot = [](Vector a, Vector b) { return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z; };
    const Vector e1 = tri[1] - tri[0], e2 = tri[2] - tri[0];
    const Vector p = cross(d, e2);
    const double det = dot(e1, p);
    const Vector s = o - tri[0];
    // u and v are barycentric coordinates of the crossing, and t is its parameter along d in
    // direction lengths.
    const double u = dot(s, p) / det;
    const Vector q = cross(s, e1);
    const double v = dot(d, q) / det;
    t = dot(e2, q) / det;
    // The margin is the smallest barycentric weight: negative outside the triangle, near zero at
    // an edge, where the caller gives no verdict.
    margin = std::min({u, v, 1 - u - v});
    return margin >= 0;
}

TEST(DvnKDTreeQuery, RayTriangleHitsAgreeWithAReferenceAndIgnoreAllEdgeFlags) {
    std::mt19937 random(33);
    std::uniform_real_distribution<float> coordinate(-5.0f, 5.0f);
    int hits = 0;
    for (int i = 0; i < 5000; ++i) {
        const std::array<Vector, 3> tri = {Vector{coordinate(random), coordinate(random), coordinate(random)},
                                           Vector{coordinate(random), coordinate(random), coordinate(random)},
                                           Vector{coordinate(random), coordinate(random), coordinate(random)}};
        const Vector o{coordinate(random), coordinate(random), coordinate(random)};
        const Vector d{coordinate(random), coordinate(random), coordinate(random)};
        double t = 0, margin = 0;
        // Only crossings at t >= 0 count, since the ray runs forward from o.
        const bool expected = referenceHit(tri, o, d, t, margin) && t >= 0;
        if (std::fabs(margin) < 1e-3)
            continue;  // too close to an edge to say
        Ray plain, flipped;
        plain.Set(o, d, 0, 0, 0, 1e18);
        flipped.Set(o, d, 0, 0, 0, 1e18);
        // Edge flags 0 and 7 must give the same hit and t. The flags only swap the kind between
        // entering (1) and leaving (2), as 3 - kind.
        const int kind = DvnKDTree::IntersectRayTriangle(tri.data(), plain, 0);
        const int flippedKind = DvnKDTree::IntersectRayTriangle(tri.data(), flipped, 7);
        ASSERT_EQ(kind != 0, expected) << i;
        EXPECT_EQ(flippedKind, kind == 0 ? 0 : 3 - kind) << i;
        if (kind) {
            ++hits;
            // The tolerance grows with |t|: 1e-3 at t = 0 and 1e-2 at t = 9.
            EXPECT_NEAR(plain.tMax, t, 1e-3 * (1 + std::fabs(t))) << i;
            EXPECT_EQ(plain.tMax, flipped.tMax);
            // Entering means against the normal (Q - P) x (R - P).
            const Vector n{(tri[1] - tri[0]).y * (tri[2] - tri[0]).z - (tri[1] - tri[0]).z * (tri[2] - tri[0]).y,
                           (tri[1] - tri[0]).z * (tri[2] - tri[0]).x - (tri[1] - tri[0]).x * (tri[2] - tri[0]).z,
                           (tri[1] - tri[0]).x * (tri[2] - tri[0]).y - (tri[1] - tri[0]).y * (tri[2] - tri[0]).x};
            EXPECT_EQ(kind, n.x * d.x + n.y * d.y + n.z * d.z > 0 ? 1 : 2) << i;
        } else {
            // A miss leaves tMax at the 1e18 it was set to.
            EXPECT_EQ(plain.tMax, 1e18);
        }
    }
    EXPECT_GT(hits, 100);
}

TEST(DvnKDTreeQuery, ConeMatchesBruteForce) {
    for (Shape shape : {Shape::Uniform, Shape::Clustered, Shape::Coplanar, Shape::Duplicates}) {
        TestTree tree;
        tree.centres = makePoints(shape, 4000, 6);
        ASSERT_EQ(tree.Build(4000, 0, 0, 1), 1);
        std::mt19937 random(17);
        std::uniform_real_distribution<float> coordinate(-120.0f, 120.0f), unit(0.0f, 1.0f);
        int found = 0;
        for (int q = 0; q < 300; ++q) {
            Ray ray;
            const Vector from{coordinate(random), coordinate(random), coordinate(random)};
            const Vector toward = q % 2 ? tree.centres[random() % 4000]
                                        : Vector{coordinate(random), coordinate(random), coordinate(random)};
            // Set's third and fourth arguments, here up to 3 and up to 0.05, shape the cone. Every
            // third ray is cut off at 0.7.
            ray.Set(from, toward - from, unit(random) * 3.0f, unit(random) * 0.05f, 0, q % 3 ? 1e18 : 0.7);
            const Hit expected = bruteCone(tree.centres, ray);
            const int index = DvnKDTree::TraverseCone(&tree.root, &tree, ray, nullptr);
            EXPECT_EQ(index < 0, expected.index < 0) << shapeName(shape) << " " << q;
            // tMax after the traversal must equal the brute-force t exactly, whether or not
            // anything was found.
            EXPECT_EQ(ray.tMax, expected.t) << shapeName(shape) << " " << q;
            found += index >= 0;
        }
        EXPECT_GT(found, 50) << shapeName(shape);
    }
}

TEST(DvnKDTreeQuery, ConeReportsTheDistanceFromItsAxis) {
    TestTree tree;
    tree.centres = {{3, 1, 0}, {5, 0, 0.5f}, {7, 4, 0}};
    ASSERT_EQ(tree.Build(3, 0, 0, 1), 1);
    class Record : public DvnKDTree::TraverseControl {
    public:
        int OnObject(int index, float t, int info) override {
            float d2;
            // The cone passes each object's squared distance from its axis as float bits in info,
            // so it is copied out rather than converted.
            std::memcpy(&d2, &info, sizeof d2);
            seen.push_back({index, t, d2});
            return index == 0;  // the nearest one is refused
        }
        struct Seen {
            int index;
            float t, d2;
        };
        std::vector<Seen> seen;
    } record;
    Ray ray;
    // Along +x with 1.5 as the third argument: point 0 is 1 off the axis and point 1 is 0.5 off.
    // Point 2 is 4 off, and 16 is beyond 1.5 squared (2.25).
    ray.Set({0, 0, 0}, {1, 0, 0}, 1.5f, 0, 0, 1e18);
    // Point 0, at t = 3, is refused, so point 1 at t = 5 is returned and sets tMax.
    EXPECT_EQ(DvnKDTree::TraverseCone(&tree.root, &tree, ray, &record), 1);
    EXPECT_EQ(ray.tMax, 5.0);
    ASSERT_EQ(record.seen.size(), 2u);  // the third is outside the cone
    std::sort(record.seen.begin(), record.seen.end(), [](auto& a, auto& b) { return a.index < b.index; });
    EXPECT_FLOAT_EQ(record.seen[0].t, 3.0f);
    EXPECT_FLOAT_EQ(record.seen[0].d2, 1.0f);
    EXPECT_FLOAT_EQ(record.seen[1].d2, 0.25f);
}

TEST(DvnKDTreeQuery, InsideMatchesTheNearestSurfaceAlongZ) {
    TestTree tree;
    tree.centres = makePoints(Shape::Clustered, 1500, 14);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> size(0.1f, 1.5f), coordinate(-110.0f, 110.0f), jitter(-2.0f, 2.0f);
    for (size_t i = 0; i < tree.centres.size(); ++i)
        tree.radii.push_back(size(random));
    ASSERT_EQ(tree.Build(1500, 0, 0, 0), 1);
    int inside = 0;
    for (int q = 0; q < 600; ++q) {
        // Half the query points are jittered up to 2 from a centre, so many fall inside spheres of
        // radius up to 1.5.
        const Vector at = q % 2 ? Vector{coordinate(random), coordinate(random), coordinate(random)}
                                : tree.centres[random() % 1500] + Vector{jitter(random), jitter(random), jitter(random)};
        for (float depth : {0.0f, 0.5f}) {
            Ray up, down;
            up.Set(at, {0, 0, 1}, 0, 0, 0, 1e18);
            down.Set(at, {0, 0, -1}, 0, 0, 0, 1e18);
            const Hit above = bruteRay(tree, up), below = bruteRay(tree, down);
            // The reference: a point is inside when the first surface straight up is left from
            // inside (kind 2). With a depth of 0.5 the first surface straight down must be left
            // from inside too.
            const bool expected = above.kind == 2 && (depth == 0 || below.kind == 2);
            EXPECT_EQ(tree.IsInside(at, 0, depth), expected ? 1 : 0) << q << " " << depth;
            inside += expected;
        }
    }
    EXPECT_GT(inside, 50);
}

TEST(DvnKDTreeQuery, QueriesRunOnSeveralThreadsAtOnce) {
    TestTree tree;
    tree.centres = makePoints(Shape::Clustered, 20000, 4);
    tree.radii.assign(tree.centres.size(), 0.2f);
    ASSERT_EQ(tree.Build(20000, 0, 1, 0), 1);
    // Each query records the sphere count, the nearest count and the ray's t, so any difference
    // between runs shows.
    auto work = [&tree](unsigned seed, std::vector<double>* out) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
        DVNUtils::DvnArray<int> found;
        DvnKDTree::NearestEntry entries[8];
        for (int q = 0; q < 200; ++q) {
            const Vector at{coordinate(random), coordinate(random), coordinate(random)};
            tree.CollectSphere(at, 5.0f, found);
            out->push_back(found.count);
            out->push_back(tree.FindNearest(at, entries, 8, 1e6f, nullptr));
            Ray ray;
            ray.Set(at, {coordinate(random), coordinate(random), 1}, 0, 0, 0, 1e18);
            out->push_back(treeRay(tree, ray).t);
        }
    };
    // Each seed runs alone first and then on its own thread beside the others. The concurrent
    // results must equal the sequential ones entry for entry.
    std::vector<double> alone[4], together[4];
    for (unsigned t = 0; t < 4; ++t)
        work(t, &alone[t]);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t)
        threads.emplace_back(work, t, &together[t]);
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(together[t], alone[t]);
}

}  // namespace
