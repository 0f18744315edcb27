"""Iteration over an archive object."""

import gc
import weakref
import zipfile

import pytest

from conftest import drain, flip_byte_in, make_tar, make_zip

FILES = [("a", b"1"), ("d/", None), ("d/b", b"22"), ("c", b"333")]


@pytest.fixture
def archive(Tobrix):
    return Tobrix(make_zip(FILES))


def test_for_loop_yields_every_item_then_stops(archive):
    assert list(archive) == [("a", 1, b"1"), ("d", 0, None), ("d/b", 2, b"22"), ("c", 3, b"333")]


def test_empty_archive_stops_at_once(Tobrix):
    assert list(Tobrix(make_zip([]))) == []


def test_exhausted_iterator_keeps_stopping(archive):
    iterator = iter(archive)
    assert len(drain(iterator)) == 4
    for _ in range(3):
        with pytest.raises(StopIteration):
            next(iterator)


def test_two_iterators_are_independent(archive):
    first, second = iter(archive), iter(archive)
    assert next(first)[0] == "a"
    assert next(first)[0] == "d"
    assert next(second)[0] == "a"
    assert next(first)[0] == "d/b"
    assert first is not second


def test_damaged_item_ends_the_loop_and_the_next_step_continues(Tobrix):
    payload = b"will be damaged " * 16
    data = make_zip([("ok", b"fine"), ("bad", payload), ("next", b"after")], zipfile.ZIP_STORED)
    iterator = iter(Tobrix(flip_byte_in(data, payload)))
    assert next(iterator) == ("ok", 4, b"fine")
    with pytest.raises(LookupError, match="^Can't decompress archive item$"):
        next(iterator)
    assert next(iterator) == ("next", 5, b"after")
    with pytest.raises(StopIteration):
        next(iterator)


def test_iterator_type_is_not_iterable_nor_callable(tobrin, archive):
    iterator = iter(archive)
    assert type(iterator) is tobrin.TobrixIterator
    with pytest.raises(TypeError):
        iter(iterator)
    with pytest.raises(TypeError):
        tobrin.TobrixIterator()


def test_uninitialised_archive_fails_at_the_first_step(Tobrix):
    iterator = iter(Tobrix.__new__(Tobrix))
    with pytest.raises(AttributeError, match="^Archive isn't initialized$"):
        next(iterator)


def test_dropping_the_archive_during_iteration(Tobrix):
    class Tracked(Tobrix):  # a derived class can be weakly referenced
        pass

    archive = Tracked(make_zip(FILES))
    alive = weakref.ref(archive)
    iterator = iter(archive)
    next(iterator)
    del archive
    gc.collect()
    assert alive() is not None
    assert [item[0] for item in drain(iterator)] == ["d", "d/b", "c"]
    del iterator
    gc.collect()
    assert alive() is None


def test_reinitialised_archive_continues_from_the_same_position(Tobrix):
    archive = Tobrix(make_zip(FILES))
    iterator = iter(archive)
    next(iterator)
    archive.__init__(make_tar([("t0", b"x"), ("t1", b"yy"), ("t2", b"zzz")]))
    assert drain(iterator) == [("t1", 2, b"yy"), ("t2", 3, b"zzz")]
