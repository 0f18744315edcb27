#!/usr/bin/env bash
# Usage: scripts/python_env.sh VERSION VENV_DIR [--no-test-tools]
# Makes (or reuses) a virtual environment for the given CPython minor
# version, installs the module into it, and prints the venv's python path.
# The test tools (pytest, mypy, and olefile, which the compound file tests
# compare with) go in too, unless --no-test-tools is given.
# Everything but the path goes to stderr. The build tree of each version
# (build-py/<wheel tag>, see pyproject.toml) is kept, so a reinstall builds
# only what changed.
set -euo pipefail
version=$1
venv=$2
test_tools=(pytest mypy olefile)
case "${3:-}" in
    "") ;;
    --no-test-tools) test_tools=() ;;
    *) echo "usage: $0 VERSION VENV_DIR [--no-test-tools]" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
# As many compile jobs as the other builds of scripts/run_tests.sh.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-${TOBRIN_JOBS:-2}}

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
{
    [ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
    # pip only inside the venv: the interpreter it was made from is left as it is.
    "$venv/bin/python" -m pip install -q --upgrade pip
    "$venv/bin/python" -m pip install -q scikit-build-core "${test_tools[@]}"
    "$venv/bin/python" -m pip install -q --no-build-isolation --force-reinstall --no-deps "$root"
} >&2
echo "$venv/bin/python"
