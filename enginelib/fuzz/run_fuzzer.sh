#!/bin/sh
# Builds the engine fuzzer with clang and runs it for a bounded time over the
# shared corpus; any crash, leak or sanitizer report fails the run.
#   enginelib/fuzz/run_fuzzer.sh [seconds]   (default 60)
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TOBRIN_FUZZ_BUILD_DIR:-$root/build-engine-fuzz}
seeds_from=${TOBRIN_CORPUS_DIR:-$root/../shared/corpus}/libarchive

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOBRIN_BUILD_FUZZER=ON -DTOBRIN_BUILD_TESTS=OFF -DTOBRIN_BUILD_MODULE=OFF >/dev/null
cmake --build "$build" -j2 --target engine_fuzzer >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/seeds"
# Each seed once per class byte would be too many; the first byte of a seed
# picks its class, so every seed is stored under the class it belongs to.
i=0
# Seeds that reproduce defects of the system's libarchive (3.6.2) itself,
# fixed in later releases and out of the engine's reach: forged 7z counts
# make it calloc gigabytes; a Rock Ridge continuation loop and a xar double
# link make it loop inside memory without reading.
known_library_defects="test_read_format_7zip_entries_oom.7z test_read_format_7zip_malformed_numfiles_oom.7z
    test_read_format_7zip_folders_oom.7z
    test_read_format_iso_rockridge_ce_loop.iso test_read_format_xar_doublelink.xar"
for seed in "$seeds_from"/*; do
    [ -f "$seed" ] || continue
    case " $(echo $known_library_defects) " in *" $(basename "$seed") "*) continue ;; esac
    i=$((i + 1))
    # Index into the fuzzer's class table (see engine_fuzzer.cpp).
    case "$seed" in
        *rar5*) class=9 ;;
        *.rar|*rar_a?|*rar_sfx.exe) class=2 ;;
        *.zip|*.zipx|*.jar|*.xps|*zip_sfx) class=0 ;;
        *.7z|*7zip*) class=5 ;;
        *.cab) class=6 ;;
        *.lzh) class=4 ;;
        *.iso) class=12 ;;
        *.xar) class=11 ;;
        *.rpm) class=13 ;;
        *.ar) class=14 ;;
        *.cpio|*gcpio*) class=15 ;;
        *.tar|*.pax) class=16 ;;
        *.gz|*.tgz) class=17 ;;
        *.bz2|*.tbz) class=1 ;;
        *.xz|*.txz) class=8 ;;
        *.lzma|*.tlz) class=7 ;;
        *.Z) class=3 ;;
        *) class=$((i % 18)) ;;
    esac
    { printf "\\$(printf %03o "$class")"; head -c 262144 "$seed"; } > "$work/seeds/seed$i"
done
mkdir -p "$build/fuzz-artifacts"
# A request that malloc cannot meet returns null, as it does outside the
# sanitizer (libarchive checks for that); what is really allocated is
# bounded by the RSS limit.
ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1} \
"$build/enginelib/fuzz/engine_fuzzer" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -malloc_limit_mb=0 -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/" "$work/seeds"
