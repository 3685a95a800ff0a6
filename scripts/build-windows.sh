#!/usr/bin/env bash
# build-windows.sh [win32|win64]: cross-builds for Windows with mingw-w64,
# against an mbed TLS cross-built here from Debian's source package (nothing
# of that source is committed), then checks each file's format, exports and
# imports.
#
# win32 (default): the shipped 32-bit build, into build/win32/bin: the module
#   vantoriaa_pkcs11.dll, the token-manager library keywarden.dll and the
#   operator tools token_init.exe and token_init_settings.exe.
# win64: the 64-bit build the tests run in under Wine, into build/win64/bin:
#   the module (and its test variants), the simulator's winscard.dll,
#   keywarden.dll, token_init.exe and the test programs (GoogleTest
#   cross-built from Debian's source in the build).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
VARIANT=${1:-win32}
case $VARIANT in
  win32) PRESET=windows; ARCH=i686; PE_FORMAT=pei-i386; PE_NAME="PE32 i386" ;;
  win64) PRESET=win64; ARCH=x86_64; PE_FORMAT=pei-x86-64; PE_NAME="PE32+ x86-64" ;;
  *) echo "usage: $0 [win32|win64]" >&2; exit 2 ;;
esac
WIN=$ROOT/build/$VARIANT
SRC=$ROOT/build/windows-src
MBED_BUILD=$WIN/mbedtls-build
MBED_INSTALL=$WIN/mbedtls-install
USER_CONFIG=$ROOT/cmake/mbedtls_win32_config.h
TOOLCHAIN=$ROOT/cmake/mingw-$ARCH.cmake
JOBS=${JOBS:-2}
SUDO=$([ "$(id -u)" = 0 ] || echo sudo)

# 1. A deb-src entry mirroring the configured Debian sources, so that
#    `apt-get source` works.
have_sources() { apt-cache showsrc mbedtls 2>/dev/null | grep -q '^Package: mbedtls'; }
if ! have_sources; then
  echo "== adding deb-src entries for the configured Debian sources"
  if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
    for f in /etc/apt/sources.list.d/*.sources; do
      case $f in *vantoriaa-deb-src.sources) continue ;; esac
      sed -E 's/^Types:.*/Types: deb-src/'  "$f"
      echo
    done | $SUDO tee /etc/apt/sources.list.d/vantoriaa-deb-src.sources >/dev/null
  fi
  if [ -f /etc/apt/sources.list ]; then
    sed -nE 's/^deb[[:space:]]+/deb-src /p' /etc/apt/sources.list |
      $SUDO tee /etc/apt/sources.list.d/vantoriaa-deb-src.list >/dev/null
  fi
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  have_sources || { echo "build-windows: no source package for mbedtls" >&2; exit 1; }
fi

# 2. mbed TLS source, once for both variants.
mkdir -p "$SRC"
MBED_SRC=$(find "$SRC" -maxdepth 1 -type d -name 'mbedtls-*' | head -n1)
if [ -z "$MBED_SRC" ]; then
  echo "== fetching the mbedtls source package"
  (cd "$SRC" && apt-get source -qq mbedtls)
  MBED_SRC=$(find "$SRC" -maxdepth 1 -type d -name 'mbedtls-*' | head -n1)
fi

# 3. Cross-build and install it, again whenever the option file changes.
STAMP=$MBED_INSTALL/.config-$(sha256sum "$USER_CONFIG" | cut -c1-16)
if [ ! -f "$STAMP" ]; then
  echo "== cross-building mbed TLS ($(basename "$MBED_SRC"), $ARCH)"
  rm -rf "$MBED_BUILD" "$MBED_INSTALL"
  cmake -S "$MBED_SRC" -B "$MBED_BUILD" \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$MBED_INSTALL" \
    -DENABLE_PROGRAMS=OFF -DENABLE_TESTING=OFF \
    -DMBEDTLS_FATAL_WARNINGS=OFF \
    -DCMAKE_C_FLAGS="-DMBEDTLS_USER_CONFIG_FILE='\"$USER_CONFIG\"'" >/dev/null
  cmake --build "$MBED_BUILD" -j "$JOBS" >/dev/null
  cmake --install "$MBED_BUILD" >/dev/null
  # The module's code sees the same options as the library was built with.
  cp "$USER_CONFIG" "$MBED_INSTALL/include/mbedtls/vt_user_config.h"
  touch "$STAMP"
fi

# 4. The build itself: everything for win32; for win64 only the test
#    programs that run under Wine (vt_tests: with what they load and run) and
#    the files checked below.
cmake --preset "$PRESET" >/dev/null
if [ "$VARIANT" = win32 ]; then
  echo "== cross-building the module, KeyWarden and token_init"
  cmake --build --preset "$PRESET" -j "$JOBS"
else
  echo "== cross-building the module, the simulator's winscard.dll, KeyWarden, token_init and the tests"
  cmake --build --preset "$PRESET" -j "$JOBS" --target vt_tests vantoriaa_pkcs11 vtsim_pcsc keywarden token_init
fi

dump_of() { "$ARCH-w64-mingw32-objdump" -p "$1"; }
is_pe() { grep -q "file format $PE_FORMAT\$" <<<"$1"; }
# The names a DLL exports.
exports_in() { awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^\t\[/ {print $NF} on && /^$/ {on=0}' <<<"$1"; }
# The names a program imports from the DLL named $2.
imports_in() {
  awk -v dll="$2" '
    /^\tDLL Name: / {on = (tolower($3) == tolower(dll)); head=0; next}
    on && /Hint\/Ord/ {head=1; next}
    on && head && /^\t[0-9a-f]+/ {print $NF; next}
    on && head && /^$/ {on=0}' <<<"$1"
}
# The DLLs a file imports from.
dlls_of() { sed -nE 's/^\tDLL Name: //p' <<<"$1"; }
fail() { echo "build-windows: $*" >&2; exit 1; }
# Each binary ships alone: no C++ or threads runtime DLL beside it.
check_self_contained() {
  local runtime
  runtime=$(dlls_of "$2" | grep -iE '^(libwinpthread|libstdc\+\+|libgcc)' || true)
  [ -z "$runtime" ] || fail "$1 imports runtime DLLs: $(tr '\n' ' ' <<<"$runtime")"
}

# 5. A DLL that exports the 68 C_ and 15 M_ functions by their plain names.
DLL=$WIN/bin/vantoriaa_pkcs11.dll
dump=$(dump_of "$DLL")
is_pe "$dump" || fail "$DLL is not $PE_NAME"
check_self_contained "$DLL" "$dump"
exports=$(exports_in "$dump")
c_count=$(grep -c '^C_' <<<"$exports" || true)
m_count=$(grep -c '^M_' <<<"$exports" || true)
total=$(grep -c . <<<"$exports" || true)
if [ "$c_count" != 68 ] || [ "$m_count" != 15 ] || [ "$total" != 83 ]; then
  fail "expected 68 C_ and 15 M_ exports (83 in all) in $DLL, found $c_count, $m_count ($total):
$exports"
fi
echo "== $DLL: $PE_NAME, 83 undecorated exports, no runtime DLL"
module_winscard_imports=$(imports_in "$dump" winscard.dll | sort)

if [ "$VARIANT" = win64 ]; then
  # 6. The simulator's winscard.dll offers every WinSCard name the module
  #    imports, the ANSI (A) names among them, and the T=0, T=1 and raw
  #    protocol records.
  SIM=$WIN/bin/winscard.dll
  dump=$(dump_of "$SIM")
  is_pe "$dump" || fail "$SIM is not $PE_NAME"
  sim_exports=$(exports_in "$dump" | sort)
  wanted=$(printf '%s\n' $module_winscard_imports SCardListReadersA SCardConnectA SCardStatusA \
    SCardGetStatusChangeA SCardListCardsA SCardCancel g_rgSCardT0Pci g_rgSCardT1Pci g_rgSCardRawPci | sort -u)
  missing=$(comm -23 <(echo "$wanted") <(echo "$sim_exports"))
  [ -z "$missing" ] || fail "$SIM lacks exports: $(tr '\n' ' ' <<<"$missing")"
  echo "== $SIM: $PE_NAME, exports the $(grep -c . <<<"$wanted") WinSCard names the module needs"
fi

# 7. keywarden.dll exports exactly KeyWarden's five functions by their plain
#    names, and token_init.exe, a GUI program, imports exactly those.
KEYWARDEN_FUNCTIONS=$(printf '%s\n' init_pkcs11 token_connect token_find token_format uninit_pkcs11)
KW=$WIN/bin/keywarden.dll
dump=$(dump_of "$KW")
is_pe "$dump" || fail "$KW is not $PE_NAME"
check_self_contained "$KW" "$dump"
exports=$(exports_in "$dump" | sort)
[ "$exports" = "$KEYWARDEN_FUNCTIONS" ] || fail "$KW exports
$exports
instead of
$KEYWARDEN_FUNCTIONS"
echo "== $KW: $PE_NAME, exports $(tr '\n' ' ' <<<"$exports")"

EXE=$WIN/bin/token_init.exe
dump=$(dump_of "$EXE")
is_pe "$dump" || fail "$EXE is not $PE_NAME"
check_self_contained "$EXE" "$dump"
grep -qE '^Subsystem[[:space:]]+0+2[[:space:]]+\(Windows GUI\)' <<<"$dump" || fail "$EXE is not a GUI program"
imports=$(imports_in "$dump" keywarden.dll | sort)
[ "$imports" = "$KEYWARDEN_FUNCTIONS" ] || fail "$EXE imports from keywarden.dll
$imports
instead of
$KEYWARDEN_FUNCTIONS"
echo "== $EXE: $PE_NAME GUI, imports $(tr '\n' ' ' <<<"$imports")from keywarden.dll"

[ "$VARIANT" = win32 ] || exit 0

# 8. token_init_settings.exe, the settings command of the shipped build.
SETTINGS=$WIN/bin/token_init_settings.exe
dump=$(dump_of "$SETTINGS")
is_pe "$dump" || fail "$SETTINGS is not $PE_NAME"
check_self_contained "$SETTINGS" "$dump"
grep -qE '^Subsystem[[:space:]]+0+3[[:space:]]+\(Windows CUI\)' <<<"$dump" || fail "$SETTINGS is not a console program"
echo "== $SETTINGS: $PE_NAME console, no runtime DLL"
