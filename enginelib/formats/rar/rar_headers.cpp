/*
 * Walks a RAR archive block by block and gathers a RarFileHeader for each file block. Both walks
 * have one shape: match the signature, read the block's start, check its size, read the header
 * whole, check its CRC, parse it, then step over the header and its packed data. Damage or
 * truncation ends a walk with S_OK and the files found so far; only a missing signature or a
 * stream failure gives another status. RAR 4 fields mostly sit at fixed offsets, while RAR 5
 * fields vary in length and must be taken in order through one VintCursor.
 */
#include "enginelib/formats/rar/rar_headers.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/item.h"
#include "enginelib/core/name_decoding.h"
#include "platform/utf.h"

namespace enginelib {
namespace {

// The two signatures agree in their first six bytes and part at the seventh (0x00 against 0x01),
// so neither walk accepts the other's archives.
constexpr std::array<Byte, 7> kRar4Signature{0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr std::array<Byte, 8> kRar5Signature{0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};

// RAR 4 blocks: CRC16 (2), type (1), flags (2), header size (2).
constexpr std::size_t kRar4BlockPrefix = 7;
constexpr Byte kRar4MainHead = 0x73;
constexpr Byte kRar4FileHead = 0x74;
constexpr Byte kRar4EndHead = 0x7B;
constexpr UInt16 kRar4MainHeadersEncrypted = 0x0080;
constexpr UInt16 kRar4LongBlock = 0x8000;  // a 32-bit data size follows the prefix
// Flag values have a meaning only within their own block type, so the type must be checked before
// any of the file bits is tested.
constexpr UInt16 kRar4FileEncrypted = 0x0004;
constexpr UInt16 kRar4FileSolid = 0x0010;
constexpr UInt16 kRar4FileDirectoryMask = 0x00E0;
constexpr UInt16 kRar4FileLarge = 0x0100;
constexpr UInt16 kRar4FileUnicode = 0x0200;
// Pack size, unpacked size, host OS, CRC, time, version, method, name size,
// attributes: the fixed part of a file header after the block prefix.
constexpr std::size_t kRar4FileFixed = kRar4BlockPrefix + 25;

// RAR 5 blocks: CRC32 (4), header size (vint), then the header itself.
constexpr UInt64 kRar5MaxHeaderSize = 2 * 1024 * 1024;
constexpr UInt64 kRar5FileHead = 2;
constexpr UInt64 kRar5EncryptionHead = 4;
constexpr UInt64 kRar5EndHead = 5;
constexpr UInt64 kRar5HasExtraArea = 0x0001;
constexpr UInt64 kRar5HasData = 0x0002;
// These bits belong to the file flags, a separate field from the block flags above: 0x0001 means
// an extra area there and a directory here.
constexpr UInt64 kRar5FileIsDir = 0x0001;
constexpr UInt64 kRar5FileHasTime = 0x0002;
constexpr UInt64 kRar5FileHasCrc = 0x0004;
constexpr UInt64 kRar5FileSizeUnknown = 0x0008;
constexpr UInt64 kRar5CompressionSolid = 0x0040;
constexpr UInt64 kRar5ExtraEncryption = 0x01;

// `size` may be at most 8, the length of the local buffer. A read status other than S_OK goes back
// unchanged, so the S_FALSE of a failed match and that of a short read look the same to the
// caller.
HRESULT hasSignature(BoundedReader& reader, const Byte* signature, std::size_t size) {
    std::array<Byte, 8> start{};
    const HRESULT status = reader.readAt(0, start.data(), size);
    if (status != S_OK) {
        return status;
    }
    return std::memcmp(start.data(), signature, size) == 0 ? S_OK : S_FALSE;
}

UInt32 crc32Of(const Byte* data, std::size_t size) {
    return static_cast<UInt32>(crc32(crc32(0, nullptr, 0), data, static_cast<uInt>(size)));
}

// RAR 4 names keep the separators of the system that made them.
std::u16string withForwardSlashes(std::u16string path) {
    // Backslashes are replaced first, so that a trailing one is stripped as well: "dir\" becomes
    // "dir/" and then "dir".
    std::replace(path.begin(), path.end(), u'\\', u'/');
    return withoutTrailingSlashes(std::move(path));
}

// RAR's compact form of a UTF-16 name, which leans on the OEM name before
// it: a high byte shared by many characters, then two-bit opcodes (four to a
// flag byte) that take one low byte with a zero or the shared high byte,
// a whole character, or a run copied from the OEM name (with a correction
// added to its bytes).
std::optional<std::u16string> decodeRarUnicode(const std::string& oem, const Byte* data, std::size_t size) {
    if (size == 0) {
        return std::nullopt;
    }
    // Runs stop at the OEM name's length and every other opcode uses up at least one input byte,
    // so this bounds the output by the size of the input.
    const std::size_t maxUnits = oem.size() + size;
    // The shared high byte, already shifted into place: 0x04 gives 0x0400, and opcode 1 with a low
    // byte of 0x34 then yields 0x0434.
    const char16_t high = static_cast<char16_t>(data[0] << 8);
    std::size_t pos = 1;
    unsigned flags = 0;
    int flagBits = 0;
    std::u16string name;
    auto byteAt = [&](std::size_t at) -> std::optional<Byte> {
        return at < size ? std::optional<Byte>(data[at]) : std::nullopt;
    };
    while (pos < size && name.size() < maxUnits) {
        if (flagBits == 0) {
            flags = data[pos++];
            flagBits = 8;
        }
        // Opcodes come from the top of the flag byte downwards: 0x1B (00 01 10 11) runs cases 0,
        // 1, 2 and 3 in that order.
        flagBits -= 2;
        // Each opcode needs at least one byte. A flag byte that ends the data has none, and the
        // whole decoding fails so that decodeRar4Name can fall back to the OEM name.
        const std::optional<Byte> first = byteAt(pos);
        if (!first) {
            return std::nullopt;
        }
        switch ((flags >> flagBits) & 3) {
            case 0:
                name.push_back(*first);
                pos += 1;
                break;
            case 1:
                name.push_back(static_cast<char16_t>(high | *first));
                pos += 1;
                break;
            case 2: {
                const std::optional<Byte> second = byteAt(pos + 1);
                if (!second) {
                    return std::nullopt;
                }
                // The low byte comes first: 0x34 0x04 gives 0x0434, whatever the shared high byte
                // is.
                name.push_back(static_cast<char16_t>(*first | *second << 8));
                pos += 2;
                break;
            }
            default: {
                // The top bit says that a correction byte follows; the low seven bits hold the run
                // length less two. 0x83 therefore means five characters with a correction, and
                // 0x03 five without.
                const bool corrected = (*first & 0x80) != 0;
                const std::optional<Byte> correction = corrected ? byteAt(pos + 1) : std::optional<Byte>(0);
                if (!correction) {
                    return std::nullopt;
                }
                pos += corrected ? 2 : 1;
                // The run copies from the same index in the OEM name as the one being written, so
                // the two names stay aligned. It ends early where the OEM name does.
                for (int run = (*first & 0x7F) + 2; run > 0 && name.size() < oem.size(); --run) {
                    const auto oemByte = static_cast<Byte>(oem[name.size()]);
                    // The corrected sum wraps within a byte before the high byte is added: 0xF0
                    // plus 0x20 gives 0x10. Uncorrected bytes get a zero high byte instead.
                    name.push_back(corrected ? static_cast<char16_t>(high | static_cast<Byte>(oemByte + *correction))
                                             : static_cast<char16_t>(oemByte));
                }
                break;
            }
        }
    }
    return name;
}

// One RAR 4 file header, read whole; `dataSize` is the packed size after it.
std::optional<RarFileHeader> parseRar4File(const std::vector<Byte>& header, UInt64& dataSize) {
    // The caller has checked that the header holds at least kRar4FileFixed (32) bytes, so the
    // reads at fixed offsets below stay inside it.
    const Byte* h = header.data();
    const UInt16 flags = le16(h + 3);
    std::size_t at = kRar4FileFixed;
    UInt64 packSize = le32(h + 7);
    UInt64 unpackedSize = le32(h + 11);
    // Large files carry the upper halves of both sizes between the fixed part and the name, which
    // moves the name from offset 32 to 40. A low half of 0 with a high half of 1 makes 4 GiB.
    if ((flags & kRar4FileLarge) != 0) {
        if (header.size() < at + 8) {
            return std::nullopt;
        }
        packSize |= static_cast<UInt64>(le32(h + at)) << 32;
        unpackedSize |= static_cast<UInt64>(le32(h + at + 4)) << 32;
        at += 8;
    }
    const std::size_t nameSize = le16(h + 26);
    if (header.size() < at + nameSize) {
        return std::nullopt;
    }
    RarFileHeader file;
    file.path = decodeRar4Name(std::string(reinterpret_cast<const char*>(h + at), nameSize),
                               (flags & kRar4FileUnicode) != 0);
    // All three bits must be set: a value of 0x20 or 0xC0 under the mask is still a file.
    file.isDir = (flags & kRar4FileDirectoryMask) == kRar4FileDirectoryMask;
    if (!file.isDir) {
        file.size = unpackedSize;
    }
    file.encrypted = (flags & kRar4FileEncrypted) != 0;
    file.solid = (flags & kRar4FileSolid) != 0;
    // Set only on success; on a failed parse the caller ends the walk and never uses it.
    dataSize = packSize;
    return file;
}

// Reads a RAR 5 variable-length integer (7 bits a byte, low first).
class VintCursor {
public:
    VintCursor(const Byte* data, std::size_t size) : m_data(data), m_size(size) {}

    // Empty when the data runs out or when ten bytes pass without a final one, and the position
    // has moved by then. For example, 0x96 0x01 gives 0x16 + (1 << 7) = 150.
    std::optional<UInt64> next() {
        UInt64 value = 0;
        for (int shift = 0; shift < 64 && m_pos < m_size; shift += 7) {
            const Byte byte = m_data[m_pos++];
            value |= static_cast<UInt64>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) {
                return value;
            }
        }
        return std::nullopt;
    }

    std::optional<UInt32> next32() {
        if (m_size - m_pos < 4) {
            return std::nullopt;
        }
        m_pos += 4;
        return le32(m_data + m_pos - 4);
    }

    // The count is compared with what is left, not added to the position, so a huge value from the
    // archive cannot wrap around.
    bool skip(UInt64 count) {
        if (count > m_size - m_pos) {
            return false;
        }
        m_pos += static_cast<std::size_t>(count);
        return true;
    }

    std::size_t position() const { return m_pos; }
    const Byte* data() const { return m_data; }

private:
    // Borrowed: the buffer must outlive the cursor.
    const Byte* m_data;
    std::size_t m_size;
    // Never exceeds m_size, which keeps the subtractions in next32() and skip() from going below
    // zero.
    std::size_t m_pos = 0;
};

// Whether the extra area of a RAR 5 file header holds an encryption record.
std::optional<bool> hasEncryptionRecord(const Byte* extra, std::size_t size) {
    // An empty area gives false, a malformed one no value. The search ends at the first encryption
    // record, without checking that record's body or anything after it.
    VintCursor records(extra, size);
    while (records.position() < size) {
        const std::optional<UInt64> recordSize = records.next();
        const std::size_t start = records.position();
        const std::optional<UInt64> type = records.next();
        // A record's size counts its type field but not the size field itself, so a type that
        // reaches past the record is malformed.
        if (!recordSize || !type || records.position() - start > *recordSize) {
            return std::nullopt;
        }
        if (*type == kRar5ExtraEncryption) {
            return true;
        }
        // Only the rest of the record is skipped: with a size of 5 and a one-byte type, that is 4
        // bytes.
        if (!records.skip(*recordSize - (records.position() - start))) {
            return std::nullopt;
        }
    }
    return false;
}

// The fields of a RAR 5 file header after its type and flags.
std::optional<RarFileHeader> parseRar5File(VintCursor& fields, const Byte* extra, std::size_t extraSize) {
    // The order of the reads is the order of the fields. Values that are not kept, such as the
    // attributes and the host OS, must still be read to bring the cursor to the next one.
    const std::optional<UInt64> fileFlags = fields.next();
    const std::optional<UInt64> unpackedSize = fields.next();
    const std::optional<UInt64> attributes = fields.next();
    if (!fileFlags || !unpackedSize || !attributes) {
        return std::nullopt;
    }
    std::optional<UInt32> mTime;
    // The time and the CRC take up space only when their flags are set; reading an absent one
    // would shift every later field.
    if ((*fileFlags & kRar5FileHasTime) != 0 && !(mTime = fields.next32())) {
        return std::nullopt;
    }
    if ((*fileFlags & kRar5FileHasCrc) != 0 && !fields.next32()) {
        return std::nullopt;
    }
    const std::optional<UInt64> compression = fields.next();
    const std::optional<UInt64> hostOs = fields.next();
    const std::optional<UInt64> nameSize = fields.next();
    if (!compression || !hostOs || !nameSize) {
        return std::nullopt;
    }
    // Noted before skip(), which checks that the name fits in the header and moves the cursor past
    // it.
    const std::size_t nameStart = fields.position();
    if (!fields.skip(*nameSize)) {
        return std::nullopt;
    }
    const std::optional<bool> encrypted = hasEncryptionRecord(extra, extraSize);
    if (!encrypted) {
        return std::nullopt;
    }
    RarFileHeader file;
    file.encrypted = *encrypted;
    file.isDir = (*fileFlags & kRar5FileIsDir) != 0;
    // Without a usable size the field stays empty, which is different from a known size of zero.
    if (!file.isDir && (*fileFlags & kRar5FileSizeUnknown) == 0) {
        file.size = *unpackedSize;
    }
    if (mTime) {
        file.mTime = fileTimeFrom(*mTime, 0);
    }
    file.solid = (*compression & kRar5CompressionSolid) != 0;
    // Names are UTF-8 with '/' separators.
    const std::string name(reinterpret_cast<const char*>(fields.data() + nameStart), static_cast<std::size_t>(*nameSize));
    file.path = withoutTrailingSlashes(platform::fromUtf8(name));
    return file;
}

}  // namespace

std::u16string decodeRar4Name(const std::string& field, bool unicode) {
    // With the flag set but no zero byte, the field holds plain UTF-8; `zero` is then npos, and
    // the last return takes the field whole.
    const std::size_t zero = field.find('\0');
    if (unicode && zero != std::string::npos) {
        const std::string oem = field.substr(0, zero);
        const auto* encoded = reinterpret_cast<const Byte*>(field.data() + zero + 1);
        if (std::optional<std::u16string> name = decodeRarUnicode(oem, encoded, field.size() - zero - 1)) {
            return withForwardSlashes(std::move(*name));
        }
        // The compact form was empty or cut short, so the OEM name before the zero stands in for
        // it.
        return withForwardSlashes(platform::fromUtf8(oem));
    }
    // Without the unicode flag the name is in the OEM code page, which the
    // header does not name; its bytes are taken as libarchive takes them.
    return withForwardSlashes(platform::fromUtf8(field.substr(0, zero)));
}

HRESULT readRar4Headers(BoundedReader& reader, RarHeaders& headers) {
    if (const HRESULT signature = hasSignature(reader, kRar4Signature.data(), kRar4Signature.size());
        signature != S_OK) {
        return signature;
    }
    UInt64 position = kRar4Signature.size();
    for (;;) {
        std::array<Byte, kRar4BlockPrefix> prefix{};
        std::size_t got = 0;
        if (const HRESULT status = reader.readSome(position, prefix.data(), prefix.size(), got); status != S_OK) {
            return status;
        }
        // Too few bytes for another block is an ordinary end, as the end block may be absent.
        if (got < prefix.size()) {
            return S_OK;
        }
        const Byte type = prefix[2];
        const UInt16 flags = le16(prefix.data() + 3);
        const UInt16 size = le16(prefix.data() + 5);
        // The size counts the prefix, so a smaller one is damage. Refusing it keeps the CRC range
        // below from going negative, makes each step move forward, and gives parseRar4File its
        // fixed part.
        if (size < kRar4BlockPrefix || (type == kRar4FileHead && size < kRar4FileFixed)) {
            return S_OK;
        }
        std::vector<Byte> header(size);
        const HRESULT status = reader.readAt(position, header.data(), header.size());
        if (status != S_OK) {
            return status == S_FALSE ? S_OK : status;
        }
        // The stored value is the low half of a CRC-32 over all of the header but the CRC field
        // itself.
        if ((crc32Of(header.data() + 2, header.size() - 2) & 0xFFFF) != le16(header.data())) {
            return S_OK;
        }
        UInt64 dataSize = 0;
        if (type == kRar4FileHead) {
            std::optional<RarFileHeader> file = parseRar4File(header, dataSize);
            if (!file) {
                return S_OK;
            }
            headers.files.push_back(std::move(*file));
        } else if ((flags & kRar4LongBlock) != 0) {
            if (size < kRar4BlockPrefix + 4) {
                return S_OK;
            }
            // In other long blocks the data size comes right after the prefix. File blocks take
            // theirs from parseRar4File, whatever this flag says.
            dataSize = le32(header.data() + kRar4BlockPrefix);
        }
        // What follows is encrypted, so reading on would take ciphertext for block prefixes.
        if (type == kRar4MainHead && (flags & kRar4MainHeadersEncrypted) != 0) {
            headers.headersEncrypted = true;
            return S_OK;
        }
        // A data size beyond the whole stream cannot be stepped over, and stopping here also keeps
        // the sum below from overflowing. The file just added stays in the list.
        if (type == kRar4EndHead || dataSize > reader.size()) {
            return S_OK;
        }
        // A block at 20 with a 45-byte header and 1000 bytes of data puts the next one at 1065.
        position += size + dataSize;
    }
}

HRESULT readRar5Headers(BoundedReader& reader, RarHeaders& headers) {
    if (const HRESULT signature = hasSignature(reader, kRar5Signature.data(), kRar5Signature.size());
        signature != S_OK) {
        return signature;
    }
    UInt64 position = kRar5Signature.size();
    for (;;) {
        // The CRC, then the header size in at most three bytes.
        std::array<Byte, 7> prefix{};
        std::size_t got = 0;
        if (const HRESULT status = reader.readSome(position, prefix.data(), prefix.size(), got); status != S_OK) {
            return status;
        }
        // With fewer than four bytes read the cursor is empty, next() fails and the walk ends as
        // at the end of the archive.
        VintCursor sizeField(prefix.data() + 4, got < 4 ? 0 : got - 4);
        const std::optional<UInt64> headerSize = sizeField.next();
        if (!headerSize || *headerSize == 0 || *headerSize > kRar5MaxHeaderSize) {
            return S_OK;
        }
        const std::size_t sizeFieldLength = sizeField.position();
        // The CRC covers the size field as well as the header, so both are read into one buffer,
        // starting just after the CRC.
        std::vector<Byte> block(sizeFieldLength + static_cast<std::size_t>(*headerSize));
        const HRESULT status = reader.readAt(position + 4, block.data(), block.size());
        if (status != S_OK) {
            return status == S_FALSE ? S_OK : status;
        }
        if (crc32Of(block.data(), block.size()) != le32(prefix.data())) {
            return S_OK;
        }
        VintCursor fields(block.data() + sizeFieldLength, static_cast<std::size_t>(*headerSize));
        const std::optional<UInt64> type = fields.next();
        const std::optional<UInt64> flags = fields.next();
        if (!type || !flags) {
            return S_OK;
        }
        // Both start as a present zero, so that an absent field passes the check below while one
        // that could not be read fails it.
        std::optional<UInt64> extraSize = UInt64{0};
        std::optional<UInt64> dataSize = UInt64{0};
        if ((*flags & kRar5HasExtraArea) != 0) {
            extraSize = fields.next();
        }
        if ((*flags & kRar5HasData) != 0) {
            dataSize = fields.next();
        }
        // The extra area must fit in what is left of the header; otherwise `extra` would point
        // before the fields already read.
        if (!extraSize || !dataSize || *extraSize > *headerSize - fields.position()) {
            return S_OK;
        }
        if (*type == kRar5EncryptionHead) {
            headers.headersEncrypted = true;
            return S_OK;
        }
        if (*type == kRar5FileHead) {
            // The extra area is the tail of the block: 10 bytes of it in a 60-byte block start at
            // offset 50.
            const Byte* extra = block.data() + block.size() - *extraSize;
            std::optional<RarFileHeader> file = parseRar5File(fields, extra, static_cast<std::size_t>(*extraSize));
            if (!file) {
                return S_OK;
            }
            headers.files.push_back(std::move(*file));
        }
        if (*type == kRar5EndHead || *dataSize > reader.size()) {
            return S_OK;
        }
        // block.size() already includes the size field, so only the CRC's 4 bytes are added: a
        // 13-byte block at 8 without data is followed by one at 25.
        position += 4 + block.size() + *dataSize;
    }
}

}  // namespace enginelib
