// An rpm package is a lead, headers, then a payload: a cpio archive, most
// often compressed. Left to bidding, libarchive would also stack filters on
// the payload's output again and again (up to 25 layers), and a gzip
// header's name is read ahead until its end however long it is: a payload
// of nested gzip streams with a name of hundreds of megabytes makes it
// allocate all of that. So the filters are fixed up front: the rpm filter
// and exactly the one that the payload's first bytes call for.
#include "enginelib/formats/rpm/rpm_payload.h"

#include <array>
#include <cstring>

#include "enginelib/core/byte_order.h"

namespace enginelib {
namespace {

constexpr UInt64 kLeadSize = 96;
constexpr std::array<unsigned char, 4> kLeadMagic{0xED, 0xAB, 0xEE, 0xDB};
constexpr std::array<unsigned char, 4> kHeaderMagic{0x8E, 0xAD, 0xE8, 0x01};
constexpr std::size_t kHeaderIntro = 16;
constexpr std::size_t kIndexEntrySize = 16;
constexpr std::size_t kScanChunk = 4096;

struct PayloadKind {
    const char* magic;
    std::size_t length;
    StreamFilter filter;
};

constexpr std::array<PayloadKind, 8> kPayloadKinds{{
    {"\x1F\x8B", 2, StreamFilter::Gzip},
    {"BZh", 3, StreamFilter::Bzip2},
    {"\xFD" "7zXZ\0", 6, StreamFilter::Xz},
    {"\x5D\0\0", 3, StreamFilter::Lzma},
    {"\x28\xB5\x2F\xFD", 4, StreamFilter::Zstd},
    {"0707", 4, StreamFilter::None},
    {"\xC7\x71", 2, StreamFilter::None},
    {"\x71\xC7", 2, StreamFilter::None},
}};

// Where libarchive's rpm filter starts the payload: after every header
// (each may be followed by zero padding), at the first byte that is
// neither padding nor the start of another header. 0 when there is none.
HRESULT findPayload(BoundedReader& stream, UInt64& payload) {
    payload = 0;
    UInt64 position = kLeadSize;
    bool firstHeader = true;
    std::array<unsigned char, kScanChunk> chunk{};
    while (position < stream.size()) {
        std::size_t got = 0;
        if (const HRESULT status = stream.readSome(position, chunk.data(), chunk.size(), got); status != S_OK) {
            return status;
        }
        std::size_t zeros = 0;
        while (zeros < got && chunk[zeros] == 0 && !firstHeader) {
            ++zeros;
        }
        if (zeros == got) {
            position += got;
            continue;
        }
        position += zeros;
        std::array<unsigned char, kHeaderIntro> intro{};
        const HRESULT read = stream.readAt(position, intro.data(), intro.size());
        if (read != S_OK) {
            return read;
        }
        if (std::memcmp(intro.data(), kHeaderMagic.data(), kHeaderMagic.size()) != 0) {
            if (!firstHeader) {
                payload = position;
            }
            return S_OK;
        }
        firstHeader = false;
        // The filter computes the length in 32 bits; so do we.
        const UInt32 length = static_cast<UInt32>(kHeaderIntro + be32(intro.data() + 8) * kIndexEntrySize +
                                                  be32(intro.data() + 12));
        if (length < kHeaderIntro) {
            return S_OK;  // wrapped around: no header this long can be read
        }
        position += length;
    }
    return S_OK;
}

}  // namespace

HRESULT chooseRpmFilters(BoundedReader& stream, FilterChain& filters) {
    filters.clear();
    std::array<unsigned char, kLeadMagic.size()> lead{};
    if (const HRESULT status = stream.readAt(0, lead.data(), lead.size()); status != S_OK) {
        return status;
    }
    if (lead != kLeadMagic) {
        return S_FALSE;
    }
    UInt64 payload = 0;
    if (const HRESULT status = findPayload(stream, payload); status != S_OK || payload == 0) {
        return status != S_OK ? status : S_FALSE;
    }
    std::array<unsigned char, 8> start{};
    std::size_t got = 0;
    if (const HRESULT status = stream.readSome(payload, start.data(), start.size(), got); status != S_OK) {
        return status;
    }
    for (const PayloadKind& kind : kPayloadKinds) {
        if (got < kind.length || std::memcmp(start.data(), kind.magic, kind.length) != 0) {
            continue;
        }
        filters.push_back(StreamFilter::Rpm);
        if (kind.filter != StreamFilter::None) {
            filters.push_back(kind.filter);
        }
        return S_OK;
    }
    return S_FALSE;
}

}  // namespace enginelib
