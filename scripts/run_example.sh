#!/usr/bin/env bash
# Usage: scripts/run_example.sh [ARCHIVE]
# Builds and installs the module into a virtual environment, then prints the
# extract_all report of ARCHIVE (a shipped sample by default). Only what
# building and running need is installed; the set-up writes to stderr, so
# standard output is the example's alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" >&2
python=$("$root/scripts/python_env.sh" 3.11 "$root/.venv-example" --no-test-tools)
exec "$python" "$root/examples/report.py" "$@"
