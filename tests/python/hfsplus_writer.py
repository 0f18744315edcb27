"""A small HFS+ / HFSX volume writer for the tests.

Debian has no mkfs.hfsplus, and xorriso's HFS+ trees hold plain files and
folders only; this writes whole volumes with what a test needs to reach
each way the reader goes: forks split into more extents than a catalog
record holds (so the extents overflow file carries the rest), resource
forks, symbolic links, hard links (an inode file in the private folder and
link files naming it), files compressed the way Mac OS compresses them
(a com.apple.decmpfs attribute with the data inline, or in 64 KiB zlib
blocks in the resource fork), case-sensitive HFSX names, and catalog
B-trees of several leaf nodes under an index node. `locations` tells a test
where the structures it may damage lie.
"""

import struct
import zlib

MAC_EPOCH = 2082844800
S_IFDIR, S_IFREG, S_IFLNK = 0o040000, 0o100000, 0o120000
UF_COMPRESSED = 0x20


def mac_time(unix):
    return unix + MAC_EPOCH


def utf16(name):
    return name.encode("utf-16-be")


class Entry:
    def __init__(self, kind, **fields):
        self.kind = kind  # "dir" or "file"
        self.children = {}
        self.data = b""
        self.resource = b""
        self.mode = 0o755 | S_IFDIR if kind == "dir" else 0o644 | S_IFREG
        self.fragmented = False
        self.file_type = b"\0\0\0\0"
        self.creator = b"\0\0\0\0"
        self.special = 0
        self.owner_flags = 0
        self.compression = None  # (type, attribute bytes)
        self.__dict__.update(fields)
        self.id = None


class HfsPlusWriter:
    def __init__(self, block_size=4096, case_sensitive=False, node_size=4096):
        self.bs = block_size
        self.hfsx = case_sensitive
        self.node_size = node_size
        self.root = Entry("dir")
        self.next_id = 16
        self.inodes = 0
        self.locations = {}

    # The tree.
    def _parent(self, path):
        node = self.root
        for part in path.split("/")[:-1]:
            node = node.children.setdefault(part, Entry("dir"))
        return node, path.split("/")[-1]

    def add_dir(self, path):
        parent, name = self._parent(path)
        parent.children.setdefault(name, Entry("dir"))

    def add_file(self, path, data, **fields):
        parent, name = self._parent(path)
        parent.children[name] = Entry("file", data=data, **fields)

    def add_link(self, path, target):
        parent, name = self._parent(path)
        parent.children[name] = Entry("file", data=target.encode(), mode=S_IFLNK | 0o755, file_type=b"slnk",
                                      creator=b"rhap")

    def add_hard_links(self, paths, data):
        """Several names of one file: an inode file in the private folder."""
        self.inodes += 1
        number = 100 + self.inodes
        private, _ = self._parent("\0\0\0\0HFS+ Private Data/x")
        private.children[f"iNode{number}"] = Entry("file", data=data)
        for path in paths:
            parent, name = self._parent(path)
            parent.children[name] = Entry("file", file_type=b"hlnk", creator=b"hfs+", special=number)

    def add_compressed(self, path, data, method):
        """A file compressed as Mac OS does: "inline" (type 3), "resource"
        (type 4, 64 KiB blocks) or "lzvn" (type 7, which the reader leaves)."""
        header = lambda kind: b"fpmc" + struct.pack("<IQ", kind, len(data))
        if method == "inline":
            fields = dict(compression=header(3) + zlib.compress(data))
        elif method == "stored-inline":
            fields = dict(compression=header(3) + b"\xff" + data)
        elif method == "lzvn":
            fields = dict(compression=header(7) + b"\x06" + data)
        else:
            blocks = [zlib.compress(data[k:k + 65536]) for k in range(0, len(data), 65536)]
            table = struct.pack("<I", len(blocks))
            offset = 4 + 8 * len(blocks)
            for block in blocks:
                table += struct.pack("<II", offset, len(block))
                offset += len(block)
            payload = table + b"".join(blocks)
            resource = struct.pack(">IIII", 256, 256 + 4 + len(payload), 4 + len(payload), 50).ljust(256, b"\0")
            resource += struct.pack(">I", len(payload)) + payload + bytes(50)
            fields = dict(compression=header(4), resource=resource)
        parent, name = self._parent(path)
        parent.children[name] = Entry("file", owner_flags=UF_COMPRESSED, **fields)

    # Allocation.
    def _allocate(self, data, fragmented=False):
        """Writes `data` to fresh blocks; its extents."""
        count = -(-len(data) // self.bs)
        extents = []
        for k in range(count):
            chunk = data[k * self.bs:(k + 1) * self.bs]
            start = self.next_block
            self.next_block += 2 if fragmented else 1
            self.blocks[start] = chunk
            if extents and extents[-1][0] + extents[-1][1] == start:
                extents[-1][1] += 1
            else:
                extents.append([start, 1])
        return extents

    def _fork(self, file_id, fork_type, data, fragmented=False):
        extents = self._allocate(data, fragmented)
        for k in range(8, len(extents), 8):
            start = sum(count for _, count in extents[:k])
            self.overflow.append((fork_type, file_id, start, extents[k:k + 8]))
        return self._fork_data(len(data), extents)

    def _fork_data(self, size, extents):
        total = sum(count for _, count in extents)
        out = struct.pack(">QII", size, 0, total)
        for start, count in extents[:8]:
            out += struct.pack(">II", start, count)
        return out.ljust(80, b"\0")

    # The catalog.
    def _key(self, parent, name):
        encoded = utf16(name)
        return struct.pack(">HIH", 6 + len(encoded), parent, len(name.encode("utf-16-le")) // 2) + encoded

    def _sort_key(self, parent, name):
        return (parent, name if self.hfsx else name.lower())

    def _bsd(self, entry):
        return struct.pack(">IIBBHI", 501, 20, 0, entry.owner_flags, entry.mode, entry.special)

    def _walk(self, entry, parent_id, name):
        entry.id = 2 if parent_id == 1 else self.next_id
        if parent_id != 1:
            self.next_id += 1
        stamp = mac_time(1700000000)
        times = struct.pack(">IIIII", stamp, stamp + 60, stamp + 120, stamp + 180, 0)
        if entry.kind == "dir":
            self.folders += 1 if parent_id != 1 else 0
            record = struct.pack(">hHII", 1, 0, len(entry.children), entry.id) + times + self._bsd(entry)
            record += bytes(32) + struct.pack(">II", 0, 0)
            self.records.append((self._sort_key(parent_id, name), self._key(parent_id, name), record))
            for child_name, child in entry.children.items():
                self._walk(child, entry.id, child_name)
            thread_type = 3
        else:
            self.files += 1
            data_fork = self._fork(entry.id, 0x00, entry.data, entry.fragmented)
            resource_fork = self._fork(entry.id, 0xFF, entry.resource)
            if entry.compression is not None:
                self.attributes.append((entry.id, "com.apple.decmpfs", entry.compression))
            record = struct.pack(">hHII", 2, 0x0002, 0, entry.id) + times + self._bsd(entry)
            record += entry.file_type + entry.creator + bytes(8) + bytes(16) + struct.pack(">II", 0, 0)
            record += data_fork + resource_fork
            self.records.append((self._sort_key(parent_id, name), self._key(parent_id, name), record))
            thread_type = 4
        thread = struct.pack(">hHIH", thread_type, 0, parent_id, len(name.encode("utf-16-le")) // 2) + utf16(name)
        self.records.append((self._sort_key(entry.id, ""), self._key(entry.id, ""), thread))

    # B-trees: leaves filled in key order, one index node above them when
    # there are several, a header node first.
    def _btree(self, records, max_key, compare_type, key_of_index):
        ns = self.node_size
        records = sorted(records, key=lambda r: r[0])
        leaves = [[]]
        for _, key, data in records:
            record = key + data
            used = 14 + sum(len(r) + 2 for r in leaves[-1]) + 2
            if used + len(record) + 2 > ns:
                leaves.append([])
            leaves[-1].append(record)
        nodes = []

        def node(kind, height, recs, flink=0, blink=0):
            body = struct.pack(">IIbBHH", flink, blink, kind, height, len(recs), 0)
            offsets = []
            for r in recs:
                offsets.append(len(body))
                body += r
            offsets.append(len(body))
            assert len(body) + 2 * len(offsets) <= ns
            tail = b"".join(struct.pack(">H", o) for o in reversed(offsets))
            return body.ljust(ns - len(tail), b"\0") + tail

        first_leaf = 1
        leaf_numbers = list(range(first_leaf, first_leaf + len(leaves)))
        for k, recs in enumerate(leaves):
            flink = leaf_numbers[k + 1] if k + 1 < len(leaves) else 0
            blink = leaf_numbers[k - 1] if k > 0 else 0
            nodes.append(node(-1, 1, recs, flink, blink))
        depth, root = 1, first_leaf
        if len(leaves) > 1:
            index = [key_of_index(recs[0]) + struct.pack(">I", number) for recs, number in zip(leaves, leaf_numbers)]
            nodes.append(node(0, 2, index))
            depth, root = 2, first_leaf + len(leaves)
        if not records:
            depth, root, first_leaf = 0, 0, 0
        total = 1 + len(nodes)
        header = struct.pack(">HIIIIHHIIHIBBI", depth, root, len(records), first_leaf,
                             leaf_numbers[-1] if records else 0, ns, max_key, total, 0, 0, ns, 0, compare_type,
                             0x6)  # big keys, variable index keys
        header = header.ljust(106, b"\0")
        map_record = bytes(ns - 14 - 106 - 128 - 2 * 4)
        map_record = bytearray(map_record)
        for k in range(total):
            map_record[k // 8] |= 0x80 >> (k % 8)
        head = node(1, 0, [header, bytes(128), bytes(map_record)])
        return head + b"".join(nodes)

    @staticmethod
    def _index_key(record):
        key_length = struct.unpack_from(">H", record)[0]
        return record[:2 + key_length]

    def build(self):
        bs = self.bs
        self.blocks = {}
        self.records = []
        self.overflow = []
        self.attributes = []
        self.files = 0
        self.folders = 0
        self.next_block = 16  # the header, bitmap and special files come first
        self._walk(self.root, 1, "tests")
        catalog = self._btree(self.records, 516, 0xBC if self.hfsx else 0xCF, self._index_key)
        overflow = [((t, f, s), struct.pack(">HBBII", 10, t, 0, f, s),
                     b"".join(struct.pack(">II", a, b) for a, b in extents).ljust(64, b"\0"))
                    for t, f, s, extents in self.overflow]
        extents_tree = self._btree(overflow, 10, 0, self._index_key)
        attribute_records = []
        for file_id, name, value in self.attributes:
            key = struct.pack(">HHIIH", 12 + 2 * len(name), 0, file_id, 0, len(name)) + utf16(name)
            data = struct.pack(">IQI", 0x10, 0, len(value)) + value
            data += bytes(len(data) % 2)
            attribute_records.append(((file_id, name), key, data))
        attributes_tree = self._btree(attribute_records, 266, 0, self._index_key) if attribute_records else b""
        special = {}
        for file_id, tree in ((3, extents_tree), (4, catalog), (8, attributes_tree)):
            if tree:
                extents = self._allocate(tree)
                special[file_id] = self._fork_data(len(tree), extents)
                self.locations[{3: "extents", 4: "catalog", 8: "attributes"}[file_id]] = extents[0][0] * bs
            else:
                special[file_id] = bytes(80)
        total = self.next_block + 2
        bitmap = bytearray(-(-total // 8))
        for k in range(self.next_block):
            bitmap[k // 8] |= 0x80 >> (k % 8)
        bitmap_fork = self._fork_data(len(bitmap), [[1, -(-len(bitmap) // bs)]])
        self.blocks[1] = bytes(bitmap)
        stamp = mac_time(1700000000)
        header = struct.pack(">2sHIII", b"HX" if self.hfsx else b"H+", 5 if self.hfsx else 4, 0x100,
                             0x31302E30, 0)
        header += struct.pack(">IIIIIIIIIIIIIIQ", stamp, stamp, 0, stamp, self.files, self.folders, bs, total,
                              total - self.next_block, self.next_block, 65536, 65536, self.next_id, 1, 1)
        header += bytes(32) + bitmap_fork + special[3] + special[4] + special[8] + bytes(80)
        image = bytearray(total * bs)
        for block, data in self.blocks.items():
            image[block * bs:block * bs + len(data)] = data
        image[1024:1024 + len(header)] = header
        image[len(image) - 1024:len(image) - 1024 + len(header)] = header
        self.locations["header"] = 1024
        return bytes(image)
