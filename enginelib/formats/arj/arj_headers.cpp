/*
 * Reads ARJ headers out of an archive, checks them and turns their bytes into plain fields.
 * readBasicHeader takes one header and its extended headers at a known offset; findNextHeader
 * scans for signatures and puts each candidate through readBasicHeader, which is how a listing
 * gets past a damaged header. parseLocalHeader picks the fields out by position and needs a header
 * whose crcGood is set, since that also guarantees the minimum fixed part. An archive that ends
 * too early is no failure here: the reader's S_FALSE becomes S_OK.
 */
#include "enginelib/formats/arj/arj_headers.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "enginelib/core/byte_order.h"

namespace enginelib::arj {
namespace {

constexpr Byte kSignature0 = 0x60;
constexpr Byte kSignature1 = 0xEA;
// No writer makes a basic header longer.
constexpr UInt16 kMaxBasicHeader = 2600;
// Covers the fields parseLocalHeader reads without asking hasField, the last of which ends at byte
// 28.
constexpr std::size_t kMinFixedPart = 30;
// Extended headers after one basic header: more would be a forged run.
constexpr std::size_t kMaxExtendedHeaders = 64;
constexpr std::size_t kScanChunk = 64 * 1024;

UInt32 crc32Of(const Byte* data, std::size_t size) {
    return static_cast<UInt32>(crc32(0, data, static_cast<uInt>(size)));
}

}  // namespace

bool BasicHeader::hasField(std::size_t at, std::size_t count) const {
    // bytes[0] is the fixed part's stated size, which in a damaged header can exceed the bytes
    // held, so the smaller of the two counts. With 34 there, hasField(30, 4) holds and
    // hasField(34, 4) does not.
    return !bytes.empty() && at + count <= std::min<std::size_t>(bytes[0], bytes.size());
}

// Neither accessor checks bounds: callers ask hasField first or rely on the 30-byte minimum.
UInt16 BasicHeader::u16(std::size_t at) const { return le16(&bytes[at]); }
UInt32 BasicHeader::u32(std::size_t at) const { return le32(&bytes[at]); }

std::string BasicHeader::name() const {
    // Headers that failed their CRC are asked for a name too, so the first byte may point past the
    // end.
    if (bytes.empty() || bytes[0] >= bytes.size()) {
        return {};
    }
    const auto start = bytes.begin() + bytes[0];
    return std::string(start, std::find(start, bytes.end(), 0));
}

HRESULT readBasicHeader(BoundedReader& archive, UInt64 offset, BasicHeader& header, HeaderRead& read) {
    read = HeaderRead::kNone;
    std::array<Byte, 4> start{};
    HRESULT status = archive.readAt(offset, start.data(), start.size());
    if (status != S_OK || start[0] != kSignature0 || start[1] != kSignature1) {
        // S_FALSE means the archive ends here, so there is no header; other failures go to the
        // caller.
        return status == S_FALSE ? S_OK : status;
    }
    const UInt16 size = le16(&start[2]);
    if (size == 0) {
        read = HeaderRead::kEnd;
        return S_OK;
    }
    if (size > kMaxBasicHeader) {
        return S_OK;
    }
    header = BasicHeader{};
    header.offset = offset;
    // The stored size leaves out the CRC-32 that follows the header, hence four bytes more.
    header.bytes.resize(size + 4u);
    if ((status = archive.readAt(offset + 4, header.bytes.data(), header.bytes.size())) != S_OK) {
        return status == S_FALSE ? S_OK : status;
    }
    header.crcGood = crc32Of(header.bytes.data(), size) == le32(&header.bytes[size]);
    header.bytes.resize(size);
    // A matching CRC does not make the fixed part's size usable: below 30 fields would be missing,
    // and above the header's size the name would start outside it.
    if (header.bytes[0] < kMinFixedPart || header.bytes[0] > size) {
        header.crcGood = false;
    }
    // Signature and size take 4 bytes and the CRC 4 more: a header at 100 with size 50 ends at
    // 158.
    UInt64 at = offset + 4 + size + 4;
    read = HeaderRead::kHeader;
    header.end = at;
    if (!header.crcGood) {
        return S_OK;  // nothing after it can be trusted
    }
    for (std::size_t count = 0; count < kMaxExtendedHeaders; ++count) {
        std::array<Byte, 2> sizeBytes{};
        if ((status = archive.readAt(at, sizeBytes.data(), sizeBytes.size())) != S_OK) {
            break;  // cut short: the caller finds no data after it
        }
        at += 2;
        // Moved on after each piece read, so that after the closing zero size it is where the
        // packed data starts.
        header.end = at;
        const UInt16 extendedSize = le16(sizeBytes.data());
        if (extendedSize == 0) {
            break;
        }
        std::vector<Byte> extended(extendedSize + 4u);
        if ((status = archive.readAt(at, extended.data(), extended.size())) != S_OK ||
            crc32Of(extended.data(), extendedSize) != le32(&extended[extendedSize])) {
            // One bad extended header spoils the whole header, as its size, and with it the place
            // of the data, is in doubt.
            header.crcGood = false;
            break;
        }
        extended.resize(extendedSize);
        header.extended.push_back(std::move(extended));
        at += extendedSize + 4u;
        header.end = at;
    }
    return status == S_FALSE ? S_OK : status;
}

HRESULT findNextHeader(BoundedReader& archive, UInt64 from, UInt64& budget, std::optional<UInt64>& found) {
    found.reset();
    std::vector<Byte> chunk(kScanChunk);
    for (UInt64 at = from; at + 1 < archive.size();) {
        std::size_t got = 0;
        if (const HRESULT status = archive.readSome(at, chunk.data(), chunk.size(), got);
            status != S_OK && status != S_FALSE) {
            return status;
        }
        if (got < 2) {
            break;
        }
        for (std::size_t i = 0; i + 1 < got; ++i) {
            if (chunk[i] != kSignature0 || chunk[i + 1] != kSignature1) {
                continue;
            }
            // Each candidate costs the full 2600 whatever its size: a budget of 5200 pays for two,
            // and a third ends the search with S_OK and nothing found.
            if (budget < kMaxBasicHeader) {
                return S_OK;
            }
            budget -= kMaxBasicHeader;
            // Only a header whose CRC holds counts: the bytes of packed
            // data hold the signature now and then.
            BasicHeader header;
            HeaderRead read = HeaderRead::kNone;
            if (const HRESULT status = readBasicHeader(archive, at + i, header, read); status != S_OK) {
                return status;
            }
            if (read == HeaderRead::kHeader && header.crcGood) {
                found = at + i;
                return S_OK;
            }
        }
        // Steps back one byte, so that a signature split between two chunks is seen whole in the
        // next one. The test for got < 2 above keeps this moving forward.
        at += got - 1;
    }
    return S_OK;
}

LocalHeader parseLocalHeader(const BasicHeader& header) {
    LocalHeader local;
    // Positions count from the byte holding the fixed part's size, which is byte 0.
    local.hostOs = header.byte(3);
    local.flags = header.byte(4);
    local.method = header.byte(5);
    local.fileType = header.byte(6);
    local.passwordModifier = header.byte(7);
    local.modified = header.u32(8);
    local.packedSize = header.u32(12);
    local.originalSize = header.u32(16);
    local.crc = header.u32(20);
    local.accessMode = header.u16(26);
    // After the extended file position (used or not), ARJ 2.62 and later
    // keep the access and creation times.
    if (header.hasField(34, 4) && header.u32(34) != 0) {
        // Present only if the fixed part has at least 38 bytes, or 42 for the creation time below;
        // a stamp of 0 counts as not kept.
        local.accessed = header.u32(34);
    }
    if (header.hasField(38, 4) && header.u32(38) != 0) {
        local.created = header.u32(38);
    }
    local.name = header.name();
    local.dataOffset = header.end;
    // A Unix link keeps its target in an extended header: 'U', two bytes,
    // then the target.
    constexpr std::size_t kLinkTargetAt = 3;
    if (local.fileType == static_cast<Byte>(FileType::kUnixSpecial)) {
        for (const std::vector<Byte>& extended : header.extended) {
            if (extended.size() > kLinkTargetAt && extended[0] == 'U') {
                // A later 'U' header replaces the target of an earlier one.
                local.linkTarget = std::string(extended.begin() + kLinkTargetAt, extended.end());
            }
        }
    }
    return local;
}

Byte encryptionVersion(const BasicHeader& mainHeader) {
    constexpr std::size_t kEncryptionVersionAt = 28;
    return mainHeader.hasField(kEncryptionVersionAt, 1) ? mainHeader.byte(kEncryptionVersionAt) : 0;
}

}  // namespace enginelib::arj
