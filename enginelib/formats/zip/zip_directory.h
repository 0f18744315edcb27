// The central directory of a plain single-volume zip, read straight from
// the stream: with it one member can be decoded (zip_member_decoder.h)
// without walking libarchive over every member before it. Data put before
// the archive (a script line, a self-extractor) is allowed for: the offsets
// given here are positions in the stream.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/interfaces.h"

namespace enginelib {

// One member as the central directory describes it.
struct ZipMember {
    UInt64 headerOffset;  // local header position in the stream
    UInt64 packedSize;
    UInt64 size;
    UInt32 crc;
    UInt16 method;  // 0 stored, 8 deflated; others are not decoded here
    UInt16 flags;   // general purpose bit flags
    std::string name;  // raw name bytes
    UInt16 versionMadeBy;  // the high byte names the writer's system
    // The UTF-8 name of a Unicode Path extra field written for `name`.
    std::optional<std::string> unicodePath;
    UInt32 dosTime = 0;  // MS-DOS time (low 16 bits) and date (high 16 bits)
    UInt32 externalAttributes = 0;
    std::string extra;  // the central entry's extra field, raw
};

// Where the records that end the archive lie in the stream.
struct ZipEndRecords {
    UInt64 endRecord = 0;  // the classic end record
    // The zip64 end record and the disk count of its locator, when the
    // archive has them.
    struct Zip64 {
        UInt64 record = 0;
        UInt64 recordSize = 0;  // with its signature and size field
        UInt32 diskCount = 0;
    };
    std::optional<Zip64> zip64;
};

class ZipDirectory {
public:
    // Reads the end-of-central-directory record (searching back from the
    // end, at most 65535+22 bytes; zip64 locator and record understood) and
    // every central directory entry through the stream's Seek and Read.
    // Nothing when the stream is not a single-volume zip whose directory
    // ends right where its end record starts (data before the archive
    // moves both alike) or anything else is inconsistent.
    // Throws nothing but std::bad_alloc; allocations are bounded by the
    // stream size. S_OK: `directory` holds it; S_FALSE: there is none; any
    // other status is the stream's failure.
    static HRESULT read(IInStream& stream, UInt64 streamSize, ZipDirectory& directory);

    // A directory of no members (until read fills it).
    ZipDirectory() = default;

    // Members sorted by local header offset, the order in which libarchive's
    // seekable zip reader lists them.
    const std::vector<ZipMember>& members() const { return m_members; }

    // Where the archive starts in the stream: the length of the data put
    // before it, 0 when its offsets count from the stream's start.
    UInt64 archiveStart() const { return m_archiveStart; }

    const ZipEndRecords& endRecords() const { return m_endRecords; }

private:
    ZipDirectory(std::vector<ZipMember> members, UInt64 archiveStart, ZipEndRecords endRecords)
        : m_members(std::move(members)), m_archiveStart(archiveStart), m_endRecords(endRecords) {}

    std::vector<ZipMember> m_members;
    UInt64 m_archiveStart = 0;
    ZipEndRecords m_endRecords{};
};

}  // namespace enginelib
