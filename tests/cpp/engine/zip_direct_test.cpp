// The direct zip reader: the central directory and the member decoder,
// over archives made by hand (and by Python's zipfile), checked against
// what the engine's libarchive path reports for the same bytes.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "byte_builders.h"
#include "engine_test_support.h"
#include "enginelib/formats/zip/zip_directory.h"
#include "enginelib/formats/zip/zip_member_decoder.h"
#include "enginelib/libarchive/utf8_locale.h"
#include "temp_dir.h"
#include "zip_builder.h"

namespace enginelib {
namespace {

using Bytes = std::vector<Byte>;
using enginetest::CollectingOutStream;
using enginetest::WriteBehaviour;
using enginetest::crc32Of;
using testsupport::ZipEntry;
using testsupport::ZipLayout;
using testsupport::buildZip;
using testsupport::deflatedEntry;
using testsupport::put16le;
using testsupport::put32le;
using testsupport::storedEntry;

// ---- Streams ------------------------------------------------------------

// Bytes in memory; counts what the reader asks of it. Lives on the stack,
// so reference counting is moot.
class MemoryStream final : public IInStream {
public:
    explicit MemoryStream(Bytes data) : m_data(std::move(data)) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

    // Gives at most what is left, so a read at the end succeeds with *processed at 0, which is how
    // the caller sees the end. processed is written without a check and must not be null. A
    // failing read moves nothing: m_position and bytesRead stay, though the call still counts in
    // reads.
    HRESULT Read(void* data, UInt32 size, UInt32* processed) override {
        ++reads;
        *processed = 0;
        // Seek lets m_position pass the end, and the plain unsigned subtraction would then wrap to
        // a huge count. The guard turns such a position into nothing left.
        const UInt64 left = m_position < m_data.size() ? m_data.size() - m_position : 0;
        const auto count = static_cast<UInt32>(std::min<UInt64>(size, left));
        // The limit holds for the sum of all reads, not for one of them, and a read that would
        // cross it fails whole instead of coming back short. With a limit of 0 a first read of 30
        // bytes fails, while a read at the end that yields 0 bytes still passes.
        if (m_failAfter && bytesRead + count > *m_failAfter) {
            return m_failure;
        }
        std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(m_position), count, static_cast<Byte*>(data));
        m_position += count;
        bytesRead += count;
        *processed = count;
        return S_OK;
    }

    // Works out the base in signed arithmetic, so that an offset may go backwards from it. An
    // origin other than the start or the current position counts from the end.
    HRESULT Seek(Int64 offset, UInt32 origin, UInt64* position) override {
        ++seeks;
        const Int64 base = origin == STREAM_SEEK_SET ? 0
                           : origin == STREAM_SEEK_CUR ? static_cast<Int64>(m_position)
                                                       : static_cast<Int64>(m_data.size());
        // Refuses a target before the first byte and leaves the position alone. With 100 bytes and
        // the end as origin, -100 lands on 0 and -101 is refused. There is no upper bound: Read
        // copes with a position past the end.
        if (offset < -base) {
            return HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK);
        }
        m_position = static_cast<UInt64>(base + offset);
        // A caller that does not want the new position passes null.
        if (position != nullptr) {
            *position = m_position;
        }
        return S_OK;
    }

    UInt64 size() const { return m_data.size(); }
    // Reads fail with `status` once they would go past `count` bytes in all.
    void failReadsAfter(UInt64 count, HRESULT status) {
        // Compared with bytesRead, which has been counting since construction or the last
        // resetCounts. To fail some way into a later step, add what bytesRead holds by then, as
        // EndsWithTheStreamsStatus does.
        m_failAfter = count;
        m_failure = status;
    }
    // Clears the counters only. The position stays, and so does a limit set by failReadsAfter,
    // which then counts from zero again.
    void resetCounts() { seeks = reads = 0, bytesRead = 0; }

    int seeks = 0;
    int reads = 0;
    UInt64 bytesRead = 0;

private:
    Bytes m_data;
    UInt64 m_position = 0;
    // Empty means reads never fail by themselves. It differs from a limit of 0, which fails the
    // first read that would give a byte.
    std::optional<UInt64> m_failAfter;
    HRESULT m_failure = S_OK;
};

// ---- Contents of the archives made by hand (zip_builder.h) ------------

// Bytes that compress to about half: a packed stream of `size` this large
// spans several of the decoder's input and output buffers.
Bytes sample(std::size_t size, unsigned seed = 1) {
    // The sequence follows from the seed alone, so a failing test repeats with the same bytes, and
    // different seeds give members with different contents.
    std::mt19937 random(seed);
    Bytes data(size);
    for (Byte& b : data) {
        // Sixteen letters carry 4 bits in each 8-bit byte, which is where the ratio of about a
        // half comes from.
        b = static_cast<Byte>('a' + random() % 16);
    }
    return data;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

template <typename F>
ZipEntry changed(ZipEntry e, F change) {
    // Works on its own copy, so a case can alter an entry inside the list of values while the
    // entry it was given stays as it was.
    change(e);
    return e;
}

// ---- The general path, for comparison ----------------------------------

struct GeneralResult {
    std::string name;
    Int32 result;
    Bytes data;
};

// Every member as libarchive's seekable zip reader gives it, with the
// result the engine makes of libarchive's statuses: a warning with the
// last data is a CRC error, a failure a data error, and data that ends
// short of the listed size a data error.
std::vector<GeneralResult> readWithLibarchive(const Bytes& zip) {
    const ScopedUtf8Locale utf8;  // names as the engine reads them
    std::vector<GeneralResult> members;
    archive* reader = archive_read_new();
    // Only the seekable reader is registered, so the archive is read by its central directory, as
    // the direct reader does, and not by walking local headers.
    archive_read_support_format_zip_seekable(reader);
    archive_entry* entry = nullptr;
    // An archive that cannot be opened gives an empty list and no error, so callers compare the
    // number of members before they index into it. The reader is freed below either way.
    if (archive_read_open_memory(reader, zip.data(), zip.size()) == ARCHIVE_OK) {
        // A header with a warning still describes a member. The end of the archive and any worse
        // status both end the loop, so a listing that breaks off shows only as too few members.
        for (int header = archive_read_next_header(reader, &entry); header == ARCHIVE_OK || header == ARCHIVE_WARN;
             header = archive_read_next_header(reader, &entry)) {
            // libarchive gives null for a name it cannot put in UTF-8, and a std::string must not
            // be built from that.
            const char* name = archive_entry_pathname_utf8(entry);
            GeneralResult member{name != nullptr ? name : "", engine::kOK, {}};
            for (;;) {
                const void* block = nullptr;
                std::size_t size = 0;
                la_int64_t offset = 0;
                // The offset is not used: blocks are appended in the order they come. The block is
                // libarchive's own memory, which the next call may reuse, so its bytes are copied
                // before the loop goes round.
                const int status = archive_read_data_block(reader, &block, &size, &offset);
                // Tested first because ARCHIVE_EOF is a positive value, which the comparisons
                // below would let through as if a block had come with it.
                if (status == ARCHIVE_EOF) {
                    member.result = archive_entry_size(entry) == static_cast<la_int64_t>(member.data.size())
                                        ? engine::kOK
                                        : engine::kDataError;
                    break;
                }
                // libarchive's statuses fall as they get worse, so this catches ARCHIVE_FAILED and
                // ARCHIVE_FATAL. Neither brings a block, hence the test stands before the copy.
                if (status < ARCHIVE_WARN) {
                    member.result = engine::kDataError;
                    break;
                }
                const auto* bytes = static_cast<const Byte*>(block);
                member.data.insert(member.data.end(), bytes, bytes + size);
                // Looked at only after the block has been appended, so that the data of a member
                // with a wrong CRC is complete and can be compared with the decoder's.
                if (status == ARCHIVE_WARN) {
                    member.result = engine::kCRCError;
                    break;
                }
            }
            members.push_back(std::move(member));
        }
    }
    archive_read_free(reader);
    return members;
}

// ---- Decoding one member -----------------------------------------------

// The directory of `stream`, or nothing when it has none.
std::optional<ZipDirectory> directoryOf(IInStream& stream, UInt64 size) {
    ZipDirectory directory;
    // Every status but S_OK ends as nothing, a failed read as much as a refused archive. Tests
    // that care about the difference cannot use this helper.
    if (ZipDirectory::read(stream, size, directory) != S_OK) {
        return std::nullopt;
    }
    return directory;
}

// What the decoder said of one member: its result (empty: not taken) and
// the failure that ended the call, if any.
struct Verdict {
    // Empty and engine::kOK must not be confused: empty means the decoder left the member to
    // someone else, and then failure is S_OK as well.
    std::optional<Int32> result;
    HRESULT failure = S_OK;
};

Verdict verdictOf(const ZipMemberDecoder::Outcome& outcome) {
    return outcome ? Verdict{outcome->result(), outcome->failure()} : Verdict{};
}

std::vector<ZipMember> membersOf(MemoryStream& stream) {
    const std::optional<ZipDirectory> directory = directoryOf(stream, stream.size());
    // Returns a copy, since the directory lives only as long as this call. No directory gives an
    // empty list, which the callers catch by asserting the number of members.
    return directory ? directory->members() : std::vector<ZipMember>{};
}

struct DecodeCase {
    const char* name;
    ZipEntry entry;
    std::function<void(Bytes&)> damage;  // to the built archive; its local header is at 0
    // A declined case ends the test early: it is checked for empty output and never compared with
    // libarchive, so the two fields below have no effect on it.
    std::optional<Int32> expected;       // nothing: declined
    // libarchive reports the member whole although its data fails its CRC
    // (it checks nothing without packed bytes); the decoder fails it.
    bool libarchiveMissesTheCrc = false;
    // What libarchive reports where the decoder differs on purpose (packed
    // bytes left after the deflate stream: its warning).
    std::optional<Int32> libarchiveResult = std::nullopt;
};

// googletest finds this by its name when it reports a case. Without it a failure would print the
// raw bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

class ZipDecode : public testing::TestWithParam<DecodeCase> {};

// Builds an archive of one member, damages it if asked, and decodes the member by its directory
// entry. It is decoded once into a stream and once without one, and then the same bytes go through
// libarchive for comparison.
TEST_P(ZipDecode, ReportsWhatTheGeneralPathReports) {
    const DecodeCase& c = GetParam();
    ZipLayout zip = buildZip({c.entry});
    // Cases that pass nullptr hold an empty function, and calling that would throw.
    if (c.damage) {
        c.damage(zip.bytes);
    }
    MemoryStream stream(zip.bytes);
    const std::vector<ZipMember> members = membersOf(stream);
    // The damage must leave the directory readable: even a member whose local header is broken has
    // to be listed, so that it is the decoder that judges it. The assertion also guards
    // members[0].
    ASSERT_EQ(members.size(), 1u);
    ZipMemberDecoder decoder;
    ComPtr<CollectingOutStream> out(new CollectingOutStream);
    const Verdict outcome = verdictOf(decoder.decode(stream, stream.size(), members[0], out.get()));
    EXPECT_EQ(outcome.failure, S_OK);
    // Compares two optionals, so a declined member matches only an expected std::nullopt, never a
    // result code. It has to be an assertion because the lines below dereference c.expected.
    ASSERT_EQ(outcome.result, c.expected);
    if (!c.expected) {
        // A member that is declined must not have touched the output, or whoever takes it next
        // would write after leftover bytes.
        EXPECT_TRUE(out->collected.empty());
        return;
    }
    // Test mode decodes and judges the same way.
    EXPECT_EQ(verdictOf(decoder.decode(stream, stream.size(), members[0], nullptr)).result, c.expected);

    const std::vector<GeneralResult> general = readWithLibarchive(zip.bytes);
    ASSERT_EQ(general.size(), 1u);
    if (c.libarchiveMissesTheCrc) {
        EXPECT_EQ(general[0].result, engine::kOK);
        // Proves that the case is what it claims to be: the data libarchive called whole does not
        // have the stated CRC. For an empty member stating 7, the CRC-32 of no bytes is 0.
        EXPECT_NE(crc32Of(general[0].data), c.entry.crc);
        return;
    }
    // Dereferencing is sound because declined cases have returned above. libarchiveResult wins
    // where it is set, so a deliberate difference is pinned down too and not just skipped.
    EXPECT_EQ(general[0].result, c.libarchiveResult.value_or(*c.expected));
    // On a data error the two may have given different amounts before they noticed, so their
    // output is compared only for other results. A CRC error still requires the same bytes from
    // both.
    if (*c.expected != engine::kDataError) {
        EXPECT_EQ(out->collected, general[0].data);
    }
    if (*c.expected == engine::kOK) {
        EXPECT_EQ(out->collected, c.entry.data);
    }
}

// These are 60 bytes. It has to be defined above kPair and kWidePair, which read it while the
// program starts: objects in one source file are initialized from top to bottom.
const Bytes kText = text("a member of a zip archive, read straight from its directory\n");

// Both headers of the archive's one member say it holds nothing; the local
// header leaves the CRC to a data descriptor, as streaming writers do.
void sizesLost(Bytes& zip) {
    // In a local header the CRC-32 is at 14, the packed size at 18 and the size at 22. The header
    // is at 0, so these are also offsets into the archive.
    put32le(zip, 14, 0);
    put32le(zip, 18, 0), put32le(zip, 22, 0);
    const std::string central("PK\1\2", 4);
    // Takes the first directory signature it meets, so the member's name and data must not contain
    // those four bytes. The explicit length 4 states exactly how many bytes are searched for.
    const auto entry =
        static_cast<std::size_t>(std::search(zip.begin(), zip.end(), central.begin(), central.end()) - zip.begin());
    // Packed size and size of the directory entry. Its CRC at 16 is left alone, and that is why
    // the case ends in a CRC error: nothing is decoded, and the CRC-32 of nothing does not match
    // that of the text.
    put32le(zip, entry + 20, 0), put32le(zip, entry + 24, 0);
}

// Damage is written at fixed offsets into the local header: signature 0, flags 6, method 8, CRC
// 14, sizes 18 and 22, length of the extra field 28. The zip64 cases rely on the name being one
// byte long: the extra field starts at 30 + 1 = 31 with its id, its length is at 33 and its first
// value at 35. A longer name would move all three. Setting the length at 28 to 0xFFFF puts the
// start of the data 65535 bytes further on than the name's end, past the stream. Names must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Engine, ZipDecode,
    testing::Values(
        DecodeCase{"Stored", storedEntry("a.txt", kText), nullptr, engine::kOK},
        DecodeCase{"DeflatedAcrossBuffers", deflatedEntry("big.bin", sample(1500 * 1000)), nullptr, engine::kOK},
        DecodeCase{"StoredEmpty", storedEntry("e", {}), nullptr, engine::kOK},
        DecodeCase{"DeflatedEmpty", deflatedEntry("e", {}), nullptr, engine::kOK},
        DecodeCase{"StoredZip64", changed(storedEntry("z", kText), [](ZipEntry& e) { e.zip64 = true; }), nullptr,
                   engine::kOK},
        DecodeCase{"DeflatedZip64", changed(deflatedEntry("z", kText), [](ZipEntry& e) { e.zip64 = true; }), nullptr,
                   engine::kOK},
        DecodeCase{"DeflatedWithoutPackedBytes", changed(deflatedEntry("e", {}), [](ZipEntry& e) { e.packed.clear(); }),
                   nullptr, engine::kOK},
        // A member that states no data but the CRC of some: libarchive
        // checks nothing without packed data and reports it whole.
        DecodeCase{"StoredEmptyWithWrongCrc", changed(storedEntry("e", {}), [](ZipEntry& e) { e.crc = 7; }), nullptr,
                   engine::kCRCError, true},
        DecodeCase{"DeflatedWithoutPackedBytesWithCrc",
                   changed(deflatedEntry("e", {}), [](ZipEntry& e) { e.packed.clear(); e.crc = 7; }), nullptr,
                   engine::kCRCError, true},
        // A writer's data descriptor whose sizes the directory lost: the
        // local header states nothing, and the data lies after it unread.
        DecodeCase{"DataDescriptorSizesLost", changed(storedEntry("a", kText), [](ZipEntry& e) { e.flags = 0x0008; }),
                   sizesLost, engine::kCRCError, true},
        DecodeCase{"Bzip2WithoutPackedBytesWithCrc",
                   changed(storedEntry("e", {}), [](ZipEntry& e) { e.method = 12; e.crc = 7; }), nullptr,
                   engine::kCRCError,
                   true},
        DecodeCase{"EncryptedWithoutPackedBytesWithCrc",
                   changed(storedEntry("e", {}), [](ZipEntry& e) { e.flags = 0x0001; e.crc = 7; }), nullptr,
                   std::nullopt},
        DecodeCase{"WithoutPackedBytesWithCrcLocalHeaderBroken",
                   changed(storedEntry("e", {}), [](ZipEntry& e) { e.crc = 7; }),
                   [](Bytes& b) { b[2] = 9; }, std::nullopt},
        DecodeCase{"StoredWrongCrc", changed(storedEntry("a", kText), [](ZipEntry& e) { e.crc ^= 1; }), nullptr,
                   engine::kCRCError},
        DecodeCase{"DeflatedWrongCrc", changed(deflatedEntry("a", kText), [](ZipEntry& e) { e.crc ^= 1; }), nullptr,
                   engine::kCRCError},
        // A wrong size comes from libarchive as the warning the engine
        // reports as a CRC error.
        DecodeCase{"SizeLarger", changed(deflatedEntry("a", kText), [](ZipEntry& e) { e.size += 1; }), nullptr,
                   engine::kCRCError},
        DecodeCase{"SizeSmaller", changed(deflatedEntry("a", kText), [](ZipEntry& e) { e.size -= 1; }), nullptr,
                   engine::kCRCError},
        // Packed bytes left after the deflate stream are no damage (writers
        // pad; zipfile reads past them); libarchive warns of them.
        DecodeCase{"PackedBytesAfterTheEnd",
                   changed(deflatedEntry("a", kText), [](ZipEntry& e) { e.packed.insert(e.packed.end(), {1, 2, 3}); }),
                   nullptr, engine::kOK, false, engine::kCRCError},
        DecodeCase{"CorruptDeflate", changed(deflatedEntry("a", kText), [](ZipEntry& e) { e.packed.assign(20, 0xFF); }),
                   nullptr, engine::kDataError},
        DecodeCase{"PackedDataCutShort",
                   changed(deflatedEntry("a", sample(5000)), [](ZipEntry& e) { e.packed.resize(e.packed.size() - 5); }),
                   nullptr, engine::kDataError},
        // A data descriptor after the data: the directory has its values.
        DecodeCase{"DataDescriptor", changed(deflatedEntry("a", kText), [](ZipEntry& e) { e.flags = 0x0008; }), nullptr,
                   engine::kOK},
        DecodeCase{"DataDescriptorLocalValuesZero",
                   changed(storedEntry("a", kText), [](ZipEntry& e) { e.flags = 0x0008; }),
                   [](Bytes& b) { put32le(b, 14, 0), put32le(b, 18, 0), put32le(b, 22, 0); }, engine::kOK},
        // Without the flag, zeros are values that disagree with the directory.
        DecodeCase{"LocalValuesZeroWithoutDataDescriptor", storedEntry("a", kText),
                   [](Bytes& b) { put32le(b, 14, 0), put32le(b, 18, 0), put32le(b, 22, 0); }, std::nullopt},
        DecodeCase{"Encrypted", changed(storedEntry("a", kText), [](ZipEntry& e) { e.flags = 0x0001; }), nullptr,
                   std::nullopt},
        DecodeCase{"StrongEncryption", changed(storedEntry("a", kText), [](ZipEntry& e) { e.flags = 0x0040; }), nullptr,
                   std::nullopt},
        DecodeCase{"Bzip2", changed(storedEntry("a", kText), [](ZipEntry& e) { e.method = 12; }), nullptr,
                   std::nullopt},
        DecodeCase{"StoredSizesDiffer", changed(storedEntry("a", kText), [](ZipEntry& e) { e.size += 1; }), nullptr,
                   std::nullopt},
        DecodeCase{"DeflatedWithoutPackedBytesButSize",
                   changed(deflatedEntry("a", kText), [](ZipEntry& e) { e.packed.clear(); }), nullptr, std::nullopt},
        DecodeCase{"LocalSignatureWrong", storedEntry("a", kText), [](Bytes& b) { b[3] = 5; }, std::nullopt},
        DecodeCase{"LocalFlagsDataDescriptor", storedEntry("a", kText), [](Bytes& b) { put16le(b, 6, 0x0008); },
                   engine::kOK},
        DecodeCase{"LocalMethodDiffers", deflatedEntry("a", kText), [](Bytes& b) { put16le(b, 8, 0); }, std::nullopt},
        DecodeCase{"LocalCrcDiffers", storedEntry("a", kText), [](Bytes& b) { b[14] ^= 1; }, std::nullopt},
        DecodeCase{"LocalPackedSizeDiffers", storedEntry("a", kText), [](Bytes& b) { b[18] ^= 1; }, std::nullopt},
        DecodeCase{"LocalSizeDiffers", deflatedEntry("a", kText), [](Bytes& b) { b[22] ^= 1; }, std::nullopt},
        DecodeCase{"LocalZip64FieldMissing", changed(storedEntry("z", kText), [](ZipEntry& e) { e.zip64 = true; }),
                   [](Bytes& b) { put16le(b, 31, 0x9999); }, std::nullopt},
        DecodeCase{"LocalZip64SizeDiffers", changed(storedEntry("z", kText), [](ZipEntry& e) { e.zip64 = true; }),
                   [](Bytes& b) { b[35] ^= 1; }, std::nullopt},
        DecodeCase{"DataBeyondTheStream", storedEntry("a", kText), [](Bytes& b) { put16le(b, 28, 0xFFFF); },
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Many members, any order -------------------------------------------

TEST(ZipDirect, ListsByOffsetAndDecodesInAnyOrderWithOneDecoder) {
    std::vector<ZipEntry> entries;
    for (unsigned i = 0; i < 60; ++i) {
        // Sizes run from 100 to 100 + 59 * 37 = 2283 bytes and each member has its own seed, so
        // one member's data cannot pass for another's. Every third member is stored, which makes
        // the decoder switch between methods.
        const Bytes data = sample(100 + i * 37, i);
        entries.push_back(i % 3 == 0 ? storedEntry("s" + std::to_string(i), data)
                                     : deflatedEntry("d" + std::to_string(i), data));
    }
    const ZipLayout zip = buildZip(entries, {{}, "a comment", false, true});
    MemoryStream stream(zip.bytes);
    const std::vector<ZipMember> members = membersOf(stream);
    ASSERT_EQ(members.size(), entries.size());

    const std::vector<GeneralResult> general = readWithLibarchive(zip.bytes);
    ASSERT_EQ(general.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Entry i, member i and libarchive's member i must be the same one. The loop below depends
        // on that, as it checks members[i] against entries[i].
        EXPECT_EQ(members[i].name, entries[i].name);
        EXPECT_EQ(members[i].name, general[i].name);
        EXPECT_EQ(members[i].headerOffset, zip.locals[i]);
    }

    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // The fixed seed makes the order repeatable from run to run. A decoder that kept anything from
    // the previous member, such as unread input or a half-used inflate state, would fail here.
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    ZipMemberDecoder decoder;
    for (const std::size_t i : order) {
        ComPtr<CollectingOutStream> out(new CollectingOutStream);
        const Verdict outcome = verdictOf(decoder.decode(stream, stream.size(), members[i], out.get()));
        EXPECT_EQ(outcome.result, engine::kOK) << members[i].name;
        EXPECT_EQ(out->collected, entries[i].data) << members[i].name;
    }
}

// Two reads (the local header, then the data; one more for a header with a
// zip64 field), each from where it belongs; nothing read beyond the member.
TEST(ZipDirect, ReadsOnlyTheMember) {
    const ZipEntry wide = changed(deflatedEntry("wide", sample(3000, 2)), [](ZipEntry& e) { e.zip64 = true; });
    const std::vector<ZipEntry> entries = {storedEntry("first", kText), deflatedEntry("middle", sample(3000)), wide,
                                        storedEntry("last", kText)};
    const ZipLayout zip = buildZip(entries);
    MemoryStream stream(zip.bytes);
    const std::vector<ZipMember> members = membersOf(stream);
    ASSERT_EQ(members.size(), entries.size());
    ZipMemberDecoder decoder;

    // Listing the members has already read from the stream, so the counts start afresh just before
    // each decode.
    stream.resetCounts();
    EXPECT_EQ(verdictOf(decoder.decode(stream, stream.size(), members[1], nullptr)).result, engine::kOK);
    EXPECT_EQ(stream.reads, 2);
    EXPECT_LE(stream.seeks, 2 * stream.reads);
    // 30 is the fixed part of a local header. The name is left out of the sum: it must be stepped
    // over by a seek, not read, when there is no zip64 field to look for.
    EXPECT_EQ(stream.bytesRead, 30 + entries[1].packed.size());

    stream.resetCounts();
    EXPECT_EQ(verdictOf(decoder.decode(stream, stream.size(), members[2], nullptr)).result, engine::kOK);
    EXPECT_EQ(stream.reads, 3);
    EXPECT_LE(stream.seeks, 2 * stream.reads);
    // Here the name and the extra field are read as well, because the zip64 sizes are in there: 4
    // bytes of name, then 2 for the id, 2 for the length and two sizes of 8, which makes the 20.
    EXPECT_EQ(stream.bytesRead, 30 + wide.name.size() + 20 + wide.packed.size());
}

// ---- Failing streams ---------------------------------------------------

struct FailureCase {
    const char* name;
    // Counted from the start of the decode, not from the opening of the stream: the test adds what
    // reading the directory used up. 0 is a limit like any other, and std::nullopt is the one that
    // means no failure.
    std::optional<UInt64> readsFailAfter;  // bytes the input gives before failing
    WriteBehaviour output;
    HRESULT failure;  // what the outcome reports
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class ZipDecodeFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ZipDecodeFailure, EndsWithTheStreamsStatus) {
    const FailureCase& c = GetParam();
    // The packed data comes to about 500,000 bytes, so a failure after 300,000 falls in the middle
    // of it, when output has already been written.
    const ZipEntry entry = deflatedEntry("big", sample(1000 * 1000));
    const ZipLayout zip = buildZip({entry});
    MemoryStream stream(zip.bytes);
    const std::vector<ZipMember> members = membersOf(stream);
    ASSERT_EQ(members.size(), 1u);
    if (c.readsFailAfter) {
        // Set after the directory has been read, and raised by the bytes that took. Otherwise the
        // listing itself would fail and the decoder would never be reached.
        stream.failReadsAfter(stream.bytesRead + *c.readsFailAfter, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    }
    ComPtr<CollectingOutStream> out(new CollectingOutStream(c.output));
    ZipMemberDecoder decoder;
    const Verdict outcome = verdictOf(decoder.decode(stream, stream.size(), members[0], out.get()));
    EXPECT_EQ(outcome.failure, c.failure);
    // A failing stream still gives a result. The member counts as taken and damaged, not as
    // declined, and the failure goes beside the result.
    EXPECT_EQ(outcome.result, c.failure == S_OK ? engine::kOK : engine::kDataError);
    if (c.failure == S_OK) {
        EXPECT_EQ(out->collected, entry.data);
    }
}

// A status the stream itself fails with comes back unchanged, as with E_ABORT. The two cases that
// miscount return S_OK from the write and must still end in E_FAIL: a decoder that believed them
// would write the same bytes for ever or step past the end of its buffer.
INSTANTIATE_TEST_SUITE_P(
    Engine, ZipDecodeFailure,
    testing::Values(FailureCase{"PartialWrites", std::nullopt, {1000}, S_OK},
                    FailureCase{"WriteRefused", std::nullopt, {0xFFFFFFFFu, E_ABORT}, E_ABORT},
                    FailureCase{"WriteTakesNothing", std::nullopt, {0xFFFFFFFFu, S_OK, true}, E_FAIL},
                    FailureCase{"WriteTakesMoreThanGiven", std::nullopt, {0xFFFFFFFFu, S_OK, false, true}, E_FAIL},
                    FailureCase{"ReadFailsAtTheHeader", 0, {}, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
                    FailureCase{"ReadFailsInTheData", 300 * 1000, {}, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Directories that are not taken ------------------------------------

struct DirectoryCase {
    const char* name;
    // Called by the test and not when the cases are listed, so each archive is built only while
    // its own test runs.
    std::function<Bytes()> make;
};

void PrintTo(const DirectoryCase& c, std::ostream* out) { *out << c.name; }

// Both names are three bytes long, and the damage below counts on it: the variable part of a
// directory entry starts at 46, so what follows the name starts at 49.
const std::vector<ZipEntry> kPair = {storedEntry("one", kText), deflatedEntry("two", kText)};
// The first entry's zip64 field in the directory has its id at 46 + 3 = 49, its length at 51 and
// its first value at 53. Byte 53 + 7 is the top one of that little-endian value, so 0x80 there
// sets the sign bit and the size no longer fits an Int64.
const std::vector<ZipEntry> kWidePair = {changed(storedEntry("one", kText), [](ZipEntry& e) { e.zip64 = true; }),
                                      deflatedEntry("two", kText)};

// The pair's archive (zip64 end records when asked) after `change`.
DirectoryCase damaged(const char* name, std::function<void(ZipLayout&)> change, bool zip64End = false,
                      const std::vector<ZipEntry>& entries = kPair) {
    // Captures by copy, the entries included although they arrive by reference, because the
    // function runs long after this call has returned. Changes that write at zip64Record or
    // locator need zip64End to be true, or there are no such records to write to.
    return {name, [=] {
                ZipLayout zip = buildZip(entries, {{}, "", zip64End});
                change(zip);
                return zip.bytes;
            }};
}

class ZipDirectoryRefusal : public testing::TestWithParam<DirectoryCase> {};

// Asks only that no directory comes out, not which status refused it. Each case spoils one thing
// in an archive that is otherwise well formed, so the check for that one thing has to catch it.
TEST_P(ZipDirectoryRefusal, GivesNothing) {
    MemoryStream stream(GetParam().make());
    EXPECT_FALSE(directoryOf(stream, stream.size()));
}

// Offsets into the end record are: disk 4, entries on this disk 8, entries in all 10, directory
// size 12, directory offset 16, comment length 20. Those into a directory entry are: packed size
// 20, name length 28, disk 34, offset of the local header 42. The two counts are mostly changed
// together, since changing one alone is caught by their disagreement, as EntriesOnDiskDiffer
// shows, and would not test the count against the entries found.
INSTANTIATE_TEST_SUITE_P(
    Engine, ZipDirectoryRefusal,
    testing::Values(
        DirectoryCase{"Empty", [] { return Bytes{}; }},
        DirectoryCase{"ShortEndRecord", [] { return Bytes{'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }},
        // Data before the archive moves the directory and its end record
        // alike; a directory that ends short of the record is not the one.
        DirectoryCase{"PrependedDataAndDirectoryOffsetTooLarge",
                      [] {
                          ZipLayout zip = buildZip(kPair, {text("a stub before the archive"), ""});
                          // Without a comment the end record is the last 22 bytes, and the
                          // directory's offset is at 16 within it. Prepended data alone is
                          // accepted, as PrependedDataMovesEveryOffset shows, so it is this one
                          // byte that has to cause the refusal.
                          zip.bytes[zip.bytes.size() - 22 + 16] += 1;
                          return zip.bytes;
                      }},
        DirectoryCase{"SignatureInComment",
                      [] { return buildZip(kPair, {{}, std::string("xPK\5\6", 5) + std::string(18, '\0')}).bytes; }},
        // A signature later than the end record is not passed over, even
        // when it cannot be one.
        DirectoryCase{"SignatureInCommentNotAtTheEnd",
                      [] { return buildZip(kPair, {{}, std::string("PK\5\6", 4) + std::string(18, '\0') + "more"}).bytes; }},
        damaged("BytesAfterEndRecord", [](ZipLayout& z) { z.bytes.push_back(0); }),
        damaged("CommentPastTheEnd", [](ZipLayout& z) { put16le(z.bytes, z.end + 20, 1); }),
        damaged("DirectorySizeShort", [](ZipLayout& z) { z.bytes[z.end + 12] -= 1; }),
        damaged("DirectorySizeLong", [](ZipLayout& z) { z.bytes[z.end + 12] += 1; }),
        damaged("DirectoryOffsetShifted", [](ZipLayout& z) { z.bytes[z.end + 16] += 1; }),
        damaged("CountsMoreEntries",
                [](ZipLayout& z) { put16le(z.bytes, z.end + 8, 3), put16le(z.bytes, z.end + 10, 3); }),
        damaged("CountsFewerEntries",
                [](ZipLayout& z) { put16le(z.bytes, z.end + 8, 1), put16le(z.bytes, z.end + 10, 1); }),
        damaged("CountsHuge",
                [](ZipLayout& z) { put16le(z.bytes, z.end + 8, 0xFFFF), put16le(z.bytes, z.end + 10, 0xFFFF); }),
        damaged("EntriesOnDiskDiffer", [](ZipLayout& z) { put16le(z.bytes, z.end + 8, 1); }),
        damaged("SecondDisk", [](ZipLayout& z) { put16le(z.bytes, z.end + 4, 1); }),
        damaged("EntrySignatureBroken", [](ZipLayout& z) { z.bytes[z.centrals[1] + 2] = 9; }),
        damaged("NameRunsPastDirectory", [](ZipLayout& z) { put16le(z.bytes, z.centrals[1] + 28, 0xFFFF); }),
        damaged("HeaderInsideDirectory",
                [](ZipLayout& z) { put32le(z.bytes, z.centrals[1] + 42, static_cast<UInt32>(z.directory)); }),
        damaged("PackedPastDirectory", [](ZipLayout& z) { put32le(z.bytes, z.centrals[1] + 20, 0x10000); }),
        damaged("MemberOnAnotherDisk", [](ZipLayout& z) { put16le(z.bytes, z.centrals[1] + 34, 1); }),
        damaged("Zip64FieldMissing", [](ZipLayout& z) { put16le(z.bytes, z.centrals[0] + 49, 0x9999); }, false,
                kWidePair),
        damaged("Zip64FieldShort", [](ZipLayout& z) { put16le(z.bytes, z.centrals[0] + 51, 16); }, false, kWidePair),
        damaged("Zip64SizeBeyondInt64", [](ZipLayout& z) { z.bytes[z.centrals[0] + 53 + 7] = 0x80; }, false,
                kWidePair),
        damaged("Zip64RecordSizeWrong", [](ZipLayout& z) { z.bytes[z.zip64Record + 4] += 1; }, true),
        damaged("Zip64LocatorElsewhere", [](ZipLayout& z) { z.bytes[z.locator + 8] -= 1; }, true),
        damaged("Zip64LocatorIntoTheRecord", [](ZipLayout& z) { z.bytes[z.locator + 8] += 20; }, true),
        damaged("Zip64RecordOnSecondDisk", [](ZipLayout& z) { z.bytes[z.zip64Record + 16] = 1; }, true),
        damaged("Zip64EntryCountsDiffer", [](ZipLayout& z) { z.bytes[z.zip64Record + 24] = 1; }, true),
        damaged("Zip64AndClassicDisagree", [](ZipLayout& z) { put16le(z.bytes, z.end + 10, 1); }, true),
        damaged("Zip64ManyDisks", [](ZipLayout& z) { z.bytes[z.locator + 16] = 2; }, true)),
    [](const auto& info) { return std::string(info.param.name); });

// Two directory entries for one local header are two members (zipfile
// lists both), each read from that header.
TEST(ZipDirect, EntriesSharingAHeaderAreEachAMember) {
    // Both entries have the same name and contents on purpose. The decoder compares an entry with
    // its local header, and the second entry is about to point at the first one's.
    ZipLayout zip = buildZip({storedEntry("one", kText), storedEntry("one", kText)});
    // The offset field of the second directory entry now names the header at 0. The second local
    // header stays in the archive, but nothing refers to it any more.
    put32le(zip.bytes, zip.centrals[1] + 42, 0);
    MemoryStream stream(zip.bytes);
    const std::vector<ZipMember> members = membersOf(stream);
    ASSERT_EQ(members.size(), 2u);
    ZipMemberDecoder decoder;
    for (const ZipMember& member : members) {
        EXPECT_EQ(member.headerOffset, 0u);
        ComPtr<CollectingOutStream> out(new CollectingOutStream);
        EXPECT_EQ(verdictOf(decoder.decode(stream, stream.size(), member, out.get())).result, engine::kOK);
        EXPECT_EQ(out->collected, kText);
    }
}

TEST(ZipDirect, Zip64EndRecordsAreRead) {
    const ZipLayout zip = buildZip(kWidePair, {{}, "", true});
    MemoryStream stream(zip.bytes);
    const std::vector<ZipMember> members = membersOf(stream);
    ASSERT_EQ(members.size(), 2u);
    // The entry has zip64 set, so the 60 bytes expected here must come from its zip64 field.
    EXPECT_EQ(members[0].size, kText.size());
    EXPECT_EQ(members[1].headerOffset, zip.locals[1]);
    // Shows that the builder's zip64 records are readable to another implementation too, and not
    // just to the reader under test.
    ASSERT_EQ(readWithLibarchive(zip.bytes).size(), 2u);
}

// Data put before the archive (a script line, a self-extractor's code)
// moves every offset the archive states by its length: the members are
// found there and decode as the archive alone does.
TEST(ZipDirect, PrependedDataMovesEveryOffset) {
    const Bytes prefix = text("#!/usr/bin/env python3\n");
    for (const bool zip64End : {false, true}) {
        const ZipLayout zip = buildZip(kWidePair, {prefix, "", zip64End});
        MemoryStream stream(zip.bytes);
        const std::optional<ZipDirectory> directory = directoryOf(stream, stream.size());
        ASSERT_TRUE(directory) << zip64End;
        // The prefix is 23 bytes long. The archive itself still says that its first local header
        // is at 0, so the reader has to work out the 23 from where the directory really ends.
        EXPECT_EQ(directory->archiveStart(), prefix.size());
        // Refers into the directory, which has to stay alive for as long as the members are used.
        // membersOf would hide archiveStart, hence directoryOf here.
        const std::vector<ZipMember>& members = directory->members();
        ASSERT_EQ(members.size(), kWidePair.size());
        ZipMemberDecoder decoder;
        for (std::size_t i = 0; i < members.size(); ++i) {
            // zip.locals counts from the start of the archive proper, whereas headerOffset is a
            // position in the stream: 0 becomes 23 for the first member.
            EXPECT_EQ(members[i].headerOffset, zip.locals[i] + prefix.size());
            ComPtr<CollectingOutStream> out(new CollectingOutStream);
            EXPECT_EQ(verdictOf(decoder.decode(stream, stream.size(), members[i], out.get())).result, engine::kOK);
            EXPECT_EQ(out->collected, kWidePair[i].data);
        }
    }
}

TEST(ZipDirect, ArchiveWithoutPrefixStartsAtZero) {
    MemoryStream stream(buildZip(kPair).bytes);
    const std::optional<ZipDirectory> directory = directoryOf(stream, stream.size());
    ASSERT_TRUE(directory);
    EXPECT_EQ(directory->archiveStart(), 0u);
}

// ---- Any bytes ---------------------------------------------------------

// Whatever the directory makes of damaged bytes, a member is either
// declined without output or decoded to a verdict that holds.
void expectSoundOutcomes(const Bytes& bytes) {
    MemoryStream stream(bytes);
    const std::optional<ZipDirectory> directory = directoryOf(stream, stream.size());
    if (!directory) {
        // Refusing the whole archive is a fine answer to damaged bytes. Only what is listed has to
        // be judged.
        return;
    }
    ZipMemberDecoder decoder;
    for (const ZipMember& member : directory->members()) {
        ComPtr<CollectingOutStream> out(new CollectingOutStream);
        const Verdict outcome = verdictOf(decoder.decode(stream, stream.size(), member, out.get()));
        // Neither stream fails here, so damage must show in the result and never as a failed call.
        // An assertion leaves only this function, and the caller goes on with its next change.
        ASSERT_EQ(outcome.failure, S_OK);
        if (!outcome.result) {
            ASSERT_TRUE(out->collected.empty());
        } else if (*outcome.result == engine::kOK) {
            // Measured against the entry as listed and not against the original data, since the
            // change may have hit the size or CRC itself. Other results are accepted with whatever
            // output came before them.
            ASSERT_EQ(out->collected.size(), member.size);
            ASSERT_EQ(crc32Of(out->collected), member.crc);
        }
    }
}

TEST(ZipDirect, SurvivesEveryTruncationAndByteChange) {
    for (const bool zip64End : {false, true}) {
        const Bytes zip = buildZip(kWidePair, {{}, "", zip64End}).bytes;
        // Each length short of the whole is tried, 0 included. The end record is the last thing in
        // the archive, so any cut damages it and no directory may be found.
        for (std::size_t length = 0; length < zip.size(); ++length) {
            MemoryStream stream(Bytes(zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(length)));
            ASSERT_FALSE(directoryOf(stream, stream.size())) << length;
        }
        for (std::size_t at = 0; at < zip.size(); ++at) {
            // The lowest, the highest and two single-bit changes for each position. Where the byte
            // already has the value the archive is unchanged, which is harmless: the outcome must
            // hold for it too.
            for (const Byte value : {Byte{0}, Byte{0xFF}, static_cast<Byte>(zip[at] ^ 1), static_cast<Byte>(zip[at] ^ 0x80)}) {
                Bytes changedZip = zip;
                changedZip[at] = value;
                expectSoundOutcomes(changedZip);
            }
        }
        std::mt19937 random(11);
        for (int round = 0; round < 3000; ++round) {
            Bytes changedZip = zip;
            // One to six changes per round, to reach damage in several fields at once that agrees
            // with itself by chance. Positions may repeat, so fewer bytes may differ in the end.
            for (unsigned n = 1 + random() % 6; n > 0; --n) {
                changedZip[random() % changedZip.size()] = static_cast<Byte>(random());
            }
            expectSoundOutcomes(changedZip);
        }
    }
}

// ---- An archive another writer made ------------------------------------

TEST(ZipDirect, ReadsWhatPythonWritesAsLibarchiveDoes) {
    testsupport::TempDir dir;
    const auto script = dir.write("make.py", text(R"(import random, sys, zipfile
rng = random.Random(5)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("folder/", b"")
    z.writestr("empty.txt", b"")
    z.writestr("stored.txt", b"kept as it is\n" * 50, compress_type=zipfile.ZIP_STORED)
    z.writestr("\u00fcn\u00ef.txt", "caf\u00e9\n".encode())
    z.writestr("random.bin", bytes(rng.getrandbits(8) for _ in range(70000)))
    with z.open("wide.txt", "w", force_zip64=True) as w:
        w.write(b"written with a zip64 local header\n" * 1000)
    z.comment = b"made by python"
)"));
    const auto archive = dir.path() / "python.zip";
    enginetest::run("python3 " + enginetest::quoted(script) + " " + enginetest::quoted(archive));
    const Bytes zip = enginetest::readFile(archive);

    MemoryStream stream(zip);
    const std::vector<ZipMember> members = membersOf(stream);
    const std::vector<GeneralResult> general = readWithLibarchive(zip);
    // The folder is a member like the others, with no data, which makes six. The number is stated
    // outright so that both readers missing the same member would not go unnoticed.
    ASSERT_EQ(members.size(), 6u);
    ASSERT_EQ(general.size(), members.size());
    ZipMemberDecoder decoder;
    for (std::size_t i = 0; i < members.size(); ++i) {
        ComPtr<CollectingOutStream> out(new CollectingOutStream);
        const Verdict outcome = verdictOf(decoder.decode(stream, stream.size(), members[i], out.get()));
        EXPECT_EQ(members[i].name, general[i].name);
        EXPECT_EQ(outcome.result, engine::kOK) << general[i].name;
        // Checked as well as the decoder's own result, because equal data alone would also hold if
        // both had stopped at the same point.
        EXPECT_EQ(general[i].result, engine::kOK) << general[i].name;
        EXPECT_EQ(out->collected, general[i].data) << general[i].name;
    }
}

}  // namespace
}  // namespace enginelib
