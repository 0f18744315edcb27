// Icon groups rebuilt as icon files, as resource editors save them: for
// each GROUP_ICON resource, an item "<the group's item>.ico" made of an
// icon file's directory (from the group's) and the ICON resources it names
// by number. A group that names an image the resources lack, or that the
// file cuts short, gives no icon file; its resources stay listed as they are.
#pragma once

#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/executable/image_layout.h"
#include "enginelib/formats/pe/pe_resources.h"

namespace enginelib::pe {

// Adds the icon files to `items`. Only the stream's own failures are
// returned.
HRESULT addIconFiles(BoundedReader& file, const std::vector<Resource>& resources,
                     std::vector<executable::ImagePart>& items);

}  // namespace enginelib::pe
