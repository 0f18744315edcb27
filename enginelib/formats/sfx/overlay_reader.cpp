#include "enginelib/formats/sfx/overlay_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/com_ptr.h"
#include "enginelib/formats/sfx/executable_image.h"
#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/sub_stream.h"
#include "enginelib/formats/zip/zip_directory.h"
#include "enginelib/formats/zip/zip_empty.h"

namespace enginelib::sfx {
namespace {

constexpr Byte kZipId = 0x01;
constexpr Byte kRarId = 0x03;
constexpr Byte kSevenZipId = 0x07;
constexpr Byte kCabId = 0x08;
constexpr Byte kNsisId = 0x09;
constexpr Byte kRar5Id = 0xCC;
constexpr Byte kSquashFsId = 0xD2;

// Self-extractors put their archive at the end of the image or pad it to
// the next sector or page; nothing looks further than this past the image.
constexpr UInt64 kAlignment = 512;
constexpr UInt64 kMaxScan = 1 << 20;
// Each candidate costs an attempt to open it; forged signatures at every
// aligned position must not turn into thousands of attempts.
constexpr std::size_t kMaxCandidates = 16;

struct Signature {
    Byte formatId;
    // Where the signature lies from the archive's start.
    std::size_t at;
    std::array<Byte, 16> bytes;
    std::size_t size;
};

// Longest first: a rar5 signature starts like a rar4 one. A cabinet's
// signature is followed by a reserved field of zeros. An AppImage is its
// runtime's ELF image with a SquashFS image right after it. An NSIS
// installer's data block starts with flags, then its signature.
constexpr std::array<Signature, 6> kSignatures{{
    {kNsisId, 4, {0xEF, 0xBE, 0xAD, 0xDE, 'N', 'u', 'l', 'l', 's', 'o', 'f', 't', 'I', 'n', 's', 't'}, 16},
    {kRar5Id, 0, {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00}, 8},
    {kCabId, 0, {'M', 'S', 'C', 'F', 0, 0, 0, 0}, 8},
    {kRarId, 0, {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00}, 7},
    {kSevenZipId, 0, {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C}, 6},
    {kSquashFsId, 0, {'h', 's', 'q', 's'}, 4},
}};

// An NSIS installer's checksum covers the program before its data block
// too: its reader is given the whole file, and finds the block itself.
bool readsWholeFile(Byte formatId) { return formatId == kNsisId; }

// An archive found in the file: its format and where it starts.
struct Embedded {
    Byte formatId;
    UInt64 offset;
};

std::optional<Byte> signatureAt(BoundedReader& reader, UInt64 position) {
    std::array<Byte, 20> bytes{};
    std::size_t got = 0;
    if (reader.readSome(position, bytes.data(), bytes.size(), got) != S_OK) {
        return std::nullopt;
    }
    for (const Signature& signature : kSignatures) {
        if (got >= signature.at + signature.size &&
            std::memcmp(bytes.data() + signature.at, signature.bytes.data(), signature.size) == 0) {
            return signature.formatId;
        }
    }
    return std::nullopt;
}

// The image end, then every aligned position after it within the scan.
std::vector<Embedded> signedArchives(BoundedReader& reader, UInt64 imageEnd) {
    std::vector<Embedded> found;
    const UInt64 last = std::min(reader.size(), imageEnd + kMaxScan);
    for (UInt64 position = imageEnd; position < last && found.size() < kMaxCandidates;
         position = (position / kAlignment + 1) * kAlignment) {
        if (const std::optional<Byte> format = signatureAt(reader, position)) {
            found.push_back({*format, position});
        }
    }
    return found;
}

// A zip is found from its end record at the end of the file; it starts
// after the image, or at the file's start when its offsets count from
// there (the self-extractor's writer adjusted them).
// A zip without entries has no directory to place it by: it is the
// overlay itself, when the file ends with its end record.
HRESULT addZipArchive(IInStream& input, UInt64 size, UInt64 imageEnd, std::vector<Embedded>& candidates) {
    ZipDirectory directory;
    const HRESULT read = ZipDirectory::read(input, size, directory);
    if (read == S_OK && (directory.archiveStart() == 0 || directory.archiveStart() >= imageEnd)) {
        candidates.push_back(Embedded{kZipId, directory.archiveStart()});
    }
    if (read != S_FALSE) {
        return read;
    }
    BoundedReader reader(input, size);
    const HRESULT empty = imageEnd < size ? isEmptyZip(reader) : S_FALSE;
    if (empty == S_OK) {
        candidates.push_back(Embedded{kZipId, imageEnd});
    }
    return empty == S_FALSE ? S_OK : empty;
}

class OverlayReader final : public FormatReader {
public:
    explicit OverlayReader(InnerReaderFactory makeInner) : m_makeInner(makeInner) {}

    HRESULT open(IInStream& input, UInt64 size, PasswordRequest& password) override {
        BoundedReader reader(input, size);
        const std::optional<UInt64> imageEnd = executableImageEnd(reader);
        if (!imageEnd) {
            return S_FALSE;
        }
        std::vector<Embedded> candidates = signedArchives(reader, *imageEnd);
        if (const HRESULT found = addZipArchive(input, size, *imageEnd, candidates); found != S_OK) {
            return found;
        }
        for (const Embedded& candidate : candidates) {
            if (const HRESULT status = openInner(input, size, candidate, password); status != S_FALSE) {
                return status;
            }
        }
        return S_FALSE;
    }

    const std::vector<Item>& items() const override { return m_inner ? m_inner->items() : m_noItems; }

    // The inner decoders read the archive's part of `input`, the stream
    // that open was given, through the view made then.
    std::unique_ptr<ItemDecoder> newDecoder(IInStream&) const override { return m_inner->newDecoder(*m_view.get()); }

private:
    HRESULT openInner(IInStream& input, UInt64 size, const Embedded& candidate, PasswordRequest& password) {
        std::unique_ptr<FormatReader> inner = m_makeInner(candidate.formatId);
        if (!inner) {
            return S_FALSE;
        }
        const UInt64 start = readsWholeFile(candidate.formatId) ? 0 : candidate.offset;
        const ComPtr<SubStream> view(new SubStream(input, start, size - start));
        const HRESULT status = inner->open(*view.get(), view->size(), password);
        if (status == S_OK) {
            m_inner = std::move(inner);
            m_view = view;
        }
        return status;
    }

    const InnerReaderFactory m_makeInner;
    ComPtr<SubStream> m_view;
    std::unique_ptr<FormatReader> m_inner;
    const std::vector<Item> m_noItems;
};

}  // namespace

std::unique_ptr<FormatReader> makeOverlayReader(InnerReaderFactory makeInner) {
    return std::make_unique<OverlayReader>(makeInner);
}

}  // namespace enginelib::sfx
