#!/usr/bin/env bash
# Usage: scripts/run_bench.sh [--quick] [--runs N] [--json FILE]
# Sets up a virtual environment with the module and the other readers, then
# runs the benchmarks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --for-bench
python=$("$root/scripts/python_env.sh" 3.11 "$root/build/venv-3.11")
"$python" -m pip install -q libarchive-c py7zr >&2
exec "$python" "$root/bench/bench.py" "$@"
