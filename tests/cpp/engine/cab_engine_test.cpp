// Cabinets through the engine's archive object (class Cab), which reads
// them with the libmspack reader: what libarchive refused or got wrong.
#include <gtest/gtest.h>

#include <cstring>

#include "engine_test_support.h"

namespace enginetest {
namespace {

Bytes cabFixture(const std::string& name) { return readFile(corpus("../cab/" + name)); }

// libmspack's cabinet with one file in each of MSZIP, LZX and Quantum.
constexpr std::size_t kLzxFolderRecord = 36 + 8;

// `expected` is the status of the extract call; opening must succeed in any case. When it does
// not, the empty map makes the caller's comparison fail as well.
std::map<UInt32, Int32> extractResults(const Bytes& cabinet, HRESULT expected = S_OK) {
    Opened opened = openArchive(kCab, cabinet);
    EXPECT_EQ(opened.status, S_OK);
    if (opened.status != S_OK) {
        return {};
    }
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    EXPECT_EQ(extractAll(*opened.archive.get(), *callback.get()), expected);
    return callback->results();
}

TEST(CabEngine, ReadsEveryMethodAndReserveFields) {
    EXPECT_EQ(extractResults(cabFixture("mszip_lzx_qtm.cab")),
              (std::map<UInt32, Int32>{{0, engine::kOK}, {1, engine::kOK}, {2, engine::kOK}}));
    EXPECT_EQ(extractResults(cabFixture("reserve_HFD.cab")),
              (std::map<UInt32, Int32>{{0, engine::kOK}, {1, engine::kOK}}));
    // libarchive could not decode this LZX cabinet.
    EXPECT_EQ(extractResults(readFile(corpus("libarchive/test_read_format_cab_lzx_16bit.cab"))),
              (std::map<UInt32, Int32>{{0, engine::kOK}}));
}

TEST(CabEngine, OpensACabinetAfterOtherData) {
    // The cabinet's own offsets count from its signature, so behind 512 other bytes the reader has
    // to find that signature and add its position.
    Bytes prefixed(512, Byte{0xCC});
    std::memcpy(prefixed.data(), "MZ", 2);
    const Bytes cabinet = cabFixture("mszip_lzx_qtm.cab");
    prefixed.insert(prefixed.end(), cabinet.begin(), cabinet.end());
    Opened opened = openArchive(kCab, prefixed);
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(listItems(*opened.archive.get()).size(), 3u);
    EXPECT_EQ(engineFiles(*opened.archive.get()).size(), 3u);
}

TEST(CabEngine, ADamagedFolderFailsOnlyItsItem) {
    Bytes cabinet = cabFixture("mszip_lzx_qtm.cab");
    // The folder record starts with the offset of its first data block. Only the low two bytes are
    // read, so the block must start below 64 KiB.
    const std::size_t blocks = cabinet[kLzxFolderRecord] | cabinet[kLzxFolderRecord + 1] << 8;
    // Skips the 8-byte block header and flips a bit at byte 10 of the data. The files lie in
    // separate folders, so items 0 and 2 are untouched.
    cabinet[blocks + 8 + 10] ^= 0x40;
    EXPECT_EQ(extractResults(cabinet),
              (std::map<UInt32, Int32>{{0, engine::kOK}, {1, engine::kCRCError}, {2, engine::kOK}}));
}

TEST(CabEngine, AFailingOutputStreamEndsTheCall) {
    Opened opened = openArchive(kCab, cabFixture("mszip_lzx_qtm.cab"));
    ASSERT_EQ(opened.status, S_OK);
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    callback->failWrites(E_ABORT);
    // Unlike damaged data, which gives its item a result while the call returns S_OK, a failed
    // write ends the call with the stream's own status and no item gets a result.
    EXPECT_EQ(extractAll(*opened.archive.get(), *callback.get()), E_ABORT);
    EXPECT_TRUE(callback->results().empty());
}

}  // namespace
}  // namespace enginetest
