"""CramFS images, as mkfs.cramfs writes them at test time, read through the
module: folders, files, a symbolic link (its target as its data), a hard
link, a sparse file and a non-ASCII name, in both byte orders."""

import os
import subprocess

import pytest

from conftest import tool


def make_tree(root):
    (root / "sub").mkdir(parents=True)
    (root / "hello.txt").write_bytes(b"hello\n")
    (root / "empty").write_bytes(b"")
    (root / "sub" / "numbers.txt").write_bytes(b"".join(b"%d\n" % i for i in range(20000)))
    (root / "sub" / "café.txt").write_bytes("non-ASCII\n".encode())
    os.symlink("hello.txt", root / "link")
    os.link(root / "hello.txt", root / "hard")
    with open(root / "sparse", "wb") as sparse:
        sparse.truncate(30000)


@pytest.fixture(params=["little", "big"])
def image(request, tmp_path):
    make_tree(tmp_path / "tree")
    path = tmp_path / "image.cramfs"
    subprocess.run([tool("mkfs.cramfs"), "-N", request.param, str(tmp_path / "tree"), str(path)],
                   check=True, capture_output=True)
    return path.read_bytes()


def test_files_folders_and_links(Tobrix, image, tmp_path):
    archive = Tobrix(image)
    items = {path: data for path, size, data in archive}
    expected_files = {
        "hello.txt": b"hello\n",
        "hard": b"hello\n",
        "empty": b"",
        "sparse": bytes(30000),
        "sub/numbers.txt": (tmp_path / "tree" / "sub" / "numbers.txt").read_bytes(),
        "sub/café.txt": "non-ASCII\n".encode(),
    }
    for path, data in expected_files.items():
        assert items[path] == data, path
    assert items["link"] == b"hello.txt"
    assert items["sub"] is None  # a folder
    assert sorted(items) == sorted([*expected_files, "link", "sub"])
    ok, report, _ = archive.extract_all()
    assert ok, report


def test_a_damaged_block_fails_only_its_file(Tobrix, image):
    damaged = bytearray(image)
    # The numbers file is the only one long enough to span several blocks:
    # damage the middle of the image, inside its compressed data.
    at = len(image) // 2
    damaged[at:at + 8] = bytes(8)
    archive = Tobrix(bytes(damaged))
    paths = [archive.file_path(i) for i in range(archive.files_in_arch())]
    ok, report, _ = archive.extract_all()
    assert not ok
    failing = [line.split("\t")[0] for line in report.splitlines() if "NOT DECOMPRESSED" in line]
    assert failing == ["sub/numbers.txt"]
    assert archive.extract(paths.index("hello.txt")) == b"hello\n"
    with pytest.raises(LookupError):
        archive.extract(paths.index("sub/numbers.txt"))
