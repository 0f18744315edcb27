#include "enginelib/formats/vdisk/qcow_image.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/vdisk/extent_disk.h"

namespace enginelib::vdisk {
namespace {

constexpr std::array<Byte, 4> kMagic{'Q', 'F', 'I', 0xFB};

// Version 3 incompatible features: only the dirty bit (refcounts may be
// stale, which reading never looks at) leaves the clusters' meaning alone.
constexpr UInt64 kDirtyBit = 1;

constexpr UInt64 kOffsetMask = 0x00FFFFFFFFFFFE00;
constexpr UInt64 kCompressedV2 = UInt64{1} << 62;
constexpr UInt64 kCompressedV1 = UInt64{1} << 63;
constexpr UInt64 kZeroV3 = 1;
constexpr UInt64 kSector = 512;

// qemu writes raw deflate with a 4 KiB window.
constexpr int kDeflateWindowBits = -12;

// Everything the header says that reading the disk needs.
struct Layout {
    int version = 0;
    unsigned clusterBits = 0;
    unsigned l2Bits = 0;  // log2 of the entries in one L2 table
    UInt64 diskSize = 0;
    UInt64 l1Offset = 0;
    UInt64 l1Entries = 0;  // those that the disk's size needs
};

UInt64 divideUp(UInt64 value, unsigned shift) { return (value >> shift) + ((value & ((UInt64{1} << shift) - 1)) != 0); }

// Reads the header; nullopt refuses the file. `status` carries a file failure.
std::optional<Layout> readLayout(BoundedReader& file, HRESULT& status) {
    std::array<Byte, 105> header{};
    std::size_t got = 0;
    status = file.readSome(0, header.data(), header.size(), got);
    if (status != S_OK || got < 48 || !std::equal(kMagic.begin(), kMagic.end(), header.begin())) {
        return std::nullopt;
    }
    Layout layout;
    layout.version = static_cast<int>(be32(&header[4]));
    const UInt64 backingOffset = be64(&header[8]);
    if (backingOffset != 0) {
        return std::nullopt;
    }
    UInt32 cryptMethod = 0;
    std::optional<UInt64> declaredL1Entries;  // version 1 does not store it
    if (layout.version == 1) {
        layout.diskSize = be64(&header[24]);
        layout.clusterBits = header[32];
        layout.l2Bits = header[33];
        cryptMethod = be32(&header[36]);
        layout.l1Offset = be64(&header[40]);
        // qemu's own bounds for version 1.
        if (layout.clusterBits < 9 || layout.clusterBits > 16 || layout.l2Bits < 6 || layout.l2Bits > 16) {
            return std::nullopt;
        }
    } else if (layout.version == 2 || layout.version == 3) {
        if (got < 72) {
            return std::nullopt;
        }
        layout.clusterBits = be32(&header[20]);
        layout.diskSize = be64(&header[24]);
        cryptMethod = be32(&header[32]);
        layout.l1Offset = be64(&header[40]);
        if (layout.clusterBits < 9 || layout.clusterBits > 21) {
            return std::nullopt;
        }
        layout.l2Bits = layout.clusterBits - 3;
        if (layout.version == 3) {
            if (got < 104 || (be64(&header[72]) & ~kDirtyBit) != 0) {
                return std::nullopt;
            }
            const UInt32 headerLength = be32(&header[100]);
            // A compression type other than deflate also sets an
            // incompatible bit; the byte is checked all the same.
            if (headerLength < 104 || (headerLength > 104 && got > 104 && header[104] != 0)) {
                return std::nullopt;
            }
        }
        declaredL1Entries = be32(&header[36]);
    } else {
        return std::nullopt;
    }
    if (cryptMethod != 0 || layout.diskSize > kMaxDiskSize) {
        return std::nullopt;
    }
    layout.l1Entries = divideUp(layout.diskSize, layout.clusterBits + layout.l2Bits);
    const UInt64 tableEntries = declaredL1Entries.value_or(layout.l1Entries);
    // The table covers the disk and lies inside the file, which bounds its size.
    if (tableEntries < layout.l1Entries || layout.l1Offset > file.size() ||
        tableEntries > (file.size() - layout.l1Offset) / 8) {
        return std::nullopt;
    }
    return layout;
}

HRESULT readTable(BoundedReader& file, UInt64 offset, std::size_t entries, std::vector<UInt64>& table) {
    std::vector<Byte> bytes(entries * 8);
    const HRESULT status = file.readAt(offset, bytes.data(), bytes.size());
    if (status != S_OK) {
        return status == S_FALSE ? kCorruptImage : status;
    }
    table.resize(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        table[i] = be64(&bytes[i * 8]);
    }
    return S_OK;
}

class QcowImage final : public ExtentDisk {
public:
    QcowImage(IInStream& file, UInt64 fileSize, const Layout& layout, std::vector<UInt64> l1)
        : ExtentDisk(file, fileSize, layout.diskSize, kDeflateWindowBits),
          m_layout(layout),
          m_clusterSize(UInt64{1} << layout.clusterBits),
          m_l1(std::move(l1)) {}

    HRESULT extentAt(UInt64 offset, DiskExtent& extent) override {
        const unsigned l1Shift = m_layout.clusterBits + m_layout.l2Bits;
        const UInt64 l1Entry = m_l1[offset >> l1Shift];
        const UInt64 l2Offset = m_layout.version == 1 ? l1Entry : l1Entry & kOffsetMask;
        if (l2Offset == 0) {
            // No L2 table: all its clusters are unallocated.
            const UInt64 spanEnd = ((offset >> l1Shift) + 1) << l1Shift;
            extent = {DiskExtent::Kind::Zeros, 0, std::min(spanEnd, size()) - offset};
            return S_OK;
        }
        if (l2Offset != m_cachedL2Offset) {
            m_cachedL2Offset = 0;
            BoundedReader reader = fileReader();
            if (const HRESULT status = readTable(reader, l2Offset, std::size_t{1} << m_layout.l2Bits, m_l2);
                status != S_OK) {
                return status;
            }
            m_cachedL2Offset = l2Offset;
        }
        const UInt64 entry = m_l2[(offset >> m_layout.clusterBits) & ((UInt64{1} << m_layout.l2Bits) - 1)];
        extent = m_layout.version == 1 ? clusterV1(entry, offset) : clusterV2(entry, offset);
        return S_OK;
    }

private:
    DiskExtent clusterV1(UInt64 entry, UInt64 offset) const {
        if ((entry & kCompressedV1) != 0) {
            const unsigned shift = 63 - m_layout.clusterBits;
            return compressed(entry & ((UInt64{1} << shift) - 1), (entry >> shift) & (m_clusterSize - 1), offset);
        }
        if (entry == 0) {
            return {DiskExtent::Kind::Zeros, 0, clusterLeft(offset)};
        }
        return {DiskExtent::Kind::Data, entry + (offset & (m_clusterSize - 1)), clusterLeft(offset)};
    }

    DiskExtent clusterV2(UInt64 entry, UInt64 offset) const {
        if ((entry & kCompressedV2) != 0) {
            // The sector count's width grows with the cluster size.
            const unsigned shift = 62 - (m_layout.clusterBits - 8);
            const UInt64 hostOffset = entry & ((UInt64{1} << shift) - 1);
            const UInt64 sectors = ((entry >> shift) & ((UInt64{1} << (m_layout.clusterBits - 8)) - 1)) + 1;
            return compressed(hostOffset, sectors * kSector - (hostOffset & (kSector - 1)), offset);
        }
        const UInt64 hostOffset = entry & kOffsetMask;
        if ((m_layout.version == 3 && (entry & kZeroV3) != 0) || hostOffset == 0) {
            return {DiskExtent::Kind::Zeros, 0, clusterLeft(offset)};
        }
        if ((hostOffset & (m_clusterSize - 1)) != 0) {
            return {DiskExtent::Kind::Missing, 0, clusterLeft(offset)};
        }
        // A cluster past the file's end fails when it is read.
        return {DiskExtent::Kind::Data, hostOffset + (offset & (m_clusterSize - 1)), clusterLeft(offset)};
    }

    DiskExtent compressed(UInt64 hostOffset, UInt64 storedSize, UInt64 offset) const {
        if (hostOffset >= fileSize()) {
            return {DiskExtent::Kind::Missing, 0, clusterLeft(offset)};
        }
        // The last compressed cluster's sectors may run past the file's end.
        // Every cluster, the disk's last too, decodes to a whole cluster.
        const CompressedCluster cluster{std::min(storedSize, fileSize() - hostOffset), offset & ~(m_clusterSize - 1),
                                        m_clusterSize, m_clusterSize};
        return {DiskExtent::Kind::Compressed, hostOffset, clusterLeft(offset), cluster};
    }

    // The bytes from `offset` to the end of its cluster, or of the disk.
    UInt64 clusterLeft(UInt64 offset) const {
        return std::min(m_clusterSize - (offset & (m_clusterSize - 1)), size() - offset);
    }

    const Layout m_layout;
    const UInt64 m_clusterSize;
    const std::vector<UInt64> m_l1;
    UInt64 m_cachedL2Offset = 0;
    std::vector<UInt64> m_l2;
};

}  // namespace

HRESULT openQcowImage(IInStream& file, UInt64 fileSize, ComPtr<VirtualDisk>& disk) {
    BoundedReader reader(file, fileSize);
    HRESULT status = S_OK;
    const std::optional<Layout> layout = readLayout(reader, status);
    if (!layout) {
        return status != S_OK ? status : S_FALSE;
    }
    std::vector<UInt64> l1;
    status = readTable(reader, layout->l1Offset, static_cast<std::size_t>(layout->l1Entries), l1);
    if (status != S_OK) {
        return status == kCorruptImage ? S_FALSE : status;
    }
    disk = ComPtr<VirtualDisk>(new QcowImage(file, fileSize, *layout, std::move(l1)));
    return S_OK;
}

}  // namespace enginelib::vdisk
