// The records of a pax extended header ('x'), as far as they change what
// the engine lists: names, sizes and times. Records that only describe
// ownership, ACLs or attributes the engine does not show are passed over.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace enginelib::tar {

struct PaxTime {
    Int64 seconds = 0;
    long nanoseconds = 0;
};

struct PaxRecords {
    // Empty values change nothing, as if the record were absent.
    std::optional<std::string> path;
    std::optional<std::string> linkPath;
    std::optional<Int64> size;
    std::optional<PaxTime> mTime;
    std::optional<PaxTime> aTime;
    std::optional<PaxTime> cTime;
    std::optional<PaxTime> creationTime;
};

// The records of `body`, or nothing when the header holds anything this
// reader does not take exactly: malformed records, sparse files, a
// declared character set, ACLs, names that are not plain UTF-8, sizes
// that are negative or overflow.
std::optional<PaxRecords> parsePaxRecords(std::string_view body);

// A pax time: decimal seconds, optionally signed, then up to nine digits
// of fraction.
PaxTime parsePaxTime(std::string_view text);

}  // namespace enginelib::tar
