/*
 * Implements the archive object behind the engine's COM interface. Open measures the stream, has a
 * new reader list the archive, and keeps the stream and reader only if that succeeded; property
 * calls then answer from the listing. Extract turns the caller's index list into item numbers and
 * runs them through a session kept until the archive is closed. One flag, raised while that
 * session runs, makes Open and Close refuse and gives a nested Extract a session of its own.
 */
#include "enginelib/core/in_archive.h"

#include <new>

#include "enginelib/core/name_decoding.h"
#include "enginelib/core/prop_variant.h"
#include "enginelib/core/unix_mode.h"

namespace enginelib {
namespace {

// Runs a COM method body; nothing may unwind into the caller.
template <class Body>
HRESULT guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// The stream's size, learnt by seeking to its end.
HRESULT streamSize(IInStream& stream, UInt64& size) {
    return stream.Seek(0, STREAM_SEEK_END, &size);
}

// Raises a flag for the lifetime of the scope.
class FlagWhile {
public:
    // The destructor lowers the flag rather than restoring its earlier value, so two of these must
    // not overlap on one flag: the inner one would clear it while the outer still runs.
    explicit FlagWhile(bool& flag) : m_flag(flag) { m_flag = true; }
    ~FlagWhile() { m_flag = false; }
    FlagWhile(const FlagWhile&) = delete;
    FlagWhile& operator=(const FlagWhile&) = delete;

private:
    bool& m_flag;
};

// The item's Unix mode, where its attributes carry one.
std::optional<UInt32> unixModeOf(const Item& item) {
    return item.attrib ? unixModeFromAttributes(*item.attrib) : std::nullopt;
}

}  // namespace

InArchive::InArchive(ReaderFactory createReader) : m_createReader(std::move(createReader)) {}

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
    // The count is copied to a local because the object, m_references included, is gone after the
    // delete.
    const ULONG left = --m_references;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT InArchive::Open(IInStream* stream, const UInt64*, IArchiveOpenCallback* openCallback) {
    return guarded([&] {
        if (m_extracting) {
            return E_FAIL;  // the running Extract still reads the open archive
        }
        // Runs before the stream is checked, so an Open that gets this far drops the previous
        // archive even if it then fails. Close cannot refuse here, as m_extracting was just found
        // false.
        Close();
        if (stream == nullptr) {
            return E_INVALIDARG;
        }
        const ComPtr<IInStream> input(stream);
        UInt64 size = 0;
        if (const HRESULT status = streamSize(*stream, size); status != S_OK) {
            return status;
        }
        std::unique_ptr<FormatReader> reader = m_createReader();
        PasswordRequest password(openCallback);
        // S_FALSE leaves here too. The reader is still a local, so a failed Open destroys it and
        // leaves the object closed.
        if (const HRESULT status = reader->open(*stream, size, password); status != S_OK) {
            return status;
        }
        m_input = input;
        m_reader = std::move(reader);
        return S_OK;
    });
}

HRESULT InArchive::Close() {
    // A callback of a running Extract must not free what that call reads.
    if (m_extracting) {
        return E_FAIL;
    }
    // The session was built on references to the reader and the stream, so it is destroyed before
    // either.
    m_session.reset();
    m_reader.reset();
    m_input.reset();
    return S_OK;
}

const std::vector<Item>& InArchive::items() const {
    // A closed object still has to return a reference, so it gets a lasting empty list: the item
    // count is then 0 and GetProperty rejects every index.
    static const std::vector<Item> kNone;
    return m_reader ? m_reader->items() : kNone;
}

HRESULT InArchive::GetNumberOfItems(UInt32* numItems) {
    if (numItems == nullptr) {
        return E_INVALIDARG;
    }
    *numItems = static_cast<UInt32>(items().size());
    return S_OK;
}

HRESULT InArchive::GetProperty(UInt32 index, PROPID propId, PROPVARIANT* value) {
    return guarded([&] {
        const std::vector<Item>& listed = items();
        if (value == nullptr || index >= listed.size()) {
            return E_INVALIDARG;
        }
        return itemProperty(listed[index], propId, *value);
    });
}

HRESULT InArchive::itemProperty(const Item& item, PROPID propId, PROPVARIANT& value) const {
    // Emptied first, so a field the item lacks and a property id not handled below both end as
    // S_OK with an empty value, not as an error.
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
        case kpidPackSize:
            if (item.packSize) {
                setUInt64(value, *item.packSize);
            }
            return S_OK;
        case kpidCRC:
            if (item.crc) {
                setUInt32(value, *item.crc);
            }
            return S_OK;
        case kpidMethod:
            return item.method ? setString(value, decodeUtf8Name(*item.method)) : S_OK;
        case kpidPosixAttrib:
            if (const std::optional<UInt32> mode = unixModeOf(item)) {
                setUInt32(value, *mode);
            }
            return S_OK;
        case kpidSymLink:
            return item.linkTarget ? setString(value, decodeUtf8Name(*item.linkTarget)) : S_OK;
        default:
            return S_OK;
    }
}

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
        if (!m_reader) {
            return E_FAIL;
        }
        std::vector<UInt32> wanted;
        // The whole list is checked before a session runs, so one bad index fails the call with no
        // item extracted.
        if (const HRESULT status = requestedIndices(indices, numItems, wanted); status != S_OK) {
            return status;
        }
        // The callback stays referenced for this call only.
        const ComPtr<IArchiveExtractCallback> callback(extractCallback);
        if (m_extracting) {
            // A nested call gets a decoder of its own: it must not move the
            // outer call's, nor use its buffers while the outer call writes
            // from them.
            ExtractionSession nested(*m_reader, *m_input.get());
            return nested.run(wanted, *callback.get(), testMode != 0);
        }
        if (!m_session) {
            m_session = std::make_unique<ExtractionSession>(*m_reader, *m_input.get());
        }
        // Raised only on this path. The nested branch above returns without it, as its end would
        // otherwise lower the flag under the outer call. Being scoped, it also drops when run
        // throws.
        const FlagWhile extracting(m_extracting);
        return m_session->run(wanted, *callback.get(), testMode != 0);
    });
}

HRESULT InArchive::requestedIndices(const UInt32* indices, UInt32 count, std::vector<UInt32>& wanted) const {
    const auto itemCount = static_cast<UInt32>(items().size());
    // A null list means every item when count is kAllItems and nothing when it is 0; with another
    // count there are no indices to read.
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
        // With 3 items, index 2 passes and 3 is refused. Order and duplicates are kept: 2, 0, 2
        // goes into wanted as it stands.
        if (indices[i] >= itemCount) {
            return E_INVALIDARG;
        }
        wanted.push_back(indices[i]);
    }
    return S_OK;
}

}  // namespace enginelib
