"""Data that does not match its checksum or its stated size never comes back
as an item: the item fails, and the archive's other items still read."""

import gzip
import io
import random
import struct
import zipfile
import zlib

import pytest

from conftest import make_newc, make_zip, with_checksums

FAILED = "Can't decompress archive item"

FIRST = b"the first member of the stream\n" * 40


def sample(size, seed):
    """Bytes that compress to about half."""
    generator = random.Random(seed)
    return bytes(generator.choice(b"abcdefghijklmnop") for _ in range(size))


SECOND = sample(300000, 2)


def member(data):
    return gzip.compress(data, mtime=0)


def flip(data, position):
    damaged = bytearray(data)
    damaged[position] ^= 0x10
    return bytes(damaged)


def assert_fails(archive, index):
    with pytest.raises(LookupError) as error:
        archive.extract(index)
    assert str(error.value) == FAILED


# ---- gzip ----------------------------------------------------------------

DAMAGED_GZIP = {
    "crc": lambda: flip(member(FIRST), -8),
    "length": lambda: flip(member(FIRST), -4),
    "deflate-byte": lambda: flip(member(SECOND), len(member(SECOND)) // 2),
    "trailer-cut-short": lambda: member(FIRST)[:-3],
    "second-member-crc": lambda: member(FIRST) + flip(member(SECOND), -8),
    "second-member-length": lambda: member(FIRST) + flip(member(SECOND), -1),
    "second-member-deflate-byte": lambda: member(FIRST) + flip(member(SECOND), 5000),
    "second-member-unknown-method": lambda: member(FIRST) + member(SECOND)[:2] + b"\x07" + member(SECOND)[3:],
    "second-member-cut-short": lambda: member(FIRST) + member(SECOND)[:40],
}


@pytest.mark.parametrize("damage", sorted(DAMAGED_GZIP))
def test_damaged_gzip_member_fails_the_item(Tobrix, damage):
    data = DAMAGED_GZIP[damage]()
    archive = Tobrix(data)
    assert archive.files_in_arch() == 1
    assert_fails(archive, 0)
    ok, report, items = archive.extract_all()
    assert not ok
    assert items == []


GOOD_GZIP = {
    "three-members": (lambda: member(FIRST) + member(SECOND) + member(b""), FIRST + SECOND),
    "trailing-zeros": (lambda: member(FIRST) + bytes(1000), FIRST),
    "trailing-zeros-beyond-a-buffer": (lambda: member(SECOND) + bytes(700000), SECOND),
    "zeros-between-members": (lambda: member(FIRST) + bytes(512) + member(SECOND), FIRST + SECOND),
    # gzip(1) too reads the members and ignores bytes that cannot start one.
    "trailing-garbage": (lambda: member(FIRST) + b"not a gzip member", FIRST),
}


@pytest.mark.parametrize("case", sorted(GOOD_GZIP))
def test_good_gzip_reads_whole(Tobrix, case):
    make, expected = GOOD_GZIP[case]
    data = make()
    archive = Tobrix(data)
    assert archive.extract(0) == expected
    if case != "trailing-garbage":
        assert expected == gzip.decompress(data)


# ---- zip -----------------------------------------------------------------

BIG = sample(2048576, 1)
SMALLER = 1000000


def zip_of_three(compression):
    entries = [("first.txt", b"first" * 10), ("big.bin", BIG), ("last.txt", b"last" * 10)]
    return bytearray(make_zip(entries, compression))


def header_of_big(data, kind):
    signature = b"PK\x03\x04" if kind == "local" else b"PK\x01\x02"
    first = data.find(signature)
    return data.find(signature, first + 1)


def set_sizes(data, kind, size):
    """The packed size (stored members only) and the size of big.bin in one header."""
    at = header_of_big(data, kind)
    packed, unpacked = (18, 22) if kind == "local" else (20, 24)
    struct.pack_into("<I", data, at + unpacked, size)
    if data[at + (8 if kind == "local" else 10)] == zipfile.ZIP_STORED:
        struct.pack_into("<I", data, at + packed, size)


@pytest.mark.parametrize("compression", [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED], ids=["stored", "deflated"])
@pytest.mark.parametrize("kind", ["local", "central"])
@pytest.mark.parametrize("size", [SMALLER, len(BIG) + 1000, 0], ids=["smaller", "larger", "zero"])
def test_zip_member_whose_sizes_disagree_fails_or_comes_back_whole(Tobrix, compression, kind, size):
    data = zip_of_three(compression)
    set_sizes(data, kind, size)
    archive = Tobrix(bytes(data))
    try:
        assert archive.extract(1) == BIG
    except LookupError as error:
        assert str(error) == FAILED
    assert archive.extract(0) == b"first" * 10
    assert archive.extract(2) == b"last" * 10
    ok, report, items = archive.extract_all()
    for path, size_listed, content in items:
        assert content == {"first.txt": b"first" * 10, "big.bin": BIG, "last.txt": b"last" * 10}[path]


class Pipe(io.RawIOBase):
    """An output zipfile cannot seek in: it writes data descriptors."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, chunk):
        self.data += chunk
        return len(chunk)


@pytest.mark.parametrize("compression", [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED], ids=["stored", "deflated"])
def test_streamed_zip_member_whose_directory_lost_its_sizes_fails(Tobrix, compression):
    out = Pipe()
    with zipfile.ZipFile(out, "w", compression) as archive:
        for name in ("first.txt", "lost.bin", "last.txt"):
            with archive.open(name, "w") as stream:
                stream.write(name.encode() * 100)
    data = out.data
    at = header_of_big(data, "central")
    assert data[at + 46 : at + 54] == b"lost.bin"
    data[at + 20 : at + 28] = bytes(8)  # packed size and size; the CRC stays
    archive = Tobrix(bytes(data))
    assert_fails(archive, 1)
    assert archive.extract(0) == b"first.txt" * 100
    assert archive.extract(2) == b"last.txt" * 100


def test_member_without_sizes_fails_when_another_members_headers_disagree(Tobrix):
    data = bytearray(make_zip([(name, name.encode() * 100) for name in ("first.txt", "lost.bin", "last.txt")],
                              zipfile.ZIP_STORED))
    local, central = header_of_big(data, "local"), header_of_big(data, "central")
    data[local + 18 : local + 26] = bytes(8)  # lost.bin's sizes, in both headers
    data[central + 20 : central + 28] = bytes(8)
    struct.pack_into("<I", data, data.find(b"PK\x01\x02") + 24, 5)  # first.txt's size, in one header
    archive = Tobrix(bytes(data))
    assert_fails(archive, 1)
    assert archive.extract(0) == b"first.txt" * 100
    assert archive.extract(2) == b"last.txt" * 100


# ---- cpio ----------------------------------------------------------------


CPIO_FILES = [("first.txt", b"first file\n" * 20), ("second.bin", SECOND[:5000]), ("third.txt", b"third\n")]
# The SVR4 cpio format with checksums: each header states the sum of its
# data's bytes.
CPIO_WITH_CHECKSUMS = with_checksums(
    make_newc([(name, inode, 0o100644, 1, data) for inode, (name, data) in enumerate(CPIO_FILES, start=1)]))


def test_cpio_with_checksums_reads_whole(Tobrix):
    archive = Tobrix(CPIO_WITH_CHECKSUMS)
    assert [archive.extract(index) for index in range(archive.files_in_arch())] == [data for _, data in CPIO_FILES]


@pytest.mark.parametrize("damage", ["data", "checksum"])
def test_cpio_data_that_does_not_match_its_checksum_fails(Tobrix, damage):
    data = bytearray(CPIO_WITH_CHECKSUMS)
    if damage == "data":
        data[data.index(SECOND[:5000]) + 2500] ^= 0x01
    else:
        header = data.index(b"second.bin") - 110
        data[header + 109] = ord("0") if data[header + 109] != ord("0") else ord("1")
    archive = Tobrix(bytes(data))
    assert archive.extract(0) == CPIO_FILES[0][1]
    assert_fails(archive, 1)
    assert archive.extract(2) == CPIO_FILES[2][1]
