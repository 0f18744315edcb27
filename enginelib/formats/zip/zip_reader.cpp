#include "enginelib/formats/zip/zip_reader.h"

#include <optional>

#include "engine/com_ptr.h"
#include "enginelib/core/sub_stream.h"
#include "enginelib/formats/zip/zip_directory.h"
#include "enginelib/libarchive/libarchive_reader.h"

namespace enginelib {
namespace {

// libarchive's seekable reader finds a classic directory behind a prefix,
// but not a zip64 one; shown the archive alone it needs to find neither.
class ZipReader final : public FormatReader {
public:
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest& password) override {
        const std::optional<ZipDirectory> directory = ZipDirectory::read(input, size);
        const UInt64 start = directory ? directory->archiveStart() : 0;
        if (start == 0 || start >= size) {
            return m_inner->open(input, size, password);
        }
        m_view = ComPtr<IInStream>(new SubStream(input, start, size - start));
        return m_inner->open(*m_view.get(), size - start, password);
    }

    const std::vector<Item>& items() const override { return m_inner->items(); }

    // Decoders read through the same view as the listing did.
    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return m_inner->newDecoder(m_view ? *m_view.get() : input);
    }

private:
    const std::unique_ptr<FormatReader> m_inner = makeLibarchiveReader(profiles::zip);
    // The archive's part of the stream, when it does not start at 0.
    ComPtr<IInStream> m_view;
};

}  // namespace

std::unique_ptr<FormatReader> makeZipReader() { return std::make_unique<ZipReader>(); }

}  // namespace enginelib
