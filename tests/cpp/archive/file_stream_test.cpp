// CInFileStream: reads in chunks of at most 4 MiB, seeks, size and props.
#include <gtest/gtest.h>

#include "engine/com_ptr.h"
#include "streams/cin_file_stream.h"
#include "test_support.h"

namespace {

using archive_tests::TempDir;
using archive_tests::wide;

// Opens a CInFileStream on real files written to a temporary directory and checks the bytes,
// positions, sizes and status codes it answers. The fixture writes a file, opens a stream on it
// and can ask a stream where it stands; the tests then read or seek and compare with the content
// written. Outputs are often preset to odd values, so a value that was written can be told from
// one left alone. The last tests leave the stream unopened, because interface lookup and reference
// counts need no file. The constant is the largest amount one Read may deliver.
constexpr UInt32 kFourMiB = 4194304;

// The i / 251 term keeps the bytes from repeating every 256 positions, as i * 7 alone would. Byte
// 0 is 0, but byte 4194304 is 70 (16710 modulo 256), so a second chunk wrongly read from the start
// of the file would not compare equal.
std::vector<Byte> pattern(std::size_t size) {
    std::vector<Byte> data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<Byte>(i * 7 + i / 251);
    }
    return data;
}

class FileStreamTest : public ::testing::Test {
protected:
    // Uses EXPECT and not ASSERT because gtest's ASSERT macros return without a value and so need
    // a void function. A failed open is therefore recorded, but the test still goes on with the
    // unopened stream.
    ComPtr<CInFileStream> openStream(const std::string& name, const std::vector<Byte>& content) {
        const auto file = m_dir.write(name, content);
        ComPtr<CInFileStream> stream(new CInFileStream());
        EXPECT_TRUE(stream->open(wide(file.string())));
        return stream;
    }

    // A seek of zero bytes from the current position reports the offset without moving it, so
    // tests can call this between other steps.
    static UInt64 position(IInStream* stream) {
        UInt64 current = 0;
        EXPECT_EQ(stream->Seek(0, STREAM_SEEK_CUR, &current), S_OK);
        return current;
    }

    // gtest builds a new fixture object per test, so files do not carry over. Streams are locals
    // of the test bodies and are released before this member is destroyed.
    TempDir m_dir;
};

TEST_F(FileStreamTest, OneReadMovesAtMostFourMiB) {
    // The file is 5 MiB and the buffer 10 MiB, so neither explains a first read of exactly 4 MiB:
    // the cap does.
    const std::vector<Byte> content = pattern(kFourMiB + 1024 * 1024);
    const auto stream = openStream("large.bin", content);
    std::vector<Byte> buffer(10 * 1024 * 1024);
    UInt32 read = 0;
    ASSERT_EQ(stream->Read(buffer.data(), static_cast<UInt32>(buffer.size()), &read), S_OK);
    EXPECT_EQ(read, kFourMiB);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + kFourMiB, content.begin()));

    ASSERT_EQ(stream->Read(buffer.data(), static_cast<UInt32>(buffer.size()), &read), S_OK);
    // The rest, 5 MiB - 4 MiB = 1 MiB, comes in the second call. A caller that wants a whole file
    // must loop, since a short count is no error.
    EXPECT_EQ(read, 1024u * 1024u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + read, content.begin() + kFourMiB));
}

TEST_F(FileStreamTest, ReadAtTheEndDeliversNothing) {
    const auto stream = openStream("small.bin", pattern(10));
    Byte buffer[16];
    // Preset to 99 so that the 0 below proves Read wrote the count. The end of the file is S_OK
    // with zero bytes, not a failure.
    UInt32 read = 99;
    ASSERT_EQ(stream->Seek(0, STREAM_SEEK_END, nullptr), S_OK);
    EXPECT_EQ(stream->Read(buffer, sizeof buffer, &read), S_OK);
    EXPECT_EQ(read, 0u);
}

TEST_F(FileStreamTest, SeeksFromEachOrigin) {
    const std::vector<Byte> content = pattern(100);
    const auto stream = openStream("seek.bin", content);
    UInt64 reached = 0;
    EXPECT_EQ(stream->Seek(40, STREAM_SEEK_SET, &reached), S_OK);
    EXPECT_EQ(reached, 40u);
    // Relative to the 40 reached above: 40 - 15 = 25.
    EXPECT_EQ(stream->Seek(-15, STREAM_SEEK_CUR, &reached), S_OK);
    EXPECT_EQ(reached, 25u);
    // Counted from the size: 100 - 1 = 99, the last byte. The one-byte read below then shows that
    // the file really stands there, not just that the number was reported.
    EXPECT_EQ(stream->Seek(-1, STREAM_SEEK_END, &reached), S_OK);
    EXPECT_EQ(reached, 99u);
    Byte last = 0;
    UInt32 read = 0;
    EXPECT_EQ(stream->Read(&last, 1, &read), S_OK);
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(last, content[99]);
}

TEST_F(FileStreamTest, SeekOriginAboveEndIsRefusedBeforeTouchingTheFile) {
    const auto stream = openStream("origin.bin", pattern(100));
    ASSERT_EQ(stream->Seek(30, STREAM_SEEK_SET, nullptr), S_OK);
    UInt64 reached = 1234;
    // 3 is one above STREAM_SEEK_END, the highest origin. The refusal leaves the output at 1234
    // and the stream at 30, so a caller may not rely on the output after this error.
    EXPECT_EQ(stream->Seek(10, 3, &reached), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(reached, 1234u);
    EXPECT_EQ(position(stream.get()), 30u);
}

TEST_F(FileStreamTest, SeekBeforeTheStartFailsAndReportsTheUnchangedPosition) {
    const auto stream = openStream("negative.bin", pattern(100));
    ASSERT_EQ(stream->Seek(10, STREAM_SEEK_SET, nullptr), S_OK);
    UInt64 reached = 0;
    // 10 - 20 would land at -10. The status is Win32 error 0x83 (131, negative seek) wrapped as an
    // HRESULT. Unlike the refused origin, this failure does write the output: it changes from 0 to
    // the old position, 10.
    EXPECT_EQ(stream->Seek(-20, STREAM_SEEK_CUR, &reached), static_cast<HRESULT>(0x80070083u));
    EXPECT_EQ(reached, 10u);
    EXPECT_EQ(position(stream.get()), 10u);
}

TEST_F(FileStreamTest, ReportsSizeAndProps) {
    const auto stream = openStream("props.bin", pattern(4321));
    UInt64 size = 0;
    EXPECT_EQ(stream->GetSize(&size), S_OK);
    EXPECT_EQ(size, 4321u);

    UInt64 propsSize = 0;
    UInt32 attributes = 0;
    FILETIME written{};
    // Null is accepted for the two outputs that are not wanted here.
    EXPECT_EQ(stream->GetProps(&propsSize, nullptr, nullptr, &written, &attributes), S_OK);
    EXPECT_EQ(propsSize, 4321u);
    // FILETIME counts 100 ns steps from 1601, so its high half is zero only for about the first
    // seven minutes. Nonzero means that a real time was filled in.
    EXPECT_NE(written.dwHighDateTime, 0u);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);

    FileStreamProps props{};
    // Preset to 77 to show that GetProps2 overwrites both fields, with 0 and 1, and does not leave
    // the caller's values.
    props.FileID_High = 77;
    props.NumLinks = 77;
    EXPECT_EQ(stream->GetProps2(&props), S_OK);
    EXPECT_EQ(props.Size, 4321u);
    EXPECT_EQ(props.NumLinks, 1u);
    EXPECT_EQ(props.FileID_High, 0u);
    EXPECT_EQ(props.Attrib, attributes);
    EXPECT_EQ(props.MTime.dwLowDateTime, written.dwLowDateTime);
    EXPECT_EQ(props.MTime.dwHighDateTime, written.dwHighDateTime);
}

TEST_F(FileStreamTest, UnopenedStreamAnswersTheSystemError) {
    const ComPtr<CInFileStream> stream(new CInFileStream());
    const HRESULT invalidHandle = HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    Byte buffer[4];
    // The two outputs differ on failure: Read resets its count from 99 to 0, while GetSize leaves
    // 55 in place.
    UInt32 read = 99;
    EXPECT_EQ(stream->Read(buffer, sizeof buffer, &read), invalidHandle);
    EXPECT_EQ(read, 0u);
    UInt64 size = 55;
    EXPECT_EQ(stream->GetSize(&size), invalidHandle);
    EXPECT_EQ(size, 55u);
    FileStreamProps props{};
    EXPECT_EQ(stream->GetProps2(&props), invalidHandle);
}

TEST_F(FileStreamTest, OpeningAMissingFileFailsWithItsError) {
    const ComPtr<CInFileStream> stream(new CInFileStream());
    EXPECT_FALSE(stream->open(wide((m_dir.path() / "absent.bin").string())));
    // Read straight after the failed open, because a later system call could replace the last
    // error.
    EXPECT_EQ(lastErrorStatus(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileStreamTest, ReopeningSwitchesToTheOtherFile) {
    const auto stream = openStream("first.bin", archive_tests::bytes("first"));
    const auto second = m_dir.write("second.bin", archive_tests::bytes("second"));
    // Opens a second file on a stream that already has one. The read below must start at the new
    // file's first byte and return its six bytes alone.
    ASSERT_TRUE(stream->open(wide(second.string())));
    Byte buffer[16];
    UInt32 read = 0;
    ASSERT_EQ(stream->Read(buffer, sizeof buffer, &read), S_OK);
    EXPECT_EQ(std::string(buffer, buffer + read), "second");
}

struct InterfaceCase {
    const char* name;
    IID iid;
    bool offered;
};

class FileStreamInterfaces : public FileStreamTest, public ::testing::WithParamInterface<InterfaceCase> {};

TEST_P(FileStreamInterfaces, AnswersItsTableAndCountsEachReference) {
    const ComPtr<CInFileStream> stream(new CInFileStream());
    // A non-null dummy, so that the nullptr expected on refusal proves QueryInterface cleared the
    // output.
    void* face = reinterpret_cast<void*>(1);
    const HRESULT result = stream->QueryInterface(GetParam().iid, &face);
    if (!GetParam().offered) {
        EXPECT_EQ(result, E_NOINTERFACE);
        EXPECT_EQ(face, nullptr);
        EXPECT_EQ(stream->AddRef(), 2u);
    } else {
        EXPECT_EQ(result, S_OK);
        ASSERT_NE(face, nullptr);
        // The count goes 1 for the ComPtr, 2 for the successful query, 3 for this AddRef.
        // Releasing the face gives 2 and the last Release gives 1, which the ComPtr still owns. A
        // refused query adds nothing, so AddRef answers 2 there.
        EXPECT_EQ(stream->AddRef(), 3u);
        // The cast from void* holds for the offered ids because a COM interface's method table
        // starts with the IUnknown methods.
        static_cast<IUnknown*>(face)->Release();
    }
    EXPECT_EQ(stream->Release(), 1u);
}

// ISequentialInStream is refused although IInStream is offered: the table answers listed ids, not
// what an interface could stand in for. The lambda turns the case name into the test suffix, so
// names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Ids, FileStreamInterfaces,
    ::testing::Values(InterfaceCase{"IUnknown", IID_IUnknown, true}, InterfaceCase{"IInStream", IID_IInStream, true},
                      InterfaceCase{"IStreamGetSize", IID_IStreamGetSize, true},
                      InterfaceCase{"IStreamGetProps", IID_IStreamGetProps, true},
                      InterfaceCase{"IStreamGetProps2", IID_IStreamGetProps2, true},
                      InterfaceCase{"ISequentialInStream", IID_ISequentialInStream, false},
                      InterfaceCase{"IOutStream", IID_IOutStream, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileStreamTest, UnknownAndInStreamAreTheSameFace) {
    const ComPtr<CInFileStream> stream(new CInFileStream());
    ComPtr<IUnknown> unknown;
    ComPtr<IInStream> in;
    ASSERT_EQ(stream->QueryInterface(IID_IUnknown, unknown.putVoid()), S_OK);
    ASSERT_EQ(stream->QueryInterface(IID_IInStream, in.putVoid()), S_OK);
    // COM compares object identity through IUnknown, so the lookup has to give one fixed pointer
    // for it; here that is the IInStream face.
    EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(in.get()));
    EXPECT_EQ(in.get(), static_cast<IInStream*>(stream.get()));
}

}  // namespace
