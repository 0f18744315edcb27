// Symbolic links and junctions, read for their target: Windows' reparse
// points, and the Interix links ntfs-3g writes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/interfaces.h"

namespace enginelib::ntfs {

enum class ReparseKind {
    kLink,         // a symbolic link or a junction, with its target
    kUnsupported,  // data NTFS keeps elsewhere (a compressed or deduplicated file...)
    kOther,        // a tag that leaves the file's own data as it is
};

struct Reparse {
    ReparseKind kind = ReparseKind::kOther;
    std::string target;  // UTF-8, folders joined with '/'
};

// Reads a $REPARSE_POINT value. nullopt when it is damaged.
std::optional<Reparse> readReparsePoint(const std::vector<Byte>& value);

// An Interix symbolic link's data is "IntxLNK\1" and the UTF-16 target; the
// file carries the system attribute. The largest one's size.
constexpr std::size_t kMaxInterixLink = 8 + 2 * 4096;
bool mayBeInterixLink(UInt32 attributes, UInt64 dataSize);
// The target, or nullopt when `data` is not such a link.
std::optional<std::string> interixLinkTarget(const std::vector<Byte>& data);

}  // namespace enginelib::ntfs
