#!/usr/bin/env bash
# Builds and runs every test: natively (default preset, then AddressSanitizer and
# UndefinedBehaviorSanitizer), then the 64- and 32-bit Windows DLLs under Wine. The Windows
# part is skipped, and says so, when the cross compilers or Wine are missing, unless
# VEKPSLINK_REQUIRE_WINDOWS=1 makes them required.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)

for preset in default sanitize; do
    echo "==== native: $preset"
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done

echo "==== the demo, as the README runs it"
bash tools/demo.sh --cycles 500 --no-progress

# The benchmarks, for seconds, so that they cannot rot; their figures are not checked.
echo "==== benchmarks: quick run"
bash tools/bench.sh --quick

echo "==== windows"
bash tools/windows_tests.sh
