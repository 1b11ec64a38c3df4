#!/usr/bin/env python3
"""Reads and writes one state document with Python's json, the reference the
vault state benchmark compares against. Prints "<parse seconds> <write seconds>"
as the best of a few runs."""
import json
import sys
import time

text = open(sys.argv[1], encoding="utf-8").read()
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
best_parse = best_write = float("inf")
for _ in range(runs):
    start = time.perf_counter()
    doc = json.loads(text)
    best_parse = min(best_parse, time.perf_counter() - start)
    start = time.perf_counter()
    out = json.dumps(doc, indent=2, ensure_ascii=False)
    best_write = min(best_write, time.perf_counter() - start)
assert len(out) > 0
print(f"{best_parse:.6f} {best_write:.6f}")
