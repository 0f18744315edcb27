#include "enginelib/formats/wim/wim_resource_table.h"

#include <cstring>

#include "enginelib/core/byte_order.h"

namespace enginelib::wim {
namespace {

// The table is stored uncompressed; a table this large is damage.
constexpr UInt64 kMaxTableSize = UInt64{1} << 30;

TableEntry decodeEntry(const Byte* bytes) {
    TableEntry entry;
    entry.resource = decodeResourceHeader(bytes);
    entry.partNumber = le16(bytes + 24);
    std::memcpy(entry.hash.data(), bytes + 30, kHashSize);
    return entry;
}

// A solid resource names its compression in its own header; none when that
// header does not read.
Compression solidCompressionOf(BoundedReader& file, const ResourceHeader& resource) {
    Byte header[16];
    if (resource.storedSize < sizeof header || file.readAt(resource.offset, header, sizeof header) != S_OK) {
        return Compression::Unknown;
    }
    switch (le32(header + 12)) {
        case 0: return Compression::None;
        case 1: return Compression::Xpress;
        case 2: return Compression::Lzx;
        case 3: return Compression::Lzms;
        default: return Compression::Unknown;
    }
}

}  // namespace

std::size_t HashKey::operator()(const Hash& hash) const {
    // A SHA-1 is as good a hash as any of its own bytes.
    std::size_t value = 0;
    std::memcpy(&value, hash.data(), sizeof value);
    return value;
}

const char* ResourceTable::methodOf(const BlobLocation& blob) const {
    return blob.firstResource < compressions.size() ? compressionName(compressions[blob.firstResource])
                                                     : compressionName(Compression::Unknown);
}

const BlobLocation* ResourceTable::find(const Hash& hash) const {
    const auto found = blobs.find(hash);
    return found == blobs.end() ? nullptr : &found->second;
}

HRESULT readResourceTable(BoundedReader& file, const Header& header, ResourceTable& table) {
    const ResourceHeader& where = header.resourceTable;
    if (where.flags & kResourceCompressed || where.storedSize > kMaxTableSize ||
        where.storedSize % kTableEntrySize != 0 || where.offset > file.size() ||
        file.size() - where.offset < where.storedSize) {
        return S_FALSE;
    }
    std::vector<Byte> bytes(static_cast<std::size_t>(where.storedSize));
    if (const HRESULT read = file.readAt(where.offset, bytes.data(), bytes.size()); read != S_OK) {
        return read;
    }
    // The solid group the blobs that follow belong to.
    std::optional<UInt32> groupStart;
    UInt32 groupCount = 0;
    bool groupClosed = true;
    for (std::size_t at = 0; at < bytes.size(); at += kTableEntrySize) {
        const TableEntry entry = decodeEntry(bytes.data() + at);
        const bool elsewhere = entry.partNumber != header.partNumber;
        BlobLocation blob;
        blob.hash = entry.hash;
        blob.elsewhere = elsewhere;
        if (entry.resource.flags & kResourceSolid) {
            if (entry.resource.originalSize == kSolidResourceSize) {
                if (groupClosed) {
                    groupStart = static_cast<UInt32>(table.resources.size());
                    groupCount = 0;
                    groupClosed = false;
                }
                table.resources.push_back(entry.resource);
                table.compressions.push_back(solidCompressionOf(file, entry.resource));
                ++groupCount;
                continue;
            }
            groupClosed = true;
            if (!groupStart) {
                continue;  // no solid resource before it: nowhere to read it from
            }
            // Inside a solid resource the entry's stored size is the blob's
            // size, its offset the place in the group's data.
            blob.firstResource = *groupStart;
            blob.resourceCount = groupCount;
            blob.offset = entry.resource.offset;
            blob.size = entry.resource.storedSize;
        } else {
            groupClosed = true;
            blob.firstResource = static_cast<UInt32>(table.resources.size());
            table.resources.push_back(entry.resource);
            table.compressions.push_back(entry.resource.flags & kResourceCompressed ? header.compression
                                                                                  : Compression::None);
            blob.size = entry.resource.originalSize;
        }
        if (entry.resource.flags & kResourceMetadata) {
            table.metadata.push_back(blob);
        }
        table.blobs.emplace(entry.hash, blob);
    }
    return S_OK;
}

}  // namespace enginelib::wim
