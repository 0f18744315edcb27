/*
 * Copies the data of SVR4 cpio members straight from their place in the stream and checks the byte
 * sum where the header states one. The headers are walked once, when the reader is made, and a
 * reader is given only if the members match the item list one by one. From then on an item's index
 * is all that is needed to find its data. The member table never changes after that, so copies of
 * the reader share it.
 */
#include "enginelib/formats/cpio/cpio_direct_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/name_decoding.h"
#include "enginelib/core/range_copy.h"
#include "enginelib/formats/cpio/cpio_header.h"

namespace enginelib {
namespace {

using cpio::hexField;
using cpio::kChecksumField;
using cpio::kFileSizeField;
using cpio::kHeaderSize;
using cpio::kNameSizeField;

// Names and data each end on a four-byte boundary.
constexpr UInt64 kAlignment = 4;
// The last header's name; it lists nothing.
constexpr char kTrailerName[] = "TRAILER!!!";

// Rounds up to a multiple of four: 117 becomes 120, and 120 stays.
UInt64 aligned(UInt64 offset) { return (offset + kAlignment - 1) & ~(kAlignment - 1); }

struct Member {
    std::string name;
    UInt64 dataOffset = 0;
    UInt64 dataSize = 0;
    // The byte sum a 070702 header states.
    std::optional<UInt32> statedSum;
};

// The members the headers name, up to the trailer; nothing when a header
// is not where the previous one says or is not an SVR4 one.
std::optional<std::vector<Member>> walkHeaders(IInStream& stream, UInt64 streamSize) {
    BoundedReader reader(stream, streamSize);
    std::vector<Member> members;
    UInt64 offset = 0;
    for (;;) {
        std::array<Byte, kHeaderSize> header{};
        // Running out of stream before the trailer also discards the members found so far, as the
        // list would not be known to be complete.
        if (reader.readAt(offset, header.data(), header.size()) != S_OK) {
            return std::nullopt;
        }
        const bool withSum = std::memcmp(header.data(), "070702", 6) == 0;
        if (!withSum && std::memcmp(header.data(), "070701", 6) != 0) {
            return std::nullopt;
        }
        const std::optional<UInt32> nameSize = hexField(header.data() + kNameSizeField);
        const std::optional<UInt32> fileSize = hexField(header.data() + kFileSizeField);
        const std::optional<UInt32> sum = hexField(header.data() + kChecksumField);
        // All three fields must be readable, the sum too, even under magic 070701, where it is not
        // used. The name size counts the closing null, so even an empty name has size 1.
        if (!nameSize || !fileSize || !sum || *nameSize == 0) {
            return std::nullopt;
        }
        // The name must lie inside the stream before room is made for it:
        // a forged size would ask for gigabytes.
        if (*nameSize > streamSize - std::min(streamSize, offset + kHeaderSize)) {
            return std::nullopt;
        }
        std::string name(*nameSize, '\0');
        if (reader.readAt(offset + kHeaderSize, name.data(), name.size()) != S_OK) {
            return std::nullopt;
        }
        // Cuts the name at its first null, which also drops the terminator counted in the name
        // size.
        name.resize(std::strlen(name.c_str()));
        if (name == kTrailerName) {
            return members;
        }
        Member member;
        member.name = std::move(name);
        member.dataOffset = aligned(offset + kHeaderSize + *nameSize);
        member.dataSize = *fileSize;
        if (withSum) {
            member.statedSum = *sum;
        }
        // The data's end is not checked here: if it lies past the stream, the next pass finds no
        // header and the walk gives nothing.
        offset = aligned(member.dataOffset + member.dataSize);
        members.push_back(std::move(member));
    }
}

bool namesItem(const Member& member, const Item& item) {
    if (item.path != decodeUtf8Name(withoutTrailingSlashes(member.name))) {
        return false;
    }
    // An item that reads its own data states the header's size.
    const bool ownData = item.isRegularFile && !item.dataFrom && !item.linkUnresolved;
    // Folders, items that take their data from another and unresolved links are matched by name
    // alone, since their size may differ from the header's.
    return !ownData || item.size == member.dataSize;
}

class CpioDirectReader final : public DirectReader {
public:
    CpioDirectReader(UInt64 streamSize, std::shared_ptr<const std::vector<Member>> members)
        : m_streamSize(streamSize), m_members(std::move(members)) {}

    // An empty result means this reader does not handle the item. It is returned only before
    // copying starts, so `out` is then still untouched.
    std::optional<ItemOutcome> decode(UInt32 index, IInStream& stream, ISequentialOutStream* out) override {
        if (index >= m_members->size()) {
            return std::nullopt;
        }
        const Member& member = (*m_members)[index];
        // Compares by subtraction, after checking the offset, so that no sum can overflow.
        if (member.dataOffset > m_streamSize || member.dataSize > m_streamSize - member.dataOffset) {
            return std::nullopt;  // cut short: libarchive reports how
        }
        // Wraps modulo 2^32, as the format's sum does: bytes 0xFF and 0x02 give 257. It is an
        // unweighted sum, so the sizes of the blocks passed in do not matter.
        UInt32 sum = 0;
        const ItemOutcome copied = copyRange(stream, m_streamSize, member.dataOffset, member.dataSize, out,
                                             [&sum](const Byte* data, std::size_t size) {
                                                 for (std::size_t i = 0; i < size; ++i) {
                                                     sum += data[i];
                                                 }
                                             });
        // A failed copy is reported as such; the sum of only part of the data would say nothing.
        if (!copied.isOk()) {
            return copied;
        }
        // The sum is known only after the last byte, so on a mismatch the data has already been
        // written out.
        const bool sumMatches = !member.statedSum || *member.statedSum == sum;
        return ItemOutcome::of(sumMatches ? engine::kOK : engine::kCRCError);
    }

    std::unique_ptr<DirectReader> independentCopy() const override {
        // Decoding keeps no state in the reader, so a copy needs only the shared table and no
        // second walk over the headers.
        return std::make_unique<CpioDirectReader>(m_streamSize, m_members);
    }

private:
    const UInt64 m_streamSize;
    const std::shared_ptr<const std::vector<Member>> m_members;
};

}  // namespace

std::unique_ptr<DirectReader> makeCpioDirectReader(IInStream& stream, UInt64 streamSize,
                                                   const std::vector<Item>& items) {
    std::optional<std::vector<Member>> members = walkHeaders(stream, streamSize);
    // Members and items are paired by position, so one extra or missing on either side would
    // attach data to the wrong name.
    if (!members || members->size() != items.size()) {
        return nullptr;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!namesItem((*members)[i], items[i])) {
            return nullptr;
        }
    }
    return std::make_unique<CpioDirectReader>(streamSize, std::make_shared<const std::vector<Member>>(std::move(*members)));
}

}  // namespace enginelib
