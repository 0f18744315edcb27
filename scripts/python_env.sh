#!/usr/bin/env bash
# Usage: scripts/python_env.sh VERSION VENV_DIR
# Makes (or reuses) a virtual environment for the given CPython minor
# version, installs the module into it, and prints the venv's python path.
set -euo pipefail
version=$1
venv=$2
root=$(cd "$(dirname "$0")/.." && pwd)

find_python() {
    local candidate
    if command -v pyenv >/dev/null 2>&1; then
        for candidate in $(ls -d "$(pyenv root)/versions/$version".* 2>/dev/null | sort -V -r); do
            [ -x "$candidate/bin/python$version" ] && { echo "$candidate/bin/python$version"; return; }
        done
    fi
    command -v "python$version" || true
}

python=$(find_python)
if [ -z "$python" ]; then
    echo "CPython $version not found" >&2
    exit 1
fi
[ -x "$venv/bin/python" ] || "$python" -m venv "$venv" >&2
"$venv/bin/python" -m pip install -q --upgrade pip >&2
"$venv/bin/python" -m pip install -q scikit-build-core pytest >&2
"$venv/bin/python" -m pip install -q --no-build-isolation --force-reinstall --no-deps "$root" >&2
echo "$venv/bin/python"
