// The resources of a PE image as items "RSRC/<type>/<name>": types by the
// names resource editors give them (ICON, VERSION, MANIFEST, ...) or their
// number, named types and entries by their own name, and the language as a
// last component "/<language id>" only where one entry has several. The
// directory has three levels by definition and nothing deeper is followed;
// a directory that counts more entries than the resource section holds is
// cut, and every entry must lie inside it, so forged directories neither
// loop nor multiply.
#pragma once

#include <optional>
#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/executable/image_layout.h"
#include "enginelib/formats/pe/pe_sections.h"

namespace enginelib::pe {

// One resource: its item, and the numbers of its type and name where they
// are numbers (icons find their images by number).
struct Resource {
    executable::ImagePart part;
    std::optional<UInt32> type;
    std::optional<UInt32> id;
};

// Reads the resources under the directory at `rva` into `resources`. A
// directory that no section maps adds nothing; a resource whose data no
// section maps is listed with a failure. Only the stream's own failures
// are returned.
HRESULT readResources(BoundedReader& file, const std::vector<PeSection>& sections, UInt32 rva,
                      std::vector<Resource>& resources);

}  // namespace enginelib::pe
