"""The synthetic archives the workloads read, made at run time."""

import gzip
import io
import pathlib
import random
import subprocess
import tarfile
import zipfile


def file_payload(index, size):
    """Text-like content that compresses about as well as source code."""
    generator = random.Random(index)
    words = [b"archive", b"item", b"bytes", b"memory", b"value", b"index", b"return", b"self", b"data"]
    out = bytearray()
    while len(out) < size:
        out += generator.choice(words) + b" " + str(generator.randrange(10000)).encode() + b"\n"
    return bytes(out[:size])


def member_name(index, folders):
    return f"dir{index % folders}/file{index}.txt"


def make_zip(count, size):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for index in range(count):
            archive.writestr(member_name(index, 50), file_payload(index, size))
    return buffer.getvalue()


def make_tar(count, size):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w") as archive:
        for index in range(count):
            data = file_payload(index, size)
            info = tarfile.TarInfo(member_name(index, 50))
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def make_solid_7z(count, size, folder: pathlib.Path):
    """A solid 7z (one LZMA block) written by bsdtar from files on disk."""
    source = folder / f"7z-source-{count}x{size}"
    for index in range(count):
        path = source / member_name(index, 20)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(file_payload(index, size))
    target = folder / f"solid-{count}x{size}.7z"
    names = sorted(path.name for path in source.iterdir())
    subprocess.run(["bsdtar", "--format", "7zip", "-cf", str(target), "-C", str(source), *names], check=True)
    return target.read_bytes()


def make_big_zip(size):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as archive:
        with archive.open("big.bin", "w", force_zip64=True) as stream:
            chunk = file_payload(0, 1 << 20)
            for _ in range(size >> 20):
                stream.write(chunk)
    return buffer.getvalue()


def make_gzip(size):
    chunk = file_payload(1, 1 << 20)
    return gzip.compress(chunk * (size >> 20), compresslevel=6)
