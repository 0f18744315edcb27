"""Executables for the tests of the executable readers, made at test time by
the formats' own tools (gcc, mingw-w64, clang, llvm-objcopy, llvm-lipo), and
the variants no installed tool writes (big-endian Mach-O, TE images) written
here from the layouts their formats document.

Run as a script it writes the fuzz seeds: executable_samples.py OUT_DIR.
"""

import re
import struct
import subprocess
import sys
from pathlib import Path

PROGRAM = r"""
const char greeting[] = "hello from the .rodata section";
int table[64] = {1, 2, 3, 4};
int zeros[4096];
int main(void) { return table[1] + zeros[7] + greeting[0]; }
"""

READOBJ = "llvm-readobj-14"
OBJCOPY = "llvm-objcopy-14"
LIPO = "llvm-lipo-14"
MINGW_GCC = "x86_64-w64-mingw32-gcc"
WINDRES = "x86_64-w64-mingw32-windres"


def run(*command, cwd=None):
    subprocess.run([str(part) for part in command], check=True, capture_output=True, cwd=cwd)


def source(tmp_path, text=PROGRAM):
    path = tmp_path / "program.c"
    path.write_text(text)
    return path


def gcc(tmp_path, *options, name="program"):
    out = tmp_path / name
    run("gcc", *options, "-o", out, source(tmp_path))
    return out.read_bytes()


def big_endian_elf(tmp_path, data, target):
    """The ELF `data` converted to a big-endian target by llvm-objcopy."""
    (tmp_path / "little.elf").write_bytes(data)
    run(OBJCOPY, "-O", target, tmp_path / "little.elf", tmp_path / "big.elf")
    return (tmp_path / "big.elf").read_bytes()


def icon_file():
    """A 16x16 32-bit icon with one image."""
    pixels = bytes([0x20, 0x40, 0x80, 0xFF]) * 256
    mask = bytes(16 * 4)
    bitmap = struct.pack("<IiiHHIIiiII", 40, 16, 32, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0) + pixels + mask
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, len(bitmap), 22) + bitmap


MANIFEST = b"""<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0"><assemblyIdentity name="tobrin.test" version="1.0.0.0"/></assembly>
"""
RCDATA = b"raw resource bytes \x00\x01\x02 kept as they are"

RESOURCES = r"""
#include <winver.h>
1 ICON "icon.ico"
1 24 "app.manifest"
PAYLOAD RCDATA "payload.bin"
7 RCDATA "payload.bin"
VS_VERSION_INFO VERSIONINFO
FILEVERSION 1,2,3,4
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "ProductName", "tobrin test"
    END
  END
END
"""


def mingw_pe(tmp_path, resources=True, options=()):
    """A PE32+ executable by mingw-w64, with an icon, a manifest, two RCDATA
    resources (one named) and a version resource when `resources`."""
    objects = []
    if resources:
        (tmp_path / "icon.ico").write_bytes(icon_file())
        (tmp_path / "app.manifest").write_bytes(MANIFEST)
        (tmp_path / "payload.bin").write_bytes(RCDATA)
        (tmp_path / "resources.rc").write_text(RESOURCES)
        run(WINDRES, "resources.rc", "-O", "coff", "-o", "resources.o", cwd=tmp_path)
        objects.append(tmp_path / "resources.o")
    out = tmp_path / "program.exe"
    run(MINGW_GCC, *options, "-o", out, source(tmp_path), *objects)
    return out.read_bytes()


def mingw_pe_with_cabinet(tmp_path, cabinet):
    """A PE32+ executable by mingw-w64 carrying `cabinet` as its RCDATA
    resource "CABINET", where the Windows package installer's
    self-extractors keep their cabinet."""
    (tmp_path / "archive.cab").write_bytes(cabinet)
    (tmp_path / "cabinet.rc").write_text('CABINET RCDATA "archive.cab"\n')
    run(WINDRES, "cabinet.rc", "-O", "coff", "-o", "cabinet.o", cwd=tmp_path)
    out = tmp_path / "installer.exe"
    run(MINGW_GCC, "-o", out, source(tmp_path), tmp_path / "cabinet.o")
    return out.read_bytes()


def te_from_pe(pe):
    """The TE image of a PE: the headers before the section table replaced by
    the 40-byte "VZ" header, which says how many bytes went."""
    pe_at = struct.unpack_from("<I", pe, 0x3C)[0]
    machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", pe, pe_at + 4)
    optional_at = pe_at + 24
    magic = struct.unpack_from("<H", pe, optional_at)[0]
    entry, base_of_code = struct.unpack_from("<II", pe, optional_at + 16)
    image_base = struct.unpack_from("<Q" if magic == 0x20B else "<I", pe, optional_at + 24)[0]
    subsystem = struct.unpack_from("<H", pe, optional_at + 68)[0]
    directories_at = optional_at + (112 if magic == 0x20B else 96)
    relocations = pe[directories_at + 5 * 8:directories_at + 6 * 8]
    debug = pe[directories_at + 6 * 8:directories_at + 7 * 8]
    table_at = optional_at + optional_size
    header = struct.pack("<2sHBBHIIQ", b"VZ", machine, sections, subsystem, table_at, entry, base_of_code,
                         image_base) + relocations + debug
    return header + pe[table_at:]


def clang_macho(tmp_path, target, name="program.o"):
    out = tmp_path / name
    run("clang", "-target", target, "-c", "-o", out, source(tmp_path))
    return out.read_bytes()


def lipo(tmp_path, thin):
    paths = []
    for index, data in enumerate(thin):
        path = tmp_path / f"thin{index}"
        path.write_bytes(data)
        paths.append(path)
    out = tmp_path / "universal"
    run(LIPO, "-create", *paths, "-output", out)
    return out.read_bytes()


# Mach-O written here: a header, one segment command with a code section,
# a data section and a zero-fill section, and a symbol table command.
MACHO_CODE = b"\x90" * 24 + b"mach-o code"
MACHO_DATA = b"mach-o data section bytes"


def written_macho(bits=64, byte_order=">"):
    wide = bits == 64
    header_size = 32 if wide else 28
    section_size = 80 if wide else 68
    segment_size = (72 if wide else 56) + 3 * section_size
    symtab_size = 24
    commands = segment_size + symtab_size
    code_at = header_size + commands
    data_at = code_at + len(MACHO_CODE)
    strings_at = data_at + len(MACHO_DATA)
    strings = b"\x00_main\x00"
    o = byte_order
    magic = 0xFEEDFACF if wide else 0xFEEDFACE
    cpu = 0x01000012 if wide else 18  # ppc64, ppc
    header = struct.pack(o + "7I", magic, cpu, 0, 1, 2, commands, 0) + (struct.pack(o + "I", 0) if wide else b"")
    address = "Q" if wide else "I"

    def section(name, segment, size, offset, flags):
        return (name.ljust(16, b"\0") + segment.ljust(16, b"\0") + struct.pack(o + address * 2, 0, size)
                + struct.pack(o + "7I", offset, 0, 0, 0, flags, 0, 0) + (struct.pack(o + "I", 0) if wide else b""))

    segment = (struct.pack(o + "II", 0x19 if wide else 0x1, segment_size) + b"".ljust(16, b"\0")
               + struct.pack(o + address * 4, 0, 0x1000, code_at, strings_at - code_at)
               + struct.pack(o + "4I", 7, 7, 3, 0)
               + section(b"__text", b"__TEXT", len(MACHO_CODE), code_at, 0x80000400)
               + section(b"__data", b"__DATA", len(MACHO_DATA), data_at, 0)
               + section(b"__bss", b"__DATA", 4096, 0, 0x1))
    symtab = struct.pack(o + "6I", 0x2, symtab_size, strings_at, 0, strings_at, len(strings))
    return header + segment + symtab + MACHO_CODE + MACHO_DATA + strings


def readobj_sections(data, tmp_path):
    """(name, offset, size) of every section with bytes in the file, as
    llvm-readobj lists them: Mach-O names as "<segment>/<section>"."""
    path = tmp_path / "readobj.input"
    path.write_bytes(data)
    listing = subprocess.run([READOBJ, "--sections", str(path)], check=True, capture_output=True, text=True).stdout
    sections = []
    for block in re.findall(r"Section \{(.*?)\n  \}", listing, re.S):
        fields = dict(re.findall(r"^\s{4}(\w+): (.*)$", block, re.M))
        name = fields["Name"].split(" (")[0]
        if "PointerToRawData" in fields:  # PE
            offset, size = int(fields["PointerToRawData"], 0), int(fields["RawDataSize"], 0)
        elif "Segment" in fields:  # Mach-O
            name = fields["Segment"].split(" (")[0] + "/" + name
            zero_fill = "ZeroFill" in fields["Type"]
            offset, size = int(fields["Offset"], 0), 0 if zero_fill else int(fields["Size"], 0)
        else:  # ELF
            skipped = any(kind in fields["Type"] for kind in ("SHT_NOBITS", "SHT_NULL"))
            offset, size = int(fields["Offset"], 0), 0 if skipped else int(fields["Size"], 0)
        if size:
            sections.append((name, offset, size))
    return sections


def fuzz_seeds(out_dir, tmp_path):
    """Small executables of every family, for the fuzzer."""
    seeds = {
        "elf/gcc-object.o": gcc(tmp_path, "-c", name="object.o"),
        "pe/mingw-resources.exe": mingw_pe(tmp_path, options=("-s", "-Os")),
        "macho/clang-x86_64.o": clang_macho(tmp_path, "x86_64-apple-macos11"),
        "macho/written-ppc.o": written_macho(32, ">"),
    }
    seeds["te/from-mingw.efi"] = te_from_pe(seeds["pe/mingw-resources.exe"])
    seeds["macho/universal.fat"] = lipo(tmp_path, [seeds["macho/clang-x86_64.o"],
                                                   clang_macho(tmp_path, "arm64-apple-macos11", "arm.o")])
    for name, data in seeds.items():
        path = Path(out_dir) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)


if __name__ == "__main__":
    import tempfile

    with tempfile.TemporaryDirectory() as scratch:
        fuzz_seeds(sys.argv[1], Path(scratch))
