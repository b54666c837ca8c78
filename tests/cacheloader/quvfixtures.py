#!/usr/bin/env python3
"""Cache files made by the second writer (quvfile.py), each with the frame it
means: the dump of a frame built from the writer's inputs, not by reading the
file back.

    quvfixtures.py DIR    writes NAME.quv and NAME.dump for every fixture
"""

import math
import os
import struct
import sys
import zlib

from quvfile import *  # noqa: F401,F403  the format's writer and reader

# Each returns (file bytes, expected frame, needs the codec).


def grid_values(n):
    return {
        1: [f32(0.5 * i - 3) for i in range(n)],
        4: [float(3 * i - 7) for i in range(n)],
        5: [float((i * 7) % 11 - 5) for i in range(n)],
        6: [float(i * i - 40) for i in range(n)],
    }


def expected_frame(version, dims, mask, blocks):
    f = Frame()
    f.version = version
    f.mask = mask
    f.flags = 1 if mask & 0x80000000 else 0
    f.dims = list(dims)
    f.blocks = list(blocks)
    f.decodes = {}
    return f


def grid_file(version, dims, mask, blocks):
    """A file that opens with the mask and the grid blocks, and its frame."""
    f = expected_frame(version, dims, mask, ints_of(blocks))
    b = FileBuilder()
    b.record(1, struct.pack('<I', mask))
    b.record(3, struct.pack('<iiii', *dims, len(blocks) // 4) + blocks)
    return b, f


def ints_of(b):
    return list(struct.unpack('<%di' % (len(b) // 4), b))


def header_records(b, f, transform, frame_number, time_step, step, r9, times, aux, aux_value, info):
    b.record(2, floats_bytes(transform))
    f.transform = transform_words(transform)
    b.record(4, struct.pack('<i', frame_number))
    f.frame_number = frame_number
    b.record(5, struct.pack('<f', time_step))
    f.time_step = f32bits(time_step)
    b.record(9, struct.pack('<if', step, r9))
    f.info_block[348:352] = struct.pack('<i', step)
    f.record9 = f32bits(r9)
    b.record(10, struct.pack('<dd', *times))
    f.info_block[8:24] = struct.pack('<dd', *times)
    b.record(11, floats_bytes(aux) + aux_value)
    f.aux = transform_words(aux)
    f.info_block[384:392] = aux_value
    if info is not None:
        b.record(12, struct.pack('<i', len(info)) + info)
        kept = min(len(info), 392)
        f.info_block[0:kept] = info[:kept]


def fixture_grid_v5():
    dims = (4, 3, 2)
    n = 24
    v = grid_values(n)
    blocks = (grid_block(1, stream_raw(v[1])) + grid_block(2, stream_constant(2.5, n))
              + grid_block(4, stream_coded([int(x) for x in v[4]], order=1))
              + grid_block(5, zone_block([stream_raw(v[5][:10]), stream_coded([int(x) for x in v[5][10:]])], [0, 10]))
              + grid_block(6, stream_coded([int(x) for x in v[6]], order=2)))
    mask = (1 << 1) | (1 << 2) | (1 << 4) | (1 << 5) | (1 << 6) | 0x80000000
    b, f = grid_file(5, dims, mask, blocks)
    f.decodes = {1: [f32bits(x) for x in v[1]], 2: [f32bits(2.5)] * n, 4: [f32bits(x) for x in v[4]],
                 5: [f32bits(x) for x in v[5]], 6: [f32bits(x) for x in v[6]]}
    info = bytes(range(256)) + bytes(136)
    header_records(b, f, [0.5, 0, 0, 0, 0.25, 0, 0, 0, 2.0, 1.5, -2.0, 3.0], 17, 0.04, 1234, 0.125, (1.25, 2.5),
                   [float(i) for i in range(36)], b'AUXVALUE', info)
    box = transform_words([-1, -2, -3, 4, 5, 6])
    b.chunk(1000, group_table([], box), struct.pack('<i', 100000))
    f.box = box
    b.chunk(4242, b'ignored chunk')
    b.chunk(1001, pack_text(b'made by the second writer'))
    f.info_text = b'made by the second writer'
    ranges = [(1, -3.0, 8.5), (2, 2.5, 2.5), (3, 0.0, 99.0), (40, 1.0, 2.0)]
    b.chunk(1003, struct.pack('<i', len(ranges)) + b''.join(struct.pack('<iff', *r) for r in ranges))
    for c, lo, hi in ranges[:3]:
        f.ranges[c] = (f32bits(lo), f32bits(hi))
    offsets = [(1, 0), (2, 40), (4, 1000), (-1, 5)]
    b.chunk(1004, struct.pack('<i', len(offsets)) + b''.join(struct.pack('<iq', *o) for o in offsets))
    for c, off in offsets[:3]:
        f.offsets[c] = off
    return b.build(5), f, True


def fixture_colour_v5():
    dims = (3, 2, 2)
    n = 12
    words = [(i * 40) << 16 | (255 - i) << 8 | (i * 7) for i in range(n)]
    blocks = grid_block(18, packed_colour_payload(words))
    b, f = grid_file(5, dims, 1 << 18, blocks)
    f.decodes = {18: words}
    b.chunk(1001, pack_text(b''))
    return b.build(5), f, False


def fixture_damaged_blocks_v5():
    """A block claiming more ints than there are, behind a good one: the
    walk reaches it only for the channels after it."""
    dims = (2, 2, 1)
    words = [0x00FF0000] * 4
    good = grid_block(18, packed_colour_payload(words))
    blocks = good + struct.pack('<ii', 2, 1000) + struct.pack('<i', 0)
    b, f = grid_file(5, dims, (1 << 18) | (1 << 2), blocks)
    f.decodes = {18: words}
    return b.build(5), f, False


def fixture_grid_v3():
    dims = (3, 2, 2)
    n = 12
    ints = [x * 2 + y * 5 - z * 3 + (x * y) for z in range(2) for y in range(2) for x in range(3)]
    blocks = grid_block(1, stream_coded(ints, order=1, dims=dims))
    b, f = grid_file(3, dims, 1 << 1, blocks)
    f.decodes = {1: [f32bits(float(i)) for i in ints]}
    b.chunk(1001, pack_text(b'version three'))
    f.info_text = b'version three'
    b.chunk(1003, struct.pack('<iiff', 1, 1, 0.0, 30.0))
    f.ranges[1] = (f32bits(0.0), f32bits(30.0))
    return b.build(3), f, True


def fixture_grid_v2():
    """Version 2 stops after the group table: the text after it is not read."""
    words = [0x00102030] * 2
    blocks = grid_block(18, packed_colour_payload(words))
    b, f = grid_file(2, (2, 1, 1), 1 << 18, blocks)
    f.decodes = {18: words}
    box = transform_words([0, 0, 0, 1, 1, 1])
    b.chunk(1000, group_table([(b'table', 5, 1, 7)], box), struct.pack('<i', 100000))
    b.chunk(1001, pack_text(b'never read'))
    f.box = box
    g = Group(b'table')
    g.count, g.mask, g.type = 5, 1, 7
    f.groups = [g]
    return b.build(2), f, False


def old_form_group(f):
    """Group 'old': positions, size and unsorted IDs, raw in the word area."""
    pos = transform_words([1, 2, 3, 4, 5, 6, 50000, 50000, 0])
    size = transform_words([0.5, 0.25, 0.125])
    ids = [5, 9, 2]
    g = Group(b'old')
    g.frame = f
    g.count = 3
    g.type = 0x30000
    g.value = 0x0102030405060708
    g.channels = {0: [0, None, decoded(pos)], 2: [0, None, decoded(size)],
                  10: [0, None, decoded(ids, '<q')]}
    subs = sub_type(0x30000) + sub_ids(ids) + sub_value(0x0102030405060708) + sub_end()
    return g, ('old'.encode(), 3, {0: pos, 2: size}, subs)


def fixture_trailerless():
    """The older generation: records only, read with the three-dimensional
    decoder, with an auxiliary transform, a float frame time, an info block
    longer than its room and old-form particles."""
    dims = (2, 2, 2)
    ints = [i * i for i in range(8)]
    blocks = grid_block(2, stream_coded(ints, order=1, dims=dims))
    b, f = grid_file(0x7FFFFFFF, dims, 1 << 2, blocks)
    f.decodes = {2: [f32bits(float(i)) for i in ints]}
    b.record(6, floats_bytes([float(i) for i in range(12)]))
    f.aux[0:12] = transform_words([float(i) for i in range(12)])
    b.record(8, struct.pack('<f', 7.75))
    f.info_block[8:16] = struct.pack('<d', 7.75)
    info = bytes((i * 3) & 255 for i in range(400))
    b.record(12, struct.pack('<i', 400) + info)
    f.info_block[0:392] = info[:392]
    g, record = old_form_group(f)
    b.record(7, particle_record([record], False))
    f.groups = [g]
    box, bad = particle_box(g.channels[0][2] and words_of(g.channels[0][2]))
    f.box = box
    b.record(4, struct.pack('<i', -3))
    f.frame_number = -3
    return b.build(trailer=False, end_tag=77), f, True


def fixture_particles_v5():
    """Chunk 1002 with every method, and a group that takes its velocities
    from the velocity grid."""
    count = 37
    pos = transform_words([float((i * 5) % 17 - 8) for i in range(3 * count)])
    vel_words = [(i * 2654435761) & 0xFFFFFFFF for i in range(3 * count)]
    size = transform_words([0.25 * i for i in range(count)])
    age = [i * 3 for i in range(count)]
    colour_ints = [(i * 7) % 13 for i in range(3 * count)]
    colour = transform_words([float(x) for x in colour_ints])
    ids = [1000 + 3 * i for i in range(count)]
    entries = [
        (0, 3, compress_particle_channel(3, pos, count, 3, [int(bits_f32(w)) for w in pos])),
        (1, 4, compress_particle_channel(4, vel_words, count, 3)),
        (2, 1, compress_particle_channel(1, size, count, 1)),
        (3, 0, compress_particle_channel(0, age, count, 1)),
        (4, 2, compress_particle_channel(2, colour, count, 3, colour_ints)),
        (10, 0, words_bytes(ids, '<q')),
        (12, 5, b'unknown method'),
        (13, 1, b'not zlib'),
        (40, 0, b'dropped'),
    ]
    only_pos = transform_words([0.5, 0.5, 0.5, 1.0, 1.5, 0.25])
    groups = [(b'all', 0, count, 42, entries), (b'flow', 0x30000, 2, 0, [(0, 0, words_bytes(only_pos))])]
    dims = (2, 2, 2)
    v = [float(i) for i in range(8)]
    blocks = b''.join(grid_block(c, stream_raw([x + c for x in v])) for c in (4, 5, 6))
    mask = (1 << 4) | (1 << 5) | (1 << 6)
    b, f = grid_file(5, dims, mask, blocks)
    f.decodes = {c: [f32bits(x + c) for x in v] for c in (4, 5, 6)}
    box = transform_words([-8, -8, -8, 8, 8, 8])
    b.chunk(1000, group_table([(b'all', count, 0x41F, 0), (b'flow', 2, 3, 0x30000)], box), struct.pack('<i', 100000))
    f.box = box
    b.chunk(1002, particle_groups_chunk(groups))
    g = Group(b'all')
    g.frame = f
    g.count = count
    g.value = 42
    g.channels = {0: [3, None, decoded(pos)], 1: [4, None, decoded(vel_words)], 2: [1, None, decoded(size)],
                  3: [0, None, decoded(age)], 4: [2, None, decoded(colour)], 10: [0, None, decoded(ids, '<q')],
                  12: [5, b'unknown method', None], 13: [1, b'not zlib', None]}
    g.mask = sum(1 << c for c in (0, 1, 2, 3, 4, 10, 12, 13))
    h = Group(b'flow')
    h.frame = f
    h.type = 0x30000
    h.count = 2
    h.channels = {0: [0, None, decoded(only_pos)]}
    h.mask = 1
    f.groups = [g, h]
    return b.build(5), f, True


def fixture_zip_particles_v5():
    """Only zlib and raw particle channels: readable without the codec."""
    count = 40
    pos = transform_words([float(i % 9) for i in range(3 * count)])
    size = transform_words([0.1 * i for i in range(count)])
    ids = [7 * i - 100 for i in range(count)]
    entries = [(0, 1, compress_particle_channel(1, pos, count, 3)),
               (2, 0, compress_particle_channel(0, size, count, 1)),
               (10, 1, zlib.compress(words_bytes(ids, '<q'), 9))]
    b = FileBuilder()
    b.record(1, struct.pack('<I', 0))
    b.record(3, struct.pack('<iiii', 0, 0, 0, 0))
    b.chunk(1000, group_table([(b'zip', count, 0x405, 0)], transform_words([0, 0, 0, 8, 8, 8])),
            struct.pack('<i', 100000))
    b.chunk(1002, particle_groups_chunk([(b'zip', 0, count, 7, entries)]))
    f = expected_frame(5, (0, 0, 0), 0, [])
    f.box = transform_words([0, 0, 0, 8, 8, 8])
    g = Group(b'zip')
    g.frame = f
    g.count = count
    g.value = 7
    g.channels = {0: [1, None, decoded(pos)], 2: [0, None, decoded(size)], 10: [1, None, decoded(ids, '<q')]}
    g.mask = 0x405
    f.groups = [g]
    return b.build(5), f, False


def fixture_record13_v4():
    """New-form particles (coded, with IDs) in a version 4 file whose chunk
    area has no group table: the box comes from the positions."""
    pos_ints = [3, 4, 5, -2, 8, 1, 100000, 0, 0, 7, 7, 7]
    pos = transform_words([float(x) for x in pos_ints])
    ids = [40, 10, 30, 20]
    g = Group(b'new')
    subs = sub_ids(ids) + sub_end()
    record = (b'new', 4, {0: pos, 3: transform_words([1.0, 2.0, 3.0, 4.0])}, subs)
    b = FileBuilder()
    b.record(13, particle_record([record], True))
    b.chunk(1001, pack_text(b'v4'))
    f = expected_frame(4, (0, 0, 0), 0, [])
    f.blocks = []
    f.info_text = b'v4'
    g.frame = f
    g.count = 4
    g.channels = {0: [0, None, decoded(pos)], 3: [0, None, decoded(transform_words([1.0, 2.0, 3.0, 4.0]))],
                  10: [0, None, decoded(ids, '<q')]}
    f.groups = [g]
    f.box, _ = particle_box(pos)
    return b.build(4), f, True


FIXTURES = {
    'grid_v5': fixture_grid_v5,
    'colour_v5': fixture_colour_v5,
    'damaged_blocks_v5': fixture_damaged_blocks_v5,
    'grid_v3': fixture_grid_v3,
    'grid_v2': fixture_grid_v2,
    'trailerless': fixture_trailerless,
    'particles_v5': fixture_particles_v5,
    'zip_particles_v5': fixture_zip_particles_v5,
    'record13_v4': fixture_record13_v4,
}


def write_fixtures(folder):
    """Writes NAME.quv and NAME.dump (the expected frame) for each fixture,
    after checking that this module's reader agrees; prints one line per
    fixture: its name and whether it needs the channel codec."""
    for name, make in FIXTURES.items():
        data, expected, needs_codec = make()
        want = dump(expected)
        rc, got = Reader(data).read()
        if rc != 0 or dump(got) != want:
            raise SystemExit('the second reader disagrees with the fixture %s' % name)
        with open(os.path.join(folder, name + '.quv'), 'wb') as f:
            f.write(data)
        with open(os.path.join(folder, name + '.dump'), 'w') as f:
            f.write(want)
        print(name, 'codec' if needs_codec else 'plain')



if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    write_fixtures(sys.argv[1])
