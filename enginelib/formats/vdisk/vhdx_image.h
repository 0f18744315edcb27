// VHDX images, fixed and dynamic: a block allocation table whose payload
// entries say where each block of the disk is, interleaved with the sector
// bitmap entries only differencing images use. A differencing image reads
// through its parent, which is not here, and an image whose log still holds
// writes to replay is not the disk its guest last saw: neither is opened.
#pragma once

#include "enginelib/formats/vdisk/virtual_disk.h"

namespace enginelib::vdisk {

HRESULT openVhdxImage(IInStream& file, UInt64 fileSize, ComPtr<VirtualDisk>& disk);

}  // namespace enginelib::vdisk
