#!/usr/bin/env python3
"""Frames of one coded grid channel at 255 passes of differences, stored in
a few bytes whatever the grid's size: the symbols are a value and a run.

    quvhighorder.py DIR NX NY NZ
        writes NAME.quv for each, and prints NAME and "read" or "refused"
        per line:
        order_255_grid_of_1s: a grid of 1s in the older generation's grid
            form, whose differences are its first voxel then 0s; undoing
            the passes changes a line, a row or a plane only from its first
            value on, a sweep of the grid whatever the order.
        order_255_differences_all_1: differences all 1, whose passes run
            over the whole grid along every side, far more than a value and
            a run can be for: refused as damaged.
        ..._one_sequence: the same as one sequence of the grid's voxels
            (the newer generation).
"""

import struct
import sys

from quvfile import *  # noqa: F401,F403  the format's writer


def frame(dims, symbols, sequence):
    n = dims[0] * dims[1] * dims[2]
    head = struct.pack('<i', n) if sequence else struct.pack('<iii', *dims)
    stream = (b'\x01\xfc' + struct.pack('<B', 2) + head + struct.pack('<ffiB', 1.0, 0.0, 0, 255)
              + encode_symbols(symbols))
    blocks = grid_block(2, stream)
    b = FileBuilder()
    b.record(1, struct.pack('<I', 1 << 2))
    b.record(3, struct.pack('<4i', *dims, len(blocks) // 4) + blocks)
    # Version 5 reads a grid block as one sequence, version 4 as a grid.
    return b.build(5 if sequence else 4)


def main():
    folder = sys.argv[1]
    dims = [int(a) for a in sys.argv[2:5]]
    n = dims[0] * dims[1] * dims[2]
    if n < 3:
        raise SystemExit('quvhighorder.py: the grid needs 3 voxels or more')
    kinds = [
        ('order_255_grid_of_1s', [1, 0, -(n - 2)], 'read'),
        ('order_255_differences_all_1', [1, -(n - 1)], 'refused'),
    ]
    for name, symbols, outcome in kinds:
        for sequence in (False, True):
            full = name + ('_one_sequence' if sequence else '')
            with open('%s/%s.quv' % (folder, full), 'wb') as f:
                f.write(frame(dims, symbols, sequence))
            print(full, outcome)


if __name__ == '__main__':
    main()
