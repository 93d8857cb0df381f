#!/usr/bin/env bash
# The install of docs/install.md straight after the quick start, as a new user runs them: in a
# copy of the source tree, whose build/default is then a build of its own that leaves this
# tree's alone, `bash tools/demo.sh` as the README gives it, then the shell block of
# docs/install.md that installs build/default (marked `run by:` this script), exactly as
# written, with a scratch folder as its home. The install must finish and its tools must run.
#
# Usage: install_after_quick_start.sh
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# The project's version, which CMakeLists.txt and the Python package read from this file.
version=$(head -n 1 "$repo/python/vekpslink/VERSION")

work=$(mktemp -d "${TMPDIR:-/tmp}/vekpslink-quick-start.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "install after the quick start: FAILED: $*" >&2
    exit 1
}

# The doc's block: the one marked as run by this script.
block=$(python3 "$repo/tools/doc_blocks.py" extract \
    --run-by tests/consumer/install_after_quick_start.sh docs/install.md) ||
    fail "docs/install.md has no shell block marked as run by this script"

# The source as a clone holds it: without build trees, archives and what Python leaves behind.
mkdir "$work/source" "$work/home"
tar -C "$repo" --exclude=./.git --exclude=./build --exclude=./out --exclude=./dist \
    --exclude=./python/build --exclude=__pycache__ --exclude='*.egg-info' --exclude=.cache \
    -cf - . | tar -C "$work/source" -xf - || fail "copying the source tree"

cd "$work/source"
bash tools/demo.sh >"$work/demo.out" 2>&1 || { cat "$work/demo.out"; fail "the quick start"; }
HOME=$work/home bash -euo pipefail -c "$block" >"$work/install.out" 2>&1 ||
    { cat "$work/install.out"; fail "the install block of docs/install.md: $block"; }

# What it installed is whole enough to use: the tools and the controller API's library.
installed=$(find "$work/home" -path '*/bin/vek-controller' -type f)
[ -n "$installed" ] || fail "the install has no bin/vek-controller"
prefix=$(dirname "$(dirname "$installed")")
for file in lib/libvekpslink.so.0 lib/librtapi.so.0 lib/libvekctl.so.0 bin/rtapi_clean \
    lib/pkgconfig/vekpslink.pc lib/cmake/vekpslink/vekpslinkConfig.cmake; do
    [ -e "$prefix/$file" ] || fail "the install has no $file"
done
for tool in vek-controller rtapi_clean; do
    output=$("$prefix/bin/$tool" --version) || fail "the installed $tool does not run"
    case "$output" in
    *"$version"*) ;;
    *) fail "the installed $tool --version prints '$output', not $version" ;;
    esac
done
echo "install after the quick start: passed"
