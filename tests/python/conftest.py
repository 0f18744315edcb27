"""Fixtures that build real archives at test time.

Archives are made with Python's standard library where it can write the
format and with bsdtar (libarchive-tools) where it cannot; real archives
from other projects' test suites are kept in tests/data/corpus.
"""

import io
import os
import pathlib
import shutil
import subprocess
import sys
import tarfile
import zipfile

import pytest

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
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode=mode, format=tar_format) as archive:
        for name, data in entries:
            info = tarfile.TarInfo(name.rstrip("/"))
            if data is None:
                info.type = tarfile.DIRTYPE
                archive.addfile(info)
            else:
                info.size = len(data)
                archive.addfile(info, io.BytesIO(data))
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
    full_env.update(env or {})
    return subprocess.run(
        [sys.executable, "-c", code],
        capture_output=True,
        cwd=cwd,
        env=full_env,
        timeout=120,
    )
