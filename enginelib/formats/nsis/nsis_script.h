// The files an installer installs, read from its script: the header's
// table of entries (one opcode and six parameters each), walked in order.
// SetOutPath (a CREATEDIR entry that sets $OUTDIR) gives the folder of the
// files extracted after it (EXTRACTFILE entries: a name, relative to
// $OUTDIR unless absolute, the data's offset and the file's time).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace enginelib::nsis {

struct InstalledFile {
    std::u16string path;
    // Where the file's data is, from the start of the data.
    UInt32 dataOffset = 0;
    std::optional<FILETIME> mTime;
};

// False when the header's tables do not lie inside it.
bool readInstalledFiles(const std::vector<Byte>& header, std::vector<InstalledFile>& files);

}  // namespace enginelib::nsis
