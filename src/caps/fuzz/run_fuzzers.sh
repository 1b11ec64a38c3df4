#!/usr/bin/env bash
# Builds the package reader's fuzz target with clang and runs it for a
# bounded time, first over the kept corpus, then on fresh inputs.
#   run_fuzzers.sh <build dir> [seconds]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
seconds="${2:-60}"
cxx="${NOVRA_FUZZ_CXX:-clang++-16}"
cc="${NOVRA_FUZZ_CC:-clang-16}"

mkdir -p "$build"
exec 9>"$build/.build.lock"
flock 9
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" >/dev/null
fi
cmake --build "$build" --target sbsar_fuzz >/dev/null
flock -u 9

# A fresh working corpus each run; the kept one is only read.
work="$(mktemp -d "$build/corpus-sbsar-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
"$build/sbsar_fuzz" -max_total_time="$seconds" -rss_limit_mb=4096 -malloc_limit_mb=2048 \
  -timeout="${NOVRA_FUZZ_INPUT_TIMEOUT:-240}" -max_len=65536 -artifact_prefix="$build/crash-sbsar-" \
  -print_final_stats=1 "$work" "$here/corpus/sbsar"
