/*
 * Opening an archive walks its headers first and so settles which of two modes the reader stays
 * in: its own listing, or a libarchive reader that answers items and newDecoder in its place. A
 * null m_fallback is the only mark of the first mode. Decoders of the first mode hold references
 * to the input and to the listing's data, so both must outlive them.
 */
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
    MemberCopier(IInStream& input, UInt64 streamSize, const std::vector<tar::MemberData>& members)
        : m_input(input), m_streamSize(streamSize), m_members(members) {}

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest&) override {
        const tar::MemberData& member = m_members[index];
        // An empty member succeeds without touching input or output, so its offset is not looked
        // at.
        if (member.length == 0) {
            return ItemOutcome::ok();
        }
        return copyRange(m_input, m_streamSize, member.offset, member.length, out);
    }

private:
    IInStream& m_input;
    const UInt64 m_streamSize;
    const std::vector<tar::MemberData>& m_members;
};

class TarReader final : public FormatReader {
public:
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest& password) override {
        BoundedReader reader(input, size);
        const HRESULT listed = tar::listTar(reader, m_listing);
        if (listed == S_FALSE) {
            // From here on m_listing is ignored, whatever the walk left in it, because items and
            // newDecoder ask the fallback first.
            m_fallback = makeLibarchiveReader(profiles::tar);
            return m_fallback->open(input, size, password);
        }
        // Stream failures pass here too and go back to the caller as they are.
        m_size = size;
        return listed;
    }

    const std::vector<Item>& items() const override {
        return m_fallback ? m_fallback->items() : m_listing.items;
    }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        if (m_fallback) {
            return m_fallback->newDecoder(input);
        }
        return std::make_unique<MemberCopier>(input, m_size, m_listing.data);
    }

private:
    tar::TarListing m_listing;
    UInt64 m_size = 0;
    // The reader of an archive the header walk left to libarchive.
    std::unique_ptr<FormatReader> m_fallback;
};

}  // namespace

std::unique_ptr<FormatReader> makeTarReader() { return std::make_unique<TarReader>(); }

}  // namespace enginelib
