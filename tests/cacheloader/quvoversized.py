#!/usr/bin/env python3
"""Small cache files whose particle counts or grid sizes ask for far more
values than their bytes can yield, even at the best compression the format
has, and one that truly holds a large compressed channel.

    quvoversized.py DIR [DIVISOR]
        writes NAME.quv for each, and prints NAME and "held" or "not-held"
        per line. With DIVISOR, the sizes the files declare are divided by
        it (the files stay not held) and the names end in _by DIVISOR: sizes
        of tens of megabytes, which the fuzz target does let the library ask
        for, so that it sees room made and never filled.
"""

import struct
import sys
import zlib

from quvfile import *  # noqa: F401,F403  the format's writer


def single_symbol_table(weight, value_index=0, offset=0):
    """An entropy-coded stream of one symbol, whose code takes no bits; its
    table says the symbol occurs weight times."""
    w = BitWriter()
    w.write(0, 8)
    w.write(1, 32)
    w.write(offset & 0xFFFFFFFF, 32)
    w.write(32, 6)
    w.write(1, 6)
    w.write(1, 1)
    w.write(weight, 32)
    w.write(value_index, 1)
    return w.bytes()


def one_bit_codes(code_bytes):
    """Two symbols of one bit each, tables weighted as if there were two
    billion of them, then code_bytes of codes."""
    w = BitWriter()
    w.write(0, 8)
    w.write(2, 32)
    w.write(0, 32)
    w.write(31, 6)
    w.write(2, 6)
    for v in (1, 2):
        w.write(1, 1)
        w.write(1 << 30, 31)
        w.write(v, 2)
    for i in range(code_bytes):
        w.write(0x5A, 8)
    return w.bytes()


def coded_stream(n, symbols):
    return b'\x01\xfc' + struct.pack('<Bi', 2, n) + struct.pack('<ffiB', 1.0, 0.0, 0, 0) + symbols


def padded(b):
    return b + b'\0' * (-len(b) % 4)


def grid_file(dims, channel, stream):
    block = padded(stream)
    words = struct.pack('<ii', channel, len(block) // 4) + block
    f = FileBuilder()
    f.record(1, struct.pack('<I', 1 << channel))
    f.record(3, struct.pack('<3i', *dims) + struct.pack('<i', len(words) // 4) + words)
    return f.build()


def record13_file(count, area_stream=None, subs=b''):
    area = padded(area_stream) if area_stream is not None else b''
    offsets = [-1] * 32
    if area_stream is not None:
        offsets[0] = 0
    f = FileBuilder()
    f.record(13, struct.pack('<i', len(area) // 4) + area + struct.pack('<i', 1) + pack_text(b'big') +
             struct.pack('<i', count) + words_bytes(offsets, '<i') + subs + sub_end())
    return f.build()


def chunk1002_file(count, method, data):
    f = FileBuilder()
    f.chunk(1002, particle_groups_chunk([(b'big', 0, count, 0, [(0, method, data)])]))
    return f.build()


def files(d=1):
    short_raw = b'\x01\xfc' + struct.pack('<Bi', 0, 5) + b'\0' * 20
    ids = encode_symbols([0, 1, 1, 2, 3, 0, 0, 1])
    one = single_symbol_table(9)
    return [
        # Grids, refused at the first request of the channel.
        ('grid_short_raw', grid_file((812, 812, 812 // d), 2, short_raw), 'not-held'),
        ('grid_one_bit_codes', grid_file((1000, 1000, 500 // d), 2, coded_stream(500000000 // d, one_bit_codes(64))),
         'not-held'),
        ('grid_single_symbol', grid_file((1000, 1000, 500 // d), 2, coded_stream(500000000 // d, single_symbol_table(7))),
         'not-held'),
        ('grid_zip_colour', grid_file((1000, 1000, 500 // d), 18, struct.pack('<q', 20) + zlib.compress(b'\0' * 64)),
         'not-held'),
        # Particles of the records, decoded while the file is read.
        ('open_short_positions', record13_file(196000000 // d, short_raw), 'not-held'),
        ('open_single_symbol_positions', record13_file(200000000 // d, coded_stream(600000000 // d, single_symbol_table(5))),
         'not-held'),
        ('open_short_ids', record13_file(294000000 // d, None, struct.pack('<ii', 2, len(ids)) + ids), 'not-held'),
        ('open_single_symbol_ids', record13_file(294000000 // d, None, struct.pack('<ii', 2, len(one)) + one),
         'not-held'),
        # Particles of chunk 1002, decoded at the first value.
        ('value_single_symbol', chunk1002_file(197000000 // d, 3, coded_stream(591000000 // d, single_symbol_table(7))),
         'not-held'),
        ('value_one_bit_codes', chunk1002_file(100000000 // d, 2, coded_stream(300000000 // d, one_bit_codes(64))),
         'not-held'),
        ('value_zip', chunk1002_file(100000000 // d, 1, zlib.compress(b'\0' * 4096)), 'not-held'),
        ('value_bit_planes', chunk1002_file(100000000 // d, 4, zlib.compress(b'\0' * 4096)), 'not-held'),
        # A million particles at one place: a constant stream holds them.
        ('value_constant_million', chunk1002_file(1000000, 2, b'\x01\xfc' + struct.pack('<Bif', 1, 3000000, 2.5)),
         'held'),
    ]


def main(argv):
    if len(argv) not in (2, 3) or (len(argv) == 3 and not argv[2].isdigit()) or argv[2:] == ['0']:
        sys.stderr.write(__doc__)
        return 2
    d = int(argv[2]) if len(argv) == 3 else 1
    for name, data, kind in files(d):
        if d > 1:
            if kind == 'held':
                continue
            name += '_by%d' % d
        with open('%s/%s.quv' % (argv[1], name), 'wb') as f:
            f.write(data)
        sys.stdout.write('%s %s\n' % (name, kind))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
