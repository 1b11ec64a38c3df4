#!/bin/sh
# Builds the fuzzer of the MCP replies a chip's server sends with clang
# (libFuzzer, ASan, UBSan) and runs it for a bounded time, seeded with the
# inputs under corpus/. (libstdc++ 12 hides std::expected from clang 16
# unless it is told that concepts are complete.)
# usage: run-fuzz.sh WORKDIR [SECONDS]
set -eu
work=$1
seconds=${2:-120}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
cxx=${NOVRA_FUZZ_CXX:-clang++-16}

mkdir -p "$work/corpus"
flags="-std=gnu++2b -D__cpp_concepts=202002L -Wno-macro-redefined -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
w=$root/src/webint
c=$root/novra-core
$cxx $flags "$here/mcp_replies_fuzz.cpp" "$w/mcp_reply.cpp" "$c/api_error.cpp" -lfmt -o "$work/novra-webint-fuzz"
cp "$here"/corpus/* "$work/corpus/"

for sym in llvm-symbolizer-16 llvm-symbolizer; do
  if command -v $sym >/dev/null 2>&1; then
    export ASAN_SYMBOLIZER_PATH=$(command -v $sym)
    break
  fi
done

# Fail on the first crash; the corpus grows across runs.
exec "$work/novra-webint-fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus"
