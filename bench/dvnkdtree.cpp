// The cache loader's KD tree over 200k points against nanoflann (leaves of
// 32 points, when its header is installed) and against a brute-force scan,
// in one run: building (serial and parallel), 8 nearest neighbours and
// radius queries. The ratio benchmarks report the median time of each and
// dvn_per_nanoflann / dvn_per_brute.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bench/median.h"
#include "cacheloader/foundation/dvnkdtree.h"

#if __has_include(<nanoflann.hpp>)
#include <nanoflann.hpp>
#if NANOFLANN_VERSION < 0x150
// The nanoflann functions and counters below are compiled only when this is defined.
#define KD_BENCH_NANOFLANN 1
#endif
#endif

namespace {

using OrvoUtils::Vector;

const int pointCount = 200000;
const int queryCount = 2000;
// Queries compare squared distances against radius * radius = 9.
const float radius = 3.0f;

const std::vector<Vector>& points() {
    static const std::vector<Vector> made = [] {
        // Fixed seeds (1 here, 2 for the queries) give every run the same points and queries.
        std::mt19937 random(1);
        std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
        std::normal_distribution<float> blob(0.0f, 4.0f);
        std::vector<Vector> p;
        // Half uniform, half in clusters: the shapes of particle caches.
        for (int i = 0; i < pointCount; ++i) {
            // Odd i is uniform in the cube from -100 to 100. Even i lies in a normal blob (sd 4)
            // around x = (i % 50) * 4 - 100, for example i = 10 gives -60, which makes 25 blob
            // centres from -100 to 92.
            if (i % 2)
                p.push_back({coordinate(random), coordinate(random), coordinate(random)});
            else
                p.push_back({float(i % 50) * 4.0f - 100.0f + blob(random), blob(random), blob(random)});
        }
        return p;
    }();
    return made;
}

const std::vector<Vector>& queries() {
    static const std::vector<Vector> made = [] {
        std::mt19937 random(2);
        std::vector<Vector> q;
        for (int i = 0; i < queryCount; ++i) {
            // Each query is a stored point moved by (0.5, -0.25, 0). That point is about 0.56
            // away, so at least one point always lies inside the radius.
            const Vector& p = points()[random() % pointCount];
            q.push_back({p.x + 0.5f, p.y - 0.25f, p.z});
        }
        return q;
    }();
    return made;
}

class PointTree : public DVNUtils::DvnKDTree {
public:
    // A point object: its box collapses to the point, and its transform carries the point as its
    // last member.
    void GetObjectBox(int i, OrvoUtils::Box* box) override { box->min = box->max = points()[size_t(i)]; }
    const Vector* GetObjectPoint(Vector* scratch, int i) override {
        *scratch = points()[size_t(i)];
        return scratch;
    }
    void GetObjectTransform(int i, OrvoUtils::Transform* t) override { *t = {{}, {}, {}, points()[size_t(i)]}; }
};

PointTree& builtTree() {
    static PointTree tree;
    // Built once, on the first call, and shared by every query case. The result of Build is not
    // checked.
    static const bool built = tree.Build(pointCount, 0, 1, 1) == 1;
    (void)built;
    return tree;
}

double dvnBuild(bool parallel) {
    PointTree tree;
    tree.Build(pointCount, 0, parallel ? 1 : 0, 1);
    // Returning the root's count keeps the build from being optimised away.
    return tree.root.count;
}

double dvnNearest() {
    PointTree& tree = builtTree();
    DVNUtils::DvnKDTree::NearestEntry entries[8];
    double sum = 0;
    for (const Vector& q : queries())
        sum += tree.FindNearest(q, entries, 8, 1e9f, nullptr) + entries[0].distance2;
    return sum;
}

double dvnRadius() {
    PointTree& tree = builtTree();
    DVNUtils::DvnArray<int> found;
    double sum = 0;
    for (const Vector& q : queries()) {
        // found is reused across queries; the sum of its counts keeps the work live.
        tree.CollectSphere(q, radius, found);
        sum += found.count;
    }
    return sum;
}

// Every point against every query, for a tenth of the queries.
double bruteNearest() {
    double sum = 0;
    // best holds the 8 smallest squared distances in ascending order. A closer point replaces
    // best[7] and is sorted into place.
    std::vector<float> best(8);
    for (int i = 0; i < queryCount / 10; ++i) {
        const Vector& q = queries()[size_t(i)];
        std::fill(best.begin(), best.end(), 1e30f);
        for (const Vector& p : points()) {
            const float dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
            const float d2 = dx * dx + dy * dy + dz * dz;
            if (d2 < best[7]) {
                best[7] = d2;
                std::sort(best.begin(), best.end());
            }
        }
        sum += best[0];
    }
    return sum;
}

double bruteRadius() {
    double sum = 0;
    for (int i = 0; i < queryCount / 10; ++i) {
        const Vector& q = queries()[size_t(i)];
        for (const Vector& p : points()) {
            const float dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
            // The comparison adds 1 for each point within the radius, with no square root.
            sum += dx * dx + dy * dy + dz * dz < radius * radius;
        }
    }
    return sum;
}

#ifdef KD_BENCH_NANOFLANN
// Reads coordinates straight from points(); returning false from kdtree_get_bbox makes nanoflann
// compute the bounds itself.
struct Cloud {
    size_t kdtree_get_point_count() const { return points().size(); }
    float kdtree_get_pt(size_t i, size_t axis) const {
        const Vector& p = points()[i];
        return axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
    }
    template <class BBox>
    bool kdtree_get_bbox(BBox&) const {
        return false;
    }
};
using NanoTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>, Cloud, 3, uint32_t>;

const Cloud cloud;

double nanoBuild() {
    // Leaves of 32 points, as the header describes.
    NanoTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(32));
    tree.buildIndex();
    return double(tree.size(tree));
}

NanoTree& nanoTree() {
    static NanoTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(32));
    // The comma expression builds the index once, on the first call.
    static const bool built = (tree.buildIndex(), true);
    (void)built;
    return tree;
}

double nanoNearest() {
    NanoTree& tree = nanoTree();
    uint32_t indices[8];
    float distances[8];
    double sum = 0;
    for (const Vector& q : queries()) {
        const float at[3] = {q.x, q.y, q.z};
        sum += double(tree.knnSearch(at, 8, indices, distances)) + distances[0];
    }
    return sum;
}

double nanoRadius() {
    NanoTree& tree = nanoTree();
    std::vector<std::pair<uint32_t, float>> found;
    // Results are left unsorted, with eps 0, matching the kind of output CollectSphere gives.
    nanoflann::SearchParams unsorted(32, 0, false);
    double sum = 0;
    for (const Vector& q : queries()) {
        const float at[3] = {q.x, q.y, q.z};
        // nanoflann's L2_Simple_Adaptor measures squared distances, so the radius is squared here
        // too.
        sum += double(tree.radiusSearch(at, radius * radius, found, unsorted));
    }
    return sum;
}
#endif

// range(0): 0 serial build, 1 parallel build, 2 nearest, 3 radius.
double dvnCase(int which) {
    // 3 and any other value fall to the radius case.
    switch (which) {
        case 0: return dvnBuild(false);
        case 1: return dvnBuild(true);
        case 2: return dvnNearest();
        default: return dvnRadius();
    }
}

void BM_KDTree(benchmark::State& state) {
    const int which = int(state.range(0));
    // Makes the points and queries before timing starts.
    points();
    queries();
    for (auto _ : state)
        benchmark::DoNotOptimize(dvnCase(which));
}

void BM_KDTreeRatio(benchmark::State& state) {
    const int which = int(state.range(0));
    // Builds take 9 timed calls and queries take 15.
    const int calls = which < 2 ? 9 : 15;
    points();
    queries();
    // A warm-up call. For queries it builds the shared tree, so its construction stays out of the
    // median.
    dvnCase(which);
    double dvn = 0;
    for (auto _ : state)
        dvn = benchsupport::medianSeconds([&] { benchmark::DoNotOptimize(dvnCase(which)); }, calls);
    state.counters["dvn_ms"] = dvn * 1e3;
    if (which >= 2) {
        // The scan ran a tenth of the queries.
        const double brute = 10 * benchsupport::medianSeconds(
                                      [&] { benchmark::DoNotOptimize(which == 2 ? bruteNearest() : bruteRadius()); }, 3);
        // Already scaled to the full query count, so it compares directly with dvn.
        state.counters["brute_ms"] = brute * 1e3;
        state.counters["dvn_per_brute"] = dvn / brute;
    }
#ifdef KD_BENCH_NANOFLANN
    const double nano = benchsupport::medianSeconds(
        [&] { benchmark::DoNotOptimize(which < 2 ? nanoBuild() : (which == 2 ? nanoNearest() : nanoRadius())); },
        calls);
    state.counters["nanoflann_ms"] = nano * 1e3;
    state.counters["dvn_per_nanoflann"] = dvn / nano;
#endif
}

// Arguments 0 to 3 select the cases in dvnCase.
BENCHMARK(BM_KDTree)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration only; the medians from medianSeconds carry the measurement.
BENCHMARK(BM_KDTreeRatio)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
