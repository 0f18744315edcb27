/*
 * Shows the elementary streams of a Flash video as items and writes them out by their splices.
 * open() gathers the streams once and builds one item for each in the same order, so an item's
 * index also picks its stream. Decoders refer to the reader's stream list, so the reader must
 * outlive them and stay unopened meanwhile.
 */
#include "enginelib/formats/flv/flv_reader.h"

#include "enginelib/core/name_decoding.h"
#include "enginelib/formats/flv/flv_streams.h"

namespace enginelib {
namespace {

using flv::ElementaryStream;

class FlvDecoder final : public ItemDecoder {
public:
    FlvDecoder(IInStream& input, UInt64 size, const std::vector<ElementaryStream>& streams)
        : m_input(input), m_size(size), m_streams(streams) {}

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest&) override {
        // `index` must be a valid item index; it is used as it comes.
        return writeSplices(m_input, m_size, m_streams[index].splices, out);
    }

private:
    IInStream& m_input;
    const UInt64 m_size;
    const std::vector<ElementaryStream>& m_streams;
};

class FlvReader final : public FormatReader {
public:
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest&) override {
        BoundedReader reader(input, size);
        std::vector<ElementaryStream> streams;
        // On failure the items and streams of an earlier open() stay as they were.
        if (const HRESULT read = flv::readElementaryStreams(reader, streams); read != S_OK) {
            return read;
        }
        m_items.clear();
        for (const ElementaryStream& stream : streams) {
            Item item;
            item.path = decodeUtf8Name(stream.name);
            item.isRegularFile = true;
            item.failure = stream.failure;
            // A failed stream has had its splices dropped, so no size is given for it.
            if (!stream.failure) {
                item.size = splicedSize(stream.splices);
            }
            m_items.push_back(std::move(item));
        }
        // Moved only after the loop, which still reads the streams.
        m_streams = std::move(streams);
        m_size = size;
        return S_OK;
    }

    const std::vector<Item>& items() const override { return m_items; }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<FlvDecoder>(input, m_size, m_streams);
    }

private:
    std::vector<Item> m_items;
    std::vector<ElementaryStream> m_streams;
    UInt64 m_size = 0;
};

}  // namespace

std::unique_ptr<FormatReader> makeFlvReader() { return std::make_unique<FlvReader>(); }

}  // namespace enginelib
