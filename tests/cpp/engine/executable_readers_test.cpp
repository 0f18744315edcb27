// The readers of executables (ELF, PE, TE, Mach-O, universal binaries) over
// the smallest valid images and over forged ones: tables past the end,
// load commands that overrun, resource directories that loop or count far
// more entries than they hold, slices that overlap.
#include <gtest/gtest.h>

#include <chrono>

#include "byte_builders.h"
#include "engine_test_support.h"
#include "reader_harness.h"
#include "enginelib/formats/elf/elf_layout.h"
#include "enginelib/formats/executable/executable_reader.h"
#include "enginelib/formats/macho/macho_layout.h"
#include "enginelib/formats/macho/universal_layout.h"
#include "enginelib/formats/pe/pe_layout.h"
#include "enginelib/formats/te/te_layout.h"

namespace enginelib {
namespace {

using enginetest::Bytes;
using enginetest::OpenedFormatReader;
using testsupport::put16le;
using testsupport::put32be;
using testsupport::put32le;

// Builds small executable images in memory, runs a layout parser over them and checks the items
// that come out. An image starts from the stub script, through stub(), or from bytes written by
// hand, as in teImage() and machO(); a test may then change single fields. open() wraps the parser
// in a section reader, names() gives the item paths to compare, and expectCoversTheFile() checks
// the items' data against the input. The tests keep two outcomes apart: forged headers refuse the
// file with S_FALSE, while a section or resource that cannot be read leaves it open and fails as
// one item.
const std::string kStubScript = enginetest::quoted(SFX_STUB_SCRIPT);

// Runs the script into a temporary folder and reads the result back as bytes. The read is part of
// the return expression, so it finishes before `dir` goes out of scope.
Bytes stub(const std::string& kind) {
    enginetest::TempDir dir;
    const auto output = dir.path() / "stub";
    enginetest::run("python3 " + kStubScript + " " + kind + " " + enginetest::quoted(output));
    return enginetest::readFile(output);
}

// Paths are UTF-16; a code unit outside ASCII becomes '?', and an item without a path gives an
// empty string, so the result keeps one name per item, in item order.
std::vector<std::string> names(const OpenedFormatReader& opened) {
    std::vector<std::string> result;
    for (const Item& item : opened.items()) {
        std::string name;
        for (const char16_t c : item.path.value_or(u"")) {
            name += c < 0x80 ? static_cast<char>(c) : '?';
        }
        result.push_back(name);
    }
    return result;
}

// `parse` is what sets the formats apart here: the same section reader serves ELF, PE, TE, Mach-O
// and universal files.
OpenedFormatReader open(executable::LayoutParser parse, Bytes data) {
    return OpenedFormatReader(executable::makeSectionReader(parse), std::move(data));
}

// The items, joined in order, are the file.
void expectCoversTheFile(const OpenedFormatReader& opened, const Bytes& data) {
    // Joining in index order makes one comparison catch a gap, an overlap and a wrong order alike,
    // since each of them changes the joined bytes.
    Bytes joined;
    for (const auto& [index, decoded] : enginetest::decodeAll(opened)) {
        EXPECT_TRUE(decoded.outcome.isOk()) << index;
        joined.insert(joined.end(), decoded.data.begin(), decoded.data.end());
    }
    EXPECT_EQ(joined, data);
}

// ---- ELF ------------------------------------------------------------------

// The stubs: ELF64 has its 64-byte header, 48 bytes of code in .text
// (unnamed: no name table) and two 64-byte section headers.
TEST(ElfReader, ListsHeadersSectionsTheTableAndTheOverlay) {
    for (const char* kind : {"elf64le", "elf32be"}) {
        Bytes data = stub(kind);
        // Four bytes behind the last structure belong to no section, so they must come back as
        // "[overlay]".
        data.insert(data.end(), {'t', 'a', 'i', 'l'});
        const OpenedFormatReader opened = open(elf::readElfLayout, data);
        ASSERT_EQ(opened.status, S_OK) << kind;
        EXPECT_EQ(names(opened), (std::vector<std::string>{"[headers]", "[section 1]", "[section headers]", "[overlay]"}))
            << kind;
        expectCoversTheFile(opened, data);
    }
}

TEST(ElfReader, ForgedHeadersAreRefused) {
    // Offsets into the ELF64 header: 32 and 40 are where the program and section tables start, 54
    // and 56 the program entry size and count, 58 and 60 the same for sections. The stub is 64 +
    // 48 + 2 * 64 = 240 bytes, so a section table at 0xF0 (240) starts right at its end, and 200
    // program headers of 56 bytes need 11200 bytes.
    const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> cases{
        {"table past the end", [](Bytes& b) { b[40] = 0xF0; }},
        {"huge count", [](Bytes& b) { put16le(b, 60, 0xFFFE); }},
        {"entries too small", [](Bytes& b) { b[58] = 8; }},
        {"program table past the end", [](Bytes& b) { b[32] = 0x80; put16le(b, 56, 200); put16le(b, 54, 56); }},
        {"cut", [](Bytes& b) { b.resize(40); }},
    };
    for (const auto& [name, change] : cases) {
        Bytes data = stub("elf64le");
        change(data);
        EXPECT_EQ(open(elf::readElfLayout, data).status, S_FALSE) << name;
    }
}

TEST(ElfReader, ASectionPastTheEndFailsAsAnItem) {
    Bytes data = stub("elf64le");
    // The second section header starts at 240 - 64 = 176 and keeps its size at offset 32. Setting
    // the second byte of that little-endian field turns 0x30 (48) into 0x1030.
    data[240 - 64 + 33] = 0x10;  // .text's size: 4 KiB more than the file
    const OpenedFormatReader opened = open(elf::readElfLayout, data);
    ASSERT_EQ(opened.status, S_OK);
    // Item 0 is "[headers]", so item 1 is the damaged section. It must fail without handing out
    // the part that the file does hold.
    const auto decoded = enginetest::decode(opened, 1);
    EXPECT_EQ(decoded.outcome.result(), engine::kDataError);
    EXPECT_TRUE(decoded.data.empty());
}

// ---- PE -------------------------------------------------------------------

// The PE stub: 512 bytes of headers, one section of 512 raw bytes at file
// offset 512 and address 0x1000; resource directories go into its second
// half (address 0x1100, file offset 0x300).
constexpr std::size_t kOptional = 64 + 24;
// This offset and kDirectoryRva name the same place: 0x1100 - 0x1000 + 0x200 = 0x300. Change them
// together, or the parser looks for the directory where nothing was written.
constexpr std::size_t kDirectoryAt = 0x300;
constexpr UInt32 kDirectoryRva = 0x1100;

// Points the PE at a resource directory and lets the callback fill it in. The callback runs last
// and on the whole image, so it may also write into the section's first half, as peWithIcon()
// does.
Bytes peWithResources(const std::function<void(Bytes&)>& writeDirectory) {
    Bytes data = stub("pe");
    // Offsets of a 32-bit optional header: the directory count is at 92 and the directories, 8
    // bytes each, start at 96. Resources are number 2, hence 2 * 8; address and size follow each
    // other. The size 0x100 reaches from 0x300 to the section's end at 0x400.
    put32le(data, kOptional + 92, 16);                 // data directories
    put32le(data, kOptional + 96 + 2 * 8, kDirectoryRva);
    put32le(data, kOptional + 96 + 2 * 8 + 4, 0x100);
    writeDirectory(data);
    return data;
}

// Sets only the count of entries with numeric ids, at offset 14 of the 16-byte directory header.
// The count of named entries is the field before it, at 12.
void directory(Bytes& b, std::size_t at, UInt32 idEntries) {
    put16le(b, at + 14, idEntries);
}
// Entries of 8 bytes follow the 16-byte header, so a directory with one entry takes 0x18 bytes and
// one with two takes 0x20. The offsets in the tests are packed by this sum. `target` counts from
// the root directory, not from the one that holds the entry.
void entry(Bytes& b, std::size_t directoryAt, std::size_t index, UInt32 nameOrId, UInt32 target) {
    put32le(b, directoryAt + 16 + index * 8, nameOrId);
    put32le(b, directoryAt + 16 + index * 8 + 4, target);
}
// The high bit of an entry's target says that it leads to another directory; without it the target
// is a data entry, which holds an address and a size.
constexpr UInt32 kSubdirectory = 0x80000000;

// The three levels lie at 0x00, 0x18 and 0x30; the last has two entries and ends at 0x50, where
// the two data entries of 16 bytes begin. Address 0x1000 maps to file offset 0x200, so the first
// resource reads 4 bytes there. The second has an address outside the sections: it is still
// listed, but with a failure.
TEST(PeReader, ResourcesByTypeNameAndLanguage) {
    const Bytes data = peWithResources([](Bytes& b) {
        directory(b, kDirectoryAt, 1);                     // types
        entry(b, kDirectoryAt, 0, 10, kSubdirectory | 0x18);  // RCDATA
        directory(b, kDirectoryAt + 0x18, 1);              // names
        entry(b, kDirectoryAt + 0x18, 0, 5, kSubdirectory | 0x30);
        directory(b, kDirectoryAt + 0x30, 2);              // languages
        entry(b, kDirectoryAt + 0x30, 0, 1033, 0x50);
        entry(b, kDirectoryAt + 0x30, 1, 1031, 0x60);
        put32le(b, kDirectoryAt + 0x50, 0x1000);           // in .text: its first 4 bytes
        put32le(b, kDirectoryAt + 0x54, 4);
        put32le(b, kDirectoryAt + 0x60, 0x9000);           // no section maps this
        put32le(b, kDirectoryAt + 0x64, 4);
    });
    const OpenedFormatReader opened = open(pe::readPeLayout, data);
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(names(opened), (std::vector<std::string>{"[headers]", ".text", "RSRC/RCDATA/5/1033", "RSRC/RCDATA/5/1031"}));
    EXPECT_EQ(enginetest::decode(opened, 2).data, Bytes(data.begin() + 0x200, data.begin() + 0x204));
    EXPECT_EQ(opened.items()[3].failure, engine::kDataError);
}

// An icon group and its one image: the group comes back as an icon file too.
Bytes peWithIcon(UInt32 imageSize) {
    // Types 3 and 14 are icon images and icon groups. Their entries lead straight to data, with no
    // language level, so the paths end in the id. The group's 20 bytes are a 6-byte header and one
    // 14-byte entry that ends in the image size (4) and the image's id (1). That size stays 4
    // whatever `imageSize` is. Address 0x1040 is file offset 0x240, where the group is copied.
    return peWithResources([imageSize](Bytes& b) {
        directory(b, kDirectoryAt, 2);
        entry(b, kDirectoryAt, 0, 3, kSubdirectory | 0x20);
        entry(b, kDirectoryAt, 1, 14, kSubdirectory | 0x38);
        directory(b, kDirectoryAt + 0x20, 1);
        entry(b, kDirectoryAt + 0x20, 0, 1, 0x50);
        directory(b, kDirectoryAt + 0x38, 1);
        entry(b, kDirectoryAt + 0x38, 0, 1, 0x60);
        put32le(b, kDirectoryAt + 0x50, 0x1000);
        put32le(b, kDirectoryAt + 0x54, imageSize);
        put32le(b, kDirectoryAt + 0x60, 0x1040);  // after the stub's code
        put32le(b, kDirectoryAt + 0x64, 20);
        const Bytes group{0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 4, 0, 0, 0, 1, 0};
        std::copy(group.begin(), group.end(), b.begin() + 0x240);
    });
}

TEST(PeReader, IconGroupsComeBackAsIconFiles) {
    const Bytes data = peWithIcon(4);
    const OpenedFormatReader opened = open(pe::readPeLayout, data);
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(names(opened), (std::vector<std::string>{"[headers]", ".text", "RSRC/ICON/1", "RSRC/GROUP_ICON/1",
                                                       "RSRC/GROUP_ICON/1.ico"}));
    // An icon file's entry is 16 bytes, not 14: the 2-byte id gives way to a 4-byte file offset.
    // With one image that offset is 6 + 16 = 22, and the 4 image bytes bring the size to 26.
    Bytes expected{0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 4, 0, 0, 0, 22, 0, 0, 0};
    expected.insert(expected.end(), data.begin() + 0x200, data.begin() + 0x204);
    EXPECT_EQ(opened.items()[4].size, expected.size());
    EXPECT_EQ(enginetest::decode(opened, 4).data, expected);
}

TEST(PeReader, AnIconFileWhoseImageTheFileCutsFailsBeforeWriting) {
    // The image spans file offsets 0x200 to 0x3F0. The cut at 0x380 removes its end but spares the
    // directories and data entries, which stop at 0x370, so the resources are still listed.
    Bytes data = peWithIcon(0x1F0);  // the image runs to the section's end
    data.resize(0x380);              // which the file no longer reaches
    const OpenedFormatReader opened = open(pe::readPeLayout, data);
    ASSERT_EQ(opened.status, S_OK);
    ASSERT_EQ(names(opened).back(), "RSRC/GROUP_ICON/1.ico");
    // The icon file is the last item, as the assertion above makes sure. Its data must stay empty:
    // even the 22 header bytes may not be written before the image is known to be readable.
    const auto decoded = enginetest::decode(opened, static_cast<UInt32>(opened.items().size() - 1));
    EXPECT_EQ(decoded.outcome.result(), engine::kDataError);
    EXPECT_TRUE(decoded.data.empty());
}

TEST(PeReader, LoopingAndOvercountedDirectoriesEndQuickly) {
    // In the second case the two counts claim 131070 entries, while 20 are written. Nineteen lead
    // back to the root and one to a data entry, so a walk without limits would multiply its work
    // by 19 at each level.
    const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> cases{
        {"every level points back at the root",
         [](Bytes& b) {
             directory(b, kDirectoryAt, 1);
             entry(b, kDirectoryAt, 0, 3, kSubdirectory);
         }},
        {"counts far beyond the section, entries shared",
         [](Bytes& b) {
             put16le(b, kDirectoryAt + 12, 0xFFFF);
             directory(b, kDirectoryAt, 0xFFFF);
             for (std::size_t i = 0; i < 20; ++i) {
                 // The 20 entries end at 16 + 20 * 8 = 0xB0, so the data entry at 0xE0 does not
                 // overlap them.
                 entry(b, kDirectoryAt, i, 3, i < 19 ? kSubdirectory : 0xE0);
             }
             put32le(b, kDirectoryAt + 0xE0, 0x1000);
             put32le(b, kDirectoryAt + 0xE4, 16);
         }},
    };
    // The item limit is 34: headers and .text, plus the 512-byte section divided by 16 bytes per
    // data entry.
    for (const auto& [name, write] : cases) {
        const auto start = std::chrono::steady_clock::now();
        const OpenedFormatReader opened = open(pe::readPeLayout, peWithResources(write));
        ASSERT_EQ(opened.status, S_OK) << name;
        // Each resource needs a data entry of its own in the section.
        EXPECT_LE(opened.items().size(), 2u + 0x200 / 16) << name;
        // The item count alone would not show a walk that goes round many times and lists little.
        // The measured time includes running the stub script, because the image is built after
        // `start` is taken.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << name;
    }
}

TEST(PeReader, ForgedHeadersAreRefused) {
    // The PE signature is at 64. Offset 64 + 6 is the section count, 64 + 20 the optional header's
    // size, and 0x3C the pointer to the signature. An optional header of 16 bytes is too short for
    // the 96 bytes that precede the data directories.
    const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> cases{
        {"section table past the end", [](Bytes& b) { put16le(b, 64 + 6, 0xFFFF); }},
        {"header pointer past the end", [](Bytes& b) { put32le(b, 0x3C, 0x7FFFFFF0); }},
        {"unknown optional header", [](Bytes& b) { b[kOptional] = 0x42; }},
        {"optional header too short", [](Bytes& b) { put16le(b, 64 + 20, 16); }},
    };
    for (const auto& [name, change] : cases) {
        Bytes data = stub("pe");
        change(data);
        EXPECT_EQ(open(pe::readPeLayout, data).status, S_FALSE) << name;
    }
}

// ---- TE -------------------------------------------------------------------

// A TE header, one section header, and the section's bytes, which the PE
// had at 0x400 and which now follow the table.
Bytes teImage(UInt16 strippedSize) {
    // The TE header and the section header take 40 bytes each, so the section's bytes start at 80.
    // The raw pointer keeps its value from the PE; `strippedSize` decides where the reader looks
    // for it. The bytes count from 0 to 15, so a shifted read shows.
    Bytes data(40 + 40 + 16, 0);
    data[0] = 'V';
    data[1] = 'Z';
    data[4] = 1;
    put16le(data, 6, strippedSize);
    std::copy_n(".text", 5, data.begin() + 40);
    put32le(data, 40 + 16, 16);     // raw size
    put32le(data, 40 + 20, 0x400);  // raw pointer in the PE
    for (std::size_t i = 0; i < 16; ++i) {
        data[80 + i] = static_cast<Byte>(i);
    }
    return data;
}

TEST(TeReader, SectionsMoveByTheStrippedSize) {
    // A raw pointer becomes a file offset by taking off the stripped size and adding the 40-byte
    // TE header: with 984 stripped, 1024 - 984 + 40 = 80. With 0x500 (1280) the result is -216, so
    // the file is refused.
    const Bytes data = teImage(0x400 - 80 + 40);
    const OpenedFormatReader opened = open(te::readTeLayout, data);
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(names(opened), (std::vector<std::string>{"[headers]", ".text"}));
    expectCoversTheFile(opened, data);
    // A stripped size that puts the section before the file's start.
    EXPECT_EQ(open(te::readTeLayout, teImage(0x500)).status, S_FALSE);
}

// ---- Mach-O ---------------------------------------------------------------

// A 64-bit header and one segment command with one section of 8 bytes.
Bytes machO() {
    // The sizes are the header (32), the segment command (72), its section record (80) and the
    // data (8), 192 in all. The segment command's own name stays zero, so the "__TEXT" in the
    // item's path comes from the section record.
    Bytes data(32 + 72 + 80 + 8, 0);
    put32le(data, 0, 0xFEEDFACF);
    put32le(data, 16, 1);
    put32le(data, 20, 72 + 80);
    put32le(data, 32, 0x19);
    put32le(data, 36, 72 + 80);
    put32le(data, 32 + 64, 1);
    const std::size_t section = 32 + 72;
    std::copy_n("__text", 6, data.begin() + section);
    std::copy_n("__TEXT", 6, data.begin() + section + 16);
    put32le(data, section + 40, 8);
    put32le(data, section + 48, 32 + 72 + 80);
    return data;
}

TEST(MachOReader, ListsSegmentAndSection) {
    const Bytes data = machO();
    const OpenedFormatReader opened = open(macho::readMachOLayout, data);
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(names(opened), (std::vector<std::string>{"[headers]", "__TEXT/__text"}));
    expectCoversTheFile(opened, data);
}

TEST(MachOReader, ForgedCommandsAreRefused) {
    // The commands area is 72 + 80 = 152 bytes. A command of 160 would still fit the 192-byte file
    // after the 32-byte header, so only the check against the declared area refuses it. A command
    // of size zero would never move the walk forward.
    const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> cases{
        {"commands past the end", [](Bytes& b) { put32le(b, 20, 0x10000); }},
        {"command of size zero", [](Bytes& b) { put32le(b, 36, 0); }},
        {"command past the commands", [](Bytes& b) { put32le(b, 36, 72 + 80 + 8); }},
        {"more commands than fit", [](Bytes& b) { put32le(b, 16, 0xFFFFFFFF); }},
    };
    for (const auto& [name, change] : cases) {
        Bytes data = machO();
        change(data);
        EXPECT_EQ(open(macho::readMachOLayout, data).status, S_FALSE) << name;
    }
}

TEST(MachOReader, SectionCountBeyondTheCommandIsCut) {
    Bytes data = machO();
    // The command's 152 bytes leave room for one 80-byte section record after its 72 bytes. The
    // count is limited to that room, and the file still opens, unlike with the forged commands
    // above.
    put32le(data, 32 + 64, 0xFFFFFFFF);
    const OpenedFormatReader opened = open(macho::readMachOLayout, data);
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(names(opened), (std::vector<std::string>{"[headers]", "__TEXT/__text"}));
}

// ---- Universal binaries ------------------------------------------------------

TEST(UniversalReader, NamesSlicesByArchitecture) {
    // The bit 0x01000000 marks the 64-bit variant of a CPU type: 7 and 0x01000007 are i386 and
    // x86_64. The high byte of the subtype holds flags, so 0x80000002 counts as subtype 2. An
    // unknown type falls back to its number.
    EXPECT_EQ(macho::architectureName(0x01000007, 3), u"x86_64");
    EXPECT_EQ(macho::architectureName(0x0100000C, 0x80000002), u"arm64e");
    EXPECT_EQ(macho::architectureName(12, 9), u"armv7");
    EXPECT_EQ(macho::architectureName(18, 0), u"ppc");
    EXPECT_EQ(macho::architectureName(0x01000012, 0), u"ppc64");
    EXPECT_EQ(macho::architectureName(7, 3), u"i386");
    EXPECT_EQ(macho::architectureName(42, 0), u"cpu42");

    // The header is big-endian, with the slice's record at offset 8: type, subtype, offset, size
    // and alignment. The slice covers 0x1000 to 0x1800 of 0x2000 bytes, so "[headers]" takes what
    // is before it and "[overlay]" what is after. The subtype stays 0, which gives plain "arm64".
    Bytes data(0x2000, 0);
    put32be(data, 0, 0xCAFEBABE);
    put32be(data, 4, 1);
    put32be(data, 8, 0x0100000C);
    put32be(data, 16, 0x1000);
    put32be(data, 20, 0x800);
    put32be(data, 24, 12);
    const OpenedFormatReader opened = open(macho::readUniversalLayout, data);
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(names(opened), (std::vector<std::string>{"[headers]", "arm64", "[overlay]"}));
    expectCoversTheFile(opened, data);
}

}  // namespace
}  // namespace enginelib
