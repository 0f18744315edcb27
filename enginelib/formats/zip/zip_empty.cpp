#include "enginelib/formats/zip/zip_empty.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "enginelib/core/byte_order.h"
#include "enginelib/formats/zip/zip_fields.h"

namespace enginelib {
namespace {

constexpr std::size_t kRecordSize = 22;
constexpr std::size_t kMaxCommentSize = 0xFFFF;

// Disk numbers, both entry counts, the directory's size and offset: all
// zero in an archive that holds nothing.
bool countsNothing(const unsigned char* record) {
    return std::all_of(record + 4, record + 20, [](unsigned char byte) { return byte == 0; });
}

}  // namespace

HRESULT isEmptyZip(GuardReader& reader) {
    if (reader.size() < kRecordSize) {
        return S_FALSE;
    }
    const UInt64 tailSize = std::min<UInt64>(reader.size(), kRecordSize + kMaxCommentSize);
    const UInt64 tailStart = reader.size() - tailSize;
    std::vector<unsigned char> tail(static_cast<std::size_t>(tailSize));
    if (const HRESULT read = reader.readAt(tailStart, tail.data(), tail.size()); read != S_OK) {
        return read;
    }
    // The last record in the tail is the archive's (data may come before
    // the archive); its comment ends the stream. One that sits in an
    // earlier record's comment is that archive's comment, not an archive.
    std::optional<std::size_t> last;
    for (std::size_t at = tail.size() - kRecordSize + 1; at-- > 0;) {
        const unsigned char* record = tail.data() + at;
        if (!zipfields::hasSignature(record, 0x05, 0x06) || at + kRecordSize + le16(record + 20) != tail.size()) {
            if (!last && zipfields::hasSignature(record, 0x05, 0x06)) {
                return S_FALSE;  // the last record does not end the stream
            }
            continue;
        }
        if (last) {
            return S_FALSE;
        }
        last = at;
    }
    return last && countsNothing(tail.data() + *last) ? S_OK : S_FALSE;
}

}  // namespace enginelib
