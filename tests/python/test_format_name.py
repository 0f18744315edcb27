"""Tobrix.format: the name of the format the archive was recognised as."""

import bz2
import gzip
import lzma

import pytest

from conftest import bsdtar_archive, make_tar, make_xar, make_zip

ENTRIES = [("a.txt", b"alpha\n" * 10), ("dir/b.bin", bytes(range(200)))]


def made_by_bsdtar(*options):
    return lambda tmp_path: bsdtar_archive(tmp_path, ENTRIES, *options)


MAKERS = {
    "zip": lambda tmp_path: make_zip(ENTRIES),
    "tar": lambda tmp_path: make_tar(ENTRIES),
    "gzip": lambda tmp_path: gzip.compress(b"payload"),
    "bzip2": lambda tmp_path: bz2.compress(b"payload"),
    "xz": lambda tmp_path: lzma.compress(b"payload"),
    "lzma": lambda tmp_path: lzma.compress(b"payload", format=lzma.FORMAT_ALONE),
    "xar": lambda tmp_path: make_xar(ENTRIES),
    "7z": made_by_bsdtar("--format", "7zip"),
    "cpio": made_by_bsdtar("--format", "odc"),
    "ar": lambda tmp_path: b"!<arch>\n" + b"a.txt/          0           0     0     644     5         `\n" + b"hello\n",
    "iso": made_by_bsdtar("--format", "iso9660"),
}


@pytest.mark.parametrize("name", sorted(MAKERS))
def test_format_is_the_recognised_formats_name(Tobrix, tmp_path, name):
    archive = Tobrix(MAKERS[name](tmp_path))
    assert archive.format == name


def test_a_zip_behind_other_bytes_is_still_a_zip(Tobrix):
    assert Tobrix(b"#!/usr/bin/env python3\n" + make_zip(ENTRIES)).format == "zip"


def test_format_is_read_only_and_follows_reinitialisation(Tobrix):
    archive = Tobrix(make_zip(ENTRIES))
    with pytest.raises(AttributeError):
        archive.format = "tar"
    archive.__init__(make_tar(ENTRIES))
    assert archive.format == "tar"


def test_format_of_an_object_without_archive(Tobrix):
    with pytest.raises(AttributeError, match="^Archive isn't initialized$"):
        Tobrix.__new__(Tobrix).format
