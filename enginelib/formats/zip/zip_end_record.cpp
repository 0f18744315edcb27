/*
 * Loads the stream's last bytes once, then searches that buffer backwards for the end record;
 * offsets found are relative to the tail, so callers add its start.
 */
#include "enginelib/formats/zip/zip_end_record.h"

#include <algorithm>

#include "enginelib/core/byte_order.h"
#include "enginelib/formats/zip/zip_fields.h"

namespace enginelib::zipfields {

HRESULT readZipTail(BoundedReader& reader, ZipTail& tail) {
    const UInt64 wanted = std::min<UInt64>(reader.size(), kZip64LocatorSize + kEndRecordSize + kMaxCommentSize);
    tail.start = reader.size() - wanted;
    tail.bytes.assign(static_cast<std::size_t>(wanted), 0);
    return reader.readAt(tail.start, tail.bytes.data(), tail.bytes.size());
}

bool closesStream(const ZipTail& tail, std::size_t at) {
    // Checked first, since the unsigned subtraction would wrap for an offset past the tail.
    if (at > tail.bytes.size() || tail.bytes.size() - at < kEndRecordSize) {
        return false;
    }
    const Byte* record = tail.bytes.data() + at;
    return hasSignature(record, 5, 6) && at + kEndRecordSize + le16(record + 20) == tail.bytes.size();
}

std::optional<std::size_t> findEndRecord(const ZipTail& tail) {
    if (tail.bytes.size() < kEndRecordSize) {
        return std::nullopt;
    }
    // Starts at the last offset with 22 bytes left; testing before decrementing lets offset 0 be
    // tried, so a 22-byte tail gets exactly one pass.
    for (std::size_t at = tail.bytes.size() - kEndRecordSize + 1; at-- > 0;) {
        if (hasSignature(tail.bytes.data() + at, 5, 6)) {
            return closesStream(tail, at) ? std::optional<std::size_t>(at) : std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace enginelib::zipfields
