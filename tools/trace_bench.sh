#!/usr/bin/env bash
# The size and the reading speed of traces (docs/trace.md, "Size and speed"): the demo against
# the paced example path server, recorded at once by three observers (a journal has one
# recorder), a plain file, a gzip file
# and a folder of pieces (zstd on Linux); then the bytes per cycle of each, and the time that
# `trace info` and `replay` (against a fresh examples/path_server) take to read it, median and
# range of RUNS runs that alternate the three traces.
#
#   bash tools/trace_bench.sh [CYCLES [RUNS]]     default 5000 cycles, 7 runs
set -euo pipefail
cd "$(dirname "$0")/.."

cycles=${1:-5000}
runs=${2:-7}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target vek-controller vek_example_path_server \
    trace_paced_program >/dev/null
bin=$PWD/build/default
vek=$bin/tools/vek-controller
out=$(mktemp -d)
# The namespaces' objects stay in /dev/shm until they are removed (platform/posix/README.md).
trap 'rm -rf "$out"; rm -f /dev/shm/rtapi.trace_bench_$$:* /dev/shm/rtapi.trace_bench_$$_*:*' EXIT

export RTAPI_NAMESPACE=trace_bench_$$
"$bin/tests/trace/paced_path_server" >"$out/server.log" 2>&1 &
server=$!
sleep 0.5
recorders=()
for trace in plain.jsonl gzip.jsonl.gz; do
    "$vek" record "$out/$trace" --observer --until-echo 199 >"$out/$trace.log" 2>&1 &
    recorders+=($!)
done
"$vek" record "$out/pieces" --observer --max-duration 3600000 --until-echo 199 >"$out/pieces.log" 2>&1 &
recorders+=($!)
sleep 0.5
"$vek" demo --cycles "$cycles" >/dev/null
wait "${recorders[@]}" "$server"

traces=(plain.jsonl gzip.jsonl.gz pieces)
cycles_of() { "$vek" trace info --json "$out/$1" | sed -n 's/^    "total": \([0-9]*\),$/\1/p'; }
bytes_of() { du -b -s "$out/$1" | cut -f1; }
now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%d (%d to %d)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

declare -A info replay
for ((run = 0; run < runs; run++)); do
    for trace in "${traces[@]}"; do
        start=$(now_ns)
        "$vek" trace info "$out/$trace" >/dev/null
        info[$trace]+="$(((($(now_ns) - start)) / 1000000)) "
    done
    for trace in "${traces[@]}"; do
        export RTAPI_NAMESPACE=trace_bench_$$_$run
        "$bin/examples/path_server" >/dev/null 2>&1 &
        server=$!
        sleep 0.3
        start=$(now_ns)
        "$vek" replay "$out/$trace" >"$out/replay.log" 2>&1 || true
        replay[$trace]+="$(((($(now_ns) - start)) / 1000000)) "
        wait "$server" || true
    done
done

echo "| trace | cycles | bytes | bytes per cycle | trace info, ms | MB/s of file | replay, ms |"
echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: |"
for trace in "${traces[@]}"; do
    n=$(cycles_of "$trace")
    bytes=$(bytes_of "$trace")
    info_ms=$(tr ' ' '\n' <<<"${info[$trace]}" | grep . | median)
    replay_ms=$(tr ' ' '\n' <<<"${replay[$trace]}" | grep . | median)
    rate=$(awk -v b="$bytes" -v t="${info_ms%% *}" 'BEGIN { printf "%.1f", b / t / 1000 }')
    echo "| $trace | $n | $bytes | $((bytes / n)) | $info_ms | $rate | $replay_ms |"
done
