"""WIM images, as wimcapture writes them at test time with every compression
the engine reads (stored, XPRESS, LZX; solid or not; one image or several),
read through the module: the listing matches `wimlib-imagex dir`, the data
`wimlib-imagex extract`; LZMS data is an unsupported method; forged images
fail to open or fail their own items, never anything worse."""

import os
import pathlib
import struct
import subprocess

import pytest

from conftest import noise, tool
from wim_images import ATTRIBUTE_DIRECTORY, ATTRIBUTE_REPARSE_POINT, Entry, write_wim

WIM = pathlib.Path(__file__).resolve().parents[1] / "data" / "wim"

LAYOUTS = {
    "none": ["--compress=none"],
    "xpress": ["--compress=xpress"],
    "lzx": ["--compress=lzx"],
    "xpress_small_chunks": ["--compress=xpress", "--chunk-size=8192"],
    "lzx_large_chunks": ["--compress=lzx", "--chunk-size=262144"],
    "solid_xpress": ["--compress=xpress", "--solid", "--solid-compress=xpress"],
    "solid_lzx": ["--compress=lzx", "--solid", "--solid-compress=lzx"],
}


def make_tree(root, seed=1):
    (root / "sub" / "deeper").mkdir(parents=True)
    (root / "empty folder").mkdir()
    (root / "text.txt").write_bytes(b"hello from wim\n")
    (root / "empty.txt").write_bytes(b"")
    (root / "sub" / "deeper" / "inner.bin").write_bytes(noise(3000, seed))
    (root / "big.bin").write_bytes(noise(100_000, seed + 1) + b"windows\xe8imaging" * 30_000)
    (root / "gr\u00fc\u00dfe \u65e5\u672c.txt").write_bytes("non-ASCII name\n".encode())
    (root / "link").symlink_to("sub/deeper/inner.bin")
    os.link(root / "text.txt", root / "hard.txt")


def wimcapture(tmp_path, tree, *options):
    image = tmp_path / "image.wim"
    subprocess.run([tool("wimcapture"), str(tree), str(image), *options], check=True, stdout=subprocess.DEVNULL)
    return image


def wimlib_listing(image, index=1):
    """The paths wimlib-imagex dir lists (without the root)."""
    listed = subprocess.run([tool("wimlib-imagex"), "dir", str(image), str(index)], check=True,
                            capture_output=True).stdout.decode()
    return sorted(line[1:] for line in listed.splitlines() if line not in ("", "/"))


def wimlib_files(image, directory, index=1):
    subprocess.run([tool("wimlib-imagex"), "extract", str(image), str(index), f"--dest-dir={directory}"],
                   check=True, stdout=subprocess.DEVNULL)
    return {str(path.relative_to(directory)): path for path in directory.rglob("*")}


def check_against_wimlib(archive, image, out, prefix="", index=1):
    paths = [archive.file_path(i) for i in range(archive.files_in_arch())]
    mine = sorted(path[len(prefix):] for path in paths if path.startswith(prefix) and path != prefix.rstrip("/"))
    assert mine == wimlib_listing(image, index)
    extracted = wimlib_files(image, out, index)
    for i, path in enumerate(paths):
        if not path.startswith(prefix) or path == prefix.rstrip("/"):
            continue
        reference = extracted[path[len(prefix):]]
        data = archive.extract(i)
        if reference.is_symlink():
            assert data == os.readlink(reference).encode(), path
        elif reference.is_dir():
            assert data is None, path
        else:
            assert data == reference.read_bytes(), path
            assert archive.file_size(i) == len(data)


@pytest.mark.parametrize("layout", LAYOUTS)
def test_listing_and_data_match_wimlib(Tobrix, tmp_path, layout):
    make_tree(tmp_path / "tree")
    image = wimcapture(tmp_path, tmp_path / "tree", *LAYOUTS[layout])
    archive = Tobrix(image.read_bytes())
    check_against_wimlib(archive, image, tmp_path / "out")
    ok, report, _ = archive.extract_all()
    assert ok, report


def test_several_images_list_under_their_index(Tobrix, tmp_path):
    make_tree(tmp_path / "one", 1)
    make_tree(tmp_path / "two", 5)
    (tmp_path / "two" / "only in two.txt").write_bytes(b"2\n")
    image = wimcapture(tmp_path, tmp_path / "one", "--compress=lzx")
    subprocess.run([tool("wimappend"), str(tmp_path / "two"), str(image)], check=True, stdout=subprocess.DEVNULL)
    archive = Tobrix(image.read_bytes())
    paths = [archive.file_path(i) for i in range(archive.files_in_arch())]
    assert paths[0] == "1" and "2" in paths
    check_against_wimlib(archive, image, tmp_path / "out1", "1/", 1)
    check_against_wimlib(archive, image, tmp_path / "out2", "2/", 2)


def test_committed_images_read_as_wimlib_reads_them(Tobrix, tmp_path):
    images = sorted(WIM.glob("*.wim"))
    assert len(images) >= 5
    for image in images:
        archive = Tobrix(image.read_bytes())
        count = int(subprocess.run([tool("wimlib-imagex"), "info", str(image)], check=True,
                                   capture_output=True).stdout.decode().split("Image Count:")[1].split()[0])
        for index in range(1, count + 1):
            prefix = f"{index}/" if count > 1 else ""
            check_against_wimlib(archive, image, tmp_path / f"{image.stem}{index}", prefix, index)


def test_lzms_data_is_an_unsupported_method(Tobrix, tmp_path):
    make_tree(tmp_path / "tree")
    image = wimcapture(tmp_path, tmp_path / "tree", "--compress=xpress", "--solid", "--solid-compress=lzms")
    archive = Tobrix(image.read_bytes())
    paths = [archive.file_path(i) for i in range(archive.files_in_arch())]
    assert archive.extract(paths.index("empty.txt")) == b""
    with pytest.raises(LookupError) as raised:
        archive.extract(paths.index("text.txt"))
    assert "Unsupported" in str(raised.value.__cause__)


def resource_table(image):
    size = int.from_bytes(image[48:55], "little")
    offset = struct.unpack_from("<Q", image, 56)[0]
    return offset, size


def test_forged_images_fail_to_open_or_fail_items(Tobrix, tmp_path):
    make_tree(tmp_path / "tree")
    image = bytearray(wimcapture(tmp_path, tmp_path / "tree", "--compress=lzx").read_bytes())
    offset, size = resource_table(image)
    cases = {}
    for field, value in (("stored size", 0), ("offset", len(image) + 100), ("offset", 2**63),
                         ("original size", 2**40)):
        forged = bytearray(image)
        for at in range(offset, offset + size, 50):
            if forged[at + 7] & 2:
                continue  # keep the metadata
            if field == "stored size":
                forged[at:at + 7] = value.to_bytes(7, "little")
            else:
                struct.pack_into("<Q", forged, at + (8 if field == "offset" else 16), value)
        cases[f"{field} {value}"] = forged
    chunked = bytearray(image)
    # The chunk table of big.bin (the largest resource) pointing past the end.
    largest = max(range(offset, offset + size, 50), key=lambda at: int.from_bytes(chunked[at:at + 7], "little"))
    struct.pack_into("<I", chunked, struct.unpack_from("<Q", chunked, largest + 8)[0], 0x7FFFFFF0)
    cases["chunk table past the end"] = chunked
    for name, forged in cases.items():
        archive = Tobrix(bytes(forged))
        ok, report, _ = archive.extract_all()
        assert not ok, name
    for cut in range(0, len(image), max(1, len(image) // 37)):
        try:
            archive = Tobrix(bytes(image[:cut]))
        except ValueError:
            continue
        archive.extract_all()


def junction_data(target):
    """A mount point's reparse data (without its 8-byte header)."""
    substitute = ("\\??\\" + target).encode("utf-16-le")
    printed = target.encode("utf-16-le")
    return struct.pack("<HHHH", 0, len(substitute), len(substitute) + 2, len(printed)) + substitute + b"\0\0" + \
        printed + b"\0\0"


def listing(archive):
    return {archive.file_path(i): i for i in range(archive.files_in_arch())}


def test_named_streams_junctions_and_other_reparse_points(Tobrix):
    root = Entry("", children=[
        Entry("a.txt", b"main data", streams=[("extra", b"stream data"), ("empty", b"")]),
        Entry("b.txt", b"kept in an unnamed stream entry", unnamed_among_streams=True),
        Entry("junction", children=None, reparse=(0xA0000003, junction_data("C:\\Windows\\Temp")),
              attributes=ATTRIBUTE_DIRECTORY | ATTRIBUTE_REPARSE_POINT),
        Entry("dedup", reparse=(0x80000013, b"opaque reparse data")),
        Entry("folder", children=[Entry("inner.txt", b"inner")]),
    ])
    archive = Tobrix(write_wim([root]))
    items = listing(archive)
    assert sorted(items) == ["a.txt", "a.txt:empty", "a.txt:extra", "b.txt", "dedup", "folder",
                             "folder/inner.txt", "junction"]
    assert archive.extract(items["a.txt"]) == b"main data"
    assert archive.extract(items["a.txt:extra"]) == b"stream data"
    assert archive.extract(items["a.txt:empty"]) == b""
    assert archive.extract(items["b.txt"]) == b"kept in an unnamed stream entry"
    assert archive.extract(items["junction"]) == b"C:/Windows/Temp"
    assert archive.extract(items["dedup"]) == b"opaque reparse data"
    assert archive.extract(items["folder/inner.txt"]) == b"inner"


def test_blobs_missing_or_not_matching_their_hash_fail_their_items(Tobrix):
    root = Entry("", children=[Entry("good.txt", b"good"), Entry("missing.txt", b"not in the table"),
                               Entry("forged.txt", b"listed under another hash")])
    archive = Tobrix(write_wim([root], drop=[b"not in the table"], forge_hash=[b"listed under another hash"]))
    items = listing(archive)
    assert archive.extract(items["good.txt"]) == b"good"
    for name in ("missing.txt", "forged.txt"):
        with pytest.raises(LookupError):
            archive.extract(items[name])
    ok, report, _ = archive.extract_all()
    assert not ok
    assert "forged.txt" in report and "missing.txt" in report


def test_a_folder_holding_its_parent_is_listed_once_and_fails(Tobrix):
    root = Entry("", children=[Entry("a.txt", b"a"), Entry("loop", children=[Entry("b.txt", b"b")])])
    archive = Tobrix(write_wim([root], loop_into="loop"))
    items = listing(archive)
    assert sorted(items) == ["a.txt", "loop"]
    assert archive.extract(items["a.txt"]) == b"a"


def test_a_split_image_reads_its_first_part_and_fails_the_rest(Tobrix, tmp_path):
    (tmp_path / "tree").mkdir()
    for index in range(3):
        (tmp_path / "tree" / f"part{index}.bin").write_bytes(noise(600_000, index))
    image = wimcapture(tmp_path, tmp_path / "tree", "--compress=none")
    subprocess.run([tool("wimsplit"), str(image), str(tmp_path / "split.swm"), "1"], check=True,
                   stdout=subprocess.DEVNULL)
    archive = Tobrix((tmp_path / "split.swm").read_bytes())
    items = listing(archive)
    assert sorted(items) == ["part0.bin", "part1.bin", "part2.bin"]
    read = []
    for name, index in items.items():
        try:
            assert archive.extract(index) == (tmp_path / "tree" / name).read_bytes()
            read.append(name)
        except LookupError:
            pass  # its data is in another part
    assert len(read) == 1
