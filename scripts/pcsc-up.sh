#!/usr/bin/env bash
# Starts a private pcscd with two simulated tokens attached through vsmartcard-vpcd:
#   "KorvexCryptoFIPS Token A 00 00"  <- build/tokens/token-a.state
#   "KorvexCryptoFIPS Token B 00 00"  <- build/tokens/token-b.state
# (each vpcd entry also brings an empty "... 00 01" reader). Token state files are created
# blank the first time and kept across down/up. scripts/pcsc-down.sh stops exactly what this
# started. Only one pcscd can run per machine: this holds /tmp/vantoriaa-pcscd.lock until
# pcsc-down (waiting up to VT_PCSCD_LOCK_WAIT seconds, default 600). A caller that already
# holds that lock sets VT_PCSCD_LOCKED=1.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${VT_BUILD_DIR:-$ROOT/build}"
RUN="$BUILD/pcsc"
TOKENS="$BUILD/tokens"
BRIDGE="$BUILD/bin/vtsim_bridge"
DRIVER="/usr/lib/pcsc/drivers/serial/libifdvpcd.so"
LOCK=/tmp/vantoriaa-pcscd.lock
PORT_A=0x8C7B
PORT_B=0x8C7D

# A process that has exited but waits to be reaped (a zombie) no longer counts.
alive() {
  local state
  [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null || return 1
  state=$(sed -n 's/^[0-9]* (.*) \(.\) .*/\1/p' "/proc/$1/stat" 2>/dev/null)
  [ "$state" != Z ]
}
pcscd_pids() {
  local f name
  for f in /proc/[0-9]*/comm; do
    read -r name 2>/dev/null <"$f" || continue
    if [ "$name" = pcscd ]; then f=${f#/proc/}; echo "${f%/comm}"; fi
  done
  return 0
}

if [ "${1:-}" = "--supervise" ]; then
  # The supervisor: parent of pcscd and both bridges, so that it reaps them at once on stop.
  children=()
  stop() {
    trap "" TERM INT
    for p in "${children[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    for p in "${children[@]}"; do wait "$p" 2>/dev/null || true; done
    exit 0
  }
  trap stop TERM INT
  /usr/sbin/pcscd --foreground --config "$RUN/reader.conf.d" >"$RUN/pcscd.log" 2>&1 &
  children+=($!)
  echo $! >"$RUN/pcscd.pid"
  "$BRIDGE" --state "$TOKENS/token-a.state" --port $((PORT_A)) --serial VTSIMA0000000001 >"$RUN/bridge-a.log" 2>&1 &
  children+=($!)
  echo $! >"$RUN/bridge-a.pid"
  "$BRIDGE" --state "$TOKENS/token-b.state" --port $((PORT_B)) --serial VTSIMB0000000002 >"$RUN/bridge-b.log" 2>&1 &
  children+=($!)
  echo $! >"$RUN/bridge-b.pid"
  while :; do wait || true; done
fi

[ -x "$BRIDGE" ] || { echo "pcsc-up: $BRIDGE is missing (run make first)" >&2; exit 1; }
[ -x /usr/sbin/pcscd ] || { echo "pcsc-up: pcscd is not installed (make deps)" >&2; exit 1; }
[ -e "$DRIVER" ] || { echo "pcsc-up: $DRIVER is missing (vsmartcard-vpcd; make deps)" >&2; exit 1; }
mkdir -p "$RUN" "$TOKENS"

if alive "$(cat "$RUN/supervisor.pid" 2>/dev/null || true)"; then
  echo "pcsc-up: already running (scripts/pcsc-down.sh stops it)"
  exit 0
fi

if [ "${VT_PCSCD_LOCKED:-0}" != 1 ]; then
  exec 9>>"$LOCK"
  if ! flock -n 9; then
    echo "pcsc-up: waiting for $LOCK (another pcscd user is running)" >&2
    flock -w "${VT_PCSCD_LOCK_WAIT:-600}" 9 || { echo "pcsc-up: gave up waiting for $LOCK" >&2; exit 1; }
  fi
fi

# A pcscd we did not start (a system service, or an orphan still being reaped) holds the socket.
for _ in $(seq 50); do [ -z "$(pcscd_pids)" ] && break; sleep 0.1; done
if [ -n "$(pcscd_pids)" ]; then
  echo "pcsc-up: another pcscd is running (pid $(pcscd_pids | tr '\n' ' ')); stop it first" >&2
  exit 1
fi

# Two vpcd entries, each with its own copy of the driver (a shared copy would share its state).
rm -rf "$RUN/reader.conf.d" "$RUN/drivers"
mkdir -p "$RUN/reader.conf.d" "$RUN/drivers"
cp "$(readlink -f "$DRIVER")" "$RUN/drivers/libifdvpcd-a.so"
cp "$(readlink -f "$DRIVER")" "$RUN/drivers/libifdvpcd-b.so"
cat >"$RUN/reader.conf.d/vtsim" <<CONF
FRIENDLYNAME "KorvexCryptoFIPS Token A"
DEVICENAME /dev/null:$PORT_A
LIBPATH $RUN/drivers/libifdvpcd-a.so
CHANNELID $PORT_A

FRIENDLYNAME "KorvexCryptoFIPS Token B"
DEVICENAME /dev/null:$PORT_B
LIBPATH $RUN/drivers/libifdvpcd-b.so
CHANNELID $PORT_B
CONF

setsid "$0" --supervise </dev/null >"$RUN/supervisor.log" 2>&1 &
echo $! >"$RUN/supervisor.pid"
exec 9>&-  # the supervisor and its children keep the lock until they end

# Ready when both tokens answer in their readers.
for _ in $(seq 100); do
  if listing=$(opensc-tool -l 2>/dev/null) &&
     grep -q "Yes.*KorvexCryptoFIPS Token A 00 00" <<<"$listing" &&
     grep -q "Yes.*KorvexCryptoFIPS Token B 00 00" <<<"$listing"; then
    echo "pcsc-up: pcscd $(cat "$RUN/pcscd.pid"), tokens in \"KorvexCryptoFIPS Token A 00 00\" and \"KorvexCryptoFIPS Token B 00 00\""
    exit 0
  fi
  sleep 0.1
done
echo "pcsc-up: the readers did not come up; see $RUN/*.log" >&2
"$ROOT/scripts/pcsc-down.sh" >&2 || true
exit 1
