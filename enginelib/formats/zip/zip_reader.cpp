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

// Decodes the members of an archive the engine listed itself: each one
// straight from its place in the stream.
class NativeZipDecoder final : public ItemDecoder {
public:
    NativeZipDecoder(IInStream& input, std::unique_ptr<DirectReader> members)
        : m_input(input), m_members(std::move(members)) {}

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest&) override {
        const DirectReader::Outcome outcome = m_members->decode(index, m_input, out);
        // The listing checked every local header the decoder checks, so it
        // takes every file; a stream that changed since reads as damage.
        return {outcome.result.value_or(engine::kDataError), outcome.failure};
    }

private:
    IInStream& m_input;
    const std::unique_ptr<DirectReader> m_members;
};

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
        if (std::optional<ZipDirectory> read = ZipDirectory::read(input, size)) {
            directory = std::make_shared<const ZipDirectory>(std::move(*read));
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
        std::optional<ZipDirectory> inView = ZipDirectory::read(*m_view.get(), size - start);
        directory = inView ? std::make_shared<const ZipDirectory>(std::move(*inView)) : nullptr;
        m_inner = makeLibarchiveReader(profileWithoutHooks(), additionsFrom(directory, size - start));
        return m_inner->open(*m_view.get(), size - start, password);
    }

    const std::vector<Item>& items() const override { return m_inner ? m_inner->items() : m_items; }

    // Decoders read through the same view as the listing did.
    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        if (!m_inner) {
            return std::make_unique<NativeZipDecoder>(input, m_members->independentCopy());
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
