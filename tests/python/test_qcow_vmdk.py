"""QCOW and VMDK disk images made by qemu-img: a disk without a partition
table is one item, "disk.img", whose data is the raw disk it was made from;
an image with a backing file or forged headers does not open, and a damaged
cluster fails the item instead of reading as other bytes.
"""

import pathlib
import struct
import subprocess

import pytest

from conftest import noise, qemu_image

MIB = 1 << 20


def raw_disk():
    disk = bytearray(4 * MIB)
    text = b"A line of text that deflate makes short. "
    disk[: 200000] = (text * (200000 // len(text) + 1))[:200000]
    disk[MIB : MIB + 300000] = noise(300000, seed=12)
    line = b"the last words on the disk"
    disk[3 * MIB + 512 : 3 * MIB + 512 + len(line)] = line
    return bytes(disk)


RAW = raw_disk()


IMAGES = {
    "qcow1": ["-O", "qcow"],
    "qcow2-v2": ["-O", "qcow2", "-o", "compat=0.10"],
    "qcow2-v3": ["-O", "qcow2", "-o", "compat=1.1"],
    "qcow2-compressed": ["-O", "qcow2", "-c"],
    "vmdk-sparse": ["-O", "vmdk", "-o", "subformat=monolithicSparse"],
    "vmdk-stream": ["-O", "vmdk", "-o", "subformat=streamOptimized"],
}


@pytest.mark.parametrize("options", IMAGES.values(), ids=IMAGES.keys())
def test_images_read_as_the_raw_disk(Tobrix, tmp_path, options):
    archive = Tobrix(qemu_image(tmp_path, RAW, *options))
    assert [(path, size) for path, size, _ in archive] == [("disk.img", len(RAW))]
    assert archive.extract(0) == RAW
    ok, report, items = archive.extract_all()
    assert ok, report


def l2_table(image):
    l1 = struct.unpack_from(">Q", image, 40)[0]
    return struct.unpack_from(">Q", image, l1)[0] & 0x00FFFFFFFFFFFE00


def garble_first_compressed_cluster(image):
    entry = struct.unpack_from(">Q", image, l2_table(image))[0]
    assert entry & 1 << 62
    host = entry & ((1 << 54) - 1)
    image[host : host + 64] = b"\xff" * 64


def point_first_cluster_past_the_end(image):
    struct.pack_into(">Q", image, l2_table(image), (len(image) + 0x20000) & ~0xFFFF | 1 << 63)


@pytest.mark.parametrize("damage", [garble_first_compressed_cluster, point_first_cluster_past_the_end])
def test_a_damaged_cluster_fails_the_item(Tobrix, tmp_path, damage):
    image = bytearray(qemu_image(tmp_path, RAW, "-O", "qcow2", "-c"))
    damage(image)
    archive = Tobrix(bytes(image))
    with pytest.raises(LookupError, match="^Can't decompress archive item$"):
        archive.extract(0)
    assert not archive.extract_all()[0]


def backing_file(image):
    struct.pack_into(">Q", image, 8, 0x200)


def cluster_bits_30(image):
    struct.pack_into(">I", image, 20, 30)


def huge_l1_size(image):
    struct.pack_into(">I", image, 36, 0xFFFFFFFF)


def unknown_incompatible_feature(image):
    struct.pack_into(">Q", image, 72, 1 << 5)


@pytest.mark.parametrize("forge", [backing_file, cluster_bits_30, huge_l1_size, unknown_incompatible_feature])
def test_forged_qcow_headers_do_not_open(Tobrix, tmp_path, forge):
    image = bytearray(qemu_image(tmp_path, RAW, "-O", "qcow2", "-o", "compat=1.1"))
    forge(image)
    with pytest.raises(ValueError, match="^Can't open archive$"):
        Tobrix(bytes(image))


def test_an_overlay_on_a_backing_file_does_not_open(Tobrix, tmp_path):
    (tmp_path / "base.raw").write_bytes(RAW)
    subprocess.run(["qemu-img", "create", "-q", "-f", "qcow2", "-F", "raw", "-b", str(tmp_path / "base.raw"),
                    str(tmp_path / "top.qcow2")], check=True)
    with pytest.raises(ValueError, match="^Can't open archive$"):
        Tobrix((tmp_path / "top.qcow2").read_bytes())


def seed_disk():
    disk = bytearray(96 * 1024)
    disk[:20000] = (b"seed data for the disk image reader " * 1000)[:20000]
    disk[40000:44000] = noise(4000, seed=3)
    disk[90000:90010] = b"end marker"
    return bytes(disk)


# qemu-img 7.2 writes compressed version 1 images of small disks only: the
# one kept in tests/data/vdisk (also a fuzzer seed) is read here.
@pytest.mark.parametrize("name", ["version1.qcow", "compressed.qcow2", "stream.vmdk"])
def test_kept_images_read_as_their_raw_disk(Tobrix, name):
    image = (pathlib.Path(__file__).resolve().parents[1] / "data" / "vdisk" / name).read_bytes()
    assert Tobrix(image).extract(0) == seed_disk()
