"""Executables read as their sections: ELF (gcc, both word sizes, both byte
orders through llvm-objcopy), PE (mingw-w64, with resources by windres), TE
(converted from a PE here), Mach-O (clang objects, and big-endian files
written here) and universal binaries (llvm-lipo). Items cover the file:
"[headers]", the sections, "[gap N]" between them, "[overlay]" after the
image; PE resources follow as "RSRC/<type>/<name>"."""

import pathlib
import struct

import pytest

import executable_samples as samples
import executable_stubs
from conftest import make_zip, tool

PSEUDO = ("[headers]", "[gap ", "[overlay]", "[section headers]")


def items(archive):
    return [(archive.file_path(i), archive.extract(i)) for i in range(archive.files_in_arch())]


def covering(listing):
    return [(name, data) for name, data in listing if not name.startswith("RSRC/")]


def assert_lists_sections(Tobrix, data, expected_sections):
    """Every section with file bytes is an item of its bytes, in file order,
    and the items before the resources, joined, are the file."""
    listing = items(Tobrix(data))
    named = [(name, body) for name, body in covering(listing) if not name.startswith(PSEUDO)]
    expected = sorted(expected_sections, key=lambda section: section[1])
    assert [name for name, _ in named] == [name for name, _, _ in expected]
    for (name, body), (_, offset, size) in zip(named, expected):
        assert body == data[offset:offset + size], name
    assert b"".join(body for _, body in covering(listing)) == data
    return listing


def elf_samples(tmp_path):
    executable = samples.gcc(tmp_path, "-O1")
    object32 = samples.gcc(tmp_path, "-m32", "-c", name="object32.o")
    return {
        "elf64-executable": executable,
        "elf32-object": object32,
        "elf64-big-endian": samples.big_endian_elf(tmp_path, executable, "elf64-powerpc"),
        "elf32-big-endian": samples.big_endian_elf(tmp_path, object32, "elf32-powerpc"),
    }


@pytest.mark.parametrize("kind", ["elf64-executable", "elf32-object", "elf64-big-endian", "elf32-big-endian"])
def test_elf_lists_its_sections(Tobrix, tmp_path, kind):
    tool("gcc"), tool(samples.OBJCOPY), tool(samples.READOBJ)
    data = elf_samples(tmp_path)[kind]
    listing = assert_lists_sections(Tobrix, data, samples.readobj_sections(data, tmp_path))
    names = [name for name, _ in listing]
    assert names[0] == "[headers]"
    assert ".text" in names and ".data" in names
    assert ".bss" not in names  # no bytes in the file
    assert "[section headers]" in names
    assert b"hello from the .rodata section" in dict(listing)[".rodata"]


def test_elf_with_trailing_data_lists_it_as_overlay(Tobrix, tmp_path):
    data = samples.gcc(tmp_path) + b"appended, no archive"
    listing = items(Tobrix(data))
    assert listing[-1] == ("[overlay]", b"appended, no archive")


# The ELF stubs have no section name table: their section goes by number.
@pytest.mark.parametrize("stub, section", [("elf64le", "[section 1]"), ("elf32be", "[section 1]"), ("pe", ".text")])
def test_executable_without_an_archive_lists_its_sections(Tobrix, stub, section):
    image = executable_stubs.STUBS[stub]()
    listing = items(Tobrix(image + b"trailing data, no archive"))
    assert listing[0][0] == "[headers]"
    assert listing[-1] == ("[overlay]", b"trailing data, no archive")
    assert executable_stubs.CODE in dict(listing)[section]
    assert b"".join(body for _, body in listing) == image + b"trailing data, no archive"


@pytest.mark.parametrize("stub", ["elf64le", "pe"])
def test_self_extractor_with_an_empty_zip_is_an_empty_archive(Tobrix, stub):
    archive = Tobrix(executable_stubs.STUBS[stub]() + make_zip([]))
    assert archive.files_in_arch() == 0


def test_pe_lists_sections_and_resources(Tobrix, tmp_path):
    tool(samples.MINGW_GCC), tool(samples.WINDRES)
    data = samples.mingw_pe(tmp_path)
    listing = assert_lists_sections(Tobrix, data, samples.readobj_sections(data, tmp_path))
    names = [name for name, _ in listing]
    assert names[0] == "[headers]"
    assert ".text" in names and ".rsrc" in names
    assert "[overlay]" not in names  # the COFF symbols after the sections are the image's
    resources = dict((name, body) for name, body in listing if name.startswith("RSRC/"))
    assert resources["RSRC/RCDATA/PAYLOAD"] == samples.RCDATA
    assert resources["RSRC/RCDATA/7"] == samples.RCDATA
    assert resources["RSRC/MANIFEST/1"] == samples.MANIFEST
    icon = samples.icon_file()
    assert resources["RSRC/ICON/1"] == icon[22:]  # the image, without the file's directory
    assert resources["RSRC/GROUP_ICON/1"][:6] == icon[:6]
    assert resources["RSRC/GROUP_ICON/1.ico"] == icon  # the group rebuilt as the icon file windres was given
    assert "RSRC/VERSION/1" in resources
    assert "tobrin test".encode("utf-16-le") in resources["RSRC/VERSION/1"]


CABINETS = pathlib.Path(__file__).resolve().parents[1] / "data" / "cab"


# An installer that keeps its cabinet as an RCDATA resource reads as that
# cabinet; a resource that only starts like one leaves the sections listed.
@pytest.mark.parametrize("cabinet, reads_as_cabinet", [
    ("mszip_lzx_qtm.cab", True),
    ("reserve_HFD.cab", True),
    (b"MSCF\0\0\0\0 not a cabinet beyond its signature", False),
], ids=["mszip-lzx-quantum", "reserve-fields", "signature-only"])
def test_pe_with_a_cabinet_resource(Tobrix, tmp_path, cabinet, reads_as_cabinet):
    tool(samples.MINGW_GCC), tool(samples.WINDRES)
    data = cabinet if isinstance(cabinet, bytes) else (CABINETS / cabinet).read_bytes()
    listing = items(Tobrix(samples.mingw_pe_with_cabinet(tmp_path, data)))
    if reads_as_cabinet:
        assert listing == items(Tobrix(data))
    else:
        assert dict(listing)["RSRC/RCDATA/CABINET"] == data


def test_pe_without_resources_and_stripped(Tobrix, tmp_path):
    tool(samples.MINGW_GCC)
    data = samples.mingw_pe(tmp_path, resources=False, options=("-s",))
    listing = assert_lists_sections(Tobrix, data, samples.readobj_sections(data, tmp_path))
    assert not any(name.startswith("RSRC/") for name, _ in listing)


def test_pe32_stub_with_an_uninitialized_section(Tobrix):
    data = bytearray(executable_stubs.pe())
    # A second section header with no raw data (.bss): not an item.
    struct.pack_into("<H", data, 64 + 6, 2)
    data[64 + 24 + 224 + 40:64 + 24 + 224 + 80] = b".bss\0\0\0\0" + struct.pack("<IIIIIIHHI", 64, 0x2000, 0, 0, 0, 0,
                                                                                   0, 0, 0xC0000080)
    names = [name for name, _ in items(Tobrix(bytes(data)))]
    assert names == ["[headers]", ".text"]


def test_te_lists_the_sections_of_its_pe(Tobrix, tmp_path):
    tool(samples.MINGW_GCC)
    pe = samples.mingw_pe(tmp_path, resources=False, options=("-s",))
    te = samples.te_from_pe(pe)
    stripped = struct.unpack_from("<H", te, 6)[0]
    shift = stripped - 40
    expected = [(name, offset - shift, size) for name, offset, size in samples.readobj_sections(pe, tmp_path)]
    listing = assert_lists_sections(Tobrix, te, expected)
    assert listing[0][0] == "[headers]"
    assert dict(listing)[".text"] == dict(items(Tobrix(pe)))[".text"]


@pytest.mark.parametrize("target", ["x86_64-apple-macos11", "arm64-apple-macos11", "i386-apple-macos10.12"])
def test_macho_objects_by_clang(Tobrix, tmp_path, target):
    tool("clang"), tool(samples.READOBJ)
    data = samples.clang_macho(tmp_path, target)
    listing = assert_lists_sections(Tobrix, data, samples.readobj_sections(data, tmp_path))
    names = [name for name, _ in listing]
    assert "__TEXT/__text" in names and "__DATA/__data" in names
    assert "__DATA/__bss" not in names and "__DATA/__common" not in names


@pytest.mark.parametrize("bits", [32, 64])
@pytest.mark.parametrize("byte_order", [">", "<"], ids=["big", "little"])
def test_macho_written_in_either_byte_order(Tobrix, bits, byte_order):
    data = samples.written_macho(bits, byte_order)
    listing = items(Tobrix(data))
    # The symbol names after the sections belong to the image, not to a section.
    assert [name for name, _ in listing] == ["[headers]", "__TEXT/__text", "__DATA/__data", "[gap 1]"]
    assert dict(listing)["__TEXT/__text"] == samples.MACHO_CODE
    assert dict(listing)["__DATA/__data"] == samples.MACHO_DATA
    assert b"".join(body for _, body in listing) == data


def test_universal_binary_lists_one_slice_per_architecture(Tobrix, tmp_path):
    tool(samples.LIPO)
    x86 = samples.clang_macho(tmp_path, "x86_64-apple-macos11", "x86.o")
    arm = samples.clang_macho(tmp_path, "arm64-apple-macos11", "arm.o")
    data = samples.lipo(tmp_path, [x86, arm])
    listing = items(Tobrix(data))
    slices = [(name, body) for name, body in listing if not name.startswith(PSEUDO)]
    assert sorted(slices) == sorted([("x86_64", x86), ("arm64", arm)])
    assert listing[0][0] == "[headers]"
    assert b"".join(body for _, body in listing) == data


def fat(slices, magic=0xCAFEBABE, size=None):
    header = struct.pack(">II", magic, len(slices))
    for cpu, offset, length, align in slices:
        header += struct.pack(">5I", cpu, 3, offset, length, align)
    return header.ljust(size or 0x3000, b"\0")


@pytest.mark.parametrize("forged", [
    fat([]),
    fat([(7, 0x1000, 0x100, 12)] * 31, size=0x30000),
    fat([(7, 0x1000, 0x4000, 12)]),                      # past the file's end
    fat([(7, 0x1000, 0x1000, 12), (12, 0x1800, 0x100, 8)]),  # overlapping
    fat([(7, 0x1100, 0x100, 12)]),                       # misaligned
    fat([(7, 0x4, 0x100, 0)]),                           # over the header
], ids=["no-slices", "too-many", "past-the-end", "overlapping", "misaligned", "inside-the-header"])
def test_implausible_universal_headers_are_refused(Tobrix, forged):
    with pytest.raises(ValueError, match="Can't open archive"):
        Tobrix(forged)


def test_java_class_file_is_not_a_universal_binary(Tobrix, tmp_path):
    (tmp_path / "Hello.java").write_text("public class Hello { public static void main(String[] a) {} }\n")
    samples.run(tool("javac"), "Hello.java", cwd=tmp_path)
    data = (tmp_path / "Hello.class").read_bytes()
    assert data[:4] == b"\xca\xfe\xba\xbe"
    with pytest.raises(ValueError, match="Can't open archive"):
        Tobrix(data)


def test_plausible_hand_made_universal_binary(Tobrix):
    data = fat([(7, 0x1000, 0x100, 12), (0x0100000C, 0x2000, 0x80, 12), (999, 0x2080, 0x10, 4)])
    names = [name for name, _ in items(Tobrix(data))]
    assert names == ["[headers]", "i386", "[gap 1]", "arm64", "cpu999", "[overlay]"]
