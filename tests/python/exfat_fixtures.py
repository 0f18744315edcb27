"""Files written into an empty exFAT volume that mkfs.exfat formatted, byte by
byte, as a driver would write them (there is no tool that adds files to an
exFAT image without mounting it): clusters taken in the allocation bitmap,
chains in the FAT or contiguous clusters flagged NoFatChain, entry sets with
their checksums and name hashes (by the volume's own up-case table).
fsck.exfat -n is the tests' check that what this writes is a valid volume.

Run as a script, it writes the small volume committed as a fuzz seed:
    python3 exfat_fixtures.py OUT.exfat
"""

import struct
import subprocess
import sys

ENTRY = 32
FILE, STREAM, NAME = 0x85, 0xC0, 0xC1
BITMAP, UPCASE = 0x81, 0x82
NO_FAT_CHAIN = 0x02
ALLOCATION_POSSIBLE = 0x01
ATTR_DIRECTORY = 0x10
ATTR_ARCHIVE = 0x20
END_OF_CHAIN = 0xFFFFFFFF


def set_checksum(entries):
    total = 0
    for i, byte in enumerate(entries):
        if i in (2, 3):
            continue
        total = ((0x8000 if total & 1 else 0) + (total >> 1) + byte) & 0xFFFF
    return total


def timestamp(year, month, day, hour, minute, second):
    """The DOS-style 32-bit stamp and the 10 ms increment for odd seconds."""
    stamp = (year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | second // 2
    return stamp, (second % 2) * 100


class ExFatVolume:
    """An exFAT image in memory; `save` writes it back."""

    def __init__(self, path):
        self.path = path
        self.data = bytearray(open(path, "rb").read())
        boot = self.data[:512]
        assert boot[3:11] == b"EXFAT   "
        fat_offset, _, heap_offset, self.cluster_count, self.root = struct.unpack_from("<IIIII", boot, 80)
        self.sector = 1 << boot[108]
        self.cluster_size = self.sector << boot[109]
        self.fat_offset = fat_offset * self.sector
        self.heap_offset = heap_offset * self.sector
        self.bitmap_cluster = self.upcase = None
        for at in range(0, self.cluster_size, ENTRY):
            entry = self.data[self.cluster_at(self.root) + at:][:ENTRY]
            if entry[0] == BITMAP:
                self.bitmap_cluster = struct.unpack_from("<I", entry, 20)[0]
            elif entry[0] == UPCASE:
                cluster, length = struct.unpack_from("<IQ", entry, 20)
                self.upcase = self.expand_upcase(self.data[self.cluster_at(cluster):][:length])
        assert self.bitmap_cluster is not None and self.upcase is not None

    @staticmethod
    def expand_upcase(table):
        """The up-case table as mkfs.exfat compresses it: 0xFFFF n means n
        characters that map to themselves."""
        mapping = {}
        units = struct.unpack("<%dH" % (len(table) // 2), table)
        char = i = 0
        while i < len(units):
            if units[i] == 0xFFFF and i + 1 < len(units):
                char += units[i + 1]
                i += 2
                continue
            mapping[char] = units[i]
            char += 1
            i += 1
        return mapping

    def name_hash(self, name):
        total = 0
        units = name.encode("utf-16-le")
        for unit in struct.unpack("<%dH" % (len(units) // 2), units):
            upper = self.upcase.get(unit, unit)
            for byte in (upper & 0xFF, upper >> 8):
                total = ((0x8000 if total & 1 else 0) + (total >> 1) + byte) & 0xFFFF
        return total

    def cluster_at(self, cluster):
        return self.heap_offset + (cluster - 2) * self.cluster_size

    # The allocation bitmap and the FAT.

    def is_used(self, cluster):
        at = self.cluster_at(self.bitmap_cluster) + (cluster - 2) // 8
        return self.data[at] >> ((cluster - 2) % 8) & 1

    def mark_used(self, cluster, used=True):
        at = self.cluster_at(self.bitmap_cluster) + (cluster - 2) // 8
        bit = 1 << ((cluster - 2) % 8)
        self.data[at] = self.data[at] | bit if used else self.data[at] & ~bit

    def set_fat(self, cluster, value):
        struct.pack_into("<I", self.data, self.fat_offset + cluster * 4, value)

    def allocate(self, count, gap=0):
        """`count` free clusters, each `gap` clusters after the one before
        (0: contiguous), marked used."""
        for start in range(2, self.cluster_count + 2):
            clusters = [start + i * (gap + 1) for i in range(count)]
            if clusters[-1] < self.cluster_count + 2 and not any(self.is_used(c) for c in clusters):
                if gap and any(self.is_used(c) for c in range(start, clusters[-1])):
                    continue
                for cluster in clusters:
                    self.mark_used(cluster)
                return clusters
        raise RuntimeError("volume full")

    def chain(self, clusters):
        for cluster, following in zip(clusters, clusters[1:] + [END_OF_CHAIN]):
            self.set_fat(cluster, following)

    # Entry sets.

    def entry_set(self, name, attributes, first_cluster, length, valid_length, flags, stamp, type_mask=0xFF):
        units = name.encode("utf-16-le")
        name_entries = (len(name) + 14) // 15
        stamp_value, tens = stamp
        file_entry = bytearray(ENTRY)
        file_entry[0] = FILE
        file_entry[1] = 1 + name_entries
        struct.pack_into("<H", file_entry, 4, attributes)
        struct.pack_into("<III", file_entry, 8, stamp_value, stamp_value, stamp_value)
        file_entry[20] = file_entry[21] = tens
        # UTC offsets: +02:00 (8 quarters) on creation and modification.
        file_entry[22] = file_entry[23] = 0x80 | 8
        stream = bytearray(ENTRY)
        stream[0] = STREAM
        stream[1] = flags
        stream[3] = len(name)
        struct.pack_into("<H", stream, 4, self.name_hash(name))
        struct.pack_into("<Q", stream, 8, valid_length)
        struct.pack_into("<IQ", stream, 20, first_cluster, length)
        names = bytearray()
        for i in range(name_entries):
            entry = bytearray(ENTRY)
            entry[0] = NAME
            piece = units[i * 30:(i + 1) * 30]
            entry[2:2 + len(piece)] = piece
            names += entry
        entries = file_entry + stream + names
        struct.pack_into("<H", entries, 2, set_checksum(entries))
        for i in range(0, len(entries), ENTRY):
            entries[i] &= type_mask
        return bytes(entries)

    def place(self, folder, entries):
        """Writes `entries` into the first free slots of `folder` (its first
        cluster; every folder here is one cluster)."""
        base = self.cluster_at(folder)
        for at in range(0, self.cluster_size - len(entries) + 1, ENTRY):
            if not any(self.data[base + at + i] & 0x80 for i in range(0, len(entries), ENTRY)):
                self.data[base + at:base + at + len(entries)] = entries
                return
        raise RuntimeError("folder full")

    def add_file(self, folder, name, data, gap=None, valid_length=None,
                 stamp=timestamp(2021, 6, 15, 12, 34, 57), attributes=ATTR_ARCHIVE):
        """A file in `folder`: contiguous (NoFatChain) unless `gap` asks for
        clusters spread out and chained in the FAT. Bytes past
        `valid_length` are left unwritten (they read as zeros)."""
        valid_length = len(data) if valid_length is None else valid_length
        count = (len(data) + self.cluster_size - 1) // self.cluster_size
        first, flags = 0, 0
        if count:
            clusters = self.allocate(count, gap or 0)
            first = clusters[0]
            flags = ALLOCATION_POSSIBLE
            if gap is None:
                flags |= NO_FAT_CHAIN
            else:
                self.chain(clusters)
            written = data[:valid_length]
            for i, cluster in enumerate(clusters):
                piece = written[i * self.cluster_size:(i + 1) * self.cluster_size]
                self.data[self.cluster_at(cluster):self.cluster_at(cluster) + len(piece)] = piece
        self.place(folder, self.entry_set(name, attributes, first, len(data), valid_length, flags, stamp))

    def add_folder(self, folder, name, stamp=timestamp(2020, 1, 2, 3, 4, 6)):
        """A folder of one zeroed cluster in `folder`; its cluster."""
        (cluster,) = self.allocate(1)
        self.data[self.cluster_at(cluster):self.cluster_at(cluster) + self.cluster_size] = bytes(self.cluster_size)
        self.set_fat(cluster, END_OF_CHAIN)
        self.place(folder, self.entry_set(name, ATTR_DIRECTORY, cluster, self.cluster_size, self.cluster_size,
                                          ALLOCATION_POSSIBLE, stamp))
        return cluster

    def add_deleted(self, folder, name):
        """A deleted set: every entry's type with its in-use bit clear."""
        self.place(folder, self.entry_set(name, ATTR_ARCHIVE, 0, 0, 0, 0, timestamp(2020, 1, 1, 0, 0, 0), 0x7F))

    def save(self, path=None):
        open(path or self.path, "wb").write(self.data)


def format_volume(path, size="2M"):
    """An empty volume of 4 KiB clusters, as mkfs.exfat writes it."""
    subprocess.run(["truncate", "-s", size, str(path)], check=True)
    subprocess.run(["mkfs.exfat", "-b", "4K", "-c", "4K", str(path)], check=True, capture_output=True)


def populate(path):
    """The tree the tests read back; returns {path: bytes} of its files
    (folders map to None)."""
    volume = ExFatVolume(path)
    big = bytes((i * 7 + i // 4096) & 0xFF for i in range(3 * 4096 + 100))
    tree = {
        "hello.txt": b"hello, exFAT\n",
        "empty": b"",
        "sub": None,
        "sub/inner.bin": bytes(range(256)) * 20,
        "fragmented.bin": big,
        "Grüße – ünïcode.txt": "Grüße\n".encode(),
        "half written.bin": b"W" * 5000 + bytes(3000),
        "a long name that needs several file name entries to hold it all.txt": b"long\n",
    }
    volume.add_file(volume.root, "hello.txt", tree["hello.txt"])
    volume.add_file(volume.root, "empty", b"")
    sub = volume.add_folder(volume.root, "sub")
    volume.add_file(sub, "inner.bin", tree["sub/inner.bin"])
    volume.add_deleted(volume.root, "gone.txt")
    volume.add_file(volume.root, "fragmented.bin", big, gap=1)
    volume.add_file(volume.root, "Grüße – ünïcode.txt", tree["Grüße – ünïcode.txt"])
    volume.add_file(volume.root, "half written.bin", tree["half written.bin"], valid_length=5000)
    name = "a long name that needs several file name entries to hold it all.txt"
    volume.add_file(volume.root, name, tree[name])
    volume.save()
    return tree


if __name__ == "__main__":
    format_volume(sys.argv[1])
    populate(sys.argv[1])
