/*
 * Opens an archive from memory or from a file, detects its format and lists its items during
 * construction. Both constructors use g_library, which must be set by then.
 */
#include "tobrix/mem_archive.h"

#include "archive/formats/bit_formats.h"
#include "engine/properties.h"
#include "tobrix/bootstrap.h"

namespace tobrix {

namespace {

// What the item records are read for: path (or name), folder flag, size.
const std::vector<PROPID> kItemProperties = {kpidPath, kpidName, kpidIsDir, kpidSize};

}  // namespace

// Members are built in the order the header declares them: info needs buffer or file, and the
// lists need info.
MemArchive::MemArchive(std::vector<Byte> bytes)
    : buffer(std::move(bytes)),
      file(),
      info(*g_library, buffer, arc::BitFormats::Automatic, u""),
      properties(info.archivePropertyMap()),
      items(info.itemList(kItemProperties)),
      count(items.size()) {}

MemArchive::MemArchive(const std::u16string& path)
    : buffer(),
      file(path),
      info(*g_library, file, arc::BitFormats::Automatic, u""),
      properties(info.archivePropertyMap()),
      items(info.itemList(kItemProperties)),
      count(items.size()) {}

std::unique_ptr<arc::BitArchiveInfo> MemArchive::reopen() const {
    // A nonempty path decides the source. Only the constant buffer and file are read, so no turn
    // is needed, but the result must not outlive buffer.
    if (!file.empty()) {
        return std::make_unique<arc::BitArchiveInfo>(*g_library, file, arc::BitFormats::Automatic, u"");
    }
    return std::make_unique<arc::BitArchiveInfo>(*g_library, buffer, arc::BitFormats::Automatic, u"");
}

}  // namespace tobrix
