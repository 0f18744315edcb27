"""The limit of each workload: the fastest codec alone over the same
compressed bytes, checksum included, each item coming out as its own bytes.

Where the data sits (member offsets, stream properties) is found while
preparing, untimed; what is timed is decoding and checking only: ISA-L raw
inflate with ISA-L's CRC-32 for deflate, liblzma for LZMA and xz, a bytes copy
(a slice) for stored data. A limit that cannot be prepared here (isal not
installed, a 7z coder it does not take) raises Unavailable."""

import io
import lzma
import struct
import tarfile
import zipfile
import zlib

from task import Task


class Unavailable(Exception):
    pass


def isal_zlib():
    try:
        from isal import isal_zlib as module
    except ImportError as error:
        raise Unavailable("isal is not installed") from error
    return module


def fastest_crc32():
    try:
        return isal_zlib().crc32
    except Unavailable:
        return zlib.crc32


LOCAL_HEADER = struct.Struct("<4s22xHH")


def zip_members(data):
    """(data offset, compressed size, size, CRC-32, method) of every member,
    in central directory order, the offsets read from the local headers."""
    members = []
    for info in zipfile.ZipFile(io.BytesIO(data)).infolist():
        signature, name_length, extra_length = LOCAL_HEADER.unpack_from(data, info.header_offset)
        if signature != b"PK\x03\x04":
            raise ValueError(f"no local header for {info.filename}")
        start = info.header_offset + LOCAL_HEADER.size + name_length + extra_length
        members.append((start, info.compress_size, info.file_size, info.CRC, info.compress_type))
    return members


def zip_members_limit(picks=None):
    """Inflate (or copy, if stored) the members at `picks` (all by default)."""
    def prepare(data):
        codec = isal_zlib()
        members = zip_members(data)
        if picks is not None:
            members = [members[index] for index in picks]
        methods = {method for *_, method in members} - {zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED}
        if methods:
            raise Unavailable(f"zip methods {sorted(methods)}")
        view = memoryview(data)

        def run():
            out = []
            for start, packed, size, crc, method in members:
                if method == zipfile.ZIP_DEFLATED:
                    item = codec.decompress(view[start:start + packed], wbits=-15, bufsize=max(size, 1))
                else:
                    item = data[start:start + packed]
                if codec.crc32(item) != crc:
                    raise ValueError("CRC-32 mismatch")
                out.append(item)
            return out
        return Task(run)
    return prepare


def single_zip_member_limit(index):
    """One member; the result is its bytes, as a reader's extract gives them."""
    def prepare(data):
        task = zip_members_limit([index])(data)
        return Task(lambda: task.run()[0])
    return prepare


def gzip_limit(data):
    """A one-member gzip stream, its size taken from the trailer."""
    codec = isal_zlib()
    size = int.from_bytes(data[-4:], "little")
    return Task(lambda: codec.decompress(data, wbits=31, bufsize=max(size, 1)))


def tar_slices(tar):
    """(offset, size) of each regular file's data in a tar."""
    archive = tarfile.open(fileobj=io.BytesIO(tar))
    return [(member.offset_data, member.size) for member in archive.getmembers() if member.isfile()]


def tar_limit(reverse=False):
    """A copy of each file's data (tar stores it as it is)."""
    def prepare(data):
        members = tar_slices(data)
        if reverse:
            members.reverse()
        return Task(lambda: [data[start:start + size] for start, size in members])
    return prepare


def xz_tar_limit(data):
    """liblzma over the .tar.xz (the xz check included), then the copies."""
    members = tar_slices(lzma.decompress(data))

    def run():
        tar = lzma.decompress(data)
        return [tar[start:start + size] for start, size in members]
    return Task(run)


def lzma_filter(method, properties):
    """A liblzma raw filter from a 7z coder's method id and properties."""
    if method == b"\x03\x01\x01":
        first = properties[0]
        return {"id": lzma.FILTER_LZMA1, "lc": first % 9, "lp": first // 9 % 5, "pb": first // 45,
                "dict_size": int.from_bytes(properties[1:5], "little")}
    if method == b"\x21":
        return {"id": lzma.FILTER_LZMA2, "dict_size": lzma2_dictionary_size(properties[0])}
    raise Unavailable(f"7z coder {method.hex()}")


def lzma2_dictionary_size(code):
    if code >= 40:
        return 0xFFFFFFFF
    return (2 | (code & 1)) << (code // 2 + 11)


def sevenzip_limit(data):
    """A solid 7z of one folder with one LZMA coder: liblzma raw over the
    packed stream, then each file's bytes cut out and checked."""
    try:
        import py7zr
    except ImportError as error:
        raise Unavailable("py7zr (which reads the 7z header here) is not installed") from error
    streams = py7zr.SevenZipFile(io.BytesIO(data)).header.main_streams
    folders = streams.unpackinfo.folders
    if len(folders) != 1 or len(folders[0].coders) != 1:
        raise Unavailable("7z with more than one folder or coder")
    coder = folders[0].coders[0]
    filters = [lzma_filter(coder["method"], coder["properties"])]
    start = 32 + streams.packinfo.packpos  # after the signature header
    packed = memoryview(data)[start:start + streams.packinfo.packsizes[0]]
    sizes = streams.substreamsinfo.unpacksizes
    digests = streams.substreamsinfo.digests
    crc32 = fastest_crc32()

    def run():
        block = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=filters).decompress(packed)
        out, offset = [], 0
        for size, digest in zip(sizes, digests):
            item = block[offset:offset + size]
            if crc32(item) != digest:
                raise ValueError("CRC-32 mismatch")
            out.append(item)
            offset += size
        return out
    return Task(run)
