"""LZH archives written by the archivers of many systems, with methods that
libarchive's reader refuses (-lh1-, -lh4-, -lhx-), read through the module:
every item comes out with the data that tests/data/lzh/expected.tsv states."""

import pathlib
import zlib

import pytest

LZH = pathlib.Path(__file__).resolve().parents[1] / "data" / "lzh"

# Archives recognised by the "-lh" method of their first header, and (last
# rows) by the other methods LZH archivers wrote: LArc's -lz4-, -lz5- and
# -lzs-, PMarc's -pm0- to -pm2-.
ARCHIVES = [
    "lha_amiga_122/lh1.lzh",
    "lha_amiga_122/lh4.lzh",
    "lha213/lh5.lzh",
    "lha_amiga_212/lh6.lzh",
    "explzh_723/h1_lh7.lzh",
    "unlha32/h2_lhx.lzh",
    "lha_os2_208/h3_lh5.lzh",
    "lha_os9_211c/h1_lh1.lzh",
    "lha_osk_201/h2_lh5.lzh",
    "morphos_lha_2717/h2_lh6.lzh",
    "lha_x68k_213/h1_subdir.lzh",
    "lha_unix114i/h2_symlink2.lzh",
    "regression/multiple.lzh",
    "larc333/lz4.lzs",
    "larc333/lz5.lzs",
    "generated/lzs/lzs.lzs",
    "lharc_atari_313a/h2_lz5.lzh",
    "pmarc124/pm0.pma",
    "pmarc124/pm1.pma",
    "pmarc2/pm2.pma",
]


def expected_items(name):
    rows = []
    for line in (LZH / "expected.tsv").read_text().splitlines():
        if line.startswith("#") or not line:
            continue
        archive, _, path, kind, size, crc16, crc32, target, result = line.split("\t")
        if archive == name:
            rows.append((path, kind, int(size), crc16, crc32, target))
    return rows


def lzh_crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return f"{crc:04x}"


@pytest.mark.parametrize("name", ARCHIVES)
def test_every_item_reads_with_its_data(Tobrix, name):
    archive = Tobrix((LZH / name).read_bytes())
    expected = expected_items(name)
    assert archive.files_in_arch() == len(expected)
    for index, (path, kind, size, crc16, crc32, target) in enumerate(expected):
        assert archive.file_path(index) == path
        data = archive.extract(index)
        if kind == "dir":
            assert data is None
        elif kind == "link":
            assert data == target.encode()
        else:
            assert archive.file_size(index) == size
            assert len(data) == size
            assert lzh_crc16(data) == crc16
            assert f"{zlib.crc32(data):08x}" == crc32


def test_damaged_item_fails_and_the_others_read(Tobrix):
    data = bytearray((LZH / "regression/multiple.lzh").read_bytes())
    data[data.index(b"second-file, 2")] ^= 0x01
    archive = Tobrix(bytes(data))
    with pytest.raises(LookupError, match="^Can't decompress archive item$"):
        archive.extract(2)
    assert [archive.extract(i) for i in (0, 1, 3, 4)] == [
        b"first file\n", b"second file, 1\n", b"third file\n", b"fourth file\n"
    ]
