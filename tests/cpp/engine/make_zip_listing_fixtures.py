"""Writes the zips the native zip listing is compared on: make_zip_listing_fixtures.py OUT_DIR.

Each file is named native-*.zip when the engine lists it itself, and
libarchive-*.zip when it leaves the listing to libarchive.
"""
import io
import os
import struct
import subprocess
import sys
import zipfile
import zlib

out = sys.argv[1]
TIME = (2021, 6, 15, 12, 30, 44)


def path(name):
    return os.path.join(out, name)


def info(name, date_time=TIME, system=3, attr=None):
    z = zipfile.ZipInfo(name, date_time)
    z.create_system = system
    if attr is not None:
        z.external_attr = attr
    return z


def write(name, members, prefix=b"", comment=b"", patch=None):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for member, data, method in members:
            z.writestr(member, data, method)
        z.comment = comment
    data = buffer.getvalue()
    if patch:
        data = patch(data)
    with open(path(name), "wb") as f:
        f.write(prefix + data)


D, S, B = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED, zipfile.ZIP_BZIP2
plain = [
    (info("dir/", attr=(0o40755 << 16) | 0x10), b"", S),
    (info("dir/text.txt"), b"some text\n" * 300, D),
    (info("stored.bin"), bytes(range(256)) * 10, S),
    (info("empty.txt"), b"", D),
    (info("empty-stored"), b"", S),
    (info("d\u00e9j\u00e0 vu.txt"), b"accented", D),
    (info("\u65e5\u672c/\U0001f600.txt"), b"wide", D),
    (info("caf_.txt", system=0), b"code page 437", D),
    (info("r_pertoire/", system=0, attr=0x10), b"", S),
    (info("\u00e9t\u00e9/", attr=(0o40755 << 16) | 0x10), b"", S),
    (info("\u00e9t\u00e9/x"), b"x", S),
]
write("native-plain.zip", plain,
      patch=lambda d: d.replace(b"caf_.txt", b"caf\x82.txt").replace(b"r_pertoire/", b"r\x82pertoire/"))
write("native-prefixed.zip", plain, prefix=b"#!/usr/bin/env python3\n" * 3)
write("native-comment.zip", plain, comment=b"a comment " * 100)
# The end record past libarchive's 16 KiB search, which only the engine's
# own listing finds (named apart: libarchive cannot be compared with it).
write("far-end-record.zip.far", plain, comment=b"c" * 60000)

write("native-dos-maker.zip", [
    (info("FOLDER/", system=0, attr=0x10), b"", S),
    (info("FOLDER/READ.ME", system=0, attr=0x01 | 0x20), b"read only", D),
    (info("FOLDER/PLAIN.TXT", system=0, attr=0x20), b"archive bit", D),
    (info("HIDDEN.SYS", system=0, attr=0x02 | 0x04), b"hidden", S),
])
write("native-unix-modes.zip", [
    (info("exec", attr=0o100755 << 16), b"#!/bin/sh\n", D),
    (info("readonly", attr=0o100444 << 16), b"ro", D),
    (info("nomode", attr=0), b"zero", D),
    (info("perms-only", attr=0o640 << 16), b"no type", D),
    (info("fifo", attr=0o010644 << 16), b"pipe", S),
    (info("sub/", attr=0o40700 << 16), b"", S),
    (info("slashdir/", attr=0o100644 << 16), b"", S),
    (info("other-system", system=11, attr=0xFFFF0000), b"unknown maker", D),
])


def ut(flags, *times):
    body = struct.pack("<B", flags) + b"".join(struct.pack("<I", t) for t in times)
    return struct.pack("<HH", 0x5455, len(body)) + body


def times_member(name, extra):
    member = info(name)
    member.extra = extra
    return member, b"timed", D


write("native-extended-times.zip", [
    times_member("all-three", ut(7, 1600000000, 1600000100, 1600000200)),
    times_member("mtime-only", ut(1, 1500000000)),
    times_member("flags-say-more", ut(7, 1400000000)),
    times_member("atime-only", ut(2, 1300000000)),
    times_member("old-unix", struct.pack("<HHII", 0x5855, 8, 1200000000, 1100000000)),
    times_member("uid-gid", struct.pack("<HHBBHBH", 0x7875, 7, 1, 2, 1000, 2, 1000)),
    times_member("padding", b"\0\0"),
    times_member("unknown-field", struct.pack("<HH", 0xCAFE, 3) + b"xyz"),
])

# DOS times all round the year, across the changes of daylight saving
# time, and with fields out of range, which mktime carries over.
dos_times = []
for month in range(0, 16):
    for day in (0, 1, 14, 28, 31):
        for hour in (0, 1, 2, 3, 23, 24, 31):
            dos_times.append((2021, month, day, hour, 30, 58))
for year in (1980, 1999, 2038, 2100, 2107):
    dos_times.append((year, 1, 1, 0, 0, 0))
for moment in ((2021, 3, 28, 2, 30, 0), (2021, 10, 31, 2, 30, 0), (2021, 3, 14, 2, 30, 0),
               (2021, 11, 7, 1, 30, 0), (2021, 4, 4, 2, 15, 0), (2021, 10, 3, 2, 0, 0),
               (2021, 1, 1, 0, 63, 62)):
    dos_times.append(moment)
write("native-dos-times.zip", [(info("t%04d" % i, date_time=t), b"", S) for i, t in enumerate(dos_times)])

# Zip64: the sizes in the local header's field, then everything.
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w") as z:
    with z.open("wide.txt", "w", force_zip64=True) as w:
        w.write(b"zip64 local header\n" * 100)
    z.writestr("after.txt", b"after", D)
open(path("native-zip64-local.zip"), "wb").write(buffer.getvalue())
zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = 64, 1
write("native-zip64-all.zip", plain[:4])
write("native-zip64-prefixed.zip", plain[:4], prefix=b"MZ" + b"\0" * 300)
zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = (1 << 31) - 1, (1 << 16) - 1

# Symbolic links: the target is the stored data.
write("native-symlinks.zip", [
    (info("link", attr=0o120777 << 16), b"target", S),
    (info("target"), b"t", S),
    (info("dir-link", attr=0o120755 << 16), b"../up/dir", S),
    (info("empty-link", attr=0o120777 << 16), b"", S),
])

write("native-many.zip", [(info("f/%05d.txt" % i), b"%d" % i * 50, D if i % 2 else S) for i in range(2000)])

# A Unicode Path field in the central directory only (the local header's
# is renamed): the item takes its name.
def central_unicode_path(raw, unicode):
    field = struct.pack("<BI", 1, zlib.crc32(raw)) + unicode.encode()
    member = info(raw.decode("latin-1").replace("\x82", "_"), system=0)
    member.extra = struct.pack("<HH", 0x7075, len(field)) + field
    return member, b"named twice", D


def rename_local_field(data):
    return data.replace(struct.pack("<H", 0x7075), struct.pack("<H", 0xCAFE), 1)


write("native-central-unicode-path.zip", [central_unicode_path(b"caf\x82.txt", "caf\u00e9.txt")],
      patch=lambda d: rename_local_field(d).replace(b"caf_.txt", b"caf\x82.txt"))

# What the engine leaves to libarchive.
write("libarchive-central-ascii-unicode-path.zip", [central_unicode_path(b"plain.txt", "other.txt")],
      patch=rename_local_field)
write("libarchive-double-slash.zip", [(info("dir//"), b"", S), (info("a.txt"), b"a", S)])
write("libarchive-bzip2.zip", [(info("b.txt"), b"bzip2" * 100, B), (info("d.txt"), b"x", D)])
write("libarchive-backslash.zip", [(info("dos\\path.txt", system=0), b"x", D)])
write("libarchive-attribute-folder.zip", [(info("noslash", system=0, attr=0x10), b"", S)])
# Links whose target libarchive converts or inflates while listing.
write("libarchive-deflated-symlink.zip", [(info("link", attr=0o120777 << 16), b"target" * 20, D)])
write("libarchive-unicode-symlink.zip", [(info("link", attr=0o120777 << 16), "cibl\u00e9".encode(), S)])
write("libarchive-device.zip", [(info("dev", attr=0o020644 << 16), b"not a file", S)])
write("libarchive-bad-utf8.zip", [(info("bad\u00e9.txt"), b"x", D)],
      patch=lambda d: d.replace("bad\u00e9".encode(), b"bad\xc3\x28"))
write("libarchive-other-local-size.zip", [(info("a.txt"), b"abc" * 10, S), (info("b.txt"), b"b", S)],
      patch=lambda d: d.replace(struct.pack("<II", 30, 30), struct.pack("<II", 31, 31), 1))
write("libarchive-other-local-name.zip", [(info("a.txt"), b"abc", S)],
      patch=lambda d: d.replace(b"a.txt", b"A.txt", 1))
write("libarchive-local-unicode-path.zip", [times_member("plain", struct.pack("<HHBI", 0x7075, 7, 1, 0) + b"uu")])
write("libarchive-xl-field.zip", [times_member("xl", struct.pack("<HHBH", 0x6c78, 3, 1, 0x0300))])
write("libarchive-short-ut.zip", [times_member("ut", struct.pack("<HH", 0x5455, 0))])
write("libarchive-overflowing-extra.zip", [times_member("x", struct.pack("<HH", 0xCAFE, 9) + b"ab")])


class Unseekable(io.RawIOBase):
    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


# A streaming writer's data descriptors: the directory has the sizes and
# CRC the local header leaves at zero, so the engine lists it itself.
sink = Unseekable()
with zipfile.ZipFile(sink, "w") as z:
    z.writestr(info("described.txt"), b"data descriptor" * 20, D)
open(path("native-descriptor.zip"), "wb").write(bytes(sink.data))

# Info-ZIP's zip: extended times in both headers (the central one with the
# modification time only), owner fields, and symbolic links (stored).
tree = path("tree")
os.makedirs(os.path.join(tree, "sub"))
for name, stamp in (("a.txt", 1234567890), ("sub/b.txt", 1345678901)):
    with open(os.path.join(tree, name), "w") as f:
        f.write(name * 20)
    os.utime(os.path.join(tree, name), (stamp - 1000, stamp))
subprocess.run(["zip", "-qrX", path("native-infozip.zip"), "."], cwd=tree, check=True)
subprocess.run(["zip", "-qr", path("native-infozip-owners.zip"), "."], cwd=tree, check=True)
os.symlink("a.txt", os.path.join(tree, "link"))
subprocess.run(["zip", "-qry", path("native-infozip-links.zip"), "."], cwd=tree, check=True)
subprocess.run(["bsdtar", "-cf", path("native-bsdtar.zip"), "--format", "zip", "."], cwd=tree, check=True)
subprocess.run(["bsdtar", "-cf", path("libarchive-encrypted.zip"), "--format", "zip", "--options",
                "zip:encryption=zipcrypt", "--passphrase", "pw", "."], cwd=tree, check=True)
