// The part of a UDIF image's XML property list the disk is read from: the
// "blkx" array, one dictionary per partition whose "Data" holds that
// partition's block table (base64). Nothing else of the list is looked at.
#pragma once

#include <string_view>
#include <vector>

#include "platform/win_types.h"

namespace enginelib::vdisk {

using BlockTableBlob = std::vector<Byte>;

// The decoded "Data" of every entry of the "blkx" array, in order. False
// when the list has no such array or one of them is not valid base64.
// Work and memory are bounded by the list's size.
bool readBlockTableBlobs(std::string_view xml, std::vector<BlockTableBlob>& blobs);

}  // namespace enginelib::vdisk
