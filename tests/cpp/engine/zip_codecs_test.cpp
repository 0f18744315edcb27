// The engine's own codecs of zip's other methods (Deflate64, imploding,
// shrinking, reducing), fed the packed data of real archives
// (tests/data/zip) whole, in small pieces, cut short and damaged: whole
// data decodes to its CRC-32; damage is a data error or, where the codec
// cannot tell, data the member's CRC-32 then refuses; nothing hangs.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "engine_test_support.h"
#include "reader_harness.h"
#include "zip_builder.h"
#include "enginelib/codecs/deflate64/deflate64_decoder.h"
#include "enginelib/codecs/implode/implode_decoder.h"
#include "enginelib/codecs/reduce/reduce_decoder.h"
#include "enginelib/codecs/shrink/shrink_decoder.h"
#include "enginelib/core/byte_order.h"
#include "enginelib/formats/zip/zip_reader.h"
#include "platform/utf.h"

namespace enginetest {
namespace {

using enginelib::codecs::ChunkSink;
using enginelib::codecs::ChunkSource;
using enginelib::codecs::CodecStatus;
using enginelib::le16;
using enginelib::le32;

const std::filesystem::path kData = TOBRIN_ZIP_DATA_DIR;

// Bytes handed out `chunk` at a time.
class BytesSource final : public ChunkSource {
public:
    BytesSource(const Bytes& data, std::size_t chunk) : m_data(data), m_chunk(chunk) {}
    std::size_t next(const Byte*& data) override {
        const std::size_t size = std::min(m_chunk, m_data.size() - m_at);
        data = m_data.data() + m_at;
        m_at += size;
        return size;
    }

private:
    const Bytes& m_data;
    const std::size_t m_chunk;
    std::size_t m_at = 0;
};

class CollectingSink final : public ChunkSink {
public:
    explicit CollectingSink(std::size_t refuseAfter = SIZE_MAX) : m_refuseAfter(refuseAfter) {}
    bool put(const Byte* data, std::size_t size) override {
        if (collected.size() + size > m_refuseAfter) {
            return false;
        }
        collected.insert(collected.end(), data, data + size);
        return true;
    }
    Bytes collected;

private:
    const std::size_t m_refuseAfter;
};

// The first member of a fixture: its packed bytes and what the headers state.
struct Member {
    Bytes packed;
    UInt16 method = 0;
    UInt16 flags = 0;
    UInt32 crc = 0;
    UInt64 size = 0;
};

Member firstMember(const std::string& archive) {
    const Bytes zip = readFile(kData / archive);
    // The directory's first entry; its local header for where the data is.
    const std::string central("PK\1\2", 4);
    const auto entry = static_cast<std::size_t>(std::search(zip.begin(), zip.end(), central.begin(), central.end()) -
                                                zip.begin());
    const Byte* c = zip.data() + entry;
    Member member;
    member.flags = le16(c + 8);
    member.method = le16(c + 10);
    member.crc = le32(c + 16);
    const std::size_t packed = le32(c + 20);
    member.size = le32(c + 24);
    const std::size_t local = le32(c + 42);
    const std::size_t data = local + 30 + le16(zip.data() + local + 26) + le16(zip.data() + local + 28);
    member.packed.assign(zip.begin() + static_cast<std::ptrdiff_t>(data),
                         zip.begin() + static_cast<std::ptrdiff_t>(data + packed));
    return member;
}

CodecStatus decodeWith(const Member& member, const Bytes& packed, std::size_t chunk, ChunkSink& sink,
                       UInt64 limit) {
    BytesSource source(packed, chunk);
    switch (member.method) {
        case 1: return enginelib::codecs::unshrink(source, sink, limit);
        case 2:
        case 3:
        case 4:
        case 5: return enginelib::codecs::unreduce(source, sink, limit, member.method - 1);
        case 6:
            return enginelib::codecs::explode(source, sink, limit,
                                              {(member.flags & 2) != 0, (member.flags & 4) != 0});
        case 9: return enginelib::codecs::inflate64(source, sink, limit);
        default: ADD_FAILURE() << "no codec for method " << member.method; return CodecStatus::kDataError;
    }
}

struct CodecCase {
    const char* archive;
    UInt16 method;
};

void PrintTo(const CodecCase& c, std::ostream* out) { *out << c.archive; }

class ZipCodec : public testing::TestWithParam<CodecCase> {};

TEST_P(ZipCodec, DecodesWholeInAnyPieces) {
    const Member member = firstMember(GetParam().archive);
    ASSERT_EQ(member.method, GetParam().method);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, member.packed.size()}) {
        CollectingSink sink;
        EXPECT_EQ(decodeWith(member, member.packed, chunk, sink, member.size), CodecStatus::kOk) << chunk;
        EXPECT_EQ(sink.collected.size(), member.size) << chunk;
        EXPECT_EQ(crc32Of(sink.collected), member.crc) << chunk;
    }
}

TEST_P(ZipCodec, DataCutShortIsNeverWhole) {
    const Member member = firstMember(GetParam().archive);
    for (int part = 0; part < 8; ++part) {
        const Bytes cut(member.packed.begin(),
                        member.packed.begin() + static_cast<std::ptrdiff_t>(member.packed.size() * part / 8));
        CollectingSink sink;
        const CodecStatus status = decodeWith(member, cut, 4096, sink, member.size);
        // Shrinking has no end of its own: cut short, it ends early.
        if (member.method == 1 && status == CodecStatus::kOk) {
            EXPECT_LT(sink.collected.size(), member.size) << part;
        } else {
            EXPECT_EQ(status, CodecStatus::kDataError) << part;
        }
    }
}

TEST_P(ZipCodec, DamageIsADataErrorOrFailsTheCrc) {
    const Member member = firstMember(GetParam().archive);
    std::mt19937 random(5);
    int caught = 0;  // of 60 damaged copies
    for (int trial = 0; trial < 60; ++trial) {
        Bytes damaged = member.packed;
        damaged[random() % damaged.size()] ^= static_cast<Byte>(1u << (random() % 8));
        CollectingSink sink;
        const CodecStatus status = decodeWith(member, damaged, 4096, sink, member.size);
        EXPECT_LE(sink.collected.size(), member.size);
        // A bit the data does not use (past the last code) changes nothing.
        const bool same = status == CodecStatus::kOk && sink.collected.size() == member.size &&
                          crc32Of(sink.collected) == member.crc;
        if (status != CodecStatus::kOk) {
            EXPECT_EQ(status, CodecStatus::kDataError);
            ++caught;
        } else if (!same) {
            ++caught;  // the member's CRC-32 refuses it
        }
    }
    EXPECT_GE(caught, 55);
}

TEST_P(ZipCodec, NoiseEnds) {
    const Member member = firstMember(GetParam().archive);
    std::mt19937 random(11);
    for (int trial = 0; trial < 100; ++trial) {
        Bytes noise(member.packed.size());
        for (Byte& byte : noise) {
            byte = static_cast<Byte>(random());
        }
        CollectingSink sink;
        decodeWith(member, noise, 4096, sink, member.size);
        EXPECT_LE(sink.collected.size(), member.size);
    }
}

TEST_P(ZipCodec, StopsWhereTheOutputRefuses) {
    const Member member = firstMember(GetParam().archive);
    CollectingSink sink(member.size / 2);
    EXPECT_EQ(decodeWith(member, member.packed, 4096, sink, member.size), CodecStatus::kOutputStopped);
}

INSTANTIATE_TEST_SUITE_P(Engine, ZipCodec,
                         testing::Values(CodecCase{"lorem-ipsum-deflate64.zip", 9}, CodecCase{"COMPRESS-380.zip", 9},
                                         CodecCase{"lorem-ipsum-implode.zip", 6},
                                         CodecCase{"imploding-4Kdict-2trees.zip", 6},
                                         CodecCase{"imploding-8Kdict-3trees.zip", 6}, CodecCase{"SHRUNK.ZIP", 1}),
                         [](const auto& info) {
                             std::string name = info.param.archive;
                             name = name.substr(0, name.find('.'));
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// More output than the member states is damage, found before it is all made.
TEST(ZipCodecs, Deflate64StopsPastItsLimit) {
    const Member member = firstMember("lorem-ipsum-deflate64.zip");
    CollectingSink sink;
    EXPECT_EQ(decodeWith(member, member.packed, 4096, sink, 1000), CodecStatus::kDataError);
    EXPECT_LE(sink.collected.size(), 1000u);
}

// ---- Reducing: streams written bit by bit here -------------------------------

// Bits from the least significant end of each byte first.
class BitWriter {
public:
    void put(UInt32 value, int count) {
        for (int i = 0; i < count; ++i) {
            if (m_used == 0) {
                bytes.push_back(0);
            }
            bytes.back() |= static_cast<Byte>(((value >> i) & 1) << m_used);
            m_used = (m_used + 1) % 8;
        }
    }
    Bytes bytes;

private:
    int m_used = 0;
};

// Partial clears over and over, each freeing what the last one left:
// the stream ends, with what its codes spell.
TEST(ZipCodecs, ShrinkingClearsOverAndOver) {
    BitWriter out;
    std::string expected;
    for (int round = 0; round < 20000; ++round) {
        out.put('a' + round % 3, 9);
        expected += static_cast<char>('a' + round % 3);
        if (round % 2 == 1) {
            out.put(256, 9), out.put(2, 9);
        }
    }
    CollectingSink sink;
    BytesSource source(out.bytes, 4096);
    EXPECT_EQ(enginelib::codecs::unshrink(source, sink, expected.size()), CodecStatus::kOk);
    EXPECT_EQ(sink.collected, Bytes(expected.begin(), expected.end()));
}

// A reduced stream whose follower sets are all empty but that of 'a'
// (which lists 'b' and 'c'), so that each byte is 8 bits as it is, or
// after 'a' a clear bit and one bit of index.
Bytes reduced(const Bytes& intermediate) {
    BitWriter out;
    for (int set = 255; set >= 0; --set) {
        if (set == 'a') {
            out.put(2, 6);
            out.put('b', 8);
            out.put('c', 8);
        } else {
            out.put(0, 6);
        }
    }
    Byte last = 0;
    for (const Byte byte : intermediate) {
        if (last == 'a' && (byte == 'b' || byte == 'c')) {
            out.put(0, 1);
            out.put(byte == 'c' ? 1 : 0, 1);
        } else if (last == 'a') {
            out.put(1, 1);
            out.put(byte, 8);
        } else {
            out.put(byte, 8);
        }
        last = byte;
    }
    return out.bytes;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(ZipCodecs, ReducedStreamsExpandTheirMatches) {
    // Factor 1: after DLE, the low 7 bits of a byte are the length (less
    // 3), the high bit the distance's high byte; the next byte its low one.
    struct Case {
        int factor;
        Bytes intermediate;
        std::string expected;
    };
    const Case cases[] = {
        {1, text("abcab"), "abcab"},
        // "abc", then DLE, length 3+3 at distance 3: "abcabc".
        {1, join({text("abc"), {144, 3, 2}}), "abcabcabc"},
        // DLE 0 is DLE itself.
        {2, join({text("x"), {144, 0}, text("y")}), "x\x90y"},
        // Factor 4: a length of 15 takes one more byte (15+2+3 = 20) and
        // the high nibble is the distance's high byte; distance 1: a run.
        {4, join({text("ab"), {144, 0x0F, 2, 0}}), "ab" + std::string(20, 'b')},
        // A match before the first byte copies zeros, as PKWARE's does.
        {3, join({{144, 1, 9}}), std::string(4, '\0')},
    };
    for (const Case& c : cases) {
        const Bytes packed = reduced(c.intermediate);
        CollectingSink sink;
        BytesSource source(packed, 3);
        EXPECT_EQ(enginelib::codecs::unreduce(source, sink, c.expected.size(), c.factor), CodecStatus::kOk);
        EXPECT_EQ(sink.collected, text(c.expected));
    }
}

TEST(ZipCodecs, ReducedStreamsCutShortOrPickingNoFollowerFail) {
    const Bytes packed = reduced(text("abcabcabc"));
    for (std::size_t size = 0; size + 1 < packed.size(); size += 17) {
        const Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
        CollectingSink sink;
        BytesSource source(cut, 64);
        EXPECT_EQ(enginelib::codecs::unreduce(source, sink, 9, 1), CodecStatus::kDataError) << size;
    }
    // 'a' has two followers: a set of three would need index 2, which a
    // stream of two followers cannot hold; a set of three lets it through
    // only when the index is in range.
    BitWriter out;
    for (int set = 255; set >= 0; --set) {
        if (set == 0) {
            out.put(3, 6);
            out.put('p', 8), out.put('q', 8), out.put('r', 8);
        } else {
            out.put(0, 6);
        }
    }
    out.put(0, 1);  // a follower of byte 0 (where the stream starts)
    out.put(3, 2);  // index 3 of 3
    CollectingSink sink;
    BytesSource source(out.bytes, 64);
    EXPECT_EQ(enginelib::codecs::unreduce(source, sink, 1, 1), CodecStatus::kDataError);
}

// ---- Through the zip reader -----------------------------------------------

std::string pathOf(const enginelib::Item& item) { return item.path ? platform::toUtf8(*item.path) : std::string(); }

// A zip of `entries` as the engine's zip reader decodes it: results by name.
std::map<std::string, Int32> resultsOf(const std::vector<testsupport::ZipEntry>& entries) {
    const OpenedFormatReader zip(enginelib::makeZipReader(), testsupport::buildZip(entries).bytes);
    EXPECT_EQ(zip.status, S_OK);
    std::map<std::string, Int32> results;
    if (zip.status != S_OK) {
        return results;
    }
    for (const auto& [index, decoded] : decodeAll(zip)) {
        results[pathOf(zip.items()[index])] = decoded.outcome.result();
    }
    return results;
}

testsupport::ZipEntry entryOf(const std::string& name, const Member& member) {
    testsupport::ZipEntry entry;
    entry.name = name;
    entry.method = member.method;
    entry.flags = member.flags;
    entry.packed = member.packed;
    entry.crc = member.crc;
    entry.size = member.size;
    return entry;
}

// A method no one here decodes is an unsupported method, never damage:
// beside plain members (the engine lists the archive) and beside a bzip2
// member (libarchive lists it).
TEST(ZipCodecs, MethodsNoOneDecodesAreUnsupported) {
    testsupport::ZipEntry tokenized = testsupport::storedEntry("tokenized", text("some data"));
    tokenized.method = 7;
    testsupport::ZipEntry terse = testsupport::storedEntry("terse", text("more data"));
    terse.method = 18;
    const testsupport::ZipEntry plain = testsupport::deflatedEntry("plain", text("plain data plain data"));
    EXPECT_EQ(resultsOf({plain, tokenized, terse}),
              (std::map<std::string, Int32>{{"plain", engine::kOK},
                                            {"tokenized", engine::kUnsupportedMethod},
                                            {"terse", engine::kUnsupportedMethod}}));

    TempDir dir;
    const std::string script = R"(import io, struct, sys, zipfile
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w") as z:
    z.writestr("b", b"bzip2 data" * 10, compress_type=zipfile.ZIP_BZIP2)
    z.writestr("ten", b"method ten", compress_type=zipfile.ZIP_STORED)
data = bytearray(buffer.getvalue())
for signature, name_at, method_at in ((b"PK\3\4", 30, 8), (b"PK\1\2", 46, 10)):
    at = data.find(signature)
    while at >= 0:
        if data[at + name_at:at + name_at + 3] == b"ten":
            struct.pack_into("<H", data, at + method_at, 10)
        at = data.find(signature, at + 1)
open(sys.argv[1], "wb").write(data)
)";
    writeFile(dir.path() / "make.py", text(script));
    run("python3 " + quoted(dir.path() / "make.py") + " " + quoted(dir.path() / "mixed.zip"));
    const OpenedFormatReader mixed(enginelib::makeZipReader(), readFile(dir.path() / "mixed.zip"));
    ASSERT_EQ(mixed.status, S_OK);
    std::map<std::string, Int32> results;
    for (const auto& [index, decoded] : decodeAll(mixed)) {
        results[pathOf(mixed.items()[index])] = decoded.outcome.result();
    }
    EXPECT_EQ(results, (std::map<std::string, Int32>{{"b", engine::kOK}, {"ten", engine::kUnsupportedMethod}}));
}

// Damage inside a member of each codec's method: the member fails, with
// a data error or its CRC.
TEST(ZipCodecs, DamagedMembersFail) {
    for (const char* archive : {"lorem-ipsum-deflate64.zip", "lorem-ipsum-implode.zip", "SHRUNK.ZIP"}) {
        const Member member = firstMember(archive);
        std::map<std::string, Int32> expected;
        std::vector<testsupport::ZipEntry> entries;
        for (int i = 0; i < 6; ++i) {
            Member damaged = member;
            damaged.packed[damaged.packed.size() * static_cast<std::size_t>(i) / 6 + 1] ^= 0x10;
            entries.push_back(entryOf("m" + std::to_string(i), damaged));
        }
        for (const auto& [name, result] : resultsOf(entries)) {
            EXPECT_TRUE(result == engine::kDataError || result == engine::kCRCError) << archive << " " << name;
        }
        EXPECT_EQ(resultsOf({entryOf("whole", member)}), (std::map<std::string, Int32>{{"whole", engine::kOK}}))
            << archive;
    }
}

}  // namespace
}  // namespace enginetest
