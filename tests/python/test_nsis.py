"""NSIS installers as makensis builds them at test time (each compressor,
solid or not, ANSI and Unicode), and the committed data blocks in
tests/data/nsis. The items are the files the script installs, named by
their install paths: "$INSTDIR/sub/file.txt"."""

import pathlib
import shutil
import subprocess

import pytest

from conftest import noise

NSIS = pathlib.Path(__file__).resolve().parents[1] / "data" / "nsis"

FILES = {
    "a.txt": b"hello world\n",
    "empty.bin": b"",
    "sub/deep/numbers.txt": b"".join(b"%d\n" % (i * 7919 % 100003) for i in range(30000)),
    "sub/noise.bin": noise(70000, 3),
}


def makensis_installer(tmp_path, files, compressor, unicode):
    if shutil.which("makensis") is None:
        pytest.skip("makensis (nsis) is not installed: scripts/setup.sh --for-tests installs it")
    lines = ['Name "T"', 'OutFile "out.exe"', 'InstallDir "$PROGRAMFILES\\Test"', "RequestExecutionLevel user",
             'Section "Main"']
    for name, data in files.items():
        (tmp_path / "in" / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / "in" / name).write_bytes(data)
        folder = str(pathlib.PurePosixPath(name).parent).replace("/", "\\")
        lines += [f'  SetOutPath "$INSTDIR{"" if folder == "." else chr(92) + folder}"', f'  File "in/{name}"']
    lines += ['  SetOutPath "$LOCALAPPDATA\\T"', '  File /oname=copy.txt "in/a.txt"', "SectionEnd"]
    (tmp_path / "setup.nsi").write_text("\n".join(lines) + "\n")
    subprocess.run(["makensis", "-V1", f"-XUnicode {'true' if unicode else 'false'}", f"-XSetCompressor {compressor}",
                    "setup.nsi"], cwd=tmp_path, check=True, capture_output=True)
    return (tmp_path / "out.exe").read_bytes()


def expected(files):
    items = {f"$INSTDIR/{name}": data for name, data in files.items()}
    items["$LOCALAPPDATA/T/copy.txt"] = files["a.txt"]
    return items


@pytest.mark.parametrize("unicode", [True, False], ids=["unicode", "ansi"])
@pytest.mark.parametrize("compressor", ["zlib", "bzip2", "lzma", "/SOLID zlib", "/SOLID bzip2", "/SOLID lzma"])
def test_installers_read_as_their_files(Tobrix, tmp_path, compressor, unicode):
    archive = Tobrix(makensis_installer(tmp_path, FILES, compressor, unicode))
    assert {path: data for path, _, data in archive} == expected(FILES)
    ok, report, items = archive.extract_all()
    assert ok, report
    assert {path: data for path, _, data in items} == expected(FILES)


def test_a_data_block_alone_is_recognised(Tobrix):
    archive = Tobrix((NSIS / "solid-lzma-unicode.bin").read_bytes())
    assert archive.format == "nsis"
    assert dict((path, data) for path, _, data in archive)["$INSTDIR/docs/café.txt"] == b"unicode name\n"


def test_an_installer_failing_its_checksum_fails_its_files(Tobrix, tmp_path):
    installer = bytearray(makensis_installer(tmp_path, FILES, "lzma", True))
    installer[700] ^= 0x01  # in the installer's program, which the checksum covers
    archive = Tobrix(bytes(installer))
    with pytest.raises(LookupError, match="^Can't decompress archive item$") as raised:
        archive.extract(0)
    assert "CRC Failed" in str(raised.value.__cause__)
    ok, report, _ = archive.extract_all()
    assert not ok


@pytest.mark.parametrize("name", ["zlib-ansi.bin", "lzma-ansi.bin", "solid-lzma-unicode.bin"])
def test_truncated_blocks_fail_their_last_files(Tobrix, name):
    data = (NSIS / name).read_bytes()
    archive = Tobrix(data[: len(data) * 2 // 3])
    ok, report, items = archive.extract_all()
    assert not ok
    assert "$INSTDIR/a.txt" in {path for path, _, _ in items}


def test_a_solid_bzip2_block_cut_short_is_no_installer(Tobrix):
    # The script's header is in the stream's one block, which bzip2 can
    # decode only whole.
    data = (NSIS / "solid-bzip2-ansi.bin").read_bytes()
    with pytest.raises(ValueError, match="^Can't open archive$"):
        Tobrix(data[: len(data) * 2 // 3])
