"""A small UDF image writer for the tests.

mkudffs formats an empty volume, and filling one needs a kernel mount that
test machines do not have; this writes whole volumes from a tree instead,
with the choices a test needs to reach each way the reader goes: the
sector size, the revision (file entries below 2.00, extended file entries
from 2.00 on), a metadata partition (2.50 on), short, long or embedded
allocation, extents continued in an allocation extent descriptor, 8- and
16-bit names, symbolic links, hard links and files over 4 GiB held in
unrecorded extents. Everything it writes carries valid tags, so that a
test can damage one structure at a time and find it by `locations`.
"""

import struct

ANCHOR = 256
MAIN_SEQUENCE = 32
RESERVE_SEQUENCE = 48
PARTITION_START = 272
MAX_EXTENT = (1 << 30) - (1 << 12)


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def tagged(identifier, location, body, version=3):
    """A descriptor: its 16-byte tag over `body` (what follows the tag)."""
    head = struct.pack("<HHBBHHHI", identifier, version, 0, 0, 1, crc16(body), len(body), location)
    checksum = sum(head[:4] + head[5:]) & 0xFF
    return head[:4] + bytes([checksum]) + head[5:] + body


def timestamp(seconds=1700000000):
    import time
    t = time.gmtime(seconds)
    return struct.pack("<HhBBBBBBBB", 0x1000, t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 12, 34,
                       56)


def cs0(name):
    if all(ord(c) < 256 for c in name):
        return bytes([8]) + name.encode("latin-1")
    return bytes([16]) + name.encode("utf-16-be")


def regid(identifier, suffix=b""):
    return bytes([0]) + identifier.encode().ljust(23, b"\0") + suffix.ljust(8, b"\0")


def long_ad(length, block, partition):
    return struct.pack("<IIH6x", length, block, partition)


def permissions(mode):
    return (mode & 7) | ((mode >> 3) & 7) << 5 | ((mode >> 6) & 7) << 10


class Node:
    def __init__(self, kind, **fields):
        self.kind = kind  # "dir", "file", "link"
        self.children = {}
        self.data = b""
        self.mode = 0o755 if kind == "dir" else 0o644
        self.allocation = None
        self.fragmented = False
        self.unrecorded = 0  # bytes of zeros before the data, in unrecorded extents
        self.hidden = False
        self.__dict__.update(fields)
        self.icb = None


class UdfWriter:
    def __init__(self, block_size=2048, revision=0x0201, metadata=False, allocation="short", meta_blocks=256):
        self.bs = block_size
        self.revision = revision
        self.extended = revision >= 0x0200
        self.metadata = metadata
        self.allocation = allocation
        self.meta_blocks = meta_blocks
        self.root = Node("dir")
        self.locations = {}  # what a test may damage: name -> byte offset on the image

    # The tree.
    def _parent(self, path):
        node = self.root
        for part in path.split("/")[:-1]:
            node = node.children.setdefault(part, Node("dir"))
        return node, path.split("/")[-1]

    def add_dir(self, path, **fields):
        parent, name = self._parent(path)
        parent.children.setdefault(name, Node("dir", **fields))

    def add_file(self, path, data, **fields):
        parent, name = self._parent(path)
        parent.children[name] = Node("file", data=data, **fields)

    def add_link(self, path, target):
        parent, name = self._parent(path)
        parent.children[name] = Node("link", data=self._components(target))

    def add_hard_link(self, path, existing):
        parent, name = self._parent(path)
        source_parent, source_name = self._parent(existing)
        parent.children[name] = source_parent.children[source_name]

    @staticmethod
    def _components(target):
        out = b""
        if target.startswith("/"):
            out += struct.pack("<BBH", 2, 0, 0)
        for part in target.split("/"):
            if part in ("", "."):
                if part == ".":
                    out += struct.pack("<BBH", 4, 0, 0)
                continue
            if part == "..":
                out += struct.pack("<BBH", 3, 0, 0)
                continue
            name = cs0(part)
            out += struct.pack("<BBH", 5, len(name), 0) + name
        return out

    # Blocks: partition 0 holds the data; the ICBs and folders go to the
    # metadata partition (reference 1) when there is one.
    def _allocate(self, count, meta):
        if meta and self.metadata:
            start = self.next_meta
            self.next_meta += count
            assert self.next_meta <= self.meta_blocks, "metadata area too small"
            return start, 1
        start = self.next_block
        self.next_block += count
        return start, 0

    def _put(self, partition, block, data):
        assert len(data) <= self.bs
        self.blocks[(partition, block)] = data

    def _place_data(self, data, meta):
        """Writes `data` to fresh blocks: its extents as (length, block, partition)."""
        count = max(1, -(-len(data) // self.bs))
        start, partition = self._allocate(count, meta)
        for k in range(count):
            self._put(partition, start + k, data[k * self.bs:(k + 1) * self.bs])
        return [(len(data), start, partition)]

    def _descriptors(self, extents, allocation, icb_partition):
        out = b""
        for length, block, partition in extents:
            if allocation == "short":
                assert partition == icb_partition or length >> 30 in (1, 2)
                out += struct.pack("<II", length, block)
            else:
                out += long_ad(length, block, partition)
        return out

    def _chained(self, extents, allocation, partition, room):
        """The descriptors of `extents` in an area of `room` descriptors; what
        does not fit continues in allocation extent descriptors."""
        if len(extents) <= room:
            return self._descriptors(extents, allocation, partition)
        aed_block, aed_partition = self._allocate(1, True)
        ad_size = 8 if allocation == "short" else 16
        rest = self._chained(extents[room - 1:], allocation, aed_partition, (self.bs - 24) // ad_size)
        body = struct.pack("<II", 0, len(rest)) + rest
        self._put(aed_partition, aed_block, tagged(258, aed_block, body, self.tag_version))
        return (self._descriptors(extents[:room - 1], allocation, partition) +
                self._descriptors([(3 << 30 | self.bs, aed_block, aed_partition)], allocation, partition))

    def _entry(self, node, file_type, data_extents, embedded, link_count, size, unique):
        block, partition = node.icb
        allocation = "embedded" if embedded is not None else node.allocation or self.allocation
        if allocation == "embedded" and embedded is None:
            allocation = "short"  # what does not fit in its entry
        if allocation == "short" and any(p != partition and length >> 30 == 0 for length, _, p in data_extents):
            allocation = "long"
        flags = {"short": 0, "long": 1, "embedded": 3}[allocation]
        ad_size = 8 if allocation == "short" else 16
        if embedded is not None:
            ads = embedded
        else:
            ads = self._descriptors(data_extents, allocation, partition)
            header = 216 if self.extended else 176
            ads = self._chained(data_extents, allocation, partition, (self.bs - header) // ad_size)
        recorded = sum(-(-e[0] // self.bs) for e in data_extents if e[0] >> 30 == 0)
        icb_tag = struct.pack("<IHHHBB6sH", 0, 4, 0, 1, 0, file_type, b"", flags)
        stamp = timestamp()
        common = struct.pack("<IIIHBBIQ", 0, 0, permissions(node.mode), link_count, 0, 0, 0, size)
        impl = regid("*tobrin tests")
        if self.extended:
            body = (icb_tag + common + struct.pack("<QQ", size, recorded) + stamp * 4 + struct.pack("<II", 1, 0) +
                    bytes(16) + bytes(16) + impl + struct.pack("<QII", unique, 0, len(ads)) + ads)
            identifier = 266
        else:
            body = (icb_tag + common + struct.pack("<Q", recorded) + stamp * 3 + struct.pack("<I", 1) + bytes(16) +
                    impl + struct.pack("<QII", unique, 0, len(ads)) + ads)
            identifier = 261
        self._put(partition, block, tagged(identifier, block, body, self.tag_version))

    def _fid(self, name, characteristics, icb, location):
        encoded = cs0(name) if name else b""
        body = struct.pack("<HBB", 1, characteristics, len(encoded)) + long_ad(self.bs, icb[0], icb[1])
        body += struct.pack("<H", 0) + encoded
        body += bytes((-(16 + len(body))) % 4)
        return tagged(257, location, body, self.tag_version)

    def _write_node(self, node, parent, path):
        if node.icb is not None and node.kind != "dir":
            return  # a hard link: the entry is written once
        node.icb = self._allocate(1, True)
        self.locations["icb:" + path] = node.icb
        self.unique += 1
        unique = self.unique
        if node.kind == "dir":
            for name, child in node.children.items():
                self._write_node(child, node, path + "/" + name if path else name)
            fids = self._fid("", 0x0A, parent.icb, 0)
            for name, child in node.children.items():
                characteristics = (0x02 if child.kind == "dir" else 0) | (0x01 if child.hidden else 0)
                fids += self._fid(name, characteristics, child.icb, 0)
            links = 1 + sum(1 for child in node.children.values() if child.kind == "dir")
            self._write_data_entry(node, 4, fids, links, unique, meta=True)
        else:
            links = self.link_counts.get(id(node), 1)
            self._write_data_entry(node, 5 if node.kind == "file" else 12, node.data, links, unique, meta=False)

    def _write_data_entry(self, node, file_type, data, links, unique, meta):
        header = 216 if self.extended else 176
        size = node.unrecorded + len(data)
        if (node.allocation == "embedded" or (node.allocation is None and self.allocation == "embedded")) and \
                header + len(data) <= self.bs and not node.unrecorded:
            self._entry(node, file_type, [], data, links, size, unique)
            return
        extents = []
        left = node.unrecorded
        while left:
            length = min(left, MAX_EXTENT)
            extents.append((2 << 30 | length, 0, 0))
            left -= length
        if node.fragmented:
            # One block per extent, every other block, so that no two join.
            for k in range(0, len(data), self.bs):
                start, partition = self._allocate(2, meta)
                self._put(partition, start, data[k:k + self.bs])
                extents.append((len(data[k:k + self.bs]), start, partition))
        elif data:
            extents += self._place_data(data, meta)
        self._entry(node, file_type, extents, None, links, size, unique)

    def _count_links(self, node, seen):
        for child in node.children.values():
            self.link_counts[id(child)] = self.link_counts.get(id(child), 0) + 1
            if child.kind == "dir":
                self._count_links(child, seen)

    def build(self):
        bs = self.bs
        self.tag_version = 3 if self.revision >= 0x0200 else 2
        self.blocks = {}
        self.unique = 16
        self.link_counts = {}
        self._count_links(self.root, set())
        self.next_meta = 0
        # Partition 0: the metadata file and its mirror, then the metadata
        # area; or the file set straight away.
        self.next_block = 2 + self.meta_blocks if self.metadata else 0
        fsd = self._allocate(1, True)
        self.root.icb = None
        self._write_node(self.root, self.root, "")
        # The root's parent entry is the root itself.
        self.root_icb = self.root.icb
        fsd_body = (timestamp() + struct.pack("<HHIIII", 3, 3, 1, 1, 1, 1) + bytes([0]) + b"OSTA Compressed Unicode"
                    .ljust(63, b"\0") + cs0("tests").ljust(127, b"\0") + bytes([6]) + bytes([0]) +
                    b"OSTA Compressed Unicode".ljust(63, b"\0") + cs0("fileset").ljust(31, b"\0") + bytes([8]) +
                    bytes(32) + bytes(32) + long_ad(bs, self.root_icb[0], self.root_icb[1]) +
                    regid("*OSTA UDF Compliant", struct.pack("<H", self.revision)) + long_ad(0, 0, 0) +
                    long_ad(0, 0, 0))
        fsd_body = fsd_body.ljust(496, b"\0")
        self._put(fsd[1], fsd[0], tagged(256, fsd[0], fsd_body, self.tag_version))
        self.locations["fsd"] = fsd
        if self.metadata:
            meta_extent = [(self.meta_blocks * bs, 2, 0)]
            for block, file_type in ((0, 250), (1, 251)):
                node = Node("file", mode=0)
                node.icb = (block, 0)
                self._entry(node, file_type, meta_extent, None, 1, self.meta_blocks * bs, 0)
        partition_blocks = self.next_block + 1
        total = PARTITION_START + partition_blocks + 1
        image = bytearray(total * bs)
        self._write_recognition(image)
        for sequence in (MAIN_SEQUENCE, RESERVE_SEQUENCE):
            self._write_sequence(image, sequence, partition_blocks)
        anchor = struct.pack("<IIII", 16 * bs, MAIN_SEQUENCE, 16 * bs, RESERVE_SEQUENCE).ljust(496, b"\0")
        for sector in (ANCHOR, total - 1):
            image[sector * bs:sector * bs + 512] = tagged(2, sector, anchor, self.tag_version)
        for (partition, block), data in self.blocks.items():
            physical = block + 2 if partition == 1 else block
            offset = (PARTITION_START + physical) * bs
            image[offset:offset + len(data)] = data
        self.locations = {name: (PARTITION_START + (b + 2 if p == 1 else b)) * bs
                          for name, (b, p) in self.locations.items()}
        self.locations["anchor"] = ANCHOR * bs
        self.locations["main_sequence"] = MAIN_SEQUENCE * bs
        return bytes(image)

    def _write_recognition(self, image):
        step = max(2048, self.bs)
        nsr = b"NSR03" if self.revision >= 0x0200 else b"NSR02"
        for k, identifier in enumerate((b"BEA01", nsr, b"TEA01")):
            offset = 32768 + k * step
            image[offset:offset + 7] = bytes([0]) + identifier + bytes([1])

    def _write_sequence(self, image, start, partition_blocks):
        bs = self.bs
        descriptors = []
        # Partition descriptor.
        body = struct.pack("<IHH", 1, 1, 0) + regid("+NSR03" if self.revision >= 0x0200 else "+NSR02")
        body += bytes(128) + struct.pack("<III", 4, PARTITION_START, partition_blocks) + regid("*tobrin tests")
        descriptors.append((5, body.ljust(496, b"\0")))
        # Logical volume descriptor with its partition maps.
        maps = struct.pack("<BBHH", 1, 6, 1, 0)
        if self.metadata:
            maps += struct.pack("<BBH", 2, 64, 0) + regid("*UDF Metadata Partition", struct.pack("<H", self.revision))
            maps += struct.pack("<HHIIIIHB5x", 1, 0, 0, 1, 0xFFFFFFFF, 32, 1, 0)
        fsd_block, fsd_partition = self.locations["fsd"] if isinstance(self.locations.get("fsd"), tuple) else (0, 0)
        body = struct.pack("<I", 2) + bytes([0]) + b"OSTA Compressed Unicode".ljust(63, b"\0")
        body += cs0("volume").ljust(127, b"\0") + bytes([7])
        body += struct.pack("<I", bs) + regid("*OSTA UDF Compliant", struct.pack("<H", self.revision))
        body += long_ad(bs, fsd_block, fsd_partition)
        body += struct.pack("<II", len(maps), 2 if self.metadata else 1) + regid("*tobrin tests") + bytes(128)
        body += struct.pack("<II", 0, 0) + maps
        descriptors.append((6, body))
        descriptors.append((8, bytes(496)))
        for k, (identifier, body) in enumerate(descriptors):
            sector = start + k
            data = tagged(identifier, sector, body, self.tag_version)
            image[sector * bs:sector * bs + len(data)] = data
