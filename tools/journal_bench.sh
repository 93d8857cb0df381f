#!/usr/bin/env bash
# The journal's cost, each figure over three runs taken while a build runs beside them:
#   the instructions of each of the 34 functions with no journal, against the library before
#                 the journal (tools/journal_cost.sh, callgrind: the counts do not move, and the
#                 three runs show that they do not);
#   the echo latency of the demo's cycle with a journal attached and drained against none, and
#                 the journal's bytes per cycle (build/default/bench/journal_bench).
# The figures go to docs/perf/journal_cost.csv and docs/perf/journal_latency.csv.
#
#   bash tools/journal_bench.sh             the full run, pinned to processors 2, 3 and 4
#   bash tools/journal_bench.sh --quick     seconds, no load, figures to a temporary folder
#   --no-load                               without the build beside the runs
#
# The load is a build of the library and its tests in build/bench-load (Debug), cleaned and
# built again in a loop with 4 jobs, for as long as the runs take.
# VEKPSLINK_JOURNAL_CPUS=C,P,D picks the controller's, the path servers' and the drain's
# processors.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
load=1
for arg in "$@"; do
    case "$arg" in
        --quick) quick=1; load=0 ;;
        --no-load) load=0 ;;
        -h | --help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "journal_bench.sh: unknown option: $arg" >&2; exit 2 ;;
    esac
done
cpus=${VEKPSLINK_JOURNAL_CPUS:-2,3,4}

cmake --preset default >/dev/null
cmake --build --preset default -j 4 --target journal_bench journal_cost_driver >/dev/null

if [ "$quick" = 1 ]; then
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
    runs=1
    bench_args=(--cycles=400 --batch=100 --runs=1 --cpus=none)
    cost_args=(--calls 100)
else
    out=docs/perf
    runs=3
    bench_args=(--cycles=20000 --batch=500 --runs=3 "--cpus=$cpus")
    cost_args=()
fi

loader=""
stop_load() {
    if [ -n "$loader" ]; then
        kill "$loader" 2>/dev/null || true
        wait "$loader" 2>/dev/null || true
        loader=""
    fi
}
if [ "$load" = 1 ]; then
    cmake -S . -B build/bench-load -DCMAKE_BUILD_TYPE=Debug -DVEKPSLINK_BUILD_BENCH=OFF >/dev/null
    (
        while :; do
            cmake --build build/bench-load --target clean >/dev/null 2>&1
            cmake --build build/bench-load -j 4 >/dev/null 2>&1
        done
    ) &
    loader=$!
    trap 'stop_load' EXIT
    sleep 5  # the build under way
    echo "load: a build in build/bench-load beside every run (process $loader)"
fi

echo "==== instructions with no journal, against the library before it"
for run in $(seq 1 "$runs"); do
    bash tools/journal_cost.sh "${cost_args[@]}" --csv "$out/journal_cost.$run.csv" |
        { if [ "$run" = 1 ]; then cat; else cat >/dev/null; fi; }
done
if [ "$runs" -gt 1 ]; then
    if cmp -s "$out/journal_cost.1.csv" "$out/journal_cost.2.csv" &&
        cmp -s "$out/journal_cost.1.csv" "$out/journal_cost.3.csv"; then
        echo "spread over $runs runs: none, every count the same in every run"
    else
        echo "spread over $runs runs: the counts differ (see $out/journal_cost.*.csv)"
        paste -d, "$out"/journal_cost.[123].csv | awk -F, 'NR > 1 && ($3 != $7 || $3 != $11) {
            print "  " $1 ": " $3 " / " $7 " / " $11 }'
    fi
fi
mv "$out/journal_cost.1.csv" "$out/journal_cost.csv"
rm -f "$out"/journal_cost.[0-9].csv

echo
echo "==== echo latency with the journal on and off, bytes per cycle"
build/default/bench/journal_bench "${bench_args[@]}" "--csv=$out/journal_latency.csv"
stop_load
