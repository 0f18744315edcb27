"""Tobrix.open: an item as a forward-only binary stream, decoded a chunk at
a time; the same data as extract(), and damage raised from the read that
meets it."""

import io
import os
import pathlib
import shutil
import threading
import zipfile

import pytest

from conftest import corpus_file, make_tar, make_zip, run_python
from test_format_name import MAKERS

READ_SIZES = [1, 7, 4096, 65537, -1]


def read_in(stream, size):
    parts = []
    while True:
        part = stream.read(size) if size > 0 else stream.read()
        if not part:
            return b"".join(parts)
        parts.append(part)
        if size < 0:
            return b"".join(parts)


@pytest.mark.parametrize("family", sorted(MAKERS))
def test_every_family_streams_what_extract_gives(Tobrix, tmp_path, family):
    archive = Tobrix(MAKERS[family](tmp_path))
    for index in range(archive.files_in_arch()):
        expected = archive.extract(index)
        if expected is None:
            with pytest.raises(IsADirectoryError):
                archive.open(index)
            continue
        for size in READ_SIZES:
            with archive.open(index) as stream:
                assert read_in(stream, size) == expected, (family, index, size)


@pytest.mark.parametrize("name", ["test_read_format_7zip_lzma2.7z", "test_read_format_rar5_solid.rar",
                                  "test_read_format_cab_lzx_e8.cab", "test_read_format_7zip_lzma2_arm.7z"])
def test_corpus_archives_stream_what_extract_gives(Tobrix, name):
    archive = Tobrix(corpus_file(name))
    for index in range(archive.files_in_arch()):
        expected = archive.extract(index)
        if expected is not None:
            assert archive.open(index).read() == expected


def test_the_stream_is_a_buffered_reader_with_every_reading_call(Tobrix):
    text = b"first line\nsecond line\n" + b"x" * 100000 + b"\nlast"
    archive = Tobrix(make_zip([("t.txt", text)]))
    with archive.open(0) as stream:
        assert isinstance(stream, io.BufferedIOBase)
        assert stream.readable() and not stream.seekable()
        assert stream.readline() == b"first line\n"
        buffer = bytearray(7)
        assert stream.readinto(buffer) == 7 and bytes(buffer) == b"second "
        assert stream.read1(5) == b"line\n"
        rest = list(stream)
        assert b"".join(rest) == text[len(b"first line\nsecond line\n"):]
    assert stream.closed
    with pytest.raises(ValueError):
        stream.read()


def test_a_large_item_copies_a_chunk_at_a_time(Tobrix, tmp_path):
    payload = os.urandom(6 << 20) + bytes(10 << 20)
    archive = Tobrix(make_zip([("big.bin", payload)]))
    with archive.open(0) as stream, open(tmp_path / "out.bin", "wb") as out:
        shutil.copyfileobj(stream, out, 100003)
    assert (tmp_path / "out.bin").read_bytes() == payload


def damaged_stored_zip():
    payload = bytes(range(256)) * 4000
    data = bytearray(make_zip([("a.bin", payload), ("b.txt", b"after")], zipfile.ZIP_STORED))
    at = bytes(data).find(payload[:256]) + len(payload) // 2
    data[at] ^= 0xFF
    return bytes(data), payload


def test_a_crc_mismatch_raises_from_the_last_read_never_as_an_end(Tobrix):
    data, payload = damaged_stored_zip()
    archive = Tobrix(data)
    stream = archive.open(0)
    got = bytearray()
    with pytest.raises(LookupError, match="^Can't decompress archive item$") as failure:
        while True:
            part = stream.read(65536)
            if not part:
                break
            got += part
    assert "CRC" in str(failure.value.__cause__)
    assert len(got) <= len(payload)
    stream.close()
    assert archive.open(1).read() == b"after"


def test_damage_in_compressed_data_raises_from_a_read(Tobrix):
    payload = os.urandom(300000)
    data = bytearray(make_zip([("a.bin", payload * 2)]))
    data[len(data) // 3:len(data) // 3 + 200] = bytes(200)
    archive = Tobrix(bytes(data))
    with pytest.raises(LookupError) as failure:
        archive.open(0).read()
    assert isinstance(failure.value.__cause__, RuntimeError)


def test_several_streams_of_one_object_and_early_closing(Tobrix):
    items = [("f{}.bin".format(i), os.urandom(200000 + i)) for i in range(4)]
    archive = Tobrix(make_tar(items))
    streams = [archive.open(i) for i in range(4)]
    for _ in range(10):
        for stream in streams:
            stream.read(1000)
    streams[1].close()
    del streams[2]
    assert archive.extract(3) == items[3][1]
    assert streams[0].read() == items[0][1][10000:]
    ok, report, listed = archive.extract_all()
    assert ok and len(listed) == 4


def test_streams_read_on_threads(Tobrix):
    items = [("f{}.bin".format(i), os.urandom(1 << 20)) for i in range(4)]
    archive = Tobrix(make_zip(items))
    results = {}

    def read(index):
        with archive.open(index) as stream:
            results[index] = read_in(stream, 4099)

    threads = [threading.Thread(target=read, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == {i: data for i, (_, data) in enumerate(items)}


def test_errors_of_the_call(Tobrix):
    archive = Tobrix(make_zip([("a", b"a")]))
    with pytest.raises(IndexError, match="^Index of archive item is out of bounds$"):
        archive.open(1)
    with pytest.raises(TypeError, match="^argument must be int$"):
        archive.open("0")
    with pytest.raises(AttributeError, match="^Archive isn't initialized$"):
        Tobrix.__new__(Tobrix).open(0)


def test_streams_left_open_at_exit_end_cleanly(tmp_path):
    code = (
        "import os, tobrin, zipfile, io\n"
        "b = io.BytesIO()\n"
        "with zipfile.ZipFile(b, 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.writestr('big', os.urandom(8 << 20))\n"
        "archive = tobrin.Tobrix(b.getvalue())\n"
        "kept = [archive.open(0) for _ in range(3)]\n"
        "kept[0].read(10)\n"
        "print('done', flush=True)\n"
    )
    process = run_python(code, env={"TOBRIN_LOG": "off"})
    assert process.returncode == 0, process.stderr.decode()
    assert process.stdout == b"done\n"


FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "data"


def test_every_fixture_streams_what_extract_gives_or_fails_alike(Tobrix):
    """Over every archive kept in tests/data, damaged and encrypted ones
    included: an item's stream gives extract()'s data, or raises
    LookupError where extract() does."""
    compared = failed = 0
    for path in sorted(p for p in FIXTURES.rglob("*") if p.is_file()):
        try:
            archive = Tobrix.from_path(path)
        except ValueError:
            continue
        for index in range(archive.files_in_arch()):
            if archive.file_size(index) > (64 << 20):
                continue  # a sparse giant: extract() would hold all of it
            try:
                expected = archive.extract(index)
            except LookupError:
                expected = LookupError
            if expected is None:
                continue
            try:
                with archive.open(index) as stream:
                    got = read_in(stream, 65536)
            except LookupError:
                got = LookupError
            assert got == expected, (path.name, index)
            compared += 1
            failed += expected is LookupError
    assert compared > 400 and failed > 20
