// libarchive's listing of a RAR archive, checked against the archive's own
// headers (rar_headers.h).
#pragma once

#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/item.h"

namespace enginelib {

// Items whose headers say they are encrypted fail without being decoded:
// this libarchive decrypts no RAR data, and would hand out a stored RAR
// 5 member's ciphertext as its content. Files named after the last item
// libarchive listed (it stops at a solid RAR 4 file, or where it cannot
// decode an encrypted solid stream) are listed too, as items that fail.
// Nothing changes where the headers and libarchive name different items.
// S_OK, or the stream's failure.
HRESULT completeRar4Listing(BoundedReader& reader, std::vector<Item>& items);
HRESULT completeRar5Listing(BoundedReader& reader, std::vector<Item>& items);

}  // namespace enginelib
