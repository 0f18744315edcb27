"""A UDIF disk image (.dmg, zlib chunks of 1 MiB, as disk utilities write
them) written by the tests' own generator, read by tobrin against dmg2img
(run as a child process, its CPU time counted) and against the limit of any
reader: ISA-L's zlib alone over every chunk (its Adler-32 checked)."""

import base64
import pathlib
import re
import struct
import subprocess
import sys
import tempfile

import filesystem_images
import limits
from task import Task

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"))
import dmg_fixtures  # noqa: E402  (the generator the tests use)


def make_dmg(size):
    """A disk of `size` bytes: text-like data, with a tenth left as zeros."""
    disk = bytearray(filesystem_images.big_payload(size))
    disk[size // 2:size // 2 + size // 10] = bytes(size // 10)
    return dmg_fixtures.make_dmg(bytes(disk), "zlib", chunk_sectors=2048)


def dmg2img_extract():
    """dmg2img writes the whole disk to a file; its size is counted after
    the clock stops, and the file removed before the next run."""
    def prepare(data):
        scratch = pathlib.Path(tempfile.mkdtemp(prefix="bench-dmg2img-"))
        image = scratch / "image.dmg"
        image.write_bytes(data)
        out = scratch / "disk.img"

        def setup():
            out.unlink(missing_ok=True)

        def run():
            subprocess.run(["dmg2img", "-s", "-i", str(image), "-o", str(out)], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return out

        return Task(run, setup=setup, consumed=lambda path: path.stat().st_size)
    return prepare


def chunk_layout(data):
    """(kind, disk offset, length, file offset, stored size) of every chunk
    of the image's block tables."""
    xml_offset, xml_length = struct.unpack_from(">QQ", data, len(data) - 512 + 216)
    xml = data[xml_offset:xml_offset + xml_length].decode()
    blkx = xml[xml.index("<key>blkx</key>"):]
    chunks = []
    for encoded in re.findall(r"<data>(.*?)</data>", blkx[:blkx.index("</array>")], re.S):
        table = base64.b64decode("".join(encoded.split()))
        first, = struct.unpack_from(">Q", table, 8)
        count, = struct.unpack_from(">I", table, 200)
        for index in range(count):
            kind, _, sector, sectors, offset, length = struct.unpack_from(">IIQQQQ", table, 204 + 40 * index)
            chunks.append((kind, (first + sector) * 512, sectors * 512, offset, length))
    return chunks


def dmg_limit(data):
    """ISA-L's zlib over every compressed chunk, the zero chunks as zeros,
    each chunk its own bytes."""
    decompress = limits.isal_zlib().decompress
    chunks = [chunk for chunk in chunk_layout(data)
              if chunk[0] in (dmg_fixtures.ZLIB, dmg_fixtures.ZERO_FILL, dmg_fixtures.IGNORED) and chunk[2]]

    def run():
        return [decompress(data[offset:offset + stored]) if kind == dmg_fixtures.ZLIB else bytes(length)
                for kind, _, length, offset, stored in chunks]
    return Task(run)
