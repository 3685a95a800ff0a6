#!/usr/bin/env bash
# Builds the 64-bit Windows variant (scripts/build-windows.sh win64) and runs
# its test programs under Wine through ctest (preset win64), in a private
# Wine prefix inside the build tree. Ends with how many test cases ran.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
WIN=$ROOT/build/win64
RESULTS=$WIN/test-results

scripts/build-windows.sh win64

rm -f "$RESULTS"/*.xml
status=0
ctest --preset win64 -j "${JOBS:-2}" || status=$?

# Each program leaves its cases' results in an XML file of its own.
cases=0 failed=0 programs=0
for xml in "$RESULTS"/*.xml; do
  [ -f "$xml" ] || continue
  head=$(grep -o '<testsuites [^>]*' "$xml" | head -n1)
  cases=$((cases + $(sed -nE 's/.* tests="([0-9]+)".*/\1/p' <<<"$head")))
  failed=$((failed + $(sed -nE 's/.* failures="([0-9]+)".*/\1/p' <<<"$head")))
  programs=$((programs + 1))
done
WINEPREFIX=$WIN/wine /usr/lib/wine/wineserver64 -k 2>/dev/null || true
if [ "$status" -eq 0 ]; then
  echo "== test-windows: $cases test cases in $programs programs ran under Wine, all passed"
else
  echo "== test-windows: $cases test cases in $programs programs ran under Wine, $failed failed (a program that crashed counts none)" >&2
fi
exit "$status"
