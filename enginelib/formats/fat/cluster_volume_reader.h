// The reader that FAT and exFAT volumes share once their own structures
// are read: the items of the volume's tree, each file's data read from its
// cluster chain, run by run, straight from the image.
#pragma once

#include <memory>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/folder_tree.h"
#include "enginelib/core/format_reader.h"
#include "enginelib/formats/fat/cluster_chain.h"

namespace enginelib::fat {

// Where one file's data lies.
struct ClusterFile {
    UInt32 firstCluster = 0;
    // exFAT's NoFatChain: the clusters follow each other, the table says nothing.
    bool contiguous = false;
    UInt64 size = 0;
    // Bytes past this one were never written: they read as zeros (exFAT's
    // ValidDataLength; FAT writes every byte up to the size).
    UInt64 validSize = 0;
};

// What reading a volume's own structures gives.
struct ClusterVolume {
    std::unique_ptr<const ClusterTable> table;
    ListedTree<ClusterFile> tree;
};

// Reads the volume in `image`: S_OK with the volume filled in, S_FALSE
// when it is not one or too damaged to list, or the stream's failure.
using VolumeOpener = HRESULT (*)(BoundedReader& image, ClusterVolume& volume);

std::unique_ptr<FormatReader> makeClusterVolumeReader(VolumeOpener openVolume);

// Writes `file`'s data to `out` (null: read and check only). A chain that
// is damaged or shorter than the size fails before anything is written.
ItemOutcome readClusterFile(IInStream& input, UInt64 imageSize, const ClusterTable& table, const ClusterFile& file,
                            ISequentialOutStream* out);

}  // namespace enginelib::fat
