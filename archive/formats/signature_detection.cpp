#include "archive/formats/signature_detection.h"

#include <algorithm>
#include <array>

#include "archive/bit_exception.h"
#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/cab/cab_probe.h"
#include "enginelib/formats/iso/udf_probe.h"
#include "enginelib/formats/lzh/lzh_probe.h"
#include "enginelib/formats/mslz/mslz_probe.h"
#include "enginelib/formats/streams/stream_probe.h"
#include "enginelib/formats/tar/tar_header.h"
#include "enginelib/formats/vdisk/dmg_trailer.h"
#include "enginelib/formats/vdisk/vhdx_probe.h"
#include "enginelib/formats/zip/zip_probe.h"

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

const std::array<OffsetSignature, 13> offsetSignatureTable = {{
    {0x2D6C680000000000, 0x02, 3, Lzh},
    {0x4E54465320202020, 0x03, 8, Ntfs},
    {0x4E756C6C736F6674, 0x08, 8, Nsis},
    {0x436F6D7072657373, 0x10, 8, CramFs},
    {0x7F10DABE00000000, 0x40, 4, Vdi},
    {0x7573746172000000, 0x101, 5, Tar},
    {0x4546492050415254, 0x200, 8, Gpt},
    // A disk of 4096-byte sectors has its GPT header there; its protective
    // MBR's 0x55AA would otherwise send it to the Fat class.
    {0x4546492050415254, 0x1000, 8, Gpt},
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
// a tar header without the ustar magic, an LZH archive of a method the
// table does not name, a UDF image without an ISO 9660 descriptor, the
// MS-DOS compressed files other than SZDD (KWAJ, QBasic's SZDD), a VHDX
// image by its file type identifier, the zstd, lz4 and lzip streams the
// tables do not know, a plausible Lzma86 header, and last a cabinet after
// other data. Each is its reader's own probe.

std::uint64_t streamSize(IInStream* stream) {
    UInt64 size = 0;
    if (stream->Seek(0, STREAM_SEEK_END, &size) != S_OK) {
        return 0;
    }
    return size;
}

bool isTarByChecksum(enginelib::BoundedReader& reader) {
    enginelib::tar::Block header{};
    return reader.readAt(0, header.data(), header.size()) == S_OK && enginelib::tar::isHeaderByChecksum(header);
}

bool isLzhByOtherMethod(enginelib::BoundedReader& reader) {
    std::array<Byte, 21> header{};
    return reader.readAt(0, header.data(), header.size()) == S_OK &&
           enginelib::isLzhByOtherMethod(header.data(), header.size());
}

const BitArchiveFormat* compressedStream(enginelib::BoundedReader& reader) {
    switch (enginelib::streams::probeCompressedStream(reader)) {
        case enginelib::streams::CompressedStream::kZstd:
            return &Zstd;
        case enginelib::streams::CompressedStream::kLz4:
            return &Lz4;
        case enginelib::streams::CompressedStream::kLzip:
            return &Lzip;
        case enginelib::streams::CompressedStream::kLzma86:
            return &Lzma86;
        default:
            return nullptr;
    }
}

bool isVhdx(enginelib::BoundedReader& reader) {
    std::array<Byte, enginelib::vdisk::kVhdxSignatureSize> signature{};
    return reader.readAt(0, signature.data(), signature.size()) == S_OK &&
           enginelib::vdisk::isVhdxSignature(signature.data(), signature.size());
}

bool isMslzOfOtherMagic(enginelib::BoundedReader& reader) {
    std::array<Byte, enginelib::mslz::kMagicSize> magic{};
    return reader.readAt(0, magic.data(), magic.size()) == S_OK &&
           enginelib::mslz::probeMslz(magic.data(), magic.size()) != enginelib::mslz::Kind::kNone;
}

const BitArchiveFormat* matchWithoutLeadingSignature(IInStream* stream) {
    enginelib::BoundedReader reader(*stream, streamSize(stream));
    if (enginelib::isZipByEndRecord(reader)) {
        return &Zip;
    }
    if (isTarByChecksum(reader)) {
        return &Tar;
    }
    if (isLzhByOtherMethod(reader)) {
        return &Lzh;
    }
    if (enginelib::hasUdfRecognitionSequence(reader)) {
        return &Udf;
    }
    if (isMslzOfOtherMagic(reader)) {
        return &Mslz;
    }
    if (isVhdx(reader)) {
        return &Vhdx;
    }
    if (const BitArchiveFormat* format = compressedStream(reader)) {
        return format;
    }
    // The one probe that reads the whole stream comes last.
    if (enginelib::cab::hasCabinetInside(reader)) {
        return &Cab;
    }
    return nullptr;
}

// A UDIF image (.dmg) starts with its first chunk, often a bzip2 or xz
// stream the tables would name; only its trailer tells it, and nothing else
// ends in one.
bool isDmgByTrailer(IInStream* stream) {
    enginelib::BoundedReader reader(*stream, streamSize(stream));
    return enginelib::vdisk::isDmgByTrailer(reader);
}

const BitArchiveFormat& rewound(IInStream* stream, const BitArchiveFormat& format) {
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    return format;
}

}  // namespace

const BitArchiveFormat& detectFormatBySignature(IInStream* stream) {
    if (isDmgByTrailer(stream)) {
        return rewound(stream, Dmg);
    }
    if (const BitArchiveFormat* format = matchLeadingBytes(readKeyAt(stream, 0, 8))) {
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
