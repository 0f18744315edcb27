"""Makes the tars the native tar reader is checked on against libarchive.

    make_tar_fixtures.py DIR        the equivalence set
    make_tar_fixtures.py large DIR  many-3000.tar (f00000.. each holding
                                    "content of NAME\n") and linked-2000.tar
                                    (fNNNN, then linkNNNN to each), and
                                    big-member.tar ("first", then "big":
                                    1,000,000 bytes, byte k = (77 + k) % 251)

Each file's name in the equivalence set says what the header walk must do
with it: "native-..." tars are listed from their headers, "fallback-..."
ones are left to libarchive (damaged, truncated, sparse, multi-volume,
empty).
"""
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

BLOCK = 512


def data_of(i, size=None):
    size = (i * 37) % 1500 if size is None else size
    return bytes((i * 7 + k) % 251 for k in range(size))


def add_file(tar, name, data, **fields):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mtime = fields.pop("mtime", 1600000000)
    for key, value in fields.items():
        setattr(info, key, value)
    tar.addfile(info, io.BytesIO(data))


def add_entry(tar, name, kind, **fields):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mtime = fields.pop("mtime", 1600000000)
    for key, value in fields.items():
        setattr(info, key, value)
    tar.addfile(info)


def tar_bytes(fmt, fill, **options):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=fmt, **options) as tar:
        fill(tar)
    return out.getvalue()


def mixed_members(tar, long_names=True):
    add_entry(tar, "dir", tarfile.DIRTYPE, mode=0o755)
    add_file(tar, "dir/hello.txt", b"hello, tar\n", mode=0o644)
    add_file(tar, "dir/empty.txt", b"", mode=0o444)
    add_file(tar, "\u00fcn\u00ef \u20ac.txt", b"unicode\n")
    add_entry(tar, "dir/link-to-hello", tarfile.SYMTYPE, linkname="hello.txt")
    add_entry(tar, "dir/hard-to-hello", tarfile.LNKTYPE, linkname="dir/hello.txt")
    add_entry(tar, "./dir/hard-dotted", tarfile.LNKTYPE, linkname="./dir//hello.txt")
    add_entry(tar, "fifo", tarfile.FIFOTYPE)
    add_entry(tar, "chardev", tarfile.CHRTYPE, devmajor=1, devminor=3)
    add_entry(tar, "blockdev", tarfile.BLKTYPE, devmajor=8, devminor=1)
    add_file(tar, "ro.bin", data_of(3, 4096), mode=0o400)
    if long_names:
        deep = "/".join(["segment%02d" % i for i in range(12)]) + "/file.txt"
        add_file(tar, deep, b"deep\n")
        add_entry(tar, "long-symlink", tarfile.SYMTYPE, linkname="t" * 150)
        add_entry(tar, "long-hard", tarfile.LNKTYPE, linkname=deep)


def checksum_fixed(block):
    block = bytearray(block)
    block[148:156] = b"        "
    block[148:156] = b"%06o\0 " % sum(block)
    return bytes(block)


def header(name, size=0, typeflag=b"0", magic=b"ustar\x0000", linkname=b"", mode=0o644, mtime=1600000000):
    block = bytearray(BLOCK)
    block[0:len(name)] = name
    block[100:108] = b"%07o\0" % mode
    block[108:116] = b"%07o\0" % 1000
    block[116:124] = b"%07o\0" % 1000
    block[124:136] = b"%011o\0" % size
    block[136:148] = b"%011o\0" % mtime
    block[156:157] = typeflag
    block[157:157 + len(linkname)] = linkname
    block[257:265] = magic
    return checksum_fixed(block)


def member(name, data=b"", **fields):
    padding = (-len(data)) % BLOCK
    return header(name, size=len(data), **fields) + data + b"\0" * padding


def pax_record(key, value):
    body = b" %s=%s\n" % (key, value)
    length = len(body) + 1
    while len(str(length)) + len(body) != length:
        length += 1
    return str(length).encode() + body


def pax_member(records, name=b"PaxHeader"):
    body = b"".join(pax_record(k, v) for k, v in records)
    return member(name, body, typeflag=b"x")


END = b"\0" * (2 * BLOCK)


def v7(members):
    return b"".join(member(name, data, magic=b"\0" * 8) for name, data in members) + END


def write(directory, name, data):
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def made_by_tarfile(directory):
    for label, fmt in (("ustar", tarfile.USTAR_FORMAT), ("gnu", tarfile.GNU_FORMAT), ("pax", tarfile.PAX_FORMAT)):
        write(directory, "native-tarfile-%s.tar" % label,
              tar_bytes(fmt, lambda t: mixed_members(t, long_names=fmt != tarfile.USTAR_FORMAT)))
    # Names that are not UTF-8 (Latin-1 bytes), kept byte for byte.
    for label, fmt in (("ustar", tarfile.USTAR_FORMAT), ("gnu", tarfile.GNU_FORMAT)):
        write(directory, "native-latin1-%s.tar" % label,
              tar_bytes(fmt, lambda t: (add_file(t, "caf\u00e9.txt", b"latin\n"),
                                         add_entry(t, "lien", tarfile.LNKTYPE, linkname="caf\u00e9.txt")),
                        encoding="latin-1"))
    # pax: times with fractions, atime/ctime, a name the pax record overrides.
    def pax_details(tar):
        info = tarfile.TarInfo("short-name.txt")
        info.size = 5
        info.mtime = 1600000000.25
        info.pax_headers = {"path": "overridden/by pax/\u00e9t\u00e9.txt", "atime": "1500000000.123456789",
                            "ctime": "1400000000.5", "comment": "ignored", "SCHILY.xattr.user.x": "1"}
        tar.addfile(info, io.BytesIO(b"pax!\n"))
        add_file(tar, "negative-time.txt", b"old\n", mtime=-1000)
        add_file(tar, "later.txt", b"later\n", mtime=1700000000.999)
    write(directory, "native-pax-details.tar", tar_bytes(tarfile.PAX_FORMAT, pax_details))
    # A global header before the members.
    write(directory, "native-pax-global.tar",
          tar_bytes(tarfile.PAX_FORMAT, lambda t: mixed_members(t, long_names=False),
                    pax_headers={"comment": "global"}))
    # GNU base-256 numbers: a negative time, a large uid.
    write(directory, "native-gnu-base256.tar",
          tar_bytes(tarfile.GNU_FORMAT, lambda t: (add_file(t, "neg", b"n\n", mtime=-(2 ** 40)),
                                                   add_file(t, "uid", b"u\n", uid=2 ** 40))))
    # Hard links: a name stored twice (the later copy counts), chains, a
    # missing target, a link to itself.
    def links(tar):
        add_file(tar, "twice.txt", b"first copy\n")
        add_file(tar, "twice.txt", b"second copy\n")
        add_entry(tar, "link1", tarfile.LNKTYPE, linkname="twice.txt")
        add_entry(tar, "link2", tarfile.LNKTYPE, linkname="link1")
        add_entry(tar, "missing", tarfile.LNKTYPE, linkname="nowhere")
        add_entry(tar, "self", tarfile.LNKTYPE, linkname="self")
        add_entry(tar, "to-missing", tarfile.LNKTYPE, linkname="missing")
        add_entry(tar, "to-dir", tarfile.LNKTYPE, linkname="d/")
        add_entry(tar, "d", tarfile.DIRTYPE)
        add_entry(tar, "to-dir-after", tarfile.LNKTYPE, linkname="d/")
    for label, fmt in (("ustar", tarfile.USTAR_FORMAT), ("gnu", tarfile.GNU_FORMAT), ("pax", tarfile.PAX_FORMAT)):
        write(directory, "native-links-%s.tar" % label, tar_bytes(fmt, links))
    many = tar_bytes(tarfile.USTAR_FORMAT, lambda t: [add_file(t, "f%04d" % i, data_of(i)) for i in range(300)])
    write(directory, "native-many.tar", many)
    # Ends: garbage after the end blocks, one end block, none at all.
    write(directory, "native-garbage-after-end.tar", many + b"garbage after the end" * 100)
    body = many.rstrip(b"\0")
    body += b"\0" * ((-len(body)) % BLOCK)
    write(directory, "native-one-end-block.tar", body + b"\0" * BLOCK)
    write(directory, "native-no-end-blocks.tar", body)


def made_by_hand(directory):
    write(directory, "native-v7.tar", v7([(b"v7/one.txt", b"one\n"), (b"v7/two.bin", data_of(9, 700))]))
    # A file whose name ends in '/' is an old writer's folder: its stated
    # size is not data, what follows is the next header.
    write(directory, "native-slash-folder.tar",
          header(b"olddir/", size=600) + member(b"olddir/in.txt", b"inside\n") + END)
    # pax keeps a hard link's size as data; GNU and v7 ignore it.
    write(directory, "native-pax-hardlink-data.tar",
          member(b"target", b"target data\n")
          + pax_member([(b"size", b"9")]) + header(b"link", size=9, typeflag=b"1", linkname=b"target")
          + b"link data" + b"\0" * (BLOCK - 9) + END)
    write(directory, "native-gnu-hardlink-size.tar",
          member(b"target", b"target data\n", magic=b"ustar  \0")
          + header(b"link", size=12, typeflag=b"1", linkname=b"target", magic=b"ustar  \0") + END)
    # A pax size that differs from the header's; pax path and linkpath.
    write(directory, "native-pax-overrides.tar",
          pax_member([(b"size", b"3"), (b"path", b"pax/path.txt"), (b"mtime", b"1234567890.000000001")])
          + header(b"header-name", size=0) + b"abc" + b"\0" * (BLOCK - 3)
          + pax_member([(b"linkpath", b"pax-target")]) + header(b"sym", typeflag=b"2", linkname=b"hdr-target")
          + END)
    # GNU long name and long link, both orders against pax.
    long_name = b"L" * 300
    write(directory, "native-gnu-longnames.tar",
          member(b"././@LongLink", long_name + b"\0", typeflag=b"L", magic=b"ustar  \0")
          + member(b"short", b"long named\n", magic=b"ustar  \0")
          + member(b"././@LongLink", b"K" * 200 + b"\0", typeflag=b"K", magic=b"ustar  \0")
          + header(b"sym", typeflag=b"2", linkname=b"short", magic=b"ustar  \0") + END)
    write(directory, "native-longname-then-pax.tar",
          member(b"././@LongLink", b"from-L\0", typeflag=b"L")
          + pax_member([(b"path", b"from-pax")]) + member(b"from-header", b"x\n") + END)
    write(directory, "native-pax-then-longname.tar",
          pax_member([(b"path", b"from-pax")])
          + member(b"././@LongLink", b"from-L\0", typeflag=b"L") + member(b"from-header", b"x\n") + END)
    # pax creation times: the change time of a member without a ctime; a
    # ctime, before or after it, wins.
    created = (b"LIBARCHIVE.creationtime", b"1300000000.75")
    changed = (b"ctime", b"1400000000.5")
    write(directory, "native-pax-creationtime.tar",
          pax_member([created]) + member(b"created.txt", b"made\n")
          + pax_member([changed, created]) + member(b"ctime-first.txt", b"both\n")
          + pax_member([created, changed]) + member(b"ctime-last.txt", b"both\n") + END)
    # GNU headers keep access and change times after the magic.
    block = bytearray(header(b"gnu-times", size=0, magic=b"ustar  \0"))
    block[345:357] = b"%011o\0" % 1500000000
    block[357:369] = b"%011o\0" % 1400000000
    write(directory, "native-gnu-times.tar", checksum_fixed(block) + END)
    # Old writers that summed signed bytes.
    block = bytearray(header("h\u00e9\u00e9".encode("latin-1"), size=2))
    block[148:156] = b"%06o\0 " % (sum((b - 256 if b > 127 else b) for b in block[:148])
                                    + 8 * 32 + sum((b - 256 if b > 127 else b) for b in block[156:]))
    write(directory, "native-signed-checksum.tar", bytes(block) + b"hi" + b"\0" * (BLOCK - 2) + END)

    good = member(b"a.txt", b"a\n") + member(b"b.txt", b"b\n") + member(b"c.txt", b"c\n")
    damaged = bytearray(good)
    damaged[BLOCK * 2 + 10] ^= 0x20
    write(directory, "fallback-damaged-checksum.tar", bytes(damaged) + END)
    write(directory, "fallback-damaged-first.tar", b"\x01" + bytes(damaged[1:]) + END)
    write(directory, "fallback-truncated-data.tar", member(b"a.txt", b"a\n") + member(b"big", data_of(1, 3000))[:BLOCK + 1000])
    write(directory, "fallback-truncated-header.tar", member(b"a.txt", b"a\n") + header(b"b")[:300])
    write(directory, "fallback-truncated-padding.tar", member(b"a.txt", b"a\n") + member(b"b", b"bb")[:BLOCK + 2])
    write(directory, "fallback-gnu-sparse.tar",
          member(b"a.txt", b"a\n") + header(b"sparse", size=0, typeflag=b"S", magic=b"ustar  \0") + END)
    write(directory, "fallback-multivolume.tar",
          header(b"rest", size=10, typeflag=b"M", magic=b"ustar  \0") + b"0123456789" + b"\0" * (BLOCK - 10) + END)
    write(directory, "fallback-pax-sparse.tar",
          pax_member([(b"GNU.sparse.size", b"100")]) + member(b"s", b"x") + END)
    write(directory, "fallback-pax-malformed.tar", member(b"PaxHeader", b"99 path=x\n", typeflag=b"x") + member(b"f", b"f") + END)
    write(directory, "fallback-only-end-blocks.tar", END)
    write(directory, "fallback-ends-after-extension.tar", pax_member([(b"path", b"x")]) + END)


def made_by_bsdtar(directory):
    tree = tempfile.mkdtemp()
    try:
        os.makedirs(os.path.join(tree, "dir", "sub"))
        with open(os.path.join(tree, "dir", "sub", "data.bin"), "wb") as f:
            f.write(data_of(5, 70000))
        with open(os.path.join(tree, "\u00e9t\u00e9.txt"), "wb") as f:
            f.write(b"summer\n")
        open(os.path.join(tree, "empty"), "wb").close()
        os.symlink("dir/sub/data.bin", os.path.join(tree, "symlink"))
        os.link(os.path.join(tree, "dir", "sub", "data.bin"), os.path.join(tree, "hardlink"))
        deep = os.path.join(tree, *["d%02d" % i for i in range(20)])
        os.makedirs(deep)
        with open(os.path.join(deep, "x" * 90), "wb") as f:
            f.write(b"deep\n")
        for fmt in ("ustar", "pax", "gnutar", "v7tar", "paxr"):
            out = os.path.join(directory, "native-bsdtar-%s.tar" % fmt)
            result = subprocess.run(["bsdtar", "-cf", out, "--format", fmt, "-C", tree, "."],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # Names too long for the format are left out with a warning.
            if result.returncode not in (0, 1) or not os.path.exists(out):
                sys.exit("bsdtar failed for %s" % fmt)
    finally:
        shutil.rmtree(tree)


def made_large(directory):
    def many(tar):
        for i in range(3000):
            name = "f%05d" % i
            add_file(tar, name, ("content of %s\n" % name).encode())
    write(directory, "many-3000.tar", tar_bytes(tarfile.USTAR_FORMAT, many))

    def linked(tar):
        for i in range(2000):
            add_file(tar, "f%04d" % i, ("content of f%04d\n" % i).encode())
            add_entry(tar, "link%04d" % i, tarfile.LNKTYPE, linkname="f%04d" % i)
    write(directory, "linked-2000.tar", tar_bytes(tarfile.GNU_FORMAT, linked))
    # One member several copy chunks long.
    write(directory, "big-member.tar",
          tar_bytes(tarfile.USTAR_FORMAT, lambda t: (add_file(t, "first", b"first\n"),
                                                     add_file(t, "big", data_of(11, 1000000)))))


def main():
    if sys.argv[1] == "large":
        os.makedirs(sys.argv[2], exist_ok=True)
        made_large(sys.argv[2])
        return
    directory = sys.argv[1]
    os.makedirs(directory, exist_ok=True)
    made_by_tarfile(directory)
    made_by_hand(directory)
    made_by_bsdtar(directory)


if __name__ == "__main__":
    main()
