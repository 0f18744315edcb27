#include "enginelib/formats/tar/pax_records.h"

#include "enginelib/formats/tar/tar_header.h"

namespace enginelib::tar {
namespace {

constexpr std::size_t kMaxRecordLength = 999999;

bool startsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// Plain UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
// Names in any other form are converted differently by different readers.
bool isPlainUtf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t extra = 0;
        UInt32 min = 0;
        UInt32 code = 0;
        if (lead < 0x80) {
            ++at;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, code = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - at <= extra) {
            return false;
        }
        for (std::size_t i = 1; i <= extra; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        at += extra + 1;
    }
    return true;
}

// Keys whose meaning this reader does not model exactly.
bool isUntakenKey(std::string_view key) {
    return startsWith(key, "GNU.sparse") || startsWith(key, "SCHILY.acl.") || key == "SCHILY.realsize" ||
           key == "SUN.holesdata" || key == "hdrcharset";
}

// Applies one record; false when the header is not taken.
bool applyRecord(std::string_view key, std::string_view value, PaxRecords& records) {
    if (isUntakenKey(key)) {
        return false;
    }
    if (key == "path" || key == "linkpath" || key == "uname" || key == "gname") {
        // Values are C strings to the readers in use: they end at a NUL.
        const std::string_view text = value.substr(0, value.find('\0'));
        if (!isPlainUtf8(text)) {
            return false;
        }
        if (key == "path") {
            records.path = std::string(text);
        } else if (key == "linkpath") {
            records.linkPath = std::string(text);
        }
    } else if (key == "size") {
        const std::string_view text = value.substr(0, value.find('\0'));
        const Int64 size = decimalNumber(text.data(), text.size());
        if (size < 0 || size == kNumberOverflow) {
            return false;
        }
        records.size = size;
    } else if (key == "mtime") {
        records.mTime = parsePaxTime(value);
    } else if (key == "atime") {
        records.aTime = parsePaxTime(value);
    } else if (key == "ctime") {
        records.cTime = parsePaxTime(value);
    } else if (key == "LIBARCHIVE.creationtime") {
        records.creationTime = parsePaxTime(value);
    }
    return true;
}

}  // namespace

PaxTime parsePaxTime(std::string_view text) {
    PaxTime time;
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) {
        ++at;
    }
    Int64 seconds = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const int digit = text[at] - '0';
        if (seconds > INT64_MAX / 10 || (seconds == INT64_MAX / 10 && digit > INT64_MAX % 10)) {
            seconds = INT64_MAX;
            // The fraction is read only right after the digits.
            at = text.size();
            break;
        }
        seconds = seconds * 10 + digit;
    }
    time.seconds = negative ? -seconds : seconds;
    if (at < text.size() && text[at] == '.') {
        long scale = 100000000L;
        for (++at; scale > 0 && at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10) {
            time.nanoseconds += (text[at] - '0') * scale;
        }
    }
    return time;
}

std::optional<PaxRecords> parsePaxRecords(std::string_view body) {
    PaxRecords records;
    // Each record: "<length> <key>=<value>\n", the length counting all of it.
    while (!body.empty()) {
        std::size_t length = 0;
        std::size_t at = 0;
        for (; at < body.size() && body[at] != ' '; ++at) {
            if (body[at] < '0' || body[at] > '9') {
                return std::nullopt;
            }
            length = length * 10 + static_cast<std::size_t>(body[at] - '0');
            if (length > kMaxRecordLength) {
                return std::nullopt;
            }
        }
        if (at == body.size() || length < at + 2 || length > body.size() || body[length - 1] != '\n') {
            return std::nullopt;
        }
        const std::string_view record = body.substr(at + 1, length - at - 2);
        const std::size_t equals = record.find('=');
        // A key stops at a NUL too; one that is empty or runs into it is malformed.
        if (equals == std::string_view::npos || equals == 0 || record.substr(0, equals).find('\0') != std::string_view::npos) {
            return std::nullopt;
        }
        if (!applyRecord(record.substr(0, equals), record.substr(equals + 1), records)) {
            return std::nullopt;
        }
        body.remove_prefix(length);
    }
    // An empty value does not override what the header says.
    if (records.path && records.path->empty()) {
        records.path.reset();
    }
    if (records.linkPath && records.linkPath->empty()) {
        records.linkPath.reset();
    }
    return records;
}

}  // namespace enginelib::tar
