#!/usr/bin/env bash
# Installs the system packages the build and the tests need (Debian).
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    libarchive-dev libarchive-tools
    zlib1g-dev libexpat1-dev
    libgtest-dev
    clang libclang-rt-14-dev
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
