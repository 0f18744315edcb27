/*
 * Converts packed DOS fields to seconds by plain calendar arithmetic, with no platform time call.
 */
#include "enginelib/formats/fat/dos_date_time.h"

namespace enginelib::fat {
namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date.
Int64 daysFromCivil(Int64 year, unsigned month, unsigned day) {
    // Years start in March here, which puts the leap day last; January and February count to the
    // year before.
    year -= month <= 2;
    const Int64 era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<Int64>(dayOfEra) - 719468;
}

}  // namespace

bool dosDateTimeSeconds(UInt16 date, UInt16 time, Int64& seconds) {
    const unsigned month = (date >> 5) & 0x0F;
    const unsigned day = date & 0x1F;
    if (month == 0 || month > 12 || day == 0) {
        return false;
    }
    // Adding the day to the month's first lets 31 April come out as 1 May.
    const Int64 days = daysFromCivil(1980 + (date >> 9), month, 1) + day - 1;
    seconds = days * 86400 + Int64{time >> 11} * 3600 + Int64{(time >> 5) & 0x3F} * 60 + Int64{time & 0x1F} * 2;
    return true;
}

}  // namespace enginelib::fat
