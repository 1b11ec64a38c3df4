#!/bin/sh
# CPU-bound C guests natively, under novra-wasm, under wabt's wasm-interp and
# under Node's V8. Prints seconds per unit of work and each runtime's time as
# a multiple of native. wasm-interp is about two orders slower, so it runs a
# smaller amount of the same work and every time is divided by the work done.
# sha256, matmul and mix are freestanding; sortmath and recurse are built
# against wasi-libc (malloc, qsort, libm) and still import nothing.
# usage: compare.sh BUILD_DIR [WORKDIR]
set -eu
build=$1
work=${2:-$build/bench/wasm-compare}
here=$(cd "$(dirname "$0")" && pwd)
runner=$build/bench/bench-wasm-run-export
mkdir -p "$work"

now() { date +%s.%N; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
# name big-scale small-scale kind
set -- "sha256 200 10 free" "matmul 40 2 free" "mix 3000 60 free" "sortmath 10 1 wasi" "recurse 40 2 wasi"
printf '%-8s %11s %11s %11s %11s %9s %9s %9s\n' guest native-s novra-s interp-s v8-s novra/nat interp/nat v8/nat
for guest in "$@"; do
  set -- $guest
  name=$1 big=$2 small=$3 kind=$4
  src=$here/$name.c
  clang -O2 -DNATIVE -DSCALE=$big "$src" -o "$work/$name.native" -lm
  for s in $big $small; do
    if [ "$kind" = wasi ]; then
      clang --target=wasm32-wasi -O2 -mexec-model=reactor -Wl,--export=run -DSCALE=$s "$src" -o "$work/$name.$s.wasm" -lm
    else
      clang --target=wasm32 -O2 -nostdlib -Wl,--no-entry -Wl,--export=run -DSCALE=$s "$src" -o "$work/$name.$s.wasm"
    fi
  done
  # Best of three runs each, against the noise of a shared machine.
  best() {
    b=""
    for i in 1 2 3; do
      s0=$(now)
      out=$("$@")
      s1=$(now)
      b=$(awk -v b="$b" -v d="$(awk -v a="$s0" -v c="$s1" 'BEGIN{print c-a}')" 'BEGIN{ if (b == "" || d < b) print d; else print b }')
    done
    last_out=$out
  }
  best "$work/$name.native"
  native_out=$last_out nat_t=$b
  best "$runner" "$work/$name.$big.wasm" run
  novra_out=$last_out nov_t=$b
  best wasm-interp --run-all-exports "$work/$name.$small.wasm"
  itp_t=$b
  best node "$here/run_export.mjs" "$work/$name.$big.wasm" run
  v8_out=$last_out v8_t=$b
  novra_result=${novra_out%% *}
  if [ "$novra_result" != "$native_out" ] || [ "$v8_out" != "$native_out" ]; then
    echo "$name: novra-wasm gave $novra_result, V8 $v8_out, native $native_out" >&2
    exit 1
  fi
  awk -v n="$name" -v b="$big" -v s="$small" -v tn="$nat_t" -v tv="$nov_t" -v ti="$itp_t" -v t8="$v8_t" 'BEGIN {
    nat = tn / b; nov = tv / b; itp = ti / s; v8 = t8 / b;
    printf "%-8s %11.5f %11.5f %11.5f %11.5f %9.1f %9.1f %9.1f\n", n, nat, nov, itp, v8, nov / nat, itp / nat, v8 / nat }'
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
