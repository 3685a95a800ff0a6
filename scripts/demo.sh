#!/usr/bin/env bash
# Shows what the module can do so far, through pkcs11-tool.
set -euo pipefail
cd "$(dirname "$0")/.."
MODULE=build/lib/libvantoriaa_pkcs11.so
echo "== module information and slots (pkcs11-tool --show-info --list-slots)"
# --list-slots ends pkcs11-tool after the listing; --show-info alone would go
# on to look for a token and fail where no token is attached.
pkcs11-tool --module "$MODULE" --show-info --list-slots
