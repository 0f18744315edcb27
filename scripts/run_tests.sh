#!/usr/bin/env bash
# Runs every test: the C++ tests, the same under AddressSanitizer and
# UndefinedBehaviorSanitizer, a bounded fuzzing run of the engine, and the
# Python tests under every CPython from 3.8 on that the machine has (3.8,
# 3.11, 3.12 and 3.13 at least). Sets up what it needs first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${TOBRIN_JOBS:-2}

"$root/scripts/setup.sh" --for-tests

# The CPython versions to test under: all found, which must include these.
required_pythons=(3.8 3.11 3.12 3.13)
mapfile -t pythons < <("$root/scripts/python_versions.sh")
for version in "${required_pythons[@]}"; do
    if ! printf '%s\n' "${pythons[@]}" | grep -qx "$version"; then
        echo "CPython $version is required for the Python tests but was not found" >&2
        exit 1
    fi
done

section() { printf '\n==== %s ====\n' "$1"; }

cpp_tests() {
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTOBRIN_BUILD_TESTS=ON -DTOBRIN_BUILD_MODULE=OFF "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

section "C++ tests"
cpp_tests "$root/build/tests"

section "C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    cpp_tests "$root/build/sanitize" -DTOBRIN_SANITIZE=ON

section "Fuzzing the engine"
"$root/enginelib/fuzz/run_fuzzer.sh" "${TOBRIN_FUZZ_SECONDS:-60}"

for version in "${pythons[@]}"; do
    section "Python tests under CPython $version"
    python=$("$root/scripts/python_env.sh" "$version" "$root/build/venv-$version")
    (cd "$root/tests/python" && "$python" -m pytest -q -p no:cacheprovider)
done
echo "Python tests ran under CPython ${pythons[*]}"

section "Benchmarks, quick mode (no timing assertions)"
"$root/scripts/run_bench.sh" --quick
