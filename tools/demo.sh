#!/usr/bin/env bash
# The demo: the example path server and vek-controller as two processes, a die-sorting run of
# N cycles (1,000 unless --cycles says otherwise), every published word checked. Builds what it
# needs, and what an install takes, with the default preset first. Arguments go to
# `vek-controller demo` (--cycles N, --timeout MS, --no-progress).
set -euo pipefail
cd "$(dirname "$0")/.."

# On a fresh machine the compilers and libraries come first (the script is idempotent).
if ! command -v cmake >/dev/null 2>&1 || ! command -v g++ >/dev/null 2>&1 ||
    [ ! -f /usr/include/CLI/CLI.hpp ] || [ ! -f /usr/include/nlohmann/json.hpp ] ||
    [ ! -d /usr/src/googletest ] || [ ! -f /usr/include/benchmark/benchmark.h ]; then
    bash tools/install_deps.sh
fi
if [ ! -f build/default/CMakeCache.txt ]; then
    cmake --preset default >/dev/null
fi
# Beside the demo's own programs, everything that `cmake --install` takes (docs/install.md), so
# that the build installs right after the demo: the libraries add a few seconds.
cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)" \
    --target vek-controller vek_example_path_server rtapi_clean vekpslink_install_set >/dev/null

bin=build/default
# A namespace of the demo's own: it never meets a running system or another demo.
export RTAPI_NAMESPACE="demo.$$"
server_pid=""
cleanup() {
    if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    "$bin/tools/rtapi_clean" "$RTAPI_NAMESPACE" >/dev/null || true
}
trap cleanup EXIT

"$bin/examples/path_server" &
server_pid=$!

status=0
"$bin/tools/vek-controller" demo "$@" || status=$?
# The demo's stop code ends the path server, which must then exit cleanly too; after a failed
# run it may still wait for a command, and the clean-up ends it.
if [ "$status" -eq 0 ] && ! wait "$server_pid"; then
    echo "demo: the path server did not end cleanly" >&2
    status=1
fi
[ "$status" -ne 0 ] || server_pid=""
exit "$status"
