#include "enginelib/formats/zip/zip_probe.h"

#include <array>

#include "enginelib/core/byte_order.h"
#include "enginelib/formats/zip/zip_end_record.h"
#include "enginelib/formats/zip/zip_fields.h"

namespace enginelib {
namespace {

using zipfields::hasSignature;

constexpr std::size_t kZip64RecordSize = 56;

// The directory the end record describes, at its stated offset moved by
// the data put before the archive: it starts with an entry, or is empty.
bool directoryAt(BoundedReader& reader, UInt64 offset, UInt64 size, UInt64 recordPosition) {
    if (offset > recordPosition || size > recordPosition - offset) {
        return false;
    }
    if (size == 0) {
        return true;
    }
    const UInt64 prefix = recordPosition - (offset + size);
    std::array<Byte, 4> entry{};
    return reader.readAt(offset + prefix, entry.data(), entry.size()) == S_OK && hasSignature(entry.data(), 1, 2);
}

// A zip64 end record right before its locator describes the directory.
bool zip64DirectoryBefore(BoundedReader& reader, UInt64 locatorPosition) {
    if (locatorPosition < kZip64RecordSize) {
        return false;
    }
    const UInt64 recordPosition = locatorPosition - kZip64RecordSize;
    std::array<Byte, kZip64RecordSize> record{};
    return reader.readAt(recordPosition, record.data(), record.size()) == S_OK && hasSignature(record.data(), 6, 6) &&
           directoryAt(reader, le64(record.data() + 48), le64(record.data() + 40), recordPosition);
}

}  // namespace

bool isZipByEndRecord(BoundedReader& reader) {
    zipfields::ZipTail tail;
    if (zipfields::readZipTail(reader, tail) != S_OK) {
        return false;
    }
    const std::optional<std::size_t> at = zipfields::findEndRecord(tail);
    if (!at) {
        return false;
    }
    const Byte* record = tail.bytes.data() + *at;
    const UInt64 recordPosition = tail.start + *at;
    if (*at >= zipfields::kZip64LocatorSize && hasSignature(record - zipfields::kZip64LocatorSize, 6, 7)) {
        return zip64DirectoryBefore(reader, recordPosition - zipfields::kZip64LocatorSize);
    }
    return directoryAt(reader, le32(record + 16), le32(record + 12), recordPosition);
}

}  // namespace enginelib
