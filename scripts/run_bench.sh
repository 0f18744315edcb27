#!/usr/bin/env bash
# Usage: scripts/run_bench.sh [--quick] [--rounds N] [--only N] [--json FILE]
# Sets up a virtual environment with the module and the other readers, then
# runs the benchmarks (bench/bench.py --help lists the options).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --for-bench
python=$("$root/scripts/python_env.sh" 3.11 "$root/build/venv-3.11")
# The other readers are optional: one that does not install (no network, no
# wheel for this Python) is skipped by the bench with a line saying so.
peers=(libarchive-c py7zr isal zipfile-isal deflate zlib-ng)
if ! "$python" -m pip install -q "${peers[@]}" >&2; then
    for peer in "${peers[@]}"; do
        "$python" -m pip install -q "$peer" >&2 || echo "run_bench.sh: $peer not installed, its figures are skipped" >&2
    done
fi
exec "$python" "$root/bench/bench.py" "$@"
