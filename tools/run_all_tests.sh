#!/usr/bin/env bash
# Builds and runs every test: natively (default preset, with the check of function sizes, then
# AddressSanitizer and UndefinedBehaviorSanitizer, then ThreadSanitizer), the Python package
# under Debian's /usr/bin/python3, then the 64- and 32-bit Windows DLLs under Wine, then the
# release archives and the consumer tests against them. The Windows part
# is skipped, and says so, when the cross compilers or Wine are missing, unless
# VEKPSLINK_REQUIRE_WINDOWS=1 makes them required.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
# The documents' lines that build and test name no job count: these give it.
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$jobs

# On a fresh machine the compilers, libraries, cross compilers and Wine come first; when all is
# there this only says so.
bash tools/install_deps.sh

# The default preset built and tested by the lines of README.md's "Building", then the build
# lines of docs/testing-a-path-server.md and docs/trace.md, which find it built: each block as
# it stands, taken from its document (tools/doc_blocks.py).
echo "==== native: default"
python3 tools/doc_blocks.py run --run-by tools/run_all_tests.sh --in-tree README.md \
    docs/testing-a-path-server.md docs/trace.md
# No function of the core or the faces over 80 lines without a reason, by clang-tidy over the
# default build's compilation database, and over the Windows cross build's for the files that
# only Windows compiles (configured only: the files are read, not built).
echo "==== function size"
if command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1; then
    cmake --preset windows-x64 >/dev/null
fi
bash tools/check_function_size.sh -p build/default -w build/windows-x64 -j "$jobs"
echo "==== native: sanitize"
cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"
# ThreadSanitizer, with the test that shows it reports a ready word stored relaxed, by the line
# of docs/reliability.md.
echo "==== native: tsan"
python3 tools/doc_blocks.py run --run-by tools/run_all_tests.sh --in-tree docs/reliability.md

# The Python package and the pytest example, from the tree and installed into a venv.
echo "==== python"
bash tools/python_tests.sh build/default

echo "==== the demo, as the README runs it"
bash tools/demo.sh --cycles 500 --no-progress

# The install line of docs/install.md right after the quick start, in a copy of the tree.
echo "==== the install after the quick start, as docs/install.md runs it"
bash tests/consumer/install_after_quick_start.sh

# The benchmarks, for seconds, so that they cannot rot; their figures are not checked.
echo "==== benchmarks: quick run"
bash tools/bench.sh --quick

# The recorder's bounds on the stand-in's fastest link, for 8 s: its memory, its pieces and its
# folder are checked (docs/reliability.md has the 60 s figures).
echo "==== recorder soak: short run"
bash tools/record_soak.sh --seconds 8 --max-size 400k --max-total 2M --check build/default
bash tools/record_soak.sh --seconds 8 --max-size 400k --max-total 2M --observer --check build/default

# The libFuzzer harness, for VEKPSLINK_FUZZ_SECONDS (CI: 60); skipped without clang 14.
if command -v clang++-14 >/dev/null 2>&1; then
    echo "==== fuzz"
    bash tests/fuzz/run_fuzz.sh "${VEKPSLINK_FUZZ_SECONDS:-10}"
else
    echo "fuzz: SKIPPED: clang++-14 is missing (bash tools/install_deps.sh)"
fi

echo "==== windows"
bash tools/windows_tests.sh

# The release archives (tools/package.sh), and the consumer tests: an outside project built
# against an install prefix and the unpacked archives, and run against a controller from them.
echo "==== packages and consumer tests"
package_platforms=(linux)
if command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 &&
    command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 && command -v wine >/dev/null 2>&1; then
    package_platforms+=(windows-x64 windows-x86)
else
    echo "consumer tests: Windows SKIPPED: no MinGW-w64 cross compilers or Wine"
fi
if [ ${#package_platforms[@]} -gt 1 ]; then
    bash tools/package.sh
else
    bash tools/package.sh linux
fi
rm -rf build/package/linux-install
cmake --install build/package/linux --prefix build/package/linux-install >/dev/null
bash tests/consumer/run_consumer_test.sh linux build/package/linux-install
bash tests/consumer/run_consumer_test.sh linux dist/vekpslink-*-linux-*.tar.gz
if [ ${#package_platforms[@]} -gt 1 ]; then
    bash tests/consumer/run_consumer_test.sh windows-x64 dist/vekpslink-*-windows-x64.zip
fi
