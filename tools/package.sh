#!/usr/bin/env bash
# Makes the release archives into dist/: vekpslink-<version>-linux-<cpu>.tar.gz and
# vekpslink-<version>-windows-x64.zip and -windows-x86.zip, each from a build of its own under
# build/package/ (without tests or benchmarks) and its install rules (cpack). The builds are
# those of the presets that the tests run (optimised, -O2), and cpack strips the binaries that
# it packs.
#
# Usage: tools/package.sh [linux] [windows-x64] [windows-x86]    (default: all three)
set -euo pipefail
cd "$(dirname "$0")/.."

platforms=("$@")
if [ ${#platforms[@]} -eq 0 ]; then
    platforms=(linux windows-x64 windows-x86)
fi
jobs=$(nproc 2>/dev/null || echo 4)
if [ "$jobs" -gt 8 ]; then jobs=8; fi

dist=$PWD/dist
rm -rf "$dist"
mkdir -p "$dist"
for platform in "${platforms[@]}"; do
    case "$platform" in
    linux) preset=default ;;
    windows-x64 | windows-x86) preset=$platform ;;
    *)
        echo "$0: unknown platform '$platform' (linux, windows-x64, windows-x86)" >&2
        exit 2
        ;;
    esac
    build=build/package/$platform
    echo "==== package: $platform"
    # The preset gives the compilers; the build is a fresh one of its own.
    rm -rf "$build"
    cmake --preset "$preset" -B "$build" -DVEKPSLINK_BUILD_TESTS=OFF -DVEKPSLINK_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build" -j "$jobs"
    (cd "$build" && cpack -B "$dist" >/dev/null)
done
rm -rf "$dist/_CPack_Packages"
echo "==== packages in dist/:"
ls -l "$dist"
