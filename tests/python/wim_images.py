"""A writer of small uncompressed WIM images, for the layouts wimcapture does
not make on Linux (named streams, unnamed streams kept among them, junctions,
other reparse points) and for forged ones (folders holding their parent,
blobs missing from the table or not matching their hash)."""

import hashlib
import struct

ATTRIBUTE_DIRECTORY = 0x10
ATTRIBUTE_NORMAL = 0x80
ATTRIBUTE_REPARSE_POINT = 0x400
ZERO_HASH = bytes(20)


class Entry:
    """One directory entry: a file (data), a folder (children) or a reparse point."""

    def __init__(self, name, data=None, children=None, streams=(), reparse=None, attributes=None,
                 unnamed_among_streams=False):
        self.name = name
        self.data = data
        self.children = children
        self.streams = list(streams)  # (name, data)
        self.reparse = reparse  # (tag, data)
        self.unnamed_among_streams = unnamed_among_streams
        if attributes is None:
            attributes = ATTRIBUTE_DIRECTORY if children is not None else ATTRIBUTE_NORMAL
            if reparse is not None:
                attributes |= ATTRIBUTE_REPARSE_POINT
        self.attributes = attributes


def sha1(data):
    return hashlib.sha1(data).digest() if data else ZERO_HASH


def align8(size):
    return (size + 7) & ~7


def name_bytes(name):
    encoded = name.encode("utf-16-le")
    return encoded + b"\0\0" if encoded else b""


def stream_entry(name, hash_):
    encoded = name_bytes(name)
    length = 38 + len(encoded)
    return (struct.pack("<QQ20sH", length, 0, hash_, len(encoded) - 2 if encoded else 0) + encoded).ljust(
        align8(length), b"\0")


def dentry_bytes(entry, write_time=0x01D0000000000000):
    encoded = name_bytes(entry.name)
    length = 102 + len(encoded)
    main = entry.reparse[1] if entry.reparse else entry.data
    default_hash = ZERO_HASH if entry.unnamed_among_streams else sha1(main or b"")
    tag = entry.reparse[0] if entry.reparse else 0
    streams = b"".join(stream_entry(name, sha1(data)) for name, data in entry.streams)
    count = len(entry.streams)
    if entry.unnamed_among_streams:
        streams = stream_entry("", sha1(main or b"")) + streams
        count += 1
    fixed = struct.pack("<QIiQ16xQQQ20sIIHHHHH", length, entry.attributes, -1, 0, write_time, write_time,
                        write_time, default_hash, 0, tag, 0, 0, count, 0, len(encoded) - 2 if encoded else 0)
    return (fixed + encoded).ljust(align8(length), b"\0") + streams


def blobs_of(entry, found):
    for data in [entry.reparse[1] if entry.reparse else entry.data, *(data for _, data in entry.streams)]:
        if data:
            found[sha1(data)] = data
    for child in entry.children or []:
        blobs_of(child, found)


def metadata_of(root, loop_into=None):
    """The metadata resource; `loop_into` names a folder whose entries are
    made to be the root's own (a folder holding its parent)."""
    out = bytearray(struct.pack("<II", 8, 0))
    fields = []  # (entry, offset of its subdir field)
    root_at = len(out)
    out += dentry_bytes(root)
    out += bytes(8)
    fields.append((root, root_at + 16))
    places = {}
    queue = [root]
    while queue:
        folder = queue.pop(0)
        places[id(folder)] = len(out)
        for child in folder.children or []:
            fields.append((child, len(out) + 16))
            out += dentry_bytes(child)
            if child.children is not None:
                queue.append(child)
        out += bytes(8)
    for entry, field in fields:
        if entry.children is not None:
            target = places[id(root)] if entry.name == loop_into else places.get(id(entry), 0)
            struct.pack_into("<Q", out, field, target)
    return bytes(out)


def resource_header(size, flags, offset, original):
    return size.to_bytes(7, "little") + bytes([flags]) + struct.pack("<QQ", offset, original)


def write_wim(images, drop=(), forge_hash=(), loop_into=None):
    """A WIM of the trees in `images` (root entries); the blobs whose data is
    in `drop` are left out of the table, those in `forge_hash` listed under
    a hash their data does not have; the folder named `loop_into` holds the
    root's entries."""
    body = bytearray()
    table = bytearray()
    blobs = {}
    for root in images:
        blobs_of(root, blobs)
    for hash_, data in blobs.items():
        offset = 208 + len(body)
        body += data
        if data in drop:
            continue
        listed = hash_[:19] + bytes([hash_[19] ^ 1]) if data in forge_hash else hash_
        table += resource_header(len(data), 0, offset, len(data)) + struct.pack("<HI20s", 1, 1, listed)
    for root in images:
        metadata = metadata_of(root, loop_into)
        offset = 208 + len(body)
        body += metadata
        table += resource_header(len(metadata), 2, offset, len(metadata)) + struct.pack(
            "<HI20s", 1, 1, hashlib.sha1(metadata).digest())
    table_at = 208 + len(body)
    header = struct.pack("<8sIIII16sHHI", b"MSWIM\0\0\0", 208, 0x10D00, 0, 0, bytes(16), 1, 1, len(images))
    header += resource_header(len(table), 2, table_at, len(table)) + bytes(24) + bytes(24) + bytes(4) + bytes(24)
    return bytes(header.ljust(208, b"\0") + body + table)
