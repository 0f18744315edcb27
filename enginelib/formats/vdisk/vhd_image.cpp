#include "enginelib/formats/vdisk/vhd_image.h"

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/vdisk/block_table_disk.h"

namespace enginelib::vdisk {
namespace {

// All fields are big-endian.
constexpr std::size_t kFooterSize = 512;
constexpr std::size_t kDynamicHeaderSize = 1024;
constexpr UInt64 kSector = 512;
constexpr UInt32 kUnallocated = 0xFFFFFFFF;

constexpr UInt32 kFixedDisk = 2;
constexpr UInt32 kDynamicDisk = 3;

using Footer = std::array<Byte, kFooterSize>;

struct FooterFields {
    UInt64 dataOffset;
    UInt64 currentSize;
    UInt32 diskType;
    // Read from the end of the file, not from the copy at its start.
    bool atEnd;
};

// The one's complement of the byte sum, the checksum field counted as zeros.
bool checksumMatches(const Footer& footer) {
    constexpr std::size_t kChecksumAt = 64;
    UInt32 sum = 0;
    for (std::size_t i = 0; i < footer.size(); ++i) {
        if (i < kChecksumAt || i >= kChecksumAt + 4) {
            sum += footer[i];
        }
    }
    return ~sum == be32(footer.data() + kChecksumAt);
}

std::optional<FooterFields> parseFooter(const Footer& footer, bool atEnd) {
    if (std::memcmp(footer.data(), "conectix", 8) != 0 || !checksumMatches(footer)) {
        return std::nullopt;
    }
    return FooterFields{be64(footer.data() + 16), be64(footer.data() + 48), be32(footer.data() + 60), atEnd};
}

// The footer at the end; a dynamic image also keeps a copy at the start,
// which stands in when the end is damaged. S_FALSE when neither is valid.
HRESULT readFooter(BoundedReader& reader, std::optional<FooterFields>& fields) {
    Footer footer{};
    if (reader.size() < kFooterSize) {
        return S_FALSE;
    }
    for (const UInt64 at : {reader.size() - kFooterSize, UInt64{0}}) {
        const HRESULT status = reader.readAt(at, footer.data(), footer.size());
        if (status != S_OK) {
            return status;
        }
        fields = parseFooter(footer, at != 0);
        if (fields) {
            return S_OK;
        }
    }
    return S_FALSE;
}

// The data of a fixed image is the disk itself, before the footer.
class FixedDisk final : public ExtentDisk {
public:
    FixedDisk(IInStream& file, UInt64 fileSize, UInt64 diskSize) : ExtentDisk(file, fileSize, diskSize) {}

    HRESULT extentAt(UInt64 offset, DiskExtent& extent) override {
        const UInt64 dataEnd = fileSize() - kFooterSize;
        extent = offset >= dataEnd ? DiskExtent{DiskExtent::Kind::Missing, 0, size() - offset}
                                   : storedAt(offset, std::min(size(), dataEnd) - offset);
        return S_OK;
    }
};

HRESULT openDynamic(BoundedReader& reader, IInStream& file, const FooterFields& footer, ComPtr<VirtualDisk>& disk) {
    std::array<Byte, kDynamicHeaderSize> header{};
    if (const HRESULT status = reader.readAt(footer.dataOffset, header.data(), header.size()); status != S_OK) {
        return status;
    }
    if (std::memcmp(header.data(), "cxsparse", 8) != 0) {
        return S_FALSE;
    }
    const UInt64 tableOffset = be64(header.data() + 16);
    const UInt64 entries = be32(header.data() + 28);
    const UInt64 blockSize = be32(header.data() + 32);
    // The table lies in the file and covers the disk.
    if (!isPlausibleBlockSize(blockSize) || tableOffset > reader.size() ||
        entries > (reader.size() - tableOffset) / 4 || entries < (footer.currentSize + blockSize - 1) / blockSize) {
        return S_FALSE;
    }
    std::vector<Byte> table(static_cast<std::size_t>(entries) * 4);
    if (const HRESULT status = reader.readAt(tableOffset, table.data(), table.size()); status != S_OK) {
        return status;
    }
    // Each block's sector bitmap comes before its data; it tells sectors a
    // differencing image takes from its parent, so here it is skipped.
    const UInt64 bitmapSize = (blockSize / kSector / 8 + kSector - 1) / kSector * kSector;
    std::vector<std::optional<UInt64>> blocks(static_cast<std::size_t>(entries));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const UInt32 sector = be32(table.data() + i * 4);
        if (sector != kUnallocated) {
            blocks[i] = sector * kSector + bitmapSize;
        }
    }
    disk = ComPtr<VirtualDisk>(new BlockTableDisk(file, reader.size(), footer.currentSize, blockSize, std::move(blocks)));
    return S_OK;
}

}  // namespace

HRESULT openVhdImage(IInStream& file, UInt64 fileSize, ComPtr<VirtualDisk>& disk) {
    BoundedReader reader(file, fileSize);
    std::optional<FooterFields> footer;
    if (const HRESULT status = readFooter(reader, footer); status != S_OK) {
        return status;
    }
    if (footer->currentSize == 0 || footer->currentSize > kMaxDiskSize) {
        return S_FALSE;
    }
    switch (footer->diskType) {
        case kFixedDisk:
            // Its data ends where the footer starts.
            if (!footer->atEnd) {
                return S_FALSE;
            }
            disk = ComPtr<VirtualDisk>(new FixedDisk(file, fileSize, footer->currentSize));
            return S_OK;
        case kDynamicDisk:
            return openDynamic(reader, file, *footer, disk);
        default:
            // Differencing images (type 4) need their parent.
            return S_FALSE;
    }
}

}  // namespace enginelib::vdisk
