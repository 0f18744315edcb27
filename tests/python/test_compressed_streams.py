"""zstd, lz4 and lzip streams, which the signature tables do not name, are
recognised by their magic numbers and read as one item, like gzip: the
tools write them at test time. Lzma86 streams (written here with the lzma
module) are recognised by the table or by a plausible header."""

import lzma
import struct
import subprocess

import pytest

from conftest import tool

DATA = b"".join(b"line %d of a text that compresses\n" % i for i in range(20000))

COMPRESSORS = {
    "zstd": ["zstd", "-q", "-c", "--check"],
    "lz4": ["lz4", "-q", "-c"],
    "lzip": ["lzip", "-q", "-c"],
}


def compressed(name, data):
    command = COMPRESSORS[name]
    return subprocess.run([tool(command[0]), *command[1:]], input=data, check=True, capture_output=True).stdout


@pytest.mark.parametrize("name", sorted(COMPRESSORS))
def test_stream_is_one_item_of_every_frame(Tobrix, name):
    stream = compressed(name, DATA) + compressed(name, b"and more\n")
    archive = Tobrix(stream)
    assert archive.files_in_arch() == 1
    assert archive.file_size(0) == 0  # a stream states no size
    assert archive.extract(0) == DATA + b"and more\n"
    ok, report, items = archive.extract_all()
    assert ok, report


@pytest.mark.parametrize("name", sorted(COMPRESSORS))
def test_damage_raises_lookup_error(Tobrix, name):
    stream = compressed(name, DATA)
    archive = Tobrix(stream[: len(stream) // 2])
    with pytest.raises(LookupError):
        archive.extract(0)


def test_a_checksum_mismatch_says_so(Tobrix):
    stream = bytearray(compressed("zstd", DATA))
    stream[-1] ^= 1  # the frame's content checksum
    with pytest.raises(LookupError) as raised:
        Tobrix(bytes(stream)).extract(0)
    assert "CRC Failed" in str(raised.value.__cause__)


def lzma86(data, x86, dict_size=1 << 20, size=None):
    """An Lzma86 stream: filter flag, LZMA properties, decoded size, then raw
    LZMA (with an end marker, which the format allows after the size)."""
    lzma_filter = {"id": lzma.FILTER_LZMA1, "dict_size": dict_size, "lc": 3, "lp": 0, "pb": 2}
    filters = [{"id": lzma.FILTER_X86}, lzma_filter] if x86 else [lzma_filter]
    body = lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)
    header = struct.pack("<BBIQ", 1 if x86 else 0, (2 * 5 + 0) * 9 + 3, dict_size,
                         len(data) if size is None else size)
    return header + body


# Machine code, where the x86 filter has calls to convert.
X86_CODE = b"".join(b"\x55\x48\x89\xe5\xe8" + struct.pack("<i", -i * 16) + b"\x5d\xc3\x90" for i in range(4000))


@pytest.mark.parametrize("x86", [True, False], ids=["x86 filter", "no filter"])
def test_lzma86_with_and_without_the_x86_filter(Tobrix, x86):
    archive = Tobrix(lzma86(X86_CODE, x86))
    assert archive.files_in_arch() == 1
    assert archive.file_size(0) == len(X86_CODE)  # the header states it
    assert archive.extract(0) == X86_CODE


def test_lzma86_damage_and_a_wrong_size_raise_lookup_error(Tobrix):
    stream = lzma86(X86_CODE, True)
    with pytest.raises(LookupError):
        Tobrix(stream[: len(stream) // 2]).extract(0)
    with pytest.raises(LookupError):
        Tobrix(lzma86(X86_CODE, True, size=len(X86_CODE) + 5)).extract(0)


def test_bytes_that_are_no_stream_are_not_taken_for_lzma86(Tobrix):
    for junk in (b"\x00" * 64, b"\x02\x5d" + bytes(40), b"\x00\xff" + bytes(40)):
        with pytest.raises(ValueError):
            Tobrix(junk)
