#include "enginelib/formats/partitions/apm_table.h"

#include <array>

#include "enginelib/core/byte_order.h"

namespace enginelib::partitions {
namespace {

constexpr UInt32 kDefaultBlockSize = 512;
constexpr UInt32 kMaxBlockSize = 4096;
constexpr std::size_t kEntryBytes = 80;

bool isPowerOfTwo(UInt32 value) { return value != 0 && (value & (value - 1)) == 0; }

// The map's block size from the driver descriptor; S_FALSE when there is
// none, or it states no block size that a map uses.
HRESULT readBlockSize(BoundedReader& disk, UInt32& blockSize) {
    std::array<Byte, 4> driverDescriptor{};
    if (const HRESULT read = disk.readAt(0, driverDescriptor.data(), driverDescriptor.size()); read != S_OK) {
        return read;
    }
    if (driverDescriptor[0] != 'E' || driverDescriptor[1] != 'R') {
        return S_FALSE;
    }
    blockSize = be16(driverDescriptor.data() + 2);
    if (blockSize == 0) {
        blockSize = kDefaultBlockSize;  // some writers leave it unset
        return S_OK;
    }
    const bool plausible = isPowerOfTwo(blockSize) && blockSize >= kDefaultBlockSize && blockSize <= kMaxBlockSize;
    return plausible ? S_OK : S_FALSE;
}

std::u16string nameOf(const Byte* entry) {
    std::u16string name = latin1Name(entry + 16, 32);
    return name.empty() ? latin1Name(entry + 48, 32) : name;
}

}  // namespace

HRESULT readApm(BoundedReader& disk, std::vector<Partition>& partitions) {
    partitions.clear();
    UInt32 blockSize = 0;
    if (const HRESULT read = readBlockSize(disk, blockSize); read != S_OK) {
        return read;
    }
    // No more entries than blocks after block 0.
    const UInt64 maxEntries = disk.size() / blockSize - (disk.size() >= blockSize ? 1 : 0);
    UInt64 mapCount = 1;
    for (UInt64 index = 0; index < mapCount && index < maxEntries; ++index) {
        std::array<Byte, kEntryBytes> entry{};
        if (const HRESULT read = disk.readAt((index + 1) * blockSize, entry.data(), entry.size()); read != S_OK) {
            partitions.clear();
            return read;  // S_FALSE: a map entry past the end, no map
        }
        if (entry[0] != 'P' || entry[1] != 'M') {
            break;
        }
        if (index == 0) {
            mapCount = be32(entry.data() + 4);
        }
        partitions.push_back({nameOf(entry.data()), UInt64{be32(entry.data() + 8)} * blockSize,
                              UInt64{be32(entry.data() + 12)} * blockSize});
    }
    return partitions.empty() ? S_FALSE : S_OK;
}

}  // namespace enginelib::partitions
