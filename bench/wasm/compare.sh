#!/bin/sh
# CPU-bound C guests natively, under novra-wasm and under wabt's wasm-interp.
# Prints seconds per unit of work and the two ratios. wasm-interp is about two
# orders slower, so it runs a smaller amount of the same work and every time
# is divided by the work done.
# usage: compare.sh BUILD_DIR [WORKDIR]
set -eu
build=$1
work=${2:-$build/bench/wasm-compare}
here=$(cd "$(dirname "$0")" && pwd)
runner=$build/bench/bench-wasm-run-export
mkdir -p "$work"

now() { date +%s.%N; }

# name big-scale small-scale
set -- "sha256 200 10" "matmul 40 2" "mix 3000 60"
printf '%-8s %12s %12s %12s %10s %12s\n' guest native-s novra-s interp-s novra/nat interp/novra
for guest in "$@"; do
  set -- $guest
  name=$1 big=$2 small=$3
  src=$here/$name.c
  clang -O2 -DNATIVE -DSCALE=$big "$src" -o "$work/$name.native"
  for s in $big $small; do
    clang --target=wasm32 -O2 -nostdlib -Wl,--no-entry -Wl,--export=run -DSCALE=$s "$src" -o "$work/$name.$s.wasm"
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
  novra_result=${novra_out%% *}
  if [ "$novra_result" != "$native_out" ]; then
    echo "$name: novra-wasm gave $novra_result, native $native_out" >&2
    exit 1
  fi
  awk -v n="$name" -v b="$big" -v s="$small" -v tn="$nat_t" -v tv="$nov_t" -v ti="$itp_t" 'BEGIN {
    nat = tn / b; nov = tv / b; itp = ti / s;
    printf "%-8s %12.5f %12.5f %12.5f %10.1f %12.1f\n", n, nat, nov, itp, nov / nat, itp / nov }'
done
