#!/usr/bin/env bash
# Runs every benchmark program the build produced and prints its figures.
set -euo pipefail
cd "$(dirname "$0")/.."
found=0
for b in build/bin/bench_*; do
  [ -x "$b" ] || continue
  found=1
  echo "== $b"
  "$b"
done
[ "$found" = 1 ] || echo "no benchmarks built yet"
