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
    virtual ~BitInputArchive() = default;

    BitInputArchive(const BitInputArchive&) = delete;
    BitInputArchive& operator=(const BitInputArchive&) = delete;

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
};

}  // namespace arc
