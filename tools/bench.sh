#!/usr/bin/env bash
# Runs every benchmark and prints the tables with their ratios:
#   the copies    (build/default/bench/exchange_bench): each exchange function beside a tight
#                 word loop over the same words and a memcpy of the same bytes;
#   the handshake (build/default/bench/handshake_bench): the library's round trip beside raw
#                 futex, semaphore, eventfd, pipe and spinning ping-pongs, and the processor time
#                 of an unanswered wait per spin window.
# The figures go to docs/perf/ (CSV, and handshake.png when gnuplot is there).
#
#   bash tools/bench.sh            the full run, pinned to processors 2 and 3
#   bash tools/bench.sh --quick    a run of seconds that only proves everything still runs;
#                                  its figures go to a temporary folder and mean nothing
#
# VEKPSLINK_BENCH_CPUS=A,B picks the two processors (controller side, path-server side).
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
case "${1:-}" in
    --quick) quick=1 ;;
    "") ;;
    -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench.sh: unknown option: $1" >&2; exit 2 ;;
esac

cpus=${VEKPSLINK_BENCH_CPUS:-2,3}
copy_cpu=${cpus%%,*}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target exchange_bench handshake_bench >/dev/null
bin=build/default/bench

if [ "$quick" = 1 ]; then
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
    copy_args=(--benchmark_min_time=0.001 --benchmark_repetitions=1)
    handshake_args=(--round-trips=200 --batch=50 --warm-up=20 --idle-ms=10 --cpus=none)
    pin=()
else
    out=docs/perf
    mkdir -p "$out"
    copy_args=(--benchmark_min_time=0.2 --benchmark_repetitions=15
        --benchmark_enable_random_interleaving=true)
    handshake_args=(--round-trips=100000 --batch=1000 --warm-up=5000 --idle-ms=1000
        --cpus="$cpus")
    pin=(taskset -c "$copy_cpu")
fi

echo "==== copies"
"${pin[@]}" "$bin/exchange_bench" "${copy_args[@]}" --csv="$out/copy.csv" \
    --benchmark_format=console --benchmark_color=false | sed -n '/^Median time per call/,$p'

echo
echo "==== handshake"
"$bin/handshake_bench" "${handshake_args[@]}" --csv="$out/handshake.csv" \
    --ccdf="$out/handshake_ccdf.dat" --idle-csv="$out/idle.csv"

if command -v gnuplot >/dev/null 2>&1; then
    gnuplot -e "data='$out/handshake_ccdf.dat'; out='$out/handshake.png'" docs/perf/handshake.gp
    echo
    echo "plot: $out/handshake.png"
else
    echo "bench.sh: gnuplot is missing; no plot (package gnuplot-nox)" >&2
fi
