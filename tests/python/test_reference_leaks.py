"""Repeating every operation, the failure paths included, leaves reference
counts and memory flat."""

import gc
import resource
import sys
import zipfile

import pytest

from conftest import flip_byte_in, make_zip

PAYLOAD = b"damaged payload " * 64


def workload(Tobrix, good, damaged):
    archive = Tobrix(good)
    archive.files_in_arch()
    for index in range(archive.files_in_arch()):
        archive.file_path(index)
        archive.file_size(index)
        archive.extract(index)
    archive.extract_all()
    list(archive)
    archive.__init__(good)
    for bad_call in (lambda: Tobrix(b"junk"), lambda: Tobrix("str"), lambda: archive.extract(99),
                     lambda: archive.file_size(1.5), lambda: Tobrix.__new__(Tobrix).extract(0)):
        try:
            bad_call()
        except (ValueError, TypeError, IndexError, AttributeError):
            pass
    broken = Tobrix(damaged)
    broken.extract_all()
    iterator = iter(broken)
    for _ in range(broken.files_in_arch() + 1):
        try:
            next(iterator)
        except (LookupError, StopIteration):
            pass


def peak_rss_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def test_reference_count_and_memory_stay_flat(Tobrix):
    import tracemalloc

    good = make_zip([("a", b"A" * 1000), ("dir/", None), ("empty", b""), ("big", bytes(range(256)) * 400)])
    damaged = flip_byte_in(make_zip([("ok", b"fine"), ("bad", PAYLOAD)], zipfile.ZIP_STORED), PAYLOAD)
    for _ in range(50):
        workload(Tobrix, good, damaged)
    gc.collect()
    objects_before = len(gc.get_objects())
    refs_before = sys.gettotalrefcount() if hasattr(sys, "gettotalrefcount") else None
    singletons_before = [sys.getrefcount(value) for value in (None, True, False)]
    rss_before = peak_rss_kib()
    tracemalloc.start()
    workload(Tobrix, good, damaged)
    gc.collect()
    traced_before = tracemalloc.get_traced_memory()[0]
    rounds = 400
    for _ in range(rounds):
        workload(Tobrix, good, damaged)
    gc.collect()
    traced_after = tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()
    # Every str, int, bytes and tuple the module hands out is traced: one
    # leaked object per round would add more than this.
    assert traced_after - traced_before < rounds * 16
    assert len(gc.get_objects()) - objects_before < 50
    # Folders return None and the report returns a bool: a missed release of
    # either shows up on these shared objects (immortal on newer releases).
    singletons_after = [sys.getrefcount(value) for value in (None, True, False)]
    for before, after in zip(singletons_before, singletons_after):
        assert after - before < 100
    if refs_before is not None:
        assert sys.gettotalrefcount() - refs_before < 100
    # Native buffers (the archive copy, extracted data) are not traced.
    assert peak_rss_kib() - rss_before < 4 * 1024


def test_returned_objects_are_owned_by_the_caller(Tobrix):
    archive = Tobrix(make_zip([("a path that is not interned.txt", b"some data")]))
    path, size, data = archive.extract_all()[2][0]
    assert sys.getrefcount(path) == 2  # the local name and the call's argument
    assert sys.getrefcount(data) == 2
    extracted = archive.extract(0)
    assert sys.getrefcount(extracted) == 2
