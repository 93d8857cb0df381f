#!/usr/bin/env bash
# Installs what building and testing need on Debian 12: the native toolchain and test
# libraries, Debian's Python with pytest, and the MinGW-w64 cross compilers with 64- and 32-bit
# Wine for the Windows DLLs.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

packages=(
    pkgconf  # pkg-config, for the consumer test of vekpslink.pc
    cmake g++ make libgtest-dev googletest libbenchmark-dev clang-format binutils
    g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
    wine wine64 wine32:i386
    # vek-controller: its command line and its JSON (header-only, also used by the cross builds)
    libcli11-dev nlohmann-json3-dev
    # the compression of traces: zstd and zlib natively, zlib for the cross builds
    libzstd-dev zlib1g-dev libz-mingw-w64-dev
    gnuplot-nox  # the latency plot of tools/bench.sh
    # tools/record_soak.sh: bc for its ratios, zstd to read the last line of a compressed piece
    bc zstd
    # clang 14 and its libFuzzer runtime, for the fuzzing harness (tests/fuzz)
    clang-14 libclang-rt-14-dev
    # clang-tidy 14, whose readability-function-size tools/check_function_size.sh runs
    clang-tidy-14
    # setpriv, for the tests that run as two unprivileged users
    util-linux
    # the Python package (python/) and its tests: Debian's interpreter, pytest, mypy for the
    # package's type check, and what a virtual environment needs to install the package offline
    python3 python3-pytest mypy python3-venv python3-setuptools python3-wheel
    # what the package's optional parts use: trace_dataframe (pandas) and vekpslink.plot
    # (matplotlib); the package itself needs neither
    python3-pandas python3-matplotlib
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "install_deps: everything is installed"
    exit 0
fi

# 32-bit Wine needs the i386 architecture; adding it twice is harmless.
$sudo dpkg --add-architecture i386
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
