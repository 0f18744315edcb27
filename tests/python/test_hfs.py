"""HFS, HFS+ and HFSX volumes read through the module: classic HFS volumes
that hfsutils formats and fills at test time (checked against hls and
hcopy), HFS+ / HFSX volumes that hfsplus_writer.py writes (checked against
libfshfs's fshfsinfo listing), and the HFS+ volume xorriso puts in a hybrid
ISO. Damaged and forged volumes fail to open or fail their own items."""

import os
import struct
import subprocess
import zlib

import pytest

from conftest import noise, tool
from hfsplus_writer import HfsPlusWriter

LAYOUTS = {
    "hfsplus": dict(),
    "hfsx_case_sensitive": dict(case_sensitive=True),
    "hfsplus_512_byte_blocks_8k_nodes": dict(block_size=512, node_size=8192),
}


def fill(writer):
    """The tree the HFS+ layouts hold; the expected data of every item."""
    files = {
        "hello.txt": b"hello hfs\n",
        "empty": b"",
        "sub/inner.txt": b"inner\n" * 2000,
        "sub/fragmented.bin": noise(20 * writer.bs + 99, 1),
        "caf\u00e9 \u65e5\u672c.txt": b"unicode name\n",
    }
    for path, data in files.items():
        writer.add_file(path, data, fragmented=path.endswith("fragmented.bin"))
    writer.add_file("forked.txt", b"data fork", resource=b"resource fork bytes")
    files["forked.txt"] = b"data fork"
    files["forked.txt/..namedfork/rsrc"] = b"resource fork bytes"
    writer.add_link("link", "sub/inner.txt")
    files["link"] = b"sub/inner.txt"
    writer.add_hard_links(["hard-1", "sub/hard-2"], b"one file, two names\n")
    files["hard-1"] = files["sub/hard-2"] = b"one file, two names\n"
    compressible = b"compressed by the file system " * 5000
    writer.add_compressed("zlib-inline.txt", compressible[:3000], "inline")
    writer.add_compressed("stored-inline.txt", b"kept as it is", "stored-inline")
    writer.add_compressed("zlib-resource.bin", compressible, "resource")
    files["zlib-inline.txt"] = compressible[:3000]
    files["stored-inline.txt"] = b"kept as it is"
    files["zlib-resource.bin"] = compressible
    writer.add_compressed("lzvn.bin", b"lzvn data", "lzvn")
    for i in range(150):
        writer.add_file(f"many/entry-{i:04}", b"%d\n" % i)
        files[f"many/entry-{i:04}"] = b"%d\n" % i
    writer.add_dir("empty folder")
    return files


def listing(archive):
    return {archive.file_path(i): i for i in range(archive.files_in_arch())}


def made(layout):
    writer = HfsPlusWriter(**LAYOUTS[layout])
    files = fill(writer)
    if layout == "hfsx_case_sensitive":
        writer.add_file("Case.txt", b"upper")
        writer.add_file("case.txt", b"lower")
        files.update({"Case.txt": b"upper", "case.txt": b"lower"})
    return writer, writer.build(), files


@pytest.mark.parametrize("layout", LAYOUTS)
def test_hfsplus_items_match_what_was_written(Tobrix, tmp_path, layout):
    _, image, files = made(layout)
    archive = Tobrix(image)
    paths = listing(archive)
    folders = {"sub", "many", "empty folder"}
    assert set(paths) == {*files, *folders, "lzvn.bin"}
    for path, data in files.items():
        assert archive.extract(paths[path]) == data, path
    for folder in folders:
        assert archive.extract(paths[folder]) is None
    with pytest.raises(LookupError) as raised:
        archive.extract(paths["lzvn.bin"])
    assert "Unsupported" in str(raised.value.__cause__)
    # libfshfs lists the same names (the private folder of hard links and
    # the resource forks aside, which it does not show as we do).
    (tmp_path / "image").write_bytes(image)
    shown = subprocess.run([tool("fshfsinfo"), "-H", str(tmp_path / "image")], check=True,
                           capture_output=True).stdout.decode().splitlines()
    theirs = {line[1:] for line in shown if line.startswith("/") and "HFS+ Private Data" not in line}
    theirs.discard("")
    ours = {path for path in paths if not path.endswith("/..namedfork/rsrc")}
    assert {name.replace(":", "/") for name in theirs} == {name.replace(":", "/") for name in ours}


# Classic HFS through hfsutils, which works on image files without a mount.


def hfs_run(*args, cwd=None, env=None):
    return subprocess.run([tool(args[0]), *args[1:]], check=True, capture_output=True, cwd=cwd, env=env).stdout


def macbinary(name, data, resource):
    header = bytearray(128)
    header[1] = len(name)
    header[2:2 + len(name)] = name
    header[65:73] = b"TEXTttxt"
    struct.pack_into(">II", header, 83, len(data), len(resource))
    header[122] = header[123] = 129
    crc = 0
    for byte in bytes(header[:124]):
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    struct.pack_into(">H", header, 124, crc)
    pad = lambda b: b + bytes(-len(b) % 128)
    return bytes(header) + pad(data) + pad(resource)


@pytest.fixture
def classic(tmp_path):
    """A classic HFS volume with a fragmented file (its extents past the
    three a record holds go to the extents overflow file)."""
    env = dict(os.environ, HOME=str(tmp_path))
    image = tmp_path / "classic.hfs"
    with open(image, "wb") as out:
        out.truncate(1600 * 1024)  # hformat makes nothing below 800 KiB
    hfs_run("hformat", "-l", "Classic", str(image), env=env)
    hfs_run("hmount", str(image), env=env)
    files = {"hello.txt": b"hello classic\n", "sub:inner.txt": b"inner\n" * 500}
    for path, data in files.items():
        (tmp_path / "src").write_bytes(data)
        if ":" in path:
            hfs_run("hmkdir", ":" + path.split(":")[0], env=env)
        hfs_run("hcopy", "-r", str(tmp_path / "src"), ":" + path, env=env)
    # Small files, a filler taking all the space left, then every other
    # small file deleted: a later file can only go to the holes.
    for i in range(40):
        (tmp_path / "src").write_bytes(b"x" * 1000)
        hfs_run("hcopy", "-r", str(tmp_path / "src"), f":gap{i}", env=env)
    free = int(hfs_run("hvol", env=env).decode().split("Volume has ")[1].split()[0])
    (tmp_path / "src").write_bytes(noise(free, 4))
    hfs_run("hcopy", "-r", str(tmp_path / "src"), ":filler", env=env)
    files["filler"] = noise(free, 4)
    for i in range(0, 40, 2):
        hfs_run("hdel", f":gap{i}", env=env)
    for i in range(1, 40, 2):
        files[f"gap{i}"] = b"x" * 1000
    big = noise(15000, 3)
    (tmp_path / "src").write_bytes(big)
    hfs_run("hcopy", "-r", str(tmp_path / "src"), ":big.bin", env=env)
    files["big.bin"] = big
    (tmp_path / "forked.bin").write_bytes(macbinary(b"forked", b"data part", b"resource part"))
    hfs_run("hcopy", "-m", str(tmp_path / "forked.bin"), ":forked", env=env)
    files["forked"] = b"data part"
    files["forked/..namedfork/rsrc"] = b"resource part"
    listing_text = hfs_run("hls", "-R", "-a", ":", env=env).decode("mac_roman")
    hfs_run("humount", env=env)
    return image.read_bytes(), {path.replace(":", "/"): data for path, data in files.items()}, listing_text


def test_classic_hfs_items_match_hfsutils(Tobrix, classic):
    image, files, hls = classic
    archive = Tobrix(image)
    paths = listing(archive)
    assert set(paths) == {*files, "sub"}
    for path, data in files.items():
        assert archive.extract(paths[path]) == data, path
    for path in paths:
        if "/..namedfork/" not in path:
            assert path.split("/")[-1] in hls, path


def test_classic_fragmented_file_uses_the_overflow_file(classic):
    image, _, _ = classic
    # The extents overflow file holds a record: its B-tree has leaf records.
    mdb = image[1024:1024 + 162]
    assert mdb[:2] == b"BD"
    block_size = struct.unpack_from(">I", mdb, 20)[0]
    first = struct.unpack_from(">H", mdb, 28)[0] * 512
    start = struct.unpack_from(">H", mdb, 134)[0]
    header = image[first + start * block_size:first + start * block_size + 512]
    assert struct.unpack_from(">I", header, 14 + 2)[0] != 0  # the root node: there are records


def xorriso_hybrid(tmp_path):
    tree = tmp_path / "tree"
    (tree / "sub").mkdir(parents=True)
    (tree / "hello.txt").write_bytes(b"hello\n")
    (tree / "sub" / "big.bin").write_bytes(bytes(range(256)) * 300)
    image = tmp_path / "hybrid.iso"
    subprocess.run([tool("xorriso"), "-as", "mkisofs", "-R", "-hfsplus", "-apm-block-size", "2048", "-o", str(image),
                    str(tree)], check=True, capture_output=True)
    return image.read_bytes()


def apm_partitions(disc):
    block = struct.unpack_from(">H", disc, 2)[0]
    count = struct.unpack_from(">I", disc, block + 4)[0]
    for k in range(count):
        entry = disc[block * (k + 1):block * (k + 2)]
        kind = entry[48:80].rstrip(b"\0")
        start, length = struct.unpack_from(">II", entry, 8)
        yield kind, disc[start * block:(start + length) * block]


def test_the_hfsplus_volume_of_a_hybrid_iso(Tobrix, tmp_path):
    disc = xorriso_hybrid(tmp_path)
    volume = next(data for kind, data in apm_partitions(disc) if kind == b"Apple_HFS")
    archive = Tobrix(volume)
    paths = listing(archive)
    assert archive.extract(paths["hello.txt"]) == b"hello\n"
    assert archive.extract(paths["sub/big.bin"]) == bytes(range(256)) * 300


# Damage by hand.


def open_or_fail(Tobrix, image):
    try:
        return Tobrix(bytes(image))
    except ValueError:
        return None


def extract_all_items(archive):
    for i in range(archive.files_in_arch() if archive else 0):
        try:
            archive.extract(i)
        except LookupError:
            pass


def catalog_nodes(writer, image):
    at = writer.locations["catalog"]
    node_size = struct.unpack_from(">H", image, at + 14 + 18)[0]
    return at, node_size


def test_a_catalog_leaf_chain_that_loops_ends(Tobrix):
    writer, image, files = made("hfsplus")
    damaged = bytearray(image)
    at, node_size = catalog_nodes(writer, damaged)
    first_leaf = struct.unpack_from(">I", damaged, at + 14 + 10)[0]
    second = struct.unpack_from(">I", damaged, at + first_leaf * node_size)[0]
    assert second != 0
    struct.pack_into(">I", damaged, at + second * node_size, first_leaf)  # back to the first
    archive = open_or_fail(Tobrix, damaged)
    assert archive is not None
    extract_all_items(archive)


@pytest.mark.parametrize("forge", ["huge_logical_size", "extent_past_the_end", "decmpfs_huge_size"])
def test_forged_sizes_and_extents_fail_their_item(Tobrix, forge):
    writer, image, files = made("hfsplus")
    damaged = bytearray(image)
    name = {"huge_logical_size": "inner.txt", "extent_past_the_end": "inner.txt",
            "decmpfs_huge_size": "zlib-resource.bin"}[forge]
    if forge == "decmpfs_huge_size":
        at = damaged.index(b"fpmc\x04\x00\x00\x00")
        struct.pack_into("<Q", damaged, at + 8, 1 << 50)
        path = "zlib-resource.bin"
    else:
        key = name.encode("utf-16-be")
        at = damaged.index(key) + len(key)
        assert struct.unpack_from(">h", damaged, at)[0] == 2  # a file record follows its key
        if forge == "huge_logical_size":
            struct.pack_into(">Q", damaged, at + 88, 1 << 60)
        else:
            struct.pack_into(">I", damaged, at + 88 + 16, 0x7FFFFFF0)
        path = "sub/inner.txt"
    archive = Tobrix(bytes(damaged))
    paths = listing(archive)
    with pytest.raises(LookupError):
        archive.extract(paths[path])
    assert archive.extract(paths["hello.txt"]) == files["hello.txt"]


def test_truncated_and_scribbled_volumes_open_or_fail_cleanly(Tobrix, classic):
    _, image, _ = made("hfsplus")
    for volume in (image, classic[0]):
        for size in range(0, len(volume), len(volume) // 97):
            extract_all_items(open_or_fail(Tobrix, volume[:size]))
        for at in range(1024, len(volume), len(volume) // 211):
            damaged = bytearray(volume)
            damaged[at:at + 4] = b"\xff\x00\x7f\x80"
            extract_all_items(open_or_fail(Tobrix, damaged))


def test_a_corrupted_compressed_block_is_a_data_error(Tobrix):
    writer, image, files = made("hfsplus")
    damaged = bytearray(image)
    stream = zlib.compress((b"compressed by the file system " * 5000)[:65536])
    at = damaged.index(stream[:64])
    damaged[at + 40] ^= 0xFF
    archive = Tobrix(bytes(damaged))
    with pytest.raises(LookupError, match="^Can't decompress archive item$|^Data error$"):
        archive.extract(listing(archive)["zlib-resource.bin"])
