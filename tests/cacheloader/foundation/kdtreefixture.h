// A KD tree over generated objects: spheres (also seen as their centres,
// their bounding boxes or rotated boxes around them) or triangles, with
// brute-force answers to compare the tree's queries with.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cacheloader/foundation/dvnkdtree.h"

namespace kdtest {

using DVNUtils::DvnKDTree;
using OrvoUtils::Box;
using OrvoUtils::Transform;
using OrvoUtils::Vector;
using KDNode = DvnKDTree::KDNode;

// Small vector arithmetic used for centre plus or minus radius and for cluster offsets.
inline Vector operator+(Vector a, Vector b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector operator-(Vector a, Vector b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector operator*(Vector a, float s) { return {a.x * s, a.y * s, a.z * s}; }

// Axis 0 is x, 1 is y, any other value z.
inline float coordOf(const Vector& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// The tree's own float formula, so that boundary cases agree.
inline float distance2(const Vector& a, const Vector& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    // Adding the squares one at a time in x, y, z order fixes the rounding, so brute-force results
    // match the tree's at exact boundaries.
    float sum = 0.0f;
    sum += dx * dx;
    sum += dy * dy;
    sum += dz * dz;
    return sum;
}

// Feeds test objects to the tree through its callbacks; the vectors are filled before building,
// and the object count is the triangles' if there are any, else the centres'.
class TestTree : public DvnKDTree {
public:
    std::vector<Vector> centres;
    std::vector<float> radii;                         // spheres; empty: points
    std::vector<Transform> frames;                    // oriented boxes; empty: axis-aligned
    std::vector<std::array<Vector, 3>> triangles;     // when given, the objects are these
    std::function<int(int)> progressAnswer;           // OnProgress's answer; none: 0
    std::vector<int> progressCalls;
    int triangleFlags = 0;

    int size() const { return static_cast<int>(triangles.empty() ? centres.size() : triangles.size()); }
    // Without radii every sphere has radius 0, so boxes shrink to points.
    float radius(int i) const { return radii.empty() ? 0.0f : radii[static_cast<size_t>(i)]; }

    void GetObjectBox(int i, Box* box) override {
        if (!triangles.empty()) {
            const auto& t = triangles[static_cast<size_t>(i)];
            // A triangle's box is the per-axis minimum and maximum of its three corners; otherwise
            // the box is a cube of half-side r around the centre.
            box->min = {std::min({t[0].x, t[1].x, t[2].x}), std::min({t[0].y, t[1].y, t[2].y}),
                        std::min({t[0].z, t[1].z, t[2].z})};
            box->max = {std::max({t[0].x, t[1].x, t[2].x}), std::max({t[0].y, t[1].y, t[2].y}),
                        std::max({t[0].z, t[1].z, t[2].z})};
            return;
        }
        const float r = radius(i);
        box->min = centres[static_cast<size_t>(i)] - Vector{r, r, r};
        box->max = centres[static_cast<size_t>(i)] + Vector{r, r, r};
    }
    const Vector* GetObjectPoint(Vector* scratch, int i) override {
        *scratch = centres[static_cast<size_t>(i)];
        return scratch;
    }
    void GetObjectTransform(int i, Transform* t) override {
        if (!frames.empty()) {
            *t = frames[static_cast<size_t>(i)];
            return;
        }
        // Without frames, the frame's three axes are scaled by the radius and its last member is
        // the centre, so the rotated box is the axis-aligned cube.
        const float r = radius(i);
        *t = {{r, 0, 0}, {0, r, 0}, {0, 0, r}, centres[static_cast<size_t>(i)]};
    }
    // The float parameter is ignored; a non-zero return means a hit, and the sphere test is given
    // the squared radius.
    int IntersectObject(int i, Ray& ray, float) override {
        if (!triangles.empty())
            return IntersectRayTriangle(triangles[static_cast<size_t>(i)].data(), ray, triangleFlags);
        const float r = radius(i);
        return IntersectRaySphere(centres[static_cast<size_t>(i)], r * r, ray);
    }
    int OnProgress(int total) override {
        progressCalls.push_back(total);
        // Each total is recorded; the answer comes from progressAnswer if set, else 0.
        return progressAnswer ? progressAnswer(total) : 0;
    }
};

// Point sets of the shapes that trouble a KD tree.
enum class Shape { Uniform, Clustered, Duplicates, Coplanar, Line };

inline const char* shapeName(Shape s) {
    switch (s) {
        case Shape::Uniform: return "uniform";
        case Shape::Clustered: return "clustered";
        case Shape::Duplicates: return "duplicates";
        case Shape::Coplanar: return "coplanar";
        case Shape::Line: return "line";
    }
    // Reached only for values outside the enumerators.
    return "?";
}

inline std::vector<Vector> makePoints(Shape shape, int n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-100.0f, 100.0f);
    std::normal_distribution<float> blob(0.0f, 0.5f);
    std::vector<Vector> points;
    std::vector<Vector> centres;
    // The eight centres are drawn for every shape, so the same seed always starts the random
    // stream the same way.
    for (int i = 0; i < 8; ++i)
        centres.push_back({unit(random), unit(random), unit(random)});
    for (int i = 0; i < n; ++i) {
        switch (shape) {
            case Shape::Uniform: points.push_back({unit(random), unit(random), unit(random)}); break;
            case Shape::Clustered:
                points.push_back(centres[static_cast<size_t>(i) % 8] + Vector{blob(random), blob(random), blob(random)});
                break;
            // Duplicates reuse only the first five centres, chosen from raw engine output.
            case Shape::Duplicates: points.push_back(centres[random() % 5]); break;
            case Shape::Coplanar: points.push_back({unit(random), unit(random), 7.0f}); break;
            case Shape::Line: {
                const float t = unit(random);
                points.push_back({t, 2 * t, -t});
                break;
            }
        }
    }
    return points;
}

inline std::vector<int> bruteSphere(const std::vector<Vector>& points, Vector centre, float radius) {
    std::vector<int> inside;
    for (size_t i = 0; i < points.size(); ++i)
        if (std::isfinite(points[i].x) && distance2(points[i], centre) < radius * radius)
            inside.push_back(static_cast<int>(i));
    return inside;
}

// Returns squared distances, not indices, ascending and cut to k, so ties among equal points need
// no ordering rule.
inline std::vector<float> bruteNearest(const std::vector<Vector>& points, Vector at, int k, float maxDistance) {
    std::vector<float> d;
    for (const Vector& p : points) {
        const float d2 = distance2(p, at);
        if (d2 <= maxDistance * maxDistance)
            d.push_back(d2);
    }
    std::sort(d.begin(), d.end());
    if (d.size() > static_cast<size_t>(k))
        d.resize(static_cast<size_t>(k));
    return d;
}

// The nearest hit over every object, as the tree would report it.
struct Hit {
    int index = -1;
    double t = 0;
    int kind = 0;
};

inline Hit bruteRay(TestTree& tree, DvnKDTree::Ray ray) {
    Hit best;
    for (int i = 0; i < tree.size(); ++i) {
        // The same ray object is passed to each test, so whatever a hit does to tMax carries over
        // to the next object; the last object reporting a hit wins.
        const int kind = tree.IntersectObject(i, ray, 0.0f);
        if (kind != 0)
            best = {i, ray.tMax, kind};
    }
    // t is the ray's final tMax even when nothing was hit.
    best.t = ray.tMax;
    return best;
}

inline Hit treeRay(TestTree& tree, DvnKDTree::Ray ray) {
    Hit hit;
    hit.index = DvnKDTree::TraverseRay(&tree.root, &tree, ray, nullptr, 0.0f, &hit.kind);
    hit.t = ray.tMax;
    return hit;
}

// Nearest point inside the cone by parameter, worked out on its own.
inline Hit bruteCone(const std::vector<Vector>& points, const DvnKDTree::Ray& ray) {
    Hit best;
    best.t = ray.tMax;
    for (size_t i = 0; i < points.size(); ++i) {
        const double rel[3] = {points[i].x - ray.origin[0], points[i].y - ray.origin[1], points[i].z - ray.origin[2]};
        // t is the projection of the point onto the ray, scaled by invDirLength2; d2 is the
        // squared distance to that projection. If dir is (2,0,0) with invDirLength2 0.25 and the
        // point is (4,1,0) from the origin, t = 8 * 0.25 = 2 and d2 = 1.
        const double t = (rel[0] * ray.dir[0] + rel[1] * ray.dir[1] + rel[2] * ray.dir[2]) * ray.invDirLength2;
        double d2 = 0;
        for (int k = 0; k < 3; ++k)
            d2 += (rel[k] - ray.dir[k] * t) * (rel[k] - ray.dir[k] * t);
        const double r = t * ray.coneSlope + ray.coneRadius;
        // The cone's radius grows with t; of points within it and past tMin, the smallest t wins,
        // and on equal t the later index replaces the earlier.
        if (d2 <= r * r && ray.tMin < t && t <= best.t) {
            best.t = t;
            best.index = static_cast<int>(i);
        }
    }
    return best;
}

// Walks every node, parents before children, left before right.
inline void forEachNode(KDNode& top, const std::function<void(KDNode&, int depth)>& visit) {
    // An explicit stack avoids recursion on deep trees; child 1 is pushed first so child 0 is
    // popped first.
    std::vector<std::pair<KDNode*, int>> pending{{&top, 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        visit(*node, depth);
        if (!node->IsLeaf()) {
            pending.push_back({node->Child(1), depth + 1});
            pending.push_back({node->Child(0), depth + 1});
        }
    }
}

inline int treeDepth(KDNode& top) {
    // The root is depth 0, so a tree that is one leaf gives 0.
    int deepest = 0;
    forEachNode(top, [&](KDNode&, int depth) { deepest = std::max(deepest, depth); });
    return deepest;
}

// Every object the leaves hold, each once per leaf it is in.
inline std::vector<int> leafObjects(KDNode& top) {
    std::vector<int> all;
    forEachNode(top, [&](KDNode& node, int) {
        if (node.IsLeaf())
            all.insert(all.end(), node.items.indices, node.items.indices + node.count);
    });
    // Sorting lets the result be compared with a sorted expected list; objects that span several
    // leaves appear more than once.
    std::sort(all.begin(), all.end());
    return all;
}

// The tree's shape and contents as text, for comparing two builds.
inline std::string dump(KDNode& top) {
    std::string text;
    forEachNode(top, [&](KDNode& node, int depth) {
        char line[256];
        // %.9g prints a float exactly enough to tell any two values apart; leaves print split 0,
        // and the buffer cuts off anything past 255 characters.
        std::snprintf(line, sizeof line, "%d a%d s%.9g n%d [%.9g %.9g %.9g | %.9g %.9g %.9g]", depth, node.axis,
                      node.IsLeaf() ? 0.0 : double(node.split), node.count, node.boxMin[0], node.boxMin[1],
                      node.boxMin[2], node.boxMax[0], node.boxMax[1], node.boxMax[2]);
        text += line;
        if (node.IsLeaf())
            for (int i = 0; i < node.count; ++i)
                text += " " + std::to_string(node.items.indices[i]);
        text += "\n";
    });
    return text;
}

}  // namespace kdtest
