/*
 * Lists the items of an ARJ archive and decodes them one at a time. open() checks the main header,
 * then listItems() walks from header to header, skipping over the packed data, and fills two
 * vectors in step: m_items with what callers see and m_places with what decoding needs. ArjDecoder
 * finds both by the same index, runs the packed bytes through PackedInput and the method's
 * decoder, and compares the CRC at the end. It refers to the reader's own vectors, so the reader
 * must outlive its decoders and must not be reopened while one is in use.
 */
#include "enginelib/formats/arj/arj_reader.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "enginelib/core/name_decoding.h"
#include "enginelib/core/output_writes.h"
#include "enginelib/core/unix_mode.h"
#include "enginelib/formats/arj/arj_decoder.h"
#include "enginelib/formats/arj/arj_headers.h"
#include "enginelib/formats/fat/dos_date_time.h"

namespace enginelib {
namespace {

using arj::BasicHeader;
using arj::FileType;
using arj::HeaderRead;
using arj::HostOs;
using arj::LocalHeader;

constexpr Byte kStored = 0;
constexpr Byte kLastMethod = 4;
// Garbling beyond this version is ARJ's stronger encryption (GOST).
constexpr Byte kLastGarblingVersion = 2;
// MS-DOS attribute bits that Windows attributes kept: read-only, hidden,
// system and archive.
constexpr UInt32 kDosAttributeMask = 0x27;
// The Unix permission bits of the access mode.
constexpr UInt32 kUnixPermissions = 07777;
constexpr UInt32 kUnixRegular = 0100000;
constexpr UInt32 kUnixDirectory = 0040000;
constexpr UInt32 kUnixLink = 0120000;
// The smallest local header, signature and CRC included: no archive can
// hold more items than its size allows.
constexpr UInt64 kMinLocalHeader = 4 + 30 + 2 + 4 + 2;
// Even the smallest archive can have 403 candidate headers checked with this, at 2600 bytes each.
constexpr UInt64 kSearchAllowance = 1 << 20;

bool isHost(const LocalHeader& local, HostOs host) { return local.hostOs == static_cast<Byte>(host); }
bool isType(const LocalHeader& local, FileType type) { return local.fileType == static_cast<Byte>(type); }

// MS-DOS and Windows hosts write names in the OEM code page (437 here),
// with '\' between folders; the others their own bytes, taken as UTF-8.
bool writesDosNames(const LocalHeader& local) {
    return isHost(local, HostOs::kMsDos) || isHost(local, HostOs::kOs2) || isHost(local, HostOs::kWin95) ||
           isHost(local, HostOs::kWin32);
}

// Unix and NeXT hosts keep Unix seconds; the others an MS-DOS date and time.
bool keepsUnixTimes(const LocalHeader& local) { return isHost(local, HostOs::kUnix) || isHost(local, HostOs::kNext); }

// Gives a path without slashes at either end: "\a\b\" from an MS-DOS host becomes "a/b". On the
// other hosts a backslash is an ordinary character and stays.
std::u16string pathOf(const LocalHeader& local) {
    std::string name = local.name;
    if (writesDosNames(local)) {
        std::replace(name.begin(), name.end(), '\\', '/');
    }
    const std::size_t first = name.find_first_not_of('/');
    // A name made of slashes alone becomes empty.
    name.erase(0, first == std::string::npos ? name.size() : first);
    std::u16string path = writesDosNames(local) ? decodeCp437Name(name) : decodeUtf8Name(name);
    return withoutTrailingSlashes(std::move(path));
}

// Empty when an MS-DOS stamp holds no valid date and time. Unix stamps are taken as unsigned, so
// large ones do not turn negative.
std::optional<FILETIME> timeOf(const LocalHeader& local, UInt32 stamp) {
    if (keepsUnixTimes(local)) {
        return fileTimeFrom(static_cast<Int64>(stamp), 0);
    }
    Int64 seconds = 0;
    // The date is in the upper 16 bits and the time in the lower.
    if (!fat::dosDateTimeSeconds(static_cast<UInt16>(stamp >> 16), static_cast<UInt16>(stamp), seconds)) {
        return std::nullopt;
    }
    return fileTimeFrom(seconds, 0);
}

std::optional<UInt32> attributesOf(const LocalHeader& local, bool isDir) {
    if (writesDosNames(local)) {
        // The directory bit comes from the item's type, not from the stored mode: 0x31 is masked
        // to 0x21, and a folder then gets 0x10 added. If nothing is left, no attributes are
        // reported.
        const UInt32 attrib = (local.accessMode & kDosAttributeMask) | (isDir ? FILE_ATTRIBUTE_DIRECTORY : 0);
        return attrib != 0 ? std::optional<UInt32>(attrib) : std::nullopt;
    }
    if (isHost(local, HostOs::kUnix)) {
        // The file type bits come from the header's type and link target; only the permissions are
        // taken from the access mode. A folder with 0755 becomes 040755.
        const UInt32 type = isDir ? kUnixDirectory : local.linkTarget ? kUnixLink : kUnixRegular;
        return attributesFromUnixMode(type | (local.accessMode & kUnixPermissions), isDir);
    }
    return isDir ? std::optional<UInt32>(FILE_ATTRIBUTE_DIRECTORY) : std::nullopt;
}

// What decoding an item needs beyond its listing.
struct DataPlace {
    // Counted from the start of the archive.
    UInt64 offset = 0;
    UInt64 packedSize = 0;
    Byte method = 0;
    Byte passwordModifier = 0;
    UInt32 crc = 0;
};

// Folders and links return early, so the method, the garbled flag and the failure checks concern
// the remaining items alone.
Item itemOf(const LocalHeader& local, Byte encryptionVersion) {
    Item item;
    item.path = pathOf(local);
    item.mTime = timeOf(local, local.modified);
    if (local.accessed) {
        item.aTime = timeOf(local, *local.accessed);
    }
    if (local.created) {
        item.cTime = timeOf(local, *local.created);
    }
    if (isType(local, FileType::kDirectory)) {
        item.isDir = true;
        item.attrib = attributesOf(local, true);
        return item;
    }
    item.attrib = attributesOf(local, false);
    item.size = local.originalSize;
    item.packSize = local.packedSize;
    item.crc = local.crc;
    if (local.linkTarget) {
        item.linkTarget = local.linkTarget;
        // The size shown for a link is the length of its target, not the header's original size.
        item.size = local.linkTarget->size();
        return item;
    }
    item.isRegularFile = true;
    item.method = local.method == kStored ? std::string("Store") : "ARJ:" + std::to_string(local.method);
    item.encrypted = (local.flags & arj::kGarbledFlag) != 0;
    // The first reason that applies is kept: an item split over volumes is reported as unavailable
    // even if its method is unsupported too. The encryption version counts only for garbled items,
    // so plain items in an archive with version 3 stay readable.
    if ((local.flags & (arj::kVolumeFlag | arj::kExtFileFlag)) != 0) {
        item.failure = engine::kUnavailable;  // part of its data is in another volume
    } else if (local.method > kLastMethod || (item.encrypted && encryptionVersion > kLastGarblingVersion)) {
        item.failure = engine::kUnsupportedMethod;
    } else if (local.method == kStored && local.packedSize != local.originalSize) {
        // Stored data is a plain copy, so two different sizes contradict each other.
        item.failure = engine::kDataError;
    }
    return item;
}

class ArjDecoder final : public ItemDecoder {
public:
    ArjDecoder(IInStream& input, UInt64 size, const std::vector<Item>& items, const std::vector<DataPlace>& places)
        : m_input(input), m_size(size), m_items(items), m_places(places) {}

    // Decodes one item into `out`; without `out` the data is still decoded and its CRC checked. An
    // index outside the listing throws from at().
    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest& password) override {
        const Item& item = m_items.at(index);
        const DataPlace& place = m_places.at(index);
        std::optional<arj::Garbling> garbling;
        if (item.encrypted) {
            // Asked before any packed byte is read; a refusal or failure ends the item with that
            // status.
            if (const HRESULT status = password.obtain(); status != S_OK) {
                return ItemOutcome::streamFailure(status);
            }
            garbling = arj::Garbling{password.password(), place.passwordModifier};
        }
        arj::PackedInput input(m_input, m_size, place.offset, place.packedSize, std::move(garbling));
        UInt32 crc = static_cast<UInt32>(crc32(0, nullptr, 0));
        // Sees the data after unpacking, which is what the header's CRC covers. Any result but
        // S_OK stops copyStored().
        const arj::DecodedSink sink = [&crc, out](const Byte* data, std::size_t size) {
            crc = static_cast<UInt32>(crc32(crc, data, static_cast<uInt>(size)));
            return out != nullptr ? writeAll(*out, data, size) : S_OK;
        };
        const UInt64 size = item.size.value_or(0);
        ItemOutcome outcome = place.method == kStored ? copyStored(input, size, sink)
                                                      : arj::decodeCompressed(place.method, input, size, sink);
        // The CRC means something only after a full decode. This comes before the password check
        // below, so that a mismatch in a garbled item ends as kWrongPassword; stream failures keep
        // their own status there.
        if (outcome.isOk() && crc != place.crc) {
            outcome = ItemOutcome::of(engine::kCRCError);
        }
        // Garbled with the wrong password, the data comes out as garbage:
        // a failing garbled item is most likely that.
        if (item.encrypted && outcome.failure() == S_OK && !outcome.isOk()) {
            outcome = ItemOutcome::of(engine::kWrongPassword);
        }
        return outcome;
    }

private:
    static ItemOutcome copyStored(arj::PackedInput& input, UInt64 size, const arj::DecodedSink& sink) {
        UInt64 copied = 0;
        for (;;) {
            const Byte* data = nullptr;
            std::size_t count = 0;
            const HRESULT status = input.next(data, count);
            // The archive ends inside the item: damaged data, unlike the failures of the stream
            // itself below.
            if (status == S_FALSE) {
                return ItemOutcome::of(engine::kDataError);
            }
            if (status != S_OK) {
                return ItemOutcome::streamFailure(status);
            }
            if (count == 0) {
                break;
            }
            if (const HRESULT written = sink(data, count); written != S_OK) {
                return ItemOutcome::streamFailure(written);
            }
            copied += count;
        }
        // Fewer or more bytes than the listing states is an error even though each read succeeded.
        return ItemOutcome::of(copied == size ? engine::kOK : engine::kDataError);
    }

    IInStream& m_input;
    const UInt64 m_size;
    const std::vector<Item>& m_items;
    const std::vector<DataPlace>& m_places;
};

class ArjReader final : public FormatReader {
public:
    // S_FALSE means that no valid ARJ main header starts at offset 0. The password request goes
    // unused, since headers are read without one.
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest&) override {
        m_items.clear();
        m_places.clear();
        m_size = size;
        BoundedReader archive(input, size);
        BasicHeader mainHeader;
        HeaderRead read = HeaderRead::kNone;
        if (const HRESULT status = arj::readBasicHeader(archive, 0, mainHeader, read); status != S_OK) {
            return status;
        }
        // A main header that fails its CRC is no ARJ archive to trust.
        if (read != HeaderRead::kHeader || !mainHeader.crcGood) {
            return S_FALSE;
        }
        const HRESULT status = listItems(archive, mainHeader.end, arj::encryptionVersion(mainHeader));
        if (status != S_OK) {
            // Drops a half-made listing, so that a failed open() leaves no items behind.
            m_items.clear();
            m_places.clear();
        }
        return status;
    }

    // Empty before open() and after an open() that did not return S_OK.
    const std::vector<Item>& items() const override { return m_items; }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<ArjDecoder>(input, m_size, m_items, m_places);
    }

private:
    // Adds items until the end marker, the end of the archive or the item limit. Each round moves
    // `offset` forward, past a header and its data or to a later header, so the loop ends.
    HRESULT listItems(BoundedReader& archive, UInt64 offset, Byte encryptionVersion) {
        // The smallest header takes 42 bytes, so an archive of 420 bytes may list at most 11
        // items.
        const UInt64 maxItems = m_size / kMinLocalHeader + 1;
        // Looking for headers after damaged ones checks at most a few
        // times the archive's bytes.
        UInt64 searchBudget = 4 * m_size + kSearchAllowance;
        while (m_items.size() < maxItems) {
            BasicHeader header;
            HeaderRead read = HeaderRead::kNone;
            if (const HRESULT status = arj::readBasicHeader(archive, offset, header, read); status != S_OK) {
                return status;
            }
            if (read != HeaderRead::kHeader) {
                return S_OK;  // the end marker, or the archive's end
            }
            if (!header.crcGood) {
                // Its sizes cannot be trusted: the item fails, and the
                // listing goes on at the next header that holds.
                addDamaged(header);
                std::optional<UInt64> next;
                // The search starts one byte on and not at header.end, which rests on the size in
                // doubt; a good header may begin inside the damaged one. The budget is shared by
                // all searches of this listing: an archive of 1 MiB gets 5242880, enough for 2016
                // candidates.
                if (const HRESULT status = arj::findNextHeader(archive, offset + 1, searchBudget, next); status != S_OK) {
                    return status;
                }
                if (!next) {
                    // No good header follows, so the items found so far make up the listing.
                    return S_OK;
                }
                offset = *next;
                continue;
            }
            const LocalHeader local = arj::parseLocalHeader(header);
            if (isType(local, FileType::kVolumeLabel) || isType(local, FileType::kChapterLabel)) {
                // A label's data, if it has any, still has to be stepped over to reach the next
                // header.
                offset = local.dataOffset + local.packedSize;  // labels name no file
                continue;
            }
            m_items.push_back(itemOf(local, encryptionVersion));
            // Added together with the item, as the decoder uses one index for both vectors.
            m_places.push_back({local.dataOffset, local.packedSize, local.method, local.passwordModifier, local.crc});
            offset = local.dataOffset + local.packedSize;
        }
        return S_OK;
    }

    // Lists a header that failed its checks as a failed file, so that the loss shows in the
    // listing.
    void addDamaged(const BasicHeader& header) {
        Item item;
        const std::string name = header.name();
        // The host byte is as doubtful as the rest, so the name is decoded as UTF-8 without
        // looking at it.
        item.path = name.empty() ? u"[damaged header]" : decodeUtf8Name(name);
        item.isRegularFile = true;
        item.failure = engine::kDataError;
        m_items.push_back(std::move(item));
        // An empty place keeps the indexes of later items in step.
        m_places.push_back({});
    }

    UInt64 m_size = 0;
    std::vector<Item> m_items;
    std::vector<DataPlace> m_places;
};

}  // namespace

std::unique_ptr<FormatReader> makeArjReader() { return std::make_unique<ArjReader>(); }

}  // namespace enginelib
