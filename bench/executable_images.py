"""A large executable: an ELF64 file written here (its header, a code
section, a data section of the given size, the section name table and the
section header table), read by tobrin as its sections against the limit of
any reader of them, a copy of each item's bytes out of the file."""

import struct

from task import Task

HEADER_SIZE = 64
SECTION_ENTRY = 64
NAMES = b"\0.text\0.data\0.shstrtab\0"
CODE = b"\x55\x48\x89\xe5\x31\xc0\x5d\xc3" * 512


def data_payload(size):
    """Initialized data that differs along the section."""
    block = bytes(range(256)) * 256
    return b"".join(block[index % 256:] + block[:index % 256] for index in range(size // len(block) + 1))[:size]


def layout(data_size):
    """(name, offset, size) of each section, and where the header table goes."""
    text_at = 4096
    data_at = text_at + len(CODE)
    names_at = data_at + data_size
    table_at = (names_at + len(NAMES) + 7) // 8 * 8
    return [(".text", text_at, len(CODE)), (".data", data_at, data_size), (".shstrtab", names_at, len(NAMES))], table_at


def make_elf(data_size):
    sections, table_at = layout(data_size)
    header = b"\x7fELF\x02\x01\x01" + b"\0" * 9 + struct.pack(
        "<HHIQQQIHHHHHH", 2, 62, 1, 0x401000, 0, table_at, 0, HEADER_SIZE, 0, 0, SECTION_ENTRY, 4, 3)
    table = b"\0" * SECTION_ENTRY
    kinds = {".text": (1, 6), ".data": (1, 3), ".shstrtab": (3, 0)}
    for name, offset, size in sections:
        kind, flags = kinds[name]
        table += struct.pack("<IIQQQQIIQQ", NAMES.index(name.encode() + b"\0"), kind, flags, 0, offset, size, 0, 0,
                             8, 0)
    body = bytearray(header.ljust(sections[0][1], b"\0"))
    body += CODE + data_payload(data_size) + NAMES
    body = body.ljust(table_at, b"\0") + table
    return bytes(body)


def item_ranges(data):
    """(offset, size) of every item tobrin lists: the headers, the sections,
    the padding before the table, the table; together, the file."""
    sections, table_at = layout(_data_size(data))
    ranges = [(0, sections[0][1])] + [(offset, size) for _, offset, size in sections]
    names_end = sections[-1][1] + sections[-1][2]
    if table_at > names_end:
        ranges.append((names_end, table_at - names_end))
    ranges.append((table_at, len(data) - table_at))
    return ranges


def _data_size(data):
    """The .data section's size, from the section header table."""
    table_at = struct.unpack_from("<Q", data, 40)[0]
    return struct.unpack_from("<Q", data, table_at + 2 * SECTION_ENTRY + 32)[0]


def copy_limit(data):
    ranges = item_ranges(data)
    return Task(lambda: [data[offset:offset + size] for offset, size in ranges])
