// Where an executable's image ends, and the view of a part of a stream
// that the executable's reader hands to the archive after the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>

#include "byte_builders.h"
#include "engine_test_support.h"
#include "enginelib/formats/sfx/executable_image.h"
#include "enginelib/core/sub_stream.h"

namespace enginelib::sfx {
namespace {

using enginetest::Bytes;
using testsupport::put32le;

const std::string kStubScript = enginetest::quoted(SFX_STUB_SCRIPT);

// Has the script build a small executable of the given kind. The bytes are read into memory before
// `dir` goes out of scope, so the result does not depend on the file.
Bytes stub(const std::string& kind) {
    enginetest::TempDir dir;
    const auto output = dir.path() / "stub";
    enginetest::run("python3 " + kStubScript + " " + kind + " " + enginetest::quoted(output));
    return enginetest::readFile(output);
}

std::optional<UInt64> imageEnd(const Bytes& bytes) {
    // The reader works on a plain reference to the stream, so the stream is declared first and is
    // destroyed after it.
    ComPtr<enginetest::MemoryInStream> stream(new enginetest::MemoryInStream(bytes));
    BoundedReader reader(*stream.get(), bytes.size());
    return executableImageEnd(reader);
}

// One executable: the stub to build, an edit made to its bytes, and the image end expected
// afterwards. An empty `expected` means that no end may be reported at all.
struct ImageCase {
    const char* name;
    const char* stub;
    std::function<void(Bytes&)> change;
    std::optional<UInt64> expected;
};

// GoogleTest finds this function through the type's namespace and uses it in place of a dump of
// the struct's bytes.
void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

// The stubs: ELF64 has its 64-byte header, 48 bytes of code and two
// 64-byte section headers; ELF32 a 52-byte header, the code and two
// 40-byte section headers; the PE 512 bytes of headers and one section of
// 512 raw bytes.
const auto kUnchanged = [](Bytes&) {};
// Stands in for an archive appended to the executable. The expected end must stay the same with
// it, since the headers say nothing about these bytes.
const auto kArchiveAppended = [](Bytes& b) { b.insert(b.end(), 3000, 0x5A); };

class ExecutableImage : public testing::TestWithParam<ImageCase> {};

TEST_P(ExecutableImage, EndsWhereItsHeadersSay) {
    Bytes bytes = stub(GetParam().stub);
    // The edit is made on a freshly built stub, so no case sees another's changes.
    GetParam().change(bytes);
    EXPECT_EQ(imageEnd(bytes), GetParam().expected);
}

// The expected ends are sums of the parts: 64 + 48 + 2 * 64 = 240 for ELF64, 52 + 48 + 2 * 40 =
// 180 for ELF32 and 512 + 512 = 1024 for the PE. In the edits, 240 - 64 = 176 is the start of the
// last ELF64 section header, with the section's type at +4 and its size at +32. The PE header
// starts at 64; its optional header follows 24 bytes later and the section table another 224 bytes
// on.
INSTANTIATE_TEST_SUITE_P(
    Engine, ExecutableImage,
    testing::Values(
        ImageCase{"Elf64", "elf64le", kUnchanged, 240},
        ImageCase{"Elf64WithOverlay", "elf64le", kArchiveAppended, 240},
        ImageCase{"Elf32BigEndianWithOverlay", "elf32be", kArchiveAppended, 180},
        ImageCase{"PeWithOverlay", "pe", kArchiveAppended, 1024},
        ImageCase{"ElfSectionPastTheFile", "elf64le", [](Bytes& b) { b[240 - 64 + 32] = 0xFF; }, std::nullopt},
        ImageCase{"ElfNoBitsSectionTakesNoRoom", "elf64le",
                  [](Bytes& b) {
                      b[240 - 64 + 4] = 8;  // SHT_NOBITS, its size past the file
                      b[240 - 64 + 32] = 0xFF;
                      // The size is now at least 255, so counting this section would carry the end
                      // beyond 240 or fail. The appended bytes make the file long enough that a
                      // wrongly counted size could pass as valid.
                      kArchiveAppended(b);
                  },
                  240},  // the section table itself still ends the image
        ImageCase{"ElfSectionTableOutsideTheFile", "elf64le", [](Bytes& b) { b[40] = 0xF0; }, std::nullopt},
        ImageCase{"ElfEntriesTooSmall", "elf64le", [](Bytes& b) { b[58] = 8; }, std::nullopt},
        ImageCase{"ElfUnknownClass", "elf64le", [](Bytes& b) { b[4] = 3; }, std::nullopt},
        ImageCase{"ElfCutShort", "elf64le", [](Bytes& b) { b.resize(200); }, std::nullopt},
        ImageCase{"PeSignatureBroken", "pe", [](Bytes& b) { b[64] = 'X'; }, std::nullopt},
        ImageCase{"PeSectionPastTheFile", "pe", [](Bytes& b) { put32le(b, 64 + 24 + 224 + 16, 0x10000); },
                  std::nullopt},
        ImageCase{"PeHeaderPointerPastTheFile", "pe", [](Bytes& b) { put32le(b, 0x3C, 0x7FFFFFF0); }, std::nullopt},
        ImageCase{"PeOptionalHeaderUnknown", "pe", [](Bytes& b) { b[64 + 24] = 0x42; }, std::nullopt},
        ImageCase{"PeWithoutSections", "pe", [](Bytes& b) { b[64 + 6] = 0; }, std::nullopt},
        ImageCase{"NeitherOne", "pe", [](Bytes& b) { b[0] = 'Z'; }, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// This plain test can share the name of the parameterized suite, because that one is registered
// with its prefix as Engine/ExecutableImage.
TEST(ExecutableImage, CorpusImages) {
    const auto image = [](const char* name) {
        return imageEnd(enginetest::readFile(enginetest::corpus(std::string("libarchive/") + name)));
    };
    EXPECT_FALSE(image("test_read_format_7zip_sfx_elf64trunc.elf"));
    // The 7z archive starts right where each image ends.
    for (const char* name : {"test_read_format_7zip_sfx_elf.elf", "test_read_format_7zip_sfx_pe.exe"}) {
        const Bytes bytes = enginetest::readFile(enginetest::corpus(std::string("libarchive/") + name));
        const std::optional<UInt64> end = image(name);
        ASSERT_TRUE(end) << name;
        const Bytes signature = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
        // The search starts at the reported end, so the same six bytes inside the program's own
        // code are not mistaken for the archive. An end reported too early makes the match lie
        // further on, and the last check then fails.
        const auto found = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(*end), bytes.end(),
                                       signature.begin(), signature.end());
        ASSERT_NE(found, bytes.end()) << name;
        EXPECT_EQ(static_cast<UInt64>(found - bytes.begin()), *end) << name;
    }
}

// ---- The view of a part of a stream --------------------------------------

TEST(SubStream, ShowsItsPartAsAWholeStream) {
    Bytes bytes(100);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Each byte holds its own offset, so a value read through the view tells which base
        // position it came from.
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    ComPtr<enginetest::MemoryInStream> base(new enginetest::MemoryInStream(bytes));
    // The view covers base offsets 40 to 89, so its position p is base offset 40 + p.
    ComPtr<SubStream> view(new SubStream(*base.get(), 40, 50));

    UInt64 position = 0;
    ASSERT_EQ(view->Seek(0, STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position, 50u);
    ASSERT_EQ(view->Seek(-5, STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position, 45u);
    std::uint8_t out[16] = {};
    UInt32 got = 0;
    ASSERT_EQ(view->Read(out, sizeof out, &got), S_OK);
    ASSERT_EQ(got, 5u);  // up to the part's end, not the base's
    // View position 45 is base offset 40 + 45 = 85.
    EXPECT_EQ(out[0], 85);
    // At the end of the part a read succeeds with 0 bytes, although the base still has 10 bytes
    // left.
    ASSERT_EQ(view->Read(out, sizeof out, &got), S_OK);
    EXPECT_EQ(got, 0u);

    // Another reader moving the base stream does not move the view.
    ASSERT_EQ(view->Seek(3, STREAM_SEEK_SET, nullptr), S_OK);
    // The base now stands at 0, so the view has to place it again before reading: view position 3
    // must give base bytes 43 and 44.
    base->Seek(0, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(view->Read(out, 2, &got), S_OK);
    EXPECT_EQ(out[0], 43);
    EXPECT_EQ(out[1], 44);

    EXPECT_EQ(view->Seek(-1, STREAM_SEEK_SET, nullptr), HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK));
    // 7 is none of the three seek origins.
    EXPECT_EQ(view->Seek(0, 7, nullptr), STG_E_INVALIDFUNCTION);
}

// Offsets at the ends of the 64-bit range neither wrap nor overflow.
TEST(SubStream, ExtremeOffsetsAreRefusedNotWrapped) {
    ComPtr<enginetest::MemoryInStream> base(new enginetest::MemoryInStream(Bytes(100, 1)));
    ComPtr<SubStream> view(new SubStream(*base.get(), 0, 100));
    UInt64 position = 0;
    EXPECT_EQ(view->Seek(INT64_MIN, STREAM_SEEK_END, &position), HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK));
    // A position past the end is allowed as long as it fits: INT64_MAX + 100 is more than a signed
    // 64-bit value holds but fits an unsigned one.
    ASSERT_EQ(view->Seek(INT64_MAX, STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position, static_cast<UInt64>(INT64_MAX) + 100);
    // From there another INT64_MAX would give 2^64 + 98, which no 64-bit position can hold, so the
    // seek is refused instead of wrapping to 98.
    EXPECT_EQ(view->Seek(INT64_MAX, STREAM_SEEK_CUR, &position), STG_E_INVALIDFUNCTION);
    ASSERT_EQ(view->Seek(-100, STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position, 0u);
}

TEST(SubStream, PassesOnTheBaseStreamsFailure) {
    ComPtr<enginetest::MemoryInStream> base(new enginetest::MemoryInStream(Bytes(100, 1)));
    // The base fails for reads that start at offset 60 or later. View position 20 is base offset
    // 50 + 20 = 70, so the read below meets the failure, and its exact status has to come through.
    base->failReadsWith(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), 60);
    ComPtr<SubStream> view(new SubStream(*base.get(), 50, 50));
    std::uint8_t out[32] = {};
    UInt32 got = 0;
    ASSERT_EQ(view->Seek(20, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(view->Read(out, sizeof out, &got), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace enginelib::sfx
