#!/usr/bin/env bash
# Stops exactly the processes scripts/pcsc-up.sh started (its supervisor, pcscd and the two
# bridges, by their recorded PIDs); the pcscd lock is released with them.
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${VT_BUILD_DIR:-$ROOT/build}"
exec "$ROOT/simulator/tools/vtsim-pcscd" stop --dir "$BUILD/tokens" --run-dir "$BUILD/pcsc"
