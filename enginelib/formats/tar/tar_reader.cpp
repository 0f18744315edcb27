#include "enginelib/formats/tar/tar_reader.h"

#include <algorithm>
#include <vector>

#include "enginelib/core/range_copy.h"
#include "enginelib/formats/tar/tar_listing.h"
#include "enginelib/formats/tar/tar_profile.h"
#include "enginelib/libarchive/libarchive_reader.h"

namespace enginelib {
namespace {

// Copies a member's stored bytes to the output.
class MemberCopier final : public ItemDecoder {
public:
    MemberCopier(IInStream& input, const std::vector<tar::MemberData>& members)
        : m_input(input), m_members(members) {}

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest&) override {
        const tar::MemberData& member = m_members[index];
        if (member.length == 0) {
            return {};
        }
        return copyRange(m_input, member.offset, member.length, out);
    }

private:
    IInStream& m_input;
    const std::vector<tar::MemberData>& m_members;
};

class TarReader final : public FormatReader {
public:
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest& password) override {
        GuardReader reader(input, size);
        HRESULT streamFailure = S_OK;
        std::optional<tar::TarListing> listing = tar::listTar(reader, streamFailure);
        if (streamFailure != S_OK) {
            return streamFailure;
        }
        if (!listing) {
            m_fallback = makeLibarchiveReader(profiles::tar);
            return m_fallback->open(input, size, password);
        }
        m_listing = std::move(*listing);
        return S_OK;
    }

    const std::vector<Item>& items() const override {
        return m_fallback ? m_fallback->items() : m_listing.items;
    }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        if (m_fallback) {
            return m_fallback->newDecoder(input);
        }
        return std::make_unique<MemberCopier>(input, m_listing.data);
    }

private:
    tar::TarListing m_listing;
    // The reader of an archive the header walk left to libarchive.
    std::unique_ptr<FormatReader> m_fallback;
};

}  // namespace

std::unique_ptr<FormatReader> makeTarReader() { return std::make_unique<TarReader>(); }

}  // namespace enginelib
