"""CPU time of prepared tasks, in this process, in interleaved rounds.

Round r runs every task once, the order rotated by r, so that a slow phase of
the machine (another build, a frequency change) falls on every task alike;
the median over the rounds is reported. The clock is time.process_time(),
which counts every thread of the process (tobrin may decode on two), plus
the CPU time of the child processes that end during a run (the readers
that run a tool); wall time is recorded beside it. A task whose one run is
short is run several times back to back in its slot (the same count in
every round) and the slot's time divided by that count."""

import dataclasses
import gc
import resource
import statistics
import time
from typing import Dict, List


@dataclasses.dataclass
class Timing:
    cpu: List[float]     # seconds per run, one figure per round
    wall: List[float]
    loops: int           # runs per round
    consumed: int        # what one run read (bytes, or items for listings)

    @property
    def cpu_median(self):
        return statistics.median(self.cpu)

    @property
    def wall_median(self):
        return statistics.median(self.wall)


def cpu_clock():
    """CPU seconds of this process and of its children that have ended."""
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    return time.process_time() + children.ru_utime + children.ru_stime


def timed_run(task):
    """One run: (cpu seconds, wall seconds, consumed). The result lives until
    both clocks have stopped, so freeing it is not counted."""
    if task.setup is not None:
        task.setup()
    cpu, wall = cpu_clock(), time.perf_counter()
    result = task.run()
    cpu, wall = cpu_clock() - cpu, time.perf_counter() - wall
    return cpu, wall, task.consumed(result)


def run_slot(task, loops):
    gc.collect()
    cpu = wall = 0.0
    consumed = 0
    for _ in range(loops):
        run_cpu, run_wall, consumed = timed_run(task)
        cpu += run_cpu
        wall += run_wall
    return cpu / loops, wall / loops, consumed


def loops_for(seconds, target):
    if target <= 0 or seconds >= target:
        return 1
    return min(1000, max(1, round(target / max(seconds, 1e-6))))


def measure(tasks: Dict[str, object], rounds: int, warmup: bool, target: float):
    """Times each named task: returns ({name: Timing}, {name: exception}).
    With `warmup`, one untimed round runs first and sets each task's loops
    from its time; without it every task runs once a round. A task that
    raises is dropped from the following rounds and its error returned."""
    names = list(tasks)
    loops = dict.fromkeys(names, 1)
    failures = {}

    def attempt(name, slot_loops):
        try:
            return run_slot(tasks[name], slot_loops)
        except Exception as error:  # a reader's failure is reported, not fatal here
            failures[name] = error
            names.remove(name)
            return None

    if warmup:
        for name in list(names):
            figures = attempt(name, 1)
            if figures is not None:
                loops[name] = loops_for(figures[0], target)
    timings = {name: Timing([], [], loops[name], 0) for name in names}
    for round_index in range(rounds):
        order = list(names)
        shift = round_index % max(len(order), 1)
        for name in order[shift:] + order[:shift]:
            figures = attempt(name, loops[name])
            if figures is None:
                del timings[name]
                continue
            timing = timings[name]
            timing.cpu.append(figures[0])
            timing.wall.append(figures[1])
            timing.consumed = figures[2]
    return timings, failures
