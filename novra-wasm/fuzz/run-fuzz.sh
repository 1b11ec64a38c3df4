#!/bin/sh
# Builds the decode/validate/instantiate fuzzer with clang (libFuzzer, ASan,
# UBSan) and runs it for a bounded time, seeded with the binary modules of the
# core test suite. (libstdc++ 12 hides std::expected from clang 16 unless it
# is told that concepts are complete.)
# usage: run-fuzz.sh WORKDIR [SECONDS]
set -eu
work=$1
seconds=${2:-120}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
suite=${NOVRA_WASM_SUITE:-$root/../shared/wasm-testsuite}
cxx=${NOVRA_FUZZ_CXX:-clang++-16}

mkdir -p "$work/obj" "$work/corpus" "$work/seeds"
flags="-std=gnu++2b -D__cpp_concepts=202002L -Wno-macro-redefined -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
objs=""
pids=""
for src in compile decoder instance interpreter jit/jit_compile jit/jit_runtime objects serialize simd value; do
  obj="$work/obj/$(echo "$src" | tr / _).o"
  newest=$(ls -t "$root/novra-wasm/$src.cpp" "$root"/novra-wasm/*.hpp "$root"/novra-wasm/jit/*.hpp | head -n 1)
  if [ ! -f "$obj" ] || [ "$newest" -nt "$obj" ]; then
    # The dispatch loop is one function with hundreds of computed-goto
    # targets; optimising it under the sanitizers takes clang many minutes.
    opt=""
    [ "$src" = interpreter ] && opt=-O0
    $cxx $flags $opt -c "$root/novra-wasm/$src.cpp" -o "$obj" &
    pids="$pids $!"
  fi
  objs="$objs $obj"
done
# The UTF-8 check of names comes from the core text helpers.
obj="$work/obj/core_text.o"
if [ ! -f "$obj" ] || [ "$root/novra-core/text.cpp" -nt "$obj" ] || [ "$root/novra-core/text.hpp" -nt "$obj" ]; then
  $cxx $flags -c "$root/novra-core/text.cpp" -o "$obj" &
  pids="$pids $!"
fi
objs="$objs $obj"
for pid in $pids; do wait "$pid"; done
$cxx $flags "$here/fuzz_module.cpp" $objs -lfmt -o "$work/novra-wasm-fuzz"

if [ -z "$(ls -A "$work/seeds")" ] && [ -d "$suite" ]; then
  for script in "$suite"/*.wast; do
    name=$(basename "$script" .wast)
    mkdir -p "$work/seeds/$name"
    wast2json --enable-all "$script" -o "$work/seeds/$name/$name.json" >/dev/null 2>&1 ||
      wast2json "$script" -o "$work/seeds/$name/$name.json" >/dev/null 2>&1 || true
  done
fi
find "$work/seeds" -name '*.wasm' -exec cp {} "$work/corpus/" \;

for sym in llvm-symbolizer-16 llvm-symbolizer; do
  if command -v $sym >/dev/null 2>&1; then
    export ASAN_SYMBOLIZER_PATH=$(command -v $sym)
    break
  fi
done

# Fail on the first crash; the corpus grows across runs.
exec "$work/novra-wasm-fuzz" -max_total_time="$seconds" -timeout="${NOVRA_FUZZ_INPUT_TIMEOUT:-240}" -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus"
