// The file identifier descriptors of one folder's data: each child's name,
// what kind it is, and where its entry lies.
#pragma once

#include <string>
#include <vector>

#include "enginelib/formats/udf/udf_descriptor.h"

namespace enginelib::udf {

struct FileIdentifier {
    std::u16string name;
    bool hidden = false;
    bool folder = false;
    BlockAddress icb;
};

// The children listed in `bytes` (deleted entries and the parent's are
// left out). False when a descriptor is damaged: the ones before it are
// in `children`, the rest is lost.
bool parseFileIdentifiers(const std::vector<Byte>& bytes, std::vector<FileIdentifier>& children);

}  // namespace enginelib::udf
