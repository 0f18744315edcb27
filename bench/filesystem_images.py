"""Filesystem images: SquashFS, ext4, NTFS and WIM images made from a tree on
disk by the filesystems' own tools, read by tobrin against those tools' own
extractors (run as child processes, their CPU time counted), and against the
limit of any reader over the same blocks: zlib alone over each SquashFS
block, a copy of each ext4 file's extents. NTFS has no extractor of a whole
volume: its peer is ntfscat once per file, as a script would use it."""

import pathlib
import shutil
import struct
import subprocess
import tempfile
import zlib

import archives
from task import Task

def make_tree(folder: pathlib.Path, count, size):
    """`count` files of `size` bytes of text-like content, in 50 folders."""
    tree = folder / f"tree-{count}x{size}"
    if tree.exists():
        shutil.rmtree(tree)
    for index in range(count):
        path = tree / archives.member_name(index, 50)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(archives.file_payload(index, size) if size <= (1 << 20) else big_payload(size))
    return tree


def big_payload(size):
    """One large file: text-like pieces, each different, cheap to make."""
    pieces = [archives.file_payload(index, 1 << 16) for index in range(64)]
    out = bytearray()
    index = 0
    while len(out) < size:
        out += pieces[index % 64][index % 4096:] + str(index).encode()
        index += 1
    return bytes(out[:size])


def make_squashfs(folder: pathlib.Path, count, size):
    tree = make_tree(folder, count, size)
    image = folder / f"image-{count}x{size}.squashfs"
    subprocess.run(["mksquashfs", str(tree), str(image), "-comp", "gzip", "-noappend", "-no-progress",
                    "-quiet"], check=True, stdout=subprocess.DEVNULL)
    return image.read_bytes()


def make_wim(folder: pathlib.Path, count, size):
    tree = make_tree(folder, count, size)
    image = folder / f"image-{count}x{size}.wim"
    image.unlink(missing_ok=True)
    subprocess.run(["wimcapture", str(tree), str(image), "--compress=lzx"], check=True, stdout=subprocess.DEVNULL)
    return image.read_bytes()


def make_ext4(folder: pathlib.Path, count, size):
    tree = make_tree(folder, count, size)
    image = folder / f"image-{count}x{size}.ext4"
    image.unlink(missing_ok=True)
    # Room for the data, the inodes and the journal, and a little to spare:
    # the image is held in memory whole, so it should be mostly data.
    megabytes = (count * max(size, 4096) * 9 // 8 >> 20) + 16
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext4", "-N", str(count + 1024), "-d", str(tree), str(image),
                    f"{megabytes}M"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return image.read_bytes()


def make_ntfs(folder: pathlib.Path, count, size):
    """mkntfs formats the image, and the tree is copied in through an ntfs-3g
    (FUSE) mount: ntfs-3g's tools cannot make folders without one."""
    tree = make_tree(folder, count, size)
    image = folder / f"image-{count}x{size}.ntfs"
    image.unlink(missing_ok=True)
    megabytes = (count * max(size, 4096) * 9 // 8 >> 20) + 16
    with open(image, "wb") as f:
        f.truncate(megabytes << 20)
    subprocess.run(["mkntfs", "-F", "-q", "-Q", str(image)], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    mount = pathlib.Path(tempfile.mkdtemp(prefix="bench-ntfs-"))
    try:
        subprocess.run(["ntfs-3g", str(image), str(mount)], check=True)
        try:
            shutil.copytree(tree, mount, dirs_exist_ok=True)
        finally:
            subprocess.run(["umount", str(mount)], check=True)
    finally:
        mount.rmdir()
    return image.read_bytes()


def ntfs_files(image: pathlib.Path):
    """Every file's path, as ntfsls lists the volume (folders end with '/')."""
    listing = subprocess.run(["ntfsls", "-R", "-F", str(image)], check=True, capture_output=True, text=True).stdout
    paths, folder = [], ""
    for line in listing.splitlines():
        if line.startswith("/") and line.endswith(":"):
            folder = line[1:-1].strip("/")
        elif line and not line.endswith("/"):
            paths.append(f"{folder}/{line}" if folder else line)
    return paths


# --- the tools, as child processes ------------------------------------------------

def bytes_below(folder: pathlib.Path):
    return sum(path.stat().st_size for path in folder.rglob("*") if path.is_file() and not path.is_symlink())


def tool_extract_all(tool):
    """The tool extracts the whole image into a fresh folder; what it wrote is
    counted after the clock stops, and the folder removed before the next run."""
    def prepare(data):
        scratch = pathlib.Path(tempfile.mkdtemp(prefix=f"bench-{tool}-"))
        image = scratch / "image"
        image.write_bytes(data)
        out = scratch / "out"
        files = ntfs_files(image) if tool == "ntfscat" else []

        def setup():
            shutil.rmtree(out, ignore_errors=True)

        def run():
            if tool == "ntfscat":
                for path in files:
                    target = out / path
                    target.parent.mkdir(parents=True, exist_ok=True)
                    with open(target, "wb") as written:
                        subprocess.run(["ntfscat", str(image), "/" + path], check=True, stdout=written,
                                       stderr=subprocess.DEVNULL)
                return out
            if tool == "unsquashfs":
                command = ["unsquashfs", "-f", "-no-progress", "-q", "-d", str(out), str(image)]
            elif tool == "wimlib-imagex":
                command = ["wimlib-imagex", "extract", str(image), "1", f"--dest-dir={out}"]
            else:
                out.mkdir()
                command = ["debugfs", "-R", f"rdump / {out}", str(image)]
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return out

        return Task(run, setup=setup, consumed=bytes_below)
    return prepare


# --- the limits -------------------------------------------------------------------

def squashfs_limit(data):
    """zlib over every data block and fragment block of the image, then each
    file's bytes cut from its blocks and its fragment."""
    files, fragments = squashfs_layout(data)

    def run():
        unpacked = [zlib.decompress(data[start:start + size]) if packed else data[start:start + size]
                    for start, size, packed in fragments]
        out = []
        for blocks, fragment in files:
            parts = [zlib.decompress(data[start:start + size]) if packed else data[start:start + size]
                     for start, size, packed in blocks]
            if fragment is not None:
                index, offset, length = fragment
                parts.append(unpacked[index][offset:offset + length])
            out.append(b"".join(parts))
        return out
    return Task(run)


def squashfs_metadata(data, start, end):
    """The bytes of the metadata blocks from `start` to `end`, unpacked."""
    out = bytearray()
    while start < end:
        header, = struct.unpack_from("<H", data, start)
        size = header & 0x7FFF
        block = data[start + 2:start + 2 + size]
        out += block if header & 0x8000 else zlib.decompress(block)
        start += 2 + size
    return bytes(out)


def squashfs_layout(data):
    """([(blocks, fragment)] per regular file, [fragment blocks]): each block
    as (start, size, compressed); a fragment as (index, offset, length)."""
    (magic, _inodes, _time, block_size, fragment_count, compressor, _log, _flags, _ids, major, _minor,
     _root, _used, _id_table, _xattr, inode_table, directory_table, fragment_table,
     _export) = struct.unpack_from("<IIIIIHHHHHHQQQQQQQQ", data, 0)
    if magic != 0x73717368 or major != 4 or compressor != 1:
        raise ValueError("not a gzip SquashFS 4.0 image")
    inodes = squashfs_metadata(data, inode_table, directory_table)
    fragment_entries = b""
    for index in range((fragment_count + 511) // 512):
        pointer, = struct.unpack_from("<Q", data, fragment_table + 8 * index)
        fragment_entries += squashfs_metadata(data, pointer, pointer + 1)[:8192]
    fragments = []
    for index in range(fragment_count):
        start, size, _ = struct.unpack_from("<QII", fragment_entries, 16 * index)
        fragments.append((start, size & 0xFFFFFF, not size & (1 << 24)))
    files = []
    at = 0
    while at < len(inodes):
        kind, = struct.unpack_from("<H", inodes, at)
        at += 16
        if kind in (2, 9):
            if kind == 2:
                start, fragment, offset, size = struct.unpack_from("<IIII", inodes, at)
                at += 16
            else:
                start, size, _sparse, _links, fragment, offset, _xattr = struct.unpack_from("<QQQIIII", inodes, at)
                at += 40
            whole = size // block_size if fragment != 0xFFFFFFFF else -(-size // block_size)
            blocks = []
            for _ in range(whole):
                word, = struct.unpack_from("<I", inodes, at)
                at += 4
                length = word & 0xFFFFFF
                blocks.append((start, length, not word & (1 << 24)))
                start += length
            tail = size - whole * block_size
            files.append((blocks, (fragment, offset, tail) if fragment != 0xFFFFFFFF and tail else None))
        elif kind == 1:
            at += 16
        elif kind == 8:
            _links, _size, _start, _parent, index_count, _offset, _xattr = struct.unpack_from("<IIIIHHI", inodes, at)
            at += 24
            for _ in range(index_count):
                name_size, = struct.unpack_from("<I", inodes, at + 8)
                at += 12 + name_size + 1
        else:
            raise ValueError(f"SquashFS inode type {kind} is not expected in the bench's images")
    return files, fragments


def ext4_limit(count, size):
    """A copy of each regular file's extents, found beforehand with debugfs
    (the tree's paths are known: make_tree wrote them)."""
    def prepare(data):
        paths = ["/" + archives.member_name(index, 50) for index in range(count)]
        files = [(runs, size) for runs in ext4_block_runs(data, paths)]

        def run():
            return [b"".join(data[start:start + length] for start, length in runs)[:size] for runs, size in files]
        return Task(run)
    return prepare


def ext4_block_runs(data, paths):
    """Each file's blocks as (offset, length) runs of contiguous blocks."""
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="bench-ext4-"))
    try:
        image = scratch / "image"
        image.write_bytes(data)
        block_size = 1024 << struct.unpack_from("<I", data, 1024 + 24)[0]
        commands = scratch / "commands"
        commands.write_text("".join(f"blocks {path}\n" for path in paths))
        output = subprocess.run(["debugfs", "-f", str(commands), str(image)], check=True, capture_output=True,
                                text=True).stdout
        # debugfs echoes each command on a line of its own, then its answer.
        answers = [line for line in output.splitlines() if not line.startswith("debugfs:")]
        if len(answers) != len(paths):
            raise RuntimeError("debugfs did not list the blocks of every file")
        all_runs = []
        for line in answers:
            runs = []
            for block in map(int, line.split()):
                offset = block * block_size
                if runs and runs[-1][0] + runs[-1][1] == offset:
                    runs[-1] = (runs[-1][0], runs[-1][1] + block_size)
                else:
                    runs.append((offset, block_size))
            all_runs.append(runs)
        return all_runs
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
