/*
 * Opens the volume, reads file records through the MFT's runs, and gathers a file's attributes
 * from the records that hold them. openVolume must come first, as it fills the geometry, cluster
 * count, MFT runs and record count the other functions use. readFile loads a base record and
 * appends its extensions' attributes; streamOf then joins an attribute's extents into one run
 * list, and readSmallStream turns a stream into bytes. The attribute list is itself read as such a
 * stream, so gathering depends on the last two. S_FALSE marks absent or damaged data; other
 * failures are passed up from the reads.
 */
#include "enginelib/formats/ntfs/ntfs_volume.h"

#include <algorithm>
#include <set>

#include "enginelib/core/byte_order.h"

namespace enginelib::ntfs {
namespace {

constexpr UInt64 kMftRecord = 0;
// A list of 8,000 extents; more than any real file is split into, and each
// file's list is read whole.
constexpr std::size_t kMaxAttributeList = 256 * 1024;
// An entry is at least this long, so its length at byte 4 and its reference at bytes 16 to 23 can
// be read once this much is left.
constexpr std::size_t kListEntryHeader = 26;

// Reads the record at byte `offset` of the MFT (mapped by `runs`).
HRESULT readRecordAt(const Volume& volume, BoundedReader& reader, const std::vector<Run>& runs, UInt64 offset,
                     FileRecord& record) {
    std::vector<Byte> bytes(volume.geometry.fileRecordSize);
    if (const HRESULT read = readMapped(reader, runs, volume.geometry.clusterSize, offset, bytes.data(), bytes.size());
        read != S_OK) {
        return read;
    }
    // parseFileRecord appends attributes, so leftovers from an earlier use of `record` would mix
    // with the new ones.
    record = FileRecord{};
    return applyFixups(bytes, "FILE") && parseFileRecord(bytes, volume.geometry.clusterSize, record) ? S_OK : S_FALSE;
}

// The extension records an attribute list names, other than the base.
HRESULT extensionRecords(const Volume& volume, BoundedReader& reader, const File& file, std::set<UInt64>& numbers) {
    Stream list;
    // gatherExtensions has already found the list, so a failure here means its extents are
    // damaged.
    if (streamOf(volume, file, kAttributeList, {}, list) != S_OK) {
        return S_FALSE;
    }
    std::vector<Byte> bytes;
    if (const HRESULT read = readSmallStream(volume, reader, list, kMaxAttributeList, bytes); read != S_OK) {
        return read;
    }
    // `length` never exceeds what is left, so the subtraction cannot wrap. A tail shorter than an
    // entry header ends the walk without an error.
    for (std::size_t offset = 0; bytes.size() - offset >= kListEntryHeader;) {
        const std::size_t length = le16(bytes.data() + offset + 4);
        if (length < kListEntryHeader || length > bytes.size() - offset) {
            return S_FALSE;
        }
        const UInt64 number = recordNumber(le64(bytes.data() + offset + 16));
        // The base record's attributes are already loaded, and reading it again would double them.
        // Several entries can name the same extension; the set keeps one of each for the same
        // reason.
        if (number != file.number) {
            numbers.insert(number);
        }
        offset += length;
    }
    return S_OK;
}

// Adds the attributes of the extension records the attribute list names,
// read through `runs` (the MFT's, or while reading the MFT itself, those
// its base record maps).
HRESULT gatherExtensions(const Volume& volume, BoundedReader& reader, const std::vector<Run>& runs, File& file) {
    if (file.find(kAttributeList) == nullptr) {
        return S_OK;
    }
    std::set<UInt64> numbers;
    if (const HRESULT listed = extensionRecords(volume, reader, file, numbers); listed != S_OK) {
        return listed;
    }
    for (const UInt64 number : numbers) {
        FileRecord extension;
        const UInt64 size = volume.geometry.fileRecordSize;
        // Keeps `number * size` within 2^62, so the byte offset cannot overflow.
        if (number > (UInt64{1} << 62) / size) {
            return S_FALSE;
        }
        if (const HRESULT read = readRecordAt(volume, reader, runs, number * size, extension); read != S_OK) {
            return read;
        }
        // The extension must point back to this file. A record since reused by another file would
        // otherwise add that file's attributes to this one.
        if (!extension.inUse() || recordNumber(extension.baseRecord) != file.number) {
            return S_FALSE;
        }
        for (Attribute& attribute : extension.attributes) {
            // Lists inside extensions are dropped, so gathering goes one level deep and the base
            // record's list stays the only one.
            if (attribute.type != kAttributeList) {
                // Appending can reallocate the vector, so pointers obtained from File::find before
                // this must not be used afterwards.
                file.record.attributes.push_back(std::move(attribute));
            }
        }
    }
    return S_OK;
}

}  // namespace

const Attribute* File::find(UInt32 type, const std::u16string& name) const {
    for (const Attribute& attribute : record.attributes) {
        // A non-resident attribute can have several extents; only the one at VCN 0 matches,
        // because streamOf takes the whole attribute's sizes and flags from it. The name must
        // match exactly, including case.
        if (attribute.type == type && attribute.name == name && (attribute.resident || attribute.lowestVcn == 0)) {
            return &attribute;
        }
    }
    return nullptr;
}

HRESULT openVolume(BoundedReader& reader, Volume& volume) {
    volume = Volume{};
    if (const HRESULT read = readGeometry(reader, volume.geometry); read != S_OK) {
        return read;
    }
    const Geometry& geometry = volume.geometry;
    // The volume is what the boot sector states, the image may be cut short:
    // reads past the image's end fail where they happen.
    volume.totalClusters = geometry.totalSectors / (geometry.clusterSize / geometry.sectorSize);
    if (geometry.mftCluster >= volume.totalClusters) {
        return S_FALSE;
    }
    // Record 0 describes the MFT itself; its first extent starts at the
    // cluster the boot sector names.
    const UInt64 recordClusters = (geometry.fileRecordSize + geometry.clusterSize - 1) / geometry.clusterSize;
    // The cluster count is rounded up: a 1024-byte record in 4096-byte clusters gives (1024 +
    // 4095) / 4096 = 1, and a 4096-byte record in 1024-byte clusters gives 4.
    const std::vector<Run> start{{0, recordClusters, geometry.mftCluster}};
    File mft;
    mft.number = kMftRecord;
    if (const HRESULT read = readRecordAt(volume, reader, start, 0, mft.record); read != S_OK) {
        return read;
    }
    Stream data;
    // The first pass sees only the extents in record 0. They serve to reach the MFT's extension
    // records, which must therefore lie in the part already mapped.
    if (streamOf(volume, mft, kData, {}, data) != S_OK || data.resident) {
        return S_FALSE;
    }
    if (const HRESULT gathered = gatherExtensions(volume, reader, data.runs, mft); gathered != S_OK) {
        return gathered;
    }
    // The second pass includes the extents just gathered, so the runs now cover the parts of the
    // MFT that extension records describe. Without it, file records there could not be read.
    if (streamOf(volume, mft, kData, {}, data) != S_OK || data.resident) {
        return S_FALSE;
    }
    volume.mftRuns = std::move(data.runs);
    // Division drops a partial record at the end: 10,500 bytes of 1024-byte records count as 10.
    volume.recordCount = data.dataSize / geometry.fileRecordSize;
    return S_OK;
}

HRESULT readRecord(const Volume& volume, BoundedReader& reader, UInt64 number, FileRecord& record) {
    // This bound also keeps the offset computed below within the MFT's data size.
    if (number >= volume.recordCount) {
        return S_FALSE;
    }
    return readRecordAt(volume, reader, volume.mftRuns, number * volume.geometry.fileRecordSize, record);
}

HRESULT readFile(const Volume& volume, BoundedReader& reader, UInt64 number, File& file) {
    file = File{};
    file.number = number;
    if (const HRESULT read = readRecord(volume, reader, number, file.record); read != S_OK) {
        return read;
    }
    // An extension record is refused here, since its attributes belong to the base record it
    // names.
    if (!file.record.inUse() || file.record.baseRecord != 0) {
        return S_FALSE;
    }
    return gatherExtensions(volume, reader, volume.mftRuns, file);
}

HRESULT streamOf(const Volume& volume, const File& file, UInt32 type, const std::u16string& name, Stream& stream) {
    stream = Stream{};
    const Attribute* const first = file.find(type, name);
    if (first == nullptr) {
        return S_FALSE;
    }
    stream.flags = first->flags;
    stream.dataSize = first->dataSize;
    // readSmallStream sizes its buffer by dataSize but reads initializedSize bytes, so this clamp
    // keeps it from writing past the end.
    stream.initializedSize = std::min(first->initializedSize, first->dataSize);
    if (first->resident) {
        stream.value = first->value;
        return S_OK;
    }
    stream.resident = false;
    stream.compressionUnit = first->compressionUnit;
    std::vector<const Attribute*> extents;
    for (const Attribute& attribute : file.record.attributes) {
        if (attribute.type == type && attribute.name == name && !attribute.resident) {
            extents.push_back(&attribute);
        }
    }
    // Records are gathered by number, not by VCN, so the extents can arrive in any order; runAt
    // needs the joined runs sorted.
    std::sort(extents.begin(), extents.end(),
              [](const Attribute* a, const Attribute* b) { return a->lowestVcn < b->lowestVcn; });
    UInt64 nextVcn = 0;
    for (const Attribute* extent : extents) {
        // After an extent covering VCNs 0 to 9, nextVcn is 10 and one starting at 8 is refused. A
        // gap is let through; readMapped answers S_FALSE if a read reaches it.
        if (extent->lowestVcn < nextVcn) {
            return S_FALSE;  // overlapping extents
        }
        if (!decodeRuns(extent->value.data(), extent->value.size(), extent->lowestVcn, extent->highestVcn,
                        volume.totalClusters, stream.runs)) {
            return S_FALSE;
        }
        nextVcn = extent->highestVcn + 1;
    }
    return S_OK;
}

HRESULT readSmallStream(const Volume& volume, BoundedReader& reader, const Stream& stream, std::size_t maxSize,
                        std::vector<Byte>& bytes) {
    if (stream.resident) {
        bytes = stream.value;
        return S_OK;
    }
    // Checked before the buffer is allocated, so a damaged size cannot ask for more than `maxSize`
    // or the image holds. Compressed data is refused because readMapped copies clusters as stored.
    if (stream.dataSize > maxSize || stream.dataSize > reader.size() || (stream.flags & kFlagCompressionMask) != 0) {
        return S_FALSE;
    }
    // Metadata is never sparse: a hole here would only be zeros to parse.
    if (std::any_of(stream.runs.begin(), stream.runs.end(), [](const Run& run) { return !run.lcn; })) {
        return S_FALSE;
    }
    // Bytes past the initialized size read as zeros in NTFS, whatever the clusters hold. With 5000
    // bytes of data and 4096 initialized, the last 904 keep the zeros set here.
    bytes.assign(static_cast<std::size_t>(stream.dataSize), 0);
    const auto initialized = static_cast<std::size_t>(stream.initializedSize);
    return readMapped(reader, stream.runs, volume.geometry.clusterSize, 0, bytes.data(), initialized);
}

}  // namespace enginelib::ntfs
