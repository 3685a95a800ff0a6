#!/usr/bin/env bash
# Runs every fuzz target of the fuzz build (build/fuzz/fuzz/fuzz_*) for a
# bounded time each: FUZZ_SECONDS (default 60), or the targets named as
# arguments only. Each starts from its committed seed corpus (fuzz/corpus/<name>)
# and keeps what it finds new in build/fuzz/corpus/<name>; a crash, a leak, a
# time-out or a broken invariant is written to build/fuzz/findings/ and fails
# the run. Prints the executions and coverage of every target.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
bin=build/fuzz/fuzz
mkdir -p build/fuzz/findings
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$bin"/fuzz_*; do [ -x "$t" ] && targets+=("$(basename "$t" | sed 's/^fuzz_//')"); done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz target built (make fuzz builds them)"; exit 1; }

failed=()
summary=()
for name in "${targets[@]}"; do
  work="build/fuzz/corpus/$name"
  mkdir -p "$work"
  log="build/fuzz/findings/$name.log"
  echo "== $name: ${seconds}s"
  "$bin/fuzz_$name" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/findings/$name-" "$work" "fuzz/corpus/$name" >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
  line="$name: ${runs:-?} runs, ${cov:-cov: ?}, corpus $(ls "$work" | wc -l) inputs"
  if [ $status -ne 0 ]; then
    failed+=("$name")
    line="$line, FINDING (exit $status, see $log)"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)' "$log" | head -5
  fi
  echo "$line"
  summary+=("$line")
done
echo "== summary"
printf '  %s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "findings in: ${failed[*]}"
  exit 1
fi
echo "no finding"
