"""Zip archives from other projects' test suites (tests/data/zip), read
through the module as Python's zipfile reads them, or, for the methods
zipfile does not know, to the content the same text has elsewhere."""

import gzip
import pathlib
import struct
import zipfile
import zlib

import pytest

from conftest import extracted

ZIPS = pathlib.Path(__file__).resolve().parents[1] / "data" / "zip"


def member_from_its_local_header(data, info):
    """A member's data read straight from its local header, for entries that
    share one: zipfile from 3.13 on refuses them as overlapping (its guard
    against zip bombs), where earlier versions read each."""
    name_length, extra_length = struct.unpack_from("<HH", data, info.header_offset + 26)
    start = info.header_offset + 30 + name_length + extra_length
    packed = data[start:start + info.compress_size]
    if info.compress_type == zipfile.ZIP_DEFLATED:
        return zlib.decompressobj(-15).decompress(packed)
    return packed


def zipfile_read(name):
    data = (ZIPS / name).read_bytes()
    with zipfile.ZipFile(ZIPS / name) as reference:
        members = reference.infolist()
        offsets = [info.header_offset for info in members]
        return [(info.filename,
                 member_from_its_local_header(data, info) if offsets.count(info.header_offset) > 1
                 else reference.read(info))
                for info in members]


@pytest.mark.parametrize("name", ["COMPRESS-227.zip", "archive_with_bytes_after_data.zip", "bla-stored.zip", "bla.zip"])
def test_archives_read_as_zipfile_reads_them(Tobrix, name):
    archive = Tobrix((ZIPS / name).read_bytes())
    assert extracted(archive) == zipfile_read(name)
    assert archive.extract_all()[0]


@pytest.mark.parametrize("name", ["bla-stored-dd.zip", "bla-stored-dd-nosig.zip"])
def test_stored_members_with_data_descriptors_read_whole(Tobrix, name):
    # zipfile fails the first member here (the directory's offsets leave
    # its data descriptor out); the engine finds its local header.
    archive = Tobrix((ZIPS / name).read_bytes())
    assert extracted(archive) == zipfile_read("bla-stored.zip")
    with zipfile.ZipFile(ZIPS / name) as reference:
        with pytest.raises(zipfile.BadZipFile):
            reference.read("test1.xml")


def test_an_empty_unicode_path_field_names_nothing(Tobrix):
    archive = Tobrix((ZIPS / "unicode-path-extra-field.zip").read_bytes())
    assert extracted(archive) == [("\u4e03\u4e2a\u623f\u95f4.txt", b"")]


@pytest.mark.parametrize("name", ["lorem-ipsum-deflate64.zip", "lorem-ipsum-implode.zip"])
def test_deflate64_and_imploded_members_read(Tobrix, name):
    lorem = gzip.decompress((ZIPS / "lorem-ipsum.txt.gz").read_bytes())
    archive = Tobrix((ZIPS / name).read_bytes())
    assert [data for _, data in extracted(archive)] == [lorem]
    assert archive.extract_all()[0]


def test_shrunk_members_read(Tobrix):
    archive = Tobrix((ZIPS / "SHRUNK.ZIP").read_bytes())
    assert [(path, len(data)) for path, data in extracted(archive)] == [("TEST1.XML", 76), ("TEST2.XML", 81)]
    assert archive.extract_all()[0]
