#!/usr/bin/env python3
"""Writes the NTFS fixtures of this folder: mkntfs formats an image, ntfs-3g
mounts it (FUSE) to fill it with what ntfscp cannot write (symbolic links,
hard links, alternate data streams, compressed and sparse files, a file whose
names overflow its record into an attribute list), and the $LogFile's
clusters are then zeroed and the image cut after its last non-zero byte, so
that it stays small. The reader still opens a cut volume: only what lies past
the cut would fail.

    make_fixtures.py <output folder>
"""
import os
import re
import struct
import subprocess
import sys
import tempfile


def reparse_point(tag, body):
    return struct.pack("<IHH", tag, len(body), 0) + body


def path_buffer(substitute, printed):
    sub, shown = substitute.encode("utf-16-le"), printed.encode("utf-16-le")
    return struct.pack("<HHHH", 0, len(sub), len(sub), len(shown)), sub + shown


def symlink_reparse_point(target, relative):
    header, names = path_buffer(target if relative else "\\??\\" + target, target)
    return reparse_point(0xA000000C, header + struct.pack("<I", 1 if relative else 0) + names)


def junction_reparse_point(target):
    header, names = path_buffer("\\??\\" + target, target)
    return reparse_point(0xA0000003, header + names)


def fill(root):
    def path(*parts):
        return os.path.join(root, *parts)

    with open(path("a.txt"), "w") as f:
        f.write("hello\n")
    os.makedirs(path("sub", "deep"))
    with open(path("sub", "deep", "in.txt"), "w") as f:
        f.write("inner\n")
    open(path("empty"), "w").close()
    # ntfs-3g writes symbolic links as Interix ones (a system file holding
    # "IntxLNK\1" and the target); Windows' own are reparse points, which
    # ntfs-3g sets from their raw bytes.
    os.symlink("a.txt", path("link"))
    os.symlink("sub/deep", path("dirlink"))
    open(path("winlink"), "w").close()
    os.setxattr(path("winlink"), "system.ntfs_reparse_data", symlink_reparse_point("sub\\deep\\in.txt", relative=True))
    os.mkdir(path("junction"))
    os.setxattr(path("junction"), "system.ntfs_reparse_data", junction_reparse_point("C:\\Users\\Public"))
    os.link(path("a.txt"), path("hard"))
    with open(path("big.bin"), "wb") as f:
        f.write(bytes((i * 7 + i // 251) & 0xFF for i in range(40000)))
    with open(path("sparse"), "wb") as f:
        f.truncate(200000)
        f.seek(150000)
        f.write(b"after the hole")
    with open(path("h\u00e9llo w\u00f6rld.txt"), "w", encoding="utf-8") as f:
        f.write("\u00fcn\u00ef\n")
    with open(path("a.txt:ads"), "w") as f:
        f.write("stream data\n")
    os.mkdir(path("comp"))
    # FILE_ATTRIBUTE_COMPRESSED on the folder: files made in it are compressed.
    os.setxattr(path("comp"), "system.ntfs_attrib_be", (0x800 | 0x10).to_bytes(4, "big"))
    with open(path("comp", "text.txt"), "w") as f:
        f.write("".join(f"line {i} of compressible text\n" for i in range(3000)))
    with open(path("comp", "noise.bin"), "wb") as f:
        seed = 1
        data = bytearray()
        for _ in range(70000):
            seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
            data.append(seed >> 16 & 0xFF)
        f.write(data)
    with open(path("comp", "holes.bin"), "wb") as f:
        f.write(b"A" * 70000)
        f.seek(300000)
        f.write(b"tail")
    # Enough names for one file that they spill into extension records.
    os.mkdir(path("links"))
    with open(path("links", "target.txt"), "w") as f:
        f.write("many names\n")
    for i in range(40):
        os.link(path("links", "target.txt"), path("links", f"name_{i:02d}_padded_to_a_longer_file_name.txt"))
    for i in range(150):
        with open(path("sub", f"entry_{i:03d}.txt"), "w") as f:
            f.write(str(i))


def logfile_runs(image):
    listing = subprocess.run(["ntfsinfo", "-v", "-i", "2", image], check=True, capture_output=True, text=True).stdout
    return [(int(lcn, 16), int(length, 16))
            for lcn, length in re.findall(r"^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s*$", listing, re.M)]


def make(output, cluster):
    size = 2 << 20
    with open(output, "wb") as f:
        f.truncate(size)
    subprocess.run(["mkntfs", "-F", "-q", "-Q", "-c", str(cluster), output], check=True, capture_output=True)
    with tempfile.TemporaryDirectory() as mount:
        subprocess.run(["ntfs-3g", "-o", "compression,streams_interface=windows", output, mount], check=True)
        try:
            fill(mount)
        finally:
            subprocess.run(["umount", mount], check=True)
    with open(output, "r+b") as f:
        for lcn, length in logfile_runs(output):
            f.seek(lcn * cluster)
            f.write(bytes(length * cluster))
        f.seek(0)
        # The last sector is the boot sector's backup, which the reader
        # does not need.
        data = f.read()[:-512]
        f.truncate(-(-len(data.rstrip(b"\0")) // 4096) * 4096)


if __name__ == "__main__":
    folder = sys.argv[1]
    make(os.path.join(folder, "clusters512.ntfs"), 512)
    make(os.path.join(folder, "clusters4096.ntfs"), 4096)
