// Opens an archive held in memory and lists its properties and items.
#pragma once

#include <vector>

#include "archive/bit_archive_handler.h"
#include "archive/bit_archive_item.h"
#include "archive/bit_input_archive.h"

namespace arc {

class BitArchiveInfo : public BitArchiveOpener, public BitInputArchive {
public:
    // `buffer` is not copied and must outlive the object.
    BitArchiveInfo(const BitEngineLibrary& library, const std::vector<Byte>& buffer,
                   const BitArchiveFormat& format, const std::u16string& password);
    // Over the file at `inFile`, read as the engine asks.
    BitArchiveInfo(const BitEngineLibrary& library, const std::u16string& inFile, const BitArchiveFormat& format,
                   const std::u16string& password);
    ~BitArchiveInfo() override = default;

    // Each call asks the engine afresh; ids 0 to 95, empty values left out.
    BitPropertyMap archivePropertyMap() const;
    std::vector<BitArchiveItem> itemList() const;

    // The item records with only the given properties asked for: enough for
    // a caller that reads a few of them, at a fraction of the engine calls.
    std::vector<BitArchiveItem> itemList(const std::vector<PROPID>& ids) const;
};

}  // namespace arc
