"""Compound files read through the module and compared with olefile: an
installer database that wixl writes, and files of both sector sizes that
the tests' own writer makes (cfb_writer.py), some damaged on purpose."""

import datetime
import struct
import subprocess
import zlib

import pytest

from cfb_writer import INSTALLER_CLASS, packed_name, patched, sample_tree, write_cfb
from conftest import noise, tool

olefile = pytest.importorskip("olefile", reason="olefile is one of the tests' packages (scripts/python_env.sh)")

ITEM_FAILS = "^Can't decompress archive item$"

WXS = """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="12345678-1234-1234-1234-123456789011" Name="Demo" Language="1033" Version="1.0.0"
           Manufacturer="Tobrin Tests" UpgradeCode="12345678-1234-1234-1234-123456789012">
    <Package InstallerVersion="200" Compressed="yes" Comments="demo"/>
    <Media Id="1" Cabinet="demo.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Demo">
          <Component Id="Main" Guid="12345678-1234-1234-1234-123456789013">
            <File Id="hello" Name="hello.txt" Source="hello.txt"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Complete" Level="1"><ComponentRef Id="Main"/></Feature>
  </Product>
</Wix>
"""


def shown(name):
    """A name as the module lists it: control characters as [n]."""
    return "".join(f"[{ord(c)}]" if ord(c) < 0x20 else c for c in name)


def streams_of(data):
    """{path: data} of every stream, as olefile reads them."""
    with olefile.OleFileIO(data) as ole:
        return {"/".join(shown(part) for part in entry): ole.openstream(entry).read() for entry in ole.listdir()}


def module_streams(archive):
    return {archive.file_path(i): archive.extract(i) for i in range(archive.files_in_arch())
            if not archive.info(i).is_dir}


@pytest.fixture(scope="module")
def msi(tmp_path_factory):
    folder = tmp_path_factory.mktemp("msi")
    (folder / "hello.txt").write_bytes(noise(20000, 3))
    (folder / "demo.wxs").write_text(WXS)
    subprocess.run([tool("wixl"), "-o", "demo.msi", "demo.wxs"], cwd=folder, check=True)
    return folder / "demo.msi"


def test_installer_database_lists_unpacked_names_and_olefiles_data(Tobrix, msi):
    data = msi.read_bytes()
    archive = Tobrix(data)
    assert archive.format == "compound"
    ours = module_streams(archive)
    with olefile.OleFileIO(data) as ole:
        theirs = [ole.openstream(entry).read() for entry in ole.listdir()]
    # Same streams (olefile leaves the names packed).
    assert sorted(map(zlib.crc32, ours.values())) == sorted(map(zlib.crc32, theirs))
    assert all(not 0x3800 <= ord(c) <= 0x4840 for name in ours for c in name)
    tables = subprocess.run([tool("msiinfo"), "tables", str(msi)], capture_output=True, text=True,
                            check=True).stdout.split()
    for table in ("File", "Component", "Directory", "Feature", "Media"):
        assert table in tables
        assert "!" + table in ours
    assert {"!_Tables", "!_StringPool", "!_StringData", "!_Columns", "[5]SummaryInformation"} <= set(ours)
    cabinet = subprocess.run([tool("msiinfo"), "extract", str(msi), "demo.cab"], capture_output=True,
                             check=True).stdout
    assert ours["demo.cab"] == cabinet


@pytest.mark.parametrize("sector_size", [512, 4096])
@pytest.mark.parametrize("scatter", [False, True])
def test_written_files_match_olefile(Tobrix, sector_size, scatter):
    data, _ = write_cfb(sample_tree(), sector_size=sector_size, scatter=scatter)
    archive = Tobrix(data)
    assert module_streams(archive) == streams_of(data)
    folders = [archive.file_path(i) for i in range(archive.files_in_arch()) if archive.info(i).is_dir]
    assert sorted(folders) == ["ObjectPool", "ObjectPool/_1234"]
    with olefile.OleFileIO(data) as ole:
        for index in range(archive.files_in_arch()):
            expected = ole.getmtime(archive.file_path(index).replace("[5]", "\x05").replace("[1]", "\x01"))
            assert archive.info(index).mtime == expected.replace(tzinfo=datetime.timezone.utc)


def test_fat_sectors_beyond_the_header_are_found_through_the_difat(Tobrix):
    # 8 MiB in 512-byte sectors: the FAT takes 129 sectors, 20 of them
    # listed by a DIFAT sector; the stream's last sectors are linked there.
    tree = {"big": noise(8 << 20, 4), "small": b"tail"}
    data, layout = write_cfb(tree)
    assert layout.difat_sectors
    archive = Tobrix(data)
    assert module_streams(archive) == streams_of(data) == tree


def test_loop_in_a_fat_chain_fails_that_stream_only(Tobrix):
    tree = {"one": noise(20000, 5), "two": noise(20000, 6)}
    data, layout = write_cfb(tree, scatter=True)
    sectors = layout.stream_sectors["one"]
    data = patched(data, layout.fat_entry_offset(sectors[10]), struct.pack("<I", sectors[3]))
    archive = Tobrix(data)
    paths = [archive.file_path(i) for i in range(archive.files_in_arch())]
    assert sorted(paths) == ["one", "two"]
    with pytest.raises(LookupError, match=ITEM_FAILS):
        archive.extract(paths.index("one"))
    assert archive.extract(paths.index("two")) == tree["two"]


def test_loop_in_the_directory_lists_every_entry_once(Tobrix):
    tree = {name: name.encode() * 3 for name in ("alpha", "beta", "gamma", "delta", "epsilon")}
    data, layout = write_cfb(tree)
    # The last sibling's right link goes back to the tree's top.
    top = struct.unpack_from("<I", data, layout.entry_offset(0) + 0x4C)[0]
    for name, index in layout.entry_index.items():
        at = layout.entry_offset(index) + 0x48
        if struct.unpack_from("<I", data, at)[0] == 0xFFFFFFFF and index != top:
            data = patched(data, at, struct.pack("<I", top))
            break
    archive = Tobrix(data)
    assert module_streams(archive) == tree


def test_forged_size_and_cut_file_fail_the_stream(Tobrix):
    tree = {"a": noise(9000, 7), "b": noise(9000, 8)}
    data, layout = write_cfb(tree)
    # Version 3 files keep 32-bit sizes: the high half is left alone.
    forged = patched(data, layout.entry_offset(layout.entry_index["a"]) + 0x78, struct.pack("<Q", 0xFFFF_FFFF_7FFF_FFF0))
    archive = Tobrix(forged)
    index = [archive.file_path(i) for i in range(2)].index("a")
    assert archive.info(index).size <= len(forged)
    with pytest.raises(LookupError, match=ITEM_FAILS):
        archive.extract(index)
    cut = data[:layout.offset(layout.stream_sectors["b"][5])]
    archive = Tobrix(cut)
    streams = {archive.file_path(i): i for i in range(2)}
    assert archive.extract(streams["a"]) == tree["a"]
    with pytest.raises(LookupError, match=ITEM_FAILS):
        archive.extract(streams["b"])


def test_packed_names_only_in_installer_files(Tobrix):
    tree = {packed_name("Binary", table=True): b"x", packed_name("icon.ico"): b"y"}
    installer = Tobrix(write_cfb(tree, root_clsid=INSTALLER_CLASS)[0])
    assert sorted(installer.file_path(i) for i in range(2)) == ["!Binary", "icon.ico"]
    # No class and no table mark: the names stay as stored.
    plain = Tobrix(write_cfb({packed_name("icon.ico"): b"y"})[0])
    assert plain.file_path(0) == packed_name("icon.ico")
