"""UDF volumes read through the module: volumes written at test time by
udf_writer.py (mkudffs formats only empty ones, and filling one needs a
kernel mount), every empty volume mkudffs formats, and bridge discs
genisoimage writes with both ISO 9660 and UDF trees. Damaged and forged
volumes fail to open or fail their own items."""

import struct
import subprocess

import pytest

from conftest import noise, tool
from udf_writer import PARTITION_START, UdfWriter, crc16

GiB = 1 << 30

LAYOUTS = {
    "rev102_2048_short": dict(block_size=2048, revision=0x0102),
    "rev150_512_long": dict(block_size=512, revision=0x0150, allocation="long"),
    "rev201_4096_extended_entries": dict(block_size=4096, revision=0x0201),
    "rev250_2048_metadata_partition": dict(block_size=2048, revision=0x0250, metadata=True),
    "rev260_512_metadata_embedded": dict(block_size=512, revision=0x0260, metadata=True, allocation="embedded"),
}

TAIL = b"after five unrecorded gigabytes"


def fill(writer):
    """The tree every layout holds; the expected data by path."""
    files = {
        "hello.txt": b"hello udf\n",
        "empty": b"",
        "sub/inner.txt": b"inner\n" * 3000,
        "sub/deeper/fragmented.bin": noise(40000, 1),
        "caf\u00e9.txt": b"8-bit name\n",
        "\u65e5\u672c\u8a9e \u0444\u0430\u0439\u043b.txt": b"16-bit name\n",
        "a name longer than the sixty-four characters Joliet allows, kept whole by UDF.txt": b"long\n",
        ".hidden": b"hidden\n",
    }
    for path, data in files.items():
        writer.add_file(path, data, fragmented=path.endswith("fragmented.bin"), hidden=path == ".hidden")
    writer.add_file("huge.bin", TAIL, unrecorded=5 * GiB)
    writer.add_link("link", "hello.txt")
    writer.add_link("up-link", "../sub/inner.txt")
    writer.add_hard_link("hard", "hello.txt")
    writer.add_dir("empty folder")
    files["hard"] = files["hello.txt"]
    return files


def listing(archive):
    return {archive.file_path(i): i for i in range(archive.files_in_arch())}


def made(layout):
    writer = UdfWriter(**LAYOUTS[layout])
    files = fill(writer)
    return writer, writer.build(), files


@pytest.mark.parametrize("layout", LAYOUTS)
def test_reads_every_file_folder_and_link(Tobrix, layout):
    _, image, files = made(layout)
    archive = Tobrix(image)
    paths = listing(archive)
    assert set(paths) == {*files, "huge.bin", "link", "up-link", "sub", "sub/deeper", "empty folder"}
    for path, data in files.items():
        assert archive.extract(paths[path]) == data, path
    assert archive.extract(paths["link"]) == b"hello.txt"
    assert archive.extract(paths["up-link"]) == b"../sub/inner.txt"
    for folder in ("sub", "sub/deeper", "empty folder"):
        assert archive.extract(paths[folder]) is None
    # Sizes past 4 GiB; the data itself (zeros, then the tail) is read by
    # the C++ tests, in test mode.
    assert archive.file_size(paths["huge.bin"]) == 5 * GiB + len(TAIL)


MKUDFFS_OPTIONS = [
    *(f"--media-type=hd --blocksize={size} --udfrev={revision}"
      for revision in ("0x0102", "0x0150", "0x0200", "0x0201") for size in (512, 2048, 4096)),
    # Write-once media keep a virtual allocation table (BD-R from 2.50 a
    # metadata partition over it), rewritable ones a sparing table.
    *(f"--media-type={media} --udfrev={revision}"
      for media in ("cdr", "dvdr") for revision in ("0x0150", "0x0201", "0x0250", "0x0260")),
    "--media-type=bdr --udfrev=0x0250",
    "--media-type=bdr --udfrev=0x0260",
    "--media-type=cdrw --udfrev=0x0201",
    "--media-type=dvdrw",
]


@pytest.mark.parametrize("options", MKUDFFS_OPTIONS)
def test_opens_empty_volumes_mkudffs_formats(Tobrix, tmp_path, options):
    image = tmp_path / "empty.udf"
    subprocess.run([tool("mkudffs"), *options.split(), str(image), "30000"], check=True, capture_output=True)
    archive = Tobrix(image.read_bytes())
    assert archive.files_in_arch() == 0


def bridge_disc(tmp_path):
    """A disc with both trees: ISO 9660 names of level 1 (no Joliet, no Rock
    Ridge), so that which tree was read shows in the names."""
    tree = tmp_path / "tree"
    (tree / "sub").mkdir(parents=True)
    (tree / "a long file name.text").write_bytes(b"hello bridge\n")
    (tree / "sub" / "big.bin").write_bytes(noise(300000, 2))
    image = tmp_path / "bridge.iso"
    subprocess.run([tool("genisoimage"), "-quiet", "-udf", "-o", str(image), str(tree)], check=True,
                   capture_output=True)
    return image.read_bytes()


def test_a_bridge_disc_reads_through_its_udf_tree(Tobrix, tmp_path):
    archive = Tobrix(bridge_disc(tmp_path))
    paths = listing(archive)
    assert set(paths) == {"a long file name.text", "sub", "sub/big.bin"}
    assert archive.extract(paths["a long file name.text"]) == b"hello bridge\n"
    assert archive.extract(paths["sub/big.bin"]) == noise(300000, 2)


def test_a_bridge_disc_whose_udf_tree_is_damaged_reads_through_iso9660(Tobrix, tmp_path):
    damaged = bytearray(bridge_disc(tmp_path))
    for sector in (256, len(damaged) // 2048 - 1):
        damaged[sector * 2048 + 4] ^= 0xFF  # the anchors' tag checksums
    archive = Tobrix(bytes(damaged))
    paths = listing(archive)
    assert set(paths) == {"A_LONG_F.TEX", "SUB", "SUB/BIG.BIN"}
    assert archive.extract(paths["A_LONG_F.TEX"]) == b"hello bridge\n"
    assert archive.extract(paths["SUB/BIG.BIN"]) == noise(300000, 2)


# Damage by hand: each structure found where the writer put it, and its
# tag made valid again where the test forges what it says.


def retag(image, offset):
    length = struct.unpack_from("<H", image, offset + 10)[0]
    struct.pack_into("<H", image, offset + 8, crc16(image[offset + 16:offset + 16 + length]))
    image[offset + 4] = (sum(image[offset:offset + 4]) + sum(image[offset + 5:offset + 16])) & 0xFF


def entry_of(writer, path):
    return writer.locations["icb:" + path]


def fid_of(image, name):
    encoded = b"\x08" + name.encode()
    position = image.find(encoded)
    while position != -1:
        start = position - 38
        if struct.unpack_from("<H", image, start)[0] == 257 and image[start + 19] == len(encoded):
            return start
        position = image.find(encoded, position + 1)
    raise AssertionError(name)


def open_or_fail(Tobrix, image):
    """The archive, or None when it does not open."""
    try:
        return Tobrix(bytes(image))
    except ValueError:
        return None


def test_a_damaged_entry_fails_only_its_item(Tobrix):
    writer, image, files = made("rev201_4096_extended_entries")
    damaged = bytearray(image)
    damaged[entry_of(writer, "sub/inner.txt") + 200] ^= 0x40  # inside the entry: its CRC fails
    archive = Tobrix(bytes(damaged))
    paths = listing(archive)
    with pytest.raises(LookupError):
        archive.extract(paths["sub/inner.txt"])
    assert archive.extract(paths["hello.txt"]) == files["hello.txt"]


@pytest.mark.parametrize("field, value", [(56, 1 << 62), (56, 1 << 40)], ids=["huge_size", "size_past_extents"])
def test_a_forged_size_fails_its_item(Tobrix, field, value):
    writer, image, files = made("rev102_2048_short")
    damaged = bytearray(image)
    at = entry_of(writer, "sub/inner.txt")
    struct.pack_into("<Q", damaged, at + field, value)
    retag(damaged, at)
    archive = Tobrix(bytes(damaged))
    paths = listing(archive)
    with pytest.raises(LookupError):
        archive.extract(paths["sub/inner.txt"])
    assert archive.extract(paths["hello.txt"]) == files["hello.txt"]


def test_an_extent_past_the_end_fails_its_item(Tobrix):
    writer, image, files = made("rev102_2048_short")
    damaged = bytearray(image)
    at = entry_of(writer, "sub/inner.txt")
    struct.pack_into("<I", damaged, at + 176 + 4, 0x7FFFFFF0)  # the first short_ad's block
    retag(damaged, at)
    archive = Tobrix(bytes(damaged))
    with pytest.raises(LookupError):
        archive.extract(listing(archive)["sub/inner.txt"])
    assert archive.extract(listing(archive)["hello.txt"]) == files["hello.txt"]


def test_a_folder_pointing_at_its_ancestor_is_listed_once(Tobrix):
    writer, image, files = made("rev102_2048_short")
    damaged = bytearray(image)
    fid = fid_of(damaged, "deeper")
    root_block = writer.locations["icb:"] // 2048 - PARTITION_START
    struct.pack_into("<I", damaged, fid + 24, root_block)
    retag(damaged, fid)
    archive = Tobrix(bytes(damaged))
    paths = listing(archive)
    assert "sub/deeper" in paths
    assert not any(path.startswith("sub/deeper/") for path in paths)
    assert archive.extract(paths["sub/inner.txt"]) == files["sub/inner.txt"]


def test_a_volume_without_a_readable_file_set_does_not_open(Tobrix):
    writer, image, _ = made("rev250_2048_metadata_partition")
    damaged = bytearray(image)
    damaged[writer.locations["fsd"] + 4] ^= 1
    with pytest.raises(ValueError, match="^Can't open archive$"):
        Tobrix(bytes(damaged))


def test_truncated_and_scribbled_volumes_open_or_fail_cleanly(Tobrix):
    _, image, _ = made("rev260_512_metadata_embedded")
    for size in range(0, len(image), 4099):
        archive = open_or_fail(Tobrix, image[:size])
        for i in range(archive.files_in_arch() if archive else 0):
            try:
                archive.extract(i)
            except LookupError:
                pass
    for at in range(PARTITION_START * 512, len(image), 331):
        damaged = bytearray(image)
        damaged[at] ^= 0x5A
        archive = open_or_fail(Tobrix, damaged)
        for i in range(archive.files_in_arch() if archive else 0):
            if archive.file_size(i) is not None and archive.file_size(i) > 1 << 24:
                continue
            try:
                archive.extract(i)
            except LookupError:
                pass
