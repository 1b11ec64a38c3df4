#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs one of them for a bounded time,
# first over the kept corpus of hostile files, then on fresh inputs.
#   run_fuzzers.sh <build dir> <sniff|thumb|model_stats|sbsar|probe> [seconds]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
target="$2"
seconds="${3:-60}"
cxx="${NOVRA_FUZZ_CXX:-clang++-16}"
cc="${NOVRA_FUZZ_CC:-clang-16}"

# Configuring and building is shared by the runs; serialise it.
mkdir -p "$build"
exec 9>"$build/.build.lock"
flock 9
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" >/dev/null
fi
cmake --build "$build" --target sniff_fuzz thumb_fuzz model_stats_fuzz sbsar_fuzz probe_fuzz >/dev/null
flock -u 9

# A fresh working corpus each run; the kept one is only read. Crashes fail
# the run; a slow input only counts past a generous per-input limit, since a
# loaded CI machine under the sanitizers is many times slower than usual.
work="$(mktemp -d "$build/corpus-$target-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
"$build/${target}_fuzz" -max_total_time="$seconds" -rss_limit_mb=4096 -malloc_limit_mb=2048 -timeout="${NOVRA_FUZZ_INPUT_TIMEOUT:-240}" \
  -max_len=65536 -artifact_prefix="$build/crash-$target-" -print_final_stats=1 \
  "$work" "$here/corpus/$target"
