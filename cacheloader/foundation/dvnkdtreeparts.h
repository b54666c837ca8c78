// Small pieces that the KD tree's building and its queries share: a walk
// stack that lives on the thread's stack while the tree is shallow and moves
// to the heap for a deep one, and the node box helpers.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "cacheloader/foundation/dvnarray.h"
#include "cacheloader/foundation/dvnkdtree.h"

namespace DVNUtils {
namespace kdtree {

using KDNode = DvnKDTree::KDNode;

// A last-in, first-out list of pending nodes; Push fails only when memory
// runs out.
template <typename T>
class WalkStack {
    static_assert(std::is_trivially_copyable<T>::value, "entries are moved bitwise");

public:
    WalkStack() = default;
    ~WalkStack() {
        if (data != local)
            freeArray(data);
    }
    WalkStack(const WalkStack&) = delete;
    WalkStack& operator=(const WalkStack&) = delete;

    bool Push(const T& entry) {
        if (count == capacity && !grow())
            return false;
        data[count++] = entry;
        return true;
    }
    bool Pop(T& entry) {
        if (count == 0)
            return false;
        entry = data[--count];
        return true;
    }

private:
    bool grow() {
        const size_t bigger = capacity * 2;
        T* block = newArray<T>(bigger);
        if (!block)
            return false;
        std::memcpy(static_cast<void*>(block), static_cast<const void*>(data), count * sizeof(T));
        if (data != local)
            freeArray(data);
        data = block;
        capacity = bigger;
        return true;
    }

    T local[64];
    T* data = local;
    size_t count = 0;
    size_t capacity = 64;
};

// Out of memory in a division or an insertion: the error, and every
// dividing thread stops.
inline void outOfMemory(DvnKDTree& tree) {
    tree.status.fetch_or(DvnKDTree::StatusOutOfMemory);
    tree.flags.fetch_or(DvnKDTree::FlagStop);
}

inline float coord(const OrvoUtils::Vector& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

inline bool isFinite(const OrvoUtils::Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

inline void setEmptyBox(KDNode& node) {
    for (int k = 0; k < 3; ++k) {
        node.boxMin[k] = 1e20f;
        node.boxMax[k] = -1e20f;
    }
}

inline void growBox(KDNode& node, const OrvoUtils::Vector& p) {
    for (int k = 0; k < 3; ++k) {
        const float c = coord(p, k);
        if (c < node.boxMin[k])
            node.boxMin[k] = c;
        if (c > node.boxMax[k])
            node.boxMax[k] = c;
    }
}

// A box too small against its distance from the origin to be split in
// single precision.
inline bool isFlat(const KDNode& node) {
    float position = 0.0f;
    float extent = 0.0f;
    for (int k = 0; k < 3; ++k) {
        const float d = node.boxMax[k] - node.boxMin[k];
        position += node.boxMin[k] * node.boxMin[k];
        extent += d * d;
    }
    return (position + 1.0f) * 1e-10f > extent;
}

// The axis of the largest extent of the node's box; a later axis wins only
// when strictly larger.
inline int longestAxis(const KDNode& node) {
    int axis = 0;
    float longest = std::fabs(node.boxMax[0] - node.boxMin[0]);
    for (int k = 1; k < 3; ++k) {
        const float e = std::fabs(node.boxMax[k] - node.boxMin[k]);
        if (e > longest) {
            longest = e;
            axis = k;
        }
    }
    return axis;
}

inline OrvoUtils::Box boxOf(const KDNode& node) {
    return OrvoUtils::Box{{node.boxMin[0], node.boxMin[1], node.boxMin[2]},
                          {node.boxMax[0], node.boxMax[1], node.boxMax[2]}};
}

// Room an insertion leaf keeps for count entries: 32, or the next power of
// two for a leaf that holds more.
inline int64_t leafCapacityFor(int64_t count) {
    int64_t capacity = DvnKDTree::LeafCapacity;
    while (capacity < count)
        capacity *= 2;
    return capacity;
}

}  // namespace kdtree
}  // namespace DVNUtils
