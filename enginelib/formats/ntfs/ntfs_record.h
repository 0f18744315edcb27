// The records NTFS protects with an update sequence (file records, index
// records), and the attributes a file record holds.
#pragma once

#include <string>
#include <vector>

#include "engine/interfaces.h"

namespace enginelib::ntfs {

enum AttributeType : UInt32 {
    kStandardInformation = 0x10,
    kAttributeList = 0x20,
    kFileName = 0x30,
    kData = 0x80,
    kIndexRoot = 0x90,
    kIndexAllocation = 0xA0,
    kReparsePoint = 0xC0,
};

constexpr UInt16 kFlagCompressionMask = 0x00FF;
constexpr UInt16 kFlagEncrypted = 0x4000;

// The last two bytes of every 512-byte stride of a multi-sector record hold
// the update sequence number; the array at the record's header holds the
// bytes they replaced. Restores them, and answers false when a stride does
// not end with the number (a torn or damaged record) or the array does not
// fit. `magic` is the record's four-byte signature ("FILE", "INDX").
bool applyFixups(std::vector<Byte>& record, const char* magic);

// One attribute of a file record, as stored: resident ones keep their value,
// non-resident ones their mapping pairs and sizes.
struct Attribute {
    UInt32 type = 0;
    std::u16string name;
    UInt16 flags = 0;
    bool resident = true;
    std::vector<Byte> value;  // resident value, or the mapping pairs
    UInt64 lowestVcn = 0;
    UInt64 highestVcn = 0;
    UInt16 compressionUnit = 0;
    UInt64 allocatedSize = 0;
    UInt64 dataSize = 0;
    UInt64 initializedSize = 0;
};

struct FileRecord {
    UInt16 sequence = 0;
    UInt16 flags = 0;
    UInt64 baseRecord = 0;  // 0 for a base record
    std::vector<Attribute> attributes;

    bool inUse() const { return (flags & 0x0001) != 0; }
    bool isDirectory() const { return (flags & 0x0002) != 0; }
};

// Parses a file record whose fixups are applied. False when its header or
// an attribute's bounds are damaged. VCNs are bounded so that a byte offset
// within an attribute never overflows.
bool parseFileRecord(const std::vector<Byte>& record, UInt32 clusterSize, FileRecord& parsed);

// The record number in a file reference (its low 48 bits), and its
// sequence number (the high 16).
inline UInt64 recordNumber(UInt64 reference) { return reference & 0xFFFFFFFFFFFFull; }
inline UInt16 sequenceNumber(UInt64 reference) { return static_cast<UInt16>(reference >> 48); }

}  // namespace enginelib::ntfs
