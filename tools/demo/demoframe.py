#!/usr/bin/env python3
"""Writes the demo cache frame with the tests' cache writer (quvfile.py): an
8 x 8 x 8 grid, 1/8 to a voxel, whose density rises from 0 at one corner to
1.3125 at the opposite one ((x + y + z) / 16, exact in floats, summing to
336), and a particle group "corners" of eight particles, one at each corner
of the grid's unit box.

    demoframe.py FILE
"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'cacheloader'))
from quvfile import (FileBuilder, floats_bytes, grid_block, group_table,  # noqa: E402
                     particle_groups_chunk, stream_raw, transform_words, words_bytes)

SIZE = 8
DENSITY = 2


def demo_frame():
    density = [(x + y + z) / 16.0 for z in range(SIZE) for y in range(SIZE) for x in range(SIZE)]
    b = FileBuilder()
    b.record(1, struct.pack('<I', 1 << DENSITY))
    blocks = grid_block(DENSITY, stream_raw(density))
    b.record(3, struct.pack('<iiii', SIZE, SIZE, SIZE, len(blocks) // 4) + blocks)
    b.record(2, floats_bytes([0.125, 0, 0, 0, 0.125, 0, 0, 0, 0.125, 0, 0, 0]))
    corners = [float(c) for k in range(8) for c in (k & 1, (k >> 1) & 1, (k >> 2) & 1)]
    positions = transform_words(corners)
    box = transform_words([0, 0, 0, 1, 1, 1])
    b.chunk(1000, group_table([(b'corners', 8, 1, 0)], box), struct.pack('<i', 100000))
    b.chunk(1002, particle_groups_chunk([(b'corners', 0, 8, 0, [(0, 0, words_bytes(positions))])]))
    return b.build(5)


if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    with open(sys.argv[1], 'wb') as f:
        f.write(demo_frame())
