// A stream that fails while a reader looks for its structures: open hands
// back the stream's own status, never S_FALSE, which would tell the caller
// the bytes are not an archive of the format.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine_test_support.h"
#include "reader_harness.h"
#include "enginelib/formats/partitions/partition_readers.h"
#include "enginelib/formats/tar/tar_reader.h"
#include "enginelib/formats/zip/zip_directory.h"
#include "enginelib/formats/zip/zip_reader.h"

namespace enginetest {
namespace {

using enginelib::FormatReader;

struct FailingCase {
    const char* name;
    std::function<std::unique_ptr<FormatReader>()> make;
};

class OpenOverFailingStream : public ::testing::TestWithParam<FailingCase> {};

TEST_P(OpenOverFailingStream, ReturnsTheStreamsStatus) {
    ComPtr<MemoryInStream> stream(new MemoryInStream(Bytes(64 * 1024, 0)));
    stream->failReadsWith(STG_E_INVALIDFUNCTION);
    const OpenedFormatReader opened(GetParam().make(), stream);
    EXPECT_EQ(opened.status, STG_E_INVALIDFUNCTION);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, OpenOverFailingStream,
    ::testing::Values(FailingCase{"Zip", enginelib::makeZipReader}, FailingCase{"Tar", enginelib::makeTarReader},
                      FailingCase{"Mbr", enginelib::partitions::makeMbrReader},
                      FailingCase{"Gpt", enginelib::partitions::makeGptReader},
                      FailingCase{"Apm", enginelib::partitions::makeApmReader}),
    [](const auto& info) { return std::string(info.param.name); });

// The zip directory tells a stream that failed from one without a zip.
TEST(ZipDirectoryRead, TellsAFailingStreamFromNoDirectory) {
    ComPtr<MemoryInStream> stream(new MemoryInStream(Bytes(4096, 0)));
    enginelib::ZipDirectory directory;
    EXPECT_EQ(enginelib::ZipDirectory::read(*stream.get(), 4096, directory), S_FALSE);
    stream->failReadsWith(STG_E_INVALIDFUNCTION);
    EXPECT_EQ(enginelib::ZipDirectory::read(*stream.get(), 4096, directory), STG_E_INVALIDFUNCTION);
}

}  // namespace
}  // namespace enginetest
