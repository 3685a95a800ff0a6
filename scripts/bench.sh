#!/usr/bin/env bash
# Runs the benchmarks: the module beside SoftHSM2 through PKCS#11 (tables on
# the console, build/bench/report.md and build/bench/ratios.svg), then the
# module's engines beside mbed TLS and OpenSSL (build/bench/engines.md), the
# default lock beside the machine-wide named mutex (build/bench/lock.md), and
# processes and threads side by side, beside SoftHSM2 (build/bench/processes.md).
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
for b in build/bin/bench_pkcs11 build/bin/bench_engines build/bin/bench_lock build/bin/bench_processes; do
  if [ ! -x "$b" ]; then
    echo "$b is not built" >&2
    status=1
    continue
  fi
  echo "== $b"
  "$b" || status=1
done
exit $status
