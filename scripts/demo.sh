#!/usr/bin/env bash
# Shows what the module can do so far, through pkcs11-tool.
set -euo pipefail
cd "$(dirname "$0")/.."
MODULE=build/lib/libvantoriaa_pkcs11.so
echo "== module information (pkcs11-tool --show-info)"
pkcs11-tool --module "$MODULE" --show-info
