// Zip names as the central directory holds them: libarchive takes a name
// without the UTF-8 flag in the process's character set and gives up a
// flagged name that is not valid UTF-8, where the zip format says code
// page 437 for the one and the bytes are all there is of the other.
#pragma once

#include <vector>

#include "engine/interfaces.h"
#include "enginelib/formats/zip/zip_directory.h"
#include "enginelib/core/item.h"

namespace enginelib {

// The member's name as the item shows it: the Unicode Path field's when
// there is one, else the header's in the character set its flag says;
// without the folder's closing slash.
std::u16string zipMemberName(const ZipMember& member);

// Renames the listed items after `directory`, when the two agree item for
// item (and says so); otherwise the items keep their names.
bool nameZipItems(const ZipDirectory& directory, std::vector<Item>& items);

// The same for the items libarchive listed from the zip in `stream`,
// reading its central directory first.
void nameZipItems(IInStream& stream, UInt64 streamSize, std::vector<Item>& items);

}  // namespace enginelib
