"""What a reader runs for one workload: prepared once, then timed."""

import dataclasses
from typing import Callable, Optional


def total_length(result):
    """Bytes a result holds: a bytes object, a count, or a list of either
    (None for a folder); tobrin's extract_all gives (path, size, data) rows."""
    if result is None:
        return 0
    if isinstance(result, int):
        return result
    if isinstance(result, (bytes, bytearray, memoryview)):
        return len(result)
    return sum(total_length(row[-1] if isinstance(row, tuple) else row) for row in result)


@dataclasses.dataclass
class Task:
    """`run` is the work that is timed; it returns what it read, which is kept
    until the clock has stopped and then measured by `consumed`, so that the
    bench can check every reader of a case read the same. `setup`, when
    given, runs untimed before each run (e.g. opening the archive before
    random access)."""

    run: Callable[[], object]
    setup: Optional[Callable[[], None]] = None
    consumed: Callable[[object], int] = total_length


# A reader (or the limit) for a case: given the archive bytes, does its
# imports and untimed preparation and returns the Task.
Prepare = Callable[[bytes], Task]
