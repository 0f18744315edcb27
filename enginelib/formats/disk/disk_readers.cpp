#include "enginelib/formats/disk/disk_readers.h"

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/exfat/exfat_boot_sector.h"
#include "enginelib/formats/exfat/exfat_reader.h"
#include "enginelib/formats/fat/fat_reader.h"
#include "enginelib/formats/partitions/mbr_table.h"
#include "enginelib/formats/partitions/partition_readers.h"

namespace enginelib::disk {
namespace {

constexpr Byte kVhdId = 0xDC;
constexpr Byte kIsoId = 0xE7;
constexpr Byte kExtId = 0xC7;
constexpr Byte kNtfsId = 0xD9;
constexpr Byte kUdfId = 0xE0;
constexpr Byte kHfsId = 0xE3;
constexpr Byte kSquashFsId = 0xD2;
constexpr Byte kCramFsId = 0xD3;
constexpr std::size_t kSectorSize = 512;
constexpr UInt64 kIsoDescriptorOffset = 0x8001;

// One layer an image may carry: whether it is there, and the reader that
// serves it. A layer whose reader the engine lacks, or whose reader does
// not open the image, is passed over.
struct Route {
    std::function<HRESULT(BoundedReader&, bool& present)> detect;
    std::function<std::unique_ptr<FormatReader>()> makeReader;
};

bool bytesAt(BoundedReader& disk, UInt64 offset, const char* expected, std::size_t count, HRESULT& failure) {
    std::array<Byte, 16> bytes{};
    const HRESULT read = disk.readAt(offset, bytes.data(), count);
    if (read != S_OK) {
        failure = read == S_FALSE ? S_OK : read;
        return false;
    }
    return std::memcmp(bytes.data(), expected, count) == 0;
}

HRESULT hasVhdFooter(BoundedReader& disk, bool& present) {
    HRESULT failure = S_OK;
    present = disk.size() >= kSectorSize && bytesAt(disk, disk.size() - kSectorSize, "conectix", 8, failure);
    return failure;
}

HRESULT hasIsoVolume(BoundedReader& disk, bool& present) {
    HRESULT failure = S_OK;
    present = bytesAt(disk, kIsoDescriptorOffset, "CD001", 5, failure);
    return failure;
}

HRESULT firstSector(BoundedReader& disk, std::array<Byte, kSectorSize>& sector, bool& present) {
    const HRESULT read = disk.readAt(0, sector.data(), sector.size());
    present = read == S_OK;
    return read == S_FALSE ? S_OK : read;
}

HRESULT hasFatBootSector(BoundedReader& disk, bool& present) {
    std::array<Byte, kSectorSize> sector{};
    const HRESULT failure = firstSector(disk, sector, present);
    present = present && isFatBootSector(sector.data());
    return failure;
}

HRESULT hasExFatBootSector(BoundedReader& disk, bool& present) {
    std::array<Byte, kSectorSize> sector{};
    const HRESULT failure = firstSector(disk, sector, present);
    present = present && exfat::isExFatBootSector(sector.data());
    return failure;
}

HRESULT hasMbr(BoundedReader& disk, bool& present) {
    std::array<Byte, kSectorSize> sector{};
    const HRESULT failure = firstSector(disk, sector, present);
    present = present && partitions::looksLikeMbr(sector.data());
    return failure;
}

HRESULT always(BoundedReader&, bool& present) {
    present = true;
    return S_OK;
}

// Serves the first layer found whose reader opens the image, through
// that reader.
class LayeredReader final : public FormatReader {
public:
    explicit LayeredReader(std::vector<Route> routes) : m_routes(std::move(routes)) {}

    HRESULT open(IInStream& input, UInt64 size, PasswordRequest& password) override {
        BoundedReader disk(input, size);
        for (const Route& route : m_routes) {
            bool present = false;
            if (const HRESULT failure = route.detect(disk, present); failure != S_OK) {
                return failure;
            }
            if (!present) {
                continue;
            }
            std::unique_ptr<FormatReader> reader = route.makeReader();
            if (!reader) {
                continue;
            }
            const HRESULT status = reader->open(input, size, password);
            if (status == S_OK) {
                m_inner = std::move(reader);
            }
            if (status != S_FALSE) {
                return status;
            }
        }
        return S_FALSE;
    }

    const std::vector<Item>& items() const override { return m_inner ? m_inner->items() : m_noItems; }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override { return m_inner->newDecoder(input); }

private:
    const std::vector<Route> m_routes;
    std::unique_ptr<FormatReader> m_inner;
    const std::vector<Item> m_noItems;
};

// The registry's reader for `id` (null when the engine does not serve it).
std::function<std::unique_ptr<FormatReader>()> served(ReaderFactory readerForId, Byte id) {
    return [readerForId, id] { return readerForId(id); };
}

}  // namespace

bool isFatBootSector(const Byte* sector) {
    const bool jump = (sector[0] == 0xEB && sector[2] == 0x90) || sector[0] == 0xE9;
    const UInt32 bytesPerSector = le16(sector + 11);
    const Byte sectorsPerCluster = sector[13];
    const UInt16 reservedSectors = le16(sector + 14);
    const Byte fatCount = sector[16];
    const Byte media = sector[21];
    const auto powerOfTwo = [](UInt32 value) { return value != 0 && (value & (value - 1)) == 0; };
    return jump && powerOfTwo(bytesPerSector) && bytesPerSector >= 512 && bytesPerSector <= 4096 &&
           powerOfTwo(sectorsPerCluster) && reservedSectors > 0 && fatCount >= 1 && fatCount <= 4 &&
           (media == 0xF0 || media >= 0xF8);
}

std::unique_ptr<FormatReader> makeFatClassReader(ReaderFactory readerForId) {
    return std::make_unique<LayeredReader>(std::vector<Route>{
        {hasVhdFooter, served(readerForId, kVhdId)},
        {hasIsoVolume, served(readerForId, kIsoId)},
        {hasExFatBootSector, makeExFatReader},
        // A boot sector the FAT reader cannot open may be an MBR whose
        // first bytes happen to look like a FAT one.
        {hasFatBootSector, makeFatReader},
        {hasMbr, partitions::makeMbrReader},
    });
}

std::unique_ptr<FormatReader> makeGptClassReader(ReaderFactory readerForId) {
    return std::make_unique<LayeredReader>(std::vector<Route>{
        {hasIsoVolume, served(readerForId, kIsoId)},
        {always, partitions::makeGptReader},
        // Both tables damaged: the protective MBR still shows the disk.
        {hasMbr, partitions::makeMbrReader},
    });
}

std::unique_ptr<FormatReader> makeApmClassReader(ReaderFactory readerForId) {
    return std::make_unique<LayeredReader>(std::vector<Route>{
        {hasIsoVolume, served(readerForId, kIsoId)},
        {always, partitions::makeApmReader},
    });
}

std::unique_ptr<FormatReader> makeVolumeReader(ReaderFactory readerForId) {
    // No virtual disk among them: a disk inside a disk would let a forged
    // image nest without end.
    return std::make_unique<LayeredReader>(std::vector<Route>{
        {hasIsoVolume, served(readerForId, kIsoId)},
        {hasExFatBootSector, makeExFatReader},
        {hasFatBootSector, makeFatReader},
        // These look for their own boot sectors and superblocks.
        {always, served(readerForId, kNtfsId)},
        {always, served(readerForId, kExtId)},
        {always, served(readerForId, kSquashFsId)},
        {always, served(readerForId, kCramFsId)},
        {always, served(readerForId, kHfsId)},
        // A disc with no ISO 9660 tree, which the route above did not take.
        {always, served(readerForId, kUdfId)},
    });
}

}  // namespace enginelib::disk
