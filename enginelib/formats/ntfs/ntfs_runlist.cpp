/*
 * Maps an attribute's clusters to the volume's and reads bytes through that map. decodeRuns
 * unpacks one extent into runs, runAt finds the run for a cluster by binary search, and readMapped
 * uses it to split a byte range at run boundaries. The search needs sorted runs, so several
 * extents must be decoded into one vector in ascending VCN order.
 */
#include "enginelib/formats/ntfs/ntfs_runlist.h"

#include <algorithm>
#include <cstring>

#include "enginelib/core/byte_order.h"

namespace enginelib::ntfs {
namespace {

// `count` must be 1 to 8. The single byte 0xF0 becomes -16; eight bytes skip the extension, as a
// shift by 64 is undefined.
Int64 signedValue(const Byte* p, int count) {
    UInt64 value = littleEndian(p, count);
    if (count < 8 && (p[count - 1] & 0x80) != 0) {
        value |= ~UInt64{0} << (8 * count);  // sign-extend
    }
    return static_cast<Int64>(value);
}

}  // namespace

bool decodeRuns(const Byte* data, std::size_t size, UInt64 firstVcn, UInt64 lastVcn, UInt64 totalClusters,
                std::vector<Run>& runs) {
    std::size_t position = 0;
    UInt64 vcn = firstVcn;
    // Starts at zero on each call, so the first delta of an extent is an absolute cluster.
    Int64 lcn = 0;
    while (position < size && data[position] != 0) {
        // The low nibble sizes the length, the high one the delta: as a first pair, 21 18 34 56 is
        // 24 clusters at cluster 0x5634.
        const int lengthBytes = data[position] & 0x0F;
        const int offsetBytes = data[position] >> 4;
        ++position;
        if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8 ||
            size - position < static_cast<std::size_t>(lengthBytes + offsetBytes)) {
            return false;
        }
        const Int64 length = signedValue(data + position, lengthBytes);
        position += lengthBytes;
        // The attribute's own last VCN bounds every run, sparse ones too.
        if (length <= 0 || vcn > lastVcn || static_cast<UInt64>(length) > lastVcn - vcn + 1) {
            return false;
        }
        Run run{vcn, static_cast<UInt64>(length), std::nullopt};
        // A sparse run leaves `lcn` alone: after a run at 100 and a hole, a delta of 20 gives 120.
        if (offsetBytes > 0) {
            const Int64 delta = signedValue(data + position, offsetBytes);
            position += offsetBytes;
            // `lcn` is never negative here, so only a positive delta can overflow.
            if ((delta > 0 && lcn > INT64_MAX - delta) || lcn + delta < 0) {
                return false;
            }
            lcn += delta;
            if (static_cast<UInt64>(lcn) > totalClusters || run.length > totalClusters - static_cast<UInt64>(lcn)) {
                return false;
            }
            run.lcn = static_cast<UInt64>(lcn);
        }
        runs.push_back(run);
        vcn += run.length;
    }
    return true;
}

const Run* runAt(const std::vector<Run>& runs, UInt64 vcn) {
    // Finds the first run starting after `vcn`; the one before it is the only candidate. It may
    // still end too early: a run of 4 clusters at 0 does not hold cluster 5.
    auto after = std::upper_bound(runs.begin(), runs.end(), vcn, [](UInt64 value, const Run& run) {
        return value < run.vcn;
    });
    if (after == runs.begin()) {
        return nullptr;
    }
    const Run& run = *(after - 1);
    return vcn - run.vcn < run.length ? &run : nullptr;
}

HRESULT readMapped(BoundedReader& volume, const std::vector<Run>& runs, UInt32 clusterSize, UInt64 offset, Byte* out,
                   std::size_t count) {
    while (count > 0) {
        const UInt64 vcn = offset / clusterSize;
        const Run* run = runAt(runs, vcn);
        if (run == nullptr) {
            return S_FALSE;
        }
        const UInt64 runEnd = (run->vcn + run->length) * clusterSize;
        // Stops at the run's end: with 4096-byte clusters, a two-cluster run at VCN 0 and offset
        // 8000, at most 192 bytes. If a later chunk fails, `out` keeps the earlier ones.
        const auto chunk = static_cast<std::size_t>(std::min<UInt64>(count, runEnd - offset));
        if (run->lcn) {
            const UInt64 position = *run->lcn * clusterSize + (offset - run->vcn * clusterSize);
            if (const HRESULT read = volume.readAt(position, out, chunk); read != S_OK) {
                return read;
            }
        } else {
            std::memset(out, 0, chunk);
        }
        out += chunk;
        offset += chunk;
        count -= chunk;
    }
    return S_OK;
}

}  // namespace enginelib::ntfs
