// VHD images: fixed (the disk's bytes, then a 512-byte footer) and dynamic
// (a block allocation table; unallocated blocks read as zeros). A
// differencing image reads through its parent, which is not here: it is
// not opened.
#pragma once

#include "enginelib/formats/vdisk/virtual_disk.h"

namespace enginelib::vdisk {

HRESULT openVhdImage(IInStream& file, UInt64 fileSize, ComPtr<VirtualDisk>& disk);

}  // namespace enginelib::vdisk
