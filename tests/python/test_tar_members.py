"""Tar members are reached from their headers: any order gives what tarfile
extracts, names come from pax records over the header's own, and links
read their target's data however many there are."""

import io
import random
import tarfile

import pytest


def members_tar(count, tar_format=tarfile.USTAR_FORMAT):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tar_format) as archive:
        for i in range(count):
            data = ("member %d\n" % i).encode() * (i % 5)
            info = tarfile.TarInfo("dir%d/f%05d" % (i % 7, i))
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def tarfile_contents(data):
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        return [archive.extractfile(member).read() for member in archive.getmembers()]


@pytest.mark.parametrize("order", ["reversed", "shuffled"])
def test_members_in_any_order_match_tarfile(Tobrix, order):
    data = members_tar(2000)
    expected = tarfile_contents(data)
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
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for i in range(2000):
            data = b"file %d\n" % i
            info = tarfile.TarInfo("f%04d" % i)
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
            link = tarfile.TarInfo("link%04d" % i)
            link.type = tarfile.LNKTYPE
            link.linkname = "f%04d" % i
            archive.addfile(link)
    ok, _, items = Tobrix(buffer.getvalue()).extract_all()
    assert ok
    assert [data for _, _, data in items] == [b"file %d\n" % (i // 2) for i in range(4000)]
