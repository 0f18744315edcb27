"""FAT12/16/32 and exFAT volumes read for their files through the Fat class
(a boot sector ending in 0x55AA).

FAT volumes are written at test time by mkfs.fat and mtools, and compared
with what mtools itself lists (mdir) and extracts (mcopy -s). exFAT volumes
are formatted by mkfs.exfat and filled by exfat_fixtures.py (no tool adds
files without mounting), which fsck.exfat must pass; they are compared with
what the script wrote. Damaged and forged volumes open with an error or
fail the items they touch.
"""

import os
import struct
import subprocess

import pytest

from conftest import tool
from exfat_fixtures import ExFatVolume, format_volume, populate

MTOOLS = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, env=MTOOLS).stdout


def pattern(size, seed=7):
    return bytes((i * seed + i // 509) & 0xFF for i in range(size))


def make_fat_volume(tmp_path, bits, size_kib):
    """A volume holding the tree every filesystem test holds, as far as FAT
    has it: a file fragmented around a deleted one, long and non-ASCII
    names, a subfolder, an empty file."""
    image = tmp_path / f"fat{bits}.img"
    run(tool("mkfs.fat"), "-C", str(image), str(size_kib), "-F", str(bits))
    cluster = struct.unpack_from("<H", image.read_bytes(), 11)[0] * image.read_bytes()[13]
    files = {
        "hello.txt": b"hello, FAT\n",
        "EMPTY": b"",
        "sub/inner.bin": pattern(3000),
        "first.txt": b"first\n",
        "middle.bin": pattern(3 * cluster, 3),
        "last.txt": b"last\n",
        "big.bin": pattern(10 * cluster + 123, 11),
        "A long name, with spaces and more than eight.characters": b"long\n",
        "Grüße.txt": "Grüße\n".encode(),
    }
    source = tmp_path / "source"
    source.mkdir()
    run(tool("mmd"), "-i", str(image), "::/sub")
    for name in ["hello.txt", "EMPTY", "sub/inner.bin", "first.txt", "middle.bin", "last.txt"]:
        (source / "file").write_bytes(files[name])
        run(tool("mcopy"), "-i", str(image), str(source / "file"), "::/" + name)
    # middle.bin's clusters come free between first.txt's and last.txt's:
    # big.bin fills them, then goes on after last.txt (a fragmented chain),
    # and middle.bin stays a deleted entry.
    run(tool("mdel"), "-i", str(image), "::/middle.bin")
    del files["middle.bin"]
    for name in ["big.bin", "A long name, with spaces and more than eight.characters", "Grüße.txt"]:
        (source / "file").write_bytes(files[name])
        run(tool("mcopy"), "-i", str(image), str(source / "file"), "::/" + name)
    return image, files


def mtools_tree(tmp_path, image):
    """What mtools lists (paths, folders ending in '/') and extracts."""
    listed = run(tool("mdir"), "-i", str(image), "-/", "-b", "::").decode().split("\n")
    paths = sorted(line[len("::/"):] for line in listed if line.startswith("::/"))
    out = tmp_path / "mcopy"
    out.mkdir()
    run(tool("mcopy"), "-s", "-n", "-i", str(image), "::*", str(out))
    data = {}
    for root, _, names in os.walk(out):
        for name in names:
            full = os.path.join(root, name)
            data[os.path.relpath(full, out)] = open(full, "rb").read()
    return paths, data


def items_of(archive):
    """Paths (folders ending in '/', as mdir shows them) and the files' data."""
    paths, data = [], {}
    for path, size, content in archive:
        if content is None:
            paths.append(path + "/")
        else:
            paths.append(path)
            assert len(content) == size
            data[path] = content
    return sorted(paths), data


@pytest.mark.parametrize("bits,size_kib", [(12, 1440), (16, 16384), (32, 40000)])
def test_fat_volume_reads_as_mtools_reads_it(Tobrix, tmp_path, bits, size_kib):
    image, files = make_fat_volume(tmp_path, bits, size_kib)
    paths, data = mtools_tree(tmp_path, image)
    assert data == files
    assert items_of(Tobrix(image.read_bytes())) == (paths, data)


def fat_layout(data):
    sector, per_cluster, reserved, fats, root_entries = struct.unpack_from("<HBHBH", data, 11)
    fat_sectors = struct.unpack_from("<H", data, 22)[0]
    fat = reserved * sector
    root = fat + fats * fat_sectors * sector
    heap = root + root_entries * 32
    return fat, root, heap, sector * per_cluster


def root_entry(data, root, name83):
    for at in range(root, root + 512 * 32, 32):
        if data[at:at + 11] == name83:
            return at
    raise AssertionError(name83)


def set_fat12(data, fat, cluster, value):
    at = fat + cluster + cluster // 2
    pair = struct.unpack_from("<H", data, at)[0]
    pair = (pair & 0x000F) | value << 4 if cluster % 2 else (pair & 0xF000) | value
    struct.pack_into("<H", data, at, pair)


def test_damaged_fat_volumes_fail_the_items_they_touch(Tobrix, tmp_path):
    image, files = make_fat_volume(tmp_path, 12, 1440)
    original = image.read_bytes()
    fat, root, _, _ = fat_layout(original)
    big = root_entry(original, root, b"BIG     BIN")
    first = struct.unpack_from("<H", original, big + 26)[0]
    for value in (first, 0xFEF, 0x000, 0xFF7, 0xFFF):  # loop, out of range, free, bad, short
        data = bytearray(original)
        set_fat12(data, fat, first, value)
        archive = Tobrix(bytes(data))
        names = [archive.file_path(i) for i in range(archive.files_in_arch())]
        with pytest.raises(LookupError, match="^Can't decompress archive item$"):
            archive.extract(names.index("big.bin"))
        assert archive.extract(names.index("hello.txt")) == files["hello.txt"]


def test_a_fat_folder_that_holds_itself_is_listed_once(Tobrix, tmp_path):
    image, _ = make_fat_volume(tmp_path, 12, 1440)
    data = bytearray(image.read_bytes())
    _, root, heap, cluster = fat_layout(data)
    sub = root_entry(data, root, b"SUB        ")
    sub_cluster = struct.unpack_from("<H", data, sub + 26)[0]
    folder = heap + (sub_cluster - 2) * cluster
    inner = next(at for at in range(folder, folder + cluster, 32) if data[at:at + 11] == b"INNER   BIN")
    data[inner + 11] = 0x10
    struct.pack_into("<H", data, inner + 26, sub_cluster)
    archive = Tobrix(bytes(data))
    names = [archive.file_path(i) for i in range(archive.files_in_arch())]
    assert names.count("sub/inner.bin") == 1
    assert archive.extract(names.index("sub/inner.bin")) is None  # a folder
    assert not any(name.startswith("sub/inner.bin/") for name in names)
    assert archive.extract(names.index("hello.txt")) == b"hello, FAT\n"


def test_cut_and_forged_fat_volumes_fail_cleanly(Tobrix, tmp_path):
    image, _ = make_fat_volume(tmp_path, 16, 16384)
    original = image.read_bytes()
    for size in (0, 512, 4096, 65536, 300000, len(original) - 1):
        try:
            archive = Tobrix(original[:size])
        except ValueError:
            continue
        archive.extract_all()
    forged = bytearray(original)
    struct.pack_into("<HI", forged, 19, 0, 0)
    struct.pack_into("<I", forged, 32, 0xFFFFFFFF)  # billions of sectors
    try:
        Tobrix(bytes(forged)).extract_all()
    except ValueError:
        pass


def make_exfat_volume(tmp_path):
    image = tmp_path / "volume.exfat"
    format_volume(image)
    files = populate(image)
    checked = subprocess.run([tool("fsck.exfat"), "-n", str(image)], capture_output=True)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    return image, files


def test_exfat_volume_reads_what_was_written(Tobrix, tmp_path):
    image, tree = make_exfat_volume(tmp_path)
    expected_paths = sorted(path + "/" if data is None else path for path, data in tree.items())
    expected_data = {path: data for path, data in tree.items() if data is not None}
    assert items_of(Tobrix(image.read_bytes())) == (expected_paths, expected_data)


def exfat_set(volume, folder, name):
    base = volume.cluster_at(folder)
    for at in range(base, base + volume.cluster_size, 32):
        if volume.data[at] == 0x85:
            length = volume.data[at + 32 + 3]
            units = b"".join(volume.data[at + 64 + 32 * i + 2:at + 64 + 32 * i + 32] for i in range(2))
            if units[:2 * length].decode("utf-16-le", "replace").startswith(name):
                return at
    raise AssertionError(name)


def test_damaged_exfat_volumes_fail_the_items_they_touch(Tobrix, tmp_path):
    image, tree = make_exfat_volume(tmp_path)
    volume = ExFatVolume(image)
    hello = exfat_set(volume, volume.root, "hello.txt")
    fragmented = exfat_set(volume, volume.root, "fragmented.bin")
    first = struct.unpack_from("<I", volume.data, fragmented + 32 + 20)[0]
    damages = {
        "a set checksum": ("hello.txt", lambda data: data.__setitem__(hello + 2, data[hello + 2] ^ 1)),
        "a chain loop": ("fragmented.bin",
                         lambda data: struct.pack_into("<I", data, volume.fat_offset + 4 * first, first)),
        "a chain out of range": ("fragmented.bin",
                                 lambda data: struct.pack_into("<I", data, volume.fat_offset + 4 * first, 0xFFFFF)),
    }
    for name, (failing, damage) in damages.items():
        data = bytearray(volume.data)
        damage(data)
        archive = Tobrix(bytes(data))
        names = [archive.file_path(i) for i in range(archive.files_in_arch())]
        with pytest.raises(LookupError, match="^Can't decompress archive item$"):
            archive.extract(names.index(failing))
        others = [path for path in names if path != failing and tree.get(path) is not None]
        assert [archive.extract(names.index(path)) for path in others] == [tree[path] for path in others], name


def test_cut_and_forged_exfat_volumes_fail_cleanly(Tobrix, tmp_path):
    image, _ = make_exfat_volume(tmp_path)
    original = image.read_bytes()
    for size in (0, 512, 12288, 16384, 24576, 40000, len(original) // 2):
        try:
            archive = Tobrix(original[:size])
        except ValueError:
            continue
        archive.extract_all()
    forged = bytearray(original)
    struct.pack_into("<I", forged, 84, 0x7FFFFFFF)
    struct.pack_into("<I", forged, 92, 0xFFFFFFF0)  # four billion clusters
    try:
        Tobrix(bytes(forged)).extract_all()
    except ValueError:
        pass
