/*
 * Recognises a volume by its signature and collects what is needed to find a fork on it: the
 * geometry, the catalog and attributes forks, and the extents kept apart from a file's own record.
 * open picks openPlus or openClassic, and openClassic hands over to openPlus when it finds an
 * embedded HFS+ volume. Both set the geometry first, then fill m_overflow through readOverflow,
 * then complete the catalog's fork from it. completeFork does the same for the forks of other
 * files.
 */
#include "enginelib/formats/hfs/hfs_volume.h"

#include <array>

#include "enginelib/core/byte_order.h"

namespace enginelib::hfs {
namespace {

constexpr UInt64 kHeaderOffset = 1024;
constexpr UInt16 kPlusSignature = 0x482B;  // "H+"
constexpr UInt16 kHfsxSignature = 0x4858;  // "HX"
constexpr UInt16 kClassicSignature = 0x4244;  // "BD"
constexpr UInt32 kExtentsFileId = 3;
constexpr UInt32 kCatalogFileId = 4;
constexpr UInt32 kMaxBlockSize = 1U << 24;
constexpr UInt32 kClassicSectorSize = 512;

// The type fills the low byte: file 5 with type byte 0 gives 0x500.
UInt64 overflowKey(UInt32 fileId, ForkType type) { return UInt64{fileId} << 8 | static_cast<Byte>(type); }

bool isPowerOfTwo(UInt32 value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

// Reads 80 bytes: the size, 8 bytes passed over, then eight extents of start and count. Empty
// slots are dropped.
Fork plusForkAt(const Byte* p) {
    Fork fork;
    fork.logicalSize = be64(p);
    for (int i = 0; i < 8; ++i) {
        const Extent extent{be32(p + 16 + 8 * i), be32(p + 20 + 8 * i)};
        if (extent.blockCount != 0) {
            fork.extents.push_back(extent);
        }
    }
    return fork;
}

std::vector<Extent> classicExtentsAt(const Byte* p) {
    std::vector<Extent> extents;
    for (int i = 0; i < 3; ++i) {
        const Extent extent{be16(p + 4 * i), be16(p + 4 * i + 2)};
        if (extent.blockCount != 0) {
            extents.push_back(extent);
        }
    }
    return extents;
}

HRESULT Volume::open(BoundedReader& image, Volume& volume) {
    std::array<Byte, 512> header{};
    if (const HRESULT read = image.readAt(kHeaderOffset, header.data(), header.size()); read != S_OK) {
        return read;
    }
    const UInt16 signature = be16(header.data());
    if (signature == kPlusSignature || signature == kHfsxSignature) {
        return volume.openPlus(image, 0, header.data());
    }
    if (signature == kClassicSignature) {
        return volume.openClassic(image, header.data());
    }
    return S_FALSE;
}

// `offset` is where the volume starts on the image, 0 unless it is embedded. `header` must hold at
// least 432 bytes, the end of the attributes fork.
HRESULT Volume::openPlus(BoundedReader& image, UInt64 offset, const Byte* header) {
    m_geometry = Geometry{offset, be32(header + 40)};
    m_totalBlocks = be32(header + 44);
    if (!isPowerOfTwo(m_geometry.blockSize) || m_geometry.blockSize < 512 || m_geometry.blockSize > kMaxBlockSize) {
        return S_FALSE;
    }
    if (const HRESULT read = readOverflow(image, plusForkAt(header + 192)); read != S_OK) {
        return read;
    }
    m_catalog = plusForkAt(header + 272);
    m_attributes = plusForkAt(header + 352);
    if (!completeFork(kCatalogFileId, ForkType::Data, m_catalog)) {
        return S_FALSE;
    }
    return S_OK;
}

HRESULT Volume::openClassic(BoundedReader& image, const Byte* mdb) {
    const UInt32 blockSize = be32(mdb + 20);
    const UInt64 firstBlock = UInt64{be16(mdb + 28)} * kClassicSectorSize;
    // A classic block size need only be a multiple of 512, so 1536 passes here and would fail in
    // openPlus.
    if (blockSize == 0 || blockSize % kClassicSectorSize != 0 || blockSize > kMaxBlockSize) {
        return S_FALSE;
    }
    // An HFS+ volume wrapped in an HFS one (as older Macs booted) is what
    // the wrapper's single file stands for.
    if (be16(mdb + 124) == kPlusSignature) {
        // With firstBlock 8192, start block 10 and 4096-byte blocks the embedded volume starts at
        // 49152 and its header at 50176.
        const UInt64 embedded = firstBlock + UInt64{be16(mdb + 126)} * blockSize;
        std::array<Byte, 512> header{};
        if (const HRESULT read = image.readAt(embedded + kHeaderOffset, header.data(), header.size()); read != S_OK) {
            return read;
        }
        const UInt16 signature = be16(header.data());
        return signature == kPlusSignature || signature == kHfsxSignature ? openPlus(image, embedded, header.data())
                                                                         : S_FALSE;
    }
    // Set before readOverflow, which picks the key style and the record layout by it. An embedded
    // HFS+ volume returns above without setting it.
    m_classic = true;
    m_geometry = Geometry{firstBlock, blockSize};
    m_totalBlocks = be16(mdb + 18);
    Fork extentsFile{be32(mdb + 130), classicExtentsAt(mdb + 134)};
    if (const HRESULT read = readOverflow(image, extentsFile); read != S_OK) {
        return read;
    }
    m_catalog = Fork{be32(mdb + 146), classicExtentsAt(mdb + 150)};
    return completeFork(kCatalogFileId, ForkType::Data, m_catalog) ? S_OK : S_FALSE;
}

HRESULT Volume::readOverflow(BoundedReader& image, const Fork& extentsFile) {
    if (extentsFile.logicalSize == 0) {
        return S_OK;
    }
    const KeyStyle style = m_classic ? KeyStyle::Classic : KeyStyle::Plus;
    const HRESULT visited = visitLeafRecords(image, m_geometry, extentsFile, style, [&](const LeafRecord& record) {
        // Classic: fork type, file, start block (16 bits); HFS+: fork type,
        // a pad byte, file, start block (32 bits).
        const std::size_t keySize = m_classic ? 7 : 10;
        const std::size_t dataSize = m_classic ? 12 : 64;
        // Records too short for the fields read below are skipped, not treated as damage.
        if (record.keyLength < keySize || record.dataLength < dataSize) {
            return;
        }
        const auto type = static_cast<ForkType>(record.key[0]);
        const Byte* key = record.key + (m_classic ? 1 : 2);
        const UInt32 fileId = be32(key);
        const UInt64 start = m_classic ? be16(key + 4) : be32(key + 4);
        std::vector<Extent> extents;
        if (m_classic) {
            extents = classicExtentsAt(record.data);
        } else {
            for (int i = 0; i < 8; ++i) {
                const Extent extent{be32(record.data + 8 * i), be32(record.data + 8 * i + 4)};
                if (extent.blockCount != 0) {
                    extents.push_back(extent);
                }
            }
        }
        // A second record with the same file, type and start block replaces the first.
        m_overflow[overflowKey(fileId, type)][start] = std::move(extents);
    });
    // A damaged overflow file loses only what it would have added: the
    // forks that need it fail on their own.
    return visited == S_FALSE ? S_OK : visited;
}

// Appends the overflow extents to a fork that still has just those of its own record. A second
// call on the same fork fails once blocks were added, as the count no longer matches. True does
// not mean that the logical size is covered; forkRuns and readFork find that out.
bool Volume::completeFork(UInt32 fileId, ForkType type, Fork& fork) const {
    UInt64 blocks = 0;
    for (const Extent& extent : fork.extents) {
        blocks += extent.blockCount;
    }
    const auto found = m_overflow.find(overflowKey(fileId, type));
    if (found == m_overflow.end() || fileId == kExtentsFileId) {
        return true;
    }
    for (const auto& [start, extents] : found->second) {
        // Each record must start where the blocks so far end: after 100 blocks the next one starts
        // at 100, and if it holds 20, the one after at 120. A gap gives false.
        if (start != blocks) {
            return false;
        }
        for (const Extent& extent : extents) {
            fork.extents.push_back(extent);
            blocks += extent.blockCount;
        }
    }
    return true;
}

}  // namespace enginelib::hfs
