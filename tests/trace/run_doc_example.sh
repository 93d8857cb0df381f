#!/bin/bash
# Runs the record and replay example of docs/trace.md as it stands, in a folder of its own that
# sees the build's examples/, tests/ and tools/, in an object namespace of its own; fails when
# any of its commands fails. The example's only setting, RTAPI_NAMESPACE, comes from here.
#
# Usage: run_doc_example.sh DOC BUILD_DIR
set -euo pipefail
doc=$1
build=$(cd "$2" && pwd)
marker='<!-- record and replay example: run as it stands by tests/trace/run_doc_example.sh -->'
# The first sh block after the marker.
example=$(awk -v marker="$marker" '
    $0 == marker { found = 1; next }
    found && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' "$doc")
if [ -z "$example" ]; then
    echo "run_doc_example.sh: no example after the marker in $doc" >&2
    exit 1
fi
folder=$(mktemp -d)
export RTAPI_NAMESPACE="doc_example_$$"
pid=
cleanup() {
    # A command that failed may leave the path server or the recorder running: the example
    # runs in a session of its own, which ends with it.
    if [ -n "$pid" ]; then
        kill -- "-$pid" 2>/dev/null || true
    fi
    "$build/tools/rtapi_clean" --force >/dev/null 2>&1 || true
    rm -rf "$folder"
}
trap cleanup EXIT
for dir in examples tests tools; do
    ln -s "$build/$dir" "$folder/$dir"
done
cd "$folder"
printf '%s\n' "$example"
setsid bash -euo pipefail -c "$example" &
pid=$!
wait "$pid"
