#!/bin/sh
# CPU-bound C guests natively, under novra-wasm, under wabt's wasm-interp and
# under Node's V8. Prints seconds per unit of work and each runtime's time as
# a multiple of native. wasm-interp is about two orders slower, so it runs a
# smaller amount of the same work and every time is divided by the work done;
# native runs eight times the work of novra-wasm, so that both runs last
# about as long and a slow spell of the machine weighs on them alike (the
# result is checked at novra-wasm's amount).
# sha256, matmul and mix are freestanding; sortmath and recurse are built
# against wasi-libc (malloc, qsort, libm) and still import nothing.
#
# sortmath's native is measured twice: against glibc, and against musl,
# whose qsort, string functions and libm wasi-libc is built from. glibc's
# qsort is a merge sort and musl's a smoothsort, which calls the comparison
# about 2.5 times as often here, and their libm differ too, so only the musl
# build runs natively the code that the guest runs; the glibc figure says
# what the program costs against the system's own libc. recurse spends most
# of its time in malloc and free, which wasi-libc takes from dlmalloc, the
# allocator of neither, so it has the glibc figure only. wordvm counts
# words in a hash table (strlen, memcmp, memcpy, qsort with strcmp) and runs
# a small switch-dispatched stack machine, also on wasi-libc; its native is
# the glibc one.
#
# hashchain is SHA-256 as C programs usually write it (a context, bytes fed
# one at a time, memcpy and memset), on wasi-libc.
#
# Each guest prints two rows: the best of the rounds and their median.
# Guests may be named with the amount to run, NAME:SCALE, to run only those:
# sortmath:35 matmul:120 wordvm:16 hashchain:100 are runs of about a second
# each.
# usage: compare.sh BUILD_DIR [WORKDIR [NAME[:SCALE]...]]
set -eu
build=$1
work=${2:-$build/bench/wasm-compare}
shift
[ $# -gt 0 ] && shift
here=$(cd "$(dirname "$0")" && pwd)
runner=$build/bench/bench-wasm-run-export
mkdir -p "$work"

now() { date +%s.%N; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
# name:big-scale:small-scale:kind:same-code-natively-with
all="sha256:200:10:free:- matmul:40:2:free:- mix:3000:60:free:- sortmath:10:1:wasi:musl recurse:40:2:wasi:-
wordvm:4:1:wasi:- hashchain:10:1:wasi:-"
if [ $# -gt 0 ]; then
  chosen=""
  for want in "$@"; do
    row=$(printf '%s\n' $all | grep "^${want%%:*}:") || { echo "no guest ${want%%:*}" >&2; exit 2; }
    case $want in *:*) row=$(echo "$row" | awk -F: -v b="${want#*:}" 'BEGIN { OFS = ":" } { $2 = b; print }') ;; esac
    chosen="$chosen $row"
  done
  all=$chosen
fi
set -- $all
musl=/usr/lib/x86_64-linux-musl
# clang against musl's headers and static libc, so that both natives come
# from the same compiler.
native_musl() {
  clang -O2 -static -nostdinc -nostdlib -isystem /usr/include/x86_64-linux-musl \
    -isystem "$(clang -print-resource-dir)/include" "$musl/crt1.o" "$musl/crti.o" "$@" \
    -L"$musl" -lc "$(clang -print-libgcc-file-name)" "$musl/crtn.o"
}
printf '%-9s %-6s %9s %9s %9s %9s %9s %9s %10s %9s %9s %9s %9s\n' guest round native-s musl-s novra-s interp-s v8-s novra/nat novra/musl interp/nat v8/nat v8/musl novra/v8
for guest in "$@"; do
  IFS=: read -r name big small kind libc <<EOF
$guest
EOF
  src=$here/$name.c
  long=$((big * 8))
  clang -O2 -DNATIVE -DSCALE=$big "$src" -o "$work/$name.native" -lm
  clang -O2 -DNATIVE -DSCALE=$long "$src" -o "$work/$name.native-long" -lm
  native_out=$("$work/$name.native")
  if [ "$libc" = musl ]; then
    native_musl -DNATIVE -DSCALE=$big "$src" -o "$work/$name.musl"
    native_musl -DNATIVE -DSCALE=$long "$src" -o "$work/$name.musl-long"
    musl_out=$("$work/$name.musl")
    if [ "$musl_out" != "$native_out" ]; then
      echo "$name: native with musl gave $musl_out, with glibc $native_out" >&2
      exit 1
    fi
  fi
  for s in $big $small; do
    if [ "$kind" = wasi ]; then
      clang --target=wasm32-wasi -O2 -mexec-model=reactor -Wl,--export=run -DSCALE=$s "$src" -o "$work/$name.$s.wasm" -lm
    else
      clang --target=wasm32 -O2 -nostdlib -Wl,--no-entry -Wl,--export=run -DSCALE=$s "$src" -o "$work/$name.$s.wasm"
    fi
  done
  # The runtimes take turns, seven rounds, and each keeps all its times:
  # the noise of a shared machine then falls on all of them alike.
  once() {
    s0=$(now)
    out=$("$@")
    s1=$(now)
    d=$(awk -v a="$s0" -v c="$s1" 'BEGIN{print c-a}')
  }
  nat_t="" musl_t="" nov_t="" itp_t="" v8_t=""
  for round in 1 2 3 4 5 6 7; do
    once "$work/$name.native-long"
    nat_t="$nat_t $d"
    if [ "$libc" = musl ]; then
      once "$work/$name.musl-long"
      musl_t="$musl_t $d"
    fi
    once "$runner" "$work/$name.$big.wasm" run
    novra_out=$out nov_t="$nov_t $d"
    once wasm-interp --run-all-exports "$work/$name.$small.wasm"
    itp_t="$itp_t $d"
    once node "$here/run_export.mjs" "$work/$name.$big.wasm" run
    v8_out=$out v8_t="$v8_t $d"
  done
  novra_result=${novra_out%% *}
  if [ "$novra_result" != "$native_out" ] || [ "$v8_out" != "$native_out" ]; then
    echo "$name: novra-wasm gave $novra_result, V8 $v8_out, native $native_out" >&2
    exit 1
  fi
  # The best and the median of a list of times.
  best() { printf '%s\n' $1 | sort -g | head -n 1; }
  median() { printf '%s\n' $1 | sort -g | awk '{ t[NR] = $1 } END { print NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'; }
  for pick in best median; do
    m_t=""
    [ -n "$musl_t" ] && m_t=$($pick "$musl_t")
    awk -v n="$name" -v r="$pick" -v b="$big" -v s="$small" -v tn="$($pick "$nat_t")" -v tm="$m_t" -v tv="$($pick "$nov_t")" \
        -v ti="$($pick "$itp_t")" -v t8="$($pick "$v8_t")" 'BEGIN {
      nat = tn / (b * 8); nov = tv / b; itp = ti / s; v8 = t8 / b;
      if (tm == "") { ms = "-"; nm = "-"; vm = "-" }
      else { m = tm / (b * 8); ms = sprintf("%.5f", m); nm = sprintf("%.2f", nov / m); vm = sprintf("%.2f", v8 / m) }
      printf "%-9s %-6s %9.5f %9s %9.5f %9.5f %9.5f %9.2f %10s %9.1f %9.2f %9s %9.2f\n", n, r, nat, ms, nov, itp, v8, nov / nat, nm, itp / nat, v8 / nat, vm, nov / v8 }'
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
