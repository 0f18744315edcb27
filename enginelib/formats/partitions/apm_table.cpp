#include "enginelib/formats/partitions/apm_table.h"

#include <array>

#include "enginelib/core/byte_order.h"

namespace enginelib::partitions {
namespace {

constexpr UInt32 kDefaultBlockSize = 512;
constexpr UInt32 kMaxBlockSize = 4096;
constexpr std::size_t kEntryBytes = 80;

bool isPowerOfTwo(UInt32 value) { return value != 0 && (value & (value - 1)) == 0; }

UInt16 be16(const Byte* p) { return static_cast<UInt16>(bigEndian(p, 2)); }

std::optional<UInt32> blockSizeOf(GuardReader& disk, HRESULT& failure) {
    std::array<Byte, 4> driverDescriptor{};
    if (const HRESULT read = disk.readAt(0, driverDescriptor.data(), driverDescriptor.size()); read != S_OK) {
        failure = read == S_FALSE ? S_OK : read;
        return std::nullopt;
    }
    if (driverDescriptor[0] != 'E' || driverDescriptor[1] != 'R') {
        return std::nullopt;
    }
    const UInt32 blockSize = be16(driverDescriptor.data() + 2);
    if (blockSize == 0) {
        return kDefaultBlockSize;  // some writers leave it unset
    }
    if (!isPowerOfTwo(blockSize) || blockSize < kDefaultBlockSize || blockSize > kMaxBlockSize) {
        return std::nullopt;
    }
    return blockSize;
}

std::u16string nameOf(const Byte* entry) {
    std::u16string name = latin1Name(entry + 16, 32);
    return name.empty() ? latin1Name(entry + 48, 32) : name;
}

}  // namespace

std::optional<std::vector<Partition>> readApm(GuardReader& disk, HRESULT& failure) {
    const std::optional<UInt32> blockSize = blockSizeOf(disk, failure);
    if (!blockSize) {
        return std::nullopt;
    }
    // No more entries than blocks after block 0.
    const UInt64 maxEntries = disk.size() / *blockSize - (disk.size() >= *blockSize ? 1 : 0);
    std::vector<Partition> partitions;
    UInt64 mapCount = 1;
    for (UInt64 index = 0; index < mapCount && index < maxEntries; ++index) {
        std::array<Byte, kEntryBytes> entry{};
        const HRESULT read = disk.readAt((index + 1) * *blockSize, entry.data(), entry.size());
        if (read != S_OK) {
            failure = read == S_FALSE ? S_OK : read;
            return std::nullopt;
        }
        if (entry[0] != 'P' || entry[1] != 'M') {
            break;
        }
        if (index == 0) {
            mapCount = be32(entry.data() + 4);
        }
        partitions.push_back({nameOf(entry.data()), UInt64{be32(entry.data() + 8)} * *blockSize,
                              UInt64{be32(entry.data() + 12)} * *blockSize});
    }
    if (partitions.empty()) {
        return std::nullopt;
    }
    return partitions;
}

}  // namespace enginelib::partitions
