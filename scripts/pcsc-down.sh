#!/usr/bin/env bash
# Stops exactly the processes scripts/pcsc-up.sh started (its supervisor, pcscd and the two
# bridges, by their recorded PIDs); the pcscd lock is released with them.
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${VT_BUILD_DIR:-$ROOT/build}"
RUN="$BUILD/pcsc"

pid_of() { cat "$RUN/$1.pid" 2>/dev/null || true; }
# A process that has exited but waits to be reaped (a zombie) no longer counts.
alive() {
  local state
  [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null || return 1
  state=$(sed -n 's/^[0-9]* (.*) \(.\) .*/\1/p' "/proc/$1/stat" 2>/dev/null)
  [ "$state" != Z ]
}

supervisor=$(pid_of supervisor)
others=("$(pid_of pcscd)" "$(pid_of bridge-a)" "$(pid_of bridge-b)")
if ! alive "$supervisor"; then
  stray=0
  for p in "${others[@]}"; do alive "$p" && stray=1; done
  if [ "$stray" = 0 ]; then
    echo "pcsc-down: nothing running"
    rm -f "$RUN"/*.pid
    exit 0
  fi
fi

alive "$supervisor" && kill -TERM "$supervisor"
# A bridge started again by pcsc-token.sh is not the supervisor's child.
for p in "${others[@]:1}"; do alive "$p" && kill -TERM "$p" 2>/dev/null; done
for _ in $(seq 100); do
  running=0
  for p in "$supervisor" "${others[@]}"; do alive "$p" && running=1; done
  [ "$running" = 0 ] && break
  sleep 0.05
done
for p in "$supervisor" "${others[@]}"; do
  if alive "$p"; then
    echo "pcsc-down: $p did not stop; killing it" >&2
    kill -KILL "$p" 2>/dev/null || true
  fi
done
rm -f "$RUN"/*.pid
echo "pcsc-down: stopped"
