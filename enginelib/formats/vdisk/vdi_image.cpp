/*
 * Turns a VDI file into a readable virtual disk. openVdiImage reads the fixed-size header, lets
 * parseHeader pick out the fields and isReadable vet them, and only then sizes its buffers from
 * them. It loads the block map in one read and turns the entries into file offsets for a
 * BlockTableDisk. A header that fails either check gives S_FALSE, while a read that does not
 * succeed has its status passed on.
 */
#include "enginelib/formats/vdisk/vdi_image.h"

#include <array>
#include <optional>
#include <vector>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/vdisk/block_table_disk.h"

namespace enginelib::vdisk {
namespace {

// All fields are little-endian; the header follows 64 bytes of text.
constexpr std::size_t kHeaderEnd = 0x190;
constexpr UInt32 kSignature = 0xBEDA107F;
constexpr UInt32 kMajorVersion = 1;
constexpr UInt32 kNormalImage = 1;
constexpr UInt32 kStaticImage = 2;
// Block map entries at or above this are blocks not allocated (free or
// known to be zeros).
constexpr UInt32 kFirstUnallocated = 0xFFFFFFFE;

struct Header {
    UInt32 imageType;
    UInt64 mapOffset;
    UInt64 dataOffset;
    UInt64 diskSize;
    UInt64 blockSize;
    UInt64 blockExtra;
    UInt64 blockCount;
};

std::optional<Header> parseHeader(const std::array<Byte, kHeaderEnd>& bytes) {
    const Byte* const p = bytes.data();
    // The major version is the upper half of the version word: 0x00010001 gives 1 and passes,
    // whatever the lower half holds.
    if (le32(p + 0x40) != kSignature || le32(p + 0x44) >> 16 != kMajorVersion) {
        return std::nullopt;
    }
    return Header{le32(p + 0x4C), le32(p + 0x154), le32(p + 0x158), le64(p + 0x170),
                  le32(p + 0x178), le32(p + 0x17C), le32(p + 0x180)};
}

// The order matters: mapOffset is compared with the file size before the subtraction, which could
// otherwise wrap. Bounding blockCount by the bytes left in the file also bounds what openVdiImage
// allocates. The last test rounds up, so a disk of 2.5 blocks needs at least 3 entries.
bool isReadable(const Header& header, UInt64 fileSize) {
    return (header.imageType == kNormalImage || header.imageType == kStaticImage) && header.diskSize > 0 &&
           header.diskSize <= kMaxDiskSize && isPlausibleBlockSize(header.blockSize) &&
           header.blockExtra <= header.blockSize && header.mapOffset <= fileSize &&
           header.blockCount <= (fileSize - header.mapOffset) / 4 &&
           header.blockCount >= (header.diskSize + header.blockSize - 1) / header.blockSize;
}

}  // namespace

HRESULT openVdiImage(IInStream& file, UInt64 fileSize, ComPtr<VirtualDisk>& disk) {
    BoundedReader reader(file, fileSize);
    std::array<Byte, kHeaderEnd> headerBytes{};
    if (const HRESULT status = reader.readAt(0, headerBytes.data(), headerBytes.size()); status != S_OK) {
        return status;
    }
    const std::optional<Header> header = parseHeader(headerBytes);
    if (!header || !isReadable(*header, fileSize)) {
        return S_FALSE;
    }
    std::vector<Byte> map(static_cast<std::size_t>(header->blockCount) * 4);
    if (const HRESULT status = reader.readAt(header->mapOffset, map.data(), map.size()); status != S_OK) {
        return status;
    }
    // Each stored block is its extra data, then the block itself.
    const UInt64 stride = header->blockExtra + header->blockSize;
    std::vector<std::optional<UInt64>> blocks(static_cast<std::size_t>(header->blockCount));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const UInt32 entry = le32(map.data() + i * 4);
        if (entry < kFirstUnallocated) {
            // Entries count strides, not bytes: with dataOffset 0x200000, blockExtra 0 and
            // blockSize 0x100000, entry 3 gives 0x500000.
            blocks[i] = header->dataOffset + entry * stride + header->blockExtra;
        }
    }
    disk = ComPtr<VirtualDisk>(new BlockTableDisk(file, fileSize, header->diskSize, header->blockSize, std::move(blocks)));
    return S_OK;
}

}  // namespace enginelib::vdisk
