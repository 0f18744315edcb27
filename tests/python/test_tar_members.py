"""Tar members are reached from their headers: any order gives what tarfile
extracts, names come from pax records over the header's own, and links
read their target's data however many there are."""

import io
import random
import tarfile

import pytest

from conftest import make_tar, tarfile_items


@pytest.mark.parametrize("order", ["reversed", "shuffled"])
def test_members_in_any_order_match_tarfile(Tobrix, order):
    members = [("dir%d/f%05d" % (i % 7, i), ("member %d\n" % i).encode() * (i % 5)) for i in range(2000)]
    data = make_tar(members, tar_format=tarfile.USTAR_FORMAT)
    expected = [content for _, content in tarfile_items(data)]
    indices = list(range(len(expected)))
    if order == "reversed":
        indices.reverse()
    else:
        random.Random(13).shuffle(indices)
    archive = Tobrix(data)
    assert [archive.extract(i) for i in indices] == [expected[i] for i in indices]


def test_pax_path_overrides_the_header_name(Tobrix):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as archive:
        info = tarfile.TarInfo("header-name.txt")
        info.size = 4
        info.pax_headers = {"path": "pax/\u00e9t\u00e9 name.txt"}
        archive.addfile(info, io.BytesIO(b"data"))
        follower = tarfile.TarInfo("plain.txt")
        follower.size = 5
        archive.addfile(follower, io.BytesIO(b"plain"))
    archive = Tobrix(buffer.getvalue())
    assert archive.files_in_arch() == 2
    assert archive.file_path(0) == "pax/\u00e9t\u00e9 name.txt"
    assert archive.file_path(1) == "plain.txt"
    assert [archive.extract(1), archive.extract(0)] == [b"plain", b"data"]


def test_thousands_of_hard_links_read_their_targets(Tobrix):
    members = []
    for i in range(2000):
        members += [("f%04d" % i, b"file %d\n" % i), ("link%04d" % i, "->", "f%04d" % i)]
    ok, _, items = Tobrix(make_tar(members, tar_format=tarfile.GNU_FORMAT)).extract_all()
    assert ok
    assert [data for _, _, data in items] == [b"file %d\n" % (i // 2) for i in range(4000)]
