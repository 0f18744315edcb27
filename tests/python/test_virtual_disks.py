"""Virtual disk images that qemu-img writes at test time from a raw disk:
dynamic VHDs and VDIs (normal and static) read as one item, "disk.img",
whose data is the raw disk; damaged images fail cleanly."""

import random
import struct
import subprocess

import pytest

from conftest import qemu_image, tool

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


def partitioned_raw_disk(tmp_path):
    """The raw disk with an MBR that sfdisk writes: a Linux partition over
    the random first MiB (less the MBR's track) and a FAT one over the rest."""
    path = tmp_path / "parted.raw"
    path.write_bytes(raw_disk())
    script = "label: dos\nstart=64, size=1984, type=83\nstart=2048, size=6272, type=c\n"
    subprocess.run([tool("sfdisk"), "--no-reread", "-q", str(path)], input=script.encode(), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path.read_bytes()


@pytest.mark.parametrize("options", [VHD_DYNAMIC, VDI_NORMAL, ("-O", "qcow2", "-c"),
                                     ("-O", "vmdk", "-o", "subformat=streamOptimized")],
                         ids=["vhd", "vdi", "qcow2-compressed", "vmdk-stream"])
def test_a_partitioned_disk_gives_its_partitions(Tobrix, tmp_path, options):
    raw = partitioned_raw_disk(tmp_path)
    archive = Tobrix(qemu_image(tmp_path, raw, *options))
    assert [archive.file_path(i) for i in range(archive.files_in_arch())] == ["0.linux", "1.fat"]
    assert archive.extract(0) == raw[64 * 512 : 2048 * 512]
    assert archive.extract(1) == raw[2048 * 512 : 8320 * 512]
    ok, report, _ = archive.extract_all()
    assert ok and report.count("\tOK\n") == 2


def volume_files(tmp_path):
    source = tmp_path / "tree"
    (source / "sub").mkdir(parents=True)
    (source / "hello.txt").write_bytes(b"hello from a volume without a partition table\n")
    (source / "sub" / "data.bin").write_bytes(bytes(range(256)) * 40)
    return source


def fat_volume(tmp_path):
    image = tmp_path / "fat.img"
    subprocess.run([tool("mkfs.fat"), "-C", str(image), "4096"], check=True, capture_output=True)
    source = volume_files(tmp_path)
    subprocess.run([tool("mcopy"), "-s", "-i", str(image), str(source / "hello.txt"), str(source / "sub"), "::/"],
                   check=True, capture_output=True)
    return image.read_bytes()


def ext4_volume(tmp_path):
    image = tmp_path / "ext4.img"
    subprocess.run([tool("mke2fs"), "-q", "-t", "ext4", "-d", str(volume_files(tmp_path)), str(image), "4M"],
                   check=True, capture_output=True)
    return image.read_bytes()


def iso_volume(tmp_path):
    image = tmp_path / "volume.iso"
    subprocess.run([tool("xorriso"), "-as", "mkisofs", "-R", "-o", str(image), str(volume_files(tmp_path))],
                   check=True, capture_output=True)
    return image.read_bytes()


def squashfs_volume(tmp_path):
    image = tmp_path / "volume.sqfs"
    subprocess.run([tool("mksquashfs"), str(volume_files(tmp_path)), str(image), "-quiet", "-no-progress"],
                   check=True, capture_output=True)
    data = image.read_bytes()
    return data + bytes(-len(data) % 4096)  # a disk holds whole sectors


def listing(archive):
    return sorted((archive.file_path(i), archive.extract(i)) for i in range(archive.files_in_arch()))


# A disk without a partition table that holds a volume the engine reads
# gives that volume's files, whatever the disk image's format.
@pytest.mark.parametrize("volume", [fat_volume, ext4_volume, iso_volume, squashfs_volume],
                         ids=["fat", "ext4", "iso", "squashfs"])
@pytest.mark.parametrize("options", [VHD_DYNAMIC, VDI_NORMAL, ("-O", "qcow2"), ("-O", "vmdk")],
                         ids=["vhd", "vdi", "qcow2", "vmdk"])
def test_a_disk_holding_a_volume_gives_its_files(Tobrix, tmp_path, volume, options):
    raw = volume(tmp_path)
    expected = listing(Tobrix(raw))
    assert ("hello.txt", b"hello from a volume without a partition table\n") in expected
    archive = Tobrix(qemu_image(tmp_path, raw, *options))
    assert listing(archive) == expected
    ok, report, _ = archive.extract_all()
    assert ok, report
