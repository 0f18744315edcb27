"""The Tobrix type: construction, item queries and their failures."""

import gzip
import struct
import zipfile

import pytest

from conftest import flip_byte_in, make_tar, make_zip, noise, run_python

FILES = [("a.txt", b"alpha"), ("dir/", None), ("dir/b.bin", bytes(range(256)) * 4), ("empty.txt", b"")]


@pytest.fixture
def archive(Tobrix):
    return Tobrix(make_zip(FILES))


class TestConstruction:
    @pytest.mark.parametrize(
        "args",
        [(), ("text",), (bytearray(b"PK\x05\x06" + bytes(18)),), (memoryview(b"PK"),), (b"a", b"b"), (None,), (3,)],
        ids=["none", "str", "bytearray", "memoryview", "two", "None", "int"],
    )
    def test_only_one_bytes_object_is_accepted(self, Tobrix, args):
        with pytest.raises(TypeError, match="^argument must be bytes$"):
            Tobrix(*args)

    @pytest.mark.parametrize(
        "data",
        [b"", b"not an archive at all", b"PK", b"PK\x03\x04" + bytes(40), bytes(100000), b"\x1f\x8b\x08\x00"],
        ids=["empty", "text", "zip-magic-only", "zip-local-header-only", "zeros", "gzip-truncated-header"],
    )
    def test_unopenable_bytes_raise_value_error(self, Tobrix, data):
        with pytest.raises(ValueError, match="^Can't open archive$"):
            Tobrix(data)

    def test_keyword_arguments_are_ignored_so_data_is_missing(self, Tobrix):
        with pytest.raises(TypeError, match="^argument must be bytes$"):
            Tobrix(data=make_zip(FILES))

    def test_object_keeps_a_private_copy_of_the_bytes(self, Tobrix):
        import ctypes

        data = make_zip(FILES)
        archive = Tobrix(data)
        # Scribble over the caller's bytes object in place: the archive must
        # not read from it any more.
        payload_offset = bytes.__basicsize__ - 1
        ctypes.memset(id(data) + payload_offset, 0, len(data))
        assert data == bytes(len(data))
        assert archive.extract(0) == b"alpha"
        assert archive.extract(2) == bytes(range(256)) * 4

    def test_keyword_arguments_beside_the_bytes_are_ignored(self, Tobrix):
        assert Tobrix(make_zip(FILES), mode="r").files_in_arch() == len(FILES)


class TestUninitialised:
    @pytest.mark.parametrize(
        "call",
        [
            lambda a: a.files_in_arch(),
            lambda a: a.file_size(0),
            lambda a: a.file_path("not even an int"),
            lambda a: a.extract(0),
            lambda a: a.extract_all(),
            lambda a: next(iter(a)),
        ],
        ids=["files_in_arch", "file_size", "file_path-before-argument-check", "extract", "extract_all", "iteration"],
    )
    def test_every_method_refuses(self, Tobrix, call):
        archive = Tobrix.__new__(Tobrix)
        with pytest.raises(AttributeError, match="^Archive isn't initialized$"):
            call(archive)

    def test_failed_open_leaves_object_without_archive(self, Tobrix):
        archive = Tobrix(make_zip(FILES))
        with pytest.raises(ValueError):
            archive.__init__(b"garbage")
        with pytest.raises(AttributeError, match="^Archive isn't initialized$"):
            archive.files_in_arch()


class TestReinitialisation:
    def test_new_bytes_replace_the_archive(self, Tobrix):
        archive = Tobrix(make_zip(FILES))
        archive.__init__(make_tar([("only.txt", b"tar data")]))
        assert archive.files_in_arch() == 1
        assert archive.file_path(0) == "only.txt"
        assert archive.extract(0) == b"tar data"

    def test_bad_argument_keeps_the_old_archive(self, Tobrix):
        archive = Tobrix(make_zip(FILES))
        with pytest.raises(TypeError, match="^argument must be bytes$"):
            archive.__init__("not bytes")
        assert archive.files_in_arch() == len(FILES)
        assert archive.extract(0) == b"alpha"


class TestItemQueries:
    def test_count_sizes_paths_and_data(self, archive):
        assert archive.files_in_arch() == 4
        assert [archive.file_path(i) for i in range(4)] == ["a.txt", "dir", "dir/b.bin", "empty.txt"]
        assert [archive.file_size(i) for i in range(4)] == [5, 0, 1024, 0]
        assert archive.extract(0) == b"alpha"
        assert archive.extract(2) == bytes(range(256)) * 4

    def test_folder_gives_none_and_empty_file_gives_empty_bytes(self, archive):
        assert archive.extract(1) is None
        empty = archive.extract(3)
        assert type(empty) is bytes and empty == b""

    @pytest.mark.parametrize("method", ["file_size", "file_path", "extract"])
    @pytest.mark.parametrize("index", [4, -1, -4, 2**40, -(2**40)])
    def test_out_of_bounds(self, archive, method, index):
        with pytest.raises(IndexError, match="^Index of archive item is out of bounds$"):
            getattr(archive, method)(index)

    @pytest.mark.parametrize("method", ["file_size", "file_path", "extract"])
    @pytest.mark.parametrize("args", [(), (1.0,), ("1",), (None,), (0, 1), (2**64,)], ids=repr)
    def test_index_must_be_one_int(self, archive, method, args):
        with pytest.raises(TypeError, match="^argument must be int$"):
            getattr(archive, method)(*args)

    def test_bool_is_an_index(self, archive):
        assert archive.file_path(True) == "dir"
        assert archive.file_size(False) == 5

    @pytest.mark.parametrize("call", [lambda a: a.files_in_arch(1), lambda a: a.extract_all(1), lambda a: a.extract(i=0)])
    def test_interpreter_refuses_extra_arguments(self, archive, call):
        with pytest.raises(TypeError):
            call(archive)

    def test_paths_outside_the_basic_multilingual_plane(self, Tobrix):
        names = ["\U0001f600 smile.txt", "caf\u00e9/\u6587\u5b57.txt", "\U00010348-gothic"]
        archive = Tobrix(make_zip([(name, name.encode()) for name in names]))
        assert [archive.file_path(i) for i in range(3)] == names
        assert [archive.extract(i) for i in range(3)] == [name.encode() for name in names]


class TestDamagedItems:
    def test_crc_failure_is_lookup_error_and_other_items_still_extract(self, Tobrix):
        payload = b"0123456789abcdef" * 8
        data = make_zip([("good.txt", b"fine"), ("bad.txt", payload), ("after.txt", b"later")], zipfile.ZIP_STORED)
        archive = Tobrix(flip_byte_in(data, payload))
        with pytest.raises(LookupError, match="^Can't decompress archive item$"):
            archive.extract(1)
        assert archive.extract(0) == b"fine"
        assert archive.extract(2) == b"later"
        assert archive.file_size(1) == len(payload)

    def test_encrypted_item_cannot_be_decompressed(self, Tobrix, tmp_path):
        from conftest import bsdtar_archive

        data = bsdtar_archive(
            tmp_path, [("secret.txt", b"top secret")], "--format", "zip", "--options", "zip:encryption=zipcrypt",
            "--passphrase", "pw",
        )
        archive = Tobrix(data)
        assert archive.file_path(0) == "secret.txt"
        with pytest.raises(LookupError, match="^Can't decompress archive item$"):
            archive.extract(0)


def with_listed_size(data, name, size):
    """The zip `data` with the uncompressed size of member `name` changed in
    both its local header and its central directory entry."""
    data = bytearray(data)
    encoded = name.encode()
    for signature, size_at, name_at in ((b"PK\x03\x04", 22, 30), (b"PK\x01\x02", 24, 46)):
        at = data.find(signature)
        while at >= 0:
            if data[at + name_at:at + name_at + len(encoded)] == encoded:
                data[at + size_at:at + size_at + 4] = struct.pack("<I", size)
            at = data.find(signature, at + 1)
    return bytes(data)


def run_over_archive(folder, data, code):
    """Runs `code` in a fresh interpreter with `archive` opened over `data`
    and `status_bytes(field)` reading a size from /proc/self/status; returns
    the lines it printed."""
    (folder / "archive.bin").write_bytes(data)
    prelude = (
        "import resource, tobrin\n"
        "def status_bytes(field):\n"
        "    return int(next(l for l in open('/proc/self/status') if l.startswith(field)).split()[1]) << 10\n"
        "archive = tobrin.Tobrix(open('archive.bin', 'rb').read())\n"
    )
    process = run_python(prelude + code, cwd=folder)
    assert process.returncode == 0, process.stderr.decode()
    return process.stdout.decode().splitlines()


class TestItemData:
    SIZES = [0, 1, 65535, 65536, 65537, 3 * 1024 * 1024 + 7]

    @pytest.mark.parametrize("size", SIZES)
    @pytest.mark.parametrize("container", ["zip-stored", "zip-deflated", "tar", "gzip"])
    def test_data_of_every_size_comes_back_whole(self, Tobrix, container, size):
        payload = noise(size, seed=size)
        if container == "gzip":
            data = gzip.compress(payload)  # no size is listed: the bytes grow as they come
        elif container == "tar":
            data = make_tar([("item.bin", payload)])
        else:
            method = zipfile.ZIP_STORED if container == "zip-stored" else zipfile.ZIP_DEFLATED
            data = make_zip([("item.bin", payload)], method)
        archive = Tobrix(data)
        first = archive.extract(0)
        assert type(first) is bytes
        assert first == payload
        assert archive.extract(0) == payload

    @pytest.mark.parametrize("listed", [0, 100, 4095, 4097, 1 << 20, 0xFFFFFFFE])
    def test_listed_size_that_is_not_the_data_size_fails_the_item(self, Tobrix, listed):
        payload = noise(4096, seed=7)
        data = make_zip([("before.txt", b"before"), ("item.bin", payload), ("after.txt", b"after")],
                        zipfile.ZIP_STORED)
        archive = Tobrix(with_listed_size(data, "item.bin", listed))
        assert archive.file_size(1) == listed
        with pytest.raises(LookupError, match="^Can't decompress archive item$"):
            archive.extract(1)
        assert archive.extract(0) == b"before"
        assert archive.extract(2) == b"after"

    def test_forged_listed_size_sets_no_gigabytes_aside(self, tmp_path):
        data = make_zip([("item.bin", b"x" * 4096)], zipfile.ZIP_STORED)
        lines = run_over_archive(tmp_path, with_listed_size(data, "item.bin", 0xFFFFFFFE), (
            "before = status_bytes('VmPeak')\n"
            "try:\n    archive.extract(0)\nexcept LookupError:\n    pass\n"
            "print('GROWTH', status_bytes('VmPeak') - before)\n"
        ))
        growth = int(next(line for line in lines if line.startswith("GROWTH")).split()[1])
        assert growth < 1 << 30

    def test_item_that_ran_out_of_memory_leaves_the_others_readable(self, tmp_path):
        data = make_zip([("huge.bin", bytes(256 << 20)), ("small.txt", b"still here")])
        lines = run_over_archive(tmp_path, data, (
            "size = status_bytes('VmSize')\n"
            "hard = resource.getrlimit(resource.RLIMIT_AS)[1]\n"
            "soft = size + (96 << 20) if hard == resource.RLIM_INFINITY else min(size + (96 << 20), hard)\n"
            "resource.setrlimit(resource.RLIMIT_AS, (soft, hard))\n"
            "for index in (0, 1, 1):\n"
            "    try:\n        print(index, repr(archive.extract(index)))\n"
            "    except (LookupError, MemoryError) as error:\n        print(index, type(error).__name__)\n"
        ))
        assert [line for line in lines if line.startswith(("0 ", "1 "))] == [
            "0 LookupError", "1 b'still here'", "1 b'still here'"]


class TestSubclass:
    def test_derived_class_works_and_can_skip_the_constructor(self, Tobrix):
        class Named(Tobrix):
            def __init__(self, name, data):
                super().__init__(data)
                self.name = name

        class Lazy(Tobrix):
            def __init__(self):
                pass

        named = Named("x", make_zip(FILES))
        assert named.name == "x" and named.files_in_arch() == 4
        assert [item[0] for item in named] == ["a.txt", "dir", "dir/b.bin", "empty.txt"]
        with pytest.raises(AttributeError, match="^Archive isn't initialized$"):
            Lazy().files_in_arch()


def test_type_names_and_docs(tobrin):
    assert tobrin.Tobrix.__name__ == "Tobrix"
    assert tobrin.Tobrix.__module__ == "tobrix"
    assert tobrin.TobrixIterator.__module__ == "tobrix"
    assert tobrin.Tobrix.__doc__ == "7z archive objects"
    assert tobrin.TobrixIterator.__doc__ == "7z archive objects"
    assert tobrin.__doc__ == "Example module that implements 7z archive class."
    docs = {name: getattr(tobrin.Tobrix, name).__doc__ for name in ["files_in_arch", "file_size", "file_path", "extract", "extract_all"]}
    assert docs == {
        "files_in_arch": "Return number of files in archive",
        "file_size": "Return item size by number",
        "file_path": "Return item path by number",
        "extract": "Extract item data by number",
        "extract_all": "Extract all items and make report",
    }
    public = sorted(name for name in vars(tobrin) if not name.startswith("__"))
    # Beside the two types: the record Tobrix.info returns.
    assert public == ["ItemInfo", "Tobrix", "TobrixIterator"]
