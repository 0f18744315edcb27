#!/usr/bin/env bash
# Usage: scripts/python_versions.sh
# Prints, one a line and in order, every CPython minor version from 3.8 on
# that scripts/python_env.sh can find on this machine (pyenv's versions, then
# python3.N on the PATH).
set -euo pipefail

candidates() {
    local path
    if command -v pyenv >/dev/null 2>&1; then
        for path in "$(pyenv root)"/versions/3.*; do
            [ -d "$path" ] && basename "$path"
        done
    fi
    compgen -c python3. | sed -n 's/^python\(3\.[0-9][0-9]*\)$/\1/p'
}

# Released versions only (3.12.1, not 3.14.0a1 or 3.13t); minor 8 and later.
candidates | sed -n 's/^\(3\.[0-9][0-9]*\)\(\.[0-9][0-9]*\)\{0,1\}$/\1/p' \
    | awk -F. '$2 >= 8' | sort -u -t. -k1,1n -k2,2n
