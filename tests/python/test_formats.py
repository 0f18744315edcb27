"""Every format the engine serves, read through the module and compared with
an independent reader: Python's own where one exists, otherwise the files the
archive was made from, or bsdtar's extraction of a real-world archive."""

import bz2
import gzip
import io
import lzma
import os
import shutil
import subprocess
import tarfile
import zipfile

import pytest

from conftest import bsdtar_archive, corpus_file, extracted, make_tar, make_zip

CONTENT = [
    ("readme.txt", b"plain text\n" * 20),
    ("docs/", None),
    ("docs/binary.bin", bytes(range(256)) * 33),
    ("docs/empty.dat", b""),
    ("docs/\u00fcnic\u00f8de \U0001f600.txt", "unicode name".encode()),
]
FILES = {name.rstrip("/"): data for name, data in CONTENT}


def assert_files_match(archive, expected):
    """Every expected file comes out with its data; folders come out as None."""
    got = dict(extracted(archive))
    for name, data in expected.items():
        assert name in got, f"{name} missing from {sorted(got)}"
        assert got[name] == data, name


@pytest.mark.parametrize(
    "compression", [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA],
    ids=["stored", "deflated", "bzip2", "lzma"],
)
def test_zip_matches_zipfile(Tobrix, compression):
    data = make_zip(CONTENT, compression)
    archive = Tobrix(data)
    with zipfile.ZipFile(io.BytesIO(data)) as reference:
        infos = reference.infolist()
        assert archive.files_in_arch() == len(infos)
        for index, info in enumerate(infos):
            assert archive.file_path(index) == info.filename.rstrip("/")
            assert archive.file_size(index) == info.file_size
            expected = None if info.is_dir() else reference.read(info)
            assert archive.extract(index) == expected


@pytest.mark.parametrize("tar_format", [tarfile.USTAR_FORMAT, tarfile.GNU_FORMAT, tarfile.PAX_FORMAT],
                         ids=["ustar", "gnu", "pax"])
def test_tar_matches_tarfile(Tobrix, tar_format):
    entries = CONTENT if tar_format != tarfile.USTAR_FORMAT else [e for e in CONTENT if e[0].isascii()]
    entries = entries + [("long/" + "n" * 150 + ".txt", b"long name")] if tar_format != tarfile.USTAR_FORMAT else entries
    data = make_tar(entries, tar_format=tar_format)
    archive = Tobrix(data)
    with tarfile.open(fileobj=io.BytesIO(data)) as reference:
        members = reference.getmembers()
        assert archive.files_in_arch() == len(members)
        for index, member in enumerate(members):
            assert archive.file_path(index) == member.name
            assert archive.file_size(index) == (member.size if member.isfile() else 0)
            expected = reference.extractfile(member).read() if member.isfile() else None
            assert archive.extract(index) == expected


@pytest.mark.parametrize(
    "compress, decompress",
    [(bz2.compress, bz2.decompress), (lzma.compress, lzma.decompress),
     (lambda d: lzma.compress(d, format=lzma.FORMAT_ALONE), lzma.decompress)],
    ids=["bzip2", "xz", "lzma"],
)
@pytest.mark.parametrize("payload", [b"", b"short", os.urandom(300000) + b"z" * 300000], ids=["empty", "short", "large"])
def test_single_stream_is_one_item_without_path(Tobrix, compress, decompress, payload):
    data = compress(payload)
    archive = Tobrix(data)
    assert archive.files_in_arch() == 1
    assert archive.file_path(0) == ""
    assert archive.extract(0) == decompress(data) == payload
    assert archive.file_size(0) == 0  # a compressed stream states no size


def test_gzip_names_its_item_after_the_stored_name(Tobrix):
    buffer = io.BytesIO()
    with gzip.GzipFile(filename="original name.txt", mode="wb", fileobj=buffer, mtime=0) as stream:
        stream.write(b"gzip payload" * 1000)
    data = buffer.getvalue()
    archive = Tobrix(data)
    assert archive.files_in_arch() == 1
    assert archive.file_path(0) == "original name.txt"
    assert archive.extract(0) == gzip.decompress(data)


def test_tar_gz_is_one_item_holding_the_tar(Tobrix):
    tar_bytes = make_tar(CONTENT)
    archive = Tobrix(gzip.compress(tar_bytes))
    assert archive.files_in_arch() == 1
    assert archive.extract(0) == tar_bytes
    assert dict(extracted(Tobrix(archive.extract(0))))["readme.txt"] == FILES["readme.txt"]


def test_gzip_that_decompresses_to_itself_is_not_unpacked_again(Tobrix):
    data = corpus_file("test_read_too_many_filters.gz")
    archive = Tobrix(data)
    assert archive.files_in_arch() == 1
    assert archive.extract(0) == gzip.decompress(data)


@pytest.mark.parametrize(
    "options",
    [
        ("--format", "7zip"),
        ("--format", "7zip", "--options", "7zip:compression=store"),
        ("--format", "7zip", "--options", "7zip:compression=deflate"),
        ("--format", "7zip", "--options", "7zip:compression=bzip2"),
        ("--format", "7zip", "--options", "7zip:compression=lzma1"),
        ("--format", "7zip", "--options", "7zip:compression=ppmd"),
        ("--format", "cpio"),
        ("--format", "newc"),
        ("--format", "iso9660"),
        ("--format", "zip", "--options", "zip:compression=store"),
    ],
    ids=["7z-lzma2", "7z-store", "7z-deflate", "7z-bzip2", "7z-lzma1", "7z-ppmd", "cpio-odc", "cpio-newc", "iso9660", "zip-bsdtar"],
)
def test_bsdtar_written_formats_give_back_their_files(Tobrix, tmp_path, options):
    entries = CONTENT
    if "iso9660" in options:
        entries = [(n, d) for n, d in CONTENT if n.isascii()]
    data = bsdtar_archive(tmp_path, entries, *options)
    expected = {name.rstrip("/"): d for name, d in entries}
    archive = Tobrix(data)
    got = dict(extracted(archive))
    if "iso9660" in options:
        got = {name.lower(): value for name, value in got.items()}
        expected = {name.lower(): value for name, value in expected.items()}
    for name, value in expected.items():
        assert got.get(name, "missing") == value, name


def test_xar_archive(Tobrix):
    # Made here rather than by bsdtar, whose xar writer in this libarchive
    # states some members' lengths wrongly (its own reader then loops).
    from conftest import make_xar

    archive = Tobrix(make_xar(CONTENT))
    got = dict(extracted(archive))
    assert got == {name.rstrip("/"): data for name, data in CONTENT}
    assert archive.extract_all()[0] is True


def test_ar_archive(Tobrix, tmp_path):
    files = [("first.o", b"\x7fELF object"), ("second.txt", b"odd length!")]
    archive = Tobrix(bsdtar_archive(tmp_path, files, "--format", "ar"))
    assert dict(extracted(archive)) == dict(files)


@pytest.mark.parametrize("writer", [["ar", "rcs"], ["llvm-ar-14", "rcs", "--format=bsd"]], ids=["gnu", "bsd"])
def test_ar_symbol_and_name_tables_keep_their_stored_names(Tobrix, tmp_path, writer):
    # GNU ar's symbol table "/" and long-name table "//", BSD ar's
    # "__.SYMDEF": named as stored, as bsdtar lists them, none without a name.
    (tmp_path / "f.c").write_text("int exported_function(void) { return 1; }\n")
    subprocess.run(["gcc", "-c", "f.c", "-o", "an_object_with_a_long_name.o"], cwd=tmp_path, check=True)
    subprocess.run([writer[0], *writer[1:], "lib.a", "an_object_with_a_long_name.o"], cwd=tmp_path, check=True)
    listed = subprocess.run(["bsdtar", "-tf", "lib.a"], cwd=tmp_path, capture_output=True, text=True, check=True)
    archive = Tobrix((tmp_path / "lib.a").read_bytes())
    names = [archive.file_path(i) for i in range(archive.files_in_arch())]
    assert names == listed.stdout.splitlines()
    assert all(names)
    assert archive.extract(names.index("an_object_with_a_long_name.o")) == (
        tmp_path / "an_object_with_a_long_name.o").read_bytes()


def test_compress_z_stream(Tobrix, tmp_path):
    source = tmp_path / "plain.txt"
    payload = b"compress me " * 5000
    source.write_bytes(payload)
    output = tmp_path / "plain.Z"
    if shutil.which("bsdtar") is None:
        pytest.skip("bsdtar is not installed")
    subprocess.run(["bsdtar", "--format", "raw", "-Z", "-cf", str(output), "-C", str(tmp_path), "plain.txt"], check=True)
    archive = Tobrix(output.read_bytes())
    assert archive.files_in_arch() == 1
    assert archive.extract(0) == payload


def bsdtar_files(tmp_path, data):
    """Regular files of an archive as bsdtar extracts them: path -> bytes,
    and the names bsdtar reported a failure for."""
    source = tmp_path / "input.bin"
    source.write_bytes(data)
    target = tmp_path / "extracted"
    target.mkdir()
    process = subprocess.run(["bsdtar", "-xf", str(source), "-C", str(target)], capture_output=True)
    failed = {line.split(": ", 1)[0] for line in process.stderr.decode(errors="replace").splitlines() if ": " in line}
    files = {}
    for root, _, names in os.walk(target):
        for name in names:
            path = os.path.join(root, name)
            relative = os.path.relpath(path, target)
            if os.path.isfile(path) and not os.path.islink(path) and relative not in failed:
                files[relative] = open(path, "rb").read()
    return files, failed


def listing_by_disk_name(archive):
    """Path -> data or the exception, with the leading "./" or "/" that
    extraction to disk drops."""
    result = {}
    for index in range(archive.files_in_arch()):
        name = archive.file_path(index)
        while name.startswith("./") or name.startswith("/"):
            name = name[2:] if name.startswith("./") else name[1:]
        try:
            result[name] = archive.extract(index)
        except LookupError as error:
            result[name] = error
    return result


@pytest.mark.parametrize(
    "name",
    [
        "test_read_format_rar.rar",
        "test_read_format_rar_compress_normal.rar",
        "test_read_format_rar_filter.rar",
        "test_read_format_rar_unicode.rar",
        "test_read_format_rar5_compressed.rar",
        "test_read_format_rar5_multiple_files_solid.rar",
        "test_read_format_rar5_unicode.rar",
        "test_read_format_rar5_stored_manyfiles.rar",
        "test_read_format_cab_1.cab",
        "test_read_format_cab_3.cab",
        "test_read_format_lha_lh6.lzh",
        "test_read_format_lha_lh7.lzh",
        "test_read_format_lha_header3.lzh",
        "test_read_format_iso_joliet_rockridge.iso",
        "test_read_format_7zip_bcj2_bzip2.7z",
        "test_read_format_7zip_ppmd.7z",
        "test_read_format_7zip_delta_lzma1.7z",
        "test_read_format_cpio_svr4_gzip_rpm.rpm",
        "test_read_format_cpio_svr4_bzip2_rpm.rpm",
        "test_read_format_cpio_bin_be.cpio",
        "test_read_format_ar.ar",
        "test_read_format_zip_zip64a.zip",
        "test_read_format_zip_lzma.zipx",
        "test_read_format_zip_ppmd8.zipx",
        "test_compat_gtar_1.tar",
        "test_read_format_gtar_sparse_1_17_posix10.tar",
    ],
)
def test_real_world_archives_match_bsdtar(Tobrix, tmp_path, name):
    data = corpus_file(name)
    expected, failed_in_bsdtar = bsdtar_files(tmp_path, data)
    got = listing_by_disk_name(Tobrix(data))
    assert expected, "bsdtar extracted nothing"
    for path, value in expected.items():
        assert got.get(path, "missing") == value, path
    for path in failed_in_bsdtar & set(got):
        assert isinstance(got[path], LookupError), f"{path} failed in bsdtar but not here"


@pytest.mark.parametrize(
    "name", ["test_read_format_7zip_empty_archive.7z", "test_read_format_tar_empty_pax.tar"]
)
def test_empty_real_world_archives(Tobrix, name):
    archive = Tobrix(corpus_file(name))
    assert archive.extract_all()[0] is True


@pytest.mark.parametrize("options", [("--format", "7zip"), ("--format", "7zip", "--options", "7zip:compression=bzip2")],
                         ids=["lzma2", "bzip2"])
def test_each_item_of_a_solid_7z_extracts_alone(Tobrix, tmp_path, options):
    # 4 KiB items: every sixteenth one starts on a 64 KiB boundary of the
    # solid block, where skipping to it used to lose the place.
    entries = [(f"f{index:03}.bin", os.urandom(16) * 256) for index in range(40)]
    archive = Tobrix(bsdtar_archive(tmp_path, entries, *options))
    expected = dict(entries)
    for index in reversed(range(archive.files_in_arch())):
        assert archive.extract(index) == expected[archive.file_path(index)]


def test_item_decoded_short_is_not_reported_as_decompressed(Tobrix):
    # This libarchive stops a highly compressed zisofs file after its first
    # block; the item must fail rather than come back cut short.
    archive = Tobrix(corpus_file("test_read_format_iso_zisofs.iso"))
    paths = [archive.file_path(i) for i in range(archive.files_in_arch())]
    index = paths.index("file")
    assert archive.file_size(index) == 12345684
    with pytest.raises(LookupError, match="^Can't decompress archive item$"):
        archive.extract(index)
    ok, report, items = archive.extract_all()
    assert ok is False
    assert report.splitlines()[index] == "file\t\t12345684\t\tNOT DECOMPRESSED"
