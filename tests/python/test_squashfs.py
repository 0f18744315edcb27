"""SquashFS images that mksquashfs writes at test time, with every compressor
and the layouts its options give, read through the module: the listing
matches `unsquashfs -lls`, the data `unsquashfs -d`; forged images fail to
open or fail their own items, never anything worse."""

import os
import pathlib
import re
import struct
import subprocess

import pytest

from conftest import noise, tool

SQUASHFS = pathlib.Path(__file__).resolve().parents[1] / "data" / "squashfs"

LAYOUTS = {
    "gzip": ["-comp", "gzip"],
    "xz": ["-comp", "xz"],
    "lzma": ["-comp", "lzma"],
    "lzo": ["-comp", "lzo"],
    "lz4": ["-comp", "lz4", "-Xhc"],
    "zstd": ["-comp", "zstd"],
    "no_fragments": ["-no-fragments"],
    "always_fragments": ["-always-use-fragments"],
    "small_blocks": ["-b", "4096"],
    "uncompressed": ["-noI", "-noD", "-noF", "-noX"],
}

LLS_LINE = re.compile(rb"^(\S+) \S+\s+(\d+) \d{4}-\d\d-\d\d \d\d:\d\d (.*)$")


def make_tree(root):
    (root / "sub" / "deeper").mkdir(parents=True)
    (root / "empty folder").mkdir()
    (root / "text.txt").write_bytes(b"hello from squashfs\n")
    (root / "empty.txt").write_bytes(b"")
    (root / "sub" / "deeper" / "inner.bin").write_bytes(noise(3000, 1))
    (root / "big.bin").write_bytes(noise(200_000, 2) + b"squash" * 40_000)
    (root / "gr\u00fc\u00dfe \u65e5\u672c.txt").write_bytes("non-ASCII name\n".encode())
    (root / "link").symlink_to("sub/deeper/inner.bin")
    os.link(root / "text.txt", root / "hard.txt")
    with open(root / "sparse.bin", "wb") as sparse:
        sparse.truncate(1 << 20)
        sparse.seek(1 << 20)
        sparse.write(b"end")
    subprocess.run(["mkfifo", str(root / "pipe")], check=True)


def mksquashfs(tmp_path, tree, *options):
    image = tmp_path / "image.sqfs"
    subprocess.run([tool("mksquashfs"), str(tree), str(image), "-noappend", "-quiet", "-no-progress", *options],
                   check=True, stdout=subprocess.DEVNULL)
    return image


def unsquashfs_listing(image):
    """path -> (type letter, size, link target or None) as unsquashfs lists them."""
    listed = subprocess.run([tool("unsquashfs"), "-lls", "-d", "", str(image)], check=True,
                            capture_output=True).stdout
    entries = {}
    for line in listed.splitlines():
        match = LLS_LINE.match(line)
        if not match or match.group(3) == b"":
            continue
        mode, size, name = match.groups()
        target = None
        if mode.startswith(b"l"):
            name, target = name.split(b" -> ", 1)
        entries[name.decode()[1:]] = (chr(mode[0]), int(size), target)
    return entries


def unsquashfs_files(image, directory):
    subprocess.run([tool("unsquashfs"), "-d", str(directory), "-quiet", "-no-progress", str(image)], check=True,
                   stdout=subprocess.DEVNULL)
    return {str(path.relative_to(directory)): path.read_bytes() for path in directory.rglob("*")
            if path.is_file() and not path.is_symlink()}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_listing_and_data_match_unsquashfs(Tobrix, tmp_path, layout):
    make_tree(tmp_path / "tree")
    image = mksquashfs(tmp_path, tmp_path / "tree", *LAYOUTS[layout])
    archive = Tobrix(image.read_bytes())
    listed = unsquashfs_listing(image)
    assert sorted(archive.file_path(i) for i in range(archive.files_in_arch())) == sorted(listed)
    files = unsquashfs_files(image, tmp_path / "out")
    for index in range(archive.files_in_arch()):
        path = archive.file_path(index)
        kind, size, target = listed[path]
        data = archive.extract(index)
        if kind == "d":
            assert data is None
        elif kind == "l":
            assert data == target
            assert archive.file_size(index) == len(target)
        elif kind == "-":
            assert data == files[path]
            assert archive.file_size(index) == size
        else:
            assert (kind, data, archive.file_size(index)) == ("p", b"", 0)
    assert archive.extract(next(i for i in range(archive.files_in_arch())
                                if archive.file_path(i) == "hard.txt")) == b"hello from squashfs\n"


def test_committed_seeds_read_as_unsquashfs_reads_them(Tobrix, tmp_path):
    seeds = sorted(SQUASHFS.glob("*.sqfs"))
    assert len(seeds) >= 6
    for seed in seeds:
        files = unsquashfs_files(seed, tmp_path / seed.stem)
        archive = Tobrix(seed.read_bytes())
        read = {path: data for path, _, data in archive if path in files}
        assert read == files, seed.name


def plain_image(tmp_path):
    """An image with uncompressed tables: a.txt (12345 bytes), loop/b.txt."""
    tree = tmp_path / "tree"
    (tree / "loop").mkdir(parents=True)
    (tree / "a.txt").write_bytes(noise(12345, 3))
    (tree / "loop" / "b.txt").write_bytes(b"b" * 200)
    return bytearray(mksquashfs(tmp_path, tree, "-noI", "-noD", "-noF", "-noX").read_bytes())


def entry_of(image, name):
    """Where `name`'s directory entry starts (its inode offset field)."""
    directory_table = struct.unpack_from("<Q", image, 72)[0]
    return image.index(name.encode(), directory_table) - 8


def test_truncated_images_fail_to_open_or_fail_items(Tobrix, tmp_path):
    make_tree(tmp_path / "tree")
    image = mksquashfs(tmp_path, tmp_path / "tree", "-comp", "xz").read_bytes()
    for size in range(0, len(image), max(1, len(image) // 61)):
        try:
            archive = Tobrix(image[:size])
        except ValueError:
            continue
        for index in range(archive.files_in_arch()):
            try:
                archive.extract(index)
            except LookupError:
                pass


@pytest.mark.parametrize("offset, value", [(0, b"sqsh"), (12, struct.pack("<I", 12345)),
                                           (40, struct.pack("<Q", 1 << 40)), (64, struct.pack("<Q", 1 << 62)),
                                           (16, struct.pack("<I", 0xFFFFFFFF))])
def test_forged_superblocks_fail_to_open(Tobrix, tmp_path, offset, value):
    image = plain_image(tmp_path)
    image[offset : offset + len(value)] = value
    with pytest.raises(ValueError, match="^Can't open archive$"):
        Tobrix(bytes(image))


def test_directory_listing_itself_is_listed_once(Tobrix, tmp_path):
    image = plain_image(tmp_path)
    root = struct.unpack_from("<Q", image, 32)[0]
    image[entry_of(image, "loop") : entry_of(image, "loop") + 2] = struct.pack("<H", root & 0xFFFF)
    archive = Tobrix(bytes(image))
    assert sorted(archive.file_path(i) for i in range(archive.files_in_arch())) == ["a.txt", "loop"]
    assert archive.extract(0 if archive.file_path(0) == "a.txt" else 1) == noise(12345, 3)


def test_inode_past_the_table_fails_its_item(Tobrix, tmp_path):
    image = plain_image(tmp_path)
    image[entry_of(image, "a.txt") : entry_of(image, "a.txt") + 2] = struct.pack("<H", 0x1FF0)
    archive = Tobrix(bytes(image))
    paths = [archive.file_path(i) for i in range(archive.files_in_arch())]
    with pytest.raises(LookupError, match="^Can't decompress archive item$"):
        archive.extract(paths.index("a.txt"))
    assert archive.extract(paths.index("loop/b.txt")) == b"b" * 200


@pytest.mark.parametrize("field, value", [(28, 0xFFFFFFF0), (16, 0x7FFFFFF0)])
def test_forged_file_size_or_start_fails_that_file(Tobrix, tmp_path, field, value):
    image = plain_image(tmp_path)
    inode_table, directory_table = struct.unpack_from("<QQ", image, 64)
    inode = next(at for at in range(inode_table, directory_table - 32)
                 if struct.unpack_from("<HI", image, at)[0] == 2 and struct.unpack_from("<I", image, at + 28)[0] == 12345)
    struct.pack_into("<I", image, inode + field, value)
    archive = Tobrix(bytes(image))
    paths = [archive.file_path(i) for i in range(archive.files_in_arch())]
    with pytest.raises(LookupError, match="^Can't decompress archive item$"):
        archive.extract(paths.index("a.txt"))
    assert archive.extract(paths.index("loop/b.txt")) == b"b" * 200


def test_appimage_reads_as_its_squashfs_image(Tobrix, tmp_path):
    import executable_stubs

    tree = tmp_path / "tree"
    (tree / "usr" / "bin").mkdir(parents=True)
    (tree / "AppRun").write_bytes(b"#!/bin/sh\nexec usr/bin/tool\n")
    (tree / "usr" / "bin" / "tool").write_bytes(noise(50_000, 4))
    image = mksquashfs(tmp_path, tree, "-comp", "zstd").read_bytes()
    plain = {path: data for path, _, data in Tobrix(image)}
    assert plain["usr/bin/tool"] == noise(50_000, 4)
    appimage = {path: data for path, _, data in Tobrix(executable_stubs.elf() + image)}
    assert appimage == plain
