// What the engine calls back while it opens an archive: progress (ignored),
// questions about the archive file, requests for further volumes, the
// sub-archive name and the password.
#pragma once

#include <string>

#include "archive/bit_prop_variant.h"
#include "archive/callback.h"
#include "archive/fs/bit_file_system_item.h"
#include "engine/interfaces.h"

namespace arc {

class OpenCallback final : public IArchiveOpenCallback,
                           public IArchiveOpenVolumeCallback,
                           public IArchiveOpenSetSubArchiveName,
                           public ICryptoGetTextPassword,
                           public Callback {
public:
    // Throws BitException "Invalid path '<name>'!" when the name cannot be
    // found on the file system. Opening from memory uses ".".
    OpenCallback(const BitArchiveHandler& handler, const std::u16string& archiveName);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT SetTotal(const UInt64* files, const UInt64* bytes) override;
    HRESULT SetCompleted(const UInt64* files, const UInt64* bytes) override;

    HRESULT GetProperty(PROPID propId, PROPVARIANT* value) override;
    HRESULT GetStream(const WCHAR* name, IInStream** inStream) override;

    HRESULT SetSubArchiveName(const WCHAR* name) override;

    HRESULT CryptoGetTextPassword(BSTR* password) override;

private:
    ~OpenCallback() override = default;

    BitPropVariant archiveFileProperty(PROPID propId) const;
    HRESULT openFileStream(const WCHAR* name, IInStream** inStream) const;

    bool m_subArchiveMode = false;
    std::u16string m_subArchiveName;
    BitFileSystemItem m_fileItem;
};

}  // namespace arc
