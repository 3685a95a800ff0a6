#!/usr/bin/env bash
# package_test.sh BUILD LIBDIR: makes the packages of BUILD with cpack into
# BUILD/package-test and checks, failing at the first fault:
#   - where each package puts its files, and what it depends on (a server
#     taking vantoriaa-pkcs11 alone pulls in no toolkit);
#   - the p11-kit module file names the installed module and sits where
#     p11-kit looks for module files;
#   - dpkg installs all three into a scratch root; the module there answers
#     C_GetInfo, and the in-process module lists tokens created blank in
#     VTSIM_TOKEN_DIR and keeps them between processes (no pcscd, no root);
#   - remove leaves only the settings file (a conffile), purge leaves the
#     scratch root as it was before the installation.
set -euo pipefail
BUILD=$1
LIBDIR=$2
WORK="$BUILD/package-test"
ROOT="$WORK/root"
rm -rf "$WORK"
mkdir -p "$ROOT/var/lib/dpkg/info" "$ROOT/var/lib/dpkg/updates"
: >"$ROOT/var/lib/dpkg/status"

fail() { echo "FAIL: $*" >&2; exit 1; }
has() { grep -qxF -- "$2" <<<"$1" || fail "no \"$2\" in:"$'\n'"$1"; }
lacks() { ! grep -qF -- "$2" <<<"$1" || fail "\"$2\" should not be in:"$'\n'"$1"; }

cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/out" -D CPACK_OUTPUT_FILE_PREFIX="$WORK/out" >"$WORK/cpack.log" 2>&1 || { cat "$WORK/cpack.log"; fail cpack; }
deb() { echo "$WORK/out/$1_"*.deb; }
for p in vantoriaa-pkcs11 vantoriaa-token-init vantoriaa-simulator; do [ -f "$(deb $p)" ] || fail "$p was not made"; done
files() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}' | grep -v '/$' | sed 's|^\./|/|'; }

echo "== contents and dependencies"
module_files=$(files vantoriaa-pkcs11)
has "$module_files" "$LIBDIR/pkcs11/libvantoriaa_pkcs11.so"
has "$module_files" "/usr/share/p11-kit/modules/vantoriaa.module"
token_init_files=$(files vantoriaa-token-init)
for f in /usr/bin/token_init /usr/bin/token_init_settings "$LIBDIR/vantoriaa/libkeywarden.so" /etc/vantoriaa/token_init.conf; do
  has "$token_init_files" "$f"
done
has "$(dpkg-deb -I "$(deb vantoriaa-token-init)" conffiles)" /etc/vantoriaa/token_init.conf
simulator_files=$(files vantoriaa-simulator)
for f in /usr/bin/vtsim-pcscd /usr/bin/vtsim_bridge /usr/bin/vtsim_readers \
  "$LIBDIR/vantoriaa/libvantoriaa_pkcs11_sim.so" "$LIBDIR/vantoriaa/libvtsim_pcsc.so"; do
  has "$simulator_files" "$f"
done
depends() { dpkg-deb -f "$(deb "$1")" Depends | tr ',' '\n' | sed 's/^ *//; s/ *(.*//'; }
module_depends=$(depends vantoriaa-pkcs11)
for d in pcscd libpcsclite1 libmbedcrypto7; do has "$module_depends" "$d"; done
lacks "$module_depends" libwx
token_init_depends=$(depends vantoriaa-token-init)
has "$token_init_depends" vantoriaa-pkcs11
has "$token_init_depends" libwxgtk3.2-1
simulator_depends=$(depends vantoriaa-simulator)
for d in pcscd vsmartcard-vpcd; do has "$simulator_depends" "$d"; done

echo "== the p11-kit module file"
dpkg-deb -x "$(deb vantoriaa-pkcs11)" "$WORK/module"
module_file=$(cat "$WORK/module/usr/share/p11-kit/modules/vantoriaa.module")
has "$module_file" "module: $LIBDIR/pkcs11/libvantoriaa_pkcs11.so"
has "$module_file" "critical: no"
grep -qx 'priority: [0-9]*' <<<"$module_file" || fail "no priority in: $module_file"
[ "$(pkg-config --variable=p11_module_configs p11-kit-1)" = /usr/share/p11-kit/modules ] ||
  fail "p11-kit reads module files from $(pkg-config --variable=p11_module_configs p11-kit-1)"
[ "$(pkg-config --variable=p11_module_path p11-kit-1)" = "$LIBDIR/pkcs11" ] ||
  fail "p11-kit's module directory is $(pkg-config --variable=p11_module_path p11-kit-1)"

echo "== installed into a scratch root"
listing() { (cd "$ROOT" && find . -path ./var/lib/dpkg -prune -o -print | sort); }
before=$(listing)
dpkg --root="$ROOT" --force-depends -i "$(deb vantoriaa-pkcs11)" "$(deb vantoriaa-token-init)" \
  "$(deb vantoriaa-simulator)" >"$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log"; fail "dpkg -i"; }
installed=$(listing)
for f in $module_files $token_init_files $simulator_files; do has "$installed" ".$f"; done

info=$(pkcs11-tool --module "$ROOT$LIBDIR/pkcs11/libvantoriaa_pkcs11.so" --show-info 2>&1 || true)
has "$info" "Cryptoki version 2.40"
has "$info" "Manufacturer     Talvern Technology"
has "$info" "Library          Talvern PKCS11# Library (ver 2.0)"

# The in-process module over tokens in a directory of their own: created
# blank on first use, formatted in one process, seen formatted in the next.
sim=(pkcs11-tool --module "$ROOT$LIBDIR/vantoriaa/libvantoriaa_pkcs11_sim.so")
export VTSIM_TOKEN_DIR="$WORK/tokens"
slots=$("${sim[@]}" -L 2>&1) || fail "$slots"
[ "$(grep -c 'token state:   uninitialized' <<<"$slots")" = 2 ] || fail "not two blank tokens:"$'\n'"$slots"
[ -f "$VTSIM_TOKEN_DIR/token-a.state" ] && [ -f "$VTSIM_TOKEN_DIR/token-b.state" ] || fail "no state files"
out=$("${sim[@]}" --slot-index 0 --init-token --label Packaged --so-pin 12345678 2>&1) || fail "$out"
slots=$("${sim[@]}" -L 2>&1) || fail "$slots"
has "$slots" "  token label        : Packaged"
has "$slots" "  serial num         : VTSIMA0000000001"
unset VTSIM_TOKEN_DIR

echo "== removed, then purged"
dpkg --root="$ROOT" --remove vantoriaa-token-init vantoriaa-simulator vantoriaa-pkcs11 >>"$WORK/dpkg.log" 2>&1 ||
  { cat "$WORK/dpkg.log"; fail "dpkg --remove"; }
removed=$(listing)
left=$(comm -13 <(echo "$before") <(echo "$removed"))
[ "$left" = "$(printf './etc\n./etc/vantoriaa\n./etc/vantoriaa/token_init.conf')" ] ||
  fail "remove left more than the settings file:"$'\n'"$left"
dpkg --root="$ROOT" --purge vantoriaa-token-init >>"$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log"; fail "dpkg --purge"; }
[ "$(listing)" = "$before" ] || fail "purge left:"$'\n'"$(comm -13 <(echo "$before") <(listing))"
echo "packages install and remove cleanly"
