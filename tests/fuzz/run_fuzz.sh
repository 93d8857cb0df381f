#!/usr/bin/env bash
# Builds the libFuzzer harnesses (fuzz preset, clang 14) and fuzzes each for the given number of
# seconds (default 60), starting from its committed seed corpus: the library (exchange_fuzz,
# corpus/), the trace reader (trace_fuzz, trace_corpus/) and the scenario reader
# (scenario_fuzz, scenario_corpus/). New inputs go to working corpora in the build tree, never
# into the committed ones. Prints the executions of each; exits non-zero when a harness found a
# fault (the input is left in build/fuzz/crashes/).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc 2>/dev/null | awk '{print ($1 > 8 ? 8 : $1)}')"

mkdir -p build/fuzz/crashes
failed=0
for harness in exchange:corpus trace:trace_corpus scenario:scenario_corpus; do
    name=${harness%%:*}
    seeds=tests/fuzz/${harness#*:}
    # The library's working corpus keeps the name it has always had.
    work=build/fuzz/corpus
    [ "$name" = exchange ] || work=build/fuzz/corpus-$name
    mkdir -p "$work"
    log=build/fuzz/fuzz-$name.log
    status=0
    "build/fuzz/tests/fuzz/${name}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="build/fuzz/crashes/$name-" "$work" "$seeds" >"$log" 2>&1 || status=$?
    runs=$(grep -o '^Done [0-9]* runs in [0-9]* second' "$log" | tail -1 || true)
    if [ "$status" -ne 0 ] || [ -z "$runs" ]; then
        tail -40 "$log" >&2
        echo "fuzz: ${name}_fuzz FAILED (see $log and build/fuzz/crashes/)" >&2
        failed=1
        continue
    fi
    echo "fuzz: ${name}_fuzz: ${runs#Done }s, no fault found"
done
exit "$failed"
