#!/usr/bin/env bash
# Builds the libFuzzer harness (fuzz preset, clang 14) and fuzzes for the given number of
# seconds (default 60), starting from the committed seed corpus. New inputs go to a working
# corpus in the build tree, never into the committed one. Prints the executions; exits non-zero
# when the harness found a fault (the input is left in build/fuzz/crashes/).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc 2>/dev/null | awk '{print ($1 > 8 ? 8 : $1)}')"

work=build/fuzz/corpus
mkdir -p "$work" build/fuzz/crashes
log=build/fuzz/fuzz.log
status=0
build/fuzz/tests/fuzz/exchange_fuzz -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/crashes/ "$work" tests/fuzz/corpus >"$log" 2>&1 || status=$?
runs=$(grep -o '^Done [0-9]* runs in [0-9]* second' "$log" | tail -1 || true)
if [ "$status" -ne 0 ] || [ -z "$runs" ]; then
    tail -40 "$log" >&2
    echo "fuzz: FAILED (see $log and build/fuzz/crashes/)" >&2
    exit 1
fi
echo "fuzz: ${runs#Done }s, no fault found"
