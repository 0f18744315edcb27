"""Times tobrin against the libraries a Python user would pick instead.

Each workload is built once, then every reader runs it in a fresh child
process several times; the median time and the child's peak memory growth are
reported, with the ratio tobrin / best other reader.

    python bench.py            full workloads (several minutes)
    python bench.py --quick    small workloads, one run each (a smoke test)
"""

import argparse
import io
import json
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import zipfile

HERE = pathlib.Path(__file__).resolve().parent


def file_payload(index, size):
    """Text-like content that compresses about as well as source code."""
    generator = random.Random(index)
    words = [b"archive", b"item", b"bytes", b"memory", b"value", b"index", b"return", b"self", b"data"]
    out = bytearray()
    while len(out) < size:
        out += generator.choice(words) + b" " + str(generator.randrange(10000)).encode() + b"\n"
    return bytes(out[:size])


def make_zip(count, size):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for index in range(count):
            archive.writestr(f"dir{index % 50}/file{index}.txt", file_payload(index, size))
    return buffer.getvalue()


def make_tar(count, size):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w") as archive:
        for index in range(count):
            data = file_payload(index, size)
            info = tarfile.TarInfo(f"dir{index % 50}/file{index}.txt")
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def make_solid_7z(count, size, folder):
    source = folder / "7z-source"
    for index in range(count):
        path = source / f"dir{index % 20}" / f"file{index}.txt"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(file_payload(index, size))
    target = folder / "solid.7z"
    names = sorted(path.name for path in source.iterdir())
    subprocess.run(["bsdtar", "--format", "7zip", "-cf", str(target), "-C", str(source), *names], check=True)
    return target.read_bytes()


def make_big_zip(size):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as archive:
        with archive.open("big.bin", "w", force_zip64=True) as stream:
            chunk = file_payload(0, 1 << 20)
            for _ in range(size >> 20):
                stream.write(chunk)
    return buffer.getvalue()


def make_gzip(size):
    import gzip

    chunk = file_payload(1, 1 << 20)
    return gzip.compress(chunk * (size >> 20), compresslevel=6)


# Each reader is a snippet run in the child with `data` (the archive bytes)
# bound; it must consume every byte it extracts.
READERS = {
    "extract_all": {
        "tobrin": "import tobrin\nok, report, items = tobrin.Tobrix(data).extract_all()\nassert ok",
        "zipfile": "import zipfile, io\nz = zipfile.ZipFile(io.BytesIO(data))\n[z.read(i) for i in z.infolist()]",
        "tarfile": "import tarfile, io\nt = tarfile.open(fileobj=io.BytesIO(data))\n"
                   "[t.extractfile(m).read() for m in t.getmembers() if m.isfile()]",
        "py7zr": "import py7zr, io\nfrom py7zr.io import BytesIOFactory\nfactory = BytesIOFactory(1 << 40)\n"
                 "py7zr.SevenZipFile(io.BytesIO(data)).extractall(factory=factory)",
        "libarchive-c": "import libarchive\nwith libarchive.memory_reader(data) as a:\n"
                        "    [b''.join(e.get_blocks()) for e in a]",
    },
    "iterate": {
        "tobrin": "import tobrin\nfor path, size, item in tobrin.Tobrix(data):\n    pass",
        "zipfile": "import zipfile, io\nz = zipfile.ZipFile(io.BytesIO(data))\nfor i in z.infolist():\n    z.read(i)",
        "libarchive-c": "import libarchive\nwith libarchive.memory_reader(data) as a:\n"
                        "    for e in a:\n        b''.join(e.get_blocks())",
    },
    "random": {
        "tobrin": "import tobrin, random\nt = tobrin.Tobrix(data)\nn = t.files_in_arch()\nr = random.Random(1)\n"
                  "start()\nfor _ in range(PICKS):\n    t.extract(r.randrange(n))",
        "zipfile": "import zipfile, io, random\nz = zipfile.ZipFile(io.BytesIO(data))\nnames = z.infolist()\n"
                   "r = random.Random(1)\nstart()\nfor _ in range(PICKS):\n    z.read(names[r.randrange(len(names))])",
    },
    "single": {
        "tobrin": "import tobrin\nitem = tobrin.Tobrix(data).extract(0)",
        "zipfile": "import zipfile, io\nz = zipfile.ZipFile(io.BytesIO(data))\nitem = z.read(z.infolist()[0])",
        "gzip": "import gzip\nitem = gzip.decompress(data)",
        "libarchive-c": "import libarchive\nwith libarchive.memory_reader(data, format_name=FORMAT, filter_name=FILTER) as a:\n"
                        "    for e in a:\n        item = b''.join(e.get_blocks())\n        break",
    },
}

CHILD = """
import os, sys, time
data = open(sys.argv[1], 'rb').read()
PICKS = int(os.environ.get('BENCH_PICKS', '1000'))
FORMAT = os.environ.get('BENCH_FORMAT', 'all')
FILTER = os.environ.get('BENCH_FILTER', 'all')
marks = {}
def start():
    marks['start'] = time.perf_counter()
def status_kib(field):
    with open('/proc/self/status') as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field + ':'))
# getrusage's peak survives fork and exec, so it would report the parent's
# size; the kernel's high-water mark of this process is reset instead.
with open('/proc/self/clear_refs', 'w') as refs:
    refs.write('5')
base_rss = status_kib('VmRSS')
marks['start'] = time.perf_counter()
exec(compile(sys.argv[2], 'reader', 'exec'))
elapsed = time.perf_counter() - marks['start']
peak = status_kib('VmHWM')
print('RESULT', elapsed, base_rss, peak)
"""


def available(reader_code):
    module = reader_code.split("\n", 1)[0].replace("import ", "").split(",")[0].strip()
    try:
        __import__(module)
        return True
    except ImportError:
        return False


def run_child(archive_path, code, env):
    process = subprocess.run([sys.executable, "-c", CHILD, str(archive_path), code], capture_output=True,
                             env={**os.environ, **env}, timeout=3600)
    if process.returncode != 0:
        raise RuntimeError(process.stderr.decode()[-2000:])
    line = next(l for l in process.stdout.decode().splitlines() if l.startswith("RESULT"))
    _, elapsed, base, peak = line.split()
    return float(elapsed), (int(peak) - int(base)) / 1024.0


def measure(name, data, kind, readers, runs, folder, env=None):
    archive_path = folder / f"{name}.bin"
    archive_path.write_bytes(data)
    results = {}
    for reader in readers:
        code = READERS[kind][reader]
        if not available(code):
            continue
        timings, peaks = [], []
        for _ in range(runs):
            elapsed, peak = run_child(archive_path, code, env or {})
            timings.append(elapsed)
            peaks.append(peak)
        results[reader] = (statistics.median(timings), max(peaks))
    archive_path.unlink()
    return results


def report(name, size, results, item_size=None):
    tobrin_time = results["tobrin"][0]
    others = {k: v for k, v in results.items() if k != "tobrin"}
    best_name, (best_time, _) = min(others.items(), key=lambda item: item[1][0])
    print(f"\n{name}  (archive {size / 1e6:.1f} MB)")
    for reader, (elapsed, peak) in sorted(results.items(), key=lambda item: item[1][0]):
        print(f"  {reader:14s} {elapsed * 1000:10.1f} ms   peak +{peak:8.1f} MiB")
    print(f"  ratio tobrin / {best_name}: {tobrin_time / best_time:.2f}")
    limit = None
    if item_size is not None:
        # tobrin keeps a private copy of the archive, then decodes the item.
        limit = (size + item_size) * 1.1 / (1 << 20)
        print(f"  tobrin peak {results['tobrin'][1]:.1f} MiB (with the import), "
              f"limit archive + item + 10%: {limit:.1f} MiB")
    return {"workload": name, "ratio": tobrin_time / best_time, "best": best_name, "peak_limit_mib": limit,
            "results": {k: {"seconds": v[0], "peak_mib": v[1]} for k, v in results.items()}}


def workloads(quick):
    scale = (lambda full, small: small) if quick else (lambda full, small: full)
    return [
        ("1 zip of small files, extract_all", "zip", (scale(10000, 200), 1024), "extract_all",
         ["tobrin", "zipfile", "libarchive-c"], {}),
        ("2 zip of small files, iterate", "zip", (scale(10000, 200), 1024), "iterate",
         ["tobrin", "zipfile", "libarchive-c"], {}),
        ("3 random extract(i) on that zip", "zip", (scale(10000, 200), 1024), "random", ["tobrin", "zipfile"],
         {"BENCH_PICKS": str(scale(1000, 50))}),
        ("4 solid 7z, extract_all", "7z", (scale(2000, 100), 4096), "extract_all",
         ["tobrin", "py7zr", "libarchive-c"], {}),
        ("5 zip with one large item, extract(0)", "bigzip", (scale(256 << 20, 4 << 20),), "single",
         ["tobrin", "zipfile", "libarchive-c"], {"BENCH_FORMAT": "zip", "BENCH_FILTER": "all"}),
        ("6 gzip stream, extract(0)", "gzip", (scale(100 << 20, 4 << 20),), "single",
         ["tobrin", "gzip", "libarchive-c"], {"BENCH_FORMAT": "raw", "BENCH_FILTER": "gzip"}),
        ("7 tar of small files, extract_all", "tar", (scale(5000, 200), 1024), "extract_all",
         ["tobrin", "tarfile", "libarchive-c"], {}),
    ]


def build(kind, args, folder):
    if kind == "zip":
        return make_zip(*args)
    if kind == "tar":
        return make_tar(*args)
    if kind == "7z":
        return make_solid_7z(*args, folder)
    if kind == "bigzip":
        return make_big_zip(*args)
    return make_gzip(*args)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="small workloads, one run each")
    parser.add_argument("--runs", type=int, default=5, help="runs per reader (median is reported)")
    parser.add_argument("--json", type=pathlib.Path, help="also write the figures to this file")
    parser.add_argument("--only", type=int, action="append", metavar="N",
                        help="run only workload N (may be repeated)")
    options = parser.parse_args()
    runs = 1 if options.quick else options.runs
    figures = []
    with tempfile.TemporaryDirectory() as temporary:
        folder = pathlib.Path(temporary)
        for number, (name, kind, args, reader_kind, readers, env) in enumerate(workloads(options.quick), 1):
            if options.only and number not in options.only:
                continue
            data = build(kind, args, folder)
            item_size = args[0] if reader_kind == "single" else None
            figures.append(report(name, len(data), measure(kind, data, reader_kind, readers, runs, folder, env),
                                  item_size))
    if options.json:
        options.json.write_text(json.dumps(figures, indent=2))


if __name__ == "__main__":
    main()
