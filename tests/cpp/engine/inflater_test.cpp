// The inflater seam and the two readers that inflate through it (zip
// members and gzip members), run over every inflater this build has, so
// that the zlib fallback stays as tested as the fast path.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "byte_builders.h"
#include "engine_test_support.h"
#include "reader_harness.h"
#include "zip_builder.h"
#include "enginelib/core/inflate_scratch.h"
#include "enginelib/core/inflater.h"
#include "enginelib/formats/gzip/gzip_reader.h"
#include "enginelib/formats/zip/zip_directory.h"
#include "enginelib/formats/zip/zip_member_decoder.h"

namespace enginelib {
namespace {

using Bytes = std::vector<Byte>;
using enginetest::CollectingOutStream;
using enginetest::MemoryInStream;
using enginetest::OpenedFormatReader;
using enginetest::crc32Of;
using enginetest::flipped;
using enginetest::join;
using enginetest::rawDeflate;
using testsupport::gzipMember;
using testsupport::ZipEntry;
using testsupport::ZipLayout;
using testsupport::deflatedEntry;
using testsupport::put32le;
using testsupport::storedEntry;

// The tests state sizes in this unit so that data ends right on, one byte past or several times
// beyond the output buffer, and they hold each write to at most this size.
constexpr std::size_t kChunk = InflateScratch::kOutputSize;

std::string kindName(InflaterKind kind) { return kind == InflaterKind::kIsal ? "isal" : "zlib"; }

}  // namespace

// Stands outside the unnamed namespace because gtest finds it through the namespace of the
// argument's type, and that lookup does not look into unnamed namespaces.
void PrintTo(InflaterKind kind, std::ostream* out) { *out << kindName(kind); }

namespace {

// Bytes that compress to about half.
Bytes sample(std::size_t size, unsigned seed = 1) {
    // The standard fixes the sequence of mt19937, so the same size and seed give the same bytes on
    // each call. Tests rely on this when they call sample a second time for the expected data.
    std::mt19937 random(seed);
    Bytes data(size);
    for (auto& b : data) {
        // Sixteen letters, 'a' to 'p', carry four bits of information in each eight-bit byte,
        // hence the half.
        b = static_cast<Byte>('a' + random() % 16);
    }
    return data;
}

// Bytes deflate cannot shrink: they go in stored blocks.
Bytes noise(std::size_t size, unsigned seed = 2) {
    std::mt19937 random(seed);
    Bytes data(size);
    for (auto& b : data) {
        // The cast keeps the low eight bits of a draw, so all 256 values are about equally likely
        // and Huffman codes gain nothing.
        b = static_cast<Byte>(random());
    }
    return data;
}

// Runs each test once per inflater built, preferring it for the readers.
class PerInflater : public testing::TestWithParam<InflaterKind> {
protected:
    // The preference is global state, so it has to be set before the test body opens a reader or
    // takes a scratch.
    void SetUp() override { preferInflater(GetParam()); }
    // The preference outlives the test. It goes back to the first kind built, so that a later test
    // without this fixture does not depend on which parameter ran last.
    void TearDown() override { preferInflater(builtInflaterKinds().front()); }
};

// The result becomes the last part of the test's name, as in
// InflaterSteps.ReportsDamageAndDataCutShort/zlib, so it must be unique within the suite and hold
// only letters, digits and underscores.
std::string kindParamName(const testing::TestParamInfo<InflaterKind>& info) { return kindName(info.param); }

// ---- The inflater itself --------------------------------------------------

struct Inflated {
    // Starting as kProgress makes the loop in inflatePieces run at least once, even for empty
    // input.
    InflateStatus status = InflateStatus::kProgress;
    Bytes data;
    std::size_t consumed = 0;  // net of the bytes handed back at the end
    UInt32 crc = 0;
};

// Feeds `packed` in pieces of `inputPiece` bytes into an output of
// `outputPiece` bytes, as the readers do: the next piece only once the
// last is used up.
Inflated inflatePieces(Inflater& inflater, const Bytes& packed, std::size_t inputPiece, std::size_t outputPiece) {
    // Lets one inflater serve many runs: whatever the last stream left behind, a failure included,
    // must not reach this one.
    inflater.restart();
    Inflated result;
    Bytes output(outputPiece);
    std::size_t position = 0;
    std::size_t pieceEnd = 0;
    while (result.status == InflateStatus::kProgress) {
        // With 10 bytes in pieces of 4, the ends are 4, 8 and 10. Once everything is used up the
        // end stays at 10 and the inflater is called with no input; it must then finish or report
        // damage, since kProgress without any output would keep this loop running for ever.
        if (position == pieceEnd) {
            pieceEnd = std::min(packed.size(), position + inputPiece);
        }
        const InflateStep step =
            inflater.inflate(packed.data() + position, pieceEnd - position, output.data(), output.size());
        // Position is still the one from before this step, so bytes handed back must have been
        // taken by earlier calls. The check comes before the subtraction, which would wrap around
        // if more came back than was ever taken.
        EXPECT_LE(step.returned, std::min(kMaxReturned, position));
        position += step.consumed;
        position -= step.returned;
        // The output buffer is used again by each step, so only its first `produced` bytes are new
        // and they must be copied out now.
        result.data.insert(result.data.end(), output.begin(), output.begin() + step.produced);
        result.status = step.status;
    }
    result.consumed = position;
    result.crc = inflater.crc();
    return result;
}

struct Pieces {
    std::size_t input;
    std::size_t output;
};

class InflaterSteps : public PerInflater {};

TEST_P(InflaterSteps, DecodesInAnyPiecesAndStopsRightAtTheStreamsEnd) {
    // The same inflater runs through all streams and piece sizes, so each run after the first also
    // tests that restart clears the state.
    const std::unique_ptr<Inflater> inflater = makeInflater(GetParam());
    const Bytes after(20, 0xA5);  // what follows the stream, as a trailer does
    // The noise is longer than the 65535 bytes a stored block can hold, so it takes at least two
    // blocks and the inflater has to cross from one to the next.
    for (const Bytes& data : {Bytes{}, sample(1), sample(300 * 1000), noise(70 * 1000)}) {
        const Bytes packed = rawDeflate(data);
        const Bytes stream = join({packed, after});
        // The first pair gives the whole stream at once with room for the largest data (1 << 20 is
        // more than 300000). The others starve the input, the output or both, so that steps stop
        // in the middle of codes, matches and stored blocks.
        for (const Pieces pieces : {Pieces{stream.size(), 1 << 20}, Pieces{1, 7}, Pieces{3, 1}, Pieces{8, 300},
                                    Pieces{100, 64 * 1024}, Pieces{4096, 1}}) {
            const Inflated result = inflatePieces(*inflater, stream, pieces.input, pieces.output);
            SCOPED_TRACE("size " + std::to_string(data.size()) + " pieces " + std::to_string(pieces.input) + "/" +
                         std::to_string(pieces.output));
            ASSERT_EQ(result.status, InflateStatus::kEnd);
            EXPECT_EQ(result.data, data);
            // An inflater may read into the bytes after the stream, but it has to hand them back:
            // a reader finds its trailer at exactly this position.
            EXPECT_EQ(result.consumed, packed.size());
            EXPECT_EQ(result.crc, crc32Of(data));
        }
    }
}

TEST_P(InflaterSteps, ReportsDamageAndDataCutShort) {
    const std::unique_ptr<Inflater> inflater = makeInflater(GetParam());
    const Bytes data = sample(600 * 1000);
    const Bytes packed = rawDeflate(data);
    // Block type 3 does not exist.
    EXPECT_EQ(inflatePieces(*inflater, Bytes{0x07, 0x00, 0x00}, 64, 64).status, InflateStatus::kDamaged);
    // The half kept has no final block, so the input runs out while the inflater still expects
    // more. That has to end as damage, not as progress.
    Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
    EXPECT_EQ(inflatePieces(*inflater, cut, 4096, 4096).status, InflateStatus::kDamaged);
    // No input is not the same as empty data: even empty data packs to a block of its own, so this
    // too is a stream cut short.
    EXPECT_EQ(inflatePieces(*inflater, {}, 4096, 4096).status, InflateStatus::kDamaged);
    // A restart after a failure decodes the next stream whole.
    const Inflated again = inflatePieces(*inflater, packed, 4096, 4096);
    EXPECT_EQ(again.status, InflateStatus::kEnd);
    EXPECT_EQ(again.data, data);
}

INSTANTIATE_TEST_SUITE_P(Engine, InflaterSteps, testing::ValuesIn(builtInflaterKinds()), kindParamName);

// ---- Scratch --------------------------------------------------------------

TEST(InflateScratch, OneCallAfterAnotherReusesTheSameAndANestedCallGetsItsOwn) {
    // Kept past the end of the lease for its address alone; nothing is read through it.
    const InflateScratch* first = nullptr;
    {
        const InflateScratchLease lease;
        first = &*lease;
        const InflateScratchLease nested;
        // The outer lease is still held here, so sharing its scratch would let two decoders
        // overwrite each other's buffers.
        EXPECT_NE(&*nested, first);
    }
    const InflateScratchLease later;
    const InflateScratchLease nestedLater;
    // The order in which released scratches are handed out is left open. Two are therefore held at
    // once, and either may be the earlier one.
    EXPECT_TRUE(&*later == first || &*nestedLater == first);
}

TEST(InflateScratch, FollowsThePreferredInflater) {
    for (const InflaterKind kind : builtInflaterKinds()) {
        preferInflater(kind);
        // The lease of the round before has ended by now, so a scratch of another kind may be
        // waiting for reuse; it must not be handed out for this kind.
        const InflateScratchLease lease;
        EXPECT_EQ(lease->kind, kind);
    }
    // This is a plain TEST with no fixture to restore the preference, so it does so itself.
    preferInflater(builtInflaterKinds().front());
}

// ---- Zip members ----------------------------------------------------------

struct ZipMemberPlan {
    Bytes data;
    bool deflated = true;
    Bytes afterPacked;                       // packed bytes after the deflate stream
    // Runs on the deflate stream before afterPacked is added, so the offsets it works out from
    // packed.size() fall inside the stream.
    std::function<void(Bytes&)> damage;      // to the packed data
    std::optional<UInt32> localPackedSize;   // where the local header says another
    // Only read when `deflated` is set. Level 0 makes zlib write stored blocks only.
    int level = 6;
};

ZipMemberPlan zipMember(Bytes data, bool deflated = true) {
    ZipMemberPlan plan;
    plan.data = std::move(data);
    plan.deflated = deflated;
    return plan;
}

// A zip archive of one member named "m" at offset 0.
Bytes buildZip(const ZipMemberPlan& plan) {
    ZipEntry entry = plan.deflated ? deflatedEntry("m", plan.data, plan.level) : storedEntry("m", plan.data);
    if (plan.damage) {
        plan.damage(entry.packed);
    }
    entry.packed.insert(entry.packed.end(), plan.afterPacked.begin(), plan.afterPacked.end());
    ZipLayout zip = testsupport::buildZip({entry});
    if (plan.localPackedSize) {
        // The packed size follows the signature (4 bytes), five two-byte fields and the CRC (4
        // bytes): 4 + 10 + 4 = 18. Only the local header changes, so it now disagrees with the
        // central directory.
        put32le(zip.bytes, zip.locals[0] + 18, *plan.localPackedSize);
    }
    return zip.bytes;
}

// What the decoder said of the member: its result (empty: not taken) and
// the failure that ended the call, if any.
struct ZipVerdict {
    // An empty optional compares unequal to any result, so a member that was not taken fails a
    // check for kOK as well as one for kDataError.
    std::optional<Int32> result;
    HRESULT failure = S_OK;
};

struct ZipDecoded {
    ZipVerdict outcome;
    ComPtr<CollectingOutStream> out{new CollectingOutStream};
};

ZipDecoded decodeZip(const ZipMemberPlan& plan) {
    ZipDecoded decoded;
    ComPtr<MemoryInStream> stream(new MemoryInStream(buildZip(plan)));
    UInt64 size = 0;
    stream->Seek(0, STREAM_SEEK_END, &size);
    ZipDirectory listed;
    EXPECT_EQ(ZipDirectory::read(*stream.get(), size, listed), S_OK);
    // Keeps members()[0] within range. The empty outcome returned here looks like a member not
    // taken, so tests that expect a result still fail.
    if (listed.members().size() != 1) {
        return decoded;
    }
    const ZipMemberDecoder::Outcome outcome =
        ZipMemberDecoder().decode(*stream.get(), size, listed.members()[0], decoded.out.get());
    if (outcome) {
        decoded.outcome = ZipVerdict{outcome->result(), outcome->failure()};
    }
    return decoded;
}

class ZipMembers : public PerInflater {};

TEST_P(ZipMembers, SizesAroundTheOutputChunkComeOutWholeInChunks) {
    for (const bool deflated : {true, false}) {
        // Size 0 must give kOK with nothing written, and 3 * kChunk + 5 needs at least four writes
        // to stay within the limit checked below.
        for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kChunk, kChunk + 1, 3 * kChunk + 5}) {
            SCOPED_TRACE((deflated ? "deflated " : "stored ") + std::to_string(size));
            const Bytes data = sample(size);
            const ZipDecoded decoded = decodeZip(zipMember(data, deflated));
            ASSERT_EQ(decoded.outcome.result, engine::kOK);
            EXPECT_EQ(decoded.outcome.failure, S_OK);
            EXPECT_EQ(decoded.out->collected, data);
            // The binding checks for Ctrl-C between writes: they keep coming.
            EXPECT_LE(decoded.out->largestWrite, kChunk);
        }
    }
}

TEST_P(ZipMembers, PackedBytesLeftAfterTheStreamAreNoDamage) {
    // Writers pad; the CRC and the size say whether the data is whole,
    // however few bytes are left and whatever a codec read ahead.
    for (const std::size_t extra : {1, 7, 8, 9, 300}) {
        SCOPED_TRACE(extra);
        for (const std::size_t size : {std::size_t{10}, 2 * kChunk}) {
            ZipMemberPlan plan = zipMember(sample(size));
            plan.afterPacked.assign(extra, 0);
            const ZipDecoded decoded = decodeZip(plan);
            EXPECT_EQ(decoded.outcome.result, engine::kOK);
            EXPECT_EQ(decoded.out->collected, sample(size));
        }
    }
}

// Breaks the first stored block that starts beyond `offset` of a
// stream made of stored blocks only: its LEN no longer matches its NLEN.
void breakStoredBlockAfter(Bytes& packed, std::size_t offset) {
    std::size_t block = 0;
    while (block < offset) {
        // LEN is little-endian: bytes FF FF mean 65535, so the walk moves on by 65540. Each stored
        // block ends on a byte boundary, which is why the next header takes one whole byte. Should
        // no block start at or after `offset`, at() throws instead of reading past the end.
        block += 5 + (packed.at(block + 1) | packed.at(block + 2) << 8);  // header byte, LEN, NLEN, data
    }
    // Bytes 3 and 4 of a block hold NLEN, the ones' complement of LEN. Changing one of them lets
    // the inflater see the damage before it copies any of this block.
    packed.at(block + 3) ^= 0xFF;
}

TEST_P(ZipMembers, DamageBeyondTheFirstChunkFailsTheMember) {
    const Bytes data = noise(4 * kChunk);
    ZipMemberPlan plan = zipMember(data);
    // The walk in breakStoredBlockAfter reads block lengths at fixed places, which holds only for
    // stored blocks.
    plan.level = 0;
    plan.damage = [](Bytes& packed) { breakStoredBlockAfter(packed, 2 * kChunk); };
    const ZipDecoded decoded = decodeZip(plan);
    EXPECT_EQ(decoded.outcome.result, engine::kDataError);
    // Damage is a result of the member, not a failure of the call; the two must stay apart.
    EXPECT_EQ(decoded.outcome.failure, S_OK);
    // What came before the damage came out as it decoded.
    EXPECT_GT(decoded.out->collected.size(), kChunk);
    // Compares only as many bytes as came out, so this checks that they are a prefix of the data.
    EXPECT_TRUE(std::equal(decoded.out->collected.begin(), decoded.out->collected.end(), data.begin()));

    ZipMemberPlan flipped = zipMember(sample(4 * kChunk));
    flipped.damage = [](Bytes& packed) { packed.at(packed.size() * 3 / 4) ^= 0x10; };
    const ZipDecoded flippedInside = decodeZip(flipped);
    // A flipped bit may make an invalid code, or it may decode to other bytes that only the CRC
    // finds wrong, so both results are right.
    const std::set<Int32> fails{engine::kDataError, engine::kCRCError};
    EXPECT_EQ(fails.count(flippedInside.outcome.result.value_or(-1)), 1u);
}

TEST_P(ZipMembers, AMemberWhoseLocalSizeDiffersIsLeftToTheGeneralPath) {
    const Bytes data = sample(5000);
    ZipMemberPlan plan = zipMember(data);
    // 5000 letters of four bits each pack to roughly 2500 bytes, so 17 cannot happen to be the
    // true size.
    plan.localPackedSize = 17;
    const ZipDecoded decoded = decodeZip(plan);
    EXPECT_FALSE(decoded.outcome.result);
    // The decoder has to decline before its first write, or the data of the general path would
    // follow bytes already written.
    EXPECT_TRUE(decoded.out->collected.empty());
}

INSTANTIATE_TEST_SUITE_P(Engine, ZipMembers, testing::ValuesIn(builtInflaterKinds()), kindParamName);

// ---- Gzip members ---------------------------------------------------------

// The trailer's length field, the last four bytes.
Bytes withStatedSize(Bytes member, UInt32 size) {
    // The member is taken by value, so the caller's bytes stay as they were. The CRC just before
    // this field stays right, which leaves the length as the only thing wrong.
    put32le(member, member.size() - 4, size);
    return member;
}

struct GzipDecoded {
    // Both fields start as failures, so a decode that never ran cannot pass for a good one.
    Int32 result = -1;
    HRESULT failure = E_FAIL;
    ComPtr<CollectingOutStream> out{new CollectingOutStream};
};

GzipDecoded decodeGzip(const Bytes& bytes) {
    GzipDecoded decoded;
    OpenedFormatReader opened(makeGzipReader(), bytes);
    // An ASSERT would not compile here, as it needs a function that returns void.
    EXPECT_EQ(opened.status, S_OK);
    // Item 0 covers the whole file: where there are several gzip members, their data is expected
    // in one output, one after another.
    const ItemOutcome outcome = opened.newDecoder()->decode(0, decoded.out.get(), opened.password);
    decoded.result = outcome.result();
    decoded.failure = outcome.failure();
    return decoded;
}

struct GzipCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::function<Bytes()> make;
    std::set<Int32> expected;
    // A null function means the output is not compared, as for cases that fail partway.
    std::function<Bytes()> data;  // what comes out, when it comes out whole
};

void PrintTo(const GzipCase& c, std::ostream* out) { *out << c.name; }

// These sets stand above kGzipCases because the table copies them, and objects in one file are
// initialized from top to bottom.
const std::set<Int32> kOk{engine::kOK};
const std::set<Int32> kCrc{engine::kCRCError};
const std::set<Int32> kData{engine::kDataError};
const std::set<Int32> kFails{engine::kDataError, engine::kCRCError};

const Bytes kShort = sample(1000, 5);

const GzipCase kGzipCases[] = {
    {"Empty", [] { return gzipMember({}); }, kOk, [] { return Bytes{}; }},
    {"ExactlyOneChunk", [] { return gzipMember(sample(kChunk)); }, kOk, [] { return sample(kChunk); }},
    {"OneChunkAndOne", [] { return gzipMember(sample(kChunk + 1)); }, kOk, [] { return sample(kChunk + 1); }},
    {"ManyMembersOfManySizes",
     [] {
         Bytes all;
         for (std::size_t size = 0; size < 40; ++size) {
             // Sizes run from 0 to 39 * 997 = 38883, so the first member is empty and must not end
             // the file. Each size has its own seed, so members out of order would show.
             const Bytes member = gzipMember(sample(size * 997, static_cast<unsigned>(size)));
             all.insert(all.end(), member.begin(), member.end());
         }
         return all;
     },
     kOk,
     [] {
         Bytes all;
         for (std::size_t size = 0; size < 40; ++size) {
             const Bytes data = sample(size * 997, static_cast<unsigned>(size));
             all.insert(all.end(), data.begin(), data.end());
         }
         return all;
     }},
    // The stated length is only a check: the data comes out as it decodes.
    {"StatedSizeTooSmall", [] { return withStatedSize(gzipMember(kShort), 999); }, kCrc, nullptr},
    {"StatedSizeTooLarge", [] { return withStatedSize(gzipMember(kShort), 1001); }, kCrc, nullptr},
    {"StatedSizeShortOfALargeMember", [] { return withStatedSize(gzipMember(sample(3 * kChunk)), 3 * kChunk - 1); }, kCrc,
     nullptr},
    {"StatedSizeZero", [] { return withStatedSize(gzipMember(kShort), 0); }, kCrc, nullptr},
    {"DamagedBeyondTheFirstChunk",
     [] { const Bytes m = gzipMember(sample(4 * kChunk)); return flipped(m, m.size() * 3 / 4); }, kFails, nullptr},
    {"SecondMemberDamaged",
     [] { return join({gzipMember(kShort), flipped(gzipMember(sample(2 * kChunk, 6)), 20000)}); }, kFails, nullptr},
    {"SecondMemberCutShort",
     [] { Bytes second = gzipMember(sample(2 * kChunk, 6)); second.resize(second.size() - 9); return join({gzipMember(kShort), second}); },
     kData, nullptr},
    // The optional header fields, as zlib's gzip mode read them.
    {"HeaderWithEveryField",
     [] {
         // Static, so that the inner lambda can name them without a capture and the pointers put
         // in the header stay valid while zlib reads them.
         static Bytes extra(300, 'x');
         static std::string name = "name.txt", comment = "a comment";
         return gzipMember(kShort, [](gz_header& h) {
             h.extra = extra.data(), h.extra_len = static_cast<uInt>(extra.size());
             h.name = reinterpret_cast<Bytef*>(name.data());
             h.comment = reinterpret_cast<Bytef*>(comment.data());
             h.hcrc = 1;
         });
     },
     kOk, [] { return kShort; }},
    {"HeaderCrcWrong",
     [] {
         Bytes m = gzipMember(kShort, [](gz_header& h) { h.hcrc = 1; });
         // The fixed gzip header takes bytes 0 to 9. With no other optional field, the header CRC
         // starts at byte 10.
         return flipped(m, 10);
     },
     kData, nullptr},
    {"NameLongerThanABuffer",
     [] {
         // A gzip name has no length field, only a closing zero, so the reader must read through
         // all of it to find where the deflate data starts.
         static std::string name(3 * kChunk, 'n');
         return gzipMember(kShort, [](gz_header& h) { h.name = reinterpret_cast<Bytef*>(name.data()); });
     },
     kOk, [] { return kShort; }},
    {"NameNeverEnds",
     [] {
         Bytes m = gzipMember(kShort, [](gz_header& h) { static char n[] = "n"; h.name = reinterpret_cast<Bytef*>(n); });
         // Keeps the ten fixed bytes and the 'n' but drops the zero that would close the name.
         m.resize(11);
         return m;
     },
     kData, nullptr},
};

class GzipMembers : public testing::TestWithParam<std::tuple<InflaterKind, GzipCase>> {
protected:
    // The parameter here is a tuple, so PerInflater cannot serve as the base and its two steps are
    // repeated.
    void SetUp() override { preferInflater(std::get<0>(GetParam())); }
    void TearDown() override { preferInflater(builtInflaterKinds().front()); }
};

TEST_P(GzipMembers, DecodeOrFailAsTheirTrailersSay) {
    const GzipCase& c = std::get<1>(GetParam());
    const GzipDecoded decoded = decodeGzip(c.make());
    // Holds for the damaged cases too: they are reported through the result.
    EXPECT_EQ(decoded.failure, S_OK);
    EXPECT_EQ(c.expected.count(decoded.result), 1u) << "result " << decoded.result;
    if (c.data) {
        EXPECT_EQ(decoded.out->collected, c.data());
    }
    EXPECT_LE(decoded.out->largestWrite, kChunk);
}

INSTANTIATE_TEST_SUITE_P(Engine, GzipMembers,
                         testing::Combine(testing::ValuesIn(builtInflaterKinds()), testing::ValuesIn(kGzipCases)),
                         [](const auto& info) {
                             return kindName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

class GzipStatedSize : public PerInflater {};

TEST_P(GzipStatedSize, ALyingOneStillStreamsTheWholeData) {
    // Only the check at the end differs: nothing was sized from it.
    const Bytes data = sample(3 * kChunk + 7);
    // A buffer sized from the last value would take 4 GiB; the first would hold a single byte.
    for (const UInt32 stated : {UInt32{1}, static_cast<UInt32>(data.size() + 1), UInt32{0xFFFFFFFF}}) {
        const GzipDecoded decoded = decodeGzip(withStatedSize(gzipMember(data), stated));
        EXPECT_EQ(decoded.result, engine::kCRCError);
        EXPECT_EQ(decoded.out->collected, data);
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, GzipStatedSize, testing::ValuesIn(builtInflaterKinds()), kindParamName);

// The fastest Adler-32 built in agrees with zlib's, carried on over pieces.
TEST(Checksums, Adler32MatchesZlibOverPieces) {
    std::mt19937 random(3);
    Bytes data(300000);
    std::generate(data.begin(), data.end(), [&] { return static_cast<Byte>(random() % 7); });
    // The inner call with a null buffer returns Adler-32's starting value, 1, which is what
    // updateAdler32 is given below.
    const uLong expected = adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size()));
    UInt32 adler = updateAdler32(1, data.data(), 5555);
    // The first piece's sum is the second's starting value, so the two calls must equal one pass
    // over the whole.
    adler = updateAdler32(adler, data.data() + 5555, data.size() - 5555);
    EXPECT_EQ(adler, expected);
    EXPECT_EQ(updateAdler32(1, data.data(), 0), 1u);
}

}  // namespace
}  // namespace enginelib
