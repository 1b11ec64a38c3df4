#!/bin/sh
# Converts one core test script with wast2json and runs it under novra-wasm.
# usage: spectest_run.sh SCRIPT.wast OUTDIR NOVRA_WASM
set -eu
script=$1
out=$2
tool=$3
name=$(basename "$script" .wast)
rm -rf "$out"
mkdir -p "$out"
# wabt 1.0.32's --enable-all turns on the function-references proposal, under
# which a few 2.0 scripts (ref.func typed as funcref) no longer convert; those
# are converted with the default feature set, which is exactly 2.0.
if ! wast2json --enable-all "$script" -o "$out/$name.json" 2>"$out/wast2json.log"; then
  echo "wast2json --enable-all rejected $name (see below); converting with the default 2.0 features"
  cat "$out/wast2json.log"
  rm -f "$out"/*
  wast2json "$script" -o "$out/$name.json"
fi
exec "$tool" spectest "$out"
