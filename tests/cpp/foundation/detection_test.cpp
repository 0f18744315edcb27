/*
 * Feeds hand-built byte streams to `detectFormatBySignature` and checks which global format object
 * comes back, comparing by address. `detect` and `expectUndetected` wrap each call, one for an
 * expected match and the other for the expected exception, and both check that the stream is back
 * at position zero. The cases follow the order of precedence: a disk image trailer at the end,
 * leading bytes, signatures at fixed offsets, ISO and UDF, then the structural checks for archives
 * that no table names. Small builders make the shortest input that shows a rule, and paired tests
 * put two signatures in one stream to pin down which wins.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

#include "archive/bit_exception.h"
#include "archive/formats/signature_detection.h"
#include "byte_builders.h"
#include "stream_helpers.h"
#include "zip_builder.h"

namespace {

using namespace arc;
namespace F = arc::BitFormats;

struct LeadingCase {
    // Becomes part of the test's name through the lambda at the instantiation, so it must be
    // unique within its list and hold only letters, digits or underscores.
    const char* name;
    std::vector<Byte> leading;
    // Points at the global format object itself, and the tests compare this address, so an equal
    // copy of a format would not pass.
    const BitArchiveFormat* expected;
};

// Every row of the leading-bytes table, written out independently of it.
const std::vector<LeadingCase> kLeadingCases = {
    {"Rar", bytesOf({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07}), &F::Rar},
    {"Rar5", bytesOf({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01}), &F::Rar5},
    {"SevenZip", bytesOf({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}), &F::SevenZip},
    {"BZip2", bytesOf("BZh"), &F::BZip2},
    {"GZip", bytesOf({0x1F, 0x8B, 0x08}), &F::GZip},
    {"Wim", bytesOf("MSWIM"), &F::Wim},
    {"Xz", bytesOf({0xFD, 0x37, 0x7A, 0x58, 0x5A}), &F::Xz},
    {"Zip", bytesOf("PK"), &F::Zip},
    {"Apm", bytesOf("ER"), &F::Apm},
    {"Arj", bytesOf({0x60, 0xEA}), &F::Arj},
    {"Cab", bytesOf("MSCF"), &F::Cab},
    {"Chm", bytesOf({0x49, 0x54, 0x53, 0x46, 0x03}), &F::Chm},
    {"Compound", bytesOf({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}), &F::Compound},
    {"CpioBinaryLE", bytesOf({0xC7, 0x71}), &F::Cpio},
    {"CpioBinaryBE", bytesOf({0x71, 0xC7}), &F::Cpio},
    {"CpioAscii", bytesOf("07070"), &F::Cpio},
    {"Ar", bytesOf("!<arch>"), &F::Ar},
    {"Elf", bytesOf({0x7F, 0x45, 0x4C, 0x46}), &F::Elf},
    {"Pe", bytesOf("MZ"), &F::Pe},
    {"Flv", bytesOf({0x46, 0x4C, 0x56, 0x01}), &F::Flv},
    {"Lzma", bytesOf({0x5D}), &F::Lzma},
    {"Lzma86", bytesOf({0x01, 0x5D}), &F::Lzma86},
    {"MachO32LE", bytesOf({0xCE, 0xFA, 0xED, 0xFE}), &F::MachO},
    {"MachO64LE", bytesOf({0xCF, 0xFA, 0xED, 0xFE}), &F::MachO},
    {"MachO32BE", bytesOf({0xFE, 0xED, 0xFA, 0xCE}), &F::MachO},
    {"MachO64BE", bytesOf({0xFE, 0xED, 0xFA, 0xCF}), &F::MachO},
    {"MubCafe", bytesOf({0xCA, 0xFE, 0xBA, 0xBE}), &F::Mub},
    {"MubOther", bytesOf({0xB9, 0xFA, 0xF1, 0x0E}), &F::Mub},
    {"Mslz", bytesOf({0x53, 0x5A, 0x44, 0x44, 0x88, 0xF0, 0x27, 0x33}), &F::Mslz},
    {"Ppmd", bytesOf({0x8F, 0xAF, 0xAC, 0x84}), &F::Ppmd},
    {"QCow", bytesOf({0x51, 0x46, 0x49, 0xFB}), &F::QCow},
    {"Rpm", bytesOf({0xED, 0xAB, 0xEE, 0xDB}), &F::Rpm},
    {"SquashFsSqsh", bytesOf("sqsh"), &F::SquashFs},
    {"SquashFsHsqs", bytesOf("hsqs"), &F::SquashFs},
    {"SquashFsShsq", bytesOf("shsq"), &F::SquashFs},
    {"SquashFsQshs", bytesOf("qshs"), &F::SquashFs},
    {"Swf", bytesOf("FWS"), &F::Swf},
    {"SwfZlib", bytesOf("CWS"), &F::SwfCompressed},
    {"SwfLzma", bytesOf("ZWS"), &F::SwfCompressed},
    {"Te", bytesOf("VZ"), &F::Te},
    {"Vmdk", bytesOf("KDM"), &F::Vmdk},
    {"Vdi", bytesOf("<<< "), &F::Vdi},
    {"Vhd", bytesOf("conectix"), &F::Vhd},
    {"Xar", bytesOf({0x78, 0x61, 0x72, 0x21, 0x00, 0x1C}), &F::Xar},
    {"ZLzw", bytesOf({0x1F, 0x9D}), &F::Z},
    {"ZLzh", bytesOf({0x1F, 0xA0}), &F::Z},
};

// Returns the detected format by reference so that callers can compare its address. An undetected
// stream throws out of here and fails the calling test.
const BitArchiveFormat& detect(const std::vector<Byte>& bytes) {
    auto stream = makeStream(bytes);
    const BitArchiveFormat& format = detectFormatBySignature(stream.get());
    EXPECT_EQ(positionOf(stream.get()), 0u) << "stream not rewound";
    return format;
}

// Passes only when detection throws a `BitException` with exactly this message and code. Another
// exception type is not caught here and fails the test by itself.
void expectUndetected(const std::vector<Byte>& bytes) {
    auto stream = makeStream(bytes);
    try {
        detectFormatBySignature(stream.get());
        // Reached only when the call above returned normally. The failure is recorded without
        // leaving the function, so the position check at the end still runs.
        ADD_FAILURE() << "a format was detected";
    } catch (const BitException& error) {
        EXPECT_STREQ(error.what(), "Cannot detect the format of the file");
        EXPECT_EQ(error.code(), E_FAIL);
    }
    // Placed after the try block so that it covers the throwing path: a failed detection must
    // leave the stream as usable as a successful one.
    EXPECT_EQ(positionOf(stream.get()), 0u) << "stream not rewound before the throw";
}

// Builds a zero-filled stream with one signature in it. The caller must keep offset plus signature
// length within `size`, as the copy does not grow the vector.
std::vector<Byte> withBytesAt(std::size_t size, std::size_t offset, const std::vector<Byte>& signature) {
    std::vector<Byte> bytes(size, 0);
    std::copy(signature.begin(), signature.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
}

// Overwrites bytes in place without a terminating zero and never grows the vector, so the text
// must fit between `offset` and the end.
void put(std::vector<Byte>& bytes, std::size_t offset, const std::string& text) {
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::vector<LeadingCase> casesFollowedByOtherBytes() {
    // A one-byte signature only matches with a zero or missing second byte.
    std::vector<LeadingCase> cases;
    for (const LeadingCase& c : kLeadingCases) {
        // Drops the one-byte 0x5D row alone. The Lzma86 row, 0x01 0x5D, points at a different
        // format object and stays in.
        if (c.expected != &F::Lzma) {
            cases.push_back(c);
        }
    }
    return cases;
}

class LeadingBytes : public ::testing::TestWithParam<LeadingCase> {};

TEST_P(LeadingBytes, StreamHoldingExactlyTheSignature) {
    EXPECT_EQ(&detect(GetParam().leading), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(EveryRow, LeadingBytes, ::testing::ValuesIn(kLeadingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Has a fixture of its own because a parameterized suite runs all its tests with every value it is
// given, and the one-byte Lzma row must not reach the test with a tail.
class LeadingBytesWithTail : public ::testing::TestWithParam<LeadingCase> {};

TEST_P(LeadingBytesWithTail, SignatureFollowedByOtherBytes) {
    std::vector<Byte> bytes = GetParam().leading;
    // The filler 0xEE completes no longer signature: the six Rar bytes followed by 0xEE stay Rar,
    // since Rar5 needs 0x01 as its seventh byte.
    bytes.resize(64, 0xEE);
    EXPECT_EQ(&detect(bytes), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(EveryRow, LeadingBytesWithTail, ::testing::ValuesIn(casesFollowedByOtherBytes()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LeadingBytesTable, HasOneDistinctKeyPerRow) {
    // Ties the list above to the real table: a row added to or removed from `signatureTable`
    // without the same change here makes the counts differ.
    EXPECT_EQ(signatureTable.size(), kLeadingCases.size());
}

TEST(LeadingBytesOrder, LongestSignatureWins) {
    // Rar's six bytes are a prefix of Rar5's seven, so trying the shorter one first would hide
    // Rar5. A seventh byte of 0x00 or 0x02 falls back to Rar.
    EXPECT_EQ(&detect(bytesOf({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00})), &F::Rar5);
    EXPECT_EQ(&detect(bytesOf({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00})), &F::Rar);
    EXPECT_EQ(&detect(bytesOf({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x02})), &F::Rar);
}

TEST(LeadingBytesOrder, OneByteLzmaNeedsZeroOrMissingSecondByte) {
    // The missing second byte is covered by the Lzma row of the leading-bytes list, whose stream
    // is the single byte 0x5D. Here a zero follows and matches, while 0x01 does not.
    EXPECT_EQ(&detect(bytesOf({0x5D, 0x00, 0x00, 0x80})), &F::Lzma);
    expectUndetected(bytesOf({0x5D, 0x01}));
}

TEST(LeadingBytesOrder, ArWithLineFeed) { EXPECT_EQ(&detect(bytesOf("!<arch>\ndebian-binary")), &F::Ar); }

TEST(LeadingBytesOrder, LeadingBytesBeatOffsetSignaturesAndIso) {
    // The size leaves room for all three signatures: the last one ends at 0x8006. Each would be
    // recognised on its own, so the result shows which stage runs first.
    std::vector<Byte> bytes(0x8800, 0);
    put(bytes, 0, "MZ");
    put(bytes, 257, "ustar");
    put(bytes, 0x8001, "CD001");
    EXPECT_EQ(&detect(bytes), &F::Pe);
}

// A signature that is not at the start of the stream. The bytes before it are zero in these tests,
// so no leading signature can match first.
struct OffsetCase {
    const char* name;
    std::size_t offset;
    std::vector<Byte> signature;
    const BitArchiveFormat* expected;
};

const std::vector<OffsetCase> kOffsetCases = {
    {"Lzh", 2, bytesOf("-lh"), &F::Lzh},
    {"Ntfs", 3, bytesOf("NTFS    "), &F::Ntfs},
    {"Nsis", 8, bytesOf("Nullsoft"), &F::Nsis},
    {"CramFs", 16, bytesOf("Compress"), &F::CramFs},
    {"Vdi", 64, bytesOf({0x7F, 0x10, 0xDA, 0xBE}), &F::Vdi},
    {"Tar", 257, bytesOf("ustar"), &F::Tar},
    {"Gpt", 512, bytesOf("EFI PART"), &F::Gpt},
    {"Gpt4Kn", 4096, bytesOf("EFI PART"), &F::Gpt},
    {"Fat", 510, bytesOf({0x55, 0xAA}), &F::Fat},
    {"HfsBD", 1024, bytesOf("BD"), &F::Hfs},
    {"HfsPlus", 1024, bytesOf({0x48, 0x2B, 0x00, 0x04}), &F::Hfs},
    {"HfsX", 1024, bytesOf({0x48, 0x58, 0x00, 0x05}), &F::Hfs},
    {"Ext", 1080, bytesOf({0x53, 0xEF}), &F::Ext},
};

class OffsetSignatures : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(OffsetSignatures, SignatureAtItsOffset) {
    const OffsetCase& entry = GetParam();
    // The stream ends right after the signature, which proves no further bytes are needed: for Tar
    // that is 257 + 5 = 262 bytes.
    EXPECT_EQ(&detect(withBytesAt(entry.offset + entry.signature.size(), entry.offset, entry.signature)),
              entry.expected);
}

TEST_P(OffsetSignatures, StreamEndingOneByteShortIsNotRecognised) {
    const OffsetCase& entry = GetParam();
    std::vector<Byte> bytes = withBytesAt(entry.offset + entry.signature.size(), entry.offset, entry.signature);
    // With the last signature byte gone, Tar has 261 bytes and a partial match at the end of the
    // stream must count as none.
    bytes.pop_back();
    expectUndetected(bytes);
}

INSTANTIATE_TEST_SUITE_P(EveryEntry, OffsetSignatures, ::testing::ValuesIn(kOffsetCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OffsetSignatureOrder, FirstEntryInArrayOrderWins) {
    // Each stream in this test satisfies two entries. The 1100 bytes reach past the furthest of
    // the small offsets, Ext at 1080 and 1081.
    std::vector<Byte> ntfs(1100, 0);
    put(ntfs, 3, "NTFS    ");
    ntfs[510] = 0x55;
    ntfs[511] = 0xAA;
    EXPECT_EQ(&detect(ntfs), &F::Ntfs);

    std::vector<Byte> gpt(1100, 0);
    gpt[510] = 0x55;
    gpt[511] = 0xAA;
    // Gpt at 512 beats Fat at 510, so the winner is set by the order of the entries and not by the
    // lower offset.
    put(gpt, 512, "EFI PART");
    EXPECT_EQ(&detect(gpt), &F::Gpt);

    // A disk of 4096-byte sectors: its protective MBR does not make it Fat.
    std::vector<Byte> gpt4Kn(4200, 0);
    gpt4Kn[510] = 0x55;
    gpt4Kn[511] = 0xAA;
    put(gpt4Kn, 4096, "EFI PART");
    EXPECT_EQ(&detect(gpt4Kn), &F::Gpt);

    std::vector<Byte> hfs(1100, 0);
    put(hfs, 1024, "BD");
    // The Ext signature is complete here as well; Hfs wins because its entry is tried earlier.
    hfs[1080] = 0x53;
    hfs[1081] = 0xEF;
    EXPECT_EQ(&detect(hfs), &F::Hfs);
}

// The identifier takes 0x8001 to 0x8005, so `size` must be at least 0x8006 or `put` writes past
// the end.
std::vector<Byte> isoImage(std::size_t size) {
    std::vector<Byte> bytes(size, 0);
    put(bytes, 0x8001, "CD001");
    return bytes;
}

TEST(IsoAndUdf, PlainIsoImage) { EXPECT_EQ(&detect(isoImage(0x8006)), &F::Iso); }

TEST(IsoAndUdf, NsrDescriptorAtEachOfTheFifteenPositionsMakesUdf) {
    // Descriptors lie 0x800 apart after the one at 0x8000. The last, k = 15, has its identifier at
    // 0x8001 + 0x7800 = 0xF801, still inside the 0x10000 bytes.
    for (std::size_t k = 1; k <= 15; ++k) {
        std::vector<Byte> bytes = isoImage(0x10000);
        put(bytes, 0x8001 + k * 0x800, "NSR0");
        EXPECT_EQ(&detect(bytes), &F::Udf) << "descriptor " << k;
    }
}

TEST(IsoAndUdf, NsrBeyondTheFifteenthDescriptorIsIgnored) {
    std::vector<Byte> bytes = isoImage(0x10800);
    // This is where k = 16 would fall: 0x8001 + 16 * 0x800 = 0x10001. The image is one descriptor
    // longer than in the test above, so the text is really there and is left out by the limit, not
    // by the stream's end.
    put(bytes, 0x10001, "NSR0");
    EXPECT_EQ(&detect(bytes), &F::Iso);
}

TEST(IsoAndUdf, ImageTooShortForTheIdentifierIsNotRecognised) {
    std::vector<Byte> bytes = isoImage(0x8006);
    bytes.pop_back();
    expectUndetected(bytes);
}

// ---- Archives whose signature is not at the start ----------------------

// One stored member "a" holding "x" (or, empty, no member and an empty
// directory), its offsets written as if the archive began the stream, then
// `prefix` put in front. Zip64: zip64 end record and locator, the classic
// fields saturated.
std::vector<Byte> zipWith(std::vector<Byte> prefix, bool empty = false, bool zip64 = false, std::string comment = "") {
    std::vector<testsupport::ZipEntry> entries;
    if (!empty) {
        entries.push_back(testsupport::storedEntry("a", bytesOf("x")));
    }
    // The options are given by position as prefix, comment, zip64, which differs from this
    // function's own parameter order.
    return testsupport::buildZip(entries, {std::move(prefix), std::move(comment), zip64}).bytes;
}

// The same seed gives the same bytes on every run. `size` must not be zero, because the first byte
// is overwritten below.
std::vector<Byte> randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Byte> bytes(size);
    for (Byte& byte : bytes) {
        byte = static_cast<Byte>(random());
    }
    bytes[0] = 'r';  // no leading signature starts with it
    return bytes;
}

// A 512-byte tar header named "file" whose checksum field holds the
// header's unsigned sum, written the way `format` says (%06o\0 and a
// space by ustar writers, others vary).
std::vector<Byte> tarHeader(const char* checksumFormat = "%06o", std::uint32_t adjust = 0) {
    std::vector<Byte> header(512, 0);
    put(header, 0, "file");
    put(header, 100, "0000644");
    put(header, 124, "00000000001");
    put(header, 156, "0");
    // The sum counts the checksum field itself as eight spaces, so the spaces must be in place
    // before the loop and be replaced after it.
    std::fill(header.begin() + 148, header.begin() + 156, Byte{' '});
    header[200] = 0xE9;  // a byte above 127: the sum is unsigned
    std::uint32_t sum = 0;
    for (const Byte byte : header) {
        sum += byte;
    }
    // Room for the eight characters of the field and a terminator; `snprintf` cuts off longer
    // text, so the copy below cannot run past byte 155.
    char field[9] = {};
    // With no adjustment the sum is 1832, written by "%06o" as 003450. `adjust` wraps as unsigned,
    // so -256 gives 1576, the sum with byte 0xE9 taken as signed.
    std::snprintf(field, sizeof field, checksumFormat, sum + adjust);
    std::fill(header.begin() + 148, header.begin() + 156, Byte{0});
    std::copy(field, field + std::strlen(field), header.begin() + 148);
    header.resize(1024, 0);  // the data block
    header[512] = 'x';
    return header;
}

// Sectors 16 on carry the descriptors named, each in its own 2048 bytes.
std::vector<Byte> volumeWith(const std::vector<std::string>& descriptors, std::size_t step = 0x800) {
    // One step more than the descriptors need, so zeros follow the last one. Two descriptors at
    // the default step give 0x8000 + 3 * 0x800 = 0x9800 bytes.
    std::vector<Byte> bytes(0x8000 + (descriptors.size() + 1) * step, 0);
    for (std::size_t k = 0; k < descriptors.size(); ++k) {
        // The identifier starts one byte into its descriptor, which puts the first at 0x8001, the
        // same place where `isoImage` writes its own.
        put(bytes, 0x8000 + k * step + 1, descriptors[k]);
    }
    return bytes;
}

// The start of an LZH member header with `method` ("-lz5-") and a header
// level byte.
std::vector<Byte> lzhHeader(const char* method, Byte level = 1) {
    std::vector<Byte> header(64, 0);
    header[0] = 40;
    // The offset table also looks at byte 2, but for "-lh". Methods such as "-lz5-" miss that
    // entry and must be recognised from the header as a whole.
    put(header, 2, method);
    header[20] = level;
    return header;
}

struct FallbackCase {
    const char* name;
    // A function and not the bytes themselves, so each stream is built when its test runs and not
    // while the list is initialised.
    std::function<std::vector<Byte>()> make;
    const BitArchiveFormat* expected;  // null: nothing detected
};

// googletest finds this by argument-dependent lookup when it describes a parameter; without it,
// the raw bytes of the struct would be printed.
void PrintTo(const FallbackCase& c, std::ostream* out) { *out << c.name; }

const std::vector<FallbackCase> kFallbackCases = {
    {"ZipAfterShebangLine", [] { return zipWith(bytesOf("#!/usr/bin/env python3\n")); }, &F::Zip},
    {"ZipAfterRandomBytes", [] { return zipWith(randomBytes(4096, 7)); }, &F::Zip},
    {"ZipAfterRandomBytesWithComment", [] { return zipWith(randomBytes(4096, 8), false, false, "note"); }, &F::Zip},
    {"EmptyZipAfterText", [] { return zipWith(bytesOf("some text\n"), true); }, &F::Zip},
    {"Zip64AfterText", [] { return zipWith(bytesOf("some text\n"), false, true); }, &F::Zip},
    {"Zip64AfterNothing", [] { return zipWith({}, false, true); }, &F::Zip},
    {"Zip64WithClassicFieldsFilledIn",
     [] {
         // Writers that use the zip64 records for their own reasons (a count
         // limit) still fill the classic fields when the values fit.
         std::vector<Byte> zip = zipWith(bytesOf("some text\n"), false, true);
         // The end record is 22 bytes without a comment, so this is its start and the additions
         // below are offsets within it.
         const std::size_t end = zip.size() - 22;
         testsupport::put16le(zip, end + 8, 1), testsupport::put16le(zip, end + 10, 1);
         // The directory is one 46-byte entry plus the name "a", 47 bytes. It starts after the
         // 30-byte local header, the name and the one data byte, at 32.
         testsupport::put32le(zip, end + 12, 47), testsupport::put32le(zip, end + 16, 32);
         return zip;
     },
     &F::Zip},
    {"EndRecordAlone", [] { return zipWith({}, true); }, &F::Zip},
    {"ZipCommentPastTheEnd",
     [] {
         std::vector<Byte> zip = zipWith(bytesOf("text\n"));
         // The record declares no comment, yet a byte follows it, so record and comment no longer
         // end exactly where the stream does.
         zip.push_back(0);
         return zip;
     },
     nullptr},
    {"ZipDirectoryNotWhereTheRecordSays",
     [] {
         std::vector<Byte> zip = zipWith(bytesOf("text\n"));
         // The prefix is 5 bytes and the record starts at 5 + 32 + 47 = 84. A size of 48 makes the
         // shift 84 - 48 - 32 = 4, so the directory is sought at 36 instead of 37.
         zip[zip.size() - 22 + 12] += 1;  // directory size: the shift lands off the entry
         return zip;
     },
     nullptr},
    {"ZipDirectoryBeforeTheStream",
     [] {
         std::vector<Byte> zip = zipWith(bytesOf("text\n"));
         // The offset becomes 240, and 84 - 47 - 240 is negative: no prefix length could make
         // these fields agree.
         zip[zip.size() - 22 + 16] = 0xF0;  // directory offset past the record
         return zip;
     },
     nullptr},
    {"Zip64RecordMissing",
     [] {
         std::vector<Byte> zip = zipWith(bytesOf("text\n"), false, true);
         // Counting back over the end record (22), the locator (20) and the zip64 end record (56)
         // gives the first byte of the zip64 signature. The locator stays intact but now points at
         // no record.
         zip[zip.size() - 22 - 20 - 56] = 'X';
         return zip;
     },
     nullptr},
    {"V7TarHeader", [] { return tarHeader(); }, &F::Tar},
    {"TarChecksumWithSpaces", [] { return tarHeader("  %05o "); }, &F::Tar},
    {"TarChecksumAsEightDigits", [] { return tarHeader("%08o"); }, &F::Tar},
    {"TarChecksumOffByOne", [] { return tarHeader("%06o", 1); }, nullptr},
    // Some old writers summed the bytes as signed: the tar reader takes
    // those headers, and detection asks the reader's own checksum rule.
    {"TarChecksumAsSignedSum", [] { return tarHeader("%06o", static_cast<std::uint32_t>(-256)); }, &F::Tar},
    {"TarHeaderWithoutName",
     [] {
         std::vector<Byte> header = tarHeader();
         header[0] = 0;
         return header;
     },
     nullptr},
    {"TarHeaderCutShort",
     [] {
         std::vector<Byte> header = tarHeader();
         // One byte less than the 512-byte block a tar header fills.
         header.resize(511);
         return header;
     },
     nullptr},
    {"LzhLz5", [] { return lzhHeader("-lz5-"); }, &F::Lzh},
    {"LzhLz4", [] { return lzhHeader("-lz4-", 0); }, &F::Lzh},
    {"LzhLzs", [] { return lzhHeader("-lzs-"); }, &F::Lzh},
    {"LzhPm2", [] { return lzhHeader("-pm2-", 2); }, &F::Lzh},
    {"LzhUnknownPmMethod", [] { return lzhHeader("-pm9-"); }, nullptr},
    {"LzhHeaderLevelBeyondThree", [] { return lzhHeader("-lz5-", 4); }, nullptr},
    {"LzhMethodWithoutClosingDash", [] { return lzhHeader("-lz5x"); }, nullptr},
    {"UdfNsr02", [] { return volumeWith({"BEA01", "NSR02", "TEA01"}); }, &F::Udf},
    {"UdfNsr03AfterBoot", [] { return volumeWith({"BEA01", "BOOT2", "NSR03", "TEA01"}); }, &F::Udf},
    {"UdfIn4096ByteSectors", [] { return volumeWith({"BEA01", "NSR03", "TEA01"}, 0x1000); }, &F::Udf},
    {"UdfWithoutTerminator", [] { return volumeWith({"BEA01", "NSR03"}); }, nullptr},
    {"UdfNsrOutsideTheExtendedArea", [] { return volumeWith({"NSR03", "BEA01", "TEA01"}); }, nullptr},
    {"UdfBrokenByUnknownDescriptor", [] { return volumeWith({"BEA01", "XXXXX", "NSR03", "TEA01"}); }, nullptr},
};

class WithoutLeadingSignature : public ::testing::TestWithParam<FallbackCase> {};

// Takes intact and damaged inputs through one test; a null `expected` selects the check that
// nothing is detected.
TEST_P(WithoutLeadingSignature, RecognisedOnlyWhenWhole) {
    const std::vector<Byte> bytes = GetParam().make();
    if (GetParam().expected == nullptr) {
        expectUndetected(bytes);
    } else {
        EXPECT_EQ(&detect(bytes), GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Fallbacks, WithoutLeadingSignature, ::testing::ValuesIn(kFallbackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The tables keep their word: a prefix that carries a signature names its
// own format, even with a zip, a tar header or UDF descriptors behind it.
TEST(WithoutLeadingSignatureOrder, ComeOnlyAfterEveryTable) {
    EXPECT_EQ(&detect(zipWith(bytesOf("MZ stub"))), &F::Pe);
    EXPECT_EQ(&detect(zipWith(bytesOf({0x7F, 0x45, 0x4C, 0x46, 0x02, 0x01}))), &F::Elf);
    // Zeros as a prefix match no leading signature, so the two bytes set at 510 are what names the
    // stream, ahead of the zip at its end.
    std::vector<Byte> prefixed = zipWith(std::vector<Byte>(2048, 0));
    prefixed[510] = 0x55, prefixed[511] = 0xAA;
    EXPECT_EQ(&detect(prefixed), &F::Fat);

    std::vector<Byte> ustar = tarHeader();
    // Written after the checksum was computed, so the stored sum no longer fits the header. The
    // result is still Tar because the offset table matches on the magic alone.
    put(ustar, 257, "ustar");
    EXPECT_EQ(&detect(ustar), &F::Tar);

    // The first descriptor puts "CD001" at 0x8001, and no NSR descriptor follows to turn the image
    // into Udf.
    EXPECT_EQ(&detect(volumeWith({"CD001", "BEA01", "TEA01"})), &F::Iso);
}

TEST(WithoutLeadingSignatureOrder, ZipWinsOverATarHeaderInFront) {
    // The prefix is a complete tar header with its data block, which would be detected as Tar
    // alone, so this fixes the order of the two checks.
    EXPECT_EQ(&detect(zipWith(tarHeader())), &F::Zip);
}

// `data`, a property list and a UDIF trailer pointing at both, its fields
// as `forge` leaves them.
std::vector<Byte> withDmgTrailer(std::vector<Byte> data, const std::function<void(std::vector<Byte>&)>& forge = {}) {
    // Taken before the property list is appended, since it serves both as the length of the data
    // and as the offset where the list begins.
    const std::size_t dataSize = data.size();
    const std::vector<Byte> xml = bytesOf("<plist><dict><key>blkx</key><array></array></dict></plist>");
    data.insert(data.end(), xml.begin(), xml.end());
    std::vector<Byte> trailer(512, 0);
    put(trailer, 0, "koly");
    testsupport::put32be(trailer, 4, 4);
    testsupport::put32be(trailer, 8, 512);
    testsupport::put64be(trailer, 32, dataSize);
    testsupport::put64be(trailer, 216, dataSize);
    testsupport::put64be(trailer, 224, xml.size());
    if (forge) {
        // Runs after all the fields are filled in, so a forgery can replace any one of them and
        // leave the rest valid. An empty function skips this step.
        forge(trailer);
    }
    data.insert(data.end(), trailer.begin(), trailer.end());
    return data;
}

// A UDIF image starts with its first chunk, which the tables would name
// (bzip2, xz, a partition map): its trailer is looked for first.
TEST(DmgTrailer, ComesBeforeEveryTable) {
    EXPECT_EQ(&detect(withDmgTrailer(bytesOf("BZh91AY&SY"))), &F::Dmg);
    EXPECT_EQ(&detect(withDmgTrailer(bytesOf({0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00}))), &F::Dmg);
    EXPECT_EQ(&detect(withDmgTrailer(zipWith(bytesOf("text\n")))), &F::Dmg);
    // Without data, the property list starts at offset zero and the data length is zero; both are
    // accepted.
    EXPECT_EQ(&detect(withDmgTrailer({})), &F::Dmg);
}

TEST(DmgTrailer, OnlyAWholeTrailerCounts) {
    // Each entry spoils a single field, so each check on the trailer is tested by itself. The
    // value 1 << 20 lies far beyond the stream, which is 10 + 58 + 512 = 580 bytes long.
    const std::function<void(std::vector<Byte>&)> forgeries[] = {
        [](std::vector<Byte>& trailer) { trailer[0] = 'K'; },
        [](std::vector<Byte>& trailer) { testsupport::put32be(trailer, 4, 3); },
        [](std::vector<Byte>& trailer) { testsupport::put32be(trailer, 8, 256); },
        [](std::vector<Byte>& trailer) { testsupport::put64be(trailer, 224, 0); },
        [](std::vector<Byte>& trailer) { testsupport::put64be(trailer, 216, 1 << 20); },
        [](std::vector<Byte>& trailer) { testsupport::put64be(trailer, 32, 1 << 20); },
    };
    for (const auto& forge : forgeries) {
        // A rejected trailer is no error: detection goes on to the tables, which name the stream
        // by its leading "BZh".
        EXPECT_EQ(&detect(withDmgTrailer(bytesOf("BZh91AY&SY"), forge)), &F::BZip2);
    }
    // The trailer must end the stream.
    std::vector<Byte> followed = withDmgTrailer(bytesOf("BZh91AY&SY"));
    followed.push_back(0);
    EXPECT_EQ(&detect(followed), &F::BZip2);
}

TEST(VhdxIdentifier, ComesAfterTheTables) {
    std::vector<Byte> image(1024, 0);
    put(image, 0, "vhdxfile");
    EXPECT_EQ(&detect(image), &F::Vhdx);
    // The identifier at the start is still whole, but the offset table is consulted before it and
    // finds Fat.
    put(image, 510, "\x55\xAA");
    EXPECT_EQ(&detect(image), &F::Fat);
    expectUndetected(bytesOf("vhdxfil"));
}

TEST(Undetectable, EmptyStream) { expectUndetected({}); }

TEST(Undetectable, TextAndSingleBytes) {
    expectUndetected(bytesOf("hello, world"));
    expectUndetected(bytesOf({0x50}));  // half a zip signature
    // Long enough to reach past the tar magic, which ends at 262, so the offset entries up to
    // there are compared with zeros and do not match.
    expectUndetected(std::vector<Byte>(300, 0));
}

TEST(Undetectable, TarHeaderShorterThanItsMagic) {
    // 257 + 4 = 261, so the stream ends after four of the magic's five characters.
    std::vector<Byte> bytes(261, 0);
    put(bytes, 257, "usta");
    expectUndetected(bytes);
}

// Random streams may be detected or not; what must hold is that none of the listed formats comes
// back, that a failure has the usual message, and that the stream is rewound. The fixed seed makes
// a failing round repeatable.
TEST(Undetectable, NeverReturnsFormatsWithoutSignature) {
    std::mt19937 random(12345);
    for (int round = 0; round < 400; ++round) {
        // The size may be zero, and goes up to 69999, past the last UDF descriptor looked at.
        std::vector<Byte> bytes(random() % 70000);
        for (Byte& byte : bytes) {
            byte = static_cast<Byte>(random());
        }
        // Every third round steers the stream towards the ISO and UDF stage, which random bytes
        // would hardly reach. The size check keeps the five characters, ending at 0x8006, inside
        // the vector.
        if (round % 3 == 0 && bytes.size() > 0x8006) {
            put(bytes, 0x8001, "CD001");
        }
        auto stream = makeStream(bytes);
        try {
            const BitArchiveFormat& format = detectFormatBySignature(stream.get());
            // Dmg belongs here although it can be detected: it takes a whole trailer at the end of
            // the stream, which these random bytes do not form.
            for (const BitArchiveFormat* never : {&F::Automatic, &F::Coff, &F::IHex, &F::Hxs, &F::UefiCapsule,
                                                  &F::UefiFile, &F::Mbr, &F::Dmg, &F::Split}) {
                EXPECT_NE(&format, never);
            }
        } catch (const BitException& error) {
            EXPECT_STREQ(error.what(), "Cannot detect the format of the file");
        }
        EXPECT_EQ(positionOf(stream.get()), 0u);
    }
}

}  // namespace
