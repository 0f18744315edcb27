/*
 * Serves the items of an opened volume and copies a file's bytes out of the image. open() runs the
 * opener given at construction and keeps its volume; items() and the decoders then work from that
 * stored volume. A decoder holds a reference to the volume inside the reader, so the reader must
 * outlive its decoders and must not be reopened while they are in use.
 */
#include "enginelib/formats/fat/cluster_volume_reader.h"

#include <algorithm>
#include <vector>

#include "enginelib/core/output_writes.h"
#include "enginelib/core/range_copy.h"

namespace enginelib::fat {
namespace {

// Rounds up without adding to `bytes`, so a huge size cannot overflow: 4097 bytes in 4096-byte
// clusters give 1 + 1 = 2. `clusterSize` must not be zero.
UInt64 clustersFor(UInt64 bytes, UInt64 clusterSize) { return bytes / clusterSize + (bytes % clusterSize != 0); }

class ClusterVolumeDecoder final : public ItemDecoder {
public:
    ClusterVolumeDecoder(IInStream& input, UInt64 imageSize, const ClusterVolume& volume)
        : m_input(input), m_imageSize(imageSize), m_volume(volume) {}

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest&) override {
        if (index >= m_volume.tree.nodes.size()) {
            return ItemOutcome::of(engine::kDataError);
        }
        return readClusterFile(m_input, m_imageSize, *m_volume.table, m_volume.tree.nodes[index], out);
    }

private:
    IInStream& m_input;
    const UInt64 m_imageSize;
    const ClusterVolume& m_volume;
};

class ClusterVolumeReader final : public FormatReader {
public:
    explicit ClusterVolumeReader(VolumeOpener openVolume) : m_openVolume(openVolume) {}

    HRESULT open(IInStream& input, UInt64 size, PasswordRequest&) override {
        BoundedReader image(input, size);
        ClusterVolume volume;
        // Filling a local first leaves the stored volume and size as they were when opening fails.
        const HRESULT opened = m_openVolume(image, volume);
        if (opened == S_OK) {
            m_volume = std::move(volume);
            m_imageSize = size;
        }
        return opened;
    }

    const std::vector<Item>& items() const override { return m_volume.tree.items; }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<ClusterVolumeDecoder>(input, m_imageSize, m_volume);
    }

private:
    const VolumeOpener m_openVolume;
    ClusterVolume m_volume;
    UInt64 m_imageSize = 0;
};

}  // namespace

std::unique_ptr<FormatReader> makeClusterVolumeReader(VolumeOpener openVolume) {
    return std::make_unique<ClusterVolumeReader>(openVolume);
}

ItemOutcome readClusterFile(IInStream& input, UInt64 imageSize, const ClusterTable& table, const ClusterFile& file,
                            ISequentialOutStream* out) {
    // With size 10000, validSize 6000 and 4096-byte clusters, two clusters are asked for, 6000
    // bytes copied and 4000 zeros added.
    const UInt64 written = std::min(file.validSize, file.size);
    std::vector<ByteRun> runs;
    if (!chainRuns(table, file.firstCluster, clustersFor(written, table.heap().clusterSize), file.contiguous, runs)) {
        return ItemOutcome::of(engine::kDataError);
    }
    // Every run is checked before the first copy, so a file cut off by the image's end gives no
    // partial output.
    for (const ByteRun& run : runs) {
        if (run.offset > imageSize || run.length > imageSize - run.offset) {
            return ItemOutcome::of(engine::kDataError);  // the image ends inside the file
        }
    }
    UInt64 left = written;
    for (const ByteRun& run : runs) {
        // The last run can reach past the data's end, so the copy stops at what is left.
        const ItemOutcome copied = copyRange(input, imageSize, run.offset, std::min(run.length, left), out);
        if (!copied.isOk()) {
            return copied;
        }
        left -= std::min(run.length, left);
    }
    if (out != nullptr && file.size > written) {
        if (const HRESULT zeros = writeZeros(*out, file.size - written); zeros != S_OK) {
            return ItemOutcome::streamFailure(zeros);
        }
    }
    return ItemOutcome::ok();
}

}  // namespace enginelib::fat
