#!/usr/bin/env bash
# wine-run.sh [--x11] PREFIX PROGRAM [ARGS...]: runs a Windows program of the
# 64-bit build under Wine, as ctest's emulator for that build.
#
# PREFIX is a private Wine prefix inside the build tree, made on first use:
# headless (the null display driver, so hidden windows work without X), or
# with --x11 Wine's X11 driver on the display in DISPLAY, for windows that a
# test drives (a prefix keeps the driver it was made with; its Wine server
# keeps the display it started on).
# The simulator's winscard.dll beside the program replaces Wine's own.
set -euo pipefail
driver=null
if [ "${1:-}" = --x11 ]; then
  driver=x11
  shift
fi
prefix=$1
shift
WINE64=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
[ -x "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="winscard=n;${WINEDLLOVERRIDES:-}"
unset WAYLAND_DISPLAY
[ "$driver" = x11 ] || unset DISPLAY

if [ ! -f "$prefix/.vt-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.vt-ready" ]; then
      rm -rf "$prefix"
      # No Mono or Gecko: nothing here needs them, and Wine would look for them.
      WINEDLLOVERRIDES="mscoree,mshtml=" "$WINE64" wineboot -i >/dev/null 2>&1
      "$WINE64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "$driver" /f >/dev/null 2>&1
      # A crashing program ends at once instead of waiting in the debugger.
      "$WINE64" reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >/dev/null 2>&1
      # The server reads the driver setting when it starts again.
      "$WINESERVER" -k 2>/dev/null || true
      "$WINESERVER" -w 2>/dev/null || true
      touch "$prefix/.vt-ready"
    fi
  ) 9>"$prefix.lock"
fi

# One server for the whole run: a fresh one costs seconds to start. It stays
# 30 s after its last program (a second start while it runs does nothing).
# Wine's own services come up with the first program and would keep its
# output open as long as they run: wineboot starts them here, without it
# (about half a second when they already run).
"$WINESERVER" -p30 >/dev/null 2>&1 </dev/null || true
"$WINE64" wineboot >/dev/null 2>&1 </dev/null || true
exec "$WINE64" "$@"
