#!/usr/bin/env python3
"""A second reader and writer of the installer's appended payload.

Written from the layout alone, without the C++ code, so that tests can check
that both sides agree on every byte.

  payload.py write OUT FOLDER [--xml FILE] [--solid N | --nonsolid] [--level L]
                  [--alias NEW=EXISTING]...
  payload.py read FILE [--offset N] [--extract DIR]
  payload.py exe FILE [--extract DIR]
  payload.py pack OUT PROGRAM FOLDER [--xml FILE] [--solid N | --nonsolid]
                  [--level L] [--alias NEW=EXISTING]... [--old-checksum]

`pack` writes a copy of an unpacked installer PROGRAM with the payload
appended, its offset in the program's slot and the integrity record at the
end ("v2sum: ", or "MD5SUM: " with --old-checksum).

`read` and `exe` print one line per file header:
  alias <TAB> name <TAB> size <TAB> stored <TAB> flags <TAB> md5
preceded by a line "solid <chunks>" or "nonsolid". Any fault in the layout
ends the program with status 1 and a message on standard error.
"""

import hashlib
import os
import struct
import sys
import xml.etree.ElementTree as ElementTree
import zlib

MAGIC = (0x321F72AB, 0x489EB1AD, 0x6BDAF312)
PAYLOAD_HEADER = struct.Struct("<3Iqqi40x")  # 72 bytes
FILE_TAG = 0x63280020
END_TAG = 0x63280013
FILE_HEADER = struct.Struct("<Iqqi16s300s236s40x")  # 616 bytes
DUPLICATE = 2

CAB_MAGIC = b"ZuvarAD\0"
CAB_HEADER = struct.Struct("<8siii")  # 20 bytes
CAB_KIND = 100
CAB_VERSION = 0x20121111
CHUNK = struct.Struct("<qqqq")  # 32 bytes

SLOT_TAIL = b"ARYIMAGEOFFSET_\0"
UNPACKED_SLOT = b"_BIN" + SLOT_TAIL


class Fault(Exception):
    pass


# ---------------------------------------------------------------- writing


def default_alias(relative):
    return relative.replace("/", "").replace("\\", "").replace(":", "")


def collect(folder, xml):
    """(alias, name, content) of every file: install.xml first, then the
    folder's files in bytewise order of their relative paths."""
    entries = []
    if xml:
        with open(xml, "rb") as f:
            entries.append(("install.xml", "install.xml", f.read()))
    paths = []
    for root, dirs, files in os.walk(folder):
        for name in files:
            full = os.path.join(root, name)
            # Regular files only (links to them too); pipes and the like are
            # skipped, and walk does not enter links to folders.
            if os.path.isfile(full):
                paths.append(os.path.relpath(full, folder).replace(os.sep, "/"))
    for rel in sorted(paths, key=lambda p: p.encode()):
        with open(os.path.join(folder, rel), "rb") as f:
            entries.append((default_alias(rel), rel.rsplit("/", 1)[-1], f.read()))
    return entries


def file_header(tag, size, stored, flags, digest, name, alias):
    n = name.encode()
    a = alias.encode()
    if len(n) > 299 or len(a) > 235:
        raise Fault("name or alias too long: " + alias)
    return FILE_HEADER.pack(tag, size, stored, flags, digest, n, a)


def description_aliases(xml):
    """(Alias, alias of the path) of every FN of a FileSet that has an Alias."""
    found = []
    for file_set in ElementTree.parse(xml).getroot().iter("FileSet"):
        for fn in file_set.findall("FN"):
            if fn.get("Alias") is not None and fn.text:
                found.append((fn.get("Alias"), default_alias(fn.text)))
    return found


def build_stream(entries, extra_aliases, solid, level):
    """The file stream and (total data size, header count)."""
    out = bytearray()
    seen = {}  # (size, md5, content) -> alias of the first such file
    first_of = {}  # every alias -> the entry of seen for its first copy
    aliases = set()
    total = 0
    count = 0
    for alias, name, content in entries:
        if alias in aliases:
            raise Fault("two files with the alias " + alias)
        aliases.add(alias)
        digest = hashlib.md5(content).digest()
        key = (len(content), digest, content)
        count += 1
        if key in seen:
            first_of[alias] = seen[key]
            out += file_header(FILE_TAG, len(content), 0, DUPLICATE, digest, seen[key][0], alias)
            continue
        seen[key] = (alias, digest, len(content))
        first_of[alias] = seen[key]
        total += len(content)
        if solid:
            data = content
        else:
            data = zlib.compress(content, level) if content else b""
        out += file_header(FILE_TAG, len(content), len(data), 0, digest, name, alias)
        out += data
    for new, existing in extra_aliases:
        # A duplicate of a duplicate leads to the first copy.
        target = first_of.get(existing)
        if target is None or new in aliases:
            raise Fault("cannot add alias %s for %s" % (new, existing))
        aliases.add(new)
        first_of[new] = target
        count += 1
        out += file_header(FILE_TAG, target[2], 0, DUPLICATE, target[1], target[0], new)
    out += struct.pack("<I", END_TAG) + bytes(612)
    return bytes(out), total, count


def build_cabinet(stream, chunks, level):
    n = max(1, min(chunks, 256, len(stream)))
    parts = []
    for i in range(n):
        lo = i * len(stream) // n
        hi = (i + 1) * len(stream) // n
        parts.append((lo, hi - lo, zlib.compress(stream[lo:hi], level)))
    table = bytearray()
    offset = CAB_HEADER.size + CHUNK.size * n
    for lo, size, data in parts:
        table += CHUNK.pack(lo, size, offset, len(data))
        offset += len(data)
    return CAB_HEADER.pack(CAB_MAGIC, CAB_KIND, CAB_VERSION, n) + bytes(table) + b"".join(p[2] for p in parts)


def payload_bytes(folder, xml, chunks, level, extra_aliases):
    entries = collect(folder, xml)
    # An Alias of the description that is already there needs no duplicate.
    known = set(e[0] for e in entries)
    extra = []
    for new, existing in description_aliases(xml) if xml else []:
        # A file that the description names but the folder lacks is left to
        # the installer.
        if existing not in known:
            print("payload.py: %s is not in the folder" % existing, file=sys.stderr)
            continue
        if new not in known:
            known.add(new)
            extra.append((new, existing))
    extra += extra_aliases
    stream, total, count = build_stream(entries, extra, chunks > 0, level)
    body = build_cabinet(stream, chunks, level) if chunks > 0 else stream
    return PAYLOAD_HEADER.pack(*MAGIC, total, total, count) + body


def write_payload(out, folder, xml, chunks, level, extra_aliases):
    with open(out, "wb") as f:
        f.write(payload_bytes(folder, xml, chunks, level, extra_aliases))


def pack_program(out, program, folder, xml, chunks, level, extra_aliases, old_checksum):
    with open(program, "rb") as f:
        data = bytearray(f.read())
    at = data.find(UNPACKED_SLOT)
    if at < 0 or data.find(UNPACKED_SLOT, at + 1) >= 0:
        raise Fault("no single unpacked payload offset slot in " + program)
    offset = len(data)
    data[at:at + 4] = struct.pack("<i", offset)
    data += payload_bytes(folder, xml, chunks, level, extra_aliases)
    if old_checksum:
        data += b"MD5SUM: " + hashlib.md5(data).digest()
    else:
        data += b"v2sum: " + hashlib.md5(data[5000:]).digest()
    with open(out, "wb") as f:
        f.write(data)
    os.chmod(out, 0o755)


# ---------------------------------------------------------------- reading


def read_cabinet(cab):
    """The decompressed block, or None when cab is not a cabinet."""
    if len(cab) < CAB_HEADER.size:
        return None
    magic, kind, version, n = CAB_HEADER.unpack_from(cab, 0)
    if magic != CAB_MAGIC or kind != CAB_KIND or version != CAB_VERSION or not 1 <= n <= 256:
        return None
    table_end = CAB_HEADER.size + CHUNK.size * n
    if len(cab) < table_end:
        raise Fault("cabinet shorter than its chunk table")
    chunks = sorted(CHUNK.unpack_from(cab, CAB_HEADER.size + CHUNK.size * i) for i in range(n))
    # The writer tiles the output from 0 and places the streams inside the
    # cabinet without overlap.
    expected = 0
    spans = []
    for uoff, usize, coff, csize in chunks:
        if uoff != expected or usize < 0:
            raise Fault("uncompressed ranges do not tile the block")
        if coff < table_end or csize <= 0 or coff + csize > len(cab):
            raise Fault("compressed range outside the cabinet")
        spans.append((coff, coff + csize))
        expected += usize
    spans.sort()
    for (a0, a1), (b0, b1) in zip(spans, spans[1:]):
        if b0 < a1:
            raise Fault("compressed ranges overlap")
    block = bytearray()
    for uoff, usize, coff, csize in chunks:
        d = zlib.decompressobj()
        data = d.decompress(cab[coff:coff + csize])
        if not d.eof or len(data) != usize:
            raise Fault("chunk at %d does not inflate to %d bytes" % (uoff, usize))
        block += data
    return bytes(block)


def cstring(field, what):
    end = field.find(b"\0")
    if end < 0:
        raise Fault(what + " field without terminator")
    return field[:end].decode("utf-8", "surrogateescape")


def read_payload(data):
    """(kind line, list of header dicts with their content)."""
    if len(data) < PAYLOAD_HEADER.size:
        raise Fault("payload shorter than its header")
    m0, m1, m2, total, total2, count = PAYLOAD_HEADER.unpack_from(data, 0)
    if (m0, m1, m2) != MAGIC:
        raise Fault("wrong magic numbers")
    block = read_cabinet(data[PAYLOAD_HEADER.size:])
    solid = block is not None
    if solid:
        kind = "solid %d" % CAB_HEADER.unpack_from(data, PAYLOAD_HEADER.size)[3]
        stream, pos = block, 0
    else:
        kind = "nonsolid"
        stream, pos = data, PAYLOAD_HEADER.size
    headers = []
    while True:
        if pos + FILE_HEADER.size > len(stream):
            raise Fault("stream ends without an end header")
        tag, size, stored, flags, digest, name, alias = FILE_HEADER.unpack_from(stream, pos)
        if tag == END_TAG:
            break
        if tag != FILE_TAG:
            raise Fault("unknown tag %08x" % tag)
        start = pos + FILE_HEADER.size
        if stored < 0 or start + stored > len(stream):
            raise Fault("stored size outside the stream")
        h = dict(size=size, stored=stored, flags=flags, md5=digest, name=cstring(name, "name"),
                 alias=cstring(alias, "alias"), data=stream[start:start + stored])
        if not flags & DUPLICATE and solid and stored != size:
            raise Fault("solid entry whose stored size differs from its size")
        headers.append(h)
        pos = start + stored
    if len(headers) != count:
        raise Fault("payload header counts %d files, the stream holds %d" % (count, len(headers)))
    return kind, solid, headers


def content_of(headers, solid, h):
    hops = 0
    while h["flags"] & DUPLICATE:
        hops += 1
        found = [x for x in headers if x["alias"] == h["name"]]
        if not found or hops > len(headers):
            raise Fault("duplicate %s leads nowhere" % h["alias"])
        h = found[-1]
    if h["stored"] == 0:
        content = b""
    elif solid:
        content = h["data"]
    else:
        content = zlib.decompress(h["data"])
    if len(content) != h["size"] or hashlib.md5(content).digest() != h["md5"]:
        raise Fault("content of %s does not match its header" % h["alias"])
    return content


def report(data, extract):
    kind, solid, headers = read_payload(data)
    print(kind)
    for h in headers:
        content = content_of(headers, solid, h)
        print("\t".join([h["alias"], h["name"], str(h["size"]), str(h["stored"]), str(h["flags"]),
                         h["md5"].hex()]))
        if extract:
            alias = h["alias"]
            if alias.startswith(("/", "\\")) or ".." in alias.replace("\\", "/").split("/"):
                raise Fault("alias leads outside the folder: " + alias)
            target = os.path.join(extract, alias)
            os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
            with open(target, "wb") as f:
                f.write(content)


def payload_of_exe(data):
    """The payload of a packed program, after checking its slot and its
    integrity record."""
    at = data.find(SLOT_TAIL)
    if at < 4 or data.find(SLOT_TAIL, at + 1) >= 0:
        raise Fault("no single payload offset slot")
    slot = data[at - 4:at]
    if slot == b"_BIN":
        raise Fault("the program is not packed")
    offset = struct.unpack("<i", slot)[0]
    window = data[-20000:]
    base = len(data) - len(window)
    for i in range(len(window) - 1, -1, -1):
        if window.startswith(b"MD5SUM: ", i):
            marker, start = b"MD5SUM: ", 0
            break
        if window.startswith(b"v2sum: ", i):
            marker, start = b"v2sum: ", 5000
            break
    else:
        raise Fault("no integrity record")
    mark = base + i
    digest = data[mark + len(marker):mark + len(marker) + 16]
    if mark <= start or hashlib.md5(data[start:mark]).digest() != digest:
        raise Fault("integrity record does not match")
    if not 0 <= offset <= mark:
        raise Fault("payload offset outside the program")
    return data[offset:]


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    cmd, args = argv[1], argv[2:]
    opts = {"--alias": []}
    plain = []
    i = 0
    while i < len(args):
        if args[i] == "--nonsolid":
            opts["--solid"] = "0"
            i += 1
        elif args[i] == "--old-checksum":
            opts["--old-checksum"] = True
            i += 1
        elif args[i] in ("--xml", "--solid", "--level", "--offset", "--extract"):
            opts[args[i]] = args[i + 1]
            i += 2
        elif args[i] == "--alias":
            opts["--alias"].append(tuple(args[i + 1].split("=", 1)))
            i += 2
        else:
            plain.append(args[i])
            i += 1
    try:
        if cmd == "write":
            write_payload(plain[0], plain[1], opts.get("--xml"), int(opts.get("--solid", "1")),
                          int(opts.get("--level", "6")), opts["--alias"])
        elif cmd == "pack":
            pack_program(plain[0], plain[1], plain[2], opts.get("--xml"), int(opts.get("--solid", "1")),
                         int(opts.get("--level", "6")), opts["--alias"], opts.get("--old-checksum", False))
        elif cmd == "read":
            with open(plain[0], "rb") as f:
                data = f.read()
            report(data[int(opts.get("--offset", "0")):], opts.get("--extract"))
        elif cmd == "exe":
            with open(plain[0], "rb") as f:
                data = f.read()
            report(payload_of_exe(data), opts.get("--extract"))
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except (Fault, zlib.error, struct.error, ElementTree.ParseError) as e:
        print("payload.py: " + str(e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
