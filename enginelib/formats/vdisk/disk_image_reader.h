// The reader of a virtual disk image, whatever its format: the disk's
// partitions when a partition table's reader opens over the disk's
// contents, else the files of the volume it holds without a table (an ISO
// image, a FAT or ext volume, ...), else the whole disk as one item,
// "disk.img".
#pragma once

#include <memory>

#include "enginelib/core/format_reader.h"
#include "enginelib/formats/vdisk/virtual_disk.h"

namespace enginelib::vdisk {

// A new reader of the format `id` (a partition table, a volume), or null
// when there is none (the registry's createReaderForId).
using PartitionReaderFactory = std::unique_ptr<FormatReader> (*)(Byte id);

// A new reader of the volumes a disk may hold without a partition table.
using VolumeReaderFactory = std::unique_ptr<FormatReader> (*)();

std::unique_ptr<FormatReader> makeDiskImageReader(DiskImageOpener openImage, PartitionReaderFactory makeTableReader,
                                                  VolumeReaderFactory makeVolumeReader);

}  // namespace enginelib::vdisk
