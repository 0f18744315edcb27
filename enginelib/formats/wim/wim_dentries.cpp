/*
 * Decodes single directory entries out of a metadata buffer held in memory, checking lengths
 * against the buffer before the bytes they cover are read. rootOffset() gives the first position
 * to pass to readDentry(), and each entry read gives in `next` the position of the one after it,
 * until the end marker. Walking the folders is left to the caller.
 */
#include "enginelib/formats/wim/wim_dentries.h"

#include <cstring>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/name_decoding.h"

namespace enginelib::wim {
namespace {

constexpr std::size_t kDentryFixedSize = 102;
constexpr std::size_t kStreamFixedSize = 38;
// A length this small ends a folder's run of entries.
constexpr UInt64 kEndMarkerMax = 8;

UInt64 alignTo8(UInt64 value) { return (value + 7) & ~UInt64{7}; }

Hash hashAt(const Byte* bytes) {
    Hash hash{};
    std::memcpy(hash.data(), bytes, kHashSize);
    return hash;
}

}  // namespace

Hash Dentry::unnamedHash() const {
    if (!isZeroHash(hash)) {
        return hash;
    }
    for (const NamedStream& stream : streams) {
        if (stream.name.empty() && !isZeroHash(stream.hash)) {
            return stream.hash;
        }
    }
    // The hash is all zeros here, which callers take as an empty stream.
    return hash;
}

bool rootOffset(const std::vector<Byte>& metadata, UInt64& offset) {
    if (metadata.size() < 8) {
        return false;
    }
    const UInt32 securityLength = le32(metadata.data());
    // The first field is the length of the security data, counted from the buffer's start: 20 puts
    // the root at 24, and 0 still skips the 8 bytes read here.
    offset = alignTo8(securityLength < 8 ? 8 : securityLength);
    return offset < metadata.size();
}

DentryRead readDentry(const std::vector<Byte>& metadata, UInt64 offset, Dentry& dentry) {
    const UInt64 size = metadata.size();
    if (offset > size || size - offset < 8) {
        return DentryRead::Damaged;
    }
    const Byte* bytes = metadata.data() + offset;
    const UInt64 length = le64(bytes);
    // Tested before the minimum size, or each end marker would count as damage.
    if (length <= kEndMarkerMax) {
        return DentryRead::EndOfFolder;
    }
    if (length < kDentryFixedSize || length > size - offset) {
        return DentryRead::Damaged;
    }
    dentry = Dentry{};
    dentry.offset = offset;
    dentry.attributes = le32(bytes + 8);
    dentry.subdirOffset = le64(bytes + 16);
    dentry.creationTime = le64(bytes + 40);
    dentry.accessTime = le64(bytes + 48);
    dentry.writeTime = le64(bytes + 56);
    dentry.hash = hashAt(bytes + 64);
    dentry.reparseTag = le32(bytes + 88);
    const UInt16 streamCount = le16(bytes + 96);
    const UInt16 nameBytes = le16(bytes + 100);
    if (nameBytes > length - kDentryFixedSize) {
        return DentryRead::Damaged;
    }
    dentry.name = decodeUtf16LeName(bytes + kDentryFixedSize, nameBytes);

    // The stored length leaves out the padding: an entry of 110 bytes at offset 200 has its
    // streams begin at 312.
    UInt64 at = offset + alignTo8(length);
    for (UInt16 index = 0; index < streamCount; ++index) {
        // Rounding up may carry `at` past the buffer's end, so that is tested before the
        // subtraction.
        if (at > size || size - at < kStreamFixedSize) {
            return DentryRead::Damaged;
        }
        const Byte* stream = metadata.data() + at;
        const UInt64 streamLength = le64(stream);
        const UInt16 streamNameBytes = le16(stream + 36);
        if (streamLength < kStreamFixedSize || streamLength > size - at ||
            streamNameBytes > streamLength - kStreamFixedSize) {
            return DentryRead::Damaged;
        }
        dentry.streams.push_back(
            NamedStream{decodeUtf16LeName(stream + kStreamFixedSize, streamNameBytes), hashAt(stream + 16)});
        at += alignTo8(streamLength);
    }
    // Stream entries lie between one entry and the next, so `next` is known only after all of them
    // are walked.
    dentry.next = at;
    return DentryRead::Entry;
}

}  // namespace enginelib::wim
