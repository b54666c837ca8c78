#!/usr/bin/env python3
"""Small cache files that ask for many blocks of values, each of them
smaller than the memory a machine has, by constant streams: a grid of four
channels, four large particle groups and two hundred small ones.

    quvmanyblocks.py DIR
        writes NAME.quv for each, and prints per line NAME, the number of
        blocks and the bytes of each block the library makes for them.
"""

import struct
import sys

from quvfile import *  # noqa: F401,F403  the format's writer
from quvoversized import padded


def constant(n, value=2.5):
    return b'\x01\xfc' + struct.pack('<Bif', 1, n, value)


def grid_file(dims, channels):
    n = dims[0] * dims[1] * dims[2]
    words = b''
    mask = 0
    for c in range(channels):
        block = padded(constant(n))
        words += struct.pack('<ii', c, len(block) // 4) + block
        mask |= 1 << c
    f = FileBuilder()
    f.record(1, struct.pack('<I', mask))
    f.record(3, struct.pack('<3i', *dims) + struct.pack('<i', len(words) // 4) + words)
    return f.build()


def groups_file(groups, count):
    f = FileBuilder()
    f.chunk(1002, particle_groups_chunk([(b'g%d' % g, 0, count, 0, [(0, 2, constant(3 * count))])
                                         for g in range(groups)]))
    return f.build()


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    dims = (400, 400, 75)
    # A decoded channel holds four floats beyond the grid; positions take
    # three floats a particle.
    files = [
        ('channels', grid_file(dims, 4), 4, (dims[0] * dims[1] * dims[2] + 4) * 4),
        ('large_groups', groups_file(4, 4000000), 4, 4000000 * 12),
        ('small_groups', groups_file(200, 87381), 200, 87381 * 12),
    ]
    for name, data, blocks, size in files:
        with open('%s/%s.quv' % (argv[1], name), 'wb') as f:
            f.write(data)
        sys.stdout.write('%s %d %d\n' % (name, blocks, size))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
