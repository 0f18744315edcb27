"""Makes the engine tests' archives at run time.

    make_fixture.py tree DIR             the sample tree every archive holds
    make_fixture.py FORMAT TREE OUTPUT   an archive of TREE in FORMAT
    make_fixture.py payload OUTPUT       the payload of the single-stream cases
    make_fixture.py xar-overlong OUTPUT  a xar whose second file states a longer
                                         length than its compressed stream has
    make_fixture.py zip-lzma OUTPUT      an LZMA zip with an empty member
    make_fixture.py rar4-encrypted OUTPUT, rar5-encrypted OUTPUT
                                         stored members: plain, encrypted, plain
    make_fixture.py cpio-crc TREE OUTPUT a cpio of TREE in the SVR4 format with
                                         checksums (magic 070702)
    make_fixture.py cpio-links FORMAT OUTPUT
                                         a cpio of files with hard links in
                                         FORMAT (newc, odc, bin, or crc: newc
                                         with checksums)
"""
import bz2
import hashlib
import struct
import zlib
import gzip
import io
import lzma
import os
import random
import subprocess
import sys
import tarfile
import tempfile
import zipfile

UNICODE_NAME = "\u00fcn\u00ef \u20ac.txt"


def payload():
    rng = random.Random(7)
    words = [b"alpha", b"beta", b"gamma", b"delta", b"\x00\xff", b"\n"]
    return b"".join(rng.choice(words) for _ in range(60000))


def make_tree(root):
    os.makedirs(os.path.join(root, "dir", "sub"))
    os.makedirs(os.path.join(root, "dir", "emptydir"))
    with open(os.path.join(root, "hello.txt"), "wb") as f:
        f.write(b"hello, engine\n")
    open(os.path.join(root, "empty.txt"), "wb").close()
    with open(os.path.join(root, "dir", "sub", "data.bin"), "wb") as f:
        f.write(payload())
    with open(os.path.join(root, UNICODE_NAME), "wb") as f:
        f.write("caf\u00e9\n".encode())


def walk(tree):
    """Relative paths below tree, directories before their contents."""
    for base, dirs, files in os.walk(tree):
        dirs.sort()
        for name in sorted(dirs) + sorted(files):
            yield os.path.relpath(os.path.join(base, name), tree)


def bsdtar(args, tree, output):
    subprocess.run(["bsdtar", "-cf", os.path.abspath(output)] + args + ["."], cwd=tree, check=True)


def make_archive(fmt, tree, output):
    if fmt == "zip":
        with zipfile.ZipFile(output, "w", zipfile.ZIP_DEFLATED) as z:
            for rel in walk(tree):
                z.write(os.path.join(tree, rel), rel)
    elif fmt == "tar":
        with tarfile.open(output, "w", format=tarfile.PAX_FORMAT) as t:
            for rel in walk(tree):
                t.add(os.path.join(tree, rel), rel, recursive=False)
    elif fmt in ("7zip", "cpio", "xar", "iso9660"):
        options = {"cpio": ["--format", "newc"], "iso9660": ["--format", "iso9660", "--options", "iso9660:rockridge,iso9660:joliet"]}
        bsdtar(options.get(fmt, ["--format", fmt]), tree, output)
    elif fmt == "ar":
        # ar holds plain files without folders.
        files = [rel for rel in walk(tree) if os.path.isfile(os.path.join(tree, rel)) and "/" not in rel and rel.isascii()]
        subprocess.run(["bsdtar", "-cf", os.path.abspath(output), "--format", "ar"] + files, cwd=tree, check=True)
    elif fmt == "Z":
        bsdtar(["--format", "ustar", "-Z"], tree, output)
    elif fmt == "gzip":
        with open(output, "wb") as raw:
            with gzip.GzipFile(filename="payload.bin", mode="wb", fileobj=raw, mtime=1700000000) as g:
                g.write(payload())
    elif fmt == "bzip2":
        open(output, "wb").write(bz2.compress(payload()))
    elif fmt == "xz":
        open(output, "wb").write(lzma.compress(payload(), format=lzma.FORMAT_XZ))
    elif fmt == "lzma":
        open(output, "wb").write(lzma.compress(payload(), format=lzma.FORMAT_ALONE))
    else:
        raise SystemExit("unknown format " + fmt)


XAR_FILES = [("first.txt", b"first file\n" * 3), ("overlong.txt", b"unicode name"), ("last.bin", bytes(range(256)) * 4)]


def xar_overlong(output):
    """The heap keeps each file's zlib stream; the second one's <length>
    also covers 20 bytes after its stream, as a careless writer might."""
    heap = bytearray(20)  # the table of contents' sha1 goes first
    entries = []
    for number, (name, data) in enumerate(XAR_FILES, start=1):
        packed = zlib.compress(data)
        extra = b"\x00" * 20 if name == "overlong.txt" else b""
        entries.append(f"""<file id="{number}"><name>{name}</name><type>file</type><mode>0644</mode>
<data><length>{len(packed) + len(extra)}</length><offset>{len(heap)}</offset><size>{len(data)}</size>
<encoding style="application/x-gzip"/></data></file>""")
        heap += packed + extra
    toc = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xar><toc>"
           "<checksum style=\"sha1\"><offset>0</offset><size>20</size></checksum>"
           + "".join(entries) + "</toc></xar>").encode()
    packed_toc = zlib.compress(toc)
    heap[0:20] = hashlib.sha1(packed_toc).digest()
    header = struct.pack(">IHHQQI", 0x78617221, 28, 1, len(packed_toc), len(toc), 1)
    open(output, "wb").write(header + packed_toc + bytes(heap))


def zip_lzma(output):
    with zipfile.ZipFile(output, "w", zipfile.ZIP_LZMA) as z:
        z.writestr("before.txt", b"before\n" * 50)
        z.writestr("empty.txt", b"")
        z.writestr("after.bin", payload()[:5000])


# The RAR and cpio writers the Python tests use.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
from cpio_fixtures import with_checksums  # noqa: E402
STORED_ENCRYPTED = bytes(range(7, 39))  # stands for ciphertext: two AES blocks


def rar_encrypted(version, output):
    import rar_fixtures

    if version == 4:
        data = rar_fixtures.make_rar4([("a.txt", b"plain a", 0), ("b.txt", STORED_ENCRYPTED, rar_fixtures.RAR4_ENCRYPTED),
                                       ("c.txt", b"plain c", 0)])
    else:
        data = rar_fixtures.make_rar5([("a.txt", b"plain a", False), ("b.txt", STORED_ENCRYPTED, True),
                                       ("c.txt", b"plain c", False)])
    open(output, "wb").write(data)


def cpio_crc(tree, output):
    raw = subprocess.run(["bsdtar", "-cf", "-", "--format", "newc", "-n"] + list(walk(tree)), cwd=tree, check=True,
                         capture_output=True).stdout
    open(output, "wb").write(with_checksums(raw))


# Names of one file share its data; the SVR4 format stores the data with
# the last of them only.
LINK_GROUPS = [
    (["two", "two-link"], b"a file with two names\n"),
    (["three", "dir/three-link", "three-link"], b"a file with three names\n" * 40),
    (["alone"], b"a file with one name\n"),
    (["empty", "empty-link"], b""),
]


def cpio_links(fmt, output):
    with tempfile.TemporaryDirectory() as tree:
        os.mkdir(os.path.join(tree, "dir"))
        names = []
        for group, data in LINK_GROUPS:
            with open(os.path.join(tree, group[0]), "wb") as f:
                f.write(data)
            for name in group[1:]:
                os.link(os.path.join(tree, group[0]), os.path.join(tree, name))
            names += group
        writer = "newc" if fmt == "crc" else fmt
        raw = subprocess.run(["bsdtar", "-cf", "-", "--format", writer] + names, cwd=tree, check=True,
                             capture_output=True).stdout
    open(output, "wb").write(with_checksums(raw) if fmt == "crc" else raw)


if __name__ == "__main__":
    if sys.argv[1] == "tree":
        make_tree(sys.argv[2])
    elif sys.argv[1] == "payload":
        open(sys.argv[2], "wb").write(payload())
    elif sys.argv[1] == "xar-overlong":
        xar_overlong(sys.argv[2])
    elif sys.argv[1] == "zip-lzma":
        zip_lzma(sys.argv[2])
    elif sys.argv[1] in ("rar4-encrypted", "rar5-encrypted"):
        rar_encrypted(int(sys.argv[1][3]), sys.argv[2])
    elif sys.argv[1] == "cpio-crc":
        cpio_crc(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "cpio-links":
        cpio_links(sys.argv[2], sys.argv[3])
    else:
        make_archive(sys.argv[1], sys.argv[2], sys.argv[3])
