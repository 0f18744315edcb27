// The reader of a virtual disk image format: the disk's partitions when a
// partition table's reader opens over the disk's contents, else the whole
// disk as one item, "disk.img".
#pragma once

#include <memory>

#include "engine/com_ptr.h"
#include "enginelib/core/format_reader.h"
#include "enginelib/formats/vdisk/virtual_disk.h"

namespace enginelib::vdisk {

// Opens an image file as a disk: S_OK, S_FALSE for a file it refuses, or
// the file's failure.
using DiskOpener = HRESULT (*)(IInStream& file, UInt64 fileSize, ComPtr<VirtualDisk>& disk);

// Makes the reader of the format with this one-byte id, or null when it is
// not served.
using ReaderFactory = std::unique_ptr<FormatReader> (*)(Byte formatId);

std::unique_ptr<FormatReader> makeDiskImageReader(DiskOpener openDisk, ReaderFactory partitionReaders);

}  // namespace enginelib::vdisk
