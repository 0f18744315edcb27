/*
 * Splits a Flash video into elementary streams without copying media data: a stream is a list of
 * splices, each a range of the file with an optional prefix made here. readElementaryStreams walks
 * the tags and hands each body to StreamGatherer, which sorts it by kind and codec. Configuration
 * packets set state that later frames depend on, so tags must arrive in file order. Unusable media
 * marks only its own stream as failed, while a read failure or a broken tag layout ends the whole
 * walk.
 */
#include "enginelib/formats/flv/flv_streams.h"

#include <algorithm>
#include <array>
#include <map>

#include "enginelib/core/byte_order.h"

namespace enginelib::flv {
namespace {

constexpr UInt64 kFileHeaderSize = 9;
constexpr UInt64 kTagHeaderSize = 11;
constexpr UInt64 kPreviousSizeField = 4;

enum TagType : Byte { kAudio = 8, kVideo = 9, kScript = 18 };
constexpr Byte kEncryptedTag = 0x20;

constexpr unsigned kAac = 10;
constexpr unsigned kAvc = 7;
constexpr unsigned kVideoCommandFrame = 5;

// Goes before each H.264 unit in place of the length field the file stores there.
const std::array<Byte, 4> kStartCode{0, 0, 0, 1};

std::string audioCodec(unsigned format) {
    static const char* const kNames[16] = {
        "pcm",   "adpcm", "mp3", "pcm_le", "nellymoser16k", "nellymoser8k", "nellymoser", "alaw",
        "mulaw", nullptr, "aac", "speex",  nullptr,         nullptr,        "mp3",        "device"};
    // `format` must be below 16, which a four-bit field ensures. Values without a name are listed
    // by number, such as "format9".
    return kNames[format] != nullptr ? kNames[format] : "format" + std::to_string(format);
}

std::string videoCodec(unsigned codec) {
    switch (codec) {
        case 2:
            return "flv1";
        case 3:
            return "screen";
        case 4:
            return "vp6";
        case 5:
            return "vp6a";
        case 6:
            return "screen2";
        case kAvc:
            return "h264";
        default:
            return "codec" + std::to_string(codec);
    }
}

Splice withPrefix(const Byte* prefix, std::size_t size, UInt64 offset, UInt64 length) {
    Splice splice = Splice::range(offset, length);
    // The prefix is copied into the splice itself, so the caller's array need not outlive the
    // call; callers pass 4 or 7 bytes.
    std::copy(prefix, prefix + size, splice.prefix.begin());
    splice.prefixSize = static_cast<Byte>(size);
    return splice;
}

// What an ADTS header needs from an AudioSpecificConfig.
struct AacConfig {
    unsigned profile = 0;  // the object type less one
    unsigned frequencyIndex = 0;
    unsigned channels = 0;
};

// Sorts tag bodies into named streams and keeps what configuration packets said for the frames
// that follow.
class StreamGatherer {
public:
    StreamGatherer(BoundedReader& reader, std::vector<ElementaryStream>& streams)
        : m_reader(reader), m_streams(streams) {}

    HRESULT onTag(Byte type, UInt64 offset, UInt64 length) {
        // The low five bits are the kind and 0x20 the encryption flag: 0x29 is an encrypted video
        // tag.
        const Byte kind = type & 0x1F;
        if (kind != kAudio && kind != kVideo && kind != kScript) {
            return S_OK;
        }
        if (kind == kScript) {
            append("metadata.amf", Splice::range(offset, length), (type & kEncryptedTag) != 0);
            return S_OK;
        }
        // The audio and video paths subtract their header bytes from the length, so they need at
        // least one byte.
        if (length == 0) {
            return S_OK;
        }
        Byte first = 0;
        if (const HRESULT read = m_reader.readAt(offset, &first, 1); read != S_OK) {
            return read;
        }
        const bool encrypted = (type & kEncryptedTag) != 0;
        return kind == kAudio ? onAudio(first, offset, length, encrypted) : onVideo(first, offset, length, encrypted);
    }

private:
    ElementaryStream& stream(const std::string& name) {
        // emplace() leaves a known name alone, so streams keep the order in which they first
        // appear. The returned reference holds only until another stream is added.
        const auto [found, added] = m_indices.emplace(name, m_streams.size());
        if (added) {
            m_streams.push_back(ElementaryStream{name, {}, std::nullopt});
        }
        return m_streams[found->second];
    }

    void fail(const std::string& name, Int32 result) {
        ElementaryStream& target = stream(name);
        // The first failure stays, and the splices gathered so far go with it: a stream comes out
        // whole or not at all.
        if (!target.failure) {
            target.failure = result;
            target.splices.clear();
        }
    }

    void append(const std::string& name, const Splice& splice, bool encrypted) {
        if (encrypted) {
            // One encrypted tag fails the whole stream, since the rest would have a gap.
            fail(name, engine::kUnsupportedMethod);
            return;
        }
        ElementaryStream& target = stream(name);
        // The stream is created even when the splice is empty, so it is still listed.
        if (!target.failure && splice.prefixSize + splice.length > 0) {
            target.splices.push_back(splice);
        }
    }

    HRESULT onAudio(Byte first, UInt64 offset, UInt64 length, bool encrypted) {
        const unsigned format = first >> 4;
        const std::string name = "audio." + audioCodec(format);
        if (format != kAac) {
            // The first byte holds the format and sound flags, not sound data, and is left out.
            append(name, Splice::range(offset + 1, length - 1), encrypted);
            return S_OK;
        }
        if (encrypted || length < 2) {
            fail(name, encrypted ? engine::kUnsupportedMethod : engine::kDataError);
            return S_OK;
        }
        Byte packet[4] = {};
        // One read fetches the packet type and up to two configuration bytes; `wanted` is 1 to 3.
        const std::size_t wanted = static_cast<std::size_t>(std::min<UInt64>(length - 1, 3));
        if (const HRESULT read = m_reader.readAt(offset + 1, packet, wanted); read != S_OK) {
            return read;
        }
        if (packet[0] == 0) {
            stream(name);  // listed even when no frame follows
            readAacConfig(name, packet + 1, wanted - 1);
            return S_OK;
        }
        // The two leading tag bytes go and seven ADTS bytes come: a 200-byte tag makes a frame of
        // 205. The length field has 13 bits, hence the limit of 8191.
        const UInt64 frameLength = length - 2 + 7;
        if (!m_aac || frameLength > 0x1FFF) {
            fail(name, engine::kUnsupportedMethod);  // no ADTS header can carry it
            return S_OK;
        }
        // For profile 1, frequency index 4, two channels and a frame of 205 bytes, the third to
        // sixth bytes are 0x50, 0x80, 0x19 and 0xBF.
        const Byte header[7] = {
            0xFF,
            0xF1,
            static_cast<Byte>(m_aac->profile << 6 | m_aac->frequencyIndex << 2 | m_aac->channels >> 2),
            static_cast<Byte>((m_aac->channels & 3) << 6 | frameLength >> 11),
            static_cast<Byte>(frameLength >> 3),
            static_cast<Byte>((frameLength & 7) << 5 | 0x1F),
            0xFC,
        };
        append(name, withPrefix(header, sizeof header, offset + 2, length - 2), false);
        return S_OK;
    }

    // The AudioSpecificConfig's object type (5 bits), frequency index (4)
    // and channel configuration (4). ADTS carries object types 1 to 4 and
    // the frequencies of the table only.
    void readAacConfig(const std::string& name, const Byte* config, std::size_t size) {
        if (size < 2) {
            fail(name, engine::kDataError);
            return;
        }
        const unsigned objectType = config[0] >> 3;
        AacConfig aac;
        // The index straddles both bytes. 0x12 0x10 gives object type 2, index 2 << 1 | 0 = 4 and
        // 2 channels.
        aac.frequencyIndex = (config[0] & 7u) << 1 | config[1] >> 7;
        aac.channels = (config[1] >> 3) & 0xFu;
        if (objectType < 1 || objectType > 4 || aac.frequencyIndex > 12 || aac.channels > 7) {
            // The stream does not fail yet: with no configuration kept, the next frame fails it as
            // unsupported.
            m_aac.reset();
            return;
        }
        aac.profile = objectType - 1;
        m_aac = aac;
    }

    HRESULT onVideo(Byte first, UInt64 offset, UInt64 length, bool encrypted) {
        if ((first & 0x80) != 0) {
            // The extended header names its codec by a FourCC.
            Byte fourCc[4] = {};
            // A shorter tag leaves the code as zeros, and the stream is then named "video.____".
            if (length >= 5) {
                if (const HRESULT read = m_reader.readAt(offset + 1, fourCc, 4); read != S_OK) {
                    return read;
                }
            }
            std::string name = "video.";
            for (const Byte c : fourCc) {
                // Anything but digits and lower-case letters becomes '_', which keeps the item
                // name plain.
                name += (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ? static_cast<char>(c) : '_';
            }
            fail(name, engine::kUnsupportedMethod);
            return S_OK;
        }
        const unsigned frameType = first >> 4;
        const unsigned codec = first & 0xF;
        // Command frames carry no picture; leaving before the name is built keeps them from
        // creating a stream.
        if (frameType == kVideoCommandFrame) {
            return S_OK;
        }
        const std::string name = "video." + videoCodec(codec);
        if (codec != kAvc) {
            // VP6 puts a size adjustment byte first, VP6 with alpha the
            // 24-bit offset of its alpha data.
            const UInt64 skipped = codec == 4 ? 2 : codec == 5 ? 4 : 1;
            // `skipped` includes the first header byte. A tag of just that many bytes gives an
            // empty splice, which append() drops.
            if (skipped > length) {
                fail(name, engine::kDataError);
            } else {
                append(name, Splice::range(offset + skipped, length - skipped), encrypted);
            }
            return S_OK;
        }
        // Five bytes come before the payload: frame type and codec, packet type, and a three-byte
        // time offset that is not used here.
        if (encrypted || length < 5) {
            fail(name, encrypted ? engine::kUnsupportedMethod : engine::kDataError);
            return S_OK;
        }
        Byte packetType = 0;
        if (const HRESULT read = m_reader.readAt(offset + 1, &packetType, 1); read != S_OK) {
            return read;
        }
        if (packetType == 0) {
            return readAvcConfig(name, offset + 5, length - 5);
        }
        if (packetType == 1) {
            return readNalUnits(name, offset + 5, length - 5);
        }
        return S_OK;  // the end of the sequence
    }

    // The AVCDecoderConfigurationRecord: the NAL length size, then the
    // sequence and picture parameter sets, each behind its 16-bit length.
    HRESULT readAvcConfig(const std::string& name, UInt64 offset, UInt64 length) {
        Byte fields[6];
        if (length < sizeof fields) {
            fail(name, engine::kDataError);
            return S_OK;
        }
        if (const HRESULT read = m_reader.readAt(offset, fields, sizeof fields); read != S_OK) {
            return read;
        }
        // Gives 1 to 4, and holds for the frames that follow until another configuration arrives.
        m_nalLengthSize = (fields[4] & 3u) + 1;
        UInt64 position = sizeof fields;
        unsigned count = fields[5] & 0x1Fu;
        // The first pass takes the sequence sets, the second the picture sets, whose count is a
        // byte between the two lists.
        for (int list = 0; list < 2; ++list) {
            for (unsigned i = 0; i < count; ++i) {
                Byte size[2];
                if (position + 2 > length) {
                    fail(name, engine::kDataError);
                    return S_OK;
                }
                if (const HRESULT read = m_reader.readAt(offset + position, size, 2); read != S_OK) {
                    return read;
                }
                const UInt64 setLength = be16(size);
                position += 2;
                // `position` is never past `length` here, so the subtraction cannot wrap.
                if (setLength > length - position) {
                    fail(name, engine::kDataError);
                    return S_OK;
                }
                // The sets join the stream where they occur, ahead of the frames that need them.
                append(name, withPrefix(kStartCode.data(), kStartCode.size(), offset + position, setLength), false);
                position += setLength;
            }
            if (list == 0) {
                Byte ppsCount = 0;
                if (position >= length) {
                    fail(name, engine::kDataError);
                    return S_OK;
                }
                if (const HRESULT read = m_reader.readAt(offset + position, &ppsCount, 1); read != S_OK) {
                    return read;
                }
                ++position;
                count = ppsCount;
            }
        }
        return S_OK;
    }

    // NAL units, each behind its length in m_nalLengthSize bytes.
    HRESULT readNalUnits(const std::string& name, UInt64 offset, UInt64 length) {
        UInt64 position = 0;
        while (position < length) {
            Byte size[4];
            // Checked before the read, so a length field cut off by the tag's end fails the stream
            // instead of taking bytes of the next tag.
            if (m_nalLengthSize > length - position) {
                fail(name, engine::kDataError);
                return S_OK;
            }
            if (const HRESULT read = m_reader.readAt(offset + position, size, m_nalLengthSize); read != S_OK) {
                return read;
            }
            const UInt64 unitLength = bigEndian(size, static_cast<int>(m_nalLengthSize));
            position += m_nalLengthSize;
            if (unitLength > length - position) {
                fail(name, engine::kDataError);
                return S_OK;
            }
            // An empty unit would still pass append(), because its prefix has four bytes, and
            // would leave a bare start code.
            if (unitLength > 0) {
                append(name, withPrefix(kStartCode.data(), kStartCode.size(), offset + position, unitLength), false);
            }
            position += unitLength;
        }
        return S_OK;
    }

    BoundedReader& m_reader;
    std::vector<ElementaryStream>& m_streams;
    // Stream name to its position in m_streams; positions stay valid as that list grows, unlike
    // references.
    std::map<std::string, std::size_t> m_indices;
    // Empty until a configuration that ADTS can express is read.
    std::optional<AacConfig> m_aac;
    // Four bytes are assumed for frames that come before a configuration.
    std::size_t m_nalLengthSize = 4;
};

}  // namespace

HRESULT readElementaryStreams(BoundedReader& reader, std::vector<ElementaryStream>& streams) {
    Byte header[kFileHeaderSize];
    if (const HRESULT read = reader.readAt(0, header, sizeof header); read != S_OK) {
        return read;
    }
    if (header[0] != 'F' || header[1] != 'L' || header[2] != 'V' || header[3] != 1) {
        return S_FALSE;
    }
    const UInt64 dataOffset = be32(header + 5);
    // The header states its own length, so a longer one is skipped; less than the nine bytes just
    // read is refused.
    if (dataOffset < kFileHeaderSize || dataOffset > reader.size()) {
        return S_FALSE;
    }
    StreamGatherer gatherer(reader, streams);
    // Each tag follows the size of the one before it.
    UInt64 offset = dataOffset + kPreviousSizeField;
    while (offset < reader.size()) {
        Byte tag[kTagHeaderSize];
        if (const HRESULT read = reader.readAt(offset, tag, sizeof tag); read != S_OK) {
            return read;
        }
        const UInt64 length = bigEndian(tag + 1, 3);
        const UInt64 body = offset + kTagHeaderSize;
        // The tag header was read whole, so `body` is within the file. A body running past the end
        // rejects the file.
        if (length > reader.size() - body) {
            return S_FALSE;
        }
        if (const HRESULT gathered = gatherer.onTag(tag[0], body, length); gathered != S_OK) {
            return gathered;
        }
        // With data at 9, the first tag is at 13 and its body at 24; a body of 100 bytes puts the
        // next tag at 24 + 100 + 4 = 128.
        offset = body + length + kPreviousSizeField;
    }
    return S_OK;
}

}  // namespace enginelib::flv
