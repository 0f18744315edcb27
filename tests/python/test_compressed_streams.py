"""zstd, lz4 and lzip streams, which the signature tables do not name, are
recognised by their magic numbers and read as one item, like gzip: the
tools write them at test time."""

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
