#!/usr/bin/env bash
# Shows what the module can do so far, through pkcs11-tool.
set -euo pipefail
cd "$(dirname "$0")/.."
MODULE=build/lib/libvantoriaa_pkcs11.so

echo "== module information (pkcs11-tool --show-info)"
# After the information pkcs11-tool looks for a token and exits non-zero when
# none is attached; the information itself is what this step shows.
info=$(pkcs11-tool --module "$MODULE" --show-info 2>/dev/null) || true
echo "$info"
for expected in "Cryptoki version 2.40" "Talvern Technology" "Talvern PKCS11# Library"; do
  grep -qF "$expected" <<<"$info" || { echo "demo: module information lacks \"$expected\"" >&2; exit 1; }
done

echo "== slots (pkcs11-tool --list-slots)"
pkcs11-tool --module "$MODULE" --list-slots
