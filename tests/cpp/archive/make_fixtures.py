"""Writes the archives the integration tests open, into the folder given.

Each archive holds known content so the tests can compare what comes out.
"""
import bz2
import gzip
import io
import lzma
import os
import subprocess
import sys
import tarfile
import zipfile

HELLO = b"hello from tobrin\n"
NUMBERS = bytes(range(256)) * 64


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)


def add_tar_file(tar, name, data):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mtime = 1_600_000_000
    tar.addfile(info, io.BytesIO(data))


def make_zip(folder):
    with zipfile.ZipFile(os.path.join(folder, "sample.zip"), "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("docs/", b"")
        archive.writestr("docs/hello.txt", HELLO)
        archive.writestr("numbers.bin", NUMBERS)
        archive.writestr("empty.txt", b"")


def make_tar(folder):
    with tarfile.open(os.path.join(folder, "sample.tar"), "w", format=tarfile.PAX_FORMAT) as tar:
        folder_info = tarfile.TarInfo("docs")
        folder_info.type = tarfile.DIRTYPE
        folder_info.mtime = 1_600_000_000
        tar.addfile(folder_info)
        add_tar_file(tar, "docs/hello.txt", HELLO)
        add_tar_file(tar, "numbers.bin", NUMBERS)
        add_tar_file(tar, "empty.txt", b"")


def make_single_streams(folder):
    write(os.path.join(folder, "hello.txt.gz"), gzip.compress(HELLO))
    write(os.path.join(folder, "numbers.bin.bz2"), bz2.compress(NUMBERS))
    write(os.path.join(folder, "numbers.bin.xz"), lzma.compress(NUMBERS))


def bsdtar(folder, *arguments):
    subprocess.run(["bsdtar", *arguments], cwd=folder, check=True)


def make_with_bsdtar(folder):
    source = os.path.join(folder, "source")
    os.makedirs(os.path.join(source, "docs"), exist_ok=True)
    write(os.path.join(source, "docs", "hello.txt"), HELLO)
    write(os.path.join(source, "numbers.bin"), NUMBERS)
    write(os.path.join(source, "secret.txt"), HELLO)
    bsdtar(source, "--format", "7zip", "-cf", "../sample.7z", "docs/hello.txt", "numbers.bin")
    bsdtar(source, "--format", "zip", "--options", "zip:encryption=zipcrypt", "--passphrase", "pw",
           "-cf", "../encrypted.zip", "secret.txt")


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    make_zip(folder)
    make_tar(folder)
    make_single_streams(folder)
    make_with_bsdtar(folder)


if __name__ == "__main__":
    main()
