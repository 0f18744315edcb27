"""Re-initialising an archive object from Python code that runs in the middle
of one of its calls (an argument's __index__, a collector callback, a __del__
run by the collector): the call goes on with the archive it started with, and
the process lives. Each case runs in a child interpreter, so that a crash
fails the case instead of ending the test run."""

import inspect
import json
import sys
import zipfile

import pytest

from conftest import drain, make_zip, run_python

ITEMS = 40
ORIGINAL = make_zip([("f%d" % i, b"x" * i) for i in range(ITEMS)], zipfile.ZIP_STORED)
REPLACEMENT = make_zip([("other-0", b"first"), ("other-1", b"second")], zipfile.ZIP_STORED)

# The child's prelude: `original` (ITEMS files f0..f39 holding i bytes each),
# `replacement` (two other files), the suite's `drain`, and `reinit(archive)`,
# which re-initialises the archive with the replacement and then with bytes
# that cannot be opened, so the object is left without any archive. The
# archives and drain's source come from here: importing conftest would bring
# pytest into every child.
PRELUDE = f"""
import gc, json, sys
import tobrin

original = {ORIGINAL!r}
replacement = {REPLACEMENT!r}
""" + inspect.getsource(drain) + """
archive = tobrin.Tobrix(original)
reinits = []

def reinit(target=None, to_nothing=True):
    target = archive if target is None else target
    target.__init__(replacement)
    if to_nothing:
        try:
            target.__init__(b"bad")
        except ValueError:
            pass
    reinits.append(1)

def state():
    try:
        return archive.files_in_arch()
    except AttributeError as error:
        return str(error)

def report(result):
    print("RESULT " + json.dumps({"result": result, "reinits": len(reinits), "state": state()}))
"""

# Runs `code` after the prelude with the collector calling `hook` at the start
# of every collection; `hook` is then removed again.
WITH_COLLECTOR_HOOK = """
def install(hook):
    gc.collect()
    gc.set_threshold(1)
    gc.callbacks.append(hook)

def uninstall(hook):
    gc.callbacks.remove(hook)
    gc.set_threshold(700)
"""

ORIGINAL_ITEMS = [["f%d" % i, i, "x" * i] for i in range(ITEMS)]


def run_case(code):
    process = run_python(PRELUDE + WITH_COLLECTOR_HOOK + code)
    assert process.returncode == 0, "child ended with %d: %s" % (process.returncode, process.stderr.decode()[-2000:])
    line = next(line for line in process.stdout.decode().splitlines() if line.startswith("RESULT "))
    return json.loads(line[len("RESULT "):])


# From 3.12 on the collector runs only between bytecodes, never inside a call
# into the module; before, any allocation of a tracked object may start it.
collector_runs_inside_calls = pytest.mark.skipif(
    sys.version_info >= (3, 12), reason="the collector runs only between bytecodes from CPython 3.12 on")


class TestIndexArgument:
    @pytest.mark.parametrize("method, expected", [("file_path", "f7"), ("file_size", 7), ("extract", "xxxxxxx")])
    @pytest.mark.parametrize("to_nothing", [True, False], ids=["left-without-archive", "left-with-other-archive"])
    def test_method_answers_from_the_archive_it_was_called_on(self, method, expected, to_nothing):
        outcome = run_case(f"""
class Index:
    def __index__(self):
        reinit(to_nothing={to_nothing})
        return 7

value = archive.{method}(Index())
report(value.decode() if isinstance(value, bytes) else value)
""")
        assert outcome["result"] == expected
        assert outcome["reinits"] == 1
        assert outcome["state"] == ("Archive isn't initialized" if to_nothing else 2)

    def test_index_beyond_the_new_archive_still_counts_in_the_old_one(self):
        outcome = run_case("""
class Index:
    def __index__(self):
        reinit(to_nothing=False)
        return 39

report(archive.extract(Index()).decode())
""")
        assert outcome["result"] == "x" * 39
        assert outcome["state"] == 2


@collector_runs_inside_calls
class TestCollectorDuringTheCall:
    CALLBACK = """
def hook(phase, info):
    if phase == "start":
        reinit()
"""
    DEL_IN_GARBAGE = """
class Reinitialiser:
    def __init__(self):
        self.cycle = self
    def __del__(self):
        reinit()

def hook(phase, info):
    if phase == "stop":
        Reinitialiser()  # garbage for the next collection
"""

    @pytest.mark.parametrize("trigger", [CALLBACK, DEL_IN_GARBAGE], ids=["gc-callback", "del-of-collected-cycle"])
    def test_extract_all_reports_the_archive_it_started_with(self, trigger):
        outcome = run_case(trigger + """
install(hook)
ok, text, items = archive.extract_all()
uninstall(hook)
report([ok, text.count("\\tOK\\n"), [[p, s, d.decode()] for p, s, d in items]])
""")
        assert outcome["reinits"] > 0
        assert outcome["result"] == [True, 40, ORIGINAL_ITEMS]
        assert outcome["state"] == "Archive isn't initialized"

    def test_iteration_step_yields_one_whole_item(self):
        outcome = run_case(self.CALLBACK + """
iterator = iter(archive)
install(hook)
first = next(iterator)
uninstall(hook)
try:
    next(iterator)
    after = "went on"
except AttributeError as error:
    after = str(error)
archive.__init__(original)
rest = [[p, s, d.decode()] for p, s, d in drain(iterator)]
report([[first[0], first[1], first[2].decode()], after, rest])
""")
        first, after, rest = outcome["result"]
        assert outcome["reinits"] > 0
        assert first == ORIGINAL_ITEMS[0]
        # The next step finds no archive; once there is one again, the
        # iterator goes on from the same position.
        assert after == "Archive isn't initialized"
        assert rest == ORIGINAL_ITEMS[1:]


class TestBetweenIterationSteps:
    def test_object_left_without_archive_fails_the_step_and_a_new_archive_goes_on(self):
        outcome = run_case("""
iterator = iter(archive)
steps = [next(iterator)[0]]
reinit()
try:
    next(iterator)
except AttributeError as error:
    steps.append(str(error))
archive.__init__(replacement)
steps.extend(path for path, size, data in drain(iterator))
report(steps)
""")
        # The failed step did not advance: the new archive goes on from item 1.
        assert outcome["result"] == ["f0", "Archive isn't initialized", "other-1"]

    def test_iterator_goes_on_in_the_new_archive(self):
        outcome = run_case("""
iterator = iter(archive)
steps = [next(iterator)[0]]
reinit(to_nothing=False)
steps.extend(path for path, size, data in drain(iterator))
report(steps)
""")
        assert outcome["result"] == ["f0", "other-1"]
