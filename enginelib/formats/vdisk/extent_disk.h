// A virtual disk whose every byte is stored as is somewhere in the image
// file, inside a compressed cluster, unallocated (zeros), or missing from a
// damaged image. Each format (VHD, VDI, QCOW, VMDK) says only which extent
// holds a virtual offset; reads, compressed clusters included, are served
// from that here.
#pragma once

#include <optional>
#include <vector>

#include "engine/com_ptr.h"
#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/vdisk/cluster_inflater.h"
#include "enginelib/formats/vdisk/virtual_disk.h"

namespace enginelib::vdisk {

// A cluster stored compressed: its stream decodes to the disk's bytes from
// `start` on.
struct CompressedCluster {
    // The compressed bytes at the extent's file offset.
    UInt64 storedSize = 0;
    // The virtual offset of the cluster's first byte.
    UInt64 start = 0;
    // The most bytes the stream may decode to: a whole cluster.
    UInt64 size = 0;
    // The fewest it must decode to (a format may let the disk's last
    // cluster stop at the disk's end).
    UInt64 leastSize = 0;
};

// A run of the virtual disk from one virtual offset on.
struct DiskExtent {
    enum class Kind {
        // At `fileOffset` in the image file.
        Data,
        // In `cluster`, whose compressed stream starts at `fileOffset`.
        Compressed,
        // Not allocated in the image: reads as zeros.
        Zeros,
        // The image places it where the file cannot hold it (past the
        // file's end, on a misaligned cluster, behind an impossible size).
        Missing,
    };
    Kind kind;
    UInt64 fileOffset;
    // Bytes from the asked offset on, at least 1, not past the disk's end.
    UInt64 length;
    CompressedCluster cluster{};
};

class ExtentDisk : public VirtualDisk {
public:
    // Data is read from the file, compressed clusters decoded, zeros
    // filled in; a missing extent is kCorruptImage, and so is a compressed
    // stream that does not decode to its cluster.
    HRESULT readAt(UInt64 offset, Byte* out, std::size_t count) override;
    // The run of Zeros extents from `offset` on; only the image's tables are
    // read. A table that cannot be read ends a run already begun (reading
    // there reports why).
    HRESULT zerosAt(UInt64 offset, UInt64& count) override;

    UInt64 fileSize() const { return m_fileSize; }
    IInStream& file() const { return *m_file.get(); }

    // The extent that holds `offset` (below size()). S_OK, or the failure of
    // reading the image's tables to find it: kCorruptImage or the file's.
    virtual HRESULT extentAt(UInt64 offset, DiskExtent& extent) = 0;

protected:
    // A disk with no compressed clusters.
    ExtentDisk(IInStream& file, UInt64 fileSize, UInt64 diskSize);
    // A disk whose Compressed extents hold deflate streams of zlib's
    // `windowBits` (negative for raw deflate, positive for a zlib stream).
    ExtentDisk(IInStream& file, UInt64 fileSize, UInt64 diskSize, int windowBits);

    // Positioned reads of the image file, for the format's tables.
    BoundedReader fileReader() const { return BoundedReader(*m_file.get(), m_fileSize); }

    // An extent of `length` bytes stored at `fileOffset`, or missing when
    // the file does not hold all of them.
    DiskExtent storedAt(UInt64 fileOffset, UInt64 length) const;

private:
    // Copies `count` bytes at `offset` out of the extent's cluster.
    HRESULT readCompressed(BoundedReader& reader, const DiskExtent& extent, UInt64 offset, Byte* out,
                           std::size_t count);
    // Decodes the extent's cluster into m_decoded, unless it is there.
    HRESULT decodeCluster(BoundedReader& reader, const DiskExtent& extent);

    const ComPtr<IInStream> m_file;
    const UInt64 m_fileSize;

    // The last compressed cluster decoded: reads mostly come in pieces
    // smaller than a cluster.
    std::optional<ClusterInflater> m_inflater;
    std::optional<UInt64> m_decodedFrom;  // its file offset
    std::size_t m_decodedSize = 0;
    std::vector<Byte> m_compressed;
    std::vector<Byte> m_decoded;
};

// A power of two from 512 bytes to 256 MiB: the block sizes images use.
bool isPlausibleBlockSize(UInt64 blockSize);

}  // namespace enginelib::vdisk
