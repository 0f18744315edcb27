"""Writes UDIF disk images (.dmg) for the tests from a raw disk.

The image is what disk utilities write: the disk cut into chunks of a few
sectors, each stored raw, compressed (zlib, bzip2, xz, ADC) or as a
zero-fill entry, a block table ("mish") per partition in the XML property
list, and the 512-byte "koly" trailer. Runs as a script for the C++ tests:

    python3 dmg_fixtures.py RAW OUT [--method zlib] [--chunk-sectors 2048]
                            [--partitions 1]
"""

import argparse
import base64
import bz2
import lzma
import struct
import zlib

SECTOR = 512

ZERO_FILL = 0x00000000
RAW = 0x00000001
IGNORED = 0x00000002
ADC = 0x80000004
ZLIB = 0x80000005
BZIP2 = 0x80000006
LZFSE = 0x80000007
LZMA = 0x80000008
COMMENT = 0x7FFFFFFE
TERMINATOR = 0xFFFFFFFF


def adc_compress(data):
    """Greedy ADC: copies of 3 to 67 bytes from up to 64 KiB back (the short
    two-byte code where it fits), literal runs of up to 128 bytes."""
    out = bytearray()
    literals = bytearray()
    recent = {}

    def flush():
        for start in range(0, len(literals), 128):
            run = literals[start:start + 128]
            out.append(0x80 | (len(run) - 1))
            out.extend(run)
        literals.clear()

    i = 0
    while i < len(data):
        key = bytes(data[i:i + 3])
        candidate = recent.get(key) if len(key) == 3 else None
        if len(key) == 3:
            recent[key] = i
        length = 0
        if candidate is not None and 0 < i - candidate <= 65536:
            while length < 67 and i + length < len(data) and data[candidate + length] == data[i + length]:
                length += 1
        distance = i - candidate - 1 if length else 0
        # Three bytes reach only 1 KiB back; further copies take four.
        if length >= 4 or (length == 3 and distance < 1024):
            flush()
            if length <= 18 and distance < 1024:
                out.append(((length - 3) << 2) | (distance >> 8))
                out.append(distance & 0xFF)
            else:
                out.append(0x40 | (length - 4))
                out.extend(struct.pack(">H", distance))
            i += length
        else:
            literals.append(data[i])
            i += 1
    flush()
    return bytes(out)


COMPRESSORS = {
    "raw": (RAW, lambda data: data),
    "zlib": (ZLIB, zlib.compress),
    "bzip2": (BZIP2, bz2.compress),
    "xz": (LZMA, lambda data: lzma.compress(data, format=lzma.FORMAT_XZ)),
    "adc": (ADC, adc_compress),
}


def chunk_kinds(method):
    """Each chunk's compression in turn: one method, or "mixed" for all."""
    names = list(COMPRESSORS) if method == "mixed" else [method]
    index = 0
    while True:
        yield names[index % len(names)]
        index += 1


def chunk_entry(kind, sector, sectors, offset, length):
    return struct.pack(">II QQQQ", kind, 0, sector, sectors, offset, length)


def block_table(first_sector, sectors, data_offset, entries, crc, ident):
    header = b"mish" + struct.pack(">IQQQII", 1, first_sector, sectors, data_offset, 0x208, ident)
    header += bytes(24)
    header += struct.pack(">II", 2, 32) + struct.pack(">I", crc) + bytes(124)
    header += struct.pack(">I", len(entries))
    assert len(header) == 204
    return header + b"".join(entries)


def property_list(tables):
    parts = []
    for index, table in enumerate(tables):
        data = base64.b64encode(table).decode()
        lines = "\n".join("\t\t\t\t" + data[i:i + 52] for i in range(0, len(data), 52))
        parts.append(
            "\t\t\t<dict>\n"
            "\t\t\t\t<key>Attributes</key>\n\t\t\t\t<string>0x0050</string>\n"
            f"\t\t\t\t<key>CFName</key>\n\t\t\t\t<string>part {index}</string>\n"
            f"\t\t\t\t<key>Data</key>\n\t\t\t\t<data>\n{lines}\n\t\t\t\t</data>\n"
            f"\t\t\t\t<key>ID</key>\n\t\t\t\t<string>{index - 1}</string>\n"
            f"\t\t\t\t<key>Name</key>\n\t\t\t\t<string>part {index}</string>\n"
            "\t\t\t</dict>\n")
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
            '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
            '<plist version="1.0">\n<dict>\n\t<key>resource-fork</key>\n\t<dict>\n'
            "\t\t<key>blkx</key>\n\t\t<array>\n" + "".join(parts) +
            "\t\t</array>\n\t</dict>\n</dict>\n</plist>\n").encode()


def trailer(data_fork_length, xml_offset, xml_length, data_crc, sectors):
    koly = bytearray(512)
    struct.pack_into(">4sIII", koly, 0, b"koly", 4, 512, 1)
    struct.pack_into(">QQQ", koly, 16, 0, 0, data_fork_length)
    struct.pack_into(">II", koly, 56, 1, 1)
    struct.pack_into(">III", koly, 80, 2, 32, data_crc)
    struct.pack_into(">QQ", koly, 216, xml_offset, xml_length)
    struct.pack_into(">I", koly, 488, 1)
    struct.pack_into(">Q", koly, 492, sectors)
    return bytes(koly)


def make_dmg(raw, method="zlib", chunk_sectors=2048, partitions=1):
    """The UDIF image of `raw` (a whole number of sectors): all-zero chunks
    as zero-fill entries, the others compressed by `method`."""
    assert len(raw) % SECTOR == 0
    total = len(raw) // SECTOR
    kinds = chunk_kinds(method)
    fork = bytearray()
    tables = []
    bounds = [total * p // partitions for p in range(partitions + 1)]
    for index in range(partitions):
        first, end = bounds[index], bounds[index + 1]
        entries = [chunk_entry(COMMENT, 0, 0, len(fork), 0)]
        for sector in range(first, end, chunk_sectors):
            count = min(chunk_sectors, end - sector)
            data = raw[sector * SECTOR:(sector + count) * SECTOR]
            if not any(data):
                entries.append(chunk_entry(IGNORED if sector % 2 else ZERO_FILL, sector - first, count, len(fork), 0))
                continue
            kind, compress = COMPRESSORS[next(kinds)]
            stored = compress(data)
            entries.append(chunk_entry(kind, sector - first, count, len(fork), len(stored)))
            fork += stored
        entries.append(chunk_entry(TERMINATOR, end - first, 0, len(fork), 0))
        crc = zlib.crc32(raw[first * SECTOR:end * SECTOR])
        tables.append(block_table(first, end - first, 0, entries, crc, index))
    xml = property_list(tables)
    return bytes(fork) + xml + trailer(len(fork), len(fork), len(xml), zlib.crc32(fork), total)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("raw")
    parser.add_argument("out")
    parser.add_argument("--method", default="zlib", choices=[*COMPRESSORS, "mixed"])
    parser.add_argument("--chunk-sectors", type=int, default=2048)
    parser.add_argument("--partitions", type=int, default=1)
    arguments = parser.parse_args()
    with open(arguments.raw, "rb") as source:
        raw = source.read()
    with open(arguments.out, "wb") as out:
        out.write(make_dmg(raw, arguments.method, arguments.chunk_sectors, arguments.partitions))


if __name__ == "__main__":
    main()
