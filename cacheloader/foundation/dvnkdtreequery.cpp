// The KD tree's queries, its ray helpers and its growth one point at a time.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cacheloader/foundation/cacheutils.h"
#include "cacheloader/foundation/dvnkdtree.h"
#include "cacheloader/foundation/dvnkdtreeparts.h"
#include "cacheloader/foundation/dvnlog.h"

namespace DVNUtils {

using OrvoUtils::Vector;
using namespace kdtree;

namespace {

// A walk whose stack cannot grow ends where it is.
void walkOutOfMemory() { dvnLog("#Out of memory in DvnKDTree traversal\n"); }

// Squared distance with no square root: each caller compares it against a squared radius or bound,
// for example a point 3 units off gives 9, tested against radius² 16 for a radius of 4.
float distance2(const Vector& a, const Vector& b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    float sum = 0.0f;
    sum += dx * dx;
    sum += dy * dy;
    sum += dz * dz;
    return sum;
}

// Side of an oblique node's plane: right when in front of it.
bool inFrontOfPlane(const KDNode& node, const float* point) {
    // Callers reach this only for nodes whose axis is 3, which carry a plane point and normal.
    const DvnKDTree::ExtendedKDNode& plane = static_cast<const DvnKDTree::ExtendedKDNode&>(node);
    // The dot product of (point − planePoint) with the normal; a point exactly on the plane gives
    // 0 and so counts as behind it, child 0.
    float along = 0.0f;
    for (int k = 0; k < 3; ++k)
        along += (point[k] - plane.planePoint[k]) * plane.planeNormal[k];
    return along > 0;
}

// Entry and exit parameters of the ray through the box grown by 1e-6.
void clipRange(const KDNode& box, const DvnKDTree::Ray& ray, double& tNear, double& tFar) {
    // Slab clipping: the range starts as the ray's current [tMin, tMax] and each axis can only
    // narrow it. The range is empty when tNear ends above tFar.
    tNear = ray.tMin;
    tFar = ray.tMax;
    for (int k = 0; k < 3; ++k) {
        const double low = static_cast<double>(box.boxMin[k]) - 1e-6;
        const double high = static_cast<double>(box.boxMax[k]) + 1e-6;
        // A zero direction component has invDir 1e18 from Ray::Set, so an origin outside that slab
        // gives an entry and exit of the same huge sign, and an origin inside gives −∞-like entry
        // and +∞-like exit.
        const bool forward = ray.invDir[k] >= 0;
        const double entry = ((forward ? low : high) - ray.origin[k]) * ray.invDir[k];
        const double exit = ((forward ? high : low) - ray.origin[k]) * ray.invDir[k];
        tNear = std::max(tNear, entry);
        tFar = std::min(tFar, exit);
    }
}

// Calls visit(index) for each object of the leaf that the control does not
// skip, in order, until one returns true; then the result is true.
template <typename Visit>
bool visitObjects(const KDNode& leaf, DvnKDTree::TraverseControl& control, Visit visit) {
    // Indices are read from the leaf's own array in stored order, so the first match in that order
    // wins the early stop.
    for (int32_t i = 0; i < leaf.count; ++i) {
        const int index = leaf.items.indices[i];
        if (!control.Skip(index) && visit(index))
            return true;
    }
    return false;
}

bool rayMeetsBox(const KDNode& box, const DvnKDTree::Ray& ray) {
    double tNear;
    double tFar;
    clipRange(box, ray, tNear, tFar);
    // tFar is scaled by 1 + 2⁻²⁰ so a ray that only grazes a box still counts, e.g. with tFar 100
    // a tNear up to about 100.0000954 passes.
    return tNear <= tFar * (1.0 + 1.0 / 1048576.0);
}

}  // namespace

// ---- rays ----

void DvnKDTree::Ray::Set(const Vector& from, const Vector& direction, float radius, float slope, double from_t,
                         double to_t) {
    // The direction is kept unnormalised; every parameter t is in units of its length, so with
    // direction (0,0,2) t = 1 is two units from the origin.
    const float d[3] = {direction.x, direction.y, direction.z};
    origin[0] = from.x;
    origin[1] = from.y;
    origin[2] = from.z;
    float length2 = 0.0f;
    for (int k = 0; k < 3; ++k) {
        dir[k] = d[k];
        // Clamped to ±1e18 so the slab products in clipRange stay finite; a zero component is
        // given +1e18, which makes its dirNegative 0.
        invDir[k] = d[k] == 0.0f ? 1e18f : std::min(1e18f, std::max(-1e18f, 1.0f / d[k]));
        dirNegative[k] = invDir[k] < 0 ? 1 : 0;
        length2 += d[k] * d[k];
    }
    tMin = from_t;
    tMax = to_t;
    coneRadius = radius;
    coneSlope = slope;
    // onAxis multiplies by this to turn a dot product into a parameter along the ray.
    invDirLength2 = 1.0f / length2;
}

// With testOnly set, the ray is left unchanged and the result is 1 or 0. Otherwise the box's entry
// or exit is written into tMax, with no check that the ray meets the box at all.
int DvnKDTree::ClipRayToBox(const KDNode& box, Ray& ray, int testOnly) {
    if (testOnly)
        return rayMeetsBox(box, ray) ? 1 : 0;
    double tNear;
    double tFar;
    clipRange(box, ray, tNear, tFar);
    // The range already starts at or past the box's entry, i.e. inside it: the ray is cut at the
    // exit and the result is 2.
    if (ray.tMin >= tNear) {
        ray.tMax = tFar;
        return 2;
    }
    // Otherwise the ray is cut where it enters the box, result 1.
    ray.tMax = tNear;
    return 1;
}

// Each signed volume says on which side of one edge the ray passes. The ray crosses the triangle
// when all three share a sign; edgeFlags bits 1, 2 and 4 flip the edges 0→1, 1→2 and 2→0.
int DvnKDTree::IntersectRayTriangle(const Vector* triangle, Ray& ray, int edgeFlags) {
    const float o[3] = {static_cast<float>(ray.origin[0]), static_cast<float>(ray.origin[1]),
                        static_cast<float>(ray.origin[2])};
    // Vertices relative to the ray origin, so each volume is a cross product of two of them dotted
    // with the direction.
    float rel[3][3];
    for (int v = 0; v < 3; ++v)
        for (int k = 0; k < 3; ++k)
            rel[v][k] = coord(triangle[v], k) - o[k];
    // Signed volume of the ray against the edge from vertex a to vertex b.
    auto volume = [&](int a, int b) {
        const float* p = rel[a];
        const float* q = rel[b];
        const float cx = p[1] * q[2] - p[2] * q[1];
        const float cy = p[2] * q[0] - p[0] * q[2];
        const float cz = p[0] * q[1] - p[1] * q[0];
        return ray.dir[0] * cx + ray.dir[1] * cy + ray.dir[2] * cz;
    };
    float f = volume(0, 1);
    float g = volume(1, 2);
    float h = volume(2, 0);
    if (edgeFlags & 1)
        f = -f;
    if (edgeFlags & 2)
        g = -g;
    if (edgeFlags & 4)
        h = -h;
    const float s = f + g + h;
    // f·g ≥ 0 and h·(f+g) ≥ 0 together demand one common sign; NaN fails both, and a zero sum
    // means the ray lies in the triangle's plane.
    if (!(f * g >= 0) || !(h * (f + g) >= 0) || s == 0)
        return 0;
    // The normalised volumes are barycentric weights: with f=1, g=2, h=1, s=4, vertex 0 weighs 0.5
    // and vertices 1 and 2 weigh 0.25 each.
    double t = 0;
    double length2 = 0;
    for (int k = 0; k < 3; ++k) {
        const float hit = coord(triangle[0], k) * (g / s) + coord(triangle[1], k) * (h / s) +
                          coord(triangle[2], k) * (f / s);
        t += (hit - ray.origin[k]) * ray.dir[k];
        length2 += static_cast<double>(ray.dir[k]) * ray.dir[k];
    }
    // Projecting (hit − origin) on the direction and dividing by its squared length gives the
    // hit's parameter.
    t /= length2;
    if (!(ray.tMin <= t && t <= ray.tMax))
        return 0;
    ray.tMax = t;
    // The sign of s tells which face the ray meets: 1 for positive, 2 for negative, the kind
    // IsInside looks for.
    return s > 0 ? 1 : 2;
}

// Solves a·t² + 2b·t + c = 0 for |origin + t·dir − centre|² = radius2. For origin (0,0,−5),
// direction (0,0,1), centre 0 and radius2 1: a=1, b=−5, c=24, disc=1, so t1=4 and t2=6.
int DvnKDTree::IntersectRaySphere(const Vector& centre, float radius2, Ray& ray) {
    const double rel[3] = {ray.origin[0] - centre.x, ray.origin[1] - centre.y, ray.origin[2] - centre.z};
    double b = 0;
    double a = 0;
    double c = -static_cast<double>(radius2);
    for (int k = 0; k < 3; ++k) {
        b += ray.dir[k] * rel[k];
        a += static_cast<double>(ray.dir[k]) * ray.dir[k];
        c += rel[k] * rel[k];
    }
    // This is the quarter discriminant because b is half the linear coefficient; it is negative
    // when the line misses the sphere.
    const double disc = b * b - a * c;
    if (disc < 0)
        return 0;
    const double root = std::sqrt(disc);
    // t1 is the nearer root; when it already lies at or beyond tMax both roots do.
    const double t1 = (-b - root) / a;
    if (t1 >= ray.tMax)
        return 0;
    // Entry inside the range: result 1.
    if (t1 > ray.tMin) {
        ray.tMax = t1;
        return 1;
    }
    // The range starts inside the sphere or behind its entry, so the exit root is tried; a hit
    // there is result 2.
    const double t2 = (root - b) / a;
    if (ray.tMin < t2 && t2 < ray.tMax) {
        ray.tMax = t2;
        return 2;
    }
    return 0;
}

// ---- queries ----

DvnKDTree::KDNode* DvnKDTree::FindLeaf(const float* point) {
    // Descends from the root by the same tests as insertion until a leaf; a point on an axis split
    // goes to child 0.
    KDNode* node = &root;
    while (!node->IsLeaf()) {
        if (node->axis == 3)
            node = node->Child(inFrontOfPlane(*node, point) ? 1 : 0);
        else
            node = node->Child(node->split >= point[node->axis] ? 0 : 1);
    }
    return node;
}

// Returns 1 as soon as the control accepts an object (OnObject nonzero) whose point lies strictly
// within radius of the centre, 0 after a full walk, on bad input or when the stack cannot grow.
int DvnKDTree::TraverseSphere(KDNode* node, DvnKDTree* tree, const Vector& centre, float radius,
                              TraverseControl* control) {
    // A radius of zero, a negative one or NaN fails this test.
    if (!node || !tree || !(radius > 0))
        return 0;
    TraverseControl acceptAll;
    if (!control)
        control = &acceptAll;
    const float c[3] = {centre.x, centre.y, centre.z};
    const float radius2 = radius * radius;
    // The first push goes into the local 64-slot storage and cannot fail.
    WalkStack<KDNode*> pending;
    pending.Push(node);
    while (pending.Pop(node)) {
        bool outside = false;
        // The box is compared against the cube around the sphere, so boxes near a corner of that
        // cube are still visited.
        for (int k = 0; k < 3; ++k)
            outside = outside || c[k] + radius < node->boxMin[k] || c[k] - radius > node->boxMax[k];
        if (outside)
            continue;
        if (!node->IsLeaf()) {
            KDNode* first = node->Child(0);
            KDNode* second = node->Child(1);
            // Oblique nodes always queue both children; an axis split queues the far child only
            // when the sphere reaches past the split. With split 4 and centre 5, radius 0.5 gives
            // 4.5 < 4, false, and radius 2 gives 3 < 4, true.
            bool both = true;
            if (node->axis != 3) {
                const float at = c[node->axis];
                if (at > node->split) {
                    std::swap(first, second);
                    both = at - radius < node->split;
                } else {
                    both = at + radius >= node->split;
                }
            }
            // The nearer child is pushed last so it is popped first.
            if ((both && !pending.Push(second)) || !pending.Push(first)) {
                walkOutOfMemory();
                return 0;
            }
            continue;
        }
        // OnNode sees each leaf whose box passed the test, before any of its objects.
        control->OnNode(*node);
        // An object the control skips is never tested against the sphere.
        const bool stopped = visitObjects(*node, *control, [&](int index) {
            Vector scratch{0, 0, 0};
            tree->GetObjectPoint(&scratch, index);
            return distance2(scratch, centre) < radius2 && control->OnObject(index, 0.0f, 0) != 0;
        });
        if (stopped)
            return 1;
    }
    return 0;
}

// TraverseSphere stops when OnObject returns nonzero, so returning 1 on a failed Append ends the
// collection there.
void DvnKDTree::CollectSphere(const Vector& centre, float radius, DvnArray<int>& result) {
    // Collects into the caller's array; an array that cannot grow ends the
    // walk (and is then empty).
    class CB : public TraverseControl {
    public:
        explicit CB(DvnArray<int>& result) : result(result) {}
        // Returning 0 keeps the walk going, so every point in range is appended.
        int OnObject(int index, float, int) override { return result.Append(index) ? 0 : 1; }

    private:
        DvnArray<int>& result;
    };
    // Cleared first so the array holds only this query's indices.
    result.SetSize(0);
    CB collect(result);
    TraverseSphere(&root, this, centre, radius, &collect);
}

// Fills entries with up to k points within maxDistance, unordered, and returns how many it stored.
// The caller's array must hold k entries.
int DvnKDTree::FindNearest(const Vector& point, NearestEntry* entries, int k, float maxDistance,
                           TraverseControl* control) {
    if (k < 1 || !(maxDistance >= 0))
        return 0;
    TraverseControl acceptAll;
    if (!control)
        control = &acceptAll;
    int found = 0;
    // worst indexes the stored entry with the largest distance; the bound stays maxDistance² until
    // k entries are stored and then tracks that entry.
    int worst = -1;
    float bound = maxDistance * maxDistance;

    // A child waits with its box distance; the farther one is searched only
    // when that is still within the bound once the nearer one is done.
    struct Pending {
        KDNode* node;
        float distance2;
        bool checkBound;
    };
    WalkStack<Pending> pending;
    pending.Push({&root, 0.0f, false});
    Pending at{nullptr, 0.0f, false};
    while (pending.Pop(at)) {
        // The bound can shrink after a child is queued, so a farther child is checked again when
        // popped.
        if (at.checkBound && !(at.distance2 <= bound))
            continue;
        KDNode* node = at.node;
        if (!node->IsLeaf()) {
            KDNode* left = node->Child(0);
            KDNode* right = node->Child(1);
            // Box distances order the children and prune them; the nearer one always passes here,
            // as a node with both beyond the bound is skipped.
            const float dLeft = OrvoUtils::boxDistanceSquared(boxOf(*left), point);
            const float dRight = OrvoUtils::boxDistanceSquared(boxOf(*right), point);
            if (dLeft > bound && dRight > bound)
                continue;
            const bool rightFirst = dRight < dLeft;
            const Pending nearer{rightFirst ? right : left, rightFirst ? dRight : dLeft, false};
            const Pending farther{rightFirst ? left : right, rightFirst ? dLeft : dRight, true};
            // The nearer child goes on top and is searched first, which tightens the bound before
            // the farther one is checked.
            if (!pending.Push(farther) || !pending.Push(nearer)) {
                walkOutOfMemory();
                return found;
            }
            continue;
        }
        visitObjects(*node, *control, [&](int index) {
            Vector scratch{0, 0, 0};
            GetObjectPoint(&scratch, index);
            const float d2 = distance2(scratch, point);
            if (!(d2 <= bound))
                return false;
            // Filling phase: e.g. with k = 2, distances 9 then 4 leave worst at the 9 entry and
            // set the bound to 9.
            if (found < k) {
                if (worst < 0 || d2 > entries[worst].distance2)
                    worst = found;
                entries[found] = {index, d2};
                ++found;
                if (found == k)
                    bound = entries[worst].distance2;
            } else {
                // Full: the new point replaces the worst and the worst is found again by a scan;
                // with entries 4 and 9 a new distance 1 replaces 9, then the bound becomes 4. A
                // tie with the bound also replaces.
                entries[worst] = {index, d2};
                worst = 0;
                for (int j = 1; j < k; ++j)
                    if (entries[j].distance2 > entries[worst].distance2)
                        worst = j;
                bound = entries[worst].distance2;
            }
            // Never stops early, so each object of a leaf within the bound is considered.
            return false;
        });
    }
    return found;
}

// Returns the index of the last hit the control accepted, or −1. Each accepted hit leaves tMax at
// its parameter, so later boxes, far children and objects are tested against the shorter range;
// kind receives that hit's code.
int DvnKDTree::TraverseRay(KDNode* node, DvnKDTree* tree, Ray& ray, TraverseControl* control, float param,
                           int* kind) {
    if (!node || !tree)
        return -1;
    TraverseControl acceptAll;
    if (!control)
        control = &acceptAll;
    // The far child of a node that the ray crosses waits with the crossing's
    // parameter: once a hit nearer than that is known it is not visited.
    struct Pending {
        KDNode* node;
        double crossing;
        bool far;
    };
    int result = -1;
    WalkStack<Pending> pending;
    pending.Push({node, 0.0, false});
    Pending at{nullptr, 0.0, false};
    while (pending.Pop(at)) {
        // A far child waits until the near side is done; if a hit now ends the ray before the
        // crossing, the far side cannot hold a nearer one.
        if (at.far && at.crossing >= ray.tMax)
            continue;
        node = at.node;
        // The box test also runs on the near child, after tMax may have shrunk.
        if (!rayMeetsBox(*node, ray))
            continue;
        if (!node->IsLeaf()) {
            bool sides[2];
            // Which side of the split each end of the current range lies on: if both match only
            // that child can hold a hit.
            const double ends[2] = {ray.tMin, ray.tMax};
            for (int e = 0; e < 2; ++e) {
                if (node->axis == 3) {
                    const float p[3] = {static_cast<float>(ray.origin[0] + ray.dir[0] * ends[e]),
                                        static_cast<float>(ray.origin[1] + ray.dir[1] * ends[e]),
                                        static_cast<float>(ray.origin[2] + ray.dir[2] * ends[e])};
                    sides[e] = inFrontOfPlane(*node, p);
                } else {
                    sides[e] = ray.origin[node->axis] + ray.dir[node->axis] * ends[e] > node->split;
                }
            }
            // The near child is the side of the tMin end, where the ray starts.
            KDNode* nearChild = node->Child(sides[0] ? 1 : 0);
            KDNode* farChild = node->Child(sides[0] ? 0 : 1);
            bool pushed;
            if (sides[0] == sides[1]) {
                pushed = pending.Push({nearChild, 0.0, false});
            } else {
                double crossing;
                if (node->axis == 3) {
                    const ExtendedKDNode& plane = static_cast<const ExtendedKDNode&>(*node);
                    double offset = 0;
                    double along = 0;
                    for (int k = 0; k < 3; ++k) {
                        offset += (ray.origin[k] - plane.planePoint[k]) * plane.planeNormal[k];
                        along += static_cast<double>(ray.dir[k]) * plane.planeNormal[k];
                    }
                    crossing = -offset / along;
                } else {
                    // Axis split: e.g. origin x 0, direction x 2 (invDir 0.5), split 3 gives
                    // crossing 1.5.
                    crossing = (node->split - ray.origin[node->axis]) * ray.invDir[node->axis];
                }
                // The far child is pushed first so the near child is popped and searched before
                // it.
                pushed = pending.Push({farChild, crossing, true}) && pending.Push({nearChild, 0.0, false});
            }
            if (!pushed) {
                walkOutOfMemory();
                return result;
            }
            continue;
        }
        control->OnNode(*node);
        visitObjects(*node, *control, [&](int index) {
            // IntersectObject may shorten tMax; the saved value is restored when the control
            // rejects the hit.
            const double saved = ray.tMax;
            const int hit = tree->IntersectObject(index, ray, param);
            if (hit == 0)
                return false;
            if (control->OnObject(index, static_cast<float>(ray.tMax), hit) != 0) {
                ray.tMax = saved;
                return false;
            }
            // Only accepted hits write kind and result.
            if (kind)
                *kind = hit;
            result = index;
            return false;
        });
    }
    return result;
}

// Returns 1 when the nearest surface above the point along +z is met with kind 2 and, unless depth
// is 0, also the nearest surface below along −z, each at a parameter of at least −depth.
int DvnKDTree::IsInside(const Vector& point, float param, float depth) {
    Ray up;
    // A unit direction makes tMax a distance; the range runs from 0 to 1e18.
    up.Set(point, Vector{0, 0, 1}, 0, 0, 0, 1e18);
    int kind = 0;
    // No hit, or a nearest hit of any other kind, counts as outside.
    if (TraverseRay(&root, this, up, nullptr, param, &kind) < 0 || kind != 2)
        return 0;
    if (depth == 0)
        return 1;
    // tMax is the nearest hit's parameter. With depth −0.5 the surface above must be at least 0.5
    // away; a NaN depth fails here.
    if (!(up.tMax >= -depth))
        return 0;
    Ray down;
    down.Set(point, Vector{0, 0, -1}, 0, 0, 0, 1e18);
    kind = 0;
    if (TraverseRay(&root, this, down, nullptr, param, &kind) < 0 || kind != 2)
        return 0;
    return down.tMax >= -depth ? 1 : 0;
}

namespace {

// Parameter along the ray's axis and squared distance from it.
struct AxisPosition {
    double t;
    double distance2;
};

// With origin 0 and direction (2,0,0), the point (4,3,0) gives along 8, t = 8·0.25 = 2, offset
// (0,3,0) and distance² 9.
AxisPosition onAxis(const DvnKDTree::Ray& ray, const double* p) {
    double rel[3];
    double along = 0;
    for (int k = 0; k < 3; ++k) {
        rel[k] = p[k] - ray.origin[k];
        along += rel[k] * ray.dir[k];
    }
    const double t = along * ray.invDirLength2;
    double d2 = 0;
    for (int k = 0; k < 3; ++k) {
        const double off = rel[k] - ray.dir[k] * t;
        d2 += off * off;
    }
    return {t, d2};
}

// Linear in t: radius 0.1 and slope 0.05 give 0.6 at t = 10. The value can be negative; the
// callers square it or take its absolute value.
double coneRadiusAt(const DvnKDTree::Ray& ray, double t) { return t * ray.coneSlope + ray.coneRadius; }

// The cone ends in a flat disk at tMin and at tMax. A box that meets the
// cone only through such an end (a face cut by the end's rim, an edge
// through the disk) holds no corner inside the cone, crosses its side with
// no edge, and misses its axis, so the other tests do not see it.
bool coneEndMeetsBox(const KDNode& box, const DvnKDTree::Ray& ray, double t0, const double (*corners)[3],
                     const double* t) {
    // An end at an infinite parameter has no disk to test.
    if (!std::isfinite(t0))
        return false;
    double centre[3];
    double length2 = 0;
    for (int k = 0; k < 3; ++k) {
        centre[k] = ray.origin[k] + ray.dir[k] * t0;
        length2 += static_cast<double>(ray.dir[k]) * ray.dir[k];
    }
    const double radius = std::fabs(coneRadiusAt(ray, t0));
    const double radius2 = radius * radius;
    if (!(length2 > 0))
        return false;
    // Edges that pass through the end's plane inside the disk.
    for (int a = 0; a < 8; ++a) {
        // Each of the 12 box edges is taken once, from a corner with bit k clear to the corner
        // with it set.
        for (int k = 0; k < 3; ++k) {
            if ((a >> k) & 1)
                continue;
            const int b = a | (1 << k);
            // The axis parameter varies linearly along an edge, so the edge crosses the end's
            // plane when its two corner parameters straddle t0.
            if ((t[a] - t0) * (t[b] - t0) > 0 || t[a] == t[b])
                continue;
            // s is the fraction along the edge where it meets the plane; the point there is tested
            // against the disk's radius.
            const double s = (t0 - t[a]) / (t[b] - t[a]);
            double d2 = 0;
            for (int j = 0; j < 3; ++j) {
                const double off = corners[a][j] + s * (corners[b][j] - corners[a][j]) - centre[j];
                d2 += off * off;
            }
            if (d2 <= radius2)
                return true;
        }
    }
    // The rim where it crosses each face's plane x[k] = c: in the end's
    // plane, the points v from the centre with v[k] = c - centre[k] lie on
    // a line at distance |c - centre[k]| / |w| (w: e_k less its part along
    // the axis), running along dir x e_k.
    for (int k = 0; k < 3; ++k) {
        // w is e_k less its part along the unnormalised direction, so w lies in the end's plane
        // and w·w equals w[k]; moving w·delta/w2 from the centre changes coordinate k by exactly
        // delta.
        double w[3] = {0, 0, 0};
        w[k] = 1;
        for (int j = 0; j < 3; ++j)
            w[j] -= ray.dir[j] * (ray.dir[k] / length2);
        const double w2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
        if (w2 < 1e-12)
            continue;  // the end is parallel to these faces
        // along is dir × e_k: it stays in the end's plane and keeps coordinate k fixed.
        double along[3] = {0, 0, 0};
        const int k1 = (k + 1) % 3;
        const int k2 = (k + 2) % 3;
        along[k1] = ray.dir[k2];
        along[k2] = -ray.dir[k1];
        const double alongLength = std::sqrt(along[k1] * along[k1] + along[k2] * along[k2]);
        for (double face : {static_cast<double>(box.boxMin[k]), static_cast<double>(box.boxMax[k])}) {
            const double delta = face - centre[k];
            // Squared half-chord of the rim on that line; a negative value means the face's plane
            // misses the rim.
            const double reach2 = radius2 - delta * delta / w2;
            if (reach2 < 0)
                continue;
            // Dividing by |along| turns the chord length into a step along the unnormalised
            // vector.
            const double reach = std::sqrt(reach2) / alongLength;
            for (double sign : {-1.0, 1.0}) {
                bool onFace = true;
                for (int j : {k1, k2}) {
                    // Each of the two rim points must lie within the face's extent in the other
                    // two coordinates.
                    const double p = centre[j] + w[j] * (delta / w2) + sign * reach * along[j];
                    onFace = onFace && p >= box.boxMin[j] && p <= box.boxMax[j];
                }
                if (onFace)
                    return true;
            }
        }
    }
    return false;
}

}  // namespace

// The cone meets the box if its axis segment does, if a corner lies inside it between tMin and
// tMax, if an edge crosses its side surface in that range, or if a box face or edge meets one of
// its end disks.
bool DvnKDTree::ConeMeetsBox(const KDNode& box, const Ray& ray) {
    if (rayMeetsBox(box, ray))
        return true;
    double corners[8][3];
    double t[8];
    int kind[8];
    // Corner c takes max on axis k when bit k of c is set.
    for (int c = 0; c < 8; ++c) {
        for (int k = 0; k < 3; ++k)
            corners[c][k] = (c >> k) & 1 ? box.boxMax[k] : box.boxMin[k];
        const AxisPosition at = onAxis(ray, corners[c]);
        t[c] = at.t;
        // kind sorts each corner as before (0), within (1) or past (2) the ray's range.
        kind[c] = at.t <= ray.tMin ? 0 : (at.t <= ray.tMax ? 1 : 2);
        const double r = coneRadiusAt(ray, at.t);
        if (kind[c] == 1 && at.distance2 < r * r)
            return true;
    }
    // Edges from corner a to a corner b that differs in one coordinate.
    for (int a = 0; a < 8; ++a) {
        for (int k = 0; k < 3; ++k) {
            if ((a >> k) & 1)
                continue;
            const int b = a | (1 << k);
            // Both corners before tMin or both past tMax: the edge never enters the cone's stretch
            // of axis.
            if (kind[a] == kind[b] && kind[a] != 1)
                continue;
            // Offsets from the axis at both ends, and the cone's radius
            // there; the edge meets the cone's surface where they match.
            double wa[3];
            double dw[3];
            for (int j = 0; j < 3; ++j) {
                wa[j] = corners[a][j] - ray.origin[j] - ray.dir[j] * t[a];
                dw[j] = (corners[b][j] - ray.origin[j] - ray.dir[j] * t[b]) - wa[j];
            }
            const double ra = coneRadiusAt(ray, t[a]);
            const double dr = (t[b] - t[a]) * ray.coneSlope;
            // Writing the offset from the axis as wa + s·dw and the radius as ra + s·dr, the edge
            // meets the surface where |offset|² = radius², a quadratic in s with these
            // coefficients.
            const double qa = dw[0] * dw[0] + dw[1] * dw[1] + dw[2] * dw[2] - dr * dr;
            const double qb = 2 * (wa[0] * dw[0] + wa[1] * dw[1] + wa[2] * dw[2] - ra * dr);
            const double qc = wa[0] * wa[0] + wa[1] * wa[1] + wa[2] * wa[2] - ra * ra;
            double roots[2];
            int rootCount = 0;
            // A near-zero leading term falls back to the linear root; when both leading terms are
            // near zero there is no root.
            if (std::fabs(qa) >= 1e-6) {
                const double disc = qb * qb - 4 * qa * qc;
                if (disc >= 0) {
                    const double root = std::sqrt(disc);
                    roots[rootCount++] = (-qb - root) / (2 * qa);
                    roots[rootCount++] = (-qb + root) / (2 * qa);
                }
            } else if (std::fabs(qb) >= 1e-8) {
                roots[rootCount++] = -qc / qb;
            }
            for (int r = 0; r < rootCount; ++r) {
                const double s = roots[r];
                // Only the open edge interior counts; corners were already tested.
                if (!(s > 0 && s < 1))
                    continue;
                // The crossing must also lie within [tMin, tMax) along the axis.
                const double along = t[a] + s * (t[b] - t[a]);
                if (ray.tMin <= along && along < ray.tMax)
                    return true;
            }
        }
    }
    // Both end disks are checked last, as the existing comment on coneEndMeetsBox explains.
    return coneEndMeetsBox(box, ray, ray.tMin, corners, t) || coneEndMeetsBox(box, ray, ray.tMax, corners, t);
}

// Walks every node whose box the cone meets; the control sees each leaf point inside the cone's
// radius at its axis parameter, even outside [tMin, tMax]. Only accepted points within (tMin,
// tMax] become the result, shortening tMax and so narrowing later box tests.
int DvnKDTree::TraverseCone(KDNode* node, DvnKDTree* tree, Ray& ray, TraverseControl* control) {
    if (!node || !tree)
        return -1;
    TraverseControl acceptAll;
    if (!control)
        control = &acceptAll;
    int result = -1;
    WalkStack<KDNode*> pending;
    pending.Push(node);
    while (pending.Pop(node)) {
        if (!ConeMeetsBox(*node, ray))
            continue;
        if (!node->IsLeaf()) {
            KDNode* first = node->Child(0);
            KDNode* second = node->Child(1);
            // The child on the origin's side of an axis split is visited first; oblique nodes keep
            // child 0 first.
            if (node->axis != 3 && ray.origin[node->axis] > node->split)
                std::swap(first, second);
            if (!pending.Push(second) || !pending.Push(first)) {
                walkOutOfMemory();
                return result;
            }
            continue;
        }
        control->OnNode(*node);
        visitObjects(*node, *control, [&](int index) {
            Vector scratch{0, 0, 0};
            const Vector* p = tree->GetObjectPoint(&scratch, index);
            const double at[3] = {p->x, p->y, p->z};
            const AxisPosition position = onAxis(ray, at);
            const double r = coneRadiusAt(ray, position.t);
            if (position.distance2 > r * r)
                return false;
            // The squared distance is passed as the raw bits of its float in OnObject's integer
            // argument.
            const float d2 = static_cast<float>(position.distance2);
            int info;
            std::memcpy(&info, &d2, sizeof info);
            if (control->OnObject(index, static_cast<float>(position.t), info) != 0)
                return false;
            // Points at or before tMin, or past tMax, are passed to the control but never become
            // the result.
            if (ray.tMin < position.t && position.t <= ray.tMax) {
                ray.tMax = position.t;
                result = index;
            }
            return false;
        });
    }
    return result;
}

// ---- insertion ----

int DvnKDTree::PrepareInsert(int pointMode) {
    // Reset first; then the root becomes an empty leaf with an owned array of LeafCapacity entries
    // for AddObject to fill. Returns 0 when that array cannot be allocated.
    Reset();
    int32_t* indices = KDNode::NewIndexArray(LeafCapacity);
    if (!indices)
        return 0;
    root.items.indices = indices;
    root.ownsIndices = 1;
    root.count = 0;
    // Clears the out-of-memory and undivided bits left by any earlier build.
    status.store(0);
    undividedCount.store(0);
    flags.store(FlagBuilt | (pointMode ? FlagPoints : 0));
    return 1;
}

namespace {

// An owned index array for a leaf that holds `held` entries, with room for
// `needed`; false when memory ran out (the leaf is unchanged).
bool ownRoomFor(KDNode& leaf, int64_t held, int64_t needed) {
    // An owned array already big enough is kept as is; a shared array is never written into.
    if (leaf.ownsIndices && KDNode::IndexCapacity(leaf.items.indices) >= needed)
        return true;
    // Capacity comes from leafCapacityFor, e.g. 33 needed gives 64.
    int32_t* indices = KDNode::NewIndexArray(leafCapacityFor(needed));
    if (!indices)
        return false;
    if (held > 0)
        std::memcpy(indices, leaf.items.indices, static_cast<size_t>(held) * sizeof(int32_t));
    // A shared array belongs elsewhere and is left alone.
    if (leaf.ownsIndices)
        KDNode::FreeIndexArray(leaf.items.indices);
    leaf.items.indices = indices;
    leaf.ownsIndices = 1;
    return true;
}

// The result may refer to scratch, so it holds only until the next call with the same scratch.
const Vector& pointOf(DvnKDTree& tree, int index, Vector& scratch) { return *tree.GetObjectPoint(&scratch, index); }

// Splits a full insertion leaf at the mean of its points along the longest
// axis of its box. When the points all fall on one side of that but spread
// along the axis, the middle of their spread divides them instead; when they
// coincide along it the split is one-sided, and the full child, whose box
// is then that of its points, divides at its next insertion.
int splitFullLeaf(KDNode& leaf, DvnKDTree& tree) {
    const int64_t n = leaf.count;
    const int32_t* indices = leaf.items.indices;
    const int axis = longestAxis(leaf);
    Vector scratch{0, 0, 0};
    double sum = 0;
    float low = 1e20f;
    float high = -1e20f;
    for (int64_t i = 0; i < n; ++i) {
        const float c = coord(pointOf(tree, indices[i], scratch), axis);
        sum += c;
        low = std::min(low, c);
        high = std::max(high, c);
    }
    // The mean is rounded to float before use, so the points are divided by exactly the value
    // stored in split, which insertion later tests against.
    double threshold = static_cast<float>(sum * (1.0 / static_cast<double>(n)));
    auto countRight = [&](double at) {
        int64_t right = 0;
        for (int64_t i = 0; i < n; ++i)
            if (coord(pointOf(tree, indices[i], scratch), axis) >= at)
                ++right;
        return right;
    };
    int64_t right = countRight(threshold);
    // Rounding can put the mean beyond every point; the midpoint of low and high then divides
    // them.
    if ((right == 0 || right == n) && low < high) {
        threshold = 0.5 * (static_cast<double>(low) + high);
        right = countRight(threshold);
    }
    const int64_t sizes[2] = {n - right, right};

    // On any failure below the leaf keeps its points and the whole build is told to stop.
    KDNode* children = tree.nodePool.Alloc(2);
    if (!children) {
        outOfMemory(tree);
        dvnLog("#Out of memory in DvnKDTree::KDNode::AddObject 1\n");
        return 0;
    }
    int32_t* arrays[2];
    for (int side = 0; side < 2; ++side) {
        // Each child gets room for its share: 20 and 12 points get 32 each, 40 would get 64.
        arrays[side] = KDNode::NewIndexArray(leafCapacityFor(sizes[side]));
        if (!arrays[side]) {
            if (side == 1)
                KDNode::FreeIndexArray(arrays[0]);
            outOfMemory(tree);
            dvnLog("#Out of memory in DvnKDTree::KDNode::AddObject 2\n");
            return 0;
        }
    }
    for (int side = 0; side < 2; ++side) {
        children[side].items.indices = arrays[side];
        children[side].ownsIndices = 1;
        children[side].count = 0;
    }
    // Each point goes to the side its coordinate compares to the threshold, and the child's box
    // grows to cover it.
    for (int64_t i = 0; i < n; ++i) {
        const Vector& p = pointOf(tree, indices[i], scratch);
        KDNode& child = children[coord(p, axis) >= threshold ? 1 : 0];
        child.items.indices[child.count++] = indices[i];
        growBox(child, p);
    }
    if (leaf.ownsIndices)
        KDNode::FreeIndexArray(leaf.items.indices);
    // The node's count stays n: an inner node's count is the number of points under it.
    leaf.items.children = children;
    leaf.childrenExtended = 0;
    leaf.split = static_cast<float>(threshold);
    leaf.axis = static_cast<int8_t>(axis);
    return 1;
}

}  // namespace

// Gives each leaf below this node a fresh owned array sized by leafCapacityFor, copying its
// entries; an array already owned is freed. Returns 0 at the first failed allocation, with the
// leaves done so far converted.
int DvnKDTree::KDNode::MakeLeavesOwned() {
    WalkStack<KDNode*> pending;
    pending.Push(this);
    KDNode* node = nullptr;
    while (pending.Pop(node)) {
        if (!node->IsLeaf()) {
            if (!pending.Push(node->Child(1)) || !pending.Push(node->Child(0)))
                return 0;
            continue;
        }
        int32_t* indices = NewIndexArray(leafCapacityFor(node->count));
        if (!indices)
            return 0;
        if (node->count > 0)
            std::memcpy(indices, node->items.indices, static_cast<size_t>(node->count) * sizeof(int32_t));
        if (node->ownsIndices)
            FreeIndexArray(node->items.indices);
        node->items.indices = indices;
        node->ownsIndices = 1;
    }
    return 1;
}

// Grows the count and box of each node on the point's path, stores its index in the leaf, then
// splits the leaf when it reaches LeafCapacity. Returns 0 only when memory runs out.
int DvnKDTree::KDNode::AddObject(DvnKDTree* tree, int index) {
    Vector p{0, 0, 0};
    tree->GetObjectPoint(&p, index);
    // A point without a place in space would make every box it grows NaN.
    if (!isFinite(p)) {
        // The point is counted as undivided and stored nowhere; the call still reports success.
        tree->undividedCount.fetch_add(1);
        tree->status.fetch_or(StatusUndivided);
        return 1;
    }
    const float at[3] = {p.x, p.y, p.z};
    KDNode* node = this;
    for (;;) {
        // Counts and boxes grow on the way down, so every ancestor includes the new point.
        ++node->count;
        growBox(*node, p);
        if (node->IsLeaf())
            break;
        if (node->axis == 3)
            node = node->Child(inFrontOfPlane(*node, at) ? 1 : 0);
        else
            node = node->Child(at[node->axis] >= node->split ? 1 : 0);
    }
    // A leaf of a point build shares its entries, and one of a box build has
    // no spare room: either gets an array of its own first.
    if (!ownRoomFor(*node, node->count - 1, node->count)) {
        --node->count;
        outOfMemory(*tree);
        dvnLog("#Out of memory in DvnKDTree::KDNode::AddObject 2\n");
        return 0;
    }
    // The new index goes at the end of the leaf's entries.
    node->items.indices[node->count - 1] = index;
    // isFlat compares squared extent with squared distance from the origin: a box about 1000 units
    // out is flat below roughly 0.01 across. Once a flat leaf holds two entries each further point
    // is dropped from it and counted as undivided.
    if (isFlat(*node)) {
        if (node->count > 2) {
            --node->count;
            tree->undividedCount.fetch_add(1);
            tree->status.fetch_or(StatusUndivided);
        }
        return 1;
    }
    // The insertion that brings a leaf to LeafCapacity entries divides it.
    if (node->count >= LeafCapacity)
        return splitFullLeaf(*node, *tree);
    return 1;
}

}  // namespace DVNUtils
