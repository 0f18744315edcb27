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


# Many items, with folders, a damaged item and a large one among them:
# every item is reported once, in order, whatever groups the decoding takes
# them in, and only the damaged one fails.
def test_many_items_keep_their_order_and_failures(Tobrix):
    damaged = b"the damaged member's payload " * 4
    entries = []
    for index in range(700):
        if index % 97 == 0:
            entries.append((f"dir{index}/", None))
        elif index == 400:
            entries.append(("damaged.txt", damaged))
        elif index == 500:
            entries.append(("large.bin", bytes(range(256)) * (48 << 10)))  # 12 MiB
        else:
            entries.append((f"f{index:03}.txt", f"item {index}\n".encode() * (index % 5)))
    data = flip_byte_in(make_zip(entries, zipfile.ZIP_STORED), damaged)
    ok, report, items = Tobrix(data).extract_all()
    assert ok is False
    expected = [(name.rstrip("/"), len(body) if body is not None else 0, body)
                for name, body in entries if name != "damaged.txt"]
    assert items == expected
    lines = report.splitlines()
    assert len(lines) == len(entries)
    assert [line for line in lines if not line.endswith("\tOK")] == [f"damaged.txt\t\t{len(damaged)}\t\tNOT DECOMPRESSED"]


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
