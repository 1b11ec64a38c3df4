#!/bin/sh
# Stands in for the core test suite when its scripts are not there: skipped
# (exit 77) on a plain clone, a failure under CI=true where the suite must run.
# usage: spectest_missing.sh SUITE_DIR
suite=$1
echo "WebAssembly core test suite not found: put its .wast scripts in $suite (or configure with -DNOVRA_WASM_SUITE=DIR or set NOVRA_WASM_SUITE)"
if [ "${CI:-}" = "true" ]; then
  exit 1
fi
exit 77
