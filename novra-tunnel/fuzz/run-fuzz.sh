#!/bin/sh
# Builds the tunnel helper's message fuzzer with clang (libFuzzer, ASan,
# UBSan) and runs it for a bounded time, seeded with the messages under
# corpus/. (libstdc++ 12 hides std::expected from clang 16 unless it is told
# that concepts are complete.)
# usage: run-fuzz.sh WORKDIR [SECONDS]
set -eu
work=$1
seconds=${2:-120}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cxx=${NOVRA_FUZZ_CXX:-clang++-16}

mkdir -p "$work/corpus"
flags="-std=gnu++2b -D__cpp_concepts=202002L -Wno-macro-redefined -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
t=$root/novra-tunnel
c=$root/novra-core
$cxx $flags "$here/message_fuzz.cpp" \
  "$t/noise/blake2s.cpp" "$t/noise/cookie.cpp" "$t/noise/handshake.cpp" "$t/noise/messages.cpp" \
  "$t/noise/primitives.cpp" "$t/noise/replay_window.cpp" "$t/stack/dns_message.cpp" "$t/ip_prefix.cpp" \
  "$t/wire/dial_messages.cpp" "$t/wire/helper_request.cpp" "$t/wire/helper_response.cpp" \
  "$t/wire/line_splitter.cpp" "$t/wire/message_text.cpp" "$t/wire/tunnel_config.cpp" \
  "$c/json_document.cpp" "$c/json_number.cpp" "$c/json_parse.cpp" "$c/json_read.cpp" "$c/json_write.cpp" \
  "$c/text.cpp" "$c/hex.cpp" \
  -lsodium -lfmt -lutf8proc -o "$work/novra-tunnel-fuzz"
cp "$here"/corpus/* "$work/corpus/"

for sym in llvm-symbolizer-16 llvm-symbolizer; do
  if command -v $sym >/dev/null 2>&1; then
    export ASAN_SYMBOLIZER_PATH=$(command -v $sym)
    break
  fi
done

# Fail on the first crash; the corpus grows across runs.
exec "$work/novra-tunnel-fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus"
