#!/usr/bin/env bash
# Builds and runs every test: natively (default preset, then AddressSanitizer and
# UndefinedBehaviorSanitizer, then ThreadSanitizer), then the 64- and 32-bit Windows DLLs under Wine. The Windows
# part is skipped, and says so, when the cross compilers or Wine are missing, unless
# VEKPSLINK_REQUIRE_WINDOWS=1 makes them required.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)

# tsan: ThreadSanitizer, with the test that shows it reports a ready word stored relaxed.
for preset in default sanitize tsan; do
    echo "==== native: $preset"
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done

# The libFuzzer harness, for VEKPSLINK_FUZZ_SECONDS (CI: 60); skipped without clang 14.
if command -v clang++-14 >/dev/null 2>&1; then
    echo "==== fuzz"
    bash tests/fuzz/run_fuzz.sh "${VEKPSLINK_FUZZ_SECONDS:-10}"
else
    echo "fuzz: SKIPPED: clang++-14 is missing (bash tools/install_deps.sh)"
fi

echo "==== windows"
bash tools/windows_tests.sh
