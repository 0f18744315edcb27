"""Times tobrin against the readers a Python user would pick instead, and
against the codec limit.

Each workload's archive is made (or fetched) once; every reader's work is
prepared in this process (imports and set-up untimed) and timed in CPU time
in interleaved rounds, the median reported. Each reader's peak memory is
measured apart, once, in a child process of its own.

    python bench.py            full workloads, 7 rounds (several minutes)
    python bench.py --quick    small workloads, 2 rounds, real files only if cached
"""

import argparse
import importlib.metadata
import json
import os
import pathlib
import sys
import tempfile

import limits
import memory
import readers
import real_files
import report
import timing
import workloads

ROOT = pathlib.Path(__file__).resolve().parent.parent


def default_cache():
    base = os.environ.get("XDG_CACHE_HOME")
    return pathlib.Path(base) / "tobrin-bench" if base else ROOT / "build" / "bench-cache"


def parse_options():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="small workloads, 2 rounds, no warm-up, no fetching")
    parser.add_argument("--rounds", "--runs", type=int, help="timed rounds (median reported; default 7, quick 2)")
    parser.add_argument("--json", type=pathlib.Path, help="also write the figures to this file")
    parser.add_argument("--only", type=int, action="append", metavar="N",
                        help="run only workload N (may be repeated)")
    parser.add_argument("--cache", type=pathlib.Path, default=default_cache(),
                        help="folder of the fetched real files (default: %(default)s)")
    parser.add_argument("--no-memory", action="store_true", help="skip the peak memory children")
    options = parser.parse_args()
    if options.rounds is None:
        options.rounds = 2 if options.quick else 7
    return options


class Sources:
    """Each archive made or fetched once, kept while the run needs it."""

    def __init__(self, context):
        self.context = context
        self.made = {}

    def get(self, source):
        if source.name not in self.made:
            self.made[source.name] = source.make(self.context)
        return self.made[source.name]


def installed_versions():
    """The version of each reader's distribution that is installed here."""
    versions = []
    for name, module in readers.MODULES.items():
        if name != module and module in readers.MODULES:
            continue  # another way of calling a reader listed already
        if readers.missing_module(name):
            versions.append(f"{name} (not installed)")
            continue
        try:
            versions.append(f"{name} {importlib.metadata.version(name)}")
        except importlib.metadata.PackageNotFoundError:
            versions.append(name)  # part of the standard library
    return versions


def prepare_tasks(case, data):
    tasks = {}
    for name, prepare in case.readers.items():
        missing = readers.missing_module(name)
        if missing:
            print(f"    {name}: skipped, module {missing} is not installed")
            continue
        try:
            tasks[name] = prepare(data)
        except Exception as error:
            if name == "tobrin":
                raise
            print(f"    {name}: skipped, {type(error).__name__}: {error}")
    if case.limit is not None:
        try:
            tasks["limit"] = case.limit(data)
        except limits.Unavailable as error:
            print(f"    limit: unavailable, {error}")
    return tasks


def check_failures(failures):
    for name, error in failures.items():
        print(f"    {name}: failed, {type(error).__name__}: {error}")
    fatal = [name for name in failures if name in ("tobrin", "limit")]
    if fatal:
        raise SystemExit(f"{' and '.join(fatal)} failed")


def check_consumed(timings):
    """Every reader of a case must have read the same number of bytes (or
    listed the same number of items), or the comparison is void."""
    consumed = {name: timing.consumed for name, timing in timings.items()}
    if len(set(consumed.values())) > 1:
        raise SystemExit("readers disagree on what they read: " + ", ".join(f"{k} {v}" for k, v in consumed.items()))


def measure_peaks(options, number, case_index, names, data, folder):
    archive_file = folder / "archive.bin"
    archive_file.write_bytes(data)
    try:
        return {name: memory.peak_growth_mib(options.quick, number, case_index, name, archive_file) for name in names}
    finally:
        archive_file.unlink()


def run_case(options, workload, case_index, sources, folder):
    case = workload.cases[case_index]
    if case.label:
        print(f"  {case.label}")
    try:
        data = sources.get(case.source)
    except real_files.Unavailable as error:
        print(f"    skipped: {error}")
        return None
    tasks = prepare_tasks(case, data)
    timings, failures = timing.measure(tasks, options.rounds, warmup=not options.quick,
                                       target=0.0 if options.quick else 0.05)
    check_failures(failures)
    check_consumed(timings)
    peaks = {}
    if case.memory and not options.no_memory:
        peaks = measure_peaks(options, workload.number, case_index, [name for name in timings if name != "limit" and name not in readers.TOOLS],
                              data, folder)
    figures = report.case_figures(case, len(data), timings, peaks)
    figures["index"] = case_index
    return figures


def run_workload(options, workload, sources, folder):
    print(f"\n({workload.number}) {workload.title}")
    cases = []
    for case_index, case in enumerate(workload.cases):
        figures = run_case(options, workload, case_index, sources, folder)
        if figures is None:
            continue
        if case.grows_from_previous and cases and cases[-1]["index"] == case_index - 1:
            figures["growth"] = report.growth_ratios(cases[-1], figures)
        report.print_case(figures)
        cases.append(figures)
    return {"number": workload.number, "title": workload.title, "cases": cases}


def main():
    options = parse_options()
    print(f"CPU time, median of {options.rounds} interleaved rounds; Python {sys.version.split()[0]}")
    print("Readers: " + ", ".join(installed_versions()))
    results = []
    with tempfile.TemporaryDirectory() as temporary:
        folder = pathlib.Path(temporary)
        sources = Sources(workloads.Context(folder, options.cache, may_fetch=not options.quick))
        for workload in workloads.workloads(options.quick):
            if options.only and workload.number not in options.only:
                continue
            results.append(run_workload(options, workload, sources, folder))
    print("\n" + report.summary_rows(results))
    if options.json:
        options.json.write_text(json.dumps(results, indent=2))


if __name__ == "__main__":
    main()
