#!/usr/bin/env bash
# Usage: scripts/setup.sh [--for-tests] [--for-bench]
# Installs the Debian packages that building the module needs and, with
# --for-tests or --for-bench, those the tests or the benchmarks add. Only
# missing packages are installed: nothing already installed is upgraded. All
# output goes to stderr, so a caller's standard output stays its own.
set -euo pipefail
exec 1>&2

# Compiler, CMake, Ninja and pkg-config; libarchive, zlib, ISA-L (fast
# inflate), expat, liblhasa (LZH), libmspack (cabinets), liblzma, libzstd
# and liblz4 (filesystem images' compressors) and libcrypto (WIM's SHA-1)
# for the engine;
# headers and venv for Debian's own Python (an interpreter from pyenv or
# python.org carries its headers).
build_packages=(
    build-essential cmake ninja-build pkg-config
    libarchive-dev zlib1g-dev libisal-dev libexpat1-dev liblhasa-dev libmspack-dev
    liblzma-dev libzstd-dev liblz4-dev libssl-dev libbz2-dev
    python3-dev python3-venv
)
# GoogleTest, clang with its sanitizer and fuzzer runtimes, bsdtar, gcab and
# Info-ZIP's zip, which write some of the test archives, cabextract, which
# reads cabinets as the tests' peer, and the partitioning, filesystem
# (SquashFS, ext, CramFS, FAT, exFAT, NTFS, UDF, HFS), ISO and qemu-img
# (qemu-utils) tools, which write the disk and filesystem images
# (genisoimage the UDF bridge discs; fshfsinfo lists HFS+ volumes);
# zstd, lz4, lzip and mscompress, which write the single streams of those
# formats; arj, which writes ARJ archives; wixl and msitools, which write
# and read installer databases (compound files); wimtools, which writes WIM
# images and extracts them for comparison; dmg2img, which reads the test
# .dmg images back as their oracle; chmcmd (fp-utils) and makensis (nsis),
# which compile help files and build installers.
test_packages=(
    libgtest-dev
    clang libclang-rt-14-dev
    libarchive-tools gcab cabextract zip
    qemu-utils fdisk gdisk parted dosfstools mtools xorriso
    squashfs-tools e2fsprogs util-linux exfatprogs ntfs-3g
    udftools genisoimage hfsutils libfshfs-utils
    zstd lz4 lzip mscompress wimtools dmg2img fp-utils nsis
    arj wixl msitools
    gcc gcc-mingw-w64-x86-64 binutils-mingw-w64-x86-64 llvm-14 default-jdk-headless
)
# bsdtar, which writes the benchmarks' 7z archive; the SquashFS, ext, NTFS
# and WIM tools, which write the filesystem images and read them as the
# peers, and dmg2img, the peer of the .dmg workload.
bench_packages=(libarchive-tools squashfs-tools e2fsprogs ntfs-3g wimtools dmg2img)

packages=("${build_packages[@]}")
for option in "$@"; do
    case "$option" in
        --for-tests) packages+=("${test_packages[@]}") ;;
        --for-bench) packages+=("${bench_packages[@]}") ;;
        *) echo "usage: $0 [--for-tests] [--for-bench]" >&2; exit 2 ;;
    esac
done

missing=()
for package in "${packages[@]}"; do
    [[ " ${missing[*]} " == *" $package "* ]] && continue
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends --no-upgrade "${missing[@]}"
fi
