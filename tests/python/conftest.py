"""Fixtures that build real archives at test time.

Archives are made with Python's standard library where it can write the
format and with bsdtar (libarchive-tools) where it cannot; real archives
from other projects' test suites are kept in tests/data/corpus.
"""

import io
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tarfile
import zipfile

import pytest

from cpio_fixtures import make_newc, with_checksums  # noqa: F401 (shared with the tests)

CORPUS = pathlib.Path(__file__).resolve().parents[1] / "data" / "corpus" / "libarchive"


def corpus_file(name):
    return (CORPUS / name).read_bytes()


def make_zip(entries, compression=zipfile.ZIP_DEFLATED):
    """entries: (name, bytes) for files, (name ending in '/', None) for folders."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as archive:
        for name, data in entries:
            if data is None:
                archive.writestr(zipfile.ZipInfo(name), b"")
            else:
                archive.writestr(name, data)
    return buffer.getvalue()


def make_tar(entries, mode="w", tar_format=tarfile.PAX_FORMAT):
    """entries: (name, bytes) for files, (name ending in '/', None) for
    folders, (name, "->", target) for hard links."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode=mode, format=tar_format) as archive:
        for entry in entries:
            info = tarfile.TarInfo(entry[0].rstrip("/"))
            if len(entry) == 3:
                info.type = tarfile.LNKTYPE
                info.linkname = entry[2]
                archive.addfile(info)
            elif entry[1] is None:
                info.type = tarfile.DIRTYPE
                archive.addfile(info)
            else:
                info.size = len(entry[1])
                archive.addfile(info, io.BytesIO(entry[1]))
    return buffer.getvalue()


def bsdtar_archive(tmp_path, entries, *options):
    """Packs the entries with bsdtar and the given options; returns the bytes."""
    if shutil.which("bsdtar") is None:
        pytest.skip("bsdtar is not installed")
    source = tmp_path / "source"
    source.mkdir(exist_ok=True)
    names = []
    for name, data in entries:
        target = source / name
        if data is None:
            target.mkdir(parents=True, exist_ok=True)
        else:
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(data)
        names.append(name.rstrip("/"))
    output = tmp_path / "archive.out"
    subprocess.run(["bsdtar", *options, "-cf", str(output), "-C", str(source), *names], check=True)
    return output.read_bytes()


def make_xar(entries):
    """A xar archive: a zlib-compressed XML table of contents, then the heap
    of zlib-compressed file data (no table checksum)."""
    import hashlib
    import struct
    import zlib
    from xml.sax.saxutils import escape

    heap = bytearray()
    next_id = [1]

    def file_element(name, data, prefix):
        element = f'<file id="{next_id[0]}"><name>{escape(name)}</name>'
        next_id[0] += 1
        if data is None:
            element += "<type>directory</type><mode>0755</mode>" + "".join(tree(prefix + name + "/"))
        else:
            packed = zlib.compress(data)
            element += (
                "<type>file</type><data>"
                f"<length>{len(packed)}</length><offset>{len(heap)}</offset><size>{len(data)}</size>"
                '<encoding style="application/x-gzip"/>'
                f'<archived-checksum style="sha1">{hashlib.sha1(packed).hexdigest()}</archived-checksum>'
                f'<extracted-checksum style="sha1">{hashlib.sha1(data).hexdigest()}</extracted-checksum>'
                "</data>"
            )
            heap.extend(packed)
        return element + "</file>"

    def tree(prefix):
        elements = []
        for name, data in entries:
            relative = name[len(prefix):].rstrip("/")
            if not name.startswith(prefix) or not relative or "/" in relative:
                continue
            elements.append(file_element(relative, data, prefix))
        return elements

    toc = ('<?xml version="1.0" encoding="UTF-8"?><xar><toc>' + "".join(tree("")) + "</toc></xar>").encode()
    packed_toc = zlib.compress(toc)
    header = struct.pack(">4sHHQQI", b"xar!", 28, 1, len(packed_toc), len(toc), 0)
    return header + packed_toc + bytes(heap)


def noise(size, seed):
    """Bytes that do not compress."""
    # random.randbytes is 3.9 and later; getrandbits(0) too.
    return random.Random(seed).getrandbits(size * 8).to_bytes(size, "little") if size else b""


def tool(name):
    """The command `name`; the test fails when it is not installed."""
    if shutil.which(name) is None:
        pytest.fail(f"{name} is missing: scripts/setup.sh --for-tests installs it")
    return name


def qemu_image(tmp_path, raw, *options):
    """The disk image that qemu-img converts the raw disk `raw` to."""
    (tmp_path / "disk.raw").write_bytes(raw)
    image = tmp_path / "disk.image"
    subprocess.run([tool("qemu-img"), "convert", "-q", "-f", "raw", *options, str(tmp_path / "disk.raw"), str(image)],
                   check=True)
    return image.read_bytes()


def extracted(archive):
    """(path, data) of every item, in order, as extract gives them: None for
    a folder."""
    return [(archive.file_path(i), archive.extract(i)) for i in range(archive.files_in_arch())]


def drain(iterator):
    """The rest of an iterator, which is not itself iterable."""
    items = []
    while True:
        try:
            items.append(next(iterator))
        except StopIteration:
            return items


def tarfile_items(data):
    """(name, data) of every member as tarfile reads them: None for anything
    but a regular file."""
    with tarfile.open(fileobj=io.BytesIO(data)) as reference:
        return [(m.name, reference.extractfile(m).read() if m.isfile() else None) for m in reference.getmembers()]


def flip_byte_in(archive, needle):
    """Returns the archive with one bit flipped in the middle of `needle`."""
    position = archive.index(needle) + len(needle) // 2
    damaged = bytearray(archive)
    damaged[position] ^= 0x01
    return bytes(damaged)


@pytest.fixture(scope="session")
def tobrin():
    import tobrin as module

    return module


@pytest.fixture
def Tobrix(tobrin):
    return tobrin.Tobrix


def run_python(code, cwd=None, env=None):
    """Runs code in a fresh interpreter; returns the completed process."""
    full_env = dict(os.environ)
    # The console log goes where the test says, not where the caller's shell does.
    full_env.pop("TOBRIN_LOG", None)
    full_env.update(env or {})
    return subprocess.run(
        [sys.executable, "-c", code],
        capture_output=True,
        cwd=cwd,
        env=full_env,
        timeout=120,
    )
