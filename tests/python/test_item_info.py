"""Tobrix.info: an item's details from the engine's listing, checked against
what zipfile and tarfile read from the same archives."""

import datetime
import gzip
import io
import os
import pathlib
import stat
import tarfile
import zipfile

import pytest

from conftest import bsdtar_archive, corpus_file

UTC = datetime.timezone.utc
ZIP_METHOD_NAMES = {
    zipfile.ZIP_STORED: "Store",
    zipfile.ZIP_DEFLATED: "Deflate",
    zipfile.ZIP_BZIP2: "BZip2",
    zipfile.ZIP_LZMA: "LZMA",
}


def zip_with_every_kind():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for index, (name, method) in enumerate(sorted(ZIP_METHOD_NAMES.items())):
            info = zipfile.ZipInfo(f"file{index}.txt", date_time=(2001 + index, 2, 3, 4, 5, 6))
            info.compress_type = name
            info.external_attr = (stat.S_IFREG | 0o640 + index) << 16
            archive.writestr(info, b"data of a file\n" * (50 + index))
        folder = zipfile.ZipInfo("folder/", date_time=(1999, 12, 31, 23, 59, 58))
        folder.external_attr = (stat.S_IFDIR | 0o755) << 16 | 0x10
        archive.writestr(folder, b"")
        link = zipfile.ZipInfo("link", date_time=(2020, 6, 7, 8, 9, 10))
        link.external_attr = (stat.S_IFLNK | 0o777) << 16
        archive.writestr(link, b"folder/target.txt")
    return buffer.getvalue()


def local_zip_time(date_time):
    """A zip's time is the writer's wall clock; read as this machine's."""
    return datetime.datetime(*date_time).astimezone(UTC)


def test_zip_info_matches_zipfile(Tobrix):
    data = zip_with_every_kind()
    archive = Tobrix(data)
    with zipfile.ZipFile(io.BytesIO(data)) as reference:
        infos = reference.infolist()
    assert archive.files_in_arch() == len(infos)
    for index, expected in enumerate(infos):
        info = archive.info(index)
        mode = expected.external_attr >> 16
        assert info.path == expected.filename.rstrip("/")
        assert info.is_dir == expected.is_dir()
        assert info.size == (0 if expected.is_dir() else expected.file_size)
        assert info.packed_size == expected.compress_size
        assert info.mtime == local_zip_time(expected.date_time)
        assert info.mtime.tzinfo is not None and info.mtime.utcoffset() == datetime.timedelta(0)
        assert info.mode == mode
        assert info.method == ZIP_METHOD_NAMES[expected.compress_type]
        assert info.crc32 == (None if expected.is_dir() else expected.CRC)
        assert info.encrypted is False
        assert info.link_target == ("folder/target.txt" if stat.S_ISLNK(mode) else None)
        assert info.attributes is not None
        assert bool(info.attributes & 0x10) == expected.is_dir()


def test_encrypted_zip_members_are_flagged_with_their_inner_method(Tobrix):
    for name, inner in [("test_read_format_zip_encryption_partially.zip", None),
                        ("test_read_format_zip_winzip_aes256_stored.zip", "Store")]:
        data = corpus_file(name)
        archive = Tobrix(data)
        with zipfile.ZipFile(io.BytesIO(data)) as reference:
            infos = reference.infolist()
        for index, expected in enumerate(infos):
            info = archive.info(index)
            assert info.path == expected.filename
            assert info.encrypted == bool(expected.flag_bits & 1), (name, info)
            assert info.packed_size == expected.compress_size
            if inner is None:
                assert info.method == ZIP_METHOD_NAMES[expected.compress_type]
                assert info.crc32 == expected.CRC
            else:
                assert info.method == inner


def tar_with_every_kind():
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as archive:
        entries = [
            ("folder", tarfile.DIRTYPE, 0o755, None),
            ("folder/file.txt", tarfile.REGTYPE, 0o644, b"tar data\n" * 30),
            ("folder/setuid", tarfile.REGTYPE, 0o4755, b"#!/bin/sh\n"),
            ("link", tarfile.SYMTYPE, 0o777, "folder/file.txt"),
            ("hard", tarfile.LNKTYPE, 0o644, "folder/file.txt"),
        ]
        for index, (name, kind, mode, content) in enumerate(entries):
            info = tarfile.TarInfo(name)
            info.type = kind
            info.mode = mode
            info.mtime = 1234567890 + index * 1000
            if kind in (tarfile.SYMTYPE, tarfile.LNKTYPE):
                info.linkname = content
                archive.addfile(info)
            elif content is not None:
                info.size = len(content)
                archive.addfile(info, io.BytesIO(content))
            else:
                archive.addfile(info)
    return buffer.getvalue()


def st_mode_of(member):
    kinds = {tarfile.DIRTYPE: stat.S_IFDIR, tarfile.SYMTYPE: stat.S_IFLNK, tarfile.REGTYPE: stat.S_IFREG,
             tarfile.LNKTYPE: stat.S_IFREG}
    return kinds[member.type] | member.mode


def test_tar_info_matches_tarfile(Tobrix):
    data = tar_with_every_kind()
    archive = Tobrix(data)
    with tarfile.open(fileobj=io.BytesIO(data)) as reference:
        members = reference.getmembers()
    assert archive.files_in_arch() == len(members)
    for index, member in enumerate(members):
        info = archive.info(index)
        assert info.path == member.name
        assert info.is_dir == member.isdir()
        assert info.mtime == datetime.datetime.fromtimestamp(member.mtime, UTC)
        assert info.mode == st_mode_of(member)
        assert info.link_target == (member.linkname if member.issym() else None)
        assert (info.crc32, info.encrypted) == (None, False)
    assert archive.info(2).mode & stat.S_ISUID


def test_7z_info_matches_the_files_it_was_made_from(Tobrix, tmp_path):
    data = bsdtar_archive(tmp_path, [("dir/", None), ("dir/a.txt", b"alpha" * 100)], "--format", "7zip")
    archive = Tobrix(data)
    for index in range(archive.files_in_arch()):
        info = archive.info(index)
        source = os.stat(tmp_path / "source" / info.path)
        assert info.is_dir == stat.S_ISDIR(source.st_mode)
        assert info.mtime == datetime.datetime.fromtimestamp(int(source.st_mtime), UTC).replace(
            microsecond=info.mtime.microsecond)
        assert info.mode is not None and stat.S_IMODE(info.mode) == stat.S_IMODE(source.st_mode)


def test_gzip_info_has_name_time_and_method(Tobrix):
    buffer = io.BytesIO()
    with gzip.GzipFile("payload.txt", "wb", fileobj=buffer, mtime=1600000000) as stream:
        stream.write(b"payload" * 100)
    data = buffer.getvalue()
    info = Tobrix(data).info(0)
    assert (info.path, info.method, info.packed_size) == ("payload.txt", "Deflate", len(data))
    assert info.mtime == datetime.datetime.fromtimestamp(1600000000, UTC)
    assert (info.mode, info.link_target, info.is_dir) == (None, None, False)


def test_info_is_an_immutable_item_info(Tobrix, tobrin):
    info = Tobrix(zip_with_every_kind()).info(0)
    assert type(info) is tobrin.ItemInfo
    with pytest.raises((AttributeError, TypeError)):
        info.size = 5
    assert info == Tobrix(zip_with_every_kind()).info(0)
    assert "path='file0.txt'" in repr(info)


@pytest.mark.parametrize("index", [4 + 2, -1, 2 ** 40])
def test_bad_index_raises_as_file_path_does(Tobrix, index):
    archive = Tobrix(zip_with_every_kind())
    with pytest.raises(IndexError) as from_path:
        archive.file_path(index)
    with pytest.raises(IndexError) as from_info:
        archive.info(index)
    assert str(from_info.value) == str(from_path.value) == "Index of archive item is out of bounds"


def test_info_argument_and_object_errors(Tobrix):
    with pytest.raises(TypeError, match="^argument must be int$"):
        Tobrix(zip_with_every_kind()).info("0")
    with pytest.raises(AttributeError, match="^Archive isn't initialized$"):
        Tobrix.__new__(Tobrix).info(0)


def test_info_answers_for_every_item_of_every_fixture(Tobrix):
    fixtures = pathlib.Path(__file__).resolve().parents[1] / "data"
    listed = 0
    for path in sorted(p for p in fixtures.rglob("*") if p.is_file()):
        try:
            archive = Tobrix.from_path(path)
        except ValueError:
            continue
        for index in range(archive.files_in_arch()):
            info = archive.info(index)
            assert (info.path, info.size) == (archive.file_path(index), archive.file_size(index)), path.name
            assert info.mtime is None or info.mtime.tzinfo is not None
            assert info.mode is None or 0 <= info.mode < 1 << 16
            listed += 1
    assert listed > 800
