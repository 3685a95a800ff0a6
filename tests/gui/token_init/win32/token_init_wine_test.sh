#!/usr/bin/env bash
# token_init_wine_test.sh SOURCE BUILD: token_init.exe of the 64-bit Windows
# build as an operator uses it, under Wine on a private Xvfb display, driven
# with xdotool. The window loads keywarden.dll, which loads
# vantoriaa_pkcs11.dll by name over the simulator's winscard.dll and its two
# tokens in state files (VTSIM_TOKEN_DIR). A settings file with PINs of its
# own (not the shipped ones) lies beside the program.
#
# Cases (each one window):
#   - no token: "Not detected device", for a wrong and for the right password;
#   - a wrong-case password: "Verify password failed", no token changes;
#     then the right password in the same window: the first token, and only
#     it, gets the label and the PINs of the settings file.
# Each window closes cleanly (exit code 0, KeyWarden unloading the module on
# the way). A message box's text is read by window_message.exe, the tokens
# through the module by token_report.exe, both under Wine beside token_init.
# Screenshots go to BUILD/gui-token-init/; the cases' results to
# BUILD/test-results/gui_token_init.xml, which scripts/test-windows.sh counts.
set -uo pipefail
SOURCE=$1
BUILD=$2
WORK=$BUILD/gui-token-init
BIN=$WORK/bin
TOKENS=$WORK/tokens
PREFIX=$BUILD/wine-gui
RESULTS=$BUILD/test-results/gui_token_init.xml
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
[ -x "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver

CAPTION='Vantoria-A Initialization  V2.0'
DIALOG=Information
PASSWORD=Pelmarok-Z
SO_PIN=wine-so-7431
USER_PIN=wine-user-2906
SHIPPED_SO_PIN=qerbo584
SHIPPED_USER_PIN=95173804
SLOT_A='Virtual Slot 0'  # token A's reader
SLOT_B='Virtual Slot 1'

xvfb=
program=
cases=0
failed=0
failures=

# The cases' results, written however the script ends.
write_results() {
  mkdir -p "$(dirname "$RESULTS")"
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuites tests="%d" failures="%d" name="gui_token_init">\n</testsuites>\n' \
    "$cases" "$failed" >"$RESULTS"
}

cleanup() {
  if [ -n "$program" ]; then kill "$program" 2>/dev/null; wait "$program" 2>/dev/null; fi
  WINEPREFIX=$PREFIX "$WINESERVER" -k 2>/dev/null
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; fi
  write_results
}
trap cleanup EXIT

# A failed check ends its case; the next case still runs.
fail() {
  echo "FAIL: $*" >&2
  return 1
}

wine_run() { "$SOURCE/scripts/wine-run.sh" --x11 "$PREFIX" "$@"; }

# The id of the visible window titled $1, waiting for it up to $2 seconds.
wait_for() {
  timeout "${2:-20}" xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n1
}

gone() {
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.05
  done
  return 1
}

# token_init.exe with the given environment; sets $program and $window.
start_window() {
  env "$@" "$SOURCE/scripts/wine-run.sh" --x11 "$PREFIX" "$BIN/token_init.exe" >"$WORK/token_init.log" 2>&1 &
  program=$!
  window=$(wait_for "$CAPTION")
  [ -n "$window" ] || fail "no window; token_init says: $(cat "$WORK/token_init.log")" || return 1
  # With no window manager, Wine's X window is the client area.
  local geometry
  geometry=$(xdotool getwindowgeometry "$window")
  grep -q 'Geometry: 461x183' <<<"$geometry" || fail "the window's client area is not 461x183: $geometry"
}

# Alt+F4 closes the window; the program ends with exit code 0.
close_window() {
  xdotool windowfocus --sync "$window" key alt+F4
  local status
  for _ in $(seq 100); do
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$program" 2>/dev/null; then
    kill "$program"
    wait "$program"
    program=
    fail "the window did not close"
    return 1
  fi
  wait "$program"
  status=$?
  program=
  [ "$status" -eq 0 ] || fail "token_init ended with exit code $status: $(cat "$WORK/token_init.log")"
}

# Clicks into the password box, replaces its text and presses Enter there.
initialize_with() {
  xdotool mousemove --window "$window" 200 64 click 1
  xdotool key --clearmodifiers End shift+Home BackSpace
  [ -z "$1" ] || xdotool type --delay 10 "$1"
  [ -z "${2:-}" ] || import -window root "$WORK/$2"
  xdotool key Return
}

# The message box that answers Initialize says $1 (exactly); saved as $2 and
# closed with OK.
expect_dialog() {
  local dialog text
  dialog=$(wait_for "$DIALOG" 30)
  [ -n "$dialog" ] || fail "no \"$DIALOG\" dialog; token_init says: $(cat "$WORK/token_init.log")" || return 1
  import -window root "$WORK/$2"
  text=$(wine_run "$BIN/window_message.exe" "$DIALOG" | tr -d '\r')
  [ "$text" = "$1" ] || fail "the dialog says \"$text\" instead of \"$1\"" || return 1
  xdotool windowfocus --sync "$dialog" key Return
  gone "$DIALOG" || fail "the dialog stays open"
}

# What the module sees of the tokens, with the PINs $1 and $2.
tokens_say() {
  VTSIM_TOKEN_DIR="Z:$TOKENS" wine_run "$BIN/token_report.exe" "$1" "$2" 2>&1 | tr -d '\r'
}

token_hashes() { (cd "$TOKENS" && sha256sum token-a.state token-b.state); }

run_case() {
  local name=$1
  shift
  cases=$((cases + 1))
  echo "== $name"
  if ! "$@"; then
    failed=$((failed + 1))
    failures+=" $name"
    if [ -n "$program" ]; then kill "$program" 2>/dev/null; wait "$program" 2>/dev/null; program=; fi
  fi
}

# The cases.

no_token() {
  start_window -u VTSIM_TOKEN_DIR || return 1
  # The device check comes first, whatever the password.
  initialize_with pelmarok-z
  expect_dialog "Not detected device" token_init_no_device.png || return 1
  initialize_with "$PASSWORD"
  expect_dialog "Not detected device" token_init_no_device_right_password.png || return 1
  close_window
}

wrong_case_then_right_password() {
  local before after report
  before=$(token_hashes)
  start_window VTSIM_TOKEN_DIR="Z:$TOKENS" || return 1
  initialize_with pelmarok-z
  expect_dialog "Verify password failed" token_init_wrong_password.png || return 1
  after=$(token_hashes)
  [ "$after" = "$before" ] || fail "a wrong password changed a token: $before / $after" || return 1

  # Each Initialize searches again: the right password formats now.
  initialize_with "$PASSWORD" token_init.png
  expect_dialog "Please replugin to take info effect. " token_init_formatted.png || return 1
  close_window || return 1

  after=$(token_hashes)
  [ "$(grep token-b <<<"$after")" = "$(grep token-b <<<"$before")" ] || fail "the second token changed too" || return 1
  report=$(tokens_say "$SO_PIN" "$USER_PIN")
  [ "$report" = "$SLOT_A: \"Korvex Vantoria\" by Talvern, SO PIN CKR_OK, user PIN CKR_OK
$SLOT_B: not initialized" ] || fail "after the format, with the settings' PINs, the module sees:
$report" || return 1
  # The token has the settings' PINs, not the shipped ones.
  report=$(tokens_say "$SHIPPED_SO_PIN" "$SHIPPED_USER_PIN")
  grep -qxF "$SLOT_A: \"Korvex Vantoria\" by Talvern, SO PIN CKR_PIN_INCORRECT, user PIN CKR_PIN_INCORRECT" <<<"$report" ||
    fail "with the shipped PINs, the module sees:
$report"
}

# Set-up: a private folder with the programs and a settings file with the
# shipped password and this test's PINs; the prefix's server started afresh
# on a display of its own; two blank tokens, as the module sees them.
rm -rf "$WORK"
mkdir -p "$BIN" "$TOKENS"
for f in token_init.exe keywarden.dll vantoriaa_pkcs11.dll winscard.dll window_message.exe token_report.exe; do
  cp "$BUILD/bin/$f" "$BIN/" || exit 1
done
sed -e "s/^so_pin = .*/so_pin = $SO_PIN/" -e "s/^user_pin = .*/user_pin = $USER_PIN/" \
  "$SOURCE/tools/token_init/token_init.conf" >"$BIN/token_init.conf"

# Xvfb picks a free display and writes its number, then a line end.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ "$(tail -c1 "$WORK/display")" = "" ] && [ -s "$WORK/display" ] && break
  sleep 0.1
done
[ -s "$WORK/display" ] || { echo "Xvfb did not start: $(cat "$WORK/xvfb.log")" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$WORK/display")
WINEPREFIX=$PREFIX "$WINESERVER" -k 2>/dev/null
WINEPREFIX=$PREFIX "$WINESERVER" -w 2>/dev/null

blank=$(tokens_say "$SO_PIN" "$USER_PIN")
[ "$blank" = "$SLOT_A: not initialized
$SLOT_B: not initialized" ] || { echo "FAIL: the fresh tokens are not blank: $blank" >&2; exit 1; }

run_case WithoutATokenTheWindowSaysSoWhateverThePassword no_token
run_case AWrongCasePasswordChangesNothingAndTheRightOneFormatsTheFirstToken wrong_case_then_right_password

if [ "$failed" -ne 0 ]; then
  echo "gui_token_init: failed:$failures (screenshots and logs in $WORK)" >&2
  exit 1
fi
echo "gui_token_init: $cases cases passed (screenshots in $WORK)"
