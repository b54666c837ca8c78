// Points, boxes and oriented boxes of the cache loader, as its arrays, the
// KD tree and the run-time modules hold them (element sizes are shared).
#pragma once

namespace OrvoUtils {

struct Vector {
    float x, y, z;
};

// Axis-aligned: the minimum corner, then the maximum corner.
struct Box {
    Vector min, max;
};

// An oriented box: three half-axis vectors, then the centre; its corners are
// o ± a ± b ± c.
struct Transform {
    Vector a, b, c, o;
};

static_assert(sizeof(Vector) == 12 && sizeof(Box) == 24 && sizeof(Transform) == 48, "element sizes are shared");

}  // namespace OrvoUtils
