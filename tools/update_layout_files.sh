#!/usr/bin/env bash
# Writes anew what is generated from the field table through `vek-controller layout`: the
# tables of docs/link.md and include/vekpslink/link_layout.h (tools/layout_files.cmake says
# which part of each). Builds the tool first.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/default/CMakeCache.txt ] || cmake --preset default >/dev/null
cmake --build --preset default --target vek-controller >/dev/null
cmake -DTOOL=build/default/tools/vek-controller -DMODE=write -P tools/layout_files.cmake
