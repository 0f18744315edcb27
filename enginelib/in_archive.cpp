/*
 * Presents one archive through the COM interface: Open fills the item list, the property calls
 * answer from it, and Extract decodes the wanted items. Open takes one of three ways by the
 * format's kind (single stream, own reader, container), and each leaves its result in the same
 * list, so listing works alike for all. The source is stored only when everything else has
 * succeeded, and Extract takes its presence as the sign of an open archive. The container ways
 * share one extraction session between calls, while formats with their own reader bypass it.
 */
#include "enginelib/in_archive.h"

#include <new>

#include "enginelib/archive_reader.h"
#include "enginelib/extraction.h"
#include "enginelib/name_decoding.h"
#include "enginelib/prop_variant.h"
#include "enginelib/reader_extraction.h"
#include "enginelib/single_stream.h"
#include "enginelib/sub_stream.h"
#include "enginelib/utf8_locale.h"

namespace enginelib {
namespace {

// Runs a COM method body; nothing may unwind into the caller.
template <class Body>
HRESULT guarded(Body&& body) noexcept {
    // bad_alloc has to be caught before the general handler, or running out of memory would be
    // told as E_FAIL. An exception that got past both would end the process, as the function is
    // noexcept.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// Entries can be tiny (a compressed 7z header lists thousands of empty
// files in a few bytes), so the bound is generous.
std::size_t maxItemsFor(UInt64 archiveSize) {
    constexpr UInt64 kItemsPerByte = 64;
    constexpr UInt64 kBaseItems = 65536;
    constexpr UInt64 kCeiling = 0xFFFFFFF0u;  // item indices are 32-bit
    // Dividing the ceiling instead of multiplying the size keeps the test from overflowing. An
    // archive of 1000 bytes may list 64000 + 65536 = 129536 items; from just under 64 MiB on, the
    // ceiling holds.
    const UInt64 bound = archiveSize > (kCeiling - kBaseItems) / kItemsPerByte ? kCeiling : archiveSize * kItemsPerByte + kBaseItems;
    return static_cast<std::size_t>(bound);
}

// The part of `stream` that holds the archive: all of it, unless the
// format finds data put before the archive.
ComPtr<IInStream> archiveInStream(IInStream& stream, const FormatTraits& format) {
    UInt64 size = 0;
    // A failed seek is not reported here: the whole stream is used, as if nothing had been put
    // before the archive.
    if (format.archiveStart == nullptr || stream.Seek(0, STREAM_SEEK_END, &size) != S_OK) {
        return ComPtr<IInStream>(&stream);
    }
    const UInt64 start = format.archiveStart(stream, size);
    // A start at or past the end is ignored, so size - start below can neither be zero nor wrap.
    if (start == 0 || start >= size) {
        return ComPtr<IInStream>(&stream);
    }
    return ComPtr<IInStream>(new SubStream(stream, start, size - start));
}

// Raises a flag for the lifetime of the scope.
class FlagWhile {
public:
    explicit FlagWhile(bool& flag) : m_flag(flag) { m_flag = true; }
    // Runs on exceptions too, so a failed extraction does not leave the flag up. It lowers the
    // flag rather than restoring an older value, which suffices because a nested Extract returns
    // before raising it.
    ~FlagWhile() { m_flag = false; }
    FlagWhile(const FlagWhile&) = delete;
    FlagWhile& operator=(const FlagWhile&) = delete;

private:
    bool& m_flag;
};

}  // namespace

InArchive::InArchive(const FormatTraits& format) : m_format(format) {}

HRESULT InArchive::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IInArchive) {
        return E_NOINTERFACE;
    }
    *out = static_cast<IInArchive*>(this);
    AddRef();
    return S_OK;
}

ULONG InArchive::AddRef() { return ++m_references; }

ULONG InArchive::Release() {
    const ULONG left = --m_references;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT InArchive::Open(IInStream* stream, const UInt64*, IArchiveOpenCallback* openCallback) {
    return guarded([&] {
        // Whatever was open before is given up first, even when the new stream turns out to be
        // null or unreadable.
        Close();
        if (stream == nullptr) {
            return E_INVALIDARG;
        }
        const ScopedUtf8Locale utf8;
        auto source = std::make_unique<StreamSource>(archiveInStream(*stream, m_format).get());
        const HRESULT status = m_format.kind == FormatKind::SingleStream ? openSingleStream(*source)
                               : m_format.kind == FormatKind::Reader     ? openWithReader(*source, openCallback)
                                                                         : openContainer(*source, openCallback);
        // S_FALSE, the answer to a stream that is not of this format, also lands here and is
        // passed on unchanged.
        if (status != S_OK) {
            m_items.clear();
            m_reader.reset();
            return status;
        }
        // Naming comes first because the direct reader below is made from the item list and gets
        // it as this hook leaves it.
        if (m_format.nameItems != nullptr) {
            m_format.nameItems(*source->stream(), source->size(), m_items);
        }
        if (m_format.directReader != nullptr) {
            m_direct = m_format.directReader(*source->stream(), source->size(), m_items);
        }
        m_source = std::move(source);
        return S_OK;
    });
}

// Asks the format's guard first, then whether the archive is empty, and only then lists entries.
// The first two steps each rewind, since whatever ran before may have moved the stream.
HRESULT InArchive::openContainer(StreamSource& source, IArchiveOpenCallback* openCallback) {
    if (m_format.guard != nullptr) {
        if (const HRESULT rewound = source.rewind(); rewound != S_OK) {
            return rewound;
        }
        GuardReader reader(*source.stream(), source.size());
        if (const HRESULT verdict = m_format.guard(reader); verdict != kGuardAdmits) {
            return verdict;
        }
    }
    if (m_format.isEmpty != nullptr) {
        if (const HRESULT rewound = source.rewind(); rewound != S_OK) {
            return rewound;
        }
        GuardReader reader(*source.stream(), source.size());
        const HRESULT empty = m_format.isEmpty(reader);
        // S_FALSE means "not empty, go on" here. With S_OK the open succeeds and the item list
        // stays empty.
        if (empty != S_FALSE) {
            return empty;  // S_OK: nothing to list; otherwise the stream failed
        }
    }
    PasswordRequest password(openCallback);
    // Each run opens a reader of its own, so a second attempt starts from scratch with the
    // password obtained in between.
    auto list = [&] {
        OpenedReader opened = openReader(m_format, source, &password);
        return opened.status == S_OK ? listEntries(opened.reader.get(), maxItemsFor(source.size()))
                                     : Listing{{}, opened.status, false};
    };
    Listing listing = list();
    // If the first pass already asked for a password, the caller is not asked again and its
    // failure stands; there are at most two passes.
    if (listing.status != S_OK && listing.headersEncrypted && !password.asked()) {
        // The names themselves are encrypted: without a password there is
        // nothing to list, so the caller is asked for one and we try again.
        if (const HRESULT refusal = password.obtain(); refusal != S_OK) {
            return refusal;
        }
        listing = list();
    }
    // A stream failure goes before the listing's own verdict, even a good one: entries listed from
    // a stream that failed may be incomplete.
    if (source.streamError() != S_OK) {
        return source.streamError();
    }
    if (listing.status != S_OK) {
        // When the password request itself failed, the caller gets that status back, not the
        // listing error it led to.
        return password.asked() && password.status() != S_OK ? password.status() : listing.status;
    }
    // The items are still local here, so a failure in this hook leaves the archive without any.
    if (m_format.completeListing != nullptr) {
        GuardReader reader(*source.stream(), source.size());
        if (const HRESULT status = m_format.completeListing(reader, listing.items); status != S_OK) {
            return status;
        }
    }
    m_items = std::move(listing.items);
    return S_OK;
}

// Needs a format whose makeReader is set. The items are copied out of the reader so that the
// property calls and the index checks need not know about it; the reader itself is kept for
// Extract, which chooses its way by it.
HRESULT InArchive::openWithReader(StreamSource& source, IArchiveOpenCallback* openCallback) {
    if (const HRESULT rewound = source.rewind(); rewound != S_OK) {
        return rewound;
    }
    std::unique_ptr<FormatReader> reader = m_format.makeReader();
    PasswordRequest password(openCallback);
    if (const HRESULT status = reader->open(*source.stream(), source.size(), password); status != S_OK) {
        return status;
    }
    m_items = reader->items();
    m_reader = std::move(reader);
    return S_OK;
}

// Reads only the header and lists exactly one item. Name and time are set only where the header
// has them, and the size is left unset because it is not determined here.
HRESULT InArchive::openSingleStream(StreamSource& source) {
    const HRESULT rewound = source.rewind();
    if (rewound != S_OK) {
        return rewound;
    }
    const std::optional<SingleStreamHeader> header = readSingleStreamHeader(*source.stream(), m_format.filterCode);
    if (!header) {
        return S_FALSE;
    }
    Item item;
    if (header->name) {
        item.path = decodeUtf8Name(*header->name);
    }
    if (header->modified) {
        item.mTime = fileTimeFrom(*header->modified, 0);
    }
    m_items.push_back(std::move(item));
    return S_OK;
}

HRESULT InArchive::Close() {
    // The session was built on the source, the items and the direct reader, so it goes before all
    // of them.
    m_session.reset();
    m_direct.reset();
    m_reader.reset();
    m_items.clear();
    m_source.reset();
    return S_OK;
}

HRESULT InArchive::GetNumberOfItems(UInt32* numItems) {
    if (numItems == nullptr) {
        return E_INVALIDARG;
    }
    *numItems = static_cast<UInt32>(m_items.size());
    return S_OK;
}

HRESULT InArchive::GetProperty(UInt32 index, PROPID propId, PROPVARIANT* value) {
    return guarded([&] {
        if (value == nullptr || index >= m_items.size()) {
            return E_INVALIDARG;
        }
        return itemProperty(m_items[index], propId, *value);
    });
}

HRESULT InArchive::itemProperty(const Item& item, PROPID propId, PROPVARIANT& value) const {
    // Starting from empty lets a fact the item lacks, or a property not served here, come back as
    // S_OK with an empty value instead of an error.
    setEmpty(value);
    switch (propId) {
        case kpidPath:
            return item.path ? setString(value, *item.path) : S_OK;
        case kpidIsDir:
            setBool(value, item.isDir);
            return S_OK;
        case kpidSize:
            if (item.size) {
                setUInt64(value, *item.size);
            }
            return S_OK;
        case kpidAttrib:
            if (item.attrib) {
                setUInt32(value, *item.attrib);
            }
            return S_OK;
        case kpidCTime:
        case kpidATime:
        case kpidMTime: {
            const std::optional<FILETIME>& time =
                propId == kpidCTime ? item.cTime : propId == kpidATime ? item.aTime : item.mTime;
            if (time) {
                setFileTime(value, *time);
            }
            return S_OK;
        }
        case kpidEncrypted:
            setBool(value, item.encrypted);
            return S_OK;
        default:
            return S_OK;
    }
}

// Answers S_OK and an empty value whatever property is asked for.
HRESULT InArchive::GetArchiveProperty(PROPID, PROPVARIANT* value) {
    if (value == nullptr) {
        return E_INVALIDARG;
    }
    setEmpty(*value);
    return S_OK;
}

HRESULT InArchive::Extract(const UInt32* indices, UInt32 numItems, Int32 testMode,
                           IArchiveExtractCallback* extractCallback) {
    return guarded([&] {
        if (extractCallback == nullptr) {
            return E_INVALIDARG;
        }
        if (!m_source) {
            return E_FAIL;
        }
        std::vector<UInt32> wanted;
        // Indices are checked before the callback is used, so a bad request fails without any item
        // having been started.
        if (const HRESULT status = requestedIndices(indices, numItems, wanted); status != S_OK) {
            return status;
        }
        // The callback stays referenced for this call only.
        const ComPtr<IArchiveExtractCallback> callback(extractCallback);
        const ScopedUtf8Locale utf8;
        if (m_reader) {
            return extractWithReader(*m_reader, *m_source->stream(), wanted, *callback.get(), testMode != 0);
        }
        // The flag is up when the callback of a running extraction calls Extract again. Such a
        // call gets its own source, session and copy of the direct reader, all gone when it
        // returns.
        if (m_extracting) {
            // A nested call must not move the outer call's reader, nor use
            // the direct reader's buffers while the outer call writes from them.
            StreamSource source(m_source->stream());
            const std::unique_ptr<DirectReader> direct = m_direct ? m_direct->independentCopy() : nullptr;
            ExtractionSession nested(m_format, source, m_items, direct.get());
            return nested.run(wanted, *callback.get(), testMode != 0);
        }
        // Made by the first call and kept until Close, so that later calls carry on with the same
        // session.
        if (!m_session) {
            m_session = std::make_unique<ExtractionSession>(m_format, *m_source, m_items, m_direct.get());
        }
        const FlagWhile extracting(m_extracting);
        return m_session->run(wanted, *callback.get(), testMode != 0);
    });
}

// Without an index array, kAllItems asks for everything and 0 for nothing; other counts are
// refused. Given indices keep their order and repeats: {2, 0, 2} with three items is passed on as
// it is, while {2, 3} fails as a whole.
HRESULT InArchive::requestedIndices(const UInt32* indices, UInt32 count, std::vector<UInt32>& wanted) const {
    const auto itemCount = static_cast<UInt32>(m_items.size());
    if (indices == nullptr) {
        if (count != engine::kAllItems && count != 0) {
            return E_INVALIDARG;
        }
        if (count == engine::kAllItems) {
            for (UInt32 index = 0; index < itemCount; ++index) {
                wanted.push_back(index);
            }
        }
        return S_OK;
    }
    for (UInt32 i = 0; i < count; ++i) {
        if (indices[i] >= itemCount) {
            return E_INVALIDARG;
        }
        wanted.push_back(indices[i]);
    }
    return S_OK;
}

}  // namespace enginelib
