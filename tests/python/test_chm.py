"""Compiled HTML help (CHM): files chmcmd compiles at test time from a
project, and the committed tests/data/chm/pages.chm. Every file of the
directory is an item, named without the leading '/', the viewer's own
"#..."/"$..." files and the "::DataSpace/..." ones included."""

import pathlib
import shutil
import subprocess

import pytest

from conftest import noise

CHMS = pathlib.Path(__file__).resolve().parents[1] / "data" / "chm"

PAGES = {
    "index.html": b"<html><head><title>Index</title></head><body><a href='sub/a.html'>a</a></body></html>\n",
    "sub/a.html": b"<html><head><title>A</title></head><body>A page</body></html>\n",
    "sub/deeper/notes.txt": b"".join(b"note %d: some text that compresses well\n" % i for i in range(4000)),
    "sub/deeper/noise.bin": noise(150000, 7),
}


def chmcmd_help(tmp_path, files):
    if shutil.which("chmcmd") is None:
        pytest.skip("chmcmd (fp-utils) is not installed: scripts/setup.sh --for-tests installs it")
    for name, data in files.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(data)
    project = (
        "[OPTIONS]\nCompiled file=out.chm\nDefault topic=index.html\nTitle=Test\n\n[FILES]\n" + "\n".join(files) + "\n"
    )
    (tmp_path / "out.hhp").write_text(project)
    subprocess.run(["chmcmd", "out.hhp"], cwd=tmp_path, check=True, capture_output=True)
    return (tmp_path / "out.chm").read_bytes()


def test_chmcmd_help_reads_as_its_project(Tobrix, tmp_path):
    archive = Tobrix(chmcmd_help(tmp_path, PAGES))
    assert archive.format == "chm"
    items = {path: data for path, _, data in archive}
    assert {path: items[path] for path in PAGES} == PAGES
    assert "#SYSTEM" in items and "::DataSpace/Storage/MSCompressed/Content" in items
    assert not any(path.startswith("/") for path in items)
    ok, report, extracted = archive.extract_all()
    assert ok, report
    assert {path: data for path, _, data in extracted} == items


def test_committed_help_reads_as_its_project(Tobrix):
    archive = Tobrix((CHMS / "pages.chm").read_bytes())
    expected = {
        str(path.relative_to(CHMS / "pages")): path.read_bytes()
        for path in (CHMS / "pages").rglob("*")
        if path.is_file() and path.suffix != ".hhp"
    }
    items = {path: data for path, _, data in archive}
    assert {path: items[path] for path in expected} == expected


def test_help_files_cut_short_fail_their_items(Tobrix):
    data = (CHMS / "pages.chm").read_bytes()
    archive = Tobrix(data[: len(data) - 4000])
    ok, report, _ = archive.extract_all()
    assert not ok
    (line,) = [line for line in report.splitlines() if "sub/list.txt" in line]
    assert line.split("\t\t")[-1] != "OK"
    paths = [archive.file_path(i) for i in range(archive.files_in_arch())]
    with pytest.raises(LookupError, match="^Can't decompress archive item$"):
        archive.extract(paths.index("sub/list.txt"))


def test_damaged_headers_are_not_help_files(Tobrix):
    data = bytearray((CHMS / "pages.chm").read_bytes())
    data[0x48:0x50] = (0x7FFFFFF0).to_bytes(8, "little")  # the directory past the end
    with pytest.raises(ValueError, match="^Can't open archive$"):
        Tobrix(bytes(data))
