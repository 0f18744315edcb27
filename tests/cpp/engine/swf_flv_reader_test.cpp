// The SWF and FLV readers over files built here: the JPEG layouts SWF
// writers leave (tables apart, tables inline, the stray FF D9 FF D8), CWS
// decompressed whole, and FLV tags whose fields lie.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "byte_builders.h"
#include "engine_test_support.h"
#include "reader_harness.h"
#include "enginelib/formats/flv/flv_reader.h"
#include "enginelib/formats/swf/swf_compressed_reader.h"
#include "enginelib/formats/swf/swf_reader.h"

namespace enginelib {
namespace {

using enginetest::Bytes;
using enginetest::join;
using enginetest::OpenedFormatReader;

// Builds small SWF and FLV files in memory, opens them with the readers and compares what comes
// out. The SWF helpers nest: withId puts an id before a body, swfTag wraps the result in a tag,
// and swfFile adds the header and the End tag. The JPEG layouts are cases of one parameterised
// test and must all decode to kWhole. The FLV helpers work the same way, so a test can falsify one
// field of an otherwise regular file.
Bytes text(const std::string& value) { return Bytes(value.begin(), value.end()); }

// Uses the long form of the tag header: low six bits of 0x3F say that a 32-bit length follows,
// whatever the body's size. Code 21 gives 21 << 6 | 0x3F = 0x57F, stored as 7F 05.
Bytes swfTag(unsigned code, const Bytes& body) {
    Bytes tag;
    testsupport::append16le(tag, code << 6 | 0x3F);
    testsupport::append32le(tag, body.size());
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}

Bytes withId(UInt16 id, const Bytes& body) {
    Bytes tagged;
    testsupport::append16le(tagged, id);
    tagged.insert(tagged.end(), body.begin(), body.end());
    return tagged;
}

// Header, an empty RECT (one byte), frame rate and count, tags, End.
Bytes swfFile(const Bytes& tags) {
    Bytes file = text("FWS");
    file.push_back(10);
    testsupport::append32le(file, 0);
    file.insert(file.end(), {0x00, 0, 24, 1, 0});
    file.insert(file.end(), tags.begin(), tags.end());
    file.insert(file.end(), {0, 0});
    // The length counts the whole file, End tag included, so it is filled in last; with no tags it
    // is 15.
    testsupport::put32le(file, 4, file.size());
    return file;
}

const Bytes kSoi{0xFF, 0xD8};
const Bytes kEoi{0xFF, 0xD9};
const Bytes kTables{0xFF, 0xDB, 0x00, 0x04, 0x11, 0x22};
const Bytes kFrame{0xFF, 0xC0, 0x00, 0x03, 0x33};
// The length 3 covers just the scan header. The data behind it has no length, and its last FF D9
// is the file's own end marker.
const Bytes kScan{0xFF, 0xDA, 0x00, 0x03, 0x01, 's', 'c', 'a', 'n', 0xFF, 0xD9, 0xFF, 0xD8, 0xFF, 0xD9};
// The file a viewer wants: tables and image markers in one stream; the scan
// kept byte for byte, even where it holds what looks like markers.
const Bytes kWhole = join({kSoi, kTables, kFrame, kScan});

struct JpegLayout {
    const char* name;
    Bytes tables;  // a JPEGTables tag's body, empty for none
    unsigned code;
    Bytes image;
};

class SwfJpegLayouts : public testing::TestWithParam<JpegLayout> {};

TEST_P(SwfJpegLayouts, GiveOneJpegFile) {
    const JpegLayout& layout = GetParam();
    Bytes tags;
    if (!layout.tables.empty()) {
        tags = swfTag(8, layout.tables);
    }
    Bytes body = withId(7, layout.image);
    // Tag 35 puts a 32-bit image length between the id and the image, and alpha data behind the
    // image. A reader that ignored the length would carry those eight alpha bytes into the JPEG.
    if (layout.code == 35) {
        Bytes offset;
        testsupport::append32le(offset, layout.image.size());
        body = join({Bytes{7, 0}, offset, layout.image, Bytes{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}});
    }
    tags = join({tags, swfTag(layout.code, body)});
    const OpenedFormatReader opened(makeSwfReader(), swfFile(tags));
    ASSERT_EQ(opened.status, S_OK);
    ASSERT_EQ(opened.items().size(), 1u);
    const enginetest::Decoded decoded = enginetest::decode(opened, 0);
    EXPECT_TRUE(decoded.outcome.isOk());
    EXPECT_EQ(decoded.data, kWhole);
    // The listed size is that of the rebuilt file, not of the tag's image: with shared tables, 22
    // image bytes and 6 table bytes make 28.
    EXPECT_EQ(opened.items()[0].size, kWhole.size());
}

const Bytes kErroneous{0xFF, 0xD9, 0xFF, 0xD8};

INSTANTIATE_TEST_SUITE_P(
    Layouts, SwfJpegLayouts,
    testing::Values(JpegLayout{"SharedTables", join({kSoi, kTables, kEoi}), 6, join({kSoi, kFrame, kScan})},
                    JpegLayout{"SharedTablesWithStrayHeader", join({kErroneous, kSoi, kTables, kEoi}), 6,
                               join({kErroneous, kSoi, kFrame, kScan})},
                    JpegLayout{"NoTablesTag", {}, 6, kWhole},
                    JpegLayout{"Inline", {}, 21, kWhole},
                    JpegLayout{"StrayHeaderFirst", {}, 21, join({kErroneous, kWhole})},
                    JpegLayout{"TablesStreamFirst", {}, 21, join({kSoi, kTables, kEoi, kSoi, kFrame, kScan})},
                    JpegLayout{"TablesWithoutEnd", {}, 21, join({kSoi, kTables, kSoi, kFrame, kScan})},
                    JpegLayout{"WithAlpha", {}, 35, join({kSoi, kTables, kEoi, kSoi, kFrame, kScan})}),
    [](const testing::TestParamInfo<JpegLayout>& info) { return std::string(info.param.name); });

TEST(SwfJpeg, SegmentRunningPastTheImageIsGivenAsItIs) {
    // The segment claims 0x4000 bytes where one is left, so it cannot be stepped over; all seven
    // bytes must come back unchanged.
    const Bytes image = join({kSoi, Bytes{0xFF, 0xDB, 0x40, 0x00, 0x01}});
    const OpenedFormatReader opened(makeSwfReader(), swfFile(swfTag(21, withId(1, image))));
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(enginetest::decode(opened, 0).data, image);
}

Bytes zlibCompressed(const Bytes& data) {
    uLongf size = compressBound(data.size());
    Bytes out(size);
    // compress replaces the bound in size with the length it wrote, and the resize then drops the
    // unused rest.
    EXPECT_EQ(compress(out.data(), &size, data.data(), data.size()), Z_OK);
    out.resize(size);
    return out;
}

TEST(SwfCompressed, CwsGivesTheUncompressedFileInTestModeToo) {
    const Bytes fws = swfFile(swfTag(21, withId(1, kWhole)));
    // The first eight bytes stay uncompressed, and the length among them is still that of the FWS
    // form.
    const Bytes cws = join({text("CWS"), Bytes(fws.begin() + 3, fws.begin() + 8),
                            zlibCompressed(Bytes(fws.begin() + 8, fws.end()))});
    const OpenedFormatReader opened(makeSwfCompressedReader(), cws);
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(opened.items()[0].size, fws.size());
    EXPECT_EQ(enginetest::decode(opened, 0).data, fws);
    const auto decoder = opened.newDecoder();
    PasswordRequest password(nullptr);
    EXPECT_TRUE(decoder->decode(0, nullptr, password).isOk());
    // The uncompressed form is not this reader's.
    EXPECT_EQ(OpenedFormatReader(makeSwfCompressedReader(), fws).status, S_FALSE);
    EXPECT_EQ(OpenedFormatReader(makeSwfReader(), cws).status, S_FALSE);
}

// An 11-byte header with a 24-bit big-endian body size, the body, then the size of header and body
// together: a five-byte body is followed by 16.
Bytes flvTag(Byte type, const Bytes& body) {
    Bytes tag{type, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    testsupport::putBigEndian(tag, 1, body.size(), 3);
    tag.insert(tag.end(), body.begin(), body.end());
    Bytes size(4);
    testsupport::put32be(size, 0, tag.size());
    return join({tag, size});
}

Bytes flvFile(UInt32 dataOffset, const Bytes& tags) {
    Bytes header = join({text("FLV"), Bytes{1, 5, 0, 0, 0, 0, 0, 0, 0, 0}});
    testsupport::put32be(header, 5, dataOffset);
    return join({header, tags});
}

TEST(Flv, StreamsAreNamedByKindAndCodecInOrderOfAppearance) {
    // The low four bits of a video tag's first byte pick the codec, so 0x12 and 0x22 feed one
    // stream and give "h263" + "x". VP6 loses a second byte before its data. The 0x52 frame is a
    // command, not video, and type 7 is no stream, so neither adds an item.
    const Bytes tags = join({flvTag(9, Bytes{0x12, 'h', '2', '6', '3'}), flvTag(8, Bytes{0x1E, 'a', 'd'}),
                             flvTag(9, Bytes{0x44, 0x00, 'v', 'p'}), flvTag(9, Bytes{0x22, 'x'}),
                             flvTag(9, Bytes{0x52, 'c', 'm', 'd'}), flvTag(7, Bytes{'?'})});
    const OpenedFormatReader opened(makeFlvReader(), flvFile(9, tags));
    ASSERT_EQ(opened.status, S_OK);
    ASSERT_EQ(opened.items().size(), 3u);
    const std::map<UInt32, enginetest::Decoded> decoded = enginetest::decodeAll(opened);
    EXPECT_EQ(*opened.items()[0].path, u"video.flv1");
    EXPECT_EQ(decoded.at(0).data, text("h263x"));
    EXPECT_EQ(*opened.items()[1].path, u"audio.adpcm");
    EXPECT_EQ(decoded.at(1).data, text("ad"));
    EXPECT_EQ(*opened.items()[2].path, u"video.vp6");
    EXPECT_EQ(decoded.at(2).data, text("vp"));
}

TEST(Flv, HeadersThatLieFailTheOpen) {
    const Bytes tags = flvTag(8, Bytes{0x2E, 1, 2, 3});
    // 0 and 8 point inside the nine-byte header; 0xFFFFFFF0 lies far past the end, where adding 16
    // in 32 bits would wrap to 0.
    for (const UInt32 dataOffset : {0u, 8u, 0xFFFFFFF0u}) {
        EXPECT_EQ(OpenedFormatReader(makeFlvReader(), flvFile(dataOffset, tags)).status, S_FALSE) << dataOffset;
    }
    Bytes huge = tags;
    // The tag now claims 16777215 bytes of body in a file of 32.
    testsupport::putBigEndian(huge, 1, 0xFFFFFF, 3);
    EXPECT_EQ(OpenedFormatReader(makeFlvReader(), flvFile(9, huge)).status, S_FALSE);
    EXPECT_EQ(OpenedFormatReader(makeFlvReader(), text("FLV\x02")).status, S_FALSE);
}

}  // namespace
}  // namespace enginelib
