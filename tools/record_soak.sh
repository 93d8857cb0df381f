#!/usr/bin/env bash
# The recorder's bounds on a link driven as fast as the stand-in allows (docs/reliability.md):
# the example path server and `vek-controller demo`, one after the other in a loop, with the
# stand-in's default spinning waits, recorded into a folder of pieces for SECONDS. Then the
# recorder is killed with SIGKILL, and the script reports
#   - the recorder's peak memory (VmHWM of /proc/PID/status),
#   - the largest piece and the largest total of the folder, looked at every 10 ms,
#   - the loss at the kill: from the last line that the trace holds to the kill (an upper bound:
#     the recorder's clock starts a few milliseconds after the script starts the process),
#   - how long the recorder took to notice its link's objects removed (rtapi_clean --force),
#     in a second, short recording of the same link.
# With --check it exits 1 unless memory <= 256 MB, every piece <= 1.5 x --max-size and the
# folder <= --max-total plus one such piece; the timings are reported, not checked. The recorder
# drains the journal of the path server's library, its default, or with --observer observes
# the blocks; the link check is the observer's only, since a journal's recorder does not open
# the link.
#
#   bash tools/record_soak.sh [--seconds N] [--max-size SIZE] [--max-total SIZE] [--observer]
#                             [--check] [BUILD_DIR]
#   defaults: 60 s, 16M, 64M, build/default (which must be built)
set -euo pipefail

seconds=60
max_size=16M
max_total=64M
check=0
observer=0
bin=
while [ $# -gt 0 ]; do
    case $1 in
        --seconds) seconds=$2; shift 2 ;;
        --max-size) max_size=$2; shift 2 ;;
        --max-total) max_total=$2; shift 2 ;;
        --check) check=1; shift ;;
        --observer) observer=1; shift ;;
        -*) echo "record_soak: unknown option $1" >&2; exit 2 ;;
        *) bin=$1; shift ;;
    esac
done
cd "$(dirname "$0")/.."
bin=$(cd "${bin:-build/default}" && pwd)
vek=$bin/tools/vek-controller
server=$bin/examples/path_server
for program in "$vek" "$server" "$bin/tools/rtapi_clean"; do
    [ -x "$program" ] || { echo "record_soak: $program is missing: build first" >&2; exit 2; }
done

bytes() {  # 16M -> 16777216, as the recorder reads it
    local n=${1%[kKmMgG]} unit=${1##*[0-9]}
    case $unit in
        k | K) echo $((n * 1024)) ;;
        m | M) echo $((n * 1024 * 1024)) ;;
        g | G) echo $((n * 1024 * 1024 * 1024)) ;;
        *) echo "$n" ;;
    esac
}
max_size_bytes=$(bytes "$max_size")
max_total_bytes=$(bytes "$max_total")

out=$(mktemp -d)
export RTAPI_NAMESPACE=record_soak_$$
driver=
recorder=
stop_driver() {
    if [ -n "$driver" ]; then
        kill "$driver" 2>/dev/null || true
        wait "$driver" 2>/dev/null || true
        driver=
    fi
}
cleanup() {
    [ -n "$recorder" ] && kill -9 "$recorder" 2>/dev/null || true
    stop_driver
    "$bin/tools/rtapi_clean" --force >/dev/null 2>&1 || true
    rm -rf "$out"
}
trap cleanup EXIT

# The driver: a path server and a demo of many cycles, again and again (the demo's stop code ends
# the path server). It ends its own children when it is told to end.
drive() {
    local ps= demo=
    trap '[ -n "$demo" ] && kill $demo 2>/dev/null; [ -n "$ps" ] && kill $ps 2>/dev/null; wait; exit 0' TERM
    while :; do
        "$server" >/dev/null 2>&1 &
        ps=$!
        until "$vek" get DiePitch >/dev/null 2>&1; do sleep 0.01; done
        "$vek" demo --cycles 5000000 --no-progress >/dev/null 2>&1 &
        demo=$!
        wait "$demo" || true
        demo=
        wait "$ps" || true
        ps=
    done
}
drive &
driver=$!
until "$vek" get DiePitch >/dev/null 2>&1; do sleep 0.01; done

# Looks at the recorder and its folder every 10 ms until the recorder is gone; prints the peak
# memory in kB, the largest piece and the largest folder in bytes.
sample() {
    python3 - "$1" "$2" <<'EOF'
import os, sys, time
pid, folder = sys.argv[1], sys.argv[2]
hwm = piece = total = 0
while True:
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    hwm = max(hwm, int(line.split()[1]))
        with open(f"/proc/{pid}/stat") as stat:
            if stat.read().split(")")[-1].split()[0] == "Z":
                break
    except (FileNotFoundError, ProcessLookupError):
        break
    sizes = {}
    try:
        for entry in os.scandir(folder):
            try:
                sizes[entry.name] = entry.stat().st_size
            except FileNotFoundError:
                pass
    except FileNotFoundError:
        pass
    piece = max([piece] + [size for name, size in sizes.items() if name.startswith("piece-")])
    total = max(total, sum(sizes.values()))
    time.sleep(0.01)
print(hwm, piece, total)
EOF
}

# The t_us and the cycle of the last line of the newest pieces: a missed cycle's line has the
# time of the look that found it, so a recorder whose lines fall behind the link shows it here.
last_line() {
    local folder=$1 last=0 cycle=0 line t
    for file in $(ls "$folder"/piece-*.jsonl.* 2>/dev/null | sort | tail -n 2); do
        line=$( (zstd -dc "$file" 2>/dev/null || gzip -dc "$file" 2>/dev/null || true) |
            tail -n 1)
        t=$(echo "$line" | sed -n 's/.*"t_us":\([0-9]*\).*/\1/p')
        if [ -n "$t" ] && [ "$t" -gt "$last" ]; then
            last=$t
            cycle=$(echo "$line" | sed -n 's/.*"cycles*":\([0-9]*\).*/\1/p')
        fi
    done
    echo "$last ${cycle:-0}"
}

kind=journal
record_args=()
if [ "$observer" = 1 ]; then
    kind=observer
    record_args=(--observer)
fi
echo "record_soak: $seconds s, --max-size $max_size --max-total $max_total, the $kind"
launched=$(date +%s%N)
"$vek" record "$out/rec" "${record_args[@]}" --max-size "$max_size" --max-total "$max_total" \
    >"$out/record.log" 2>&1 &
recorder=$!
sample "$recorder" "$out/rec" >"$out/sample" &
sampler=$!
sleep "$seconds"
killed=$(date +%s%N)
kill -9 "$recorder"
wait "$recorder" 2>/dev/null || true
recorder=
wait "$sampler"
read -r hwm_kb piece total <"$out/sample"
read -r last_t last_cycle <<<"$(last_line "$out/rec")"
loss_ms=$(((killed - launched) / 1000000 - last_t / 1000))

# The link check, the observer's: a second recording, whose link's objects are removed under it.
noticed_ms=
if [ "$observer" = 1 ]; then
    "$vek" record "$out/check" --observer --max-size "$max_size" >"$out/check.log" 2>&1 &
    recorder=$!
    sleep 2
    removed=$(date +%s%N)
    "$bin/tools/rtapi_clean" --force >/dev/null 2>&1 || true
    wait "$recorder" 2>/dev/null || true
    noticed_ms=$((($(date +%s%N) - removed) / 1000000))
    recorder=
fi
stop_driver

printf 'peak memory: %d MB (VmHWM %d kB)\n' $((hwm_kb / 1024)) "$hwm_kb"
printf 'largest piece: %d bytes (%.2f x --max-size)\n' "$piece" \
    "$(echo "$piece / $max_size_bytes" | bc -l)"
printf 'folder at most: %d bytes (--max-total %d)\n' "$total" "$max_total_bytes"
printf 'cycles: %d in %d s of trace (%d a second)\n' "$last_cycle" $((last_t / 1000000)) \
    $((last_cycle * 1000000 / (last_t > 0 ? last_t : 1)))
printf 'loss at the kill: %d ms\n' "$loss_ms"
if [ -n "$noticed_ms" ]; then
    printf 'link removed: noticed after %d ms\n' "$noticed_ms"
fi

if [ "$check" = 1 ]; then
    failed=0
    if [ "$hwm_kb" -gt $((256 * 1024)) ]; then
        echo "record_soak: FAILED: peak memory $((hwm_kb / 1024)) MB is over 256 MB" >&2
        failed=1
    fi
    if [ $((2 * piece)) -gt $((3 * max_size_bytes)) ]; then
        echo "record_soak: FAILED: a piece of $piece bytes is over 1.5 x $max_size_bytes" >&2
        failed=1
    fi
    if [ $((2 * total)) -gt $((2 * max_total_bytes + 3 * max_size_bytes)) ]; then
        echo "record_soak: FAILED: the folder took $total bytes, over $max_total_bytes" \
            "and one piece" >&2
        failed=1
    fi
    exit "$failed"
fi
