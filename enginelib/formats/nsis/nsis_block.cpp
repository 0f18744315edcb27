/*
 * Finds the installer's data block and checks the CRC-32 that ends it. findBlock steps through the
 * file until signatureAt recognises a header, and the position it reports is the start that
 * checkInstaller expects. A result of S_OK from checkInstaller means only that no stream error
 * occurred; the verdict is in its checksum argument.
 */
#include "enginelib/formats/nsis/nsis_block.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/inflater.h"

namespace enginelib::nsis {
namespace {

constexpr std::array<Byte, 16> kSignature{0xEF, 0xBE, 0xAD, 0xDE, 'N', 'u', 'l', 'l',
                                          's',  'o',  'f',  't',  'I', 'n', 's', 't'};
constexpr UInt64 kAlignment = 512;
// Installer programs are a few hundred KiB at most.
constexpr UInt64 kMaxProgram = 16u << 20;
constexpr UInt32 kNoCrc = 4;
constexpr UInt64 kChecksumStart = 512;
constexpr std::size_t kChunk = 1 << 20;

// Reads 20 bytes and compares the last 16, as the signature follows a four-byte flags word. A
// mismatch gives S_FALSE, which lets the scan go on.
HRESULT signatureAt(BoundedReader& reader, UInt64 position) {
    std::array<Byte, 4 + kSignature.size()> bytes{};
    const HRESULT read = reader.readAt(position, bytes.data(), bytes.size());
    if (read != S_OK) {
        return read;
    }
    return std::memcmp(bytes.data() + 4, kSignature.data(), kSignature.size()) == 0 ? S_OK : S_FALSE;
}

}  // namespace

HRESULT findBlock(BoundedReader& reader, UInt64& start) {
    const UInt64 last = std::min(reader.size(), kMaxProgram);
    for (UInt64 position = 0; position < last; position += kAlignment) {
        const HRESULT found = signatureAt(reader, position);
        if (found == S_OK) {
            start = position;
        }
        if (found != S_FALSE) {
            return found;
        }
    }
    return S_FALSE;
}

HRESULT checkInstaller(BoundedReader& reader, UInt64 start, Checksum& checksum) {
    checksum = Checksum::kUnchecked;
    Byte first[28];
    if (const HRESULT read = reader.readAt(start, first, sizeof first); read != S_OK) {
        return read == S_FALSE ? S_OK : read;
    }
    // For a block at 1024 whose length field is 5000, end is 6024: the CRC runs over bytes 512 to
    // 6019 and is stored in 6020 to 6023. The sum is made in 64 bits, so a large length cannot
    // wrap.
    const UInt64 end = start + le32(first + 24);
    if ((le32(first) & kNoCrc) != 0 || start < kChecksumStart || end < start + sizeof first + 4 ||
        end > reader.size()) {
        return S_OK;
    }
    std::vector<Byte> buffer(kChunk);
    UInt32 crc = 0;
    for (UInt64 position = kChecksumStart; position < end - 4;) {
        const auto count = static_cast<std::size_t>(std::min<UInt64>(buffer.size(), end - 4 - position));
        if (const HRESULT read = reader.readAt(position, buffer.data(), count); read != S_OK) {
            return read == S_FALSE ? S_OK : read;
        }
        crc = updateCrc32(crc, buffer.data(), count);
        position += count;
    }
    Byte stored[4];
    if (const HRESULT read = reader.readAt(end - 4, stored, 4); read != S_OK) {
        return read == S_FALSE ? S_OK : read;
    }
    checksum = crc == le32(stored) ? Checksum::kGood : Checksum::kBad;
    return S_OK;
}

}  // namespace enginelib::nsis
