#!/usr/bin/env bash
# Usage: scripts/run_example.sh [ARCHIVE]
# Builds and installs the module into a virtual environment, then prints the
# extract_all report of ARCHIVE (a shipped sample by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
python=$("$root/scripts/python_env.sh" 3.11 "$root/.venv-example")
exec "$python" "$root/examples/report.py" "$@"
