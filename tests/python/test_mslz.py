"""MS-DOS compressed files: SZDD as mscompress writes it at test time, and
KWAJ files built here (stored and XOR-ed data, the optional headers that
name the file and state its length)."""

import struct
import subprocess

import pytest

from conftest import tool

TEXT = b"".join(b"line %d: the quick brown fox jumps over the lazy dog\n" % i for i in range(3000))


def szdd(tmp_path, data):
    source = tmp_path / "readme.txt"
    source.write_bytes(data)
    subprocess.run([tool("mscompress"), str(source)], check=True, capture_output=True)
    return (tmp_path / "readme.txt_").read_bytes()


KWAJ_MAGIC = b"KWAJ\x88\xf0\x27\xd1"
HAS_LENGTH, HAS_NAME, HAS_EXTENSION = 0x01, 0x08, 0x10


def kwaj(data, method, name=None, extension=None, length=None):
    """A KWAJ file: magic, method, data offset, header flags, optional headers."""
    flags = 0
    optional = b""
    if length is not None:
        flags |= HAS_LENGTH
        optional += struct.pack("<I", length)
    if name is not None:
        flags |= HAS_NAME
        optional += name + b"\0"
    if extension is not None:
        flags |= HAS_EXTENSION
        optional += extension + b"\0"
    body = bytes(byte ^ 0xFF for byte in data) if method == 1 else data
    offset = len(KWAJ_MAGIC) + 6 + len(optional)
    return KWAJ_MAGIC + struct.pack("<HHH", method, offset, flags) + optional + body


def test_szdd_is_one_item_of_the_stated_length(Tobrix, tmp_path):
    archive = Tobrix(szdd(tmp_path, TEXT))
    assert archive.files_in_arch() == 1
    assert archive.file_size(0) == len(TEXT)
    assert archive.extract(0) == TEXT
    ok, report, _ = archive.extract_all()
    assert ok, report


def test_szdd_cut_short_fails_the_item(Tobrix, tmp_path):
    stream = szdd(tmp_path, TEXT)
    with pytest.raises(LookupError):
        Tobrix(stream[: len(stream) // 2]).extract(0)


@pytest.mark.parametrize("method", [0, 1], ids=["stored", "xor"])
def test_kwaj_names_its_item_from_its_header(Tobrix, method):
    archive = Tobrix(kwaj(TEXT, method, name=b"README", extension=b"TXT", length=len(TEXT)))
    assert archive.file_path(0) == "README.TXT"
    assert archive.file_size(0) == len(TEXT)
    assert archive.extract(0) == TEXT


def test_kwaj_of_a_length_it_does_not_have_fails(Tobrix):
    with pytest.raises(LookupError):
        Tobrix(kwaj(TEXT, 0, length=len(TEXT) + 1)).extract(0)


def test_kwaj_of_an_unknown_method_is_unsupported(Tobrix):
    with pytest.raises(LookupError) as raised:
        Tobrix(kwaj(TEXT, 9, name=b"DATA")).extract(0)
    assert "Unsupported" in str(raised.value.__cause__)
