#include "enginelib/formats/cpio/cpio_checksum.h"

#include <array>
#include <cstring>
#include <optional>

#include "enginelib/formats/cpio/cpio_header.h"

namespace enginelib {
namespace {

using cpio::hexField;
using cpio::kChecksumField;
using cpio::kFileSizeField;
using cpio::kHeaderSize;
using cpio::kMagicSize;

constexpr char kMagicWithSum[] = "070702";

// The format's "CRC": the sum of the data's bytes, modulo 2^32.
class ByteSum final : public DataCheck {
public:
    explicit ByteSum(UInt32 stated) : m_stated(stated) {}
    void add(const Byte* data, std::size_t size) override {
        for (std::size_t i = 0; i < size; ++i) {
            m_sum += data[i];
        }
    }
    bool matches() const override { return m_sum == m_stated; }

private:
    const UInt32 m_stated;
    UInt32 m_sum = 0;
};

}  // namespace

HRESULT cpioDataCheck(BoundedReader& stream, UInt64 headerOffset, std::optional<UInt64> listedSize,
                      std::unique_ptr<DataCheck>& check) {
    check.reset();
    std::array<Byte, kHeaderSize> header{};
    const HRESULT status = stream.readAt(headerOffset, header.data(), header.size());
    if (status != S_OK) {
        return status == S_FALSE ? S_OK : status;  // S_FALSE: no header there
    }
    if (std::memcmp(header.data(), kMagicWithSum, kMagicSize) != 0) {
        return S_OK;
    }
    const std::optional<UInt32> fileSize = hexField(header.data() + kFileSizeField);
    const std::optional<UInt32> stated = hexField(header.data() + kChecksumField);
    // libarchive may have passed over bytes before the header it read; a
    // header here that states another size is not that entry's.
    if (!fileSize || !stated || !listedSize || *listedSize != *fileSize) {
        return S_OK;
    }
    check = std::make_unique<ByteSum>(*stated);
    return S_OK;
}

}  // namespace enginelib
