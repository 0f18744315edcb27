"""Item names: a name stored in the archive is never lost.

Zip names without the UTF-8 flag are code page 437 (as zipfile reads them),
the Info-ZIP Unicode Path field gives the name when it was written for the
header's name, and bytes that are not valid in the name's character set come
back as os.fsdecode gives them: os.fsencode(path) is the stored bytes.
"""

import io
import os
import struct
import tarfile
import zipfile
import zlib

import pytest

from conftest import bsdtar_archive, corpus_file


def unicode_path_extra(name, crc_of):
    body = struct.pack("<BI", 1, zlib.crc32(crc_of)) + name.encode()
    return struct.pack("<HH", 0x7075, len(body)) + body


def patched_zip(members):
    """members: (stored name bytes, UTF-8 flag, extra field bytes, data).
    zipfile writes placeholder names of the same lengths; the real bytes
    and flags are then put in the central directory and the local headers."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for number, (name, _, extra, data) in enumerate(members):
            info = zipfile.ZipInfo(str(number % 10) * len(name))
            info.extra = extra
            archive.writestr(info, data)
    patched = bytearray(buffer.getvalue())
    at = struct.unpack_from("<I", patched, patched.rindex(b"PK\x05\x06") + 16)[0]
    for name, utf8, _, _ in members:
        local = struct.unpack_from("<I", patched, at + 42)[0]
        for header, flags_at, name_at in ((at, 8, 46), (local, 6, 30)):
            flags = struct.unpack_from("<H", patched, header + flags_at)[0]
            struct.pack_into("<H", patched, header + flags_at, flags | 0x800 if utf8 else flags & ~0x800)
            patched[header + name_at:header + name_at + len(name)] = name
        at += 46 + sum(struct.unpack_from("<HHH", patched, at + 28))
    return bytes(patched)


def every_path(archive):
    """file_path, iteration, extract_all's items and report: all must agree."""
    count = archive.files_in_arch()
    paths = [archive.file_path(i) for i in range(count)]
    assert [path for path, _, _ in archive] == paths
    ok, report, items = archive.extract_all()
    assert ok
    assert [path for path, _, _ in items] == paths
    assert [line.split("\t\t")[0] for line in report.split("\n")[:-1]] == paths
    return paths


ZIP_CASES = [
    # (stored bytes, UTF-8 flag, extra field, the name expected)
    pytest.param(b"caf\x82.txt", False, b"", "caf\u00e9.txt", id="cp437"),
    pytest.param(bytes(range(0x80, 0x100)), False, b"", bytes(range(0x80, 0x100)).decode("cp437"), id="cp437-every-byte"),
    pytest.param(b"na\xc3\xafve.txt", True, b"", "na\u00efve.txt", id="utf8-flagged"),
    pytest.param(b"caf\xe9.txt", True, b"", "caf\udce9.txt", id="flagged-but-not-utf8"),
    pytest.param(b"right.txt", False, unicode_path_extra("\u00fcn\u00ef \U0001f4e6.txt", b"right.txt"),
                 "\u00fcn\u00ef \U0001f4e6.txt", id="unicode-path-field"),
    pytest.param(b"caf\x82.txt", False, unicode_path_extra("caf\u00e9.txt", b"caf\x82.txt"), "caf\u00e9.txt",
                 id="unicode-path-field-for-cp437-name"),
    pytest.param(b"wrong.txt", False, unicode_path_extra("ignored.txt", b"an older name"), "wrong.txt",
                 id="unicode-path-field-of-another-name"),
]


@pytest.mark.parametrize("stored, utf8, extra, expected", ZIP_CASES)
def test_zip_name(Tobrix, stored, utf8, extra, expected):
    data = patched_zip([(b"before.txt", False, b"", b"1"), (stored, utf8, extra, b"named"), (b"after.txt", False, b"", b"3")])
    archive = Tobrix(data)
    assert every_path(archive) == ["before.txt", expected, "after.txt"]
    assert archive.extract(1) == b"named"
    if utf8 and not extra:
        assert os.fsencode(archive.file_path(1)) == stored


def test_zip_names_without_the_flag_read_as_zipfile_reads_them(Tobrix):
    names = [b"\x80\x81\x82", b"\xe1\xe4\xfe\xff", b"d\x81r/f\x94le.txt"]
    data = patched_zip([(name, False, b"", b"x") for name in names])
    assert every_path(Tobrix(data)) == [info.filename for info in zipfile.ZipFile(io.BytesIO(data)).infolist()]


def test_zip_names_differing_only_in_invalid_bytes_stay_different(Tobrix):
    names = [b"\xff\xfe.bin", b"\xff\xfd.bin", b"\xc3.bin", b"\xc3\xa9.bin"]
    archive = Tobrix(patched_zip([(name, True, b"", name) for name in names]))
    paths = every_path(archive)
    assert len(set(paths)) == len(names)
    assert [os.fsencode(path) for path in paths] == names
    assert [archive.extract(i) for i in range(len(names))] == names


TAR_NAMES = [b"caf\xe9.txt", b"caf\xe8.txt", b"\xf0\x9f\x98\x80.txt", b"\xed\xa0\x80.bin", b"\xff", b"dir/\x80\x80/x"]


@pytest.mark.parametrize("tar_format", [tarfile.USTAR_FORMAT, tarfile.GNU_FORMAT, tarfile.PAX_FORMAT],
                         ids=["ustar", "gnu", "pax"])
def test_tar_names_that_are_not_utf8(Tobrix, tar_format):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tar_format, encoding="utf-8", errors="surrogateescape") as t:
        for name in TAR_NAMES:
            info = tarfile.TarInfo(os.fsdecode(name))
            info.size = len(name)
            t.addfile(info, io.BytesIO(name))
    archive = Tobrix(buffer.getvalue())
    paths = every_path(archive)
    assert [os.fsencode(path) for path in paths] == TAR_NAMES
    assert paths == [os.fsdecode(name) for name in TAR_NAMES]
    assert [archive.extract(i) for i in range(len(paths))] == TAR_NAMES


def test_bsdtar_names_that_are_not_utf8(Tobrix, tmp_path):
    names = ["caf\udce9.txt", "caf\udce8.txt", "\u00e9t\u00e9.txt"]
    archive = Tobrix(bsdtar_archive(tmp_path, [(name, os.fsencode(name)) for name in names]))
    assert sorted(every_path(archive)) == sorted(names)
    for path, _, data in archive:
        assert os.fsencode(path) == data


def cabinet_with_utf8_flags(cabinet):
    """Sets the UTF-8 bit (0x80) in every file record's attributes."""
    data = bytearray(cabinet)
    at = struct.unpack_from("<I", data, 16)[0]
    for _ in range(struct.unpack_from("<H", data, 28)[0]):
        data[at + 14] |= 0x80
        at = data.index(b"\0", at + 16) + 1
    return bytes(data)


def test_cabinet_names_flagged_utf8_but_not_utf8_are_kept(Tobrix):
    stored = [b"\x95\\\x82\xbe\x82\xe6\\\x8a\xbf\x8e\x9a.txt", b"\x95\\\x82\xbe\x82\xe6\\\x88\xea\x97\x97\x95\\.txt"]
    archive = Tobrix(cabinet_with_utf8_flags(corpus_file("test_read_format_cab_filename_cp932.cab")))
    paths = every_path(archive)
    assert [os.fsencode(path) for path in paths] == [name.replace(b"\\", b"/") for name in stored]


def test_cabinet_names_in_a_legacy_charset_keep_their_bytes(Tobrix):
    archive = Tobrix(corpus_file("test_read_format_cab_filename_cp932.cab"))
    paths = every_path(archive)
    assert all("\ufffd" not in path for path in paths)
    assert len(set(paths)) == 2
    assert os.fsencode(paths[0]) == b"\x95\\\x82\xbe\x82\xe6\\\x8a\xbf\x8e\x9a.txt"


def test_gzip_names_lose_no_byte(Tobrix):
    import gzip

    names = [b"\xed\xa0\x80.txt", b"\xed\xa0\x81.txt", b"\xc0\xaf.txt", b"\xc0\xb0.txt", b"caf\xe9.txt"]
    paths = []
    for name in names:
        # The header with the FNAME flag and the name, then zlib's raw stream and the trailer.
        body = gzip.compress(b"data", mtime=0)
        header = body[:3] + bytes([body[3] | 0x08]) + body[4:10] + name + b"\0"
        paths.append(Tobrix(header + body[10:]).file_path(0))
    assert all("\ufffd" not in path for path in paths)
    assert len(set(paths)) == len(names)
    # Names that are not strict UTF-8 are the format's own ISO 8859-1.
    assert paths[2] == "\u00c0\u00af.txt"
    assert paths[4] == "caf\u00e9.txt"

