// The MS-DOS date and time that FAT and exFAT folder entries keep: local
// wall-clock time with two-second steps, from 1980.
#pragma once

#include "platform/win_types.h"

namespace enginelib::fat {

// Seconds since 1970 of the date and time, reading the wall-clock time as
// if it were UTC (the entry does not say which zone it was). A day past
// the month's end carries into the next month. False when the date has no
// month or day (zero means "not set").
bool dosDateTimeSeconds(UInt16 date, UInt16 time, Int64& seconds);

}  // namespace enginelib::fat
