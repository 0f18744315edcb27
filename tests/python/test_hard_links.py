"""Tar hard links read their target's data, as tar and tarfile extract them:
whichever way either name is spelled, through a chain of links, from the
last copy of a name stored more than once before the link. A link whose
target is not in the archive has no data to give."""

import io
import tarfile

import pytest

from conftest import make_tar


def tarfile_data(data, index):
    """What tarfile extracts for the member at `index`."""
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        return archive.extractfile(archive.getmembers()[index]).read()


@pytest.mark.parametrize("stored, target", [
    ("dir/file", "./dir/file"),
    ("./dir/file", "dir/file"),
    ("dir/file", "dir//file"),
    ("dir/file", "dir/./file"),
    ("./dir//file", ".//dir/./file"),
])
def test_link_reaches_its_target_however_spelled(Tobrix, stored, target):
    data = make_tar([(stored, b"the data"), ("link", "->", target)], tar_format=tarfile.GNU_FORMAT)
    archive = Tobrix(data)
    assert archive.file_size(1) == len(b"the data")
    assert archive.extract(1) == b"the data"
    assert archive.extract_all() == (True, "%s\t\t8\t\tOK\nlink\t\t8\t\tOK\n" % stored,
                                     [(stored, 8, b"the data"), ("link", 8, b"the data")])


def test_link_to_a_link_reaches_the_data(Tobrix):
    data = make_tar([("a", b"data of a"), ("b", "->", "a"), ("c", "->", "./b"), ("d", "->", "c")],
                    tar_format=tarfile.GNU_FORMAT)
    archive = Tobrix(data)
    assert [archive.extract(i) for i in range(4)] == [b"data of a"] * 4
    assert [archive.file_size(i) for i in range(4)] == [9] * 4


def test_link_to_a_name_stored_twice_reads_the_last_copy_before_it(Tobrix):
    data = make_tar([("dup", b"first"), ("dup", b"second"), ("link", "->", "dup"), ("dup", b"third"),
                     ("later", "->", "dup")], tar_format=tarfile.GNU_FORMAT)
    archive = Tobrix(data)
    assert archive.extract(2) == b"second" == tarfile_data(data, 2)
    assert archive.extract(4) == b"third" == tarfile_data(data, 4)


@pytest.mark.parametrize("members", [
    [("file", b"x"), ("link", "->", "nowhere")],
    [("file", b"x"), ("link", "->", "link")],
    [("file", b"x"), ("a", "->", "b"), ("b", "->", "a"), ("link", "->", "a")],
    [("file", b"x"), ("a", "->", "nowhere"), ("link", "->", "a")],
], ids=["missing", "itself", "loop", "chain-to-missing"])
def test_link_without_a_target_fails_rather_than_read_empty(Tobrix, members):
    data = make_tar(members, tar_format=tarfile.GNU_FORMAT)
    archive = Tobrix(data)
    last = len(members) - 1
    with pytest.raises(KeyError):
        tarfile_data(data, last)
    with pytest.raises(LookupError, match="^Can't decompress archive item$"):
        archive.extract(last)
    assert archive.extract(0) == b"x"
    ok, report, items = archive.extract_all()
    assert ok is False
    assert report.split("\n")[last].endswith("\t\tNOT DECOMPRESSED")
    assert ("link", 0, b"") not in items
