#!/usr/bin/env python3
"""Frames of one coded grid channel at 255 passes of differences, stored in
a few bytes whatever the grid's size: the symbols are a value and a run.

    quvhighorder.py DIR NX NY NZ [PREFIX]
        writes PREFIXNAME.quv for each, and prints PREFIXNAME and "read" or
        "refused" per line:
        order_255_grid_of_1s: a grid of 1s in the older generation's grid
            form, whose differences are its first voxel then 0s; undoing
            the passes changes a line, a row or a plane only from its first
            value on, a sweep of the grid whatever the order.
        order_255_differences_all_1: differences all 1, whose passes run
            over the whole grid along every side, far more than a value and
            a run can be for: refused as damaged.
        order_255_second_value_far_along: differences 1 at the first voxel
            and five sixths of the way along, 0 elsewhere; along a side of
            one voxel's width, all passes but one start at the second and
            cost about as much as 16 passes over the whole grid along each
            side, which a grid may have: read. As one sequence, whose passes
            may cost a third of that, refused.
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


def runs(*pairs):
    """The symbols of (value, count) pairs: each value, then a run of the
    rest of its count."""
    symbols = []
    for value, count in pairs:
        if count < 1:
            continue
        symbols.append(value)
        if count > 1:
            symbols.append(-(count - 1))
    return symbols


def main():
    folder = sys.argv[1]
    dims = [int(a) for a in sys.argv[2:5]]
    prefix = sys.argv[5] if len(sys.argv) > 5 else ''
    n = dims[0] * dims[1] * dims[2]
    if n < 6:
        raise SystemExit('quvhighorder.py: the grid needs 6 voxels or more')
    second = n - n // 6
    kinds = [
        ('order_255_grid_of_1s', runs((1, 1), (0, n - 1)), 'read', 'read'),
        ('order_255_differences_all_1', runs((1, n)), 'refused', 'refused'),
        ('order_255_second_value_far_along', runs((1, 1), (0, second - 1), (1, 1), (0, n - second - 1)), 'read',
         'refused'),
    ]
    for name, symbols, *outcomes in kinds:
        for sequence in (False, True):
            full = prefix + name + ('_one_sequence' if sequence else '')
            with open('%s/%s.quv' % (folder, full), 'wb') as f:
                f.write(frame(dims, symbols, sequence))
            print(full, outcomes[sequence])


if __name__ == '__main__':
    main()
