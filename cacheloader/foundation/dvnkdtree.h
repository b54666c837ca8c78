// A spatial index over objects 0 to n - 1 that a derived class describes as
// axis-aligned boxes, points or oriented boxes. The tree splits nodes at the
// mean of their objects' centres, on one thread or on the library's default
// thread manager; it answers leaf, sphere, nearest-neighbour, ray, inside and
// cone queries and can grow one point at a time.
//
// Every walk over the tree keeps its own stack instead of recursing, so a
// degenerate tree (points inserted in sorted order make one long chain)
// costs time, never the thread's stack.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "cacheloader/foundation/dvnarray.h"
#include "cacheloader/foundation/dvnevent.h"
#include "cacheloader/foundation/geometry.h"
#include "cacheloader/quvloader.h"

namespace DVNUtils {

class DvnKDTree {
public:
    // flags
    static constexpr uint32_t FlagOrientedBoxes = 1;
    static constexpr uint32_t FlagPoints = 2;
    static constexpr uint32_t FlagBuilt = 4;
    static constexpr uint32_t FlagStop = 8;
    // status
    static constexpr uint32_t StatusUndivided = 1;   // a warning
    static constexpr uint32_t StatusOutOfMemory = 2;  // an error

    // A leaf of an incrementally grown tree splits when it holds this many.
    static constexpr int LeafCapacity = 32;

    struct KDNode {
        KDNode();
        ~KDNode();
        KDNode(const KDNode&) = delete;
        KDNode& operator=(const KDNode&) = delete;

        // Frees an owned leaf index array; leaves an empty leaf (the box
        // stays).
        void Clear();
        bool IsLeaf() const { return axis < 0; }
        // 0 the left (lower) child, 1 the right one; internal nodes only.
        KDNode* Child(int side) const;

        // Divide the node and its subtree: boxes, points, oriented boxes.
        void Divide(DvnKDTree* tree, int depth);
        void DivideP(DvnKDTree* tree, int depth);
        void DivideMB(DvnKDTree* tree, int depth);

        // Gives every leaf of the subtree an index array of its own with
        // room to grow; 0 when memory ran out (the walk stops there).
        int MakeLeavesOwned();
        // Inserts a point object below this node; 0 when memory ran out.
        int AddObject(DvnKDTree* tree, int index);

        // Index arrays that nodes own carry their capacity just in front of
        // the entries, so that a leaf knows how far it may grow.
        static int32_t* NewIndexArray(int64_t capacity);
        static void FreeIndexArray(int32_t* indices);
        static int64_t IndexCapacity(const int32_t* indices);

        float split;
        int32_t count;
        union {
            int32_t* indices;   // leaf
            KDNode* children;   // internal node: left, then right
        } items;
        float boxMin[3];
        float boxMax[3];
        int8_t axis;  // 0, 1, 2; 3 oblique (extended nodes); -1 leaf
        uint8_t extended;
        uint8_t childrenExtended;
        uint8_t ownsIndices;
    };

    struct ExtendedKDNode : KDNode {
        ExtendedKDNode();
        float planePoint[3];
        float planeNormal[3];
    };

    // Nodes in chunks of 1024, handed out two at a time and freed all at once.
    class NodePool {
    public:
        static constexpr int ChunkSize = 1024;

        explicit NodePool(bool extendedNodes);
        ~NodePool();
        NodePool(const NodePool&) = delete;
        NodePool& operator=(const NodePool&) = delete;

        // n consecutive nodes; null when memory ran out.
        KDNode* Alloc(int n);
        void Release();

    private:
        KDNode* nodeAt(KDNode* chunk, int i) const;
        void freeChunk(KDNode* chunk);

        std::mutex lock;
        DvnArray<KDNode*> chunks;
        int used = ChunkSize;
        KDNode* current = nullptr;
        const bool extendedNodes;
    };

    // One half of a parallel division, run on a worker of the default thread
    // manager.
    class MTDivide final : public OrvoUtils::ThreadProcedure {
    public:
        MTDivide(KDNode* node, DvnKDTree* tree, int depth);
        ~MTDivide();
        MTDivide(const MTDivide&) = delete;
        MTDivide& operator=(const MTDivide&) = delete;

        void run(void* data) override;
        const char* getName() override;

        KDNode* node;
        DvnKDTree* tree;
        int depth;
        std::atomic<int32_t> running{1};
        DvnEventLock eventLock;
        DvnEvent doneEvent{eventLock, true};
    };

    // A ray origin + t * dir for t in [tMin, tMax], with an optional cone
    // around it whose radius is coneRadius + t * coneSlope.
    struct Ray {
        void Set(const OrvoUtils::Vector& origin, const OrvoUtils::Vector& dir, float coneRadius, float coneSlope,
                 double tMin, double tMax);

        double origin[3];
        float dir[3];
        float invDir[3];
        int32_t dirNegative[3];
        double tMin;
        double tMax;
        float coneRadius;
        float coneSlope;
        float invDirLength2;
    };

    // The caller's hooks into a query; the defaults accept everything.
    class TraverseControl {
    public:
        virtual ~TraverseControl() = default;
        // A leaf is reached, before its objects.
        virtual void OnNode(const KDNode& leaf) { (void)leaf; }
        // Non-zero leaves the object out.
        virtual int Skip(int index) {
            (void)index;
            return 0;
        }
        // An accepted object; what a non-zero result means depends on the
        // query.
        virtual int OnObject(int index, float t, int info) {
            (void)index;
            (void)t;
            (void)info;
            return 0;
        }
    };

    struct NearestEntry {
        int32_t index;
        float distance2;
    };

    DvnKDTree();
    virtual ~DvnKDTree();
    DvnKDTree(const DvnKDTree&) = delete;
    DvnKDTree& operator=(const DvnKDTree&) = delete;

    // The objects, supplied by the derived class.
    virtual void GetObjectBox(int index, OrvoUtils::Box* box) = 0;
    // Stores the point in scratch and returns a pointer to the same point.
    virtual const OrvoUtils::Vector* GetObjectPoint(OrvoUtils::Vector* scratch, int index) = 0;
    virtual void GetObjectTransform(int index, OrvoUtils::Transform* transform) = 0;
    // 0 no hit in the ray's range, 1 entering, 2 from inside; a hit sets
    // the ray's tMax to its parameter.
    virtual int IntersectObject(int index, Ray& ray, float param);
    // total counts up towards 65536; 1 asks the build to stop.
    virtual int OnProgress(int total);

    // 1 on success, 0 on failure (the tree is then empty). Objects with a
    // coordinate that is not finite are left out of the tree and counted in
    // undividedCount, with status bit StatusUndivided.
    int Build(int count, int orientedBoxes, int parallel, int points);
    void Reset();
    // 1 when the build is to stop.
    int AddProgress(int amount);
    // The deepest level whose divisions start threads for the given
    // processor count; -1 for a serial build.
    static int ParallelDepthFor(int processors);

    // Queries. Several may run at once, each with its own ray, entries and
    // control; a null control accepts everything.
    KDNode* FindLeaf(const float* point);
    // 1 when the control stopped the walk. Nothing is inside a sphere whose
    // radius is not greater than 0.
    static int TraverseSphere(KDNode* node, DvnKDTree* tree, const OrvoUtils::Vector& centre, float radius,
                              TraverseControl* control);
    void CollectSphere(const OrvoUtils::Vector& centre, float radius, DvnArray<int>& result);
    // The number of entries filled (unsorted); nothing for k < 1 or a
    // negative maxDistance.
    int FindNearest(const OrvoUtils::Vector& point, NearestEntry* entries, int k, float maxDistance,
                    TraverseControl* control);
    static int ClipRayToBox(const KDNode& box, Ray& ray, int testOnly);
    // The nearest accepted hit, or -1; kind (when given) receives its
    // IntersectObject result.
    static int TraverseRay(KDNode* node, DvnKDTree* tree, Ray& ray, TraverseControl* control, float param,
                           int* kind);
    int IsInside(const OrvoUtils::Vector& point, float param, float depth);
    // The nearest point inside the cone, or -1.
    static int TraverseCone(KDNode* node, DvnKDTree* tree, Ray& ray, TraverseControl* control);
    static bool ConeMeetsBox(const KDNode& box, const Ray& ray);
    static int IntersectRayTriangle(const OrvoUtils::Vector* triangle, Ray& ray, int edgeFlags);
    static int IntersectRaySphere(const OrvoUtils::Vector& centre, float radius2, Ray& ray);

    // Makes the tree an empty one that grows by KDNode::AddObject on root.
    int PrepareInsert(int pointMode);

    std::atomic<uint32_t> flags{0};
    KDNode root;
    std::mutex progressLock;
    NodePool nodePool{false};
    NodePool extendedNodePool{true};
    int32_t* sharedIndices = nullptr;
    std::atomic<uint32_t> status{0};
    std::atomic<int32_t> undividedCount{0};
    int32_t progressTotal = 0;  // under progressLock
    int32_t parallelDepth = -1;
    const void* geometry = nullptr;

private:
    bool stopped() const { return (flags.load(std::memory_order_relaxed) & FlagStop) != 0; }
};

}  // namespace DVNUtils
