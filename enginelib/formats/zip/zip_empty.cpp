#include "enginelib/formats/zip/zip_empty.h"

#include <array>

#include "enginelib/core/byte_order.h"
#include "enginelib/formats/zip/zip_fields.h"

namespace enginelib {
namespace {

constexpr std::size_t kRecordSize = 22;

}  // namespace

HRESULT isEmptyZip(GuardReader& reader) {
    std::array<unsigned char, kRecordSize> record{};
    if (reader.size() < kRecordSize) {
        return S_FALSE;
    }
    if (const HRESULT read = reader.readAt(0, record.data(), record.size()); read != S_OK) {
        return read;
    }
    if (!zipfields::hasSignature(record.data(), 0x05, 0x06)) {
        return S_FALSE;
    }
    // Disk numbers, both entry counts, the directory's size and offset: all
    // zero in an archive that holds nothing. The comment ends the stream.
    for (std::size_t i = 4; i < 20; ++i) {
        if (record[i] != 0) {
            return S_FALSE;
        }
    }
    return reader.size() == kRecordSize + le16(record.data() + 20) ? S_OK : S_FALSE;
}

}  // namespace enginelib
