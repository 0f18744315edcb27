"""A small compound file writer for the tests: olefile reads these files but
writes none, and no installed tool writes 4096-byte sectors or the trees
the tests need.

A tree is a dict: a name maps to bytes (a stream) or to a dict (a storage).
write_cfb returns the file and a Layout that tells where its structures
are, so that tests can damage them on purpose.

Run as a script (cfb_writer.py OUT_DIR), it writes the files the C++
reader tests read, with expected.tsv saying what each holds.
"""
import os
import struct
import sys
import zlib
from dataclasses import dataclass, field

FREE = 0xFFFFFFFF
END = 0xFFFFFFFE
FAT_SECTOR = 0xFFFFFFFD
DIFAT_SECTOR = 0xFFFFFFFC
NO_ENTRY = 0xFFFFFFFF
MINI = 64
# 2001-02-03 04:05:06 UTC as a FILETIME.
DEFAULT_TIME = (981173106 + 11644473600) * 10**7
INSTALLER_CLASS = bytes.fromhex("84100C0000000000C000000000000046")


@dataclass
class Entry:
    name: str
    kind: int  # 1 storage, 2 stream, 5 root
    data: bytes = b""
    children: list = field(default_factory=list)
    left: int = NO_ENTRY
    right: int = NO_ENTRY
    child: int = NO_ENTRY
    start: int = END
    mtime: int = 0
    ctime: int = 0
    clsid: bytes = bytes(16)


@dataclass
class Layout:
    sector_size: int
    fat_sectors: list
    difat_sectors: list
    directory_sectors: list
    stream_sectors: dict  # path -> [sector], regular sectors only
    entry_index: dict  # path -> directory entry index

    def offset(self, sector):
        return (sector + 1) * self.sector_size

    def fat_entry_offset(self, sector):
        per = self.sector_size // 4
        return self.offset(self.fat_sectors[sector // per]) + 4 * (sector % per)

    def entry_offset(self, index):
        per = self.sector_size // 128
        return self.offset(self.directory_sectors[index // per]) + 128 * (index % per)


def _sort_key(name):
    return (len(name), name.upper())


def _flatten(tree, entries, index_of, prefix, times):
    """Appends the entries of `tree`; returns their indices, sorted."""
    indices = []
    for name, value in tree.items():
        path = prefix + name
        entry = Entry(name, 1 if isinstance(value, dict) else 2, b"" if isinstance(value, dict) else value)
        entry.mtime, entry.ctime = times
        entries.append(entry)
        index = len(entries) - 1
        index_of[path] = index
        if isinstance(value, dict):
            entry.children = _flatten(value, entries, index_of, path + "/", times)
        indices.append(index)
    return sorted(indices, key=lambda i: _sort_key(entries[i].name))


def _balance(entries, indices):
    """Links the sorted siblings as a balanced tree; returns its top."""
    if not indices:
        return NO_ENTRY
    middle = len(indices) // 2
    top = indices[middle]
    entries[top].left = _balance(entries, indices[:middle])
    entries[top].right = _balance(entries, indices[middle + 1:])
    return top


def _encode_entry(entry, sector_size):
    name = entry.name.encode("utf-16-le")
    assert len(name) <= 62, entry.name
    size = len(entry.data)
    return struct.pack("<64sHBBIII16sIQQIQ", name, len(name) + 2 if entry.name else 0, entry.kind, 1,
                       entry.left, entry.right, entry.child, entry.clsid, 0, entry.ctime, entry.mtime,
                       entry.start, size)


def write_cfb(tree, sector_size=512, cutoff=4096, root_clsid=bytes(16), min_fat_sectors=0, scatter=False,
              times=(DEFAULT_TIME, 0)):
    """The bytes of a compound file holding `tree`, and its Layout.

    min_fat_sectors: at least that many FAT sectors (past 109 they are
    listed by DIFAT sectors). scatter: regular sectors of the streams are
    handed out in turn, so that no chain is contiguous.
    """
    per = sector_size // 4
    entries = [Entry("Root Entry", 5, clsid=root_clsid)]
    index_of = {}
    entries[0].children = _flatten(tree, entries, index_of, "", times)
    for entry in entries:
        entry.child = _balance(entries, entry.children)

    def sectors_for(size, unit):
        return (size + unit - 1) // unit

    small = [e for e in entries[1:] if e.kind == 2 and 0 < len(e.data) < cutoff]
    large = [e for e in entries[1:] if e.kind == 2 and len(e.data) >= cutoff]
    mini_stream = b""
    mini_fat = []
    for entry in small:
        entry.start = len(mini_stream) // MINI
        count = sectors_for(len(entry.data), MINI)
        mini_fat += [entry.start + i + 1 for i in range(count - 1)] + [END]
        mini_stream += entry.data.ljust(count * MINI, b"\0")
    entries[0].data = mini_stream
    directory_count = sectors_for(len(entries) * 128, sector_size)
    mini_fat_count = sectors_for(len(mini_fat) * 4, sector_size)
    mini_stream_count = sectors_for(len(mini_stream), sector_size)
    large_counts = [sectors_for(len(e.data), sector_size) for e in large]
    data_count = directory_count + mini_fat_count + mini_stream_count + sum(large_counts)
    fat_count, difat_count = max(1, min_fat_sectors), 0
    while True:
        difat_count = sectors_for(max(0, fat_count - 109), per - 1)
        if fat_count * per >= fat_count + difat_count + data_count:
            break
        fat_count += 1
    total = fat_count + difat_count + data_count
    fat = [FREE] * (fat_count * per)
    fat_sectors = list(range(fat_count))
    difat_sectors = list(range(fat_count, fat_count + difat_count))
    for s in fat_sectors:
        fat[s] = FAT_SECTOR
    for s in difat_sectors:
        fat[s] = DIFAT_SECTOR
    next_free = fat_count + difat_count

    def take(count):
        nonlocal next_free
        run = list(range(next_free, next_free + count))
        next_free += count
        return run

    def chain(sectors):
        for a, b in zip(sectors, sectors[1:]):
            fat[a] = b
        if sectors:
            fat[sectors[-1]] = END
        return sectors[0] if sectors else END

    directory_sectors = take(directory_count)
    mini_fat_sectors = take(mini_fat_count)
    mini_stream_sectors = take(mini_stream_count)
    if scatter:
        pool = take(sum(large_counts))
        assigned = [[] for _ in large]
        position = 0
        while any(len(a) < c for a, c in zip(assigned, large_counts)):
            for i, c in enumerate(large_counts):
                if len(assigned[i]) < c:
                    assigned[i].append(pool[position])
                    position += 1
    else:
        assigned = [take(c) for c in large_counts]
    chain(directory_sectors)
    mini_fat_start = chain(mini_fat_sectors)
    entries[0].start = chain(mini_stream_sectors)
    stream_sectors = {}
    path_of = {index: path for path, index in index_of.items()}
    for entry, sectors in zip(large, assigned):
        entry.start = chain(sectors)
        stream_sectors[path_of[entries.index(entry)]] = sectors
    for entry in entries[1:]:
        if entry.kind == 1 or not entry.data:
            entry.start = 0 if entry.kind == 1 else END

    body = bytearray(total * sector_size)

    def put(sector, data):
        at = sector * sector_size
        body[at:at + len(data)] = data

    directory = b"".join(_encode_entry(e, sector_size) for e in entries)
    directory = directory.ljust(directory_count * sector_size, b"\0")
    for i in range(len(entries), directory_count * sector_size // 128):
        # Free entries: no name, no links.
        directory = directory[:i * 128] + struct.pack("<64sHBBIII", b"", 0, 0, 0, NO_ENTRY, NO_ENTRY,
                                                      NO_ENTRY).ljust(128, b"\0") + directory[(i + 1) * 128:]
    for i, s in enumerate(directory_sectors):
        put(s, directory[i * sector_size:(i + 1) * sector_size])
    mini_fat_bytes = struct.pack("<%dI" % len(mini_fat), *mini_fat)
    mini_fat_bytes += b"\xff" * (mini_fat_count * sector_size - len(mini_fat_bytes))
    for i, s in enumerate(mini_fat_sectors):
        put(s, mini_fat_bytes[i * sector_size:(i + 1) * sector_size])
    for i, s in enumerate(mini_stream_sectors):
        put(s, mini_stream[i * sector_size:(i + 1) * sector_size])
    for entry, sectors in zip(large, assigned):
        for i, s in enumerate(sectors):
            put(s, entry.data[i * sector_size:(i + 1) * sector_size])
    fat_bytes = struct.pack("<%dI" % len(fat), *fat)
    for i, s in enumerate(fat_sectors):
        put(s, fat_bytes[i * sector_size:(i + 1) * sector_size])
    listed = fat_sectors[109:]
    for i, s in enumerate(difat_sectors):
        part = listed[i * (per - 1):(i + 1) * (per - 1)]
        following = difat_sectors[i + 1] if i + 1 < len(difat_sectors) else END
        put(s, struct.pack("<%dI" % per, *(part + [FREE] * (per - 1 - len(part)) + [following])))

    header_difat = (fat_sectors[:109] + [FREE] * 109)[:109]
    header = struct.pack("<8s16sHHHHHH", bytes.fromhex("D0CF11E0A1B11AE1"), bytes(16), 0x3E,
                         3 if sector_size == 512 else 4, 0xFFFE, sector_size.bit_length() - 1, 6, 0)
    header += struct.pack("<IIIIIIIII", 0, directory_count if sector_size == 4096 else 0, fat_count,
                          directory_sectors[0], 0, cutoff, mini_fat_start, mini_fat_count,
                          difat_sectors[0] if difat_sectors else END)
    header += struct.pack("<I", difat_count) + struct.pack("<109I", *header_difat)
    header = header.ljust(sector_size, b"\0")
    layout = Layout(sector_size, fat_sectors, difat_sectors, directory_sectors, stream_sectors, index_of)
    return bytes(header + body), layout


ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._"


def packed_name(name, table=False):
    """A name packed as installer databases store their stream names."""
    units = [0x4840] if table else []
    i = 0
    while i < len(name):
        first = ALPHABET.find(name[i])
        second = ALPHABET.find(name[i + 1]) if i + 1 < len(name) else -1
        if first >= 0 and second >= 0:
            units.append(0x3800 + first + (second << 6))
            i += 2
        elif first >= 0:
            units.append(0x4800 + first)
            i += 1
        else:
            units.append(ord(name[i]))
            i += 1
    return "".join(map(chr, units))


def patched(data, offset, packed):
    return data[:offset] + packed + data[offset + len(packed):]


def sample_tree():
    """Streams in the mini stream and in sectors, a storage in a storage,
    an empty stream, and the control-character name of property sets."""
    return {
        "WordDocument": bytes((i * 7 + 3) % 251 for i in range(9000)),
        "\x05SummaryInformation": b"summary" * 20,
        "1Table": b"table bytes " * 50,
        "ObjectPool": {
            "_1234": {"\x01CompObj": b"compobj", "Contents": bytes(range(256)) * 40},
            "empty": b"",
        },
        "Data": b"x" * 4096,
    }


def expected_rows(tree, prefix=""):
    rows = []
    for name, value in tree.items():
        shown = "".join("[%d]" % ord(c) if ord(c) < 0x20 else c for c in name)
        path = prefix + shown
        if isinstance(value, dict):
            rows.append((path, "dir", 0, ""))
            rows += expected_rows(value, path + "/")
        else:
            rows.append((path, "file", len(value), "%08x" % zlib.crc32(value)))
    return rows


def write_fixtures(out):
    """The files the C++ reader tests read, and expected.tsv: for each file
    every item (path, kind, size, CRC-32, result) in any order."""
    os.makedirs(out, exist_ok=True)
    table = []

    def save(name, data, rows):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        table.extend((name,) + row for row in rows)

    tree = sample_tree()
    good = [row + ("ok",) for row in expected_rows(tree)]
    for size in (512, 4096):
        data, _ = write_cfb(tree, sector_size=size)
        save("sectors%d.cfb" % size, data, good)
        data, _ = write_cfb(tree, sector_size=size, scatter=True)
        save("scattered%d.cfb" % size, data, good)

    # A loop in a stream's FAT chain: that stream fails, the others read.
    data, layout = write_cfb(tree, scatter=True)
    sectors = layout.stream_sectors["WordDocument"]
    data = patched(data, layout.fat_entry_offset(sectors[5]), struct.pack("<I", sectors[2]))
    save("fat-loop.cfb", data, [
        (p, k, s if p != "WordDocument" else 6 * 512, c, "ok" if p != "WordDocument" else "data_error")
        for p, k, s, c in expected_rows(tree)])

    # A stream that claims more than its chain holds.
    data, layout = write_cfb(tree)
    index = layout.entry_index["ObjectPool/_1234/Contents"]
    data = patched(data, layout.entry_offset(index) + 0x78, struct.pack("<Q", 40 * 256 + 5000))
    save("forged-size.cfb", data, [
        (p, k, s if not p.endswith("Contents") else 10240, c, "ok" if not p.endswith("Contents") else "data_error")
        for p, k, s, c in expected_rows(tree)])

    # A sibling link back to the storage's first child: listed once, and
    # the storage says that it could not list all it holds.
    flat = {"a": b"1" * 10, "b": b"2" * 10, "c": b"3" * 10}
    data, layout = write_cfb({"S": flat})
    top = layout.entry_index["S/b"]
    data = patched(data, layout.entry_offset(layout.entry_index["S/c"]) + 0x48, struct.pack("<I", top))
    rows = expected_rows({"S": flat})
    save("directory-loop.cfb", data, [(p, k, s, c, "data_error" if p == "S" else "ok") for p, k, s, c in rows])

    # A storage whose child is the storage itself.
    data, layout = write_cfb({"S": {"inner": b"abc"}})
    index = layout.entry_index["S"]
    data = patched(data, layout.entry_offset(index) + 0x4C, struct.pack("<I", index))
    save("child-loop.cfb", data, [("S", "dir", 0, "", "data_error")])

    # An installer database's packed names.
    packed = {packed_name("_StringData", table=True): b"tables", "\x05SummaryInformation": b"s",
              packed_name("Z", table=True): b"x" * 5000, packed_name("demo.cab"): b"cab"}
    data, _ = write_cfb(packed, root_clsid=INSTALLER_CLASS)
    save("packed-names.cfb", data, [
        ("!_StringData", "file", 6, "%08x" % zlib.crc32(b"tables"), "ok"),
        ("[5]SummaryInformation", "file", 1, "%08x" % zlib.crc32(b"s"), "ok"),
        ("!Z", "file", 5000, "%08x" % zlib.crc32(b"x" * 5000), "ok"),
        ("demo.cab", "file", 3, "%08x" % zlib.crc32(b"cab"), "ok")])

    # Cut inside the last stream's sectors: the streams before stay whole.
    data, layout = write_cfb({"first": b"f" * 5000, "second": b"s" * 5000})
    cut = layout.offset(layout.stream_sectors["second"][3]) + 100
    save("truncated.cfb", data[:cut], [
        ("first", "file", 5000, "%08x" % zlib.crc32(b"f" * 5000), "ok"),
        ("second", "file", 3 * 512 + 100, "", "data_error")])

    with open(os.path.join(out, "expected.tsv"), "w") as f:
        for row in table:
            f.write("\t".join(str(v) for v in row) + "\n")


if __name__ == "__main__":
    write_fixtures(sys.argv[1])
