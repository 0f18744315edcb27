"""VHDX images that qemu-img writes at test time from a raw disk, fixed and
dynamic, of several block sizes: recognised by their file type identifier,
read as one item whose data is what qemu-img converts back to raw, or as the
partitions of the disk inside; damaged and differencing images fail
cleanly."""

import struct
import subprocess

import pytest

from conftest import qemu_image, tool
from test_virtual_disks import partitioned_raw_disk, raw_disk

MIB = 1 << 20

KINDS = {
    "dynamic": ("-O", "vhdx", "-o", "subformat=dynamic"),
    "fixed": ("-O", "vhdx", "-o", "subformat=fixed"),
    "dynamic-1m-blocks": ("-O", "vhdx", "-o", "subformat=dynamic,block_size=1048576"),
    "dynamic-64m-blocks": ("-O", "vhdx", "-o", "subformat=dynamic,block_size=67108864"),
}


def back_to_raw(tmp_path, image):
    """What qemu-img makes of the image converted back to a raw disk."""
    (tmp_path / "back.vhdx").write_bytes(image)
    subprocess.run([tool("qemu-img"), "convert", "-q", "-f", "vhdx", "-O", "raw", str(tmp_path / "back.vhdx"),
                    str(tmp_path / "back.raw")], check=True)
    return (tmp_path / "back.raw").read_bytes()


@pytest.mark.parametrize("options", KINDS.values(), ids=KINDS.keys())
def test_the_disk_is_one_item_with_the_raw_bytes(Tobrix, tmp_path, options):
    raw = raw_disk()
    image = qemu_image(tmp_path, raw, *options)
    archive = Tobrix(image)
    assert archive.format == "vhdx"
    assert [(archive.file_path(0), archive.file_size(0))] == [("disk.img", len(raw))]
    data = archive.extract(0)
    assert data == raw
    assert data == back_to_raw(tmp_path, image)
    ok, report, items = archive.extract_all()
    assert ok, report
    assert items[0][2] == raw


def test_a_partitioned_disk_gives_its_partitions(Tobrix, tmp_path):
    raw = partitioned_raw_disk(tmp_path)
    archive = Tobrix(qemu_image(tmp_path, raw, *KINDS["dynamic-1m-blocks"]))
    assert [archive.file_path(i) for i in range(archive.files_in_arch())] == ["0.linux", "1.fat"]
    assert archive.extract(0) == raw[64 * 512:2048 * 512]
    assert archive.extract(1) == raw[2048 * 512:8320 * 512]


def metadata_item(image, index):
    """Where the metadata item of entry `index` is (qemu's order: file
    parameters, disk size, disk id, logical and physical sector sizes)."""
    (metadata,) = struct.unpack_from("<Q", image, 192 * 1024 + 16 + 32 + 16)
    (offset,) = struct.unpack_from("<I", image, metadata + 32 + index * 32 + 16)
    return metadata + offset


def block_table(image):
    """Where the block allocation table is (qemu names it first)."""
    (table,) = struct.unpack_from("<Q", image, 192 * 1024 + 16 + 16)
    return table


def test_a_differencing_image_is_not_opened(Tobrix, tmp_path):
    image = bytearray(qemu_image(tmp_path, raw_disk(), *KINDS["dynamic"]))
    image[metadata_item(image, 0) + 4] |= 2
    with pytest.raises(ValueError, match="^Can't open archive$"):
        Tobrix(bytes(image))


def test_an_image_whose_headers_fail_their_checksums_is_not_opened(Tobrix, tmp_path):
    image = bytearray(qemu_image(tmp_path, raw_disk(), *KINDS["dynamic"]))
    for header in (64 * 1024, 128 * 1024):
        image[header + 200] ^= 1
    with pytest.raises(ValueError, match="^Can't open archive$"):
        Tobrix(bytes(image))


def test_a_block_stored_past_the_end_fails_the_item(Tobrix, tmp_path):
    image = bytearray(qemu_image(tmp_path, raw_disk(), *KINDS["fixed"]))
    struct.pack_into("<Q", image, block_table(image), (1 << 42) | 6)
    archive = Tobrix(bytes(image))
    with pytest.raises(LookupError, match="^Can't decompress archive item$"):
        archive.extract(0)


def test_a_truncated_image_fails_the_item(Tobrix, tmp_path):
    image = qemu_image(tmp_path, raw_disk(), *KINDS["fixed"])
    # The file ends 1 MiB into the first block's data.
    (entry,) = struct.unpack_from("<Q", image, block_table(image))
    archive = Tobrix(image[:(entry & ~(MIB - 1)) + MIB])
    with pytest.raises(LookupError, match="^Can't decompress archive item$"):
        archive.extract(0)
