"""Zip archives from other projects' test suites (tests/data/zip), read
through the module as Python's zipfile reads them, or, for the methods
zipfile does not know, to the content the same text has elsewhere."""

import gzip
import pathlib
import zipfile

import pytest

from conftest import extracted

ZIPS = pathlib.Path(__file__).resolve().parents[1] / "data" / "zip"


def zipfile_read(name):
    with zipfile.ZipFile(ZIPS / name) as reference:
        return [(info.filename, reference.read(info)) for info in reference.infolist()]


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
