"""Archives whose signature is not at byte 0: a zip with data in front of it
(Python zipapps, self-extractors, zips appended to other files), tars
without the ustar magic, and executables that carry an archive after their
image. Each reads as the archive alone does."""

import io
import random
import shutil
import subprocess
import tarfile
import zipapp
import zipfile

import pytest

import executable_stubs
from conftest import bsdtar_archive, corpus_file, extracted, make_tar, make_zip, tarfile_items, tool

CONTENT = [
    ("readme.txt", b"plain text\n" * 20),
    ("docs/", None),
    ("docs/binary.bin", bytes(range(256)) * 33),
    ("docs/empty.dat", b""),
    ("docs/\u00fcnic\u00f8de.txt", "unicode name".encode()),
]


def assert_reads_like_zipfile(archive, data):
    with zipfile.ZipFile(io.BytesIO(data)) as reference:
        expected = [(info.filename.rstrip("/"), None if info.is_dir() else reference.read(info))
                    for info in reference.infolist()]
    assert extracted(archive) == expected


def zip64_zip(entries):
    """A zip whose end records are the zip64 ones, though it is small."""
    limit = zipfile.ZIP_FILECOUNT_LIMIT
    zipfile.ZIP_FILECOUNT_LIMIT = 0
    try:
        return make_zip(entries)
    finally:
        zipfile.ZIP_FILECOUNT_LIMIT = limit


def random_prefix():
    rng = random.Random(11)
    return b"rnd" + bytes(rng.getrandbits(8) for _ in range(4096 - 3))


@pytest.mark.parametrize(
    "prefix, make",
    [
        (b"#!/usr/bin/env python3\n", make_zip),
        (random_prefix(), make_zip),
        (executable_stubs.elf(), make_zip),
        (executable_stubs.pe(), make_zip),
        (b"#!/bin/sh\n", zip64_zip),
    ],
    ids=["shebang", "random-4k", "elf", "pe", "zip64"],
)
def test_zip_after_other_data_reads_like_zipfile(Tobrix, prefix, make):
    data = prefix + make(CONTENT)
    archive = Tobrix(data)
    assert_reads_like_zipfile(archive, data)
    assert extracted(archive) == extracted(Tobrix(make(CONTENT)))


def test_python_zipapp(Tobrix, tmp_path):
    source = tmp_path / "app"
    source.mkdir()
    (source / "__main__.py").write_text("import helper\nhelper.greet()\n")
    (source / "helper.py").write_text("def greet():\n    print('hello')\n")
    target = io.BytesIO()
    zipapp.create_archive(source, target, interpreter="/usr/bin/env python3")
    data = target.getvalue()
    assert data.startswith(b"#!/usr/bin/env python3\n")
    archive = Tobrix(data)
    assert_reads_like_zipfile(archive, data)
    assert sorted(name for name, _ in extracted(archive)) == ["__main__.py", "helper.py"]


def test_empty_zip_after_a_script_line(Tobrix):
    archive = Tobrix(b"#!/bin/sh\n" + make_zip([]))
    assert archive.files_in_arch() == 0


def test_text_with_a_broken_end_record_is_refused(Tobrix):
    data = bytearray(b"#!/bin/sh\n" + make_zip(CONTENT))
    data[-22 + 12] ^= 0x01  # the directory's size: the directory is not where it says
    with pytest.raises(ValueError, match="Can't open archive"):
        Tobrix(bytes(data))


# ---- Tars without the ustar magic ----------------------------------------

def without_magic(tar):
    """Blanks the magic and version of every header (what v7 writers leave
    empty) and writes the checksums again."""
    data = bytearray(tar)
    at = 0
    while at + 512 <= len(data) and any(data[at:at + 512]):
        header = data[at:at + 512]
        size = int(header[124:136].rstrip(b"\0 ") or b"0", 8)
        header[257:265] = b"\0" * 8
        header[148:156] = b" " * 8
        header[148:156] = b"%06o\0 " % sum(header)
        data[at:at + 512] = header
        at += 512 + (size + 511) // 512 * 512
    return bytes(data)


V7_CONTENT = [("readme.txt", b"plain text\n" * 20), ("docs/", None), ("docs/binary.bin", bytes(range(256)) * 33),
              ("docs/empty.dat", b"")]


def test_tar_without_magic_reads_like_tarfile(Tobrix):
    data = without_magic(make_tar(V7_CONTENT, tar_format=tarfile.USTAR_FORMAT))
    assert b"ustar" not in data
    assert extracted(Tobrix(data)) == tarfile_items(data)


def test_bsdtar_v7_tar(Tobrix, tmp_path):
    files = [e for e in V7_CONTENT if e[1] is not None]
    data = bsdtar_archive(tmp_path, files, "--format", "v7")
    assert b"ustar" not in data
    assert extracted(Tobrix(data)) == [(name, content) for name, content in files]


def test_tar_header_with_a_wrong_checksum_is_refused(Tobrix):
    data = bytearray(without_magic(make_tar(V7_CONTENT, tar_format=tarfile.USTAR_FORMAT)))
    data[0] ^= 0x01
    with pytest.raises(ValueError, match="Can't open archive"):
        Tobrix(bytes(data))


# ---- Self-extracting executables ------------------------------------------

def seven_zip(tmp_path):
    return bsdtar_archive(tmp_path, [e for e in CONTENT if e[1] is not None], "--format", "7zip")


def cabinet(tmp_path):
    source = tmp_path / "cab-source"
    source.mkdir()
    names = ["readme.txt", "data.bin"]
    (source / names[0]).write_bytes(b"read me\n" * 100)
    (source / names[1]).write_bytes(bytes(range(256)) * 40)
    target = tmp_path / "archive.cab"
    subprocess.run([tool("gcab"), "-c", "-z", str(target), *names], cwd=source, check=True)
    return target.read_bytes()


ARCHIVES = {
    "zip": lambda tmp_path: make_zip(CONTENT),
    "7z": seven_zip,
    "cab": cabinet,
    "rar": lambda tmp_path: corpus_file("test_read_format_rar.rar"),
}


@pytest.mark.parametrize("stub", ["elf64le", "elf32be", "pe"])
@pytest.mark.parametrize("kind", sorted(ARCHIVES))
def test_self_extractor_reads_as_its_archive(Tobrix, tmp_path, stub, kind):
    archive = ARCHIVES[kind](tmp_path)
    executable = executable_stubs.STUBS[stub]() + archive
    assert extracted(Tobrix(executable)) == extracted(Tobrix(archive))


@pytest.mark.parametrize("name, count", [("test_read_format_7zip_sfx_elf.elf", 1),
                                         ("test_read_format_7zip_sfx_pe.exe", 1),
                                         ("test_read_format_rar_sfx.exe", 5),
                                         ("test_read_format_rar5_sfx.exe", 1)])
def test_self_extractors_made_by_archivers(Tobrix, name, count):
    archive = Tobrix(corpus_file(name))
    assert archive.files_in_arch() == count
    for index in range(count):
        archive.extract(index)  # raises when an item's checksum fails


@pytest.mark.parametrize("stub", sorted(executable_stubs.STUBS))
def test_executable_without_an_archive_is_refused(Tobrix, stub):
    with pytest.raises(ValueError, match="Can't open archive"):
        Tobrix(executable_stubs.STUBS[stub]() + b"trailing data, no archive")


@pytest.mark.parametrize("comment_size", [16 * 1024 + 1, 65535])
def test_zip_whose_comment_hides_the_end_record_from_a_short_search(Tobrix, comment_size):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data in CONTENT:
            if data is None:
                archive.writestr(name, b"")
            else:
                archive.writestr(name, data, zipfile.ZIP_DEFLATED)
        archive.comment = b"c" * comment_size
    data = buffer.getvalue()
    assert_reads_like_zipfile(Tobrix(data), data)
