// The KD tree's nodes, node pools and building.
#include "cacheloader/foundation/dvnkdtree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "cacheloader/foundation/dvnlog.h"
#include "cacheloader/foundation/dvnkdtreeparts.h"
#include "cacheloader/foundation/libraryload.h"
#include "cacheloader/foundation/loaderthreadmanager.h"

namespace DVNUtils {

using OrvoUtils::Box;
using OrvoUtils::Transform;
using OrvoUtils::Vector;
using namespace kdtree;

// ---- nodes ----

DvnKDTree::KDNode::KDNode()
    : split(0.0f), count(0), axis(-1), extended(0), childrenExtended(0), ownsIndices(1) {
    // A new node is an empty leaf that owns no index array yet.
    items.indices = nullptr;
    setEmptyBox(*this);
}

DvnKDTree::KDNode::~KDNode() { Clear(); }

// Only a leaf that owns its index array frees it: an internal node's children belong to the node
// pools, and point-mode leaves view the tree's one shared array.
void DvnKDTree::KDNode::Clear() {
    if (IsLeaf() && ownsIndices)
        FreeIndexArray(items.indices);
    items.indices = nullptr;
    count = 0;
    axis = -1;
}

// Both children sit side by side in one pool allocation, so side 1 is the next element; extended
// children must be stepped by their own size, or side 1 would land inside side 0.
DvnKDTree::KDNode* DvnKDTree::KDNode::Child(int side) const {
    if (childrenExtended)
        return static_cast<ExtendedKDNode*>(items.children) + side;
    return items.children + side;
}

// The capacity is stored in a hidden int32 just before the returned pointer, which IndexCapacity
// reads and FreeIndexArray steps back over: capacity 5 makes a block of 6 ints whose first holds
// 5. A capacity outside 0 to INT32_MAX gives null.
int32_t* DvnKDTree::KDNode::NewIndexArray(int64_t capacity) {
    if (capacity < 0 || capacity > INT32_MAX)
        return nullptr;
    int32_t* block = newArray<int32_t>(static_cast<size_t>(capacity) + 1);
    if (!block)
        return nullptr;
    block[0] = static_cast<int32_t>(capacity);
    return block + 1;
}

void DvnKDTree::KDNode::FreeIndexArray(int32_t* indices) {
    if (indices)
        freeArray(indices - 1);
}

int64_t DvnKDTree::KDNode::IndexCapacity(const int32_t* indices) { return indices ? indices[-1] : 0; }

DvnKDTree::ExtendedKDNode::ExtendedKDNode() : planePoint{0, 0, 0}, planeNormal{0, 0, 0} { extended = 1; }

// ---- node pools ----

DvnKDTree::NodePool::NodePool(bool extendedNodes) : extendedNodes(extendedNodes) {}

DvnKDTree::NodePool::~NodePool() { Release(); }

DvnKDTree::KDNode* DvnKDTree::NodePool::nodeAt(KDNode* chunk, int i) const {
    if (extendedNodes)
        return static_cast<ExtendedKDNode*>(chunk) + i;
    return chunk + i;
}

// delete[] with the chunk's real type runs each node's destructor, which frees any index array
// that node still owns.
void DvnKDTree::NodePool::freeChunk(KDNode* chunk) {
    if (extendedNodes)
        delete[] static_cast<ExtendedKDNode*>(chunk);
    else
        delete[] chunk;
}

// Hands out n adjacent nodes (1 to ChunkSize) from the current chunk under the lock, as division
// workers share the pool; when they do not fit, a fresh chunk becomes current and the old one's
// remainder stays unused. Null when the list or the chunk cannot be made.
DvnKDTree::KDNode* DvnKDTree::NodePool::Alloc(int n) {
    if (n < 1 || n > ChunkSize)
        return nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (used + n > ChunkSize) {
        // The list grows before the chunk is made: a DvnArray whose growth
        // fails empties itself, which would lose the chunks in use.
        if (chunks.count == chunks.capacity) {
            // Capacity runs 0, 16, 48, 112 chunks as the list fills.
            const int32_t bigger = chunks.capacity * 2 + 16;
            KDNode** block = newArray<KDNode*>(static_cast<size_t>(bigger));
            if (!block)
                return nullptr;
            if (chunks.count > 0)
                std::memcpy(block, chunks.data, static_cast<size_t>(chunks.count) * sizeof(KDNode*));
            freeArray(chunks.data);
            chunks.data = block;
            chunks.capacity = bigger;
        }
        KDNode* chunk = nullptr;
        if (extendedNodes) {
            ExtendedKDNode* made = nullptr;
            if (!newArray(made, ChunkSize))
                return nullptr;
            chunk = made;
        } else if (!newArray(chunk, ChunkSize)) {
            return nullptr;
        }
        // The list has room by now, so Append cannot grow it and empty it.
        chunks.Append(chunk);
        current = chunk;
        used = 0;
    }
    KDNode* node = nodeAt(current, used);
    used += n;
    return node;
}

void DvnKDTree::NodePool::Release() {
    std::lock_guard<std::mutex> guard(lock);
    for (int32_t i = 0; i < chunks.count; ++i)
        freeChunk(chunks.data[i]);
    chunks.Clear();
    current = nullptr;
    // Setting used to ChunkSize makes the next Alloc start a fresh chunk instead of using the
    // freed one.
    used = ChunkSize;
}

// ---- parallel division ----

DvnKDTree::MTDivide::MTDivide(KDNode* node, DvnKDTree* tree, int depth) : node(node), tree(tree), depth(depth) {}

// The dividing thread waits for doneEvent before the job goes.
DvnKDTree::MTDivide::~MTDivide() = default;

// The division method follows the tree's mode flags. running is cleared before doneEvent is set,
// because the root thread polls running and the job leaves scope once the event lets the dividing
// thread go.
void DvnKDTree::MTDivide::run(void*) {
    const uint32_t mode = tree->flags.load();
    if (mode & FlagOrientedBoxes)
        node->DivideMB(tree, depth);
    else if (mode & FlagPoints)
        node->DivideP(tree, depth);
    else
        node->Divide(tree, depth);
    running.store(0);
    doneEvent.Set();
}

const char* DvnKDTree::MTDivide::getName() { return "DvnKDTree::MTDivide"; }

// ---- the tree ----

DvnKDTree::DvnKDTree() = default;

DvnKDTree::~DvnKDTree() { Reset(); }

int DvnKDTree::IntersectObject(int, Ray&, float) { return 0; }

int DvnKDTree::OnProgress(int) { return 0; }

void DvnKDTree::Reset() {
    // The pools go first, freeing the children and their index arrays; the root's Clear then frees
    // only an index array it owns, and the shared point-mode array is freed here.
    nodePool.Release();
    extendedNodePool.Release();
    root.Clear();
    freeArray(sharedIndices);
    sharedIndices = nullptr;
    flags.store(0);
}

// Gives floor(log2(processors)) - 1: 8 processors give 2, so nodes at depths 0 to 2 split in
// parallel and 8 subtrees start at depth 3; 2 processors give 0, one gives -1 (no parallel
// division).
int DvnKDTree::ParallelDepthFor(int processors) {
    if (processors <= 1)
        return -1;
    int log2 = 0;
    while ((processors >> (log2 + 1)) > 0)
        ++log2;
    return log2 - 1;
}

// In a parallel build the total only accumulates under progressLock, and the root thread reports
// it; otherwise OnProgress is asked at once and a non-zero answer sets the stop flag. Returns 1
// only when stopped and not parallel.
int DvnKDTree::AddProgress(int amount) {
    if (parallelDepth >= 0) {
        std::lock_guard<std::mutex> guard(progressLock);
        progressTotal += amount;
        return 0;
    }
    progressTotal += amount;
    if (!stopped() && OnProgress(progressTotal) != 0)
        flags.fetch_or(FlagStop);
    return stopped() ? 1 : 0;
}

namespace {

enum class Method { Boxes, Points, OrientedBoxes };

bool finiteBox(const Box& b) { return isFinite(b.min) && isFinite(b.max); }

bool finiteTransform(const Transform& t) { return isFinite(t.a) && isFinite(t.b) && isFinite(t.c) && isFinite(t.o); }

// The objects' geometry for one build, in the array the divisions read.
class Geometry {
public:
    Geometry() = default;
    ~Geometry() {
        freeArray(boxes);
        freeArray(points);
        freeArray(transforms);
    }
    Geometry(const Geometry&) = delete;
    Geometry& operator=(const Geometry&) = delete;

    // Exactly one array is made, for the method; Data hands out whichever exists.
    bool Make(Method method, size_t count) {
        if (method == Method::OrientedBoxes)
            return (transforms = newArray<Transform>(count)) != nullptr;
        if (method == Method::Points)
            return (points = newArray<Vector>(count)) != nullptr;
        return (boxes = newArray<Box>(count)) != nullptr;
    }
    // Reads object i; false when it has a coordinate that is not finite.
    bool Fill(DvnKDTree& tree, Method method, int i) {
        if (method == Method::OrientedBoxes) {
            tree.GetObjectTransform(i, &transforms[i]);
            return finiteTransform(transforms[i]);
        }
        if (method == Method::Points) {
            Vector scratch{0, 0, 0};
            // The returned pointer is read at once, while scratch still lives.
            points[i] = *tree.GetObjectPoint(&scratch, i);
            return isFinite(points[i]);
        }
        tree.GetObjectBox(i, &boxes[i]);
        return finiteBox(boxes[i]);
    }
    const void* Data() const {
        if (transforms)
            return transforms;
        if (points)
            return points;
        return boxes;
    }

private:
    Box* boxes = nullptr;
    Vector* points = nullptr;
    Transform* transforms = nullptr;
};

}  // namespace

// Oriented boxes win over points when both are asked for. Returns 0 with the tree reset when count
// is negative or memory ran out anywhere in the division; a build stopped by OnProgress still
// returns 1, with whatever part of the tree was divided.
int DvnKDTree::Build(int count, int orientedBoxes, int parallel, int points) {
    Reset();
    uint32_t mode = 0;
    if (orientedBoxes)
        mode = FlagOrientedBoxes;
    else if (points)
        mode = FlagPoints;
    flags.store(mode);
    const Method method =
        orientedBoxes ? Method::OrientedBoxes : (mode & FlagPoints ? Method::Points : Method::Boxes);
    const bool pointMode = method == Method::Points;
    if (count < 0) {
        flags.store(0);
        return 0;
    }

    // In point mode the root's index array is the one all nodes share.
    int32_t* indices = pointMode ? newArray<int32_t>(static_cast<size_t>(count)) : KDNode::NewIndexArray(count);
    if (!indices) {
        flags.store(0);
        return 0;
    }
    root.items.indices = indices;
    root.ownsIndices = pointMode ? 0 : 1;
    if (pointMode)
        sharedIndices = indices;

    status.store(0);
    undividedCount.store(0);
    progressTotal = 0;
    parallelDepth = -1;
    // Without the default thread manager parallelDepth stays -1 and every node divides on this
    // thread.
    if (parallel && defaultThreadManager())
        parallelDepth = ParallelDepthFor(OrvoUtils::getNumProcessors());

    for (int k = 0; k < 3; ++k) {
        // The root box starts effectively unbounded; each division narrows a node's box to its
        // objects.
        root.boxMin[k] = -1e20f;
        root.boxMax[k] = 1e20f;
    }

    Geometry objects;
    if (!objects.Make(method, static_cast<size_t>(count))) {
        Reset();
        return 0;
    }
    // An object with a coordinate that is not finite has no place in the
    // tree: the mean of the centres would become NaN, and every comparison
    // with it false, so that a division would lose all objects.
    int32_t placed = 0;
    for (int i = 0; i < count; ++i) {
        if (objects.Fill(*this, method, i))
            indices[placed++] = i;
    }
    // Objects left out are counted in undividedCount, so count minus placed of them never reach a
    // leaf.
    root.count = placed;
    if (placed < count) {
        undividedCount.fetch_add(count - placed);
        status.fetch_or(StatusUndivided);
    }

    // The split functions read the geometry through the tree for the whole division; it is cleared
    // once the local arrays are about to be freed.
    geometry = objects.Data();
    if (method == Method::OrientedBoxes)
        root.DivideMB(this, 0);
    else if (pointMode)
        root.DivideP(this, 0);
    else
        root.Divide(this, 0);
    geometry = nullptr;

    if (root.count > 0) {
        float diagonal = 0.0f;
        for (int k = 0; k < 3; ++k) {
            const float d = root.boxMax[k] - root.boxMin[k];
            diagonal += d * d;
        }
        // A root box of 3 by 4 by 0 has diagonal 5 and so grows by 5e-5 on each side of every
        // axis.
        const float margin = 1e-5f * std::sqrt(diagonal);
        for (int k = 0; k < 3; ++k) {
            root.boxMin[k] -= margin;
            root.boxMax[k] += margin;
        }
    }

    if (status.load() & StatusOutOfMemory) {
        Reset();
        return 0;
    }
    flags.fetch_or(FlagBuilt);
    return 1;
}

// ---- division ----

namespace {

// The whole build reports 65536 in all: a leaf at depth d adds 65536 >> d (two leaves at depth 1
// add 32768 each), and a node at depth 8 that splits adds its 256 in divideSubtree, so deeper
// leaves add nothing.
void makeLeaf(KDNode& node, DvnKDTree& tree, int depth) {
    node.axis = -1;
    if (depth < 8)
        tree.AddProgress(65536 >> depth);
}

// Children start from the parent's box, cut at an axis split.
void setChildBoxes(KDNode& node) {
    for (int side = 0; side < 2; ++side) {
        KDNode* child = node.Child(side);
        std::memcpy(child->boxMin, node.boxMin, sizeof node.boxMin);
        std::memcpy(child->boxMax, node.boxMax, sizeof node.boxMax);
    }
    // An oblique split (axis 3) leaves both children with the parent's whole box.
    if (node.axis >= 0 && node.axis < 3) {
        node.Child(0)->boxMax[node.axis] = node.split;
        node.Child(1)->boxMin[node.axis] = node.split;
    }
}

void narrowTo(KDNode& node, const float* lo, const float* hi) {
    for (int k = 0; k < 3; ++k) {
        node.boxMin[k] = std::max(node.boxMin[k], lo[k]);
        node.boxMax[k] = std::min(node.boxMax[k], hi[k]);
    }
}

// Narrows the node's box to the union of its objects' bounds and sums
// their centres per axis; bounds(index, lo, hi, centre) gives one object's.
template <typename Bounds>
void narrowToObjects(KDNode& node, double* sum, Bounds bounds) {
    // With no objects lo and hi stay at 1e20 and -1e20 and the node's box turns inverted, which is
    // why Build pads only a root that has objects.
    float lo[3] = {1e20f, 1e20f, 1e20f};
    float hi[3] = {-1e20f, -1e20f, -1e20f};
    for (int k = 0; k < 3; ++k)
        sum[k] = 0;
    for (int32_t i = 0; i < node.count; ++i) {
        float objectLo[3];
        float objectHi[3];
        float centre[3];
        bounds(node.items.indices[i], objectLo, objectHi, centre);
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], objectLo[k]);
            hi[k] = std::max(hi[k], objectHi[k]);
            sum[k] += centre[k];
        }
    }
    narrowTo(node, lo, hi);
}

// A candidate direction's verdict: acceptable when the larger side is
// clearly smaller than the node, and then better than the best so far when
// it has fewer objects per extent.
struct SplitChoice {
    int best = -1;
    int64_t bestLarger = 0;
    float bestExtent = 0.0f;

    // left + right - n is the number of objects in both lists. With n = 100, left 60 and right 50
    // give 10 straddling, a limit of 100 - 1 - 2 = 97, and pass; left 95 and right 30 give a limit
    // of 95 and fail. The cross-multiplied test prefers fewer larger-side objects per unit of
    // extent, and on a tie keeps the earlier candidate.
    void Consider(int candidate, int64_t left, int64_t right, int64_t n, float extent) {
        const int64_t larger = std::max(left, right);
        if (!(larger < n - (left + right - n) / 8 - 2))
            return;
        if (best < 0 ||
            static_cast<float>(larger) * bestExtent < static_cast<float>(bestLarger) * extent) {
            best = candidate;
            bestLarger = larger;
            bestExtent = extent;
        }
    }
};

// Lists of the objects that go left and right of each candidate, in one
// block.
class SideLists {
public:
    // Each list has n slots, as an object enters each list at most once; counts has room for 4
    // candidates. A node too large for the size guard gets no block and reads as out of memory.
    SideLists(int candidates, int64_t n) : n(n) {
        if (n >= 0 && static_cast<uint64_t>(n) <= SIZE_MAX / sizeof(int32_t) / 8)
            block = newArray<int32_t>(static_cast<size_t>(2 * candidates * n));
        for (int c = 0; c < 8; ++c)
            counts[c] = 0;
    }
    ~SideLists() { freeArray(block); }
    SideLists(const SideLists&) = delete;
    SideLists& operator=(const SideLists&) = delete;

    bool Valid() const { return block != nullptr; }
    void Add(int candidate, int side, int32_t index) {
        const int list = 2 * candidate + side;
        // List 2 * candidate + side begins at slot list * n of the block.
        block[list * n + counts[list]++] = index;
    }
    int64_t Count(int candidate, int side) const { return counts[2 * candidate + side]; }
    const int32_t* List(int candidate, int side) const { return block + (2 * candidate + side) * n; }

private:
    int64_t n;
    int32_t* block = nullptr;
    int64_t counts[8];
};

// Gives the node's two children their index lists and makes it internal;
// false when memory ran out (the node then stays an intact leaf).
bool splitIntoLists(KDNode& node, KDNode* children, const SideLists& lists, int candidate) {
    // Nothing on the node changes until both child arrays exist; only then is the node's own array
    // freed, before items.children is set, since afterwards the node reaches its indices no more.
    int32_t* arrays[2];
    for (int side = 0; side < 2; ++side) {
        arrays[side] = KDNode::NewIndexArray(lists.Count(candidate, side));
        if (!arrays[side]) {
            if (side == 1)
                KDNode::FreeIndexArray(arrays[0]);
            return false;
        }
        if (lists.Count(candidate, side) > 0)
            std::memcpy(arrays[side], lists.List(candidate, side),
                        static_cast<size_t>(lists.Count(candidate, side)) * sizeof(int32_t));
    }
    if (node.ownsIndices)
        KDNode::FreeIndexArray(node.items.indices);
    node.items.children = children;
    for (int side = 0; side < 2; ++side) {
        KDNode* child = node.Child(side);
        child->items.indices = arrays[side];
        child->count = static_cast<int32_t>(lists.Count(candidate, side));
        child->ownsIndices = 1;
    }
    return true;
}

// One node's division step; true when it now has two children still to be
// divided.
bool splitBoxes(KDNode& node, DvnKDTree& tree, int depth) {
    // The box narrows to the objects before the size test, so small leaves also get tight boxes.
    if (tree.flags.load() & DvnKDTree::FlagStop)
        return false;
    const Box* boxes = static_cast<const Box*>(tree.geometry);
    const int32_t* indices = node.items.indices;
    const int64_t n = node.count;

    double sum[3];
    narrowToObjects(node, sum, [boxes](int32_t index, float* lo, float* hi, float* centre) {
        const Box& b = boxes[index];
        for (int k = 0; k < 3; ++k) {
            lo[k] = coord(b.min, k);
            hi[k] = coord(b.max, k);
            centre[k] = 0.5f * lo[k] + 0.5f * hi[k];
        }
    });
    // Fewer than 16 objects stay a leaf.
    if (n < 16) {
        makeLeaf(node, tree, depth);
        return false;
    }
    const float reciprocal = 1.0f / static_cast<float>(n);
    double mean[3];
    for (int k = 0; k < 3; ++k)
        mean[k] = sum[k] * reciprocal;

    // One candidate per axis, each cut at the mean of the centres on that axis.
    SideLists lists(3, n);
    if (!lists.Valid()) {
        outOfMemory(tree);
        dvnLog("#Out of memory in DvnKDTree::KDNode::Divide 1\n");
        return false;
    }
    for (int64_t i = 0; i < n; ++i) {
        if (tree.flags.load(std::memory_order_relaxed) & DvnKDTree::FlagStop)
            return false;
        const Box& b = boxes[indices[i]];
        for (int k = 0; k < 3; ++k) {
            // A box reaching below the mean goes left and one reaching the mean or above goes
            // right, so a box straddling it is in both lists.
            if (static_cast<double>(coord(b.min, k)) < mean[k])
                lists.Add(k, 0, indices[i]);
            if (static_cast<double>(coord(b.max, k)) >= mean[k])
                lists.Add(k, 1, indices[i]);
        }
    }
    SplitChoice choice;
    for (int k = 0; k < 3; ++k)
        choice.Consider(k, lists.Count(k, 0), lists.Count(k, 1), n, node.boxMax[k] - node.boxMin[k]);
    if (choice.best < 0) {
        makeLeaf(node, tree, depth);
        return false;
    }
    // These children get standard nodes, hence childrenExtended 0 before splitIntoLists, which
    // reaches them through Child.
    KDNode* children = tree.nodePool.Alloc(2);
    if (!children) {
        outOfMemory(tree);
        dvnLog("#Out of memory in DvnKDTree::KDNode::Divide 2\n");
        return false;
    }
    node.childrenExtended = 0;
    if (!splitIntoLists(node, children, lists, choice.best)) {
        outOfMemory(tree);
        dvnLog("#Out of memory in DvnKDTree::KDNode::Divide 3\n");
        return false;
    }
    node.split = static_cast<float>(mean[choice.best]);
    node.axis = static_cast<int8_t>(choice.best);
    setChildBoxes(node);
    return true;
}

// Points divide in place within the tree's one shared index array: each child views a slice of its
// parent's range, so no child owns its indices and nothing is copied.
bool splitPoints(KDNode& node, DvnKDTree& tree, int depth) {
    if (tree.flags.load() & DvnKDTree::FlagStop)
        return false;
    const Vector* points = static_cast<const Vector*>(tree.geometry);
    int32_t* indices = node.items.indices;
    const int64_t n = node.count;

    // The box is rebuilt from the points themselves rather than narrowed.
    setEmptyBox(node);
    for (int64_t i = 0; i < n; ++i)
        growBox(node, points[indices[i]]);
    const bool flat = isFlat(node);
    // A flat box with more than 2 points also counts them as undivided, since they stay together
    // in one leaf.
    if (n < 32 || flat) {
        if (flat && n > 2) {
            tree.undividedCount.fetch_add(static_cast<int32_t>(n));
            tree.status.fetch_or(DvnKDTree::StatusUndivided);
        }
        makeLeaf(node, tree, depth);
        return false;
    }
    // The cut is across the box's longest axis, at the mean coordinate there.
    const int axis = longestAxis(node);
    double sum = 0;
    for (int64_t i = 0; i < n; ++i)
        sum += coord(points[indices[i]], axis);
    const double mean = sum / static_cast<double>(n);

    // In place: points below the mean to the front.
    int64_t front = 0;
    int64_t back = n - 1;
    // After the loop front counts the points below the mean. Coordinates 5, 1, 4, 2 (mean 3):
    // front stops at 5 and back at 2, which swap to 2, 1, 4, 5; front then stops at 4 (index 2),
    // back falls to index 1, and left is 2.
    for (;;) {
        while (front <= back && static_cast<double>(coord(points[indices[front]], axis)) < mean)
            ++front;
        while (back >= front && static_cast<double>(coord(points[indices[back]], axis)) >= mean)
            --back;
        if (front >= back)
            break;
        if (tree.flags.load(std::memory_order_relaxed) & DvnKDTree::FlagStop)
            return false;
        std::swap(indices[front], indices[back]);
        ++front;
        --back;
    }
    const int64_t left = front;
    // When every point falls on one side the node stays a leaf and its points count as undivided,
    // without the progress share makeLeaf would add.
    if (left == 0 || left == n) {
        tree.undividedCount.fetch_add(static_cast<int32_t>(n));
        tree.status.fetch_or(DvnKDTree::StatusUndivided);
        node.axis = -1;
        dvnLog("#error in tree division n:%d \n", static_cast<int>(n));
        return false;
    }
    KDNode* children = tree.nodePool.Alloc(2);
    if (!children) {
        outOfMemory(tree);
        dvnLog("#Out of memory in DvnKDTree::KDNode::DivideP\n");
        return false;
    }
    node.childrenExtended = 0;
    node.items.children = children;
    node.split = static_cast<float>(mean);
    node.axis = static_cast<int8_t>(axis);
    children[0].items.indices = indices;
    children[0].count = static_cast<int32_t>(left);
    // Neither child owns its slice, so Clear never frees part of the shared array.
    children[0].ownsIndices = 0;
    children[1].items.indices = indices + left;
    children[1].count = static_cast<int32_t>(n - left);
    children[1].ownsIndices = 0;
    setChildBoxes(node);
    return true;
}

struct Vec3d {
    double v[3];
};

double dot(const Vec3d& a, const Vec3d& b) { return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2]; }

Vec3d toVec3d(const Vector& a) { return Vec3d{{a.x, a.y, a.z}}; }

// The corners' axis-aligned bounds of an oriented box.
void orientedBounds(const Transform& t, float* lo, float* hi) {
    for (int k = 0; k < 3; ++k) {
        lo[k] = 1e20f;
        hi[k] = -1e20f;
    }
    for (int corner = 0; corner < 8; ++corner) {
        // The three low bits of corner choose the signs of a, b and c, so the 8 corners are o plus
        // or minus each half axis.
        const float sa = (corner & 1) ? 1.0f : -1.0f;
        const float sb = (corner & 2) ? 1.0f : -1.0f;
        const float sc = (corner & 4) ? 1.0f : -1.0f;
        for (int k = 0; k < 3; ++k) {
            const float c = coord(t.o, k) + sa * coord(t.a, k) + sb * coord(t.b, k) + sc * coord(t.c, k);
            lo[k] = std::min(lo[k], c);
            hi[k] = std::max(hi[k], c);
        }
    }
}

// The normal of the oblique candidate plane through the mean m: a mix of
// the direction the boxes' longest axes share and the direction their
// centres spread along. Zero when there is none.
Vec3d obliqueNormal(const Transform* objects, const int32_t* indices, int64_t n, const double* mean) {
    Vec3d axes[3] = {};
    Vec3d spread[3] = {};
    const float meanf[3] = {static_cast<float>(mean[0]), static_cast<float>(mean[1]), static_cast<float>(mean[2])};
    for (int64_t i = 0; i < n; ++i) {
        const Transform& t = objects[indices[i]];
        const Vector* halfAxes[3] = {&t.a, &t.b, &t.c};
        const Vector* longest = halfAxes[0];
        float longest2 = dot(toVec3d(t.a), toVec3d(t.a));
        for (int h = 1; h < 3; ++h) {
            const float l2 = static_cast<float>(dot(toVec3d(*halfAxes[h]), toVec3d(*halfAxes[h])));
            if (l2 > longest2) {
                longest2 = l2;
                longest = halfAxes[h];
            }
        }
        const float w[3] = {t.o.x - meanf[0], t.o.y - meanf[1], t.o.z - meanf[2]};
        for (int k = 0; k < 3; ++k) {
            // A half axis and its negation describe the same box, so sum k flips each longest axis
            // (and each centre offset) to a positive k-th component; the sum with the greatest
            // length then marks the direction they agree on best.
            const double sign = coord(*longest, k) > 0 ? 1.0 : -1.0;
            const double signW = w[k] > 0 ? 1.0 : -1.0;
            for (int j = 0; j < 3; ++j) {
                axes[k].v[j] += sign * coord(*longest, j);
                spread[k].v[j] += signW * w[j];
            }
        }
    }
    int a = 0;
    int b = 0;
    for (int k = 1; k < 3; ++k) {
        if (dot(axes[k], axes[k]) > dot(axes[a], axes[a]))
            a = k;
        if (dot(spread[k], spread[k]) > dot(spread[b], spread[b]))
            b = k;
    }
    const Vec3d& d1 = axes[a];
    const Vec3d& d2 = spread[b];
    // e is the axis of d1's smallest absolute component, and across = e x d1 is perpendicular to
    // d1, scaled to d1's length. For d1 = (0, 0, 2), e is 0, across is (0, -2, 0) and the scale 1.
    int e = 0;
    if (std::fabs(d1.v[0]) > std::fabs(d1.v[1]))
        e = 1;
    if (std::fabs(d1.v[e]) > std::fabs(d1.v[2]))
        e = 2;
    // e x d1 for the unit vector e.
    Vec3d across{{0, 0, 0}};
    const int e1 = (e + 1) % 3;
    const int e2 = (e + 2) % 3;
    across.v[e1] = -d1.v[e2];
    across.v[e2] = d1.v[e1];
    const double acrossLength = std::sqrt(dot(across, across));
    if (acrossLength > 0) {
        const double scale = std::sqrt(dot(d1, d1)) / acrossLength;
        for (double& c : across.v)
            c *= scale;
    }
    Vec3d normal{{d2.v[0] + across.v[0], d2.v[1] + across.v[1], d2.v[2] + across.v[2]}};
    // A zero-length sum gives a zero normal.
    const double length = std::sqrt(dot(normal, normal));
    for (double& c : normal.v)
        c = length > 0 ? c / length : 0.0;
    return normal;
}

bool splitOriented(KDNode& node, DvnKDTree& tree, int depth) {
    if (tree.flags.load() & DvnKDTree::FlagStop)
        return false;
    const Transform* objects = static_cast<const Transform*>(tree.geometry);
    const int32_t* indices = node.items.indices;
    const int64_t n = node.count;

    double sum[3];
    narrowToObjects(node, sum, [objects](int32_t index, float* lo, float* hi, float* centre) {
        const Transform& t = objects[index];
        orientedBounds(t, lo, hi);
        for (int k = 0; k < 3; ++k)
            centre[k] = coord(t.o, k);
    });
    if (n < 16) {
        makeLeaf(node, tree, depth);
        return false;
    }
    const double mean[3] = {sum[0] / static_cast<double>(n), sum[1] / static_cast<double>(n),
                            sum[2] / static_cast<double>(n)};
    // Only an extended node has room for a plane; the root is a standard one.
    const bool oblique = node.extended != 0;
    float normal[3] = {0, 0, 0};
    if (oblique) {
        const Vec3d made = obliqueNormal(objects, indices, n, mean);
        for (int k = 0; k < 3; ++k)
            normal[k] = static_cast<float>(made.v[k]);
    }
    // The tests use the normal rounded to float, the same one stored on the node.
    const Vec3d normald{{normal[0], normal[1], normal[2]}};

    // Candidate 0 is the oblique plane, 1 to 3 the axes x, y, z.
    SideLists lists(4, n);
    if (!lists.Valid()) {
        outOfMemory(tree);
        dvnLog("#Out of memory in DvnKDTree::KDNode::DivideMB 1\n");
        return false;
    }
    double obliqueHigh = 0.0;
    double obliqueLow = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        if (tree.flags.load(std::memory_order_relaxed) & DvnKDTree::FlagStop)
            return false;
        const int32_t index = indices[i];
        const Transform& t = objects[index];
        for (int k = 0; k < 3; ++k) {
            // The oriented box's half width along axis k: for a = (1, 1, 0), b = (-1, 1, 0), c =
            // (0, 0, 1) it is 2 along x.
            const double half = std::fabs(coord(t.a, k)) + std::fabs(coord(t.b, k)) + std::fabs(coord(t.c, k));
            const double centre = coord(t.o, k);
            if (centre - half < mean[k])
                lists.Add(k + 1, 0, index);
            if (centre + half >= mean[k])
                lists.Add(k + 1, 1, index);
        }
        if (oblique) {
            const Vec3d offset{{t.o.x - mean[0], t.o.y - mean[1], t.o.z - mean[2]}};
            // along is the centre's signed distance from the plane through the mean, reach the
            // box's half width along the normal.
            const double along = dot(offset, normald);
            const double reach = std::fabs(dot(toVec3d(t.a), normald)) + std::fabs(dot(toVec3d(t.b), normald)) +
                                 std::fabs(dot(toVec3d(t.c), normald));
            if (along - reach < 0)
                lists.Add(0, 0, index);
            if (along + reach >= 0)
                lists.Add(0, 1, index);
            // Starting both bounds at 0 makes the oblique extent include the plane itself.
            obliqueHigh = std::max(obliqueHigh, along + reach);
            obliqueLow = std::min(obliqueLow, along - reach);
        }
    }
    SplitChoice choice;
    // Considered first, the oblique plane wins a tie with the axes.
    if (oblique)
        choice.Consider(0, lists.Count(0, 0), lists.Count(0, 1), n, static_cast<float>(obliqueHigh - obliqueLow));
    for (int k = 0; k < 3; ++k)
        choice.Consider(k + 1, lists.Count(k + 1, 0), lists.Count(k + 1, 1), n, node.boxMax[k] - node.boxMin[k]);
    if (choice.best < 0) {
        makeLeaf(node, tree, depth);
        return false;
    }
    // Children of a division in this mode are extended nodes, so they can hold a plane of their
    // own.
    KDNode* children = tree.extendedNodePool.Alloc(2);
    if (!children) {
        outOfMemory(tree);
        dvnLog("#Out of memory in DvnKDTree::KDNode::DivideMB 2\n");
        return false;
    }
    node.childrenExtended = 1;
    if (!splitIntoLists(node, children, lists, choice.best)) {
        // The node stays an undivided leaf, so its children flag goes back to standard.
        node.childrenExtended = 0;
        outOfMemory(tree);
        dvnLog("#Out of memory in DvnKDTree::KDNode::DivideMB 3\n");
        return false;
    }
    if (choice.best == 0) {
        // The cast holds because an oblique candidate exists only for an extended node.
        DvnKDTree::ExtendedKDNode& planeNode = static_cast<DvnKDTree::ExtendedKDNode&>(node);
        for (int k = 0; k < 3; ++k) {
            planeNode.planePoint[k] = static_cast<float>(mean[k]);
            planeNode.planeNormal[k] = normal[k];
        }
        // Axis 3 marks a plane split; split is not set for it.
        node.axis = 3;
    } else {
        node.split = static_cast<float>(mean[choice.best - 1]);
        node.axis = static_cast<int8_t>(choice.best - 1);
    }
    setChildBoxes(node);
    return true;
}

bool splitNode(Method method, KDNode& node, DvnKDTree& tree, int depth) {
    switch (method) {
        case Method::Points:
            return splitPoints(node, tree, depth);
        case Method::OrientedBoxes:
            return splitOriented(node, tree, depth);
        case Method::Boxes:
            break;
    }
    return splitBoxes(node, tree, depth);
}

// Both children on workers of the default thread manager; a job that no
// worker takes runs here. At the root the thread reports progress every
// 50 ms meanwhile and turns the answer's lowest bit into the stop bit.
void divideInParallel(KDNode* left, KDNode* right, DvnKDTree& tree, int depth) {
    // The jobs live on this thread's stack, so neither may be left running when this returns.
    DvnKDTree::MTDivide jobs[2] = {{left, &tree, depth + 1}, {right, &tree, depth + 1}};
    OrvoUtils::ThreadManager* manager = defaultThreadManager();
    bool started[2];
    for (int j = 0; j < 2; ++j)
        started[j] = manager && manager->startThread(&jobs[j], nullptr) == 0;
    for (int j = 0; j < 2; ++j)
        if (!started[j])
            jobs[j].run(nullptr);
    if (depth == 0) {
        for (DvnKDTree::MTDivide& job : jobs) {
            // Each wait times out after 50 ms to report progress; the poll ends early once both
            // jobs cleared running, and stops asking OnProgress once the stop flag is set.
            while (!job.doneEvent.Wait(50)) {
                if (!jobs[0].running.load() && !jobs[1].running.load())
                    break;
                if (tree.flags.load() & DvnKDTree::FlagStop)
                    continue;
                int total;
                {
                    std::lock_guard<std::mutex> guard(tree.progressLock);
                    total = tree.progressTotal;
                }
                if (tree.OnProgress(total) & 1)
                    tree.flags.fetch_or(DvnKDTree::FlagStop);
            }
        }
    }
    // Setting its event is the last thing a worker does with its job.
    for (DvnKDTree::MTDivide& job : jobs)
        job.doneEvent.Wait();
}

// Divides the subtree under top. The pending nodes wait on a stack of the
// walk's own, left child on top, so that the order is that of a recursive
// division and a deep tree needs no deep call stack.
void divideSubtree(Method method, KDNode* top, DvnKDTree& tree, int depth) {
    struct Pending {
        KDNode* node;
        int depth;
    };
    WalkStack<Pending> pending;
    pending.Push({top, depth});
    Pending at{nullptr, 0};
    // Right is pushed before left, so left pops first.
    while (pending.Pop(at)) {
        if (!splitNode(method, *at.node, tree, at.depth))
            continue;
        // The 256 stands for the share this node's deeper leaves no longer report; a stop request
        // ends this walk, though in a parallel build AddProgress returns 0 and the split functions
        // see the stop instead.
        if (at.depth == 8 && tree.AddProgress(256))
            return;
        KDNode* left = at.node->Child(0);
        KDNode* right = at.node->Child(1);
        // Depths up to parallelDepth hand their children to divideInParallel, each of whose jobs
        // walks its subtree with a stack of its own; deeper children stay on this stack.
        if (at.depth > tree.parallelDepth) {
            // Children not pushed stay leaves with their own index lists, and the out-of-memory
            // status makes Build discard the tree.
            if (!pending.Push({right, at.depth + 1}) || !pending.Push({left, at.depth + 1})) {
                outOfMemory(tree);
                dvnLog("#Out of memory in DvnKDTree division stack\n");
                return;
            }
        } else {
            divideInParallel(left, right, tree, at.depth);
        }
    }
}

}  // namespace

void DvnKDTree::KDNode::Divide(DvnKDTree* tree, int depth) { divideSubtree(Method::Boxes, this, *tree, depth); }

void DvnKDTree::KDNode::DivideP(DvnKDTree* tree, int depth) { divideSubtree(Method::Points, this, *tree, depth); }

void DvnKDTree::KDNode::DivideMB(DvnKDTree* tree, int depth) {
    divideSubtree(Method::OrientedBoxes, this, *tree, depth);
}

}  // namespace DVNUtils
