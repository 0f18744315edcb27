/*
 * Writes a stream's content in order, from its first byte to its data size. writeStream first
 * refuses what cannot be decoded, then writes a resident value directly; for the rest it checks
 * that the runs cover the stream before writePlain or CompressedWriter follows them. Both look up
 * the run for the current position, write what it gives and move on. Without an output stream the
 * compressed path still reads and decodes each allocated unit, so damage is found even when
 * nothing is written.
 */
#include "enginelib/formats/ntfs/ntfs_data.h"

#include <algorithm>

#include "enginelib/core/output_writes.h"
#include "enginelib/core/range_copy.h"
#include "enginelib/formats/ntfs/lznt1.h"

namespace enginelib::ntfs {
namespace {

// NTFS compresses only with clusters of up to 4 KiB, in units of 16.
constexpr UInt32 kMaxCompressedCluster = 4096;
// The exponent of the unit's cluster count: 4 means 16 clusters, at most 64 KiB, which also bounds
// the buffers of CompressedWriter.
constexpr UInt16 kMaxCompressionUnit = 4;

// A null `out` counts as success, here and in writeBytes, so callers need not test for it.
ItemOutcome zeros(ISequentialOutStream* out, UInt64 count) {
    return out != nullptr ? ItemOutcome::of(engine::kOK, writeZeros(*out, count)) : ItemOutcome::ok();
}

ItemOutcome writeBytes(ISequentialOutStream* out, const Byte* data, std::size_t size) {
    return out != nullptr ? ItemOutcome::of(engine::kOK, writeAll(*out, data, size)) : ItemOutcome::ok();
}

bool isCompressed(const Stream& stream) { return (stream.flags & kFlagCompressionMask) != 0; }

// The uncompressed stream: each run's bytes in turn, up to the initialized
// size, then zeros to the data size.
ItemOutcome writePlain(const Volume& volume, IInStream& input, UInt64 imageSize, const Stream& stream,
                       ISequentialOutStream* out) {
    const UInt64 clusterSize = volume.geometry.clusterSize;
    UInt64 position = 0;
    while (position < stream.initializedSize) {
        const Run* run = runAt(stream.runs, position / clusterSize);
        if (run == nullptr) {
            return ItemOutcome::of(engine::kDataError);
        }
        // Runs count clusters but the initialized size counts bytes, so the last run may be cut
        // short: with 4096-byte clusters and 10000 initialized bytes, a run of three clusters ends
        // at 10000, not 12288.
        const UInt64 runEnd = std::min((run->vcn + run->length) * clusterSize, stream.initializedSize);
        const UInt64 length = runEnd - position;
        const ItemOutcome written =
            run->lcn ? copyRange(input, imageSize, *run->lcn * clusterSize + (position - run->vcn * clusterSize),
                                 length, out)
                     : zeros(out, length);
        if (!written.isOk()) {
            return written;
        }
        position = runEnd;
    }
    return zeros(out, stream.dataSize - position);
}

// The compressed stream, unit by unit: a unit whose clusters are all
// allocated is stored as it is, one with none allocated is zeros, and one
// with some allocated holds that many clusters of LZNT1 data.
class CompressedWriter {
public:
    // The stream must have passed unsupportedFailure: the shift and both buffer sizes come from
    // its compression unit and are not checked here.
    CompressedWriter(const Volume& volume, IInStream& input, UInt64 imageSize, const Stream& stream)
        : m_volume(volume),
          m_reader(input, imageSize),
          m_stream(stream),
          m_unitClusters(UInt64{1} << stream.compressionUnit),
          m_unitBytes(m_unitClusters * volume.geometry.clusterSize),
          m_packed(m_unitBytes),
          m_unpacked(m_unitBytes) {}

    ItemOutcome write(ISequentialOutStream* out) {
        UInt64 position = 0;
        while (position < m_stream.dataSize) {
            // The position advances by whole units until the data ends, so this is the first
            // cluster of a unit.
            const UInt64 firstVcn = position / m_volume.geometry.clusterSize;
            const Run* run = runAt(m_stream.runs, firstVcn);
            if (run == nullptr) {
                return ItemOutcome::of(engine::kDataError);
            }
            UInt64 length = std::min(m_unitBytes, m_stream.dataSize - position);
            if (!run->lcn) {
                // A sparse run covering whole units: all of them at once.
                const UInt64 units = (run->vcn + run->length - firstVcn) / m_unitClusters;
                // With units of 16, a sparse run of 40 clusters gives two units at once. Its last
                // 8 clusters then count as 0 units, which is raised to 1; a length of 0 would keep
                // the loop in place.
                length = std::min(std::max<UInt64>(units, 1) * m_unitBytes, m_stream.dataSize - position);
                if (const ItemOutcome written = zeros(out, length); !written.isOk()) {
                    return written;
                }
            } else if (const ItemOutcome written = writeUnit(firstVcn, static_cast<std::size_t>(length), out);
                       !written.isOk()) {
                return written;
            }
            position += length;
        }
        return ItemOutcome::ok();
    }

private:
    // The unit starting at `firstVcn`, `length` bytes of it.
    ItemOutcome writeUnit(UInt64 firstVcn, std::size_t length, ISequentialOutStream* out) {
        const UInt64 clusterSize = m_volume.geometry.clusterSize;
        UInt64 allocated = 0;
        // Counts the allocated clusters at the unit's front, across runs if need be. Five of 16
        // clusters of 4096 bytes mean 20480 bytes of packed data for up to 65536 bytes of output.
        for (UInt64 vcn = firstVcn; vcn < firstVcn + m_unitClusters; ++vcn) {
            const Run* run = runAt(m_stream.runs, vcn);
            if (run == nullptr || !run->lcn) {
                break;  // the rest of the unit is sparse, or beyond the runs
            }
            ++allocated;
        }
        const std::size_t packedSize = static_cast<std::size_t>(allocated * clusterSize);
        const HRESULT read = readMapped(m_reader, m_stream.runs, m_volume.geometry.clusterSize,
                                        firstVcn * clusterSize, m_packed.data(), packedSize);
        if (read != S_OK) {
            // S_FALSE becomes S_OK so that damage is reported as a data error alone, while a
            // failed read keeps its own code.
            return ItemOutcome::of(engine::kDataError, read == S_FALSE ? S_OK : read);
        }
        if (allocated == m_unitClusters) {
            return writeBytes(out, m_packed.data(), length);  // stored: it did not compress
        }
        // The buffer serves one unit after another, and the decompressor skips what short chunks
        // leave; without this, bytes of the previous unit would show through.
        std::fill(m_unpacked.begin(), m_unpacked.end(), Byte{0});
        if (!decompressLznt1(m_packed.data(), packedSize, m_unpacked.data(), length)) {
            return ItemOutcome::of(engine::kDataError);
        }
        return writeBytes(out, m_unpacked.data(), length);
    }

    // The volume and the stream are held by reference and must outlive the writer, which
    // writeStream uses only as a temporary.
    const Volume& m_volume;
    BoundedReader m_reader;
    const Stream& m_stream;
    // Members are initialized in the order declared here: the unit's bytes need its cluster count,
    // and the buffers need its bytes.
    const UInt64 m_unitClusters;
    const UInt64 m_unitBytes;
    std::vector<Byte> m_packed;
    std::vector<Byte> m_unpacked;
};

}  // namespace

std::optional<Int32> unsupportedFailure(const Volume& volume, const Stream& stream) {
    if ((stream.flags & kFlagEncrypted) != 0) {
        return engine::kUnsupportedMethod;
    }
    // A resident stream is exempt, as writeStream copies its value without using units.
    if (isCompressed(stream) && !stream.resident &&
        (volume.geometry.clusterSize > kMaxCompressedCluster || stream.compressionUnit == 0 ||
         stream.compressionUnit > kMaxCompressionUnit)) {
        return engine::kUnsupportedMethod;
    }
    return std::nullopt;
}

bool isMapped(const Volume& volume, const Stream& stream) {
    if (stream.resident) {
        return true;
    }
    const UInt64 clusterSize = volume.geometry.clusterSize;
    // Rounded up: 10000 bytes in 4096-byte clusters need 3. Sparse runs count as mapped too, since
    // only their lengths are added up.
    const UInt64 needed = (stream.dataSize + clusterSize - 1) / clusterSize;
    UInt64 vcn = 0;
    for (const Run& run : stream.runs) {
        if (run.vcn != vcn) {
            return false;  // a gap between extents
        }
        vcn += run.length;
    }
    return vcn >= needed;
}

ItemOutcome writeStream(const Volume& volume, IInStream& input, UInt64 imageSize, const Stream& stream,
                        ISequentialOutStream* out) {
    if (const std::optional<Int32> failure = unsupportedFailure(volume, stream)) {
        return ItemOutcome::of(*failure);
    }
    if (stream.resident) {
        return writeBytes(out, stream.value.data(), stream.value.size());
    }
    // Checked before anything is written, so a stream with a gap fails without leaving partial
    // output.
    if (!isMapped(volume, stream)) {
        return ItemOutcome::of(engine::kDataError);
    }
    if (isCompressed(stream)) {
        return CompressedWriter(volume, input, imageSize, stream).write(out);
    }
    return writePlain(volume, input, imageSize, stream, out);
}

}  // namespace enginelib::ntfs
