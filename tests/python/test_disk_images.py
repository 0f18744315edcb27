"""Disk images: MBR, GPT and Apple partition maps list their partitions as
items "<index>.<name>" whose data is the partition's bytes; hybrid ISOs
give their files as a plain ISO does.

sfdisk, sgdisk, parted, mkfs.fat, mtools and xorriso write the images at
test time; forged tables are patched by the tests.
"""

import struct
import subprocess
import zlib

import pytest

from conftest import tool

MiB = 1 << 20


def noise_image(path, size):
    data = bytes((i * 131 + (i >> 9) * 7) & 0xFF for i in range(size))
    path.write_bytes(data)


def listing(archive):
    """Names and sizes, without extracting anything."""
    return [(archive.file_path(i), archive.file_size(i)) for i in range(archive.files_in_arch())]


def run(*command, stdin=None):
    subprocess.run(command, input=stdin, check=True, capture_output=True)


def mbr_disk(tmp_path):
    disk = tmp_path / "mbr.img"
    noise_image(disk, 8 * MiB)
    script = (
        "label: dos\n"
        "start=2048, size=1024, type=83\n"
        "start=3072, size=1024, type=82\n"
        "start=4096, size=1024, type=c\n"
        "start=6144, size=10240, type=5\n"
        "size=1024, type=83\n"
        "size=2048, type=7\n"
    )
    run(tool("sfdisk"), "--no-reread", str(disk), stdin=script.encode())
    return disk.read_bytes()


MBR_LAYOUT = [
    ("0.linux", 2048, 1024),
    ("1.swap", 3072, 1024),
    ("2.fat", 4096, 1024),
    ("3.extended", 6144, 10240),
    ("4.linux", 8192, 1024),
    ("5.ntfs", 12288, 2048),
]


def test_mbr_lists_primaries_then_logicals(Tobrix, tmp_path):
    image = mbr_disk(tmp_path)
    dump = subprocess.run([tool("sfdisk"), "-d", str(tmp_path / "mbr.img")], check=True, capture_output=True, text=True)
    starts = [int(line.split("start=")[1].split(",")[0]) for line in dump.stdout.splitlines() if "start=" in line]
    archive = Tobrix(image)
    listed = [(path, size) for path, size, _ in archive]
    assert listed == [(name, count * 512) for name, _, count in MBR_LAYOUT]
    assert starts == [start for _, start, _ in MBR_LAYOUT]
    for index, (_, start, count) in enumerate(MBR_LAYOUT):
        assert archive.extract(index) == image[start * 512 : (start + count) * 512]


def test_an_mbr_without_its_disk_lists_its_partitions(Tobrix, tmp_path):
    # A first-sector dump and a disk cut after its first partition: the
    # table stands by its own rules, and what the image lacks fails on
    # extraction, with its declared size.
    image = mbr_disk(tmp_path)
    for cut in (512, 3072 * 512):
        archive = Tobrix(image[:cut])
        assert listing(archive) == [(name, count * 512) for name, _, count in MBR_LAYOUT[:4]]
        for index in range(4):
            if cut == 3072 * 512 and index == 0:
                assert archive.extract(0) == image[2048 * 512 : 3072 * 512]
            else:
                with pytest.raises(LookupError, match="^Can't decompress archive item$"):
                    archive.extract(index)


@pytest.mark.parametrize("forgery", [
    (0x83, 2048, 4096, 0x07, 4000, 100),   # overlapping entries
    (0x83, 2048, 4096, 0x99, 8192, 100),   # a type no tool writes
    (0x83, 2048, 4096, 0x07, 0, 100),      # an entry at sector 0
    (0x83, 2048, 4096, 0x07, 8192, 0),     # an empty entry
], ids=["overlap", "unknown_type", "sector_0", "empty"])
def test_a_sector_breaking_the_mbr_rules_is_not_a_disk(Tobrix, forgery):
    sector = bytearray(bytes((i * 37 + 11) & 0xFF for i in range(0x1BE)) + bytes(66))
    type0, first0, count0, type1, first1, count1 = forgery
    struct.pack_into("<4xB3xII", sector, 0x1BE, type0, first0, count0)
    struct.pack_into("<4xB3xII", sector, 0x1CE, type1, first1, count1)
    sector[510:512] = b"\x55\xAA"
    with pytest.raises(ValueError, match="^Can't open archive$"):
        Tobrix(bytes(sector))


def gpt_4kn_disk():
    """A disk of 64 sectors of 4096 bytes: protective MBR, the header at LBA 1
    (byte 4096), entries at LBA 2, one partition "data" over sectors 8-15."""
    sector = 4096
    disk = bytearray(bytes((i * 131 + (i >> 9) * 7) & 0xFF for i in range(64 * sector)))
    disk[0x1BE:0x1FE] = struct.pack("<4xB3xII", 0xEE, 1, 63) + bytes(48)
    disk[510:512] = b"\x55\xAA"
    linux = bytes.fromhex("AF3DC60F83847247 8E793D69D8477DE4")  # Linux filesystem data
    entries = bytearray(4 * 128)
    entries[0:16] = linux
    entries[16] = 1
    struct.pack_into("<QQQ", entries, 32, 8, 15, 0)
    entries[56:64] = "data".encode("utf-16-le")
    disk[2 * sector : 2 * sector + len(entries)] = entries
    header = bytearray(struct.pack("<8sIIIIQQQQ16sQIII", b"EFI PART", 0x00010000, 92, 0, 0, 1, 63, 6, 58,
                                   bytes(16), 2, 4, 128, zlib.crc32(entries)))
    struct.pack_into("<I", header, 16, zlib.crc32(header))
    disk[sector : 2 * sector] = header + bytes(sector - len(header))
    return bytes(disk)


def test_gpt_of_4096_byte_sectors(Tobrix):
    disk = gpt_4kn_disk()
    archive = Tobrix(disk)
    assert listing(archive) == [("0.data", 8 * 4096)]
    assert archive.extract(0) == disk[8 * 4096 : 16 * 4096]


def test_gpt_names_and_types(Tobrix, tmp_path):
    disk = tmp_path / "gpt.img"
    noise_image(disk, 4 * MiB)
    run(tool("sgdisk"), "-n", "1:2048:4095", "-t", "1:ef00", "-n", "2:4096:6143", "-t", "2:8300",
        "-c", "2:données", "-n", "3:6144:7167", "-t", "3:8200", str(disk))
    image = disk.read_bytes()
    archive = Tobrix(image)
    assert [(path, size) for path, size, _ in archive] == [
        ("0.EFI System", MiB),
        ("1.données", MiB),
        ("2.Linux swap", 512 * 1024),
    ]
    assert archive.extract(1) == image[4096 * 512 : 6144 * 512]


def test_apple_partition_map(Tobrix, tmp_path):
    disk = tmp_path / "apm.img"
    noise_image(disk, 4 * MiB)
    run(tool("parted"), "-s", str(disk), "mklabel", "mac", "mkpart", "alpha", "hfs+", "1MiB", "2MiB")
    image = disk.read_bytes()
    archive = Tobrix(image)
    names = [path for path, _, _ in archive]
    assert names[:2] == ["0.Apple", "1.alpha"]
    assert archive.extract(1) == image[MiB : 2 * MiB]


def test_fat_volume_in_a_partition_is_the_partitions_data(Tobrix, tmp_path):
    disk = tmp_path / "disk.img"
    disk.write_bytes(bytes(4 * MiB))
    run(tool("sfdisk"), "--no-reread", str(disk), stdin=b"label: dos\nstart=2048, size=4096, type=c\n")
    run(tool("mkfs.fat"), "-F", "12", "--offset", "2048", str(disk), "4096")
    (tmp_path / "note.txt").write_bytes(b"inside\n")
    run(tool("mcopy"), "-i", f"{disk}@@{MiB}", str(tmp_path / "note.txt"), "::NOTE.TXT")
    image = disk.read_bytes()
    archive = Tobrix(image)
    assert [(path, size) for path, size, _ in archive] == [("0.fat", 4096 * 512)]
    volume = archive.extract(0)
    assert volume == image[MiB : MiB + 4096 * 512]
    (tmp_path / "volume.img").write_bytes(volume)
    typed = subprocess.run([tool("mtype"), "-i", str(tmp_path / "volume.img"), "::NOTE.TXT"], capture_output=True)
    assert typed.stdout == b"inside\n"
    # The bare volume is read for its files.
    assert [(path, data) for path, _, data in Tobrix(volume)] == [("NOTE.TXT", b"inside\n")]


def xorriso_iso(tmp_path, *options):
    tree = tmp_path / "tree"
    (tree / "sub").mkdir(parents=True)
    (tree / "hello.txt").write_bytes(b"hello\n")
    (tree / "sub" / "big.bin").write_bytes(bytes(range(256)) * 300)
    efi = tmp_path / "efi.img"
    efi.write_bytes(bytes(32768))
    image = tmp_path / "image.iso"
    options = [str(efi) if option == "EFI" else option for option in options]
    run(tool("xorriso"), "-as", "mkisofs", "-R", "-J", *options, "-o", str(image), str(tree))
    return image.read_bytes()


def with_mbr_over_everything(iso):
    entry = struct.pack("<B3xB3xII", 0x80, 0x17, 1, len(iso) // 512 - 1)
    return iso[:0x1BE] + entry + bytes(48) + b"\x55\xaa" + iso[512:]


HYBRIDS = {
    "mbr": lambda tmp: with_mbr_over_everything(xorriso_iso(tmp)),
    "gpt": lambda tmp: xorriso_iso(tmp, "-partition_offset", "16", "-append_partition", "2", "0xef", "EFI",
                                   "-appended_part_as_gpt"),
    "apm": lambda tmp: xorriso_iso(tmp, "-hfsplus", "-apm-block-size", "2048"),
}


@pytest.mark.parametrize("kind", ["plain", *HYBRIDS])
def test_an_iso_lists_its_folders_but_not_its_root(Tobrix, tmp_path, kind):
    image = xorriso_iso(tmp_path) if kind == "plain" else HYBRIDS[kind](tmp_path)
    archive = Tobrix(image)
    items = [(path, data) for path, _, data in archive]
    assert [path for path, _ in items if path in (".", "", "./")] == []
    assert ("sub", None) in items
    # Each item still reads its own data after the root is left out.
    assert dict(items)["hello.txt"] == b"hello\n"
    assert archive.extract([path for path, _ in items].index("sub/big.bin")) == bytes(range(256)) * 300


@pytest.mark.parametrize("kind", HYBRIDS)
def test_hybrid_isos_give_their_files(Tobrix, tmp_path, kind):
    image = HYBRIDS[kind](tmp_path)
    files = {path: data for path, _, data in Tobrix(image) if data is not None}
    assert files["hello.txt"] == b"hello\n"
    assert files["sub/big.bin"] == bytes(range(256)) * 300


def test_partition_past_the_end_fails_on_extraction(Tobrix):
    entries = struct.pack("<B3xB3xII", 0, 0x83, 1, 8) + struct.pack("<B3xB3xII", 0, 0x83, 16, 1000)
    image = bytearray(32 * 512)
    image[0x1BE : 0x1BE + 32] = entries
    image[510:512] = b"\x55\xaa"
    archive = Tobrix(bytes(image))
    assert listing(archive) == [("0.linux", 4096), ("1.linux", 512000)]
    assert archive.extract(0) == bytes(4096)
    with pytest.raises(LookupError, match="^Can't decompress archive item$"):
        archive.extract(1)


def test_ebr_loop_ends(Tobrix):
    image = bytearray(64 * 512)

    def table(sector, *entries):
        at = sector * 512 + 0x1BE
        for i, (kind, first, count) in enumerate(entries):
            image[at + 16 * i : at + 16 * i + 16] = struct.pack("<B3xB3xII", 0, kind, first, count)
        image[sector * 512 + 510 : sector * 512 + 512] = b"\x55\xaa"

    table(0, (0x05, 8, 56))
    table(8, (0x83, 2, 4), (0x05, 16, 16))
    table(24, (0x82, 2, 4), (0x05, 16, 16))  # links to itself
    assert [path for path, _, _ in Tobrix(bytes(image))] == ["0.extended", "1.linux", "2.swap"]


def test_forged_gpt_and_apm_tables_fail_cleanly(Tobrix, tmp_path):
    disk = tmp_path / "gpt.img"
    disk.write_bytes(bytes(2 * MiB))
    run(tool("sgdisk"), "-n", "1:2048:0", "-t", "1:8300", str(disk))
    image = bytearray(disk.read_bytes())
    # A huge entry count under a valid header CRC, in both the primary and
    # the backup header: no table is read; the protective MBR lists the
    # whole disk.
    for header in (512, len(image) - 512):
        image[header + 80 : header + 84] = struct.pack("<I", 0xFFFFFFF0)
        image[header + 16 : header + 20] = bytes(4)
        header_size = struct.unpack_from("<I", image, header + 12)[0]
        image[header + 16 : header + 20] = struct.pack("<I", zlib.crc32(image[header : header + header_size]))
    assert listing(Tobrix(bytes(image))) == [("0.gpt", len(image) - 512)]

    apm = bytearray(64 * 512)
    apm[0:4] = b"ER\x02\x00"
    for block in range(1, 64):
        apm[block * 512 : block * 512 + 16] = b"PM\0\0" + struct.pack(">III", 0xFFFFFFFF, 1, 0xFFFFFFFF)
    archive = Tobrix(bytes(apm))
    assert len(listing(archive)) == 63
    with pytest.raises(LookupError, match="^Can't decompress archive item$"):
        archive.extract(0)
