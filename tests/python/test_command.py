"""The tobrin command: its output, its exit codes, and nothing else on
standard output (the module's console log is kept off)."""

import io
import os
import pathlib
import subprocess
import sys
import tarfile

import pytest

from conftest import make_tar, make_zip

ENTRIES = [("b.txt", b"bravo" * 100), ("dir/", None), ("dir/a.txt", b"alpha")]


def tobrin(*arguments, cwd=None):
    environment = dict(os.environ)
    environment.pop("TOBRIN_LOG", None)
    return subprocess.run([sys.executable, "-m", "tobrin_cli", *map(str, arguments)], capture_output=True,
                          text=True, cwd=cwd, env=environment, timeout=120)


@pytest.fixture
def zip_file(tmp_path):
    path = tmp_path / "x.zip"
    path.write_bytes(make_zip(ENTRIES))
    return path


def damaged_zip(tmp_path):
    data = bytearray(make_zip([("good.txt", b"good"), ("bad.bin", os.urandom(100000))]))
    start = bytes(data).find(b"bad.bin") + 5000
    data[start:start + 32] = bytes(32)
    path = tmp_path / "damaged.zip"
    path.write_bytes(bytes(data))
    return path


def test_list_prints_the_listing_only(zip_file):
    process = tobrin("list", zip_file)
    assert process.returncode == 0 and process.stderr == ""
    lines = process.stdout.splitlines()
    assert [line.split()[0] for line in lines] == ["500", "0", "5", "505"]
    assert [line.rsplit("  ", 1)[1] for line in lines[:3]] == ["b.txt", "dir/", "dir/a.txt"]
    assert lines[-1].endswith("3 items")
    assert "Extension module" not in process.stdout


def test_list_shows_link_targets(tmp_path):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w") as archive:
        link = tarfile.TarInfo("link")
        link.type = tarfile.SYMTYPE
        link.linkname = "target.txt"
        archive.addfile(link)
    (tmp_path / "l.tar").write_bytes(buffer.getvalue())
    assert "link -> target.txt" in tobrin("list", tmp_path / "l.tar").stdout


def test_info(zip_file):
    process = tobrin("info", zip_file)
    assert (process.returncode, process.stdout, process.stderr) == (0, "format: zip\nitems: 3\n", "")


def test_test_reports_failures_with_status_1(zip_file, tmp_path):
    good = tobrin("test", zip_file)
    assert (good.returncode, good.stdout) == (0, "3 items OK\n")
    bad = tobrin("test", damaged_zip(tmp_path))
    assert bad.returncode == 1
    lines = bad.stdout.splitlines()
    assert lines[0].startswith("FAILED  bad.bin: item 1 'bad.bin': ")
    assert lines[-1] == "1 of 2 items failed"


def test_extract_all_and_named_items(zip_file, tmp_path):
    everything = tobrin("extract", zip_file, "-o", tmp_path / "all")
    assert (everything.returncode, everything.stdout, everything.stderr) == (0, "", "")
    assert (tmp_path / "all" / "dir" / "a.txt").read_bytes() == b"alpha"
    assert (tmp_path / "all" / "b.txt").read_bytes() == b"bravo" * 100
    folder = tobrin("extract", zip_file, "dir", cwd=tmp_path)
    assert folder.returncode == 0
    assert sorted(p.name for p in tmp_path.iterdir()) == ["all", "dir", "x.zip"]
    assert (tmp_path / "dir" / "a.txt").read_bytes() == b"alpha"


def test_extract_reports_failures_and_refusals(tmp_path):
    bad = tobrin("extract", damaged_zip(tmp_path), "-o", tmp_path / "out")
    assert bad.returncode == 1
    assert bad.stderr.splitlines() == ["bad.bin  100000  NOT DECOMPRESSED"]
    (tmp_path / "up.tar").write_bytes(make_tar([("../up.txt", b"up")]))
    refused = tobrin("extract", tmp_path / "up.tar", "-o", tmp_path / "out2")
    assert refused.returncode == 1
    assert "NOT DECOMPRESSED (path leaves the directory)" in refused.stderr
    assert not (tmp_path / "up.txt").exists()


@pytest.mark.parametrize("arguments", [
    [], ["list"], ["frobnicate", "x.zip"], ["list", "a", "b"], ["extract", "x.zip", "--bogus"],
], ids=["nothing", "no-archive", "unknown-command", "two-archives", "unknown-option"])
def test_usage_errors_exit_2_with_one_line(arguments, tmp_path):
    process = tobrin(*arguments, cwd=tmp_path)
    assert process.returncode == 2
    assert process.stdout == ""
    assert len(process.stderr.splitlines()) == 1 and process.stderr.startswith("tobrin: ")


def test_unopenable_archives_exit_2_with_one_line(tmp_path, zip_file):
    (tmp_path / "text.txt").write_text("no archive\n")
    for arguments in [["list", tmp_path / "missing.zip"], ["info", tmp_path / "text.txt"], ["test", tmp_path],
                      ["extract", zip_file, "no-such-item"]]:
        process = tobrin(*arguments)
        assert process.returncode == 2, arguments
        assert len(process.stderr.splitlines()) == 1 and "Traceback" not in process.stderr, arguments
        assert process.stdout == ""


def test_the_installed_console_script(zip_file):
    script = pathlib.Path(sys.executable).parent / "tobrin"
    assert script.exists(), "pip install . installs the tobrin command"
    process = subprocess.run([str(script), "info", str(zip_file)], capture_output=True, text=True, timeout=120)
    assert (process.returncode, process.stdout) == (0, "format: zip\nitems: 3\n")
