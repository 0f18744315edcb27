#include "tobrix/mem_archive.h"

#include "archive/formats/bit_formats.h"
#include "tobrix/bootstrap.h"

namespace tobrix {

MemArchive::MemArchive(std::vector<Byte> bytes)
    : buffer(std::move(bytes)),
      info(*g_library, buffer, arc::BitFormats::Automatic, u""),
      properties(info.archivePropertyMap()),
      items(info.itemList()),
      count(items.size()) {}

}  // namespace tobrix
