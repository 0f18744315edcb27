#include "tobrix/mem_archive.h"

#include "archive/formats/bit_formats.h"
#include "engine/properties.h"
#include "tobrix/bootstrap.h"

namespace tobrix {

namespace {

// What the item records are read for: path (or name), folder flag, size.
const std::vector<PROPID> kItemProperties = {kpidPath, kpidName, kpidIsDir, kpidSize};

}  // namespace

MemArchive::MemArchive(std::vector<Byte> bytes)
    : buffer(std::move(bytes)),
      info(*g_library, buffer, arc::BitFormats::Automatic, u""),
      properties(info.archivePropertyMap()),
      items(info.itemList(kItemProperties)),
      count(items.size()) {}

MemArchive::MemArchive(const std::u16string& path)
    : buffer(),
      info(*g_library, path, arc::BitFormats::Automatic, u""),
      properties(info.archivePropertyMap()),
      items(info.itemList(kItemProperties)),
      count(items.size()) {}

}  // namespace tobrix
