"""Tobrix.extract_to: items written under a folder with the rules of
tarfile's 'data' filter; a hostile archive writes nothing outside it."""

import datetime
import io
import os
import stat
import tarfile

import pytest

from conftest import make_zip

REFUSED = "NOT DECOMPRESSED ("


def tar_of(members):
    """members: (TarInfo settings as a dict, data or None)."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as archive:
        for settings, data in members:
            info = tarfile.TarInfo(settings.pop("name"))
            for key, value in settings.items():
                setattr(info, key, value)
            if data is not None:
                info.size = len(data)
                archive.addfile(info, io.BytesIO(data))
            else:
                archive.addfile(info)
    return buffer.getvalue()


def every_file_under(top):
    found = {}
    for folder, folders, files in os.walk(top):
        for name in folders + files:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, top)] = os.lstat(path)
    return found


def report_statuses(report):
    lines = report.split("\n")
    assert lines[-1] == ""
    return [line.split("\t\t") for line in lines[:-1]]


def test_a_plain_archive_comes_out_whole_with_times_and_modes(Tobrix, tmp_path):
    stamp = 1500000000
    data = tar_of([
        ({"name": "dir", "type": tarfile.DIRTYPE, "mode": 0o755, "mtime": stamp}, None),
        ({"name": "dir/run.sh", "mode": 0o755, "mtime": stamp + 60}, b"#!/bin/sh\necho hi\n"),
        ({"name": "dir/notes.txt", "mode": 0o640, "mtime": stamp + 120}, b"notes\n" * 1000),
        ({"name": "dir/link", "type": tarfile.SYMTYPE, "linkname": "notes.txt", "mtime": stamp}, None),
        ({"name": "empty", "mode": 0o600, "mtime": stamp}, b""),
    ])
    archive = Tobrix(data)
    ok, report = archive.extract_to(tmp_path / "out")
    assert ok, report
    expected_ok, expected_report, _ = archive.extract_all()
    assert report == expected_report
    out = tmp_path / "out"
    assert (out / "dir" / "run.sh").read_bytes() == b"#!/bin/sh\necho hi\n"
    assert (out / "dir" / "notes.txt").read_bytes() == b"notes\n" * 1000
    assert os.readlink(out / "dir" / "link") == "notes.txt"
    assert (out / "empty").read_bytes() == b""
    assert stat.S_IMODE(os.stat(out / "dir" / "run.sh").st_mode) == 0o755
    assert stat.S_IMODE(os.stat(out / "dir" / "notes.txt").st_mode) == 0o640
    assert os.stat(out / "dir" / "run.sh").st_mtime == stamp + 60
    assert os.stat(out / "dir" / "notes.txt").st_mtime == stamp + 120
    assert os.stat(out / "dir").st_mtime == stamp
    assert sorted(every_file_under(out)) == ["dir", "dir/link", "dir/notes.txt", "dir/run.sh", "empty"]


HOSTILE = [
    # (member settings, data, expected: "ok" or a refusal's words)
    ({"name": "/abs.txt"}, b"absolute", "absolute path"),
    ({"name": "../up.txt"}, b"up", "path leaves the directory"),
    ({"name": "a/../../up2.txt"}, b"up", "path leaves the directory"),
    ({"name": "C:/drive.txt"}, b"drive", "absolute path"),
    ({"name": "sub\\..\\..\\back.txt"}, b"back", "path leaves the directory"),
    ({"name": "escape", "type": tarfile.SYMTYPE, "linkname": "../outside"}, None, "link leaves the directory"),
    ({"name": "root", "type": tarfile.SYMTYPE, "linkname": "/etc"}, None, "link to an absolute path"),
    ({"name": "inner", "type": tarfile.SYMTYPE, "linkname": "."}, None, "ok"),
    ({"name": "inner/through.txt"}, b"through", "a file or link stands where a folder is needed"),
    ({"name": "hard", "type": tarfile.LNKTYPE, "linkname": "../../etc/passwd"}, None, "NOT DECOMPRESSED"),
    ({"name": "dev", "type": tarfile.CHRTYPE, "devmajor": 1, "devminor": 3}, None, "device or FIFO"),
    ({"name": "fifo", "type": tarfile.FIFOTYPE}, None, "device or FIFO"),
    ({"name": "suid", "mode": 0o6777}, b"suid", "ok"),
    ({"name": "twice.txt"}, b"first", "ok"),
    ({"name": "twice.txt"}, b"second", "ok"),
    ({"name": "both", "type": tarfile.DIRTYPE}, None, "ok"),
    ({"name": "both"}, b"now a file", "a folder stands where a file is needed"),
    ({"name": "file"}, b"a file", "ok"),
    ({"name": "file/inside.txt"}, b"under a file", "a file or link stands where a folder is needed"),
    # "inner" is the folder itself, so "inner/.." is the folder above it.
    ({"name": "chain", "type": tarfile.SYMTYPE, "linkname": "inner/.."}, None, "link leaves the directory"),
]


def test_a_hostile_archive_writes_nothing_outside(Tobrix, tmp_path):
    top = tmp_path / "top"
    target = top / "x" / "out"
    target.mkdir(parents=True)
    before = every_file_under(top)
    archive = Tobrix(tar_of([(dict(settings), data) for settings, data, _ in HOSTILE]))
    ok, report = archive.extract_to(target)
    assert not ok
    statuses = report_statuses(report)
    assert len(statuses) == len(HOSTILE)
    for (settings, _, expected), (path, size, status) in zip(HOSTILE, statuses):
        if expected == "ok":
            assert status == "OK", (settings, status)
        elif expected == "NOT DECOMPRESSED":
            assert status == "NOT DECOMPRESSED", (settings, status)
        else:
            assert status == REFUSED + expected + ")", (settings, status)
    after = every_file_under(top)
    assert {name for name in after if not name.startswith("x/out/")} == set(before)
    written = every_file_under(target)
    assert (target / "twice.txt").read_bytes() == b"second"
    assert stat.S_IMODE(written["suid"].st_mode) == 0o755
    assert stat.S_ISDIR(written["both"].st_mode)
    assert stat.S_ISLNK(written["inner"].st_mode)
    for name, info in written.items():
        assert stat.S_ISDIR(info.st_mode) or stat.S_ISREG(info.st_mode) or stat.S_ISLNK(info.st_mode), name
        assert stat.S_ISLNK(info.st_mode) or not info.st_mode & (stat.S_ISUID | stat.S_ISGID | stat.S_ISVTX | stat.S_IWGRP | stat.S_IWOTH), name
        # No leftovers of the temporary names.
        assert ".tobrin-" not in name
    for name in written:
        resolved = os.path.realpath(target / name)
        assert resolved == str(target.resolve()) or resolved.startswith(str(target.resolve()) + os.sep), name


def test_a_link_through_a_link_that_leaves_is_removed(Tobrix, tmp_path):
    data = tar_of([
        ({"name": "a/b", "type": tarfile.SYMTYPE, "linkname": ".."}, None),
        ({"name": "a/c", "type": tarfile.SYMTYPE, "linkname": "b/.."}, None),
    ])
    target = tmp_path / "out"
    ok, report = Tobrix(data).extract_to(target)
    statuses = [status for _, _, status in report_statuses(report)]
    assert statuses == ["OK", REFUSED + "link leaves the directory)"]
    assert not ok
    assert not os.path.lexists(target / "a" / "c")


def test_a_damaged_item_leaves_no_partial_file(Tobrix, tmp_path):
    payload = os.urandom(200000)
    data = bytearray(make_zip([("good.bin", b"good" * 1000), ("bad.bin", payload), ("after.txt", b"after")]))
    start = bytes(data).find(b"bad.bin") + 2000
    data[start:start + 64] = bytes(64)
    archive = Tobrix(bytes(data))
    ok, report = archive.extract_to(tmp_path / "out")
    statuses = [status for _, _, status in report_statuses(report)]
    assert statuses == ["OK", "NOT DECOMPRESSED", "OK"]
    assert not ok
    assert sorted(os.listdir(tmp_path / "out")) == ["after.txt", "good.bin"]


def test_indices_and_progress(Tobrix, tmp_path):
    big = os.urandom(3 << 20)
    archive = Tobrix(make_zip([("a.txt", b"a"), ("big.bin", big), ("c.txt", b"c")]))
    calls = []
    ok, report = archive.extract_to(str(tmp_path / "out"), [1, 2], progress=lambda done, total: calls.append((done, total)))
    assert ok
    assert report == "big.bin\t\t{}\t\tOK\nc.txt\t\t1\t\tOK\n".format(len(big))
    assert sorted(os.listdir(tmp_path / "out")) == ["big.bin", "c.txt"]
    assert (tmp_path / "out" / "big.bin").read_bytes() == big
    assert calls[-1] == (len(big) + 1, len(big) + 1)
    assert all(total == len(big) + 1 for _, total in calls)
    assert [done for done, _ in calls] == sorted(done for done, _ in calls)
    # The item went to its file a chunk at a time, never whole.
    chunks = []
    archive._write_item(1, chunks.append)
    assert len(chunks) > 1 and max(map(len, chunks)) < len(big) and b"".join(chunks) == big


def test_progress_is_called_at_most_twenty_times_a_second(Tobrix, tmp_path):
    import time

    archive = Tobrix(make_zip([("f{}.bin".format(i), os.urandom(50000)) for i in range(200)]))
    moments = []
    archive.extract_to(tmp_path / "out", progress=lambda done, total: moments.append(time.monotonic()))
    gaps = [later - earlier for earlier, later in zip(moments[:-2], moments[1:-1])]
    assert all(gap >= 0.05 for gap in gaps)


def test_errors_of_the_call(Tobrix, tmp_path):
    archive = Tobrix(make_zip([("a.txt", b"a")]))
    with pytest.raises(IndexError, match="^Index of archive item is out of bounds$"):
        archive.extract_to(tmp_path / "out", [1])
    with pytest.raises(TypeError):
        archive.extract_to(tmp_path / "out", ["0"])
    with pytest.raises(TypeError):
        archive.extract_to(tmp_path / "out", None, None)  # progress is keyword-only
    with pytest.raises(AttributeError, match="^Archive isn't initialized$"):
        Tobrix.__new__(Tobrix).extract_to(tmp_path / "out")

    def stop(done, total):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        archive.extract_to(tmp_path / "stopped", progress=stop)
    assert [name for name in os.listdir(tmp_path / "stopped") if "tobrin" in name] == []
