/*
 * Writes a zip archive field by field in file order: the local header and packed data of each
 * entry, then the central directory, then the end records. buildZip drives this and notes each
 * header's offset in the ZipLayout as it goes; the directory stores the local offsets, so the
 * entries have to be written first. Sizes, CRCs and flags are copied from the ZipEntry without a
 * check, so a test can give false ones.
 */
#include "zip_builder.h"

#include "byte_builders.h"
#include "zlib_bytes.h"

namespace testsupport {
namespace {

// A size or offset as a classic field holds it: saturated when zip64 fields
// carry it.
std::uint32_t narrow(std::uint64_t value, bool zip64) {
    // The cast keeps the low 32 bits, so a value of 4 GiB or more needs zip64.
    return zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

void appendLocal(ByteVector& out, const ZipEntry& e) {
    appendText(out, "PK\3\4");
    append16le(out, e.zip64 ? 45 : 20);
    append16le(out, e.flags);
    append16le(out, e.method);
    append32le(out, 0x00210000);  // time and date
    append32le(out, e.crc);
    append32le(out, narrow(e.packed.size(), e.zip64));
    append32le(out, narrow(e.size, e.zip64));
    append16le(out, e.name.size());
    append16le(out, e.zip64 ? 20 : 0);
    appendText(out, e.name);
    // The extra field's 20 bytes: id 1, length 16, then two 64-bit sizes, the unpacked one first,
    // opposite to the classic fields.
    if (e.zip64) {
        append16le(out, 1), append16le(out, 16), append64le(out, e.size), append64le(out, e.packed.size());
    }
    out.insert(out.end(), e.packed.begin(), e.packed.end());
}

void appendCentral(ByteVector& out, const ZipEntry& e, std::uint64_t offset) {
    appendText(out, "PK\1\2");
    append16le(out, 0x0314);
    append16le(out, e.zip64 ? 45 : 20);
    append16le(out, e.flags);
    append16le(out, e.method);
    // Time 0 in the low half, date 0x0021 in the high half: month 1 << 5 | day 1, which is
    // 1980-01-01.
    append32le(out, 0x00210000);
    append32le(out, e.crc);
    append32le(out, narrow(e.packed.size(), e.zip64));
    append32le(out, narrow(e.size, e.zip64));
    append16le(out, e.name.size());
    append16le(out, e.zip64 ? 28 : 0);
    append16le(out, 0);               // comment
    append16le(out, 0);               // disk
    append16le(out, 0);               // internal attributes
    append32le(out, 0100644u << 16);  // external attributes: a regular file
    append32le(out, narrow(offset, e.zip64));
    appendText(out, e.name);
    if (e.zip64) {
        append16le(out, 1), append16le(out, 24), append64le(out, e.size), append64le(out, e.packed.size());
        append64le(out, offset);
    }
}

void appendEnd(ZipLayout& zip, std::size_t count, const ZipOptions& options) {
    ByteVector& out = zip.bytes;
    // Taken before an end record is appended, which would otherwise count as directory.
    const std::uint64_t directorySize = out.size() - zip.directory;
    if (options.zip64End) {
        zip.zip64Record = out.size();
        appendText(out, "PK\6\6");
        // The record's size without its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        append64le(out, 44);
        append16le(out, 45), append16le(out, 45), append32le(out, 0), append32le(out, 0);
        append64le(out, count), append64le(out, count), append64le(out, directorySize), append64le(out, zip.directory);
        zip.locator = out.size();
        appendText(out, "PK\6\7");
        append32le(out, 0), append64le(out, zip.zip64Record), append32le(out, 1);
    }
    zip.end = out.size();
    appendText(out, "PK\5\6");
    const std::uint64_t count16 = options.zip64End ? 0xFFFF : count;
    append16le(out, 0), append16le(out, 0), append16le(out, count16), append16le(out, count16);
    append32le(out, narrow(directorySize, options.zip64End));
    append32le(out, narrow(zip.directory, options.zip64End));
    append16le(out, options.comment.size());
    appendText(out, options.comment);
}

}  // namespace

ZipEntry storedEntry(std::string name, std::vector<std::uint8_t> data) {
    const std::uint32_t crc = crc32Of(data);
    const std::uint64_t size = data.size();
    return ZipEntry{std::move(name), 0, data, data, crc, size};
}

ZipEntry deflatedEntry(std::string name, std::vector<std::uint8_t> data, int level) {
    // Packed bytes, CRC and size are all taken before the return moves `data` away.
    std::vector<std::uint8_t> packed = rawDeflate(data, level);
    const std::uint32_t crc = crc32Of(data);
    const std::uint64_t size = data.size();
    return ZipEntry{std::move(name), 8, std::move(data), std::move(packed), crc, size};
}

ZipLayout buildZip(const std::vector<ZipEntry>& entries, const ZipOptions& options) {
    ZipLayout zip;
    for (const ZipEntry& e : entries) {
        zip.locals.push_back(zip.bytes.size());
        appendLocal(zip.bytes, e);
    }
    zip.directory = zip.bytes.size();
    zip.centrals.resize(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
        // With three entries reversed, k = 0 writes entry 2 first; `centrals` is still filled by
        // entry index.
        const std::size_t i = options.reverseDirectory ? entries.size() - 1 - k : k;
        zip.centrals[i] = zip.bytes.size();
        appendCentral(zip.bytes, entries[i], zip.locals[i]);
    }
    appendEnd(zip, entries.size(), options);
    // Inserted last, so that recorded and stored offsets stay relative to the archive: a header
    // lies in `bytes` at prefix.size() plus its offset.
    zip.bytes.insert(zip.bytes.begin(), options.prefix.begin(), options.prefix.end());
    return zip;
}

}  // namespace testsupport
