#!/usr/bin/env bash
# Starts a private pcscd with two simulated tokens attached through vsmartcard-vpcd
# (simulator/tools/vtsim-pcscd, the command the simulator package installs):
#   "KorvexCryptoFIPS Token A 00 00"  <- build/tokens/token-a.state
#   "KorvexCryptoFIPS Token B 00 00"  <- build/tokens/token-b.state
# (each vpcd entry also brings an empty "... 00 01" reader). Token state files are created
# blank the first time and kept across down/up; the processes' files are in build/pcsc.
# scripts/pcsc-down.sh stops exactly what this started. Only one pcscd can run per machine:
# this holds /tmp/vantoriaa-pcscd.lock until pcsc-down (waiting up to VT_PCSCD_LOCK_WAIT
# seconds, default 600). A caller that already holds that lock sets VT_PCSCD_LOCKED=1.
# VT_BUILD_DIR selects another build directory (its bin/vtsim_bridge is the bridge).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${VT_BUILD_DIR:-$ROOT/build}"
BRIDGE="$BUILD/bin/vtsim_bridge"
[ -x "$BRIDGE" ] || { echo "pcsc-up: $BRIDGE is missing (run make first)" >&2; exit 1; }
# vtsim_readers lives beside the real bridge (a private build directory links only that).
READERS="$(dirname "$(readlink -f "$BRIDGE")")/vtsim_readers"
exec "$ROOT/simulator/tools/vtsim-pcscd" start --tokens 2 --dir "$BUILD/tokens" --run-dir "$BUILD/pcsc" \
  --bridge "$BRIDGE" --readers "$READERS"
