"""Writes the OpenVDB fixtures of the cache loader's tests with OpenVDB's own
Python module, independently of the test module that reads them.

  makevdb.py exact OUT.vdb      density = i + 10j + 100k and a velocity grid
                                (i, 2j, -k) under a rotated, scaled and moved
                                transform
  makevdb.py far OUT.vdb        two voxels at opposite corners of a box of
                                2^22 x 2^21 x 2^21 voxels, whose count does not
                                fit in 64 bits
  makevdb.py sum IN.vdb OUT.txt the sum of each float grid's values over its
                                active bounding box, one "name sum" a line
"""
import math
import sys

import numpy as np
import pyopenvdb as vdb

# Kept in step with the test that checks the frame (openvdbio_test.cpp).
DENSITY_MIN, DENSITY_MAX = (-2, 1, 3), (5, 6, 9)
VELOCITY_MIN, VELOCITY_MAX = (0, -1, 3), (9, 4, 5)
ANGLE, SCALE, OFFSET = 0.5, 0.25, (1.5, -2.0, 3.0)


def index_to_world():
    c, s = math.cos(ANGLE) * SCALE, math.sin(ANGLE) * SCALE
    # Row vectors: world = index * M, the offset in the last row.
    return [[c, s, 0, 0], [-s, c, 0, 0], [0, 0, SCALE, 0], [OFFSET[0], OFFSET[1], OFFSET[2], 1]]


def box_indices(lo, hi):
    return np.meshgrid(*[np.arange(lo[a], hi[a] + 1) for a in range(3)], indexing="ij")


def exact(out):
    transform = vdb.createLinearTransform(index_to_world())
    i, j, k = box_indices(DENSITY_MIN, DENSITY_MAX)
    density = vdb.FloatGrid()
    density.name = "density"
    density.gridClass = vdb.GridClass.FOG_VOLUME
    density.copyFromArray((i + 10 * j + 100 * k).astype(np.float32), ijk=DENSITY_MIN, tolerance=0)
    density.transform = transform
    i, j, k = box_indices(VELOCITY_MIN, VELOCITY_MAX)
    velocity = vdb.Vec3SGrid()
    velocity.name = "vel"
    velocity.copyFromArray(np.stack([i, 2 * j, -k], axis=-1).astype(np.float32), ijk=VELOCITY_MIN, tolerance=(0, 0, 0))
    velocity.transform = transform
    vdb.write(out, grids=[density, velocity])


def far(out):
    density = vdb.FloatGrid()
    density.name = "density"
    access = density.getAccessor()
    access.setValueOn((0, 0, 0), 1.0)
    access.setValueOn((2**22 - 1, 2**21 - 1, 2**21 - 1), 2.0)
    vdb.write(out, grids=[density])


def sums(path, out):
    with open(out, "w") as text:
        for grid in vdb.readAll(path)[0]:
            if grid.valueTypeName != "float":
                continue
            lo, hi = grid.evalActiveVoxelBoundingBox()
            dense = np.zeros([hi[a] - lo[a] + 1 for a in range(3)], dtype=np.float32)
            grid.copyToArray(dense, ijk=lo)
            text.write("%s %.9g\n" % (grid.name, float(dense.astype(np.float64).sum())))


if __name__ == "__main__":
    if sys.argv[1] == "exact":
        exact(sys.argv[2])
    elif sys.argv[1] == "far":
        far(sys.argv[2])
    else:
        sums(sys.argv[2], sys.argv[3])
