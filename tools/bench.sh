#!/usr/bin/env bash
# Runs every benchmark and prints the tables with their ratios:
#   the copies    (build/default/bench/exchange_bench): each exchange function beside a tight
#                 word loop over the same words and a memcpy of the same bytes;
#   the handshake (build/default/bench/handshake_bench): the library's round trip beside raw
#                 futex, semaphore, eventfd, pipe and spinning ping-pongs, and the processor time
#                 of an unanswered wait per spin window;
#   the journal   (tools/journal_bench.sh): the instructions with no journal against the
#                 library before it, the echo latency with one on and its bytes per cycle;
#   the recorder  (build/default/bench/record_bench, then `vek-controller record` beside the
#                 stateful path server and the fast controller of tests/trace/): the copies at a
#                 command, an echo and a look beside a plain loop and a memcpy; the share of
#                 whole cycles and the recorder's processor time against the path server's
#                 answer time, with peers that spin in their waits and peers that sleep, and
#                 with spinning peers again where the recorder is promised the answer time
#                 (--answer-after-us, from 20 us on); and the recorder's processor time on an
#                 idle link.
# The figures go to docs/perf/ (CSV, and handshake.png and record_share.png when gnuplot is
# there).
#
#   bash tools/bench.sh            the full run, pinned to processors 2 and 3
#   bash tools/bench.sh --quick    a run of seconds that only proves everything still runs;
#                                  its figures go to a temporary folder and mean nothing
#
# VEKPSLINK_BENCH_CPUS=A,B picks the two processors (controller side, path-server side).
# VEKPSLINK_RECORD_CPUS=P,C,R1,R2 picks four for the recorder's runs: the path server, the
# controller, and the recorder's two threads (its capture thread spins on one of them).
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
cmake --build --preset default -j "$jobs" --target exchange_bench handshake_bench record_bench \
    vek-controller trace_stateful_path_server_program trace_fast_controller_program >/dev/null
bin=build/default/bench

if [ "$quick" = 1 ]; then
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
    copy_args=(--benchmark_min_time=0.001 --benchmark_repetitions=1)
    handshake_args=(--round-trips=200 --batch=50 --warm-up=20 --idle-ms=10 --cpus=none)
    pin=()
    record_cycles=2000
    record_slow_cycles=200
    idle_s=1
else
    out=docs/perf
    mkdir -p "$out"
    copy_args=(--benchmark_min_time=0.2 --benchmark_repetitions=15
        --benchmark_enable_random_interleaving=true)
    handshake_args=(--round-trips=100000 --batch=1000 --warm-up=5000 --idle-ms=1000
        --cpus="$cpus")
    pin=(taskset -c "$copy_cpu")
    record_cycles=100000
    record_slow_cycles=10000
    idle_s=10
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

echo
echo "==== recorder: copies"
"${pin[@]}" "$bin/record_bench" "${copy_args[@]}" --benchmark_out="$out/record_copy.csv" \
    --benchmark_out_format=csv --benchmark_format=console --benchmark_color=false |
    grep -E '^(Benchmark|BM_.*_median)'

# One recording: the stateful path server answering D us after it reads each command, the fast
# controller posting CYCLES commands, and the recorder, each pinned; PROMISE is the recorder's
# --answer-after-us (0: none). Prints the recorder's summary, then its processor time in
# seconds (user + system) and the run's wall time.
IFS=, read -r server_cpu controller_cpu recorder_cpus <<<"${VEKPSLINK_RECORD_CPUS:-4,5,6,7}"
tools_bin=build/default/tools
trace_bin=build/default/tests/trace
record_run() {
    local delay=$1 cycles=$2 spin=$3 idle=${4:-0} promise=${5:-0}
    local ns="recbench$$" dir
    dir=$(mktemp -d)
    RTAPI_NAMESPACE=$ns RTAPI_EVENT_SPIN_US=$spin VEKPS_ANSWER_DELAY_US=$delay \
        taskset -c "$server_cpu" "$trace_bin/stateful_path_server" &
    local server=$!
    sleep 0.3
    local args=(--observer --until-echo 199 --answer-after-us "$promise")
    [ "$idle" != 0 ] && args=(--observer --duration "$((idle * 1000))")
    (
        TIMEFORMAT='%U %S %R'
        { time RTAPI_NAMESPACE=$ns taskset -c "$recorder_cpus" "$tools_bin/vek-controller" \
            record "$dir/trace.jsonl" "${args[@]}" >"$dir/summary" 2>/dev/null; } 2>"$dir/time"
    ) &
    local recorder=$!
    sleep 0.5
    if [ "$idle" = 0 ]; then
        RTAPI_NAMESPACE=$ns RTAPI_EVENT_SPIN_US=$spin taskset -c "$controller_cpu" \
            "$trace_bin/fast_controller" "$cycles"
    else
        # Nobody posts until the recording has ended; then the stop code ends the path server.
        wait "$recorder" || true
        RTAPI_NAMESPACE=$ns "$trace_bin/fast_controller" 0 >/dev/null
    fi
    wait "$recorder" "$server" || true
    cat "$dir/summary" "$dir/time"
    rm -rf "$dir" /dev/shm/rtapi."$ns":*
}

echo
echo "==== recorder: whole cycles against the answer time"
echo "answer_us,peers,answer_after_us,cycles,recorded,whole,whole_pct,recorder_cpu_pct" \
    >"$out/record_share.csv"
printf '%-10s %-9s %-9s %8s %8s %9s %12s\n' answer peers promise cycles whole "whole %" \
    "recorder cpu"
# "spin+promise": spinning peers, the recorder promised the answer time; below 20 us the
# promise proves next to nothing, so those rows are left out.
for peers in spin spin+promise sleep; do
    spin=20
    [ "$peers" = sleep ] && spin=0
    for delay in 0 1 5 20 100 1000; do
        promise=0
        if [ "$peers" = spin+promise ]; then
            [ "$delay" -lt 20 ] && continue
            promise=$delay
        fi
        cycles=$record_cycles
        [ "$delay" -ge 1000 ] && cycles=$record_slow_cycles
        result=$(record_run "$delay" "$cycles" "$spin" 0 "$promise")
        recorded=$(sed -n 's/^record: \([0-9]*\) cycles.*/\1/p' <<<"$result")
        whole=$(sed -n 's/^record: .*answered, \([0-9]*\) whole.*/\1/p' <<<"$result")
        read -r user system wall < <(tail -n 1 <<<"$result")
        share=$(awk -v w="$whole" -v n="$recorded" 'BEGIN { printf "%.2f", n ? 100 * w / n : 0 }')
        cpu=$(awk -v u="$user" -v s="$system" -v r="$wall" 'BEGIN { printf "%.0f", 100 * (u + s) / r }')
        echo "$delay,${peers%+promise},$promise,$cycles,$recorded,$whole,$share,$cpu" \
            >>"$out/record_share.csv"
        printf '%-10s %-9s %-9s %8s %8s %9s %11s%%\n' "$delay us" "${peers%+promise}" \
            "$promise us" "$recorded" "$whole" "$share" "$cpu"
    done
done

echo
echo "==== recorder: idle"
result=$(record_run 20 0 20 "$idle_s")
read -r user system wall < <(tail -n 1 <<<"$result")
idle_cpu=$(awk -v u="$user" -v s="$system" -v r="$wall" 'BEGIN { printf "%.2f", 100 * (u + s) / r }')
echo "seconds,recorder_cpu_pct" >"$out/record_idle.csv"
echo "$wall,$idle_cpu" >>"$out/record_idle.csv"
echo "an idle link for $wall s: the recorder took $idle_cpu % of a processor"

if command -v gnuplot >/dev/null 2>&1; then
    gnuplot -e "data='$out/record_share.csv'; out='$out/record_share.png'" docs/perf/record_share.gp
    echo
    echo "plot: $out/record_share.png"
fi

echo
echo "==== the journal: instructions with none, latency and bytes with one"
if [ "$quick" = 1 ]; then
    bash tools/journal_bench.sh --quick
else
    bash tools/journal_bench.sh
fi
