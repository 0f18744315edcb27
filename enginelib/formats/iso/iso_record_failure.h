// Foresees one failure of libarchive 3.6.2's ISO 9660 reader that loses
// memory: when it refuses a directory record, it frees the record's name
// but not the symbolic link target it has already read from the record's
// Rock Ridge entries. The ISO guard refuses such images before libarchive
// sees them; libarchive would fail on them anyway.
#pragma once

#include "platform/win_types.h"

namespace enginelib::iso {

// What libarchive knows when it parses a record's system use area.
struct RecordContext {
    UInt32 blockSize;
    UInt64 volumeBytes;
    // How far libarchive has read: the end of the directory that holds the
    // record (for a root record, its start).
    UInt64 readPosition;
};

// `record` is a whole directory record; [area, areaEnd) its system use
// entries, past the name and the "SP" skip.
bool failsHoldingSymlink(const unsigned char* record, const unsigned char* area, const unsigned char* areaEnd,
                         const RecordContext& context);

}  // namespace enginelib::iso
