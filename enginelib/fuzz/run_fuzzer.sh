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
for seed in "$seeds_from"/*; do
    [ -f "$seed" ] || continue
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
cd "$work"
"$build/enginelib/fuzz/engine_fuzzer" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -malloc_limit_mb=1024 -print_final_stats=1 "$work/seeds"
