"""Threads and signals: the engine works without the interpreter lock, one
thread at a time per object, with exactly the results one thread would see;
Ctrl-C is felt inside a long item; an item that could never be held fails at
once."""

import bz2
import random
import sys
import threading
import zipfile

import pytest

from conftest import bsdtar_archive, make_tar, make_zip, run_python


def varied_entries(count):
    generator = random.Random(count)
    return [(f"dir{i % 7}/item{i}.bin", bytes(generator.getrandbits(8) for _ in range(generator.randrange(1, 3000))))
            for i in range(count)]


def archive_of(kind, entries, tmp_path):
    if kind == "zip":
        return make_zip(entries)
    if kind == "tar":
        return make_tar(entries)
    # A solid 7z: every item is decoded from one stream whose position the
    # engine keeps between calls, the state most at risk from sharing.
    return bsdtar_archive(tmp_path, entries, "--format", "7zip")


@pytest.mark.parametrize("kind", ["zip", "tar", "7z"])
def test_threads_sharing_one_object_see_what_one_thread_sees(Tobrix, kind, tmp_path):
    entries = varied_entries(120)
    archive = Tobrix(archive_of(kind, entries, tmp_path))
    paths = [archive.file_path(i) for i in range(archive.files_in_arch())]
    expected = {path: data for path, data in entries}
    failures = []

    def random_reader(seed):
        generator = random.Random(seed)
        for _ in range(150):
            index = generator.randrange(len(paths))
            if archive.extract(index) != expected[paths[index]]:
                failures.append(("extract", index))

    def whole_reader():
        ok, report, items = archive.extract_all()
        if not ok or {path: data for path, _, data in items} != expected:
            failures.append(("extract_all", report))

    def iterating_reader():
        if {path: data for path, _, data in archive} != expected:
            failures.append(("iteration",))

    workers = [threading.Thread(target=random_reader, args=(seed,)) for seed in range(3)]
    workers += [threading.Thread(target=whole_reader), threading.Thread(target=iterating_reader)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert failures == []


def test_other_threads_run_while_an_item_is_decoded(Tobrix):
    # With a switch interval far beyond the call, the other thread can only
    # run during the call if the call lets the interpreter lock go.
    archive = Tobrix(bz2.compress(bytes(64 << 20)))
    state = {"in_call": False, "seen_in_call": None}
    go = threading.Event()

    def observer():
        go.wait()
        state["seen_in_call"] = state["in_call"]

    worker = threading.Thread(target=observer)
    worker.start()
    previous = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        state["in_call"] = True
        go.set()
        data = archive.extract(0)
        state["in_call"] = False
    finally:
        sys.setswitchinterval(previous)
    worker.join()
    assert len(data) == 64 << 20
    assert state["seen_in_call"] is True


def zeros_in_bzip2_streams(streams, stream_size=16 << 20):
    # Concatenated streams read as one: a long item from a few bytes.
    return bz2.compress(bytes(stream_size)) * streams


INTERRUPT_PRELUDE = """
import os, signal, threading, tobrin
# Python's own Ctrl-C handler, even when the parent ignores SIGINT (a job
# started in the background by a non-interactive shell passes that on).
signal.signal(signal.SIGINT, signal.default_int_handler)
def peak_growth(run):
    with open('/proc/self/clear_refs', 'w') as refs:
        refs.write('5')
    base = status_bytes('VmRSS')
    run()
    return status_bytes('VmHWM') - base
def status_bytes(field):
    return int(next(l for l in open('/proc/self/status') if l.startswith(field)).split()[1]) << 10
def interrupt_soon():
    threading.Timer(0.1, os.kill, (os.getpid(), signal.SIGINT)).start()
archive = tobrin.Tobrix(open('archive.bin', 'rb').read())
"""


@pytest.mark.parametrize("call", ["archive.extract(0)", "archive.extract_all()", "next(iter(archive))"])
def test_ctrl_c_ends_a_long_item_and_leaves_the_object_usable(tmp_path, call):
    # 512 MiB of zeros: decoding it all takes seconds and the whole size in
    # memory; stopped 0.1 s in, the call holds a small part of it.
    (tmp_path / "archive.bin").write_bytes(zeros_in_bzip2_streams(32))
    process = run_python(INTERRUPT_PRELUDE + f"""
outcome = []
def interrupted_call():
    interrupt_soon()
    try:
        {call}
        outcome.append('returned')
    except KeyboardInterrupt:
        outcome.append('KeyboardInterrupt')
growth = peak_growth(interrupted_call)
print('OUTCOME', outcome[0])
print('GROWTH', growth)
data = archive.extract(0)
print('AFTER', len(data), data.count(0) == len(data))
""", cwd=tmp_path)
    assert process.returncode == 0, process.stderr.decode()
    lines = dict(line.split(" ", 1) for line in process.stdout.decode().splitlines() if " " in line)
    assert lines["OUTCOME"] == "KeyboardInterrupt"
    assert int(lines["GROWTH"]) < 256 << 20
    assert lines["AFTER"] == f"{512 << 20} True"


def test_a_handler_that_does_not_raise_lets_the_item_finish(tmp_path):
    (tmp_path / "archive.bin").write_bytes(zeros_in_bzip2_streams(8))
    process = run_python(INTERRUPT_PRELUDE + """
calls = []
signal.signal(signal.SIGINT, lambda number, frame: calls.append(number))
interrupt_soon()
data = archive.extract(0)
print('DATA', len(data))
print('HANDLED', len(calls))
""", cwd=tmp_path)
    assert process.returncode == 0, process.stderr.decode()
    lines = dict(line.split(" ", 1) for line in process.stdout.decode().splitlines() if " " in line)
    assert (lines["DATA"], lines["HANDLED"]) == (str(128 << 20), "1")


def octal(value, width):
    return b"%0*o\0" % (width - 1, value)


def base256(value, width):
    return bytes([0x80]) + value.to_bytes(width - 1, "big")


def old_gnu_sparse_tar(name, real_size, data):
    """A tar whose one member is a sparse file of `real_size` bytes holding
    `data` (512 bytes) at its end: a few kilobytes that list a huge file."""
    header = bytearray(512)
    header[0:len(name)] = name.encode()
    header[100:108] = octal(0o644, 8)
    header[108:116] = octal(0, 8)
    header[116:124] = octal(0, 8)
    header[124:136] = octal(len(data), 12)
    header[136:148] = octal(0, 12)
    header[156:157] = b"S"
    header[257:265] = b"ustar  \0"
    header[386:398] = base256(real_size - len(data), 12)  # the one data run: offset
    header[398:410] = octal(len(data), 12)                # and length
    header[483:495] = base256(real_size, 12)
    header[148:156] = b" " * 8
    header[148:156] = b"%06o\0 " % sum(header)
    return bytes(header) + data + bytes(1024)


def test_item_too_large_to_ever_hold_fails_at_once(tmp_path):
    huge = 100 << 30
    data = old_gnu_sparse_tar("sparse.bin", huge, b"x" * 512)
    (tmp_path / "archive.bin").write_bytes(data)
    # The address space is capped so that, should the item be decoded, the
    # run ends within a few seconds; the peak shows whether it was.
    process = run_python(INTERRUPT_PRELUDE + """
import resource
print('SIZE', archive.file_size(0))
soft = status_bytes('VmSize') + (2 << 30)
resource.setrlimit(resource.RLIMIT_AS, (soft, resource.getrlimit(resource.RLIMIT_AS)[1]))
outcome = []
def call():
    try:
        archive.extract(0)
    except LookupError as error:
        outcome.append(str(error.__cause__))
print('GROWTH', peak_growth(call))
print('CAUSE', outcome[0])
""", cwd=tmp_path)
    assert process.returncode == 0, process.stderr.decode()
    lines = dict(line.split(" ", 1) for line in process.stdout.decode().splitlines() if " " in line)
    assert int(lines["SIZE"]) == huge
    assert int(lines["GROWTH"]) < 256 << 20
    assert lines["CAUSE"] == f"item 0 'sparse.bin': its declared size of {huge} bytes cannot be set aside"
