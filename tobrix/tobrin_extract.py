"""Writing an archive's items as files under a folder, safely.

Tobrix.extract_to calls extract_to() here. The rules are those of
tarfile's 'data' filter: no absolute names, no name that leaves the folder,
no link whose target leaves it, no device or FIFO, no setuid, setgid or
sticky bits, and group and other write permissions cleared. An item that is
refused is reported with its reason and the others go on. Each file is
decoded a chunk at a time into a temporary name beside its place and moved
there once whole, so an item that fails leaves nothing behind. Nothing is
ever written through a symbolic link, whether the archive or anything else
put it there.
"""

import datetime
import errno
import operator
import os
import stat
import time

__all__ = ["extract_to"]

# Placeholders and statuses of the report, as Tobrix.extract_all writes them.
NO_PATH = "?" * 25
NO_SIZE = "?" * 5
OK = "OK"
WRONG_SIZE = "SIZE DOESN'T CORRESPONDS TO DECLARED"
NOT_DECOMPRESSED = "NOT DECOMPRESSED"

# The progress callback is called at most this often (seconds apart).
PROGRESS_INTERVAL = 0.05

EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
DEVICE_TYPES = (stat.S_IFCHR, stat.S_IFBLK, stat.S_IFIFO, stat.S_IFSOCK)
DEFAULT_FILE_MODE = 0o644
OPEN_FOLDER = os.O_RDONLY | getattr(os, "O_DIRECTORY", 0) | os.O_NOFOLLOW | getattr(os, "O_CLOEXEC", 0)
CREATE_FILE = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | getattr(os, "O_CLOEXEC", 0)


class Refused(Exception):
    """An item the rules do not let out; its text is the reason."""


def extract_to(archive, directory, indices=None, progress=None):
    root = os.fspath(directory)
    chosen = chosen_indices(archive, indices)
    os.makedirs(root, exist_ok=True)
    infos = [archive.info(index) for index in chosen]
    meter = Progress(progress, sum(info.size for info in infos if not info.is_dir))
    lines = []
    ok = True
    folder = os.open(root, OPEN_FOLDER)
    try:
        written = Written()
        for index, info in zip(chosen, infos):
            status = extract_one(archive, folder, index, info, meter, written)
            ok = ok and status in (OK, WRONG_SIZE)
            lines.append((index, info, status))
        for position, reason in written.links_leaving(folder, root):
            index, info, _ = lines[position]
            lines[position] = (index, info, refusal(reason))
            ok = False
        written.date_folders(folder)
    finally:
        os.close(folder)
    meter.finish()
    report = "".join(report_line(archive, index, status) + "\n" for index, info, status in lines)
    return ok, report


def chosen_indices(archive, indices):
    count = archive.files_in_arch()
    if indices is None:
        return list(range(count))
    chosen = []
    for index in indices:
        index = operator.index(index)
        if not 0 <= index < count:
            raise IndexError("Index of archive item is out of bounds")
        chosen.append(index)
    return chosen


def report_line(archive, index, status):
    try:
        path = archive.file_path(index).split("\0", 1)[0]
    except LookupError:
        path = NO_PATH
    try:
        size = str(archive.file_size(index))
    except LookupError:
        size = NO_SIZE
    return path + "\t\t" + size + "\t\t" + status


def refusal(reason):
    return NOT_DECOMPRESSED + " (" + reason + ")"


def extract_one(archive, root, index, info, meter, written):
    """Writes one item; returns its report status."""
    try:
        parts = safe_parts(info.path)
        kind = stat.S_IFMT(info.mode) if info.mode is not None else 0
        if kind in DEVICE_TYPES:
            raise Refused("device or FIFO")
        if info.link_target is not None:
            check_link_target(parts, info.link_target)
        folder = open_parents(root, parts[:-1])
        try:
            if info.is_dir:
                make_folder(folder, parts[-1])
                written.folders.append((parts, info.mtime))
                return OK if info.size == 0 else WRONG_SIZE
            if info.link_target is not None:
                make_link(folder, parts[-1], info)
                written.links.append((written.position, parts))
                return OK
            size = write_file(archive, folder, parts[-1], index, info, meter)
            return OK if size == info.size else WRONG_SIZE
        finally:
            if folder != root:
                os.close(folder)
    except Refused as reason:
        return refusal(str(reason))
    except LookupError:
        return NOT_DECOMPRESSED
    except OSError as error:
        return refusal(error.strerror or str(error))
    finally:
        written.position += 1


def safe_parts(name):
    """The name's folders and leaf, or Refused when it is absolute or
    leaves the folder (backslashes and drive letters counted too, as an
    archive written on Windows means them)."""
    if "\0" in name:
        raise Refused("name holds a NUL character")
    if name.startswith(("/", "\\")) or (len(name) >= 2 and name[1] == ":" and name[0].isalpha()):
        raise Refused("absolute path")
    parts = [part for part in name.split("/") if part not in ("", ".")]
    if not parts:
        raise Refused("empty name")
    if any(".." in part.split("\\") for part in parts):
        raise Refused("path leaves the directory")
    return parts


def check_link_target(parts, target):
    if target.startswith(("/", "\\")) or (len(target) >= 2 and target[1] == ":" and target[0].isalpha()):
        raise Refused("link to an absolute path")
    depth = len(parts) - 1  # the link's own folder, counted from the top
    for part in target.replace("\\", "/").split("/"):
        if part == "..":
            depth -= 1
            if depth < 0:
                raise Refused("link leaves the directory")
        elif part not in ("", "."):
            depth += 1


def open_parents(root, folders):
    """A descriptor of the item's folder, made where missing; never through
    a symbolic link."""
    folder = root
    try:
        for part in folders:
            make_folder(folder, part)
            try:
                inner = os.open(part, OPEN_FOLDER, dir_fd=folder)
            except OSError as error:
                if error.errno in (errno.ELOOP, errno.ENOTDIR):
                    raise Refused("path goes through a link or a file")
                raise
            if folder != root:
                os.close(folder)
            folder = inner
    except BaseException:
        if folder != root:
            os.close(folder)
        raise
    return folder


def make_folder(folder, name):
    try:
        os.mkdir(name, 0o755, dir_fd=folder)
    except FileExistsError:
        if not stat.S_ISDIR(os.stat(name, dir_fd=folder, follow_symlinks=False).st_mode):
            raise Refused("a file or link stands where a folder is needed")


def temporary_name(name):
    return ".{}.tobrin-{}-{}".format(name[:100], os.getpid(), time.monotonic_ns())


def place(folder, temporary, name):
    """Moves the finished file or link to its name; a folder there stays."""
    try:
        if stat.S_ISDIR(os.stat(name, dir_fd=folder, follow_symlinks=False).st_mode):
            raise Refused("a folder stands where a file is needed")
    except FileNotFoundError:
        pass
    os.replace(temporary, name, src_dir_fd=folder, dst_dir_fd=folder)


def remove_quietly(folder, name):
    try:
        os.unlink(name, dir_fd=folder)
    except OSError:
        pass


def write_file(archive, folder, name, index, info, meter):
    temporary = temporary_name(name)
    descriptor = os.open(temporary, CREATE_FILE, 0o600, dir_fd=folder)
    try:
        with os.fdopen(descriptor, "wb") as out:
            counter = CountingWriter(out.write, meter)
            archive._write_item(index, counter.write)
            out.flush()
            os.chmod(out.fileno(), file_mode(info.mode))
            if info.mtime is not None:
                stamp = nanoseconds(info.mtime)
                os.utime(out.fileno(), ns=(stamp, stamp))
        place(folder, temporary, name)
    except BaseException:
        remove_quietly(folder, temporary)
        raise
    return counter.count


def make_link(folder, name, info):
    temporary = temporary_name(name)
    os.symlink(info.link_target, temporary, dir_fd=folder)
    try:
        if info.mtime is not None:
            stamp = nanoseconds(info.mtime)
            os.utime(temporary, ns=(stamp, stamp), dir_fd=folder, follow_symlinks=False)
        place(folder, temporary, name)
    except BaseException:
        remove_quietly(folder, temporary)
        raise


def file_mode(mode):
    """The 'data' filter's permissions: owner may read and write, group and
    others may not write, nobody executes unless the owner may, and no
    setuid, setgid or sticky bit."""
    if mode is None:
        return DEFAULT_FILE_MODE
    permissions = (stat.S_IMODE(mode) & 0o755) | 0o600
    if not permissions & stat.S_IXUSR:
        permissions &= ~(stat.S_IXGRP | stat.S_IXOTH)
    return permissions


def nanoseconds(moment):
    delta = moment - EPOCH
    return (delta.days * 86400 + delta.seconds) * 10 ** 9 + delta.microseconds * 1000


class CountingWriter:
    def __init__(self, write, meter):
        self.count = 0
        self._write = write
        self._meter = meter

    def write(self, chunk):
        self._write(chunk)
        self.count += len(chunk)
        self._meter.advance(len(chunk))


class Progress:
    """Calls progress(done, total) at most every PROGRESS_INTERVAL seconds,
    and once at the end."""

    def __init__(self, callback, total):
        self._callback = callback
        self._total = total
        self._done = 0
        self._last = None

    def advance(self, count):
        self._done += count
        now = time.monotonic()
        if self._callback is not None and (self._last is None or now - self._last >= PROGRESS_INTERVAL):
            self._last = now
            self._callback(self._done, self._total)

    def finish(self):
        if self._callback is not None:
            self._callback(self._done, self._total)


class Written:
    """What the extraction made that needs a second look at the end."""

    def __init__(self):
        self.position = 0
        self.folders = []
        self.links = []

    def links_leaving(self, root, root_path):
        """Links that, with everything now in place, resolve outside the
        folder (one may lead through another); each is removed."""
        top = os.path.realpath(root_path)
        for position, parts in self.links:
            where = os.path.join(top, *parts)
            resolved = os.path.realpath(where)
            if resolved != top and not resolved.startswith(top + os.sep):
                try:
                    folder = open_parents(root, parts[:-1])
                except Refused:
                    continue
                try:
                    if stat.S_ISLNK(os.stat(parts[-1], dir_fd=folder, follow_symlinks=False).st_mode):
                        os.unlink(parts[-1], dir_fd=folder)
                finally:
                    if folder != root:
                        os.close(folder)
                yield position, "link leaves the directory"

    def date_folders(self, root):
        """Folder times last, since writing inside a folder changes its own."""
        for parts, moment in reversed(self.folders):
            if moment is None:
                continue
            try:
                folder = open_parents(root, parts[:-1])
            except (Refused, OSError):
                continue
            try:
                stamp = nanoseconds(moment)
                os.utime(parts[-1], ns=(stamp, stamp), dir_fd=folder, follow_symlinks=False)
            except OSError:
                pass
            finally:
                if folder != root:
                    os.close(folder)
