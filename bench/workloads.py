"""The workloads: what each reads, with which readers, against which limit.

A workload has one or more cases (the wheel's three operations, the growth
workload's sizes); every case reads one archive, made or fetched once and
shared by the cases that name the same source."""

import dataclasses
import pathlib
import random
from typing import Callable, Dict, List, Optional

import archives
import disk_images
import filesystem_images
import executable_images
import limits
import readers
import real_files
from task import Prepare, Task


@dataclasses.dataclass
class Context:
    folder: pathlib.Path   # scratch space for archives made on disk
    cache: pathlib.Path    # real files, kept between runs
    may_fetch: bool


@dataclasses.dataclass(frozen=True)
class Source:
    """An archive: a name that identifies it, and how to get its bytes."""
    name: str
    make: Callable[[Context], bytes]


@dataclasses.dataclass
class Case:
    label: str
    source: Source
    readers: Dict[str, Prepare]
    limit: Optional[Prepare] = None
    item_size: Optional[int] = None     # the one item's size, for the peak memory bound
    memory: bool = True                 # measure each reader's peak in a child
    grows_from_previous: bool = False   # the case before is this one at a tenth of the items


@dataclasses.dataclass
class Workload:
    number: int
    title: str
    cases: List[Case]


def zip_source(count, size):
    return Source(f"zip {count} x {size}", lambda context: archives.make_zip(count, size))


def tar_source(count, size):
    return Source(f"tar {count} x {size}", lambda context: archives.make_tar(count, size))


def sevenzip_source(count, size):
    return Source(f"7z {count} x {size}", lambda context: archives.make_solid_7z(count, size, context.folder))


WHEEL = Source("wheel " + real_files.WHEEL_REQUIREMENT,
               lambda context: real_files.wheel(context.cache, context.may_fetch))
DEB_DATA = Source(f"data.tar.xz of {real_files.DEB_PACKAGE}",
                  lambda context: real_files.deb_data_tar_xz(context.cache, context.may_fetch))

ZIP_READERS = ["tobrin", "zipfile", "zipfile-isal", "libarchive-c"]


def each(names, operation, *arguments):
    return {name: operation(name, *arguments) for name in names}


def filesystem_cases(make, tool, limit, files, big):
    """Many small files and one large file, in images of one filesystem."""
    small_count, small_size = files
    return [
        Case(f"{small_count:,} x {small_size >> 10} KiB",
             Source(f"{make.__name__} {small_count} x {small_size}",
                    lambda context: make(context.folder, small_count, small_size)),
             {"tobrin": readers.tobrin_extract_all(), "tobrin (opened)": readers.tobrin_opened_extract_all(),
              tool: filesystem_images.tool_extract_all(tool)},
             limit(small_count, small_size), memory=False),
        Case(f"one file of {big >> 20} MiB",
             Source(f"{make.__name__} 1 x {big}", lambda context: make(context.folder, 1, big)),
             {"tobrin": readers.tobrin_extract_all(), "tobrin (opened)": readers.tobrin_opened_extract_all(),
              tool: filesystem_images.tool_extract_all(tool)},
             limit(1, big), item_size=big),
    ]


def wheel_member_index(name_suffix):
    """The index, in directory order, of the member whose name ends so."""
    def index_in(data):
        import io
        import zipfile
        names = zipfile.ZipFile(io.BytesIO(data)).namelist()
        return next(index for index, name in enumerate(names) if name.endswith(name_suffix))
    return index_in


def by_index_found(operation, find_index):
    """A Prepare for `operation(index)`, the index looked up in the archive."""
    def prepare(data):
        return operation(find_index(data))(data)
    return prepare


def growth_cases(label, source, names, operation, small):
    return [Case(f"{label} N={small:,}", source(small), each(names, operation), memory=False),
            Case(f"{label} 10N={10 * small:,}", source(10 * small), each(names, operation), memory=False,
                 grows_from_previous=True)]


def workloads(quick) -> List[Workload]:
    def scale(full, small):
        return small if quick else full

    files = scale(10000, 200)
    small_zip = zip_source(files, 1024)
    picks_rng = random.Random(1)
    picks = [picks_rng.randrange(files) for _ in range(scale(1000, 50))]
    solid = sevenzip_source(scale(2000, 100), 4096)
    big_item = scale(256 << 20, 4 << 20)
    gzip_item = scale(100 << 20, 4 << 20)
    # The task's size, quick or not: a copy of 50 MiB is what is measured.
    elf_data = 50 << 20
    growth = [
        *growth_cases("zip", lambda n: zip_source(n, 1024), ["tobrin", "zipfile"], readers.zip_extract_all,
                      scale(1000, 50)),
        *growth_cases("tar", lambda n: tar_source(n, 1024), ["tobrin", "tarfile"], readers.tar_extract_all,
                      scale(1000, 50)),
        *growth_cases("7z", lambda n: sevenzip_source(n, 4096), ["tobrin", "py7zr"], readers.sevenzip_extract_all,
                      scale(200, 20)),
    ]
    metadata = wheel_member_index(".dist-info/METADATA")
    # Filesystem images of about 200 MB: many small files, or one large one.
    fs_files = (scale(12800, 256), 16 << 10)
    fs_big = scale(200 << 20, 4 << 20)
    # Thread scaling: the same work on one thread and on two.
    threads = {"tobrin, 1 thread": readers.tobrin_in_turn(2), "tobrin, 2 threads": readers.tobrin_on_threads(2)}
    thread_files = scale(2000, 200)
    thread_item = scale(32 << 20, 4 << 20)
    ntfs_files = (scale(2000, 256), 16 << 10)
    dmg_disk = scale(256 << 20, 8 << 20)

    return [
        Workload(1, f"zip of {files:,} x 1 KiB, extract_all", [
            Case("", small_zip, each(ZIP_READERS, readers.zip_extract_all), limits.zip_members_limit())]),
        Workload(2, f"zip of {files:,} x 1 KiB, iterate", [
            Case("", small_zip, each(ZIP_READERS, readers.zip_iterate), limits.zip_members_limit())]),
        Workload(3, f"{len(picks):,} random extract(i) on that zip", [
            Case("", small_zip, each(["tobrin", "zipfile", "zipfile-isal"], readers.zip_random, picks),
                 limits.zip_members_limit(picks))]),
        Workload(4, f"solid 7z of {scale(2000, 100):,} x 4 KiB, extract_all", [
            Case("", solid, each(["tobrin", "py7zr", "libarchive-c"], readers.sevenzip_extract_all),
                 limits.sevenzip_limit)]),
        Workload(5, f"zip with one {big_item >> 20} MiB item, extract(0)", [
            Case("", Source(f"big zip {big_item}", lambda context: archives.make_big_zip(big_item)),
                 each(ZIP_READERS, readers.zip_single, 0), limits.single_zip_member_limit(0), big_item)]),
        Workload(6, f"gzip stream of {gzip_item >> 20} MiB, extract(0)", [
            Case("", Source(f"gzip {gzip_item}", lambda context: archives.make_gzip(gzip_item)),
                 each(["tobrin", "gzip", "isal", "deflate", "zlib-ng", "libarchive-c"], readers.gzip_decompress),
                 limits.gzip_limit, gzip_item)]),
        Workload(7, f"tar of {scale(5000, 200):,} x 1 KiB, extract_all", [
            Case("", tar_source(scale(5000, 200), 1024),
                 each(["tobrin", "tarfile", "libarchive-c"], readers.tar_extract_all), limits.tar_limit())]),
        Workload(8, f"construction only, zip of {files:,} items", [
            Case("", small_zip, each(["tobrin", "zipfile", "libarchive-c"], readers.zip_construct))]),
        Workload(9, f"tar of {scale(2000, 100):,} x 1 KiB, every item in reverse order", [
            Case("", tar_source(scale(2000, 100), 1024), each(["tobrin", "tarfile"], readers.tar_reverse),
                 limits.tar_limit(reverse=True))]),
        Workload(10, "growth: extract_all at N and 10N items", growth),
        Workload(11, f"a large real wheel ({real_files.WHEEL_REQUIREMENT})", [
            Case("open + list names", WHEEL, each(ZIP_READERS, readers.zip_list_names)),
            # Opening is most of this case's work, so it has no limit column.
            Case("open + read METADATA", WHEEL,
                 {name: by_index_found(lambda index, name=name: readers.zip_single(name, index), metadata)
                  for name in ZIP_READERS}),
            Case("open + read all", WHEEL, each(ZIP_READERS, readers.zip_extract_all),
                 limits.zip_members_limit()),
        ]),
        Workload(12, f"a .deb's data.tar.xz ({real_files.DEB_PACKAGE}), extract_all", [
            Case("", DEB_DATA, each(["tobrin", "tarfile", "lzma", "libarchive-c"], readers.xz_tar_extract_all),
                 limits.xz_tar_limit)]),
        Workload(13, "SquashFS image (gzip), extract_all, against unsquashfs",
                 filesystem_cases(filesystem_images.make_squashfs, "unsquashfs",
                                  lambda count, size: filesystem_images.squashfs_limit, fs_files, fs_big)),
        Workload(14, "ext4 image, extract_all, against debugfs rdump",
                 filesystem_cases(filesystem_images.make_ext4, "debugfs", filesystem_images.ext4_limit,
                                  fs_files, fs_big)),
        Workload(15, f"an ELF executable with a {elf_data >> 20} MiB data section, extract_all of its sections", [
            Case("", Source(f"elf {elf_data}", lambda context: executable_images.make_elf(elf_data)),
                 {"tobrin": readers.tobrin_extract_all(), "tobrin (opened)": readers.tobrin_opened_extract_all()},
                 executable_images.copy_limit)]),
        # ntfscat runs once per file: fewer files than the other filesystems'.
        Workload(16, "NTFS image, extract_all, against ntfscat over every file",
                 filesystem_cases(filesystem_images.make_ntfs, "ntfscat", lambda count, size: None,
                                  ntfs_files, fs_big)),
        Workload(17, f".dmg (zlib chunks) of a {dmg_disk >> 20} MiB disk, extract_all, against dmg2img", [
            Case("", Source(f"dmg {dmg_disk}", lambda context: disk_images.make_dmg(dmg_disk)),
                 {"tobrin": readers.tobrin_extract_all(), "tobrin (opened)": readers.tobrin_opened_extract_all(),
                  "dmg2img": disk_images.dmg2img_extract()},
                 disk_images.dmg_limit, dmg_disk)]),
        # No limit column: no codec library of its own decodes WIM's LZX.
        Workload(18, "WIM image (LZX), extract_all, against wimlib-imagex extract",
                 filesystem_cases(filesystem_images.make_wim, "wimlib-imagex", lambda count, size: None,
                                  fs_files, fs_big)),
        Workload(19, "threads: two Tobrix objects, extract_all on two threads against one thread in turn "
                     "(compare the wall column)", [
            Case(f"{thread_files:,} x 16 KiB", zip_source(thread_files, 16 << 10), threads, memory=False),
            Case(f"one item of {thread_item >> 20} MiB",
                 Source(f"big zip {thread_item}", lambda context: archives.make_big_zip(thread_item)), threads,
                 memory=False),
        ]),
    ]


def find_case(quick, number, case_index):
    workload = next(workload for workload in workloads(quick) if workload.number == number)
    return workload.cases[case_index]
