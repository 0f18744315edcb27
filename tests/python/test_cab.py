"""Cabinets: MSZIP, LZX, Quantum and stored folders, reserve fields; a
damaged folder fails its own items only.

gcab writes MSZIP and stored cabinets at test time; the LZX, Quantum and
reserve-field cabinets come from libmspack's test suite (tests/data/cab).
"""

import pathlib
import struct
import subprocess

import pytest

from conftest import corpus_file, tool

CABS = pathlib.Path(__file__).resolve().parents[1] / "data" / "cab"

TEXTS = {f"dir{i % 3}/f{i:03}.txt": (f"file {i} of a solid cabinet\n" * (1 + i % 5)).encode() for i in range(60)}


def gcab_cabinet(tmp_path, files, compress):
    source = tmp_path / "in"
    for name, data in files.items():
        (source / name).parent.mkdir(parents=True, exist_ok=True)
        (source / name).write_bytes(data)
    cabinet = tmp_path / "out.cab"
    subprocess.run([tool("gcab"), "-c", *(["-z"] if compress else []), str(cabinet), *files], cwd=source, check=True)
    return cabinet.read_bytes()


def contents(archive):
    return {path: data for path, _, data in archive}


@pytest.mark.parametrize("compress", [True, False], ids=["mszip", "stored"])
def test_gcab_cabinets_read_whole(Tobrix, tmp_path, compress):
    archive = Tobrix(gcab_cabinet(tmp_path, TEXTS, compress))
    assert contents(archive) == TEXTS
    ok, _, items = archive.extract_all()
    assert ok and {path: data for path, _, data in items} == TEXTS


def test_lzx_and_quantum_folders_read(Tobrix):
    archive = Tobrix((CABS / "mszip_lzx_qtm.cab").read_bytes())
    assert [(path, size) for path, size, _ in archive] == [("mszip.txt", 57), ("lzx.txt", 187), ("qtm.txt", 59)]
    assert [len(archive.extract(i)) for i in range(3)] == [57, 187, 59]
    assert archive.extract_all()[0]


@pytest.mark.parametrize("name", ["test_read_format_cab_lzx_16bit.cab", "test_read_format_cab_lzx_e8.cab"])
def test_lzx_cabinets_of_the_corpus_read(Tobrix, name):
    ok, report, _ = Tobrix(corpus_file(name)).extract_all()
    assert ok, report


def test_reserve_fields_are_passed_over(Tobrix):
    archive = Tobrix((CABS / "reserve_HFD.cab").read_bytes())
    assert [path for path, _, _ in archive] == ["test1.txt", "test2.txt"]
    assert archive.extract_all()[0]


def test_a_damaged_folder_fails_only_its_items(Tobrix):
    cabinet = bytearray((CABS / "mszip_lzx_qtm.cab").read_bytes())
    lzx_blocks = struct.unpack_from("<I", cabinet, 36 + 8)[0]
    cabinet[lzx_blocks + 8 + 10] ^= 0x40
    archive = Tobrix(bytes(cabinet))
    assert len(archive.extract(0)) == 57
    with pytest.raises(LookupError, match="^Can't decompress archive item$"):
        archive.extract(1)
    assert len(archive.extract(2)) == 59
    ok, report, _ = archive.extract_all()
    assert not ok
    assert [line.split("\t\t")[-1] for line in report.splitlines()] == ["OK", "NOT DECOMPRESSED", "OK"]


def test_damaged_lzx_history_is_not_data(Tobrix):
    # libarchive gave two bytes of leftover memory here, as whole.
    archive = Tobrix(corpus_file("test_read_format_cab_lzx_invalid_history.cab"))
    with pytest.raises(LookupError, match="^Can't decompress archive item$"):
        archive.extract(0)


def cabextract_listing(path):
    """(size, name) of every file cabextract lists, in its order."""
    listing = subprocess.run([tool("cabextract"), "-l", str(path)], capture_output=True, text=True, check=True).stdout
    rows = [line.split("|") for line in listing.splitlines() if line.count("|") == 2]
    return [(int(size), name.strip()) for size, _, name in rows[1:]]


def test_a_signature_that_begins_no_cabinet_is_searched_past(Tobrix):
    # libmspack's case: "MSCF" and a header the searcher's checks pass,
    # then the real cabinet four bytes on.
    path = CABS / "search_tricky1.cab"
    archive = Tobrix(path.read_bytes())
    assert [(size, name) for name, size, _ in archive] == cabextract_listing(path)
    assert archive.extract_all()[0]


def test_cabinets_after_text_are_found_as_cabextract_finds_them(Tobrix, tmp_path):
    # Lines of text, a cabinet holding a cabinet, more text, another: the
    # engine reads the first cabinet cabextract finds, detected as a
    # cabinet though no signature begins the data.
    inner = gcab_cabinet(tmp_path / "inner", {"hello.txt": b"hello\n"}, True)
    first = {"hello.cab": inner, "notes.txt": b"notes\n" * 40}
    second = {"there.txt": b"there\n"}
    data = (b"hello\n" + gcab_cabinet(tmp_path / "first", first, True) + b"there\n" +
            gcab_cabinet(tmp_path / "second", second, False))
    (tmp_path / "search.cab").write_bytes(data)
    expected = cabextract_listing(tmp_path / "search.cab")
    archive = Tobrix(data)
    assert [(size, name) for name, size, _ in archive] == expected[:len(first)]
    assert contents(archive) == first
    # cabextract goes on to the cabinets after the first; the engine reads one.
    assert [name for _, name in expected[len(first):]] == ["there.txt"]
