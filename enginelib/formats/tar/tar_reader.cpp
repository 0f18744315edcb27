#include "enginelib/formats/tar/tar_reader.h"

#include <algorithm>
#include <vector>

#include "enginelib/core/decoded_output.h"
#include "enginelib/formats/tar/tar_listing.h"
#include "enginelib/libarchive/libarchive_reader.h"

namespace enginelib {
namespace {

// Members are copied in chunks of at most this size; the buffer belongs
// to the call, sized to the member when it is smaller.
constexpr UInt64 kChunkSize = 256 * 1024;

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
        DecodedOutput output(out);
        // Only an output that lends no memory of its own needs a buffer.
        std::vector<Byte> buffer;
        if (!output.lendsMemory()) {
            buffer.resize(static_cast<std::size_t>(std::min(member.length, kChunkSize)));
        }
        for (UInt64 done = 0; done < member.length;) {
            // Sought before every chunk: the output may have started a
            // nested extraction that moved the stream.
            if (const HRESULT sought = m_input.Seek(static_cast<Int64>(member.offset + done), STREAM_SEEK_SET, nullptr);
                sought != S_OK) {
                return {engine::kDataError, sought};
            }
            const auto wanted = static_cast<std::size_t>(std::min(member.length - done, kChunkSize));
            const DecodedOutput::Room room = output.room(wanted, buffer.data(), buffer.size());
            if (room.data == nullptr) {
                return {engine::kDataError, output.failure()};
            }
            UInt32 got = 0;
            if (const HRESULT read = m_input.Read(room.data, static_cast<UInt32>(room.size), &got); read != S_OK) {
                return {engine::kDataError, read};
            }
            if (got == 0) {
                return {engine::kDataError, S_OK};  // the stream is shorter than it was when listed
            }
            if (!output.commit(got)) {
                return {engine::kDataError, output.failure()};
            }
            done += got;
        }
        return {};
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
