// The central directory of a plain single-volume zip, read straight from
// the stream: with it one member can be decoded (zip_member_decoder.h)
// without walking libarchive over every member before it. Only archives
// whose directory is exactly where its end record says are taken; anything
// else is left to libarchive.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/interfaces.h"

namespace enginelib {

// One member as the central directory describes it.
struct ZipMember {
    UInt64 headerOffset;  // local header offset
    UInt64 packedSize;
    UInt64 size;
    UInt32 crc;
    UInt16 method;  // 0 stored, 8 deflated; others are not decoded here
    UInt16 flags;   // general purpose bit flags
    std::string name;  // raw name bytes
    UInt16 versionMadeBy;  // the high byte names the writer's system
    // The UTF-8 name of a Unicode Path extra field written for `name`.
    std::optional<std::string> unicodePath;
};

class ZipDirectory {
public:
    // Reads the end-of-central-directory record (searching back from the
    // end, at most 65535+22 bytes; zip64 locator and record understood) and
    // every central directory entry through the stream's Seek and Read.
    // Nothing when the stream is not a single-volume zip whose directory
    // lies exactly where the end record says (no prepended data), has
    // duplicate local header offsets, or anything else is inconsistent.
    // Throws nothing but std::bad_alloc; allocations are bounded by the
    // stream size.
    static std::optional<ZipDirectory> read(IInStream& stream, UInt64 streamSize);

    // Members sorted by local header offset, the order in which libarchive's
    // seekable zip reader lists them.
    const std::vector<ZipMember>& members() const { return m_members; }

private:
    explicit ZipDirectory(std::vector<ZipMember> members) : m_members(std::move(members)) {}

    std::vector<ZipMember> m_members;
};

}  // namespace enginelib
