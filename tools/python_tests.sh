#!/usr/bin/env bash
# The Python package's type check (mypy --strict), its tests (python/tests) and the pytest
# example of a path server's suite (examples/testing), under Debian's /usr/bin/python3 and its
# pytest, against the default preset's build; then the package installed into a virtual
# environment the way the docs show it, with the example run from there. ctest runs the first
# two as python_types and python_tests.
#
# Usage: tools/python_tests.sh [build folder]     (default: build/default, built first)
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian's interpreter, whose packages install_deps installs: python3 on the PATH may be
# another one, without pytest.
python=/usr/bin/python3
build=${1:-build/default}
if [ $# -eq 0 ]; then
    cmake --preset default >/dev/null
    cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)" \
        --target vekctl vek_example_path_server vekctl_struct_layout vek-controller
fi
library=$PWD/$build/api/libvekctl.so.0
path_server=$PWD/$build/examples/path_server
# What the C compiler makes of vekctl.h, for the test of the package's ctypes structures.
struct_layout=$PWD/$build/tests/api/vekctl_struct_layout
# The tool, whose `trace export` the tests of the package's trace reader compare it with.
vek_controller=$PWD/$build/tools/vek-controller

echo "==== python: mypy --strict over the package"
"$python" -m mypy --strict --cache-dir="$PWD/$build/tests/python/mypy_cache" python/vekpslink

# From the source tree the package is not installed, so its plugin has no entry point: -p
# names it.
echo "==== python: the package's tests and the example, from the source tree"
VEKCTL_LIBRARY=$library VEKCTL_STRUCT_LAYOUT=$struct_layout VEK_CONTROLLER=$vek_controller \
    PYTHONPATH=$PWD/python \
    "$python" -m pytest -p no:cacheprovider -p vekpslink.pytest_plugin python/tests \
    examples/testing --path-server="$path_server"

echo "==== python: installed into a virtual environment"
venv=$(mktemp -d "${TMPDIR:-/tmp}/vekpslink-venv.XXXXXX")
trap 'rm -rf "$venv"' EXIT
"$python" -m venv --system-site-packages "$venv"
# A copy of the package's folder: pip builds in place and would leave its build folders there.
cp -r python "$venv/source"
"$venv/bin/pip" install -q --no-index --no-build-isolation "$venv/source"
# The plugin from the installed package's entry point alone; then named on the command line as
# well, which finds it loaded already.
(cd "$venv" && VEKCTL_LIBRARY=$library "$venv/bin/python" -m pytest -p no:cacheprovider \
    "$OLDPWD/examples/testing" --path-server="$path_server")
(cd "$venv" && VEKCTL_LIBRARY=$library "$venv/bin/python" -m pytest -p no:cacheprovider \
    -p vekpslink.pytest_plugin --collect-only -q "$OLDPWD/examples/testing" >/dev/null)
