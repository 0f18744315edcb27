"""UDIF disk images (.dmg) that dmg_fixtures.py writes at test time from a raw
disk: recognised by their trailer whatever their first chunk looks like,
read as one item or as the partitions of the disk inside, byte for byte
what dmg2img makes of them; forged tables and damaged data fail cleanly."""

import base64
import random
import subprocess
import zlib

import pytest

from conftest import tool
from dmg_fixtures import (BZIP2, LZFSE, RAW, ZLIB, block_table, chunk_entry, make_dmg, property_list, trailer)
from test_virtual_disks import partitioned_raw_disk, raw_disk

MIB = 1 << 20


def compressible_disk():
    """2 MiB: text, random bytes, zeros and a line near the end."""
    rng = random.Random(5)
    disk = bytearray(2 * MIB)
    text = b"A line of text that compresses well. " * 8000
    disk[:len(text)] = text
    disk[MIB:MIB + 200000] = rng.getrandbits(8 * 200000).to_bytes(200000, "little")
    disk[2 * MIB - 4096:2 * MIB - 4096 + 11] = b"last words."
    return bytes(disk)


METHODS = ["zlib", "bzip2", "xz", "adc", "raw", "mixed"]


@pytest.mark.parametrize("method", METHODS)
def test_the_disk_is_one_item_with_the_raw_bytes(Tobrix, method):
    raw = compressible_disk()
    archive = Tobrix(make_dmg(raw, method, chunk_sectors=512, partitions=2))
    assert archive.format == "dmg"
    assert [(archive.file_path(0), archive.file_size(0))] == [("disk.img", len(raw))]
    assert archive.extract(0) == raw
    ok, report, items = archive.extract_all()
    assert ok, report
    assert items[0][2] == raw


@pytest.mark.parametrize("method", ["zlib", "bzip2", "adc", "raw"])
def test_dmg2img_makes_the_same_disk(Tobrix, tmp_path, method):
    image = tmp_path / "disk.dmg"
    image.write_bytes(make_dmg(raw_disk(), method, chunk_sectors=300, partitions=3))
    subprocess.run([tool("dmg2img"), "-s", "-i", str(image), "-o", str(tmp_path / "disk.img")], check=True,
                   stdout=subprocess.DEVNULL)
    assert Tobrix(image.read_bytes()).extract(0) == (tmp_path / "disk.img").read_bytes()


@pytest.mark.parametrize("method", ["bzip2", "xz", "zlib"])
def test_a_dmg_starting_with_a_compressed_stream_is_a_dmg(Tobrix, method):
    image = make_dmg(compressible_disk(), method)
    assert image.startswith((b"BZh", b"\xfd7zXZ", b"\x78\x9c"))
    archive = Tobrix(image)
    assert archive.format == "dmg"
    assert archive.extract(0) == compressible_disk()


def test_a_partitioned_disk_gives_its_partitions(Tobrix, tmp_path):
    raw = partitioned_raw_disk(tmp_path)
    archive = Tobrix(make_dmg(raw, "zlib"))
    assert [archive.file_path(i) for i in range(archive.files_in_arch())] == ["0.linux", "1.fat"]
    assert archive.extract(0) == raw[64 * 512:2048 * 512]
    assert archive.extract(1) == raw[2048 * 512:8320 * 512]


def image_of(fork, tables, crc=None):
    """An image of the data fork `fork` and the block tables `tables`."""
    xml = property_list(tables)
    return fork + xml + trailer(len(fork), len(fork), len(xml), zlib.crc32(fork) if crc is None else crc, 0)


def one_table(*entries, sectors=16):
    return block_table(0, sectors, 0, list(entries), 0, 0)


STORED = zlib.compress(b"a" * 4096)
FORGED_TABLES = {
    "overlapping chunks": one_table(chunk_entry(ZLIB, 0, 8, 0, len(STORED)), chunk_entry(ZLIB, 4, 8, 0, len(STORED))),
    "chunk past its partition": one_table(chunk_entry(ZLIB, 12, 8, 0, len(STORED))),
    "stored past the data fork": one_table(chunk_entry(ZLIB, 0, 8, 10, len(STORED))),
    "huge disk": block_table(0, 1 << 40, 0, [], 0, 0),
    "huge chunk": one_table(chunk_entry(ZLIB, 0, 1 << 20, 0, len(STORED)), sectors=1 << 20),
    "raw chunk shorter than its sectors": one_table(chunk_entry(RAW, 0, 16, 0, len(STORED))),
    "not a block table": b"hsim" + bytes(300),
}


@pytest.mark.parametrize("table", FORGED_TABLES.values(), ids=FORGED_TABLES.keys())
def test_forged_block_tables_are_not_opened(Tobrix, table):
    with pytest.raises(ValueError, match="^Can't open archive$"):
        Tobrix(image_of(STORED, [table]))


def test_a_property_list_without_block_tables_is_not_opened(Tobrix):
    image = bytearray(image_of(STORED, [one_table(chunk_entry(ZLIB, 0, 8, 0, len(STORED)))]))
    at = image.index(b"<key>blkx</key>")
    image[at:at + 15] = b"<key>blky</key>"
    with pytest.raises(ValueError, match="^Can't open archive$"):
        Tobrix(bytes(image))


def test_a_chunk_that_does_not_decode_to_its_sectors_fails_the_item(Tobrix):
    # The stream holds 4096 bytes; the table says 16 sectors.
    archive = Tobrix(image_of(STORED, [one_table(chunk_entry(ZLIB, 0, 16, 0, len(STORED)))]))
    assert archive.file_size(0) == 16 * 512
    with pytest.raises(LookupError, match="^Can't decompress archive item$"):
        archive.extract(0)


def test_a_chunk_of_another_compression_fails_the_item(Tobrix):
    archive = Tobrix(image_of(STORED, [one_table(chunk_entry(BZIP2, 0, 8, 0, len(STORED)))]))
    with pytest.raises(LookupError, match="^Can't decompress archive item$"):
        archive.extract(0)


def test_an_lzfse_chunk_is_an_unsupported_method(Tobrix):
    fork = STORED + b"bvx2" + bytes(60)
    archive = Tobrix(image_of(fork, [one_table(chunk_entry(ZLIB, 0, 8, 0, len(STORED)),
                                               chunk_entry(LZFSE, 8, 8, len(STORED), 64))]))
    with pytest.raises(LookupError) as raised:
        archive.extract(0)
    assert "Unsupported" in str(raised.value.__cause__)


def test_a_data_fork_failing_its_checksum_fails_the_item(Tobrix):
    image = bytearray(make_dmg(compressible_disk(), "raw"))
    image[5] ^= 1
    archive = Tobrix(bytes(image))
    assert archive.file_size(0) == len(compressible_disk())
    with pytest.raises(LookupError, match="^Can't decompress archive item$"):
        archive.extract(0)


def test_a_truncated_dmg_is_not_read_as_a_dmg(Tobrix):
    image = make_dmg(compressible_disk(), "bzip2")
    try:
        archive = Tobrix(image[:-1])
    except ValueError:
        return
    assert archive.format != "dmg"


def test_bad_base64_is_not_opened(Tobrix):
    table = one_table(chunk_entry(ZLIB, 0, 8, 0, len(STORED)))
    image = bytearray(image_of(STORED, [table]))
    encoded = base64.b64encode(table)[:20]
    at = image.index(encoded)
    image[at + 3:at + 4] = b"!"
    with pytest.raises(ValueError, match="^Can't open archive$"):
        Tobrix(bytes(image))
