// One archive opened by the engine over bytes held in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/bit_archive_handler.h"
#include "archive/bit_prop_variant.h"
#include "engine/com_ptr.h"
#include "engine/interfaces.h"

namespace arc {

class ExtractCallback;

class BitInputArchive {
public:
    // Recognises the format when the handler asks for the automatic one,
    // then opens the archive. `buffer` is read in place: it must stay alive
    // and unchanged for the whole life of this object.
    BitInputArchive(const BitArchiveHandler& handler, const std::vector<Byte>& buffer);
    // The same over the file at `inFile`, read through a file stream as the
    // engine asks (never loaded whole); the archive is opened under the
    // file's name. Throws BitException with the system's error as its status
    // when the file cannot be opened.
    BitInputArchive(const BitArchiveHandler& handler, const std::u16string& inFile);
    virtual ~BitInputArchive() = default;

    BitInputArchive(const BitInputArchive&) = delete;
    BitInputArchive& operator=(const BitInputArchive&) = delete;

    // The format the archive was opened in: the one detection chose when the
    // handler asked for the automatic one.
    const BitArchiveFormat& detectedFormat() const { return *m_format; }

    // The size of the bytes or the file the archive was opened over.
    std::uint64_t archiveSize() const { return m_archiveSize; }

    std::uint32_t itemCount() const;
    // Empty when the engine has no such property.
    BitPropVariant archiveProperty(PROPID id) const;
    BitPropVariant itemProperty(std::uint32_t index, PROPID id) const;
    bool itemIsFolder(std::uint32_t index) const;

    // An empty list extracts every item. Throws the callback's last recorded
    // error with the engine's status when the engine fails.
    void extractItems(const std::vector<std::uint32_t>& indices, ExtractCallback* callback) const;

private:
    ComPtr<IInArchive> openEngineArchive(const BitArchiveHandler& handler, const std::u16string& name,
                                         IInStream* stream);

    ComPtr<IInArchive> m_inArchive;
    const BitArchiveFormat* m_format;
    std::uint64_t m_archiveSize = 0;
};

}  // namespace arc
