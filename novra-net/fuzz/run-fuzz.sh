#!/bin/sh
# Builds the gateway's handshake fuzzer with clang (libFuzzer, ASan, UBSan)
# and runs it for a bounded time, seeded with the inputs under corpus/.
# (libstdc++ 12 hides std::expected from clang 16 unless it is told that
# concepts are complete.)
# usage: run-fuzz.sh WORKDIR [SECONDS]
set -eu
work=$1
seconds=${2:-120}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cxx=${NOVRA_FUZZ_CXX:-clang++-16}

mkdir -p "$work/corpus"
flags="-std=gnu++2b -D__cpp_concepts=202002L -Wno-macro-redefined -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
n=$root/novra-net
c=$root/novra-core
$cxx $flags "$here/handshake_fuzz.cpp" \
  "$n/conf_parse.cpp" "$n/gateway_targets.cpp" "$n/net_error.cpp" "$n/relay_handshake.cpp" "$n/socket_io.cpp" \
  "$n/socks_handshake.cpp" "$n/tunnel_config.cpp" \
  "$c/base64.cpp" "$c/json_document.cpp" "$c/json_number.cpp" "$c/json_parse.cpp" "$c/json_read.cpp" \
  "$c/json_write.cpp" "$c/text.cpp" "$c/vault_scope.cpp" "$c/unicode_text.cpp" "$root/platform/os_error_text.cpp" \
  -lfmt -lutf8proc -o "$work/novra-net-fuzz"
cp "$here"/corpus/* "$work/corpus/"

for sym in llvm-symbolizer-16 llvm-symbolizer; do
  if command -v $sym >/dev/null 2>&1; then
    export ASAN_SYMBOLIZER_PATH=$(command -v $sym)
    break
  fi
done

# Fail on the first crash; the corpus grows across runs.
exec "$work/novra-net-fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus"
