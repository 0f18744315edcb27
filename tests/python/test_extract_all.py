"""extract_all(): the flag, the report and the item list."""

import zipfile

import pytest

from conftest import flip_byte_in, make_tar, make_zip


def test_empty_archive(Tobrix):
    assert Tobrix(make_zip([])).extract_all() == (True, "", [])


def test_mixed_archive_with_folders(Tobrix):
    archive = Tobrix(make_zip([("top/", None), ("top/a.txt", b"abc"), ("top/sub/", None), ("z.bin", b"\x00" * 7)]))
    ok, report, items = archive.extract_all()
    assert ok is True
    assert items == [("top", 0, None), ("top/a.txt", 3, b"abc"), ("top/sub", 0, None), ("z.bin", 7, b"\x00" * 7)]
    assert report == "top\t\t0\t\tOK\ntop/a.txt\t\t3\t\tOK\ntop/sub\t\t0\t\tOK\nz.bin\t\t7\t\tOK\n"


def test_damaged_item_in_the_middle(Tobrix):
    payload = b"payload that will be damaged " * 10
    data = make_zip([("first.txt", b"1"), ("broken.txt", payload), ("last.txt", b"333")], zipfile.ZIP_STORED)
    ok, report, items = Tobrix(flip_byte_in(data, payload)).extract_all()
    assert ok is False
    lines = report.split("\n")
    assert lines == ["first.txt\t\t1\t\tOK", f"broken.txt\t\t{len(payload)}\t\tNOT DECOMPRESSED", "last.txt\t\t3\t\tOK", ""]
    assert items == [("first.txt", 1, b"1"), ("last.txt", 3, b"333")]


def test_report_paths_keep_characters_outside_the_bmp(Tobrix):
    ok, report, items = Tobrix(make_zip([("\U0001f4e6/\u00e9.txt", b"e")])).extract_all()
    assert ok and report == "\U0001f4e6/\u00e9.txt\t\t1\t\tOK\n"


def test_single_stream_states_no_size_so_the_report_flags_it(Tobrix):
    import lzma

    # A compressed stream does not state its size: the declared size is 0.
    ok, report, items = Tobrix(lzma.compress(b"xz content")).extract_all()
    assert ok is True
    assert items == [("", 0, b"xz content")]
    assert report == "\t\t0\t\tSIZE DOESN'T CORRESPONDS TO DECLARED\n"


def test_uninitialised(Tobrix):
    with pytest.raises(AttributeError, match="^Archive isn't initialized$"):
        Tobrix.__new__(Tobrix).extract_all()
