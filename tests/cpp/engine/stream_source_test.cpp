// The engine's stream source reads each block from its own position, and a
// stream that does not go where it is sent breaks the reader with a failure
// status rather than feeding it bytes from elsewhere.
#include <gtest/gtest.h>

#include "engine/ids.h"
#include "engine_test_support.h"
#include "enginelib/formats/tar/tar_profile.h"
#include "enginelib/libarchive/archive_reader.h"

namespace enginetest {
namespace {

const std::string kScript = ENGINE_FIXTURE_SCRIPT;

// Bytes in memory whose absolute seeks, once `misplace` is set, land one
// byte further than asked (and say so).
class MisplacingStream final : public RefCounted, public IInStream {
public:
    explicit MisplacingStream(Bytes data) : m_data(std::move(data)) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }
    HRESULT Read(void* data, UInt32 size, UInt32* processed) override {
        const auto count = static_cast<UInt32>(std::min<UInt64>(size, m_data.size() - m_position));
        std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(m_position), count, static_cast<Byte*>(data));
        m_position += count;
        *processed = count;
        return S_OK;
    }
    HRESULT Seek(Int64 offset, UInt32 origin, UInt64* position) override {
        const Int64 base = origin == STREAM_SEEK_END ? static_cast<Int64>(m_data.size())
                           : origin == STREAM_SEEK_CUR ? static_cast<Int64>(m_position) : 0;
        const Int64 target = base + offset + (misplace && origin == STREAM_SEEK_SET ? 1 : 0);
        if (target < 0 || target > static_cast<Int64>(m_data.size())) {
            return E_FAIL;
        }
        m_position = static_cast<UInt64>(target);
        if (position != nullptr) {
            *position = m_position;
        }
        return S_OK;
    }

    bool misplace = false;

private:
    Bytes m_data;
    UInt64 m_position = 0;
};

TEST(StreamSource, StreamThatLandsElsewhereBreaksTheReader) {
    TempDir dir;
    run("python3 " + kScript + " tree " + quoted(dir.path() / "tree"));
    run("python3 " + kScript + " tar " + quoted(dir.path() / "tree") + " " + quoted(dir.path() / "a.tar"));
    const enginelib::LibarchiveProfile& tar = enginelib::profiles::tar;
    for (const bool misplace : {false, true}) {
        ComPtr<MisplacingStream> stream(new MisplacingStream(readFile(dir.path() / "a.tar")));
        stream->misplace = misplace;
        enginelib::StreamSource source(stream.get());
        const enginelib::OpenedReader opened = enginelib::openReader(tar, source, nullptr);
        EXPECT_EQ(opened.status, misplace ? E_FAIL : S_OK) << misplace;
        EXPECT_EQ(source.streamError(), misplace ? E_FAIL : S_OK) << misplace;
    }
}

}  // namespace
}  // namespace enginetest
