"""Tobrix.from_path: the archive read from its file as the engine needs it,
never loaded whole."""

import os
import pathlib
import sys
import tarfile
import textwrap

import pytest

from conftest import make_tar, make_zip, run_python

ENTRIES = [("a.txt", b"alpha\n" * 100), ("dir/", None), ("dir/b.bin", bytes(range(256)) * 40)]


@pytest.mark.parametrize("as_path", [str, pathlib.Path, os.fsencode], ids=["str", "PathLike", "bytes"])
def test_from_path_answers_as_the_bytes_do(Tobrix, tmp_path, as_path):
    data = make_zip(ENTRIES)
    (tmp_path / "x.zip").write_bytes(data)
    from_file = Tobrix.from_path(as_path(tmp_path / "x.zip"))
    in_memory = Tobrix(data)
    assert type(from_file) is Tobrix
    assert from_file.format == "zip"
    assert from_file.files_in_arch() == in_memory.files_in_arch()
    assert list(from_file) == list(in_memory)
    assert from_file.extract_all() == in_memory.extract_all()
    assert from_file.info(2) == in_memory.info(2)


def test_a_derived_class_gets_its_own_type(Tobrix, tmp_path):
    class Derived(Tobrix):
        pass

    (tmp_path / "x.tar").write_bytes(make_tar(ENTRIES))
    archive = Derived.from_path(tmp_path / "x.tar")
    assert type(archive) is Derived and archive.format == "tar"


def test_missing_file_and_folder(Tobrix, tmp_path):
    with pytest.raises(FileNotFoundError) as missing:
        Tobrix.from_path(tmp_path / "missing.zip")
    assert missing.value.filename == str(tmp_path / "missing.zip")
    with pytest.raises(FileNotFoundError):
        Tobrix.from_path(tmp_path / "no" / "such" / "folder.zip")
    with pytest.raises(OSError):
        Tobrix.from_path(tmp_path)


def test_not_an_archive_and_bad_arguments(Tobrix, tmp_path):
    (tmp_path / "text.txt").write_bytes(b"just some text, no archive here\n" * 10)
    (tmp_path / "empty").write_bytes(b"")
    for name in ["text.txt", "empty"]:
        with pytest.raises(ValueError, match="^Can't open archive$") as refused:
            Tobrix.from_path(tmp_path / name)
        assert isinstance(refused.value.__cause__, RuntimeError)
    with pytest.raises(TypeError):
        Tobrix.from_path(3)
    with pytest.raises(ValueError):
        Tobrix.from_path("with\0nul")


def test_a_file_cut_short_after_opening_fails_its_items(Tobrix, tmp_path):
    payload = os.urandom(3 << 20)
    path = tmp_path / "x.tar"
    path.write_bytes(make_tar([("big.bin", payload), ("small.txt", b"small")]))
    archive = Tobrix.from_path(path)
    os.truncate(path, 1 << 20)
    for index in range(2):
        with pytest.raises(LookupError, match="^Can't decompress archive item$"):
            archive.extract(index)
    ok, report, items = archive.extract_all()
    assert not ok and items == []
    assert archive.files_in_arch() == 2
    # Grown back, the same object reads it again.
    path.write_bytes(make_tar([("big.bin", payload), ("small.txt", b"small")]))
    assert archive.extract(1) == b"small"


CHILD = textwrap.dedent("""
    import resource, sys, tarfile
    import tobrin

    def vm_size():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    limit = vm_size() + (512 << 20)
    big = limit + (512 << 20)
    path = sys.argv[1]
    with open(path, "wb") as out:
        info = tarfile.TarInfo("big.bin")
        info.size = big
        out.write(info.tobuf(format=tarfile.PAX_FORMAT))
        out.seek(out.tell() + big)  # a hole: the file takes no room on disk
        small = tarfile.TarInfo("small.txt")
        small.size = 5
        out.write(small.tobuf(format=tarfile.PAX_FORMAT) + b"small".ljust(512, b"\\0") + bytes(1024))
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    archive = tobrin.Tobrix.from_path(path)
    print(archive.files_in_arch(), archive.file_size(0) > limit, archive.extract(1))
""")


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
def test_a_file_larger_than_the_address_space_limit(tmp_path):
    path = tmp_path / "huge.tar"
    process = run_python(CHILD.replace("sys.argv[1]", repr(str(path))), env={"TOBRIN_LOG": "off"})
    assert process.returncode == 0, process.stderr.decode()
    assert process.stdout.decode().split() == ["2", "True", "b'small'"]
