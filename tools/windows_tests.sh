#!/bin/sh
# Builds the Windows DLLs (64- and 32-bit) with the MinGW-w64 cross compilers and runs the
# tests under Wine, with the windows-x64 and windows-x86 presets.
#
# Exits non-zero when a configure, build or test fails. When the cross compilers, Wine or the
# GoogleTest sources are missing it prints a SKIPPED line and exits 0, unless
# VEKPSLINK_REQUIRE_WINDOWS=1, in which case that is an error too.
set -eu

cd "$(dirname "$0")/.."

have() {
    command -v "$1" >/dev/null 2>&1
}

missing=""
for tool in cmake ctest \
    x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-dlltool \
    x86_64-w64-mingw32-objdump i686-w64-mingw32-gcc-posix i686-w64-mingw32-g++-posix \
    i686-w64-mingw32-dlltool i686-w64-mingw32-objdump wine wineserver; do
    have "$tool" || missing="$missing $tool"
done
# Debian installs the 64-bit loader as /usr/lib/wine/wine64, off PATH; cmake/wine_run.sh
# looks in both places.
have wine64 || [ -x /usr/lib/wine/wine64 ] || missing="$missing wine64"
[ -f /usr/src/googletest/CMakeLists.txt ] || missing="$missing googletest-sources"

if [ -n "$missing" ]; then
    if [ "${VEKPSLINK_REQUIRE_WINDOWS:-0}" = "1" ]; then
        echo "windows tests: FAILED: missing tools:$missing (VEKPSLINK_REQUIRE_WINDOWS=1)" >&2
        exit 1
    fi
    echo "windows tests: SKIPPED: missing tools:$missing"
    exit 0
fi

jobs=$(nproc 2>/dev/null || echo 4)
# Both presets configured and built by the Windows lines of README.md's "Building", as they
# stand (tools/doc_blocks.py), which name no job count.
echo "==== windows-x64, windows-x86: configure and build"
CMAKE_BUILD_PARALLEL_LEVEL=$jobs python3 tools/doc_blocks.py run --run-by tools/windows_tests.sh \
    --in-tree README.md
for preset in windows-x64 windows-x86; do
    echo "==== $preset: test under Wine"
    # Every run starts from a fresh Wine prefix; cmake/wine_run.sh makes it on first use.
    rm -rf "build/$preset/wineprefix" "build/$preset/wineprefix.lock"
    ctest --preset "$preset" -j "$jobs"
done
# One case under Wine, as docs/testing.md runs it.
python3 tools/doc_blocks.py run --run-by tools/windows_tests.sh --in-tree docs/testing.md
echo "windows tests: passed (windows-x64, windows-x86)"
