/*
 * Opens an archive by turning it into a list of items, then hands out decoders that work from that
 * list. A container passes the profile's guard and emptiness test before libarchive walks its
 * headers, with a second walk if encrypted headers call for a password; a single stream is only
 * recognised and given one item. Names are settled next, and a direct reader is built last from
 * the finished list. Decoders refer back to the profile and items held here.
 */
#include "enginelib/libarchive/libarchive_reader.h"

#include "enginelib/core/name_decoding.h"
#include "enginelib/libarchive/archive_reader.h"
#include "enginelib/libarchive/item_listing.h"
#include "enginelib/libarchive/libarchive_decoder.h"
#include "enginelib/libarchive/single_stream.h"
#include "enginelib/libarchive/stream_source.h"
#include "enginelib/libarchive/utf8_locale.h"

namespace enginelib {
namespace {

// Entries can be tiny (a compressed 7z header lists thousands of empty
// files in a few bytes), so the bound is generous.
std::size_t maxItemsFor(UInt64 archiveSize) {
    // 1000 bytes allow 1000 * 64 + 65536 = 129536 items. Dividing the ceiling instead of
    // multiplying the size keeps the comparison from overflowing; from 67107840 bytes on, the
    // ceiling itself is the bound.
    constexpr UInt64 kItemsPerByte = 64;
    constexpr UInt64 kBaseItems = 65536;
    constexpr UInt64 kCeiling = 0xFFFFFFF0u;  // item indices are 32-bit
    const UInt64 bound = archiveSize > (kCeiling - kBaseItems) / kItemsPerByte ? kCeiling : archiveSize * kItemsPerByte + kBaseItems;
    return static_cast<std::size_t>(bound);
}

class LibarchiveReader final : public FormatReader {
public:
    LibarchiveReader(const LibarchiveProfile& profile, ListingAdditions additions)
        : m_profile(profile), m_additions(std::move(additions)) {}

    HRESULT open(IInStream& input, UInt64, PasswordRequest& password) override {
        const ScopedUtf8Locale utf8;
        StreamSource source(&input);
        const HRESULT status = m_profile.kind == FormatKind::SingleStream ? openSingleStream(source)
                                                                          : openContainer(source, password);
        if (status != S_OK) {
            m_items.clear();
            return status;
        }
        if (m_additions.nameItems) {
            m_additions.nameItems(m_items);
        } else if (m_profile.nameItems != nullptr) {
            m_profile.nameItems(input, source.size(), m_items);
        }
        // Comes after the naming step because the factory is given the items as they will be
        // served.
        if (m_additions.directReader) {
            m_direct = m_additions.directReader(m_items);
        } else if (m_profile.directReader != nullptr) {
            m_direct = m_profile.directReader(input, source.size(), m_items);
        }
        return S_OK;
    }

    const std::vector<Item>& items() const override { return m_items; }

    // The decoder keeps references to m_profile and m_items, so this reader must outlive it and
    // must not be opened again meanwhile. Without a direct reader every item goes through
    // libarchive.
    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<LibarchiveDecoder>(m_profile, input, m_items,
                                                   m_direct ? m_direct->independentCopy() : nullptr, m_firstEntry);
    }

private:
    HRESULT openContainer(StreamSource& source, PasswordRequest& password);
    HRESULT openSingleStream(StreamSource& source);

    const LibarchiveProfile m_profile;
    const ListingAdditions m_additions;
    std::vector<Item> m_items;
    UInt32 m_firstEntry = 0;  // entries before item 0
    // Present when the format can reach items directly and agrees with the
    // listing; each decoder gets a copy with buffers of its own.
    std::unique_ptr<DirectReader> m_direct;
};

HRESULT LibarchiveReader::openContainer(StreamSource& source, PasswordRequest& password) {
    if (m_profile.guard != nullptr) {
        if (const HRESULT rewound = source.rewind(); rewound != S_OK) {
            return rewound;
        }
        BoundedReader reader(*source.stream(), source.size());
        if (const HRESULT verdict = m_profile.guard(reader); verdict != kGuardAdmits) {
            return verdict;
        }
    }
    if (m_profile.isEmpty != nullptr) {
        if (const HRESULT rewound = source.rewind(); rewound != S_OK) {
            return rewound;
        }
        BoundedReader reader(*source.stream(), source.size());
        const HRESULT empty = m_profile.isEmpty(reader);
        // S_FALSE is the ordinary answer here: the archive has entries, or is not of this format,
        // and libarchive gets to judge it.
        if (empty != S_FALSE) {
            return empty;  // S_OK: nothing to list; otherwise the stream failed
        }
    }
    PassphraseOffer passphrase(&password);
    // Each run opens a new reader, which is gone when the run returns; only the listing and the
    // password request carry over to a second run.
    auto list = [&] {
        OpenedReader opened = openReader(m_profile, source, &passphrase);
        return opened.status == S_OK
                   ? listEntries(opened.reader.get(), maxItemsFor(source.size()), m_profile.firstEntryIsRoot)
                   : Listing{{}, opened.status, false};
    };
    Listing listing = list();
    if (listing.status != S_OK && listing.headersEncrypted && !password.asked()) {
        // The names themselves are encrypted: without a password there is
        // nothing to list, so the caller is asked for one and we try again.
        if (const HRESULT refusal = password.obtain(); refusal != S_OK) {
            return refusal;
        }
        listing = list();
    }
    // Checked before the listing's status: a failed read can look like damage, and damage after
    // the first item still gives S_OK with a shortened list.
    if (source.streamError() != S_OK) {
        return source.streamError();
    }
    if (listing.status != S_OK) {
        // When the caller was asked and gave no password, that answer is returned rather than the
        // listing failure it led to.
        return password.asked() && password.status() != S_OK ? password.status() : listing.status;
    }
    if (m_profile.completeListing != nullptr) {
        BoundedReader reader(*source.stream(), source.size());
        // Works on the local listing, so a failure here leaves m_items untouched.
        if (const HRESULT status = m_profile.completeListing(reader, listing.items); status != S_OK) {
            return status;
        }
    }
    m_items = std::move(listing.items);
    // With a root entry left out this is 1, and the decoder seeks entry 5 for item 4.
    m_firstEntry = listing.firstEntry;
    return S_OK;
}

HRESULT LibarchiveReader::openSingleStream(StreamSource& source) {
    const HRESULT rewound = source.rewind();
    if (rewound != S_OK) {
        return rewound;
    }
    if (!isSingleStreamOf(*source.stream(), m_profile.filter)) {
        return S_FALSE;
    }
    m_items.emplace_back();  // a bare stream stores no name
    return S_OK;
}

}  // namespace

std::unique_ptr<FormatReader> makeLibarchiveReader(const LibarchiveProfile& profile, ListingAdditions additions) {
    return std::make_unique<LibarchiveReader>(profile, std::move(additions));
}

}  // namespace enginelib
