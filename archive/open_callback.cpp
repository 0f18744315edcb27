/*
 * Answers the engine's questions while an archive is opened, from the file item looked up at
 * construction. Until SetSubArchiveName succeeds, GetProperty describes that file and GetStream
 * opens it or a volume beside it. Afterwards only the sub-archive's name is reported and no stream
 * is given. These three methods turn exceptions into E_OUTOFMEMORY, so none of theirs crosses into
 * the engine.
 */
#include "archive/open_callback.h"

#include <new>

#include "archive/bit_prop_variant.h"
#include "engine/com_ptr.h"
#include "platform/bstr.h"
#include "streams/cin_file_stream.h"

namespace arc {

namespace {

constexpr char16_t kPathSeparator = u'/';

// Hands the value to the engine: a string in it belongs to the engine now.
void moveToEngine(BitPropVariant&& source, PROPVARIANT& target) {
    // The target must hold an initialized value on entry, because what it held is freed here.
    BitPropVariant previous;
    static_cast<PROPVARIANT&>(previous) = target;  // freed when it goes out of scope
    // This copies the string pointer, not the text, so both sides own one string until the source
    // lets go of it below.
    target = static_cast<const PROPVARIANT&>(source);
    if (source.vt == VT_BSTR) {
        source.bstrVal = nullptr;
    }
}

// Where a further volume named `name` lies: beside the archive file. A bare
// archive name has no folder, so the volume is looked up in the current
// directory rather than at the file-system root.
std::u16string volumePath(const std::u16string& archivePath, const WCHAR* name) {
    // For "data/a.001" and the name "a.002" this gives "data/a.002".
    const std::u16string folder = parentDirectory(archivePath);
    return folder.empty() ? std::u16string(name) : folder + kPathSeparator + name;
}

}  // namespace

OpenCallback::OpenCallback(const BitArchiveHandler& handler, const std::u16string& archiveName)
    : Callback(handler), m_fileItem(archiveName, u"") {}

HRESULT OpenCallback::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    // IUnknown is inherited along several bases, so the cast has to name one, and using the same
    // one each time keeps the object's identity stable. The other casts matter too: each interface
    // has its own method table, and a pointer to the wrong base would call the wrong methods.
    if (iid == IID_IUnknown || iid == IID_IArchiveOpenVolumeCallback) {
        *out = static_cast<IArchiveOpenVolumeCallback*>(this);
    } else if (iid == IID_IArchiveOpenSetSubArchiveName) {
        *out = static_cast<IArchiveOpenSetSubArchiveName*>(this);
    } else if (iid == IID_ICryptoGetTextPassword) {
        *out = static_cast<ICryptoGetTextPassword*>(this);
    } else {
        return E_NOINTERFACE;
    }
    // The pointer handed out carries its own reference, which the caller gives back through
    // Release.
    addCallbackReference();
    return S_OK;
}

ULONG OpenCallback::AddRef() { return addCallbackReference(); }

ULONG OpenCallback::Release() { return releaseCallbackReference(); }

HRESULT OpenCallback::SetTotal(const UInt64* /*files*/, const UInt64* /*bytes*/) { return S_OK; }

HRESULT OpenCallback::SetCompleted(const UInt64* /*files*/, const UInt64* /*bytes*/) { return S_OK; }

HRESULT OpenCallback::GetProperty(PROPID propId, PROPVARIANT* value) {
    if (value == nullptr) {
        return E_INVALIDARG;
    }
    try {
        moveToEngine(archiveFileProperty(propId), *value);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

BitPropVariant OpenCallback::archiveFileProperty(PROPID propId) const {
    // The size, times and attributes on record belong to the outer file, so for a sub-archive they
    // are left empty.
    if (m_subArchiveMode) {
        return propId == kpidName ? BitPropVariant(m_subArchiveName) : BitPropVariant();
    }
    switch (propId) {
        case kpidName:
            return BitPropVariant(m_fileItem.name());
        case kpidIsDir:
            return BitPropVariant(m_fileItem.isDirectory());
        case kpidSize:
            return BitPropVariant(m_fileItem.size());
        case kpidAttrib:
            return BitPropVariant(m_fileItem.attributes());
        case kpidCTime:
            return BitPropVariant(m_fileItem.creationTime());
        case kpidATime:
            return BitPropVariant(m_fileItem.lastAccessTime());
        case kpidMTime:
            return BitPropVariant(m_fileItem.lastWriteTime());
        default:
            return BitPropVariant();
    }
}

HRESULT OpenCallback::GetStream(const WCHAR* name, IInStream** inStream) {
    if (inStream == nullptr) {
        return E_INVALIDARG;
    }
    *inStream = nullptr;
    // An archive opened from memory uses ".", which is a directory, so it ends here as well.
    if (m_subArchiveMode || m_fileItem.isDirectory()) {
        return S_FALSE;
    }
    try {
        return openFileStream(name, inStream);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT OpenCallback::openFileStream(const WCHAR* name, IInStream** inStream) const {
    std::u16string path = m_fileItem.path();
    // A null name asks for the archive file itself. A named volume that is missing or is a
    // directory gives S_FALSE, which keeps it apart from a file that exists but fails to open.
    if (name != nullptr) {
        path = volumePath(path, name);
        if (!pathExists(path) || pathIsDirectory(path)) {
            return S_FALSE;
        }
    }
    // This reference frees the stream if opening fails or throws; on success detach passes it to
    // the engine.
    ComPtr<CInFileStream> stream(new CInFileStream());
    if (!stream->open(path)) {
        return lastErrorStatus();  // read before the release can touch it
    }
    *inStream = stream.detach();
    return S_OK;
}

HRESULT OpenCallback::SetSubArchiveName(const WCHAR* name) {
    try {
        // The name is stored before the mode changes, so a failed allocation leaves the callback
        // answering for the file. A null name still switches the mode, with an empty name.
        m_subArchiveName = name == nullptr ? std::u16string() : std::u16string(name);
        m_subArchiveMode = true;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT OpenCallback::CryptoGetTextPassword(BSTR* password) {
    return answerPasswordRequest(password, E_ABORT);
}

}  // namespace arc
