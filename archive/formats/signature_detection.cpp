#include "archive/formats/signature_detection.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "archive/bit_exception.h"

namespace arc {

using namespace BitFormats;

// Built right after the extension table, before the module's bootstrap.
__attribute__((init_priority(1001))) const std::unordered_map<std::uint64_t, FormatRef> signatureTable = {
    {0x526172211A070000, Rar},
    {0x526172211A070100, Rar5},
    {0x377ABCAF271C0000, SevenZip},
    {0x425A680000000000, BZip2},
    {0x1F8B080000000000, GZip},
    {0x4D5357494D000000, Wim},
    {0xFD377A585A000000, Xz},
    {0x504B000000000000, Zip},
    {0x4552000000000000, Apm},
    {0x60EA000000000000, Arj},
    {0x4D53434600000000, Cab},
    {0x4954534603000000, Chm},
    {0xD0CF11E0A1B11AE1, Compound},
    {0xC771000000000000, Cpio},
    {0x71C7000000000000, Cpio},
    {0x3037303730000000, Cpio},
    {0x213C617263683E00, Ar},
    {0x7F454C4600000000, Elf},
    {0x4D5A000000000000, Pe},
    {0x464C560100000000, Flv},
    {0x5D00000000000000, Lzma},
    {0x015D000000000000, Lzma86},
    {0xCEFAEDFE00000000, MachO},
    {0xCFFAEDFE00000000, MachO},
    {0xFEEDFACE00000000, MachO},
    {0xFEEDFACF00000000, MachO},
    {0xCAFEBABE00000000, Mub},
    {0xB9FAF10E00000000, Mub},
    {0x535A444488F02733, Mslz},
    {0x8FAFAC8400000000, Ppmd},
    {0x514649FB00000000, QCow},
    {0xEDABEEDB00000000, Rpm},
    {0x7371736800000000, SquashFs},
    {0x6873717300000000, SquashFs},
    {0x7368737100000000, SquashFs},
    {0x7173687300000000, SquashFs},
    {0x4657530000000000, Swf},
    {0x4357530000000000, SwfCompressed},
    {0x5A57530000000000, SwfCompressed},
    {0x565A000000000000, Te},
    {0x4B444D0000000000, Vmdk},
    {0x3C3C3C2000000000, Vdi},
    {0x636F6E6563746978, Vhd},
    {0x78617221001C0000, Xar},
    {0x1F9D000000000000, Z},
    {0x1FA0000000000000, Z},
};

const std::array<OffsetSignature, 12> offsetSignatureTable = {{
    {0x2D6C680000000000, 0x02, 3, Lzh},
    {0x4E54465320202020, 0x03, 8, Ntfs},
    {0x4E756C6C736F6674, 0x08, 8, Nsis},
    {0x436F6D7072657373, 0x10, 8, CramFs},
    {0x7F10DABE00000000, 0x40, 4, Vdi},
    {0x7573746172000000, 0x101, 5, Tar},
    {0x4546492050415254, 0x200, 8, Gpt},
    {0x55AA000000000000, 0x1FE, 2, Fat},
    {0x4244000000000000, 0x400, 2, Hfs},
    {0x482B000400000000, 0x400, 4, Hfs},
    {0x4858000500000000, 0x400, 4, Hfs},
    {0x53EF000000000000, 0x438, 2, Ext},
}};

namespace {

constexpr std::uint64_t kIsoSignature = 0x4344303031000000;  // "CD001"
constexpr std::uint64_t kUdfSignature = 0x4E53523000000000;  // "NSR0"
constexpr std::uint64_t kIsoDescriptorOffset = 0x8001;
constexpr std::uint64_t kDescriptorSize = 0x800;
constexpr std::uint64_t kUdfDescriptorCount = 15;
constexpr int kLeadingLookups = 7;  // eight down to two leading bytes

// Reads `size` bytes at the current position into a zeroed buffer, so bytes
// the stream does not deliver count as zero, and keys them big-endian.
std::uint64_t readKey(IInStream* stream, UInt32 size) {
    Byte buffer[8] = {};
    stream->Read(buffer, size, nullptr);
    std::uint64_t key = 0;
    for (const Byte byte : buffer) {
        key = (key << 8) | byte;
    }
    return key;
}

std::uint64_t readKeyAt(IInStream* stream, std::uint64_t offset, UInt32 size) {
    stream->Seek(static_cast<Int64>(offset), STREAM_SEEK_SET, nullptr);
    return readKey(stream, size);
}

const BitArchiveFormat* matchLeadingBytes(std::uint64_t key) {
    std::uint64_t mask = ~std::uint64_t{0};
    for (int lookup = 0; lookup < kLeadingLookups; ++lookup) {
        const auto found = signatureTable.find(key);
        if (found != signatureTable.end()) {
            return &found->second.get();
        }
        mask <<= 8;
        key &= mask;
    }
    return nullptr;
}

const BitArchiveFormat* matchOffsetSignatures(IInStream* stream) {
    for (const OffsetSignature& entry : offsetSignatureTable) {
        if (readKeyAt(stream, entry.offset, static_cast<UInt32>(entry.size)) == entry.signature) {
            return &entry.format;
        }
    }
    return nullptr;
}

bool hasUdfDescriptor(IInStream* stream) {
    for (std::uint64_t k = 1; k <= kUdfDescriptorCount; ++k) {
        if (readKeyAt(stream, kIsoDescriptorOffset + k * kDescriptorSize, 4) == kUdfSignature) {
            return true;
        }
    }
    return false;
}

// ---- Archives whose signature is not at the start ----------------------
// Tried only when nothing above matched: a zip with data in front of it,
// a tar header without the ustar magic, a UDF image without an ISO 9660
// descriptor.

constexpr std::size_t kZipEndRecordSize = 22;
constexpr std::size_t kZipMaxComment = 0xFFFF;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64RecordSize = 56;

std::uint64_t streamSize(IInStream* stream) {
    UInt64 size = 0;
    if (stream->Seek(0, STREAM_SEEK_END, &size) != S_OK) {
        return 0;
    }
    return size;
}

// Exactly `size` bytes at `offset`, or nothing when the stream holds fewer.
std::vector<Byte> readBytesAt(IInStream* stream, std::uint64_t offset, std::size_t size) {
    std::vector<Byte> bytes(size);
    if (stream->Seek(static_cast<Int64>(offset), STREAM_SEEK_SET, nullptr) != S_OK) {
        return {};
    }
    std::size_t done = 0;
    while (done < size) {
        UInt32 got = 0;
        if (stream->Read(bytes.data() + done, static_cast<UInt32>(size - done), &got) != S_OK || got == 0) {
            return {};
        }
        done += got;
    }
    return bytes;
}

std::uint64_t littleEndian(const Byte* p, int size) {
    std::uint64_t value = 0;
    for (int i = size; i-- > 0;) {
        value = (value << 8) | p[i];
    }
    return value;
}

bool hasZipSignature(const Byte* p, Byte third, Byte fourth) {
    return p[0] == 'P' && p[1] == 'K' && p[2] == third && p[3] == fourth;
}

// The directory the end record describes, at its stated offset moved by
// the data put before the archive: it starts with an entry, or is empty.
bool zipDirectoryAt(IInStream* stream, std::uint64_t offset, std::uint64_t size, std::uint64_t recordPosition) {
    if (offset > recordPosition || size > recordPosition - offset) {
        return false;
    }
    const std::uint64_t prefix = recordPosition - (offset + size);
    if (size == 0) {
        return true;
    }
    const std::vector<Byte> entry = readBytesAt(stream, offset + prefix, 4);
    return !entry.empty() && hasZipSignature(entry.data(), 1, 2);
}

// A zip64 end record right before its locator describes the directory.
bool zip64DirectoryBefore(IInStream* stream, std::uint64_t locatorPosition) {
    if (locatorPosition < kZip64RecordSize) {
        return false;
    }
    const std::uint64_t recordPosition = locatorPosition - kZip64RecordSize;
    const std::vector<Byte> record = readBytesAt(stream, recordPosition, kZip64RecordSize);
    return !record.empty() && hasZipSignature(record.data(), 6, 6) &&
           zipDirectoryAt(stream, littleEndian(record.data() + 48, 8), littleEndian(record.data() + 40, 8),
                          recordPosition);
}

// The end-of-central-directory record closes a zip wherever the archive
// starts: it is the last one in the tail, its comment ends the stream.
bool isZipByEndRecord(IInStream* stream) {
    const std::uint64_t size = streamSize(stream);
    const std::size_t tailSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kZipMaxComment + kZipEndRecordSize + kZip64LocatorSize));
    if (tailSize < kZipEndRecordSize) {
        return false;
    }
    const std::uint64_t tailStart = size - tailSize;
    const std::vector<Byte> tail = readBytesAt(stream, tailStart, tailSize);
    if (tail.empty()) {
        return false;
    }
    for (std::size_t at = tailSize - kZipEndRecordSize + 1; at-- > 0;) {
        const Byte* record = tail.data() + at;
        if (!hasZipSignature(record, 5, 6)) {
            continue;
        }
        if (at + kZipEndRecordSize + littleEndian(record + 20, 2) != tailSize) {
            return false;
        }
        const std::uint64_t recordPosition = tailStart + at;
        if (at >= kZip64LocatorSize && hasZipSignature(record - kZip64LocatorSize, 6, 7)) {
            return zip64DirectoryBefore(stream, recordPosition - kZip64LocatorSize);
        }
        return zipDirectoryAt(stream, littleEndian(record + 16, 4), littleEndian(record + 12, 4), recordPosition);
    }
    return false;
}

constexpr std::size_t kTarBlock = 512;
constexpr std::size_t kTarChecksumAt = 148;
constexpr std::size_t kTarChecksumSize = 8;

// The header's checksum field: octal digits after optional spaces, ended
// by a space or NUL (or the field's end).
std::optional<std::uint32_t> tarChecksumField(const Byte* field) {
    std::size_t i = 0;
    while (i < kTarChecksumSize && field[i] == ' ') {
        ++i;
    }
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (; i < kTarChecksumSize && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
        value = value * 8 + static_cast<std::uint32_t>(field[i] - '0');
    }
    if (digits == 0 || (i < kTarChecksumSize && field[i] != ' ' && field[i] != '\0')) {
        return std::nullopt;
    }
    return value;
}

// A tar header that predates (or leaves out) the ustar magic: a name, and
// a checksum that matches the header's unsigned byte sum, the checksum
// field counted as spaces.
bool isTarByChecksum(IInStream* stream) {
    const std::vector<Byte> header = readBytesAt(stream, 0, kTarBlock);
    if (header.empty() || header[0] == 0) {
        return false;
    }
    const std::optional<std::uint32_t> stated = tarChecksumField(header.data() + kTarChecksumAt);
    if (!stated) {
        return false;
    }
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < kTarBlock; ++i) {
        const bool inField = i >= kTarChecksumAt && i < kTarChecksumAt + kTarChecksumSize;
        sum += inField ? Byte{' '} : header[i];
    }
    return sum == *stated;
}

constexpr std::size_t kLzhHeaderLevelAt = 20;
constexpr Byte kLzhMaxHeaderLevel = 3;

// An LZH archive whose first member uses a method other than the "-lh"
// family the signature table knows: "-lz4-", "-lz5-", "-lzs-" (LArc) or
// "-pm0-" to "-pm2-" (PMarc), with a header level LZH defines.
bool isLzhByOtherMethod(IInStream* stream) {
    const std::vector<Byte> header = readBytesAt(stream, 0, kLzhHeaderLevelAt + 1);
    if (header.size() <= kLzhHeaderLevelAt || header[2] != '-' || header[6] != '-') {
        return false;
    }
    const std::string family(header.begin() + 3, header.begin() + 5);
    const Byte variant = header[5];
    const bool known = (family == "lz" && (variant == '4' || variant == '5' || variant == 's')) ||
                       (family == "pm" && variant >= '0' && variant <= '2');
    return known && header[kLzhHeaderLevelAt] <= kLzhMaxHeaderLevel;
}

constexpr std::uint64_t kVolumeRecognitionStart = 16 * kDescriptorSize;
constexpr int kMaxRecognitionDescriptors = 64;

// The volume recognition sequence of a UDF image that carries no ISO 9660
// descriptor: BEA01, then NSR02 or NSR03, then TEA01, in consecutive
// 2048-byte sectors from sector 16.
bool hasUdfRecognitionSequence(IInStream* stream) {
    enum class Seen { Nothing, Beginning, Nsr } seen = Seen::Nothing;
    for (int k = 0; k < kMaxRecognitionDescriptors; ++k) {
        const std::vector<Byte> descriptor = readBytesAt(stream, kVolumeRecognitionStart + k * kDescriptorSize, 6);
        if (descriptor.empty()) {
            return false;
        }
        const std::string identifier(descriptor.begin() + 1, descriptor.end());
        if (identifier == "BEA01") {
            seen = Seen::Beginning;
        } else if ((identifier == "NSR02" || identifier == "NSR03") && seen == Seen::Beginning) {
            seen = Seen::Nsr;
        } else if (identifier == "TEA01") {
            if (seen == Seen::Nsr) {
                return true;
            }
            seen = Seen::Nothing;
        } else if (identifier != "BOOT2" && identifier != "CDW02" && identifier != "CD001") {
            return false;
        }
    }
    return false;
}

const BitArchiveFormat* matchWithoutLeadingSignature(IInStream* stream) {
    if (isZipByEndRecord(stream)) {
        return &Zip;
    }
    if (isTarByChecksum(stream)) {
        return &Tar;
    }
    if (isLzhByOtherMethod(stream)) {
        return &Lzh;
    }
    if (hasUdfRecognitionSequence(stream)) {
        return &Udf;
    }
    return nullptr;
}

const BitArchiveFormat& rewound(IInStream* stream, const BitArchiveFormat& format) {
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    return format;
}

}  // namespace

const BitArchiveFormat& detectFormatBySignature(IInStream* stream) {
    if (const BitArchiveFormat* format = matchLeadingBytes(readKey(stream, 8))) {
        return rewound(stream, *format);
    }
    if (const BitArchiveFormat* format = matchOffsetSignatures(stream)) {
        return rewound(stream, *format);
    }
    if (readKeyAt(stream, kIsoDescriptorOffset, 5) == kIsoSignature) {
        return rewound(stream, hasUdfDescriptor(stream) ? Udf : Iso);
    }
    if (const BitArchiveFormat* format = matchWithoutLeadingSignature(stream)) {
        return rewound(stream, *format);
    }
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    throw BitException("Cannot detect the format of the file", E_FAIL);
}

}  // namespace arc
