#include "enginelib/formats/vdisk/qcow_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/vdisk/cluster_inflater.h"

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

UInt64 be64(const Byte* p) { return bigEndian(p, 8); }

// Everything the header says that reading the disk needs.
struct Layout {
    int version = 0;
    unsigned clusterBits = 0;
    unsigned l2Bits = 0;  // log2 of the entries in one L2 table
    UInt64 diskSize = 0;
    UInt64 l1Offset = 0;
    UInt64 l1Entries = 0;  // those that the disk's size needs
};

// Where one cluster of the disk is.
struct ClusterPlace {
    enum class Kind { Zeros, Plain, Compressed } kind = Kind::Zeros;
    UInt64 offset = 0;
    UInt64 storedSize = 0;  // compressed bytes (the last may end at the file's end)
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

class QcowImage final : public VirtualDisk {
public:
    QcowImage(IInStream& file, UInt64 fileSize, const Layout& layout, std::vector<UInt64> l1)
        : VirtualDisk(layout.diskSize),
          m_fileStream(&file),
          m_file(file, fileSize),
          m_layout(layout),
          m_clusterSize(UInt64{1} << layout.clusterBits),
          m_l1(std::move(l1)),
          m_inflater(kDeflateWindowBits) {}

    HRESULT readAt(UInt64 offset, Byte* out, std::size_t count) override {
        while (count > 0) {
            const UInt64 within = offset & (m_clusterSize - 1);
            const auto chunk = static_cast<std::size_t>(std::min<UInt64>(count, m_clusterSize - within));
            ClusterPlace place;
            if (const HRESULT status = locate(offset, place); status != S_OK) {
                return status;
            }
            if (const HRESULT status = readCluster(place, within, out, chunk); status != S_OK) {
                return status;
            }
            offset += chunk;
            out += chunk;
            count -= chunk;
        }
        return S_OK;
    }

    HRESULT zerosAt(UInt64 offset, UInt64& count) override {
        count = 0;
        const unsigned l1Shift = m_layout.clusterBits + m_layout.l2Bits;
        if (m_l1[offset >> l1Shift] == 0) {
            const UInt64 spanEnd = ((offset >> l1Shift) + 1) << l1Shift;
            count = std::min(spanEnd, size()) - offset;
            return S_OK;
        }
        ClusterPlace place;
        if (const HRESULT status = locate(offset, place); status != S_OK) {
            return status;
        }
        if (place.kind == ClusterPlace::Kind::Zeros) {
            const UInt64 clusterEnd = (offset | (m_clusterSize - 1)) + 1;
            count = std::min(clusterEnd, size()) - offset;
        }
        return S_OK;
    }

private:
    HRESULT locate(UInt64 offset, ClusterPlace& place) {
        const UInt64 l1Entry = m_l1[offset >> (m_layout.clusterBits + m_layout.l2Bits)];
        const UInt64 l2Offset = m_layout.version == 1 ? l1Entry : l1Entry & kOffsetMask;
        if (l2Offset == 0) {
            place = {};
            return S_OK;
        }
        if (l2Offset != m_cachedL2Offset) {
            m_cachedL2Offset = 0;
            if (const HRESULT status = readTable(m_file, l2Offset, std::size_t{1} << m_layout.l2Bits, m_l2);
                status != S_OK) {
                return status;
            }
            m_cachedL2Offset = l2Offset;
        }
        const UInt64 entry = m_l2[(offset >> m_layout.clusterBits) & ((UInt64{1} << m_layout.l2Bits) - 1)];
        return m_layout.version == 1 ? placeV1(entry, place) : placeV2(entry, place);
    }

    HRESULT placeV1(UInt64 entry, ClusterPlace& place) const {
        if ((entry & kCompressedV1) != 0) {
            const unsigned shift = 63 - m_layout.clusterBits;
            place = {ClusterPlace::Kind::Compressed, entry & ((UInt64{1} << shift) - 1),
                     (entry >> shift) & (m_clusterSize - 1)};
            return S_OK;
        }
        place = {entry == 0 ? ClusterPlace::Kind::Zeros : ClusterPlace::Kind::Plain, entry, m_clusterSize};
        return S_OK;
    }

    HRESULT placeV2(UInt64 entry, ClusterPlace& place) const {
        if ((entry & kCompressedV2) != 0) {
            // The sector count's width grows with the cluster size.
            const unsigned shift = 62 - (m_layout.clusterBits - 8);
            const UInt64 hostOffset = entry & ((UInt64{1} << shift) - 1);
            const UInt64 sectors = ((entry >> shift) & ((UInt64{1} << (m_layout.clusterBits - 8)) - 1)) + 1;
            place = {ClusterPlace::Kind::Compressed, hostOffset, sectors * kSector - (hostOffset & (kSector - 1))};
            return S_OK;
        }
        const UInt64 hostOffset = entry & kOffsetMask;
        if ((m_layout.version == 3 && (entry & kZeroV3) != 0) || hostOffset == 0) {
            place = {};
            return S_OK;
        }
        if ((hostOffset & (m_clusterSize - 1)) != 0) {
            return kCorruptImage;
        }
        place = {ClusterPlace::Kind::Plain, hostOffset, m_clusterSize};
        return S_OK;
    }

    HRESULT readCluster(const ClusterPlace& place, UInt64 within, Byte* out, std::size_t count) {
        switch (place.kind) {
            case ClusterPlace::Kind::Zeros:
                std::memset(out, 0, count);
                return S_OK;
            case ClusterPlace::Kind::Plain: {
                const HRESULT status = m_file.readAt(place.offset + within, out, count);
                return status == S_FALSE ? kCorruptImage : status;
            }
            case ClusterPlace::Kind::Compressed:
                if (const HRESULT status = decodeCompressed(place); status != S_OK) {
                    return status;
                }
                std::memcpy(out, m_decoded.data() + within, count);
                return S_OK;
        }
        return kCorruptImage;
    }

    // Decodes the compressed cluster into m_decoded, unless it is there.
    HRESULT decodeCompressed(const ClusterPlace& place) {
        if (m_decodedFrom == place.offset && !m_decoded.empty()) {
            return S_OK;
        }
        m_decodedFrom.reset();
        if (place.offset >= m_file.size() || place.storedSize == 0) {
            return kCorruptImage;
        }
        // The last compressed cluster's sectors may run past the file's end.
        const auto stored = static_cast<std::size_t>(std::min(place.storedSize, m_file.size() - place.offset));
        m_compressed.resize(stored);
        if (const HRESULT status = m_file.readAt(place.offset, m_compressed.data(), stored); status != S_OK) {
            return status == S_FALSE ? kCorruptImage : status;
        }
        m_decoded.resize(static_cast<std::size_t>(m_clusterSize));
        if (!m_inflater.inflate(m_compressed.data(), stored, m_decoded.data(), m_decoded.size())) {
            return kCorruptImage;
        }
        m_decodedFrom = place.offset;
        return S_OK;
    }

    const ComPtr<IInStream> m_fileStream;  // kept alive while the disk is read
    BoundedReader m_file;
    const Layout m_layout;
    const UInt64 m_clusterSize;
    const std::vector<UInt64> m_l1;
    UInt64 m_cachedL2Offset = 0;
    std::vector<UInt64> m_l2;
    std::optional<UInt64> m_decodedFrom;
    std::vector<Byte> m_compressed;
    std::vector<Byte> m_decoded;
    ClusterInflater m_inflater;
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
