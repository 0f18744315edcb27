/*
 * Turns the media list that readSwfContents builds into archive items and writes out the bytes of
 * a chosen one. Opening fills two parallel vectors, items for the listing and media for decoding,
 * so one index serves both. A decoder borrows the media vector and the stream, so open() has to
 * succeed first.
 */
#include "enginelib/formats/swf/swf_reader.h"

#include "enginelib/core/name_decoding.h"
#include "enginelib/formats/swf/swf_media.h"

namespace enginelib {
namespace {

using swf::SwfMedia;

class SwfDecoder final : public ItemDecoder {
public:
    SwfDecoder(IInStream& input, UInt64 size, const std::vector<SwfMedia>& media)
        : m_input(input), m_size(size), m_media(media) {}

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest&) override {
        const SwfMedia& media = m_media[index];
        if (media.zlib) {
            return swf::inflateZlibRange(m_input, m_size, *media.zlib, out);
        }
        return writeSplices(m_input, m_size, media.splices, out);
    }

private:
    IInStream& m_input;
    const UInt64 m_size;
    // Refers to the reader's own vector, so the reader must outlive the decoder and not be
    // reopened meanwhile.
    const std::vector<SwfMedia>& m_media;
};

class SwfReader final : public FormatReader {
public:
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest&) override {
        BoundedReader reader(input, size);
        swf::SwfContents contents;
        // S_FALSE leaves here as well, before any member has changed.
        if (const HRESULT read = swf::readSwfContents(reader, contents); read != S_OK) {
            return read;
        }
        if (contents.media.empty()) {
            SwfMedia tags;
            tags.name = "[tags]";
            // With a size of 1000 and tags from 21, the item covers 979 bytes.
            tags.splices.push_back(Splice::range(contents.tagsOffset, size - contents.tagsOffset));
            contents.media.push_back(std::move(tags));
        }
        m_items.clear();
        for (const SwfMedia& media : contents.media) {
            Item item;
            item.path = decodeUtf8Name(media.name);
            item.isRegularFile = true;
            item.failure = media.failure;
            // A damaged entry stays listed, but without a size.
            if (!media.failure) {
                item.size = media.size();
            }
            m_items.push_back(std::move(item));
        }
        // Moved only now, because the loop above still reads it.
        m_media = std::move(contents.media);
        m_size = size;
        return S_OK;
    }

    const std::vector<Item>& items() const override { return m_items; }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<SwfDecoder>(input, m_size, m_media);
    }

private:
    std::vector<Item> m_items;
    std::vector<SwfMedia> m_media;
    UInt64 m_size = 0;
};

}  // namespace

std::unique_ptr<FormatReader> makeSwfReader() { return std::make_unique<SwfReader>(); }

}  // namespace enginelib
