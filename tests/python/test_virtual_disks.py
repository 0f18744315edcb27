"""Virtual disk images that qemu-img writes at test time from a raw disk:
dynamic VHDs and VDIs (normal and static) read as one item, "disk.img",
whose data is the raw disk; damaged images fail cleanly."""

import random
import shutil
import struct
import subprocess

import pytest

MIB = 1 << 20


def raw_disk():
    """4 MiB + 64 KiB: random first and last parts, a hole of zeros between
    (unallocated blocks in a sparse image) with a marker in it."""
    rng = random.Random(11)
    raw = bytearray(4 * MIB + 64 * 1024)
    raw[:MIB] = rng.getrandbits(8 * MIB).to_bytes(MIB, "little")
    raw[4 * MIB :] = rng.getrandbits(8 * 64 * 1024).to_bytes(64 * 1024, "little")
    marker = b"marker at 3 MiB + 12345"
    raw[3 * MIB + 12345 : 3 * MIB + 12345 + len(marker)] = marker
    return bytes(raw)


def qemu_image(tmp_path, raw, *options):
    if shutil.which("qemu-img") is None:
        pytest.fail("qemu-img is missing: scripts/setup.sh --for-tests installs it")
    (tmp_path / "disk.raw").write_bytes(raw)
    image = tmp_path / "disk.image"
    subprocess.run(["qemu-img", "convert", "-q", "-f", "raw", *options, str(tmp_path / "disk.raw"), str(image)], check=True)
    return image.read_bytes()


VHD_DYNAMIC = ("-O", "vpc", "-o", "subformat=dynamic,force_size=on")
VDI_NORMAL = ("-O", "vdi")
VDI_STATIC = ("-O", "vdi", "-o", "static=on")


@pytest.mark.parametrize("options", [VHD_DYNAMIC, VDI_NORMAL, VDI_STATIC], ids=["vhd-dynamic", "vdi-normal", "vdi-static"])
def test_the_disk_is_one_item_with_the_raw_bytes(Tobrix, tmp_path, options):
    raw = raw_disk()
    archive = Tobrix(qemu_image(tmp_path, raw, *options))
    assert archive.files_in_arch() == 1
    assert (archive.file_path(0), archive.file_size(0)) == ("disk.img", len(raw))
    assert archive.extract(0) == raw
    ok, report, items = archive.extract_all()
    assert ok, report
    assert items[0][2] == raw


def test_a_vhd_whose_footers_fail_their_checksum_is_not_opened(Tobrix, tmp_path):
    image = bytearray(qemu_image(tmp_path, raw_disk(), *VHD_DYNAMIC))
    image[40] ^= 1
    image[len(image) - 512 + 40] ^= 1
    with pytest.raises(ValueError, match="^Can't open archive$"):
        Tobrix(bytes(image))


def test_a_vhd_differencing_image_is_not_opened(Tobrix, tmp_path):
    image = bytearray(qemu_image(tmp_path, raw_disk(), *VHD_DYNAMIC))
    for at in (0, len(image) - 512):
        image[at + 60 : at + 64] = struct.pack(">I", 4)
        image[at + 64 : at + 68] = b"\0\0\0\0"
        image[at + 64 : at + 68] = struct.pack(">I", ~sum(image[at : at + 512]) & 0xFFFFFFFF)
    with pytest.raises(ValueError, match="^Can't open archive$"):
        Tobrix(bytes(image))


def test_a_vdi_block_stored_past_the_end_fails_the_item(Tobrix, tmp_path):
    image = bytearray(qemu_image(tmp_path, raw_disk(), *VDI_STATIC))
    (block_map,) = struct.unpack_from("<I", image, 0x154)
    struct.pack_into("<I", image, block_map + 4, 0x00FFFFFF)
    archive = Tobrix(bytes(image))
    with pytest.raises(LookupError, match="^Can't decompress archive item$"):
        archive.extract(0)


def test_a_truncated_vhd_fails_the_item_instead_of_coming_back_short(Tobrix, tmp_path):
    image = qemu_image(tmp_path, raw_disk(), *VHD_DYNAMIC)
    # The end footer and the last 2 MiB block's data, but for its bitmap
    # and 488 bytes, are gone; the footer copy at the start stands in.
    archive = Tobrix(image[: len(image) - 512 - 2 * MIB + 1000])
    assert archive.file_size(0) == len(raw_disk())
    with pytest.raises(LookupError, match="^Can't decompress archive item$"):
        archive.extract(0)
