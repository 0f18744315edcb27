#include "enginelib/formats/zip/zip_empty.h"

#include <algorithm>
#include <optional>

#include "enginelib/formats/zip/zip_end_record.h"

namespace enginelib {
namespace {

// Disk numbers, both entry counts, the directory's size and offset: all
// zero in an archive that holds nothing.
bool countsNothing(const unsigned char* record) {
    return std::all_of(record + 4, record + 20, [](unsigned char byte) { return byte == 0; });
}

}  // namespace

HRESULT isEmptyZip(BoundedReader& reader) {
    zipfields::ZipTail tail;
    if (const HRESULT read = zipfields::readZipTail(reader, tail); read != S_OK) {
        return read;
    }
    const std::optional<std::size_t> last = zipfields::findEndRecord(tail);
    if (!last) {
        return S_FALSE;
    }
    // An earlier record that closes the stream too holds the last one in
    // its comment: that is an archive's comment, not an archive.
    for (std::size_t at = 0; at < *last; ++at) {
        if (zipfields::closesStream(tail, at)) {
            return S_FALSE;
        }
    }
    return countsNothing(tail.bytes.data() + *last) ? S_OK : S_FALSE;
}

}  // namespace enginelib
