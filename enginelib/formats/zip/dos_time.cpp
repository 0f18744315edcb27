#include "enginelib/formats/zip/dos_time.h"

#include <time.h>

#include <array>

namespace enginelib {
namespace {

constexpr Int64 kSecondsPerDay = 86400;

// The fields of a DOS time, in struct tm's conventions.
struct DosFields {
    int year;  // since 1900
    int month;  // 0-11, though the header may say -1 or 12-14
    int day;
    int hour;
    int minute;
    int second;
};

DosFields fieldsOf(UInt32 dosTime) {
    const unsigned time = dosTime & 0xFFFF;
    const unsigned date = dosTime >> 16;
    return {static_cast<int>(((date >> 9) & 0x7F) + 80), static_cast<int>(((date >> 5) & 0x0F)) - 1,
            static_cast<int>(date & 0x1F),               static_cast<int>((time >> 11) & 0x1F),
            static_cast<int>((time >> 5) & 0x3F),        static_cast<int>((time << 1) & 0x3E)};
}

Int64 floorDivide(Int64 value, Int64 divisor) {
    return value / divisor - ((value % divisor != 0 && (value < 0) != (divisor < 0)) ? 1 : 0);
}

// Days from 1970-01-01 to the first of `month` (1-12) of `year`, in the
// proleptic Gregorian calendar.
Int64 daysFromCivil(Int64 year, Int64 month) {
    year -= month <= 2 ? 1 : 0;
    const Int64 era = floorDivide(year, 400);
    const Int64 yearOfEra = year - era * 400;
    const Int64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
    const Int64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The wall-clock fields as seconds on a uniform scale (as if UTC), with
// out-of-range fields carried over the way mktime carries them.
Int64 wallSeconds(Int64 year1900, Int64 month, Int64 day, Int64 hour, Int64 minute, Int64 second) {
    const Int64 yearCarry = floorDivide(month, 12);
    const Int64 days = daysFromCivil(1900 + year1900 + yearCarry, month - yearCarry * 12 + 1) + day - 1;
    return days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

// How far the local wall clock is ahead of UTC at `instant`.
bool localOffsetAt(Int64 instant, Int64& offset) {
    const time_t t = static_cast<time_t>(instant);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) {
        return false;
    }
    offset = wallSeconds(local.tm_year, local.tm_mon, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec) -
             instant;
    return true;
}

}  // namespace

DosTimeConverter::DosTimeConverter() { tzset(); }

Int64 DosTimeConverter::toUnix(UInt32 dosTime) {
    const DosFields f = fieldsOf(dosTime);
    const Int64 wall = wallSeconds(f.year, f.month, f.day, f.hour, f.minute, f.second);
    const Int64 day = floorDivide(wall, kSecondsPerDay);
    const DayOffset& offset = (m_last != nullptr && day == m_lastDay) ? *m_last : offsetOn(day);
    if (offset.constant) {
        return wall - offset.seconds;
    }
    // Near a change of offset a wall-clock time may occur twice or not at
    // all: mktime's own choice is the answer.
    struct tm fields {};
    fields.tm_year = f.year;
    fields.tm_mon = f.month;
    fields.tm_mday = f.day;
    fields.tm_hour = f.hour;
    fields.tm_min = f.minute;
    fields.tm_sec = f.second;
    fields.tm_isdst = -1;
    return static_cast<Int64>(mktime(&fields));
}

const DosTimeConverter::DayOffset& DosTimeConverter::offsetOn(Int64 localDay) {
    auto [entry, added] = m_offsets.try_emplace(localDay);
    DayOffset& offset = entry->second;
    if (added) {
        // The day's instants lie within a day and a bit of its wall-clock
        // span whatever the zone; one offset over two days either side
        // (sampled daily: no zone changes twice within days) holds for
        // every wall-clock time of the day, each of which then occurs once.
        constexpr std::array<Int64, 6> kSampleDays = {-2, -1, 0, 1, 2, 3};
        Int64 first = 0;
        offset.constant = localOffsetAt((localDay + kSampleDays[0]) * kSecondsPerDay, first);
        for (std::size_t i = 1; offset.constant && i < kSampleDays.size(); ++i) {
            Int64 next = 0;
            offset.constant = localOffsetAt((localDay + kSampleDays[i]) * kSecondsPerDay, next) && next == first;
        }
        offset.seconds = first;
    }
    m_lastDay = localDay;
    m_last = &offset;
    return offset;
}

}  // namespace enginelib
