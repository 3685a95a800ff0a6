#!/usr/bin/env bash
# Pulls one simulated token out of the pcscd that scripts/pcsc-up.sh started, or puts it
# back: `pcsc-token.sh stop a` ends token A's bridge (its reader stays, empty), `pcsc-token.sh
# start a` runs the bridge again with the same state file. `b` for token B. pcsc-down stops a
# restarted bridge like the others. VT_BUILD_DIR selects another build directory.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${VT_BUILD_DIR:-$ROOT/build}"
case "${1:-}:${2:-}" in
  stop:a | stop:b) action=pull ;;
  start:a | start:b) action=insert ;;
  *) echo "usage: $0 stop|start a|b" >&2; exit 2 ;;
esac
exec "$ROOT/simulator/tools/vtsim-pcscd" "$action" "$2" --dir "$BUILD/tokens" --run-dir "$BUILD/pcsc" \
  --bridge "$BUILD/bin/vtsim_bridge"
