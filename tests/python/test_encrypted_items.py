"""Encrypted items never come out as data, and no item the archive's headers
name is left out of the listing. The module has no password to give, so an
encrypted item always fails."""

import pytest

from conftest import bsdtar_archive, corpus_file
from rar_fixtures import RAR4_ENCRYPTED, RAR4_SOLID, RAR4_UNICODE, make_rar4, make_rar5, rar4_file_header, \
    with_rar4_file_flags

ITEM_FAILS = "^Can't decompress archive item$"

TXT = {name: f"This is from {name}".encode() for name in ("a.txt", "c.txt")}

# Corpus archive: [(path, content or None for a folder, or ENCRYPTED)].
ENCRYPTED = object()
CORPUS_CASES = {
    "test_encrypted.zip": [("encrypted", None), ("encrypted/file.txt", ENCRYPTED)],
    "test_option_passphrase.zip": [("file1", ENCRYPTED), ("file2", ENCRYPTED)],
    "test_read_format_zip_traditional_encryption_data.zip": [("bar.txt", ENCRYPTED), ("foo.txt", ENCRYPTED)],
    "test_read_format_zip_encryption_data.zip": [("bar.txt", ENCRYPTED), ("foo.txt", ENCRYPTED)],
    "test_read_format_zip_encryption_partially.zip": [("bar.txt", b'"data of bar.txt" \r\n'), ("foo.txt", ENCRYPTED)],
    "test_read_format_zip_winzip_aes128.zip": [("README", ENCRYPTED)],
    "test_read_format_zip_winzip_aes256.zip": [("README", ENCRYPTED)],
    "test_read_format_zip_winzip_aes256_stored.zip": [("README", ENCRYPTED)],
    "test_read_format_zip_winzip_aes256_large_xz.zip":
        [("Makefile", ENCRYPTED), ("NEWS", ENCRYPTED), ("README", ENCRYPTED), ("config.h", ENCRYPTED)],
    "test_read_format_zip_ppmd8_aes256_streaming.zipx": [("encrypted_file.txt", ENCRYPTED)],
    "test_read_format_7zip_encryption.7z": [("bar.txt", ENCRYPTED)],
    "test_read_format_7zip_encryption_partially.7z": [("bar_unencrypted.txt", b"foo\n"),
                                                      ("bar_encrypted.txt", ENCRYPTED)],
    "test_read_format_rar_encryption_data.rar": [("foo.txt", ENCRYPTED), ("bar.txt", ENCRYPTED)],
    "test_read_format_rar_encryption_partially.rar": [("foo.txt", ENCRYPTED), ("bar.txt", b"data of bar.txt\n")],
    "test_read_format_rar4_encrypted.rar":
        [("a.txt", TXT["a.txt"]), ("b.txt", ENCRYPTED), ("c.txt", TXT["c.txt"]), ("d.txt", ENCRYPTED)],
    "test_read_format_rar4_solid_encrypted.rar":
        [("a.txt", ENCRYPTED), ("b.txt", ENCRYPTED), ("c.txt", ENCRYPTED), ("d.txt", ENCRYPTED)],
    "test_read_format_rar5_encrypted.rar":
        [("a.txt", TXT["a.txt"]), ("b.txt", ENCRYPTED), ("c.txt", TXT["c.txt"]), ("d.txt", ENCRYPTED)],
    "test_read_format_rar5_solid_encrypted.rar":
        [("a.txt", ENCRYPTED), ("b.txt", ENCRYPTED), ("c.txt", ENCRYPTED), ("d.txt", ENCRYPTED)],
}

HEADERS_ENCRYPTED = [
    "test_read_format_zip_encryption_header.zip",
    "test_read_format_7zip_encryption_header.7z",
    "test_read_format_rar_encryption_header.rar",
    "test_read_format_rar4_encrypted_filenames.rar",
    "test_read_format_rar4_solid_encrypted_filenames.rar",
    "test_read_format_rar5_encrypted_filenames.rar",
    "test_read_format_rar5_solid_encrypted_filenames.rar",
]


def assert_items(archive, expected):
    """Lists exactly `expected`, in order; encrypted items fail, others read."""
    assert [archive.file_path(i) for i in range(archive.files_in_arch())] == [path for path, _ in expected]
    for index, (path, content) in enumerate(expected):
        if content is ENCRYPTED:
            with pytest.raises(LookupError, match=ITEM_FAILS):
                archive.extract(index)
        else:
            assert archive.extract(index) == content, path


def assert_report(archive, expected):
    """extract_all agrees: encrypted items are not among the data it gives."""
    ok, report, items = archive.extract_all()
    assert ok == all(content is not ENCRYPTED for _, content in expected)
    handed_out = {path: data for path, _, data in items}
    for path, content in expected:
        if content is ENCRYPTED:
            assert path not in handed_out
        else:
            assert handed_out[path] == content


@pytest.mark.parametrize("name", sorted(CORPUS_CASES))
def test_corpus_encrypted_items_fail_and_the_others_read(Tobrix, name):
    archive = Tobrix(corpus_file(name))
    assert_items(archive, CORPUS_CASES[name])
    assert_report(archive, CORPUS_CASES[name])


@pytest.mark.parametrize("name", HEADERS_ENCRYPTED)
def test_encrypted_headers_cannot_be_opened(Tobrix, name):
    with pytest.raises(ValueError, match="^Can't open archive$"):
        Tobrix(corpus_file(name))


SECRET = bytes(range(7, 39))  # stands for ciphertext: 32 bytes, whole AES blocks


@pytest.mark.parametrize("encryption", ["zipcrypt", "aes128", "aes256"])
@pytest.mark.parametrize("compression", ["store", "deflate"])
def test_zip_written_encrypted(Tobrix, tmp_path, encryption, compression):
    data = bsdtar_archive(
        tmp_path, [("secret.txt", b"top secret\n" * 40)], "--format", "zip", "--options",
        f"zip:encryption={encryption},zip:compression={compression}", "--passphrase", "pw",
    )
    assert_items(Tobrix(data), [("secret.txt", ENCRYPTED)])


def test_rar5_stored_encrypted_member_is_not_handed_out(Tobrix):
    data = make_rar5([("a.txt", b"plain before", False), ("b.txt", SECRET, True), ("c.txt", b"plain after", False)])
    expected = [("a.txt", b"plain before"), ("b.txt", ENCRYPTED), ("c.txt", b"plain after")]
    archive = Tobrix(data)
    assert_items(archive, expected)
    assert_report(archive, expected)


def test_rar4_stored_encrypted_member_is_not_handed_out(Tobrix):
    data = make_rar4([("a.txt", b"plain before", 0), ("b.txt", SECRET, RAR4_ENCRYPTED), ("c.txt", b"plain after", 0)])
    assert_items(Tobrix(data), [("a.txt", b"plain before"), ("b.txt", ENCRYPTED), ("c.txt", b"plain after")])


def rar4_unicode_name_field(name, oem=b"?"):
    """The OEM name, a zero, then RAR's encoding with every character whole."""
    units = name.encode("utf-16-le")
    encoded = bytearray([0])  # shared high byte
    chars = [units[i:i + 2] for i in range(0, len(units), 2)]
    for start in range(0, len(chars), 4):
        group = chars[start:start + 4]
        encoded.append(int("10" * len(group) + "00" * (4 - len(group)), 2))
        for char in group:
            encoded += char
    return oem + b"\0" + bytes(encoded)


class TestItemsLibarchiveCannotReach:
    """libarchive stops listing at the first solid RAR 4 file; the files the
    headers name after it are listed and fail."""

    def test_solid_rar4_lists_every_file(self, Tobrix):
        plain = corpus_file("test_read_format_rar_compress_normal.rar")
        reference = Tobrix(plain)
        names = [reference.file_path(i) for i in range(reference.files_in_arch())]
        assert names == ["LibarchiveAddingTest.html", "testlink", "testdir/test.txt",
                         "testdir/LibarchiveAddingTest.html", "testdir", "testemptydir"]
        archive = Tobrix(with_rar4_file_flags(plain, RAR4_SOLID, first=1))
        assert [archive.file_path(i) for i in range(archive.files_in_arch())] == names
        assert archive.extract(0) == reference.extract(0)
        for index in range(1, 4):
            assert archive.file_size(index) == reference.file_size(index)
            with pytest.raises(LookupError, match=ITEM_FAILS):
                archive.extract(index)
        assert archive.extract(4) is None and archive.extract(5) is None

    def test_unreached_names_are_decoded(self, Tobrix):
        name = "d\u00e9j\u00e0 \u6f22\u5b57 \U0001f600.txt"
        header = rar4_file_header(rar4_unicode_name_field(name), b"second", RAR4_SOLID | RAR4_UNICODE)
        data = make_rar4([("first.txt", b"first", 0), ("utf8 \u00e9.txt", b"third", RAR4_SOLID | RAR4_UNICODE)])
        end_of_first = data.index(b"first.txt") + len(b"first.txt") + len(b"first")
        data = data[:end_of_first] + header + data[end_of_first:]
        archive = Tobrix(data)
        assert [archive.file_path(i) for i in range(archive.files_in_arch())] == ["first.txt", name,
                                                                                  "utf8 \u00e9.txt"]
        assert archive.extract(0) == b"first"
        assert [archive.file_size(i) for i in (1, 2)] == [6, 5]

    def test_damaged_header_ends_the_listing_there(self, Tobrix):
        data = make_rar4([("a.txt", b"aaa", 0), ("b.txt", b"bbb", RAR4_SOLID), ("c.txt", b"ccc", RAR4_SOLID)])
        damaged = bytearray(data)
        damaged[data.index(b"c.txt")] ^= 0x20  # the header checksum no longer matches
        archive = Tobrix(bytes(damaged))
        assert [archive.file_path(i) for i in range(archive.files_in_arch())] == ["a.txt", "b.txt"]

