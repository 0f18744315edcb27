// A walk over a RAR archive's own block headers, without libarchive: the
// files they name and what they say of each, for the listing to check
// libarchive's against. libarchive 3.6.2 stops listing at the first solid
// RAR 4 file and where an encrypted solid stream cannot be decoded, and
// does not see RAR 5 encryption at all.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "platform/win_types.h"

namespace enginelib {

struct RarFileHeader {
    std::u16string path;  // '/' separators, no trailing one
    bool isDir = false;
    std::optional<UInt64> size;
    std::optional<FILETIME> mTime;
    bool encrypted = false;
    // Decoding it needs the data of the files before it.
    bool solid = false;
};

struct RarHeaders {
    // In archive order, up to the end block or the first header that
    // cannot be read whole (or whose checksum is wrong).
    std::vector<RarFileHeader> files;
    // The headers after the main one are encrypted: nothing can be named.
    bool headersEncrypted = false;
};

// Walks an archive that starts with the RAR 1.5-4.x signature (readRar4Headers)
// or the RAR 5 one (readRar5Headers). S_OK with what was found; S_FALSE
// without that signature; otherwise the stream's failure.
HRESULT readRar4Headers(BoundedReader& reader, RarHeaders& headers);
HRESULT readRar5Headers(BoundedReader& reader, RarHeaders& headers);

// A RAR 4 file name field: the OEM name, or with `unicode` either UTF-8 or
// the OEM name, a zero byte and RAR's compact UTF-16 encoding of the name.
std::u16string decodeRar4Name(const std::string& field, bool unicode);

}  // namespace enginelib
