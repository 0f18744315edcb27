// VDI images, normal (dynamic) and static (fixed): a block map says where
// each block of the disk is stored; unallocated blocks read as zeros.
// Differencing and undo images need their parent: they are not opened.
#pragma once

#include "enginelib/formats/vdisk/virtual_disk.h"

namespace enginelib::vdisk {

HRESULT openVdiImage(IInStream& file, UInt64 fileSize, ComPtr<VirtualDisk>& disk);

}  // namespace enginelib::vdisk
