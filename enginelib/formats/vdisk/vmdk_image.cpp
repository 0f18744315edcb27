#include "enginelib/formats/vdisk/vmdk_image.h"

#include <algorithm>
#include <array>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/vdisk/extent_disk.h"

namespace enginelib::vdisk {
namespace {

constexpr std::array<Byte, 4> kMagic{'K', 'D', 'M', 'V'};
constexpr std::size_t kHeaderSize = 512;
constexpr UInt64 kSector = 512;

constexpr UInt32 kZeroedGrainFlag = 1u << 2;
constexpr UInt32 kCompressedFlag = 1u << 16;
constexpr UInt32 kMarkersFlag = 1u << 17;
constexpr UInt16 kDeflate = 1;

// The grain directory is written last in a stream-optimized disk; the
// header says so and the footer, a copy of it before the end-of-stream
// marker, has the offset.
constexpr UInt64 kDirectoryAtEnd = ~UInt64{0};
constexpr UInt64 kFooterFromEnd = 1024;

// A grain table entry of 1 marks a grain of zeros (when the flag allows).
constexpr UInt32 kZeroedGrain = 1;

// A grain marker: the grain's sector (8 bytes), the compressed size (4).
constexpr std::size_t kMarkerSize = 12;
constexpr std::size_t kMaxGrainSectors = 4096;       // 2 MiB grains
constexpr std::size_t kMaxGrainTableEntries = 1 << 16;
constexpr std::size_t kMaxDescriptor = 1 << 20;

// Compressed grains are zlib streams.
constexpr int kZlibWindowBits = 15;

struct Header {
    UInt32 flags = 0;
    UInt64 capacity = 0;  // sectors
    UInt64 grainSectors = 0;
    UInt64 descriptorOffset = 0;
    UInt64 descriptorSize = 0;
    UInt32 tableEntries = 0;
    UInt64 directoryOffset = 0;  // sectors
    UInt16 compression = 0;
};

std::optional<Header> parseHeader(const std::array<Byte, kHeaderSize>& bytes) {
    if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
        return std::nullopt;
    }
    const UInt32 version = le32(&bytes[4]);
    if (version < 1 || version > 3) {
        return std::nullopt;
    }
    Header header;
    header.flags = le32(&bytes[8]);
    header.capacity = le64(&bytes[12]);
    header.grainSectors = le64(&bytes[20]);
    header.descriptorOffset = le64(&bytes[28]);
    header.descriptorSize = le64(&bytes[36]);
    header.tableEntries = le32(&bytes[44]);
    header.directoryOffset = le64(&bytes[56]);
    header.compression = le16(&bytes[77]);
    return header;
}

bool powerOfTwo(UInt64 value) { return value != 0 && (value & (value - 1)) == 0; }

// The header's own bounds; the tables' are checked against the file later.
bool plausible(const Header& header) {
    if (header.capacity > kMaxDiskSize / kSector || !powerOfTwo(header.grainSectors) ||
        header.grainSectors > kMaxGrainSectors || header.tableEntries == 0 ||
        header.tableEntries > kMaxGrainTableEntries) {
        return false;
    }
    const bool compressed = (header.flags & kCompressedFlag) != 0;
    return !compressed || (header.compression == kDeflate && (header.flags & kMarkersFlag) != 0);
}

// The embedded descriptor, if any, must describe this extent alone as the
// whole disk: no parent to read unwritten grains from, no other extents.
HRESULT descriptorAllowsReading(BoundedReader& file, const Header& header, bool& allowed) {
    allowed = true;
    if (header.descriptorOffset == 0 || header.descriptorSize == 0) {
        return S_OK;
    }
    const UInt64 start = header.descriptorOffset * kSector;
    const UInt64 length = std::min<UInt64>(header.descriptorSize * kSector, kMaxDescriptor);
    if (header.descriptorOffset > file.size() / kSector || length > file.size() - start) {
        allowed = false;
        return S_OK;
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    if (const HRESULT status = file.readAt(start, text.data(), text.size()); status != S_OK) {
        allowed = false;
        return status == S_FALSE ? S_OK : status;
    }
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    std::istringstream lines(text);
    int extents = 0;
    for (std::string line; std::getline(lines, line);) {
        line.erase(0, line.find_first_not_of(" \t"));
        if (line.rfind("parentCID", 0) == 0 && line.find("ffffffff") == std::string::npos) {
            allowed = false;
        }
        if (line.rfind("RW ", 0) == 0 || line.rfind("RDONLY ", 0) == 0 || line.rfind("NOACCESS ", 0) == 0) {
            ++extents;
        }
    }
    allowed = allowed && extents <= 1;
    return S_OK;
}

std::vector<UInt32> littleEndianTable(const std::vector<Byte>& bytes) {
    std::vector<UInt32> table(bytes.size() / 4);
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = le32(&bytes[i * 4]);
    }
    return table;
}

HRESULT readTable(BoundedReader& file, UInt64 offset, std::size_t entries, std::vector<UInt32>& table) {
    std::vector<Byte> bytes(entries * 4);
    const HRESULT status = file.readAt(offset, bytes.data(), bytes.size());
    if (status != S_OK) {
        return status == S_FALSE ? kCorruptImage : status;
    }
    table = littleEndianTable(bytes);
    return S_OK;
}

class VmdkImage final : public ExtentDisk {
public:
    VmdkImage(IInStream& file, UInt64 fileSize, const Header& header, std::vector<UInt32> directory)
        : ExtentDisk(file, fileSize, header.capacity * kSector, kZlibWindowBits),
          m_header(header),
          m_grainSize(header.grainSectors * kSector),
          m_tableSpan(m_grainSize * header.tableEntries),
          m_directory(std::move(directory)) {}

    HRESULT extentAt(UInt64 offset, DiskExtent& extent) override {
        const UInt32 tableSector = m_directory[offset / m_tableSpan];
        if (tableSector == 0) {
            // No grain table: all its grains are unallocated.
            extent = {DiskExtent::Kind::Zeros, 0, std::min((offset / m_tableSpan + 1) * m_tableSpan, size()) - offset};
            return S_OK;
        }
        if (tableSector != m_cachedTableSector) {
            m_cachedTableSector = 0;
            BoundedReader reader = fileReader();
            if (const HRESULT status = readTable(reader, tableSector * kSector, m_header.tableEntries, m_table);
                status != S_OK) {
                return status;
            }
            m_cachedTableSector = tableSector;
        }
        return grainExtent(m_table[(offset % m_tableSpan) / m_grainSize], offset, extent);
    }

private:
    // The extent at `offset` in the grain of table entry `entry`.
    HRESULT grainExtent(UInt32 entry, UInt64 offset, DiskExtent& extent) {
        const UInt64 within = offset % m_grainSize;
        const UInt64 length = std::min(m_grainSize - within, size() - offset);
        if (entry == 0 || (entry == kZeroedGrain && (m_header.flags & kZeroedGrainFlag) != 0)) {
            extent = {DiskExtent::Kind::Zeros, 0, length};
            return S_OK;
        }
        if ((m_header.flags & kCompressedFlag) == 0) {
            // A grain past the file's end fails when it is read.
            extent = {DiskExtent::Kind::Data, entry * kSector + within, length};
            return S_OK;
        }
        UInt32 storedSize = 0;
        if (const HRESULT status = grainMarker(entry, storedSize); status != S_OK) {
            return status;
        }
        // Deflate never grows a grain by more than a small fraction.
        if (storedSize == 0 || storedSize > 2 * m_grainSize + 4096) {
            extent = {DiskExtent::Kind::Missing, 0, length};
            return S_OK;
        }
        // The disk's last grain may be cut short at its capacity.
        const UInt64 grainStart = offset - within;
        const CompressedCluster grain{storedSize, grainStart, m_grainSize, std::min(m_grainSize, size() - grainStart)};
        extent = {DiskExtent::Kind::Compressed, entry * kSector + kMarkerSize, length, grain};
        return S_OK;
    }

    // The compressed size in the marker at sector `entry`, or 0 when the
    // file does not hold the marker.
    HRESULT grainMarker(UInt32 entry, UInt32& storedSize) {
        if (entry != m_markerSector) {
            std::array<Byte, kMarkerSize> marker{};
            const HRESULT status = fileReader().readAt(entry * kSector, marker.data(), marker.size());
            if (status != S_OK && status != S_FALSE) {
                return status;
            }
            m_markerSector = entry;
            m_markerStoredSize = status == S_OK ? le32(&marker[8]) : 0;
        }
        storedSize = m_markerStoredSize;
        return S_OK;
    }

    const Header m_header;
    const UInt64 m_grainSize;
    const UInt64 m_tableSpan;
    const std::vector<UInt32> m_directory;
    UInt32 m_cachedTableSector = 0;
    std::vector<UInt32> m_table;
    // The last grain marker read: a grain's reads mostly come in pieces.
    UInt32 m_markerSector = 0;  // a marker's sector is never 0: the header is there
    UInt32 m_markerStoredSize = 0;
};

// The header at the start, or for a directory written last, the footer's.
HRESULT readHeader(BoundedReader& file, std::optional<Header>& header) {
    std::array<Byte, kHeaderSize> bytes{};
    HRESULT status = file.readAt(0, bytes.data(), bytes.size());
    if (status != S_OK || !(header = parseHeader(bytes))) {
        return status == S_FALSE ? S_OK : status;
    }
    if (header->directoryOffset != kDirectoryAtEnd) {
        return S_OK;
    }
    header.reset();
    if (file.size() < kHeaderSize + kFooterFromEnd) {
        return S_OK;
    }
    status = file.readAt(file.size() - kFooterFromEnd, bytes.data(), bytes.size());
    if (status != S_OK || !(header = parseHeader(bytes)) || header->directoryOffset == kDirectoryAtEnd) {
        header.reset();
        return status == S_FALSE ? S_OK : status;
    }
    return S_OK;
}

}  // namespace

HRESULT openVmdkImage(IInStream& file, UInt64 fileSize, ComPtr<VirtualDisk>& disk) {
    BoundedReader reader(file, fileSize);
    std::optional<Header> header;
    if (const HRESULT status = readHeader(reader, header); status != S_OK || !header || !plausible(*header)) {
        return status != S_OK ? status : S_FALSE;
    }
    bool allowed = false;
    if (const HRESULT status = descriptorAllowsReading(reader, *header, allowed); status != S_OK || !allowed) {
        return status != S_OK ? status : S_FALSE;
    }
    const UInt64 tableSpan = header->grainSectors * header->tableEntries;
    const UInt64 entries = header->capacity / tableSpan + (header->capacity % tableSpan != 0);
    // The directory is inside the file, which bounds its size.
    if (header->directoryOffset > fileSize / kSector ||
        entries > (fileSize - header->directoryOffset * kSector) / 4) {
        return S_FALSE;
    }
    std::vector<UInt32> directory;
    if (const HRESULT status =
            readTable(reader, header->directoryOffset * kSector, static_cast<std::size_t>(entries), directory);
        status != S_OK) {
        return status == kCorruptImage ? S_FALSE : status;
    }
    disk = ComPtr<VirtualDisk>(new VmdkImage(file, fileSize, *header, std::move(directory)));
    return S_OK;
}

}  // namespace enginelib::vdisk
