#!/bin/sh
# Builds the engine fuzzer with clang and runs it for a bounded time over the
# archives in tests/data/corpus; any crash, leak, timeout or sanitizer report fails the run.
#   enginelib/fuzz/run_fuzzer.sh [seconds]   (default 60)
# Mutations follow a fixed seed (TOBRIN_FUZZ_SEED, default 1), so a run
# repeats the inputs of an earlier one as far as the time bound lets it.
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TOBRIN_FUZZ_BUILD_DIR:-$root/build-engine-fuzz}
seeds_from=$root/tests/data/corpus/libarchive
# Small images of the formats the libarchive corpus lacks: partition
# tables, virtual disks and filesystems that their own tools wrote.
disk_seeds=$root/tests/data/disk
vdisk_seeds=$root/tests/data/vdisk
# Filesystem images that their own tools wrote (SquashFS: one per compressor).
squashfs_seeds=$root/tests/data/squashfs
cramfs_seeds=$root/tests/data/cramfs
# WIM images that wimcapture wrote: stored, XPRESS, LZX, solid, two images.
wim_seeds=$root/tests/data/wim
# Single streams: of the formats the tables do not name, and MS-DOS's.
stream_seeds=$root/tests/data/streams
mslz_seeds=$root/tests/data/mslz
# FAT and exFAT volumes (mkfs.fat with mtools, mkfs.exfat with the tests'
# own writer).
fat_seeds=$root/tests/data/fat
ext_seeds=$root/tests/data/ext
# NTFS volumes that mkntfs and ntfs-3g wrote (tests/data/ntfs/make_fixtures.py).
ntfs_seeds=$root/tests/data/ntfs
# Flash files that the tests' own writer made (tests/python/swf_flv_files.py).
flash_seeds="$root/tests/data/swf $root/tests/data/flv"
# Executables and universal binaries that compilers and linkers wrote.
executable_seeds="$root/tests/data/elf $root/tests/data/pe $root/tests/data/te $root/tests/data/macho"
# .pmd files that the tests' PPMd encoder wrote.
ppmd_seeds=$root/tests/data/ppmd
# Compound files that the tests' own writer made (tests/python/cfb_writer.py,
# some damaged on purpose) and an installer database that wixl wrote.
compound_seeds=$root/tests/data/compound
# ARJ archives that arj wrote: every method, garbled, split over volumes.
arj_seeds=$root/tests/data/arj
# Zips of other projects' test suites: Deflate64, imploded, shrunk members.
zip_seeds=$root/tests/data/zip
# Help files chmcmd compiled and installer data blocks makensis wrote.
chm_seeds=$root/tests/data/chm
nsis_seeds=$root/tests/data/nsis
# UDF and HFS volumes that the tests' own writers and hfsutils wrote.
udf_seeds=$root/tests/data/udf
hfs_seeds=$root/tests/data/hfs

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOBRIN_BUILD_FUZZER=ON -DTOBRIN_BUILD_TESTS=OFF -DTOBRIN_BUILD_MODULE=OFF >/dev/null
cmake --build "$build" -j2 --target engine_fuzzer >/dev/null

fuzzer=$build/enginelib/fuzz/engine_fuzzer
# The registry's formats, one "index name" a line (engine_fuzzer.cpp).
formats=$(TOBRIN_FUZZ_LIST_FORMATS=1 "$fuzzer")
count=$(printf '%s\n' "$formats" | wc -l)
index_of() { printf '%s\n' "$formats" | awk -v name="$1" '$2 == name { print $1 }'; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/seeds"
# Each seed once per class byte would be too many; the first byte of a seed
# picks its class, so every seed is stored under the class it belongs to.
i=0
# Every seed is used: the engine guards the inputs that made libarchive
# 3.6.2 loop (iso_guard.cpp, xar_guard.cpp, rpm_payload.cpp).
for seed in "$seeds_from"/* "$disk_seeds"/* "$vdisk_seeds"/* "$squashfs_seeds"/* "$cramfs_seeds"/* "$wim_seeds"/* "$stream_seeds"/* \
        "$mslz_seeds"/* "$fat_seeds"/* "$ext_seeds"/* "$ntfs_seeds"/*.ntfs "$ppmd_seeds"/*.pmd \
        "$udf_seeds"/*.udf "$hfs_seeds"/*.hfs \
        "$chm_seeds"/*.chm "$nsis_seeds"/*.bin "$zip_seeds"/*.zip "$zip_seeds"/*.ZIP \
        "$compound_seeds"/*.cfb "$compound_seeds"/*.msi "$arj_seeds"/*.arj "$arj_seeds"/*.a01 \
        $(for folder in $executable_seeds $flash_seeds; do printf '%s ' "$folder"/*; done); do
    [ -f "$seed" ] || continue
    i=$((i + 1))
    # The format the seed belongs to, by the registry's names.
    case "$seed" in
        */README) continue ;;
        */data/elf/*) format=elf ;;
        */data/pe/*) format=pe ;;
        */data/te/*) format=te ;;
        */data/macho/*.fat) format=mub ;;
        */data/macho/*) format=macho ;;
        *rar5*) format=rar5 ;;
        *.rar|*rar_a?|*rar_sfx.exe) format=rar ;;
        *.zip|*.ZIP|*.zipx|*.jar|*.xps|*zip_sfx) format=zip ;;
        *.7z|*7zip*) format=7z ;;
        *.cab) format=cab ;;
        *.lzh) format=lzh ;;
        *.iso) format=iso ;;
        *.xar) format=xar ;;
        *.rpm) format=rpm ;;
        *.ar) format=ar ;;
        *.cpio|*gcpio*) format=cpio ;;
        *.tar|*.pax) format=tar ;;
        *.gz|*.tgz) format=gzip ;;
        *.bz2|*.tbz) format=bzip2 ;;
        *.xz|*.txz) format=xz ;;
        *.lzma|*.tlz) format=lzma ;;
        *.Z) format=z ;;
        *.qcow|*.qcow2) format=qcow ;;
        *.vdi) format=vdi ;;
        *.mbr) format=mbr ;;
        *.gpt) format=gpt ;;
        *.apm) format=apm ;;
        *.vhd) format=vhd ;;
        *.dmg) format=dmg ;;
        *.vmdk) format=vmdk ;;
        *.squashfs|*.sqfs) format=squashfs ;;
        *.cramfs) format=cramfs ;;
        *.wim) format=wim ;;
        *.zst) format=zstd ;;
        *.lz4) format=lz4 ;;
        *.lz) format=lzip ;;
        *.lzma86) format=lzma86 ;;
        *.szdd|*.kwaj) format=mslz ;;
        *.pmd) format=ppmd ;;
        *.chm) format=chm ;;
        */data/nsis/*.bin) format=nsis ;;
        *.fat|*.exfat) format=fat ;;
        *.ext2|*.ext4) format=ext ;;
        *.ntfs) format=ntfs ;;
        *.swf) format=swf ;;
        *.cws|*.zws) format=swfc ;;
        *.flv) format=flv ;;
        *.cfb|*.msi) format=compound ;;
        *.arj|*.a01) format=arj ;;
        *.udf) format=udf ;;
        *.hfs) format=hfs ;;
        *) format= ;;
    esac
    class=$(index_of "$format")
    # A seed of no served format, or of one the registry no longer lists,
    # goes to a class in turn.
    [ -n "$class" ] || class=$((i % count))
    { printf "\\$(printf %03o "$class")"; head -c 262144 "$seed"; } > "$work/seeds/seed$i"
done
mkdir -p "$build/fuzz-artifacts"
# What counts is memory really used: the RSS limit. Forged counts make
# libarchive ask for gigabytes that it never touches (7z header counts, an
# LZH extended header size): calloc gets fresh zero pages from mmap, so in
# a normal process that is address space, not memory (measured: such
# inputs stay under 10 MB of RSS). libFuzzer's malloc limit would report
# each of those requests, so it is set far beyond anything real. A request
# that the allocator cannot meet returns null, as it does outside the
# sanitizer (libarchive checks for that). Outside the sanitizer a huge
# untouched block costs nothing, but the sanitizer writes a shadow of an
# eighth of its size at once (2 GiB for a forged 16 GiB header size), so
# requests beyond 4 GiB return null here, as on a machine with less memory.
ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:max_allocation_size_mb=4096} \
"$fuzzer" -seed="${TOBRIN_FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=25 \
    -rss_limit_mb=2048 -malloc_limit_mb=1048576 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/" "$work/seeds"
