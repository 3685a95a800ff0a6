#!/usr/bin/env bash
# Shows the whole product on simulated tokens: the module information, then
# on two blank simulated tokens behind a private pcscd the slot list,
# formatting, the user PIN, a login with random numbers, a PIN change,
# objects stored, listed and read back after a restart, RSA and EC key pairs
# generated on the card that sign a file OpenSSL verifies, a self-signed
# certificate OpenSSL makes through the token, the token as NSS and p11-kit
# list it, and a waiting program that sees a token pulled and put back; then
# the operator's token_init window (under Xvfb, driven with xdotool) formats
# the first token again with the shipped settings (screenshots stay in
# build/demo); last, a one-screen summary of what was shown and checked.
# The tokens live in build/demo and start blank on every run; pcscd, the
# bridges, Xvfb and token_init are stopped at the end, whatever happens.
set -euo pipefail
cd "$(dirname "$0")/.."
MODULE=build/lib/libvantoriaa_pkcs11.so
DEMO="$PWD/build/demo"
SO_PIN=demo-so-pin
USER_PIN=demo-user-pin
NEW_USER_PIN=demo-new-pin

# What each step showed and checked, for the summary at the end.
SUMMARY=()
shown() { SUMMARY+=("$1"); }

# Runs pkcs11-tool with the module, showing the command (on stderr, so that
# piped output stays the tool's own).
p11() {
  { printf '$ pkcs11-tool'; printf ' %q' "$@"; printf '\n'; } >&2
  pkcs11-tool --module "$MODULE" "$@"
}

echo "== module information (pkcs11-tool --show-info)"
# After the information pkcs11-tool looks for a token and exits non-zero when
# none is attached; the information itself is what this step shows.
info=$(pkcs11-tool --module "$MODULE" --show-info 2>/dev/null) || true
echo "$info"
for expected in "Cryptoki version 2.40" "Talvern Technology" "Talvern PKCS11# Library"; do
  grep -qF "$expected" <<<"$info" || { echo "demo: module information lacks \"$expected\"" >&2; exit 1; }
done
shown "module information: Cryptoki 2.40, \"Talvern PKCS11# Library\""

echo "== two blank simulated tokens behind a private pcscd"
rm -rf "$DEMO"
mkdir -p "$DEMO/bin"
ln -s "$PWD/build/bin/vtsim_bridge" "$DEMO/bin/vtsim_bridge"
export VT_BUILD_DIR="$DEMO"
XVFB_PID=
TOKEN_INIT_PID=
cleanup() {
  for pid in $TOKEN_INIT_PID $XVFB_PID; do
    kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  scripts/pcsc-down.sh
}
trap cleanup EXIT
scripts/pcsc-up.sh

echo "== slots"
p11 --list-slots
echo "== format the first token"
p11 --init-token --label "Demo token" --so-pin "$SO_PIN"
echo "== the security officer sets the user PIN"
p11 --login --login-type so --so-pin "$SO_PIN" --init-pin --pin "$USER_PIN"
p11 --list-token-slots
echo "== the user logs in and draws 32 random bytes from the card"
p11 --login --pin "$USER_PIN" --generate-random 32 | od -An -tx1
echo "== the user changes the PIN; the old one no longer opens the token"
p11 --change-pin --pin "$USER_PIN" --new-pin "$NEW_USER_PIN"
if p11 --login --pin "$USER_PIN" --generate-random 8 >/dev/null; then
  echo "demo: the old PIN still logs in" >&2
  exit 1
fi
p11 --login --pin "$NEW_USER_PIN" --generate-random 8 | od -An -tx1
shown "token A formatted, user PIN set and changed (the old PIN refused), random bytes from the card"

echo "== the user stores a private data object, and an RSA key with its certificate made by OpenSSL"
printf 'A note only the token user may read.\n' > "$DEMO/note.txt"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$DEMO/key.pem" -subj "/CN=Demo User/O=Vantoriaa" \
  -days 365 -out "$DEMO/cert.pem" 2>/dev/null
openssl rsa -in "$DEMO/key.pem" -outform DER -out "$DEMO/key.der" 2>/dev/null
openssl x509 -in "$DEMO/cert.pem" -outform DER -out "$DEMO/cert.der"
p11 --login --pin "$NEW_USER_PIN" --write-object "$DEMO/note.txt" --type data --label note --private
p11 --login --pin "$NEW_USER_PIN" --write-object "$DEMO/key.der" --type privkey --id 01 --label "demo key"
p11 --login --pin "$NEW_USER_PIN" --write-object "$DEMO/cert.der" --type cert --id 01
echo "== without a login only the public objects show"
p11 --list-objects
echo "== pcscd and the bridges restart; the objects are read back from the card"
scripts/pcsc-down.sh
scripts/pcsc-up.sh
p11 --login --pin "$NEW_USER_PIN" --list-objects
p11 --login --pin "$NEW_USER_PIN" --read-object --type data --label note --output-file "$DEMO/note.out"
cat "$DEMO/note.out"
cmp "$DEMO/note.txt" "$DEMO/note.out" || { echo "demo: the data object came back changed" >&2; exit 1; }
shown "a private data object, an imported key and certificate: read back unchanged after pcscd restarted"

echo "== the card generates an RSA and an EC key pair; the private keys never leave it"
p11 --login --pin "$NEW_USER_PIN" --keypairgen --key-type rsa:2048 --id 10 --label "demo rsa"
p11 --login --pin "$NEW_USER_PIN" --keypairgen --key-type EC:prime256v1 --id 11 --label "demo ec"
printf 'A document the token signs.\n' > "$DEMO/document.txt"
for key in rsa:10:SHA256-RSA-PKCS ec:11:ECDSA-SHA256; do
  IFS=: read -r name id mechanism <<<"$key"
  echo "== sign with the $name key on the card; OpenSSL verifies with the public key read back from the token"
  p11 --read-object --type pubkey --id "$id" --output-file "$DEMO/$name.der"
  openssl pkey -pubin -inform DER -in "$DEMO/$name.der" -out "$DEMO/$name.pem"
  format=()
  [ "$name" = ec ] && format=(--signature-format openssl)
  p11 --login --pin "$NEW_USER_PIN" --sign -m "$mechanism" "${format[@]}" --id "$id" \
    --input-file "$DEMO/document.txt" --output-file "$DEMO/document.$name.sig"
  openssl dgst -sha256 -verify "$DEMO/$name.pem" -signature "$DEMO/document.$name.sig" "$DEMO/document.txt" ||
    { echo "demo: the $name signature does not verify" >&2; exit 1; }
done
shown "RSA 2048 and EC P-256 pairs generated on the card; their signatures verified by OpenSSL"

echo "== OpenSSL's pkcs11 engine makes a self-signed certificate with the RSA key on the card"
# The PIN is a demo value; a real user lets the engine ask for it.
PKCS11_MODULE_PATH="$MODULE" openssl req -x509 -new -engine pkcs11 -keyform engine \
  -key "pkcs11:token=Demo%20token;id=%10;type=private;pin-value=$NEW_USER_PIN" \
  -subj "/CN=Demo token/O=Vantoriaa" -days 30 -out "$DEMO/token-cert.pem" 2>"$DEMO/engine.log" ||
  { cat "$DEMO/engine.log" >&2; echo "demo: the engine made no certificate" >&2; exit 1; }
openssl x509 -in "$DEMO/token-cert.pem" -noout -subject -issuer -dates
openssl verify -CAfile "$DEMO/token-cert.pem" "$DEMO/token-cert.pem"
openssl x509 -in "$DEMO/token-cert.pem" -noout -pubkey | cmp - "$DEMO/rsa.pem" ||
  { echo "demo: the certificate does not carry the token's key" >&2; exit 1; }
openssl x509 -in "$DEMO/token-cert.pem" -outform DER -out "$DEMO/token-cert.der"
p11 --login --pin "$NEW_USER_PIN" --write-object "$DEMO/token-cert.der" --type cert --id 10 --label "demo rsa"
shown "a self-signed certificate signed on the card through OpenSSL's engine, stored beside its key"

echo "== NSS (Firefox, Thunderbird) lists the token and its certificates"
mkdir -p "$DEMO/nssdb"
certutil -N -d "sql:$DEMO/nssdb" --empty-password
modutil -dbdir "sql:$DEMO/nssdb" -add vantoriaa -libfile "$PWD/$MODULE" -force >/dev/null
modules=$(modutil -dbdir "sql:$DEMO/nssdb" -list)
sed -n '/vantoriaa/,/^---/p' <<<"$modules" | sed -n '1,12p'
! grep -q '%00' <<<"$modules" || { echo "demo: zero bytes in NSS's URIs" >&2; exit 1; }
echo "$NEW_USER_PIN" >"$DEMO/pin.txt"
nss_certs=$(certutil -L -d "sql:$DEMO/nssdb" -h "Demo token" -f "$DEMO/pin.txt" </dev/null)
echo "$nss_certs"
grep -q "Demo token:demo rsa" <<<"$nss_certs" || { echo "demo: NSS does not list the certificate" >&2; exit 1; }
certutil -K -d "sql:$DEMO/nssdb" -h "Demo token" -f "$DEMO/pin.txt" </dev/null
shown "NSS: module added with modutil (URIs without %00), certificates and keys listed by certutil"

echo "== p11-kit lists the module from a module file (as an installed package sets it up)"
# p11-kit reads a user's own module files only for users other than root: as
# root, ask as \"nobody\" with a home and a copy of the module in a scratch
# directory. Only that user's configuration counts.
P11HOME=$(mktemp -d /tmp/vt-demo-p11kit-XXXXXX)
mkdir -p "$P11HOME/.config/pkcs11/modules"
cp "$MODULE" "$P11HOME/libvantoriaa_pkcs11.so"
echo "user-config: only" >"$P11HOME/.config/pkcs11/pkcs11.conf"
printf 'module: %s\ncritical: no\n' "$P11HOME/libvantoriaa_pkcs11.so" >"$P11HOME/.config/pkcs11/modules/vantoriaa.module"
chmod -R a+rX "$P11HOME"
as_user=()
[ "$(id -u)" = 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
p11kit=$("${as_user[@]}" env HOME="$P11HOME" p11-kit list-modules)
rm -rf "$P11HOME"
sed -n '/^vantoriaa/,/^[^ ]/p' <<<"$p11kit" | sed -n '1,9p'
grep -q "token: Demo token" <<<"$p11kit" || { echo "demo: p11-kit does not list the token" >&2; exit 1; }
shown "p11-kit: the module and its tokens listed from a module file"

echo "== hot-plugging: a PyKCS11 program waits in C_WaitForSlotEvent while token B is pulled and put back"
/usr/bin/python3 tests/interop/slots/wait_for_slot_events.py "$MODULE" >"$DEMO/events.txt" 2>&1 &
waiter=$!
for _ in $(seq 100); do grep -q '^slots' "$DEMO/events.txt" && break; sleep 0.1; done
scripts/pcsc-token.sh stop b
for _ in $(seq 50); do grep -q 'event 1 absent' "$DEMO/events.txt" && break; sleep 0.1; done
scripts/pcsc-token.sh start b
for _ in $(seq 50); do grep -q 'event 1 present' "$DEMO/events.txt" && break; sleep 0.1; done
kill "$waiter" 2>/dev/null || true
wait "$waiter" 2>/dev/null || true
cat "$DEMO/events.txt"
grep -q 'event 1 absent' "$DEMO/events.txt" && grep -q 'event 1 present' "$DEMO/events.txt" ||
  { echo "demo: the waiting program did not see token B leave and come back" >&2; exit 1; }
shown "hot-plug: C_WaitForSlotEvent reported token B pulled and put back"

echo "== token_init: the operator types the access password in its window and presses Enter"
# The program as installed, with the shipped settings beside it, in a
# virtual X display of its own.
cp build/bin/token_init "$DEMO/bin/token_init"
cp tools/token_init/token_init.conf "$DEMO/bin/token_init.conf"
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$DEMO/display" 2>"$DEMO/xvfb.log" &
XVFB_PID=$!
for _ in $(seq 100); do [ -s "$DEMO/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$DEMO/display")"
"$DEMO/bin/token_init" >"$DEMO/token_init.log" 2>&1 &
TOKEN_INIT_PID=$!
window=$(timeout 10 xdotool search --sync --onlyvisible --name '^Vantoria-A Initialization  V2\.0$' | head -n1)
[ -n "$window" ] || { echo "demo: the token_init window did not show" >&2; exit 1; }
xdotool mousemove --window "$window" 200 64 click 1
xdotool type --delay 10 'Pelmarok-Z'
import -window "$window" "$DEMO/token_init.png"
xdotool key Return
dialog=$(timeout 30 xdotool search --sync --onlyvisible --name '^Information$' | head -n1)
[ -n "$dialog" ] || { echo "demo: token_init showed no answer" >&2; exit 1; }
import -window root "$DEMO/token_init_answer.png"
xdotool windowfocus --sync "$dialog" key Return
kill -TERM "$TOKEN_INIT_PID" && wait "$TOKEN_INIT_PID"
TOKEN_INIT_PID=
echo "screenshots: $DEMO/token_init.png (the window), $DEMO/token_init_answer.png (its answer)"
echo "== the first token now carries token_init's label and the PINs of its settings"
slots=$(p11 --list-token-slots)
echo "$slots"
grep -q "token label *: Korvex Vantoria" <<<"$slots" || { echo "demo: token_init did not format the token" >&2; exit 1; }
p11 --login --login-type so --so-pin qerbo584 --init-pin --pin 95173804
p11 --login --pin 95173804 --generate-random 8 | od -An -tx1
shown "token_init formatted token A from its window (screenshots in build/demo); its PINs work"

echo
echo "================================ summary ================================"
for line in "${SUMMARY[@]}"; do echo "  ok  $line"; done
echo "  tokens, logs and screenshots: $DEMO"
echo "========================================================================="
