#include "enginelib/formats/zip/zip_reader.h"

#include <optional>

#include "engine/com_ptr.h"
#include "enginelib/core/sub_stream.h"
#include "enginelib/formats/zip/zip_direct_reader.h"
#include "enginelib/formats/zip/zip_directory.h"
#include "enginelib/formats/zip/zip_listing.h"
#include "enginelib/formats/zip/zip_names.h"
#include "enginelib/formats/zip/zip_profile.h"
#include "enginelib/libarchive/libarchive_reader.h"

namespace enginelib {
namespace {

// The profile's hooks read the central directory again; the reader hands
// over the one it read instead.
LibarchiveProfile profileWithoutHooks() {
    LibarchiveProfile profile = profiles::zip;
    profile.nameItems = nullptr;
    profile.directReader = nullptr;
    return profile;
}

ListingAdditions additionsFrom(std::shared_ptr<const ZipDirectory> directory, UInt64 size) {
    ListingAdditions additions;
    additions.nameItems = [directory](std::vector<Item>& items) {
        if (directory) {
            nameZipItems(*directory, items);
        }
    };
    additions.directReader = [directory, size](const std::vector<Item>& items) {
        return makeZipDirectReader(size, matchZipMembers(directory, items));
    };
    return additions;
}

// Lists a plain zip itself from its central directory (zip_listing.h);
// any other goes to libarchive's seekable reader, which finds a classic
// directory behind a prefix but not a zip64 one: shown the archive alone
// it needs to find neither.
class ZipReader final : public FormatReader {
public:
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest& password) override {
        std::shared_ptr<const ZipDirectory> directory;
        ZipDirectory read;
        const HRESULT found = ZipDirectory::read(input, size, read);
        if (found != S_OK && found != S_FALSE) {
            return found;
        }
        if (found == S_OK) {
            directory = std::make_shared<const ZipDirectory>(std::move(read));
            if (std::optional<ZipListing> listing = listZipNatively(input, size, directory)) {
                m_items = std::move(listing->items);
                m_members = makeZipDirectReader(size, std::move(listing->members));
                return S_OK;
            }
        }
        const UInt64 start = directory ? directory->archiveStart() : 0;
        if (start == 0 || start >= size) {
            m_inner = makeLibarchiveReader(profileWithoutHooks(), additionsFrom(directory, size));
            return m_inner->open(input, size, password);
        }
        // Offsets in the view count from the archive's start.
        m_view = ComPtr<IInStream>(new SubStream(input, start, size - start));
        directory.reset();
        ZipDirectory inView;
        if (const HRESULT foundInView = ZipDirectory::read(*m_view.get(), size - start, inView); foundInView == S_OK) {
            directory = std::make_shared<const ZipDirectory>(std::move(inView));
        } else if (foundInView != S_FALSE) {
            return foundInView;
        }
        m_inner = makeLibarchiveReader(profileWithoutHooks(), additionsFrom(directory, size - start));
        return m_inner->open(*m_view.get(), size - start, password);
    }

    const std::vector<Item>& items() const override { return m_inner ? m_inner->items() : m_items; }

    // Decoders read through the same view as the listing did.
    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        if (!m_inner) {
            // The listing checked every local header the members' reader
            // checks, so it takes every file.
            return decodeEveryItemDirectly(input, m_members->independentCopy());
        }
        return m_inner->newDecoder(m_view ? *m_view.get() : input);
    }

private:
    // Listed by the engine itself: the items and their members.
    std::vector<Item> m_items;
    std::unique_ptr<DirectReader> m_members;
    // Listed by libarchive.
    std::unique_ptr<FormatReader> m_inner;
    // The archive's part of the stream, when it does not start at 0.
    ComPtr<IInStream> m_view;
};

}  // namespace

std::unique_ptr<FormatReader> makeZipReader() { return std::make_unique<ZipReader>(); }

}  // namespace enginelib
