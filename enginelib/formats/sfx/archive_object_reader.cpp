/*
 * Presents an InArchive through the FormatReader interface. open() opens the archive object and
 * copies each item's properties into an Item, so items() needs no further calls to it.
 * newDecoder() shares that object with a decoder, whose decode() extracts a single index through a
 * OneItemCallback: the callback hands over the output stream and remembers the result reported for
 * the item. Indexes are the archive object's own, in the order of items().
 */
#include "enginelib/formats/sfx/archive_object_reader.h"

#include <algorithm>
#include <iterator>

#include "engine/com_ptr.h"
#include "engine/ids.h"
#include "enginelib/formats.h"
#include "enginelib/in_archive.h"
#include "platform/bstr.h"

namespace enginelib::sfx {
namespace {

// Owns what GetProperty put into it.
class Property {
public:
    Property() = default;
    // A copy would free the same string twice.
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;
    ~Property() {
        if (m_value.vt == VT_BSTR) {
            SysFreeString(m_value.bstrVal);
        }
    }
    // Meant to be filled once per object: a second fill would overwrite a string that has not been
    // freed.
    PROPVARIANT* out() { return &m_value; }
    const PROPVARIANT& value() const { return m_value; }

private:
    PROPVARIANT m_value{};
};

// The item as the archive object's properties describe it.
Item itemAt(IInArchive& archive, UInt32 index) {
    Item item;
    // These start out empty, and each is checked for its type below, so a property that is missing
    // or of another type leaves its field at the default.
    Property path, isDir, size, mTime, attrib, encrypted;
    archive.GetProperty(index, kpidPath, path.out());
    archive.GetProperty(index, kpidIsDir, isDir.out());
    archive.GetProperty(index, kpidSize, size.out());
    archive.GetProperty(index, kpidMTime, mTime.out());
    archive.GetProperty(index, kpidAttrib, attrib.out());
    archive.GetProperty(index, kpidEncrypted, encrypted.out());
    if (path.value().vt == VT_BSTR) {
        // The length comes from the string itself, not from a search for a terminator.
        item.path = std::u16string(path.value().bstrVal, SysStringLen(path.value().bstrVal));
    }
    item.isDir = isDir.value().vt == VT_BOOL && isDir.value().boolVal != 0;
    item.isRegularFile = !item.isDir;
    if (size.value().vt == VT_UI8) {
        item.size = size.value().uhVal;
    }
    if (mTime.value().vt == VT_FILETIME) {
        item.mTime = mTime.value().filetime;
    }
    if (attrib.value().vt == VT_UI4) {
        item.attrib = attrib.value().ulVal;
    }
    item.encrypted = encrypted.value().vt == VT_BOOL && encrypted.value().boolVal != 0;
    return item;
}

// Hands one item's data to `out` and keeps the result the archive object
// reports for it.
class OneItemCallback final : public IArchiveExtractCallback {
public:
    explicit OneItemCallback(ISequentialOutStream* out) : m_out(out) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_INVALIDARG;
        }
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IProgress && iid != IID_IArchiveExtractCallback) {
            return E_NOINTERFACE;
        }
        *out = static_cast<IArchiveExtractCallback*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override {
        const ULONG left = --m_references;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    HRESULT SetTotal(UInt64) override { return S_OK; }
    HRESULT SetCompleted(const UInt64*) override { return S_OK; }
    HRESULT GetStream(UInt32, ISequentialOutStream** outStream, Int32) override {
        *outStream = m_out;
        // The receiver releases the stream it gets, so it needs a reference of its own. A null
        // `out` is passed on as no stream.
        if (m_out != nullptr) {
            m_out->AddRef();
        }
        return S_OK;
    }
    HRESULT PrepareOperation(Int32) override { return S_OK; }
    HRESULT SetOperationResult(Int32 result) override {
        m_result = result;
        return S_OK;
    }

    Int32 result() const { return m_result; }

private:
    // Private, so that the object can only go away through Release().
    ~OneItemCallback() = default;

    // Starts at zero: the first holder must call AddRef(), and the Release() that returns the
    // count to zero deletes the object.
    ULONG m_references = 0;
    // Not counted here, so the stream must outlive the callback.
    ISequentialOutStream* const m_out;
    Int32 m_result = engine::kDataError;  // no result reported: the item did not come out
};

class ArchiveObjectDecoder final : public ItemDecoder {
public:
    explicit ArchiveObjectDecoder(ComPtr<InArchive> archive) : m_archive(std::move(archive)) {}

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest&) override {
        const ComPtr<OneItemCallback> callback(new OneItemCallback(out));
        // Without an output stream the item is only tested.
        const HRESULT status = m_archive->Extract(&index, 1, out == nullptr ? 1 : 0, callback.get());
        // The item's result and the status of the call are separate. If Extract ends before
        // reporting on the item, the result is still kDataError.
        return {callback->result(), status};
    }

private:
    const ComPtr<InArchive> m_archive;
};

class ArchiveObjectReader final : public FormatReader {
public:
    explicit ArchiveObjectReader(const FormatTraits& format) : m_archive(new InArchive(format)) {}

    // Archives whose names are encrypted are not opened: the archive
    // object gets no callback to ask for a password with.
    HRESULT open(IInStream& input, UInt64, PasswordRequest&) override {
        // Cleared before opening, so a failed open leaves no items from an earlier archive.
        m_items.clear();
        if (const HRESULT status = m_archive->Open(&input, nullptr, nullptr); status != S_OK) {
            return status;
        }
        UInt32 count = 0;
        m_archive->GetNumberOfItems(&count);
        for (UInt32 index = 0; index < count; ++index) {
            m_items.push_back(itemAt(*m_archive.get(), index));
        }
        return S_OK;
    }

    const std::vector<Item>& items() const override { return m_items; }

    // The archive object keeps the stream it was opened with.
    std::unique_ptr<ItemDecoder> newDecoder(IInStream&) const override {
        // The decoder holds the same archive object as this reader, so opening another input
        // through the reader also changes what the decoder reads.
        return std::make_unique<ArchiveObjectDecoder>(m_archive);
    }

private:
    const ComPtr<InArchive> m_archive;
    std::vector<Item> m_items;
};

}  // namespace

std::unique_ptr<FormatReader> makeArchiveObjectReader(Byte formatId) {
    constexpr Byte kServed[] = {0x01, 0x03, 0x07, 0xCC};  // zip, rar, 7z, rar5
    if (std::find(std::begin(kServed), std::end(kServed), formatId) == std::end(kServed)) {
        return nullptr;
    }
    const FormatTraits* format = formatForClassId(engine::formatClassId(formatId));
    // Null as well when the engine has no format registered under that class id.
    return format != nullptr ? std::make_unique<ArchiveObjectReader>(*format) : nullptr;
}

}  // namespace enginelib::sfx
