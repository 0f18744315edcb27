// VMDK hosted sparse extents ("KDMV"): the monolithic sparse disk, its
// grains found through a grain directory and grain tables, and the
// stream-optimized disk, whose grains are deflate-compressed behind
// markers and whose grain directory may be named only by the footer.
#pragma once

#include "engine/com_ptr.h"
#include "enginelib/formats/vdisk/virtual_disk.h"

namespace enginelib::vdisk {

// Opens the extent in `file` (`fileSize` bytes). S_OK: `disk` reads it.
// S_FALSE: not a sparse extent, or one that is not a whole disk by itself
// (its descriptor names a parent or further extents), or one this reader
// cannot decode (compressed without markers, an unknown compression).
// Any other status is the file's failure.
HRESULT openVmdkImage(IInStream& file, UInt64 fileSize, ComPtr<VirtualDisk>& disk);

}  // namespace enginelib::vdisk
