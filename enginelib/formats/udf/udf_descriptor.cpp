/*
 * Checks and decodes the raw pieces that the directory, extent and entry parsers build on.
 * checkedTag vouches for a descriptor by its byte sum and then by a CRC over the bytes behind the
 * tag, using a table built at compile time. timestampAt turns a recorded date into Unix time by
 * counting days and then taking off the zone's offset.
 */
#include "enginelib/formats/udf/udf_descriptor.h"

#include <array>
#include <cstdint>

namespace enginelib::udf {
namespace {

// CRC-16 with the CCITT polynomial, no reflection, starting from 0.
constexpr std::array<UInt16, 256> makeCrcTable() {
    std::array<UInt16, 256> table{};
    for (UInt32 byte = 0; byte < 256; ++byte) {
        UInt32 crc = byte << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
        }
        table[byte] = static_cast<UInt16>(crc);
    }
    return table;
}

constexpr std::array<UInt16, 256> kCrcTable = makeCrcTable();

UInt16 crc16(const Byte* data, std::size_t size) {
    UInt16 crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc = static_cast<UInt16>(crc << 8 ^ kCrcTable[(crc >> 8 ^ data[i]) & 0xFF]);
    }
    return crc;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
Int64 daysFromCivil(Int64 year, unsigned month, unsigned day) {
    // Years are counted from March, so that a leap day falls at the end of its year: January 1970
    // becomes month 10 of 1969.
    year -= month <= 2 ? 1 : 0;
    const Int64 era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1970-01-01 the era is 4, the year of the era 369 and the day of the year 306, which
    // makes 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<Int64>(dayOfEra) - 719468;
}

}  // namespace

std::optional<Tag> checkedTag(const Byte* bytes, std::size_t size) {
    if (size < kTagSize) {
        return std::nullopt;
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i < kTagSize; ++i) {
        // Byte 4 holds the sum itself and is left out of it.
        sum += i == 4 ? 0 : bytes[i];
    }
    if ((sum & 0xFF) != bytes[4]) {
        return std::nullopt;
    }
    const std::size_t crcLength = le16(bytes + 10);
    // The size check above keeps this subtraction from wrapping, and the length is tested before
    // the CRC reads that far.
    if (crcLength > size - kTagSize || crc16(bytes + kTagSize, crcLength) != le16(bytes + 8)) {
        return std::nullopt;
    }
    return Tag{le16(bytes), le32(bytes + 12)};
}

std::optional<UnixTime> timestampAt(const Byte* p) {
    const UInt16 typeAndZone = le16(p);
    const auto year = static_cast<std::int16_t>(le16(p + 2));
    const unsigned month = p[4], day = p[5], hour = p[6], minute = p[7], second = p[8];
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || p[9] > 99 ||
        p[10] > 99 || p[11] > 99) {
        return std::nullopt;
    }
    Int64 seconds = ((daysFromCivil(year, month, day) * 24 + hour) * 60 + minute) * 60 + second;
    // A local time states its offset from UTC in minutes, as 12-bit two's
    // complement; -2047 says the zone is unknown, read as UTC.
    if ((typeAndZone >> 12) == 1) {
        int offset = typeAndZone & 0xFFF;
        // 0xF88 is 3976, so it becomes -120: two hours behind UTC, and 7200 seconds are added
        // below.
        offset = offset >= 0x800 ? offset - 0x1000 : offset;
        if (offset != -2047 && offset >= -1440 && offset <= 1440) {
            seconds -= Int64{offset} * 60;
        }
    }
    // The three bytes are base-100 digits of the microseconds: 12, 34 and 56 give 123456.
    const long micro = p[9] * 10000L + p[10] * 100L + p[11];
    return UnixTime{seconds, micro * 1000};
}

}  // namespace enginelib::udf
