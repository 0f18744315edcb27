"""Makes the archives of the engine's name and hard link tests.

    make_name_fixture.py zip-names OUTPUT          names in every zip form
    make_name_fixture.py tar-names FORMAT OUTPUT   names that are not UTF-8
                                                   (FORMAT: ustar, gnu, pax)
    make_name_fixture.py tar-links OUTPUT          hard links of every spelling
"""
import io
import struct
import sys
import tarfile
import zipfile
import zlib

# (stored name bytes, UTF-8 flag, Unicode Path extra name, extra written
# for the stored name); each member's data is its position, written out.
ZIP_MEMBERS = [
    (b"caf\x82.txt", False, None, True),
    (b"caf\xe9.txt", True, None, True),
    (b"\xff\xfe.bin", True, None, True),
    (b"\xff\xfd.bin", True, None, True),
    (b"right.txt", False, "\u00fcn\u00ef.txt", True),
    (b"wrong.txt", False, "ignored.txt", False),
    (b"na\xc3\xafve.txt", True, None, True),
    (b"d\x81r/", False, None, True),
]


def unicode_path_extra(name, stored):
    crc = zlib.crc32(stored if stored is not None else b"another name")
    body = struct.pack("<BI", 1, crc) + name.encode()
    return struct.pack("<HH", 0x7075, len(body)) + body


def set_name(data, at, name, utf8, flags_at, name_at):
    """Writes the name and the flag of the header at `at` in place."""
    flags = struct.unpack_from("<H", data, at + flags_at)[0]
    flags = flags | 0x800 if utf8 else flags & ~0x800
    struct.pack_into("<H", data, at + flags_at, flags)
    data[at + name_at:at + name_at + len(name)] = name


def zip_names(output):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for number, (name, _, extra_name, right_crc) in enumerate(ZIP_MEMBERS):
            letter = chr(ord("a") + number)
            info = zipfile.ZipInfo(letter * (len(name) - 1) + ("/" if name.endswith(b"/") else letter))
            if extra_name is not None:
                info.extra = unicode_path_extra(extra_name, name if right_crc else None)
            z.writestr(info, b"" if name.endswith(b"/") else b"member %d\n" % number)
    data = bytearray(buffer.getvalue())
    # zipfile wrote placeholders of the same lengths: the real names and
    # flags go in the central directory and the local headers alike.
    directory = data.rindex(b"PK\x05\x06")
    at = struct.unpack_from("<I", data, directory + 16)[0]
    for name, utf8, _, _ in ZIP_MEMBERS:
        local = struct.unpack_from("<I", data, at + 42)[0]
        set_name(data, at, name, utf8, 8, 46)
        set_name(data, local, name, utf8, 6, 30)
        sizes = struct.unpack_from("<HHH", data, at + 28)
        at += 46 + sum(sizes)
    open(output, "wb").write(data)


# Names as bytes; each file's data is its position, written out.
TAR_NAMES = [b"caf\xe9.txt", b"caf\xe8.txt", b"\xf0\x9f\x98\x80.txt", b"\xed\xa0\x80.bin", b"plain.txt"]


def tar_names(fmt, output):
    formats = {"ustar": tarfile.USTAR_FORMAT, "gnu": tarfile.GNU_FORMAT, "pax": tarfile.PAX_FORMAT}
    with tarfile.open(output, "w", format=formats[fmt], encoding="utf-8", errors="surrogateescape") as t:
        for number, name in enumerate(TAR_NAMES):
            info = tarfile.TarInfo(name.decode("utf-8", "surrogateescape"))
            data = b"file %d\n" % number
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))


def tar_links(output):
    """Files, then links to them spelled every way; see the test for what
    each link gives."""
    def add_file(t, name, data):
        info = tarfile.TarInfo(name)
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))

    def add_link(t, name, target):
        info = tarfile.TarInfo(name)
        info.type = tarfile.LNKTYPE
        info.linkname = target
        t.addfile(info)

    with tarfile.open(output, "w", format=tarfile.GNU_FORMAT) as t:
        folder = tarfile.TarInfo("dir")
        folder.type = tarfile.DIRTYPE
        t.addfile(folder)
        add_file(t, "dir/file", b"file data\n")
        add_file(t, "./dir/other", b"other data\n")
        add_link(t, "dotted", "./dir/file")
        add_link(t, "undotted", "dir/other")
        add_link(t, "doubled", "dir//file")
        add_link(t, "current", "dir/./file")
        add_link(t, "chained", "dotted")
        add_file(t, "dup", b"first copy\n")
        add_file(t, "dup", b"second copy\n")
        add_link(t, "to-dup", "dup")
        add_file(t, "dup", b"third copy\n")
        add_link(t, "missing", "nowhere")
        add_link(t, "self", "self")
        add_link(t, "to-missing", "missing")


if __name__ == "__main__":
    if sys.argv[1] == "zip-names":
        zip_names(sys.argv[2])
    elif sys.argv[1] == "tar-names":
        tar_names(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "tar-links":
        tar_links(sys.argv[2])
    else:
        raise SystemExit("unknown fixture " + sys.argv[1])
