#!/bin/sh
# Runs a module of the Python package's checks (pytest, mypy) under the interpreter given, when
# that interpreter has it; otherwise says which one is missing and where it comes from, and
# exits with 77, which ctest counts as a skip (SKIP_RETURN_CODE).
#
# Usage: run_python_module.sh PYTHON MODULE [ARGUMENT...]
python=$1
module=$2
shift 2
if ! "$python" -c "import $module" 2>/dev/null; then
    echo "skipped: $python has no module $module (tools/install_deps.sh installs Debian's)"
    exit 77
fi
exec "$python" -m "$module" "$@"
