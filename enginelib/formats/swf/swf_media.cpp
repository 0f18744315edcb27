/*
 * Lists the images and sounds inside an uncompressed SWF file without decoding them.
 * readSwfContents checks the header, finds the first tag and walks the tags in file order, passing
 * each to one TagWalker. The walker adds a medium with a name and either splices of the file, a
 * zlib range to inflate later, or a failure code. Order matters, because shared JPEG tables and
 * the sound stream's format are remembered from earlier tags and used for later ones. A medium too
 * short for its fields is listed as failing and the walk goes on, while a read failure stops it.
 */
#include "enginelib/formats/swf/swf_media.h"

#include <algorithm>

#include "enginelib/core/byte_order.h"
#include "enginelib/formats/swf/jpeg_splices.h"
#include "enginelib/formats/swf/swf_header.h"

namespace enginelib::swf {
namespace {

// Codes not listed here are stepped over by TagWalker::onTag.
enum TagCode : UInt16 {
    kEnd = 0,
    kDefineBits = 6,
    kJpegTables = 8,
    kDefineSound = 14,
    kSoundStreamHead = 18,
    kSoundStreamBlock = 19,
    kDefineBitsLossless = 20,
    kDefineBitsJpeg2 = 21,
    kDefineBitsJpeg3 = 35,
    kDefineBitsLossless2 = 36,
    kSoundStreamHead2 = 45,
    kDefineBitsJpeg4 = 90,
};

constexpr unsigned kMp3 = 2;
// A tag header's length field holding this says a 32-bit length follows.
constexpr UInt16 kLongLength = 0x3F;

// A tag with its header already taken off; readTag has checked that the body lies inside the file,
// so handlers need only compare against `length`.
struct Tag {
    UInt16 code = 0;
    UInt64 offset = 0;  // of its body
    UInt64 length = 0;
};

std::string soundCodec(unsigned format) {
    switch (format) {
        case 0:
            return "pcm";
        case 1:
            return "adpcm";
        case kMp3:
            return "mp3";
        case 3:
            return "pcm_le";
        case 4:
            return "nellymoser16k";
        case 5:
            return "nellymoser8k";
        case 6:
            return "nellymoser";
        case 11:
            return "speex";
        default:
            return "format" + std::to_string(format);
    }
}

// "mp3", or the raw codec with what playing it needs:
// "44100Hz_16bit_stereo.pcm_le".
std::string soundExtension(Byte flags) {
    // The byte holds, from the top, 4 bits of format, 2 of rate, 1 of sample size and 1 of
    // channels. 0x16 is format 1, rate 1, 16-bit and mono: "11025Hz_16bit_mono.adpcm".
    const unsigned format = flags >> 4;
    if (format == kMp3) {
        return "mp3";
    }
    static const char* const kRates[] = {"5512", "11025", "22050", "44100"};
    return std::string(kRates[(flags >> 2) & 3]) + "Hz_" + ((flags & 2) != 0 ? "16bit_" : "8bit_") +
           ((flags & 1) != 0 ? "stereo." : "mono.") + soundCodec(format);
}

// Turns tags into media, carrying what later tags need from earlier ones. It holds references to
// the reader and the contents, so both must outlive it.
class TagWalker {
public:
    TagWalker(BoundedReader& reader, SwfContents& contents) : m_reader(reader), m_contents(contents) {}

    HRESULT onTag(const Tag& tag) {
        switch (tag.code) {
            case kJpegTables:
                return onJpegTables(tag);
            case kDefineBits:
                return onImage(tag, "DefineBits", 0, true);
            case kDefineBitsJpeg2:
                return onImage(tag, "DefineBitsJPEG2", 0, false);
            case kDefineBitsJpeg3:
                return onImage(tag, "DefineBitsJPEG3", 4, false);
            case kDefineBitsJpeg4:
                return onImage(tag, "DefineBitsJPEG4", 6, false);
            case kDefineBitsLossless:
                return onLossless(tag, "DefineBitsLossless", false);
            case kDefineBitsLossless2:
                return onLossless(tag, "DefineBitsLossless2", true);
            case kDefineSound:
                return onSound(tag);
            case kSoundStreamHead:
            case kSoundStreamHead2:
                return onStreamHead(tag);
            case kSoundStreamBlock:
                onStreamBlock(tag);
                return S_OK;
            default:
                return S_OK;
        }
    }

private:
    // Reads `count` bytes at `at` within the tag's body. A tag that is too short gives S_OK with
    // `inside` false and `out` untouched, so callers must test both: the result for stream
    // failures, `inside` for a damaged tag.
    HRESULT read(const Tag& tag, UInt64 at, Byte* out, std::size_t count, bool& inside) {
        inside = at <= tag.length && count <= tag.length - at;
        return inside ? m_reader.readAt(tag.offset + at, out, count) : S_OK;
    }

    // A medium whose tag is too short for its own fields: listed, failing.
    void addDamaged(std::string name) {
        SwfMedia media;
        media.name = std::move(name);
        media.failure = engine::kDataError;
        m_contents.media.push_back(std::move(media));
    }

    HRESULT onJpegTables(const Tag& tag) {
        // The first tables that are not empty win. An empty tag does not set the flag, so a later
        // one can still supply them.
        if (m_tablesSeen || tag.length == 0) {
            return S_OK;
        }
        m_tablesSeen = true;
        return jpegSplices(m_reader, tag.offset, tag.length, m_tables);
    }

    // An image after the character id and `skipped` more bytes; the
    // JPEG3/4 alpha offset is the first 4 of those, the image's length.
    HRESULT onImage(const Tag& tag, const char* kind, UInt64 skipped, bool sharedTables) {
        // Room for the id and the 4-byte image length. JPEG4 skips 6 bytes, but its last 2 are not
        // needed and are not read.
        Byte fields[6];
        bool inside = false;
        if (const HRESULT status = read(tag, 0, fields, 2 + std::min<UInt64>(skipped, 4), inside);
            status != S_OK) {
            return status;
        }
        const std::string base = std::string(kind) + "/" + (inside ? std::to_string(le16(fields)) : "?");
        const UInt64 start = 2 + skipped;
        if (!inside || start > tag.length) {
            addDamaged(base + ".jpg");
            return S_OK;
        }
        UInt64 length = tag.length - start;
        // What lies past the stated image length is the alpha data, which is left out of the
        // listed file. With 1000 bytes after the fields and a length of 900, the last 100 are
        // dropped.
        if (skipped >= 4) {
            const UInt32 imageLength = le32(fields + 2);
            if (imageLength > length) {
                addDamaged(base + ".jpg");
                return S_OK;
            }
            length = imageLength;
        }
        // Data shorter than 4 bytes cannot match a signature and is handled as JPEG.
        Byte magic[4] = {};
        const std::size_t magicSize = static_cast<std::size_t>(std::min<UInt64>(length, 4));
        if (const HRESULT status = m_reader.readAt(tag.offset + start, magic, magicSize); status != S_OK) {
            return status;
        }
        SwfMedia media;
        // These tags can also hold whole PNG or GIF files. They are taken byte for byte, since the
        // JPEG marker walk does not apply to them.
        if (magicSize == 4 && magic[0] == 0x89 && magic[1] == 'P' && magic[2] == 'N' && magic[3] == 'G') {
            media.name = base + ".png";
            media.splices.push_back(Splice::range(tag.offset + start, length));
        } else if (magicSize == 4 && magic[0] == 'G' && magic[1] == 'I' && magic[2] == 'F' && magic[3] == '8') {
            media.name = base + ".gif";
            media.splices.push_back(Splice::range(tag.offset + start, length));
        } else {
            media.name = base + ".jpg";
            const std::vector<Splice> none;
            // Only DefineBits asks for the shared tables. They must have come earlier in the file:
            // an image ahead of its tables gets an empty list and is spliced without them.
            if (const HRESULT status = jpegSplicesWithTables(m_reader, sharedTables ? m_tables : none,
                                                             tag.offset + start, length, media.splices);
                status != S_OK) {
                return status;
            }
        }
        m_contents.media.push_back(std::move(media));
        return S_OK;
    }

    // Format 3: a palette, then rows of 8-bit indices; 4: 15-bit pixels;
    // 5: 32-bit pixels. Rows are padded to 32 bits.
    HRESULT onLossless(const Tag& tag, const char* kind, bool alpha) {
        // Seven fixed bytes, and an eighth for the palette size that format 3 alone has.
        Byte fields[8];
        bool inside = false;
        if (const HRESULT status = read(tag, 0, fields, 7, inside); status != S_OK) {
            return status;
        }
        if (!inside) {
            addDamaged(std::string(kind) + "/?.raw");
            return S_OK;
        }
        const UInt16 id = le16(fields);
        const Byte format = fields[2];
        const UInt64 width = le16(fields + 3);
        const UInt64 height = le16(fields + 5);
        const std::string base = std::string(kind) + "/" + std::to_string(id) + "_" + std::to_string(width) + "x" +
                                 std::to_string(height) + "_";
        // Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
        const auto padded = [](UInt64 rowBytes) { return (rowBytes + 3) & ~UInt64{3}; };
        SwfMedia media;
        UInt64 dataOffset = 7;
        UInt64 decodedLength = 0;
        if (format == 3) {
            if (const HRESULT status = read(tag, 7, fields + 7, 1, inside); status != S_OK) {
                return status;
            }
            if (!inside) {
                addDamaged(base + (alpha ? "pal8_rgba.raw" : "pal8_rgb.raw"));
                return S_OK;
            }
            dataOffset = 8;
            // The byte holds the number of palette entries less one. With 255, no alpha and a
            // 10x20 image this is 256 * 3 + 12 * 20 = 1008 bytes. The length must be exact,
            // because inflateZlibRange fails data of another length.
            decodedLength = (UInt64{fields[7]} + 1) * (alpha ? 4 : 3) + padded(width) * height;
            media.name = base + (alpha ? "pal8_rgba.raw" : "pal8_rgb.raw");
        } else if (format == 4) {
            // Two bytes a pixel, then the padding: 5 pixels take 10 bytes and a row takes 12.
            decodedLength = padded(width * 2) * height;
            media.name = base + "rgb15.raw";
        } else if (format == 5) {
            // Four bytes a pixel need no padding. Width and height are 16-bit values held in 64
            // bits, so the product cannot overflow.
            decodedLength = width * 4 * height;
            media.name = base + (alpha ? "argb32.raw" : "xrgb32.raw");
        } else {
            // An unknown format gives no way to work out the decoded length, so the image is
            // listed by its format number and fails as unsupported.
            media.name = base + "format" + std::to_string(format) + ".raw";
            media.failure = engine::kUnsupportedMethod;
            m_contents.media.push_back(std::move(media));
            return S_OK;
        }
        // The reads above showed that the tag has at least dataOffset bytes, so the subtraction
        // cannot wrap. The range may be empty.
        media.zlib = CompressedRange{tag.offset + dataOffset, tag.length - dataOffset, decodedLength};
        m_contents.media.push_back(std::move(media));
        return S_OK;
    }

    // The character id, the format byte, a 32-bit sample count, the data
    // (MP3 data behind a 16-bit seek count).
    HRESULT onSound(const Tag& tag) {
        Byte fields[7];
        bool inside = false;
        if (const HRESULT status = read(tag, 0, fields, sizeof fields, inside); status != S_OK) {
            return status;
        }
        if (!inside) {
            addDamaged("DefineSound/?.raw");
            return S_OK;
        }
        SwfMedia media;
        media.name = "DefineSound/" + std::to_string(le16(fields)) + "." + soundExtension(fields[2]);
        // Id 2, format 1 and sample count 4 make 7 bytes; the MP3 seek count adds 2 to make 9.
        const UInt64 start = (fields[2] >> 4) == kMp3 ? 9 : 7;
        if (start > tag.length) {
            // The id and format were read, so the failing entry keeps its proper name, unlike one
            // from addDamaged.
            media.failure = engine::kDataError;
        } else {
            media.splices.push_back(Splice::range(tag.offset + start, tag.length - start));
        }
        m_contents.media.push_back(std::move(media));
        return S_OK;
    }

    // Playback format, then the stream's own format byte.
    HRESULT onStreamHead(const Tag& tag) {
        Byte fields[2];
        bool inside = false;
        if (const HRESULT status = read(tag, 0, fields, sizeof fields, inside); status != S_OK) {
            return status;
        }
        // The first stream head holds for the whole file; a later one would disagree with the name
        // already given and with the bytes skipped in each block.
        if (inside && !m_streamHead) {
            m_streamHead = fields[1];
        }
        return S_OK;
    }

    // MP3 blocks start with a sample count and a seek count.
    void onStreamBlock(const Tag& tag) {
        // Without a head the format is unknown, and with it both the name and the bytes to skip,
        // so such blocks are dropped.
        if (!m_streamHead) {
            return;
        }
        // All blocks go into one medium, made at the first block and so listed in that place. An
        // index is kept, not a pointer, because adding media can move the vector's elements.
        if (!m_streamIndex) {
            m_streamIndex = m_contents.media.size();
            SwfMedia media;
            media.name = "SoundStreamBlock/stream." + soundExtension(*m_streamHead);
            m_contents.media.push_back(std::move(media));
        }
        const UInt64 skipped = (*m_streamHead >> 4) == kMp3 ? 4 : 0;
        // A block with nothing after its counts adds no splice, so a stream of such blocks is
        // listed with no data.
        if (tag.length > skipped) {
            m_contents.media[*m_streamIndex].splices.push_back(
                Splice::range(tag.offset + skipped, tag.length - skipped));
        }
    }

    BoundedReader& m_reader;
    SwfContents& m_contents;
    bool m_tablesSeen = false;
    std::vector<Splice> m_tables;
    std::optional<Byte> m_streamHead;
    std::optional<std::size_t> m_streamIndex;
};

// The frame size (a RECT of 5-bit-counted fields), frame rate and count.
HRESULT tagsStart(BoundedReader& reader, UInt64& offset) {
    // The top 5 bits of the first byte give the width of the four fields that follow. With 15 that
    // is 5 + 60 = 65 bits, rounded up to 9 bytes; 4 more for rate and count put the first tag at 8
    // + 9 + 4 = 21.
    Byte first = 0;
    if (const HRESULT read = reader.readAt(SwfHeader::kSize, &first, 1); read != S_OK) {
        return read;
    }
    const unsigned bits = first >> 3;
    offset = SwfHeader::kSize + (5 + 4 * bits + 7) / 8 + 4;
    return offset <= reader.size() ? S_OK : S_FALSE;
}

// The tag at `offset`: S_FALSE when its header or body runs past the end.
HRESULT readTag(BoundedReader& reader, UInt64 offset, Tag& tag) {
    Byte header[6];
    if (const HRESULT read = reader.readAt(offset, header, 2); read != S_OK) {
        return read;
    }
    // The code is the upper 10 bits and the length the lower 6. 0x057F is code 21 with length 63,
    // the value that calls for the long form.
    const UInt16 codeAndLength = le16(header);
    tag.code = codeAndLength >> 6;
    tag.length = codeAndLength & kLongLength;
    tag.offset = offset + 2;
    if (tag.length == kLongLength) {
        if (const HRESULT read = reader.readAt(offset + 2, header + 2, 4); read != S_OK) {
            return read;
        }
        tag.length = le32(header + 2);
        // The body starts 6 bytes after the tag's start, not 2.
        tag.offset += 4;
    }
    // The offset is tested first so that the subtraction cannot wrap.
    return tag.offset <= reader.size() && tag.length <= reader.size() - tag.offset ? S_OK : S_FALSE;
}

}  // namespace

// Media found before a failure stay in `contents`, so a caller must go by the result and not by
// whether the list is empty.
HRESULT readSwfContents(BoundedReader& reader, SwfContents& contents) {
    SwfHeader header;
    if (const HRESULT read = readSwfHeader(reader, header); read != S_OK) {
        return read;
    }
    // The tags of a compressed file can be read only after it has been decompressed.
    if (header.compression != Compression::kNone) {
        return S_FALSE;
    }
    UInt64 offset = 0;
    if (const HRESULT found = tagsStart(reader, offset); found != S_OK) {
        return found;
    }
    contents.tagsOffset = offset;
    // One walker serves the whole loop, since its tables and stream state must last from tag to
    // tag.
    TagWalker walker(reader, contents);
    // The tags end with an End tag, or with the file itself.
    while (offset < reader.size()) {
        Tag tag;
        if (const HRESULT read = readTag(reader, offset, tag); read != S_OK) {
            return read;
        }
        if (tag.code == kEnd) {
            break;
        }
        if (const HRESULT handled = walker.onTag(tag); handled != S_OK) {
            return handled;
        }
        // Moves on by at least the 2 bytes of a tag header, even for an empty body, so the loop
        // must end.
        offset = tag.offset + tag.length;
    }
    return S_OK;
}

}  // namespace enginelib::swf
