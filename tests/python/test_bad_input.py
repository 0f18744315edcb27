"""Damaged and hostile bytes end in the specified exception or a correct
result; the interpreter survives all of them."""

import pathlib
import random
import zipfile

import pytest

from conftest import CORPUS, corpus_file, make_tar, make_zip


MAX_EXTRACTED = 256 << 20


def exercise(Tobrix, data):
    """Everything a caller can ask; only the documented exceptions may come."""
    try:
        archive = Tobrix(data)
    except ValueError as error:
        assert str(error) == "Can't open archive"
        return
    count = archive.files_in_arch()
    assert count >= 0
    # Some real archives hold sparse files of gigabytes; their data is real,
    # but holding it in memory only measures the machine.
    huge = [index for index in range(count) if archive.file_size(index) > MAX_EXTRACTED]
    for index in range(count):
        methods = (archive.file_path, archive.file_size) + (() if index in huge else (archive.extract,))
        for method in methods:
            try:
                method(index)
            except LookupError as error:
                assert str(error) in ("Can't decompress archive item", "Can't get item's size",
                                      "Can't get item's filename")
                # The cause says why; for data and size it names the item too.
                assert type(error.__cause__) is RuntimeError
                if method.__name__ != "file_path":
                    assert str(error.__cause__).startswith(f"item {index} ")
    if huge:
        return
    ok, report, items = archive.extract_all()
    assert report.count("\n") >= count  # a stored path may hold line feeds too
    assert len(items) <= count
    try:
        for _ in archive:
            pass
    except LookupError:
        pass


def mutations(data, rounds, seed):
    generator = random.Random(seed)
    for _ in range(rounds):
        damaged = bytearray(data)
        for _ in range(generator.randint(1, 8)):
            position = generator.randrange(len(damaged))
            damaged[position] = generator.randrange(256)
        yield bytes(damaged)
        yield data[: generator.randrange(len(data))]


SEEDS = {
    "zip": lambda: make_zip([("a.txt", b"hello " * 200), ("d/", None), ("d/b", bytes(range(256)) * 8)]),
    "tar": lambda: make_tar([("a.txt", b"hello " * 200), ("d/", None), ("d/b", bytes(range(256)) * 8)]),
    "7z": lambda: corpus_file("test_read_format_7zip_lzma2.7z"),
    "rar5": lambda: corpus_file("test_read_format_rar5_multiple_files.rar"),
    "cab": lambda: corpus_file("test_read_format_cab_2.cab"),
    "iso": lambda: corpus_file("test_read_format_iso.iso"),
}


@pytest.mark.parametrize("kind", sorted(SEEDS))
def test_mutated_archives(Tobrix, kind):
    seed = SEEDS[kind]()
    for index, data in enumerate(mutations(seed, 60, seed=len(seed))):
        exercise(Tobrix, data)


CORRUPT = sorted(
    line.split("\t")[0].split("/", 1)[1]
    for line in (CORPUS.parent / "MANIFEST.tsv").read_text().splitlines()[1:]
    if "(corrupt" in line or "truncated" in line
) if (CORPUS.parent / "MANIFEST.tsv").exists() else []


@pytest.mark.parametrize("name", CORRUPT)
def test_corrupt_real_world_archives(Tobrix, name):
    exercise(Tobrix, corpus_file(name))


def test_whole_corpus_is_answered(Tobrix):
    for path in sorted(CORPUS.iterdir()):
        if path.stat().st_size <= 4 * 1024 * 1024:
            exercise(Tobrix, path.read_bytes())


def test_forged_zip_size_does_not_allocate_it(Tobrix):
    data = bytearray(make_zip([("a", b"x" * 100)], zipfile.ZIP_STORED))
    central = data.rindex(b"PK\x01\x02")
    data[central + 24:central + 28] = (0xFFFFFFF0).to_bytes(4, "little")
    exercise(Tobrix, bytes(data))


def test_random_bytes_with_signatures(Tobrix):
    generator = random.Random(7)
    prefixes = [b"PK\x03\x04", b"7z\xbc\xaf\x27\x1c", b"Rar!\x1a\x07\x01\x00", b"Rar!\x1a\x07\x00", b"\x1f\x8b\x08",
                b"BZh9", b"\xfd7zXZ\x00", b"MSCF", b"\x5d\x00\x00", b"xar!\x00\x1c", b"!<arch>\n", b"070701",
                b"\xed\xab\xee\xdb", b"\x1f\x9d"]
    for prefix in prefixes:
        for length in (0, 10, 100, 5000):
            exercise(Tobrix, prefix + bytes(generator.randrange(256) for _ in range(length)))
