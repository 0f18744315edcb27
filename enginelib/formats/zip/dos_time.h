// MS-DOS times, which zip headers hold as local wall-clock time, turned
// into Unix times exactly as mktime turns them (the way libarchive reads
// them), without mktime's look at the time-zone file on every call: a
// listing of thousands of members pays for it once.
#pragma once

#include <unordered_map>

#include "platform/win_types.h"

namespace enginelib {

class DosTimeConverter {
public:
    // Takes the process's time zone as it is now (TZ included).
    DosTimeConverter();

    // `dosTime`: the time in the low 16 bits, the date in the high 16, as
    // zip headers store them; fields out of range carry over as mktime's do.
    Int64 toUnix(UInt32 dosTime);

private:
    // The zone's offset from UTC over one local day, when it holds all
    // day and around it; absent near a change (mktime answers there).
    struct DayOffset {
        bool constant = false;
        Int64 seconds = 0;
    };
    const DayOffset& offsetOn(Int64 localDay);

    std::unordered_map<Int64, DayOffset> m_offsets;
    Int64 m_lastDay = 0;
    const DayOffset* m_last = nullptr;
};

}  // namespace enginelib
