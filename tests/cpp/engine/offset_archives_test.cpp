// Archives that do not start at the stream's start: a zip behind a script
// line or other data, and the archive a self-extracting executable carries
// after its image. Each reads exactly as the archive alone does.
#include <gtest/gtest.h>

#include <random>

#include "engine_test_support.h"

namespace enginetest {
namespace {

// Archives are built with python3 or bsdtar, or taken from the corpus, then joined in memory to a
// prefix or an executable stub and opened under an explicit format id. readAll turns an opened
// archive into a Listing of names, sizes, contents and extraction results. The comparing tests
// read the bare archive first, and expectSameReading holds the joined bytes to that Listing, so no
// expected contents are written out by hand. The remaining tests check executables that carry no
// archive, an empty zip or a truncated one, as well as ready-made self-extractors.
constexpr Byte kPe = 0xDD;
constexpr Byte kElf = 0xDE;

// Already quoted for the shell, so stub() puts it into its command line as it is; quoting it again
// there would break the path.
const std::string kStubScript = quoted(SFX_STUB_SCRIPT);

Bytes text(const std::string& s) { return {s.begin(), s.end()}; }

// A zip with a folder, deflated and stored members and a name in the
// MS-DOS character set (no UTF-8 flag), made by Python's zipfile; with
// `zip64`, its end records are the zip64 ones.
Bytes pythonZip(TempDir& dir, bool zip64, bool empty = false) {
    // The raw string leaves \n and \x81 for Python to interpret. The last member is written under
    // an ASCII name, so zipfile sets no UTF-8 flag, and is then renamed by replacing bytes in the
    // finished file. Both names are eight bytes long, so the offsets and name lengths in the zip
    // stay valid, and the replacement reaches the local header and the central directory alike.
    // Byte 0x81 is "ü" in code page 437.
    const auto script = dir.write("make_zip.py", text(R"(import io, random, sys, zipfile
zip64, empty = sys.argv[2] == "1", sys.argv[3] == "1"
if zip64:
    zipfile.ZIP_FILECOUNT_LIMIT = 0  # any count calls for the zip64 end records
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
    if not empty:
        z.writestr("folder/", b"")
        z.writestr("folder/a.txt", b"deflated text\n" * 300)
        z.writestr("stored.bin", bytes(random.Random(3).getrandbits(8) for _ in range(5000)),
                   compress_type=zipfile.ZIP_STORED)
        z.writestr("Xber.txt", b"a name in code page 437\n")
data = buffer.getvalue().replace(b"Xber.txt", b"\x81ber.txt")
open(sys.argv[1], "wb").write(data)
)"));
    const auto output = dir.path() / "plain.zip";
    // The order must match the script's argv: output path, zip64 flag, empty flag. The script
    // compares the flags with the text "1".
    run("python3 " + quoted(script) + " " + quoted(output) + (zip64 ? " 1" : " 0") + (empty ? " 1" : " 0"));
    return readFile(output);
}

Bytes randomBytes(std::size_t size) {
    // The fixed seed gives the same bytes on every call, and a shorter request yields a prefix of
    // a longer one, so a failure can be reproduced.
    std::mt19937 random(41);
    Bytes bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

Bytes elfLikeHeader() {
    // The ELF magic, then class 2 (64-bit), data 1 (little-endian) and version 1. Zeros fill it up
    // to 64 bytes, the size of a 64-bit ELF header, so it identifies itself as ELF but describes
    // no segments or sections.
    Bytes header = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    header.resize(64, 0);
    return header;
}

struct Listing {
    // Kept in listing order, so two readings that give the same items in a different order do not
    // compare equal.
    std::vector<std::pair<std::string, std::optional<UInt64>>> items;
    std::map<std::string, Bytes> files;
    // Extraction result by item index.
    std::map<UInt32, Int32> results;
};

Listing readAll(Byte formatId, const Bytes& data) {
    Listing listing;
    Opened opened = openArchive(formatId, data);
    EXPECT_EQ(opened.status, S_OK);
    // EXPECT_EQ records the failure but does not stop, so this return keeps the code below from
    // using an archive that did not open. Callers then get an empty Listing and the test is
    // already marked as failed.
    if (opened.status != S_OK) {
        return listing;
    }
    for (const ListedItem& item : listItems(*opened.archive.get())) {
        // An item without a path is listed under an empty name. The added slash keeps a folder
        // apart from a file of the same name.
        listing.items.emplace_back(item.path.value_or("") + (item.isDir ? "/" : ""), item.size);
    }
    listing.files = engineFiles(*opened.archive.get());
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    EXPECT_EQ(extractAll(*opened.archive.get(), *callback.get(), true), S_OK);
    listing.results = callback->results();
    return listing;
}

void expectSameReading(const Listing& got, const Listing& expected) {
    // EXPECT rather than ASSERT, so one run reports differences in items, contents and results
    // together.
    EXPECT_EQ(got.items, expected.items);
    EXPECT_EQ(got.files, expected.files);
    EXPECT_EQ(got.results, expected.results);
}

// ---- A zip with data in front of it ------------------------------------

struct PrefixCase {
    const char* name;
    // A plain function pointer: the lambdas in the case list convert to it because they capture
    // nothing.
    Bytes (*prefix)();
    bool zip64;
    bool empty;
};

void PrintTo(const PrefixCase& c, std::ostream* out) { *out << c.name; }

class PrefixedZip : public testing::TestWithParam<PrefixCase> {};

TEST_P(PrefixedZip, ReadsAsTheZipAlone) {
    TempDir dir;
    const Bytes plain = pythonZip(dir, GetParam().zip64, GetParam().empty);
    Bytes prefixed = GetParam().prefix();
    prefixed.insert(prefixed.end(), plain.begin(), plain.end());

    // If neither form opened, the two empty Listings would be equal; the status check inside
    // readAll is what fails the test then.
    const Listing expected = readAll(kZip, plain);
    expectSameReading(readAll(kZip, prefixed), expected);
    if (!GetParam().empty) {
        // The name only the central directory gives right (libarchive reads
        // it in the locale's character set) shows the directory was read.
        EXPECT_TRUE(expected.files.count("\xC3\xBC" "ber.txt"));
        // folder/a.txt, stored.bin and the renamed member; the folder itself is not counted among
        // the files.
        EXPECT_EQ(expected.files.size(), 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Engine, PrefixedZip,
    testing::Values(PrefixCase{"ShebangLine", [] { return text("#!/usr/bin/env python3\n"); }, false, false},
                    PrefixCase{"RandomBytes", [] { return randomBytes(4096); }, false, false},
                    PrefixCase{"ElfLikeHeader", elfLikeHeader, false, false},
                    PrefixCase{"Zip64AfterShebangLine", [] { return text("#!/bin/sh\n"); }, true, false},
                    PrefixCase{"EmptyZipAfterText", [] { return text("a stub\n"); }, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Self-extracting executables ----------------------------------------

Bytes stub(TempDir& dir, const std::string& kind) {
    const auto output = dir.path() / ("stub." + kind);
    run("python3 " + kStubScript + " " + kind + " " + quoted(output));
    return readFile(output);
}

Bytes sevenZip(TempDir& dir) {
    std::filesystem::create_directories(dir.path() / "tree" / "dir");
    writeFile(dir.path() / "tree" / "one.txt", text("first member\n"));
    writeFile(dir.path() / "tree" / "dir" / "two.bin", randomBytes(3000));
    const auto output = dir.path() / "inner.7z";
    // -C makes bsdtar enter the tree first, so members are stored as "one.txt" and "dir/..."
    // without the temporary directory's path.
    run("bsdtar --format 7zip -cf " + quoted(output) + " -C " + quoted(dir.path() / "tree") + " one.txt dir");
    return readFile(output);
}

struct SfxCase {
    const char* name;
    const char* stubKind;
    Byte executableFormat;
    Byte archiveFormat;
    std::size_t alignment;  // zero bytes after the image up to a multiple of it; 0: none
};

void PrintTo(const SfxCase& c, std::ostream* out) { *out << c.name; }

Bytes innerArchive(TempDir& dir, Byte format) {
    switch (format) {
        case kZip:
            return pythonZip(dir, false);
        case kSevenZip:
            return sevenZip(dir);
        // Any format other than zip and 7z gets the RAR file from the corpus, so a new archive
        // format in the case list needs its own branch here.
        default:
            return readFile(corpus("libarchive/test_read_format_rar.rar"));
    }
}

class SelfExtractor : public testing::TestWithParam<SfxCase> {};

TEST_P(SelfExtractor, ReadsTheArchiveAfterTheImage) {
    TempDir dir;
    const Bytes archive = innerArchive(dir, GetParam().archiveFormat);
    Bytes executable = stub(dir, GetParam().stubKind);
    if (const std::size_t alignment = GetParam().alignment; alignment != 0) {
        // Rounds up to the next multiple: with alignment 4096, a 5000-byte image gives (5000 +
        // 4095) / 4096 = 2, so 8192 bytes. An image already on a multiple gains nothing.
        executable.resize((executable.size() + alignment - 1) / alignment * alignment, 0);
    }
    executable.insert(executable.end(), archive.begin(), archive.end());

    const Listing expected = readAll(GetParam().archiveFormat, archive);
    // Without this, an archive that listed nothing would make the comparison below pass without
    // proving anything.
    ASSERT_FALSE(expected.items.empty());
    // The bytes are opened under the executable's format id, yet must list just the archive's
    // items, with nothing added for the stub.
    expectSameReading(readAll(GetParam().executableFormat, executable), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, SelfExtractor,
    testing::Values(SfxCase{"Elf64Zip", "elf64le", kElf, kZip, 0},
                    SfxCase{"Elf64SevenZip", "elf64le", kElf, kSevenZip, 0},
                    SfxCase{"Elf32BigEndianRar", "elf32be", kElf, kRar, 0},
                    SfxCase{"Elf64SevenZipOnAPage", "elf64le", kElf, kSevenZip, 4096},
                    SfxCase{"PeZip", "pe", kPe, kZip, 0},
                    SfxCase{"PeSevenZip", "pe", kPe, kSevenZip, 0},
                    SfxCase{"PeRar", "pe", kPe, kRar, 0},
                    SfxCase{"PeSevenZipOnASector", "pe", kPe, kSevenZip, 2048}),
    [](const auto& info) { return std::string(info.param.name); });

struct CorpusSfx {
    const char* file;
    Byte format;
    std::size_t items;
};

void PrintTo(const CorpusSfx& c, std::ostream* out) { *out << c.file; }

class CorpusSelfExtractor : public testing::TestWithParam<CorpusSfx> {};

// Self-extractors made by the archivers themselves: every item is listed
// and decodes with its checksum intact.
TEST_P(CorpusSelfExtractor, ListsAndDecodesEveryItem) {
    const Listing listing = readAll(GetParam().format, readFile(corpus(std::string("libarchive/") + GetParam().file)));
    EXPECT_EQ(listing.items.size(), GetParam().items);
    // The loop below checks only the results that were reported, so this count is what catches an
    // item that never got one.
    EXPECT_EQ(listing.results.size(), GetParam().items);
    for (const auto& [index, result] : listing.results) {
        EXPECT_EQ(result, engine::kOK) << index;
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, CorpusSelfExtractor,
                         testing::Values(CorpusSfx{"test_read_format_7zip_sfx_elf.elf", kElf, 1},
                                         CorpusSfx{"test_read_format_7zip_sfx_pe.exe", kPe, 1},
                                         CorpusSfx{"test_read_format_rar_sfx.exe", kPe, 5},
                                         CorpusSfx{"test_read_format_rar5_sfx.exe", kPe, 1}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             // Test names may hold only letters, digits and underscores, so the
                             // extension has to go. In "test_read_format_7zip_sfx_elf.elf",
                             // "format_" starts at 10 and the dot is at 29, so 29 - 10 - 7 = 12
                             // characters from position 17 give "7zip_sfx_elf".
                             return name.substr(name.find("format_") + 7, name.find('.') - name.find("format_") - 7);
                         });

// An executable without an archive lists its sections instead, with what
// follows its image as "[overlay]"; what is no executable is not opened.
TEST(SelfExtractor, ExecutablesWithoutAnArchiveListTheirSections) {
    TempDir dir;
    const Bytes elf = stub(dir, "elf64le");
    const Bytes pe = stub(dir, "pe");
    Bytes elfWithText = elf;
    // Shares the first five bytes of the RAR signature, but a space follows where 0x07 belongs;
    // "7z" likewise lacks the rest of its signature. A search that matched only the beginnings
    // would take this text for an archive.
    const Bytes words = text("Rar!\x1A not quite a signature, 7z neither");
    elfWithText.insert(elfWithText.end(), words.begin(), words.end());
    Bytes brokenPe = pe;
    brokenPe[0x40] = 'X';  // "PE\0\0" no more
    const Bytes archive = sevenZip(dir);
    // A complete 7z follows the damaged header, so the S_FALSE expected below shows that an
    // archive in the data does not make up for an invalid executable.
    brokenPe.insert(brokenPe.end(), archive.begin(), archive.end());

    for (const auto& [format, data] : std::vector<std::pair<Byte, Bytes>>{{kElf, elf}, {kPe, pe}, {kElf, elfWithText}}) {
        const Listing listing = readAll(format, data);
        // Must stop the test when the list is empty, since front() on an empty vector is
        // undefined.
        ASSERT_FALSE(listing.items.empty());
        EXPECT_EQ(listing.items.front().first, "[headers]");
        for (const auto& [index, result] : listing.results) {
            EXPECT_EQ(result, engine::kOK) << index;
        }
    }
    // at() throws when no "[overlay]" was listed, which fails the test instead of comparing
    // against an entry created on the spot.
    EXPECT_EQ(readAll(kElf, elfWithText).files.at("[overlay]"), words);
    for (const auto& [format, data] : std::vector<std::pair<Byte, Bytes>>{{kPe, brokenPe}, {kElf, {}}}) {
        // Byte is a character type to the stream, so the cast makes the message show a number.
        EXPECT_EQ(openArchive(format, data).status, S_FALSE) << int(format) << " of " << data.size() << " bytes";
    }
}

// A self-extractor whose zip holds nothing is an empty archive, not its
// executable's sections.
TEST(SelfExtractor, EmptyZipIsAnEmptyArchive) {
    TempDir dir;
    for (const char* kind : {"elf64le", "pe"}) {
        Bytes executable = stub(dir, kind);
        const Bytes empty = pythonZip(dir, false, true);
        executable.insert(executable.end(), empty.begin(), empty.end());
        // An open that failed would give an empty list too; readAll's own check for S_OK tells the
        // two apart.
        EXPECT_TRUE(readAll(kind[0] == 'p' ? kPe : kElf, executable).items.empty()) << kind;
    }
}

// An archive found after the image but damaged past reading leaves the
// executable's sections, and every cut of a self-extractor ends in a
// verdict, not a crash.
TEST(SelfExtractor, SurvivesEveryCut) {
    TempDir dir;
    const Bytes archive = sevenZip(dir);
    Bytes executable = stub(dir, "elf64le");
    executable.insert(executable.end(), archive.begin(), archive.end());
    // Tries lengths 0, 7, 14 and so on, below the full size, so cuts fall within the stub as well
    // as within the archive. As 7 is odd, they do not stay on even or aligned offsets.
    for (std::size_t length = 0; length < executable.size(); length += 7) {
        const Bytes cut(executable.begin(), executable.begin() + static_cast<std::ptrdiff_t>(length));
        Opened opened = openArchive(kElf, cut);
        if (opened.status == S_OK) {
            ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
            // The extraction's status is left unchecked because a shortened archive may rightly
            // fail to decode; what matters is that the call returns.
            extractAll(*opened.archive.get(), *callback.get(), true);
        } else {
            EXPECT_EQ(opened.status, S_FALSE) << length;
        }
    }
}

}  // namespace
}  // namespace enginetest
