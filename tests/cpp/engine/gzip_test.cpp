// The gzip class: every member of the stream is decoded and checked against
// its trailer; a damaged member fails the item instead of coming back as
// other bytes reported whole.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

#include "engine_test_support.h"

namespace enginetest {
namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Bytes that compress to about half, so that a few MiB of them span many
// of the reader's buffers.
Bytes sample(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes data(size);
    for (auto& b : data) {
        b = static_cast<std::uint8_t>('a' + random() % 16);
    }
    return data;
}

// One gzip member of `data`, named `name` when given.
Bytes member(const Bytes& data, const std::string& name = "") {
    if (name.empty()) {
        return testsupport::gzipMember(data);
    }
    std::string stored = name;
    return testsupport::gzipMember(data,
                                   [&](gz_header& header) { header.name = reinterpret_cast<Bytef*>(stored.data()); });
}

// A member's trailer: CRC-32 then the length, the last eight bytes.
constexpr std::size_t kTrailer = 8;

const Bytes kFirst = text("the first member of the stream\n");
const Bytes kSecond = sample(300 * 1000, 2);

struct Extracted {
    HRESULT status = E_FAIL;
    Int32 result = -1;
    Bytes data;
};

Extracted extractGzip(const Bytes& stream, bool testMode = false) {
    Extracted extracted;
    Opened opened = openArchive(kGZip, stream);
    EXPECT_EQ(opened.status, S_OK);
    if (opened.status != S_OK) {
        return extracted;
    }
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    if (testMode) {
        callback->withoutStreams();
    }
    extracted.status = extractAll(*opened.archive.get(), *callback.get(), testMode);
    extracted.result = callback->results().count(0) != 0 ? callback->results().at(0) : -1;
    extracted.data = callback->data()[0];
    return extracted;
}

struct GzipCase {
    const char* name;
    std::function<Bytes()> make;
    std::set<Int32> expected;  // the results that hold
    Bytes data;                // the item, when it comes out whole
};

void PrintTo(const GzipCase& c, std::ostream* out) { *out << c.name; }

class GzipStream : public testing::TestWithParam<GzipCase> {};

TEST_P(GzipStream, DecodesOrFailsEveryMember) {
    const GzipCase& c = GetParam();
    const Bytes stream = c.make();
    for (const bool testMode : {false, true}) {
        const Extracted extracted = extractGzip(stream, testMode);
        EXPECT_EQ(extracted.status, S_OK);
        EXPECT_EQ(c.expected.count(extracted.result), 1u) << "result " << extracted.result;
        if (extracted.result == engine::kOK && !testMode) {
            EXPECT_EQ(extracted.data, c.data);
        }
    }
}

const std::set<Int32> kOk{engine::kOK};
const std::set<Int32> kCrc{engine::kCRCError};
const std::set<Int32> kData{engine::kDataError};
// Damaged deflate data either stops decoding or decodes to other bytes
// that the trailer then refuses.
const std::set<Int32> kFails{engine::kDataError, engine::kCRCError};

INSTANTIATE_TEST_SUITE_P(
    Engine, GzipStream,
    testing::Values(
        GzipCase{"OneMember", [] { return member(kFirst, "first.txt"); }, kOk, kFirst},
        GzipCase{"EmptyMember", [] { return member({}); }, kOk, {}},
        GzipCase{"LargeMember", [] { return member(sample(3 << 20, 1)); }, kOk, sample(3 << 20, 1)},
        GzipCase{"ThreeMembers", [] { return join({member(kFirst), member(kSecond), member(kFirst)}); }, kOk,
                 join({kFirst, kSecond, kFirst})},
        GzipCase{"CrcWrong", [] { const Bytes m = member(kFirst); return flipped(m, m.size() - kTrailer); }, kCrc,
                 {}},
        GzipCase{"LengthWrong", [] { const Bytes m = member(kFirst); return flipped(m, m.size() - 4); }, kCrc, {}},
        GzipCase{"DeflateByteDamaged", [] { const Bytes m = member(kSecond); return flipped(m, m.size() / 2); },
                 kFails, {}},
        GzipCase{"LargeMemberDamagedNearItsEnd",
                 [] { const Bytes m = member(sample(3 << 20, 1)); return flipped(m, m.size() - 100); }, kFails, {}},
        GzipCase{"SecondMemberCrcWrong",
                 [] {
                     const Bytes s = join({member(kFirst), member(kSecond)});
                     return flipped(s, s.size() - kTrailer);
                 },
                 kCrc, {}},
        GzipCase{"SecondMemberLengthWrong",
                 [] { const Bytes s = join({member(kFirst), member(kSecond)}); return flipped(s, s.size() - 1); },
                 kCrc, {}},
        GzipCase{"SecondMemberDeflateDamaged",
                 [] {
                     const Bytes first = member(kFirst);
                     return join({first, flipped(member(kSecond), 5000)});
                 },
                 kFails, {}},
        GzipCase{"TrailerCutShort", [] { Bytes m = member(kFirst); m.resize(m.size() - 3); return m; }, kData, {}},
        GzipCase{"DataCutShort", [] { Bytes m = member(kSecond); m.resize(m.size() / 2); return m; }, kData, {}},
        // What follows the last member.
        GzipCase{"ZeroPadding", [] { return join({member(kFirst), Bytes(1000, 0)}); }, kOk, kFirst},
        GzipCase{"ZeroPaddingAcrossBuffers", [] { return join({member(kFirst), Bytes(700 * 1000, 0)}); }, kOk,
                 kFirst},
        GzipCase{"ZeroPaddingBetweenMembers",
                 [] { return join({member(kFirst), Bytes(512, 0), member(kSecond), Bytes(3, 0)}); }, kOk,
                 join({kFirst, kSecond})},
        GzipCase{"TrailingGarbage", [] { return join({member(kFirst), text("not a gzip member")}); }, kOk, kFirst},
        GzipCase{"TrailingGarbageAfterPadding", [] { return join({member(kFirst), Bytes(10, 0), text("x")}); }, kOk,
                 kFirst},
        GzipCase{"TrailingMagicOnly", [] { return join({member(kFirst), Bytes{0x1F, 0x8B}}); }, kData, {}},
        GzipCase{"TrailingMemberWithUnknownMethod",
                 [] { Bytes second = member(kSecond); second[2] = 7; return join({member(kFirst), second}); }, kData,
                 {}},
        GzipCase{"TrailingMemberWithReservedFlags",
                 [] { Bytes second = member(kSecond); second[3] |= 0x20; return join({member(kFirst), second}); },
                 kData, {}},
        GzipCase{"TrailingMemberCutShort",
                 [] { Bytes second = member(kSecond); second.resize(40); return join({member(kFirst), second}); },
                 kData, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Gzip, KeepsTheStoredNameAndStatesNoSize) {
    Opened opened = openArchive(kGZip, member(kFirst, "first.txt"));
    ASSERT_EQ(opened.status, S_OK);
    const std::vector<ListedItem> items = listItems(*opened.archive.get());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].path, "first.txt");
    EXPECT_FALSE(items[0].size);
}

TEST(Gzip, AFailingInputEndsTheCallWithItsStatus) {
    const HRESULT denied = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    const Bytes stream = member(sample(2 << 20, 3));
    Opened opened = openArchive(kGZip, stream);
    ASSERT_EQ(opened.status, S_OK);
    opened.stream->failReadsWith(denied, stream.size() / 2);
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    EXPECT_EQ(extractAll(*opened.archive.get(), *callback.get()), denied);
}

TEST(Gzip, AFailingOutputEndsTheCallWithItsStatus) {
    Opened opened = openArchive(kGZip, member(kSecond));
    ASSERT_EQ(opened.status, S_OK);
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    callback->failWrites(E_ABORT);
    EXPECT_EQ(extractAll(*opened.archive.get(), *callback.get()), E_ABORT);
}

// A caller's stream whose end lies beyond its last byte: its reads stop
// short of the size it states.
class StreamLongerThanItsData final : public RefCounted, public IInStream {
public:
    explicit StreamLongerThanItsData(Bytes data) : m_data(std::move(data)) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_ISequentialInStream && iid != IID_IInStream) {
            return E_NOINTERFACE;
        }
        *out = static_cast<IInStream*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }
    HRESULT Read(void* data, UInt32 size, UInt32* processed) override {
        const UInt64 left = m_position < m_data.size() ? m_data.size() - m_position : 0;
        const auto count = static_cast<UInt32>(std::min<UInt64>(size, left));
        std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(m_position), count, static_cast<std::uint8_t*>(data));
        m_position += count;
        *processed = count;
        return S_OK;
    }
    HRESULT Seek(Int64 offset, UInt32 origin, UInt64* position) override {
        const UInt64 end = m_data.size() + 4096;  // the size it states
        const UInt64 base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? m_position : end;
        m_position = base + static_cast<UInt64>(offset);
        if (position != nullptr) {
            *position = m_position;
        }
        return S_OK;
    }

private:
    Bytes m_data;
    UInt64 m_position = 0;
};

TEST(Gzip, AStreamThatEndsBeforeItsStatedSizeEndsTheItem) {
    for (const Bytes& stream : {join({member(kFirst), Bytes(100, 0)}), member(kFirst)}) {
        ComPtr<IInArchive> archive = createArchive(kGZip);
        ComPtr<StreamLongerThanItsData> input(new StreamLongerThanItsData(stream));
        ASSERT_EQ(archive->Open(input.get(), nullptr, nullptr), S_OK);
        ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
        ASSERT_EQ(extractAll(*archive.get(), *callback.get()), S_OK);
        EXPECT_EQ(callback->results().at(0), engine::kOK);
        EXPECT_EQ(callback->data()[0], kFirst);
    }
}

TEST(Gzip, ReadsTheStreamOnceForOneExtraction) {
    const Bytes stream = join({member(sample(2 << 20, 4)), member(kFirst)});
    Opened opened = openArchive(kGZip, stream);
    ASSERT_EQ(opened.status, S_OK);
    const UInt64 before = opened.stream->bytesRead();
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    ASSERT_EQ(extractAll(*opened.archive.get(), *callback.get()), S_OK);
    EXPECT_EQ(callback->results().at(0), engine::kOK);
    EXPECT_EQ(opened.stream->bytesRead() - before, stream.size());
}

}  // namespace
}  // namespace enginetest
