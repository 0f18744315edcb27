"""NTFS volumes that mkntfs formats at test time, filled by ntfscp (and,
where FUSE lets ntfs-3g mount them, through the mount with folders, links,
sparse and compressed files), read through the module and compared with what
ntfs-3g's own tools list and read from the same image (ntfsls, ntfscat).
The committed fixtures (tests/data/ntfs/make_fixtures.py) read the same way
where no mount is possible. Damaged and forged volumes fail to open or fail
their own items."""

import os
import pathlib
import struct
import subprocess

import pytest

from conftest import noise, qemu_image, tool

MiB = 1 << 20
DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "ntfs"


def mkntfs(image, size, cluster):
    with open(image, "wb") as f:
        f.truncate(size)
    subprocess.run([tool("mkntfs"), "-F", "-q", "-Q", "-c", str(cluster), str(image)], check=True,
                   capture_output=True)


def ntfsls(image):
    """Every path ntfsls -R lists: folders end with '/'."""
    listing = subprocess.run([tool("ntfsls"), "-R", "-F", str(image)], check=True, capture_output=True).stdout
    paths, folder = [], ""
    for line in listing.decode().splitlines():
        if line.startswith("/") and line.endswith(":"):
            folder = line[1:-1].strip("/")
            continue
        if not line or line in ("./", "../"):
            continue
        paths.append(f"{folder}/{line}" if folder else line)
    return paths


def ntfscat(image, path, stream=None):
    command = [tool("ntfscat"), str(image), "/" + path] + (["-n", stream] if stream else [])
    return subprocess.run(command, check=True, capture_output=True).stdout


def module_items(archive):
    """path -> (kind, data): "dir", "link" (data: the target) or "file"."""
    items = {}
    for i in range(archive.files_in_arch()):
        path = archive.file_path(i)
        data = archive.extract(i)
        assert data is None or archive.file_size(i) == len(data), path
        items[path] = ("dir", None) if data is None else ("file", data)
    return items


def compare_with_ntfs3g(archive, image, links=()):
    """The module lists what ntfsls lists, plus each file's alternate streams
    as "file:stream", and reads what ntfscat reads."""
    items = module_items(archive)
    listed = ntfsls(image)
    names = {path.rstrip("/") for path in listed}
    assert {path for path in items if ":" not in path} == names
    for path in listed:
        kind, data = items[path.rstrip("/")]
        if path.endswith("/"):
            assert kind == "dir", path
        elif path in links:
            assert data == links[path].encode(), path
        else:
            assert data == ntfscat(image, path), path
    for path, (_, data) in items.items():
        if ":" in path:
            name, stream = path.rsplit(":", 1)
            assert data == ntfscat(image, name, stream), path
    return items


def test_files_written_by_ntfscp_read_as_ntfscat_reads_them(Tobrix, tmp_path):
    image = tmp_path / "volume.ntfs"
    mkntfs(image, 16 * MiB, 4096)
    sources = {
        "hello.txt": b"hello ntfs\n",
        "empty": b"",
        "big.bin": noise(3 * MiB + 17, 1),
        "n\u00e4me-\u00fc.txt": b"utf-16 name\n",
        "small.bin": noise(700, 2),  # resident in its record
    }
    for name, data in sources.items():
        source = tmp_path / "source"
        source.write_bytes(data)
        subprocess.run([tool("ntfscp"), "-q", str(image), str(source), name], check=True, capture_output=True)
    (tmp_path / "source").write_bytes(b"a named stream\n")
    subprocess.run([tool("ntfscp"), "-q", "-N", "extra", str(image), str(tmp_path / "source"), "hello.txt"],
                   check=True, capture_output=True)
    items = compare_with_ntfs3g(Tobrix(image.read_bytes()), image)
    assert {path: data for path, (_, data) in items.items()} == {**sources, "hello.txt:extra": b"a named stream\n"}


def mount(image, folder):
    """Mounts `image` with ntfs-3g, or skips the test where FUSE cannot."""
    folder.mkdir()
    mounted = subprocess.run(["ntfs-3g", "-o", "compression,streams_interface=windows", str(image), str(folder)],
                             capture_output=True)
    if mounted.returncode != 0:
        pytest.skip(f"ntfs-3g cannot mount here: {mounted.stderr.decode().strip()}")


@pytest.mark.parametrize("cluster", [512, 4096])
def test_a_tree_written_through_ntfs3g_reads_as_its_tools_read_it(Tobrix, tmp_path, cluster):
    image = tmp_path / "volume.ntfs"
    mkntfs(image, 32 * MiB, cluster)
    root = tmp_path / "mount"
    mount(image, root)
    try:
        (root / "sub" / "deeper").mkdir(parents=True)
        (root / "hello.txt").write_bytes(b"hello\n")
        (root / "sub" / "deeper" / "leaf.bin").write_bytes(noise(3000, 1))
        (root / "big.bin").write_bytes(noise(2 * MiB + 5, 2))
        os.symlink("hello.txt", root / "link")
        os.link(root / "hello.txt", root / "hard")
        with open(root / "sparse.bin", "wb") as sparse:
            sparse.seek(3 * MiB)
            sparse.write(b"after the hole")
        (root / "packed").mkdir()
        os.setxattr(root / "packed", "system.ntfs_attrib_be", (0x800 | 0x10).to_bytes(4, "big"))
        (root / "packed" / "text.txt").write_bytes(b"".join(b"line %d\n" % i for i in range(100000)))
        (root / "packed" / "noise.bin").write_bytes(noise(200000, 3))
        (root / "many").mkdir()
        for i in range(1000):
            (root / "many" / f"entry-number-{i:05}").write_bytes(b"%d\n" % i)
        (root / "hello.txt:note").write_bytes(b"a note\n")
    finally:
        subprocess.run(["umount", str(root)], check=True)
    items = compare_with_ntfs3g(Tobrix(image.read_bytes()), image, links={"link": "hello.txt"})
    assert items["hard"] == items["hello.txt"] == ("file", b"hello\n")
    assert items["sparse.bin"][1] == bytes(3 * MiB) + b"after the hole"
    assert items["hello.txt:note"][1] == b"a note\n"
    assert sum(1 for path in items if path.startswith("many/")) == 1000


@pytest.mark.parametrize("fixture", ["clusters512.ntfs", "clusters4096.ntfs"])
def test_the_committed_fixtures_read_as_ntfscat_reads_them(Tobrix, fixture):
    image = DATA / fixture
    compare_with_ntfs3g(Tobrix(image.read_bytes()), image, links={
        "link": "a.txt", "dirlink": "sub/deep", "winlink": "sub/deep/in.txt", "junction": "C:/Users/Public"})


@pytest.mark.parametrize("options", [["-O", "vpc", "-o", "subformat=fixed"], ["-O", "qcow2"]], ids=["vhd", "qcow2"])
def test_a_volume_inside_a_virtual_disk_reads_as_its_files(Tobrix, tmp_path, options):
    raw = (DATA / "clusters512.ntfs").read_bytes()
    archive = Tobrix(qemu_image(tmp_path, raw, *options))
    paths = [archive.file_path(i) for i in range(archive.files_in_arch())]
    assert archive.extract(paths.index("a.txt")) == b"hello\n"


def record_offset(image, name):
    """Where the file record holding $FILE_NAME `name` starts (1 KiB records)."""
    needle = name.encode("utf-16-le")
    for offset in range(0, len(image), 1024):
        if image[offset:offset + 4] == b"FILE" and needle in image[offset:offset + 1024]:
            return offset
    raise AssertionError(name)


def paths_of(archive):
    return [archive.file_path(i) for i in range(archive.files_in_arch())]


def test_a_torn_record_fails_its_file_only(Tobrix):
    image = bytearray((DATA / "clusters512.ntfs").read_bytes())
    image[record_offset(image, "big.bin") + 1022] ^= 0xFF  # the update sequence at a stride's end
    archive = Tobrix(bytes(image))
    paths = paths_of(archive)
    with pytest.raises(LookupError, match="^Can't decompress archive item$"):
        archive.extract(paths.index("big.bin"))
    assert archive.extract(paths.index("a.txt")) == b"hello\n"


def test_a_forged_boot_sector_does_not_open(Tobrix):
    image = bytearray((DATA / "clusters512.ntfs").read_bytes())
    struct.pack_into("<Q", image, 48, 1 << 60)  # the MFT's cluster, far past the volume
    with pytest.raises(ValueError, match="^Can't open archive$"):
        Tobrix(bytes(image))


def test_truncated_and_scrambled_volumes_open_or_fail_cleanly(Tobrix):
    image = (DATA / "clusters4096.ntfs").read_bytes()
    damaged = [image[:size] for size in (512, 16384, 100000, 400000, len(image) - 4096)]
    for seed in range(20):
        scrambled = bytearray(image)
        scrambled[16384:16384 + 65536] = noise(65536, seed)[:32768] + image[16384 + 32768:16384 + 65536]
        damaged.append(bytes(scrambled))
    for data in damaged:
        try:
            archive = Tobrix(data)
        except ValueError:
            continue
        for i in range(archive.files_in_arch()):
            try:
                archive.extract(i)
            except LookupError:
                pass
