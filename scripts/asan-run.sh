#!/usr/bin/env bash
# asan-run.sh PROGRAM [ARGS...]: runs a test program of the AddressSanitizer
# build, as ctest's launcher for that build.
#
# GCC 12's LeakSanitizer sometimes crashes in its own tracer while it scans
# memory at exit ("Tracer caught signal 11" at an address below one page), after
# the program has finished and passed; on some machines it does so every time
# for a given program. The program's own result is what the test is about, so
# such a run is tried once more, and if the tracer crashes again the run counts
# by what the program printed: it passes only when GoogleTest reported a pass
# (or listed the tests) and no sanitizer reported an error. A real leak report,
# an AddressSanitizer or UndefinedBehaviorSanitizer error, or a failed case
# still fails the run.
set -uo pipefail

log=$(mktemp)
trap 'rm -f "$log"' EXIT

tracer_crashed_after_a_pass() {
  grep -q 'Tracer caught signal' "$log" &&
    grep -q 'LeakSanitizer has encountered a fatal error' "$log" &&
    ! grep -qE '\[  FAILED  \]|ERROR: (AddressSanitizer|LeakSanitizer: detected)|runtime error:' "$log" &&
    { grep -q '\[  PASSED  \]' "$log" || [[ " $* " == *" --gtest_list_tests "* ]]; }
}

for attempt in 1 2; do
  # Streamed as it comes, so that a run ctest stops on its timeout still shows its output.
  "$@" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  if [ "$status" -eq 0 ] || ! tracer_crashed_after_a_pass "$@"; then
    exit "$status"
  fi
  echo "asan-run: LeakSanitizer's tracer crashed at exit after the program passed (attempt $attempt)"
done
echo "asan-run: counted as passed without the leak check at exit"
exit 0
