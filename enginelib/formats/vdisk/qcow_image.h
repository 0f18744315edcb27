// QCOW images (versions 1, 2 and 3): the disk behind a two-level table of
// clusters, some stored deflate-compressed.
#pragma once

#include "engine/com_ptr.h"
#include "enginelib/formats/vdisk/virtual_disk.h"

namespace enginelib::vdisk {

// Opens the image in `file` (`fileSize` bytes). S_OK: `disk` reads it.
// S_FALSE: not a QCOW image, or one whose contents cannot be read without
// something this reader does not have: a backing file, encryption, or a
// version 3 feature it does not implement (external data file, compression
// other than deflate, extended L2 entries, the corrupt flag). Any other
// status is the file's failure.
HRESULT openQcowImage(IInStream& file, UInt64 fileSize, ComPtr<VirtualDisk>& disk);

}  // namespace enginelib::vdisk
