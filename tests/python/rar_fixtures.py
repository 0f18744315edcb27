"""RAR archives written byte by byte (no RAR writer is free to use): stored
members only, each with the header flags a test needs."""

import struct
import zlib


def _vint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def _rar5_block(fields, extra=b"", data=b""):
    """fields: type, block flags and the type's own fields, as bytes after
    the flags are settled here."""
    body = fields + extra
    size = _vint(len(body))
    return struct.pack("<I", zlib.crc32(size + body)) + size + body + data


def make_rar5(entries):
    """entries: (name, data, encrypted). An encrypted member gets the file
    encryption record and its data as is, standing for the ciphertext."""
    out = bytearray(b"Rar!\x1a\x07\x01\x00")
    out += _rar5_block(_vint(1) + _vint(0) + _vint(0))  # main header, no flags
    for name, data, encrypted in entries:
        encoded = name.encode()
        # Encryption record: version 0, no flags, KDF count, salt, IV.
        crypt = _vint(1) + _vint(0) + _vint(0) + bytes([15]) + bytes(range(16)) + bytes(range(16, 32))
        extra = _vint(len(crypt)) + crypt if encrypted else b""
        block_flags = 0x2 | (0x1 if extra else 0)
        # An encrypted member stores no plain CRC32.
        file_flags = 0 if encrypted else 0x4
        fields = _vint(2) + _vint(block_flags)
        if extra:
            fields += _vint(len(extra))
        fields += _vint(len(data)) + _vint(file_flags) + _vint(len(data)) + _vint(0x20)
        if not encrypted:
            fields += struct.pack("<I", zlib.crc32(data))
        fields += _vint(0) + _vint(0) + _vint(len(encoded)) + encoded  # stored, Windows
        out += _rar5_block(fields, extra, data)
    out += _rar5_block(_vint(5) + _vint(0) + _vint(0))  # end of archive
    return bytes(out)


RAR4_ENCRYPTED = 0x0004
RAR4_SOLID = 0x0010
RAR4_UNICODE = 0x0200


def _rar4_block(head_type, flags, body, data=b""):
    header = struct.pack("<BHH", head_type, flags, 7 + len(body)) + body
    return struct.pack("<H", zlib.crc32(header) & 0xFFFF) + header + data


def rar4_file_header(name_field, data, flags=0):
    body = struct.pack("<IIBIIBBHI", len(data), len(data), 2, zlib.crc32(data), 0x5A6B0000, 29, 0x30,
                       len(name_field), 0x20) + name_field
    return _rar4_block(0x74, 0x8000 | flags, body, data)


def make_rar4(entries):
    """entries: (name, data, flags) with the file header flags above."""
    out = bytearray(b"Rar!\x1a\x07\x00")
    out += _rar4_block(0x73, 0, bytes(6))
    for name, data, flags in entries:
        out += rar4_file_header(name.encode(), data, flags)
    out += _rar4_block(0x7B, 0x4000, b"")
    return bytes(out)


def with_rar4_file_flags(archive, flags, first=0):
    """The RAR 4 archive with `flags` added to its file headers from the
    `first` one on, each header's checksum made right again."""
    out = bytearray(archive)
    position, index = 7, 0
    while position + 7 <= len(out):
        head_type, block_flags, size = struct.unpack_from("<BHH", out, position + 2)
        data = struct.unpack_from("<I", out, position + 7)[0] if block_flags & 0x8000 else 0
        if head_type == 0x74:
            if block_flags & 0x100:
                data |= struct.unpack_from("<I", out, position + 32)[0] << 32
            if index >= first:
                struct.pack_into("<H", out, position + 3, block_flags | flags)
                crc = zlib.crc32(bytes(out[position + 2:position + size])) & 0xFFFF
                struct.pack_into("<H", out, position, crc)
            index += 1
        if head_type == 0x7B:
            break
        position += size + data
    return bytes(out)
