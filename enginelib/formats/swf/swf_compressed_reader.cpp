/*
 * Presents a compressed SWF file as an archive holding one regular file. Opening reads the header,
 * works out where the compressed bytes lie and keeps that in a Layout; a new decoder gets its own
 * copy, writes a rebuilt plain header and then sends the decompressed body to the same output. The
 * reader's layout and size are set just before open returns S_OK, so decoders are to be made after
 * that.
 */
#include "enginelib/formats/swf/swf_compressed_reader.h"

#include <algorithm>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/output_writes.h"
#include "enginelib/formats/swf/swf_decompression.h"
#include "enginelib/formats/swf/swf_header.h"

namespace enginelib {
namespace {

using swf::Compression;
using swf::CompressedRange;
using swf::SwfHeader;

// ZWS: after the header, the length of the LZMA data and its 5 property
// bytes.
constexpr UInt64 kLzmaLengthOffset = SwfHeader::kSize;
constexpr UInt64 kLzmaPropertiesOffset = kLzmaLengthOffset + 4;
constexpr UInt64 kLzmaDataOffset = kLzmaPropertiesOffset + 5;

struct Layout {
    SwfHeader header;
    CompressedRange data;
    Byte lzmaProperties[5] = {};
};

class SwfCompressedDecoder final : public ItemDecoder {
public:
    SwfCompressedDecoder(IInStream& input, UInt64 size, const Layout& layout)
        : m_input(input), m_size(size), m_layout(layout) {}

    ItemOutcome decode(UInt32, ISequentialOutStream* out, PasswordRequest&) override {
        // The header goes out first because the compressed data covers just what follows it. With
        // a null output the body is still decoded, so the outcome still tells good data from bad.
        if (out != nullptr) {
            const auto header = m_layout.header.uncompressed();
            if (const HRESULT written = writeAll(*out, header.data(), header.size()); written != S_OK) {
                return ItemOutcome::streamFailure(written);
            }
        }
        if (m_layout.header.compression == Compression::kZlib) {
            return swf::inflateZlibRange(m_input, m_size, m_layout.data, out);
        }
        // Open accepts zlib and LZMA alone, so what is not zlib here is LZMA.
        return swf::decodeLzmaRange(m_input, m_size, m_layout.lzmaProperties, m_layout.data, out);
    }

private:
    // Held by reference: the stream must outlive the decoder.
    IInStream& m_input;
    const UInt64 m_size;
    const Layout m_layout;
};

class SwfCompressedReader final : public FormatReader {
public:
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest&) override {
        BoundedReader reader(input, size);
        Layout layout;
        if (const HRESULT read = swf::readSwfHeader(reader, layout.header); read != S_OK) {
            return read;
        }
        // The stated length counts the 8 header bytes, which are not compressed: 108 stated leaves
        // 100 to decode. readSwfHeader refuses lengths below 8, so this cannot wrap.
        layout.data.decodedLength = layout.header.fileLength - SwfHeader::kSize;
        if (layout.header.compression == Compression::kZlib) {
            layout.data.offset = SwfHeader::kSize;
            layout.data.length = size - SwfHeader::kSize;
        } else if (layout.header.compression == Compression::kLzma) {
            Byte fields[kLzmaDataOffset - kLzmaLengthOffset];
            if (const HRESULT read = reader.readAt(kLzmaLengthOffset, fields, sizeof fields); read != S_OK) {
                return read;
            }
            // The 9 bytes read are the 4 of the length, then the 5 properties.
            std::copy(fields + 4, fields + 9, layout.lzmaProperties);
            layout.data.offset = kLzmaDataOffset;
            // A stated length past the end fails the item: it is cut short.
            layout.data.length = le32(fields);
        } else {
            // An uncompressed file has nothing to decode here and is turned down.
            return S_FALSE;
        }
        m_items.assign(1, Item{});
        m_items[0].isRegularFile = true;
        m_items[0].size = layout.header.fileLength;
        m_layout = layout;
        m_size = size;
        return S_OK;
    }

    const std::vector<Item>& items() const override { return m_items; }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<SwfCompressedDecoder>(input, m_size, m_layout);
    }

private:
    std::vector<Item> m_items;
    Layout m_layout;
    UInt64 m_size = 0;
};

}  // namespace

std::unique_ptr<FormatReader> makeSwfCompressedReader() { return std::make_unique<SwfCompressedReader>(); }

}  // namespace enginelib
