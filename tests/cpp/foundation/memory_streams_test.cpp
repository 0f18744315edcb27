#include <gtest/gtest.h>

#include "engine/com_ptr.h"
#include "streams/cbuf_out_stream.h"
#include "stream_helpers.h"

namespace {

const std::vector<Byte> kFour = bytesOf({1, 2, 3, 4});

struct ReadResult {
    HRESULT status;
    UInt32 count;
    std::vector<Byte> bytes;
};

ReadResult readFrom(IInStream* stream, UInt32 size) {
    std::vector<Byte> buffer(size + 1, 0xCC);
    UInt32 count = 0xFFFF;
    const HRESULT status = stream->Read(buffer.data(), size, &count);
    buffer.resize(count <= size ? count : 0);
    return {status, count, buffer};
}

TEST(BufInStream, ReadsInPiecesAndStopsAtTheEnd) {
    auto stream = makeStream(kFour);
    ReadResult first = readFrom(stream.get(), 3);
    EXPECT_EQ(first.status, S_OK);
    EXPECT_EQ(first.bytes, bytesOf({1, 2, 3}));
    ReadResult second = readFrom(stream.get(), 3);
    EXPECT_EQ(second.bytes, bytesOf({4}));
    ReadResult atEnd = readFrom(stream.get(), 3);
    EXPECT_EQ(atEnd.status, S_OK);
    EXPECT_EQ(atEnd.count, 0u);
}

TEST(BufInStream, ZeroSizeReadLeavesThePosition) {
    auto stream = makeStream(kFour);
    stream->Seek(1, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(readFrom(stream.get(), 0).count, 0u);
    EXPECT_EQ(positionOf(stream.get()), 1u);
}

TEST(BufInStream, ReadWithoutCountOutput) {
    auto stream = makeStream(kFour);
    Byte buffer[2] = {};
    EXPECT_EQ(stream->Read(buffer, 2, nullptr), S_OK);
    EXPECT_EQ(buffer[1], 2);
    EXPECT_EQ(positionOf(stream.get()), 2u);
}

struct SeekCase {
    const char* name;
    UInt64 start;
    Int64 offset;
    UInt32 origin;
    HRESULT status;
    UInt64 position;  // where the stream stands afterwards
};

class BufInStreamSeek : public ::testing::TestWithParam<SeekCase> {};

TEST_P(BufInStreamSeek, MovesOrRefuses) {
    const SeekCase& c = GetParam();
    auto stream = makeStream(kFour);
    stream->Seek(static_cast<Int64>(c.start), STREAM_SEEK_SET, nullptr);
    UInt64 reported = 777;
    EXPECT_EQ(stream->Seek(c.offset, c.origin, &reported), c.status);
    EXPECT_EQ(reported, c.status == S_OK ? c.position : 777u);
    EXPECT_EQ(positionOf(stream.get()), c.position);
}

INSTANTIATE_TEST_SUITE_P(
    Origins, BufInStreamSeek,
    ::testing::Values(SeekCase{"FromStart", 3, 1, STREAM_SEEK_SET, S_OK, 1},
                      SeekCase{"FromCurrent", 1, 2, STREAM_SEEK_CUR, S_OK, 3},
                      SeekCase{"BackFromCurrent", 3, -2, STREAM_SEEK_CUR, S_OK, 1},
                      SeekCase{"ToEnd", 0, 0, STREAM_SEEK_END, S_OK, 4},
                      SeekCase{"BackFromEnd", 0, -4, STREAM_SEEK_END, S_OK, 0},
                      SeekCase{"PastTheEnd", 0, 10, STREAM_SEEK_SET, S_OK, 10},
                      SeekCase{"NegativeFromStart", 2, -1, STREAM_SEEK_SET, static_cast<HRESULT>(0x80070083), 2},
                      SeekCase{"NegativeFromEnd", 2, -5, STREAM_SEEK_END, static_cast<HRESULT>(0x80070083), 2},
                      SeekCase{"BadOrigin", 2, 0, 3, STG_E_INVALIDFUNCTION, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BufInStream, ReadPastTheEndDeliversNothing) {
    auto stream = makeStream(kFour);
    stream->Seek(10, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(readFrom(stream.get(), 4).count, 0u);
    stream->Seek(0, STREAM_SEEK_END, nullptr);
    EXPECT_EQ(readFrom(stream.get(), 4).count, 0u);
}

TEST(BufInStream, QueryInterfaceOffersOnlyInputStreams) {
    auto stream = makeStream(kFour);
    for (const IID& iid : {IID_IUnknown, IID_ISequentialInStream, IID_IInStream}) {
        void* out = nullptr;
        ASSERT_EQ(stream->QueryInterface(iid, &out), S_OK);
        EXPECT_EQ(out, static_cast<IInStream*>(stream.get()));
        static_cast<IInStream*>(out)->Release();
    }
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(stream->QueryInterface(IID_IStreamGetSize, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST(BufInStream, CountsReferences) {
    auto* stream = new CBufInStream;
    EXPECT_EQ(stream->AddRef(), 1u);
    EXPECT_EQ(stream->AddRef(), 2u);
    EXPECT_EQ(stream->Release(), 1u);
    EXPECT_EQ(stream->Release(), 0u);  // deleted; the sanitizer run checks it
}

ComPtr<arc::CBufOutStream> makeOutStream(std::vector<Byte>& target) {
    return ComPtr<arc::CBufOutStream>(new arc::CBufOutStream(target));
}

TEST(BufOutStream, AppendsWritesInOrder) {
    std::vector<Byte> target = bytesOf({9});
    auto stream = makeOutStream(target);
    UInt32 written = 0;
    const Byte first[] = {1, 2};
    const Byte second[] = {3, 4};
    EXPECT_EQ(stream->Write(first, 2, &written), S_OK);
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(stream->Write(second, 2, nullptr), S_OK);
    EXPECT_EQ(target, bytesOf({9, 1, 2, 3, 4}));
}

TEST(BufOutStream, RefusesEmptyWrites) {
    std::vector<Byte> target = bytesOf({7});
    auto stream = makeOutStream(target);
    const Byte data[] = {1};
    UInt32 written = 99;
    EXPECT_EQ(stream->Write(data, 0, &written), E_FAIL);
    EXPECT_EQ(written, 0u);
    written = 99;
    EXPECT_EQ(stream->Write(nullptr, 1, &written), E_FAIL);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(target, bytesOf({7}));
}

TEST(BufOutStream, TargetOutlivesTheStream) {
    std::vector<Byte> target;
    {
        auto stream = makeOutStream(target);
        const Byte data[] = {5, 6};
        stream->Write(data, 2, nullptr);
    }
    EXPECT_EQ(target, bytesOf({5, 6}));
}

TEST(BufOutStream, QueryInterfaceOffersNoSeekableOutput) {
    std::vector<Byte> target;
    auto stream = makeOutStream(target);
    void* out = nullptr;
    ASSERT_EQ(stream->QueryInterface(IID_ISequentialOutStream, &out), S_OK);
    EXPECT_EQ(out, static_cast<ISequentialOutStream*>(stream.get()));
    static_cast<ISequentialOutStream*>(out)->Release();
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(stream->QueryInterface(IID_IOutStream, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
