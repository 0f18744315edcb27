"""Flash files: compressed SWF (CWS, ZWS) read as the uncompressed file,
an SWF's embedded images and sounds, an FLV's elementary streams in forms
a player takes; all built byte by byte in swf_flv_files.py, with damaged
and cut-short forms of each."""

import struct

import pytest

from conftest import extracted
from swf_flv_files import (AAC_CONFIG, JPEG_IMAGE, MP3_FRAMES, avc_config, avc_packet, character, cws, flv,
                           flv_tag, media_flv, media_swf, nal_units, swf, tag, zws)


def huge_dictionary_zws(fws):
    # The header may ask for 4 GiB; the data needs no more than its length.
    return zws(fws, stated_dictionary=0xFFFFFFFF)


@pytest.mark.parametrize("compress", [cws, zws, huge_dictionary_zws], ids=["cws", "zws", "zws_huge_dictionary"])
def test_compressed_swf_is_the_uncompressed_file_which_opens_again(Tobrix, compress):
    fws, expected = media_swf()
    archive = Tobrix(compress(fws))
    assert archive.files_in_arch() == 1
    assert archive.file_size(0) == len(fws)
    data = archive.extract(0)
    assert data == fws
    assert extracted(Tobrix(data)) == expected


@pytest.mark.parametrize("damage", [
    lambda fws: cws(fws, length=len(fws) + 1),
    lambda fws: cws(fws, length=len(fws) - 1),
    lambda fws: cws(fws)[:-5],
    lambda fws: zws(fws, length=len(fws) + 1),
    lambda fws: zws(fws, length=len(fws) - 1),
    lambda fws: zws(fws)[:-5],
    lambda fws: zws(fws, stated_compressed=10 ** 6),
    lambda fws: cws(fws)[:20] + b"\x55" * 40 + cws(fws)[60:],
], ids=["cws_longer", "cws_shorter", "cws_cut", "zws_longer", "zws_shorter", "zws_cut", "zws_data_past_end",
        "cws_garbled"])
def test_compressed_swf_that_does_not_decode_to_its_length_fails_the_item(Tobrix, damage):
    fws, _ = media_swf()
    with pytest.raises(LookupError):
        Tobrix(damage(fws)).extract(0)


def test_swf_media_are_items_named_by_tag_and_character(Tobrix):
    fws, expected = media_swf()
    archive = Tobrix(fws)
    assert extracted(archive) == expected
    assert [archive.file_size(i) for i in range(len(expected))] == [len(data) for _, data in expected]
    ok, report, _ = archive.extract_all()
    assert ok, report


def test_swf_without_media_is_its_tag_stream(Tobrix):
    tags = tag(9, b"\xff\xff\xff") + tag(1, b"")
    archive = Tobrix(swf([tags]))
    assert extracted(archive) == [("[tags]", tags + tag(0, b""))]


@pytest.mark.parametrize("tags", [
    [tag(9, b"\xff\xff\xff"), struct.pack("<HI", 21 << 6 | 0x3F, 1000) + b"short"],
    [tag(9, b"\xff\xff\xff"), b"\x3f"],
    [tag(1, b""), struct.pack("<HI", 6 << 6 | 0x3F, 0xFFFFFFFF)],
], ids=["body_past_end", "header_cut", "huge_length"])
def test_swf_tag_running_past_the_end_fails_the_open(Tobrix, tags):
    with pytest.raises(ValueError):
        Tobrix(swf(tags, end=False))


def test_swf_media_whose_fields_are_damaged_fail_alone(Tobrix):
    fws = swf([
        character(35, 1, struct.pack("<I", 10 ** 6) + JPEG_IMAGE),  # alpha offset past the tag
        tag(20, struct.pack("<HBHH", 2, 5, 100, 100) + b"\x78\x9c\x03\x00"),  # far fewer pixels than stated
        tag(20, struct.pack("<HBHH", 3, 9, 1, 1)),  # no such bitmap format
        character(21, 4, JPEG_IMAGE),
    ])
    archive = Tobrix(fws)
    assert [archive.file_path(i) for i in range(4)] == [
        "DefineBitsJPEG3/1.jpg", "DefineBitsLossless/2_100x100_xrgb32.raw", "DefineBitsLossless/3_1x1_format9.raw",
        "DefineBitsJPEG2/4.jpg"]
    for index in range(3):
        with pytest.raises(LookupError):
            archive.extract(index)
    assert archive.extract(3) == JPEG_IMAGE


def test_flv_streams_come_out_as_players_take_them(Tobrix):
    data, expected = media_flv()
    archive = Tobrix(data)
    assert extracted(archive) == expected
    assert [archive.file_size(i) for i in range(len(expected))] == [len(stream) for _, stream in expected]


def test_flv_cut_inside_a_tag_fails_the_open(Tobrix):
    data, _ = media_flv()
    with pytest.raises(ValueError):
        Tobrix(data[:-10])


def test_flv_without_the_last_previous_size_is_read(Tobrix):
    data, expected = media_flv()
    assert extracted(Tobrix(data[:-4])) == expected


@pytest.mark.parametrize("tags, name", [
    ([flv_tag(8, b"\xaf\x01" + b"frame")], "audio.aac"),  # no configuration: no ADTS header
    ([flv_tag(8, b"\xaf\x00\xf8\x00"), flv_tag(8, b"\xaf\x01" + b"frame")], "audio.aac"),  # object type ADTS lacks
    ([avc_packet(0, avc_config()), avc_packet(1, struct.pack(">I", 99) + b"nal")], "video.h264"),
    ([avc_packet(0, avc_config()[:8])], "video.h264"),
    ([flv_tag(0x28, b"\x2e" + MP3_FRAMES)], "audio.mp3"),  # encrypted
], ids=["aac_unconfigured", "aac_object_type", "nal_past_packet", "avc_config_cut", "encrypted"])
def test_flv_stream_that_cannot_be_carried_fails_alone(Tobrix, tags, name):
    archive = Tobrix(flv(tags + [flv_tag(8, b"\x2e" + MP3_FRAMES[:8])]))
    paths = [archive.file_path(i) for i in range(archive.files_in_arch())]
    failing = paths.index(name)
    with pytest.raises(LookupError):
        archive.extract(failing)
    if name != "audio.mp3":
        assert archive.extract(paths.index("audio.mp3")) == MP3_FRAMES[:8]


def test_flv_with_two_byte_nal_lengths(Tobrix):
    slices = [b"\x65\x01\x02", b"\x41\x03"]
    data = flv([avc_packet(0, avc_config(length_size=2)), avc_packet(1, nal_units(slices, length_size=2)),
                flv_tag(8, b"\xaf\x00" + AAC_CONFIG)])
    archive = Tobrix(data)
    start = b"\0\0\0\1"
    video = archive.extract(0)
    assert video.endswith(start + slices[0] + start + slices[1])
    assert archive.file_path(1) == "audio.aac" and archive.extract(1) == b""
