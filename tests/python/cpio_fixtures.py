"""SVR4 cpio archives for the tests, written byte by byte (the Python tests
and the C++ engine tests' fixture script share them)."""


def make_newc(entries):
    """An SVR4 cpio ("newc") of entries (name, inode, mode, links, data)."""
    out = bytearray()
    for name, inode, mode, links, data in entries + [("TRAILER!!!", 0, 0, 1, b"")]:
        fields = [inode, mode, 0, 0, links, 0, len(data), 0, 0, 0, 0, len(name) + 1, 0]
        out += b"070701" + b"".join(b"%08X" % field for field in fields) + name.encode() + b"\0"
        out += bytes(-len(out) % 4) + data + bytes(-len(data) % 4)
    return bytes(out)


def with_checksums(newc):
    """The SVR4 format with checksums (magic 070702) from one without: each
    header gets the sum of its data's bytes."""
    data = bytearray(newc)
    at = 0
    while data[at:at + 6] == b"070701":
        name_size = int(data[at + 94:at + 102], 16)
        file_size = int(data[at + 54:at + 62], 16)
        start = at + 110 + name_size
        start += -start % 4
        data[at:at + 6] = b"070702"
        data[at + 102:at + 110] = b"%08X" % (sum(data[start:start + file_size]) & 0xFFFFFFFF)
        at = start + file_size
        at += -at % 4
    return bytes(data)
