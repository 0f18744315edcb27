/*
 * Turns the ranges found by a table parser into a reader's items, and copies a range's bytes when
 * an item is extracted. Opening runs the parser, keeps its partitions and builds one item for each
 * in the same order, so an item's index is also the index of its range. Decoders work from that
 * kept list and the image size remembered at opening, so a successful open has to come before
 * them.
 */
#include "enginelib/formats/partitions/partition_ranges.h"

#include <algorithm>
#include <string>

#include "enginelib/core/range_copy.h"

namespace enginelib::partitions {
namespace {

class RangeDecoder final : public ItemDecoder {
public:
    RangeDecoder(IInStream& input, UInt64 imageSize, const std::vector<Partition>& partitions)
        : m_input(input), m_imageSize(imageSize), m_partitions(partitions) {}

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest&) override {
        const Partition& partition = m_partitions.at(index);
        // A partition the image cuts short fails before anything is written.
        return copyRange(m_input, m_imageSize, partition.offset, partition.size, out);
    }

private:
    IInStream& m_input;
    const UInt64 m_imageSize;
    // Borrowed from the reader that made this decoder, so the reader must outlive it; opening that
    // reader again replaces the list seen here.
    const std::vector<Partition>& m_partitions;
};

class PartitionReader final : public FormatReader {
public:
    explicit PartitionReader(TableParser parse) : m_parse(std::move(parse)) {}

    HRESULT open(IInStream& input, UInt64 size, PasswordRequest&) override {
        BoundedReader disk(input, size);
        std::vector<Partition> partitions;
        // Leaves before any member changes, so the lists of an earlier successful open survive.
        if (const HRESULT parsed = m_parse(disk, partitions); parsed != S_OK) {
            return parsed;
        }
        m_size = size;
        m_partitions = std::move(partitions);
        m_items.clear();
        for (std::size_t index = 0; index < m_partitions.size(); ++index) {
            Item item;
            item.path = itemName(index, m_partitions[index].name);
            item.isRegularFile = true;
            item.size = m_partitions[index].size;
            m_items.push_back(std::move(item));
        }
        return S_OK;
    }

    const std::vector<Item>& items() const override { return m_items; }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<RangeDecoder>(input, m_size, m_partitions);
    }

private:
    const TableParser m_parse;
    UInt64 m_size = 0;
    std::vector<Partition> m_partitions;
    std::vector<Item> m_items;
};

}  // namespace

std::unique_ptr<FormatReader> makePartitionReader(TableParser parse) {
    return std::make_unique<PartitionReader>(std::move(parse));
}

// Index 0 and the name "efi" give "0.efi". The index keeps items with equal names apart.
std::u16string itemName(std::size_t index, const std::u16string& name) {
    const std::string number = std::to_string(index);
    std::u16string result(number.begin(), number.end());
    result += u'.';
    result += name;
    return result;
}

// A field without a zero byte is taken whole, as the search then returns its end.
std::u16string latin1Name(const Byte* bytes, std::size_t count) {
    const Byte* const end = std::find(bytes, bytes + count, Byte{0});
    return std::u16string(bytes, end);
}

}  // namespace enginelib::partitions
