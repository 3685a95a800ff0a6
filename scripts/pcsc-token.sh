#!/usr/bin/env bash
# Pulls one simulated token out of the pcscd that scripts/pcsc-up.sh started, or puts it
# back: `pcsc-token.sh stop a` ends token A's bridge (its reader stays, empty), `pcsc-token.sh
# start a` runs the bridge again with the same state file. `b` for token B. pcsc-down stops a
# restarted bridge like the others. VT_BUILD_DIR selects another build directory.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${VT_BUILD_DIR:-$ROOT/build}"
RUN="$BUILD/pcsc"
action=${1:-}
token=${2:-}
case "$action:$token" in
  stop:a | stop:b | start:a | start:b) ;;
  *) echo "usage: $0 stop|start a|b" >&2; exit 2 ;;
esac
pidfile="$RUN/bridge-$token.pid"
cmdfile="$RUN/bridge-$token.cmd"
alive() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null && ! grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null; }
pid=$(cat "$pidfile" 2>/dev/null || true)

if [ "$action" = stop ]; then
  alive "$pid" || { echo "pcsc-token: token $token is not running"; exit 0; }
  # Its command line, to start it again the same way.
  tr '\0' '\n' <"/proc/$pid/cmdline" >"$cmdfile"
  kill -TERM "$pid"
  for _ in $(seq 100); do alive "$pid" || break; sleep 0.02; done
  echo "pcsc-token: token $token pulled"
else
  alive "$pid" && { echo "pcsc-token: token $token is already in"; exit 0; }
  [ -s "$cmdfile" ] || { echo "pcsc-token: no stopped bridge for token $token" >&2; exit 1; }
  mapfile -t cmd <"$cmdfile"
  setsid "${cmd[@]}" </dev/null >>"$RUN/bridge-$token.log" 2>&1 &
  echo $! >"$pidfile"
  echo "pcsc-token: token $token inserted"
fi
