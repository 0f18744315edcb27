"""Real files for the workloads that read them: a large wheel and a Debian
package, fetched once into a cache folder with pip and apt-get."""

import pathlib
import shutil
import subprocess
import sys
import tempfile

# Pinned, so that figures of different runs read the same bytes. A pure
# Python wheel of 16.6 MB with about 2,000 members; a package of the
# architecture "all" whose data.tar.xz is 7 MB (36 MB of runtime files).
WHEEL_REQUIREMENT = "botocore==1.44.5"
WHEEL_PATTERN = "botocore-1.44.5-*.whl"
DEB_PACKAGE = "vim-runtime"
DEB_PATTERN = "vim-runtime_*.deb"

FETCH_TIMEOUT = 300


class Unavailable(Exception):
    """A real file is neither cached nor could be fetched; its workload is skipped."""


def cached(folder: pathlib.Path, pattern):
    found = sorted(folder.glob(pattern)) if folder.is_dir() else []
    return found[-1] if found else None


def fetch(folder: pathlib.Path, pattern, command, may_fetch):
    """The cached file matching `pattern`, fetched first by running `command`
    if allowed. The command runs in a scratch folder and only a file it
    finished is moved into the cache, so an interrupted download is never
    taken for the real file."""
    path = cached(folder, pattern)
    if path is not None:
        return path
    if not may_fetch:
        raise Unavailable(f"{pattern} is not in {folder} (quick mode fetches nothing)")
    folder.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=folder) as scratch:
        try:
            process = subprocess.run(command, cwd=scratch, capture_output=True, timeout=FETCH_TIMEOUT)
        except (OSError, subprocess.TimeoutExpired) as error:
            raise Unavailable(f"{' '.join(command)}: {error}") from error
        fetched = cached(pathlib.Path(scratch), pattern)
        if process.returncode != 0 or fetched is None:
            words = process.stderr.decode(errors="replace").strip().splitlines()[-1:] or ["no file"]
            raise Unavailable(f"{' '.join(command)} failed: {words[0]}")
        return pathlib.Path(shutil.move(str(fetched), str(folder / fetched.name)))


def wheel(folder: pathlib.Path, may_fetch):
    command = [sys.executable, "-m", "pip", "download", "-q", "--no-deps", "--only-binary", ":all:",
               "-d", ".", WHEEL_REQUIREMENT]
    return fetch(folder, WHEEL_PATTERN, command, may_fetch).read_bytes()


def ar_members(data):
    """The members of a Unix ar archive (a .deb is one), as name -> bytes."""
    if not data.startswith(b"!<arch>\n"):
        raise ValueError("not an ar archive")
    members, offset = {}, 8
    while offset + 60 <= len(data):
        header = data[offset:offset + 60]
        name = header[:16].decode("ascii").strip().rstrip("/")
        size = int(header[48:58].decode("ascii"))
        members[name] = data[offset + 60:offset + 60 + size]
        offset += 60 + size + (size & 1)
    return members


def deb_data_tar_xz(folder: pathlib.Path, may_fetch):
    path = fetch(folder, DEB_PATTERN, ["apt-get", "download", "-q", DEB_PACKAGE], may_fetch)
    members = ar_members(path.read_bytes())
    if "data.tar.xz" not in members:
        raise Unavailable(f"{path.name} has no data.tar.xz (members: {', '.join(members)})")
    return members["data.tar.xz"]
