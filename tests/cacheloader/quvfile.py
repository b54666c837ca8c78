#!/usr/bin/env python3
"""A second, independent reader and writer of the simulation cache format.

Written from the format's description alone (struct and zlib only), so that
a misreading shared by the library's reader and writer cannot pass the
cross-checks. Both directions meet in one text: the frame dump, which the
tests also make from a frame the library loaded.

    quvfile.py dump FILE      reads FILE and prints its dump

The fixtures made with its writer are in quvfixtures.py.
"""

import math
import struct
import sys
import zlib

# --- numbers ---------------------------------------------------------------


def f32(x):
    """x rounded to single precision."""
    return struct.unpack('<f', struct.pack('<f', x))[0]


def f32bits(x):
    return struct.unpack('<I', struct.pack('<f', x))[0]


def bits_f32(u):
    return struct.unpack('<f', struct.pack('<I', u & 0xFFFFFFFF))[0]


def i32(x):
    x &= 0xFFFFFFFF
    return x - (1 << 32) if x & 0x80000000 else x


def i64(x):
    x &= (1 << 64) - 1
    return x - (1 << 64) if x & (1 << 63) else x


class Broken(Exception):
    """Damaged data."""


# --- entropy-coded symbol streams -----------------------------------------


class BitReader:
    """Bits from each byte in order, least significant first."""

    def __init__(self, data, start=0, end=None):
        self.data = data
        self.bit = start * 8
        self.end = (len(data) if end is None else end) * 8

    def read(self, n):
        if n <= 0:
            return 0
        if self.bit + n > self.end:
            raise Broken('bits past the end')
        v = 0
        for k in range(n):
            b = self.bit + k
            v |= ((self.data[b >> 3] >> (b & 7)) & 1) << k
        self.bit += n
        return v


class BitWriter:
    """Collects bits in 32-bit words from the least significant bit up."""

    def __init__(self):
        self.words = []
        self.word = 0
        self.filled = 0

    def write(self, value, n):
        for k in range(n):
            self.word |= ((value >> k) & 1) << self.filled
            self.filled += 1
            if self.filled == 32:
                self.words.append(self.word)
                self.word = 0
                self.filled = 0

    def completed_bytes(self):
        return 4 * len(self.words)

    def bytes(self):
        words = self.words + ([self.word] if self.filled else [])
        return b''.join(struct.pack('<I', w) for w in words)


def build_tree(entries, first, count, total, code, depth, leaves, codes):
    """The split of the frequency-sorted table; returns a node (value, child0,
    child1) and records each value index's (code, length) in codes."""
    root = [None, None, None]
    node = root
    while count > 1:
        half = total // 2
        s = 0
        i = first
        while True:
            p = s
            s += entries[i][1]
            if s >= half:
                break
            i += 1
        if half - p < s - half:
            left_count, left_weight = i - first, p
        else:
            left_count, left_weight = i - first + 1, s
        if left_count <= 0 or left_count >= count:
            raise Broken('empty side of a split')
        node[1] = build_tree(entries, first, left_count, left_weight, code, depth + 1, leaves, codes)
        node[2] = [None, None, None]
        node = node[2]
        first += left_count
        count -= left_count
        total -= left_weight
        code |= 1 << depth
        depth += 1
    if count == 1:
        node[0] = entries[first][0]
        codes[entries[first][0]] = (code, depth)
    return root


class SymbolReader:
    def __init__(self, data, start=0, end=None):
        self.bits = BitReader(data, start, end)
        width = self.bits.read(8)
        x = self.bits.read(32)
        self.tree = None
        if width:
            self.width = width
            self.offset = x
            return
        n = x
        self.offset = self.bits.read(32)
        bw = self.bits.read(6)
        bv = self.bits.read(6)
        if n < 1 or n > (self.bits.end - self.bits.bit):
            raise Broken('table size')
        entries = []
        weight = 0
        for _ in range(n):
            if self.bits.read(1):
                weight = self.bits.read(bw)
            if weight < 1:
                raise Broken('zero weight')
            entries.append((self.bits.read(bv), weight))
        self.tree = build_tree(entries, 0, n, sum(w for _, w in entries), 0, 0, None, {})

    def symbol(self):
        if self.tree is None:
            return i32(self.bits.read(self.width) + self.offset)
        node = self.tree
        while node[1] is not None:
            node = node[2] if self.bits.read(1) else node[1]
        return i32(node[0] + self.offset)


def encode_symbols(symbols):
    """The encoder: a prefix code from the frequencies, or fixed widths when
    that is not smaller."""
    c = min(symbols)
    t = max(symbols)
    d = (t - c + 1).bit_length()
    if d > 32:
        raise ValueError('symbol range too wide')
    rates = {}
    for s in symbols:
        rates[s - c] = rates.get(s - c, 0) + 1
    entries = sorted(((v, w) for v, w in rates.items()), key=lambda e: (-e[1], e[0]))
    codes = {}
    build_tree(entries, 0, len(entries), len(symbols), 0, 0, None, codes)
    coded = sum(codes[s - c][1] for s in symbols)
    limit = len(symbols) * d // 8 + 8
    if len(symbols) * d // 8 >= len(entries) // 4 + coded // 8 + 10:
        w = BitWriter()
        w.write(0, 8)
        w.write(len(entries), 32)
        w.write(c & 0xFFFFFFFF, 32)
        bw = entries[0][1].bit_length()
        w.write(bw, 6)
        w.write(d, 6)
        for k, (v, weight) in enumerate(entries):
            if k > 0 and weight == entries[k - 1][1]:
                w.write(0, 1)
            else:
                w.write(1, 1)
                w.write(weight, bw)
            w.write(v, d)
        for s in symbols:
            code, length = codes[s - c]
            w.write(code, length)
        if w.completed_bytes() < limit:
            return w.bytes()
    w = BitWriter()
    w.write(d, 8)
    w.write(c & 0xFFFFFFFF, 32)
    for s in symbols:
        w.write(s - c, d)
    return w.bytes()


def expand(reader, count, base):
    values = []
    while len(values) < count:
        s = reader.symbol()
        if s >= 0:
            values.append(i32(base + s))
        else:
            if not values:
                raise Broken('a run with no value before it')
            k = -s
            values.extend([values[-1]] * min(k, count - len(values)))
    return values


def encode_runs(values):
    out = []
    last = None
    run = 0
    for v in values:
        if out and v == last:
            run += 1
            if run <= 4:
                out.append(v)
            elif run == 5:
                del out[-3:]
                out.append(-4)
            else:
                out[-1] -= 1
        else:
            out.append(v)
            last = v
            run = 1
    return out


# --- channel blocks --------------------------------------------------------


def stream_raw(values):
    return b'\x01\xfc' + struct.pack('<Bi', 0, len(values)) + b''.join(struct.pack('<f', v) for v in values)


def stream_constant(value, n):
    return b'\x01\xfc' + struct.pack('<Bif', 1, n, value)


def stream_coded(ints, order=1, dims=None, scale=1.0, offset=0.0):
    """Mode 2 of integers: scale 1 and offset 0 keep them exact. With dims
    the three-dimensional form (differences along x, y, then z)."""
    v = [i32(x) for x in ints]
    n = len(v)
    for k in range(order):
        if dims is None:
            for i in range(n - 1, k, -1):
                v[i] = i32(v[i] - v[i - 1])
        else:
            for stride, length, lines in axis_lines(dims):
                for start in lines:
                    for i in range(length - 1, k, -1):
                        a = start + i * stride
                        v[a] = i32(v[a] - v[a - stride])
    base = min(v)
    symbols = encode_runs([x - base for x in v])
    head = struct.pack('<i', n) if dims is None else struct.pack('<iii', *dims)
    return (b'\x01\xfc' + struct.pack('<B', 2) + head + struct.pack('<ffiB', scale, offset, base, order)
            + encode_symbols(symbols))


def axis_lines(dims):
    """(stride, length, line starts) per axis, in the order x, y, z."""
    nx, ny, nz = dims
    return [
        (1, nx, [nx * (y + ny * z) for z in range(nz) for y in range(ny)]),
        (nx, ny, [x + nx * ny * z for z in range(nz) for x in range(nx)]),
        (nx * ny, nz, [x + nx * y for y in range(ny) for x in range(nx)]),
    ]


def zone_block(streams, firsts, code=0xFC02):
    offsets = []
    at = 0
    for s in streams:
        offsets.append(at)
        at += len(s)
    return (struct.pack('<HH', code, len(streams)) + b''.join(struct.pack('<i', f) for f in firsts)
            + b''.join(struct.pack('<i', o) for o in offsets) + b''.join(streams))


def decode_stream(data, pos, available, capacity, three_d):
    """Values of one stream (after its method code)."""
    end = pos + available

    def take(fmt):
        nonlocal pos
        size = struct.calcsize(fmt)
        if pos + size > end:
            raise Broken('stream field past its end')
        v = struct.unpack_from(fmt, data, pos)
        pos += size
        return v

    mode, = take('<B')
    if mode == 0:
        n, = take('<i')
        if n < 0 or n > capacity or pos + 4 * n > end:
            raise Broken('raw values')
        return [bits_f32(w) for w in struct.unpack_from('<%dI' % n, data, pos)]
    if mode == 1:
        n, value = take('<if')
        if n < 0 or n > capacity:
            raise Broken('constant count')
        return [value] * n
    if mode != 2:
        raise Broken('stream mode')
    if three_d:
        dims = take('<iii')
        if min(dims) < 0:
            raise Broken('dims')
        n = dims[0] * dims[1] * dims[2]
    else:
        n, = take('<i')
    scale, offset, base, order = take('<ffiB')
    if n < 0 or n > capacity:
        raise Broken('coded count')
    if 0 < offset < 1e-20:
        offset = 0.0
    v = expand(SymbolReader(data, pos, end), n, base)
    for k in range(order, 0, -1):
        if three_d:
            for stride, length, lines in axis_lines(dims):
                for start in lines:
                    for i in range(k, length):
                        a = start + i * stride
                        v[a] = i32(v[a] + v[a - stride])
        else:
            for i in range(k, n):
                v[i] = i32(v[i] + v[i - 1])
    inverse = f32(1.0 / scale) if scale != 0 else (math.inf if scale >= 0 else -math.inf)
    return [f32(f32(f32(x) * inverse) + offset) for x in v]


def decode_block(data, capacity, three_d, need):
    """A block of `need` values: one stream, or a table of zones."""
    if len(data) < 2:
        raise Broken('block')
    code, = struct.unpack_from('<H', data, 0)
    if code == 0xFC01:
        values = decode_stream(data, 2, len(data) - 2, capacity, three_d)
    elif code in (0xFC02, 0xFC03):
        if len(data) < 4:
            raise Broken('zones')
        z, = struct.unpack_from('<H', data, 2)
        table_end = 4 + 8 * z
        if table_end > len(data):
            raise Broken('zone table')
        firsts = struct.unpack_from('<%di' % z, data, 4)
        offsets = struct.unpack_from('<%di' % z, data, 4 + 4 * z)
        left = len(data) - table_end
        values = [None] * capacity
        for k in range(z):
            if not (0 <= offsets[k] < left and 0 <= firsts[k] < capacity):
                raise Broken('zone entry')
        for k in range(z):
            stop = offsets[k + 1] if k + 1 < z else left
            limit = firsts[k + 1] if k + 1 < z else capacity
            if stop < offsets[k] + 2 or limit < firsts[k]:
                raise Broken('zone order')
            at = table_end + offsets[k]
            if struct.unpack_from('<H', data, at)[0] != 0xFC01:
                raise Broken('zone stream')
            part = decode_stream(data, at + 2, stop - offsets[k] - 2, limit - firsts[k], three_d)
            values[firsts[k]:firsts[k] + len(part)] = part
        values = values[:need]
        if len(values) < need or any(x is None for x in values):
            raise Broken('zones leave values out')
        return values
    else:
        raise Broken('method code')
    if len(values) < need:
        raise Broken('too few values')
    return values[:need]


def grid_block(channel, payload):
    payload += b'\0' * (-len(payload) % 4)
    return struct.pack('<ii', channel, len(payload) // 4) + payload


def packed_colour_payload(words):
    z = zlib.compress(b''.join(struct.pack('<I', w) for w in words), 6)
    return struct.pack('<q', len(z)) + z


# --- particle channels -----------------------------------------------------


def particle_words(channel):
    if channel in (0, 1, 4):
        return 3
    if channel in (6, 7, 8):
        return 0
    if channel == 10:
        return 2
    return 1


def bit_planes(words, count, k):
    """words (particle-major, k per particle) as 32 * k planes."""
    per = (count + 31) // 32
    planes = [0] * (32 * k * per)
    for i in range(count):
        for j in range(k):
            w = words[i * k + j]
            for b in range(32):
                if (w >> b) & 1:
                    planes[per * (32 * j + b) + i // 32] |= 1 << (i % 32)
    return b''.join(struct.pack('<I', p) for p in planes)


def from_bit_planes(planes, count, k):
    per = (count + 31) // 32
    out = []
    for i in range(count):
        for j in range(k):
            w = 0
            for b in range(32):
                if (planes[per * (32 * j + b) + i // 32] >> (i % 32)) & 1:
                    w |= 1 << b
            out.append(w)
    return out


def by_component(words, count, k):
    return [words[j * k + i] for i in range(k) for j in range(count)]


def by_particle(values, count, k):
    return [values[j + i * count] for j in range(count) for i in range(k)]


def compress_particle_channel(method, words, count, k, ints=None):
    """Stored bytes of a channel (particle-major words). Methods 2 and 3 code
    the words as the integers `ints` (exact with scale 1)."""
    raw = b''.join(struct.pack('<I', w) for w in words)
    if method == 0:
        return raw
    if method == 1:
        return zlib.compress(raw, 9)
    if method == 2:
        return stream_coded(ints)
    if method == 3:
        return stream_coded(by_component(ints, count, k))
    if method == 4:
        return zlib.compress(bit_planes(words, count, k), 9)
    return raw


def inflate_exact(data, size):
    d = zlib.decompressobj()
    try:
        out = d.decompress(data, size + 1)
    except zlib.error:
        raise Broken('zlib')
    if not d.eof or len(out) != size:
        raise Broken('zlib size')
    return out


def words_of(data):
    return list(struct.unpack('<%dI' % (len(data) // 4), data[:len(data) // 4 * 4]))


def decompress_particle_channel(method, data, count, k):
    """Decoded bytes, None for a method that is not decoded, or Broken."""
    size = count * k * 4
    if method == 0:
        return bytes(data)
    if method not in (1, 2, 3, 4):
        return None
    if size == 0:
        raise Broken('nothing to decode')
    if method == 1:
        return inflate_exact(data, size)
    if method in (2, 3):
        values = decode_block(data, count * k, False, count * k)
        if method == 3:
            values = by_particle(values, count, k)
        return b''.join(struct.pack('<f', v) for v in values)
    per = (count + 31) // 32
    planes = words_of(inflate_exact(data, per * 32 * k * 4))
    return b''.join(struct.pack('<I', w) for w in from_bit_planes(planes, count, k))


def id_symbols(ids):
    out = []
    prev = 0
    for i, v in enumerate(ids):
        d = (v if i == 0 else v - prev) & ((1 << 64) - 1)
        out += [i32(d), i32(d >> 32)]
        prev = v
    return out


# --- the frame model -------------------------------------------------------

IDENTITY = [1.0, 0, 0, 0, 1.0, 0, 0, 0, 1.0, 0, 0, 0]


class Group:
    def __init__(self, name=b''):
        self.name = name
        self.type = 0
        self.count = 0
        self.mask = 0
        self.value = 0
        self.frame = None
        # channel -> [method, compressed bytes or None, decoded bytes or None]
        self.channels = {}

    def holds(self, c):
        e = self.channels.get(c)
        return bool(e and ((e[1] and len(e[1])) or (e[2] and len(e[2]))))

    def has(self, c):
        if c == 1 and self.type == 0x30000 and self.frame is not None:
            return self.frame.has(4)
        return 1 if self.holds(c) else 0

    def decode(self, c):
        """Decoded bytes, or None when the channel fails or is not decoded."""
        e = self.channels[c]
        if e[2]:
            return e[2]
        try:
            out = decompress_particle_channel(e[0], e[1], max(self.count, 0), particle_words(c))
        except (Broken, struct.error):
            self.channels[c] = [e[0], None, None]
            return None
        if out is None:
            return None
        self.channels[c] = [e[0], None, out]
        return out


class Frame:
    """A frame as the library holds it after a load."""

    def __init__(self):
        self.version = 0x7FFFFFFF
        self.flags = 0
        self.mask = 0
        self.dims = [0, 0, 0]
        self.transform = [f32bits(x) for x in IDENTITY]
        self.frame_number = 0
        self.time_step = 0x3D088889
        self.record9 = f32bits(0.001)
        self.aux = [0] * 24 + [f32bits(x) for x in IDENTITY]
        self.info_block = bytearray(392)
        self.box = [f32bits(1e20)] * 3 + [f32bits(-1e20)] * 3
        self.info_text = b''
        self.blocks = []  # ints
        self.ranges = [(f32bits(3.4028234663852886e38), f32bits(-3.4028234663852886e38))] * 32
        self.offsets = [-1] * 32
        self.groups = []
        self.holders = {}
        self.header_only = False
        # What each channel's block decodes to, for a frame made from its
        # inputs rather than read.
        self.decodes = None

    def has(self, c):
        if c == 18:
            return 0
        bit = c & 31
        if bit != 31 and self.mask & (1 << bit):
            return 1
        if c in (7, 8, 9) and self.mask & (1 << 18):
            return 1
        if c == 3 and self.has(4) and self.has(5) and self.has(6):
            return 1
        return 0

    def voxels(self):
        if min(self.dims) < 0:
            return -1
        return self.dims[0] * self.dims[1] * self.dims[2]

    def find_block(self, c):
        b = self.blocks
        i = 0
        while i + 1 < len(b):
            size = b[i + 1]
            if size <= 0:
                return None
            if size > len(b) - i - 2:
                return None
            if b[i] == c:
                return b''.join(struct.pack('<i', x) for x in b[i + 2:i + 2 + size])
            i += size + 2
        return None

    def decode_block(self, c):
        if self.decodes is not None:
            got = self.decodes.get(c)
            return list(got) if got else None
        n = self.voxels()
        payload = self.find_block(c)
        if payload is None or n < 0:
            return None
        try:
            if c == 18:
                if len(payload) < 8:
                    return None
                zipped, = struct.unpack_from('<q', payload, 0)
                if zipped < 0 or zipped > len(payload) - 8:
                    return None
                return words_of(inflate_exact(payload[8:8 + zipped], 4 * n))
            three_d = not (5 <= self.version <= 0x7FFFFFFE)
            return [f32bits(v) for v in decode_block(payload, n + 4, three_d, n)]
        except (Broken, struct.error):
            return None

    def channel(self, c):
        """getChannel: the channel's voxels as float bit patterns, or None."""
        n = self.voxels()
        if not self.holders.get(c):
            got = self.decode_block(c)
            if got is not None:
                self.holders[c] = got
            if c == 18 and self.holders.get(18):
                if not all(self.holders.get(k) for k in (7, 8, 9)):
                    packed = self.holders[18]
                    scale = bits_f32(0x3B808081)
                    for k, shift in ((7, 16), (8, 8), (9, 0)):
                        if not self.holders.get(k):
                            self.holders[k] = [f32bits(f32(float((w >> shift) & 255) * scale)) for w in packed[:n]]
                    self.holders[18] = None
            if c == 3 and not self.holders.get(3):
                xs, ys, zs = (self.channel(k) for k in (4, 5, 6))
                if xs and ys and zs:
                    speed = []
                    for i in range(n):
                        x, y, z = bits_f32(xs[i]), bits_f32(ys[i]), bits_f32(zs[i])
                        s = f32(f32(f32(x * x) + f32(y * y)) + f32(z * z))
                        speed.append(f32bits(f32(math.sqrt(s))))
                    self.holders[3] = speed
        if not self.holders.get(c) and c in (7, 8, 9):
            self.channel(18)
        got = self.holders.get(c)
        return got[:n] if got else None


def hexbytes(b):
    return b.hex() if b else '-'


def dump(frame):
    """The frame as the tests compare it: every value the library keeps."""
    w = lambda xs: ' '.join('%08x' % (x & 0xFFFFFFFF) for x in xs)
    lines = [
        'version %d' % frame.version,
        'flags %d' % (frame.flags & 7),
        'mask %08x' % (frame.mask & 0xFFFFFFFF),
        'dims %d %d %d' % tuple(frame.dims),
        'transform ' + w(frame.transform),
        'frame %d' % frame.frame_number,
        'timestep %08x' % frame.time_step,
        'record9 %08x' % frame.record9,
        'aux ' + w(frame.aux),
        'infoblock ' + bytes(frame.info_block).hex(),
        'box ' + w(frame.box),
        'infotext ' + hexbytes(frame.info_text),
        'blocks %d' % len(frame.blocks),
    ]
    for c in range(32):
        lines.append('range %d %08x %08x' % (c, frame.ranges[c][0], frame.ranges[c][1]))
        lines.append('offset %d %d' % (c, frame.offsets[c]))
    for c in range(32):
        if c == 18:
            continue
        has = frame.has(c)
        values = frame.channel(c)
        lines.append('channel %d has %d %s' % (c, has, w(values) if values is not None else '-'))
    lines.append('groups %d' % len(frame.groups))
    for g in frame.groups:
        lines.append('group %s type %d count %d mask %08x value %016x' %
                     (hexbytes(g.name), g.type, g.count, g.mask & 0xFFFFFFFF, g.value & ((1 << 64) - 1)))
        for c in range(32):
            has = g.has(c)
            text = '-'
            if g.holds(c):
                decoded = g.decode(c)
                if decoded is None:
                    text = 'fail'
                else:
                    k = particle_words(c)
                    shown = min(max(g.count, 0) * k, len(decoded) // 4)
                    text = 'bytes=%d %s' % (len(decoded), w(words_of(decoded)[:shown]))
            lines.append('  pchannel %d has %d %s' % (c, has, text.rstrip()))
    return '\n'.join(lines) + '\n'


# --- reading ---------------------------------------------------------------


class Reader:
    def __init__(self, data, header_only=False):
        self.data = data
        self.pos = 0
        self.header_only = header_only
        self.frame = Frame()
        self.frame.header_only = header_only
        self.table_read = False

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos < 0 or self.pos + size > len(self.data):
            raise Broken('read past the end')
        v = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return v if len(v) > 1 else v[0]

    def raw(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise Broken('bytes past the end')
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return bytes(b)

    def text(self):
        return self.raw(self.take('<i'))

    def read(self):
        """0, 3 or 4 like the library, and the frame."""
        f = self.frame
        f.frame_number = 0
        try:
            e = len(self.data)
            if e < 8:
                raise Broken('no room for a trailer')
            trailer = self.data[e - 8:] == b'QUVA2DVN'
            if trailer:
                self.pos = e - 12
                f.version = self.take('<i')
                if f.version > 3:
                    self.pos = e - 20
                    area = self.take('<q')
                else:
                    self.pos = e - 16
                    area = self.take('<i')
                    if area < 0:
                        return 3, f
                if area + 4 < 0:
                    raise Broken('seek')
                self.pos = area + 4
                self.chunks()
            self.pos = 0
            if self.raw(4) != b'QUVA':
                raise Broken('no hdr')
            while True:
                tag = self.take('<i')
                if tag < 1 or tag > 13:
                    break
                self.record(tag)
            # Without trailer a file is its records only: more is a chunk
            # area whose trailer was cut off.
            if not trailer and self.pos != len(self.data):
                raise Broken('cut short after the records')
        except (Broken, struct.error, MemoryError):
            f.blocks = []
            return 4, f
        if self.header_only:
            f.blocks = [0]
        return 0, f

    def set_count(self, g, count):
        """Never negative, and for a group holding channel data already the
        count that data was read for."""
        if count < 0 or (any(g.holds(c) for c in range(32)) and count != g.count):
            raise Broken('count')
        g.count = count

    def sized_groups(self, n, min_bytes):
        if n < 0 or n * min_bytes > len(self.data) - self.pos:
            raise Broken('group count')
        f = self.frame
        while len(f.groups) < n:
            f.groups.append(Group())
        del f.groups[n:]

    def chunks(self):
        f = self.frame
        wide = f.version > 3
        while True:
            cid = self.take('<i')
            if cid == 9999999:
                return
            size = self.take('<q' if wide else '<i')
            if size < 0:
                raise Broken('chunk size')
            if cid == 1000:
                n = self.take('<i')
                self.sized_groups(n, 16)
                for g in f.groups[:n]:
                    g.name = self.text()
                    self.set_count(g, self.take('<i'))
                    g.mask = self.take('<I')
                    g.type = self.take('<i')
                f.box = list(self.take('<6I'))
                self.take('<i')
                self.table_read = True
                if f.version < 3:
                    return
            elif cid == 1001:
                f.info_text = self.text()
            elif cid == 1002 and not self.header_only:
                n = self.take('<i')
                f.groups = []
                self.sized_groups(n, 24)
                for g in f.groups:
                    g.frame = f
                    g.name = self.text()
                    g.type = self.take('<i')
                    self.set_count(g, self.take('<i'))
                    g.value = self.take('<Q')
                    g.mask = 0
                    for _ in range(self.take('<i')):
                        c, method, s = self.take('<iii')
                        data = self.raw(s)
                        if 0 <= c < 32:
                            g.channels[c] = [method, data, None]
                            if g.has(c):
                                g.mask |= 1 << c
            elif cid in (1003, 1004):
                for _ in range(self.take('<i')):
                    c = self.take('<i')
                    if cid == 1003:
                        lo, hi = self.take('<II')
                        if 0 <= c < 32:
                            f.ranges[c] = (lo, hi)
                    else:
                        off = self.take('<q')
                        if 0 <= c < 32:
                            f.offsets[c] = off
            else:
                self.raw(size)

    def record(self, tag):
        f = self.frame
        if tag == 1:
            f.mask = self.take('<I')
            f.flags = (f.flags & ~1) | (1 if f.mask & 0x80000000 else 0)
        elif tag == 2:
            f.transform = list(self.take('<12I'))
        elif tag == 3:
            f.dims = list(self.take('<3i'))
            # No grid: a negative side, or more voxels than 64 bits count.
            if min(f.dims) < 0 or f.dims[0] * f.dims[1] * f.dims[2] > (2 ** 63 - 1) // 16:
                raise Broken('dimensions')
            n = self.take('<i')
            if n < 0:
                raise Broken('bad comprDataSzInts')
            if self.header_only:
                self.raw(4 * n)
                f.blocks = []
            else:
                f.blocks = list(struct.unpack('<%di' % n, self.raw(4 * n)))
        elif tag == 4:
            f.frame_number = self.take('<i')
        elif tag == 5:
            f.time_step = self.take('<I')
        elif tag == 6:
            f.aux[0:12] = list(self.take('<12I'))
        elif tag in (7, 13):
            self.particles(tag == 13)
        elif tag == 8:
            f.info_block[8:16] = struct.pack('<d', self.take('<f'))
        elif tag == 9:
            f.info_block[348:352] = struct.pack('<i', self.take('<i'))
            f.record9 = self.take('<I')
        elif tag == 10:
            f.info_block[8:24] = self.raw(16)
        elif tag == 11:
            f.aux = list(self.take('<36I'))
            f.info_block[384:392] = self.raw(8)
        elif tag == 12:
            n = self.take('<i')
            if n < 0 or self.pos + n > len(self.data):
                raise Broken('info block')
            kept = min(n, 392)
            f.info_block[0:kept] = self.raw(kept)
            self.raw(n - kept)

    def particles(self, coded):
        f = self.frame
        w = self.take('<i')
        if w < 0:
            raise Broken('word count')
        skipped = self.header_only and self.table_read
        area = self.raw(4 * w)
        n = self.take('<i')
        self.sized_groups(n, 4 + 4 + 128 + 4)
        for g in f.groups:
            g.frame = f
            g.name = self.text()
            self.set_count(g, self.take('<i'))
            offsets = self.take('<32i')
            if not skipped:
                for c in range(32):
                    if offsets[c] >= 0:
                        self.fill(g, c, area, offsets[c], coded)
            if not self.table_read:
                self.widen_box(g)
            while True:
                kind = self.take('<i')
                if kind == 0:
                    break
                if kind == 1:
                    g.type = self.take('<i')
                elif kind == 2:
                    size = self.take('<i')
                    stream = self.raw(size)
                    if not self.header_only:
                        self.ids(g, stream)
                elif kind == 3:
                    g.value = self.take('<Q')
                else:
                    raise Broken('sub-record')
        self.table_read = True

    def widen_box(self, g):
        e = g.channels.get(0)
        positions = words_of(e[2])[:3 * g.count] if e and e[2] else []
        box, _ = particle_box(positions)
        f = self.frame
        lo = [min(bits_f32(a), bits_f32(b)) for a, b in zip(f.box[:3], box[:3])]
        hi = [max(bits_f32(a), bits_f32(b)) for a, b in zip(f.box[3:], box[3:])]
        f.box = [f32bits(v) for v in lo + hi]

    def fill(self, g, c, area, offset, coded):
        k = particle_words(c)
        values = g.count * k
        g.channels[c] = [0, None, None]
        if values == 0:
            return
        words = len(area) // 4
        available = words - offset
        if available <= 0 or (not coded and values > available):
            return
        if not coded:
            g.channels[c] = [0, None, area[4 * offset:4 * (offset + values)]]
            return
        try:
            got = decode_block(area[4 * offset:], values, False, values)
        except (Broken, struct.error):
            return
        got = by_particle(got, g.count, k)
        g.channels[c] = [0, None, b''.join(struct.pack('<f', v) for v in got)]

    def ids(self, g, stream):
        g.channels[10] = [0, None, None]
        if g.count == 0:
            return
        try:
            r = SymbolReader(stream)
            halves = [r.symbol() for _ in range(2 * g.count)]
        except Broken:
            return
        out = []
        v = 0
        for i in range(g.count):
            step = (halves[2 * i] & 0xFFFFFFFF) | ((halves[2 * i + 1] & 0xFFFFFFFF) << 32)
            v = step if i == 0 else (v + step) & ((1 << 64) - 1)
            out.append(struct.pack('<Q', v))
        g.channels[10] = [0, None, b''.join(out)]


def read_file(path, header_only=False):
    with open(path, 'rb') as f:
        return Reader(f.read(), header_only).read()


# --- writing ---------------------------------------------------------------


def pack_text(b):
    return struct.pack('<i', len(b)) + b


def words_bytes(words, fmt='<I'):
    return b''.join(struct.pack(fmt, w) for w in words)


def floats_bytes(values):
    return b''.join(struct.pack('<f', v) for v in values)


class FileBuilder:
    """A cache file: records, then (unless trailerless) a chunk area and a
    trailer of the given version."""

    def __init__(self):
        self.body = bytearray(b'QUVA')
        self.chunks = []

    def record(self, tag, payload=b''):
        self.body += struct.pack('<i', tag) + payload

    def chunk(self, cid, body, after=b''):
        self.chunks.append((cid, body, after))

    def build(self, version=5, trailer=True, end_tag=0):
        out = bytearray(self.body) + struct.pack('<i', end_tag)
        if not trailer:
            return bytes(out)
        area = len(out)
        out += struct.pack('<i', 13)
        for cid, body, after in self.chunks:
            size = struct.pack('<q', len(body)) if version > 3 else struct.pack('<i', len(body))
            out += struct.pack('<i', cid) + size + body + after
        out += struct.pack('<i', 9999999)
        out += struct.pack('<q', area) if version > 3 else struct.pack('<i', area)
        out += struct.pack('<i', version) + b'QUVA2DVN'
        return bytes(out)


def group_table(groups, box):
    body = struct.pack('<i', len(groups))
    for name, count, mask, kind in groups:
        body += pack_text(name) + struct.pack('<iIi', count, mask, kind)
    return body + words_bytes(box)


def particle_groups_chunk(groups):
    """groups: (name, type, count, value, [(channel, method, bytes)])."""
    body = struct.pack('<i', len(groups))
    for name, kind, count, value, entries in groups:
        body += pack_text(name) + struct.pack('<iiQi', kind, count, value, len(entries))
        for c, method, data in entries:
            body += struct.pack('<iii', c, method, len(data)) + data
    return body


def particle_record(groups, coded):
    """groups: (name, count, {channel: words}, sub-records bytes). Old form:
    raw words; new form: each channel coded (component-major) from words
    that are small integers stored as floats."""
    area = b''
    tables = b''
    for name, count, channels, subs in groups:
        offsets = [-1] * 32
        for c, words in sorted(channels.items()):
            offsets[c] = len(area) // 4
            if coded:
                k = particle_words(c)
                ints = [int(bits_f32(w)) for w in words]
                stream = stream_coded(by_component(ints, count, k))
                area += stream + b'\0' * (-len(stream) % 4)
            else:
                area += words_bytes(words)
        tables += pack_text(name) + struct.pack('<i', count) + words_bytes(offsets, '<i') + subs
    return struct.pack('<i', len(area) // 4) + area + struct.pack('<i', len(groups)) + tables


def sub_type(kind):
    return struct.pack('<ii', 1, kind)


def sub_ids(ids):
    stream = encode_symbols(id_symbols(ids))
    return struct.pack('<ii', 2, len(stream)) + stream


def sub_value(value):
    return struct.pack('<iQ', 3, value)


def sub_end():
    return struct.pack('<i', 0)


def transform_words(values):
    return [f32bits(v) for v in values]


def decoded(words, fmt='<I'):
    return words_bytes(words, fmt)


def particle_box(positions):
    """The box of the usable positions and the number of unusable ones."""
    lo = [1e20] * 3
    hi = [-1e20] * 3
    bad = 0
    for i in range(0, len(positions), 3):
        p = [bits_f32(w) for w in positions[i:i + 3]]
        s = f32(f32(p[0] + p[1]) + p[2])
        if not math.isfinite(s) or abs(s) >= 100000:
            bad += 1
            continue
        lo = [min(a, b) for a, b in zip(lo, p)]
        hi = [max(a, b) for a, b in zip(hi, p)]
    return [f32bits(v) for v in lo + hi], bad


def main(argv):
    if len(argv) == 3 and argv[1] == 'dump':
        rc, frame = read_file(argv[2])
        sys.stdout.write('result %d\n' % rc)
        if rc == 0:
            sys.stdout.write(dump(frame))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
