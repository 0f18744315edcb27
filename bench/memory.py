"""Peak memory of one reader's run, each in a child process of its own.

The child loads the archive, prepares the reader's task (imports included),
then resets the kernel's high-water mark of its resident memory and runs the
task once: the peak growth over the resident size just before the run is the
memory the work itself took. getrusage's peak cannot be used: it survives
fork and exec, so it would report the parent's size.

    python memory.py QUICK NUMBER CASE READER ARCHIVE_FILE
"""

import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent


def status_kib(field):
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field + ":"))


def reset_peak():
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")


def child(quick, number, case_index, reader, archive_file):
    import workloads
    case = workloads.find_case(quick, number, case_index)
    prepare = case.limit if reader == "limit" else case.readers[reader]
    data = pathlib.Path(archive_file).read_bytes()
    task = prepare(data)
    if task.setup is not None:
        task.setup()
    reset_peak()
    base = status_kib("VmRSS")
    result = task.run()
    peak = status_kib("VmHWM")
    del result
    print("RESULT", base, peak)


def peak_growth_mib(quick, number, case_index, reader, archive_file):
    """The reader's peak growth in MiB, measured in a child process."""
    arguments = [str(int(quick)), str(number), str(case_index), reader, str(archive_file)]
    process = subprocess.run([sys.executable, str(HERE / "memory.py"), *arguments], capture_output=True,
                             timeout=3600)
    if process.returncode != 0:
        raise RuntimeError(process.stderr.decode(errors="replace")[-2000:])
    line = next(line for line in process.stdout.decode(errors="replace").splitlines() if line.startswith("RESULT"))
    _, base, peak = line.split()
    return (int(peak) - int(base)) / 1024.0


if __name__ == "__main__":
    quick, number, case_index, reader, archive_file = sys.argv[1:]
    child(quick == "1", int(number), int(case_index), reader, archive_file)
