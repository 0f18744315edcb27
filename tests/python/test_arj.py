"""ARJ archives that arj writes at test time, read through the module and
compared with what `arj x` extracts from them: every method, folders,
garbled items (the module has no password to give) and volumes."""

import datetime
import os
import subprocess

import pytest

from conftest import noise, tool

ITEM_FAILS = "^Can't decompress archive item$"


def make_tree(root):
    (root / "docs" / "deep").mkdir(parents=True)
    words = b"archive window huffman literal match distance block "
    files = {
        "text.txt": b"".join(words[i % 7:] + b"%d\n" % i for i in range(3000)),
        "random.bin": noise(30000, 1),
        "empty": b"",
        "docs/deep/zeros.bin": bytes(100000),
        "docs/readme": b"read me\n",
    }
    for path, data in files.items():
        (root / path).write_bytes(data)
    stamp = datetime.datetime(2020, 2, 29, 13, 14, 16, tzinfo=datetime.timezone.utc).timestamp()
    for path in [*files, "docs", "docs/deep"]:
        os.utime(root / path, (stamp, stamp))
    return files


def arj(*args, cwd):
    subprocess.run([tool("arj"), *args, "-y"], cwd=cwd, check=True, capture_output=True)


def extracted_by_arj(archive, folder):
    folder.mkdir()
    arj("x", str(archive), cwd=folder)
    return {str(path.relative_to(folder)): path.read_bytes() for path in folder.rglob("*") if path.is_file()}


@pytest.mark.parametrize("method", [0, 1, 2, 3, 4])
def test_every_method_reads_as_arj_extracts(Tobrix, tmp_path, method):
    source = tmp_path / "source"
    source.mkdir()
    files = make_tree(source)
    archive_path = tmp_path / "test.arj"
    arj("a", f"-m{method}", "-r", "-a1", str(archive_path), "*", cwd=source)
    archive = Tobrix(archive_path.read_bytes())
    assert archive.format == "arj"
    ours = {}
    folders = set()
    for index in range(archive.files_in_arch()):
        info = archive.info(index)
        assert info.mtime == datetime.datetime(2020, 2, 29, 13, 14, 16, tzinfo=datetime.timezone.utc)
        if info.is_dir:
            folders.add(info.path)
        else:
            ours[info.path] = archive.extract(index)
    assert ours == extracted_by_arj(archive_path, tmp_path / "out") == files
    assert folders == {"docs", "docs/deep"}


def test_garbled_items_fail_without_a_password(Tobrix, tmp_path):
    source = tmp_path / "source"
    source.mkdir()
    make_tree(source)
    archive_path = tmp_path / "garbled.arj"
    arj("a", "-m1", "-gsecret", str(archive_path), "text.txt", cwd=source)
    archive = Tobrix(archive_path.read_bytes())
    assert archive.info(0).encrypted is True
    with pytest.raises(LookupError, match=ITEM_FAILS):
        archive.extract(0)


def test_item_continued_in_the_next_volume_fails(Tobrix, tmp_path):
    source = tmp_path / "source"
    source.mkdir()
    files = make_tree(source)
    archive_path = tmp_path / "split.arj"
    arj("a", "-m0", "-v20k", str(archive_path), "docs/readme", "random.bin", cwd=source)
    archive = Tobrix(archive_path.read_bytes())
    assert [archive.file_path(i) for i in range(archive.files_in_arch())] == ["docs/readme", "random.bin"]
    assert archive.extract(0) == files["docs/readme"]
    with pytest.raises(LookupError, match=ITEM_FAILS):
        archive.extract(1)


def test_damaged_data_fails_its_item_and_the_others_read(Tobrix, tmp_path):
    source = tmp_path / "source"
    source.mkdir()
    files = make_tree(source)
    archive_path = tmp_path / "test.arj"
    arj("a", "-m1", str(archive_path), "text.txt", "random.bin", cwd=source)
    data = bytearray(archive_path.read_bytes())
    data[data.index(b"text.txt") + 200] ^= 0x04
    archive = Tobrix(bytes(data))
    with pytest.raises(LookupError, match=ITEM_FAILS):
        archive.extract(0)
    assert archive.extract(1) == files["random.bin"]
