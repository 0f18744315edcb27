"""SWF and FLV files built byte by byte, for the tests and the fuzz seeds:
tags of each kind the readers take media from, and the compressed SWF
forms (CWS: zlib, ZWS: LZMA without the .lzma file header)."""

import lzma
import struct
import zlib

# A JPEG as writers lay it out: start, a quantisation table, a frame, a
# Huffman table, the scan, the end. Only its markers matter here.
JPEG_TABLES = b"\xff\xd8" + b"\xff\xdb\x00\x05\x00\x01\x02" + b"\xff\xc4\x00\x04\x10\x20" + b"\xff\xd9"
JPEG_IMAGE = (b"\xff\xd8" + b"\xff\xc0\x00\x05\x08\x00\x10" + b"\xff\xda\x00\x03\x01" + b"scan data\xff\x00!"
              + b"\xff\xd9")
# The same image with its tables inline: what a viewer gets from either.
JPEG_WHOLE = JPEG_TABLES[:-2] + JPEG_IMAGE[2:]
ERRONEOUS_HEADER = b"\xff\xd9\xff\xd8"
PNG = b"\x89PNG\r\n\x1a\n" + b"not really chunks"
MP3_FRAMES = b"\xff\xfb\x90\x64" + bytes(range(60))


def tag(code, body, long_header=False):
    """A tag: its code and length in 16 bits, or the length in 32 more."""
    if len(body) < 0x3F and not long_header:
        return struct.pack("<H", code << 6 | len(body)) + body
    return struct.pack("<HI", code << 6 | 0x3F, len(body)) + body


def character(code, ident, body, long_header=False):
    return tag(code, struct.pack("<H", ident) + body, long_header)


def swf(tags, version=10, end=True):
    """An uncompressed SWF: header, a 550x400 frame (a RECT of 15-bit
    fields), 24 frames a second, one frame, the tags."""
    rect = bytes([0x78, 0x00, 0x05, 0x5F, 0x00, 0x00, 0x0F, 0xA0, 0x00])
    body = rect + struct.pack("<HH", 24 << 8, 1) + b"".join(tags) + (tag(0, b"") if end else b"")
    return b"FWS" + bytes([version]) + struct.pack("<I", 8 + len(body)) + body


def cws(fws, length=None):
    return b"CWS" + fws[3:4] + struct.pack("<I", length or len(fws)) + zlib.compress(fws[8:])


def zws(fws, length=None, stated_compressed=None, stated_dictionary=1 << 16):
    """LZMA: the data's length, the 5 property bytes, the raw data."""
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16, "lc": 3, "lp": 0, "pb": 2}]
    data = lzma.compress(fws[8:], format=lzma.FORMAT_RAW, filters=filters)
    properties = bytes([(2 * 5 + 0) * 9 + 3]) + struct.pack("<I", stated_dictionary)
    compressed = len(data) if stated_compressed is None else stated_compressed
    return (b"ZWS" + fws[3:4] + struct.pack("<I", length or len(fws)) + struct.pack("<I", compressed) + properties
            + data)


def lossless(code, ident, bitmap_format, width, height, pixels, palette_size=None):
    header = struct.pack("<HBHH", ident, bitmap_format, width, height)
    if palette_size is not None:
        header += bytes([palette_size])
    return tag(code, header + zlib.compress(pixels), long_header=True)


def sound(ident, flags, sample_count, data):
    return character(14, ident, bytes([flags]) + struct.pack("<I", sample_count) + data, long_header=True)


# The media of a sample SWF, and what each item must hold.
LOSSLESS_PIXELS = bytes(range(2 * 3 * 4))  # 2x3, 32-bit
PALETTE_PIXELS = bytes(2 * 4) + bytes([0, 1, 1, 0, 1, 0, 0, 1])  # 2 RGBA entries, 2 rows of 4


def media_swf():
    tags = [
        tag(8, JPEG_TABLES),
        character(6, 1, JPEG_IMAGE),
        character(21, 2, ERRONEOUS_HEADER + JPEG_WHOLE),
        character(35, 3, struct.pack("<I", len(JPEG_TABLES + JPEG_IMAGE)) + JPEG_TABLES + JPEG_IMAGE
                  + zlib.compress(b"\xff" * 4)),
        character(90, 4, struct.pack("<IH", len(JPEG_WHOLE), 0) + JPEG_WHOLE),
        character(21, 5, PNG),
        lossless(20, 6, 5, 2, 3, LOSSLESS_PIXELS),
        lossless(36, 7, 3, 4, 2, PALETTE_PIXELS, palette_size=1),
        sound(8, 0x2E, 1152, b"\x00\x00" + MP3_FRAMES),  # MP3, 44 kHz, 16-bit, mono
        sound(9, 0x3F, 2, bytes(8)),  # PCM little-endian, 44 kHz, 16-bit, stereo
        tag(45, bytes([0x0F, 0x2E]) + struct.pack("<Hh", 1152, 0)),
        tag(19, struct.pack("<Hh", 1152, 0) + MP3_FRAMES[:30]),
        tag(1, b""),
        tag(19, struct.pack("<Hh", 1152, 0) + MP3_FRAMES[30:]),
    ]
    expected = [
        ("DefineBits/1.jpg", JPEG_WHOLE),
        ("DefineBitsJPEG2/2.jpg", JPEG_WHOLE),
        ("DefineBitsJPEG3/3.jpg", JPEG_WHOLE),
        ("DefineBitsJPEG4/4.jpg", JPEG_WHOLE),
        ("DefineBitsJPEG2/5.png", PNG),
        ("DefineBitsLossless/6_2x3_xrgb32.raw", LOSSLESS_PIXELS),
        ("DefineBitsLossless2/7_4x2_pal8_rgba.raw", PALETTE_PIXELS),
        ("DefineSound/8.mp3", MP3_FRAMES),
        ("DefineSound/9.44100Hz_16bit_stereo.pcm_le", bytes(8)),
        ("SoundStreamBlock/stream.mp3", MP3_FRAMES),
    ]
    return swf(tags), expected


# FLV: a header, then each tag after the size of the one before.
SPS = b"\x67\x42\xc0\x1e\xd9\x00\xa0\x47"
PPS = b"\x68\xce\x3c\x80"
SLICES = [b"\x65\x88\x84\x00\x33", b"\x41\x9a\x02\x04"]
AAC_FRAMES = [b"\x21\x10\x05\x00" * 3, b"\x21\x10\x05"]
AAC_CONFIG = b"\x12\x10"  # AAC LC, 44.1 kHz (index 4), 2 channels
ON_METADATA = b"\x02\x00\x0aonMetaData\x08\x00\x00\x00\x00\x00\x00\x09"


def flv_tag(kind, body, timestamp=0):
    return (bytes([kind]) + struct.pack(">I", len(body))[1:] + struct.pack(">I", timestamp)[1:]
            + bytes([timestamp >> 24 & 0xFF]) + b"\0\0\0" + body)


def flv(tags, previous_sizes=True):
    data = b"FLV\x01\x05" + struct.pack(">I", 9) + struct.pack(">I", 0)
    for each in tags:
        data += each + (struct.pack(">I", len(each)) if previous_sizes else b"")
    return data


def avc_config(sps=SPS, pps=PPS, length_size=4):
    return (b"\x01\x42\xc0\x1e" + bytes([0xFC | length_size - 1, 0xE1]) + struct.pack(">H", len(sps)) + sps
            + b"\x01" + struct.pack(">H", len(pps)) + pps)


def avc_packet(kind, payload, key=True):
    return flv_tag(9, bytes([(0x10 if key else 0x20) | 7, kind, 0, 0, 0]) + payload)


def nal_units(units, length_size=4):
    return b"".join(len(unit).to_bytes(length_size, "big") + unit for unit in units)


def adts(frame):
    length = len(frame) + 7
    # AAC LC (profile 1), index 4, 2 channels, no CRC.
    return bytes([0xFF, 0xF1, 0x50, 0x80 | length >> 11, length >> 3 & 0xFF, (length & 7) << 5 | 0x1F, 0xFC]) + frame


def media_flv():
    tags = [
        flv_tag(18, ON_METADATA),
        avc_packet(0, avc_config()),
        flv_tag(8, b"\xaf\x00" + AAC_CONFIG),
        avc_packet(1, nal_units(SLICES[:1])),
        flv_tag(8, b"\xaf\x01" + AAC_FRAMES[0], 23),
        avc_packet(1, nal_units(SLICES[1:]), key=False),
        flv_tag(8, b"\xaf\x01" + AAC_FRAMES[1], 46),
        flv_tag(8, b"\x2e" + MP3_FRAMES),
    ]
    start = b"\0\0\0\1"
    expected = [
        ("metadata.amf", ON_METADATA),
        ("video.h264", start + SPS + start + PPS + start + SLICES[0] + start + SLICES[1]),
        ("audio.aac", adts(AAC_FRAMES[0]) + adts(AAC_FRAMES[1])),
        ("audio.mp3", MP3_FRAMES),
    ]
    return flv(tags), expected


def write_seeds(folder):
    """The fuzz seeds: the sample files in each form."""
    import pathlib
    folder = pathlib.Path(folder)
    fws, _ = media_swf()
    (folder / "swf").mkdir(parents=True, exist_ok=True)
    (folder / "swf" / "media.swf").write_bytes(fws)
    (folder / "swf" / "tags_only.swf").write_bytes(swf([tag(9, b"\xff\xff\xff"), tag(1, b"")]))
    (folder / "swf" / "media.cws").write_bytes(cws(fws))
    (folder / "swf" / "media.zws").write_bytes(zws(fws))
    (folder / "flv").mkdir(parents=True, exist_ok=True)
    (folder / "flv" / "h264_aac.flv").write_bytes(media_flv()[0])


if __name__ == "__main__":
    import sys
    write_seeds(sys.argv[1])
