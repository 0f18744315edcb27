// UDIF disk images (.dmg): the disk is a series of chunks, each stored raw,
// compressed (zlib, bzip2, xz, ADC; LZFSE is not decoded) or left as zeros,
// listed by the block tables of the XML property list the trailer points
// to. Images that keep those tables only in a resource fork are not opened.
#pragma once

#include "enginelib/formats/vdisk/virtual_disk.h"

namespace enginelib::vdisk {

HRESULT openDmgImage(IInStream& file, UInt64 fileSize, ComPtr<VirtualDisk>& disk);

}  // namespace enginelib::vdisk
