"""The readers a Python user would pick, tobrin among them, as prepared tasks.

Every function here returns a Prepare: imports and anything that is not the
reader's work happen when it is called with the archive bytes; the Task it
gives does the work. A reader must consume every byte it extracts."""

import contextlib
import importlib.util
import io
import shutil

from task import Task

# The module each reader needs; a reader whose module is missing is skipped.
MODULES = {
    "tobrin": "tobrin",
    "tobrin (opened)": "tobrin",
    "tobrin, 1 thread": "tobrin",
    "tobrin, 2 threads": "tobrin",
    "zipfile": "zipfile",
    "zipfile-isal": "zipfile_isal",
    "tarfile": "tarfile",
    "gzip": "gzip",
    "lzma": "lzma",
    "libarchive-c": "libarchive",
    "py7zr": "py7zr",
    "isal": "isal",
    "deflate": "deflate",
    "zlib-ng": "zlib_ng",
}


# The readers that run a command-line tool as a child process (its CPU time
# is counted; its memory is its own, so no peak is measured for it).
TOOLS = {
    "unsquashfs": "unsquashfs",
    "debugfs": "debugfs",
    "wimlib-imagex": "wimlib-imagex",
    "ntfscat": "ntfscat",
    "dmg2img": "dmg2img",
}


def missing_module(reader):
    """The module (or command) name if the reader cannot run here, else None."""
    if reader in TOOLS:
        return None if shutil.which(TOOLS[reader]) else f"{TOOLS[reader]} (a command)"
    module = MODULES[reader]
    return None if importlib.util.find_spec(module) is not None else module


class IsalZipfilePatch:
    """zipfile-isal patches the standard zipfile module when it is imported.
    The plain zipfile reader runs in the same process, so the patch is taken
    back at once and applied only around the zipfile-isal reader's work."""

    _names = ("_get_decompressor", "_get_compressor", "crc32")
    _patched = None

    @classmethod
    def load(cls):
        if cls._patched is None:
            import zipfile
            originals = {name: getattr(zipfile, name) for name in cls._names}
            import zipfile_isal  # noqa: F401  (patches zipfile)
            cls._patched = {name: getattr(zipfile, name) for name in cls._names}
            cls._restore(originals)
            cls._originals = originals
        return cls

    @classmethod
    def _restore(cls, values):
        import zipfile
        for name, value in values.items():
            setattr(zipfile, name, value)

    @classmethod
    @contextlib.contextmanager
    def enabled(cls):
        cls._restore(cls._patched)
        try:
            yield
        finally:
            cls._restore(cls._originals)


def zipfile_flavour(reader):
    """A context to run zipfile's work in: plain, or with zipfile-isal's patch."""
    if reader == "zipfile-isal":
        return IsalZipfilePatch.load().enabled
    return contextlib.nullcontext


def tobrin_extract_all_items(data):
    import tobrin
    ok, report, items = tobrin.Tobrix(data).extract_all()
    if not ok:
        raise RuntimeError("tobrin extract_all failed:\n" + report[-2000:])
    return items


def tobrin_extract_all():
    """Any archive tobrin reads (a filesystem image, say): extract_all."""
    def prepare(data):
        import tobrin  # noqa: F401  (the import happens here, untimed)
        return Task(lambda: tobrin_extract_all_items(data))
    return prepare


def tobrin_opened_extract_all():
    """extract_all on an archive opened beforehand: the reading alone, without
    the private copy of the caller's bytes that construction makes (which is
    most of the time when a large image holds little data)."""
    def prepare(data):
        import tobrin
        archive = tobrin.Tobrix(data)

        def run():
            ok, report, items = archive.extract_all()
            if not ok:
                raise RuntimeError("tobrin extract_all failed:\n" + report[-2000:])
            return items
        return Task(run)
    return prepare


# --- zip ---------------------------------------------------------------------

def zip_extract_all(reader):
    """Open the zip and read every member."""
    def prepare(data):
        if reader == "tobrin":
            import tobrin  # noqa: F401  (the import happens here, untimed)
            return Task(lambda: tobrin_extract_all_items(data))
        if reader == "libarchive-c":
            return libarchive_read_all(data)
        import zipfile
        flavour = zipfile_flavour(reader)

        def run():
            with flavour():
                archive = zipfile.ZipFile(io.BytesIO(data))
                return [archive.read(info) for info in archive.infolist()]
        return Task(run)
    return prepare


def zip_iterate(reader):
    """Open the zip and take one member after the other, dropping each."""
    def prepare(data):
        if reader == "tobrin":
            import tobrin

            def run():
                return sum(len(item) for _, _, item in tobrin.Tobrix(data) if item is not None)
            return Task(run)
        if reader == "libarchive-c":
            import libarchive

            def run():
                with libarchive.memory_reader(data) as archive:
                    return sum(len(b"".join(entry.get_blocks())) for entry in archive)
            return Task(run)
        import zipfile
        flavour = zipfile_flavour(reader)

        def run():
            with flavour():
                archive = zipfile.ZipFile(io.BytesIO(data))
                return sum(len(archive.read(info)) for info in archive.infolist())
        return Task(run)
    return prepare


def zip_random(reader, picks):
    """Read the members at the given indices from an archive opened untimed."""
    def prepare(data):
        state = {}
        if reader == "tobrin":
            import tobrin

            def setup():
                state["archive"] = tobrin.Tobrix(data)

            def run():
                archive = state["archive"]
                return [archive.extract(index) for index in picks]
            return Task(run, setup)
        import zipfile
        flavour = zipfile_flavour(reader)

        def setup():
            state["archive"] = zipfile.ZipFile(io.BytesIO(data))
            state["infos"] = state["archive"].infolist()

        def run():
            archive, infos = state["archive"], state["infos"]
            with flavour():
                return [archive.read(infos[index]) for index in picks]
        return Task(run, setup)
    return prepare


def zip_single(reader, index):
    """Open the zip and read the member at this index (in directory order)."""
    def prepare(data):
        if reader == "tobrin":
            import tobrin
            return Task(lambda: tobrin.Tobrix(data).extract(index))
        import zipfile
        if reader == "libarchive-c":
            import libarchive
            name = zipfile.ZipFile(io.BytesIO(data)).infolist()[index].filename

            def run():
                with libarchive.memory_reader(data, format_name="zip") as archive:
                    for entry in archive:
                        if entry.pathname == name:
                            return b"".join(entry.get_blocks())
                raise LookupError(name)
            return Task(run)
        flavour = zipfile_flavour(reader)

        def run():
            with flavour():
                archive = zipfile.ZipFile(io.BytesIO(data))
                return archive.read(archive.infolist()[index])
        return Task(run)
    return prepare


def zip_construct(reader):
    """Open the zip only; the result is the number of members."""
    def prepare(data):
        if reader == "tobrin":
            import tobrin
            return Task(lambda: tobrin.Tobrix(data).files_in_arch())
        if reader == "libarchive-c":
            import libarchive

            def run():
                with libarchive.memory_reader(data) as archive:
                    return sum(1 for _ in archive)
            return Task(run)
        import zipfile
        return Task(lambda: len(zipfile.ZipFile(io.BytesIO(data)).infolist()))
    return prepare


def zip_list_names(reader):
    """Open the zip and list every member's name; the result is their number."""
    def prepare(data):
        if reader == "tobrin":
            import tobrin

            def run():
                archive = tobrin.Tobrix(data)
                return [archive.file_path(index) for index in range(archive.files_in_arch())]
        elif reader == "libarchive-c":
            import libarchive

            def run():
                with libarchive.memory_reader(data) as archive:
                    return [entry.pathname for entry in archive]
        else:
            import zipfile

            def run():
                return zipfile.ZipFile(io.BytesIO(data)).namelist()
        return Task(run, consumed=len)
    return prepare


# --- tar ---------------------------------------------------------------------

def tar_extract_all(reader, mode="r:"):
    """Open the tar (compressed as `mode` says, for tarfile) and read every file."""
    def prepare(data):
        if reader == "tobrin":
            import tobrin  # noqa: F401  (the import happens here, untimed)
            return Task(lambda: tobrin_extract_all_items(data))
        if reader == "libarchive-c":
            return libarchive_read_all(data)
        import tarfile

        def run():
            archive = tarfile.open(fileobj=io.BytesIO(data), mode=mode)
            return [archive.extractfile(member).read() for member in archive.getmembers() if member.isfile()]
        return Task(run)
    return prepare


def tar_reverse(reader):
    """Read every item in reverse order from an archive opened untimed."""
    def prepare(data):
        state = {}
        if reader == "tobrin":
            import tobrin

            def setup():
                state["archive"] = tobrin.Tobrix(data)

            def run():
                archive = state["archive"]
                return [archive.extract(index) for index in reversed(range(archive.files_in_arch()))]
            return Task(run, setup)
        import tarfile

        def setup():
            state["archive"] = tarfile.open(fileobj=io.BytesIO(data))
            state["members"] = state["archive"].getmembers()

        def run():
            archive = state["archive"]
            return [archive.extractfile(member).read() for member in reversed(state["members"]) if member.isfile()]
        return Task(run, setup)
    return prepare


def xz_tar_extract_all(reader):
    """A .tar.xz: decompress, open the tar, read every file. The lzma reader
    decompresses the whole tar first and hands it to tarfile; tarfile itself
    decompresses as it goes."""
    def prepare(data):
        if reader == "tobrin":
            import tobrin

            def run():
                return tobrin_extract_all_items(tobrin.Tobrix(data).extract(0))
            return Task(run)
        if reader == "lzma":
            import lzma
            read_tar = tar_extract_all("tarfile")
            return Task(lambda: read_tar(lzma.decompress(data)).run())
        return tar_extract_all(reader, mode="r:xz")(data)
    return prepare


# --- 7z ------------------------------------------------------------------------

def sevenzip_extract_all(reader):
    def prepare(data):
        if reader == "tobrin":
            import tobrin  # noqa: F401  (the import happens here, untimed)
            return Task(lambda: tobrin_extract_all_items(data))
        if reader == "libarchive-c":
            return libarchive_read_all(data)
        import py7zr
        from py7zr.io import BytesIOFactory

        def run():
            factory = BytesIOFactory(1 << 40)
            with py7zr.SevenZipFile(io.BytesIO(data)) as archive:
                archive.extractall(factory=factory)
            return factory

        def consumed(factory):
            return sum(product.size() for product in factory.products.values())
        return Task(run, consumed=consumed)
    return prepare


# --- single compressed streams -------------------------------------------------

def gzip_decompress(reader):
    """The whole of a gzip stream."""
    def prepare(data):
        if reader == "tobrin":
            import tobrin
            return Task(lambda: tobrin.Tobrix(data).extract(0))
        if reader == "libarchive-c":
            import libarchive

            def run():
                with libarchive.memory_reader(data, format_name="raw", filter_name="gzip") as archive:
                    return b"".join(next(iter(archive)).get_blocks())
            return Task(run)
        if reader == "isal":
            from isal import igzip
            return Task(lambda: igzip.decompress(data))
        if reader == "deflate":
            import deflate
            return Task(lambda: deflate.gzip_decompress(data))
        if reader == "zlib-ng":
            from zlib_ng import gzip_ng
            return Task(lambda: gzip_ng.decompress(data))
        import gzip
        return Task(lambda: gzip.decompress(data))
    return prepare


# --- shared ----------------------------------------------------------------------

def libarchive_read_all(data):
    import libarchive

    def run():
        with libarchive.memory_reader(data) as archive:
            return [b"".join(entry.get_blocks()) for entry in archive]
    return Task(run)


def tobrin_in_turn(copies):
    """`copies` Tobrix objects over the archive, each extract_all in turn on
    this thread: the one-thread side of the thread scaling workload."""
    def prepare(data):
        import tobrin  # noqa: F401
        return Task(lambda: [tobrin_extract_all_items(data) for _ in range(copies)])
    return prepare


def tobrin_on_threads(copies):
    """The same work, each object on a thread of its own: with the
    interpreter lock let go while the engine decodes, the wall time should
    fall towards the one-thread time divided by the cores."""
    def prepare(data):
        import threading
        import tobrin  # noqa: F401

        def run():
            results = [None] * copies

            def work(slot):
                results[slot] = tobrin_extract_all_items(data)

            threads = [threading.Thread(target=work, args=(slot,)) for slot in range(copies)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            return results
        return Task(run)
    return prepare
