#!/bin/sh
# Builds one libFuzzer target with clang (libFuzzer, ASan, UBSan) from the
# sources given and runs it for a bounded time, seeded with the inputs of its
# corpus folder. The rest of the tree builds with g++; libstdc++ 12 hides
# std::expected from clang 16 unless it is told that concepts are complete.
# usage: run_fuzzer.sh WORKDIR SECONDS NAME CORPUS SOURCE... [-- LIBRARY...]
set -eu
work=$1 seconds=$2 name=$3 corpus=$4
shift 4
root=$(cd "$(dirname "$0")/.." && pwd)
cxx=${NOVRA_FUZZ_CXX:-clang++-16}

sources=""
libs=""
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then
    shift
    libs="$*"
    break
  fi
  sources="$sources $1"
  shift
done

mkdir -p "$work/corpus"
flags="-std=gnu++2b -D__cpp_concepts=202002L -Wno-macro-redefined -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
# shellcheck disable=SC2086 # the source and library lists are word lists
$cxx $flags $sources $libs -o "$work/$name"
cp "$corpus"/* "$work/corpus/"

for sym in llvm-symbolizer-16 llvm-symbolizer; do
  if command -v $sym >/dev/null 2>&1; then
    ASAN_SYMBOLIZER_PATH=$(command -v $sym)
    export ASAN_SYMBOLIZER_PATH
    break
  fi
done

# Fail on the first crash, or on an input that runs for a minute (a hang is
# then reported with its input saved, rather than ending as the test's own
# time-out without one); the corpus grows across runs.
exec "$work/$name" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/" \
  "$work/corpus"
