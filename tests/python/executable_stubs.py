"""Smallest valid executables, to put an archive after (self-extractors).

Run as a script it writes one: executable_stubs.py elf64le|elf32be|pe OUT.
"""

import struct
import sys

CODE = b"\x90" * 16 + b"an executable's code and data" + b"\x00" * 3


def elf(bits=64, byte_order="<"):
    """An ELF header, one PROGBITS section holding CODE, and the section
    header table (a null entry and the section) at the image's end."""
    wide = bits == 64
    header_size = 64 if wide else 52
    section_entry = 64 if wide else 40
    code_at = header_size
    table_at = code_at + len(CODE)
    ident = b"\x7fELF" + bytes([2 if wide else 1, 1 if byte_order == "<" else 2, 1]) + b"\x00" * 9
    word = "Q" if wide else "I"
    header = ident + struct.pack(
        byte_order + "HHI" + word * 3 + "IHHHHHH",
        2, 62 if wide else 3, 1,    # executable, machine, version
        0, 0, table_at,             # entry, program headers (none), section headers
        0, header_size, 0, 0,       # flags, header size, program header entry size, count
        section_entry, 2, 0)        # section header entry size, count, names section
    null_section = b"\x00" * section_entry
    fields = "IIQQQQIIQQ" if wide else "IIIIIIIIII"
    text = struct.pack(byte_order + fields, 0, 1, 6, 0, code_at, len(CODE), 0, 0, 16, 0)
    return header + CODE + null_section + text


def pe():
    """A DOS header pointing at a PE32 header with one section of 512 raw
    bytes at file offset 512."""
    dos = bytearray(64)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 64)
    coff = b"PE\x00\x00" + struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 224, 0x0102)
    optional = bytearray(224)
    struct.pack_into("<H", optional, 0, 0x10B)           # PE32
    struct.pack_into("<I", optional, 32, 0x1000)          # section alignment
    struct.pack_into("<I", optional, 36, 0x200)           # file alignment
    struct.pack_into("<I", optional, 56, 0x2000)          # size of image
    struct.pack_into("<I", optional, 60, 0x200)           # size of headers
    section = b".text\x00\x00\x00" + struct.pack("<IIIIIIHHI", len(CODE), 0x1000, 0x200, 0x200, 0, 0, 0, 0,
                                                 0x60000020)
    headers = bytes(dos) + coff + bytes(optional) + section
    return headers.ljust(0x200, b"\x00") + CODE.ljust(0x200, b"\x00")


STUBS = {
    "elf64le": lambda: elf(64, "<"),
    "elf32be": lambda: elf(32, ">"),
    "pe": pe,
}

if __name__ == "__main__":
    with open(sys.argv[2], "wb") as out:
        out.write(STUBS[sys.argv[1]]())
