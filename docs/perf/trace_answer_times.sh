#!/usr/bin/env bash
# The picture of docs/trace.md's "Reading a recording": a journal's recording of the demo (3,000
# cycles, the recorder first, then the example path server, then the controller), replayed
# against the faulty path server, whose divergence the picture marks, and drawn by
# `python3 -m vekpslink.plot`. Needs the default preset's build and Debian's matplotlib.
#
# Usage: bash docs/perf/trace_answer_times.sh [OUT.png]   (default: docs/perf/trace_answer_times.png)
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(realpath -m "${1:-docs/perf/trace_answer_times.png}")
cmake --build --preset default -j 2 --target vek-controller vek_example_path_server \
    trace_faulty_program vekctl rtapi_clean >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/trace_answer_times.XXXXXX")
export RTAPI_NAMESPACE="answer-times.$$"
trap 'build/default/tools/rtapi_clean "$RTAPI_NAMESPACE" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
cd build/default
tools/vek-controller record "$work/demo.jsonl" --until-echo 199 &
until [ -e "$work/demo.jsonl" ]; do sleep 0.1; done
examples/path_server &
tools/vek-controller demo --cycles 3000 --no-progress
wait
# The faulty path server publishes NextBin[2] one too high when it is 50: the replay diverges
# there, and exits 1 for it.
VEKPS_FAULTY_NEXT_BIN_WORD=50 tools/vek-controller replay "$work/demo.jsonl" \
    --path-server tests/trace/faulty_path_server --json >"$work/replay.json" || [ $? -eq 1 ]
VEKCTL_LIBRARY=api/libvekctl.so.0 PYTHONPATH=../../python /usr/bin/python3 -m vekpslink.plot \
    "$work/demo.jsonl" -o "$out" --replay "$work/replay.json" --width 960 --height 600
echo "trace_answer_times: $out"
