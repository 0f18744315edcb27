"""ext2, ext3 and ext4 images that mke2fs builds from a folder at test time,
read through the module and compared with what debugfs (e2fsprogs' own
reader) dumps from the same image: every name, folder, symbolic link and
byte. Damaged and forged images fail to open or fail their own items."""

import os
import pathlib
import struct
import subprocess

import pytest

from conftest import noise, tool

MiB = 1 << 20

LAYOUTS = {
    "ext2": ["-t", "ext2"],
    "ext3": ["-t", "ext3"],
    "ext4": ["-t", "ext4"],
    "ext4_block_map": ["-t", "ext4", "-O", "^extent,^64bit"],
    "ext4_inline_data": ["-t", "ext4", "-O", "inline_data"],
    "ext4_64bit_metadata_csum": ["-t", "ext4", "-O", "64bit,metadata_csum"],
    "ext4_1k_blocks": ["-t", "ext4", "-b", "1024"],
    "ext2_4k_blocks": ["-t", "ext2", "-b", "4096"],
    "ext3_128_byte_inodes": ["-t", "ext3", "-I", "128"],
}


def build_tree(root):
    (root / "sub" / "deeper").mkdir(parents=True)
    (root / "hello.txt").write_bytes(b"hello ext\n")
    (root / "empty").write_bytes(b"")
    (root / "sub" / "inner.txt").write_bytes(b"inner\n" * 50)
    (root / "sub" / "deeper" / "leaf.bin").write_bytes(noise(3000, 1))
    (root / "näme-ü.txt").write_bytes(b"utf-8 name\n")
    (root / "big.bin").write_bytes(noise(3 * MiB + 17, 2))
    os.symlink("hello.txt", root / "short-link")
    os.symlink("x" * 100 + "/far/away", root / "long-link")
    os.link(root / "hello.txt", root / "hard-link")
    os.mkfifo(root / "fifo")
    with open(root / "sparse.bin", "wb") as sparse:
        sparse.seek(2 * MiB + 3)
        sparse.write(b"after the hole")
    (root / "many").mkdir()
    for i in range(2000):
        (root / "many" / f"entry-number-{i:05}").write_bytes(b"%d\n" % i)


def make_image(tmp_path, options, size="32M"):
    tree = tmp_path / "tree"
    if not tree.exists():
        build_tree(tree)
    image = tmp_path / "fs.img"
    subprocess.run(["truncate", "-s", size, str(image)], check=True)
    subprocess.run([tool("mke2fs"), "-q", "-F", "-N", "4096", *options, "-d", str(tree), str(image)],
                   check=True, capture_output=True)
    # mke2fs lists folders linearly; e2fsck -D indexes large ones as htrees.
    fsck = subprocess.run([tool("e2fsck"), "-fyD", str(image)], capture_output=True)
    assert fsck.returncode in (0, 1), fsck.stdout
    return image


def debugfs(image, request, writable=False):
    command = [tool("debugfs")] + (["-w"] if writable else []) + ["-R", request, str(image)]
    return subprocess.run(command, check=True, capture_output=True).stdout.decode()


def dumped_tree(image, out):
    """What debugfs's rdump writes: "dir", ("link", target) or the bytes."""
    out.mkdir()
    debugfs(image, f"rdump / {out}")
    root = out / "root" if (out / "root").exists() else out
    tree = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = pathlib.Path(folder) / name
            relative = path.relative_to(root).as_posix()
            if path.is_symlink():
                tree[relative] = ("link", os.readlink(path))
            elif path.is_dir():
                tree[relative] = "dir"
            else:
                tree[relative] = path.read_bytes()
    return tree


def module_tree(archive):
    tree = {}
    for i in range(archive.files_in_arch()):
        path = archive.file_path(i)
        data = archive.extract(i)
        if data is None:
            tree[path] = "dir"
        else:
            assert archive.file_size(i) == len(data)
            tree[path] = data
    return tree


@pytest.mark.parametrize("layout", LAYOUTS)
def test_reads_what_debugfs_dumps(Tobrix, tmp_path, layout):
    image = make_image(tmp_path, LAYOUTS[layout])
    assert "Root node dump" in debugfs(image, "htree /many")
    expected = dumped_tree(image, tmp_path / "dump")
    actual = module_tree(Tobrix(image.read_bytes()))
    # A link's data is its target.
    expected = {path: value[1].encode() if isinstance(value, tuple) else value for path, value in expected.items()}
    if "inline_data" in layout:
        # debugfs dumps an inline file's whole inline area, zeros past its
        # size included; the size is what mke2fs was given.
        for path, value in expected.items():
            source = tmp_path / "tree" / path
            if isinstance(value, bytes) and source.is_file() and not source.is_symlink():
                size = source.stat().st_size
                assert value[size:] == bytes(len(value[size:])), path
                expected[path] = value[:size]
    # rdump skips what has no data; the module lists it, empty.
    assert actual.pop("fifo") == b""
    assert actual.keys() == expected.keys()
    for path in expected:
        assert actual[path] == expected[path], path
    assert actual["hard-link"] == actual["hello.txt"] == b"hello ext\n"
    assert actual["sparse.bin"] == bytes(2 * MiB + 3) + b"after the hole"
    assert sum(1 for path in actual if path.startswith("many/")) == 2000


def inode_of(image, path):
    return int(debugfs(image, f"stat {path}").split("Inode:")[1].split()[0])


def test_damaged_block_pointers_fail_their_item_only(Tobrix, tmp_path):
    for layout, request in (("ext2", "sif /big.bin block[IND] 0x7ffffff0"),
                            ("ext4", "sif /big.bin block[5] 0x7ffffff0")):
        image = make_image(tmp_path, LAYOUTS[layout])
        debugfs(image, request, writable=True)
        archive = Tobrix(image.read_bytes())
        paths = [archive.file_path(i) for i in range(archive.files_in_arch())]
        with pytest.raises(LookupError, match="^Can't decompress archive item$"):
            archive.extract(paths.index("big.bin"))
        assert archive.extract(paths.index("hello.txt")) == b"hello ext\n"
        image.unlink()


def test_a_folder_linked_into_itself_is_listed_once(Tobrix, tmp_path):
    image = make_image(tmp_path, LAYOUTS["ext4"])
    debugfs(image, "link /sub /sub/deeper/back", writable=True)
    archive = Tobrix(image.read_bytes())
    paths = [archive.file_path(i) for i in range(archive.files_in_arch())]
    assert "sub/deeper/back" in paths
    assert not any(path.startswith("sub/deeper/back/") for path in paths)
    assert archive.extract(paths.index("sub/inner.txt")) == b"inner\n" * 50


def superblock_with(image_bytes, offset, value):
    data = bytearray(image_bytes)
    struct.pack_into("<I", data, 1024 + offset, value)
    return bytes(data)


# ext4 images are 64-bit: the high half of the block count is at 0x150.
@pytest.mark.parametrize("offset, value", [(0x150, 0xFFFFFFF0), (0x00, 0xFFFFFFF0), (0x20, 0), (0x18, 9)],
                         ids=["blocks_count", "inodes_count", "blocks_per_group", "block_size"])
def test_forged_superblock_counts_do_not_open(Tobrix, tmp_path, offset, value):
    image = make_image(tmp_path, LAYOUTS["ext4"]).read_bytes()
    with pytest.raises(ValueError, match="^Can't open archive$"):
        Tobrix(superblock_with(image, offset, value))


def test_a_block_count_beyond_the_image_reads_what_the_image_holds(Tobrix, tmp_path):
    # As a cut-short copy of a larger filesystem would: its descriptors
    # still fit in the image, the groups past it have no inodes to read.
    image = make_image(tmp_path, LAYOUTS["ext4"]).read_bytes()
    archive = Tobrix(superblock_with(image, 0x04, 0xFFFFFFF0))
    paths = [archive.file_path(i) for i in range(archive.files_in_arch())]
    assert archive.extract(paths.index("hello.txt")) == b"hello ext\n"


def test_truncated_images_open_or_fail_cleanly(Tobrix, tmp_path):
    image = make_image(tmp_path, LAYOUTS["ext4_1k_blocks"], size="16M").read_bytes()
    for size in (2048, 64 * 1024, 1 * MiB, 3 * MiB, len(image) - 4096):
        try:
            archive = Tobrix(image[:size])
        except ValueError:
            continue
        for i in range(archive.files_in_arch()):
            try:
                archive.extract(i)
            except LookupError:
                pass
