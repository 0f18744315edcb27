/*
 * Turns an entry's allocation descriptors into a list of extents. The walk starts with the
 * descriptors held in the entry and reads one area at a time, adding up the bytes covered. When an
 * area points to a continuation, that block is loaded in its place and the walk goes on, until the
 * entry's size is covered or the chain ends or proves damaged. Extents found before a failure stay
 * in the caller's list.
 */
#include "enginelib/formats/udf/udf_extents.h"

#include <unordered_set>

#include "enginelib/formats/udf/udf_volume.h"

namespace enginelib::udf {
namespace {

constexpr std::size_t kAllocationExtentHeader = 24;

std::size_t descriptorSize(Allocation allocation) {
    switch (allocation) {
        case Allocation::Short: return kShortAdSize;
        case Allocation::Long: return kLongAdSize;
        default: return kExtendedAdSize;
    }
}

// Short descriptors name no partition, so they take the one passed in; the other two forms carry
// their own.
LongAd descriptorAt(const Byte* p, Allocation allocation, UInt16 partition) {
    switch (allocation) {
        case Allocation::Short: return LongAd{le32(p), BlockAddress{le32(p + 4), partition}};
        case Allocation::Long: return longAdAt(p);
        default: return LongAd{le32(p), BlockAddress{le32(p + 12), le16(p + 16)}};
    }
}

class ExtentWalk {
public:
    ExtentWalk(BoundedReader& image, const Volume& volume, const FileEntry& entry, UInt16 partition,
               std::vector<FileExtent>& extents)
        : m_image(image), m_volume(volume), m_entry(entry), m_partition(partition), m_extents(extents) {}

    HRESULT run() {
        // A copy, because each continuation overwrites the area while the entry is const.
        std::vector<Byte> area = m_entry.descriptors;
        // Every continuation is a block of the image seen once, so the walk
        // ends within the image's own size.
        while (true) {
            std::optional<LongAd> next;
            if (!readArea(area, next)) {
                return S_FALSE;
            }
            // Tested before the continuation, so an empty file succeeds with no extents, and one
            // already covered does not fail over a later block.
            if (m_covered >= m_entry.size) {
                return S_OK;
            }
            // The area ran out short of the size and names no further one.
            if (!next) {
                return S_FALSE;
            }
            if (const HRESULT read = readContinuation(*next, area); read != S_OK) {
                return read;
            }
        }
    }

private:
    // Takes the extents of one area; `next` is where it continues.
    bool readArea(const std::vector<Byte>& area, std::optional<LongAd>& next) {
        const std::size_t size = descriptorSize(m_entry.allocation);
        // A tail shorter than one descriptor is ignored.
        for (std::size_t at = 0; at + size <= area.size() && m_covered < m_entry.size; at += size) {
            const LongAd ad = descriptorAt(area.data() + at, m_entry.allocation, m_partition);
            const UInt32 bytes = extentBytes(ad.length);
            // The length is tested before the kind, so a continuation of zero bytes also ends the
            // list.
            if (bytes == 0) {
                return true;  // the descriptors end here
            }
            if (extentKind(ad.length) == ExtentKind::Continuation) {
                next = ad;
                return true;
            }
            const bool recorded = extentKind(ad.length) == ExtentKind::Recorded;
            m_extents.push_back(FileExtent{bytes, recorded, ad.start});
            // Whole extents are counted, so the total may pass the size: 5000 bytes in two extents
            // of 4096 give 8192. Users of the list have to cut the last one.
            m_covered += bytes;
        }
        return true;
    }

    HRESULT readContinuation(const LongAd& at, std::vector<Byte>& area) {
        const std::optional<UInt64> offset = m_volume.offsetOf(at.start);
        // Seen blocks are kept by image offset rather than by address, so two addresses that map
        // to the same place still count as a loop.
        if (!offset || !m_seen.insert(*offset).second) {
            return S_FALSE;
        }
        std::vector<Byte> block(m_volume.blockSize());
        if (const HRESULT read = m_image.readAt(*offset, block.data(), block.size()); read != S_OK) {
            return read;
        }
        const std::optional<Tag> tag = checkedTag(block.data(), block.size());
        // The tag states the block it was written for; a mismatch means that this block does not
        // belong at this address.
        if (!tag || tag->id != kAllocationExtentTag || tag->location != at.start.block) {
            return S_FALSE;
        }
        // The length of the descriptors that follow the header; the rest of the block is not part
        // of the area.
        const std::size_t length = le32(block.data() + 20);
        if (length > block.size() - kAllocationExtentHeader) {
            return S_FALSE;
        }
        area.assign(block.begin() + kAllocationExtentHeader,
                    block.begin() + static_cast<std::ptrdiff_t>(kAllocationExtentHeader + length));
        // Short descriptors after a continuation keep the partition they
        // were recorded in.
        m_partition = at.start.partition;
        return S_OK;
    }

    BoundedReader& m_image;
    const Volume& m_volume;
    const FileEntry& m_entry;
    // Starts as the partition of the entry and changes with each continuation.
    UInt16 m_partition;
    std::vector<FileExtent>& m_extents;
    UInt64 m_covered = 0;
    std::unordered_set<UInt64> m_seen;
};

}  // namespace

HRESULT collectExtents(BoundedReader& image, const Volume& volume, const FileEntry& entry, UInt16 partition,
                       std::vector<FileExtent>& extents) {
    extents.clear();
    if (entry.allocation == Allocation::Embedded) {
        // Embedded data has no extents, as the descriptor bytes are the file's contents.
        return S_FALSE;
    }
    return ExtentWalk(image, volume, entry, partition, extents).run();
}

}  // namespace enginelib::udf
