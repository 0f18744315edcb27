/*
 * Recognises a compound file by its first eight bytes and decodes its 512-byte header into a
 * CfbHeader. The sector numbers are passed on as stored, with no check that they lie in the file;
 * only the two shifts are checked, since later offset arithmetic rests on them.
 */
#include "enginelib/formats/compound/cfb_header.h"

#include <array>
#include <cstring>

#include "enginelib/core/byte_order.h"

namespace enginelib::compound {
namespace {

constexpr std::array<Byte, 8> kSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kHeaderDifatOffset = 0x4C;
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr UInt16 kLittleEndianMark = 0xFFFE;

}  // namespace

bool hasCfbSignature(const Byte* bytes, std::size_t size) {
    return size >= kSignature.size() && std::memcmp(bytes, kSignature.data(), kSignature.size()) == 0;
}

HRESULT readCfbHeader(BoundedReader& file, CfbHeader& header) {
    std::array<Byte, kHeaderSize> bytes{};
    if (const HRESULT status = file.readAt(0, bytes.data(), bytes.size()); status != S_OK) {
        return status;
    }
    if (!hasCfbSignature(bytes.data(), bytes.size()) || le16(&bytes[0x1C]) != kLittleEndianMark) {
        return S_FALSE;
    }
    header.sectorShift = le16(&bytes[0x1E]);
    header.miniSectorShift = le16(&bytes[0x20]);
    // Shifts 9 and 12 mean sectors of 512 and 4096 bytes. A mini sector must be smaller than a
    // sector: with 9 and 6, eight fit in one.
    if ((header.sectorShift != 9 && header.sectorShift != 12) || header.miniSectorShift < 6 ||
        header.miniSectorShift >= header.sectorShift) {
        return S_FALSE;
    }
    header.fatSectorCount = le32(&bytes[0x2C]);
    header.firstDirectorySector = le32(&bytes[0x30]);
    header.miniStreamCutoff = le32(&bytes[0x38]);
    header.firstMiniFatSector = le32(&bytes[0x3C]);
    header.firstDifatSector = le32(&bytes[0x44]);
    header.difatSectorCount = le32(&bytes[0x48]);
    // The caller may pass a header filled before, so old entries must go.
    header.headerDifat.clear();
    for (std::size_t i = 0; i < kHeaderDifatEntries; ++i) {
        // The 109 entries of four bytes fill the header exactly: 76 + 436 = 512.
        header.headerDifat.push_back(le32(&bytes[kHeaderDifatOffset + 4 * i]));
    }
    return S_OK;
}

}  // namespace enginelib::compound
