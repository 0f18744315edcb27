"""Hard links in cpio archives: every name of a file gives its data. The
SVR4 formats ("newc", and the one with checksums) store the data with the
last of a file's names and none with the names before it; "odc" and the
binary format store it with each name."""

import io
import os
import shutil
import subprocess
import tarfile

import pytest

from conftest import corpus_file, make_newc, with_checksums

# Names of one file, and its data.
LINK_GROUPS = [
    (["two", "two-link"], b"a file with two names\n"),
    (["three", "dir/three-link", "three-link"], b"a file with three names\n" * 40),
    (["alone"], b"a file with one name\n"),
    (["empty", "empty-link"], b""),
]
NAMES = [(name, data) for group, data in LINK_GROUPS for name in group]
FAILED = "Can't decompress archive item"


def svr4_sizes(data):
    """Each SVR4 header's name and stated data size, in order."""
    sizes = []
    at = 0
    while data[at:at + 5] == b"07070":
        name_size = int(data[at + 94:at + 102], 16)
        file_size = int(data[at + 54:at + 62], 16)
        start = at + 110
        sizes.append((data[start:start + name_size - 1].decode(), file_size))
        start += name_size
        start += -start % 4
        at = start + file_size
        at += -at % 4
    return sizes[:-1]  # the trailer


def make_linked_cpio(tmp_path, fmt):
    """bsdtar's cpio, in format `fmt` ("crc": newc with checksums), of files
    with hard links."""
    if shutil.which("bsdtar") is None:
        pytest.skip("bsdtar is not installed")
    tree = tmp_path / "tree"
    (tree / "dir").mkdir(parents=True)
    for group, data in LINK_GROUPS:
        (tree / group[0]).write_bytes(data)
        for name in group[1:]:
            os.link(tree / group[0], tree / name)
    writer = "newc" if fmt == "crc" else fmt
    raw = subprocess.run(["bsdtar", "-cf", "-", "--format", writer, *(name for name, _ in NAMES)], cwd=tree,
                         check=True, capture_output=True).stdout
    return with_checksums(raw) if fmt == "crc" else raw


@pytest.fixture(params=["newc", "crc", "odc", "bin"])
def linked_cpio(request, tmp_path):
    return make_linked_cpio(tmp_path, request.param)


def test_every_name_gives_the_data_of_its_file(Tobrix, linked_cpio):
    archive = Tobrix(linked_cpio)
    assert [archive.file_path(index) for index in range(archive.files_in_arch())] == [name for name, _ in NAMES]
    assert [archive.file_size(index) for index in range(len(NAMES))] == [len(data) for _, data in NAMES]
    assert [archive.extract(index) for index in range(len(NAMES))] == [data for _, data in NAMES]
    # Backwards, each name's data lies behind the one read before it.
    assert [archive.extract(index) for index in reversed(range(len(NAMES)))] == [data for _, data in reversed(NAMES)]


def test_extract_all_reports_every_name_whole(Tobrix, linked_cpio):
    ok, report, items = Tobrix(linked_cpio).extract_all()
    assert ok is True
    assert report == "".join("%s\t\t%d\t\tOK\n" % (name, len(data)) for name, data in NAMES)
    assert items == [(name, len(data), data) for name, data in NAMES]


@pytest.mark.parametrize("fmt", ["newc", "crc"])
def test_svr4_formats_store_the_data_with_the_last_name_only(tmp_path, fmt):
    """What the cases above stand on: the names before the last have none."""
    assert svr4_sizes(make_linked_cpio(tmp_path, fmt)) == [
        (name, len(data) if name in ("two-link", "three-link", "alone") else 0) for name, data in NAMES]


def test_checksum_of_the_entry_with_the_data_checks_every_name(Tobrix, tmp_path):
    data = bytearray(make_linked_cpio(tmp_path, "crc"))
    data[data.index(b"a file with three names") + 5] ^= 0x01
    archive = Tobrix(bytes(data))
    for index, (name, content) in enumerate(NAMES):
        if content == LINK_GROUPS[1][1]:
            with pytest.raises(LookupError, match="^%s$" % FAILED):
                archive.extract(index)
        else:
            assert archive.extract(index) == content, name


FILE, FOLDER = 0o100644, 0o40755


# Shapes no writer makes: only a file stored empty takes a later name's
# data, and only the first data that comes for it.
@pytest.mark.parametrize("entries, expected", [
    ([("a", 5, FILE, 3, b""), ("b", 5, FILE, 3, b"bbbb"), ("c", 5, FILE, 3, b"cc")],
     [(4, b"bbbb"), (4, b"bbbb"), (2, b"cc")]),
    ([("d", 7, FOLDER, 2, b""), ("f", 7, FILE, 2, b"data")],
     [(0, None), (4, b"data")]),
    ([("a", 5, FILE, 2, b"own"), ("b", 5, FILE, 2, b"other")],
     [(3, b"own"), (5, b"other")]),
], ids=["two-with-data", "folder", "first-has-data"])
def test_only_an_empty_file_takes_a_later_names_data(Tobrix, entries, expected):
    ok, report, items = Tobrix(make_newc(entries)).extract_all()
    assert ok is True
    assert items == [(name, size, data) for (name, *_), (size, data) in zip(entries, expected)]


# Archives GNU cpio wrote: "file" and "linkfile" are one file of ten bytes,
# stored with the last name (the SVR4 formats) or with each (binary).
@pytest.mark.parametrize("name", ["test_gcpio_compat_ref.newc", "test_gcpio_compat_ref.crc",
                                  "test_gcpio_compat_ref.bin"])
def test_archives_of_another_writer_give_every_name_its_data(Tobrix, name):
    archive = Tobrix(corpus_file(name))
    assert [archive.file_path(index) for index in range(2)] == ["file", "linkfile"]
    assert [archive.file_size(index) for index in range(2)] == [10, 10]
    assert [archive.extract(index) for index in range(2)] == [b"123456789\n"] * 2


def test_tar_link_that_brings_data_leaves_its_empty_target_empty(Tobrix):
    """Only cpio stores a file's data with its last name: a tar is read in
    order, and a link that brings data (pax allows it) is a later copy of
    the file that leaves what the earlier name held as it was."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as archive:
        archive.addfile(tarfile.TarInfo("file"))
        link = tarfile.TarInfo("link")
        link.type = tarfile.LNKTYPE
        link.linkname = "file"
        link.size = 4
        link.pax_headers = {"comment": "pax: a link's size is its data's"}
        archive.addfile(link, io.BytesIO(b"data"))
    archive = Tobrix(buffer.getvalue())
    assert [archive.file_size(index) for index in range(2)] == [0, 4]
    assert [archive.extract(index) for index in range(2)] == [b"", b"data"]
